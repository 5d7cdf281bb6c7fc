/*
 * Types Windows virtual-key strokes into the focused window through one of two compositor
 * protocols, each holding the user's XKB keymap. open_keys binds a manager before the connection
 * starts and picks the protocol. send maps each stroke's virtual key to a keysym, then the keysym
 * to the first keycode that yields it unshifted. It then emits press or release events on the
 * connection thread while the caller waits. The virtual keyboard tracks modifier state itself,
 * while KWin's fake input derives it from the keys.
 */
#include "wl_keys.h"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <chrono>
#include <cstring>
#include <optional>

#include "fake-input-client.h"
#include "virtual-keyboard-unstable-v1-client.h"
#include "wl_connection.h"
#include "x_desktop.h"

namespace stashwell::linux_desktop::wayland {

namespace {

// Event timestamps in milliseconds of the monotonic clock, cut to the protocol's 32 bits, so the
// value wraps around.
uint32_t now_ms() {
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// The user's keymap (the XKB_DEFAULT_* variables, else the system's
// default), for finding the key that types a keysym.
struct Keymap {
    xkb_context* context = nullptr;
    xkb_keymap* keymap = nullptr;

    Keymap() {
        context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
        if (context) keymap = xkb_keymap_new_from_names(context, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS);
    }
    ~Keymap() {
        if (keymap) xkb_keymap_unref(keymap);
        if (context) xkb_context_unref(context);
    }
    Keymap(const Keymap&) = delete;
    Keymap& operator=(const Keymap&) = delete;

    // The XKB keycode whose first level in the first layout is `sym`.
    std::optional<xkb_keycode_t> key_for(xkb_keysym_t sym) const {
        // Scans keycodes from lowest to highest, so when several keys carry `sym` the lowest wins;
        // a keysym reached only with Shift or in another layout is not found.
        const xkb_keycode_t first = xkb_keymap_min_keycode(keymap), last = xkb_keymap_max_keycode(keymap);
        for (xkb_keycode_t key = first; key <= last; ++key) {
            const xkb_keysym_t* syms = nullptr;
            const int count = xkb_keymap_key_get_syms_by_level(keymap, key, 0, 0, &syms);
            for (int i = 0; i < count; ++i)
                if (syms[i] == sym) return key;
        }
        return std::nullopt;
    }
};

class VirtualKeyboard final : public Keys {
public:
    // Built by open_keys before the connection starts, so these requests go out from the opening
    // thread.
    VirtualKeyboard(Connection& connection, zwp_virtual_keyboard_manager_v1* manager, wl_seat* seat,
                    std::unique_ptr<Keymap> keymap)
        : connection_(connection), manager_(manager), keymap_(std::move(keymap)) {
        keyboard_ = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager_, seat);
        // state_ follows every key sent, so the modifiers can be serialized after each one.
        state_ = xkb_state_new(keymap_->keymap);
        // The compositor takes the keymap as a file it maps.
        char* text = xkb_keymap_get_as_string(keymap_->keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
        // The size counts the terminating NUL, so the compositor receives a NUL-terminated keymap.
        const std::size_t size = std::strlen(text) + 1;
        const int fd = memfd_create("stashwell-keymap", MFD_CLOEXEC);
        // When the memfd or the write fails, no keymap request is made at all.
        if (fd >= 0 && write(fd, text, size) == static_cast<ssize_t>(size))
            zwp_virtual_keyboard_v1_keymap(keyboard_, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, static_cast<uint32_t>(size));
        if (fd >= 0) close(fd);
        free(text);
    }
    // By Connection's rule this runs on the connection thread or after it stops.
    ~VirtualKeyboard() override {
        if (state_) xkb_state_unref(state_);
        zwp_virtual_keyboard_v1_destroy(keyboard_);
        zwp_virtual_keyboard_manager_v1_destroy(manager_);
    }

    const char* protocol() const override { return "zwp-virtual-keyboard-v1"; }

    std::expected<void, std::string> send(const std::vector<KeyStroke>& strokes) override {
        // call blocks until the lambda has run on the connection thread, so capturing `strokes` by
        // reference stays valid; an empty string means every stroke went out.
        auto sent = connection_.call<std::string>([this, &strokes]() -> std::string {
            for (const auto& stroke : strokes) {
                auto sym = keysym_of_virtual_key(stroke.virtual_key);
                auto key = sym ? keymap_->key_for(static_cast<xkb_keysym_t>(*sym)) : std::nullopt;
                // Strokes before the failing one have already been sent.
                if (!key) return "no key types virtual key " + std::to_string(stroke.virtual_key);
                // Example: Ctrl down, V down, V up, Ctrl up; after the first stroke the depressed
                // mask holds Control, so V is pressed with Ctrl held.
                xkb_state_update_key(state_, *key, stroke.up ? XKB_KEY_UP : XKB_KEY_DOWN);
                // XKB keycodes are evdev codes plus 8; the protocol takes the evdev code.
                zwp_virtual_keyboard_v1_key(keyboard_, now_ms(), *key - 8,
                                            stroke.up ? WL_KEYBOARD_KEY_STATE_RELEASED : WL_KEYBOARD_KEY_STATE_PRESSED);
                // The modifier state goes with the keys: clients read Ctrl from it.
                zwp_virtual_keyboard_v1_modifiers(
                    keyboard_, xkb_state_serialize_mods(state_, XKB_STATE_MODS_DEPRESSED),
                    xkb_state_serialize_mods(state_, XKB_STATE_MODS_LATCHED),
                    xkb_state_serialize_mods(state_, XKB_STATE_MODS_LOCKED),
                    xkb_state_serialize_layout(state_, XKB_STATE_LAYOUT_EFFECTIVE));
            }
            return {};
        });
        // nullopt from call means the connection was gone before the job could run.
        if (!sent) return std::unexpected("the Wayland display is gone");
        if (!sent->empty()) return std::unexpected(*sent);
        return {};
    }

private:
    Connection& connection_;
    zwp_virtual_keyboard_manager_v1* manager_;
    std::unique_ptr<Keymap> keymap_;
    zwp_virtual_keyboard_v1* keyboard_ = nullptr;
    xkb_state* state_ = nullptr;
};

class FakeInput final : public Keys {
public:
    FakeInput(Connection& connection, org_kde_kwin_fake_input* input, uint32_t version, std::unique_ptr<Keymap> keymap)
        : connection_(connection), input_(input), version_(version), keymap_(std::move(keymap)) {
        // Passes this program's name and a reason with its request for input.
        org_kde_kwin_fake_input_authenticate(input_, "Stashwell", "types Ctrl+V to paste the item you chose");
    }
    ~FakeInput() override {
        // Version 5 has a destroy request; older versions only free the client proxy, sending
        // nothing.
        if (version_ >= 5)
            org_kde_kwin_fake_input_destroy(input_);
        else
            wl_proxy_destroy(reinterpret_cast<wl_proxy*>(input_));
    }

    const char* protocol() const override { return "org_kde_kwin_fake_input"; }

    std::expected<void, std::string> send(const std::vector<KeyStroke>& strokes) override {
        auto sent = connection_.call<std::string>([this, &strokes]() -> std::string {
            for (const auto& stroke : strokes) {
                auto sym = keysym_of_virtual_key(stroke.virtual_key);
                auto key = sym ? keymap_->key_for(static_cast<xkb_keysym_t>(*sym)) : std::nullopt;
                if (!key) return "no key types virtual key " + std::to_string(stroke.virtual_key);
                // KWin keeps the modifier state from the keys themselves.
                org_kde_kwin_fake_input_keyboard_key(input_, *key - 8,
                                                     stroke.up ? WL_KEYBOARD_KEY_STATE_RELEASED
                                                               : WL_KEYBOARD_KEY_STATE_PRESSED);
            }
            return {};
        });
        if (!sent) return std::unexpected("the Wayland display is gone");
        if (!sent->empty()) return std::unexpected(*sent);
        return {};
    }

private:
    Connection& connection_;
    org_kde_kwin_fake_input* input_;
    uint32_t version_;
    std::unique_ptr<Keymap> keymap_;
};

}  // namespace

// Returns nullptr without binding anything when the keymap cannot be compiled, since both
// protocols need it to find keys.
std::unique_ptr<Keys> open_keys(Connection& connection, wl_seat* seat) {
    auto keymap = std::make_unique<Keymap>();
    if (!keymap->keymap) return nullptr;
    // The virtual keyboard is created on a seat, so without one only fake input is tried.
    if (seat) {
        if (auto* manager = static_cast<zwp_virtual_keyboard_manager_v1*>(
                connection.bind(zwp_virtual_keyboard_manager_v1_interface, 1, 1)))
            return std::make_unique<VirtualKeyboard>(connection, manager, seat, std::move(keymap));
    }
    // Filled by bind with the granted version, which FakeInput's destructor checks.
    uint32_t version = 0;
    // Keys came with version 4.
    if (auto* input = static_cast<org_kde_kwin_fake_input*>(
            connection.bind(org_kde_kwin_fake_input_interface, 4, 5, &version)))
        return std::make_unique<FakeInput>(connection, input, version, std::move(keymap));
    return nullptr;
}

}  // namespace stashwell::linux_desktop::wayland
