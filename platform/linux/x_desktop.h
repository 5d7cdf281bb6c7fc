// The rest of the X display the background program uses: the summon
// shortcut (a passive key grab on the root window), synthetic keys (XTest),
// the window in front (_NET_ACTIVE_WINDOW) and the desktop's theme (XSETTINGS).
//
// The grab lives on the UI thread's connection, whose events the GLib loop
// hands to `dispatch_events`; the window-in-front question and synthetic
// keys may come from any thread and use a second, locked connection.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform.h"

namespace stashwell::linux_desktop {

// The X keysym for a Windows virtual-key code; nothing when there is none.
std::optional<unsigned long> keysym_of_virtual_key(uint16_t vk);
// "dark" anywhere in a theme name (any case) means a dark theme.
bool dark_theme_name(std::string_view name);
// The string setting `name` in an XSETTINGS property's bytes.
std::optional<std::string> xsettings_string(const std::vector<unsigned char>& data, std::string_view name);

class XDesktop {
public:
    static std::expected<std::unique_ptr<XDesktop>, std::string> open(const std::string& display);
    ~XDesktop();

    // UI thread: the connection the loop watches, and its events.
    int connection_fd() const;
    bool events_queued();
    void dispatch_events();

    std::expected<void, std::string> grab(const KeyCombination& keys, std::function<void()> on_press);
    void ungrab_all();
    bool light_theme();

    // Any thread.
    uint64_t active_window();
    std::expected<void, std::string> send_keys(const std::vector<KeyStroke>& strokes);

    struct Impl;

private:
    explicit XDesktop(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace stashwell::linux_desktop
