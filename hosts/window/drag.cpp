// Dragging files out of the window: the background asks, with the paths and
// the picture to show under the pointer; GTK runs the drag from the window
// and the outcome goes back as drag_end with the same token.
#include <cstdio>
#include <string>

#include "program.h"

namespace stashwell::window {

namespace {

// The drag picture stays small enough not to hide where it is dropped.
constexpr int k_max_icon_side = 256;

// During gtk_drag_begin the context is not stored yet; what GTK signals
// from inside it belongs to the drag being started.
bool is_ours(const WindowProgram& program, GdkDragContext* context) {
    return program.drag && (program.drag->context == context || program.drag->context == nullptr);
}

void report_end(WindowProgram& program, std::int64_t token, const std::optional<std::string>& error) {
    Json end = {{"token", token}, {"error", nullptr}};
    if (error) end["error"] = *error;
    send_message(program, {{"drag_end", std::move(end)}});
}

void on_drag_data_get(GtkWidget*, GdkDragContext* context, GtkSelectionData* data, guint, guint, gpointer user) {
    auto& program = *static_cast<WindowProgram*>(user);
    if (!is_ours(program, context)) return;
    std::vector<gchar*> uris;
    for (std::string& uri : program.drag->uris) uris.push_back(uri.data());
    uris.push_back(nullptr);
    gtk_selection_data_set_uris(data, uris.data());
}

gboolean on_drag_failed(GtkWidget*, GdkDragContext* context, GtkDragResult result, gpointer user) {
    auto& program = *static_cast<WindowProgram*>(user);
    if (!is_ours(program, context)) return FALSE;
    // Dropped where nothing takes files, or cancelled with Escape: the user's
    // choice, and as good an end as a drop.
    if (result == GTK_DRAG_RESULT_GRAB_BROKEN) program.drag->error = "the drag was interrupted";
    else if (result == GTK_DRAG_RESULT_TIMEOUT_EXPIRED) program.drag->error = "the drop target did not answer";
    else if (result == GTK_DRAG_RESULT_ERROR) program.drag->error = "the drag failed";
    return TRUE;  // no slide-back animation
}

void on_drag_end(GtkWidget*, GdkDragContext* context, gpointer user) {
    auto& program = *static_cast<WindowProgram*>(user);
    if (!is_ours(program, context)) return;
    DragInProgress ended = std::move(*program.drag);
    program.drag.reset();
    report_end(program, ended.token, ended.error);
}

GdkPixbuf* decode_picture(const std::string& base64) {
    if (base64.empty()) return nullptr;
    gsize size = 0;
    guchar* bytes = g_base64_decode(base64.c_str(), &size);
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GdkPixbuf* pixbuf = nullptr;
    bool written = size > 0 && gdk_pixbuf_loader_write(loader, bytes, size, nullptr);
    if (gdk_pixbuf_loader_close(loader, nullptr) && written) pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pixbuf) g_object_ref(pixbuf);
    g_object_unref(loader);
    g_free(bytes);
    if (pixbuf == nullptr) return nullptr;
    int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
    int longest = std::max(width, height);
    if (longest <= k_max_icon_side) return pixbuf;
    int scaled_width = std::max(1, width * k_max_icon_side / longest);
    int scaled_height = std::max(1, height * k_max_icon_side / longest);
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(pixbuf, scaled_width, scaled_height, GDK_INTERP_BILINEAR);
    g_object_unref(pixbuf);
    return scaled;
}

}  // namespace

void start_drag(WindowProgram& program, const Json& request) {
    if (!request.is_object() || !request.contains("token") || !request["token"].is_number_integer()) {
        std::fprintf(stderr, "window channel: a drag request without a token\n");
        return;
    }
    std::int64_t token = request["token"].get<std::int64_t>();
    auto fail = [&](const std::string& error) { report_end(program, token, error); };

    if (program.drag) return fail("another drag is still running");
    std::vector<std::string> uris;
    if (auto paths = request.find("paths"); paths != request.end() && paths->is_array()) {
        for (const Json& path : *paths) {
            if (!path.is_string()) return fail("a dragged path is not a string");
            GError* error = nullptr;
            gchar* uri = g_filename_to_uri(path.get<std::string>().c_str(), nullptr, &error);
            if (uri == nullptr) {
                std::string text = error ? error->message : "bad path";
                if (error) g_error_free(error);
                return fail(text);
            }
            uris.emplace_back(uri);
            g_free(uri);
        }
    }
    if (uris.empty()) return fail("nothing to drag");
    if (!gtk_widget_get_visible(program.window)) return fail("the window is hidden");

    GdkWindow* gdk_window = gtk_widget_get_window(program.window);
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(program.window)));
    double x = 0, y = 0;
    GdkModifierType mask = static_cast<GdkModifierType>(0);
    gdk_window_get_device_position_double(gdk_window, pointer, &x, &y, &mask);
    // A drag is carried by a held button; without one GTK would wait for a
    // release that never comes, so such a request ends at once instead.
    int button = (mask & GDK_BUTTON1_MASK) ? 1 : (mask & GDK_BUTTON2_MASK) ? 2 : (mask & GDK_BUTTON3_MASK) ? 3 : 0;
    if (button == 0) return fail("no mouse button is held");

    if (!program.drag_signals_connected) {
        program.drag_signals_connected = true;
        g_signal_connect(program.window, "drag-data-get", G_CALLBACK(on_drag_data_get), &program);
        g_signal_connect(program.window, "drag-failed", G_CALLBACK(on_drag_failed), &program);
        g_signal_connect(program.window, "drag-end", G_CALLBACK(on_drag_end), &program);
    }
    GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_uri_targets(targets, 0);
    program.drag = DragInProgress{token, std::move(uris), nullptr, std::nullopt};
    GdkDragContext* context = gtk_drag_begin_with_coordinates(program.window, targets, GDK_ACTION_COPY, button, nullptr,
                                                              static_cast<int>(x), static_cast<int>(y));
    gtk_target_list_unref(targets);
    if (context == nullptr) {
        if (program.drag) {
            program.drag.reset();
            fail("the drag could not start");
        }
        return;
    }
    if (!program.drag) return;  // over before it began; drag-end reported it
    program.drag->context = context;
    auto image = request.find("image_b64");
    if (GdkPixbuf* picture = (image != request.end() && image->is_string()) ? decode_picture(image->get<std::string>()) : nullptr) {
        gtk_drag_set_icon_pixbuf(context, picture, gdk_pixbuf_get_width(picture) / 2, gdk_pixbuf_get_height(picture) / 2);
        g_object_unref(picture);
    }
}

}  // namespace stashwell::window
