// The tray icon without a toolkit: a StatusNotifierItem on the session bus,
// with its menu served over the dbusmenu protocol. Any tray host (the panel)
// shows it; where none runs, the item still sits on the bus.
//
// UI thread only: the bus callbacks run on the GLib main loop.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform.h"

namespace stashwell::linux_desktop {

class SniTray {
public:
    // Puts the item on the session bus. `on_item` gets a chosen item's id;
    // `on_activate` runs on a left click (the host's Activate call).
    static std::expected<std::unique_ptr<SniTray>, std::string> create(
        const std::string& tooltip, const std::vector<TrayItem>& items, const RgbaImage& image,
        std::function<void(const std::string&)> on_item, std::function<void()> on_activate);
    ~SniTray();

    std::expected<void, std::string> set_item_text(const std::string& id, const std::string& text);
    void set_image(const RgbaImage& image);

    struct Impl;

private:
    explicit SniTray(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// An RGBA picture as the item's pixmap bytes: ARGB32, most significant byte first.
std::vector<unsigned char> argb32_of(const RgbaImage& image);

}  // namespace stashwell::linux_desktop
