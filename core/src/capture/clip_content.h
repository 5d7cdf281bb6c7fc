// One copy as read from the clipboard: a text, an image or a list of files.
//
// Exactly one of the three members is meaningful, chosen by `kind`; the
// others stay empty. Text and paths are UTF-8. Image bytes are the raw
// device-independent bitmap block, untouched. A plain value type: no shared
// state, safe to move between threads.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace stashwell {

struct ClipContent {
    enum class Kind { text, image, files };

    Kind kind = Kind::text;
    std::string text;
    std::vector<unsigned char> image;
    std::vector<std::string> files;

    static ClipContent of_text(std::string utf8) {
        ClipContent c;
        c.kind = Kind::text;
        c.text = std::move(utf8);
        return c;
    }
    static ClipContent of_image(std::vector<unsigned char> bytes) {
        ClipContent c;
        c.kind = Kind::image;
        c.image = std::move(bytes);
        return c;
    }
    static ClipContent of_files(std::vector<std::string> paths) {
        ClipContent c;
        c.kind = Kind::files;
        c.files = std::move(paths);
        return c;
    }

    bool operator==(const ClipContent&) const = default;
};

}  // namespace stashwell
