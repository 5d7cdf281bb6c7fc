// Files built into the program: the glyph pictures and the English message
// catalogue. Each is the file's bytes as committed.
#pragma once

#include <span>

namespace stashwell {

// The 512 x 512 RGBA PNG of the program's glyph (drag image, sample picture).
std::span<const unsigned char> embedded_glyph_512();
// The 32 x 32 RGBA PNG tray glyphs: light for the dark theme, dark for the light one.
std::span<const unsigned char> embedded_tray_light();
std::span<const unsigned char> embedded_tray_dark();
// ui/src/i18n/en.json as UTF-8.
std::span<const unsigned char> embedded_catalogue_en();

}  // namespace stashwell
