/*
 * Tests for the picture code: sniffing a picture's kind from its first bytes, wrapping a bare
 * clipboard bitmap into a BMP file, Base64, decoding, and image_data_url, which fits a picture
 * into a preview box of at most 480 by 168 or else sends the stored bytes. Fixtures are made in
 * the process: make_dib lays out bitmap headers and rows, encode_png and libpng, libjpeg and
 * libtiff write the other formats, and zero_png assembles very large PNGs by hand. Results are
 * read back by Base64-decoding the URL, reading the IHDR fields and decoding the pixels with
 * libpng's simple reader. Preview results are compared with a full decode followed by a resize,
 * and memory limits are measured with peak_growth in a child process.
 */
#include "pictures/picture.h"
#include "pictures/picture_internal.h"

#include "peak_memory.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <zlib.h>


#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace stashwell::pictures {
namespace {

using Bytes = std::vector<unsigned char>;
using Rgba = std::array<unsigned, 4>;

// These are the data-URL heads expected for PNG previews and for wrapped bitmaps; png_of strips
// png_prefix before decoding what follows it.
constexpr std::string_view png_prefix = "data:image/png;base64,";
constexpr std::string_view bmp_prefix = "data:image/bmp;base64,";

// ---- fixtures ----

void put_le(Bytes& b, std::size_t at, std::uint64_t v, int n) {
    // Writes the low n bytes of v, least significant first. A write past the end fails the test
    // rather than growing the buffer, so a fixture with the wrong size shows up at once.
    if (at + static_cast<std::size_t>(n) > b.size()) {
        ADD_FAILURE() << "fixture write past its end";
        return;
    }
    unsigned char* p = b.data() + at;
    // Byte i takes bits 8i to 8i+7 of v; for example, v = 0x1234 with n = 2 writes 34 12.
    for (int i = 0; i < n; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// A bare bitmap as the clipboard holds it. Masks go right after a 40-byte
// header, or into a larger header at offset 40; the palette (RGB) follows
// the header. Pixel values are what is stored: a palette index, a packed
// 16-bit value, or 0xAARRGGBB for 24 and 32 bits (stored B, G, R, A).
struct Dib {
    // 40 is the smallest header size the sniffer accepts; it also accepts 52, 56, 108 and 124.
    std::uint32_t header_size = 40;
    std::int32_t width = 1;
    std::int32_t height = 1;
    std::uint16_t bits = 32;
    // In these tests, compression 3 goes with masks, while 1 and 4 are cases that must be refused.
    std::uint32_t compression = 0;
    // Written at header offset 32; the wrap test shows that 0 means a full table of 2^bits colours
    // when the pixel size is 8 bits or less.
    std::uint32_t colours_used = 0;
    // Written from offset 40 onward: appended after a 40-byte header, or inside a larger header's
    // own space.
    std::vector<std::uint32_t> masks{};
    // Only the first three values of each entry are used; they are written as B, G, R followed by
    // a zero byte.
    std::vector<Rgba> palette{};
};

// `pixel` is called with y counted from the top, whatever the stored row order, so callers
// describe the picture as it looks.
Bytes make_dib(const Dib& d, const std::function<std::uint32_t(int x, int y_from_top)>& pixel) {
    // The header starts all zeros, so every field that is not set (image size, resolution,
    // important colours) stays 0.
    Bytes b(d.header_size, 0);
    put_le(b, 0, d.header_size, 4);
    put_le(b, 4, static_cast<std::uint32_t>(d.width), 4);
    put_le(b, 8, static_cast<std::uint32_t>(d.height), 4);
    // The plane count at offset 12 is always 1.
    put_le(b, 12, 1, 2);
    put_le(b, 14, d.bits, 2);
    put_le(b, 16, d.compression, 4);
    put_le(b, 32, d.colours_used, 4);
    for (std::size_t i = 0; i < d.masks.size(); ++i) {
        // After a 40-byte header each mask first grows the buffer by 4 bytes; a larger header
        // already has room at offset 40. Three masks after a 40-byte header end the buffer at byte
        // 52, before the palette.
        if (d.header_size == 40) b.resize(b.size() + 4);
        put_le(b, 40 + 4 * i, d.masks[i], 4);
    }
    for (const Rgba& c : d.palette) {
        const unsigned char entry[4] = {static_cast<unsigned char>(c[2]), static_cast<unsigned char>(c[1]),
                                        static_cast<unsigned char>(c[0]), 0};
        b.insert(b.end(), std::begin(entry), std::end(entry));
    }
    const int w = d.width;
    // A negative height marks rows stored top-down; h is its size.
    const int h = d.height < 0 ? -d.height : d.height;
    // Rows are padded to a multiple of 32 bits. At 24 bits and width 3, (72 + 31) / 32 * 4 = 12
    // bytes: 9 of pixels and 3 of padding.
    const std::size_t stride = (static_cast<std::size_t>(w) * d.bits + 31) / 32 * 4;
    for (int stored = 0; stored < h; ++stored) {
        // With a positive height the bottom row is stored first, so stored row 0 is y = h - 1.
        const int y = d.height < 0 ? stored : h - 1 - stored;
        Bytes row(stride, 0);
        for (int x = 0; x < w; ++x) {
            const std::uint32_t v = pixel(x, y);
            if (d.bits < 8) {
                // Pixels smaller than a byte are packed from the most significant bits down. At 4
                // bits, x = 0 gets shift (2 - 1 - 0) * 4 = 4, the high nibble, and x = 1 gets the
                // low nibble.
                const int per_byte = 8 / d.bits;
                const int shift = (per_byte - 1 - x % per_byte) * d.bits;
                row[static_cast<std::size_t>(x / per_byte)] |= static_cast<unsigned char>(v << shift);
            } else {
                // At 16, 24 and 32 bits, bits / 8 bytes of v are written little-endian, so
                // 0xAARRGGBB lands as B, G, R, A, and at 24 bits the top byte is dropped.
                put_le(row, static_cast<std::size_t>(x) * d.bits / 8, v, d.bits / 8);
            }
        }
        b.insert(b.end(), row.begin(), row.end());
    }
    return b;
}

Bytes uniform_dib(std::int32_t width, std::int32_t height, std::uint16_t bits, std::uint32_t value) {
    return make_dib({.width = width, .height = height, .bits = bits}, [=](int, int) { return value; });
}

// A refusal is reported here but returns empty bytes, so the calling test keeps running and fails
// in its own checks.
Bytes must_encode(std::uint32_t w, std::uint32_t h, int channels, int depth, const Bytes& pixels) {
    auto png = encode_png(w, h, channels, depth, pixels);
    EXPECT_TRUE(png.has_value()) << png.error();
    return png.value_or(Bytes{});
}

// Repeats one sample w * h * channels times. At 16 bits each sample is written high byte first,
// the layout decode_picture is compared against in the round-trip tests.
Bytes solid_pixels(std::uint32_t w, std::uint32_t h, int channels, int depth, unsigned sample) {
    Bytes p;
    for (std::size_t i = 0; i < std::size_t{w} * h * static_cast<std::size_t>(channels); ++i) {
        if (depth == 16) p.push_back(static_cast<unsigned char>(sample >> 8));
        p.push_back(static_cast<unsigned char>(sample));
    }
    return p;
}

// ---- reading results ----

Bytes base64_decode(std::string_view s) {
    // Maps the standard alphabet to 0 to 63 and any other character, '=' included, to -1.
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        return c == '+' ? 62 : c == '/' ? 63 : -1;
    };
    Bytes out;
    unsigned acc = 0;
    int bits = 0;
    for (char c : s) {
        const int v = value(c);
        // Decoding stops at the first '=' of the padding, which drops any leftover bits.
        if (v < 0) break;
        acc = acc << 6 | static_cast<unsigned>(v);
        bits += 6;
        // Each character adds 6 bits, and a byte is emitted whenever 8 are pending. For "Zg==", Z
        // (25) and g (32) give 25 << 6 | 32 = 1632 with 12 bits pending, and 1632 >> 4 = 102,
        // which is 'f'. Any wrap-around in the unsigned `acc` only drops bits that were already
        // emitted.
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<unsigned char>(acc >> bits));
        }
    }
    return out;
}

// The PNG inside a "data:image/png;base64," URL (empty if it is not one).
Bytes png_of(const std::optional<std::string>& url) {
    // A missing URL or one with another head, such as a wrapped bitmap's, gives empty bytes, and
    // ihdr then reports width 0 and colour type -1.
    if (!url || !url->starts_with(png_prefix)) return {};
    return base64_decode(std::string_view(*url).substr(png_prefix.size()));
}

struct Ihdr {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int bit_depth = 0;
    int colour_type = -1;
};

Ihdr ihdr(const Bytes& png) {
    // After the 8-byte signature come the 4-byte chunk length and the 4-byte type, so the IHDR
    // data starts at byte 16: width at 16, height at 20, bit depth at 24 and colour type at 25.
    if (png.size() < 26) return {};
    auto be32 = [&](std::size_t at) {
        return std::uint32_t{png[at]} << 24 | std::uint32_t{png[at + 1]} << 16 | std::uint32_t{png[at + 2]} << 8 |
               png[at + 3];
    };
    return {be32(16), be32(20), png[24], png[25]};
}

// 8-bit RGBA pixels of a PNG, read with libpng's own simple reader.
struct Pixels {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    Bytes rgba;
    Rgba at(std::uint32_t x, std::uint32_t y) const {
        // Pixels are row-major with 4 bytes each.
        const std::size_t i = (std::size_t{y} * width + x) * 4;
        return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
    }
};

// libpng's simple reader turns any PNG layout into 8-bit RGBA. A failure returns width and height
// 0, which callers check with ASSERT.
Pixels read_png(const Bytes& png) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    Pixels out;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return out;
    image.format = PNG_FORMAT_RGBA;
    // PNG_IMAGE_SIZE depends on the format set on the line above, so that line must come first.
    out.rgba.resize(PNG_IMAGE_SIZE(image));
    // A row stride of 0 asks libpng to use the natural one, which matches the buffer sized just
    // above.
    if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) return {};
    out.width = image.width;
    out.height = image.height;
    return out;
}

std::string stored_url(std::string_view prefix, const Bytes& file) {
    // The URL image_data_url gives when it sends a file's bytes unchanged.
    return std::string(prefix) + base64_encode(file);
}

// ---- kinds, wrapping, Base64 ----

TEST(Pictures, SniffsKindsByTheirFirstBytesAndNamesTheirMimeTypes) {
    struct Case {
        Bytes bytes;
        PictureKind kind;
    };
    // Sniffing needs 8 bytes: a PNG signature cut to 7 is unreadable. Bitmaps are told apart by
    // the 32-bit little-endian header size, so 40, 0, 0, 1 reads as a different, unknown size, and
    // a TIFF marker must match its byte order ('II' wants 0x2A first).
    const Case cases[] = {
        {{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A}, PictureKind::unreadable},  // 7 bytes
        {{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, PictureKind::png},
        {{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0B}, PictureKind::unreadable},
        {{'I', 'I', 0x2A, 0, 8, 0, 0, 0}, PictureKind::tiff},
        {{'M', 'M', 0, 0x2A, 0, 0, 0, 8}, PictureKind::tiff},
        {{'I', 'I', 0, 0x2A, 0, 0, 0, 8}, PictureKind::unreadable},
        {{0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F'}, PictureKind::jpeg},
        {{40, 0, 0, 0, 1, 0, 0, 0}, PictureKind::bitmap},
        {{52, 0, 0, 0, 1, 0, 0, 0}, PictureKind::bitmap},
        {{56, 0, 0, 0, 1, 0, 0, 0}, PictureKind::bitmap},
        {{108, 0, 0, 0, 1, 0, 0, 0}, PictureKind::bitmap},
        {{124, 0, 0, 0, 1, 0, 0, 0}, PictureKind::bitmap},
        {{12, 0, 0, 0, 1, 0, 0, 0}, PictureKind::unreadable},  // the old OS/2 header
        {{40, 0, 0, 1, 1, 0, 0, 0}, PictureKind::unreadable},
        {{'G', 'I', 'F', '8', '9', 'a', 1, 0}, PictureKind::unreadable},
    };
    for (const Case& c : cases) EXPECT_EQ(sniff_picture(c.bytes), c.kind) << ::testing::PrintToString(c.bytes);

    EXPECT_STREQ(mime_type(PictureKind::png), "image/png");
    EXPECT_STREQ(mime_type(PictureKind::jpeg), "image/jpeg");
    EXPECT_STREQ(mime_type(PictureKind::tiff), "image/tiff");
    EXPECT_STREQ(mime_type(PictureKind::bitmap), "image/bmp");
    // An unreadable kind gives an empty string rather than null, as EXPECT_STREQ requires.
    EXPECT_STREQ(mime_type(PictureKind::unreadable), "");
}

TEST(Pictures, WrapBmpPutsTheFileHeaderWithThePixelOffsetInFront) {
    struct Case {
        std::uint32_t header_size;
        std::uint16_t bits;
        std::uint32_t compression;
        std::uint32_t colours_used;
        std::uint32_t offset;
    };
    // The expected offset is 14 plus the header, plus masks stored after a 40-byte header, plus 4
    // bytes per palette entry. For 8 bits with 16 colours used it is 14 + 40 + 64 = 118, with
    // masks after 40 bytes it is 14 + 40 + 12 = 66, and for a 56-byte header holding its masks it
    // is 14 + 56 = 70.
    const Case cases[] = {
        {40, 8, 0, 0, 1078},  // full 256-colour table
        {40, 8, 0, 16, 118},  // only the colours used
        {40, 1, 0, 0, 62},
        {40, 4, 0, 0, 118},
        {40, 24, 0, 0, 54},
        {40, 32, 0, 0, 54},
        {40, 32, 3, 0, 66},   // masks after the header
        {40, 16, 3, 0, 66},
        {52, 32, 3, 0, 66},   // masks inside the header
        {56, 16, 3, 0, 70},
        {124, 32, 3, 0, 138},
        {124, 32, 0, 0, 138},
        {40, 32, 0, 256, 54},  // a colour count means nothing above 8 bits
    };
    for (const Case& c : cases) {
        // Only the fields the offset depends on are set; the 7 filler bytes 0xAB stand for pixels,
        // and the file's bytes are expected to be copied unchanged.
        Bytes dib(c.header_size + 7, 0xAB);
        put_le(dib, 0, c.header_size, 4);
        put_le(dib, 14, c.bits, 2);
        put_le(dib, 16, c.compression, 4);
        put_le(dib, 32, c.colours_used, 4);
        const auto file = wrap_bmp(dib);
        ASSERT_TRUE(file.has_value());
        ASSERT_EQ(file->size(), dib.size() + 14);
        Bytes expected_header = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        // The file header carries "BM", the file size at byte 2, zeros at bytes 6 to 9 and the
        // pixel offset at byte 10.
        put_le(expected_header, 2, dib.size() + 14, 4);
        put_le(expected_header, 10, c.offset, 4);
        EXPECT_EQ(Bytes(file->begin(), file->begin() + 14), expected_header)
            << c.header_size << "-byte header, " << c.bits << " bits";
        EXPECT_TRUE(std::equal(dib.begin(), dib.end(), file->begin() + 14));
    }
    // 39 bytes are fewer than the smallest header, so no file is made.
    EXPECT_FALSE(wrap_bmp(Bytes(39, 40)).has_value());
}

TEST(Pictures, Base64MatchesTheStandardVectors) {
    auto enc = [](std::string_view s) { return base64_encode({reinterpret_cast<const unsigned char*>(s.data()), s.size()}); };
    EXPECT_EQ(enc(""), "");
    EXPECT_EQ(enc("f"), "Zg==");
    EXPECT_EQ(enc("fo"), "Zm8=");
    EXPECT_EQ(enc("foo"), "Zm9v");
    EXPECT_EQ(enc("foob"), "Zm9vYg==");
    EXPECT_EQ(enc("fooba"), "Zm9vYmE=");
    EXPECT_EQ(enc("foobar"), "Zm9vYmFy");
    // 0xFB 0xFF 0xBF encodes to the only two characters outside letters and digits, '+' and '/'.
    EXPECT_EQ(base64_encode(Bytes{0xFB, 0xFF, 0xBF}), "+/+/");
}

// ---- data URLs ----

TEST(Pictures, UnreadableDataGivesNoUrl) {
    // Empty bytes, a JPEG start shorter than the 8 bytes sniffing reads, a GIF and a bitmap
    // shorter than its own header each give no URL at all, rather than stored bytes.
    EXPECT_FALSE(image_data_url(Bytes{}).has_value());
    EXPECT_FALSE(image_data_url(Bytes{0xFF, 0xD8, 0xFF, 0, 0, 0, 0}).has_value());  // 7 bytes
    EXPECT_FALSE(image_data_url(Bytes{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0}).has_value());
    Bytes short_bitmap(39, 0);
    short_bitmap[0] = 40;
    EXPECT_FALSE(image_data_url(short_bitmap).has_value());
}

TEST(Pictures, BitmapsAreFittedToThePreviewBox) {
    struct Case {
        std::int32_t width;
        std::int32_t height;
        std::uint16_t bits;
        std::uint32_t out_width;
        std::uint32_t out_height;
    };
    // The expected sizes come from scaling both sides by the smaller of 480 / width and 168 /
    // height. For 1920 x 1080 that is 168 / 1080, giving 298.67, which rounds to 299. For 100 x 50
    // it is 3.36, an enlargement to 336 x 168. A side that would round to 0 is kept at 1.
    const Case cases[] = {
        {1920, 1080, 32, 299, 168},
        {1920, -1080, 24, 299, 168},
        {100, 50, 24, 336, 168},  // enlarged
        {4000, 10, 32, 480, 1},   // height at least 1
        {10, 4000, 24, 1, 168},
        {480, 168, 32, 480, 168},
        {1, 1, 32, 168, 168},
    };
    for (const Case& c : cases) {
        // The top byte of 0x336699 is 0, so the 32-bit case is read as opaque and gives an RGB PNG
        // with no alpha.
        const Ihdr h = ihdr(png_of(image_data_url(uniform_dib(c.width, c.height, c.bits, 0x336699))));
        EXPECT_EQ(h.width, c.out_width) << c.width << " x " << c.height;
        EXPECT_EQ(h.height, c.out_height) << c.width << " x " << c.height;
        EXPECT_EQ(h.colour_type, PNG_COLOR_TYPE_RGB) << c.width << " x " << c.height;
        EXPECT_EQ(h.bit_depth, 8);
    }
}

TEST(Pictures, SmallPngIsSentAsStoredAndLargerOnesAreReduced) {
    // 400 x 100 already fits the box and 480 x 168 fills it exactly, so both are sent with their
    // own bytes.
    const Bytes fits = must_encode(400, 100, 3, 8, solid_pixels(400, 100, 3, 8, 90));
    EXPECT_EQ(image_data_url(fits), stored_url(png_prefix, fits));
    const Bytes exact = must_encode(480, 168, 4, 8, solid_pixels(480, 168, 4, 8, 90));
    EXPECT_EQ(image_data_url(exact), stored_url(png_prefix, exact));

    // 500 x 100 is scaled by 480 / 500 = 0.96, giving 480 x 96.
    const Ihdr h = ihdr(png_of(image_data_url(must_encode(500, 100, 3, 8, solid_pixels(500, 100, 3, 8, 90)))));
    EXPECT_EQ(h.width, 480u);
    EXPECT_EQ(h.height, 96u);
    // Even a tiny PNG keeps its own bytes (it is never enlarged).
    const Bytes tiny = must_encode(2, 2, 1, 8, solid_pixels(2, 2, 1, 8, 7));
    EXPECT_EQ(image_data_url(tiny), stored_url(png_prefix, tiny));
}

TEST(Pictures, ReducedPngKeepsItsChannelLayoutAndDepth) {
    struct Case {
        int channels;
        int depth;
        int colour_type;
    };
    const Case cases[] = {
        {1, 8, PNG_COLOR_TYPE_GRAY},       {2, 8, PNG_COLOR_TYPE_GRAY_ALPHA}, {3, 8, PNG_COLOR_TYPE_RGB},
        {4, 8, PNG_COLOR_TYPE_RGB_ALPHA},  {1, 16, PNG_COLOR_TYPE_GRAY},      {3, 16, PNG_COLOR_TYPE_RGB},
        {4, 16, PNG_COLOR_TYPE_RGB_ALPHA},
    };
    for (const Case& c : cases) {
        // 0x1234 in 16 bits: any trip through 8 bits would lose the low byte.
        const unsigned sample = c.depth == 16 ? 0x1234 : 0x7B;
        // 960 x 200 is halved to 480 x 100, and a uniform picture must keep its exact sample in
        // every layout and depth.
        const Bytes png = png_of(image_data_url(must_encode(960, 200, c.channels, c.depth,
                                                            solid_pixels(960, 200, c.channels, c.depth, sample))));
        const Ihdr h = ihdr(png);
        EXPECT_EQ(h.width, 480u);
        EXPECT_EQ(h.height, 100u);
        EXPECT_EQ(h.colour_type, c.colour_type) << c.channels << " channels";
        EXPECT_EQ(h.bit_depth, c.depth) << c.channels << " channels";
        const auto back = decode_picture(png);
        ASSERT_TRUE(back.has_value()) << back.error();
        EXPECT_EQ(back->pixels, solid_pixels(480, 100, c.channels, c.depth, sample)) << c.channels << " channels";
    }
}

TEST(Pictures, EnlargedBitmapKeepsItsCornerColours) {
    // 2 x 2, bottom-up, 24 bits: rows are padded from 6 to 8 bytes.
    const std::uint32_t colours[2][2] = {{0xFF0000, 0x00FF00}, {0x0000FF, 0xFFFFFF}};
    const Bytes dib = make_dib({.width = 2, .height = 2, .bits = 24}, [&](int x, int y) { return colours[y][x]; });
    const Pixels p = read_png(png_of(image_data_url(dib)));
    // 2 x 2 is scaled by min(240, 84) = 84, giving 168 x 168.
    ASSERT_EQ(p.width, 168u);
    ASSERT_EQ(p.height, 168u);
    EXPECT_EQ(p.at(0, 0), (Rgba{255, 0, 0, 255}));
    EXPECT_EQ(p.at(167, 0), (Rgba{0, 255, 0, 255}));
    EXPECT_EQ(p.at(0, 167), (Rgba{0, 0, 255, 255}));
    EXPECT_EQ(p.at(167, 167), (Rgba{255, 255, 255, 255}));
    // Halfway between red and green along the top edge.
    const Rgba mid = p.at(83, 0);
    EXPECT_NEAR(mid[0], 128, 3);
    EXPECT_NEAR(mid[1], 128, 3);
}

TEST(Pictures, ReducingAUniformBitmapGivesExactlyThatColourAtAnyRatio) {
    // Fractional coverage at the edges of each output pixel must still sum
    // to one whole pixel's weight, or the edges would drift darker.
    struct Case {
        std::int32_t width;
        std::int32_t height;
        std::uint16_t bits;
        std::uint32_t value;
    };
    // 0x0AC84D is (10, 200, 77). In 5-5-5, 0x0155 has red 0, green 0x0155 >> 5 & 31 = 10, giving
    // 10 * 255 / 31 = 82.3, so 82, and blue 21, giving 172.7, so 173. The sizes cover odd and very
    // uneven ratios.
    const Case cases[] = {
        {1920, 1080, 32, 0x000AC84D},  // spare byte zero: opaque
        {1000, -999, 24, 0x0AC84D},
        {481, 169, 32, 0xFF0AC84D},
        {4000, 10, 24, 0x0AC84D},
        {777, 3001, 16, 0x0155},       // 5-5-5: (0, 82, 173)
    };
    for (const Case& c : cases) {
        const Pixels p = read_png(png_of(image_data_url(uniform_dib(c.width, c.height, c.bits, c.value))));
        ASSERT_GT(p.width, 0u) << c.width << " x " << c.height;
        const Rgba expected = c.bits == 16 ? Rgba{0, 82, 173, 255} : Rgba{10, 200, 77, 255};
        std::size_t wrong = 0;
        for (std::uint32_t y = 0; y < p.height; ++y)
            for (std::uint32_t x = 0; x < p.width; ++x) wrong += p.at(x, y) != expected;
        EXPECT_EQ(wrong, 0u) << c.width << " x " << c.height << ", first pixel "
                             << ::testing::PrintToString(p.at(0, 0));
    }
}

TEST(Pictures, ReducedBitmapKeepsOrientationAndSides) {
    // Quadrants: red top-left, green top-right, blue bottom-left, white
    // bottom-right, at exactly half size so each quadrant stays pure.
    for (const std::int32_t height : {336, -336}) {
        // 960 x 336 halves exactly to 480 x 168, so each output pixel comes from one 2 x 2 block
        // inside a single quadrant. A positive height stores the rows bottom-up and a negative one
        // top-down, and both must give the same picture.
        const Bytes dib = make_dib({.width = 960, .height = height, .bits = 24}, [](int x, int y) -> std::uint32_t {
            if (y < 168) return x < 480 ? 0xFF0000 : 0x00FF00;
            return x < 480 ? 0x0000FF : 0xFFFFFF;
        });
        const Pixels p = read_png(png_of(image_data_url(dib)));
        ASSERT_EQ(p.width, 480u);
        ASSERT_EQ(p.height, 168u);
        EXPECT_EQ(p.at(0, 0), (Rgba{255, 0, 0, 255})) << height;
        // (239, 83) is the last red pixel before the quadrants meet at column 240 and row 84.
        EXPECT_EQ(p.at(239, 83), (Rgba{255, 0, 0, 255})) << height;
        EXPECT_EQ(p.at(479, 0), (Rgba{0, 255, 0, 255})) << height;
        EXPECT_EQ(p.at(0, 167), (Rgba{0, 0, 255, 255})) << height;
        EXPECT_EQ(p.at(479, 167), (Rgba{255, 255, 255, 255})) << height;
    }
}

TEST(Pictures, ReducingWeighsColourByAlpha) {
    // A checkerboard of fully transparent red and opaque blue: the red must
    // not bleed into the result, which is half-transparent blue.
    const Bytes dib = make_dib({.width = 960, .height = 336, .bits = 32},
                               [](int x, int y) -> std::uint32_t { return (x + y) % 2 ? 0xFF0000FF : 0x00FF0000; });
    const Bytes png = png_of(image_data_url(dib));
    // The alpha varies, so the preview keeps an alpha channel.
    EXPECT_EQ(ihdr(png).colour_type, PNG_COLOR_TYPE_RGB_ALPHA);
    const Pixels p = read_png(png);
    ASSERT_EQ(p.width, 480u);
    EXPECT_EQ(p.at(0, 0), (Rgba{0, 0, 255, 128}));
    EXPECT_EQ(p.at(479, 167), (Rgba{0, 0, 255, 128}));
}

// Every stored layout decodes to the same picture: top row red, green,
// blue; bottom row white, black, and a mid tone. Three pixels wide, so that
// every bit count needs row padding.
TEST(Pictures, BitmapLayoutsDecodeToTheirColours) {
    constexpr Rgba R{255, 0, 0, 255}, G{0, 255, 0, 255}, B{0, 0, 255, 255}, W{255, 255, 255, 255},
        K{0, 0, 0, 255};
    struct Case {
        const char* name;
        Dib dib;
        std::array<std::uint32_t, 6> stored;  // top row first
        int channels;
        std::array<Rgba, 6> expected;
    };
    // 0x84 is 132, the mid tone used in the 8-bit layouts.
    const Rgba mid{132, 132, 132, 255};
    const std::vector<Rgba> six = {R, G, B, W, K, mid};
    // Packed cases are worked the same way. With 10-bit masks, 0x21084210 gives 0x210 = 528 in
    // each channel, and 528 * 255 / 1023 = 131.6, so 132. In 5-6-5, 0x8410 gives red 16, then 132,
    // and green 32 of 63, giving 129.5, so 130. The junk top bytes of the first mask case are
    // outside every mask and so give 3 channels, and the 1-5-5-5 alpha bit is clear in 0x03E0,
    // giving transparent green. Indices 200 and 255 lie past a two-colour table and decode as
    // black.
    const std::vector<Case> cases = {
        {"24-bit bottom-up", {.width = 3, .height = 2, .bits = 24},
         {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0, 0x848484}, 3, {R, G, B, W, K, mid}},
        {"24-bit top-down", {.width = 3, .height = -2, .bits = 24},
         {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0, 0x848484}, 3, {R, G, B, W, K, mid}},
        {"24-bit, 108-byte header", {.header_size = 108, .width = 3, .height = 2, .bits = 24},
         {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0, 0x848484}, 3, {R, G, B, W, K, mid}},
        {"32-bit, spare byte all zero", {.width = 3, .height = 2, .bits = 32},
         {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0, 0x848484}, 3, {R, G, B, W, K, mid}},
        {"32-bit, alpha all full", {.width = 3, .height = 2, .bits = 32},
         {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF, 0xFF000000, 0xFF848484}, 3, {R, G, B, W, K, mid}},
        {"32-bit, mixed alpha", {.width = 3, .height = 2, .bits = 32},
         {0x80FF0000, 0xFF00FF00, 0x000000FF, 0xFFFFFFFF, 0xFF000000, 0x10848484}, 4,
         {Rgba{255, 0, 0, 128}, G, Rgba{0, 0, 255, 0}, W, K, Rgba{132, 132, 132, 16}}},
        {"32-bit masks after a 40-byte header",
         {.width = 3, .height = 2, .bits = 32, .compression = 3, .masks = {0xFF0000, 0xFF00, 0xFF}},
         {0x12FF0000, 0x3400FF00, 0x560000FF, 0x78FFFFFF, 0x9A000000, 0xBC848484}, 3, {R, G, B, W, K, mid}},
        {"32-bit masks in RGB order",
         {.width = 3, .height = 2, .bits = 32, .compression = 3, .masks = {0xFF, 0xFF00, 0xFF0000}},
         {0x0000FF, 0x00FF00, 0xFF0000, 0xFFFFFF, 0, 0x848484}, 3, {R, G, B, W, K, mid}},
        {"32-bit 10-bit masks",
         {.width = 3, .height = 2, .bits = 32, .compression = 3, .masks = {0x3FF00000, 0xFFC00, 0x3FF}},
         {0x3FF00000, 0xFFC00, 0x3FF, 0x3FFFFFFF, 0, 0x21084210}, 3, {R, G, B, W, K, Rgba{132, 132, 132, 255}}},
        {"32-bit masks in a 52-byte header",
         {.header_size = 52, .width = 3, .height = 2, .bits = 32, .compression = 3, .masks = {0xFF0000, 0xFF00, 0xFF}},
         {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0, 0x848484}, 3, {R, G, B, W, K, mid}},
        {"32-bit alpha mask in a 124-byte header",
         {.header_size = 124, .width = 3, .height = 2, .bits = 32, .compression = 3,
          .masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000}},
         {0xFFFF0000, 0x8000FF00, 0xFF0000FF, 0xFFFFFFFF, 0xFF000000, 0xFF848484}, 4,
         {R, Rgba{0, 255, 0, 128}, B, W, K, mid}},
        {"16-bit 5-5-5", {.width = 3, .height = 2, .bits = 16},
         {0x7C00, 0x03E0, 0x001F, 0x7FFF, 0, 0x4210}, 3, {R, G, B, W, K, mid}},
        {"16-bit 5-6-5 masks",
         {.width = 3, .height = 2, .bits = 16, .compression = 3, .masks = {0xF800, 0x07E0, 0x001F}},
         {0xF800, 0x07E0, 0x001F, 0xFFFF, 0, 0x8410}, 3, {R, G, B, W, K, Rgba{132, 130, 132, 255}}},
        {"16-bit 1-5-5-5 with alpha",
         {.header_size = 56, .width = 3, .height = 2, .bits = 16, .compression = 3,
          .masks = {0x7C00, 0x03E0, 0x001F, 0x8000}},
         {0xFC00, 0x03E0, 0x801F, 0xFFFF, 0x8000, 0xC210}, 4, {R, Rgba{0, 255, 0, 0}, B, W, K, mid}},
        {"8-bit, 6 colours used", {.width = 3, .height = 2, .bits = 8, .colours_used = 6, .palette = six},
         {0, 1, 2, 3, 4, 5}, 3, {R, G, B, W, K, mid}},
        {"4-bit, full table",
         {.width = 3, .height = 2, .bits = 4, .palette = {R, G, B, W, K, mid, K, K, K, K, K, K, K, K, K, K}},
         {0, 1, 2, 3, 4, 5}, 3, {R, G, B, W, K, mid}},
        {"1-bit", {.width = 3, .height = 2, .bits = 1, .palette = {K, W}}, {1, 0, 1, 0, 1, 1}, 3, {W, K, W, K, W, W}},
        {"8-bit index past the table is black", {.width = 3, .height = 2, .bits = 8, .colours_used = 2, .palette = {R, G}},
         {0, 1, 200, 1, 0, 255}, 3, {R, G, K, G, R, K}},
    };
    for (const Case& c : cases) {
        // The stored values are listed top row first, three per row, so y * 3 + x finds each one.
        const Bytes dib = make_dib(c.dib, [&](int x, int y) { return c.stored[static_cast<std::size_t>(y * 3 + x)]; });
        const auto raster = decode_picture(dib);
        ASSERT_TRUE(raster.has_value()) << c.name << ": " << raster.error();
        EXPECT_EQ(raster->width, 3u) << c.name;
        EXPECT_EQ(raster->height, 2u) << c.name;
        // Every bitmap layout decodes to 8-bit samples.
        EXPECT_EQ(raster->bit_depth, 8) << c.name;
        ASSERT_EQ(raster->channels, c.channels) << c.name;
        Bytes expected;
        // With 3 channels only R, G and B of each expected colour are kept.
        for (const Rgba& px : c.expected)
            for (int i = 0; i < c.channels; ++i) expected.push_back(static_cast<unsigned char>(px[static_cast<std::size_t>(i)]));
        EXPECT_EQ(raster->pixels, expected) << c.name;
    }
}

TEST(Pictures, BrokenBitmapsFallBackToTheWrappedBytes) {
    // Each case damages a valid 100 x 100 32-bit bitmap. image_data_url must still send something,
    // namely the bytes wrapped as a BMP file, while decode_picture refuses.
    const Bytes good = uniform_dib(100, 100, 32, 0x123456);
    auto with = [&](std::size_t at, std::uint32_t value, int n = 4) {
        Bytes b = good;
        put_le(b, at, value, n);
        return b;
    };
    struct Case {
        const char* name;
        Bytes dib;
    };
    // Some sizes would pass a careless check. 0x10000 * 0x10001 = 0x100010000, which wraps to
    // 0x10000 in 32 bits; 65536 * 65536 is 2^32; and 0x80000000 is the most negative 32-bit
    // height, which cannot be negated. In the last case, width 33 at 1 bit needs rows padded to 8
    // bytes, so dropping one byte leaves the last row short.
    const std::vector<Case> cases = {
        {"pixels cut short", Bytes(good.begin(), good.end() - 1000)},
        {"one byte short", Bytes(good.begin(), good.end() - 1)},
        {"header only", Bytes(good.begin(), good.begin() + 40)},
        {"negative width", with(4, static_cast<std::uint32_t>(-100))},
        {"zero width", with(4, 0)},
        {"zero height", with(8, 0)},
        {"most negative height", with(8, 0x80000000u)},
        {"height larger than the data", with(8, 101)},
        {"absurd size", [&] { Bytes b = with(4, 0x7FFFFFFF); put_le(b, 8, 0x7FFFFFFF, 4); return b; }()},
        {"4 gigapixels", [&] { Bytes b = with(4, 65536); put_le(b, 8, 65536, 4); return b; }()},
        {"width times height wraps 32 bits", [&] { Bytes b = with(4, 0x10000); put_le(b, 8, 0x10001, 4); return b; }()},
        {"unknown bit count", with(14, 7, 2)},
        {"run-length compression", [&] { Bytes b = with(14, 8, 2); put_le(b, 16, 1, 4); return b; }()},
        {"JPEG compression", with(16, 4)},
        {"8-bit, colour count past the end", [&] { Bytes b = with(14, 8, 2); put_le(b, 32, 0xFFFFFFFF, 4); return b; }()},
        {"124-byte header, 60 bytes", [&] { Bytes b(good.begin(), good.begin() + 60); put_le(b, 0, 124, 4); return b; }()},
        {"masks after the header cut short", [&] { Bytes b(good.begin(), good.begin() + 44); put_le(b, 16, 3, 4); return b; }()},
        {"24-bit with masks", [&] { Bytes b = with(14, 24, 2); put_le(b, 16, 3, 4); return b; }()},
        {"1-bit row one byte short",
         [] { Bytes b = make_dib({.width = 33, .height = 3, .bits = 1, .palette = {{0, 0, 0, 0}, {9, 9, 9, 0}}},
                                 [](int x, int) { return static_cast<std::uint32_t>(x % 2); });
              b.pop_back(); return b; }()},
    };
    for (const Case& c : cases) {
        const auto url = image_data_url(c.dib);
        ASSERT_TRUE(url.has_value()) << c.name;
        EXPECT_TRUE(url->starts_with("data:image/bmp;base64,Qk")) << c.name;
        EXPECT_EQ(*url, stored_url(bmp_prefix, wrap_bmp(c.dib).value())) << c.name;
        EXPECT_FALSE(decode_picture(c.dib).has_value()) << c.name;
    }
}

TEST(Pictures, EncodePngRefusesLayoutsItCannotWrite) {
    const Bytes four(4, 0);
    // The pixel bytes must be exactly w * h * channels * depth / 8: for 2 x 2 grey at 8 bits that
    // is 4, so 3 and 5 are both refused. 5 channels, a depth of 4, a zero width and a width of
    // 0x80000000 are refused too.
    EXPECT_FALSE(encode_png(2, 2, 1, 8, Bytes(3, 0)).has_value());  // one byte missing
    EXPECT_FALSE(encode_png(2, 2, 1, 8, Bytes(5, 0)).has_value());  // one too many
    EXPECT_FALSE(encode_png(2, 2, 5, 8, Bytes(20, 0)).has_value());
    EXPECT_FALSE(encode_png(2, 2, 1, 4, four).has_value());
    EXPECT_FALSE(encode_png(0, 2, 1, 8, {}).has_value());
    EXPECT_FALSE(encode_png(0x80000000u, 1, 1, 8, four).has_value());
    EXPECT_TRUE(encode_png(2, 2, 1, 8, four).has_value());
}

TEST(Pictures, PngRoundTripsEveryLayout) {
    for (int channels = 1; channels <= 4; ++channels) {
        for (int depth : {8, 16}) {
            // A 5 x 3 picture in each of the 8 layouts, filled with i * 37 + 11, so that a swapped
            // byte or sample order would change the result.
            Bytes pixels(std::size_t{5} * 3 * static_cast<std::size_t>(channels * depth / 8));
            for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>(i * 37 + 11);
            const auto back = decode_picture(must_encode(5, 3, channels, depth, pixels));
            ASSERT_TRUE(back.has_value()) << back.error();
            EXPECT_EQ(back->channels, channels);
            EXPECT_EQ(back->bit_depth, depth);
            EXPECT_EQ(back->pixels, pixels) << channels << " channels, " << depth << " bits";
        }
    }
}

TEST(Pictures, DamagedPngFallsBackToItsStoredBytes) {
    Bytes png = must_encode(900, 300, 3, 8, solid_pixels(900, 300, 3, 8, 40));
    // Half a PNG still sniffs as PNG but cannot be decoded, so it is sent as stored.
    const Bytes cut(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(png.size() / 2));
    EXPECT_EQ(image_data_url(cut), stored_url(png_prefix, cut));
    // A header claiming 200000 x 200000 is refused before anything is allocated.
    Bytes huge = png;
    put_le(huge, 16, 0x400D0300, 4);  // 200000, big-endian
    put_le(huge, 20, 0x400D0300, 4);
    EXPECT_EQ(image_data_url(huge), stored_url(png_prefix, huge));
}

// ---- JPEG and TIFF ----

Bytes make_jpeg(std::uint32_t w, std::uint32_t h, int components, J_COLOR_SPACE space, const Bytes& pixel) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // libjpeg allocates the output itself and writes its address and size through `out` and
    // `size`; it is released with std::free once copied.
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = w;
    c.image_height = h;
    c.input_components = components;
    c.in_color_space = space;
    jpeg_set_defaults(&c);
    // Quality 95 keeps the decoded colours within the tests' tolerance of 3.
    jpeg_set_quality(&c, 95, TRUE);
    jpeg_start_compress(&c, TRUE);
    Bytes row;
    // One row repeats the given pixel w times and is written for every scanline, so the whole
    // picture is one colour.
    for (std::uint32_t x = 0; x < w; ++x) row.insert(row.end(), pixel.begin(), pixel.end());
    while (c.next_scanline < h) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    Bytes file(out, out + size);
    std::free(out);
    return file;
}

TEST(Pictures, JpegIsReducedToPngInItsOwnLayout) {
    struct Case {
        const char* name;
        int components;
        J_COLOR_SPACE space;
        Bytes pixel;
        int colour_type;
        Rgba expected;
    };
    const std::vector<Case> cases = {
        {"RGB", 3, JCS_RGB, {200, 40, 90}, PNG_COLOR_TYPE_RGB, {200, 40, 90, 255}},
        {"grey", 1, JCS_GRAYSCALE, {77}, PNG_COLOR_TYPE_GRAY, {77, 77, 77, 255}},
        // Written with an Adobe marker, so read back as inverted CMYK.
        {"CMYK", 4, JCS_CMYK, {255, 0, 0, 255}, PNG_COLOR_TYPE_RGB, {255, 0, 0, 255}},
    };
    for (const Case& c : cases) {
        // 2000 x 1000 scaled by min(0.24, 0.168) gives 336 x 168.
        const Bytes jpeg = make_jpeg(2000, 1000, c.components, c.space, c.pixel);
        ASSERT_EQ(sniff_picture(jpeg), PictureKind::jpeg);
        const Bytes png = png_of(image_data_url(jpeg));
        const Ihdr h = ihdr(png);
        EXPECT_EQ(h.width, 336u) << c.name;
        EXPECT_EQ(h.height, 168u) << c.name;
        EXPECT_EQ(h.colour_type, c.colour_type) << c.name;
        const Pixels p = read_png(png);
        ASSERT_EQ(p.width, 336u) << c.name;
        // Only R, G and B are compared, within 3 for JPEG loss; a grey picture reads back with all
        // three equal.
        for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(p.at(100, 100)[i], c.expected[i], 3) << c.name;
    }
    const Bytes jpeg = make_jpeg(2000, 1000, 3, JCS_RGB, {1, 2, 3});
    // The first 40 bytes still sniff as JPEG but cannot be decoded, so they are sent as stored
    // under image/jpeg.
    const Bytes garbage(jpeg.begin(), jpeg.begin() + 40);
    EXPECT_EQ(image_data_url(garbage), stored_url("data:image/jpeg;base64,", garbage));
}

// Grey or RGB by the sample count (with alpha when it is 2 or 4), unless
// `cmyk` asks for four inks.
Bytes make_tiff_file(const std::filesystem::path& path, std::uint32_t w, std::uint32_t h, int samples,
                     const Bytes& pixels, std::uint16_t orientation, std::uint32_t rows_per_strip,
                     std::uint32_t tile, bool cmyk = false) {
    // Writing into a temporary folder and then reading the file's bytes back gives the same bytes
    // the clipboard would hold.
    TIFF* t = TIFFOpen(path.string().c_str(), "w");  // a temporary folder: plain ASCII
    EXPECT_NE(t, nullptr);
    if (!t) return {};
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC,
                 cmyk ? PHOTOMETRIC_SEPARATED : samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_ORIENTATION, orientation);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    // With 2 or 4 samples the last one is marked as unassociated alpha; a CMYK file uses all four
    // samples as inks.
    if (!cmyk && (samples == 2 || samples == 4)) {
        const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    const std::size_t row_bytes = std::size_t{w} * static_cast<std::size_t>(samples);
    // With a tile size, the picture is written in square tiles, and edge tiles reach past the
    // picture. At 963 wide with 64-pixel tiles there are 16 tiles across, the last one holding 3
    // real columns.
    if (tile) {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, tile);
        TIFFSetField(t, TIFFTAG_TILELENGTH, tile);
        Bytes buffer(std::size_t{tile} * tile * static_cast<std::size_t>(samples));
        for (std::uint32_t ty = 0; ty < h; ty += tile)
            for (std::uint32_t tx = 0; tx < w; tx += tile) {
                // Each tile is cleared first, so the part of an edge tile outside the picture is
                // zeros rather than the previous tile's pixels.
                std::fill(buffer.begin(), buffer.end(), 0);
                for (std::uint32_t y = ty; y < std::min(h, ty + tile); ++y)
                    for (std::uint32_t x = tx; x < std::min(w, tx + tile); ++x)
                        for (int c = 0; c < samples; ++c)
                            buffer[((y - ty) * tile + (x - tx)) * static_cast<std::size_t>(samples) +
                                   static_cast<std::size_t>(c)] =
                                pixels[y * row_bytes + x * static_cast<std::size_t>(samples) +
                                       static_cast<std::size_t>(c)];
                TIFFWriteTile(t, buffer.data(), tx, ty, 0, 0);
            }
    } else {
        // Otherwise rows are written one scanline at a time into strips of rows_per_strip rows.
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rows_per_strip);
        for (std::uint32_t y = 0; y < h; ++y)
            TIFFWriteScanline(t, const_cast<unsigned char*>(pixels.data()) + y * row_bytes, y, 0);
    }
    TIFFClose(t);
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

TEST(Pictures, TiffIsReducedToPngInItsOwnLayout) {
    testing::TempDir dir;
    struct Case {
        const char* name;
        int samples;  // 2 and 4 carry alpha
        Bytes pixel;
        int colour_type;
        Rgba expected;
    };
    const std::vector<Case> cases = {
        {"RGB", 3, {200, 40, 90}, PNG_COLOR_TYPE_RGB, {200, 40, 90, 255}},
        {"RGBA", 4, {200, 40, 90, 128}, PNG_COLOR_TYPE_RGB_ALPHA, {200, 40, 90, 128}},
        {"grey", 1, {77}, PNG_COLOR_TYPE_GRAY, {77, 77, 77, 255}},
        {"grey + alpha", 2, {77, 200}, PNG_COLOR_TYPE_GRAY_ALPHA, {77, 77, 77, 200}},
    };
    for (const Case& c : cases) {
        Bytes pixels;
        // A uniform 960 x 300 picture, halved to 480 x 150.
        for (std::uint32_t i = 0; i < 960 * 300; ++i) pixels.insert(pixels.end(), c.pixel.begin(), c.pixel.end());
        const Bytes tiff = make_tiff_file(dir.path() / "t.tif", 960, 300, c.samples, pixels, ORIENTATION_TOPLEFT, 16, 0);
        ASSERT_EQ(sniff_picture(tiff), PictureKind::tiff);
        const Bytes png = png_of(image_data_url(tiff));
        const Ihdr h = ihdr(png);
        EXPECT_EQ(h.width, 480u) << c.name;
        EXPECT_EQ(h.height, 150u) << c.name;
        EXPECT_EQ(h.colour_type, c.colour_type) << c.name;
        const Pixels p = read_png(png);
        ASSERT_EQ(p.width, 480u) << c.name;
        // All four samples are compared within 1; pictures without alpha read back with alpha 255.
        for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(p.at(7, 9)[i], c.expected[i], 1) << c.name << " sample " << i;
    }
    // Sniffs as TIFF but cannot be read, so it must be sent as stored.
    Bytes broken = {'I', 'I', 0x2A, 0, 0xFF, 0xFF, 0xFF, 0x0F, 1, 2, 3};
    EXPECT_EQ(image_data_url(broken), stored_url("data:image/tiff;base64,", broken));
}

// ---- reducing while decoding ----

// A screenshot-like test pattern: gradients, hard edges and some noise, so
// that every output pixel averages differing samples.
Bytes pattern_pixels(std::uint32_t w, std::uint32_t h, int channels, int depth) {
    Bytes p;
    // A fixed seed makes the pattern the same on every run; seed >> 27 adds noise from 0 to 31.
    std::uint32_t seed = 99;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c) {
                seed = seed * 1664525u + 1013904223u;
                unsigned v = (x * 7 + y * 3 + static_cast<unsigned>(c) * 50 + (seed >> 27)) & 0xFF;
                // Blocks of 37 columns by 23 rows are inverted in a repeating pattern, which makes
                // hard edges.
                if ((x / 37 + y / 23) % 3 == 0) v = 255 - v;
                // The alpha channel is 0 in the first 5 of every 50 columns and otherwise steps
                // with the row.
                if (c == 3 || (channels == 2 && c == 1)) v = x % 50 < 5 ? 0 : (y * 5 + 40) & 0xFF;  // alpha
                if (depth == 16) p.push_back(static_cast<unsigned char>(v));
                // At 16 bits the high byte is the pattern value and the low byte is more noise.
                p.push_back(static_cast<unsigned char>(depth == 16 ? (seed >> 8) & 0xFF : v));
            }
    return p;
}

// libpng's write callback: each block it writes is appended to the Bytes given as the I/O pointer.
void append_png(png_structp png, png_bytep data, png_size_t n) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}

// A PNG written by libpng itself, optionally Adam7-interlaced.
Bytes write_png(std::uint32_t w, std::uint32_t h, int channels, int depth, const Bytes& pixels, bool interlaced) {
    static constexpr int colour_types[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                           PNG_COLOR_TYPE_RGB_ALPHA};
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng jumps back here on an error; the structs are destroyed and an empty result is
    // returned.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        ADD_FAILURE() << "libpng could not write the fixture";
        return {};
    }
    png_set_write_fn(png, &out, append_png, nullptr);
    png_set_IHDR(png, info, w, h, depth, colour_types[channels - 1],
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const std::size_t row_bytes = std::size_t{w} * static_cast<std::size_t>(channels * depth / 8);
    std::vector<png_bytep> rows(h);
    // The rows point into `pixels`. libpng's row type is not const, hence the cast.
    for (std::uint32_t y = 0; y < h; ++y) rows[y] = const_cast<unsigned char*>(pixels.data()) + y * row_bytes;
    png_write_image(png, rows.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}


// The preview as it was made before decoders reduced while reading: the
// whole picture decoded (JPEG shrunk by libjpeg as far as the box allows),
// then resized to the box.
std::optional<Raster> preview_from_full_decode(const Bytes& file) {
    // The reference result: decode the whole picture, then resize. A JPEG is decoded already
    // shrunk as far as libjpeg allows toward the preview size.
    std::expected<Raster, std::string> full = std::unexpected(std::string());
    if (sniff_picture(file) == PictureKind::jpeg) {
        const auto size = detail::jpeg_size(file);
        if (!size) return std::nullopt;
        full = detail::decode_jpeg(file, detail::preview_size(*size));
    } else {
        full = decode_picture(file);
    }
    if (!full) return std::nullopt;
    std::uint32_t w = full->width, h = full->height;
    // For a JPEG, the target is worked out from the file's own size, not from the shrunk decode,
    // so both paths aim for the same box. `size` was checked for a value on the JPEG branch above.
    if (sniff_picture(file) == PictureKind::jpeg) {
        const auto size = detail::jpeg_size(file);
        w = size->width, h = size->height;
    }
    const detail::Size target = detail::preview_size({w, h});
    // A picture already at the target size is returned without resizing.
    if (target == detail::Size{full->width, full->height}) return std::move(*full);
    auto resized = detail::resize_raster(*full, target);
    if (!resized) return std::nullopt;
    return std::move(*resized);
}

// Largest difference between two samples of two rasters of one layout.
unsigned max_difference(const Raster& a, const Raster& b) {
    unsigned worst = 0;
    // At 16 bits each sample is two bytes, high byte first. Comparison stops at the shorter
    // raster; callers check the sizes first.
    const std::size_t step = a.bit_depth == 16 ? 2 : 1;
    for (std::size_t i = 0; i + step <= a.pixels.size() && i + step <= b.pixels.size(); i += step) {
        const unsigned x = step == 2 ? (a.pixels[i] << 8 | a.pixels[i + 1]) : a.pixels[i];
        const unsigned y = step == 2 ? (b.pixels[i] << 8 | b.pixels[i + 1]) : b.pixels[i];
        worst = std::max(worst, x > y ? x - y : y - x);
    }
    return worst;
}

TEST(Pictures, PreviewsReducedWhileReadingMatchAFullDecodeThenResize) {
    testing::TempDir dir;
    struct Case {
        std::string name;
        Bytes file;
        detail::Size size;   // of the preview
        unsigned tolerance;  // interlaced passes add up in another order
    };
    // The odd sizes give uneven ratios: 1203 x 517 gives 1203 * 168 / 517 = 390.9, so 391; 1000 x
    // 401 gives 419; 700 x 900 gives 131; and 963 x 333 gives 480 x 166.
    const auto rgb = pattern_pixels(1203, 517, 3, 8);
    const auto rgba16 = pattern_pixels(1000, 401, 4, 16);
    const auto grey_alpha = pattern_pixels(700, 900, 2, 8);
    const auto grey16 = pattern_pixels(3000, 7, 1, 16);
    const auto rgba = pattern_pixels(963, 333, 4, 8);
    const auto grey = pattern_pixels(963, 333, 1, 8);
    std::vector<Case> cases = {
        {"PNG RGB", write_png(1203, 517, 3, 8, rgb, false), {391, 168}, 0},
        {"PNG RGBA 16-bit", write_png(1000, 401, 4, 16, rgba16, false), {419, 168}, 0},
        {"PNG grey + alpha", write_png(700, 900, 2, 8, grey_alpha, false), {131, 168}, 0},
        {"PNG grey 16-bit, 7 rows", write_png(3000, 7, 1, 16, grey16, false), {480, 1}, 0},
        {"PNG RGB interlaced", write_png(1203, 517, 3, 8, rgb, true), {391, 168}, 1},
        {"PNG RGBA 16-bit interlaced", write_png(1000, 401, 4, 16, rgba16, true), {419, 168}, 1},
        // Fewer rows and columns than Adam7's 8 x 8 grid: some passes are empty.
        {"PNG grey 16-bit interlaced, 7 rows", write_png(3000, 7, 1, 16, grey16, true), {480, 1}, 1},
        {"JPEG RGB", make_jpeg(2000, 1000, 3, JCS_RGB, {200, 40, 90}), {336, 168}, 0},
        {"TIFF RGBA in strips", make_tiff_file(dir.path() / "a.tif", 963, 333, 4, rgba, ORIENTATION_TOPLEFT, 16, 0),
         {480, 166}, 0},
        {"TIFF grey in one strip", make_tiff_file(dir.path() / "b.tif", 963, 333, 1, grey, ORIENTATION_TOPLEFT, 333, 0),
         {480, 166}, 0},
        {"TIFF RGBA stored bottom-up",
         make_tiff_file(dir.path() / "c.tif", 963, 333, 4, rgba, ORIENTATION_BOTLEFT, 10, 0), {480, 166}, 0},
        {"TIFF RGBA in tiles", make_tiff_file(dir.path() / "d.tif", 963, 333, 4, rgba, ORIENTATION_TOPLEFT, 0, 64),
         {480, 166}, 0},
        {"TIFF RGBA mirrored, in one strip",
         make_tiff_file(dir.path() / "e.tif", 963, 333, 4, rgba, ORIENTATION_TOPRIGHT, 333, 0), {480, 166}, 0},
        {"TIFF RGBA turned half round",
         make_tiff_file(dir.path() / "f.tif", 963, 333, 4, rgba, ORIENTATION_BOTRIGHT, 40, 0), {480, 166}, 0},
        {"TIFF CMYK in one strip",
         make_tiff_file(dir.path() / "g.tif", 963, 333, 4, rgba, ORIENTATION_TOPLEFT, 333, 0, true), {480, 166}, 0},
    };
    for (const Case& c : cases) {
        // Only the reduced result goes through the PNG in the URL; decoding that PNG gives the
        // raster compared here.
        const auto expected = preview_from_full_decode(c.file);
        ASSERT_TRUE(expected.has_value()) << c.name;
        ASSERT_EQ((detail::Size{expected->width, expected->height}), c.size) << c.name;
        const auto got = decode_picture(png_of(image_data_url(c.file)));
        ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error();
        EXPECT_EQ((detail::Size{got->width, got->height}), c.size) << c.name;
        EXPECT_EQ(got->channels, expected->channels) << c.name;
        EXPECT_EQ(got->bit_depth, expected->bit_depth) << c.name;
        ASSERT_EQ(got->pixels.size(), expected->pixels.size()) << c.name;
        EXPECT_LE(max_difference(*got, *expected), c.tolerance) << c.name;
    }
}

TEST(Pictures, InterlacedPngGivesThePreviewOfItsPlainTwin) {
    // Also at sizes where Adam7's passes are uneven or empty.
    for (const auto& [w, h] : {std::pair{481u, 169u}, {500u, 1u}, {1u, 900u}, {4097u, 170u}}) {
        const Bytes pixels = pattern_pixels(w, h, 4, 8);
        const auto plain = decode_picture(png_of(image_data_url(write_png(w, h, 4, 8, pixels, false))));
        const auto interlaced = decode_picture(png_of(image_data_url(write_png(w, h, 4, 8, pixels, true))));
        ASSERT_TRUE(plain.has_value()) << w << " x " << h;
        ASSERT_TRUE(interlaced.has_value()) << w << " x " << h;
        EXPECT_EQ(interlaced->width, plain->width);
        EXPECT_EQ(interlaced->height, plain->height);
        EXPECT_LE(max_difference(*interlaced, *plain), 1u) << w << " x " << h;
    }
}

// A PNG of zeros of any declared size, small on disk: one row is deflated
// once, ending on a full flush so that its bytes stand alone, and repeated.
Bytes zero_png(std::uint32_t w, std::uint32_t h, int colour_type, int depth, std::uint32_t rows_present) {
    // Only grey, RGB and RGBA are handled; any other colour type is treated as one channel.
    const int channels = colour_type == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : colour_type == PNG_COLOR_TYPE_RGB ? 3 : 1;
    // Each PNG row starts with its filter byte, 0 here, followed by the zero samples.
    const Bytes row(1 + std::size_t{w} * static_cast<std::size_t>(channels * depth / 8), 0);  // filter 0, zeros
    z_stream z{};
    EXPECT_EQ(deflateInit(&z, 9), Z_OK);
    // deflateBound plus a margin leaves room for one row and the zlib header in a single deflate
    // call.
    Bytes first(deflateBound(&z, row.size()) + 64);
    auto squeeze = [&](Bytes& out) {
        z.next_in = const_cast<unsigned char*>(row.data());
        z.avail_in = static_cast<uInt>(row.size());
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        // A full flush ends on a byte boundary and forgets the history, so the second output
        // stands alone and can be repeated once per row.
        EXPECT_EQ(deflate(&z, Z_FULL_FLUSH), Z_OK);
        out.resize(out.size() - z.avail_out);
    };
    // Only the first output carries the zlib header; the repeated copies must not.
    squeeze(first);  // with the zlib header in front
    Bytes again(first.size() + 64);
    squeeze(again);
    deflateEnd(&z);

    Bytes idat = first;
    // rows_present below h leaves the image data short of the declared height.
    for (std::uint32_t y = 1; y < rows_present; ++y) idat.insert(idat.end(), again.begin(), again.end());
    idat.push_back(0x03);  // an empty final block
    idat.push_back(0x00);
    uLong adler = adler32(0, nullptr, 0);
    const uLong row_adler = adler32(adler32(0, nullptr, 0), row.data(), static_cast<uInt>(row.size()));
    // adler32_combine adds each row's checksum as if the rows were joined, without building the
    // decoded data.
    for (std::uint32_t y = 0; y < rows_present; ++y) adler = adler32_combine(adler, row_adler, static_cast<z_off_t>(row.size()));
    for (int shift = 24; shift >= 0; shift -= 8) idat.push_back(static_cast<unsigned char>(adler >> shift));

    Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    // A chunk is its big-endian length, then type and data, then a CRC over type and data.
    auto chunk = [&](const char* type, const Bytes& data) {
        for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<unsigned char>(data.size() >> shift));
        Bytes body(type, type + 4);
        body.insert(body.end(), data.begin(), data.end());
        png.insert(png.end(), body.begin(), body.end());
        const uLong crc = crc32(0, body.data(), static_cast<uInt>(body.size()));
        for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<unsigned char>(crc >> shift));
    };
    Bytes header;
    for (const std::uint32_t v : {w, h})
        for (int shift = 24; shift >= 0; shift -= 8) header.push_back(static_cast<unsigned char>(v >> shift));
    // After width and height come bit depth, colour type, and compression, filter and interlace
    // method, all 0.
    header.insert(header.end(), {static_cast<unsigned char>(depth), static_cast<unsigned char>(colour_type), 0, 0, 0});
    chunk("IHDR", header);
    chunk("IDAT", idat);
    chunk("IEND", {});
    return png;
}


TEST(Pictures, HugeDeclaredPngIsReducedRowByRow) {
    // 10,000 x 2,000 RGBA at 16 bits: 160 MB decoded, a few hundred kB stored.
    const Bytes huge = zero_png(10000, 2000, PNG_COLOR_TYPE_RGB_ALPHA, 16, 2000);
    ASSERT_LT(huge.size(), 2'000'000u);
    std::optional<std::string> url;
    // `work` runs in a forked child, so the `url` it sets there never reaches this process.
    const long growth = testing::peak_growth([&] { url = image_data_url(huge); });
    // The child's answer is not seen here, so decode again for the checks.
    url = image_data_url(huge);
    const Bytes png = png_of(url);
    const Ihdr h = ihdr(png);
    EXPECT_EQ(h.width, 480u);
    // 480 / 10000 = 0.048, and 2000 * 0.048 = 96.
    EXPECT_EQ(h.height, 96u);
    EXPECT_EQ(h.colour_type, PNG_COLOR_TYPE_RGB_ALPHA);
    EXPECT_EQ(h.bit_depth, 16);
    const auto back = decode_picture(png);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(back->pixels, Bytes(back->pixels.size(), 0));
    // peak_growth returns -1 where it cannot measure, and the memory check is then skipped.
    if (growth < 0) GTEST_SKIP() << "peak memory cannot be measured here";
    // One row and the box's accumulators, nowhere near the decoded 160 MB
    // (sanitizer builds add their shadow of what is touched).
    EXPECT_LT(growth, 32l << 20) << growth;
}

TEST(Pictures, HugeTiffInOneStripIsReducedRowByRow) {
    // 10,000 x 2,000 RGBA in a single deflated strip: 80 MB decoded, a few
    // hundred kB stored.
    testing::TempDir dir;
    const auto path = dir.path() / "huge.tif";
    {
        TIFF* t = TIFFOpen(path.string().c_str(), "w");
        ASSERT_NE(t, nullptr);
        const std::uint32_t w = 10000, h = 2000;
        const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 4);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
        std::vector<unsigned char> row(std::size_t{w} * 4);
        for (std::uint32_t y = 0; y < h; ++y) {
            // A white band across the middle fifth, so that rows land in place.
            std::fill(row.begin(), row.end(), y >= 800 && y < 1200 ? 255 : 0);
            ASSERT_EQ(TIFFWriteScanline(t, row.data(), y, 0), 1);
        }
        TIFFClose(t);
    }
    std::ifstream in(path, std::ios::binary);
    const Bytes huge(std::istreambuf_iterator<char>(in), {});
    // The file must stay small on disk, or the test would not show that decoding is bounded by the
    // file rather than by its declared size.
    ASSERT_LT(huge.size(), 2'000'000u);
    std::optional<std::string> url;
    const long growth = testing::peak_growth([&] { url = image_data_url(huge); });
    url = image_data_url(huge);
    const auto back = decode_picture(png_of(url));
    ASSERT_TRUE(back.has_value()) << back.error();
    ASSERT_EQ((detail::Size{back->width, back->height}), (detail::Size{480, 96}));
    ASSERT_EQ(back->channels, 4);
    const auto pixel = [&](std::uint32_t x, std::uint32_t y) {
        return back->pixels[(std::size_t{y} * back->width + x) * 4 + 3];
    };
    EXPECT_EQ(pixel(240, 10), 0);
    EXPECT_EQ(pixel(240, 48), 255);
    EXPECT_EQ(pixel(240, 85), 0);
    if (growth < 0) GTEST_SKIP() << "peak memory cannot be measured here";
    EXPECT_LT(growth, 32l << 20) << growth;
}

TEST(Pictures, TiffReadOnlyInOneHugeStripGetsNoPreview) {
    // 6,000 x 2,000 RGB in separate planes, one strip each: a layout read in
    // whole strips (36 MB of strips, 48 MB of RGBA words), beyond a band's
    // budget, so it is sent as stored instead of decoded whole.
    testing::TempDir dir;
    const auto path = dir.path() / "planes.tif";
    {
        TIFF* t = TIFFOpen(path.string().c_str(), "w");
        ASSERT_NE(t, nullptr);
        const std::uint32_t w = 6000, h = 2000;
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_SEPARATE);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
        std::vector<unsigned char> row(w, 0);
        for (std::uint16_t plane = 0; plane < 3; ++plane)
            for (std::uint32_t y = 0; y < h; ++y) ASSERT_EQ(TIFFWriteScanline(t, row.data(), y, plane), 1);
        TIFFClose(t);
    }
    std::ifstream in(path, std::ios::binary);
    const Bytes planes(std::istreambuf_iterator<char>(in), {});
    const long growth = testing::peak_growth([&] { (void)image_data_url(planes); });  // in a child process
    // The result must be the stored bytes, and the child's measurement shows no whole decode was
    // tried.
    EXPECT_EQ(image_data_url(planes), stored_url("data:image/tiff;base64,", planes));
    if (growth < 0) GTEST_SKIP() << "peak memory cannot be measured here";
    EXPECT_LT(growth, 32l << 20) << growth;
}

TEST(Pictures, HugeDeclaredPngCutShortFallsBackToItsStoredBytes) {
    // 10,000 x 10,000 declared, 50 rows present: fails while reading, sent as stored.
    const Bytes cut = zero_png(10000, 10000, PNG_COLOR_TYPE_RGB_ALPHA, 16, 50);
    EXPECT_EQ(image_data_url(cut), stored_url(png_prefix, cut));
}

}  // namespace
}  // namespace stashwell::pictures
