// The Wayland session: a native client of compositors that give clipboard
// managers the data-control protocols (wlroots compositors such as sway and
// Hyprland, KDE Plasma). What the compositor offers is bound once at start,
// and what it lacks is said once, in the session's line.
#include <gio/gio.h>
#include <wayland-client.h>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "kde_shortcuts.h"
#include "session.h"
#include "wl_clipboard.h"
#include "wl_connection.h"
#include "wl_keys.h"
#include "wl_toplevels.h"

namespace stashwell::linux_desktop {

namespace {

using namespace wayland;

class WaylandSession final : public DesktopSession {
public:
    WaylandSession(std::unique_ptr<Connection> connection, wl_seat* seat) : connection_(std::move(connection)), seat_(seat) {
        toplevels_ = open_toplevels(*connection_);
        Toplevels* toplevels = toplevels_.get();
        clipboard_ = open_clipboard(*connection_, seat_, [toplevels]() -> std::optional<std::string> {
            return toplevels ? toplevels->active_app() : std::nullopt;
        });
        keys_ = open_keys(*connection_, seat_);
        shortcuts_ = KdeShortcuts::open();
        // The globals' first events (the current selection, the windows)
        // arrive before the thread takes over.
        connection_->roundtrip();
    }

    ~WaylandSession() override {
        shortcuts_.reset();
        connection_->stop();
        clipboard_.reset();
        keys_.reset();
        toplevels_.reset();
        if (seat_) wl_seat_destroy(seat_);
        connection_.reset();
    }

    // What the compositor gave and lacks, for the session's line.
    std::string note() const {
        std::vector<std::string> lacks;
        std::ostringstream line;
        if (clipboard_)
            line << "clipboard through " << clipboard_->protocol();
        else
            lacks.emplace_back("this compositor gives clipboard managers no access; copies are not recorded");
        if (clipboard_ && !toplevels_)
            lacks.emplace_back("it does not say which window is active, so the never-capture list cannot apply");
        if (!keys_) lacks.emplace_back("it takes no synthetic keys, so a paste copies the item and you press Ctrl+V");
        if (!shortcuts_)
            lacks.emplace_back("no program may take a key here: bind one to `stashwell --toggle` in the compositor");
        for (std::size_t i = 0; i < lacks.size(); ++i)
            line << (i == 0 ? (clipboard_ ? "; " : "") : "; ") << lacks[i];
        return line.str();
    }

    std::expected<void, std::string> start(std::function<void()> display_lost) override {
        display_lost_ = std::move(display_lost);
        connection_->start([this] {
            std::cerr << "Wayland display connection lost; quitting" << std::endl;
            g_main_context_invoke(
                nullptr,
                [](gpointer data) {
                    auto* self = static_cast<WaylandSession*>(data);
                    if (!self->lost_.exchange(true) && self->display_lost_) self->display_lost_();
                    return G_SOURCE_REMOVE;
                },
                this);
        });
        return {};
    }

    SessionTraits traits() const override {
        SessionTraits traits;
        traits.names_owner = toplevels_ != nullptr;
        traits.shortcut = shortcuts_ ? ShortcutWay::desktop_service : ShortcutWay::user_binding;
        traits.types_keys = keys_ != nullptr;
        // Not every compositor minimizes (sway does not); hiding always gives
        // the focus back.
        traits.minimizes = false;
        return traits;
    }

    std::expected<void, std::string> listen(std::function<void()> on_change) override {
        if (!clipboard_) return std::unexpected("this compositor gives clipboard managers no access");
        clipboard_->listen(std::move(on_change));
        return {};
    }
    std::unique_ptr<ClipboardReader> open_reader() override {
        if (!clipboard_) return nullptr;
        return clipboard_->open_reader();
    }
    std::optional<std::string> owner_name() override { return clipboard_ ? clipboard_->owner() : std::nullopt; }
    ClipboardWrite write(const ClipContent& content) override {
        return clipboard_ ? clipboard_->write(content) : ClipboardWrite::refused;
    }

    std::expected<void, std::string> register_shortcut(const KeyCombination& keys,
                                                       std::function<void()> on_press) override {
        // Without the desktop's service the user binds `stashwell --toggle`.
        if (!shortcuts_) return {};
        return shortcuts_->set(keys, std::move(on_press));
    }
    void unregister_shortcuts() override {
        if (shortcuts_) shortcuts_->clear();
    }

    std::expected<void, std::string> send_keys(const std::vector<KeyStroke>& strokes) override {
        if (!keys_) return std::unexpected("this compositor takes no synthetic keys");
        return keys_->send(strokes);
    }

    std::optional<uint64_t> active_window() override { return std::nullopt; }
    std::vector<std::pair<std::string, std::string>> window_environment() const override {
        return {{"GDK_BACKEND", "wayland"}};
    }
    bool light_theme() override { return true; }

private:
    std::unique_ptr<Connection> connection_;
    wl_seat* seat_ = nullptr;
    std::unique_ptr<Toplevels> toplevels_;
    std::unique_ptr<Clipboard> clipboard_;
    std::unique_ptr<Keys> keys_;
    std::unique_ptr<KdeShortcuts> shortcuts_;
    std::function<void()> display_lost_;
    std::atomic<bool> lost_{false};
};

// Globals named here are treated as absent: for trying what the program
// does on a compositor without them.
void hide_globals(Connection& connection) {
    const char* hidden = std::getenv("STASHWELL_WAYLAND_HIDE");
    if (!hidden || !*hidden) return;
    std::string_view rest(hidden);
    while (!rest.empty()) {
        const auto cut = rest.find(',');
        connection.forget(rest.substr(0, cut));
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + 1);
    }
}

}  // namespace

std::expected<std::unique_ptr<DesktopSession>, std::string> open_wayland_session(const std::string& wayland_display,
                                                                                 std::string& note) {
    auto connection = Connection::open(wayland_display);
    if (!connection) return std::unexpected(connection.error());
    hide_globals(**connection);
    auto* seat = static_cast<wl_seat*>((*connection)->bind(wl_seat_interface, 1, 5));
    auto session = std::make_unique<WaylandSession>(std::move(*connection), seat);
    note = session->note();
    return session;
}

}  // namespace stashwell::linux_desktop
