#include "lib/commands.h"

#include <gtest/gtest.h>

namespace stashwell {
namespace {

TEST(I18nError, CompactObjectWithVariablesSortedByName) {
    EXPECT_EQ(i18n_error("error.never.noName"), R"(i18n:{"key":"error.never.noName","vars":{}})");
    EXPECT_EQ(i18n_error("error.summon.taken", {{"shortcut", "Control+Q"}, {"error", "held \"elsewhere\""}}),
              R"(i18n:{"key":"error.summon.taken","vars":{"error":"held \"elsewhere\"","shortcut":"Control+Q"}})");
    // Byte order, not locale order: upper case before lower case.
    EXPECT_EQ(i18n_error("k", {{"b", "1"}, {"B", "2"}, {"a", "3"}}), R"(i18n:{"key":"k","vars":{"B":"2","a":"3","b":"1"}})");
}

}  // namespace
}  // namespace stashwell
