// The in-memory desktop: a data folder chosen by the caller, a clock that
// tests can move forward, and events handed to a sink of the caller's. Used
// by the tests and by the headless host.
#pragma once

#include <atomic>
#include <optional>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "fake_clipboard.h"
#include "platform.h"

namespace stashwell {

class FakePlatform : public Platform {
public:
    using EventSink = std::function<void(std::string_view, const Json&)>;
    using UiRunner = std::function<void(std::function<void()>)>;

    explicit FakePlatform(std::filesystem::path data_folder);

    std::expected<std::filesystem::path, std::string> data_folder() override;
    int64_t now_unix() override;
    void emit(std::string_view event, const Json& payload) override;
    void run_on_ui_thread(std::function<void()> task) override;
    void post_to_ui_thread(std::function<void()> task) override;
    std::expected<void, std::string> start_clipboard_listener(std::function<void()> on_change) override;
    std::unique_ptr<ClipboardReader> open_clipboard() override;
    std::optional<std::string> clipboard_owner_path() override;
    ClipboardWrite write_clipboard_once(const ClipContent& content) override;
    void watch_clipboard_owner(std::function<void()> on_owner_gone) override;
    ClipboardWrite refill_clipboard_once(const ClipContent& content) override;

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
    DesktopLimits desktop_limits() override;
    void request_quit(int status) override;

    std::expected<void, std::string> start_file_drag(
        const std::vector<std::string>& paths, const std::vector<unsigned char>& image,
        std::function<void(std::expected<void, std::string>)> on_end) override;

    std::string_view host_platform() override;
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

    FakeClipboard& clipboard() { return clipboard_; }

    // --- What tests read and set; guarded by one mutex, so any thread. ---
    static constexpr uint64_t k_window_handle = 0x1001;
    static constexpr uint64_t k_other_app = 0x2002;

    struct Desktop {
        // Window
        bool window_exists = true;
        bool visible = true;  // created visible and focused
        bool minimized = false;
        bool refuse_minimize = false;
        uint64_t foreground = k_window_handle;
        // Shortcuts
        std::optional<KeyCombination> registered;
        std::function<void()> on_summon;
        std::vector<KeyCombination> held_elsewhere;
        // Keys and drags
        std::vector<std::vector<KeyStroke>> keystrokes;
        struct Drag {
            std::vector<std::string> paths;
            std::size_t image_bytes = 0;
            std::vector<unsigned char> image;
        };
        std::vector<Drag> drags;
        std::optional<std::string> drag_error;  // the next drags fail to start
        // Tray
        bool tray_exists = false;
        bool tray_fails = false;  // creation fails
        std::string tray_tooltip;
        std::vector<TrayItem> tray_items;
        std::optional<RgbaImage> tray_image;
        std::function<void(const std::string&)> on_tray_item;
        std::function<void()> on_tray_click;
        bool light_theme = false;
        DesktopLimits limits;
        std::optional<int> quit_status;
        // Clipboard writes
        bool clipboard_refuses = false;
        // Installation, sign-in start, Store
        std::string platform = "windows";  // the word host_platform answers
        PackageKind package = PackageKind::none;
        StartupTaskState task_state = StartupTaskState::disabled;
        bool task_fails_read = false, task_fails_enable = false, task_fails_disable = false;
        bool sign_in_enabled = false;
        bool sign_in_fails = false;
        int store_rating_asks = 0;
        bool store_rating_fails = false;
        std::vector<std::string> opened_links;
        bool links_fail = false;
    };
    // Runs `fn` with the desktop's state under its lock.
    template <class Fn>
    auto with_desktop(Fn&& fn) {
        std::lock_guard lock(desktop_mutex_);
        return fn(desktop_);
    }
    // Where a quit request goes (the host ends its loop); kept otherwise.
    void set_quit_handler(std::function<void(int)> handler);

    // Moves the clock `seconds` ahead and answers the new time; refuses a
    // move that would take it outside 0 to 2^63 - 1 seconds.
    std::expected<int64_t, std::string> advance_clock(int64_t seconds);
    // Where events go; by default they are kept in `events()`.
    void set_event_sink(EventSink sink);
    // How work reaches the UI thread; by default it runs on the caller.
    void set_ui_runner(UiRunner runner);
    // How work is queued for the UI thread without waiting; by default it
    // runs on the caller.
    void set_ui_poster(UiRunner poster);

    struct Event {
        std::string name;
        Json payload;
    };
    std::vector<Event> events();

private:
    std::filesystem::path data_folder_;
    FakeClipboard clipboard_;
    std::atomic<int64_t> clock_offset_{0};
    std::mutex mutex_;
    EventSink sink_;
    UiRunner ui_runner_;
    UiRunner ui_poster_;
    std::vector<Event> events_;
    std::mutex desktop_mutex_;
    Desktop desktop_;
    std::function<void(int)> quit_handler_;
};

}  // namespace stashwell
