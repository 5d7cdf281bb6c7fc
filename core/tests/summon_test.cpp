/*
 * Checks two things. The first is the text form of the global shortcut: every table row either
 * parses to the expected key combination or is refused. The second is the summon toggle. For the
 * toggle, each case builds a fake desktop in its own scratch folder and sets its window state
 * through with_desktop. It then wraps the desktop in an App, calls toggle_window once and reads
 * the resulting state back through with_desktop. A subclass of the fake can make the visibility or
 * minimized question answer with an error, to test how toggle_window treats an unknown answer.
 */
#include "window/summon.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app.h"
#include "fake_platform.h"
#include "test_support.h"

namespace stashwell {
namespace {

// Builds the combination with braces in the order control, alt, shift, super, key code, so the
// case tables must pass the flags in that order.
KeyCombination keys(bool control, bool alt, bool shift, bool super, std::string code) {
    return {control, alt, shift, super, std::move(code)};
}

// The valid rows cover each modifier alone and all four together, the highest function key F24, a
// digit, a numpad key and Space. The last rows show that Ctrl, Win and Meta are read as control
// and super, that order does not matter, and that a repeated modifier is accepted.
TEST(ParseShortcut, ReadsModifiersAndOneKey) {
    const struct {
        const char* text;
        KeyCombination expected;
    } cases[] = {
        {"Control+Backquote", keys(true, false, false, false, "Backquote")},
        {"Control+Alt+Shift+Super+KeyV", keys(true, true, true, true, "KeyV")},
        {"Shift+Super+F24", keys(false, false, true, true, "F24")},
        {"Alt+Digit0", keys(false, true, false, false, "Digit0")},
        {"Control+Numpad9", keys(true, false, false, false, "Numpad9")},
        {"Control+Space", keys(true, false, false, false, "Space")},
        // Hand-typed aliases and order: the set of modifiers is what counts.
        {"Ctrl+Win+KeyK", keys(true, false, false, true, "KeyK")},
        {"Shift+Meta+Control+F8", keys(true, false, true, true, "F8")},
        {"Control+Control+KeyA", keys(true, false, false, false, "KeyA")},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_shortcut(c.text);
        // The assertion stops the loop at the first refused text, before the optional is
        // dereferenced on the next line.
        ASSERT_TRUE(parsed.has_value()) << c.text;
        EXPECT_EQ(*parsed, c.expected) << c.text;
    }
}

// Every string must give no value. The text is printed in quotes so that an empty or space-led
// case can be seen in a failure. The last row bounds the key names: function keys run from F1 to
// F24 with no leading zero, a digit key takes one digit, and a letter key takes one letter.
TEST(ParseShortcut, RefusesWhatIsNotAShortcut) {
    for (const char* text : {
             "",                       // nothing
             "Control+",               // no key
             "Control+Alt",            // modifiers only
             "Control+Foo",            // unknown key
             "Hyper+KeyV",             // unknown modifier
             "Control+ShiftLeft",      // the key is itself a modifier
             "Control+MetaRight",      //
             "KeyV",                   // no modifier: would swallow V everywhere
             "F8",                     //
             "Control+Q",              // a letter, not its key code
             "control+keyv",           // names are exact
             "Control+KeyV+Alt",       // the key comes last
             "+KeyV", "Control++KeyV", // empty parts
             " Control+KeyV",          // no stray spaces
             "Control+F0", "Control+F25", "Control+F01", "Control+Digit10", "Control+KeyAB",
         })
        EXPECT_FALSE(parse_shortcut(text).has_value()) << '"' << text << '"';
}

// The fake desktop whose window questions can fail, to show that a failed
// question counts as "no".
class UnsureDesktop : public FakePlatform {
public:
    using FakePlatform::FakePlatform;
    // When set, the window_visible query answers with an error instead of asking the fake's state.
    bool visible_fails = false;
    bool minimized_fails = false;

    // The error is returned before the base class is asked, so the desktop's stored visibility is
    // never consulted in the failing case.
    std::expected<bool, std::string> window_visible() override {
        if (visible_fails) return std::unexpected(std::string("no answer"));
        return FakePlatform::window_visible();
    }
    std::expected<bool, std::string> window_minimized() override {
        if (minimized_fails) return std::unexpected(std::string("no answer"));
        return FakePlatform::window_minimized();
    }
};

// Each case gives the state before the toggle, which query fails, and the expected state after.
// Only a visible, unminimized window in the foreground is hidden. Any other state ends visible,
// restored and in front. For example, in "behind another application" the window is visible but
// not foreground, so it is raised rather than hidden.
TEST(ToggleWindow, HidesOnlyAWindowInFrontAndOtherwiseBringsItUp) {
    struct State {
        bool visible, minimized, in_front;
        bool operator==(const State&) const = default;
    };
    const struct {
        const char* name;
        State before;
        bool visible_fails, minimized_fails;
        State after;
    } cases[] = {
        {"in front", {true, false, true}, false, false, {false, false, false}},
        {"hidden", {false, false, false}, false, false, {true, false, true}},
        {"behind another application", {true, false, false}, false, false, {true, false, true}},
        {"minimized", {true, true, false}, false, false, {true, false, true}},
        {"hidden while minimized", {false, true, false}, false, false, {true, false, true}},
        // Unknown visibility counts as hidden: brought up, not put away.
        {"in front, visibility unknown", {true, false, true}, true, false, {true, false, true}},
        // Unknown minimized state counts as not minimized.
        {"in front, minimized unknown", {true, false, true}, false, true, {false, false, false}},
    };
    // A fresh folder, desktop and App for each case, so no case sees state left by another.
    for (const auto& c : cases) {
        testing::TempDir dir;
        UnsureDesktop desktop(dir.path());
        desktop.visible_fails = c.visible_fails;
        desktop.minimized_fails = c.minimized_fails;
        desktop.with_desktop([&](FakePlatform::Desktop& d) {
            d.visible = c.before.visible;
            d.minimized = c.before.minimized;
            // Being "in front" is expressed as the foreground handle being the window's own handle
            // rather than the other application's.
            d.foreground = c.before.in_front ? FakePlatform::k_window_handle : FakePlatform::k_other_app;
        });
        App app(desktop);
        toggle_window(app);
        // with_desktop returns the lambda's result, which is how the state is read back after the
        // toggle.
        const State after = desktop.with_desktop([](FakePlatform::Desktop& d) {
            return State{d.visible, d.minimized, d.foreground == FakePlatform::k_window_handle};
        });
        EXPECT_EQ(after, c.after) << c.name;
    }
}

// With window_exists false, the toggle must not make a window visible. Only visibility is checked
// afterwards.
TEST(ToggleWindow, WithoutAWindowDoesNothing) {
    testing::TempDir dir;
    FakePlatform desktop(dir.path());
    desktop.with_desktop([](FakePlatform::Desktop& d) {
        d.window_exists = false;
        d.visible = false;
        d.foreground = FakePlatform::k_other_app;
    });
    App app(desktop);
    toggle_window(app);
    EXPECT_FALSE(desktop.with_desktop([](FakePlatform::Desktop& d) { return d.visible; }));
}

}  // namespace
}  // namespace stashwell
