// The pure parts of giving back: the drag thumbnail, the sample picture's
// compositing, the file-list reader and where the drag cache lives.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "app.h"
#include "clipback/clipback.h"
#include "dragout/dragout.h"
#include "fake_platform.h"
#include "samples/samples.h"
#include "test_support.h"

namespace stashwell {
namespace {

using Bytes = std::vector<unsigned char>;
using Bgr = std::array<unsigned, 3>;

// Reads a little-endian 32-bit value, the byte order of bitmap headers.
uint32_t u32_at(const Bytes& b, std::size_t at) {
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}
void put_u32(Bytes& b, std::size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

// The fields make_dib writes into a bitmap info header. Masks always go at offset 40, but only a
// 40-byte header pushes the pixels past them; a larger header already holds them.
struct DibShape {
    int32_t width = 1;
    int32_t height = 1;  // negative: rows stored top-down
    uint16_t bits = 32;
    uint32_t compression = 0;
    uint32_t header = 40;
    std::vector<uint32_t> masks{};  // after a 40-byte header, or at offset 40 of a larger one
};

// A bare bitmap whose pixel at (x, row from the top) has the given blue,
// green and red; a 32-bit pixel's fourth byte is 0x7F, which must not count.
Bytes make_dib(const DibShape& s, const std::function<Bgr(int x, int y)>& pixel) {
    const uint32_t rows = static_cast<uint32_t>(s.height < 0 ? -s.height : s.height);
    // Rows are padded to a multiple of four bytes: 3 pixels at 24 bits take 9 bytes and are stored
    // in 12.
    const uint32_t stride = (static_cast<uint32_t>(s.width) * s.bits / 8 + 3) / 4 * 4;
    const uint32_t masks_after = s.header == 40 ? static_cast<uint32_t>(s.masks.size()) * 4 : 0;
    const uint32_t pixels_at = s.header + masks_after;
    Bytes b(pixels_at + stride * rows, 0);
    put_u32(b, 0, s.header);
    put_u32(b, 4, static_cast<uint32_t>(s.width));
    put_u32(b, 8, static_cast<uint32_t>(s.height));
    // Planes at offset 12, bit count at 14, compression at 16.
    b[12] = 1;
    b[14] = static_cast<unsigned char>(s.bits);
    b[15] = static_cast<unsigned char>(s.bits >> 8);
    put_u32(b, 16, s.compression);
    for (std::size_t i = 0; i < s.masks.size(); ++i) put_u32(b, 40 + i * 4, s.masks[i]);
    if (s.bits != 24 && s.bits != 32) return b;  // other depths only need their size here
    for (uint32_t y = 0; y < rows; ++y) {
        // A positive height stores rows bottom-up, so the top row (y = 0) goes into the last
        // stored row.
        const uint32_t stored = s.height > 0 ? rows - 1 - y : y;
        for (int x = 0; x < s.width; ++x) {
            const Bgr c = pixel(x, static_cast<int>(y));
            unsigned char* p = b.data() + pixels_at + stored * stride + static_cast<uint32_t>(x) * s.bits / 8;
            p[0] = static_cast<unsigned char>(c[0]);
            p[1] = static_cast<unsigned char>(c[1]);
            p[2] = static_cast<unsigned char>(c[2]);
            if (s.bits == 32) p[3] = 0x7F;
        }
    }
    return b;
}

// Blue is x mod 256 and green is y mod 256, so a pixel's value tells where it came from.
Bgr gradient(int x, int y) { return {static_cast<unsigned>(x % 256), static_cast<unsigned>(y % 256), 9}; }

// A thumbnail's pixel, row counted from the top.
Bgr thumb_pixel(const Bytes& t, int x, int y) {
    // Width and height sit at 18 and 22, after the 14-byte file header. Pixels start at 54, in
    // 24-bit rows stored bottom-up.
    const uint32_t w = u32_at(t, 18);
    const uint32_t h = u32_at(t, 22);
    const uint32_t stride = (3 * w + 3) / 4 * 4;
    const unsigned char* p = t.data() + 54 + (h - 1 - static_cast<uint32_t>(y)) * stride + static_cast<uint32_t>(x) * 3;
    return {p[0], p[1], p[2]};
}

TEST(DragThumbnail, SizesAreReducedToAtMost256AndNeverEnlarged) {
    struct Case {
        DibShape shape;
        uint32_t width, height;
    };
    const std::vector<uint32_t> bgr_masks{0x00FF0000, 0x0000FF00, 0x000000FF};
    // The longer side is brought to 256 and the proportion kept. 1920x1080 becomes 256 x 144, and
    // 1000x300 gives 76.8, which rounds up to 77.
    const Case cases[] = {
        {{.width = 1920, .height = 1080}, 256, 144},
        {{.width = 1080, .height = -1920}, 144, 256},
        {{.width = 100, .height = 50}, 100, 50},
        {{.width = 3, .height = 2, .bits = 24}, 3, 2},           // rows padded to 12 bytes
        {{.width = 1000, .height = 300, .bits = 24}, 256, 77},   // 76.8 rounds up
        {{.width = 600, .height = 1}, 256, 1},
        {{.width = 5000, .height = 2}, 256, 1},                  // a side never drops below one pixel
        {{.width = 2, .height = 2, .compression = 3, .masks = bgr_masks}, 2, 2},
        {{.width = 2, .height = 2, .compression = 3, .header = 108, .masks = bgr_masks}, 2, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.shape.width) + "x" + std::to_string(c.shape.height));
        auto thumb = drag_thumbnail(make_dib(c.shape, gradient));
        ASSERT_TRUE(thumb.has_value());
        // The expected file size is 54 header bytes plus padded rows; for 256 x 77 that is 54 +
        // 768 * 77.
        const uint32_t stride = (3 * c.width + 3) / 4 * 4;
        ASSERT_EQ(thumb->size(), 54 + stride * c.height);
        EXPECT_EQ((*thumb)[0], 'B');
        EXPECT_EQ((*thumb)[1], 'M');
        // The size field at 2 is the whole file, the pixel offset at 10 is 54, and the info header
        // at 14 is 40 bytes.
        EXPECT_EQ(u32_at(*thumb, 2), thumb->size());
        EXPECT_EQ(u32_at(*thumb, 10), 54u);
        EXPECT_EQ(u32_at(*thumb, 14), 40u);
        EXPECT_EQ(u32_at(*thumb, 18), c.width);
        EXPECT_EQ(u32_at(*thumb, 22), c.height);
        EXPECT_EQ(u32_at(*thumb, 26), 1u | 24u << 16);  // planes, bit count
        // No compression in the thumbnail.
        EXPECT_EQ(u32_at(*thumb, 30), 0u);
    }
}

TEST(DragThumbnail, DeclinesWhatItCannotReduce) {
    const Bytes bitmap_16 = make_dib({.width = 4, .height = 4, .bits = 16}, gradient);
    const Bytes bitmap_8 = make_dib({.width = 4, .height = 4, .bits = 8}, gradient);
    Bytes truncated = make_dib({.width = 4, .height = 4}, gradient);
    truncated.pop_back();
    const Bytes rgb_masks = make_dib(
        {.width = 2, .height = 2, .compression = 3, .masks = {0x000000FF, 0x0000FF00, 0x00FF0000}}, gradient);
    const Bytes masks_on_24 = make_dib(
        {.width = 2, .height = 2, .bits = 24, .compression = 3, .masks = {0x00FF0000, 0x0000FF00, 0x000000FF}}, gradient);
    const Bytes rle = make_dib({.width = 2, .height = 2, .compression = 1}, gradient);
    const Bytes small_header = make_dib({.width = 2, .height = 2, .header = 12}, gradient);
    const Bytes zero_width = make_dib({.width = 0, .height = 2}, gradient);
    const Bytes zero_height = make_dib({.width = 2, .height = 0}, gradient);
    Bytes huge_claim = make_dib({.width = 2, .height = 2}, gradient);
    // A width and height this large cannot match the few bytes that follow them.
    put_u32(huge_claim, 4, 0x7FFFFFFF);
    put_u32(huge_claim, 8, 0x80000000);  // the most negative height
    const Bytes too_short(19, 0);

    const std::pair<const char*, const Bytes*> cases[] = {
        {"16-bit", &bitmap_16},       {"8-bit", &bitmap_8},         {"one byte short", &truncated},
        {"RGB bit fields", &rgb_masks}, {"24-bit bit fields", &masks_on_24}, {"RLE", &rle},
        {"12-byte header", &small_header}, {"zero width", &zero_width}, {"zero height", &zero_height},
        {"huge claimed size", &huge_claim}, {"19 bytes", &too_short},
    };
    for (const auto& [name, bytes] : cases) EXPECT_FALSE(drag_thumbnail(*bytes).has_value()) << name;
}

TEST(DragThumbnail, AveragesEachBlockAndTruncates) {
    // 512 x 2 halves to 256 x 1: each output pixel averages a 2 x 2 block.
    const auto block = [](int x, int y) -> Bgr {
        // Columns 2 and up are a flat 40, so the second output pixel averages to 40 exactly.
        if (x >= 2) return {40, 40, 40};
        const unsigned blue[2][2] = {{1, 2}, {3, 5}};
        return {blue[y][x], y == 1 && x == 1 ? 254u : 255u, y == 1 && x == 1 ? 3u : 0u};
    };
    auto halved = drag_thumbnail(make_dib({.width = 512, .height = 2}, block));
    ASSERT_TRUE(halved.has_value());
    // Each channel's sum is divided by 4 and truncated: blue 1+2+3+5 = 11 gives 2, and red 3 gives
    // 0.
    EXPECT_EQ(thumb_pixel(*halved, 0, 0), (Bgr{2, 254, 0}));  // 11/4, 1019/4, 3/4
    EXPECT_EQ(thumb_pixel(*halved, 1, 0), (Bgr{40, 40, 40}));

    // 257 x 1 to 256 x 1: the blocks are one column wide except the last,
    // which takes columns 255 and 256.
    auto uneven = drag_thumbnail(make_dib({.width = 257, .height = 1}, gradient));
    ASSERT_TRUE(uneven.has_value());
    EXPECT_EQ(thumb_pixel(*uneven, 0, 0)[0], 0u);
    EXPECT_EQ(thumb_pixel(*uneven, 128, 0)[0], 128u);
    EXPECT_EQ(thumb_pixel(*uneven, 254, 0)[0], 254u);
    // Column 256 wraps to blue 0 in the gradient, so the last block averages 255 and 0 and
    // truncates 127.5 to 127.
    EXPECT_EQ(thumb_pixel(*uneven, 255, 0)[0], 127u);  // (255 + 0) / 2
}

TEST(DragThumbnail, BottomUpAndTopDownSourcesGiveTheSamePicture) {
    const auto rows = [](int x, int y) -> Bgr { return {static_cast<unsigned>(10 * y + x), 0, 0}; };
    for (const int32_t height : {3, -3}) {
        SCOPED_TRACE(height);
        for (const uint16_t bits : {uint16_t{24}, uint16_t{32}}) {
            auto thumb = drag_thumbnail(make_dib({.width = 2, .height = height, .bits = bits}, rows));
            ASSERT_TRUE(thumb.has_value());
            EXPECT_EQ(thumb_pixel(*thumb, 0, 0)[0], 0u);   // top left
            EXPECT_EQ(thumb_pixel(*thumb, 1, 2)[0], 21u);  // bottom right
            // The first pixel byte is the blue of the bottom-left pixel, 10 * 2 + 0.
            EXPECT_EQ((*thumb)[54], 20u);  // the file's first stored row is the bottom one
        }
    }
}

TEST(SampleBitmap, CompositesOverWhiteBottomRowFirst) {
    // Two rows of two RGBA pixels, top row first.
    const Bytes rgba = {
        0, 100, 200, 77,   1, 2, 3, 128,   // top
        7, 8, 9, 255,      99, 99, 99, 0,  // bottom
    };
    // Output is a 40-byte header followed by 32-bit pixels with alpha forced to 255, rows
    // bottom-up.
    const Bytes dib = bitmap_over_white(2, 2, rgba);
    ASSERT_EQ(dib.size(), 40u + 16u);
    EXPECT_EQ(u32_at(dib, 0), 40u);
    EXPECT_EQ(u32_at(dib, 4), 2u);
    EXPECT_EQ(u32_at(dib, 8), 2u);
    EXPECT_EQ(u32_at(dib, 12), 1u | 32u << 16);
    EXPECT_EQ(u32_at(dib, 16), 0u);
    EXPECT_EQ(u32_at(dib, 20), 16u);
    for (std::size_t at = 24; at < 40; ++at) EXPECT_EQ(dib[at], 0) << at;
    const Bytes pixels(dib.begin() + 40, dib.end());
    // Each channel is c * a / 255 + (255 - a), rounded. For blue 200 at alpha 77: 60.39 + 178
    // gives 238. For red 1 at alpha 128: 0.50 + 127 gives 128.
    const Bytes expected = {
        9, 8, 7, 255,         255, 255, 255, 255,  // bottom row: opaque as is; transparent is white
        238, 208, 178, 255,   129, 128, 128, 255,  // top: rounded, so 127.50 becomes 128
    };
    EXPECT_EQ(pixels, expected);
    // 15 bytes are one short of 2 x 2 x 4, so the answer is empty.
    EXPECT_TRUE(bitmap_over_white(2, 2, std::span(rgba).first(15)).empty());
}

TEST(SampleBitmap, TheGlyphBecomesA512Square32BitBitmap) {
    const Bytes dib = sample_bitmap();
    ASSERT_EQ(dib.size(), 40u + 512u * 512u * 4u);
    EXPECT_EQ(u32_at(dib, 4), 512u);
    EXPECT_EQ(u32_at(dib, 8), 512u);
    // The glyph's corner is transparent: white after compositing.
    EXPECT_EQ(u32_at(dib, 40), 0xFFFFFFFFu);
}

TEST(Samples, TheNoteIs222Bytes) { EXPECT_EQ(k_sample_note.size(), 222u); }

TEST(FileList, ParsesArraysOfStringsAndExplainsEverythingElse) {
    const auto parse = [](std::string_view text) {
        return parse_file_list(std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
    };
    auto ok = parse(R"(["C:\\a.txt", "/home/b"])");
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(*ok, (std::vector<std::string>{"C:\\a.txt", "/home/b"}));
    EXPECT_TRUE(parse("[]").has_value());
    // The reader says where the list stops making sense.
    EXPECT_NE(parse("[\"a\",\n  oops]").error().find("at byte 8"), std::string::npos);
    // An empty text, a number element, an object, a bare string and a null element are all
    // refused.
    for (const char* bad : {"", "[1]", "{\"a\": \"b\"}", "\"a\"", "[\"a\", null]"})
        EXPECT_FALSE(parse(bad).has_value()) << bad;
}

TEST(DragCache, LivesInThePackageFolderOnlyWhenPackaged) {
    testing::TempDir dir;
    FakePlatform platform(dir.path());
    App app(platform);
    const std::pair<PackageKind, std::filesystem::path> cases[] = {
        {PackageKind::none, dir.path() / "drag-cache"},
        {PackageKind::sideloaded, dir.path() / "package-local" / "drag-cache"},
        {PackageKind::store, dir.path() / "package-local" / "drag-cache"},
    };
    // The folder is worked out anew on each call: changing the package kind between calls on one
    // App moves it. Each answer is also created on disk.
    for (const auto& [kind, expected] : cases) {
        platform.with_desktop([kind](FakePlatform::Desktop& d) { d.package = kind; });
        auto folder = drag_cache_dir(app);
        ASSERT_TRUE(folder.has_value()) << folder.error();
        EXPECT_EQ(*folder, expected);
        EXPECT_TRUE(std::filesystem::is_directory(expected));
    }
}

}  // namespace
}  // namespace stashwell
