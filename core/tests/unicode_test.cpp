/*
 * Tests the text helpers. They cover white-space classification, trimming and detection,
 * lower-casing, UTF-8 validation and lossy decoding, UTF-16 conversion, scalar counting, and the
 * case-insensitive search predicate in its whole-buffer and piece-by-piece forms. Lower-casing has
 * a strict path (to_lower on valid text) and a lossy path (append_lower_lossy on raw bytes, where
 * broken sequences become U+FFFD). Many tests hold two paths to the same answer: the lossy path
 * against decoding then to_lower, contains_lowered against lower-casing then find, and reading in
 * pieces against reading the whole text. Final-sigma handling appears throughout, because it
 * depends on letters before and after a character and so on context across calls and pieces.
 */
#include "text/unicode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace stashwell::text {
namespace {

// Views the string's bytes as unsigned chars without copying. The span is valid only while the
// viewed characters live, which holds for the literals and strings used here.
std::span<const unsigned char> bytes_of(std::string_view s) {
    return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// Appends to an empty string, so the lossy path's result can be compared directly with to_lower.
std::string lower_lossy(std::string_view s) {
    std::string out;
    append_lower_lossy(bytes_of(s), out);
    return out;
}

// The rows sit on the edges of the white-space ranges. 0x09 to 0x0D and 0x20 are white, 0x0E and
// 0x1C to 0x1F are not, 0x85 is white but 0x84 is not, and U+200B, U+2060 and U+FEFF are not. A
// code point above the Basic Multilingual Plane is included too.
TEST(Unicode, WhiteSpaceIsExactlyTheUnicodeProperty) {
    struct Case {
        char32_t c;
        bool white;
    };
    const std::vector<Case> cases = {
        {0x08, false},   {0x09, true},    {0x0D, true},    {0x0E, false},  {0x1C, false},  {0x1F, false},
        {0x20, true},    {0x21, false},   {0x84, false},   {0x85, true},   {0xA0, true},   {0x1680, true},
        {0x180E, false}, {0x1FFF, false}, {0x2000, true},  {0x200A, true}, {0x200B, false}, {0x2028, true},
        {0x2029, true},  {0x202F, true},  {0x205F, true},  {0x2060, false}, {0x3000, true}, {0xFEFF, false},
        {0x10020, false},
    };
    for (const auto& c : cases) {
        // The code point is printed in hex so a failing row can be matched to the table.
        EXPECT_EQ(is_white_space(c.c), c.white) << std::hex << "U+" << static_cast<std::uint32_t>(c.c);
    }
}

// Only the ends are stripped, so the inner space of "é a" stays. U+200B and the 0x1C/0x1F controls
// are not white space, so strings framed by them come back unchanged. Multi-byte white space such
// as U+3000 and U+1680 must be removed as whole characters.
TEST(Unicode, TrimRemovesWhiteSpaceFromBothEndsOnly) {
    struct Case {
        std::string_view in;
        std::string_view out;
    };
    const std::vector<Case> cases = {
        {"", ""},
        {" \t\r\n\v\f", ""},
        {"\u00A0x\u3000", "x"},
        {"\u2029\u0085é a\u2000\u205F", "é a"},
        {"\u200Bx\u200B", "\u200Bx\u200B"},
        {"\x1C" "x\x1F", "\x1C" "x\x1F"},
        {" 日 ", "日"},
        {"x\u1680", "x"},
        {"😀 ", "😀"},
    };
    for (const auto& c : cases) {
        const std::string_view trimmed = trim_white_space(c.in);
        EXPECT_EQ(trimmed, c.out) << c.in;
        // A view into the argument, not a copy.
        if (!trimmed.empty()) {
            // The bounds are checked only for a non-empty result, since an empty view's data
            // pointer need not lie inside the argument.
            EXPECT_GE(trimmed.data(), c.in.data());
            EXPECT_LE(trimmed.data() + trimmed.size(), c.in.data() + c.in.size());
        }
    }
}

// U+200B and 0x1C must not count, even inside a URL-like string. A tab, U+00A0, U+3000 and a lone
// U+202F must each count wherever they sit.
TEST(Unicode, ContainsWhiteSpaceAnywhere) {
    EXPECT_FALSE(contains_white_space(""));
    EXPECT_FALSE(contains_white_space("https://example.org/a_b"));
    EXPECT_FALSE(contains_white_space("a\u200Bb\x1C"));
    EXPECT_TRUE(contains_white_space("ab\tc"));
    EXPECT_TRUE(contains_white_space("a\u00A0b"));
    EXPECT_TRUE(contains_white_space("日本\u3000"));
    EXPECT_TRUE(contains_white_space("\u202F"));
}

// Only A to Z change among ASCII, and the neighbours @ [ ` { stay. × and ß are left alone, dotless
// ı stays, and İ grows into i plus a combining dot. Capital sharp s becomes ß, and both the
// capital and title-case digraphs lower. Letters outside the Basic Multilingual Plane, the Kelvin,
// Ohm and Angstrom signs, Roman numerals and circled letters all lower. Scripts without case and
// emoji pass through unchanged.
TEST(Unicode, LowerCasesEveryScript) {
    struct Case {
        std::string_view in;
        std::string_view out;
    };
    const std::vector<Case> cases = {
        {"Hello, WORLD @[`{ 123", "hello, world @[`{ 123"},
        {"ÀÉÎÕÜÝÞ×ß", "àéîõüýþ×ß"},
        {"ĀĂĆČŁŃŒŠŽŸ", "āăćčłńœšžÿ"},
        {"ı", "ı"},
        {"İstanbul", "i\u0307stanbul"},
        {"ẞ", "ß"},
        {"ǄǅǇ", "ǆǆǉ"},
        {"ПРИВЕТ Ёж Ѣ", "привет ёж ѣ"},
        {"ԱԲԳ Ֆ", "աբգ ֆ"},
        {"ႠᏀ", "ⴀꮐ"},
        {"\U00010400\U00010427", "\U00010428\U0001044F"},
        {"\U0001E900\U0001E921", "\U0001E922\U0001E943"},
        {"ＡＺ", "ａｚ"},
        {"\u212A\u2126\u212B", "kωå"},
        {"Ⱥ", "ⱥ"},
        {"ⅫⒶ", "ⅻⓐ"},
        {"日本語 한국어 😀", "日本語 한국어 😀"},
    };
    for (const auto& c : cases) {
        // On valid text the strict and lossy paths must give the same bytes.
        EXPECT_EQ(to_lower(c.in), c.out) << c.in;
        EXPECT_EQ(lower_lossy(c.in), c.out) << c.in;
    }
}

// Σ lowers to ς when a cased letter comes before it and none follows, with case-ignorable
// characters skipped on both sides. Otherwise it lowers to σ. In "ΣΣ" the first has nothing cased
// before it (σ) and the second has Σ before and nothing after (ς). In "1Σ" the digit is not cased,
// so σ. In "İΣ" the letter before becomes two characters when lowered, and the sigma is still
// final.
TEST(Unicode, CapitalSigmaTakesTheFinalFormAtTheEndOfAWord) {
    struct Case {
        std::string_view in;
        std::string_view out;
    };
    const std::vector<Case> cases = {
        {"ΟΔΟΣ", "οδος"},
        {"Σ", "σ"},
        {"ΣΑ", "σα"},
        {"ΑΣ ΑΣ.", "ας ας."},
        {"ΣΣ", "σς"},
        {"1Σ", "1σ"},
        // Case-ignorable characters (apostrophes, combining marks) are
        // skipped on both sides.
        {"Α'Σ", "α'ς"},
        {"ΑΣ'Β", "ασ'β"},
        {"ΑΣ\u0301", "ας\u0301"},
        {"Α\u0301Σ\u0301Β", "α\u0301σ\u0301β"},
        {"'Σ", "'σ"},
        // The letter before may itself have been lower-cased to two
        // characters.
        {"İΣ", "i\u0307ς"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_lower(c.in), c.out) << c.in;
    }
    // U+FFFD from a broken byte is neither cased nor ignorable.
    EXPECT_EQ(lower_lossy("Α\x80Σ"), "α\uFFFDσ");
    // U+FFFD after the sigma is not cased, so nothing cased follows and the sigma is final.
    EXPECT_EQ(lower_lossy("ΑΣ\x80"), "ας\uFFFD");
    // U+FFFD is not ignorable, so the look-ahead stops at it and never reaches Β. The sigma is
    // therefore final even though a letter follows.
    EXPECT_EQ(lower_lossy("ΑΣ\x80" "Β"), "ας\uFFFDβ");
}

TEST(Unicode, AppendLowerLeavesEarlierContentAlone) {
    // What is already in `out` is not part of the text: a sigma at the start
    // of the new text has no letter before it.
    std::string out = "ABC α";
    // Of the three characters appended, the first Σ has nothing before it inside the new text, so
    // it gives σ. The earlier α in out does not count. The last Σ has Ο before and nothing after,
    // so it gives ς.
    append_lower_lossy(bytes_of("ΣΟΣ"), out);
    EXPECT_EQ(out, "ABC ασος");
}

TEST(Unicode, AsciiLowerCasingIsRightAtEveryByteAndAlignment) {
    std::string all;
    // All 128 ASCII values, NUL included. In the expected copy only A to Z are raised by 32 to
    // their lower-case letters.
    for (int c = 0; c < 128; ++c) {
        all.push_back(static_cast<char>(c));
    }
    std::string expected_all = all;
    for (char& c : expected_all) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c + 32);
        }
    }
    // Shift the run against the eight-byte words, and break it with
    // non-ASCII characters so runs start and end at odd places.
    for (std::size_t prefix = 0; prefix < 9; ++prefix) {
        // Prefixes of 0 to 8 bytes move the run through every offset within an eight-byte word,
        // including one full word.
        const std::string pad(prefix, 'Q');
        // É splits the input into two ASCII runs, the second shortened by the prefix length, and
        // the 0xFF byte must come out as U+FFFD. For prefix 3, the input is "QQQ", then 128 bytes,
        // then É, then 125 bytes, then 0xFF, then "QQQ".
        const std::string in = pad + all + "É" + all.substr(prefix) + "\xFF" + pad;
        const std::string lower_pad(prefix, 'q');
        const std::string expected =
            lower_pad + expected_all + "é" + expected_all.substr(prefix) + "\uFFFD" + lower_pad;
        EXPECT_EQ(lower_lossy(in), expected) << prefix;
    }
}

TEST(Unicode, LowerCasingEveryCharacterGivesValidText) {
    // Every scalar value (each after a letter, so sigma is in the middle of
    // a word) lower-cases to valid UTF-8 with the same number of characters,
    // except the capital I with dot, which gains a combining dot.
    std::string all;
    // Counts the characters appended, to compare with count_scalars before and after lowering.
    std::size_t scalars = 0;
    // Surrogates are skipped because they are not scalar values, which leaves 0x110000 − 0x800 =
    // 1,112,064 characters.
    for (char32_t c = 0; c < 0x110000; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) {
            continue;
        }
        // Code points above U+FFFF are split into a surrogate pair: the high unit carries the top
        // ten bits of c − 0x10000 and the low unit the bottom ten. For U+1F600 the difference is
        // 0xF600, giving 0xD83D and 0xDE00.
        const std::u16string units =
            c < 0x10000 ? std::u16string(1, static_cast<char16_t>(c))
                        : std::u16string{static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)),
                                         static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF))};
        all += utf16_to_utf8_lossy(units);
        ++scalars;
    }
    // The built text is checked valid and complete before lowering, so any later failure belongs
    // to to_lower.
    ASSERT_TRUE(validate_utf8(bytes_of(all)).has_value());
    ASSERT_EQ(count_scalars(all), scalars);
    const std::string lower = to_lower(all);
    ASSERT_TRUE(validate_utf8(bytes_of(lower)).has_value());
    // Only İ lowers to two characters, hence one more than the input.
    EXPECT_EQ(count_scalars(lower), scalars + 1);
    // Lowering an already lowered text must change nothing.
    EXPECT_EQ(to_lower(lower), lower) << "lower-casing twice changes more";
}

// A broken sequence becomes one U+FFFD per maximal subpart. A prefix that could still have been
// valid, like F0 9F 98 cut off by A, is one replacement. A byte that cannot start or continue a
// sequence at that point is its own replacement. So E0 80 80 gives three, because E0 cannot be
// followed by 80 and each 80 is then a lone continuation byte. C0, C1, F5 to FF, encoded
// surrogates and values above U+10FFFF are all rejected byte by byte. A truncated sequence at the
// end of the input is one replacement.
TEST(Unicode, InvalidBytesBecomeOneReplacementPerMaximalSubpart) {
    struct Case {
        std::string_view in;
        std::string_view decoded;
    };
    const std::vector<Case> cases = {
        {"\xF0\x9F\x98" "A", "\uFFFD" "A"},
        {"\x80", "\uFFFD"},
        {"a\x80\xBF" "b", "a\uFFFD\uFFFD" "b"},
        {"\xC0\x80", "\uFFFD\uFFFD"},
        {"\xC1\xBF", "\uFFFD\uFFFD"},
        {"\xE0\x80\x80", "\uFFFD\uFFFD\uFFFD"},
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
        {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"\xF5\xFE\xFF", "\uFFFD\uFFFD\uFFFD"},
        {"\xE2\x82" "A", "\uFFFD" "A"},
        {"\xE2\x82", "\uFFFD"},
        {"x\xF0\x9F\x98", "x\uFFFD"},
        {"\xC2", "\uFFFD"},
        {"\xC2\xC2\xA9", "\uFFFD\u00A9"},
        {"a\xE2\x82\xAC" "b\xF0\x9F\x98\x80\xED\x9F\xBF\xF4\x8F\xBF\xBF",
         "a\u20AC" "b\U0001F600\uD7FF\U0010FFFF"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_lossy(bytes_of(c.in)), c.decoded);
        // The lossy lower-casing must equal decoding first and then lower-casing the valid result.
        EXPECT_EQ(lower_lossy(c.in), to_lower(c.decoded));
    }
    // The A after the replacement must still be lowered, so decoding resumes at the byte that
    // broke the sequence.
    EXPECT_EQ(lower_lossy("\xF0\x9F\x98" "A"), "\uFFFD" "a");
}

// When a sequence breaks, the message gives the number of bytes of the valid prefix before the
// break and its starting byte index, not its character index. "Incomplete" means the input ended
// inside a sequence. For "é\xF0\x9F\x98A", é fills bytes 0 and 1, the three-byte prefix starts at
// 2, and A breaks it. For "\xE0\x80" the second byte is already wrong, so it is a one-byte error
// rather than an incomplete one.
TEST(Unicode, ValidateNamesWhereAndHowTheBytesBroke) {
    struct Case {
        std::string_view in;
        std::string_view error;
    };
    const std::vector<Case> cases = {
        {"abcde\x80", "invalid utf-8 sequence of 1 bytes from index 5"},
        {"a\xC0\x80", "invalid utf-8 sequence of 1 bytes from index 1"},
        {"ab\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 2"},
        {"\xE0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"\xE2\x82" "A", "invalid utf-8 sequence of 2 bytes from index 0"},
        {"é\xF0\x9F\x98" "A", "invalid utf-8 sequence of 3 bytes from index 2"},
        {"0123456789abcdefghij\xFF", "invalid utf-8 sequence of 1 bytes from index 20"},
        {"xy\xF0\x9F\x98", "incomplete utf-8 byte sequence from index 2"},
        {"\xC2", "incomplete utf-8 byte sequence from index 0"},
        {"ok\xC2\x80\xE2\x82", "incomplete utf-8 byte sequence from index 4"},
    };
    for (const auto& c : cases) {
        const auto result = validate_utf8(bytes_of(c.in));
        ASSERT_FALSE(result.has_value()) << c.error;
        EXPECT_EQ(result.error(), c.error);
    }
    for (const std::string_view good : {std::string_view(""), std::string_view("plain ascii text, long enough"),
                                        std::string_view("aé€😀\uD7FF\U0010FFFF")}) {
        // On success the result is the same bytes, and the same pointer, as the input, so valid
        // text is not copied.
        const auto result = validate_utf8(bytes_of(good));
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_EQ(*result, good);
        EXPECT_EQ(result->data(), good.data());
    }
}

// Each unpaired surrogate becomes one U+FFFD. In D83D D83D DE00 the first high surrogate is lone
// and the second pairs with the low one that follows. A low surrogate first, or a high one at the
// end, is replaced alike.
TEST(Unicode, Utf16UnpairedSurrogatesBecomeReplacements) {
    struct Case {
        std::u16string_view in;
        std::string_view out;
    };
    const std::vector<Case> cases = {
        {u"", ""},
        {u"a\u00E9\u20AC", "aé€"},
        {u"\xD83D\xDE00", "😀"},
        {u"a\xD800" "b", "a\uFFFD" "b"},
        {u"\xDC00", "\uFFFD"},
        {u"\xDC00\xD800", "\uFFFD\uFFFD"},
        {u"x\xD83D", "x\uFFFD"},
        {u"\xD83D\xD83D\xDE00", "\uFFFD😀"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf16_to_utf8_lossy(c.in), c.out);
    }
}

TEST(Unicode, Utf8ToUtf16AndCounting) {
    EXPECT_EQ(utf8_to_utf16(""), u"");
    // U+10FFFF, the highest scalar, encodes as DBFF DFFF. The round trip below must give back the
    // original text.
    EXPECT_EQ(utf8_to_utf16("a\u00E9\u20AC😀\U0010FFFF"), u"a\u00E9\u20AC\xD83D\xDE00\xDBFF\xDFFF");
    EXPECT_EQ(utf16_to_utf8_lossy(utf8_to_utf16("Grüße, 世界 😀")), "Grüße, 世界 😀");

    EXPECT_EQ(count_scalars(""), 0u);
    EXPECT_EQ(count_scalars("abc"), 3u);
    EXPECT_EQ(count_scalars("é€😀"), 3u);
    // Counting is by code point, so i with a combining dot counts as two.
    EXPECT_EQ(count_scalars("i\u0307"), 2u);
}

// The search's comparison: all-ASCII text is compared in place a window at a
// time, anything else the long way; both must agree with lower-casing the
// text and looking for the needle in it.
TEST(Unicode, ContainsLoweredAgreesWithLowerCasingThenFinding) {
    // The needle starts at byte 1020 and runs to 1025, and "TAIL" fills the last four bytes, so
    // both the middle and the very end of a long all-ASCII text are probed.
    const std::string long_ascii = std::string(1020, 'x') + "NeedLE" + std::string(3000, 'y') + "TAIL";
    struct Case {
        const char* name;
        std::string text;
        std::string needle;  // lower-cased, as the search makes it
        bool found;
    };
    const std::vector<Case> cases = {
        {"upper-case letters in ASCII text", "Hello WORLD", "o wor", true},
        {"absent", "Hello WORLD", "worlds", false},
        {"needle across the seam of two windows", long_ascii, "needle", true},
        {"needle at the very end", long_ascii, "ytail", true},
        {"needle longer than the text", "abc", "abcd", false},
        {"characters beside A and Z stay as they are", "x@[x", "@[", true},
        {"characters beside A and Z are not folded", "x@[x", "`{", false},
        {"characters beside A and Z in a long text", std::string(40, 'x') + "@[" + std::string(40, 'x'), "@[", true},
        {"characters beside A and Z not folded in a long text", std::string(40, 'x') + "@[" + std::string(40, 'x'),
         "`{", false},
        {"non-ASCII bytes beside the needle", "\xC3\x89NeedLE\xC3\x89" + std::string(40, 'x'), "needle", true},
        {"non-ASCII needle in ASCII text", "Strasse", "straße", false},
        {"non-ASCII text", "GROẞE Straße", "große straße", true},
        {"non-ASCII text far from the needle", std::string(2000, 'A') + "\xC3\x89", "aaé", true},
        {"a non-ASCII capital that lowers to ASCII", "\xE2\x84\xAA" "elvin", "kelvin", true},  // KELVIN SIGN
        {"invalid bytes read as U+FFFD", "ab\xFF" "cd", "b\xEF\xBF\xBD" "c", true},
        {"empty needle", "anything", "", true},
        {"empty text", "", "a", false},
    };
    // scratch starts with leftover content and is reused for every case, so an answer must not
    // depend on what an earlier call left in it.
    std::string scratch = "left over";
    for (const Case& c : cases) {
        EXPECT_EQ(contains_lowered(bytes_of(c.text), c.needle, scratch), c.found) << c.name;
        // The reference lowers the whole text then searches. It checks the table's expectations as
        // well as the function, and needles are never folded, so straße is not found in Strasse.
        EXPECT_EQ(lower_lossy(c.text).find(c.needle) != std::string::npos, c.found) << c.name << " (reference)";
    }
}

// Every position and case of needles of several lengths inside ASCII text
// of every length around the sizes the comparison works in (sixteen bytes
// at a time, then the text's last sixteen positions).
TEST(Unicode, ContainsLoweredFindsANeedleAtEveryPosition) {
    std::string scratch;
    // The letters include punctuation next to the letter ranges, such as @ [ ] _ { }, which must
    // never be treated as letters. With 50 characters the text also covers the 40-character
    // needle.
    const std::string letters = "needle!with-every-kind_of@char[and]more{than}forty";
    for (const std::size_t m : {1u, 2u, 7u, 17u, 40u}) {
        const std::string needle = letters.substr(0, m);
        std::string upper = needle;
        // Only a to z are raised by 0x20, and the punctuation stays.
        for (char& c : upper) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 0x20) : c;
        // The near miss keeps the first m − 1 characters and ends in '?', which the 'q' filler
        // never supplies, so it is absent at every position. For m = 1 it is just "?".
        const std::string absent = needle.substr(0, m - 1) + "?";
        // Text lengths are exactly the needle's, just under, at and over sixteen past it, and
        // 1025, so the needle lands in the sixteen-byte blocks and in the final sixteen positions.
        for (const std::size_t length : {m, m + 15, m + 16, m + 17, m + 40, std::size_t{1025}}) {
            for (std::size_t at = 0; at + m <= length; ++at) {
                std::string text(length, 'q');
                // Odd positions get the upper-cased copy, so both raw and lowered matches are
                // found at every position.
                text.replace(at, m, at % 2 ? upper : needle);
                EXPECT_TRUE(contains_lowered(bytes_of(text), needle, scratch)) << needle << " in " << length << " at " << at;
                EXPECT_FALSE(contains_lowered(bytes_of(text), absent, scratch)) << absent << " in " << length << " at " << at;
            }
        }
    }
}

}  // namespace
}  // namespace stashwell::text

namespace stashwell::text {
namespace {

// A text read piece by piece must give the answer the whole text gives,
// whatever the pieces cut: a needle or a character split between two
// pieces, a sigma whose final form depends on what lies in the next piece
// (or in the one before), a sequence broken across the cut or at the end.
TEST(Unicode, ContainsLoweredInPiecesAgreesWithTheWholeText) {
    struct Case {
        const char* name;
        std::string text;
        std::string needle;  // lower-cased, as the search makes it
        bool found;
    };
    // The apostrophe runs push the sigma's context more than one small piece away on either side.
    // The broken sequences test a sequence cut at a piece boundary or at the end. İ grows from two
    // bytes to three when lowered, so lowered pieces do not line up with raw ones.
    const std::vector<Case> cases = {
        {"ASCII needle", "xxxxxNeedLExxxxx", "needle", true},
        {"ASCII needle absent", "xxxxxNeedLxExxxx", "needle", false},
        {"ASCII needle in text with other letters", "\xC3\x89xxNeedLExx\xC3\x89", "needle", true},
        {"two-byte letters", "Gr\xC3\x9C\xC3\x9F" "E", "gr\xC3\xBC\xC3\x9F" "e", true},
        {"a capital that lowers to ASCII", "x\xE2\x84\xAA" "elvin", "kelvin", true},  // KELVIN SIGN
        {"a capital that lowers to more bytes", "x\xC4\xB0x", "i\xCC\x87x", true},   // I WITH DOT ABOVE
        {"final sigma", "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3 x", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82 x", true},
        {"not final before a letter past ignorables", "\xCE\x91\xCE\xA3''''\xCE\x91",
         "\xCE\xB1\xCF\x83''''\xCE\xB1", true},
        {"final before a space past ignorables", "\xCE\x91\xCE\xA3'''' x", "\xCE\xB1\xCF\x82'''' x", true},
        {"final at the text's end past ignorables", "\xCE\x91\xCE\xA3''''", "\xCE\xB1\xCF\x82''''", true},
        {"cased letter before, past ignorables", "\xCE\x91''''\xCE\xA3.", "\xCE\xB1''''\xCF\x82.", true},
        {"nothing cased before", "''''\xCE\xA3.", "''''\xCF\x83.", true},
        {"invalid byte", "ab\xFF" "cd", "b\xEF\xBF\xBD" "c", true},
        {"broken sequence mid-text is one replacement", "a\xE2\x84x", "a\xEF\xBF\xBDx", true},
        {"broken sequence at the end", "ab\xE2\x84", "b\xEF\xBF\xBD", true},
        {"non-ASCII needle in ASCII text", "strasse", "stra\xC3\x9F" "e", false},
        {"empty needle", "abc", "", true},
        {"empty text", "", "a", false},
    };
    std::string scratch;
    for (const Case& c : cases) {
        // The whole-text answer is asserted first, so a mismatch in the loop below can only come
        // from reading in pieces.
        ASSERT_EQ(contains_lowered(bytes_of(c.text), c.needle, scratch), c.found) << c.name << " (whole)";
        // Piece sizes run from one byte, which splits every multi-byte character, up to 64, which
        // is larger than any text here.
        for (const std::size_t piece : {1u, 2u, 3u, 4u, 5u, 7u, 64u}) {
            // The reader checks that each request stays inside the text, then copies exactly the
            // bytes asked for.
            const ReadAt read = [&](std::uint64_t offset, std::span<unsigned char> into) {
                EXPECT_LE(offset + into.size(), c.text.size()) << c.name;
                std::memcpy(into.data(), c.text.data() + offset, into.size());
                return true;
            };
            EXPECT_EQ(contains_lowered_in_pieces(c.text.size(), read, c.needle, piece), c.found)
                << c.name << ", pieces of " << piece;
        }
    }
}

TEST(Unicode, ContainsLoweredInPiecesAnswersNothingWhenAReadFails) {
    const std::string text = "\xC3\x89" + std::string(40, 'x');
    // The reads fail from the start, after the first piece, and near the end of the 42-byte text.
    for (const std::size_t fail_from : {0u, 10u, 30u}) {
        const ReadAt read = [&](std::uint64_t offset, std::span<unsigned char> into) {
            // Any read reaching past fail_from bytes fails.
            if (offset + into.size() > fail_from) return false;
            std::memcpy(into.data(), text.data() + offset, into.size());
            return true;
        };
        // The needle is absent, so the search cannot end early on a match. Every failure point is
        // reached, and the answer must be no result rather than false.
        EXPECT_EQ(contains_lowered_in_pieces(text.size(), read, "absent", 8), std::nullopt) << fail_from;
    }
}

}  // namespace
}  // namespace stashwell::text
