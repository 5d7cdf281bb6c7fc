#include "storage/shelf_recovery.h"

#include <sqlite3.h>

#include <array>
#include <cstdio>
#include <limits>
#include <string_view>
#include <system_error>
#include <vector>

namespace stashwell {

namespace fs = std::filesystem;

namespace {

template <class T>
using Result = std::expected<T, std::string>;

std::string utf8(const fs::path& p) {
    const auto text = p.u8string();
    return std::string(text.begin(), text.end());
}

fs::path with_suffix(const fs::path& file, std::string_view suffix) {
    auto name = file.u8string();
    name.append(suffix.begin(), suffix.end());
    return fs::path(name);
}

constexpr std::array<std::string_view, 2> k_companions = {"-wal", "-shm"};

bool is_file_with_bytes(const fs::path& p) {
    std::error_code ec;
    const auto size = fs::file_size(p, ec);
    return !ec && size > 0;
}

// A URI for SQLite: the path with '/' separators, everything but plain
// characters percent-encoded, so that '?', '#' and '%' in folder names stay
// part of the path. A Windows drive path becomes "/C:/...", which SQLite
// takes back apart.
std::string file_uri(const fs::path& file, std::string_view query) {
    const auto generic = file.generic_u8string();
    std::string uri = "file:";
    if (generic.empty() || generic[0] != u8'/') uri += '/';
    for (char8_t c8 : generic) {
        const auto c = static_cast<unsigned char>(c8);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '/' || c == ':' || c == '-' || c == '_' || c == '.' || c == '~';
        if (plain) {
            uri += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            uri += hex;
        }
    }
    if (!query.empty()) {
        uri += '?';
        uri += query;
    }
    return uri;
}

// One raw connection, closed on every path. `keep_files` closes it without
// the checkpoint SQLite otherwise runs at the last close, which would copy
// a log (perhaps one that belongs to another database) into the file.
class RawDb {
public:
    RawDb(const std::string& uri, int flags) {
        rc_ = sqlite3_open_v2(uri.c_str(), &db_, flags | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
        if (db_) sqlite3_busy_timeout(db_, 5000);
        // A file shorter than its header says (cut short) is read as far as
        // it goes instead of being refused whole; and a schema entry that
        // does not parse does not hide the tables that do. Reading only:
        // these connections never write.
        if (rc_ == SQLITE_OK && (flags & SQLITE_OPEN_READONLY))
            sqlite3_exec(db_, "PRAGMA writable_schema = ON", nullptr, nullptr, nullptr);
    }
    ~RawDb() {
        if (keep_files_ && db_) sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        sqlite3_close_v2(db_);
    }
    RawDb(const RawDb&) = delete;
    RawDb& operator=(const RawDb&) = delete;
    bool ok() const { return rc_ == SQLITE_OK; }
    int open_code() const { return rc_; }
    sqlite3* get() const { return db_; }
    void keep_files() { keep_files_ = true; }

private:
    sqlite3* db_ = nullptr;
    int rc_ = SQLITE_OK;
    bool keep_files_ = false;
};

class RawStmt {
public:
    RawStmt(sqlite3* db, const char* sql) { rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
    ~RawStmt() { sqlite3_finalize(stmt_); }
    RawStmt(const RawStmt&) = delete;
    RawStmt& operator=(const RawStmt&) = delete;
    bool ok() const { return rc_ == SQLITE_OK && stmt_; }
    int prepare_code() const { return rc_; }
    sqlite3_stmt* get() const { return stmt_; }

private:
    sqlite3_stmt* stmt_ = nullptr;
    int rc_ = SQLITE_OK;
};

bool is_damage_code(int rc) {
    rc &= 0xff;
    return rc == SQLITE_CORRUPT || rc == SQLITE_NOTADB;
}

// quick_check of the file as SQLite sees it (with its log); nothing when it
// is sound, the finding otherwise; `unsure` when the check could not run
// for another reason.
std::optional<std::string> check_connection(sqlite3* db, bool& unsure) {
    RawStmt check(db, "PRAGMA quick_check(1)");
    if (!check.ok()) {
        if (is_damage_code(check.prepare_code())) return std::string(sqlite3_errmsg(db));
        unsure = true;
        return std::nullopt;
    }
    const int rc = sqlite3_step(check.get());
    if (rc == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(check.get(), 0));
        const std::string finding = text ? text : "";
        if (finding == "ok") return std::nullopt;
        return finding;
    }
    if (is_damage_code(rc)) return std::string(sqlite3_errmsg(db));
    unsure = true;
    return std::nullopt;
}

bool has_items_table(sqlite3* db) {
    RawStmt q(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'items'");
    return q.ok() && sqlite3_step(q.get()) == SQLITE_ROW;
}

// --- Setting aside ---------------------------------------------------------

std::string utc_stamp(int64_t now) {
    // Civil date from days since 1970-01-01 (Howard Hinnant's algorithm).
    int64_t days = now / 86400;
    int64_t secs = now % 86400;
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t doe = days - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    char text[128];
    std::snprintf(text, sizeof text, "%04lld%02lld%02lldT%02lld%02lld%02lldZ", static_cast<long long>(year),
                  static_cast<long long>(month), static_cast<long long>(day), static_cast<long long>(secs / 3600),
                  static_cast<long long>(secs / 60 % 60), static_cast<long long>(secs % 60));
    return text;
}

bool any_exists(const fs::path& base) {
    std::error_code ec;
    if (fs::exists(base, ec) || ec) return true;
    for (auto suffix : k_companions) {
        if (fs::exists(with_suffix(base, suffix), ec) || ec) return true;
    }
    return false;
}

// A name no file has yet: the time, then "-2", "-3"... for several damaged
// files within one second.
Result<fs::path> free_damaged_name(const fs::path& file, int64_t now) {
    // Appended rather than added up: GCC 12 at -O3 warns falsely about
    // operator+ on a literal and a temporary string.
    std::string base = ".damaged-";
    base += utc_stamp(now);
    for (int n = 1; n < 1000; ++n) {
        const std::string suffix = n == 1 ? base : base + "-" + std::to_string(n);
        auto candidate = with_suffix(file, suffix);
        if (!any_exists(candidate)) return candidate;
    }
    return std::unexpected("no free name to keep the damaged shelf beside " + utf8(file));
}

struct Renamed {
    fs::path from;
    fs::path to;
};

void undo(const std::vector<Renamed>& done) {
    for (auto it = done.rbegin(); it != done.rend(); ++it) {
        std::error_code ec;
        fs::rename(it->to, it->from, ec);
    }
}

// Renames the file and whichever companions exist; on any failure the ones
// already renamed are put back.
Result<std::vector<Renamed>> set_aside(const fs::path& file, const fs::path& kept) {
    std::vector<Renamed> moves{{file, kept}};
    for (auto suffix : k_companions) {
        std::error_code ec;
        auto companion = with_suffix(file, suffix);
        if (fs::exists(companion, ec)) moves.push_back({companion, with_suffix(kept, suffix)});
    }
    std::vector<Renamed> done;
    for (const auto& move : moves) {
        std::error_code ec;
        // Checked again just before: a rename would replace an existing file.
        if (fs::exists(move.to, ec) || ec) {
            undo(done);
            return std::unexpected("a file is already named " + utf8(move.to));
        }
        fs::rename(move.from, move.to, ec);
        if (ec) {
            undo(done);
            return std::unexpected("the damaged shelf could not be set aside: " + ec.message() + ": " +
                                   utf8(move.from));
        }
        done.push_back(move);
    }
    return done;
}

// --- Reading what can still be read ------------------------------------------

// Walks a table in rowid order and hands each readable row to `on_row`
// (a statement whose column 0 is the rowid). Where a page cannot be read, the
// next readable rowid is searched for, doubling the step and then halving
// back, so the rows after a damaged page are still found.
class RowWalk {
public:
    RowWalk(sqlite3* db, const char* rows_after, const char* next_rowid)
        : rows_(db, rows_after), next_(db, next_rowid) {}

    template <class OnRow>
    void run(OnRow&& on_row) {
        if (!rows_.ok() || !next_.ok()) return;  // the table (or its schema) cannot be read
        int64_t after = 0;                       // our rowids start at 1
        for (;;) {
            sqlite3_reset(rows_.get());
            sqlite3_bind_int64(rows_.get(), 1, after);
            int rc;
            while ((rc = sqlite3_step(rows_.get())) == SQLITE_ROW) {
                after = sqlite3_column_int64(rows_.get(), 0);
                on_row(rows_.get());
            }
            sqlite3_reset(rows_.get());
            if (rc == SQLITE_DONE) return;
            auto resume = next_readable(after);
            if (!resume) return;
            after = *resume;
        }
    }

private:
    enum class Probe { found, none, unreadable };

    // The first rowid at or above `from`, read from the table's tree alone.
    Probe probe(int64_t from, int64_t& found) {
        sqlite3_reset(next_.get());
        sqlite3_bind_int64(next_.get(), 1, from);
        const int rc = sqlite3_step(next_.get());
        Probe result = Probe::unreadable;
        if (rc == SQLITE_ROW) {
            found = sqlite3_column_int64(next_.get(), 0);
            result = Probe::found;
        } else if (rc == SQLITE_DONE) {
            result = Probe::none;
        }
        sqlite3_reset(next_.get());
        return result;
    }

    // Reading stopped after `after`. Answers the rowid to continue after, or
    // nothing when the rest of the table cannot be reached.
    std::optional<int64_t> next_readable(int64_t after) {
        constexpr int64_t max = std::numeric_limits<int64_t>::max();
        if (after == max) return std::nullopt;
        int64_t found = 0;
        switch (probe(after + 1, found)) {
            case Probe::found: return found;  // only that row's content is unreadable: skip it
            case Probe::none: return std::nullopt;
            case Probe::unreadable: break;
        }
        int64_t bad = after + 1;
        for (int64_t step = 1;; step *= 2) {
            if (bad > max - step) return std::nullopt;
            const int64_t at = bad + step;
            const Probe p = probe(at, found);
            if (p == Probe::none) return std::nullopt;
            if (p == Probe::unreadable) {
                bad = at;
                if (step > max / 2) return std::nullopt;
                continue;
            }
            // Between `bad` (unreadable) and `at` (readable): the lowest start
            // that reads.
            int64_t good = at;
            while (good - bad > 1) {
                const int64_t mid = bad + (good - bad) / 2;
                int64_t ignored = 0;
                if (probe(mid, ignored) == Probe::unreadable) {
                    bad = mid;
                } else {
                    good = mid;
                }
            }
            return good - 1;
        }
    }

    RawStmt rows_;
    RawStmt next_;
};

bool is_category(std::string_view c) { return c == "text" || c == "image" || c == "link" || c == "file"; }

// Copies the readable rows of `src` into the empty shelf `dst`. With `dst`
// null it only counts the items it would copy.
int64_t copy_rows(sqlite3* src, sqlite3* dst) {
    int64_t items = 0;
    RawStmt insert_item(dst ? dst : src,
                        dst ? "INSERT OR IGNORE INTO items (id, category, data, preview, bytes, hash, pinned, created) "
                              "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"
                            : "SELECT 1");
    // Pinned items first: they are the ones the user asked to keep.
    for (int pinned_pass : {1, 0}) {
        RowWalk walk(src,
                     "SELECT id, category, data, preview, bytes, hash, pinned, created FROM items NOT INDEXED "
                     "WHERE id > ?1 ORDER BY id",
                     "SELECT id FROM items NOT INDEXED WHERE id >= ?1 ORDER BY id LIMIT 1");
        walk.run([&](sqlite3_stmt* row) {
            const auto* category = reinterpret_cast<const char*>(sqlite3_column_text(row, 1));
            if (!category || !is_category(category)) return;
            const int data_type = sqlite3_column_type(row, 2);
            if (data_type != SQLITE_BLOB && data_type != SQLITE_TEXT) return;
            const int64_t pinned = sqlite3_column_int64(row, 6);
            if (sqlite3_column_type(row, 6) != SQLITE_INTEGER || (pinned != 0 && pinned != 1)) return;
            if (pinned != pinned_pass) return;
            for (int col : {3, 4, 5, 7}) {
                if (sqlite3_column_type(row, col) == SQLITE_NULL) return;
            }
            if (!dst) {
                ++items;
                return;
            }
            sqlite3_stmt* ins = insert_item.get();
            sqlite3_reset(ins);
            sqlite3_bind_int64(ins, 1, sqlite3_column_int64(row, 0));
            sqlite3_bind_value(ins, 2, sqlite3_column_value(row, 1));
            // Always a blob, as capture writes it.
            const void* bytes = data_type == SQLITE_BLOB ? sqlite3_column_blob(row, 2) : sqlite3_column_text(row, 2);
            sqlite3_bind_blob64(ins, 3, bytes ? bytes : "", static_cast<sqlite3_uint64>(sqlite3_column_bytes(row, 2)),
                                SQLITE_STATIC);
            for (int col : {3, 4, 5, 6, 7}) sqlite3_bind_value(ins, col + 1, sqlite3_column_value(row, col));
            if (sqlite3_step(ins) == SQLITE_DONE && sqlite3_changes(dst) == 1) ++items;
            sqlite3_reset(ins);
        });
    }
    if (!dst) return items;

    // Rules and preferences: the user's choices, where they can be read.
    RawStmt put_pref(dst, "INSERT OR REPLACE INTO prefs (key, value) VALUES (?1, ?2)");
    RowWalk prefs(src, "SELECT rowid, key, value FROM prefs NOT INDEXED WHERE rowid > ?1 ORDER BY rowid",
                  "SELECT rowid FROM prefs NOT INDEXED WHERE rowid >= ?1 ORDER BY rowid LIMIT 1");
    prefs.run([&](sqlite3_stmt* row) {
        if (sqlite3_column_type(row, 1) != SQLITE_TEXT || sqlite3_column_type(row, 2) == SQLITE_NULL) return;
        sqlite3_reset(put_pref.get());
        sqlite3_bind_value(put_pref.get(), 1, sqlite3_column_value(row, 1));
        sqlite3_bind_value(put_pref.get(), 2, sqlite3_column_value(row, 2));
        sqlite3_step(put_pref.get());
        sqlite3_reset(put_pref.get());
    });
    RawStmt put_rule(dst,
                     "INSERT OR REPLACE INTO settings (category, max_items, max_mb, persist, keep_secs) "
                     "VALUES (?1, ?2, ?3, ?4, ?5)");
    // Files from before keep_secs existed have four columns.
    RawStmt has_keep(src, "SELECT keep_secs FROM settings LIMIT 0");
    RowWalk rules(src,
                  has_keep.ok() ? "SELECT rowid, category, max_items, max_mb, persist, keep_secs FROM settings "
                                  "NOT INDEXED WHERE rowid > ?1 ORDER BY rowid"
                                : "SELECT rowid, category, max_items, max_mb, persist, NULL FROM settings "
                                  "NOT INDEXED WHERE rowid > ?1 ORDER BY rowid",
                  "SELECT rowid FROM settings NOT INDEXED WHERE rowid >= ?1 ORDER BY rowid LIMIT 1");
    rules.run([&](sqlite3_stmt* row) {
        const auto* category = reinterpret_cast<const char*>(sqlite3_column_text(row, 1));
        if (!category || !is_category(category) || sqlite3_column_type(row, 4) != SQLITE_INTEGER) return;
        sqlite3_reset(put_rule.get());
        for (int col = 1; col <= 5; ++col) sqlite3_bind_value(put_rule.get(), col, sqlite3_column_value(row, col));
        sqlite3_step(put_rule.get());
        sqlite3_reset(put_rule.get());
    });

    // Ids only grow: the new shelf continues after the highest id the old one
    // ever gave, where that can still be read.
    RawStmt seq(src, "SELECT seq FROM sqlite_sequence WHERE name = 'items'");
    if (seq.ok() && sqlite3_step(seq.get()) == SQLITE_ROW) {
        RawStmt raise(dst,
                      "UPDATE sqlite_sequence SET seq = max(seq, ?1) WHERE name = 'items'");
        RawStmt add(dst,
                    "INSERT INTO sqlite_sequence (name, seq) SELECT 'items', ?1 "
                    "WHERE NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = 'items')");
        for (auto* stmt : {&raise, &add}) {
            if (!stmt->ok()) continue;
            sqlite3_bind_int64(stmt->get(), 1, sqlite3_column_int64(seq.get(), 0));
            sqlite3_step(stmt->get());
        }
    }
    return items;
}

Result<void> exec(sqlite3* db, const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        std::string text = message ? message : sqlite3_errmsg(db);
        sqlite3_free(message);
        return std::unexpected(text);
    }
    return {};
}

Result<void> write_notice(sqlite3* db, int64_t items, const fs::path& kept) {
    RawStmt put(db, "INSERT OR REPLACE INTO prefs (key, value) VALUES (?1, ?2)");
    if (!put.ok()) return std::unexpected(std::string(sqlite3_errmsg(db)));
    const std::string count = std::to_string(items);
    const std::string where = utf8(kept);
    for (auto [key, value] : {std::pair{k_pref_recovered_items, &count}, std::pair{k_pref_recovered_kept, &where}}) {
        sqlite3_reset(put.get());
        sqlite3_bind_text(put.get(), 1, key, -1, SQLITE_STATIC);
        sqlite3_bind_text(put.get(), 2, value->data(), static_cast<int>(value->size()), SQLITE_STATIC);
        if (sqlite3_step(put.get()) != SQLITE_DONE) return std::unexpected(std::string(sqlite3_errmsg(db)));
    }
    return {};
}

// Builds the new shelf in `building` from the better of the damaged file's
// two readings: with its log, and (when there is a log) the file alone, for
// a log that belongs to another database.
Result<int64_t> rebuild(const fs::path& kept, const fs::path& building,
                        const std::function<sql::Result<void>(sql::Db&)>& create_schema) {
    std::vector<std::string> readings{file_uri(kept, "mode=ro")};
    if (is_file_with_bytes(with_suffix(kept, "-wal"))) readings.push_back(file_uri(kept, "immutable=1"));
    std::string best = readings.front();
    if (readings.size() > 1) {
        int64_t best_count = -1;
        for (const auto& uri : readings) {
            RawDb src(uri, SQLITE_OPEN_READONLY);
            const int64_t count = src.ok() ? copy_rows(src.get(), nullptr) : -1;
            if (count > best_count) {
                best_count = count;
                best = uri;
            }
        }
    }

    auto dst = sql::Db::open(utf8(building), sql::OpenMode::read_write_create);
    if (!dst) return std::unexpected(dst.error());
    if (auto ok = dst->exec("BEGIN"); !ok) return std::unexpected(ok.error());
    if (auto ok = create_schema(*dst); !ok) return std::unexpected(ok.error());
    int64_t items = 0;
    {
        RawDb src(best, SQLITE_OPEN_READONLY);
        // A file that cannot even be opened gives an empty shelf.
        if (src.ok()) items = copy_rows(src.get(), dst->handle());
    }
    if (auto ok = write_notice(dst->handle(), items, kept); !ok) return std::unexpected(ok.error());
    // A full disk shows here: the whole copy is one transaction.
    if (auto ok = exec(dst->handle(), "COMMIT"); !ok) return std::unexpected(ok.error());
    return items;
}

void remove_building(const fs::path& building) {
    std::error_code ec;
    fs::remove(building, ec);
    fs::remove(with_suffix(building, "-journal"), ec);
}

}  // namespace

std::optional<std::string> shelf_damage(const fs::path& file) {
    std::error_code ec;
    if (!fs::exists(file, ec)) return std::nullopt;
    const auto size = fs::file_size(file, ec);
    if (ec) return std::nullopt;
    const auto wal = with_suffix(file, "-wal");
    const bool had_wal = fs::exists(wal, ec);
    const bool had_shm = fs::exists(with_suffix(file, "-shm"), ec);
    if (size == 0 && !is_file_with_bytes(wal)) return std::string("the shelf file is empty");

    std::optional<std::string> damage;
    bool unsure = false;
    {
        RawDb db(file_uri(file, ""), SQLITE_OPEN_READWRITE);
        if (!db.ok()) {
            if (is_damage_code(db.open_code())) damage = sqlite3_errstr(db.open_code());
        } else {
            damage = check_connection(db.get(), unsure);
            // A log from another database can turn a sound file into a view
            // that is not a shelf at all.
            if (!damage && !unsure && had_wal && !has_items_table(db.get())) {
                RawDb alone(file_uri(file, "immutable=1"), SQLITE_OPEN_READONLY);
                if (alone.ok() && has_items_table(alone.get()))
                    damage = "the write-ahead log belongs to another database";
            }
        }
        if (damage) db.keep_files();
    }
    if (damage) {
        // Companions that only this check created hold nothing to keep.
        if (!had_wal) fs::remove(wal, ec);
        if (!had_shm) fs::remove(with_suffix(file, "-shm"), ec);
    }
    return damage;
}

std::expected<ShelfRecovery, std::string> recover_shelf(const fs::path& file, std::string damage, int64_t now,
                                                         const std::function<sql::Result<void>(sql::Db&)>& create_schema) {
    const auto refuse = [&](const std::string& why) {
        return std::unexpected(damage + " (" + utf8(file) + "); " + why);
    };
    auto kept = free_damaged_name(file, now);
    if (!kept) return refuse(kept.error());
    auto moved = set_aside(file, *kept);
    if (!moved) return refuse(moved.error());

    const auto building = with_suffix(file, "-recovering");
    remove_building(building);  // left by a start that did not finish
    auto items = rebuild(*kept, building, create_schema);
    std::error_code ec;
    // Reading the kept file may have made an empty log and its index beside
    // it; those are ours, not part of what was kept.
    for (auto suffix : k_companions) {
        const auto made = with_suffix(*kept, suffix);
        bool was_moved = false;
        for (const auto& m : *moved) was_moved = was_moved || m.to == made;
        if (!was_moved) fs::remove(made, ec);
    }
    std::error_code renamed;
    if (items) fs::rename(building, file, renamed);
    if (!items || renamed) {
        // Back as it was, so that the next start tries again.
        remove_building(building);
        undo(*moved);
        return refuse("no new shelf could be written: " + (items ? renamed.message() : items.error()));
    }
    remove_building(building);
    return ShelfRecovery{std::move(damage), *items, std::move(*kept)};
}

}  // namespace stashwell
