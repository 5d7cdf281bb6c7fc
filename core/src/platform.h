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
};

}  // namespace stashwell
