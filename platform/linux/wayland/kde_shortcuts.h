// The summon shortcut through KDE Plasma's global shortcuts service
// (KGlobalAccel on the session bus): on Wayland no program may grab keys, so
// the desktop holds the shortcut and tells us when it is pressed.
//
// UI thread only: the bus calls are made and answered on the GLib main loop.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform.h"

namespace stashwell::linux_desktop::wayland {

class KdeShortcuts {
public:
    // Nothing when the service is not on the session bus.
    static std::unique_ptr<KdeShortcuts> open();
    ~KdeShortcuts();

    // Makes `keys` the summon action's shortcut; the error says why the
    // service refused it (another action holds it).
    std::expected<void, std::string> set(const KeyCombination& keys, std::function<void()> on_press);
    // Leaves the action without a shortcut.
    void clear();

    struct Impl;

private:
    explicit KdeShortcuts(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The Qt key code (with modifier bits) KGlobalAccel stores for `keys`;
// nothing for a key it has no code for.
std::optional<int32_t> qt_key_code(const KeyCombination& keys);

}  // namespace stashwell::linux_desktop::wayland
