#include "command_types.h"

#include <algorithm>

namespace stashwell {

std::string i18n_error(std::string_view key, std::vector<std::pair<std::string, std::string>> vars) {
    std::stable_sort(vars.begin(), vars.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Json object = Json::object();
    object["key"] = key;
    Json sorted = Json::object();
    for (auto& [name, value] : vars) sorted[name] = value;
    object["vars"] = sorted;
    return "i18n:" + object.dump();
}

}  // namespace stashwell
