// The per-category rules (the `settings` table) and the preference store
// (the `prefs` table). The caller holds the writer lock for every call.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json.h"
#include "storage/sqlite.h"

namespace stashwell {

struct CategorySettings {
    std::string category;
    std::optional<int64_t> max_items;
    std::optional<int64_t> max_mb;
    bool persist = true;
    std::optional<int64_t> keep_secs;
};
Json to_json(const CategorySettings& rule);
// Decodes a rule given as a command argument: `category` and `persist` are
// required, a missing number means no limit, other keys are ignored.
std::expected<CategorySettings, std::string> category_settings_from_json(const Json& value);

// All rules, ordered by category (file, image, link, text).
std::expected<std::vector<CategorySettings>, std::string> read_rules(sql::Db& db);
// Changes the rule of `rule.category`; answers the number of rows changed
// (0 for a category that has no rule).
std::expected<int64_t, std::string> update_rule(sql::Db& db, const CategorySettings& rule);

std::expected<std::optional<std::string>, std::string> read_pref(sql::Db& db, std::string_view key);
std::expected<void, std::string> write_pref(sql::Db& db, std::string_view key, std::string_view value);
std::expected<void, std::string> delete_pref(sql::Db& db, std::string_view key);

}  // namespace stashwell
