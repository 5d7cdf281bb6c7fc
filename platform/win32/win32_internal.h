// Private to the Windows backend: the state behind Win32Platform and the
// small conversions every file of the backend needs. Includes <windows.h>,
// so it is never included from outside platform/win32.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "win32_platform.h"

namespace stashwell {

class WindowHost;

// UTF-8 to the wide strings of the W functions, and back (unpaired
// surrogates become U+FFFD).
std::wstring wide(std::string_view utf8);
std::string utf8_of(std::wstring_view units);

// "what failed: the system's message (Windows error N)".
std::string win32_error(std::string_view what, DWORD code);

// The CF_HDROP block (DROPFILES and the wide paths) the clipboard writer
// and the file drag both offer; null when it cannot be allocated.
HGLOBAL drop_files_block(const std::vector<std::string>& paths);

// The text of every member this build cannot serve.
std::string not_available(std::string_view what);

// Messages of the UI thread's hidden window.
inline constexpr UINT k_msg_run_tasks = WM_APP + 1;
inline constexpr UINT k_msg_tray = WM_APP + 2;
inline constexpr UINT k_msg_quit = WM_APP + 3;
inline constexpr wchar_t k_ui_window_class[] = L"StashwellUi";

struct Win32Platform::Impl {
    Win32Options options;

    std::mutex sink_mutex;
    EventSink sink;

    // The UI thread and its queue of tasks (run in order).
    std::mutex ui_mutex;
    HWND ui_window = nullptr;
    DWORD ui_thread_id = 0;
    std::deque<std::function<void()>> ui_tasks;
    bool ui_ended = false;
    void run_queued_tasks();

    // The clipboard listener thread.
    std::thread listener;
    DWORD listener_thread_id = 0;
    std::function<void()> on_clipboard_change;

    // Hot keys, by the id given to RegisterHotKey. UI thread only.
    int next_hotkey_id = 1;
    std::map<int, std::function<void()>> hotkeys;

    // The notification-area icon. UI thread only.
    bool tray_added = false;
    HMENU tray_menu = nullptr;
    HICON tray_icon = nullptr;
    bool tray_icon_owned = false;
    std::wstring tray_tooltip;
    std::vector<TrayItem> tray_items;
    std::function<void(const std::string&)> on_tray_item;
    std::function<void()> on_tray_click;
    UINT taskbar_created = 0;
    bool add_tray_icon();
    void tray_message(LPARAM what);
    void remove_tray();

    // The window, when the options ask for one. UI thread only; emit reads
    // it from any thread, which is safe because it is set before on_start
    // and reset only after the loop (and every thread that emits) is done
    // with it.
    std::unique_ptr<WindowHost> window_host;
    // Ends the session's work at once (WM_ENDSESSION).
    void end_session();
};

// The window procedure's halves that live in other files.
bool handle_hotkey(Win32Platform::Impl& impl, WPARAM id);

}  // namespace stashwell
