// The Linux desktop as the core sees it: the background program's side.
//
// The UI thread is the GLib main loop of the calling thread. The clipboard,
// the summon shortcut, synthetic keys and the theme come from the desktop
// session (X11, Wayland or GNOME Shell: see session.h); the tray
// is a StatusNotifierItem on the session bus; the window is a separate
// program (stashwell-window) started on demand and spoken to over a private
// socket pair (see docs/architecture.md, "The window channel"). To the core
// there is always one window: while its program is not running it is a
// hidden window.
//
// No GLib, X or D-Bus header is visible here.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "platform.h"

namespace stashwell {

struct App;

namespace linux_desktop {

class DesktopSession;

struct LinuxOptions {
    std::filesystem::path window_program;  // stashwell-window
};

class LinuxPlatform final : public Platform {
public:
    // Takes the opened session onto this thread's main loop; the error says
    // why it cannot be used.
    static std::expected<std::unique_ptr<LinuxPlatform>, std::string> open(const LinuxOptions& options,
                                                                          std::unique_ptr<DesktopSession> session);
    ~LinuxPlatform() override;

    // Where bridge calls from the window go. Set once, before `run`.
    void attach(App& app);
    // Starts the window program now (the window shows at start).
    std::expected<void, std::string> start_window();
    // Runs the main loop until a quit; answers the exit status.
    int run();
    // After `run`: tells the window program to end and waits for it briefly,
    // then stops serving the UI thread (queued tasks are dropped).
    void shut_down_window();
    // Stops the tray and the session: shortcut, clipboard (after `App` is gone).
    void close_desktop();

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

    std::string_view host_platform() override { return "linux"; }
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
    explicit LinuxPlatform(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The per-user folders of the XDG base directory rules (the environment's
// value when it is an absolute path, else the default under HOME).
std::filesystem::path xdg_data_home();
std::filesystem::path xdg_config_home();
// The sign-in entry that starts `program`.
std::string autostart_entry(const std::filesystem::path& program);

}  // namespace linux_desktop
}  // namespace stashwell
