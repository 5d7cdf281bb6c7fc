/*
 * Keeps the shelf's write-ahead log small: one function sets SQLite's journal size limit, the
 * other truncates a log already over it with a checkpoint.
 */
#include "storage/log_size.h"

#include <sqlite3.h>

#include <filesystem>
#include <system_error>

namespace stashwell {

std::expected<void, std::string> limit_log_size(sql::Db& db) {
    auto q = db.prepare("PRAGMA journal_size_limit = 4194304");
    // Ties the literal to the constant that the size check compares against.
    static_assert(k_log_size_limit == 4194304);
    if (!q) return std::unexpected(q.error());
    auto row = (*q)->step();
    if (!row) return std::unexpected(row.error());
    return {};
}

bool shrink_large_log(sql::Db& db) {
    const char* file = sqlite3_db_filename(db.handle(), "main");
    if (!file || !*file) return false;
    const char* log = sqlite3_filename_wal(file);
    if (!log || !*log) return false;
    std::error_code ec;
    const auto size = std::filesystem::file_size(std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(log))), ec);
    // A log of exactly 4194304 bytes is left alone; one byte more gets checkpointed.
    if (ec || size <= static_cast<std::uintmax_t>(k_log_size_limit)) return false;
    int in_log = 0;
    int copied = 0;
    const int rc = sqlite3_wal_checkpoint_v2(db.handle(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, &in_log, &copied);
    return rc == SQLITE_OK;
}

}  // namespace stashwell
