/*
 * Converts category rules between JSON and the settings table, and reads and writes single
 * preferences in the prefs table. Rules decoded from JSON are checked field by field, stopping at
 * the first bad one. Each limit column maps NULL to an empty optional in both directions.
 */
#include "storage/rules.h"

namespace stashwell {

namespace {

// An empty limit becomes JSON null, the same form optional_limit reads back as no limit.
Json nullable(const std::optional<int64_t>& v) { return v ? Json(*v) : Json(nullptr); }

// A present key must hold the listed type; a missing optional number or a
// null means no limit.
std::expected<std::optional<int64_t>, std::string> optional_limit(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    // Only integers that fit in int64 pass: 2.5, "10" or an unsigned 18446744073709551615 are
    // rejected with the key named.
    if (!it->is_number_integer() || (it->is_number_unsigned() && it->get<uint64_t>() > INT64_MAX))
        return std::unexpected(std::string("invalid type: expected i64 or null for field `") + key + "`");
    return it->get<int64_t>();
}

}  // namespace

Json to_json(const CategorySettings& rule) {
    return Json{{"category", rule.category},
                {"max_items", nullable(rule.max_items)},
                {"max_mb", nullable(rule.max_mb)},
                {"persist", rule.persist},
                {"keep_secs", nullable(rule.keep_secs)}};
}

std::expected<CategorySettings, std::string> category_settings_from_json(const Json& value) {
    // Fields are checked in a fixed order (category, persist, then the three limits), so the error
    // names the first failure.
    if (!value.is_object()) return std::unexpected(std::string("invalid type: expected struct CategorySettings"));
    CategorySettings rule;
    auto category = value.find("category");
    if (category == value.end()) return std::unexpected(std::string("missing field `category`"));
    if (!category->is_string()) return std::unexpected(std::string("invalid type: expected a string for field `category`"));
    rule.category = category->get<std::string>();
    auto persist = value.find("persist");
    if (persist == value.end()) return std::unexpected(std::string("missing field `persist`"));
    if (!persist->is_boolean()) return std::unexpected(std::string("invalid type: expected a boolean for field `persist`"));
    rule.persist = persist->get<bool>();
    // Each pair points a key at the member it fills, so one loop decodes all three limits.
    for (auto [key, slot] : {std::pair{"max_items", &rule.max_items}, std::pair{"max_mb", &rule.max_mb},
                             std::pair{"keep_secs", &rule.keep_secs}}) {
        auto limit = optional_limit(value, key);
        if (!limit) return std::unexpected(limit.error());
        *slot = *limit;
    }
    return rule;
}

std::expected<std::vector<CategorySettings>, std::string> read_rules(sql::Db& db) {
    // Ordered by the category text, so the answer's order does not depend on insertion order.
    auto q = db.prepare("SELECT category, max_items, max_mb, persist, keep_secs FROM settings ORDER BY category");
    if (!q) return std::unexpected(q.error());
    std::vector<CategorySettings> rules;
    for (;;) {
        auto row = (*q)->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return rules;
        // Any nonzero persist column reads as true.
        rules.push_back(CategorySettings{(*q)->text(0), (*q)->opt_int64(1), (*q)->opt_int64(2),
                                         (*q)->int64(3) != 0, (*q)->opt_int64(4)});
    }
}

std::expected<int64_t, std::string> update_rule(sql::Db& db, const CategorySettings& rule) {
    // Updates only; a category with no row is not created, and the caller reads changes() to tell.
    auto q = db.prepare(
        "UPDATE settings SET max_items = ?2, max_mb = ?3, persist = ?4, keep_secs = ?5 WHERE category = ?1");
    if (!q) return std::unexpected(q.error());
    (*q)->bind(1, std::string_view(rule.category)).bind(2, rule.max_items).bind(3, rule.max_mb);
    (*q)->bind(4, int64_t{rule.persist ? 1 : 0}).bind(5, rule.keep_secs);
    if (auto ok = (*q)->run(); !ok) return std::unexpected(ok.error());
    return db.changes();
}

std::expected<std::optional<std::string>, std::string> read_pref(sql::Db& db, std::string_view key) {
    auto q = db.prepare("SELECT value FROM prefs WHERE key = ?1");
    if (!q) return std::unexpected(q.error());
    (*q)->bind(1, key);
    auto row = (*q)->step();
    if (!row) return std::unexpected(row.error());
    // A missing key is an empty optional, not an error.
    if (!*row) return std::nullopt;
    return (*q)->text(0);
}

std::expected<void, std::string> write_pref(sql::Db& db, std::string_view key, std::string_view value) {
    // Upsert: a second write of the same key replaces its value instead of failing on the primary
    // key.
    auto q = db.prepare(
        "INSERT INTO prefs (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value");
    if (!q) return std::unexpected(q.error());
    (*q)->bind(1, key).bind(2, value);
    return (*q)->run();
}

std::expected<void, std::string> delete_pref(sql::Db& db, std::string_view key) {
    // Deleting a key that is not there succeeds and changes nothing.
    auto q = db.prepare("DELETE FROM prefs WHERE key = ?1");
    if (!q) return std::unexpected(q.error());
    (*q)->bind(1, key);
    return (*q)->run();
}

}  // namespace stashwell
