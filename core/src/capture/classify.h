// Sorting a copy into its category, with its stored form and the one-line
// preview lists show. Pure.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "capture/clip_content.h"

namespace stashwell {

struct Classified {
    std::string category;  // text, image, link or file
    std::string preview;
    // What the shelf stores is a text's or link's own UTF-8 (moved in from
    // the copy, never copied: it may be hundreds of megabytes), else `bytes`.
    std::string text;
    std::vector<unsigned char> bytes;

    std::span<const unsigned char> data() const {
        if (category == "text" || category == "link")
            return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
        return bytes;
    }
};

// Takes the content by value so a picture's bytes and a text move instead of
// copying.
Classified classify(ClipContent content);

// A trimmed text with no white space that starts like a web address.
bool is_link(std::string_view trimmed);
// Tabs and line breaks as spaces, at most 200 characters, "…" when cut.
std::string text_preview(std::string_view trimmed);
// The first file's name, with " (+N more)" for the others.
std::string files_preview(const std::vector<std::string>& paths);
// "Image W x H" from a bitmap header or a PNG header, else "Image".
std::string image_preview(std::span<const unsigned char> bytes);

}  // namespace stashwell
