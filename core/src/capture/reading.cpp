/*
 * Reads one copy off an open clipboard: the owner's privacy formats are checked first, then
 * content is taken by precedence (files, text, bitmap), and the owner's executable path gives the
 * source application name. `own_write` takes the hash mark left by the core's own clipboard writes
 * and compares it with this copy's hash. Both UTF-16 converters stop at the first zero unit and
 * hand their units to one two-pass routine.
 */
#include "capture/reading.h"

#include <algorithm>

#include "state/app_state.h"
#include "text/unicode.h"

namespace stashwell {

namespace {

// A "Can…" format allows the copy only with a block of at least four bytes
// whose first 32-bit little-endian value is non-zero.
bool forbids(ClipboardReader& clipboard, std::string_view format) {
    // An absent "Can…" format forbids nothing; a present one forbids when its block is missing,
    // shorter than four bytes, or zero.
    if (!clipboard.has_format(format)) return false;
    auto block = clipboard.format_bytes(format);
    if (!block || block->size() < 4) return true;
    const auto& b = *block;
    // Little-endian: bytes 01 00 00 00 give 1, which allows the copy.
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
        // Files come first: a present but unreadable or empty list gives nothing rather than
        // falling back to text.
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
    // For example, "C:\Tools\Notes.exe" gives "Notes". A path ending in a separator leaves an
    // empty name, answered as nothing.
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

// exchange(0) clears the mark even when it does not match, so each mark is used up by the next
// read.
bool own_write(ProcessValues& values, uint64_t hash) { return values.own_write_hash.exchange(0) == hash; }

namespace {

// Converts the units up to the first zero twice a piece at a time: once to
// learn the UTF-8 size, once into a string of exactly that size. A huge
// copy then costs its UTF-8 text and nothing else of its size.
template <class Piece>
std::string text_from_pieces(std::size_t units, std::size_t piece_units, Piece piece) {
    // With a piece size of zero, `at` would never advance, so each piece holds at least one unit.
    piece_units = std::max<std::size_t>(piece_units, 1);
    std::size_t size = 0;
    text::Utf16Decoder counting;
    for (std::size_t at = 0; at < units; at += piece_units)
        counting.count(piece(at, std::min(piece_units, units - at)), size);
    counting.count_finish(size);
    std::string out;
    out.reserve(size);
    text::Utf16Decoder decoder;
    for (std::size_t at = 0; at < units; at += piece_units)
        decoder.append(piece(at, std::min(piece_units, units - at)), out);
    decoder.finish(out);
    return out;
}

}  // namespace

std::string text_from_utf16_block(std::span<const unsigned char> block, std::size_t piece_units) {
    const auto unit_at = [&block](std::size_t i) {
        // An odd trailing byte is ignored, because the unit count stops at size / 2.
        return static_cast<char16_t>(block[2 * i] | block[2 * i + 1] << 8);
    };
    std::size_t units = 0;
    while (units < block.size() / 2 && unit_at(units) != 0) ++units;
    std::u16string buffer;
    return text_from_pieces(units, piece_units, [&](std::size_t at, std::size_t count) {
        // One buffer is reused for every piece, so it never holds more than `piece_units` units.
        buffer.resize(count);
        for (std::size_t i = 0; i < count; ++i) buffer[i] = unit_at(at + i);
        return std::u16string_view(buffer);
    });
}

std::string text_from_utf16_units(std::u16string_view units, std::size_t piece_units) {
    // Without a zero, find answers npos and the min keeps the whole view.
    units = units.substr(0, std::min(units.find(u'\0'), units.size()));
    return text_from_pieces(units.size(), piece_units,
                            [&](std::size_t at, std::size_t count) { return units.substr(at, count); });
}

}  // namespace stashwell
