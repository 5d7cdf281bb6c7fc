/*
 * Converts between the host's JSON request forms and FakeClipboardContent.
 * clipboard_content_from_json fills one format per key it finds, with Base64 images and hex mark
 * blocks decoded by the local helpers, and a decoding failure returns its message instead of
 * content. Keys are read in a fixed order, so "text_units" overwrites what "text" set.
 * clipboard_content_to_json reports back just one format, choosing files first, then text, then
 * the bitmap.
 */
#include "host_clipboard.h"

#include <array>

#include "capture/reading.h"
#include "pictures/picture.h"

namespace stashwell {

namespace {

// Takes 6 bits per character and emits a byte whenever 8 or more are pending. Four characters give
// 24 bits, which is three bytes. Two characters and then '=' give 12 bits, which is one byte, and
// the 4 leftover bits are dropped. Reading stops at the first '='. Any other character outside the
// alphabet fails, whitespace and line breaks included.
std::expected<std::vector<unsigned char>, std::string> base64_decode(const std::string& text) {
    static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<unsigned char> out;
    uint32_t buffer = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '=') break;
        auto at = alphabet.find(c);
        if (at == std::string_view::npos) return std::unexpected(std::string("image: not Base64"));
        // Fewer than 8 bits are pending before each shift, so at most 13 are live afterwards.
        // Older bits shifting out of the 32-bit buffer are never read again.
        buffer = (buffer << 6) | static_cast<uint32_t>(at);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<unsigned char>((buffer >> bits) & 0xFF));
        }
    }
    return out;
}

// Turns each pair of hex digits into one byte, so "0102" gives {1, 2}. An empty string gives an
// empty block.
std::expected<std::vector<unsigned char>, std::string> hex_decode(const std::string& hex) {
    if (hex.size() % 2) return std::unexpected(std::string("marks: odd hex length"));
    std::vector<unsigned char> out;
    for (std::size_t i = 0; i < hex.size(); i += 2) out.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

}  // namespace

std::expected<FakeClipboardContent, std::string> clipboard_content_from_json(const Json& args) {
    if (!args.is_object()) return std::unexpected(std::string("host.copy takes an object"));
    FakeClipboardContent content;
    if (args.contains("text")) {
        const std::string& text = args["text"].get_ref<const std::string&>();
        if (args.contains("repeat")) {
            // Repeated as units, straight into the block: the whole text is
            // never built in UTF-8 beside it.
            const auto times = args["repeat"].get<uint64_t>();
            // One copy of the text, taken with false so that the copies join directly. A single
            // zero unit is appended at the end, and the reservation leaves room for it.
            const std::u16string once = FakeClipboardContent::units_of(text, false);
            std::u16string units;
            units.reserve(once.size() * times + 1);
            for (uint64_t i = 0; i < times; ++i) units += once;
            units.push_back(u'\0');
            content.text_units = std::move(units);
        } else {
            content.text_units = FakeClipboardContent::units_of(text);
        }
    }
    if (args.contains("text_units")) {
        std::u16string units;
        // Each number is narrowed to one UTF-16 unit and no terminating zero is added, so the
        // block holds exactly the units listed.
        for (const auto& u : args["text_units"]) units.push_back(static_cast<char16_t>(u.get<uint32_t>()));
        content.text_units = std::move(units);
    }
    if (args.contains("files")) content.files = args["files"].get<std::vector<std::string>>();
    if (args.contains("image")) {
        auto bytes = base64_decode(args["image"].get<std::string>());
        if (!bytes) return std::unexpected(bytes.error());
        content.bitmap = std::move(*bytes);
    }
    // A null owner leaves the content without an owner.
    if (args.contains("owner") && !args["owner"].is_null()) content.owner = args["owner"].get<std::string>();
    if (args.contains("marks")) {
        for (const auto& [format, value] : args["marks"].items()) {
            if (value.is_null()) {
                // Null records the format as present with no data.
                content.marks[format] = std::nullopt;
            } else if (value.is_object()) {
                auto bytes = hex_decode(value.value("hex", ""));
                if (!bytes) return std::unexpected(bytes.error());
                content.marks[format] = std::move(*bytes);
            } else {
                // A number is stored as four bytes, low byte first; 258 becomes {2, 1, 0, 0}.
                const auto v = value.get<uint32_t>();
                content.marks[format] = std::vector<unsigned char>{
                    static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                    static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
            }
        }
    }
    return content;
}

Json clipboard_content_to_json(const FakeClipboardContent& content) {
    // Only one format comes back, so content that offers both files and text reports just the
    // files. Content that offers nothing gives null.
    if (content.files) return Json{{"files", *content.files}};
    if (content.text_units) return Json{{"text", text_from_utf16_units(*content.text_units)}};
    if (content.bitmap) return Json{{"image", pictures::base64_encode(*content.bitmap)}};
    return Json(nullptr);
}

}  // namespace stashwell
