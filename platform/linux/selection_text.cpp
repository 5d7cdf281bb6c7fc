/*
 * Turns X selection replies into UTF-8 text and back. It picks which offered targets to read, in
 * the table's order, and maps a TEXT reply's type to an encoding. It decodes a reply's bytes up to
 * the first zero and checks a reply's type and format against the target asked for. Latin-1 and
 * UTF-8 convert byte by byte without a library; compound text is left to Xlib, so decoding yields
 * nothing for it.
 */
#include "selection_text.h"

#include <algorithm>

#include "text/unicode.h"

namespace stashwell::linux_desktop {

namespace {

std::span<const unsigned char> up_to_zero(std::span<const unsigned char> bytes) {
    const auto zero = std::find(bytes.begin(), bytes.end(), 0);
    return bytes.first(static_cast<std::size_t>(zero - bytes.begin()));
}

std::string_view as_chars(std::span<const unsigned char> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

// Walks k_text_targets rather than `offered`, so the result keeps reading order whatever order the
// owner lists; a name offered twice still yields one entry.
std::vector<TextTarget> text_targets_to_read(std::span<const std::string> offered) {
    std::vector<TextTarget> out;
    for (const auto& target : k_text_targets)
        if (std::find(offered.begin(), offered.end(), target.name) != offered.end()) out.push_back(target);
    return out;
}

std::optional<TextEncoding> encoding_of_type(std::string_view type) {
    if (type == "UTF8_STRING") return TextEncoding::utf8;
    if (type == "STRING") return TextEncoding::latin1;
    if (type == "COMPOUND_TEXT") return TextEncoding::compound;
    // Some toolkits answer TEXT with TEXT itself, in Latin-1 or UTF-8.
    if (type == "TEXT") return TextEncoding::utf8_or_latin1;
    return std::nullopt;
}

std::optional<std::string> decode_text(TextEncoding encoding, std::span<const unsigned char> bytes) {
    // A reply with no zero byte is kept whole.
    bytes = up_to_zero(bytes);
    switch (encoding) {
        case TextEncoding::utf8: return std::string(as_chars(bytes));
        case TextEncoding::utf8_or_latin1:
            // Valid UTF-8 is taken as is; anything else is read as Latin-1, which every byte
            // sequence decodes as.
            if (text::validate_utf8(bytes)) return std::string(as_chars(bytes));
            return utf8_from_latin1(as_chars(bytes));
        case TextEncoding::latin1: return utf8_from_latin1(as_chars(bytes));
        case TextEncoding::compound: return std::nullopt;
    }
    return std::nullopt;
}

std::string utf8_from_latin1(std::string_view latin1) {
    std::string out;
    out.reserve(latin1.size());
    for (const char ch : latin1) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out.push_back(ch);
        } else {
            // Each byte from 0x80 to 0xFF becomes two UTF-8 bytes: 0xE9 gives 0xC3 0xA9.
            out.push_back(static_cast<char>(0xC0 | c >> 6));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

std::string latin1_from_utf8(std::string_view utf8) {
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
        } else if ((c & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
            // Rebuilds the code point from a two-byte sequence: 0xC3 0xA9 gives 0xE9, kept; 0xC4
            // 0x80 gives 0x100, which Latin-1 cannot hold, so '?'.
            const unsigned v = (c & 0x1F) << 6 | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F);
            out.push_back(v < 0x100 ? static_cast<char>(v) : '?');
            i += 2;
        } else {
            // A longer sequence, a stray continuation byte or a lead byte at the very end becomes
            // one '?', and the continuation bytes after it are skipped.
            out.push_back('?');
            ++i;
            while (i < utf8.size() && (static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80) ++i;
        }
    }
    return out;
}

bool reply_fits(std::string_view target, std::string_view type, int format) {
    // TARGETS must come as 32-bit atoms; every other target needs 8-bit units.
    if (target == "TARGETS") return format == 32 && (type == "ATOM" || type == "TARGETS");
    if (format != 8) return false;
    if (target == "TEXT") return encoding_of_type(type).has_value();
    // Owners type the private mark as they like; it only ever holds data back.
    if (target == k_password_hint_target) return true;
    return type == target;
}

}  // namespace stashwell::linux_desktop
