// The window: one top-level frame, sized in logical pixels and following
// DPI changes, that holds the web view with the embedded document. A close
// request hides it. When the web view cannot run (no WebView2 Runtime, or
// its browser process ended), the frame shows a plain native page instead
// that says what is missing and where it comes from; the next show tries
// the web view again.
//
// UI thread only, except `emit`.
#pragma once

#include <memory>

#include "webview.h"
#include "win32_internal.h"

namespace stashwell {

inline constexpr wchar_t k_main_window_class[] = L"StashwellWindow";
inline constexpr wchar_t k_runtime_page_class[] = L"StashwellRuntimeNeeded";
// The page of the WebView2 Runtime, for a machine without it.
inline constexpr wchar_t k_runtime_link[] = L"https://developer.microsoft.com/microsoft-edge/webview2/";

// The texts of the missing-runtime page in one interface language ("en",
// "ar", "es", "fr"; anything else reads as "en").
struct RuntimePageTexts {
    std::wstring_view title;
    std::wstring_view body;
    std::wstring_view button;
    bool right_to_left = false;
};
RuntimePageTexts runtime_page_texts(std::string_view language);

// The language the page speaks for a stored choice: "system" (or anything
// unknown) follows the user's Windows display language.
std::string resolve_page_language(std::string_view choice);

class WindowHost {
public:
    // `post` queues a task on the UI thread (answers and events arrive on
    // other threads).
    WindowHost(Win32WindowOptions options, std::filesystem::path data_folder,
               std::function<void(std::function<void()>)> post);
    ~WindowHost();
    WindowHost(const WindowHost&) = delete;
    WindowHost& operator=(const WindowHost&) = delete;

    // Makes the frame (visible when the options say so) and starts the web view.
    std::expected<void, std::string> create();
    // Destroys the web view and the frame (the UI loop is ending); `emit`
    // stays harmless afterwards.
    void close();

    HWND handle() const { return frame_; }
    bool visible() const;
    bool minimized() const;
    void show();
    void hide();
    void minimize();
    void unminimize();
    void focus();
    // Any thread: hands the event to the document (dropped without one).
    void emit(std::string_view event, const Json& payload);
    // Says the missing-runtime page again, in the language stored now (at
    // creation the stored choice cannot be read yet).
    void refresh_texts();
    // Drops the command handler and the language source (the application
    // they reach is ending).
    void detach();

    // The window procedure's body.
    LRESULT handle_message(UINT message, WPARAM wparam, LPARAM lparam);

private:
    void start_webview_now();
    void webview_failed(const std::string& why);
    void show_runtime_page();
    void drop_runtime_page();
    void layout();
    void apply_dark_title_bar();
    void answer_message(const std::string& json);
    UINT dpi() const;

    Win32WindowOptions options_;
    std::filesystem::path data_folder_;
    std::function<void(std::function<void()>)> post_;
    HWND frame_ = nullptr;
    std::unique_ptr<WebView> webview_;
    bool webview_ready_ = false;
    // The missing-runtime page and its parts.
    HWND page_ = nullptr;
    HWND page_title_ = nullptr;
    HWND page_body_ = nullptr;
    HWND page_button_ = nullptr;
    HFONT title_font_ = nullptr;
    HFONT body_font_ = nullptr;
    std::string last_failure_;
    // Tasks posted from other threads hold this and check it first.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace stashwell
