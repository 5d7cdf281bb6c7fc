// The write-ahead log's size on disk.
//
// The log grows to hold the largest write since it was last emptied: one
// 600 MB copy leaves a 600 MB log beside the shelf for as long as the
// program runs, because SQLite reuses the file rather than shrinking it. A
// size limit makes SQLite cut it back whenever it starts the log over, and a
// checkpoint once capture is idle empties it right after a large write.
//
// The caller holds the writer lock.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "storage/sqlite.h"

namespace stashwell {

// What the log is cut back to when it is started over (SQLite's automatic
// checkpoint runs at about this size too: 1000 pages of 4 KiB).
inline constexpr int64_t k_log_size_limit = int64_t{4} << 20;

// Sets the limit on the connection (at open).
std::expected<void, std::string> limit_log_size(sql::Db& db);

// When the log is larger than the limit, copies it into the shelf and
// empties it. Answers whether it did; a reader in the middle of a read makes
// it wait (busy timeout) and then leave the log for the next time.
bool shrink_large_log(sql::Db& db);

}  // namespace stashwell
