// The window: its definition, what the background may ask of it, and the
// state it reports back (the background decides from it what the summon
// shortcut does). Closing hides; a window hidden long enough ends the
// program, because the web view's memory is worth more than its start-up.
#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <cstdio>

#include "lifetime.h"
#include "program.h"

namespace stashwell {
std::span<const unsigned char> embedded_window_glyph();
}

namespace stashwell::window {

namespace {

constexpr int k_width = 440, k_height = 680;
constexpr int k_min_width = 360, k_min_height = 480;

void drop_first_frame(WindowProgram& program);

gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
    gtk_widget_hide(widget);  // the close button puts the window away; the process stays
    drop_first_frame(*static_cast<WindowProgram*>(data));
    return TRUE;
}

// A document that never says it has drawn (broken, or a very slow machine)
// still gets its window after this long.
constexpr guint k_show_deadline_ms = 4000;

gboolean on_map(GtkWidget*, GdkEvent*, gpointer data) {
    auto& program = *static_cast<WindowProgram*>(data);
    if (!program.shown_once) {
        program.shown_once = true;
        if (program.print_timing) std::fprintf(stderr, "window timing: shown_ms=%lld\n", ms_since_start(program));
    }
    report_window_state(program);
    return FALSE;
}

gboolean on_state_change(GtkWidget*, GdkEvent* event, gpointer data) {
    auto& program = *static_cast<WindowProgram*>(data);
    if (event && event->type == GDK_WINDOW_STATE) program.gdk_state = event->window_state.new_window_state;
    report_window_state(program);
    return FALSE;
}

void on_active_changed(GObject*, GParamSpec*, gpointer data) { report_window_state(*static_cast<WindowProgram*>(data)); }

gboolean on_idle_timeout(gpointer data) {
    auto& program = *static_cast<WindowProgram*>(data);
    program.idle_timer = 0;
    if (!gtk_widget_get_visible(program.window)) quit_program(program, 0);
    return G_SOURCE_REMOVE;
}

guint32 server_time(WindowProgram& program) {
    GdkWindow* gdk_window = gtk_widget_get_window(program.window);
    if (gdk_window && GDK_IS_X11_WINDOW(gdk_window)) return gdk_x11_get_server_time(gdk_window);
    return GDK_CURRENT_TIME;
}

// The snapshot goes under the web view, which draws over it once it has its
// own pixels: the window shows the drawn page from its first frame.
gboolean on_view_draw(GtkWidget*, cairo_t* cr, gpointer data) {
    auto& program = *static_cast<WindowProgram*>(data);
    if (program.first_frame) {
        cairo_set_source_surface(cr, program.first_frame, 0, 0);
        cairo_paint(cr);
    }
    return FALSE;
}

void set_window_background(WindowProgram& program, cairo_pattern_t* pattern) {
    GdkWindow* gdk_window = gtk_widget_get_window(program.window);
    if (gdk_window == nullptr) return;
    // On X the server fills a newly mapped window with its background before
    // the program draws: a pixmap of the snapshot there, the page's colour after.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gdk_window_set_background_pattern(gdk_window, pattern);
    G_GNUC_END_IGNORE_DEPRECATIONS
}

void set_theme_background(WindowProgram& program) {
    const GdkRGBA colour = theme_background();
    cairo_pattern_t* pattern = cairo_pattern_create_rgb(colour.red, colour.green, colour.blue);
    set_window_background(program, pattern);
    cairo_pattern_destroy(pattern);
}

void keep_first_frame(WindowProgram& program, cairo_surface_t* snapshot) {
    if (program.first_frame) cairo_surface_destroy(program.first_frame);
    program.first_frame = snapshot;
    GdkWindow* gdk_window = gtk_widget_get_window(program.window);
    if (gdk_window == nullptr) return;
    // A surface like the window's own (an X pixmap on X) can be its background.
    cairo_surface_t* pixmap = gdk_window_create_similar_surface(gdk_window, CAIRO_CONTENT_COLOR, k_width, k_height);
    cairo_t* cr = cairo_create(pixmap);
    const GdkRGBA colour = theme_background();
    gdk_cairo_set_source_rgba(cr, &colour);
    cairo_paint(cr);
    cairo_set_source_surface(cr, snapshot, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(pixmap);
    set_window_background(program, pattern);
    cairo_pattern_destroy(pattern);
    cairo_surface_destroy(pixmap);
}

// Once the window has shown, the web view keeps its own pixels; the snapshot
// would only be stale from here on.
void drop_first_frame(WindowProgram& program) {
    if (program.first_frame == nullptr) return;
    cairo_surface_destroy(program.first_frame);
    program.first_frame = nullptr;
    set_theme_background(program);
}

// A resized window has no use for a picture of the old size.
void on_view_resized(GtkWidget*, GdkRectangle* allocation, gpointer data) {
    auto& program = *static_cast<WindowProgram*>(data);
    if (program.first_frame && (allocation->width != k_width || allocation->height != k_height))
        drop_first_frame(program);
}

void bring_to_front(WindowProgram& program) {
    if (!program.drawn) {
        program.show_wanted = true;  // shown by show_when_ready
        return;
    }
    program.show_wanted = false;
    gtk_widget_show(program.window);
    // With a current server timestamp the window manager treats this as the
    // user's own request and raises and focuses the window.
    gtk_window_present_with_time(GTK_WINDOW(program.window), server_time(program));
}

void show_when_ready(WindowProgram& program) {
    if (program.drawn) return;
    program.drawn = true;
    if (program.show_deadline) {
        g_source_remove(program.show_deadline);
        program.show_deadline = 0;
    }
    if (program.show_wanted) bring_to_front(program);
    report_window_state(program);
}

gboolean on_show_deadline(gpointer data) {
    auto& program = *static_cast<WindowProgram*>(data);
    program.show_deadline = 0;
    if (program.print_timing) std::fprintf(stderr, "window timing: no word from the document; shown anyway\n");
    show_when_ready(program);
    return G_SOURCE_REMOVE;
}

void on_snapshot(GObject* source, GAsyncResult* result, gpointer data) {
    auto& program = *static_cast<WindowProgram*>(data);
    program.snapshot_pending = false;
    GError* error = nullptr;
    cairo_surface_t* snapshot = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (snapshot == nullptr) {
        // The web view still paints once the window shows; the page's colour
        // stands in until then.
        std::fprintf(stderr, "window: no first frame: %s\n", error ? error->message : "unknown error");
        if (error) g_error_free(error);
    } else if (!program.drawn) {
        keep_first_frame(program, snapshot);
    } else {
        cairo_surface_destroy(snapshot);  // the deadline showed the window already
    }
    if (program.print_timing) std::fprintf(stderr, "window timing: snapshot_ms=%lld\n", ms_since_start(program));
    show_when_ready(program);
}

// A summon: kept with the recent ones, which choose how long the program
// stays once the window is hidden again.
void note_summon(WindowProgram& program) {
    const auto times = record_summon(program.data_folder / "window-summons", g_get_real_time() / G_USEC_PER_SEC);
    if (!program.idle_seconds_fixed) program.idle_seconds = hidden_lifetime_seconds(times);
}

GdkPixbuf* glyph_pixbuf() {
    std::span<const unsigned char> png = embedded_window_glyph();
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GdkPixbuf* pixbuf = nullptr;
    if (gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) && gdk_pixbuf_loader_close(loader, nullptr))
        pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pixbuf) g_object_ref(pixbuf);
    else gdk_pixbuf_loader_close(loader, nullptr);
    g_object_unref(loader);
    return pixbuf;
}

}  // namespace

void create_window(WindowProgram& program) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    program.window = window;
    gtk_window_set_title(GTK_WINDOW(window), "Stashwell");
    gtk_window_set_default_size(GTK_WINDOW(window), k_width, k_height);
    GdkGeometry geometry{};
    geometry.min_width = k_min_width;
    geometry.min_height = k_min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
    if (GdkPixbuf* icon = glyph_pixbuf()) {
        gtk_window_set_icon(GTK_WINDOW(window), icon);
        g_object_unref(icon);
    }
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), &program);
    g_signal_connect(window, "map-event", G_CALLBACK(on_map), &program);
    g_signal_connect(window, "unmap-event", G_CALLBACK(on_state_change), &program);
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_state_change), &program);
    g_signal_connect(window, "notify::is-active", G_CALLBACK(on_active_changed), &program);
    g_signal_connect(window, "notify::visible", G_CALLBACK(on_active_changed), &program);
    // Started for a summon; the window goes on screen once the document has
    // drawn its list, never as an empty page.
    gtk_widget_realize(window);
    set_theme_background(program);
    note_summon(program);
    program.show_deadline = g_timeout_add(k_show_deadline_ms, on_show_deadline, &program);
    bring_to_front(program);
}

void size_hidden_window(WindowProgram& program) {
    // A first size for the web view while the window is still off screen:
    // the document lays out at it and the snapshot has the window's size.
    GtkRequisition natural{};
    gtk_widget_get_preferred_size(program.window, nullptr, &natural);
    GtkAllocation allocation{0, 0, std::max(k_width, natural.width), std::max(k_height, natural.height)};
    gtk_widget_size_allocate(program.window, &allocation);
    g_signal_connect(program.web_view, "draw", G_CALLBACK(on_view_draw), &program);
    g_signal_connect(program.web_view, "size-allocate", G_CALLBACK(on_view_resized), &program);
}

void on_document_drawn(WindowProgram& program) {
    if (program.drawn || program.snapshot_pending) return;
    // The show deadline keeps running: a web process too busy to answer
    // still gets its window shown.
    program.snapshot_pending = true;
    webkit_web_view_get_snapshot(program.web_view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
                                 nullptr, on_snapshot, &program);
}

long long ms_since_start(const WindowProgram& program) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - program.started).count();
}

void report_window_state(WindowProgram& program) {
    if (program.window == nullptr) return;
    WindowStateReport state;
    state.visible = gtk_widget_get_visible(program.window);
    state.minimized = (program.gdk_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    state.active = state.visible && gtk_window_is_active(GTK_WINDOW(program.window));
    GdkWindow* gdk_window = gtk_widget_get_window(program.window);
    if (gdk_window && GDK_IS_X11_WINDOW(gdk_window)) state.handle = GDK_WINDOW_XID(gdk_window);

    // Idle clock: runs only while the window is hidden (and not while the
    // first showing still waits for the document).
    if (!state.visible && !program.show_wanted && program.idle_timer == 0)
        program.idle_timer = g_timeout_add_seconds(program.idle_seconds, on_idle_timeout, &program);
    if ((state.visible || program.show_wanted) && program.idle_timer != 0) {
        g_source_remove(program.idle_timer);
        program.idle_timer = 0;
    }

    if (program.last_state == state) return;
    program.last_state = state;
    Json report = {{"visible", state.visible}, {"minimized", state.minimized}, {"handle", nullptr}, {"active", state.active}};
    if (state.handle) report["handle"] = *state.handle;
    send_message(program, {{"window_state", std::move(report)}});
}

void take_activation_token(const std::string& token) {
    // On Wayland the compositor gives the focus only to a window that shows
    // with a token from the user's action (the summon command carries it).
    GdkDisplay* display = gdk_display_get_default();
    if (display && GDK_IS_WAYLAND_DISPLAY(display) && !token.empty())
        gdk_wayland_display_set_startup_notification_id(display, token.c_str());
}

void apply_window_request(WindowProgram& program, const std::string& request) {
    if (request == "show" || request == "focus") {
        if (request == "show" && !gtk_widget_get_visible(program.window) && program.drawn) note_summon(program);
        bring_to_front(program);
    } else if (request == "hide") {
        program.show_wanted = false;
        gtk_widget_hide(program.window);
        drop_first_frame(program);
    }
    else if (request == "minimize") gtk_window_iconify(GTK_WINDOW(program.window));
    else if (request == "unminimize") gtk_window_deiconify(GTK_WINDOW(program.window));
    else std::fprintf(stderr, "window channel: unknown window request \"%s\"\n", request.c_str());
    report_window_state(program);
}

}  // namespace stashwell::window
