// The item store: the operations on stored copies.
//
// Every operation takes the writer connection and expects the caller to hold
// the writer lock for the whole call; `live_file_size` touches only the file
// system and runs after the lock is released. A category is any string: only
// the four words ever have rows, so another word finds nothing.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json.h"
#include "storage/sqlite.h"

namespace stashwell {

// One stored copy as listings show it (never its data).
struct ShelfItem {
    int64_t id = 0;
    std::string category;
    std::string preview;
    int64_t bytes = 0;
    bool pinned = false;
    int64_t created = 0;
};
Json to_json(const ShelfItem& item);

struct StoredItem {
    std::string category;
    std::vector<unsigned char> data;
};

struct CapturedRow {
    std::string_view category;
    std::span<const unsigned char> data;
    std::string_view preview;
    int64_t bytes = 0;
    uint64_t hash = 0;
    int64_t created = 0;
};

template <class T>
using StoreResult = std::expected<T, std::string>;

// Inserts a capture unless it equals (by hash) the newest item of its
// category, then applies the category's limits and the keep-for sweep with
// `created` as the present. Answers the new id, or nothing for a duplicate.
StoreResult<std::optional<int64_t>> insert_captured(sql::Db& db, const CapturedRow& row);
// Marks, once, a shelf from a version that did not keep the mark of large
// texts: search reads texts too large to read whole a piece at a time only
// where the shelf is marked as possibly holding one.
StoreResult<void> mark_large_texts_once(sql::Db& db);

// Pinned first, then newest first. A negative limit means no limit; a
// negative offset counts as 0.
StoreResult<std::vector<ShelfItem>> list_category(sql::Db& db, std::string_view category, int64_t limit,
                                                  int64_t offset);

// Items whose preview, or whole text for text and link items, contains the
// trimmed query ignoring case (Unicode). No category searches all four.
StoreResult<std::vector<ShelfItem>> search_shelf(sql::Db& db, std::optional<std::string_view> category,
                                                 std::string_view query, uint64_t limit);

// The number of items and the sum of their stored sizes, pinned included.
StoreResult<std::pair<int64_t, int64_t>> count_category(sql::Db& db, std::string_view category);
StoreResult<std::vector<std::vector<unsigned char>>> file_category_data(sql::Db& db, std::string_view category);
StoreResult<std::optional<StoredItem>> fetch_item(sql::Db& db, int64_t id);
// The newest item (highest id) of a category with its content hash.
struct NewestItem {
    int64_t id = 0;
    uint64_t hash = 0;
};
StoreResult<std::optional<NewestItem>> newest_item(sql::Db& db, std::string_view category);
StoreResult<void> remove_item(sql::Db& db, int64_t id);
StoreResult<void> set_item_pinned(sql::Db& db, int64_t id, bool pinned);
// Removes the unpinned items of a category; answers how many.
StoreResult<int64_t> clear_unpinned(sql::Db& db, std::string_view category);

// The total size of the plain files a `file` item lists, as they are on disk
// now; -1 when the list does not parse or none of its paths can be measured.
int64_t live_file_size(std::span<const unsigned char> data);

}  // namespace stashwell
