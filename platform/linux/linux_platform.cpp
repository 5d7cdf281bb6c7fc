/*
 * Runs the program's Linux desktop side: a GLib main loop on the UI thread, a task queue that
 * other threads feed through a wake pipe, and a separate window program reached over a socket pair
 * carrying one JSON object per line. Most LinuxPlatform methods forward to the DesktopSession for
 * the clipboard, shortcuts and typed keys, or to the window channel for showing, hiding and drags.
 * Lines from the window are state reports cached in WindowState, drag endings matched by token, or
 * bridge requests dispatched to the App, whose answers go back on the UI thread. `open` must run
 * on the thread that later calls `run`; `attach` supplies the App, and `shut_down_window` ends the
 * window and closes the queue so later tasks are dropped.
 */
#include "linux_platform.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <glib-unix.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "app.h"
#include "capture/clip_content.h"
#include "lib/commands.h"
#include "lib/request_line.h"
#include "pictures/picture.h"
#include "session.h"
#include "sni_tray.h"
#include "start_failure.h"
#include "summon_service.h"
#include "window/summon.h"

namespace stashwell::linux_desktop {

namespace {

// Names the data folder under XDG_DATA_HOME, the autostart file and the icon in the autostart
// entry.
constexpr const char* k_app_id = "com.quillmoorworks.stashwell";
// The window's handle and another window's, in sessions that name no
// windows (no X window id is this small).
constexpr uint64_t k_own_window = 1;
constexpr uint64_t k_other_window = 2;
// A line longer than this from the window is not a request we could serve.
constexpr std::size_t k_max_line = 64 * 1024 * 1024;

// Takes the variable only when it is an absolute path; otherwise it joins HOME, or "/" when HOME
// is unset or empty, with the fallback. Example: XDG_DATA_HOME="relative/dir" and HOME="/home/u"
// give "/home/u/.local/share".
std::filesystem::path env_dir(const char* name, const char* fallback_under_home) {
    if (const char* value = std::getenv(name); value && value[0] == '/') return value;
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home && *home ? home : "/") / fallback_under_home;
}

// The cached state the window reports about itself.
struct WindowState {
    bool visible = false;
    bool minimized = false;
    // Set only when the window's report carries an integer handle; `window_handle` falls back to
    // k_own_window while it is empty.
    std::optional<uint64_t> handle;
    // Copied into Impl::window_active on each report so other threads can read it without touching
    // this struct.
    bool active = false;
};

}  // namespace

std::filesystem::path xdg_data_home() { return env_dir("XDG_DATA_HOME", ".local/share"); }
std::filesystem::path xdg_config_home() { return env_dir("XDG_CONFIG_HOME", ".config"); }

// Two escaping passes; for a program path of /opt/a"b the first gives "/opt/a\"b" and the second
// gives "/opt/a\\"b", which the Exec line then holds.
std::string autostart_entry(const std::filesystem::path& program) {
    // Exec takes a quoted argument in which ", `, $ and \ are escaped; the
    // file's own string rules then double every backslash once more.
    std::string quoted = "\"";
    for (char c : program.string()) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    // Second pass: only backslashes are doubled here; quotes and the other escaped characters pass
    // through unchanged.
    std::string exec;
    for (char c : quoted) {
        if (c == '\\') exec += '\\';
        exec += c;
    }
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Stashwell\n"
           "Comment=Keeps what you copy\n"
           "Exec=" + exec + "\n"
           "Icon=" + std::string(k_app_id) + "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

// The state behind LinuxPlatform. GLib callbacks get a raw pointer to it, so the destructor
// removes every source it registered before the other members go.
struct LinuxPlatform::Impl {
    LinuxOptions options;
    std::unique_ptr<DesktopSession> session;
    // Copied from the session in `open`, so `desktop_limits` and `minimize_window` still read it
    // after `close_desktop` drops the session.
    SessionTraits traits;
    std::unique_ptr<SniTray> tray;
    std::unique_ptr<SummonService> summon_service;
    // The focus token of the summon being handled, for the window's next show.
    std::optional<std::string> activation_token;
    bool tray_absent = false;  // no session bus: running without a tray icon
    // The window's own report of its focus, for sessions that cannot name
    // the window in front (read from any thread).
    std::atomic<bool> window_active{false};
    // Null until `attach`; bridge requests from the window are dropped while it is null.
    App* app = nullptr;

    GMainLoop* loop = nullptr;
    std::thread::id ui_thread;
    // Set by `quit` and returned by `run` once the loop stops.
    int quit_status = 0;
    // The wake-pipe watch and the three signal handlers added in `open`.
    std::vector<guint> sources;

    // Tasks for the UI thread, woken through a pipe the loop watches.
    std::mutex queue_mutex;
    std::deque<std::function<void()>> queue;
    // Set by `shut_down_window`; after that `post` drops every task and `run_queue` stops.
    bool queue_closed = false;
    // Made nonblocking and close-on-exec in `open`; the loop watches [0] and `post` writes to [1].
    int wake_pipe[2] = {-1, -1};

    // The window program and its channel (UI thread only).
    GPid window_pid = 0;
    // -1 whenever no window program is connected; `window_running` is exactly this test.
    int channel = -1;
    guint channel_watch = 0;
    guint out_watch = 0;
    guint child_watch = 0;
    std::string in_buffer;
    std::string out_buffer;
    WindowState window;
    uint64_t next_drag = 1;
    // Drag callbacks waiting for the window's `drag_end`, keyed by the token sent with the drag.
    // Each one is removed before it is called, so it runs once, either on its `drag_end` or when
    // the channel closes.
    std::map<uint64_t, std::function<void(std::expected<void, std::string>)>> drags;
    bool said_no_window = false;
    // The session's notice: shown once, in the first window there is.
    std::optional<std::string> pending_notice;
    bool notice_shown = false;

    // Sources go first so no callback fires into a half-destroyed Impl; `close_channel` then fails
    // any drags still waiting.
    ~Impl() {
        for (guint id : sources) g_source_remove(id);
        close_channel("the program is ending");
        if (loop) g_main_loop_unref(loop);
        for (int fd : wake_pipe)
            if (fd >= 0) close(fd);
    }

    bool on_ui_thread() const { return std::this_thread::get_id() == ui_thread; }

    // The task is queued under the lock and the wake byte is written after it. A failed write is
    // ignored: a full pipe already holds unread bytes, so the loop still wakes.
    void post(std::function<void()> task) {
        {
            std::lock_guard lock(queue_mutex);
            if (queue_closed) return;
            queue.push_back(std::move(task));
        }
        const char byte = 1;
        (void)!write(wake_pipe[1], &byte, 1);
    }

    // Drains all the wake bytes first, then pops one task at a time and runs it outside the lock,
    // so a task may post again. Tasks posted during the pass run in the same pass.
    void run_queue() {
        char drain[64];
        while (read(wake_pipe[0], drain, sizeof drain) > 0) {
        }
        for (;;) {
            std::function<void()> task;
            {
                std::lock_guard lock(queue_mutex);
                if (queue.empty() || queue_closed) return;
                task = std::move(queue.front());
                queue.pop_front();
            }
            task();
        }
    }

    // Stores the status before stopping the loop, so `run` returns it.
    void quit(int status) {
        quit_status = status;
        if (loop) g_main_loop_quit(loop);
    }

    // --- The channel ---

    bool window_running() const { return channel >= 0; }

    // Drops the object silently when no window is connected; otherwise it appends a newline-ended
    // line and tries to write it at once.
    void send(const Json& object) {
        if (!window_running()) return;
        out_buffer += json_line(object);
        out_buffer += '\n';
        flush();
    }

    // Writes as much as the nonblocking socket takes. On EAGAIN the rest stays buffered and a
    // single G_IO_OUT watch is added, with out_watch preventing a second one. MSG_NOSIGNAL makes a
    // closed peer return EPIPE instead of raising SIGPIPE.
    void flush() {
        while (!out_buffer.empty()) {
            const ssize_t n = ::send(channel, out_buffer.data(), out_buffer.size(), MSG_NOSIGNAL);
            if (n > 0) {
                out_buffer.erase(0, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            if (n < 0 && errno == EINTR) continue;
            return;  // broken: the read side notices the end
        }
        if (!out_buffer.empty() && !out_watch) {
            out_watch = g_unix_fd_add(channel, G_IO_OUT, on_writable, this);
        }
    }

    // out_watch is cleared before flushing so `flush` can add a fresh watch if the socket is still
    // full; this one removes itself.
    static gboolean on_writable(gint, GIOCondition, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        self->out_watch = 0;
        self->flush();
        return G_SOURCE_REMOVE;
    }

    // Reads until EAGAIN and then handles the complete lines. A return of 0 or a hard error means
    // the window program is gone. channel_watch is zeroed before `close_channel`, because
    // returning G_SOURCE_REMOVE already removes this source.
    static gboolean on_readable(gint fd, GIOCondition condition, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        char buffer[65536];
        for (;;) {
            const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                self->in_buffer.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            // End of the channel: the window program is gone.
            self->take_lines();
            self->channel_watch = 0;
            self->close_channel("the window closed");
            return G_SOURCE_REMOVE;
        }
        self->take_lines();
        // After `take_lines` only an unfinished line is left, so a partial line over 64 MiB closes
        // the channel.
        if (self->in_buffer.size() > k_max_line) {
            std::cerr << "window channel: a line too long; closing the channel" << std::endl;
            self->channel_watch = 0;
            self->close_channel("the window closed");
            return G_SOURCE_REMOVE;
        }
        (void)condition;
        return G_SOURCE_CONTINUE;
    }

    // Example: in_buffer "a\nb\nc" handles "a" and "b", erases the first four bytes and keeps "c"
    // for the next read. Empty lines are skipped.
    void take_lines() {
        std::size_t start = 0;
        for (;;) {
            const auto end = in_buffer.find('\n', start);
            if (end == std::string::npos) break;
            std::string line = in_buffer.substr(start, end - start);
            start = end + 1;
            if (!line.empty()) handle_line(line);
            // A handled line may close the channel, which clears in_buffer; stopping here keeps
            // later lines from acting on a window that is gone.
            if (!window_running()) break;
        }
        in_buffer.erase(0, start);
    }

    void handle_line(const std::string& line) {
        // Window reports first; anything else is a bridge call.
        Json message = Json::parse(line, nullptr, false);
        if (message.is_object() && message.contains("window_state")) {
            const Json& s = message["window_state"];
            if (!s.is_object()) return;
            window.visible = s.value("visible", false);
            window.minimized = s.value("minimized", false);
            window.active = s.value("active", false);
            window_active = window.active;
            const auto& handle = s.contains("handle") ? s["handle"] : Json(nullptr);
            window.handle = handle.is_number_unsigned() || handle.is_number_integer()
                                ? std::optional<uint64_t>(handle.get<uint64_t>())
                                : std::nullopt;
            return;
        }
        if (message.is_object() && message.contains("drag_end")) {
            const Json& end = message["drag_end"];
            // The token must be an unsigned number; unknown tokens, such as a drag already ended,
            // are ignored.
            if (!end.is_object() || !end.contains("token") || !end["token"].is_number_unsigned()) return;
            auto found = drags.find(end["token"].get<uint64_t>());
            if (found == drags.end()) return;
            // The callback is moved out and erased before it runs, so it is gone from the map even
            // if the callback touches drags.
            auto on_end = std::move(found->second);
            drags.erase(found);
            const Json error = end.contains("error") ? end["error"] : Json(nullptr);
            if (error.is_string())
                on_end(std::unexpected(error.get<std::string>()));
            else
                on_end({});
            return;
        }
        // Anything else is a bridge request. A malformed one that still has an id gets an error
        // answer; otherwise it is only logged.
        auto request = parse_request_line(line);
        if (!request) {
            if (request.error().has_id)
                send(answer_json(request.error().id, std::unexpected(request.error().message)));
            else
                std::cerr << "window channel: ignoring a line: " << request.error().message << std::endl;
            return;
        }
        if (!app) return;
        const Json id = request->id;
        // `dispatch` may answer on any thread, so answers from other threads are posted back,
        // because the channel is touched only on the UI thread.
        dispatch(*app, request->cmd, request->args, [this, id](CommandResult result) {
            Json answer = answer_json(id, result);
            if (on_ui_thread())
                send(answer);
            else
                post([this, answer = std::move(answer)] { send(answer); });
        });
    }

    // Safe to repeat: each watch and the descriptor are released only when set. The pending drags
    // are moved out first, so their callbacks run with the channel already closed.
    void close_channel(const std::string& why) {
        if (channel_watch) g_source_remove(channel_watch);
        if (out_watch) g_source_remove(out_watch);
        channel_watch = out_watch = 0;
        if (channel >= 0) close(channel);
        channel = -1;
        in_buffer.clear();
        out_buffer.clear();
        window = {};
        window_active = false;
        // Drags still waiting for their end never get one from this window.
        auto pending = std::move(drags);
        drags.clear();
        for (auto& [token, on_end] : pending) on_end(std::unexpected(why));
    }

    // Always reaps the pid. The fields are cleared only if it is the current window, so an older
    // child ending late leaves a newer window's fields alone.
    static void on_child_exit(GPid pid, gint, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        g_spawn_close_pid(pid);
        if (self->window_pid == pid) {
            self->window_pid = 0;
            self->child_watch = 0;
        }
    }

    // The child's end of the socket pair is mapped to descriptor 3 in the child. The parent closes
    // its copy whether or not the spawn succeeds, so reading the parent's end returns 0 once the
    // child exits.
    std::expected<void, std::string> spawn_window() {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
            return std::unexpected(std::string("cannot make the window channel: ") + std::strerror(errno));
        auto folder = xdg_data_home() / k_app_id;
        const std::string program = options.window_program.string();
        const std::string data = folder.string();
        const std::string fd_text = "3";
        const char* argv[] = {program.c_str(), "--channel-fd", fd_text.c_str(), "--data", data.c_str(), nullptr};
        const gint source_fds[] = {pair[1]};
        const gint target_fds[] = {3};
        // Starts from this process's environment. The session's variables override it, and
        // XDG_ACTIVATION_TOKEN is either set from `focus_token` or removed so an inherited one is
        // not used again.
        gchar** envp = g_get_environ();
        for (const auto& [name, value] : session->window_environment())
            envp = g_environ_setenv(envp, name.c_str(), value.c_str(), TRUE);
        if (auto token = focus_token())
            envp = g_environ_setenv(envp, "XDG_ACTIVATION_TOKEN", token->c_str(), TRUE);
        else
            envp = g_environ_unsetenv(envp, "XDG_ACTIVATION_TOKEN");
        GPid pid = 0;
        GError* error = nullptr;
        // G_SPAWN_DO_NOT_REAP_CHILD leaves the reaping to the child watch below, or to
        // `end_window`'s waitpid.
        const gboolean started = g_spawn_async_with_pipes_and_fds(
            nullptr, argv, envp, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, -1, -1, -1, source_fds, target_fds,
            1, &pid, nullptr, nullptr, nullptr, &error);
        g_strfreev(envp);
        close(pair[1]);
        if (!started) {
            close(pair[0]);
            std::string text = error ? error->message : "cannot start it";
            if (error) g_error_free(error);
            return std::unexpected("cannot start the window program " + program + ": " + text);
        }
        window_pid = pid;
        child_watch = g_child_watch_add(pid, on_child_exit, this);
        channel = pair[0];
        // Nonblocking, so the loop callbacks' reads and writes never stall the UI thread.
        fcntl(channel, F_SETFL, fcntl(channel, F_GETFL) | O_NONBLOCK);
        channel_watch =
            g_unix_fd_add(channel, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_readable, this);
        // It shows itself and takes the focus as it starts.
        window = {};
        window.visible = true;
        // The document takes events once it has loaded.
        if (pending_notice) show_notice(*std::exchange(pending_notice, std::nullopt));
        return {};
    }

    // The token that lets the window take the focus now: the summon's own,
    // else one the session makes.
    std::optional<std::string> focus_token() {
        // A summon's own token wins; otherwise the session is asked, and it may have none.
        if (activation_token) return activation_token;
        return session->activation_token();
    }

    // At most one notice is shown in the program's life. Without a window the text is kept, and a
    // later notice replaces one still waiting.
    void show_notice(std::string text) {
        if (notice_shown) return;
        if (!window_running()) {
            pending_notice = std::move(text);
            return;
        }
        notice_shown = true;
        send(event_json("desktop-notice", Json(std::move(text))));
    }

    // Ends the window program: asks, waits a little, then insists.
    void end_window() {
        if (window_running()) {
            send(Json{{"quit", true}});
            // The last lines go out even if the loop no longer runs.
            fcntl(channel, F_SETFL, fcntl(channel, F_GETFL) & ~O_NONBLOCK);
            timeval limit{1, 0};
            setsockopt(channel, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
            flush();
        }
        if (window_pid > 0) {
            const GPid pid = window_pid;
            int status = 0;
            bool ended = false;
            for (int i = 0; i < 300 && !ended; ++i) {  // 3 s
                ended = waitpid(pid, &status, WNOHANG) == pid;
                if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (!ended) {
                kill(pid, SIGTERM);
                waitpid(pid, &status, 0);
            }
            // The child was reaped right here, so its GLib watch is removed instead of left to
            // fire.
            if (child_watch) g_source_remove(child_watch);
            child_watch = 0;
            window_pid = 0;
        }
        close_channel("the program is ending");
    }
};

namespace {

gboolean on_wake(gint, GIOCondition, gpointer data) {
    static_cast<LinuxPlatform::Impl*>(data)->run_queue();
    return G_SOURCE_CONTINUE;
}

// SIGTERM, SIGHUP and SIGINT all quit with status 0. The source stays installed, so a later signal
// quits again.
gboolean on_signal(gpointer data) {
    static_cast<LinuxPlatform::Impl*>(data)->quit(0);
    return G_SOURCE_CONTINUE;
}

}  // namespace

LinuxPlatform::LinuxPlatform(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LinuxPlatform::~LinuxPlatform() = default;

// Must be called on the thread that will call `run`, because that thread becomes the UI thread.
// Traits are read before the session is moved. On an early error the Impl is destroyed, which
// removes any sources already added.
std::expected<std::unique_ptr<LinuxPlatform>, std::string> LinuxPlatform::open(
    const LinuxOptions& options, std::unique_ptr<DesktopSession> session) {
    auto impl = std::make_unique<Impl>();
    impl->options = options;
    impl->ui_thread = std::this_thread::get_id();
    impl->traits = session->traits();
    impl->session = std::move(session);

    impl->loop = g_main_loop_new(nullptr, FALSE);
    if (pipe2(impl->wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return std::unexpected("cannot make a pipe");
    Impl* raw = impl.get();
    impl->sources.push_back(g_unix_fd_add(impl->wake_pipe[0], G_IO_IN, on_wake, raw));
    // The session ending, or the user asking, ends the program in order.
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) impl->sources.push_back(g_unix_signal_add(sig, on_signal, raw));
    // So does losing the display.
    if (auto started = impl->session->start([raw] { raw->quit(0); }); !started)
        return std::unexpected(started.error());
    impl->session->on_notice([raw](std::string text) { raw->show_notice(std::move(text)); });
    return std::unique_ptr<LinuxPlatform>(new LinuxPlatform(std::move(impl)));
}

// The summon callback sets activation_token around `toggle_window` so a spawn or show passes the
// summon's focus token on. Exceptions are swallowed so the token is always reset. A failed service
// is only logged.
void LinuxPlatform::attach(App& app) {
    impl_->app = &app;
    // `stashwell --toggle` works in every session; it is the summon where
    // programs may not take keys. Without a session bus it cannot exist.
    Impl* impl = impl_.get();
    auto service = SummonService::create([impl](std::optional<std::string> token) {
        if (!impl->app) return;
        impl->activation_token = std::move(token);
        try {
            toggle_window(*impl->app);
        } catch (...) {
        }
        impl->activation_token.reset();
    });
    if (service)
        impl_->summon_service = std::move(*service);
    else
        std::cerr << "summon: " << service.error() << "; stashwell --toggle will not reach this copy" << std::endl;
}

std::expected<void, std::string> LinuxPlatform::start_window() { return impl_->spawn_window(); }

// Blocks until `quit` runs, then returns its status.
int LinuxPlatform::run() {
    g_main_loop_run(impl_->loop);
    return impl_->quit_status;
}

// Ends the window first, while its channel still works, then closes the queue and drops any queued
// tasks; later posts are discarded.
void LinuxPlatform::shut_down_window() {
    impl_->end_window();
    std::lock_guard lock(impl_->queue_mutex);
    impl_->queue_closed = true;
    impl_->queue.clear();
}

// Drops the tray, the summon service and the session; `foreground_window` and `send_keys` check
// for the missing session afterwards.
void LinuxPlatform::close_desktop() {
    impl_->tray.reset();
    impl_->summon_service.reset();
    impl_->session.reset();
}

std::expected<std::filesystem::path, std::string> LinuxPlatform::data_folder() {
    return xdg_data_home() / k_app_id;
}

int64_t LinuxPlatform::now_unix() {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // Times before the epoch are clamped to 0.
    return seconds < 0 ? 0 : seconds;
}

// From other threads the event line is posted to the UI thread; either way it is dropped when no
// window is connected.
void LinuxPlatform::emit(std::string_view event, const Json& payload) {
    Json line = event_json(event, payload);
    if (impl_->on_ui_thread()) {
        impl_->send(line);
        return;
    }
    Impl* impl = impl_.get();
    impl_->post([impl, line = std::move(line)] { impl->send(line); });
}

// On the UI thread the task runs inline, because waiting on its own queue would never finish.
// Elsewhere the caller blocks until the task has run there, or returns at once, without running
// it, when the queue is already closed.
void LinuxPlatform::run_on_ui_thread(std::function<void()> task) {
    if (impl_->on_ui_thread()) {
        task();
        return;
    }
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    {
        std::lock_guard lock(impl_->queue_mutex);
        // After the loop has ended nothing runs there any more.
        if (impl_->queue_closed) return;
    }
    impl_->post([task = std::move(task), done] {
        task();
        done->set_value();
    });
    // A task dropped at shutdown breaks the promise: stop waiting then.
    try {
        finished.get();
    } catch (const std::future_error&) {
    }
}

void LinuxPlatform::post_to_ui_thread(std::function<void()> task) { impl_->post(std::move(task)); }

// The clipboard calls here and below forward to the session unchanged.
std::expected<void, std::string> LinuxPlatform::start_clipboard_listener(std::function<void()> on_change) {
    return impl_->session->listen(std::move(on_change));
}

std::unique_ptr<ClipboardReader> LinuxPlatform::open_clipboard() { return impl_->session->open_reader(); }

std::optional<std::string> LinuxPlatform::clipboard_owner_path() { return impl_->session->owner_name(); }

ClipboardWrite LinuxPlatform::write_clipboard_once(const ClipContent& content) {
    return impl_->session->write(content);
}

void LinuxPlatform::watch_clipboard_owner(std::function<void()> on_owner_gone) {
    impl_->session->watch_owner(std::move(on_owner_gone));
}

ClipboardWrite LinuxPlatform::refill_clipboard_once(const ClipContent& content) {
    return impl_->session->refill(content);
}

// Always true: the window is a separate program started on demand by `start_window` or
// `show_window`.
bool LinuxPlatform::has_window() { return true; }

// Both come from the cached report, updated by the window's own reports and by the calls below;
// they never fail.
std::expected<bool, std::string> LinuxPlatform::window_visible() { return impl_->window.visible; }
std::expected<bool, std::string> LinuxPlatform::window_minimized() { return impl_->window.minimized; }
// Example: in a session that reports no handle, a running window gives 1, and no window gives
// nothing.
std::optional<uint64_t> LinuxPlatform::window_handle() {
    if (impl_->window.handle) return impl_->window.handle;
    // A session without window ids: the window is named by a number no
    // X window has.
    if (impl_->window_running()) return k_own_window;
    return std::nullopt;
}

// With no window it spawns one, which shows itself, and also logs any error. Otherwise the focus
// token is sent before "show" so the window has it when it shows.
std::expected<void, std::string> LinuxPlatform::show_window() {
    if (!impl_->window_running()) {
        auto started = impl_->spawn_window();
        if (!started) std::cerr << started.error() << std::endl;
        return started;
    }
    if (auto token = impl_->focus_token()) impl_->send(Json{{"activation_token", *token}});
    impl_->send(Json{{"window", "show"}});
    impl_->window.visible = true;
    return {};
}

// Sent even with no window, where `send` drops it; the cached state is updated in both cases.
std::expected<void, std::string> LinuxPlatform::hide_window() {
    impl_->send(Json{{"window", "hide"}});
    impl_->window.visible = false;
    impl_->window.active = false;
    return {};
}

std::expected<void, std::string> LinuxPlatform::minimize_window() {
    if (!impl_->window_running()) return {};
    // Where windows cannot be minimized (sway has no such state), hiding is
    // what gives the focus back to the window behind.
    if (!impl_->traits.minimizes) return hide_window();
    impl_->send(Json{{"window", "minimize"}});
    impl_->window.minimized = true;
    impl_->window.active = false;
    return {};
}

std::expected<void, std::string> LinuxPlatform::unminimize_window() {
    if (!impl_->window_running()) return {};
    impl_->send(Json{{"window", "unminimize"}});
    impl_->window.minimized = false;
    return {};
}

std::expected<void, std::string> LinuxPlatform::focus_window() {
    if (!impl_->window_running()) return {};
    impl_->send(Json{{"window", "focus"}});
    return {};
}

// Returns 0 once the session is gone. It prefers the session's answer; without one it uses the
// window's last focus report. Example: no window ids and a report of active gives 1, otherwise 2.
uint64_t LinuxPlatform::foreground_window() {
    if (!impl_->session) return 0;
    if (auto active = impl_->session->active_window()) return *active;
    return impl_->window_active ? k_own_window : k_other_window;
}

std::expected<void, std::string> LinuxPlatform::register_shortcut(const KeyCombination& keys,
                                                                  std::function<void()> on_press) {
    return impl_->session->register_shortcut(keys, std::move(on_press));
}

// Always reports success; the session call returns nothing to check.
std::expected<void, std::string> LinuxPlatform::unregister_all_shortcuts() {
    impl_->session->unregister_shortcuts();
    return {};
}

std::expected<void, std::string> LinuxPlatform::send_keys(const std::vector<KeyStroke>& strokes) {
    if (!impl_->session) return std::unexpected("no display");
    return impl_->session->send_keys(strokes);
}

// A failed tray is not an error: tray_absent records it so `set_tray_item_text` can succeed
// quietly later.
std::expected<void, std::string> LinuxPlatform::create_tray(const std::string& tooltip,
                                                            const std::vector<TrayItem>& items,
                                                            const std::optional<RgbaImage>& image,
                                                            std::function<void(const std::string&)> on_item,
                                                            std::function<void()> on_left_click) {
    // Without a picture the item names the installed icon instead.
    auto tray = SniTray::create(tooltip, items, image.value_or(RgbaImage{}), std::move(on_item), std::move(on_left_click));
    if (!tray) {
        // A desktop without a session bus has no tray; the window and the
        // shortcut still work, so the program goes on without one.
        std::cerr << "tray: " << tray.error() << "; running without a tray icon" << std::endl;
        impl_->tray_absent = true;
        return {};
    }
    impl_->tray = std::move(*tray);
    return {};
}

bool LinuxPlatform::has_tray() { return impl_->tray != nullptr; }

std::expected<void, std::string> LinuxPlatform::set_tray_item_text(const std::string& id, const std::string& text) {
    // Example: after a failed `create_tray` this succeeds and does nothing; if no tray was ever
    // requested it fails with "no tray".
    if (!impl_->tray) return impl_->tray_absent ? std::expected<void, std::string>{} : std::unexpected("no tray");
    return impl_->tray->set_item_text(id, text);
}

// Without a tray the image is silently ignored.
std::expected<void, std::string> LinuxPlatform::set_tray_image(const RgbaImage& image) {
    if (impl_->tray) impl_->tray->set_image(image);
    return {};
}

// A session that reports a dark theme wins outright. Otherwise GNOME's color-scheme decides: only
// "prefer-dark" makes it dark, and a missing schema or key counts as light.
bool LinuxPlatform::light_theme() {
    if (!impl_->session->light_theme()) return false;
    // GNOME keeps its choice in a setting rather than in the theme's name.
    GSettingsSchemaSource* schemas = g_settings_schema_source_get_default();
    if (!schemas) return true;
    GSettingsSchema* schema = g_settings_schema_source_lookup(schemas, "org.gnome.desktop.interface", TRUE);
    if (!schema) return true;
    bool light = true;
    if (g_settings_schema_has_key(schema, "color-scheme")) {
        GSettings* settings = g_settings_new("org.gnome.desktop.interface");
        gchar* scheme = g_settings_get_string(settings, "color-scheme");
        light = std::string_view(scheme ? scheme : "") != "prefer-dark";
        g_free(scheme);
        g_object_unref(settings);
    }
    g_settings_schema_unref(schema);
    return light;
}

DesktopLimits LinuxPlatform::desktop_limits() {
    DesktopLimits limits;
    limits.names_owner = impl_->traits.names_owner;
    limits.user_binds_shortcut = impl_->traits.shortcut == ShortcutWay::user_binding;
    limits.types_keys = impl_->traits.types_keys;
    return limits;
}

// From other threads the quit is posted, so `quit` always runs on the UI thread.
void LinuxPlatform::request_quit(int status) {
    if (impl_->on_ui_thread()) {
        impl_->quit(status);
        return;
    }
    Impl* impl = impl_.get();
    impl_->post([impl, status] { impl->quit(status); });
}

// Tokens come from next_drag, starting at 1 and rising. The callback waits in drags until the
// window sends `drag_end` or the channel closes, and the image travels base64-encoded.
std::expected<void, std::string> LinuxPlatform::start_file_drag(
    const std::vector<std::string>& paths, const std::vector<unsigned char>& image,
    std::function<void(std::expected<void, std::string>)> on_end) {
    if (!impl_->window_running()) return std::unexpected("the window is not open");
    const uint64_t token = impl_->next_drag++;
    impl_->drags[token] = std::move(on_end);
    impl_->send(Json{{"drag", {{"token", token}, {"paths", paths}, {"image_b64", pictures::base64_encode(image)}}}});
    return {};
}

// No package install exists on this platform, so the package and startup-task calls below always
// fail.
PackageKind LinuxPlatform::package_kind() { return PackageKind::none; }

std::expected<std::filesystem::path, std::string> LinuxPlatform::package_local_folder() {
    return std::unexpected("not a packaged install");
}

std::expected<StartupTaskState, std::string> LinuxPlatform::startup_task_state(const std::string&) {
    return std::unexpected("not a packaged install");
}
std::expected<StartupTaskState, std::string> LinuxPlatform::request_enable_startup_task(const std::string&) {
    return std::unexpected("not a packaged install");
}
std::expected<void, std::string> LinuxPlatform::disable_startup_task(const std::string&) {
    return std::unexpected("not a packaged install");
}

namespace {
std::filesystem::path autostart_file() {
    return xdg_config_home() / "autostart" / (std::string(k_app_id) + ".desktop");
}
}  // namespace

// A missing or unreadable file counts as off. Lines are compared whole, so only these exact lines
// turn an existing entry off.
std::expected<bool, std::string> LinuxPlatform::sign_in_entry_enabled() {
    std::ifstream in(autostart_file());
    if (!in) return false;
    // An entry the desktop's own settings switched off stays, marked.
    std::string line;
    while (std::getline(in, line)) {
        if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
    }
    return true;
}

std::expected<void, std::string> LinuxPlatform::enable_sign_in_entry() {
    const auto file = autostart_file();
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    if (error) return std::unexpected("cannot create " + file.parent_path().string() + ": " + error.message());
    // The entry names the running executable as resolved through /proc/self/exe.
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::unexpected("cannot find this program: " + error.message());
    // Written beside and renamed into place, so a crash leaves no half entry.
    const auto temporary = file.string() + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << autostart_entry(program);
        out.close();
        if (!out) return std::unexpected("cannot write " + temporary);
    }
    std::filesystem::rename(temporary, file, error);
    if (error) {
        // The temporary file is removed when the rename fails, so no ".new" file is left behind.
        std::filesystem::remove(temporary, error);
        return std::unexpected("cannot write " + file.string());
    }
    return {};
}

// A file that is already absent is not an error, because `std::filesystem::remove` reports it only
// through its return value.
std::expected<void, std::string> LinuxPlatform::disable_sign_in_entry() {
    std::error_code error;
    std::filesystem::remove(autostart_file(), error);
    if (error) return std::unexpected("cannot remove " + autostart_file().string() + ": " + error.message());
    return {};
}

std::expected<std::string, std::string> LinuxPlatform::request_store_rating() {
    return std::unexpected("not a Store install");
}

// The notifier's result is discarded; nothing here reacts to its failure.
void LinuxPlatform::show_start_failure(const std::string& text) { (void)notify_start_failure(text); }

// GIO opens the URI with the user's default handler; without an error message the reason given is
// "no program opens it".
std::expected<void, std::string> LinuxPlatform::open_link(const std::string& url) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
        std::string text = error ? error->message : "no program opens it";
        if (error) g_error_free(error);
        return std::unexpected(text);
    }
    return {};
}

}  // namespace stashwell::linux_desktop
