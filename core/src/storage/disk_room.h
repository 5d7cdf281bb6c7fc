// Deleting on a full disk.
//
// With write-ahead logging even a DELETE must first append the pages it
// changes to the log, so on a disk with no free byte left every deletion
// fails like any other write ("database or disk is full") and the user
// cannot make room through the shelf itself. Two things win the room back:
// zeroing freed pages (secure delete, on in many SQLite builds) is skipped
// for such a retry, since it multiplies what a deletion writes; and a
// reserve file, written beside the database while the disk had room, is
// given up so that the deletion's log pages fit. The reserve is written
// again once the disk has room.
//
// The caller holds the writer lock for every call.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "storage/sqlite.h"

namespace stashwell {

// Beside `stashwell.db`, like SQLite's own companions.
inline constexpr const char* k_reserve_suffix = "-reserve";
// Enough log room to delete an item or clear a category of a few hundred
// items.
inline constexpr std::uintmax_t k_reserve_bytes = std::uintmax_t{1} << 20;

// The error of a deletion that found no room even after giving up the
// reserve: says what the user can do.
inline constexpr const char* k_disk_full_text =
    "database or disk is full: not even a deletion fits on the disk that holds the shelf; "
    "free some space on it, then try again";

// The reserve file of the connection's database.
std::filesystem::path reserve_path(sql::Db& db);

// Writes the reserve when it is missing or short. Best effort: on a disk
// without room it leaves no partial file and reports false.
bool keep_reserve(sql::Db& db);

// True when the connection's last failure was a full disk.
bool disk_was_full(sql::Db& db, const std::string& error);

// Runs `delete_rows` (statements that only delete rows). When the disk is full it
// retries without zeroing freed pages, then once more after giving up the
// reserve; when even that fails the error is `k_disk_full_text`.
template <class Fn>
auto with_room_to_delete(sql::Db& db, Fn&& delete_rows) -> decltype(delete_rows()) {
    auto result = delete_rows();
    if (result || !disk_was_full(db, result.error())) return result;
    struct SecureDeleteFast {
        sql::Db& db;
        bool was_on;
        ~SecureDeleteFast() { (void)db.exec(was_on ? "PRAGMA secure_delete = ON" : "PRAGMA secure_delete = OFF"); }
    };
    bool was_on = true;
    {
        auto secure = db.prepare("PRAGMA secure_delete");
        if (secure && (*secure)->step().value_or(false)) was_on = (*secure)->int64(0) != 0;
    }
    SecureDeleteFast restore{db, was_on};
    (void)db.exec("PRAGMA secure_delete = FAST");
    result = delete_rows();
    if (result || !disk_was_full(db, result.error())) return result;
    std::error_code ec;
    if (const auto reserve = reserve_path(db); !reserve.empty() && std::filesystem::remove(reserve, ec)) {
        (void)db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
        result = delete_rows();
        if (result) {
            // Hand what the log no longer needs back to the disk, and put the
            // reserve back if that made room.
            (void)db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
            keep_reserve(db);
            return result;
        }
        if (!disk_was_full(db, result.error())) return result;
    }
    return std::unexpected(std::string(k_disk_full_text));
}

}  // namespace stashwell
