// The in-memory desktop's window, shortcut, keys, tray, drag, installation
// and Store: each operation changes or reports `Desktop`, so tests can set
// up a situation and read back what the core did.
#include "capture/clip_content.h"
#include "fake_platform.h"

namespace stashwell {

namespace {

// Lambdas that end in `return ok();` deduce std::expected<void, std::string> from it, so they need
// no written return type; those with an error branch still name it.
std::expected<void, std::string> ok() { return {}; }

}  // namespace

// The checks run in order: busy comes before refused. open() gives no reader while hold_for's time
// has not run out, and the reader it does give is dropped at once, so it only probes.
ClipboardWrite FakePlatform::write_clipboard_once(const ClipContent& content) {
    if (!clipboard_.open()) return ClipboardWrite::busy;
    if (with_desktop([](Desktop& d) { return d.clipboard_refuses; })) return ClipboardWrite::refused;
    FakeClipboardContent written;
    // Each kind fills just its own field, so the written content offers a single format. Text gets
    // a terminating zero through units_of's default.
    switch (content.kind) {
        case ClipContent::Kind::text: written.text_units = FakeClipboardContent::units_of(content.text); break;
        case ClipContent::Kind::image: written.bitmap = content.image; break;
        case ClipContent::Kind::files: written.files = content.files; break;
    }
    // Our own writes have no source application, as on the real desktops.
    clipboard_.put(std::move(written));  // the listener hears our own writes too
    return ClipboardWrite::written;
}

// The owner-gone listener hears only FakeClipboard::owner_quits, never put or replace_silently.
void FakePlatform::watch_clipboard_owner(std::function<void()> on_owner_gone) {
    clipboard_.set_owner_gone_listener(std::move(on_owner_gone));
}

// Writes only when nothing is offered at all: no text, files, bitmap or mark. After owner_quits,
// for example, the clipboard holds default content and is empty, so the write goes ahead. It then
// meets the same busy and refused checks.
ClipboardWrite FakePlatform::refill_clipboard_once(const ClipContent& content) {
    if (!clipboard_.empty()) return ClipboardWrite::refused;  // copied over meanwhile
    return write_clipboard_once(content);
}

bool FakePlatform::has_window() {
    return with_desktop([](Desktop& d) { return d.window_exists; });
}
std::expected<bool, std::string> FakePlatform::window_visible() {
    return with_desktop([](Desktop& d) { return d.visible; });
}
std::expected<bool, std::string> FakePlatform::window_minimized() {
    return with_desktop([](Desktop& d) { return d.minimized; });
}
// The handle exists only while window_exists is set. It is the fixed k_window_handle, so tests can
// compare it with foreground_window.
std::optional<uint64_t> FakePlatform::window_handle() {
    return with_desktop([](Desktop& d) { return d.window_exists ? std::optional<uint64_t>(k_window_handle) : std::nullopt; });
}
std::expected<void, std::string> FakePlatform::show_window() {
    return with_desktop([](Desktop& d) {
        d.visible = true;
        return ok();
    });
}
// Focus passes to k_other_app only if the window held it. A hide while another application is in
// front leaves that one in front.
std::expected<void, std::string> FakePlatform::hide_window() {
    return with_desktop([](Desktop& d) {
        d.visible = false;
        if (d.foreground == k_window_handle) d.foreground = k_other_app;  // the previous application comes back
        return ok();
    });
}
// With refuse_minimize set, nothing changes, not even the foreground.
std::expected<void, std::string> FakePlatform::minimize_window() {
    return with_desktop([](Desktop& d) -> std::expected<void, std::string> {
        if (d.refuse_minimize) return std::unexpected(std::string("the window would not minimise"));
        d.minimized = true;
        if (d.foreground == k_window_handle) d.foreground = k_other_app;
        return {};
    });
}
std::expected<void, std::string> FakePlatform::unminimize_window() {
    return with_desktop([](Desktop& d) {
        d.minimized = false;
        return ok();
    });
}
// Fails while the window is hidden or minimized. A summon must show and unminimize it before it
// can take focus.
std::expected<void, std::string> FakePlatform::focus_window() {
    return with_desktop([](Desktop& d) -> std::expected<void, std::string> {
        if (!d.visible || d.minimized) return std::unexpected(std::string("the window cannot take focus now"));
        d.foreground = k_window_handle;
        return {};
    });
}
uint64_t FakePlatform::foreground_window() {
    return with_desktop([](Desktop& d) { return d.foreground; });
}

// Every combination in held_elsewhere is checked with ==. On success the one registration and its
// callback replace any earlier pair, so the fake keeps a single shortcut at a time.
std::expected<void, std::string> FakePlatform::register_shortcut(const KeyCombination& keys,
                                                                 std::function<void()> on_press) {
    return with_desktop([&](Desktop& d) -> std::expected<void, std::string> {
        for (const auto& held : d.held_elsewhere)
            if (held == keys) return std::unexpected(std::string("the combination is registered by another application"));
        d.registered = keys;
        d.on_summon = std::move(on_press);
        return {};
    });
}
// Clears the combination and the callback together, so a press can no longer reach an old handler.
std::expected<void, std::string> FakePlatform::unregister_all_shortcuts() {
    return with_desktop([](Desktop& d) {
        d.registered.reset();
        d.on_summon = nullptr;
        return ok();
    });
}
// Each call is recorded as one entry. Tests therefore see how the strokes were grouped per call,
// not just their sequence.
std::expected<void, std::string> FakePlatform::send_keys(const std::vector<KeyStroke>& strokes) {
    return with_desktop([&](Desktop& d) {
        d.keystrokes.push_back(strokes);
        return ok();
    });
}

// With tray_fails set, any earlier tray state stays as it was. Otherwise every field is
// overwritten, callbacks included.
std::expected<void, std::string> FakePlatform::create_tray(const std::string& tooltip,
                                                           const std::vector<TrayItem>& items,
                                                           const std::optional<RgbaImage>& image,
                                                           std::function<void(const std::string&)> on_item,
                                                           std::function<void()> on_left_click) {
    return with_desktop([&](Desktop& d) -> std::expected<void, std::string> {
        if (d.tray_fails) return std::unexpected(std::string("the notification area refused the icon"));
        d.tray_exists = true;
        d.tray_tooltip = tooltip;
        d.tray_items = items;
        d.tray_image = image;
        d.on_tray_item = std::move(on_item);
        d.on_tray_click = std::move(on_left_click);
        return {};
    });
}
bool FakePlatform::has_tray() {
    return with_desktop([](Desktop& d) { return d.tray_exists; });
}
// Only the first item with a matching id is changed. An unknown id gives an error that names it.
std::expected<void, std::string> FakePlatform::set_tray_item_text(const std::string& id, const std::string& text) {
    return with_desktop([&](Desktop& d) -> std::expected<void, std::string> {
        for (auto& item : d.tray_items)
            if (item.id == id) {
                item.text = text;
                return {};
            }
        return std::unexpected("no tray menu item " + id);
    });
}
std::expected<void, std::string> FakePlatform::set_tray_image(const RgbaImage& image) {
    return with_desktop([&](Desktop& d) {
        d.tray_image = image;
        return ok();
    });
}
bool FakePlatform::light_theme() {
    return with_desktop([](Desktop& d) { return d.light_theme; });
}

DesktopLimits FakePlatform::desktop_limits() {
    return with_desktop([](Desktop& d) { return d.limits; });
}
void FakePlatform::set_quit_handler(std::function<void(int)> handler) {
    std::lock_guard lock(desktop_mutex_);
    quit_handler_ = std::move(handler);
}
// The status is recorded before the handler runs. The handler is copied under the lock and called
// after it is released, so a handler that takes desktop_mutex_ again does not block on the
// non-recursive mutex.
void FakePlatform::request_quit(int status) {
    std::function<void(int)> handler;
    {
        std::lock_guard lock(desktop_mutex_);
        desktop_.quit_status = status;
        handler = quit_handler_;
    }
    if (handler) handler(status);
}

// Each drag is recorded with its paths, the image's byte count and the image itself.
std::expected<void, std::string> FakePlatform::start_file_drag(
    const std::vector<std::string>& paths, const std::vector<unsigned char>& image,
    std::function<void(std::expected<void, std::string>)> on_end) {
    auto started = with_desktop([&](Desktop& d) -> std::expected<void, std::string> {
        if (d.drag_error) return std::unexpected(*d.drag_error);
        d.drags.push_back({paths, image.size(), image});
        return {};
    });
    // A failed start returns the error without calling on_end. A successful one calls on_end
    // synchronously with success before start_file_drag returns.
    if (!started) return started;
    on_end({});  // the fake drop happens at once
    return {};
}

// Both answers are string literals with static storage, so the view never dangles. Any platform
// other than "linux", an empty one included, reports "windows".
std::string_view FakePlatform::host_platform() {
    // A word that lives as long as the program, whichever the test chose.
    return with_desktop([](Desktop& d) -> std::string_view { return d.platform == "linux" ? "linux" : "windows"; });
}
PackageKind FakePlatform::package_kind() {
    return with_desktop([](Desktop& d) { return d.package; });
}
// Any package kind other than none gets a fixed folder under data_folder_. Nothing here creates
// that folder or checks that it exists.
std::expected<std::filesystem::path, std::string> FakePlatform::package_local_folder() {
    if (package_kind() == PackageKind::none) return std::unexpected(std::string("the process has no package identity"));
    return data_folder_ / "package-local";
}
std::expected<StartupTaskState, std::string> FakePlatform::startup_task_state(const std::string&) {
    return with_desktop([](Desktop& d) -> std::expected<StartupTaskState, std::string> {
        if (d.task_fails_read) return std::unexpected(std::string("the startup task could not be found"));
        return d.task_state;
    });
}
// Only disabled becomes enabled. Every other state is returned as it stands.
std::expected<StartupTaskState, std::string> FakePlatform::request_enable_startup_task(const std::string&) {
    return with_desktop([](Desktop& d) -> std::expected<StartupTaskState, std::string> {
        if (d.task_fails_enable) return std::unexpected(std::string("the request was refused"));
        // The user's or a policy's choice stands; the program cannot undo it.
        if (d.task_state == StartupTaskState::disabled) d.task_state = StartupTaskState::enabled;
        return d.task_state;
    });
}
// Only enabled becomes disabled. Any other state is left alone and still counts as success.
std::expected<void, std::string> FakePlatform::disable_startup_task(const std::string&) {
    return with_desktop([](Desktop& d) -> std::expected<void, std::string> {
        if (d.task_fails_disable) return std::unexpected(std::string("the task could not be disabled"));
        if (d.task_state == StartupTaskState::enabled) d.task_state = StartupTaskState::disabled;
        return {};
    });
}
// sign_in_fails makes reading, enabling and disabling all fail, and the flag is left unchanged.
std::expected<bool, std::string> FakePlatform::sign_in_entry_enabled() {
    return with_desktop([](Desktop& d) -> std::expected<bool, std::string> {
        if (d.sign_in_fails) return std::unexpected(std::string("the Run key could not be read"));
        return d.sign_in_enabled;
    });
}
std::expected<void, std::string> FakePlatform::enable_sign_in_entry() {
    return with_desktop([](Desktop& d) -> std::expected<void, std::string> {
        if (d.sign_in_fails) return std::unexpected(std::string("access denied to the Run key"));
        d.sign_in_enabled = true;
        return {};
    });
}
std::expected<void, std::string> FakePlatform::disable_sign_in_entry() {
    return with_desktop([](Desktop& d) -> std::expected<void, std::string> {
        if (d.sign_in_fails) return std::unexpected(std::string("access denied to the Run key"));
        d.sign_in_enabled = false;
        return {};
    });
}
// The ask is counted before the failure check, so failed requests count too.
std::expected<std::string, std::string> FakePlatform::request_store_rating() {
    return with_desktop([](Desktop& d) -> std::expected<std::string, std::string> {
        ++d.store_rating_asks;
        if (d.store_rating_fails) return std::unexpected(std::string("the Store did not answer"));
        return std::string("Succeeded");
    });
}
// Links are recorded in call order, and only while links_fail is unset.
std::expected<void, std::string> FakePlatform::open_link(const std::string& url) {
    return with_desktop([&](Desktop& d) -> std::expected<void, std::string> {
        if (d.links_fail) return std::unexpected(std::string("the system cannot find the file specified"));
        d.opened_links.push_back(url);
        return {};
    });
}

}  // namespace stashwell
