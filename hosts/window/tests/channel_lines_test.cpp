#include "channel_lines.h"

#include <gtest/gtest.h>

namespace stashwell::window {
namespace {

using Lines = std::vector<std::string>;

TEST(ChannelLinesTest, LinesAreWholeHoweverTheBytesArrive) {
    struct Case {
        std::vector<std::string> reads;
        Lines expected;
        std::string left;  // bytes still waiting for their '\n'
    } cases[] = {
        {{"{\"a\":1}\n"}, {"{\"a\":1}"}, ""},
        {{"{\"a\"", ":1}\n{\"b\"", ":2}\n"}, {"{\"a\":1}", "{\"b\":2}"}, ""},
        {{"one\ntwo\nthr"}, {"one", "two"}, "thr"},
        {{"x\r\n"}, {"x"}, ""},                    // a CR before the LF is not part of the line
        {{"\n\n", "y\n"}, {"y"}, ""},              // empty lines say nothing
        {{"a", "", "b", "\n"}, {"ab"}, ""},
        {{"é", "\xe2\x80", "\xa8\n"}, {"é\xe2\x80\xa8"}, ""},  // a character split across reads
    };
    for (const Case& c : cases) {
        LineBuffer buffer;
        Lines got;
        for (const std::string& read : c.reads)
            for (std::string& line : take_lines(buffer, read)) got.push_back(std::move(line));
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(buffer.partial, c.left);
    }
}

TEST(ChannelLinesTest, ALineOverTheCapIsDroppedWholeAndTheNextOneArrives) {
    LineBuffer buffer;
    buffer.max_line = 8;
    EXPECT_EQ(take_lines(buffer, "12345678\n"), Lines{"12345678"});  // exactly at the cap
    EXPECT_EQ(take_lines(buffer, "123456"), Lines{});
    EXPECT_EQ(take_lines(buffer, "789"), Lines{});                     // over: dropped from here
    EXPECT_TRUE(buffer.partial.empty());
    EXPECT_EQ(take_lines(buffer, "still the long line"), Lines{});
    EXPECT_EQ(take_lines(buffer, " ends\nok\n"), Lines{"ok"});
    EXPECT_EQ(buffer.dropped, 1u);
    EXPECT_EQ(take_lines(buffer, "123456789\nfine\n"), Lines{"fine"});  // over within one read
    EXPECT_EQ(buffer.dropped, 2u);
}

}  // namespace
}  // namespace stashwell::window
