// Request lines: what is a request, what a refused line answers (and to
// which id), and how lines are read off a stream.
#include "lib/request_line.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace stashwell {
namespace {

TEST(RequestLine, ReadsIdCommandAndArguments) {
    auto full = parse_request_line(R"({"id":7,"cmd":"list_items","args":{"category":"text","limit":1}})");
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(full->id, Json(7));
    EXPECT_EQ(full->cmd, "list_items");
    EXPECT_EQ(full->args, Json::parse(R"({"category":"text","limit":1})"));

    auto bare = parse_request_line(R"( {"cmd":"app_version"} )");
    ASSERT_TRUE(bare.has_value());
    EXPECT_TRUE(bare->id.is_null());
    EXPECT_TRUE(bare->args.is_null());
}

// Every refused line whose id can be read is answered for that id, however
// the rest of it is broken; the message says what was wrong.
TEST(RequestLine, RefusedLinesKeepTheirIdWhenItCanBeRead) {
    struct Case {
        std::string line;
        Json id;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"{\"id\":1,\"cmd\":\"host.copy\",\"args\":{\"text\":\"a\xff\"}}", 1,
         "invalid args `text` for command `host.copy`: invalid UTF-8 in a string at byte 43"},
        {R"({"id":2,"cmd":"host.copy","args":{"text":"\ud800x"}})", 2,
         "invalid args `text` for command `host.copy`: lone surrogate escape in a string at byte 42"},
        {R"({"id":3,"args":{}})", 3, "not a request {\"id\", \"cmd\", \"args\"}: `cmd` is missing"},
        {R"({"id":"x4","cmd":4})", "x4", "not a request {\"id\", \"cmd\", \"args\"}: `cmd` is not a string"},
        {R"({"id":5,"cmd":"set_settings","args":{"settings":{"category":"text","persist":true,"persist":false}}})", 5,
         "invalid args `settings` for command `set_settings`: duplicate field `persist`"},
        {R"({"id":6,"cmd":"get_text","args":{"id":1,"id":2}})", 6,
         "invalid args `id` for command `get_text`: duplicate field `id`"},
        {R"({"id":7,"cmd":"a","cmd":"b"})", 7, "invalid request: duplicate field `cmd`"},
        {R"({"id":8,"cmd":"app_version","args":)" + std::string(200, '[') + std::string(200, ']') + "}", 8,
         "invalid args for command `app_version`: JSON nested deeper than 128 levels at byte 162"},
        {R"({"id":9,"cmd":"x","args":{])", 9, "invalid args for command `x`: expected a key at byte 26"},
        {R"({"id":9.5,"cmd":"x",])", 9.5, "invalid request: expected a key at byte 20"},
        // The id after the broken part, and a structured id.
        {"{\"cmd\":\"x\",\"args\":\"\xc0\",\"id\":10}", 10,
         "invalid args for command `x`: invalid UTF-8 in a string at byte 19"},
        {"{\"id\":{\"n\":[11]},\"cmd\":\"\xff\"}", Json::parse(R"({"n":[11]})"),
         "invalid request: invalid UTF-8 in a string at byte 24"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_request_line(c.line);
        ASSERT_FALSE(parsed.has_value()) << c.line;
        EXPECT_TRUE(parsed.error().has_id) << c.line;
        EXPECT_EQ(parsed.error().id, c.id) << c.line;
        EXPECT_EQ(parsed.error().message, c.message) << c.line;
    }
}

// Without a readable id there is no one to answer.
TEST(RequestLine, RefusedLinesWithoutAReadableIdHaveNone) {
    const std::vector<std::string> lines = {
        "[1,2]",
        "garbage",
        R"({"cmd":5})",
        R"({"id":1,"id":2,"cmd":[})",         // which of the two?
        "{\"id\":\"\xff\",\"cmd\":\"x\"}",    // the id itself is not valid
        R"({"id":tru,"cmd":"x"})",
        R"({"args":{"id":1},"cmd":[})",       // only a nested id
        R"({"id")",
    };
    for (const auto& line : lines) {
        auto parsed = parse_request_line(line);
        ASSERT_FALSE(parsed.has_value()) << line;
        EXPECT_FALSE(parsed.error().has_id) << line;
        EXPECT_TRUE(parsed.error().id.is_null()) << line;
        EXPECT_FALSE(parsed.error().message.empty()) << line;
    }
}

TEST(RequestLine, AnOverLongLineIsAnsweredWhenItsStartHoldsTheId) {
    struct Case {
        std::string start;
        bool has_id;
        Json id;
    };
    const std::vector<Case> cases = {
        {R"({"id":9,"cmd":"host.copy","args":{"text":"aaaa)", true, 9},
        {R"({"cmd":"host.copy","id":"r-12","args":[[[[)", true, "r-12"},
        // Cut inside the id: 12 might have gone on as 123.
        {R"({"cmd":"host.copy","id":12)", false, nullptr},
        {R"({"cmd":"host.copy","args":{"text":"aaaa)", false, nullptr},
    };
    for (const auto& c : cases) {
        const RequestLineError error = too_long_request_line(c.start, 100);
        EXPECT_EQ(error.has_id, c.has_id) << c.start;
        EXPECT_EQ(error.id, c.id) << c.start;
        EXPECT_EQ(error.message, "request line longer than 100 bytes");
    }
    EXPECT_EQ(too_long_request_line("{\"id\":1,", k_max_request_line_bytes).message,
              "request line longer than 256 MiB");
}

TEST(RequestLine, ReadsLinesAndCutsOverLongOnes) {
    std::istringstream in("a\nbb\n\nabcdefgh\nxy\nlast");
    std::string line;
    const std::vector<std::pair<LineRead, std::string>> expected = {
        {LineRead::line, "a"},       {LineRead::line, "bb"}, {LineRead::line, ""},
        {LineRead::too_long, "abcd"}, {LineRead::line, "xy"}, {LineRead::line, "last"},
        {LineRead::end, ""},         {LineRead::end, ""},
    };
    for (const auto& [read, text] : expected) {
        EXPECT_EQ(read_request_line(in, line, 4), read);
        EXPECT_EQ(line, text);
    }
}

// Lines longer than the pieces the reader reads in, and lines that end
// exactly at a piece's end, come out whole.
TEST(RequestLine, ReadsLongLinesAcrossPieces) {
    const std::size_t piece = std::size_t{1} << 20;
    const std::vector<std::string> lines = {std::string(piece, 'a'), std::string(piece - 1, 'b'),
                                            std::string(piece + 1, 'c'), std::string(3 * piece + 17, 'd'), "e"};
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    std::istringstream in(text);
    std::string line;
    for (const auto& l : lines) {
        ASSERT_EQ(read_request_line(in, line), LineRead::line);
        EXPECT_EQ(line.size(), l.size());
        EXPECT_EQ(line, l);
    }
    EXPECT_EQ(read_request_line(in, line), LineRead::end);

    // Over the limit by a whole piece: the start is kept, the rest dropped,
    // and the next line is read from its own start.
    std::istringstream over(std::string(2 * piece + 5, 'f') + "\nnext\n");
    EXPECT_EQ(read_request_line(over, line, piece + 3), LineRead::too_long);
    EXPECT_EQ(line, std::string(piece + 3, 'f'));
    EXPECT_EQ(read_request_line(over, line, piece + 3), LineRead::line);
    EXPECT_EQ(line, "next");
}

}  // namespace
}  // namespace stashwell
