// A shelf that can no longer be read whole (a failing disk, a sync tool, a
// crash of another program) must not lock the user out of Stashwell.
//
// At start the file is checked (`PRAGMA quick_check`). A damaged one is set
// aside with its log and shared-memory companions as
// `stashwell.db.damaged-<UTC time>` (never overwritten, never deleted), the
// rows that can still be read are copied into a new shelf (pinned items
// first), and the program starts on that. Nothing of the damaged file is
// changed: it is only renamed and then read.
//
// A folder that cannot be written (read-only, full disk) changes nothing:
// the renames are undone and the error is returned.
//
// Runs once, on the UI thread, before any connection to the shelf is open.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "storage/sqlite.h"

namespace stashwell {

// The preferences through which the window learns of a recovery, kept until
// the user dismisses the notice.
inline constexpr const char* k_pref_recovered_items = "recovery.items";
inline constexpr const char* k_pref_recovered_kept = "recovery.kept";

struct ShelfRecovery {
    std::string damage;               // what the check found
    int64_t items = 0;                // items copied into the new shelf
    std::filesystem::path kept;       // the damaged file, renamed
};

// Why the shelf file at `file` is damaged, or nothing when it is sound, new
// or absent. Errors that say nothing about the file's content (locked,
// unreadable folder) count as sound: the normal open reports them.
std::optional<std::string> shelf_damage(const std::filesystem::path& file);

// Sets the damaged `file` aside and recovers what can be read into a new
// shelf at its place. `create_schema` creates the current schema in an empty
// database. `now` (Unix seconds) names the kept file.
std::expected<ShelfRecovery, std::string> recover_shelf(const std::filesystem::path& file, std::string damage,
                                                         int64_t now,
                                                         const std::function<sql::Result<void>(sql::Db&)>& create_schema);

}  // namespace stashwell
