// The limited JSON reader every text entering the process goes through.
#include "json_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace stashwell {
namespace {

// Builds `levels` opening brackets, then `inner`, then as many closing brackets, so the nesting
// depth equals `levels`; for example nested(3, "7") gives "[[[7]]]" and nested(2) gives "[[]]".
std::string nested(std::size_t levels, std::string_view inner = "") {
    return std::string(levels, '[') + std::string(inner) + std::string(levels, ']');
}

// What it accepts, it reads as nlohmann's own reader does: same value, same
// number kinds (unsigned, signed, double), same key order.
TEST(ParseJson, ReadsValidTextsAsNlohmannDoes) {
    // The numbers sit on the 64-bit edges: 18446744073709551615 is the largest unsigned value and
    // the next text is one past it, while -9223372036854775808 is the smallest signed value and
    // the next is one below it. Matching nlohmann's number kind fixes whichever kind nlohmann
    // picks for the texts past the edges.
    const std::vector<std::string> texts = {
        "0", "-0", "1", "-1", "18446744073709551615", "18446744073709551616", "-9223372036854775808",
        "-9223372036854775809", "1.5", "-1.5e3", "1E+2", "2e-3", "0.0", "true", "false", "null", "\"\"",
        R"("a\"b\\c\/d\b\f\n\r\t")", R"("\u00e9\u4e2d\ud83d\ude00")", "\"\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80\"",
        R"("\u0000")", " [ 1 , [ ] , { } , { \"a\" : [ null ] } ]\r\n", R"({"b":1,"a":2,"c":{"z":[],"y":{}}})",
        nested(4), nested(128, "7"),
        // Many keys: past the size where duplicates are found through a hash set.
        R"({"k0":0,"k1":1,"k2":2,"k3":3,"k4":4,"k5":5,"k6":6,"k7":7,"k8":8,"k9":9,"k10":10,"k11":11,"k12":12,"k13":13,"k14":14,"k15":15,"k16":16,"k17":17,"K3":18})",
        R"([{"a":1},{"a":2}])",
    };
    // Each text is checked three ways because each catches something the others miss. Equality
    // ignores how numbers and keys are laid out, the dump shows key order and number formatting,
    // and the type tells an unsigned 1 from a signed 1, which nlohmann compares as equal.
    for (const auto& text : texts) {
        auto ours = parse_json_text(text);
        // ASSERT ends the test at the first refusal, because dereferencing `ours` below would be
        // invalid without a value; the message shows why the text was refused.
        ASSERT_TRUE(ours.has_value()) << text << ": " << ours.error().message;
        // Called this way, nlohmann's parse throws on text it refuses, so every entry in the list
        // must also be valid for nlohmann.
        const Json theirs = Json::parse(text);
        EXPECT_EQ(*ours, theirs) << text;
        EXPECT_EQ(ours->dump(), theirs.dump()) << text;
        EXPECT_EQ(ours->type(), theirs.type()) << text;
    }
}

// What it refuses, with the reason.
TEST(ParseJson, RefusesBrokenTextsWithTheReason) {
    // Each reason is found as a substring, so some entries pin the whole message with its byte
    // offset and others only the core phrase. For example, "[1,]" fails at byte 3, the `]` that
    // follows the comma.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "unexpected end of text at byte 0"},
        {"  ", "unexpected end of text"},
        {"[", "unexpected end of text"},
        {"[1,]", "unexpected character at byte 3"},
        {"{\"a\"}", "expected `:`"},
        {"{\"a\":}", "unexpected character"},
        {"{a:1}", "expected a key"},
        {"{\"a\":1,}", "expected a key"},
        {"[1 2]", "expected `,` or `]`"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}`"},
        {"01", "text after the value"},
        {"1 2", "text after the value"},
        {"{} x", "text after the value"},
        {"1.", "invalid number"},
        {".5", "unexpected character"},
        {"-", "invalid number"},
        {"1e", "invalid number"},
        {"+1", "unexpected character"},
        {"tru", "unexpected character"},
        {"1e400", "number out of range"},
        {"\"abc", "unterminated string"},
        {"\"abc\\\"", "unterminated string"},
        {R"("\x")", "invalid escape"},
        {R"("\u12")", "invalid \\u escape"},
        {R"("\ud800")", "lone surrogate escape"},
        {R"("\ud800x")", "lone surrogate escape"},
        {R"("\udc00")", "lone surrogate escape"},
        {R"("\ud800\u0041")", "lone surrogate escape"},
        {"\"a\x01\"", "control character in a string at byte 2"},
        {"\"\xff\"", "invalid UTF-8 in a string at byte 1"},
        {"\"\xc0\xaf\"", "invalid UTF-8"},          // overlong '/'
        {"\"\xed\xa0\x80\"", "invalid UTF-8"},      // a surrogate written as UTF-8
        {"\"\xf4\x90\x80\x80\"", "invalid UTF-8"},  // beyond U+10FFFF
        {"\"\xe2\x82\"", "invalid UTF-8"},          // cut short by the closing quote
        {"[\"\xe2\x82", "unterminated string"},
    };
    // Each case also checks that nlohmann refuses the text. With exceptions turned off by the
    // third argument, nlohmann marks a refusal through is_discarded instead of throwing.
    for (const auto& [text, reason] : cases) {
        auto ours = parse_json_text(text);
        ASSERT_FALSE(ours.has_value()) << text;
        EXPECT_NE(ours.error().message.find(reason), std::string::npos) << text << ": " << ours.error().message;
        EXPECT_TRUE(Json::parse(text, nullptr, false).is_discarded()) << text << " (nlohmann accepts it)";
    }
}

TEST(ParseJson, RefusesNestingBeyondTheLimitWithoutExhaustingTheStack) {
    // Exactly k_json_max_depth levels are read. One level more is refused at byte 128, the index
    // of the 129th `[`, so the expected message ties the constant to 128.
    EXPECT_TRUE(parse_json_text(nested(k_json_max_depth)).has_value());
    EXPECT_EQ(parse_json_text(nested(k_json_max_depth + 1)).error().message,
              "JSON nested deeper than 128 levels at byte 128");
    // Builds 129 objects, each opened with `{"a":`, so the limit is shown to count objects as well
    // as arrays. The 129th `{` starts at byte 128 * 5 = 640.
    const std::string deep_objects = [] {
        std::string text;
        for (std::size_t i = 0; i <= k_json_max_depth; ++i) text += "{\"a\":";
        text += "1";
        text += std::string(k_json_max_depth + 1, '}');
        return text;
    }();
    // Far beyond the limit, and unclosed: refused at the first level too many.
    for (const std::string& text : {nested(k_json_max_depth + 1), deep_objects, std::string(60000, '[') + "]",
                                    nested(60000)}) {
        // The 60000-level texts, one of them never closed, must be refused at the first level past
        // the limit, long before the parser goes 60000 levels deep.
        auto parsed = parse_json_text(text);
        ASSERT_FALSE(parsed.has_value());
        // Only the prefix is compared, because the byte offset depends on the shape of the text:
        // one byte per level for `[` and five bytes per level for `{"a":`.
        EXPECT_TRUE(parsed.error().message.starts_with("JSON nested deeper than 128 levels at byte "))
            << parsed.error().message;
    }
}

TEST(ParseJson, RefusesAKeyGivenTwiceAtAnyDepth) {
    // Pairs a text with the path to the repeated key; an array element appears in the path as
    // "[i]", counted from zero.
    struct Case {
        std::string text;
        std::vector<std::string> path;
    };
    const std::vector<Case> cases = {
        {R"({"a":1,"a":2})", {"a"}},
        {R"({"a":1,"\u0061":1})", {"a"}},  // the same key once decoded
        {R"({"args":{"settings":{"category":"text","persist":true,"persist":false}}})",
         {"args", "settings", "persist"}},
        {R"([0,{"x":[{"b":1,"c":2,"b":3}]}])", {"[1]", "x", "[0]", "b"}},
        // Past the size where duplicates are found through a hash set.
        {R"({"k0":0,"k1":1,"k2":2,"k3":3,"k4":4,"k5":5,"k6":6,"k7":7,"k8":8,"k9":9,"k10":10,"k11":11,"k12":12,"k13":13,"k14":14,"k15":15,"k16":16,"k17":17,"k3":18})",
         {"k3"}},
    };
    for (const auto& c : cases) {
        auto parsed = parse_json_text(c.text);
        ASSERT_FALSE(parsed.has_value()) << c.text;
        // The message names only the last key of the path; the path vector carries the keys and
        // indices that lead to it.
        EXPECT_EQ(parsed.error().message, "duplicate field `" + c.path.back() + "`") << c.text;
        EXPECT_EQ(parsed.error().path, c.path) << c.text;
    }
    // parse_json turns the structured error into one string: "at ", then each path part in
    // backticks joined by dots, then ": " and the message.
    EXPECT_EQ(parse_json(R"({"s":{"p":1,"p":2}})").error(), "at `s`.`p`: duplicate field `p`");
}

TEST(ParseJson, SaysWhereABadValueSits) {
    // The invalid byte 0xFF is in the third element of `list`, so the path ends in "[2]".
    auto parsed = parse_json_text("{\"args\":{\"list\":[1,\"ok\",\"\xff\"]}}");
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().path, (std::vector<std::string>{"args", "list", "[2]"}));
}

TEST(ParseJson, RefusesTextsWhoseValueWouldDwarfThem) {
    // Two bytes of text per element, far more per element in memory.
    std::string small_values = "[";
    // Writes 1,000,001 zeros at two bytes each, about 2 MB of text.
    for (int i = 0; i < 1'000'000; ++i) small_values += "0,";
    small_values += "0]";
    auto refused = parse_json_text(small_values);
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().message.find("too large to hold in memory"), std::string::npos);
    // A long string of the same size costs about its size, and is read.
    const std::string long_string = "\"" + std::string(small_values.size(), 'x') + "\"";
    auto read = parse_json_text(long_string);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->get_ref<const std::string&>().size(), small_values.size());
}

}  // namespace
}  // namespace stashwell
