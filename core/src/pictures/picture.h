// Pictures as the shelf stores them: recognising their kind from the first
// bytes, wrapping a bare device-independent bitmap into a BMP file, and
// reducing a picture to a PNG data URL that fits the list's preview box.
// Also a small raster codec (PNG in and out, JPEG, TIFF and bare bitmaps in)
// for the other places that draw pictures.
//
// Everything here is pure (no database, no locks) and thread-safe, never
// throws, and refuses pictures of more than `max_decoded_pixels` pixels
// before allocating for them.
#pragma once

#include <cstdint>
#include <expected>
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
// when the picture's kind is unreadable. The fitted picture is always a PNG
// (a PNG that already fits is sent as stored); a picture that does not
// decode is sent as stored too, a bitmap wrapped as a BMP file. A stored
// bitmap is neither copied nor decoded in full on the way.
std::optional<std::string> image_data_url(std::span<const unsigned char> bytes);

// Standard Base64 (RFC 4648 alphabet, padded, no line breaks). Empty only
// when memory runs out.
std::string base64_encode(std::span<const unsigned char> bytes);

// Decoders refuse anything larger than this (width x height), so a tiny file
// that claims to be enormous cannot make us allocate gigabytes.
inline constexpr std::uint64_t max_decoded_pixels = 100'000'000;

// A decoded picture. Rows run top to bottom with no padding; each pixel is
// `channels` samples: 1 grey, 2 grey + alpha, 3 RGB, 4 RGBA (straight, not
// premultiplied alpha). A 16-bit sample is two bytes, most significant first
// (the order PNG uses), so `pixels` holds width * height * channels *
// (bit_depth / 8) bytes.
struct Raster {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int channels = 0;
    int bit_depth = 8;
    std::vector<unsigned char> pixels;
};

// Decodes a PNG, JPEG, TIFF or bare bitmap (as `sniff_picture` recognises
// them) at full size. PNG keeps 16-bit samples; JPEG gives grey or RGB; TIFF
// gives 8-bit samples; a bitmap gives RGB, or RGBA when its alpha says
// something (an alpha channel that is zero everywhere counts as opaque).
std::expected<Raster, std::string> decode_picture(std::span<const unsigned char> bytes);

// Encodes pixels laid out as in `Raster` (channels 1 to 4, bit depth 8 or
// 16) as a PNG file. Fails when the sizes do not match the pixel count.
std::expected<std::vector<unsigned char>, std::string> encode_png(
    std::uint32_t width, std::uint32_t height, int channels, int bit_depth,
    std::span<const unsigned char> pixels);

}  // namespace stashwell::pictures
