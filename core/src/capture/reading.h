// Reading one copy off the clipboard: the owner's privacy marks, the content
// by format precedence (files, then text, then a bitmap), the application it
// came from, and recognising the core's own writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "capture/clip_content.h"
#include "platform.h"

namespace stashwell {

struct ProcessValues;

// The formats through which an owner asks clipboard managers to leave a copy
// alone.
inline constexpr std::string_view k_exclude_format = "ExcludeClipboardContentFromMonitorProcessing";
inline constexpr std::string_view k_history_format = "CanIncludeInClipboardHistory";
inline constexpr std::string_view k_cloud_format = "CanUploadToCloudClipboard";

// True when the owner marked the copy private: the exclusion format is
// present, or a "Can…" format is present without a readable non-zero
// 32-bit value. The clipboard is open.
bool privacy_marked(ClipboardReader& clipboard);

// The copy, or nothing when none of the formats gives content. A file list
// that cannot be read (or is empty) gives nothing without falling back;
// text that cannot be read or is empty falls back to the bitmap.
std::optional<ClipContent> read_content(ClipboardReader& clipboard);

// The owner's executable's file name without its folder and without a final
// ".exe" or ".EXE"; nothing when that leaves nothing.
std::optional<std::string> app_name_from_path(std::string_view path);
std::optional<std::string> source_application(Platform& platform);

// Takes the hash copy back left behind (leaving none) and answers whether it
// is this content's: the core's own write, not a new copy.
bool own_write(ProcessValues& values, uint64_t hash);

// The text of a Unicode text block as the clipboard holds it: UTF-16 units up
// to the first zero unit, at most the block's size, unpaired surrogates
// replaced. For backends that read such blocks. The units are converted
// `piece_units` at a time, so no second copy of the block is made.
inline constexpr std::size_t k_utf16_piece_units = 64 * 1024;
std::string text_from_utf16_block(std::span<const unsigned char> block,
                                  std::size_t piece_units = k_utf16_piece_units);
// The same for units held as such (little-endian or not).
std::string text_from_utf16_units(std::u16string_view units, std::size_t piece_units = k_utf16_piece_units);

}  // namespace stashwell
