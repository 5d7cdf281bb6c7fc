// The X11 session: the CLIPBOARD selection (XClipboard), the key grab,
// XTest keys, the window in front and XSETTINGS (XDesktop), with the UI
// connection's events on the GLib loop.
#include <gio/gio.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <iostream>

#include "desktop_app.h"
#include "session.h"
#include "x_clipboard.h"
#include "x_desktop.h"
#include "x_errors.h"

namespace stashwell::linux_desktop {

namespace {

bool connection_closed(int fd) {
    char byte;
    return recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

class X11Session;

// The UI connection's X events on the GLib loop: Xlib may hold events it
// already read, so readiness is "queued or readable".
struct XSource {
    GSource source;
    GPollFD poll;
    X11Session* session;
};

class X11Session final : public DesktopSession {
public:
    X11Session(std::unique_ptr<XDesktop> desktop, std::unique_ptr<XClipboard> clipboard)
        : desktop_(std::move(desktop)), clipboard_(std::move(clipboard)) {}

    ~X11Session() override {
        if (source_) {
            g_source_destroy(source_);
            g_source_unref(source_);
        }
        if (lost_) {
            // Any request on a dead connection ends in Xlib's fatal handler;
            // the process is ending, so the connections are simply left.
            (void)clipboard_.release();
            (void)desktop_.release();
            return;
        }
        desktop_->ungrab_all();
        clipboard_.reset();
        desktop_.reset();
    }

    std::expected<void, std::string> start(std::function<void()> display_lost) override {
        display_lost_ = std::move(display_lost);
        source_ = g_source_new(&k_funcs, sizeof(XSource));
        auto* xs = reinterpret_cast<XSource*>(source_);
        xs->session = this;
        xs->poll.fd = desktop_->connection_fd();
        xs->poll.events = G_IO_IN | G_IO_HUP | G_IO_ERR;
        g_source_add_poll(source_, &xs->poll);
        g_source_attach(source_, nullptr);
        // A display lost on the clipboard's own connection quits the same way.
        clipboard_->on_connection_lost([this] {
            say_lost();
            g_main_context_invoke(
                nullptr,
                [](gpointer data) {
                    static_cast<X11Session*>(data)->report_lost();
                    return G_SOURCE_REMOVE;
                },
                this);
        });
        return {};
    }

    SessionTraits traits() const override { return {}; }

    std::expected<void, std::string> listen(std::function<void()> on_change) override {
        clipboard_->listen(std::move(on_change));
        return {};
    }
    std::unique_ptr<ClipboardReader> open_reader() override { return clipboard_->open_reader(); }
    std::optional<std::string> owner_name() override { return clipboard_->owner_path(); }
    ClipboardWrite write(const ClipContent& content) override { return clipboard_->write(content); }
    void watch_owner(std::function<void()> on_owner_gone) override {
        clipboard_->on_owner_gone(std::move(on_owner_gone));
    }
    ClipboardWrite refill(const ClipContent& content) override {
        return clipboard_->write(content, XClipboard::WriteWhen::empty);
    }

    std::expected<void, std::string> register_shortcut(const KeyCombination& keys,
                                                       std::function<void()> on_press) override {
        return desktop_->grab(keys, std::move(on_press));
    }
    void unregister_shortcuts() override { desktop_->ungrab_all(); }

    std::expected<void, std::string> send_keys(const std::vector<KeyStroke>& strokes) override {
        return desktop_->send_keys(strokes);
    }

    std::optional<uint64_t> active_window() override { return desktop_->active_window(); }
    // The window program stays on X11 too, so the window and the keys typed
    // into the window in front meet on one display.
    std::vector<std::pair<std::string, std::string>> window_environment() const override {
        return {{"GDK_BACKEND", "x11"}};
    }

    bool light_theme() override { return desktop_->light_theme(); }

    // Either connection can notice first; the line is said once.
    static void say_lost() {
        static std::atomic<bool> said{false};
        if (!said.exchange(true)) std::cerr << "X display connection lost; quitting" << std::endl;
    }

private:
    static gboolean prepare(GSource* source, gint* timeout) {
        *timeout = -1;
        auto* s = reinterpret_cast<XSource*>(source);
        return !s->session->lost_ && s->session->desktop_->events_queued();
    }
    static gboolean check(GSource* source) {
        auto* s = reinterpret_cast<XSource*>(source);
        if (s->session->lost_) return FALSE;
        return (s->poll.revents != 0) || s->session->desktop_->events_queued();
    }
    static gboolean dispatch(GSource* source, GSourceFunc, gpointer) {
        auto* s = reinterpret_cast<XSource*>(source);
        if ((s->poll.revents & (G_IO_HUP | G_IO_ERR | G_IO_IN)) && connection_closed(s->poll.fd)) {
            // The session's display is gone: quit in order.
            say_lost();
            s->session->report_lost();
            return G_SOURCE_REMOVE;
        }
        s->session->desktop_->dispatch_events();
        return G_SOURCE_CONTINUE;
    }
    static inline GSourceFuncs k_funcs = {prepare, check, dispatch, nullptr, nullptr, nullptr};

    void report_lost() {
        if (lost_) return;
        lost_ = true;
        if (display_lost_) display_lost_();
    }

    std::unique_ptr<XDesktop> desktop_;
    std::unique_ptr<XClipboard> clipboard_;
    GSource* source_ = nullptr;
    std::function<void()> display_lost_;
    std::atomic<bool> lost_{false};
};

}  // namespace

std::expected<std::unique_ptr<DesktopSession>, std::string> open_x11_session(const std::string& display) {
    install_x_error_handlers([] {
        X11Session::say_lost();
        end_anyway_after(std::chrono::seconds(3), 0);
    });
    auto desktop = XDesktop::open(display);
    if (!desktop) return std::unexpected(desktop.error());
    auto clipboard = XClipboard::open(display);
    if (!clipboard) return std::unexpected(clipboard.error());
    return std::make_unique<X11Session>(std::move(*desktop), std::move(*clipboard));
}

}  // namespace stashwell::linux_desktop
