#include "storage/shelf_db.h"

#include <array>
#include <string_view>
#include <system_error>
#include <vector>

#include "storage/disk_room.h"
#include "storage/items.h"
#include "storage/log_size.h"
#include "storage/retention.h"
#include "storage/shelf_recovery.h"

namespace stashwell {

namespace {

template <class T>
using Result = std::expected<T, std::string>;

// Beyond the two indexes every version has, three more keep the per-capture
// and per-listing statements off full-table scans: the newest item of a
// category, a category's listing order (covering, so image rows are listed
// without walking past their pictures) and the all-categories search order.
// They change no table, so older and newer versions read the file alike.
constexpr const char* k_schema = R"sql(
CREATE TABLE IF NOT EXISTS items (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    category TEXT NOT NULL,
    data BLOB NOT NULL,
    preview TEXT NOT NULL,
    bytes INTEGER NOT NULL,
    hash INTEGER NOT NULL,
    pinned INTEGER NOT NULL DEFAULT 0,
    created INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_items_cat ON items(category, created);
CREATE INDEX IF NOT EXISTS idx_items_meta ON items(category, pinned, preview, bytes, created);
CREATE TABLE IF NOT EXISTS prefs (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS settings (
    category TEXT PRIMARY KEY,
    max_items INTEGER,
    max_mb INTEGER,
    persist INTEGER NOT NULL DEFAULT 1
);
CREATE INDEX IF NOT EXISTS idx_items_newest ON items(category, id);
CREATE INDEX IF NOT EXISTS idx_items_listing ON items(category, pinned, id, preview, bytes, created);
CREATE INDEX IF NOT EXISTS idx_items_pinned ON items(pinned, id);
)sql";

struct DefaultRule {
    const char* category;
    std::optional<int64_t> max_items;
    std::optional<int64_t> max_mb;
};
constexpr std::array<DefaultRule, 4> k_default_rules{{
    {"text", 200, std::nullopt},
    {"image", 100, 256},
    {"link", 200, std::nullopt},
    {"file", 100, std::nullopt},
}};

// The columns each of our tables must start with, in order.
struct KnownTable {
    const char* name;
    std::vector<std::string_view> columns;
};

Result<std::vector<std::string>> table_columns(sql::Db& db, const char* table) {
    auto q = db.prepare("SELECT name FROM pragma_table_info(?1) ORDER BY cid");
    if (!q) return std::unexpected(q.error());
    (*q)->bind(1, std::string_view(table));
    std::vector<std::string> names;
    for (;;) {
        auto row = (*q)->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        names.push_back((*q)->text(0));
    }
    return names;
}

// Refuses, before anything is written, a file that holds something other
// than a shelf: another program's database must not gain our tables or
// have its journal mode switched.
Result<void> check_is_shelf(sql::Db& db) {
    auto q = db.prepare("SELECT count(*) FROM sqlite_master");
    if (!q) return std::unexpected(q.error());
    auto row = (*q)->step();
    if (!row) return std::unexpected(row.error());
    if ((*q)->int64(0) == 0) return {};  // a new, empty file

    const std::array<KnownTable, 3> tables{{
        {"items", {"id", "category", "data", "preview", "bytes", "hash", "pinned", "created"}},
        {"prefs", {"key", "value"}},
        {"settings", {"category", "max_items", "max_mb", "persist"}},
    }};
    for (const auto& table : tables) {
        auto columns = table_columns(db, table.name);
        if (!columns) return std::unexpected(columns.error());
        if (columns->empty()) {
            if (std::string_view(table.name) == "items")
                return std::unexpected(std::string("not a Stashwell database: it has no items table"));
            continue;  // created below
        }
        bool matches = columns->size() >= table.columns.size();
        for (std::size_t i = 0; matches && i < table.columns.size(); ++i)
            matches = (*columns)[i] == table.columns[i];
        if (!matches)
            return std::unexpected("not a Stashwell database: table " + std::string(table.name) +
                                   " has other columns");
    }
    return {};
}

Result<void> migrate_settings(sql::Db& db) {
    auto q = db.prepare("SELECT 1 FROM pragma_table_info('settings') WHERE name = 'keep_secs'");
    if (!q) return std::unexpected(q.error());
    auto row = (*q)->step();
    if (!row) return std::unexpected(row.error());
    if (*row) return {};
    return db.exec("ALTER TABLE settings ADD COLUMN keep_secs INTEGER");
}

// The tables and indexes of this version, in an empty file or an older one.
Result<void> create_schema(sql::Db& db) {
    if (auto ok = db.exec(k_schema); !ok) return ok;
    return migrate_settings(db);
}

Result<void> seed_default_rules(sql::Db& db) {
    for (const auto& rule : k_default_rules) {
        auto q = db.prepare(
            "INSERT OR IGNORE INTO settings (category, max_items, max_mb, persist) VALUES (?1, ?2, ?3, 1)");
        if (!q) return std::unexpected(q.error());
        (*q)->bind(1, std::string_view(rule.category)).bind(2, rule.max_items).bind(3, rule.max_mb);
        if (auto ok = (*q)->run(); !ok) return ok;
    }
    return {};
}

Result<void> clear_unpersisted(sql::Db& db) {
    return db.exec(
        "DELETE FROM items WHERE pinned = 0 AND category IN "
        "(SELECT category FROM settings WHERE persist = 0)");
}

Result<void> set_wal(sql::Db& db) {
    auto q = db.prepare("PRAGMA journal_mode = WAL");
    if (!q) return std::unexpected(q.error());
    auto row = (*q)->step();
    if (!row) return std::unexpected(row.error());
    return {};
}

}  // namespace

std::expected<ShelfDb, std::string> open_shelf_db(const std::filesystem::path& folder, int64_t now,
                                                  const ShelfDbOptions& options) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // UTF-8 both for the message and for SQLite, which takes UTF-8 names on
    // every system (path::string() would be the ANSI code page on Windows).
    const auto utf8 = [](const std::filesystem::path& p) {
        const auto text = p.u8string();
        return std::string(text.begin(), text.end());
    };
    if (ec) return std::unexpected(ec.message() + ": " + utf8(folder));

    const auto file = folder / k_shelf_file_name;
    std::optional<ShelfRecovery> recovered;
    if (auto damage = shelf_damage(file)) {
        auto recovery = recover_shelf(file, std::move(*damage), now, create_schema);
        if (!recovery) return std::unexpected(recovery.error());
        recovered = std::move(*recovery);
    }

    const std::string path = utf8(file);
    auto writer = sql::Db::open(path, sql::OpenMode::read_write_create);
    if (!writer) return std::unexpected(writer.error());

    for (auto step : {check_is_shelf, set_wal, limit_log_size}) {
        if (auto ok = step(*writer); !ok) return std::unexpected(ok.error());
    }
    if (auto ok = create_schema(*writer); !ok) return std::unexpected(ok.error());
    for (auto step : {seed_default_rules, clear_unpersisted}) {
        if (auto ok = step(*writer); !ok) return std::unexpected(ok.error());
    }
    // Not worth failing a start over (a full disk, say): an unmarked shelf
    // is searched rightly, its large texts read whole.
    (void)mark_large_texts_once(*writer);
    if (auto swept = sweep_kept_for(*writer, now); !swept) return std::unexpected(swept.error());
    // Room for deleting once the disk is full; a disk already full goes without.
    keep_reserve(*writer);

    ShelfDb shelf{std::move(*writer), std::nullopt, std::nullopt, std::move(recovered)};
    if (options.refuse_reader) {
        shelf.reader_error = "unable to open database file (refused for this run)";
    } else if (auto reader = sql::Db::open(path, sql::OpenMode::read_only)) {
        shelf.reader = std::move(*reader);
    } else {
        shelf.reader_error = reader.error();
    }
    return shelf;
}

}  // namespace stashwell
