#include "languages.h"

#include <gtest/gtest.h>

namespace stashwell::window {
namespace {

TEST(LanguagesTest, LocaleNamesBecomeLanguageTags) {
    struct Case {
        std::vector<const char*> names;
        std::vector<std::string> tags;
    } cases[] = {
        {{"fr_CA.UTF-8", "fr_CA", "fr.UTF-8", "fr", "C"}, {"fr-CA", "fr"}},
        {{"ar_EG.utf8", "ar_EG", "ar.utf8", "ar", "C.UTF-8", "C"}, {"ar-EG", "ar"}},
        {{"sr_RS.UTF-8@latin", "sr_RS@latin", "sr@latin", "sr", "C"}, {"sr-RS", "sr"}},
        {{"C.UTF-8", "C"}, {}},  // no language at all: keep the web view's own
        {{"POSIX"}, {}},
        {{"en_US", nullptr, "en"}, {"en-US", "en"}},
        {{"x y", "es"}, {"es"}},  // not a tag: left out
        {{}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(web_languages(c.names), c.tags);
}

}  // namespace
}  // namespace stashwell::window
