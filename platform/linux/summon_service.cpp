/*
 * Lets a running copy be summoned over the session bus, and gives the --toggle command its client
 * side. SummonService exports an org.freedesktop.Application object, and every accepted call ends
 * in on_toggle with any activation token from the platform data. It asks for the fixed well-known
 * name without waiting for the answer. run_toggle_command sends ActivateAction "toggle" to that
 * name and turns the outcome into an exit status. Impl's address is the object's user data, and
 * its destructor removes the registration before the object goes away.
 */
#include "summon_service.h"

#include <gio/gio.h>

#include <cstdlib>
#include <iostream>

namespace stashwell::linux_desktop {

namespace {

constexpr const char* k_bus_name = "com.quillmoorworks.stashwell";
constexpr const char* k_object_path = "/com/quillmoorworks/stashwell";
constexpr const char* k_interface = "org.freedesktop.Application";
constexpr const char* k_toggle_action = "toggle";
// The bus delivers within milliseconds; a program that does not answer in
// this long is stuck, and a key binding must not hang.
constexpr int k_call_timeout_ms = 5000;

// on_call depends on these signatures: the platform data is ActivateAction's third argument,
// Open's second and Activate's only one.
constexpr const char* k_introspection = R"(<node>
  <interface name="org.freedesktop.Application">
    <method name="Activate"><arg type="a{sv}" name="platform_data" direction="in"/></method>
    <method name="Open">
      <arg type="as" name="uris" direction="in"/>
      <arg type="a{sv}" name="platform_data" direction="in"/>
    </method>
    <method name="ActivateAction">
      <arg type="s" name="action_name" direction="in"/>
      <arg type="av" name="parameter" direction="in"/>
      <arg type="a{sv}" name="platform_data" direction="in"/>
    </method>
  </interface>
</node>)";

// Missing platform data, no string "activation-token" entry, or an empty string each give no
// token.
std::optional<std::string> token_of(GVariant* platform_data) {
    const gchar* token = nullptr;
    if (platform_data && g_variant_lookup(platform_data, "activation-token", "&s", &token) && token && *token)
        return std::string(token);
    return std::nullopt;
}

}  // namespace

struct SummonService::Impl {
    std::function<void(std::optional<std::string>)> on_toggle;
    GDBusConnection* bus = nullptr;
    GDBusNodeInfo* node = nullptr;
    guint object_id = 0;
    guint name_id = 0;

    ~Impl() {
        if (name_id) g_bus_unown_name(name_id);
        if (object_id) g_dbus_connection_unregister_object(bus, object_id);
        if (node) g_dbus_node_info_unref(node);
        if (bus) g_object_unref(bus);
    }

    // Any method other than ActivateAction takes the second branch, which reads it as Activate
    // unless the name is Open.
    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        std::string_view name(method);
        if (name == "ActivateAction") {
            const gchar* action = nullptr;
            GVariant* parameter = nullptr;
            GVariant* platform_data = nullptr;
            // &s borrows the action string from parameters. The two @ values are new references,
            // released just below.
            g_variant_get(parameters, "(&s@av@a{sv})", &action, &parameter, &platform_data);
            const bool known = std::string_view(action) == k_toggle_action;
            auto token = token_of(platform_data);
            g_variant_unref(parameter);
            g_variant_unref(platform_data);
            // An unknown action gets an InvalidArgs error and does not toggle.
            if (!known) {
                g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs",
                                                           "unknown action");
                return;
            }
            // Answer first: the window's work must not hold the caller.
            g_dbus_method_invocation_return_value(invocation, nullptr);
            self->on_toggle(std::move(token));
            return;
        }
        // Activate (a launcher starting us again) and Open both mean "show
        // me the window"; the toggle puts it up when it is not in front.
        GVariant* platform_data = g_variant_get_child_value(parameters, name == "Open" ? 1 : 0);
        auto token = token_of(platform_data);
        g_variant_unref(platform_data);
        g_dbus_method_invocation_return_value(invocation, nullptr);
        self->on_toggle(std::move(token));
    }
};

SummonService::SummonService(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SummonService::~SummonService() = default;

std::expected<std::unique_ptr<SummonService>, std::string> SummonService::create(
    std::function<void(std::optional<std::string>)> on_toggle) {
    auto impl = std::make_unique<Impl>();
    impl->on_toggle = std::move(on_toggle);
    GError* error = nullptr;
    impl->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!impl->bus) {
        std::string text = error ? error->message : "no session bus";
        if (error) g_error_free(error);
        return std::unexpected(text);
    }
    impl->node = g_dbus_node_info_new_for_xml(k_introspection, nullptr);
    // Static, so the table outlives this call while the registration points at it.
    static const GDBusInterfaceVTable vtable = {Impl::on_call, nullptr, nullptr, {}};
    // impl.get() stays valid as user data after impl moves into the service, because only the
    // owning pointer moves.
    impl->object_id = g_dbus_connection_register_object(impl->bus, k_object_path, impl->node->interfaces[0],
                                                        &vtable, impl.get(), nullptr, &error);
    if (!impl->object_id) {
        std::string text = error ? error->message : "cannot export the summon object";
        if (error) g_error_free(error);
        return std::unexpected(text);
    }
    // The name is asked for and not waited on: another copy holding it
    // keeps it, and this one still runs (the toggle then reaches the other).
    impl->name_id = g_bus_own_name_on_connection(
        impl->bus, k_bus_name, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, nullptr,
        [](GDBusConnection*, const gchar* name, gpointer) {
            // Name-lost handler. With DO_NOT_QUEUE this copy does not wait in line, so a name
            // already held elsewhere ends up here.
            std::cerr << "summon: another Stashwell holds " << name << " on the session bus; "
                      << "stashwell --toggle reaches that one" << std::endl;
        },
        nullptr, nullptr);
    return std::unique_ptr<SummonService>(new SummonService(std::move(impl)));
}

// One synchronous call with a 5-second timeout and no auto-start, so a key press never launches a
// copy and never blocks longer than that.
int run_toggle_command() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        std::cerr << "stashwell: no session bus: " << (error ? error->message : "unknown error") << std::endl;
        if (error) g_error_free(error);
        return 1;
    }
    GVariantBuilder data;
    g_variant_builder_init(&data, G_VARIANT_TYPE("a{sv}"));
    // Only a non-empty token is passed on; otherwise the platform data is an empty dictionary.
    if (const char* token = std::getenv("XDG_ACTIVATION_TOKEN"); token && *token)
        g_variant_builder_add(&data, "{sv}", "activation-token", g_variant_new_string(token));
    GVariant* reply = g_dbus_connection_call_sync(
        bus, k_bus_name, k_object_path, k_interface, "ActivateAction",
        g_variant_new("(s@ava{sv})", k_toggle_action, g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0), &data),
        nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, k_call_timeout_ms, nullptr, &error);
    // The bus reference is dropped at once; after this only the reply and the error are used.
    g_object_unref(bus);
    if (reply) {
        g_variant_unref(reply);
        return 0;
    }
    // Both errors mean nobody owns the name, which with auto-start off is the reply when no copy
    // runs; a timeout or a rejection gets the other message.
    const bool absent = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
    if (absent)
        std::cerr << "stashwell: Stashwell is not running in this session" << std::endl;
    else
        std::cerr << "stashwell: the running Stashwell did not answer: " << (error ? error->message : "unknown error")
                  << std::endl;
    if (error) g_error_free(error);
    return 1;
}

}  // namespace stashwell::linux_desktop
