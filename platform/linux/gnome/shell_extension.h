// Stashwell's GNOME Shell extension, as the background program sees it: a
// D-Bus client of the one interface the extension exports on the session
// bus (see extension/service.js). On a GNOME Wayland session it is the
// program's only way to the clipboard, the summon shortcut and typed keys.
//
// The program connects as the extension's one client; the extension then
// sends it each new clipboard selection (its MIME types and the focused
// app's id), reads and sets the clipboard on request, grabs the summon
// accelerator and types keys. The extension may be missing, disabled, or
// come and go while the program runs (the user turns it on, the shell
// restarts): the link watches its bus name, connects again whenever it
// appears and grabs the shortcut again.
//
// Thread safety: `start`, `grab` and `ungrab` on the UI thread (the GLib
// main loop of the default context, where the signals arrive); the
// clipboard calls, `send_keys` and `focused_process` from any thread. No
// GLib header is visible here.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform.h"

namespace stashwell {

struct ClipContent;

namespace linux_desktop {

// The extension's uuid, and the command that turns it on.
inline constexpr std::string_view k_extension_uuid = "com.quillmoorworks.stashwell@quillmoorworks.com";
std::string extension_enable_command();

// The accelerator GNOME Shell grabs for a summon shortcut ("<Control>grave");
// nothing for a key name the keyboard has no keysym for.
std::optional<std::string> accelerator_of(const KeyCombination& keys);

// The selection's MIME types the reader picks from, by kind, best first.
std::optional<std::string> text_type_of(const std::vector<std::string>& offered);
std::optional<std::string> files_type_of(const std::vector<std::string>& offered);
std::vector<std::string> picture_types_of(const std::vector<std::string>& offered);

class ShellExtension {
public:
    // Gets the session bus and connects to the extension if it is there;
    // `on_presence(connected)` then runs on the UI thread each time the
    // connection comes or goes (not for the state found here: ask
    // `connected`). The error says why there is no session bus.
    static std::expected<std::unique_ptr<ShellExtension>, std::string> start(
        std::function<void(bool connected)> on_presence);
    ~ShellExtension();  // disconnects: the extension then drops every grab

    bool connected() const;

    // `on_change` runs on the UI thread at every new selection. Once.
    void listen(std::function<void()> on_change);
    std::unique_ptr<ClipboardReader> open_reader();
    // The app id the last selection came from; nothing for our own copies
    // and for unknown apps.
    std::optional<std::string> owner_app();
    ClipboardWrite write(const ClipContent& content);

    // The grab is kept and made again whenever the extension reconnects.
    std::expected<void, std::string> grab(const KeyCombination& keys, std::function<void()> on_press);
    void ungrab();

    std::expected<void, std::string> send_keys(const std::vector<KeyStroke>& strokes);
    // The process of the focused window; nothing when unknown.
    std::optional<uint32_t> focused_process();

    struct Impl;

private:
    explicit ShellExtension(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace linux_desktop
}  // namespace stashwell
