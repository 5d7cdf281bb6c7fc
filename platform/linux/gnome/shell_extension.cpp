/*
 * Talks to a GNOME Shell extension over the session D-Bus for clipboard, shortcut, key and focus
 * services. start() opens the bus, subscribes to the extension's signals, connects synchronously
 * if the extension already owns its name, and then watches the name so that its appearing and
 * vanishing make or drop the link. SelectionChanged signals store the offered types and owning app
 * under a mutex; open_reader snapshots them into a ShellReader whose every read is one
 * ReadSelection call. Writes, grabs and key sends are synchronous calls that are refused or
 * deferred while unlinked, and the wanted shortcut is grabbed again on each new link.
 */
#include "shell_extension.h"

#include <gio/gio.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <mutex>

#include "capture/clip_content.h"
#include "capture/reading.h"
#include "pictures/picture.h"
#include "window/key_codes.h"
#include "x_clipboard.h"
#include "x_desktop.h"

// Last: Xlib's macros must not reach the headers above. Only for keysym names.
#include <X11/Xlib.h>

namespace stashwell::linux_desktop {

namespace {

// The well-known name, object path and interface used by every call and by the signal
// subscription.
constexpr const char* k_bus_name = "com.quillmoorworks.stashwell.Shell";
constexpr const char* k_path = "/com/quillmoorworks/stashwell/Shell";
constexpr const char* k_interface = "com.quillmoorworks.stashwell.Shell";
// Calls the shell answers at once.
constexpr int k_call_ms = 2000;
// The extension gives up on a clipboard owner after 5 s; this waits a little longer.
constexpr int k_read_ms = 6000;
// A type that password managers offer beside a secret; ShellReader reads it to answer the exclude
// format.
constexpr const char* k_password_hint = "x-kde-passwordManagerHint";

// Exact string match, so types differing only in case count as different.
bool offers(const std::vector<std::string>& offered, std::string_view type) {
    return std::find(offered.begin(), offered.end(), type) != offered.end();
}

// Takes ownership of `error` and frees it, stripping the D-Bus remote-error prefix so only the
// message remains; a null error means the call gave neither reply nor error.
std::string error_text(GError* error) {
    if (!error) return "no answer";
    g_dbus_error_strip_remote_error(error);
    std::string text = error->message;
    g_error_free(error);
    return text;
}

// Wraps the bytes as a floating "ay" variant, which the "@ay" format in SetSelection consumes.
GVariant* byte_array(const void* data, std::size_t size) {
    return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, data, size, 1);
}

}  // namespace

std::string extension_enable_command() { return "gnome-extensions enable " + std::string(k_extension_uuid); }

// Modifiers go first in the fixed order Control, Alt, Shift, Super, then the X keysym name; with
// control and shift set and a keysym named "v" the result is "<Control><Shift>v". Nothing is
// returned when the code has no virtual key, the virtual key no keysym, or the keysym no name.
std::optional<std::string> accelerator_of(const KeyCombination& keys) {
    const auto vk = virtual_key_of(keys.code);
    if (!vk) return std::nullopt;
    const auto sym = keysym_of_virtual_key(*vk);
    const char* name = sym ? XKeysymToString(*sym) : nullptr;
    if (!name) return std::nullopt;
    std::string accelerator;
    if (keys.control) accelerator += "<Control>";
    if (keys.alt) accelerator += "<Alt>";
    if (keys.shift) accelerator += "<Shift>";
    if (keys.super) accelerator += "<Super>";
    return accelerator + name;
}

// The loop's order, not the offer's, decides: an owner offering "text/plain" and "UTF8_STRING"
// yields "UTF8_STRING".
std::optional<std::string> text_type_of(const std::vector<std::string>& offered) {
    for (const char* type : {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain"})
        if (offers(offered, type)) return type;
    return std::nullopt;
}

std::optional<std::string> files_type_of(const std::vector<std::string>& offered) {
    if (offers(offered, "text/uri-list")) return "text/uri-list";
    return std::nullopt;
}

// Example: offered {image/jpeg, image/png, text/plain} gives {image/png, image/jpeg}; a type
// offered twice is added once.
std::vector<std::string> picture_types_of(const std::vector<std::string>& offered) {
    // Lossless kinds first; then whatever other picture the owner offers.
    std::vector<std::string> order;
    for (const char* type : {"image/png", "image/bmp"})
        if (offers(offered, type)) order.push_back(type);
    for (const auto& type : offered)
        if (type.starts_with("image/") && !offers(order, type)) order.push_back(type);
    return order;
}

// State shared by the public methods and the GLib callbacks, which receive a raw pointer to it;
// the destructor removes the subscription and watch before the bus is released so no callback
// outlives it.
struct ShellExtension::Impl {
    GDBusConnection* bus = nullptr;
    GCancellable* cancel = nullptr;
    guint watch = 0;
    guint signals = 0;
    std::function<void(bool)> on_presence;
    std::function<void()> on_change;
    std::function<void()> on_press;
    // True between a successful Connect and the name vanishing; atomic because public methods read
    // it without taking the mutex.
    std::atomic<bool> linked{false};
    std::string owner;  // the extension's unique name while it is on the bus (UI thread)
    // The accelerator to hold; kept while unlinked so now_linked can grab it again on each new
    // link.
    std::optional<std::string> wanted;

    std::mutex mutex;  // guards the last selection
    std::vector<std::string> offered;
    std::string app_id;

    // Cancelling first makes a pending Connect reply arrive as cancelled, so on_connected leaves
    // this object alone.
    ~Impl() {
        if (cancel) {
            g_cancellable_cancel(cancel);
            g_object_unref(cancel);
        }
        if (signals) g_dbus_connection_signal_unsubscribe(bus, signals);
        if (watch) g_bus_unwatch_name(watch);
        if (linked) {
            // Leaving would do too; saying so lets the extension let go at once.
            GVariant* r = g_dbus_connection_call_sync(bus, k_bus_name, k_path, k_interface, "Disconnect", nullptr,
                                                      nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 500, nullptr, nullptr);
            if (r) g_variant_unref(r);
        }
        if (bus) g_object_unref(bus);
    }

    // One call to the extension; the reply, or the error's text.
    std::expected<GVariant*, std::string> call(const char* method, GVariant* parameters, const char* reply_type,
                                               int timeout_ms) {
        GError* error = nullptr;
        // Blocks for up to timeout_ms; NO_AUTO_START keeps the bus from trying to launch the name
        // when it is absent, and a reply of a type other than reply_type comes back as an error.
        GVariant* reply = g_dbus_connection_call_sync(bus, k_bus_name, k_path, k_interface, method, parameters,
                                                      reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
                                                      G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout_ms, nullptr, &error);
        if (!reply) return std::unexpected(error_text(error));
        return reply;
    }

    // Uses the short timeout and drops the reply, keeping only success or the error's text.
    std::expected<void, std::string> call_void(const char* method, GVariant* parameters) {
        auto reply = call(method, parameters, nullptr, k_call_ms);
        if (!reply) return std::unexpected(reply.error());
        g_variant_unref(*reply);
        return {};
    }

    // Nothing is returned when unlinked, or when the call fails or passes k_read_ms; an empty
    // selection gives an empty vector.
    std::optional<std::vector<unsigned char>> read(const std::string& type) {
        if (!linked) return std::nullopt;
        auto reply = call("ReadSelection", g_variant_new("(s)", type.c_str()), "(ay)", k_read_ms);
        if (!reply) return std::nullopt;
        GVariant* data = g_variant_get_child_value(*reply, 0);
        gsize size = 0;
        const auto* bytes = static_cast<const unsigned char*>(g_variant_get_fixed_array(data, &size, 1));
        std::vector<unsigned char> out(bytes, bytes + size);
        g_variant_unref(data);
        g_variant_unref(*reply);
        return out;
    }

    // With nothing wanted there is nothing to grab, which counts as success.
    std::expected<void, std::string> grab_wanted() {
        if (!wanted) return {};
        return call_void("GrabShortcut", g_variant_new("(s)", wanted->c_str()));
    }

    // Connected (again): the grab the program holds is made again.
    void now_linked() {
        // The exchange lets only the first caller after an unlinked spell grab again and report
        // presence; a repeated Connect reply while linked does nothing.
        if (linked.exchange(true)) return;
        if (auto grabbed = grab_wanted(); !grabbed) std::cerr << "summon shortcut: " << grabbed.error() << std::endl;
        if (on_presence) on_presence(true);
    }

    // The selection is cleared even when already unlinked, so a reader opened afterwards offers
    // nothing; presence is reported only on a real change from linked.
    void now_unlinked() {
        {
            std::lock_guard lock(mutex);
            offered.clear();
            app_id.clear();
        }
        if (!linked.exchange(false)) return;
        if (on_presence) on_presence(false);
    }

    static void on_connected(GObject* source, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (!reply && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
            g_error_free(error);  // the link is gone: `data` with it
            return;
        }
        auto* self = static_cast<Impl*>(data);
        // A refusal leaves linked false until the name vanishes and appears again.
        if (!reply) {
            std::cerr << "stashwell: the GNOME Shell extension refused us: " << error_text(error) << std::endl;
            return;
        }
        g_variant_unref(reply);
        self->now_linked();
    }

    // GLib also calls this right after the watch begins when the name already has an owner, so
    // start()'s synchronous Connect is followed by a second one; now_linked's exchange keeps that
    // from grabbing or reporting twice.
    static void on_appeared(GDBusConnection* bus, const gchar*, const gchar* owner, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        // The unique name is kept so on_signal accepts signals only from it.
        self->owner = owner;
        g_dbus_connection_call(bus, k_bus_name, k_path, k_interface, "Connect", nullptr, nullptr,
                               G_DBUS_CALL_FLAGS_NO_AUTO_START, k_call_ms, self->cancel, on_connected, self);
    }

    static void on_vanished(GDBusConnection*, const gchar*, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        self->owner.clear();
        self->now_unlinked();
    }

    static void on_signal(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* name,
                          GVariant* parameters, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        // Only the extension speaks on this interface; anyone else is ignored.
        if (!sender || self->owner.empty() || self->owner != sender) return;
        const std::string_view signal = name;
        // The type check keeps g_variant_get from being given a mismatched payload; the "&s" forms
        // borrow strings from `parameters` instead of copying them.
        if (signal == "SelectionChanged" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ass)"))) {
            GVariantIter* types = nullptr;
            const gchar* app = nullptr;
            g_variant_get(parameters, "(as&s)", &types, &app);
            std::vector<std::string> list;
            const gchar* type = nullptr;
            while (g_variant_iter_loop(types, "&s", &type)) list.emplace_back(type);
            g_variant_iter_free(types);
            {
                // Replaced whole under the mutex, so open_reader and owner_app each see one
                // consistent selection.
                std::lock_guard lock(self->mutex);
                self->offered = std::move(list);
                self->app_id = app;
            }
            // Called after the lock is released, so the handler may open a reader, which takes the
            // same mutex.
            if (self->on_change) self->on_change();
        } else if (signal == "ShortcutPressed") {
            if (self->on_press) self->on_press();
        }
    }
};

namespace {

// The selection as the last SelectionChanged described it; each read is one
// call to the extension.
class ShellReader final : public ClipboardReader {
public:
    // Holds a reference to Impl, so it must not outlive its ShellExtension; reads follow the
    // snapshot of offered types even if a newer selection arrives meanwhile.
    ShellReader(ShellExtension::Impl& impl, std::vector<std::string> offered)
        : impl_(impl), offered_(std::move(offered)) {}

    bool has_format(std::string_view name) override {
        // The password managers' private mark stands for the owner's "leave
        // this alone" format: present only when it holds "secret".
        if (name != k_exclude_format || !offers(offered_, k_password_hint)) return false;
        auto hint = impl_.read(k_password_hint);
        if (!hint) return false;
        std::string value(hint->begin(), hint->end());
        while (!value.empty() && (value.back() == '\n' || value.back() == '\0')) value.pop_back();
        // Trailing newlines and NUL bytes are trimmed first, so "secret\n" also counts.
        return value == "secret";
    }
    // No other named format is readable through the extension.
    std::optional<std::vector<unsigned char>> format_bytes(std::string_view) override { return std::nullopt; }

    bool has_files() override { return files_type_of(offered_).has_value(); }
    std::optional<std::vector<std::string>> files() override {
        // Dereferences the found type unchecked, so has_files must have answered true first; the
        // same holds for text() and has_text.
        auto list = impl_.read(*files_type_of(offered_));
        if (!list) return std::nullopt;
        return paths_from_uri_list(std::string_view(reinterpret_cast<const char*>(list->data()), list->size()));
    }

    bool has_text() override { return text_type_of(offered_).has_value(); }
    std::optional<std::string> text() override {
        auto got = impl_.read(*text_type_of(offered_));
        if (!got) return std::nullopt;
        std::string s(got->begin(), got->end());
        // Text is cut at the first NUL byte, so "ab\0cd" gives "ab".
        if (auto zero = s.find('\0'); zero != std::string::npos) s.resize(zero);
        return s;
    }

    std::optional<std::vector<unsigned char>> bitmap() override {
        // Tries each picture type in preference order and returns the first that both reads and
        // converts; a failure moves on to the next type.
        for (const auto& type : picture_types_of(offered_)) {
            auto got = impl_.read(type);
            if (!got) continue;
            if (auto dib = bitmap_from_picture(*got)) return dib;
        }
        return std::nullopt;
    }

private:
    ShellExtension::Impl& impl_;
    std::vector<std::string> offered_;
};

}  // namespace

ShellExtension::ShellExtension(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ShellExtension::~ShellExtension() = default;

std::expected<std::unique_ptr<ShellExtension>, std::string> ShellExtension::start(
    std::function<void(bool)> on_presence) {
    auto impl = std::make_unique<Impl>();
    GError* error = nullptr;
    impl->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!impl->bus) return std::unexpected("no session bus: " + error_text(error));
    impl->cancel = g_cancellable_new();
    // The raw pointer handed to GLib stays valid because the Impl object itself is moved into
    // ShellExtension, not copied.
    Impl* raw = impl.get();
    // Subscribes to every member on this interface and path from any sender; on_signal filters by
    // the owner's unique name.
    impl->signals = g_dbus_connection_signal_subscribe(impl->bus, nullptr, k_interface, nullptr, k_path, nullptr,
                                                       G_DBUS_SIGNAL_FLAGS_NONE, Impl::on_signal, raw, nullptr);
    // Connected before setup goes on, when the extension is there: the
    // shortcut and the first copies need it.
    GVariant* owner = g_dbus_connection_call_sync(impl->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetNameOwner",
                                                  g_variant_new("(s)", k_bus_name), G_VARIANT_TYPE("(s)"),
                                                  G_DBUS_CALL_FLAGS_NONE, k_call_ms, nullptr, nullptr);
    // With no owner the reply is null: owner stays empty and linked false, and on_appeared links
    // later.
    if (owner) {
        const gchar* name = nullptr;
        g_variant_get(owner, "(&s)", &name);
        impl->owner = name;
        g_variant_unref(owner);
        if (auto connected = impl->call_void("Connect", nullptr); connected)
            impl->linked = true;
        else
            std::cerr << "stashwell: the GNOME Shell extension refused us: " << connected.error() << std::endl;
    }
    // Set only after the first Connect, so the caller is not told of the link made here and reads
    // connected() instead.
    impl->on_presence = std::move(on_presence);
    impl->watch = g_bus_watch_name_on_connection(impl->bus, k_bus_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                 Impl::on_appeared, Impl::on_vanished, raw, nullptr);
    return std::unique_ptr<ShellExtension>(new ShellExtension(std::move(impl)));
}

bool ShellExtension::connected() const { return impl_->linked; }

void ShellExtension::listen(std::function<void()> on_change) { impl_->on_change = std::move(on_change); }

// Snapshots the offered types under the mutex; data is fetched later, one call per read.
std::unique_ptr<ClipboardReader> ShellExtension::open_reader() {
    std::vector<std::string> offered;
    {
        std::lock_guard lock(impl_->mutex);
        offered = impl_->offered;
    }
    return std::make_unique<ShellReader>(*impl_, std::move(offered));
}

// An empty app id, as left by now_unlinked, reads as no owner.
std::optional<std::string> ShellExtension::owner_app() {
    std::lock_guard lock(impl_->mutex);
    if (impl_->app_id.empty()) return std::nullopt;
    return impl_->app_id;
}

ClipboardWrite ShellExtension::write(const ClipContent& content) {
    if (!impl_->linked) return ClipboardWrite::refused;
    std::string type;
    std::vector<unsigned char> data;
    switch (content.kind) {
        case ClipContent::Kind::text:
            type = "text/plain;charset=utf-8";
            data.assign(content.text.begin(), content.text.end());
            break;
        case ClipContent::Kind::image: {
            // The stored bitmap, offered as a PNG: what programs paste.
            auto raster = pictures::decode_picture(content.image);
            // A picture that cannot be decoded or re-encoded refuses the write rather than placing
            // other data.
            if (!raster) return ClipboardWrite::refused;
            auto png = pictures::encode_png(raster->width, raster->height, raster->channels, raster->bit_depth,
                                            raster->pixels);
            if (!png) return ClipboardWrite::refused;
            type = "image/png";
            data = std::move(*png);
            break;
        }
        case ClipContent::Kind::files: {
            type = "text/uri-list";
            std::string list;
            // Each path becomes a file URI ended by CRLF, the line ending text/uri-list uses.
            for (const auto& path : content.files) list += file_uri(path) + "\r\n";
            data.assign(list.begin(), list.end());
            break;
        }
    }
    // A failed call is logged and reported as refused.
    auto set = impl_->call_void("SetSelection", g_variant_new("(s@ay)", type.c_str(), byte_array(data.data(), data.size())));
    if (!set) {
        std::cerr << "clipboard: " << set.error() << std::endl;
        return ClipboardWrite::refused;
    }
    return ClipboardWrite::written;
}

// The callback and accelerator are stored even while unlinked, so the grab happens on the next
// link; a failed grab while linked forgets the accelerator but keeps the callback.
std::expected<void, std::string> ShellExtension::grab(const KeyCombination& keys, std::function<void()> on_press) {
    const auto accelerator = accelerator_of(keys);
    if (!accelerator) return std::unexpected("no such key: " + keys.code);
    impl_->on_press = std::move(on_press);
    impl_->wanted = accelerator;
    // Without the extension the grab waits for it to connect.
    if (!impl_->linked) return {};
    if (auto grabbed = impl_->grab_wanted(); !grabbed) {
        impl_->wanted.reset();
        return grabbed;
    }
    return {};
}

// The wanted grab is forgotten first so a later link does not restore it; the ungrab call's result
// is ignored.
void ShellExtension::ungrab() {
    impl_->wanted.reset();
    if (impl_->linked) (void)impl_->call_void("UngrabShortcut", nullptr);
}

std::expected<void, std::string> ShellExtension::send_keys(const std::vector<KeyStroke>& strokes) {
    if (!impl_->linked) return std::unexpected("the GNOME Shell extension is not enabled");
    GVariantBuilder keys;
    g_variant_builder_init(&keys, G_VARIANT_TYPE("a(ub)"));
    for (const auto& stroke : strokes) {
        const auto sym = keysym_of_virtual_key(stroke.virtual_key);
        if (!sym) {
            g_variant_builder_clear(&keys);
            return std::unexpected("no key for virtual-key code " + std::to_string(stroke.virtual_key));
        }
        // Each stroke becomes (keysym, pressed), pressed being the opposite of `up`; one unknown
        // key above ends the whole list before anything is sent.
        g_variant_builder_add(&keys, "(ub)", static_cast<guint32>(*sym), !stroke.up);
    }
    return impl_->call_void("SendKeys", g_variant_new("(a(ub))", &keys));
}

// Nothing is returned when unlinked or when the call fails; otherwise the process id is passed on
// as the extension gives it.
std::optional<uint32_t> ShellExtension::focused_process() {
    if (!impl_->linked) return std::nullopt;
    auto reply = impl_->call("FocusedProcess", nullptr, "(u)", k_call_ms);
    if (!reply) return std::nullopt;
    guint32 pid = 0;
    g_variant_get(*reply, "(u)", &pid);
    g_variant_unref(*reply);
    return pid;
}

}  // namespace stashwell::linux_desktop
