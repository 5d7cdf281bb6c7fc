/*
 * Implements the shelf's user commands on top of the storage functions. Most run their statements
 * inside with_writer, which holds the writer lock for the lambda only. Listings and counts copy
 * file items' data out under the lock and measure live file sizes after it is released. get_image
 * converts pictures on the blocking pool after leaving its locks. Results become Json or an error
 * string for the command table.
 */
#include "storage/shelf_commands.h"

#include "app.h"
#include "pictures/picture.h"
#include "storage/disk_room.h"
#include "storage/items.h"
#include "storage/retention.h"
#include "storage/rules.h"
#include "storage/shelf_recovery.h"
#include "text/unicode.h"

namespace stashwell {

namespace {

// Runs `fn` on the writer connection under its lock, refusing a marked lock.
template <class Fn>
auto with_writer(App& app, Fn&& fn) -> decltype(fn(std::declval<sql::Db&>())) {
    // A lock that cannot be taken answers its error without running fn, so fn's return type must
    // accept that error.
    auto writer = app.state->writer.lock_or_fail();
    if (!writer) return std::unexpected(writer.error());
    return fn(**writer);
}

// Wraps a successful value as Json; an error passes through unchanged.
template <class T>
CommandResult to_result(const StoreResult<T>& r) {
    if (!r) return std::unexpected(r.error());
    return Json(*r);
}
// For commands whose success carries no value: null on success.
CommandResult null_result(const StoreResult<void>& r) {
    if (!r) return std::unexpected(r.error());
    return Json(nullptr);
}

// file_data runs parallel to items: entry i belongs to item i and stays empty for non-file items
// or unreadable ones.
struct ListedItems {
    std::vector<ShelfItem> items;
    std::vector<std::optional<std::vector<unsigned char>>> file_data;  // per item, file items only
};

// Reads the data of the listed file items while the lock is still held, so
// their live size can be measured once it is released.
StoreResult<ListedItems> with_file_data(sql::Db& db, StoreResult<std::vector<ShelfItem>> listed) {
    if (!listed) return std::unexpected(listed.error());
    ListedItems out{std::move(*listed), {}};
    out.file_data.resize(out.items.size());
    for (std::size_t i = 0; i < out.items.size(); ++i) {
        if (out.items[i].category != "file") continue;
        auto stored = fetch_item(db, out.items[i].id);
        // A failed or missing fetch leaves the entry empty, so that item keeps its stored byte
        // count.
        if (stored && *stored) out.file_data[i] = std::move((*stored)->data);
    }
    return out;
}

CommandResult answer_listing(StoreResult<ListedItems> listed) {
    if (!listed) return std::unexpected(listed.error());
    Json array = Json::array();
    for (std::size_t i = 0; i < listed->items.size(); ++i) {
        ShelfItem& item = listed->items[i];
        // Items with data get the live file size in place of the stored bytes.
        if (listed->file_data[i]) item.bytes = live_file_size(*listed->file_data[i]);
        array.push_back(to_json(item));
    }
    return array;
}

}  // namespace

std::expected<StoredItem, std::string> fetch_stored_item(App& app, int64_t id) {
    auto stored = with_writer(app, [&](sql::Db& db) { return fetch_item(db, id); });
    if (!stored) return std::unexpected(stored.error());
    if (!*stored) return std::unexpected(std::string("no such item"));
    return std::move(**stored);
}

CommandResult list_items(App& app, const Json& args) {
    const auto category = args["category"].get<std::string>();
    const auto limit = args["limit"].get<int64_t>();
    const auto offset = args["offset"].get<int64_t>();
    return answer_listing(with_writer(app, [&](sql::Db& db) {
        return with_file_data(db, list_category(db, category, limit, offset));
    }));
}

CommandResult search_items(App& app, const Json& args) {
    std::optional<std::string> category;
    // An absent or null category searches all categories.
    if (args.contains("category") && !args["category"].is_null()) category = args["category"].get<std::string>();
    const auto query = args["query"].get<std::string>();
    const auto limit = args["limit"].get<uint64_t>();
    return answer_listing(with_writer(app, [&](sql::Db& db) {
        // wanted views the string declared outside the lambda, which outlives the search.
        std::optional<std::string_view> wanted;
        if (category) wanted = *category;
        return with_file_data(db, search_shelf(db, wanted, query, limit));
    }));
}

// Answers [count, total bytes] for one category.
CommandResult counts(App& app, const Json& args) {
    const auto category = args["category"].get<std::string>();
    struct Counted {
        std::pair<int64_t, int64_t> figures;
        std::vector<std::vector<unsigned char>> file_data;
    };
    auto counted = with_writer(app, [&](sql::Db& db) -> StoreResult<Counted> {
        auto figures = count_category(db, category);
        if (!figures) return std::unexpected(figures.error());
        Counted out{*figures, {}};
        // Only the file category needs its data read; other categories use the stored total.
        if (category == "file") {
            auto data = file_category_data(db, category);
            if (!data) return std::unexpected(data.error());
            out.file_data = std::move(*data);
        }
        return out;
    });
    if (!counted) return std::unexpected(counted.error());
    auto [count, total] = counted->figures;
    if (category == "file") {
        // The files as they are now, not the stored path lists.
        total = 0;
        // Sizes below 1 add nothing: live sizes 10, 0 and 5 give a total of 15.
        for (const auto& data : counted->file_data)
            if (int64_t size = live_file_size(data); size >= 1) total += size;
    }
    return Json::array({count, total});
}

CommandResult get_text(App& app, const Json& args) {
    auto stored = fetch_stored_item(app, args["id"].get<int64_t>());
    if (!stored) return std::unexpected(stored.error());
    // Text and link items both hold text; the bytes must still be valid UTF-8 to be answered.
    if (stored->category != "text" && stored->category != "link") return std::unexpected(std::string("not text"));
    auto text = text::validate_utf8(stored->data);
    if (!text) return std::unexpected(text.error());
    return Json(std::string(*text));
}

CommandResult get_image(App& app, const Json& args) {
    const auto id = args["id"].get<int64_t>();
    StoreResult<std::optional<StoredItem>> stored;
    {
        auto reader = app.state->reader.lock_or_fail();
        if (!reader) return std::unexpected(reader.error());
        // The reader lock guards an optional connection; with none open, the writer is taken while
        // the reader lock is still held.
        if (**reader) {
            stored = fetch_item(***reader, id);
        } else {
            // No reader connection: fall back to the writer (reader, then
            // writer, the one allowed order).
            stored = with_writer(app, [&](sql::Db& db) { return fetch_item(db, id); });
        }
    }
    if (!stored) return std::unexpected(stored.error());
    if (!*stored) return std::unexpected(std::string("no such item"));
    if ((*stored)->category != "image") return std::unexpected(std::string("not an image"));

    // The picture is moved out so the conversion works on its own buffer after both locks are
    // released.
    std::vector<unsigned char> picture = std::move((*stored)->data);
    // The pool's run can fail itself, and the conversion answers an empty result for data it
    // cannot read.
    auto url = app.blocking_pool.run([&picture] { return pictures::image_data_url(picture); });
    if (!url) return std::unexpected(url.error());
    if (!*url) return std::unexpected(std::string("unreadable image"));
    return Json(std::move(**url));
}

CommandResult delete_item(App& app, const Json& args) {
    const auto id = args["id"].get<int64_t>();
    return null_result(with_writer(app, [&](sql::Db& db) {
        return with_room_to_delete(db, [&] { return remove_item(db, id); });
    }));
}

CommandResult set_pinned(App& app, const Json& args) {
    const auto id = args["id"].get<int64_t>();
    const auto pinned = args["pinned"].get<bool>();
    return null_result(with_writer(app, [&](sql::Db& db) { return set_item_pinned(db, id, pinned); }));
}

CommandResult clear_category(App& app, const Json& args) {
    const auto category = args["category"].get<std::string>();
    // Answers clear_unpinned's result as Json.
    return to_result(with_writer(app, [&](sql::Db& db) {
        return with_room_to_delete(db, [&] { return clear_unpinned(db, category); });
    }));
}

CommandResult get_settings(App& app, const Json&) {
    auto rules = with_writer(app, [](sql::Db& db) { return read_rules(db); });
    if (!rules) return std::unexpected(rules.error());
    Json array = Json::array();
    for (const auto& rule : *rules) array.push_back(to_json(rule));
    return array;
}

CommandResult set_settings(App& app, const Json& args) {
    // The rule is decoded before the lock, so malformed input answers without touching the
    // database.
    auto rule = category_settings_from_json(args["settings"]);
    if (!rule) return std::unexpected(rule.error());
    return null_result(with_writer(app, [&](sql::Db& db) -> StoreResult<void> {
        auto changed = update_rule(db, *rule);
        if (!changed) return std::unexpected(changed.error());
        if (*changed == 0) return {};  // not one of the four categories
        // A lowered count or size limit takes effect before the answer.
        return apply_limits(db, rule->category);
    }));
}

CommandResult get_shelf_recovery(App& app, const Json&) {
    return with_writer(app, [](sql::Db& db) -> CommandResult {
        auto items = read_pref(db, k_pref_recovered_items);
        if (!items) return std::unexpected(items.error());
        auto kept = read_pref(db, k_pref_recovered_kept);
        if (!kept) return std::unexpected(kept.error());
        // Both preferences must exist; either one missing answers null, as after a dismissal.
        if (!*items || !*kept) return Json(nullptr);
        int64_t count = 0;
        for (char c : **items) {
            // Parses the stored count digit by digit; any non-digit, or a value about to overflow,
            // answers null. The bound keeps count * 10 + 9 within int64. "123" gives 123, "12a"
            // null, and an empty text gives 0.
            if (c < '0' || c > '9' || count > (INT64_MAX - 9) / 10) return Json(nullptr);
            count = count * 10 + (c - '0');
        }
        return Json{{"items", count}, {"kept", **kept}};
    });
}

CommandResult dismiss_shelf_recovery(App& app, const Json&) {
    return null_result(with_writer(app, [](sql::Db& db) -> StoreResult<void> {
        // The item count is removed first; if that fails, the kept text stays.
        if (auto ok = delete_pref(db, k_pref_recovered_items); !ok) return ok;
        return delete_pref(db, k_pref_recovered_kept);
    }));
}

}  // namespace stashwell
