// Unicode helpers over UTF-8 strings: white space, lower-casing, decoding.
//
// "White space" is the Unicode White_Space property. Lower-casing is the full
// Unicode lower-case mapping (one character may become several, and a capital
// sigma at the end of a word becomes the final sigma). All functions are pure
// and thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace stashwell::text {

bool is_white_space(char32_t c);

// True when the valid UTF-8 text holds a white-space character anywhere.
bool contains_white_space(std::string_view utf8);

// The valid UTF-8 text without white space at either end (a view into it).
std::string_view trim_white_space(std::string_view utf8);

// Lower-cases valid UTF-8 text.
std::string to_lower(std::string_view utf8);

// Decodes bytes as UTF-8, each invalid sequence becoming U+FFFD, and appends
// their lower-case form to `out`. One pass, for searching stored text.
void append_lower_lossy(std::span<const unsigned char> bytes, std::string& out);

// Whether `bytes`, read as `append_lower_lossy` reads them, contain
// `lower_needle` (lower-cased already). An ASCII needle is looked for in
// place, sixteen bytes at a time; only text holding other characters where
// that finds nothing is lower-cased into `scratch` and searched again. An
// empty needle is contained in everything.
bool contains_lowered(std::span<const unsigned char> bytes, std::string_view lower_needle, std::string& scratch);

// Decodes bytes as UTF-8, each invalid sequence becoming U+FFFD.
std::string decode_lossy(std::span<const unsigned char> bytes);

// Checks bytes as strict UTF-8. The error says where it broke, e.g.
// "invalid utf-8 sequence of 1 bytes from index 5".
std::expected<std::string_view, std::string> validate_utf8(std::span<const unsigned char> bytes);

// Converts UTF-16 units to UTF-8; unpaired surrogates become U+FFFD.
std::string utf16_to_utf8_lossy(std::u16string_view units);

// Converts valid UTF-8 to UTF-16 units.
std::u16string utf8_to_utf16(std::string_view utf8);

// Number of Unicode scalar values in valid UTF-8 text.
std::size_t count_scalars(std::string_view utf8);

}  // namespace stashwell::text
