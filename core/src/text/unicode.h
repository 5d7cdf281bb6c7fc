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
#include <functional>
#include <optional>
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

// Reads `into.size()` bytes of a text from `offset` on; false when it cannot.
using ReadAt = std::function<bool(std::uint64_t offset, std::span<unsigned char> into)>;

// contains_lowered's answer for a text of `size` bytes too large to hold,
// read through `read` at most `piece` bytes (and the needle's length) at a
// time: memory follows the piece and the needle, not the text. Nothing when
// a read fails.
std::optional<bool> contains_lowered_in_pieces(std::uint64_t size, const ReadAt& read, std::string_view lower_needle,
                                               std::size_t piece);

// Decodes bytes as UTF-8, each invalid sequence becoming U+FFFD.
std::string decode_lossy(std::span<const unsigned char> bytes);

// Checks bytes as strict UTF-8. The error says where it broke, e.g.
// "invalid utf-8 sequence of 1 bytes from index 5".
std::expected<std::string_view, std::string> validate_utf8(std::span<const unsigned char> bytes);

// Converts UTF-16 units to UTF-8; unpaired surrogates become U+FFFD.
std::string utf16_to_utf8_lossy(std::u16string_view units);

// UTF-16 to UTF-8 a piece at a time, for texts too large to convert with a
// second whole copy beside them. Gives what utf16_to_utf8_lossy gives for
// all the pieces together: a surrogate pair split between two pieces is
// joined, unpaired surrogates become U+FFFD.
class Utf16Decoder {
public:
    // Appends the UTF-8 of the piece; a high surrogate at its end waits for
    // the next piece.
    void append(std::u16string_view units, std::string& out);
    // Ends the text: a high surrogate still waiting becomes U+FFFD.
    void finish(std::string& out);
    // The same two, adding to `bytes` the size they would append.
    void count(std::u16string_view units, std::size_t& bytes);
    void count_finish(std::size_t& bytes);

private:
    char16_t pending_ = 0;  // a high surrogate that ended the last piece, or 0
};

// Converts valid UTF-8 to UTF-16 units, or appends them to `out`.
std::u16string utf8_to_utf16(std::string_view utf8);
void append_utf16(std::string_view utf8, std::u16string& out);

// Number of Unicode scalar values in valid UTF-8 text.
std::size_t count_scalars(std::string_view utf8);

}  // namespace stashwell::text
