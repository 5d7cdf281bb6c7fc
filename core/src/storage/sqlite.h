// A thin RAII layer over SQLite: one connection, prepared statements with
// positional parameters, and errors as the database's own text.
//
// A `Db` is not thread-safe (it is opened without SQLite's own mutex); the
// application lock around it serialises every use.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_blob;

namespace stashwell::sql {

template <class T>
using Result = std::expected<T, std::string>;

enum class OpenMode { read_write_create, read_only };

class Stmt;
class Query;

class Db {
public:
    static Result<Db> open(const std::string& path, OpenMode mode);

    Db(Db&&) noexcept;
    Db& operator=(Db&&) noexcept;
    ~Db();

    // Runs a batch of statements that take no parameters.
    Result<void> exec(const char* sql);
    // Prepares a statement, reusing a cached one for the same text (the
    // cache keeps each statement text prepared for the connection's life).
    // `sql` must be a string literal: its address is the cache key.
    Result<Query> prepare(const char* sql);
    // Rows stepped through by full-table scans in this connection's cached
    // statements since the last call (the count is reset). Lets tests prove
    // that per-capture statements go through indexes.
    int64_t take_full_scan_steps();
    int64_t last_insert_rowid() const;
    int64_t changes() const;
    std::string error_text() const;
    sqlite3* handle() const { return db_; }

private:
    explicit Db(sqlite3* db);
    struct Cache;
    sqlite3* db_ = nullptr;
    std::unique_ptr<Cache> cache_;
};

// A prepared statement. Obtained from `Db::prepare`, reset and cleared of its
// bindings on every `Db::prepare`, so callers always start from a clean one.
class Stmt {
public:
    explicit Stmt(sqlite3_stmt* stmt, sqlite3* db) : stmt_(stmt), db_(db) {}
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    ~Stmt();

    Stmt& bind(int index, int64_t value);
    Stmt& bind(int index, std::string_view text);
    Stmt& bind_blob(int index, std::span<const unsigned char> bytes);
    Stmt& bind(int index, std::nullopt_t);
    Stmt& bind(int index, std::optional<int64_t> value);

    // Steps once: true when a row is ready, false when done.
    Result<bool> step();
    // Steps to the end (for statements that return no rows).
    Result<void> run();
    void reset();

    bool is_null(int col) const;
    int64_t int64(int col) const;
    std::optional<int64_t> opt_int64(int col) const;
    std::string text(int col) const;
    std::span<const unsigned char> blob(int col) const;
    int column_type(int col) const;
    int64_t take_full_scan_steps();

private:
    Result<void> check_bindings() const;
    sqlite3_stmt* stmt_;
    sqlite3* db_;
    int bind_error_ = 0;
};

// One stored value read a piece at a time (SQLite's incremental blob I/O),
// for values too large to hold in memory whole. It closes when destroyed.
class Blob {
public:
    // The value of `column` in the row `rowid` of `table` (a blob or text).
    static Result<Blob> open(Db& db, const char* table, const char* column, int64_t rowid);
    Blob(Blob&& other) noexcept : blob_(other.blob_), db_(other.db_) { other.blob_ = nullptr; }
    Blob(const Blob&) = delete;
    Blob& operator=(const Blob&) = delete;
    Blob& operator=(Blob&&) = delete;
    ~Blob();

    int64_t size() const;
    // Reads exactly `into.size()` bytes from `offset`; the range must be inside the value.
    Result<void> read(int64_t offset, std::span<unsigned char> into);

private:
    Blob(sqlite3_blob* blob, sqlite3* db) : blob_(blob), db_(db) {}
    sqlite3_blob* blob_;
    sqlite3* db_;
};

// One use of a cached statement; resets it when the use ends, so that no
// half-read statement keeps a read transaction open.
class Query {
public:
    explicit Query(Stmt* stmt) : stmt_(stmt) {}
    Query(Query&& other) noexcept : stmt_(other.stmt_) { other.stmt_ = nullptr; }
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;
    Query& operator=(Query&&) = delete;
    ~Query() {
        if (stmt_) stmt_->reset();
    }
    Stmt* operator->() const { return stmt_; }
    Stmt& operator*() const { return *stmt_; }

private:
    Stmt* stmt_;
};

}  // namespace stashwell::sql
