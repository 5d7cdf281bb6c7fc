// The pieces behind picture.h, shared between its source files: the preview
// box arithmetic, the BMP file header, a streaming Base64 writer, the
// per-format decoders and the resizers. Nothing here throws; decoders
// report failure as text and never read outside the span they are given.
#pragma once

#include "pictures/picture.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace stashwell::pictures::detail {

using Bytes = std::span<const unsigned char>;

inline constexpr std::uint32_t box_width = 480;
inline constexpr std::uint32_t box_height = 168;

struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

// The size a width x height picture is scaled to so that it touches the
// preview box on one side: r = min(480 / W, 168 / H), each side round(side
// * r) and at least 1. Both sides must be at least 1.
Size preview_size(Size picture);

// True when width x height is non-zero and within max_decoded_pixels.
bool acceptable_size(std::uint64_t width, std::uint64_t height);

// The 14-byte BMP file header for a bare bitmap of at least 40 bytes.
std::array<unsigned char, 14> bmp_file_header(Bytes dib);

// Base64 over input given in pieces, as if they were one run of bytes.
class Base64Writer {
public:
    explicit Base64Writer(std::string& out) : out_(out) {}
    void write(Bytes bytes);
    // Flushes the last one or two bytes with padding.
    void finish();
    // The encoded length of n input bytes.
    static std::size_t encoded_size(std::size_t n) { return (n + 2) / 3 * 4; }

private:
    void emit(unsigned char a, unsigned char b, unsigned char c);
    std::string& out_;
    unsigned char carry_[2] = {0, 0};
    int carried_ = 0;
};

// Bare bitmaps (header, masks or colour table, pixels).
std::expected<Raster, std::string> decode_bmp(Bytes dib);
// The bitmap already fitted to the preview box. Shrinking averages the
// stored rows in one pass without ever holding the full-size picture;
// enlarging (only for bitmaps smaller than the box) decodes in full.
std::expected<Raster, std::string> decode_bmp_preview(Bytes dib);

// PNG: the size from the header alone, and a full decode (palette and
// transparency expanded, grey below 8 bits widened, 16-bit kept).
std::expected<Size, std::string> png_size(Bytes file);
std::expected<Raster, std::string> decode_png(Bytes file);
// The PNG reduced to `target` (no larger than the picture on either side)
// while it is read, holding one row at a time instead of the picture.
std::expected<Raster, std::string> decode_png_reduced(Bytes file, Size target);

// JPEG as grey or RGB. With a non-zero `at_least`, the decoder may shrink the
// picture by 2, 4 or 8 while it decodes, as long as the result stays at
// least that large.
std::expected<Size, std::string> jpeg_size(Bytes file);
std::expected<Raster, std::string> decode_jpeg(Bytes file, Size at_least = {});
// The JPEG fitted to the preview box: shrunk by libjpeg while it decodes as
// far as the box allows, then averaged row by row into the box. A picture
// smaller than the box is decoded whole and enlarged.
std::expected<Raster, std::string> decode_jpeg_preview(Bytes file);

// TIFF (first page) with 8-bit samples: grey, grey + alpha, RGB or RGBA.
std::expected<Raster, std::string> decode_tiff(Bytes file);
// The TIFF fitted to the preview box, read a strip (or a row of tiles) at a
// time into the reducer. A picture smaller than the box is decoded whole and
// enlarged.
std::expected<Raster, std::string> decode_tiff_preview(Bytes file);

// Area-averaging reduction fed one source row at a time, top to bottom.
// Colour is averaged weighted by alpha (when the last channel is alpha), so
// transparent pixels do not bleed their colour into the result.
class BoxReducer {
public:
    // `dst` must be no larger than `src` on either side.
    BoxReducer(Size src, Size dst, int channels, bool alpha);

    // Adds the next row: `Stride` samples per pixel, of which the first
    // `Channels` are averaged (Channels == channels given above).
    template <class T, int Stride, int Channels, bool Alpha>
    void add_row(const T* row) {
        add_row_at<T, Stride, Channels, Alpha>(rows_seen_++, row);
    }

    // Adds source row `y` (rows may come in any order, or in parts that
    // add up: all-zero samples add nothing, which is how an interlaced
    // pass's sparse row is given). Rows past the source's height are ignored.
    template <class T, int Stride, int Channels, bool Alpha>
    void add_row_at(std::uint32_t y, const T* row);

    // Adds source row `y` given in `Raster`'s byte layout (the channels
    // given above, 8 or 16 bits, 16-bit samples most significant byte first).
    void add_raster_row(std::uint32_t y, const unsigned char* row, int bit_depth);

    // The averaged pixels, `channels` samples each, rounded to 0..max_sample.
    template <class T>
    void finish(T* out, double max_sample) const;

    // The result as a raster of the destination size in `Raster`'s layout.
    std::expected<Raster, std::string> finish_raster(int bit_depth) const;

private:
    struct Column {
        std::uint32_t full_begin = 0;
        std::uint32_t full_end = 0;
        std::int64_t left = -1;  // partly covered pixel on the left, or -1
        std::int64_t right = -1;
        double left_weight = 0;
        double right_weight = 0;
    };
    Size src_;
    Size dst_;
    int channels_;
    bool alpha_;
    std::uint32_t rows_seen_ = 0;
    std::vector<Column> columns_;
    std::vector<double> row_sums_;
    std::vector<double> sums_;
    std::vector<std::uint16_t> wide_row_;  // 16-bit rows in native order
};

// Scales a raster to exactly `dst`, keeping its channel layout: area average
// when shrinking, bilinear when enlarging.
std::expected<Raster, std::string> resize_raster(const Raster& src, Size dst);

// Allocates the pixel storage for a raster, or fails instead of throwing.
std::expected<void, std::string> allocate_pixels(Raster& raster);

}  // namespace stashwell::pictures::detail
