// The shelf database file: where it lives, how it is opened and brought up
// to date at start-up, and the two connections the rest of the core uses.
//
// `open_shelf_db` runs once, on the UI thread, before any other code can
// reach the database.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "storage/shelf_recovery.h"
#include "storage/sqlite.h"

namespace stashwell {

inline constexpr const char* k_shelf_file_name = "stashwell.db";

struct ShelfDb {
    sql::Db writer;
    std::optional<sql::Db> reader;      // absent when it could not be opened
    std::optional<std::string> reader_error;  // why, for the diagnostic line
    std::optional<ShelfRecovery> recovered;   // the file was damaged and set aside
};

struct ShelfDbOptions {
    // Test hook: behave as if the read-only connection could not be opened.
    bool refuse_reader = false;
};

// Creates the folder, opens the writer, switches it to write-ahead logging,
// creates or upgrades the schema, seeds the default rules, clears the
// categories that do not persist, sweeps items past their keep-for age (with
// `now` as the present) and opens the optional reader. The first failure is
// returned as its own error text. A file that is not a shelf database is
// refused before anything in it is changed. A damaged shelf is set aside and
// what can be read of it recovered into a new one (storage/shelf_recovery.h).
std::expected<ShelfDb, std::string> open_shelf_db(const std::filesystem::path& folder, int64_t now,
                                                  const ShelfDbOptions& options = {});

}  // namespace stashwell
