// The text forms of an X selection, without X itself: which targets carry
// text and in what order they are read, how each one's bytes decode, and
// which replies fit the target asked for.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace stashwell::linux_desktop {

enum class TextEncoding {
    utf8,            // taken as it comes
    utf8_or_latin1,  // UTF-8 when valid, else Latin-1 (plain text/plain)
    latin1,          // STRING
    compound         // TEXT and COMPOUND_TEXT: Xlib converts, by the reply's type
};

struct TextTarget {
    std::string_view name;
    TextEncoding encoding;
};

// Reading order: the first offered target that gives text wins.
inline constexpr std::array<TextTarget, 6> k_text_targets{{
    {"UTF8_STRING", TextEncoding::utf8},
    {"text/plain;charset=utf-8", TextEncoding::utf8},
    {"text/plain", TextEncoding::utf8_or_latin1},
    {"STRING", TextEncoding::latin1},
    {"TEXT", TextEncoding::compound},
    {"COMPOUND_TEXT", TextEncoding::compound},
}};

// The text targets among `offered` (target names), in reading order.
std::vector<TextTarget> text_targets_to_read(std::span<const std::string> offered);

// What a polymorphic TEXT reply's type says about its bytes.
std::optional<TextEncoding> encoding_of_type(std::string_view type);

// A reply's bytes as UTF-8, up to the first zero byte. Nothing for the
// compound encoding, which only Xlib converts.
std::optional<std::string> decode_text(TextEncoding encoding, std::span<const unsigned char> bytes);

std::string utf8_from_latin1(std::string_view latin1);
// STRING is Latin-1: what it cannot hold becomes '?'.
std::string latin1_from_utf8(std::string_view utf8);

// The name of the private mark password managers offer.
inline constexpr std::string_view k_password_hint_target = "x-kde-passwordManagerHint";

// Whether a reply of `type` in `format` answers a request for `target`: its
// own type in 8-bit units, ATOM lists for TARGETS, one of the text types for
// TEXT. Anything else is that target's failure, never content. (INCR is
// checked by the transfer itself, before its chunks come.)
bool reply_fits(std::string_view target, std::string_view type, int format);

}  // namespace stashwell::linux_desktop
