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
#include <string>
#include <string_view>

#include "json.h"

namespace stashwell {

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
};

}  // namespace stashwell
