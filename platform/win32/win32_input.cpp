// The foreground window, synthetic keys and the global hot keys.
#include "win32_internal.h"

#include "window/key_codes.h"

namespace stashwell {

// Hands out the handle as a plain integer so callers never see a Windows type; it is 0 when no
// window has the foreground.
uint64_t Win32Platform::foreground_window() {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(GetForegroundWindow()));
}

std::expected<void, std::string> Win32Platform::send_keys(const std::vector<KeyStroke>& strokes) {
    // An empty list succeeds without calling SendInput.
    if (strokes.empty()) return {};
    std::vector<INPUT> inputs(strokes.size());
    for (std::size_t i = 0; i < strokes.size(); ++i) {
        inputs[i].type = INPUT_KEYBOARD;
        inputs[i].ki.wVk = strokes[i].virtual_key;
        inputs[i].ki.wScan = 0;
        // Each stroke becomes one key-down or key-up event for its virtual key, in the list's
        // order; no scan code is given.
        inputs[i].ki.dwFlags = strokes[i].up ? KEYEVENTF_KEYUP : 0;
        inputs[i].ki.time = 0;
        inputs[i].ki.dwExtraInfo = 0;
    }
    // One SendInput call inserts the whole batch, so other input is not interleaved between these
    // events.
    const UINT sent = SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
    // SendInput answers how many events it inserted, and anything short of all of them is reported
    // as an error.
    if (sent != inputs.size()) return std::unexpected(win32_error("the keys were not sent", GetLastError()));
    return {};
}

// Matches the id that WM_HOTKEY carries in wparam; false for an unknown id lets the window
// procedure fall through to DefWindowProcW.
bool handle_hotkey(Win32Platform::Impl& impl, WPARAM id) {
    auto found = impl.hotkeys.find(static_cast<int>(id));
    if (found == impl.hotkeys.end()) return false;
    auto press = found->second;  // the handler may unregister itself
    if (press) press();
    return true;
}

std::expected<void, std::string> Win32Platform::register_shortcut(const KeyCombination& keys,
                                                                  std::function<void()> on_press) {
    const auto key = virtual_key_of(keys.code);
    if (!key) return std::unexpected("unknown key: " + keys.code);
    HWND window = nullptr;
    {
        // The loop sets and clears ui_window under this mutex, so it is read under the lock as
        // well.
        std::lock_guard lock(impl_->ui_mutex);
        window = impl_->ui_window;
    }
    if (!window) return std::unexpected(std::string("the UI thread's loop is not running"));
    // MOD_NOREPEAT: holding the keys down is one press.
    UINT modifiers = MOD_NOREPEAT;
    if (keys.control) modifiers |= MOD_CONTROL;
    if (keys.alt) modifiers |= MOD_ALT;
    if (keys.shift) modifiers |= MOD_SHIFT;
    if (keys.super) modifiers |= MOD_WIN;
    // Ids start at 1 and are never handed out twice, even when registration fails.
    const int id = impl_->next_hotkey_id++;
    if (!RegisterHotKey(window, id, modifiers, *key)) {
        const DWORD code = GetLastError();
        if (code == ERROR_HOTKEY_ALREADY_REGISTERED)
            return std::unexpected("the key combination is held by another application or reserved (Windows error " +
                                   std::to_string(code) + ")");
        return std::unexpected(win32_error("the key combination was refused", code));
    }
    // The callback is stored only after Windows has accepted the combination.
    impl_->hotkeys[id] = std::move(on_press);
    return {};
}

std::expected<void, std::string> Win32Platform::unregister_all_shortcuts() {
    HWND window = nullptr;
    {
        std::lock_guard lock(impl_->ui_mutex);
        window = impl_->ui_window;
    }
    std::string failed;
    // Releases every combination, keeps only the first failure's text, and clears the map either
    // way; once the loop has ended there is no window, so no Win32 call is made.
    for (const auto& [id, press] : impl_->hotkeys)
        if (window && !UnregisterHotKey(window, id) && failed.empty())
            failed = win32_error("a key combination could not be released", GetLastError());
    impl_->hotkeys.clear();
    if (!failed.empty()) return std::unexpected(failed);
    return {};
}

}  // namespace stashwell
