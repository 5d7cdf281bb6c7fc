/*
 * Turns locale names into distinct web language tags, keeping input order: "sr_RS.UTF-8@latin"
 * becomes "sr-RS". Null, empty, C and POSIX names, and tags with other characters, are skipped.
 */
#include "languages.h"

#include <algorithm>
#include <string_view>

namespace stashwell::window {

std::vector<std::string> web_languages(std::span<const char* const> locale_names) {
    std::vector<std::string> tags;
    for (const char* name : locale_names) {
        if (name == nullptr) continue;
        std::string_view text(name);
        // "sr_RS.UTF-8@latin": the encoding and the modifier say nothing about language.
        text = text.substr(0, text.find_first_of(".@"));
        if (text.empty() || text == "C" || text == "POSIX") continue;
        std::string tag(text);
        std::replace(tag.begin(), tag.end(), '_', '-');
        bool plain = std::ranges::all_of(tag, [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        });
        if (!plain) continue;
        // A repeat, such as "en_US" after "en_US.UTF-8", keeps only its first place.
        if (std::ranges::find(tags, tag) == tags.end()) tags.push_back(std::move(tag));
    }
    return tags;
}

}  // namespace stashwell::window
