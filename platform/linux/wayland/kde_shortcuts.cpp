/*
 * Binds the summon key through KDE's global-shortcut service on the session bus. open checks that
 * the service has an owner and subscribes to its press signal. set turns a key combination into a
 * Qt key code, registers the action and asks for that key, and clear gives the key back. Impl's
 * on_press also marks that a key is held: set fills it, and a refused request or clear empties it.
 * The destructor releases the key only while on_press is set. Impl's address is the signal's user
 * data.
 */
#include "kde_shortcuts.h"

#include <X11/keysym.h>
#include <gio/gio.h>

#include <cctype>
#include <iostream>

#include "window/key_codes.h"
#include "x_desktop.h"

namespace stashwell::linux_desktop::wayland {

namespace {

constexpr const char* k_service = "org.kde.kglobalaccel";
constexpr const char* k_path = "/kglobalaccel";
constexpr const char* k_interface = "org.kde.KGlobalAccel";
constexpr const char* k_component = "com.quillmoorworks.stashwell";
constexpr const char* k_action = "summon";
constexpr int k_timeout_ms = 3000;

// KGlobalAccel's flags for setShortcut.
constexpr guint32 k_set_present = 2, k_no_autoloading = 4;

// Qt's modifier bits.
constexpr int32_t k_qt_shift = 0x02000000, k_qt_control = 0x04000000, k_qt_alt = 0x08000000,
                  k_qt_meta = 0x10000000;

struct SymQt {
    unsigned long sym;
    int32_t qt;
};
// Searched for keysyms outside the ranges that qt_key_code handles directly; a keysym missing here
// gets no code.
constexpr SymQt k_special[] = {
    {XK_Escape, 0x01000000}, {XK_Tab, 0x01000001},    {XK_BackSpace, 0x01000003}, {XK_Return, 0x01000004},
    {XK_Insert, 0x01000006}, {XK_Delete, 0x01000007}, {XK_Pause, 0x01000008},     {XK_Print, 0x01000009},
    {XK_Home, 0x01000010},   {XK_End, 0x01000011},    {XK_Left, 0x01000012},      {XK_Up, 0x01000013},
    {XK_Right, 0x01000014},  {XK_Down, 0x01000015},   {XK_Prior, 0x01000016},     {XK_Next, 0x01000017},
    {XK_Scroll_Lock, 0x01000026}, {XK_Menu, 0x01000055},
};

// Built fresh at each use, because each parameter tuple takes over the floating array it is given.
GVariant* action_id() {
    const gchar* parts[] = {k_component, k_action, "Stashwell", "Show or hide Stashwell", nullptr};
    return g_variant_new_strv(parts, -1);
}

}  // namespace

// Goes from the stored key code to a virtual key, then to an X keysym, then to a Qt code, and
// finally ORs in the modifier bits. For Control+Alt+v, keysym 0x76 is printable, so the key is 'V'
// (0x56) with the control and alt bits set. F3 gives 0x01000030 + 2, and a keypad digit maps to
// the plain digit.
std::optional<int32_t> qt_key_code(const KeyCombination& keys) {
    const auto vk = virtual_key_of(keys.code);
    if (!vk) return std::nullopt;
    const auto sym = keysym_of_virtual_key(*vk);
    if (!sym) return std::nullopt;
    int32_t key = 0;
    if (*sym >= XK_F1 && *sym <= XK_F35)
        key = 0x01000030 + static_cast<int32_t>(*sym - XK_F1);
    else if (*sym >= XK_KP_0 && *sym <= XK_KP_9)
        key = '0' + static_cast<int32_t>(*sym - XK_KP_0);
    else if (*sym >= 0x20 && *sym < 0x7f)
        key = std::toupper(static_cast<int>(*sym));  // Qt names printable keys by their upper-case character
    else
        for (const auto& entry : k_special)
            if (entry.sym == *sym) key = entry.qt;
    // Zero means no branch knew the keysym, so the combination cannot be sent.
    if (key == 0) return std::nullopt;
    if (keys.control) key |= k_qt_control;
    if (keys.alt) key |= k_qt_alt;
    if (keys.shift) key |= k_qt_shift;
    if (keys.super) key |= k_qt_meta;
    return key;
}

struct KdeShortcuts::Impl {
    GDBusConnection* bus = nullptr;
    guint subscription = 0;
    std::function<void()> on_press;

    ~Impl() {
        if (subscription) g_dbus_connection_signal_unsubscribe(bus, subscription);
        if (bus) g_object_unref(bus);
    }

    // Synchronous call to the service with a 3-second timeout. It returns null and fills
    // error_text on failure, and leaves error_text untouched on success.
    GVariant* call(const char* method, GVariant* parameters, const GVariantType* reply_type, std::string& error_text) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(bus, k_service, k_path, k_interface, method, parameters,
                                                      reply_type, G_DBUS_CALL_FLAGS_NO_AUTO_START, k_timeout_ms,
                                                      nullptr, &error);
        if (!reply) {
            error_text = error ? error->message : "no answer";
            if (error) g_error_free(error);
        }
        return reply;
    }

    // The subscription matches any sender and any component object, so only this component and
    // action run on_press.
    static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                          GVariant* parameters, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        const gchar* component = nullptr;
        const gchar* action = nullptr;
        gint64 timestamp = 0;
        g_variant_get(parameters, "(&s&sx)", &component, &action, &timestamp);
        if (std::string_view(component) == k_component && std::string_view(action) == k_action && self->on_press)
            self->on_press();
    }

    // doRegister makes the action known, then setShortcut asks for the keys. The reply lists the
    // keys actually assigned, and an empty list or a leading 0 means the key went elsewhere.
    std::expected<void, std::string> assign(GVariant* keys) {
        std::string error;
        GVariant* registered = call("doRegister", g_variant_new("(@as)", action_id()), nullptr, error);
        if (!registered) return std::unexpected("the global shortcuts service: " + error);
        g_variant_unref(registered);
        GVariant* reply = call("setShortcut", g_variant_new("(@as@aiu)", action_id(), keys, k_set_present | k_no_autoloading),
                               G_VARIANT_TYPE("(ai)"), error);
        if (!reply) return std::unexpected("the global shortcuts service: " + error);
        GVariant* given = g_variant_get_child_value(reply, 0);
        gsize count = 0;
        const gint32* values = static_cast<const gint32*>(g_variant_get_fixed_array(given, &count, sizeof(gint32)));
        const bool any = count > 0 && values[0] != 0;
        g_variant_unref(given);
        g_variant_unref(reply);
        if (!any) return std::unexpected("the desktop gives this key combination to another action");
        return {};
    }
};

KdeShortcuts::KdeShortcuts(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Gives the key back to the desktop when one is held.
KdeShortcuts::~KdeShortcuts() {
    if (impl_) clear();
}

// Returns null, not an error, when there is no session bus or nobody owns the service name; a
// desktop without the service gets no KdeShortcuts at all.
std::unique_ptr<KdeShortcuts> KdeShortcuts::open() {
    auto impl = std::make_unique<Impl>();
    impl->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!impl->bus) return nullptr;
    GVariant* owned = g_dbus_connection_call_sync(impl->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", k_service),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, k_timeout_ms, nullptr,
                                                  nullptr);
    gboolean has_owner = FALSE;
    if (owned) {
        g_variant_get(owned, "(b)", &has_owner);
        g_variant_unref(owned);
    }
    if (!has_owner) return nullptr;
    // Presses come as a signal of the component's object; the component and
    // action names in it say whose.
    impl->subscription = g_dbus_connection_signal_subscribe(
        impl->bus, nullptr, "org.kde.kglobalaccel.Component", "globalShortcutPressed", nullptr, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, Impl::on_signal, impl.get(), nullptr);
    return std::unique_ptr<KdeShortcuts>(new KdeShortcuts(std::move(impl)));
}

// on_press is stored before the request and reset on refusal, so it is set only while a key is
// held.
std::expected<void, std::string> KdeShortcuts::set(const KeyCombination& keys, std::function<void()> on_press) {
    const auto code = qt_key_code(keys);
    if (!code) return std::unexpected("the desktop's shortcut service has no code for key " + keys.code);
    impl_->on_press = std::move(on_press);
    const gint32 values[] = {*code};
    auto assigned = impl_->assign(g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, values, 1, sizeof(gint32)));
    if (!assigned) impl_->on_press = nullptr;
    return assigned;
}

void KdeShortcuts::clear() {
    // Nothing is held, so nothing is given back; a second clear is therefore a no-op.
    if (!impl_->on_press) return;
    impl_->on_press = nullptr;
    std::string error;
    // An empty key list releases the key. A failure here is discarded, since on_press is already
    // cleared.
    if (GVariant* reply = impl_->call(
            "setShortcut",
            g_variant_new("(@as@aiu)", action_id(), g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, nullptr, 0, sizeof(gint32)),
                          k_set_present | k_no_autoloading),
            nullptr, error))
        g_variant_unref(reply);
}

}  // namespace stashwell::linux_desktop::wayland
