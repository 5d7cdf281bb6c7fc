/*
 * Maps Windows virtual-key codes to X keysyms, reads the desktop theme name out of the XSETTINGS
 * property, and wraps two X connections behind XDesktop. The UI thread owns `dpy`: open prepares
 * it, grab registers passive key grabs on the root window through it, and dispatch_events drains
 * its queue into Impl::handle, which fires a matching grab's callback once per press. The
 * mutex-guarded `any` connection serves active_window and send_keys from any thread. X errors are
 * kept per thread by x_errors, so grab and light_theme bracket their requests with XSync and
 * clear/take calls to learn whether the server refused them.
 */
#include "x_desktop.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>

#include "window/key_codes.h"
#include "x_errors.h"

namespace stashwell::linux_desktop {

namespace {

// One row of the lookup table: a virtual-key code and the keysym it stands for.
struct VkSym {
    uint16_t vk;
    KeySym sym;
};

// Codes outside the ranges handled in keysym_of_virtual_key, searched in order so the first match
// wins; generic and sided modifier codes both appear, e.g. 0x10 and 0xA0 both give XK_Shift_L.
constexpr VkSym k_vk_syms[] = {
    {0x08, XK_BackSpace}, {0x09, XK_Tab},        {0x0D, XK_Return},       {0x10, XK_Shift_L},
    {0x11, XK_Control_L}, {0x12, XK_Alt_L},      {0x13, XK_Pause},        {0x1B, XK_Escape},
    {0x20, XK_space},     {0x21, XK_Prior},      {0x22, XK_Next},         {0x23, XK_End},
    {0x24, XK_Home},      {0x25, XK_Left},       {0x26, XK_Up},           {0x27, XK_Right},
    {0x28, XK_Down},      {0x2C, XK_Print},      {0x2D, XK_Insert},       {0x2E, XK_Delete},
    {0x5B, XK_Super_L},   {0x5C, XK_Super_R},    {0x5D, XK_Menu},         {0x6A, XK_KP_Multiply},
    {0x6B, XK_KP_Add},    {0x6D, XK_KP_Subtract}, {0x6E, XK_KP_Decimal},  {0x6F, XK_KP_Divide},
    {0x91, XK_Scroll_Lock}, {0xA0, XK_Shift_L},  {0xA1, XK_Shift_R},      {0xA2, XK_Control_L},
    {0xA3, XK_Control_R}, {0xA4, XK_Alt_L},      {0xA5, XK_Alt_R},        {0xBA, XK_semicolon},
    {0xBB, XK_equal},     {0xBC, XK_comma},      {0xBD, XK_minus},        {0xBE, XK_period},
    {0xBF, XK_slash},     {0xC0, XK_grave},      {0xDB, XK_bracketleft},  {0xDC, XK_backslash},
    {0xDD, XK_bracketright}, {0xDE, XK_apostrophe}, {0xE2, XK_less},
};

}  // namespace

// The ranges are tried before the table, each by offset arithmetic. Letters give the lowercase
// keysym: 'C' (0x43) gives XK_a + 2, which is XK_c. Keypad digits 0x60..0x69 and function keys
// 0x70..0x87 (F1..F24) work the same way; any other code falls to the table, and one not found
// there gives nothing.
std::optional<unsigned long> keysym_of_virtual_key(uint16_t vk) {
    if (vk >= 'A' && vk <= 'Z') return XK_a + (vk - 'A');
    if (vk >= '0' && vk <= '9') return XK_0 + (vk - '0');
    if (vk >= 0x60 && vk <= 0x69) return XK_KP_0 + (vk - 0x60);
    if (vk >= 0x70 && vk <= 0x87) return XK_F1 + (vk - 0x70);
    for (const auto& entry : k_vk_syms)
        if (entry.vk == vk) return entry.sym;
    return std::nullopt;
}

// Lowercases a copy byte by byte, passing each through unsigned char so bytes above 127 are valid
// for tolower, then searches it: "Adwaita-Dark" matches, as does any name that merely contains the
// word.
bool dark_theme_name(std::string_view name) {
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower.find("dark") != std::string::npos;
}

// Walks the settings in order, stepping over each value by the size its type implies, and returns
// the first string setting whose name equals `name`. Any truncation, or a type whose size is not
// known, ends the walk with nothing, since no later offset could then be found.
std::optional<std::string> xsettings_string(const std::vector<unsigned char>& data, std::string_view name) {
    // Byte order, 3 unused, serial, count; then each setting: type, unused,
    // name length, name (padded to 4), serial, value.
    if (data.size() < 12) return std::nullopt;
    // A nonzero first byte means the numbers are big-endian.
    const bool big = data[0] != 0;  // MSBFirst
    // Reads two bytes at `at` in the property's byte order; every caller checks the bounds before
    // it reads.
    auto u16 = [&](std::size_t at) -> uint32_t {
        return big ? (data[at] << 8 | data[at + 1]) : (data[at] | data[at + 1] << 8);
    };
    auto u32 = [&](std::size_t at) -> uint32_t {
        return big ? (uint32_t{data[at]} << 24 | uint32_t{data[at + 1]} << 16 | uint32_t{data[at + 2]} << 8 | data[at + 3])
                   : (uint32_t{data[at]} | uint32_t{data[at + 1]} << 8 | uint32_t{data[at + 2]} << 16 |
                      uint32_t{data[at + 3]} << 24);
    };
    // Rounds up to a multiple of 4: 13 gives 16, while 8 stays 8.
    auto pad4 = [](std::size_t n) { return (n + 3) & ~std::size_t{3}; };
    // The count sits at offset 8, after the byte-order byte, three unused bytes and the 4-byte
    // serial.
    const uint32_t count = u32(8);
    std::size_t at = 12;
    for (uint32_t i = 0; i < count; ++i) {
        // Each setting starts with a 4-byte header: type, an unused byte, and the 16-bit name
        // length.
        if (at + 4 > data.size()) return std::nullopt;
        const unsigned type = data[at];
        const std::size_t name_len = u16(at + 2);
        at += 4;
        // The padded name and the 4-byte serial must both fit before either is used. For
        // "Net/ThemeName" (13 bytes) that is pad4(13) = 16 plus 4, so 20 bytes past the header.
        if (at + pad4(name_len) + 4 > data.size()) return std::nullopt;
        const std::string_view this_name(reinterpret_cast<const char*>(&data[at]), name_len);
        at += pad4(name_len) + 4;  // the name and the last-change serial
        switch (type) {
            // An integer value is 4 bytes and can never match, as only strings are returned.
            case 0: at += 4; break;  // integer
            case 1: {                // string
                if (at + 4 > data.size()) return std::nullopt;
                // A string value is a 32-bit length followed by the bytes, padded to 4.
                const std::size_t len = u32(at);
                at += 4;
                if (len > data.size() || at + len > data.size()) return std::nullopt;
                // The match is returned unpadded, exactly `len` bytes; a setting of another type
                // that has the same name is skipped.
                if (this_name == name) return std::string(reinterpret_cast<const char*>(&data[at]), len);
                at += pad4(len);
                break;
            }
            // A colour is four 16-bit channels, 8 bytes.
            case 2: at += 8; break;  // colour
            // The size of an unknown type is not known, so no later setting can be found.
            default: return std::nullopt;
        }
    }
    // Reached when every setting was walked without a string match, including when the count is 0.
    return std::nullopt;
}

struct XDesktop::Impl {
    Display* dpy = nullptr;  // UI thread
    Window root = None;
    // Replaced in open by the modifier the NumLock key is actually bound to, when the keyboard has
    // one.
    unsigned numlock = Mod2Mask;
    // One registered shortcut; `down` records that its key is held, so autorepeat does not fire it
    // again before a release.
    struct Grab {
        KeyCode keycode;
        unsigned mods;
        std::function<void()> on_press;
        bool down = false;
    };
    // Kept in registration order; handle checks each entry, so two grabs on the same key and
    // modifiers both fire.
    std::vector<Grab> grabs;

    std::mutex any_mutex;  // guards `any`
    Display* any = nullptr;
    // Interned once in open on `any`, the connection active_window reads it through.
    Atom active_atom = None;

    // Either connection may be null when open failed part way; whichever did open is closed here.
    ~Impl() {
        if (dpy) XCloseDisplay(dpy);
        if (any) XCloseDisplay(any);
    }
    void handle(XEvent& ev) {
        if (ev.type != KeyPress && ev.type != KeyRelease) return;
        // CapsLock and NumLock are masked out, then only the four modifiers a grab can ask for are
        // kept: Ctrl+Shift with NumLock on Mod2 (ControlMask|ShiftMask|Mod2Mask) compares equal to
        // a grab of ControlMask|ShiftMask.
        const unsigned mods = ev.xkey.state & ~(LockMask | numlock) & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask);
        for (auto& grab : grabs) {
            if (grab.keycode != ev.xkey.keycode) continue;
            // A release clears `down` whatever modifiers are held, so letting go of Ctrl before
            // the key still re-arms the grab.
            if (ev.type == KeyRelease) {
                grab.down = false;
                continue;
            }
            // Modifiers must match exactly: Ctrl+Alt+V does not fire a grab of Ctrl+V.
            if (mods != grab.mods || grab.down) continue;  // a held key repeats: one press only
            grab.down = true;
            auto press = grab.on_press;
            // The callback runs on the UI thread, inside dispatch_events.
            if (press) press();
        }
    }
};

XDesktop::XDesktop(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
XDesktop::~XDesktop() = default;

// Both connections are opened before anything else. XTEST is checked on `any` because send_keys
// fakes its key events through that connection; its absence is an error, not a fallback.
std::expected<std::unique_ptr<XDesktop>, std::string> XDesktop::open(const std::string& display) {
    auto impl = std::make_unique<Impl>();
    impl->dpy = XOpenDisplay(display.c_str());
    impl->any = XOpenDisplay(display.c_str());
    if (!impl->dpy || !impl->any) return std::unexpected("cannot open display " + display);
    impl->root = DefaultRootWindow(impl->dpy);
    int event, error, major, minor;
    if (!XTestQueryExtension(impl->any, &event, &error, &major, &minor))
        return std::unexpected("the X server has no XTEST extension");
    // Held keys send repeated presses without releases in between.
    Bool supported = False;
    // With detectable autorepeat, a held key reports repeated presses and no releases until it is
    // let go, which is what Grab::down relies on to fire once.
    XkbSetDetectableAutoRepeat(impl->dpy, True, &supported);
    // Which modifier NumLock is on this keyboard.
    if (XModifierKeymap* map = XGetModifierMapping(impl->dpy)) {
        // Gives 0 when the keyboard has no NumLock key; the loop then never runs and `numlock`
        // stays Mod2Mask.
        const KeyCode num = XKeysymToKeycode(impl->dpy, XK_Num_Lock);
        // The map holds 8 rows (Shift, Lock, Control, Mod1..Mod5) of max_keypermod keycodes each,
        // and row m is modifier bit 1 << m: NumLock found in row 4 gives 16, Mod2Mask.
        for (int m = 0; m < 8 && num; ++m)
            for (int k = 0; k < map->max_keypermod; ++k)
                if (map->modifiermap[m * map->max_keypermod + k] == num) impl->numlock = 1u << m;
        XFreeModifiermap(map);
    }
    impl->active_atom = XInternAtom(impl->any, "_NET_ACTIVE_WINDOW", False);
    return std::unique_ptr<XDesktop>(new XDesktop(std::move(impl)));
}

// The descriptor the UI loop polls for this connection's events.
int XDesktop::connection_fd() const { return ConnectionNumber(impl_->dpy); }

// QueuedAlready counts only events Xlib has already read off the socket, so the loop can see
// pending work that the descriptor no longer signals.
bool XDesktop::events_queued() { return XEventsQueued(impl_->dpy, QueuedAlready) > 0; }

void XDesktop::dispatch_events() {
    // XPending flushes output and reads what has arrived; the loop runs until the queue is empty,
    // and handle ignores anything but key events.
    while (XPending(impl_->dpy)) {
        XEvent ev;
        XNextEvent(impl_->dpy, &ev);
        impl_->handle(ev);
    }
}

// Turns the combination into a keycode via its virtual key and keysym, then grabs it on the root
// window in four lock variants. An unknown key name, or a key this keyboard lacks, fails before
// any request is sent. Only a grab the server accepted is recorded for handle and ungrab_all.
std::expected<void, std::string> XDesktop::grab(const KeyCombination& keys, std::function<void()> on_press) {
    const auto vk = virtual_key_of(keys.code);
    if (!vk) return std::unexpected("no such key: " + keys.code);
    const auto sym = keysym_of_virtual_key(*vk);
    const KeyCode keycode = sym ? XKeysymToKeycode(impl_->dpy, *sym) : 0;
    if (keycode == 0) return std::unexpected("the keyboard has no key " + keys.code);
    unsigned mods = 0;
    if (keys.control) mods |= ControlMask;
    if (keys.alt) mods |= Mod1Mask;
    if (keys.shift) mods |= ShiftMask;
    if (keys.super) mods |= Mod4Mask;
    // The grab must hold whatever CapsLock and NumLock are doing.
    const unsigned variants[] = {0, LockMask, impl_->numlock, LockMask | impl_->numlock};
    // The first sync flushes earlier requests so their errors are reported and cleared before
    // these grabs; the second waits for the server, so a refusal reaches the error handler before
    // take_x_error looks.
    XSync(impl_->dpy, False);
    clear_x_error();
    for (unsigned v : variants) XGrabKey(impl_->dpy, keycode, mods | v, impl_->root, False, GrabModeAsync, GrabModeAsync);
    XSync(impl_->dpy, False);
    if (auto error = take_x_error()) {
        // Held by another client: give back the variants we did get.
        for (unsigned v : variants) XUngrabKey(impl_->dpy, keycode, mods | v, impl_->root);
        XSync(impl_->dpy, False);
        clear_x_error();
        return std::unexpected("X server refused the key grab: " + *error);
    }
    // Recorded as not held, so the first press fires.
    impl_->grabs.push_back({keycode, mods, std::move(on_press), false});
    return {};
}

// Releases the same four variants each grab was made with; `numlock` is only set in open, so it
// matches what grab used. Errors from the releases are discarded.
void XDesktop::ungrab_all() {
    for (const auto& grab : impl_->grabs)
        for (unsigned v : {0u, static_cast<unsigned>(LockMask), impl_->numlock, LockMask | impl_->numlock})
            XUngrabKey(impl_->dpy, grab.keycode, grab.mods | v, impl_->root);
    impl_->grabs.clear();
    XSync(impl_->dpy, False);
    clear_x_error();
}

bool XDesktop::light_theme() {
    Display* dpy = impl_->dpy;
    // One settings selection per screen: screen 0 gives "_XSETTINGS_S0". With no owner there is no
    // settings manager, and the answer is light.
    const std::string selection = "_XSETTINGS_S" + std::to_string(DefaultScreen(dpy));
    const Window owner = XGetSelectionOwner(dpy, XInternAtom(dpy, selection.c_str(), False));
    if (owner == None) return true;
    clear_x_error();
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    const Atom settings = XInternAtom(dpy, "_XSETTINGS_SETTINGS", False);
    // The length is counted in 32-bit units, so at most 1 << 16 of them, 256 KiB, are read, and
    // the property must have the settings atom as its type.
    const int status = XGetWindowProperty(dpy, owner, settings, 0, 1 << 16, False, settings, &type, &format, &count,
                                          &after, &data);
    // The owner may have gone since XGetSelectionOwner; syncing makes a resulting error arrive
    // before take_x_error checks for it.
    XSync(dpy, False);
    const bool failed = take_x_error().has_value() || status != Success || !data || format != 8;
    std::vector<unsigned char> bytes;
    // The bytes are copied out before XFree releases Xlib's buffer.
    if (!failed) bytes.assign(data, data + count);
    if (data) XFree(data);
    if (failed) return true;
    auto theme = xsettings_string(bytes, "Net/ThemeName");
    // Only a theme name containing "dark" gives false; a missing name counts as light.
    return !(theme && dark_theme_name(*theme));
}

// Reads _NET_ACTIVE_WINDOW from the root window under the mutex; 0 when the property is absent, is
// not one 32-bit window, or cannot be read.
uint64_t XDesktop::active_window() {
    std::lock_guard lock(impl_->any_mutex);
    Display* dpy = impl_->any;
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    uint64_t window = 0;
    if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), impl_->active_atom, 0, 1, False, XA_WINDOW, &type, &format,
                           &count, &after, &data) == Success &&
        data && format == 32 && count == 1)
        window = static_cast<uint64_t>(*reinterpret_cast<const long*>(data)) & 0xFFFFFFFFu;
    if (data) XFree(data);
    return window;
}

// Every stroke is mapped to a keycode before any is sent, so an unknown code fails with nothing
// typed. The events then go out in order, and XSync waits until the server has processed them.
std::expected<void, std::string> XDesktop::send_keys(const std::vector<KeyStroke>& strokes) {
    std::lock_guard lock(impl_->any_mutex);
    Display* dpy = impl_->any;
    std::vector<std::pair<KeyCode, bool>> events;
    for (const auto& stroke : strokes) {
        const auto sym = keysym_of_virtual_key(stroke.virtual_key);
        const KeyCode code = sym ? XKeysymToKeycode(dpy, *sym) : 0;
        if (code == 0) return std::unexpected("no key for virtual-key code " + std::to_string(stroke.virtual_key));
        // A stroke that is not a release is a press.
        events.emplace_back(code, !stroke.up);
    }
    for (const auto& [code, down] : events) XTestFakeKeyEvent(dpy, code, down ? True : False, CurrentTime);
    XSync(dpy, False);
    return {};
}

}  // namespace stashwell::linux_desktop
