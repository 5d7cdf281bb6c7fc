// The window program's state and the functions its parts share. One
// instance lives for the whole process, on the GTK main loop's thread; every
// callback gets it as user data. This header is private to the window
// program (it includes GTK and WebKit).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "channel_lines.h"
#include "json.h"

namespace stashwell::window {

struct WindowStateReport {
    bool visible = false;
    bool minimized = false;
    std::optional<std::uint64_t> handle;
    bool active = false;
    bool operator==(const WindowStateReport&) const = default;
};

struct DragInProgress {
    std::int64_t token = 0;
    std::vector<std::string> uris;  // file:// URIs offered as text/uri-list
    GdkDragContext* context = nullptr;
    std::optional<std::string> error;  // set by drag-failed when the drag broke
};

struct WindowProgram {
    // Start-up options.
    int channel_fd = -1;
    std::filesystem::path data_folder;
    unsigned idle_seconds = 600;      // chosen from the user's summon gaps (lifetime.h)
    bool idle_seconds_fixed = false;  // STASHWELL_WINDOW_IDLE_SECS set: tests pin it
    bool test_hooks = false;   // STASHWELL_TEST_HOOKS=1: the channel may evaluate script
    bool print_timing = false; // STASHWELL_WINDOW_TIMING=1: start-up times on stderr
    std::chrono::steady_clock::time_point started;

    GMainLoop* loop = nullptr;
    int exit_status = 0;

    // The channel to the background program.
    GIOChannel* channel = nullptr;
    guint channel_watch = 0;
    LineBuffer incoming;

    // The window and its web view.
    GtkWidget* window = nullptr;
    WebKitWebView* web_view = nullptr;
    WebKitUserContentManager* content = nullptr;
    bool page_ready = false;           // the document finished loading
    std::deque<std::string> early_events;  // dispatch calls waiting for the document
    bool shown_once = false;
    // The window stays off screen until the document has drawn its list and
    // a snapshot of it is taken (or the deadline passes), so it never appears
    // as an empty page.
    bool drawn = false;
    bool show_wanted = false;
    guint show_deadline = 0;
    bool painted_once = false;
    // WebKit paints a page only while its window is mapped, so the first
    // frame is a snapshot of the drawn page taken before the window maps:
    // the window's X background and the web view's underlay until the web
    // view has its own pixels.
    bool snapshot_pending = false;
    cairo_surface_t* first_frame = nullptr;

    // Bridge calls sent to the background and not answered yet.
    std::int64_t next_call_id = 1;
    std::map<std::int64_t, WebKitScriptMessageReply*> pending_calls;
    JSCContext* reply_context = nullptr;

    std::optional<WindowStateReport> last_state;
    GdkWindowState gdk_state = static_cast<GdkWindowState>(0);
    guint idle_timer = 0;

    std::optional<DragInProgress> drag;
    bool drag_signals_connected = false;
};

// channel.cpp
bool open_channel(WindowProgram& program);
void send_message(WindowProgram& program, const Json& message);
void close_channel(WindowProgram& program);
void quit_program(WindowProgram& program, int status);

// web_view.cpp
WebKitWebView* create_web_view(WindowProgram& program);
void load_document(WindowProgram& program);
// The colour the document paints its page with, in the desktop's theme.
GdkRGBA theme_background();
void dispatch_event(WindowProgram& program, const std::string& name, const Json& payload);
void answer_call(WindowProgram& program, std::int64_t id, const Json& answer);
void evaluate_for_test(WindowProgram& program, std::int64_t id, const std::string& script);

// window.cpp
void create_window(WindowProgram& program);
// Lays the hidden window out at its size, so the document lays out and can be
// snapshot before the window first shows.
void size_hidden_window(WindowProgram& program);
void on_document_drawn(WindowProgram& program);
long long ms_since_start(const WindowProgram& program);
void report_window_state(WindowProgram& program);
void apply_window_request(WindowProgram& program, const std::string& request);
// Lets the next show take the focus (an xdg-activation token).
void take_activation_token(const std::string& token);

// drag.cpp
void start_drag(WindowProgram& program, const Json& request);

}  // namespace stashwell::window
