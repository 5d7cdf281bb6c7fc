// The UI thread's loop and queue, conversions, the data folder, the clock,
// events, and the members this build cannot serve.
#include "win32_internal.h"

#include <shlobj.h>
#include <knownfolders.h>

#include <chrono>
#include <future>

#include "text/unicode.h"
#include "win32_window.h"

namespace stashwell {

// Windows' wchar_t is a 16-bit UTF-16 unit, so the converter's units are copied across unchanged.
std::wstring wide(std::string_view utf8) {
    const std::u16string units = text::utf8_to_utf16(utf8);
    return std::wstring(units.begin(), units.end());
}

std::string utf8_of(std::wstring_view units) {
    const std::u16string copy(units.begin(), units.end());
    return text::utf16_to_utf8_lossy(copy);
}

// Builds "what: message (Windows error N)", or "what: (Windows error N)" when the system has no
// text for the code.
std::string win32_error(std::string_view what, DWORD code) {
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message;
    if (n > 0 && text) {
        message = utf8_of(std::wstring_view(text, n));
        // System messages end in a period and a line break; trimming them keeps the text from
        // breaking before the code.
        while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' ||
                                    message.back() == '.'))
            message.pop_back();
    }
    // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate the text, which must be released
    // with LocalFree.
    if (text) LocalFree(text);
    std::string out(what);
    out += ": ";
    if (!message.empty()) out += message + " ";
    out += "(Windows error " + std::to_string(code) + ")";
    return out;
}

std::string not_available(std::string_view what) {
    return "not available in this build: " + std::string(what);
}

namespace {

LRESULT CALLBACK ui_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // The pointer is null until run_ui_loop stores it and again after the loop ends, so messages
    // outside that span get only default handling.
    auto* impl = reinterpret_cast<Win32Platform::Impl*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (impl) {
        if (message == k_msg_run_tasks) {
            impl->run_queued_tasks();
            return 0;
        }
        if (message == k_msg_quit) {
            PostQuitMessage(static_cast<int>(wparam));
            return 0;
        }
        if (message == WM_HOTKEY && handle_hotkey(*impl, wparam)) return 0;
        // From outside (taskkill without /F sends it to every top-level
        // window): end as the tray's quit does.
        if (message == WM_CLOSE) {
            PostQuitMessage(0);
            return 0;
        }
        // Agrees to end the session; the work itself happens on WM_ENDSESSION.
        if (message == WM_QUERYENDSESSION) return TRUE;
        if (message == WM_ENDSESSION) {
            // A nonzero wparam means the session really is ending, not that another program
            // cancelled it.
            if (wparam) impl->end_session();
            return 0;
        }
        if (message == k_msg_tray) {
            impl->tray_message(lparam);
            return 0;
        }
        // Explorer restarted: the notification area forgot every icon.
        if (impl->taskbar_created != 0 && message == impl->taskbar_created && impl->tray_added) {
            impl->add_tray_icon();
            return 0;
        }
        // Menu commands carry a high word of 0 and a command id that is a 1-based index into
        // tray_items, so command 3 selects tray_items[2]; ids outside the list are ignored.
        if (message == WM_COMMAND && HIWORD(wparam) == 0) {
            const auto index = static_cast<std::size_t>(LOWORD(wparam));
            if (index >= 1 && index <= impl->tray_items.size() && impl->on_tray_item)
                impl->on_tray_item(impl->tray_items[index - 1].id);
            return 0;
        }
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

// Takes one task at a time and runs it without holding the lock, so a task may queue more tasks
// (this loop runs them too) and other threads can post meanwhile.
void Win32Platform::Impl::run_queued_tasks() {
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard lock(ui_mutex);
            if (ui_tasks.empty()) return;
            task = std::move(ui_tasks.front());
            ui_tasks.pop_front();
        }
        task();
    }
}

void Win32Platform::Impl::end_session() {
    // Nothing queued runs any more and no thread waits for the loop; the
    // callbacks into the application are let go before it ends.
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(ui_mutex);
        ui_ended = true;
        dropped.swap(ui_tasks);
    }
    // The dropped tasks are destroyed outside the lock; a waiter in run_on_ui_thread sees its
    // promise broken and returns.
    dropped.clear();
    hotkeys.clear();
    on_tray_item = nullptr;
    on_tray_click = nullptr;
    if (window_host) window_host->detach();
    if (options.on_session_end) options.on_session_end();
    // Ends GetMessageW's loop with status 0.
    PostQuitMessage(0);
}

Win32Platform::Win32Platform(Win32Options options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
}

// The listener thread is joined before the window host goes away.
Win32Platform::~Win32Platform() {
    stop_clipboard_listener();
    impl_->window_host.reset();
}

void Win32Platform::stop_clipboard_listener() {
    // Not joinable means never started or already stopped, so a second call does nothing.
    if (!impl_->listener.joinable()) return;
    // The listener's loop ends on WM_QUIT; its queue exists before it is
    // reported started, so the message cannot be lost.
    PostThreadMessageW(impl_->listener_thread_id, WM_QUIT, 0, 0);
    impl_->listener.join();
    impl_->listener_thread_id = 0;
}

std::expected<int, std::string> Win32Platform::run_ui_loop(std::function<void()> on_start) {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = ui_window_proc;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = k_ui_window_class;
    // Fails harmlessly when the class is already registered, so the result is not checked.
    RegisterClassW(&window_class);  // a class left from an earlier loop is fine
    // A hidden top-level window: hot keys, the tray's messages and menu, and
    // the queued tasks all arrive here.
    HWND window = CreateWindowExW(0, k_ui_window_class, L"Stashwell", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    if (!window) return std::unexpected(win32_error("the UI window could not be created", GetLastError()));
    // Gives the window procedure its state; until now every message takes the default path.
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(impl_.get()));
    impl_->taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
    {
        std::lock_guard lock(impl_->ui_mutex);
        // Publishing the window lets post_to_ui_thread post messages, and clearing ui_ended lets a
        // second run accept tasks again.
        impl_->ui_window = window;
        impl_->ui_thread_id = GetCurrentThreadId();
        impl_->ui_ended = false;
    }
    // Tasks posted before the window existed had no message sent for them, so they run here.
    impl_->run_queued_tasks();
    bool ole = false;
    // The window host is made only once per platform object; a later run reuses it.
    if (impl_->options.window && !impl_->window_host) {
        auto folder = data_folder();
        if (!folder) return std::unexpected(folder.error());
        // The web view and drag and drop need OLE on this thread.
        ole = SUCCEEDED(OleInitialize(nullptr));
        impl_->window_host = std::make_unique<WindowHost>(*impl_->options.window, *folder,
                                                     [this](std::function<void()> task) {
                                                         post_to_ui_thread(std::move(task));
                                                     });
        if (auto made = impl_->window_host->create(); !made) return std::unexpected(made.error());
    }
    // Runs once the hidden window exists, so it can register hot keys and create the tray.
    if (on_start) on_start();
    if (impl_->window_host) impl_->window_host->refresh_texts();

    MSG message;
    int status = 0;
    for (;;) {
        // Answers 0 on WM_QUIT, whose wParam is the quit status, and -1 on failure, which leaves
        // the status at 0.
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == 0) {
            status = static_cast<int>(message.wParam);
            break;
        }
        if (got == -1) break;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }

    if (impl_->window_host) impl_->window_host->close();
    impl_->remove_tray();
    // Hot keys are released while the window they were registered on still exists.
    for (const auto& [id, press] : impl_->hotkeys) UnregisterHotKey(window, id);
    impl_->hotkeys.clear();
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(impl_->ui_mutex);
        impl_->ui_window = nullptr;
        impl_->ui_thread_id = 0;
        impl_->ui_ended = true;
        // From here on posts are dropped; the swapped-out tasks are destroyed on return, which
        // breaks the promises of waiting threads.
        dropped.swap(impl_->ui_tasks);
    }
    // Cleared first, so messages sent during destruction do not reach the state.
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    DestroyWindow(window);
    if (ole) OleUninitialize();
    return status;
}

void Win32Platform::set_event_sink(EventSink sink) {
    std::lock_guard lock(impl_->sink_mutex);
    impl_->sink = std::move(sink);
}

std::expected<std::filesystem::path, std::string> Win32Platform::data_folder() {
    if (impl_->options.data_folder) return *impl_->options.data_folder;
    PWSTR roaming = nullptr;
    const HRESULT result = SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &roaming);
    if (FAILED(result)) {
        // The caller must free the path even when the call fails.
        CoTaskMemFree(roaming);
        return std::unexpected(win32_error("the application data folder is unknown", static_cast<DWORD>(result)));
    }
    std::filesystem::path folder{std::wstring(roaming)};
    CoTaskMemFree(roaming);
    return folder / L"com.quillmoorworks.stashwell";
}

int64_t Win32Platform::now_unix() {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // A clock set before 1970 gives a negative count, which is answered as 0.
    return seconds < 0 ? 0 : static_cast<int64_t>(seconds);
}

// Copies the sink under the lock and calls it outside, so a sink may call set_event_sink without
// deadlocking; the window's document gets the event as well.
void Win32Platform::emit(std::string_view event, const Json& payload) {
    EventSink sink;
    {
        std::lock_guard lock(impl_->sink_mutex);
        sink = impl_->sink;
    }
    if (sink) sink(event, payload);
    if (impl_->window_host) impl_->window_host->emit(event, payload);
}

void Win32Platform::post_to_ui_thread(std::function<void()> task) {
    std::lock_guard lock(impl_->ui_mutex);
    // Before the loop starts, tasks only queue up; the loop runs them as soon as it starts.
    if (impl_->ui_ended) return;  // the loop is over: a queued task never runs
    impl_->ui_tasks.push_back(std::move(task));
    // One message per task; a message that finds the queue already drained does nothing.
    if (impl_->ui_window) PostMessageW(impl_->ui_window, k_msg_run_tasks, 0, 0);
}

void Win32Platform::run_on_ui_thread(std::function<void()> task) {
    bool on_ui_thread = false;
    {
        std::lock_guard lock(impl_->ui_mutex);
        if (impl_->ui_ended) return;
        on_ui_thread = impl_->ui_thread_id == GetCurrentThreadId();
    }
    // Already there: waiting for our own queue would never end.
    if (on_ui_thread) {
        task();
        return;
    }
    // The promise is held in a shared_ptr because std::function needs a copyable callable and a
    // promise cannot be copied.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    post_to_ui_thread([task = std::move(task), done]() mutable {
        task();
        done->set_value();
    });
    // A loop that ends first drops the task, and with it the promise.
    try {
        // A dropped task breaks the promise, so get throws future_error; it is swallowed and the
        // call simply returns.
        finished.get();
    } catch (const std::future_error&) {
    }
}

void Win32Platform::request_quit(int status) {
    std::lock_guard lock(impl_->ui_mutex);
    // Goes through the window because PostQuitMessage acts only on the calling thread; before or
    // after the loop there is no window and the request is dropped.
    if (impl_->ui_window) PostMessageW(impl_->ui_window, k_msg_quit, static_cast<WPARAM>(status), 0);
}

// --- The window -------------------------------------------------------------

namespace {
const char* const k_no_window = "the window needs the WebView2 host";
}

// True only when the host exists and has made its window.
bool Win32Platform::has_window() { return impl_->window_host && impl_->window_host->handle(); }
std::expected<bool, std::string> Win32Platform::window_visible() {
    if (!has_window()) return std::unexpected(not_available(k_no_window));
    return impl_->window_host->visible();
}
std::expected<bool, std::string> Win32Platform::window_minimized() {
    if (!has_window()) return std::unexpected(not_available(k_no_window));
    return impl_->window_host->minimized();
}
std::optional<uint64_t> Win32Platform::window_handle() {
    if (!has_window()) return std::nullopt;
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(impl_->window_host->handle()));
}
std::expected<void, std::string> Win32Platform::show_window() {
    if (!has_window()) return std::unexpected(not_available(k_no_window));
    impl_->window_host->show();
    return {};
}
std::expected<void, std::string> Win32Platform::hide_window() {
    if (!has_window()) return std::unexpected(not_available(k_no_window));
    impl_->window_host->hide();
    return {};
}
std::expected<void, std::string> Win32Platform::minimize_window() {
    if (!has_window()) return std::unexpected(not_available(k_no_window));
    impl_->window_host->minimize();
    return {};
}
std::expected<void, std::string> Win32Platform::unminimize_window() {
    if (!has_window()) return std::unexpected(not_available(k_no_window));
    impl_->window_host->unminimize();
    return {};
}
std::expected<void, std::string> Win32Platform::focus_window() {
    if (!has_window()) return std::unexpected(not_available(k_no_window));
    impl_->window_host->focus();
    return {};
}

}  // namespace stashwell
