// The samples a new user can try: five copies put on the clipboard one after
// another (a line of text, a picture, a link, a file and a test card number
// the guard refuses), slowly enough for capture to take each in turn. They
// go through the real clipboard and the real capture path, so the user sees
// one item land in each tab and the refusal counter go up.
//
// Thread safety: the helpers are pure; `try_samples` is an asynchronous
// command that writes on the blocking pool and holds no lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "command_types.h"

namespace stashwell {

// The note written to "Stashwell sample.txt" in the data folder's `samples`
// folder, which the file sample puts on the clipboard.
inline constexpr std::string_view k_sample_note =
    "This is a Stashwell sample file. It was copied as a file, so it landed in Files. Delete it from "
    "Stashwell like any other item; this note stays in Stashwell's own data folder and is replaced the next "
    "time you press Try it.\n";
inline constexpr std::string_view k_sample_text = "Stashwell sample: a line of text lands in Text.";
inline constexpr std::string_view k_sample_link = "https://example.com/stashwell-sample";
// A public test card number, so the guard has something to refuse.
inline constexpr std::string_view k_sample_card = "4111 1111 1111 1111";

// How long each sample stays on the clipboard before the next replaces it:
// well past capture's settling delay, so each one is read.
inline constexpr std::chrono::milliseconds k_sample_pause{600};

// A bare 32-bit bitmap (40-byte header, rows bottom-up) of an RGBA picture
// given top row first, each pixel composited over white and made opaque.
// Empty when `rgba` is not exactly width x height x 4 bytes.
std::vector<unsigned char> bitmap_over_white(uint32_t width, uint32_t height, std::span<const unsigned char> rgba);

// The sample picture: the program's 512 x 512 glyph as such a bitmap; empty
// when the built-in PNG does not decode to that size.
std::vector<unsigned char> sample_bitmap();

CommandResult try_samples(App& app, const Json& args);

}  // namespace stashwell
