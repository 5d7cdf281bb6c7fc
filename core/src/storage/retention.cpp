/*
 * Enforces each category's retention rules by deleting its oldest unpinned items. apply_limits
 * reads the rule row, trims by count, then deletes single items until the byte total fits.
 * sweep_kept_for deletes by age across all rules in one statement. sweeper_round runs that sweep,
 * truncates a grown log and announces the count once the lock is released.
 */
#include "storage/retention.h"

#include <limits>
#include <optional>

#include "app.h"
#include "storage/log_size.h"

namespace stashwell {

namespace {

template <class T>
using Result = std::expected<T, std::string>;

struct Limits {
    // Each is empty when its column is NULL, meaning no limit of that kind.
    std::optional<int64_t> max_items;
    std::optional<int64_t> max_mb;
};

Result<Limits> read_limits(sql::Db& db, std::string_view category) {
    auto q = db.prepare("SELECT max_items, max_mb FROM settings WHERE category = ?1");
    if (!q) return std::unexpected(q.error());
    (*q)->bind(1, category);
    auto row = (*q)->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(std::string("query returned no rows"));
    return Limits{(*q)->opt_int64(0), (*q)->opt_int64(1)};
}

// Answers the first column of the first row, or zero when the statement yields none.
Result<int64_t> single_int(sql::Db& db, const char* statement, std::string_view category) {
    auto q = db.prepare(statement);
    if (!q) return std::unexpected(q.error());
    (*q)->bind(1, category);
    auto row = (*q)->step();
    if (!row) return std::unexpected(row.error());
    return *row ? (*q)->int64(0) : 0;
}

// How many items are over the count limit, computed without overflow for
// limits at either end of the 64-bit range.
int64_t excess_over(int64_t count, int64_t max_items) {
    // A zero or negative limit makes every item excess, so count 7 with limit 0 gives 7; otherwise
    // count 250 with limit 200 gives 50.
    if (max_items <= 0) return count;  // every row is excess
    return count > max_items ? count - max_items : 0;
}

Result<void> apply_count_limit(sql::Db& db, std::string_view category, int64_t max_items) {
    auto count = single_int(db, "SELECT count(*) FROM items WHERE category = ?1", category);
    if (!count) return std::unexpected(count.error());
    const int64_t excess = excess_over(*count, max_items);
    if (excess == 0) return {};
    // The LIMIT spans only unpinned rows while the count included pinned ones, so with many pins
    // the category can stay above its limit.
    auto q = db.prepare(
        "DELETE FROM items WHERE id IN (SELECT id FROM items WHERE category = ?1 AND pinned = 0 "
        "ORDER BY id ASC LIMIT ?2)");
    if (!q) return std::unexpected(q.error());
    (*q)->bind(1, category).bind(2, excess);
    return (*q)->run();
}

Result<void> apply_size_limit(sql::Db& db, std::string_view category, int64_t max_mb) {
    const int64_t limit = mebibytes_to_bytes(max_mb);
    // Deletes one oldest unpinned item per round and re-sums. With max_mb 1 the limit is 1048576,
    // so a 1.5 MiB total that loses a 0.6 MiB item stops at about 0.9 MiB.
    for (;;) {
        auto total = single_int(db, "SELECT coalesce(sum(bytes), 0) FROM items WHERE category = ?1", category);
        if (!total) return std::unexpected(total.error());
        if (*total <= limit) return {};
        auto q = db.prepare(
            "DELETE FROM items WHERE id = (SELECT id FROM items WHERE category = ?1 AND pinned = 0 "
            "ORDER BY id ASC LIMIT 1)");
        if (!q) return std::unexpected(q.error());
        (*q)->bind(1, category);
        if (auto ok = (*q)->run(); !ok) return ok;
        if (db.changes() == 0) return {};  // only pinned items are left
    }
}

}  // namespace

int64_t mebibytes_to_bytes(int64_t mebibytes) {
    // The largest mebibyte count whose byte value fits is 2^43 - 1; 2^43 would wrap, so it
    // saturates to the maximum instead.
    constexpr int64_t max = std::numeric_limits<int64_t>::max() >> 20;
    constexpr int64_t min = std::numeric_limits<int64_t>::min() >> 20;
    if (mebibytes > max) return std::numeric_limits<int64_t>::max();
    if (mebibytes < min) return std::numeric_limits<int64_t>::min();
    return mebibytes * (int64_t{1} << 20);
}

std::expected<void, std::string> apply_limits(sql::Db& db, std::string_view category) {
    auto limits = read_limits(db, category);
    if (!limits) return std::unexpected(limits.error());
    // The count limit runs first, so the size loop sums what remains after it.
    if (limits->max_items)
        if (auto ok = apply_count_limit(db, category, *limits->max_items); !ok) return ok;
    if (limits->max_mb)
        if (auto ok = apply_size_limit(db, category, *limits->max_mb); !ok) return ok;
    return {};
}

std::expected<int64_t, std::string> sweep_kept_for(sql::Db& db, int64_t now) {
    // Driven from the (four) rules, which CROSS JOIN keeps as the outer loop,
    // so each category's old items are found through the (category,
    // created) index instead of a scan of the whole shelf at every capture.
    auto q = db.prepare(
        "DELETE FROM items WHERE id IN ("
        " SELECT i.id FROM settings s CROSS JOIN items i INDEXED BY idx_items_cat"
        " WHERE s.keep_secs IS NOT NULL AND i.category = s.category"
        "  AND i.created < ?1 - s.keep_secs AND i.pinned = 0)");
    if (!q) return std::unexpected(q.error());
    (*q)->bind(1, now);
    if (auto ok = (*q)->run(); !ok) return std::unexpected(ok.error());
    // changes() reports the rows the DELETE just removed.
    return db.changes();
}

void sweeper_round(App& app) {
    int64_t removed = 0;
    {
        auto writer = app.state->writer.lock();
        // A marked lock is skipped: no sweep, no shrink and no event this round.
        if (writer.marked()) return;
        // A failed sweep leaves removed at zero; the log is still checked.
        if (auto swept = sweep_kept_for(*writer, app.now())) removed = *swept;
        // Deletions of large items (and their zeroed pages) grow the log too.
        (void)shrink_large_log(*writer);
    }
    // Emitted after the block ends, so the writer lock is already released.
    if (removed > 0) app.emit("expired", removed);
}

}  // namespace stashwell
