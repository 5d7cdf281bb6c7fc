// The one narrow interface through which the core reaches the desktop.
//
// Each backend (platform/linux, platform/win32, platform/fake) implements it in
// its own folder; the core never includes an OS header. Everything is in the
// product's own terms: a data folder, a clock, events for the window, the UI
// thread. Capture and the giving-back features extend it with the clipboard,
// window, tray, shortcut and key operations they need.
//
// Thread safety: every member may be called from any thread unless it says
// otherwise.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json.h"

namespace stashwell {

// The clipboard, opened for one read. Closing happens when the object is
// destroyed, so the clipboard is never left open on any path.
class ClipboardReader {
public:
    virtual ~ClipboardReader() = default;

    // Registered formats, by name (the privacy marks).
    virtual bool has_format(std::string_view name) = 0;
    // The bytes of a registered format's block; nothing when its handle is
    // null or its block cannot be locked.
    virtual std::optional<std::vector<unsigned char>> format_bytes(std::string_view name) = 0;

    // A file list (drop handle). `files` gives nothing when the handle is
    // null or invalid; empty entries are already left out.
    virtual bool has_files() = 0;
    virtual std::optional<std::vector<std::string>> files() = 0;

    // Unicode text, already converted to UTF-8 (up to the first zero unit,
    // at most the block's size); nothing when its block cannot be read.
    virtual bool has_text() = 0;
    virtual std::optional<std::string> text() = 0;

    // The bytes of a device-independent bitmap (the plain format, else the
    // version-5 one); nothing when neither can be read.
    virtual std::optional<std::vector<unsigned char>> bitmap() = 0;
};

struct ClipContent;

// Outcome of one attempt to put content on the clipboard.
enum class ClipboardWrite {
    written,  // the clipboard now holds exactly the content
    busy,     // another application holds it open: worth another try
    refused   // it could not be emptied or would not take the data
};

// A global key combination: modifiers and one key, named by its W3C
// `KeyboardEvent.code` (for example "KeyV", "Digit1", "Backquote", "F8").
struct KeyCombination {
    bool control = false;
    bool alt = false;
    bool shift = false;
    bool super = false;  // the Windows key
    std::string code;
    bool operator==(const KeyCombination&) const = default;
};

// One synthetic key event, by Windows virtual-key code.
struct KeyStroke {
    uint16_t virtual_key = 0;
    bool up = false;
};

// An RGBA picture, 8 bits per channel, rows top to bottom.
struct RgbaImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<unsigned char> pixels;  // width * height * 4 bytes
};

struct TrayItem {
    std::string id;
    std::string text;
};

// How the program was installed.
enum class PackageKind {
    none,         // unpackaged
    sideloaded,   // has package identity, not signed by the Store
    store         // installed from the Store
};

// The startup task's states, as the packaged-install facility reports them.
enum class StartupTaskState : int {
    disabled = 0,
    disabled_by_user = 1,
    enabled = 2,
    disabled_by_policy = 3,
    enabled_by_policy = 4
};

// What the desktop session does not allow, for the document's hints and
// for the paste. Every desktop allows everything unless its backend says
// otherwise.
struct DesktopLimits {
    bool names_owner = true;          // the program a copy came from can be named
    bool user_binds_shortcut = false;  // programs may not take keys: the user binds the summon command
    bool types_keys = true;           // synthetic keys reach the window in front
};

class Platform {
public:
    virtual ~Platform() = default;

    // The per-user application data folder (it may not exist yet).
    virtual std::expected<std::filesystem::path, std::string> data_folder() = 0;

    // Whole Unix seconds now; a clock before 1970 reads 0.
    virtual int64_t now_unix() = 0;

    // Hands an event to the window's document. Never waits for the document;
    // an event nobody listens to is lost, and a failure to deliver is dropped.
    virtual void emit(std::string_view event, const Json& payload) = 0;

    // Runs `task` on the UI thread and returns when it has run. Called from
    // any thread but the UI thread.
    virtual void run_on_ui_thread(std::function<void()> task) = 0;

    // Queues `task` to run on the UI thread and returns at once, without
    // waiting for it. For threads that the UI thread may be waiting for
    // (joining them at shutdown): waiting on the UI thread from there could
    // deadlock. A task still queued when the event loop ends never runs, so a
    // task must not assume the application still exists when it runs.
    virtual void post_to_ui_thread(std::function<void()> task) = 0;

    // --- Clipboard ---

    // Starts the backend's listener, which calls `on_change` (from its own
    // thread) each time the clipboard changes. Called once. An error means
    // capture never happens in this run; everything else goes on.
    virtual std::expected<void, std::string> start_clipboard_listener(std::function<void()> on_change) = 0;

    // One attempt to open the clipboard for reading; nothing when another
    // application holds it.
    virtual std::unique_ptr<ClipboardReader> open_clipboard() = 0;

    // The full path (or file name) of the executable of the process that
    // owns the clipboard now; nothing when there is no owner or it cannot be
    // found.
    virtual std::optional<std::string> clipboard_owner_path() = 0;

    // One attempt to open, empty and fill the clipboard with exactly one
    // format for `content`, closing it again on every path.
    virtual ClipboardWrite write_clipboard_once(const ClipContent& content) = 0;

    // Where the clipboard empties when the program that filled it quits (X11),
    // the backend calls `on_owner_gone` from its own thread each time that
    // happens, so the core can put the copy back; elsewhere it is never
    // called. Called once, before the listener starts.
    virtual void watch_clipboard_owner(std::function<void()> on_owner_gone) { (void)on_owner_gone; }

    // Like write_clipboard_once, but only while the clipboard is still empty
    // after its owner went away: refused once anything else owns it.
    virtual ClipboardWrite refill_clipboard_once(const ClipContent& content) {
        (void)content;
        return ClipboardWrite::refused;
    }

    // --- The window (label `main`) --- UI thread only.

    virtual bool has_window() = 0;
    virtual std::expected<bool, std::string> window_visible() = 0;
    virtual std::expected<bool, std::string> window_minimized() = 0;
    // The window's native handle as a number; nothing when it has none.
    virtual std::optional<uint64_t> window_handle() = 0;
    virtual std::expected<void, std::string> show_window() = 0;
    virtual std::expected<void, std::string> hide_window() = 0;
    virtual std::expected<void, std::string> minimize_window() = 0;
    virtual std::expected<void, std::string> unminimize_window() = 0;
    virtual std::expected<void, std::string> focus_window() = 0;

    // The native handle of the window in front now (0: none). Any thread.
    virtual uint64_t foreground_window() = 0;

    // --- Global shortcut --- UI thread only.

    // Registers `keys`; `on_press` runs on the UI thread at each press (not
    // on release). The error is the system's reason (held elsewhere,
    // reserved).
    virtual std::expected<void, std::string> register_shortcut(const KeyCombination& keys,
                                                               std::function<void()> on_press) = 0;
    virtual std::expected<void, std::string> unregister_all_shortcuts() = 0;

    // --- Synthetic input --- any thread.
    virtual std::expected<void, std::string> send_keys(const std::vector<KeyStroke>& strokes) = 0;

    // --- Tray --- UI thread only.

    // Creates the notification-area icon with its tooltip, menu items (in
    // order) and image (nothing: the application's own icon). `on_item`
    // gets the id of a chosen item; `on_left_click` runs when the left
    // button is released over the icon.
    virtual std::expected<void, std::string> create_tray(const std::string& tooltip,
                                                         const std::vector<TrayItem>& items,
                                                         const std::optional<RgbaImage>& image,
                                                         std::function<void(const std::string&)> on_item,
                                                         std::function<void()> on_left_click) = 0;
    virtual bool has_tray() = 0;
    virtual std::expected<void, std::string> set_tray_item_text(const std::string& id, const std::string& text) = 0;
    virtual std::expected<void, std::string> set_tray_image(const RgbaImage& image) = 0;

    // True when the system uses the light theme (dark glyphs read better).
    virtual bool light_theme() = 0;

    // What this desktop session does not allow. Any thread.
    virtual DesktopLimits desktop_limits() { return {}; }

    // Asks the event loop to end with `status` (the quit item).
    virtual void request_quit(int status) = 0;

    // --- Drag out --- UI thread only.

    // Starts a copy-only file drag of `paths` from the window with `image`
    // (a PNG or BMP file's bytes) under the cursor. `on_end` is called once
    // when the drag has ended (dropped or cancelled), with an error text if
    // it failed. An error here means the drag did not start.
    virtual std::expected<void, std::string> start_file_drag(
        const std::vector<std::string>& paths, const std::vector<unsigned char>& image,
        std::function<void(std::expected<void, std::string>)> on_end) = 0;

    // --- Installation and the Store --- any thread.

    // The desktop's word for the document ("windows", "linux"): it picks the
    // forms of its texts that name the system, and what it offers there. The
    // texts are written for Windows unless a backend says otherwise.
    virtual std::string_view host_platform() { return "windows"; }
    virtual PackageKind package_kind() = 0;
    // The package's own local data folder (packaged installs only).
    virtual std::expected<std::filesystem::path, std::string> package_local_folder() = 0;

    // The packaged install's startup task (by identifier).
    virtual std::expected<StartupTaskState, std::string> startup_task_state(const std::string& task_id) = 0;
    virtual std::expected<StartupTaskState, std::string> request_enable_startup_task(const std::string& task_id) = 0;
    virtual std::expected<void, std::string> disable_startup_task(const std::string& task_id) = 0;

    // The unpackaged install's sign-in entry.
    virtual std::expected<bool, std::string> sign_in_entry_enabled() = 0;
    virtual std::expected<void, std::string> enable_sign_in_entry() = 0;
    virtual std::expected<void, std::string> disable_sign_in_entry() = 0;

    // Shows the Store's own rate-and-review box over the window and waits
    // for it; answers the status the Store gave. Blocking: not on the UI
    // thread.
    virtual std::expected<std::string, std::string> request_store_rating() = 0;
    // Opens a link with the system's handler (the Store app for a Store
    // link) without waiting for it.
    virtual std::expected<void, std::string> open_link(const std::string& url) = 0;

    // --- Start-up failure --- any thread.

    // Tells the user that the program cannot start, in the desktop's own
    // message (a windowed program's standard error has no reader), and
    // returns once it is shown or could not be. `text` is the whole report.
    // Backends without such a message leave it to standard error.
    virtual void show_start_failure(const std::string& text) { (void)text; }
};

}  // namespace stashwell
