/*
 * Wraps SQLite's C interface in owning types: Db holds one connection and a cache of prepared
 * statements, Stmt wraps one statement, prepare hands out a Query over a cached Stmt, and Blob
 * reads a stored value in pieces. Failures come back as Result values carrying SQLite's message
 * text. A bind failure is held on the Stmt and reported by the next step, so a chain of bind calls
 * needs no checks between them. Cached statements are finalized before their connection closes,
 * which the destructor and move assignment both ensure by clearing the cache first.
 */
#include "storage/sqlite.h"

#include <sqlite3.h>

#include <string>
#include <unordered_map>

namespace stashwell::sql {

// Entries leave only when a prepare fails, so each statement stays prepared for the connection's
// life.
struct Db::Cache {
    // Keyed by the address of the literal statement text: every caller passes
    // a string literal, so the address identifies the statement.
    std::unordered_map<const char*, std::unique_ptr<Stmt>> statements;
};

Result<Db> Db::open(const std::string& path, OpenMode mode) {
    // With the URI flag a path beginning "file:" may carry query parameters; with NOMUTEX SQLite
    // does no locking of its own, so one Db must be used by one thread at a time.
    int flags = SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    flags |= mode == OpenMode::read_only ? SQLITE_OPEN_READONLY
                                         : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open can still allocate a handle; its message is more specific than the text
        // for the code alone, and it must be closed either way.
        std::string text = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
        sqlite3_close_v2(raw);
        return std::unexpected(text);
    }
    sqlite3_extended_result_codes(raw, 0);
    // Waits up to five seconds on a locked file before failing as busy.
    sqlite3_busy_timeout(raw, 5000);
    return Db(raw);
}

Db::Db(sqlite3* db) : db_(db), cache_(std::make_unique<Cache>()) {}
Db::Db(Db&& other) noexcept : db_(other.db_), cache_(std::move(other.cache_)) { other.db_ = nullptr; }
Db& Db::operator=(Db&& other) noexcept {
    if (this != &other) {
        // Finalizing first matters: close_v2 only defers closing while statements remain open.
        cache_.reset();
        if (db_) sqlite3_close_v2(db_);
        db_ = other.db_;
        cache_ = std::move(other.cache_);
        other.db_ = nullptr;
    }
    return *this;
}
Db::~Db() {
    cache_.reset();  // finalize statements before closing
    if (db_) sqlite3_close_v2(db_);
}

Result<void> Db::exec(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        std::string text = message ? message : error_text();
        sqlite3_free(message);
        return std::unexpected(text);
    }
    return {};
}

Result<Query> Db::prepare(const char* sql) {
    // operator[] inserts an empty slot; a failed prepare erases it so take_full_scan_steps never
    // dereferences a null entry.
    auto& slot = cache_->statements[sql];
    if (!slot) {
        sqlite3_stmt* raw = nullptr;
        if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &raw, nullptr) != SQLITE_OK) {
            cache_->statements.erase(sql);
            return std::unexpected(error_text());
        }
        slot = std::make_unique<Stmt>(raw, db_);
    }
    return Query(slot.get());
}

int64_t Db::take_full_scan_steps() {
    int64_t total = 0;
    for (auto& [sql, stmt] : cache_->statements) total += stmt->take_full_scan_steps();
    return total;
}

// The final 1 resets the counter after reading it, so each call reports only the full-scan steps
// since the previous call.
int64_t Stmt::take_full_scan_steps() { return sqlite3_stmt_status(stmt_, SQLITE_STMTSTATUS_FULLSCAN_STEP, 1); }

int64_t Db::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
int64_t Db::changes() const { return sqlite3_changes64(db_); }
std::string Db::error_text() const { return sqlite3_errmsg(db_); }

Stmt::~Stmt() { sqlite3_finalize(stmt_); }

void Stmt::reset() {
    sqlite3_reset(stmt_);
    // Every parameter goes back to NULL, so a reused cached statement carries nothing from its
    // last use.
    sqlite3_clear_bindings(stmt_);
    bind_error_ = SQLITE_OK;
}

// Only the first failing bind is kept, since it is the one that caused the rest.
static void keep_first_error(int& slot, int rc) {
    if (slot == SQLITE_OK) slot = rc;
}

Stmt& Stmt::bind(int index, int64_t value) {
    keep_first_error(bind_error_, sqlite3_bind_int64(stmt_, index, value));
    return *this;
}
Stmt& Stmt::bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so the view need not outlive the call.
    keep_first_error(bind_error_, sqlite3_bind_text64(stmt_, index, text.data(), text.size(),
                                                      SQLITE_TRANSIENT, SQLITE_UTF8));
    return *this;
}
Stmt& Stmt::bind_blob(int index, std::span<const unsigned char> bytes) {
    // A zero-length blob must still be a blob, not NULL.
    static const unsigned char empty = 0;
    const void* data = bytes.empty() ? &empty : bytes.data();
    // SQLITE_STATIC copies nothing: the caller's bytes must stay valid until the statement is
    // stepped, rebound or reset.
    keep_first_error(bind_error_, sqlite3_bind_blob64(stmt_, index, data, bytes.size(), SQLITE_STATIC));
    return *this;
}
Stmt& Stmt::bind(int index, std::nullopt_t) {
    keep_first_error(bind_error_, sqlite3_bind_null(stmt_, index));
    return *this;
}
Stmt& Stmt::bind(int index, std::optional<int64_t> value) {
    return value ? bind(index, *value) : bind(index, std::nullopt);
}

Result<void> Stmt::check_bindings() const {
    if (bind_error_ != SQLITE_OK) return std::unexpected(std::string(sqlite3_errstr(bind_error_)));
    return {};
}

Result<bool> Stmt::step() {
    if (auto ok = check_bindings(); !ok) return std::unexpected(ok.error());
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // The message is read before the reset.
    std::string text = sqlite3_errmsg(db_);
    sqlite3_reset(stmt_);
    return std::unexpected(text);
}

Result<void> Stmt::run() {
    for (;;) {
        auto row = step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return {};
    }
}

bool Stmt::is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
int Stmt::column_type(int col) const { return sqlite3_column_type(stmt_, col); }
int64_t Stmt::int64(int col) const { return sqlite3_column_int64(stmt_, col); }
std::optional<int64_t> Stmt::opt_int64(int col) const {
    if (is_null(col)) return std::nullopt;
    return int64(col);
}
std::string Stmt::text(int col) const {
    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    // Bytes are asked for after the text so the length matches the converted text; the length also
    // keeps embedded NUL bytes.
    int n = sqlite3_column_bytes(stmt_, col);
    return p ? std::string(p, static_cast<size_t>(n)) : std::string();
}
std::span<const unsigned char> Stmt::blob(int col) const {
    auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(stmt_, col));
    int n = sqlite3_column_bytes(stmt_, col);
    // A zero-length blob comes back as a null pointer and so as an empty span.
    if (!p) return {};
    return {p, static_cast<size_t>(n)};
}

}  // namespace stashwell::sql

namespace stashwell::sql {

Result<Blob> Blob::open(Db& db, const char* table, const char* column, int64_t rowid) {
    sqlite3_blob* raw = nullptr;
    // Flags 0 opens the handle read-only; on failure SQLite may still have set it, so it is
    // closed.
    if (sqlite3_blob_open(db.handle(), "main", table, column, rowid, 0, &raw) != SQLITE_OK) {
        sqlite3_blob_close(raw);  // a null handle is fine
        return std::unexpected(db.error_text());
    }
    return Blob(raw, db.handle());
}

Blob::~Blob() {
    if (blob_) sqlite3_blob_close(blob_);
}

int64_t Blob::size() const { return sqlite3_blob_bytes(blob_); }

// Offsets and sizes are ints in this interface: no value is larger than
// SQLite's limit on one value (at most 2^31 - 1 bytes).
Result<void> Blob::read(int64_t offset, std::span<unsigned char> into) {
    // For a value of 10 bytes, offset 8 with a 4-byte buffer gives 12 > 10 and is refused before
    // any read.
    if (offset < 0 || offset + static_cast<int64_t>(into.size()) > size())
        return std::unexpected(std::string("read past the end of a stored value"));
    if (sqlite3_blob_read(blob_, into.data(), static_cast<int>(into.size()), static_cast<int>(offset)) != SQLITE_OK)
        return std::unexpected(std::string(sqlite3_errmsg(db_)));
    return {};
}

}  // namespace stashwell::sql
