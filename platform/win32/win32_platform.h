// The Windows desktop: the clipboard through Win32 (a message-only listener
// window, movable memory blocks), the foreground window and SendInput, global
// hot keys and the notification-area icon on the UI thread's message loop,
// the registry for the theme and the sign-in entry, and the roaming
// application-data folder.
//
// The window and its document are there when the options ask for them
// (the program does; most tests do not): a frame holding a WebView2 web view
// (win32_window.h). The OLE file drag (win32_dragout.cpp) and the Windows
// Runtime parts: the packaged startup task, the package's signature and
// local folder, the Store's rating box (winrt_calls.cpp).
//
// Thread safety: as the Platform interface says. The UI thread is the thread
// that calls `run_ui_loop`. No Windows header is included here.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform.h"

namespace stashwell {

// The window with the document (see win32_window.h).
struct Win32WindowOptions {
    // WebView2Loader.dll; empty: the one beside the program.
    std::filesystem::path loader;
    // The web view's profile folder; nothing: "WebView2" in the data folder.
    std::optional<std::filesystem::path> user_data;
    bool visible_at_start = true;
    // Dev tools, the context menu and the browser's accelerators.
    bool developer_build = false;
    // A call from the document; `answer` is called once, from any thread.
    std::function<void(std::string command, Json args, std::function<void(std::expected<Json, std::string>)> answer)>
        on_call;
    // The stored interface language ("en", "ar", "es", "fr" or "system").
    std::function<std::string()> language;
    // A link the window hands to the user's browser.
    std::function<void(const std::string&)> open_link;
};

struct Win32Options {
    // Replaces the roaming application-data folder (tests).
    std::optional<std::filesystem::path> data_folder;
    // Makes the window before `on_start` runs.
    std::optional<Win32WindowOptions> window = std::nullopt;
    // The session is ending (WM_ENDSESSION): the process may be ended as
    // soon as this returns, so the application ends here, on the UI thread.
    // Before it is called, queued UI tasks are dropped and the tray, hot key
    // and window callbacks are let go; the loop then ends with status 0
    // (unless the callback has ended the process itself).
    std::function<void()> on_session_end = nullptr;
};

class Win32Platform : public Platform {
public:
    using EventSink = std::function<void(std::string_view, const Json&)>;

    explicit Win32Platform(Win32Options options = {});
    // Stops the clipboard listener and joins its thread. The UI loop must
    // have returned.
    ~Win32Platform() override;
    Win32Platform(const Win32Platform&) = delete;
    Win32Platform& operator=(const Win32Platform&) = delete;

    // Runs the UI thread's message loop on the calling thread: creates the
    // hidden window that receives hot keys, tray messages and queued tasks,
    // runs `on_start` on it, then dispatches messages until `request_quit`.
    // Answers the quit status, or the error if the window cannot be made.
    std::expected<int, std::string> run_ui_loop(std::function<void()> on_start);

    // Ends the clipboard listener's thread and waits for it; its callback is
    // not called afterwards. For an owner of the callback's target that ends
    // before this backend (the destructor does it too).
    void stop_clipboard_listener();

    // Where events for the window's document go; dropped without a sink.
    void set_event_sink(EventSink sink);

    std::expected<std::filesystem::path, std::string> data_folder() override;
    int64_t now_unix() override;
    void emit(std::string_view event, const Json& payload) override;
    void run_on_ui_thread(std::function<void()> task) override;
    void post_to_ui_thread(std::function<void()> task) override;

    std::expected<void, std::string> start_clipboard_listener(std::function<void()> on_change) override;
    std::unique_ptr<ClipboardReader> open_clipboard() override;
    std::optional<std::string> clipboard_owner_path() override;
    ClipboardWrite write_clipboard_once(const ClipContent& content) override;

    bool has_window() override;
    std::expected<bool, std::string> window_visible() override;
    std::expected<bool, std::string> window_minimized() override;
    std::optional<uint64_t> window_handle() override;
    std::expected<void, std::string> show_window() override;
    std::expected<void, std::string> hide_window() override;
    std::expected<void, std::string> minimize_window() override;
    std::expected<void, std::string> unminimize_window() override;
    std::expected<void, std::string> focus_window() override;
    uint64_t foreground_window() override;

    std::expected<void, std::string> register_shortcut(const KeyCombination& keys,
                                                       std::function<void()> on_press) override;
    std::expected<void, std::string> unregister_all_shortcuts() override;
    std::expected<void, std::string> send_keys(const std::vector<KeyStroke>& strokes) override;

    std::expected<void, std::string> create_tray(const std::string& tooltip, const std::vector<TrayItem>& items,
                                                 const std::optional<RgbaImage>& image,
                                                 std::function<void(const std::string&)> on_item,
                                                 std::function<void()> on_left_click) override;
    bool has_tray() override;
    std::expected<void, std::string> set_tray_item_text(const std::string& id, const std::string& text) override;
    std::expected<void, std::string> set_tray_image(const RgbaImage& image) override;
    bool light_theme() override;
    void request_quit(int status) override;

    std::expected<void, std::string> start_file_drag(
        const std::vector<std::string>& paths, const std::vector<unsigned char>& image,
        std::function<void(std::expected<void, std::string>)> on_end) override;

    PackageKind package_kind() override;
    std::expected<std::filesystem::path, std::string> package_local_folder() override;
    std::expected<StartupTaskState, std::string> startup_task_state(const std::string& task_id) override;
    std::expected<StartupTaskState, std::string> request_enable_startup_task(const std::string& task_id) override;
    std::expected<void, std::string> disable_startup_task(const std::string& task_id) override;
    std::expected<bool, std::string> sign_in_entry_enabled() override;
    std::expected<void, std::string> enable_sign_in_entry() override;
    std::expected<void, std::string> disable_sign_in_entry() override;
    std::expected<std::string, std::string> request_store_rating() override;
    std::expected<void, std::string> open_link(const std::string& url) override;
    void show_start_failure(const std::string& text) override;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace stashwell
