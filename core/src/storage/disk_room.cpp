#include "storage/disk_room.h"

#include <sqlite3.h>

#include <fstream>
#include <vector>

namespace stashwell {

std::filesystem::path reserve_path(sql::Db& db) {
    // An in-memory or temporary database has no file, and no reserve.
    const char* file = sqlite3_db_filename(db.handle(), "main");
    if (!file || !*file) return {};
    return std::filesystem::path(std::string(file) + k_reserve_suffix);
}

bool keep_reserve(sql::Db& db) {
    const auto path = reserve_path(db);
    if (path.empty()) return false;
    std::error_code ec;
    if (std::filesystem::file_size(path, ec) >= k_reserve_bytes && !ec) return true;
    // Not zeros: a file system that compresses or dedups would store those
    // in next to nothing, and reserve nothing.
    std::vector<char> block(64 * 1024);
    uint32_t state = 0x9E3779B9u;
    for (auto& byte : block) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<char>(state);
    }
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        for (std::uintmax_t written = 0; out && written < k_reserve_bytes; written += block.size())
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        out.flush();
        if (out) return true;
    }
    std::filesystem::remove(path, ec);
    return false;
}

bool disk_was_full(sql::Db& db, const std::string& error) {
    return (sqlite3_extended_errcode(db.handle()) & 0xff) == SQLITE_FULL || error == sqlite3_errstr(SQLITE_FULL);
}

}  // namespace stashwell
