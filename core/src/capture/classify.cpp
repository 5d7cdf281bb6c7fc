/*
 * Turns one clipboard copy into its category, list preview and stored form. File lists are stored
 * as a JSON array of their paths. Images keep their bytes, with a size read from a bitmap or PNG
 * header. For text, the trimmed form is used only for the link test and the preview, while the
 * untrimmed text is what gets stored.
 */
#include "capture/classify.h"

#include <cstdint>
#include <cstdlib>

#include "json.h"
#include "pictures/picture.h"
#include "text/unicode.h"

namespace stashwell {

namespace {

constexpr std::size_t k_preview_chars = 200;

// Only the text is folded to lower case, so every prefix passed here must already be lower-case
// ASCII.
bool starts_with_ascii_nocase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

int32_t le32(std::span<const unsigned char> b, std::size_t at) {
    return static_cast<int32_t>(uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 |
                                uint32_t{b[at + 3]} << 24);
}
int32_t be32(std::span<const unsigned char> b, std::size_t at) {
    return static_cast<int32_t>(uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 |
                                uint32_t{b[at + 3]});
}

std::string sized(int64_t width, int64_t height) {
    return "Image " + std::to_string(width) + " x " + std::to_string(height);
}

std::vector<unsigned char> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

}  // namespace

bool is_link(std::string_view t) {
    if (text::contains_white_space(t)) return false;
    if (starts_with_ascii_nocase(t, "http://") || starts_with_ascii_nocase(t, "https://")) return t.size() >= 11;
    if (starts_with_ascii_nocase(t, "www.")) {
        std::string_view rest = t.substr(4);
        return rest.size() >= 4 && rest.find('.') != std::string_view::npos;
    }
    return false;
}

std::string text_preview(std::string_view t) {
    std::string out;
    std::size_t chars = 0;
    std::size_t i = 0;
    while (i < t.size() && chars < k_preview_chars) {
        const unsigned char lead = static_cast<unsigned char>(t[i]);
        // The sequence length comes from the lead byte, so `chars` counts encoded characters
        // rather than bytes.
        std::size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // Clamps a sequence cut short at the end of the text so substr and the index never run
        // past it.
        len = std::min(len, t.size() - i);
        if (lead == '\t' || lead == '\n' || lead == '\r')
            out.push_back(' ');
        else
            out.append(t.substr(i, len));
        i += len;
        ++chars;
    }
    // Added only when input is left after 200 characters, so a text of exactly 200 characters gets
    // no ellipsis.
    if (i < t.size()) out += "\u2026";  // more than 200 characters
    return out;
}

std::string files_preview(const std::vector<std::string>& paths) {
    if (paths.empty()) return {};
    std::string_view first = paths.front();
    // Keeps what follows the last slash or backslash: "C:\docs\a.txt" plus two more paths gives
    // "a.txt (+2 more)".
    if (auto cut = first.find_last_of("\\/"); cut != std::string_view::npos) first.remove_prefix(cut + 1);
    std::string out(first);
    if (paths.size() > 1) out += " (+" + std::to_string(paths.size() - 1) + " more)";
    return out;
}

std::string image_preview(std::span<const unsigned char> bytes) {
    const auto kind = pictures::sniff_picture(bytes);
    // In a bitmap info header, the width is at offset 4 and the signed height at offset 8. A
    // negative height marks a top-down bitmap, and widening before llabs keeps the minimum int32
    // from overflowing.
    if (kind == pictures::PictureKind::bitmap && bytes.size() >= 24)
        return sized(le32(bytes, 4), std::llabs(int64_t{le32(bytes, 8)}));
    // The eight-byte PNG signature and the four-byte chunk length put the IHDR tag at offset 12,
    // followed by the big-endian width and height.
    if (kind == pictures::PictureKind::png && bytes.size() >= 24 && bytes[12] == 'I' && bytes[13] == 'H' &&
        bytes[14] == 'D' && bytes[15] == 'R')
        return sized(be32(bytes, 16), be32(bytes, 20));
    return "Image";
}

Classified classify(ClipContent content) {
    switch (content.kind) {
        case ClipContent::Kind::files: {
            Json array = Json::array();
            for (const auto& path : content.files) array.push_back(path);
            Classified out{"file", files_preview(content.files), {}, {}};
            // The replace handler turns invalid UTF-8 in a path into replacement characters
            // instead of throwing.
            out.bytes = bytes_of(array.dump(-1, ' ', false, Json::error_handler_t::replace));
            return out;
        }
        case ClipContent::Kind::image: {
            Classified out{"image", image_preview(content.image), {}, {}};
            // The bytes are moved out only after image_preview has read them.
            out.bytes = std::move(content.image);
            return out;
        }
        case ClipContent::Kind::text:
            break;
    }
    // `trimmed` views `content.text`, so it must be used before the move below empties that
    // string.
    const std::string_view trimmed = text::trim_white_space(content.text);
    Classified out{is_link(trimmed) ? "link" : "text", text_preview(trimmed), {}, {}};
    out.text = std::move(content.text);
    return out;
}

}  // namespace stashwell
