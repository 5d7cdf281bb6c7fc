// The GNOME backend's pure helpers: the accelerator the extension grabs for
// a summon shortcut, and which of a selection's MIME types are read.
#include <gtest/gtest.h>

#include "gnome/shell_extension.h"

namespace stashwell::linux_desktop {
namespace {

TEST(GnomeAccelerator, KeysAndModifiers) {
    struct Case {
        KeyCombination keys;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {{.control = true, .code = "Backquote"}, "<Control>grave"},
        {{.alt = true, .shift = true, .code = "KeyV"}, "<Alt><Shift>v"},
        {{.super = true, .code = "F8"}, "<Super>F8"},
        {{.control = true, .alt = true, .shift = true, .super = true, .code = "Digit1"}, "<Control><Alt><Shift><Super>1"},
        {{.control = true, .code = "NoSuchKey"}, std::nullopt},
        {{.control = true, .code = "ShiftLeft"}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(accelerator_of(c.keys), c.expected) << c.keys.code;
}

TEST(GnomeSelectionTypes, PicksTheBestOffered) {
    // What a GTK 3 client offers for a text copy, with a private mark.
    const std::vector<std::string> gtk_text{"x-kde-passwordManagerHint", "text/plain", "STRING", "TEXT",
                                            "UTF8_STRING", "text/plain;charset=utf-8"};
    EXPECT_EQ(text_type_of(gtk_text), "text/plain;charset=utf-8");
    EXPECT_EQ(text_type_of({"UTF8_STRING", "STRING"}), "UTF8_STRING");
    EXPECT_EQ(text_type_of({"image/png"}), std::nullopt);
    EXPECT_EQ(files_type_of({"x-special/gnome-copied-files", "text/uri-list"}), "text/uri-list");
    EXPECT_EQ(files_type_of(gtk_text), std::nullopt);
    const std::vector<std::string> pictures{"image/jpeg", "text/html", "image/bmp", "image/png"};
    EXPECT_EQ(picture_types_of(pictures), (std::vector<std::string>{"image/png", "image/bmp", "image/jpeg"}));
}

}  // namespace
}  // namespace stashwell::linux_desktop
