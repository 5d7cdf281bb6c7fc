#include "storage/items.h"

#include <algorithm>
#include <array>
#include <filesystem>

#include "json_text.h"
#include "storage/retention.h"
#include "storage/rules.h"
#include "storage/search_mapping.h"
#include "text/unicode.h"

namespace stashwell {

namespace {

constexpr int k_preview_column = 2;
constexpr int k_data_column = 6;

// Data up to this size is read whole by the search's statements; larger
// data comes as its size and is read a piece at a time afterwards, so a
// search's memory does not follow the largest item.
constexpr int64_t k_search_whole_limit = int64_t{1} << 20;
constexpr std::size_t k_search_piece = std::size_t{256} << 10;

constexpr std::string_view k_bad_data_type = "invalid column type for the searched data";

ShelfItem read_item(const sql::Stmt& row) {
    return ShelfItem{row.int64(0), row.text(1), row.text(k_preview_column), row.int64(3), row.int64(4) != 0,
                     row.int64(5)};
}

StoreResult<std::vector<ShelfItem>> collect_items(sql::Stmt& stmt) {
    std::vector<ShelfItem> items;
    for (;;) {
        auto row = stmt.step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return items;
        items.push_back(read_item(stmt));
    }
}

// Texts and links are searched on their whole data, files on their preview
// alone. (Picking the data in the statement with a CASE would copy every
// row's data once more.)
bool has_searched_data(const sql::Stmt& row) {
    const auto raw = row.blob(1);
    const std::string_view category(reinterpret_cast<const char*>(raw.data()), raw.size());
    return category == "text" || category == "link";
}

// The preview column of the search statements. A text's or link's preview
// is its text with tabs and line breaks made spaces, cut after 200
// characters with an ellipsis, so a needle holding none of the marks those
// changes leave (a space, the ellipsis, a final sigma that the cut can
// make, a replacement character that a cut sequence becomes) is in the
// preview only if it is in the text. With ?2 = 0 such previews are left
// unread (reading them costs about a fifth of a search) and fetched for the
// rows that match.
#define SEARCH_PREVIEW_COLUMN "CASE WHEN ?2 = 0 AND category IN ('text', 'link') THEN NULL ELSE preview END"

// The search statements, in two forms. While the shelf has never held a
// text too large to read whole (the common case), they read the data
// column as it is. Otherwise their data column is the data, or its stored size when that
// is larger than ?3: choosing costs a tenth of a search, so it is paid only
// then. (A row whose size column understates its data is still matched
// rightly, only read whole.) Each form is its own literal, as the statement
// cache wants. `large` must be in scope.
#define SEARCH_ROWS(TAIL)                                                                                \
    (large ? "SELECT id, category, " SEARCH_PREVIEW_COLUMN ", bytes, pinned, created, "                  \
             "CASE WHEN bytes > ?3 THEN bytes ELSE data END FROM items " TAIL                           \
           : "SELECT id, category, " SEARCH_PREVIEW_COLUMN ", bytes, pinned, created, data FROM items " TAIL)

bool preview_may_hold_more(std::string_view lower_needle) {
    for (const std::string_view mark : {" ", "\u2026", "\u03C2", "\uFFFD"})
        if (lower_needle.find(mark) != std::string_view::npos) return true;
    return false;
}

StoreResult<std::string> preview_of(sql::Db& db, int64_t id) {
    auto q = db.prepare("SELECT preview FROM items WHERE id = ?1");
    if (!q) return std::unexpected(q.error());
    (*q)->bind(1, id);
    auto row = (*q)->step();
    if (!row) return std::unexpected(row.error());
    return *row ? (*q)->text(0) : std::string();
}

// A row of a search that matched, or whose data is too large to read
// while the search's statements run and is matched afterwards.
struct Candidate {
    ShelfItem item;
    bool preview_read = false;
    bool pending = false;
};

// Tests rows of one search statement in their order, appending matches and
// rows still to be matched until `matched` reaches `limit`. The needle is
// matched in the program, so SQL wildcards in it mean nothing.
StoreResult<void> collect_matches(sql::Stmt& stmt, std::string_view needle, uint64_t limit,
                                  std::vector<Candidate>& out, uint64_t& matched) {
    std::string scratch;
    while (matched < limit) {
        auto row = stmt.step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        const bool preview_read = !stmt.is_null(k_preview_column);
        bool match = preview_read && text::contains_lowered(stmt.blob(k_preview_column), needle, scratch);
        bool pending = false;
        if (!match && has_searched_data(stmt) && !stmt.is_null(k_data_column)) {
            const int type = stmt.column_type(k_data_column);
            if (type == 1 /* SQLITE_INTEGER: the size of data too large to read whole */)
                pending = true;
            else if (type != 4 /* SQLITE_BLOB */)
                return std::unexpected(std::string(k_bad_data_type));
            else
                match = text::contains_lowered(stmt.blob(k_data_column), needle, scratch);
        }
        if (match || pending) out.push_back(Candidate{read_item(stmt), preview_read, pending});
        if (match) ++matched;
    }
    return {};
}

// Whether a stored text too large to read whole holds the needle, read a
// piece at a time through the page cache.
StoreResult<bool> large_data_contains(sql::Db& db, int64_t id, std::string_view needle) {
    {
        // As for data read whole: no data matches nothing, and only a blob
        // is searched.
        auto q = db.prepare("SELECT typeof(data) FROM items WHERE id = ?1");
        if (!q) return std::unexpected(q.error());
        (*q)->bind(1, id);
        auto row = (*q)->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return false;
        const std::string type = (*q)->text(0);
        if (type == "null") return false;
        if (type != "blob") return std::unexpected(std::string(k_bad_data_type));
    }
    auto blob = sql::Blob::open(db, "items", "data", id);
    if (!blob) return std::unexpected(blob.error());
    std::string error;
    const text::ReadAt read = [&](std::uint64_t offset, std::span<unsigned char> into) {
        auto ok = blob->read(static_cast<int64_t>(offset), into);
        if (!ok) error = ok.error();
        return ok.has_value();
    };
    const auto found =
        text::contains_lowered_in_pieces(static_cast<std::uint64_t>(blob->size()), read, needle, k_search_piece);
    if (!found) return std::unexpected(error);
    return *found;
}

// "1" once a text too large to read whole is stored, and kept: the shelf
// may hold such texts since. "0" when a shelf from before this mark was
// looked through at opening and held none. (A shelf that lost the mark
// still answers rightly: its large texts are read whole.)
constexpr std::string_view k_large_texts_pref = "search.large_texts";

StoreResult<bool> may_hold_large_texts(sql::Db& db) {
    auto stored = read_pref(db, k_large_texts_pref);
    if (!stored) return std::unexpected(stored.error());
    return *stored == "1";
}

// The unpinned rows of every category but pictures, newest first, read by
// walking the table itself backwards: reading a row in place costs far less
// than finding it again from an index entry, and most rows are unpinned.
StoreResult<sql::Query> unpinned_run_of_all(sql::Db& db, bool large) {
    return db.prepare(SEARCH_ROWS("NOT INDEXED "
                      "WHERE category <> 'image' AND pinned = 0 ORDER BY id DESC"));
}

// A category's share of the shelf below which its rows are found through
// the listing index instead of by walking the whole table: looking a row up
// from an index entry costs a few times more than reading it in place, so a
// category holding under an eighth of the rows is cheaper to look up.
constexpr int64_t k_index_share_divisor = 8;

// The unpinned rows of one category, newest first, by whichever road reads
// fewer rows: a small category in a full shelf through its index, a large
// one by walking the table. Both give the same rows in the same order.
StoreResult<sql::Query> unpinned_run_of(sql::Db& db, std::string_view category, bool large) {
    // A count without a condition is answered from the smallest index.
    auto all = db.prepare("SELECT count(*) FROM items");
    if (!all) return std::unexpected(all.error());
    auto counted = (*all)->step();
    if (!counted) return std::unexpected(counted.error());
    const int64_t total = *counted ? (*all)->int64(0) : 0;
    const int64_t enough = total / k_index_share_divisor;

    // Counted through the narrowest index that has the category first (its
    // pinned rows too, which are few), and no further than the share that
    // decides.
    auto some = db.prepare(
        "SELECT count(*) FROM (SELECT 1 FROM items INDEXED BY idx_items_newest "
        "WHERE category = ?1 LIMIT ?2)");
    if (!some) return std::unexpected(some.error());
    (*some)->bind(1, category).bind(2, enough + 1);
    auto row = (*some)->step();
    if (!row) return std::unexpected(row.error());
    const int64_t rows = *row ? (*some)->int64(0) : 0;

    if (rows <= enough)
        return db.prepare(SEARCH_ROWS(
                          "INDEXED BY idx_items_listing "
                          "WHERE category = ?1 AND category <> 'image' AND pinned = 0 ORDER BY id DESC"));
    return db.prepare(SEARCH_ROWS("NOT INDEXED "
                      "WHERE category = ?1 AND category <> 'image' AND pinned = 0 ORDER BY id DESC"));
}

bool newer_first(const ShelfItem& a, const ShelfItem& b) {
    if (a.pinned != b.pinned) return a.pinned;
    return a.id > b.id;
}

// Runs the search's statements, collecting the rows of texts, links and
// files (in the order of their runs) and of pictures.
StoreResult<void> scan_shelf(sql::Db& db, std::optional<std::string_view> category, std::string_view needle,
                             uint64_t limit, std::vector<Candidate>& rows, std::vector<Candidate>& pictures) {
    bool large = false;
    if (category != "image") {
        auto holds_large = may_hold_large_texts(db);
        if (!holds_large) return std::unexpected(holds_large.error());
        large = *holds_large;
    }
    // Before the statements below, so they are reset before it unmaps. Not
    // where a large text may be: to reach a row's later columns the scan
    // steps through its data's whole chain of pages, and through a mapping
    // every one of them would stay resident until the search ends.
    std::optional<SearchMapping> mapped;
    if (!large) mapped.emplace(db);

    // Texts and links are matched on their whole text, files on their
    // preview. The rows come in three runs that together make the order
    // "pinned first, then newest": pinned rows through an index, then the
    // unpinned ones, then any with a negative pin value.
    if (category != "image") {
        auto unpinned = category ? unpinned_run_of(db, *category, large) : unpinned_run_of_all(db, large);
        std::array<StoreResult<sql::Query>, 3> runs =
            category ? std::array{
                           db.prepare(SEARCH_ROWS(
                                      "WHERE category = ?1 AND category <> 'image' AND pinned > 0 "
                                      "ORDER BY pinned DESC, id DESC")),
                           std::move(unpinned),
                           db.prepare(SEARCH_ROWS(
                                      "WHERE category = ?1 AND category <> 'image' AND pinned < 0 "
                                      "ORDER BY pinned DESC, id DESC"))}
                     : std::array{
                           db.prepare(SEARCH_ROWS(
                                      "WHERE category <> 'image' AND pinned > 0 ORDER BY pinned DESC, id DESC")),
                           std::move(unpinned),
                           db.prepare(SEARCH_ROWS(
                                      "WHERE category <> 'image' AND pinned < 0 ORDER BY pinned DESC, id DESC"))};
        const int64_t read_previews = preview_may_hold_more(needle) ? 1 : 0;
        uint64_t matched = 0;
        for (auto& run : runs) {
            if (!run) return std::unexpected(run.error());
            if (category) (*run)->bind(1, *category);
            (*run)->bind(2, read_previews);
            if (large) (*run)->bind(3, k_search_whole_limit);
            if (matched == limit) break;
            if (auto ok = collect_matches(**run, needle, limit, rows, matched); !ok)
                return std::unexpected(ok.error());
        }
    }
    // Pictures are searched on their previews through the metadata index,
    // which never reads the pictures themselves.
    if (!category || category == "image") {
        auto q = db.prepare(
            "SELECT id, category, preview, bytes, pinned, created, NULL FROM items INDEXED BY idx_items_meta "
            "WHERE category = 'image' ORDER BY pinned DESC, id DESC");
        if (!q) return std::unexpected(q.error());
        uint64_t matched = 0;
        if (auto ok = collect_matches(**q, needle, limit, pictures, matched); !ok) return std::unexpected(ok.error());
    }
    return {};
}

}  // namespace

StoreResult<void> mark_large_texts_once(sql::Db& db) {
    auto stored = read_pref(db, k_large_texts_pref);
    if (!stored) return std::unexpected(stored.error());
    if (stored->has_value()) return {};
    // Through the metadata index: the sizes are there, and the texts
    // themselves are never read.
    auto q = db.prepare(
        "SELECT EXISTS (SELECT 1 FROM items INDEXED BY idx_items_meta "
        "WHERE category IN ('text', 'link') AND bytes > ?1)");
    if (!q) return std::unexpected(q.error());
    (*q)->bind(1, k_search_whole_limit);
    auto row = (*q)->step();
    if (!row) return std::unexpected(row.error());
    return write_pref(db, k_large_texts_pref, (*row && (*q)->int64(0) != 0) ? "1" : "0");
}

Json to_json(const ShelfItem& item) {
    return Json{{"id", item.id},         {"category", item.category}, {"preview", item.preview},
                {"bytes", item.bytes},   {"pinned", item.pinned},     {"created", item.created}};
}

StoreResult<std::optional<int64_t>> insert_captured(sql::Db& db, const CapturedRow& row) {
    {
        auto newest = db.prepare("SELECT hash FROM items WHERE category = ?1 ORDER BY id DESC LIMIT 1");
        if (!newest) return std::unexpected(newest.error());
        (*newest)->bind(1, row.category);
        auto found = (*newest)->step();
        if (!found) return std::unexpected(found.error());
        if (*found && static_cast<uint64_t>((*newest)->int64(0)) == row.hash) return std::nullopt;
    }
    if ((row.category == "text" || row.category == "link") && static_cast<int64_t>(row.data.size()) > k_search_whole_limit)
        if (auto marked = write_pref(db, k_large_texts_pref, "1"); !marked) return std::unexpected(marked.error());
    {
        // The data is bound in place (SQLITE_STATIC): SQLite copies it only
        // into the row it builds. (A zero blob written afterwards a piece at
        // a time would not save that copy: the data column is not the
        // row's last, so SQLite fills the zeros in while building the row.)
        auto insert = db.prepare(
            "INSERT INTO items (category, data, preview, bytes, hash, pinned, created) "
            "VALUES (?1, ?2, ?3, ?4, ?5, 0, ?6)");
        if (!insert) return std::unexpected(insert.error());
        (*insert)->bind(1, row.category).bind_blob(2, row.data).bind(3, row.preview).bind(4, row.bytes);
        (*insert)->bind(5, static_cast<int64_t>(row.hash)).bind(6, row.created);
        if (auto ok = (*insert)->run(); !ok) return std::unexpected(ok.error());
    }
    const int64_t id = db.last_insert_rowid();
    if (auto ok = apply_limits(db, row.category); !ok) return std::unexpected(ok.error());
    if (auto swept = sweep_kept_for(db, row.created); !swept) return std::unexpected(swept.error());
    return id;
}

StoreResult<std::vector<ShelfItem>> list_category(sql::Db& db, std::string_view category, int64_t limit,
                                                  int64_t offset) {
    auto q = db.prepare(
        "SELECT id, category, preview, bytes, pinned, created FROM items WHERE category = ?1 "
        "ORDER BY pinned DESC, id DESC LIMIT ?2 OFFSET ?3");
    if (!q) return std::unexpected(q.error());
    (*q)->bind(1, category).bind(2, limit).bind(3, offset);
    return collect_items(**q);
}

StoreResult<std::vector<ShelfItem>> search_shelf(sql::Db& db, std::optional<std::string_view> category,
                                                 std::string_view query, uint64_t limit) {
    const std::string needle = text::to_lower(text::trim_white_space(query));
    std::vector<ShelfItem> found;
    if (needle.empty() || limit == 0) return found;
    std::vector<Candidate> rows;
    std::vector<Candidate> matches;  // the pictures first
    if (auto ok = scan_shelf(db, category, needle, limit, rows, matches); !ok) return std::unexpected(ok.error());

    // Data too large to read whole is read now, a piece at a time. The
    // runs' first `limit` matches are kept, as if every row had been
    // matched in its turn.
    uint64_t kept = 0;
    for (Candidate& row : rows) {
        if (kept == limit) break;
        if (row.pending) {
            auto match = large_data_contains(db, row.item.id, needle);
            if (!match) return std::unexpected(match.error());
            if (!*match) continue;
        }
        matches.push_back(std::move(row));
        ++kept;
    }
    for (Candidate& match : matches) {
        if (!match.preview_read) {
            auto preview = preview_of(db, match.item.id);
            if (!preview) return std::unexpected(preview.error());
            match.item.preview = std::move(*preview);
        }
        found.push_back(std::move(match.item));
    }
    std::stable_sort(found.begin(), found.end(), newer_first);
    if (found.size() > limit) found.resize(static_cast<std::size_t>(limit));
    return found;
}

StoreResult<std::pair<int64_t, int64_t>> count_category(sql::Db& db, std::string_view category) {
    auto q = db.prepare("SELECT count(*), coalesce(sum(bytes), 0) FROM items WHERE category = ?1");
    if (!q) return std::unexpected(q.error());
    (*q)->bind(1, category);
    auto row = (*q)->step();
    if (!row) return std::unexpected(row.error());
    return std::pair{(*q)->int64(0), (*q)->int64(1)};
}

StoreResult<std::vector<std::vector<unsigned char>>> file_category_data(sql::Db& db, std::string_view category) {
    auto q = db.prepare("SELECT data FROM items WHERE category = ?1");
    if (!q) return std::unexpected(q.error());
    (*q)->bind(1, category);
    std::vector<std::vector<unsigned char>> all;
    for (;;) {
        auto row = (*q)->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return all;
        auto blob = (*q)->blob(0);
        all.emplace_back(blob.begin(), blob.end());
    }
}

StoreResult<std::optional<StoredItem>> fetch_item(sql::Db& db, int64_t id) {
    auto q = db.prepare("SELECT category, data FROM items WHERE id = ?1");
    if (!q) return std::unexpected(q.error());
    (*q)->bind(1, id);
    auto row = (*q)->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::nullopt;
    auto blob = (*q)->blob(1);
    return StoredItem{(*q)->text(0), std::vector<unsigned char>(blob.begin(), blob.end())};
}

StoreResult<std::optional<NewestItem>> newest_item(sql::Db& db, std::string_view category) {
    auto q = db.prepare("SELECT id, hash FROM items WHERE category = ?1 ORDER BY id DESC LIMIT 1");
    if (!q) return std::unexpected(q.error());
    (*q)->bind(1, category);
    auto row = (*q)->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::nullopt;
    return NewestItem{(*q)->int64(0), static_cast<uint64_t>((*q)->int64(1))};
}

StoreResult<void> remove_item(sql::Db& db, int64_t id) {
    auto q = db.prepare("DELETE FROM items WHERE id = ?1");
    if (!q) return std::unexpected(q.error());
    (*q)->bind(1, id);
    return (*q)->run();
}

StoreResult<void> set_item_pinned(sql::Db& db, int64_t id, bool pinned) {
    auto q = db.prepare("UPDATE items SET pinned = ?2 WHERE id = ?1");
    if (!q) return std::unexpected(q.error());
    (*q)->bind(1, id).bind(2, int64_t{pinned ? 1 : 0});
    return (*q)->run();
}

StoreResult<int64_t> clear_unpinned(sql::Db& db, std::string_view category) {
    auto q = db.prepare("DELETE FROM items WHERE category = ?1 AND pinned = 0");
    if (!q) return std::unexpected(q.error());
    (*q)->bind(1, category);
    if (auto ok = (*q)->run(); !ok) return std::unexpected(ok.error());
    return db.changes();
}

int64_t live_file_size(std::span<const unsigned char> data) {
    const auto parsed = parse_json(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    if (!parsed || !parsed->is_array()) return -1;
    const Json& paths = *parsed;
    int64_t total = 0;
    bool measured = false;
    for (const auto& entry : paths) {
        if (!entry.is_string()) return -1;  // not an array of strings
        std::error_code ec;
        const auto& text = entry.get_ref<const std::string&>();  // UTF-8, on every system
        const std::filesystem::path path(std::u8string(text.begin(), text.end()));
        auto status = std::filesystem::status(path, ec);  // follows links
        if (ec || !std::filesystem::is_regular_file(status)) continue;
        auto size = std::filesystem::file_size(path, ec);
        if (ec) continue;
        total += static_cast<int64_t>(size);
        measured = true;
    }
    return measured ? total : -1;
}

}  // namespace stashwell
