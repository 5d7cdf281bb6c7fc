// The document the window shows: every file under ui/src, built into the
// window program so it needs nothing from disk.
#pragma once

#include <span>
#include <string_view>

namespace stashwell::window {

struct EmbeddedFile {
    std::string_view path;  // relative, with '/' separators: "index.html", "i18n/en.json"
    std::span<const unsigned char> bytes;
};

// Sorted by path.
std::span<const EmbeddedFile> embedded_tree();

}  // namespace stashwell::window
