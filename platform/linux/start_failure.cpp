#include "start_failure.h"

#include <gio/gio.h>

namespace stashwell::linux_desktop {

namespace {
constexpr const char* k_summary = "Stashwell could not start";
constexpr int k_call_timeout_ms = 3000;
}  // namespace

bool notify_start_failure(const std::string& text) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return false;
    }
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    // Critical: servers keep it on screen until the user closes it.
    g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(2));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string("com.quillmoorworks.stashwell"));
    // Plain text: servers that read markup would take '<' and '&' in a path
    // for tags, so those are escaped.
    gchar* body = g_markup_escape_text(text.c_str(), -1);
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
        "Notify",
        g_variant_new("(susssasa{sv}i)", "Stashwell", 0u, "dialog-error", k_summary, body, &actions, &hints, 0),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, k_call_timeout_ms, nullptr, &error);
    g_free(body);
    const bool shown = reply != nullptr;
    if (reply) g_variant_unref(reply);
    g_clear_error(&error);
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return shown;
}

}  // namespace stashwell::linux_desktop
