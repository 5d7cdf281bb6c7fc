// The desktop session the background program runs in, and what differs
// between the kinds of session: the clipboard (watch, read, write), the name
// of the program a copy came from, the summon shortcut, the synthetic Ctrl+V
// of a paste, and handing the focus to the window program.
//
// Everything else (the tray, the window program and its channel, the data
// folder, the sign-in entry) is the same in every session and stays in
// LinuxPlatform, which holds exactly one DesktopSession.
//
// Kinds: X11 (also an XWayland fallback), Wayland compositors that give
// clipboard managers the data-control protocols (wlroots, KDE), and GNOME
// Shell through its companion extension. `choose_session_kind` decides from
// the environment; `open_session` opens the chosen kind and says on stderr,
// in one line, which it is and what it lacks.
//
// Thread safety: each member says where it may be called. No X, Wayland or
// D-Bus header is visible here.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform.h"

namespace stashwell {

struct ClipContent;

namespace linux_desktop {

// How the summon shortcut reaches the program in this session.
enum class ShortcutWay {
    grab,             // the program grabs the keys itself (X11)
    desktop_service,  // the desktop's global shortcuts service calls back (KDE, a GNOME extension)
    user_binding      // the user binds `stashwell --toggle` in the compositor (sway, Hyprland)
};

// What the session can do, for Settings and for the paste.
struct SessionTraits {
    // The clipboard's owner can be named, so the never-capture list applies.
    bool names_owner = true;
    ShortcutWay shortcut = ShortcutWay::grab;
    // A synthetic Ctrl+V reaches the window in front; else the user presses it.
    bool types_keys = true;
    // The window can be minimized; else a paste hides it to give the focus back.
    bool minimizes = true;
};

class DesktopSession {
public:
    virtual ~DesktopSession() = default;

    // UI thread, once, right after opening: joins the calling thread's GLib
    // main loop (the default context). `display_lost` runs once on the UI
    // thread when the connection to the display server is gone; the program
    // then quits in order.
    virtual std::expected<void, std::string> start(std::function<void()> display_lost) = 0;

    virtual SessionTraits traits() const = 0;

    // --- Clipboard: any thread ---

    // `on_change` runs (on a thread of the session's own) at every new
    // clipboard selection. Called once. An error means no capture in this run.
    virtual std::expected<void, std::string> listen(std::function<void()> on_change) = 0;
    // The selection as it is now, for one read; each read has a time limit.
    virtual std::unique_ptr<ClipboardReader> open_reader() = 0;
    // The program the current selection came from: an executable's path, or
    // an application id where the session knows only that. Nothing for no
    // owner, ourselves, or not known.
    virtual std::optional<std::string> owner_name() = 0;
    // Takes the selection with `content`, served for as long as we hold it.
    virtual ClipboardWrite write(const ClipContent& content) = 0;
    // `on_owner_gone` runs (on the session's own thread) when the program
    // that owned the selection went away and left it empty. Sessions that
    // cannot tell never call it.
    virtual void watch_owner(std::function<void()> on_owner_gone) { (void)on_owner_gone; }
    // Like `write`, but only while the selection is still empty after its
    // owner went away; refused once anything else owns it.
    virtual ClipboardWrite refill(const ClipContent& content) {
        (void)content;
        return ClipboardWrite::refused;
    }

    // --- Summon shortcut: UI thread ---

    // `on_press` runs on the UI thread at each press. With ShortcutWay::user_binding
    // nothing can be registered: this succeeds and does nothing.
    virtual std::expected<void, std::string> register_shortcut(const KeyCombination& keys,
                                                               std::function<void()> on_press) = 0;
    virtual void unregister_shortcuts() = 0;

    // --- Paste: any thread ---
    virtual std::expected<void, std::string> send_keys(const std::vector<KeyStroke>& strokes) = 0;

    // --- The window hand-off ---

    // Any thread: the window in front now as the session names it (0: none);
    // nothing when the session cannot tell, and the window program's own
    // report of its focus is used instead.
    virtual std::optional<uint64_t> active_window() = 0;
    // UI thread: a token that lets the window program take the focus at its
    // next show (xdg-activation), when the session can make one.
    virtual std::optional<std::string> activation_token() { return std::nullopt; }
    // Variables set for the window program (the toolkit backend to use).
    virtual std::vector<std::pair<std::string, std::string>> window_environment() const { return {}; }

    // Any thread: the desktop's theme is light.
    virtual bool light_theme() = 0;

    // UI thread, once, after `start`: `show` puts a notice (a catalogue
    // error) in the window. The session calls it, on the UI thread, when the
    // desktop lacks something Stashwell needs and the user can fix it.
    virtual void on_notice(std::function<void(std::string)> show) { (void)show; }
};

enum class SessionKind { x11, wayland, gnome };

// The environment variables the choice reads.
struct SessionEnvironment {
    std::string display;          // DISPLAY
    std::string wayland_display;  // WAYLAND_DISPLAY
    std::string current_desktop;  // XDG_CURRENT_DESKTOP (colon-separated names)
};
SessionEnvironment session_environment();

// WAYLAND_DISPLAY: GNOME Shell (by XDG_CURRENT_DESKTOP) or another Wayland
// compositor; only DISPLAY: X11; neither: nothing.
std::optional<SessionKind> choose_session_kind(const SessionEnvironment& env);

// Opens the session of the chosen kind and writes the one stderr line about
// it. A Wayland session that cannot be reached falls back to X11 through
// XWayland when DISPLAY is set. The error says why no session could open.
std::expected<std::unique_ptr<DesktopSession>, std::string> open_session(const SessionEnvironment& env);

// Each kind's opener; the error says why it cannot be used. `note` collects
// what the session lacks, for the stderr line.
std::expected<std::unique_ptr<DesktopSession>, std::string> open_x11_session(const std::string& display);
std::expected<std::unique_ptr<DesktopSession>, std::string> open_wayland_session(const std::string& wayland_display,
                                                                                 std::string& note);
// GNOME Shell through Stashwell's extension (gnome/): needs the session bus.
std::expected<std::unique_ptr<DesktopSession>, std::string> open_gnome_session();

}  // namespace linux_desktop
}  // namespace stashwell
