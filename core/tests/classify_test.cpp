#include "capture/classify.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "capture/reading.h"

namespace stashwell {
namespace {

TEST(Classify, LinkRuleAtItsEdges) {
    struct Case {
        const char* text;
        const char* category;
    };
    const std::vector<Case> cases = {
        {"http://a.b", "text"},             // 10 bytes
        {"http://a.bc", "link"},            // 11 bytes
        {"HTTPS://EXAMPLE.COM/X", "link"},  // upper-case scheme and host
        {"https://x", "text"},              // scheme prefix too short: www. is not tried
        {"www.abcd", "text"},               // remainder without a dot
        {"www.a.bc", "link"},               // remainder of 4 bytes with a dot
        {"www.a.b", "text"},                // remainder of 3 bytes
        {"WWW.Example.com", "link"},
        {"  https://example.com/path \n", "link"},  // trimmed first
        {"see https://example.com", "text"},        // a word in front
        {"https://example.com/a\u00a0b", "text"},   // no-break space inside
        {"ftp://example.com", "text"},
        {"   ", "text"},
    };
    for (const auto& c : cases) EXPECT_EQ(classify(ClipContent::of_text(c.text)).category, c.category) << c.text;
}

TEST(Classify, TextKeepsItsWholeDataAndPreviewsTheTrimmedStart) {
    auto spaced = classify(ClipContent::of_text("  line one\tand\r\ntwo  "));
    EXPECT_EQ(std::string(spaced.data().begin(), spaced.data().end()), "  line one\tand\r\ntwo  ");
    EXPECT_EQ(spaced.preview, "line one and  two");  // runs are not collapsed

    EXPECT_EQ(classify(ClipContent::of_text("     ")).preview, "");
    const std::string exactly(200, 'a');
    EXPECT_EQ(classify(ClipContent::of_text(exactly)).preview, exactly);
    EXPECT_EQ(classify(ClipContent::of_text(exactly + "b")).preview, exactly + "\u2026");
    // Characters, not bytes: 201 two-byte letters are cut after 200 letters.
    std::string greek;
    for (int i = 0; i < 201; ++i) greek += "\u03b1";
    EXPECT_EQ(classify(ClipContent::of_text(greek)).preview, greek.substr(0, 400) + "\u2026");
}

TEST(Classify, FilesAsCompactJsonAndFirstNameWithTheRest) {
    auto three = classify(ClipContent::of_files({"C:\\Users\\me\\report.pdf", "/home/me/b \"q\".txt", "/c"}));
    EXPECT_EQ(three.category, "file");
    EXPECT_EQ(std::string(three.data().begin(), three.data().end()),
              R"(["C:\\Users\\me\\report.pdf","/home/me/b \"q\".txt","/c"])");
    EXPECT_EQ(three.preview, "report.pdf (+2 more)");
    EXPECT_EQ(classify(ClipContent::of_files({"/only/one.png"})).preview, "one.png");
}

std::vector<unsigned char> dib_header(uint32_t size, int32_t width, int32_t height) {
    std::vector<unsigned char> b(size, 0);
    auto put = [&](std::size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
    };
    put(0, size);
    put(4, static_cast<uint32_t>(width));
    put(8, static_cast<uint32_t>(height));
    return b;
}

TEST(Classify, ImagePreviewFromTheFirstBytesOnly) {
    struct Case {
        std::vector<unsigned char> bytes;
        const char* preview;
    };
    std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                      0,    0,   3,   0x20, 0,   0,    1,    0x2C};
    auto short_png = png;
    short_png.resize(20);
    const std::vector<Case> cases = {
        {dib_header(40, 800, -600), "Image 800 x 600"},  // top-down rows
        {dib_header(124, 16, 9), "Image 16 x 9"},
        {dib_header(40, 7, INT32_MIN), "Image 7 x 2147483648"},
        {png, "Image 800 x 300"},
        {short_png, "Image"},
        {{0xFF, 0xD8, 0xFF, 0xE0, 0, 0, 0, 0}, "Image"},  // JPEG: no size without decoding
        {{1, 2, 3}, "Image"},
    };
    for (const auto& c : cases) {
        auto classified = classify(ClipContent::of_image(c.bytes));
        EXPECT_EQ(classified.category, "image");
        EXPECT_EQ(classified.preview, c.preview);
        EXPECT_TRUE(std::ranges::equal(classified.data(), c.bytes));
    }
}

TEST(Reading, OwnerNamesLoseTheirFolderAndExeSuffix) {
    struct Case {
        const char* path;
        std::optional<std::string> name;
    };
    const std::vector<Case> cases = {
        {"C:\\Program Files\\KeePass\\KeePass.exe", "KeePass"},
        {"C:\\Tools\\TOOL.EXE", "TOOL"},
        {"C:\\Tools\\Mixed.Exe", "Mixed.Exe"},  // only the two exact spellings go
        {"/usr/bin/gedit", "gedit"},
        {"notepad.exe", "notepad"},
        {"C:\\dir\\", std::nullopt},
        {".exe", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(app_name_from_path(c.path), c.name) << c.path;
}

TEST(Reading, Utf16BlocksStopAtTheFirstZeroOrTheEnd) {
    auto block = [](std::u16string units) {
        std::vector<unsigned char> b;
        for (char16_t u : units) {
            b.push_back(static_cast<unsigned char>(u & 0xFF));
            b.push_back(static_cast<unsigned char>(u >> 8));
        }
        return b;
    };
    EXPECT_EQ(text_from_utf16_block(block(u"ab\0cd")), "ab");
    EXPECT_EQ(text_from_utf16_block(block(u"abc")), "abc");  // no terminating zero
    EXPECT_EQ(text_from_utf16_block(block(u"a\xD800z")), "a\uFFFDz");
    auto odd = block(u"ab");
    odd.push_back(0x41);  // a stray last byte is not a unit
    EXPECT_EQ(text_from_utf16_block(odd), "ab");
    EXPECT_EQ(text_from_utf16_block({}), "");
}

// Converted a few units at a time, a block gives what converting it whole
// gives: a surrogate pair cut between two pieces is joined, and unpaired
// surrogates on either side of a cut still become U+FFFD.
TEST(Reading, Utf16BlocksConvertedInPiecesAsWhole) {
    struct Case {
        std::u16string units;
        std::string text;
    };
    const std::vector<Case> cases = {
        {u"a\U0001F600b\U0001F600", "a\U0001F600b\U0001F600"},
        {u"\U0001F600\U0001F600\U0001F600", "\U0001F600\U0001F600\U0001F600"},
        {u"a\xD83D" u"b", "a\uFFFDb"},         // high surrogate before a letter
        {u"a\xD83D\xD83D\xDE00", "a\uFFFD\U0001F600"},  // a second high one pairs
        {u"a\xDE00\xD83D", "a\uFFFD\uFFFD"},  // low alone, high at the end
        {u"\xD83D", "\uFFFD"},
        {u"\u00E9\u4E16x", "\u00E9\u4E16x"},
    };
    auto block = [](const std::u16string& units) {
        std::vector<unsigned char> b;
        for (char16_t u : units) {
            b.push_back(static_cast<unsigned char>(u & 0xFF));
            b.push_back(static_cast<unsigned char>(u >> 8));
        }
        return b;
    };
    for (const Case& c : cases) {
        for (const std::size_t piece : {1u, 2u, 3u, 1000u}) {
            EXPECT_EQ(text_from_utf16_block(block(c.units), piece), c.text) << c.text << ", pieces of " << piece;
            EXPECT_EQ(text_from_utf16_units(c.units, piece), c.text) << c.text << ", pieces of " << piece;
            // A zero ends the text even in a later piece.
            EXPECT_EQ(text_from_utf16_units(c.units + u'\0' + u"tail", piece), c.text) << c.text;
        }
    }
}

}  // namespace
}  // namespace stashwell
