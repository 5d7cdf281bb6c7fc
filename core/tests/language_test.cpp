#include "language/language.h"

#include <gtest/gtest.h>

namespace stashwell {
namespace {

TEST(EnglishText, TheTrayTextsAndTheKeyWhenThereIsNone) {
    const struct {
        const char* key;
        const char* text;
    } cases[] = {
        {"tray.show", "Show Stashwell"},
        {"tray.pause", "Pause until I resume"},
        {"tray.quit", "Quit"},
        {"pause.resume", "Resume now"},
        {"tray.nothing", "tray.nothing"},
        {"tray", "tray"},  // a prefix of keys is not a key
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(english_text(c.key), c.text) << c.key;
}

// Every catalogue key the core's errors name must have words, or the
// document has nothing to show in any language that falls back to English.
TEST(EnglishText, EveryErrorKeyOfTheCoreHasWords) {
    for (const char* key : {"error.summon.invalid", "error.summon.taken", "error.copy.clipboard",
                            "error.drag.windowOnly", "error.drag.missing", "error.try.clipboard",
                            "error.never.noName", "error.rate.notStore", "error.rate.wouldNotOpen",
                            "error.autostart.blockedByUser.windows", "error.autostart.blockedByPolicy",
                            "error.autostart.winRead", "error.autostart.winRefused",
                            "error.autostart.winDisable"}) {
        const std::string text = english_text(key);
        EXPECT_NE(text, key);
        EXPECT_FALSE(text.empty()) << key;
    }
}

}  // namespace
}  // namespace stashwell
