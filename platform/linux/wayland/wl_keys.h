// Synthetic keys on Wayland, for the Ctrl+V of a paste: a virtual keyboard
// (zwp-virtual-keyboard-v1, wlroots) with the user's keymap, made at start
// and kept, since a new one loses its first keys; else KDE's fake input
// (org_kde_kwin_fake_input, which KWin grants to programs whose desktop file
// asks for it). Nothing when the compositor offers neither.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "platform.h"

struct wl_seat;

namespace stashwell::linux_desktop::wayland {

class Connection;

class Keys {
public:
    virtual ~Keys() = default;
    virtual const char* protocol() const = 0;
    // Any thread: types the strokes (Windows virtual-key codes) in order.
    virtual std::expected<void, std::string> send(const std::vector<KeyStroke>& strokes) = 0;
};

// Before the connection starts.
std::unique_ptr<Keys> open_keys(Connection& connection, wl_seat* seat);

}  // namespace stashwell::linux_desktop::wayland
