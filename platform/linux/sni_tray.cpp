/*
 * Puts a tray icon on the session bus with GLib's D-Bus API. An object answers property reads and
 * method calls against a fixed interface description, and a dbusmenu server publishes a menu built
 * from the caller's items. Impl holds every bus and menu handle plus both callbacks, and its
 * address is the user data of each bus and menu callback, so it must outlive them. create sets
 * things up in order: session bus, object, menu, a per-process well-known name, then an
 * asynchronous registration with the panel's watcher.
 */
#include "sni_tray.h"

#include <gio/gio.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <iostream>

namespace stashwell::linux_desktop {

namespace {

constexpr const char* k_item_path = "/StatusNotifierItem";
constexpr const char* k_menu_path = "/MenuBar";

// Parsed in create, and its first interface is the one exported. Impl::property answers the
// properties listed here, and among the methods only Activate reaches the program.
constexpr const char* k_introspection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

}  // namespace

// Reorders each group of four RGBA bytes to A,R,G,B and keeps the byte count, so bytes
// 10,20,30,255 become 255,10,20,30. Trailing bytes past the last full group stay zero.
std::vector<unsigned char> argb32_of(const RgbaImage& image) {
    std::vector<unsigned char> out(image.pixels.size());
    for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
        out[i] = image.pixels[i + 3];
        out[i + 1] = image.pixels[i];
        out[i + 2] = image.pixels[i + 1];
        out[i + 3] = image.pixels[i + 2];
    }
    return out;
}

struct SniTray::Impl {
    GDBusConnection* bus = nullptr;
    GDBusNodeInfo* node = nullptr;
    guint object_id = 0;
    guint name_id = 0;
    std::string bus_name;
    std::string tooltip;
    // A zero width means no picture: IconName then names the themed icon and IconPixmap is an
    // empty array.
    RgbaImage image;
    DbusmenuServer* menu = nullptr;
    DbusmenuMenuitem* root = nullptr;
    struct Item {
        std::string id;
        DbusmenuMenuitem* item;
        gulong handler;
    };
    // One entry per menu item, in the order given to create. Clicks find an entry by its item
    // pointer, and set_item_text finds it by id.
    std::vector<Item> items;
    std::function<void(const std::string&)> on_item;
    std::function<void()> on_activate;

    // Handlers are disconnected first so no click reaches a half-destroyed object. The name and
    // the object go before the bus reference is dropped, and the flush sends anything still
    // queued.
    ~Impl() {
        for (auto& item : items) g_signal_handler_disconnect(item.item, item.handler);
        if (menu) g_object_unref(menu);
        if (root) g_object_unref(root);
        if (name_id) g_bus_unown_name(name_id);
        if (object_id) g_dbus_connection_unregister_object(bus, object_id);
        if (node) g_dbus_node_info_unref(node);
        if (bus) {
            g_dbus_connection_flush_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        }
    }

    // Builds the a(iiay) value: one (width, height, ARGB bytes) entry when there is a picture,
    // else an empty array.
    GVariant* pixmaps() const {
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
        if (image.width > 0) {
            const auto bytes = argb32_of(image);
            GVariant* data = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1);
            g_variant_builder_add(&builder, "(ii@ay)", static_cast<gint32>(image.width),
                                  static_cast<gint32>(image.height), data);
        }
        return g_variant_builder_end(&builder);
    }

    // Answers a property read with a new value, or null for an unknown name. Status is always
    // Active, and the tooltip text also serves as Title.
    GVariant* property(const char* name) const {
        const std::string_view p = name;
        if (p == "Category") return g_variant_new_string("ApplicationStatus");
        if (p == "Id") return g_variant_new_string("com.quillmoorworks.stashwell");
        if (p == "Title") return g_variant_new_string(tooltip.c_str());
        if (p == "Status") return g_variant_new_string("Active");
        if (p == "WindowId") return g_variant_new_int32(0);
        if (p == "IconName") return g_variant_new_string(image.width > 0 ? "" : "com.quillmoorworks.stashwell");
        if (p == "IconPixmap") return pixmaps();
        if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
        if (p == "Menu") return g_variant_new_object_path(k_menu_path);
        if (p == "ToolTip") {
            GVariantBuilder none;
            g_variant_builder_init(&none, G_VARIANT_TYPE("a(iiay)"));
            // Tooltip as (icon name, pixmaps, title, text): no icon, no pixmaps, the tooltip
            // string as title, and an empty body.
            return g_variant_new("(sa(iiay)ss)", "", &none, tooltip.c_str(), "");
        }
        return nullptr;
    }

    // A null destination broadcasts the signal. It carries no arguments, which fits NewIcon, the
    // signal it is used for.
    void emit(const char* signal) {
        g_dbus_connection_emit_signal(bus, nullptr, k_item_path, "org.kde.StatusNotifierItem", signal, nullptr,
                                      nullptr);
    }
};

namespace {

// Every call gets an empty reply at once, whatever its name. Only Activate then runs on_activate,
// so the other methods do nothing more.
void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
               GDBusMethodInvocation* invocation, gpointer data) {
    auto* impl = static_cast<SniTray::Impl*>(data);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (std::string_view(method) == "Activate" && impl->on_activate) impl->on_activate();
}

GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                          GError** error, gpointer data) {
    auto* impl = static_cast<SniTray::Impl*>(data);
    GVariant* value = impl->property(name);
    if (!value) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return value;
}

const GDBusInterfaceVTable k_vtable = {on_method, on_get_property, nullptr, {}};

// Finishes the watcher registration. Any failure, including no watcher on the bus or the 2-second
// timeout, is reported as no host, and the item stays on the bus.
void on_registered(GObject* source, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply) {
        g_variant_unref(reply);
        return;
    }
    std::cerr << "tray: no StatusNotifier host is running, so the tray icon is not shown "
                 "(the summon shortcut still brings up the window)"
              << std::endl;
    g_error_free(error);
}

// Maps the clicked menu item back to its id. A click on an item not in the list, or one that comes
// when on_item is empty, is dropped.
void on_activated(DbusmenuMenuitem* item, guint, gpointer data) {
    auto* impl = static_cast<SniTray::Impl*>(data);
    for (const auto& entry : impl->items)
        if (entry.item == item && impl->on_item) {
            const std::string id = entry.id;  // the handler may change the items
            impl->on_item(id);
            return;
        }
}

}  // namespace

SniTray::SniTray(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SniTray::~SniTray() = default;

// Each failure returns before a SniTray exists, so the Impl destructor releases whatever was set
// up by then.
std::expected<std::unique_ptr<SniTray>, std::string> SniTray::create(
    const std::string& tooltip, const std::vector<TrayItem>& items, const RgbaImage& image,
    std::function<void(const std::string&)> on_item, std::function<void()> on_activate) {
    auto impl = std::make_unique<Impl>();
    impl->tooltip = tooltip;
    impl->image = image;
    impl->on_item = std::move(on_item);
    impl->on_activate = std::move(on_activate);

    GError* error = nullptr;
    impl->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!impl->bus) {
        std::string text = error ? error->message : "no session bus";
        if (error) g_error_free(error);
        return std::unexpected("no session bus: " + text);
    }
    impl->node = g_dbus_node_info_new_for_xml(k_introspection, nullptr);
    // impl.get() is the user data. Moving impl into the SniTray later keeps that address, because
    // only the owning pointer moves.
    impl->object_id = g_dbus_connection_register_object(impl->bus, k_item_path, impl->node->interfaces[0],
                                                        &k_vtable, impl.get(), nullptr, &error);
    if (!impl->object_id) {
        std::string text = error ? error->message : "";
        if (error) g_error_free(error);
        return std::unexpected("cannot put the tray icon on the bus: " + text);
    }

    // The menu: one item per entry, ids counted from 1 in order.
    impl->root = dbusmenu_menuitem_new_with_id(0);
    int next_id = 1;
    for (const auto& entry : items) {
        DbusmenuMenuitem* item = dbusmenu_menuitem_new_with_id(next_id++);
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, entry.text.c_str());
        dbusmenu_menuitem_child_append(impl->root, item);
        const gulong handler =
            g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_activated), impl.get());
        // The handler id is kept for the destructor's disconnect, and the raw item pointer for
        // click lookup and relabelling.
        impl->items.push_back({entry.id, item, handler});
        g_object_unref(item);  // the root holds it
    }
    impl->menu = dbusmenu_server_new(k_menu_path);
    dbusmenu_server_set_root(impl->menu, impl->root);

    // A well-known name per process, then the watcher (the panel's side).
    impl->bus_name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
    // Requested with no callbacks. The pid keeps two running copies apart: pid 4242 asks for the
    // name ending "-4242-1".
    impl->name_id = g_bus_own_name_on_connection(impl->bus, impl->bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                                 nullptr, nullptr, nullptr, nullptr);
    // Asynchronous, with a 2000 ms timeout and no auto-start, so create returns without waiting;
    // on_registered gets the outcome.
    g_dbus_connection_call(impl->bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                           "org.kde.StatusNotifierWatcher", "RegisterStatusNotifierItem",
                           g_variant_new("(s)", impl->bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000,
                           nullptr, on_registered, nullptr);
    return std::unique_ptr<SniTray>(new SniTray(std::move(impl)));
}

// Relabels the first item with that id. An unknown id leaves the menu unchanged and returns an
// error.
std::expected<void, std::string> SniTray::set_item_text(const std::string& id, const std::string& text) {
    for (auto& entry : impl_->items)
        if (entry.id == id) {
            dbusmenu_menuitem_property_set(entry.item, DBUSMENU_MENUITEM_PROP_LABEL, text.c_str());
            return {};
        }
    return std::unexpected("no tray item " + id);
}

// Stores the new picture and broadcasts NewIcon so a host can read the icon properties again; the
// tooltip and title stay the same.
void SniTray::set_image(const RgbaImage& image) {
    impl_->image = image;
    impl_->emit("NewIcon");
}

}  // namespace stashwell::linux_desktop
