#include "capture/reading.h"

#include "state/app_state.h"
#include "text/unicode.h"

namespace stashwell {

namespace {

// A "Can…" format allows the copy only with a block of at least four bytes
// whose first 32-bit little-endian value is non-zero.
bool forbids(ClipboardReader& clipboard, std::string_view format) {
    if (!clipboard.has_format(format)) return false;
    auto block = clipboard.format_bytes(format);
    if (!block || block->size() < 4) return true;
    const auto& b = *block;
    const uint32_t value = uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
    return value == 0;
}

}  // namespace

bool privacy_marked(ClipboardReader& clipboard) {
    if (clipboard.has_format(k_exclude_format)) return true;
    return forbids(clipboard, k_history_format) || forbids(clipboard, k_cloud_format);
}

std::optional<ClipContent> read_content(ClipboardReader& clipboard) {
    if (clipboard.has_files()) {
        auto files = clipboard.files();
        if (!files || files->empty()) return std::nullopt;
        return ClipContent::of_files(std::move(*files));
    }
    if (clipboard.has_text()) {
        auto text = clipboard.text();
        if (text && !text->empty()) return ClipContent::of_text(std::move(*text));
    }
    if (auto bitmap = clipboard.bitmap()) return ClipContent::of_image(std::move(*bitmap));
    return std::nullopt;
}

std::optional<std::string> app_name_from_path(std::string_view path) {
    if (auto cut = path.find_last_of("\\/"); cut != std::string_view::npos) path.remove_prefix(cut + 1);
    if (path.ends_with(".exe") || path.ends_with(".EXE")) path.remove_suffix(4);
    if (path.empty()) return std::nullopt;
    return std::string(path);
}

std::optional<std::string> source_application(Platform& platform) {
    auto path = platform.clipboard_owner_path();
    if (!path) return std::nullopt;
    return app_name_from_path(*path);
}

bool own_write(ProcessValues& values, uint64_t hash) { return values.own_write_hash.exchange(0) == hash; }

std::string text_from_utf16_block(std::span<const unsigned char> block) {
    std::u16string units;
    units.reserve(block.size() / 2);
    for (std::size_t i = 0; i + 1 < block.size(); i += 2) {
        const char16_t unit = static_cast<char16_t>(block[i] | block[i + 1] << 8);
        if (unit == 0) break;
        units.push_back(unit);
    }
    return text::utf16_to_utf8_lossy(units);
}

}  // namespace stashwell
