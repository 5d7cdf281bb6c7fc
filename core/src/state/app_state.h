// The shared state of the running application.
//
// `AppState` holds the two database connections, each behind its own marked
// lock: `writer` (read-write, used by everything that touches the shelf) and
// `reader` (read-only, used only to fetch pictures; empty when it could not be
// opened). Lock order: at most `reader` then `writer`, never the other way.
//
// `ProcessValues` holds what capture and copy back share with the commands:
// it starts empty at every start and is never written to disk.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "guard/guard_kind.h"
#include "state/marked_lock.h"
#include "storage/sqlite.h"

namespace stashwell {

struct AppState {
    AppState(sql::Db writer_db, std::optional<sql::Db> reader_db)
        : writer(std::in_place, std::move(writer_db)), reader(std::in_place, std::move(reader_db)) {}

    MarkedLock<sql::Db> writer;
    MarkedLock<std::optional<sql::Db>> reader;
};

using SourceName = std::optional<std::string>;

struct ProcessValues {
    // 0 = not paused; INT64_MAX = paused until resumed; else the Unix second
    // at which the pause ends.
    std::atomic<int64_t> pause_until{0};
    // Hash of what copy back last put on the clipboard; 0 = none.
    std::atomic<uint64_t> own_write_hash{0};
    std::atomic<uint32_t> privacy_skip_total{0};
    MarkedLock<std::map<SourceName, uint32_t>> privacy_skip_ledger;
    MarkedLock<std::map<std::pair<SourceName, GuardKind>, uint32_t>> guard_ledger;
    MarkedLock<std::vector<GuardKind>> guard_kept_kinds;
};

inline constexpr int64_t k_paused_until_resumed = INT64_MAX;

}  // namespace stashwell
