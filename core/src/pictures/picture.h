// Pictures as the shelf stores them: recognising their kind from the first
// bytes, wrapping a bare device-independent bitmap into a BMP file, and
// reducing a picture to a PNG data URL that fits the list's preview box.
//
// Everything here is pure (no database, no locks) and thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace stashwell::pictures {

enum class PictureKind { unreadable, png, tiff, jpeg, bitmap };

// Recognises a picture from its first bytes.
PictureKind sniff_picture(std::span<const unsigned char> bytes);

// "image/png", "image/jpeg", "image/tiff", "image/bmp"; "" for unreadable.
const char* mime_type(PictureKind kind);

// A BMP file around a bare bitmap (header, masks or colour table, pixels);
// nothing when fewer than 40 bytes are given.
std::optional<std::vector<unsigned char>> wrap_bmp(std::span<const unsigned char> dib);

// A data URL of the picture fitted to the 480 x 168 preview box, or nothing
// when the picture's kind is unreadable.
std::optional<std::string> image_data_url(std::span<const unsigned char> bytes);

// Standard Base64 (RFC 4648 alphabet, padded, no line breaks).
std::string base64_encode(std::span<const unsigned char> bytes);

}  // namespace stashwell::pictures
