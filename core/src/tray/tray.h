// The tray icon and its menu (show, pause or resume, quit).
//
// While the window is put away, the tray icon is the program's only visible
// presence: it shows that capture is paused by drawing its glyph at two
// fifths of its opacity, and its pause item reads "pause" or "resume"
// accordingly. The menu starts with the embedded English texts; the window's
// document sends its own words with `set_tray_labels`.
//
// Thread safety: `create_tray`, `set_tray_labels` and the tray's own handlers
// run on the UI thread. `refresh_tray` may be called from any thread: on the
// UI thread it changes the tray at once; from any other thread it queues the
// change for the UI thread and returns without waiting, because the UI
// thread may itself be waiting for that thread (it joins the pause-expiry
// thread when the application ends). `labels` is the only lock taken here,
// always alone.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "command_types.h"
#include "platform.h"
#include "state/marked_lock.h"

namespace stashwell {

struct App;

// The tray's shared state, registered with the App by `create_tray` and kept
// until the application ends.
struct TrayMenu {
    // The menu items. The platform addresses an item by its id, so the id
    // is the item's handle.
    static constexpr const char* show_item = "show";
    static constexpr const char* pause_item = "pause";
    static constexpr const char* quit_item = "quit";
    // The pause label, then the resume label: what the pause item reads while
    // capture runs and while it is paused.
    MarkedLock<std::pair<std::string, std::string>> labels;
    // The thread that created the tray: the UI thread.
    std::thread::id ui_thread;
};

inline constexpr const char* k_tray_tooltip = "Stashwell";

// Creates the menu (show, pause, quit, with their English texts) and the
// icon, and registers the `TrayMenu`. An error means start-up cannot go on;
// the App is then left without a tray.
std::expected<void, std::string> create_tray(App& app);

// The glyph for the current system theme (the dark glyph on a light theme,
// else the light one) as 8-bit RGBA; nothing when it does not decode. The
// theme is asked anew at every call.
std::optional<RgbaImage> tray_icon_image(App& app);

// The paused look: every pixel's alpha becomes a * 2 / 5, rounded down; the
// colours are left as they are.
void dim_for_pause(RgbaImage& image);

// Brings the tray in line with the pause as it is now: the pause item reads
// the pause or the resume label, and the icon is dimmed while capture is
// paused. A failure to change the tray is ignored; the next refresh tries
// again. Does nothing before the tray exists.
void refresh_tray(App& app);

CommandResult set_tray_labels(App& app, const Json& args);

}  // namespace stashwell
