/*
 * Hosts the main window: a resizable frame whose window procedure reaches the WindowHost through
 * GWLP_USERDATA, with a web view filling its client area. When the view cannot start, or reports a
 * failure, a native child page takes its place with localized text and a button that opens the
 * runtime's download link. create registers the classes, sizes the frame for DPI and starts the
 * view, so it must run before show, hide or focus. Requests from the page go through
 * answer_message to options_.on_call. Replies and emitted events reach the view only through
 * post_, and each callback checks the shared alive_ flag so that nothing runs after close.
 */
#include "win32_window.h"

#include <dwmapi.h>

#include <algorithm>

namespace stashwell {

// Its bytes are copied into setup.bridge_script for each new view.
std::span<const unsigned char> embedded_webview_bridge();  // generated from webview_bridge.js

namespace {

// The window's definition.
constexpr int k_width = 440, k_height = 680;          // inner size at creation, logical pixels
constexpr int k_min_width = 360, k_min_height = 480;  // smallest inner size
// Used both to create the frame and to turn logical inner sizes into outer sizes, so the two must
// match.
constexpr DWORD k_frame_style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
constexpr wchar_t k_browser_arguments[] =
    L"--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --disable-background-networking "
    L"--disable-component-update --disable-sync --no-first-run";

// Posted by the failed callback so that webview_failed runs from the frame's queue.
constexpr UINT k_msg_webview_failed = WM_APP + 20;
// Control id of the runtime page's button; WM_COMMAND with this id opens the runtime link.
constexpr int k_button_id = 100;

// Windows 10 20H1 and later; older builds ignore it.
constexpr DWORD k_use_immersive_dark_mode = 20;

// CreateWindowExW passes the host as lpCreateParams, and WM_NCCREATE stores it. Messages sent
// before frame_ is assigned, or after close zeroes the pointer, fail the handle check and get
// default handling.
LRESULT CALLBACK frame_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* host = reinterpret_cast<WindowHost*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (host && host->handle() == window) return host->handle_message(message, wparam, lparam);
    return DefWindowProcW(window, message, wparam, lparam);
}

// The runtime page forwards its button's WM_COMMAND to the frame, where the link is opened. Its
// static texts are drawn transparently over the window colour.
LRESULT CALLBACK page_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_COMMAND:
        // The button: the parent frame opens the link.
        return SendMessageW(GetParent(window), WM_COMMAND, wparam, lparam);
    case WM_CTLCOLORSTATIC:
        SetBkMode(reinterpret_cast<HDC>(wparam), TRANSPARENT);
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
    default:
        return DefWindowProcW(window, message, wparam, lparam);
    }
}

// Converts logical pixels at 96 DPI to device pixels; for example, 440 at 144 DPI gives 660.
int scaled(int logical, UINT dpi) { return MulDiv(logical, static_cast<int>(dpi), 96); }

// Starts from the system message font for this DPI, falling back to the system-DPI metrics, and
// scales its height by percent; -12 at 150 gives -18. The caller owns the returned font.
HFONT message_font(UINT dpi, int weight, int percent) {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof(metrics);
    if (!SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0, dpi))
        SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0);
    LOGFONTW font = metrics.lfMessageFont;
    font.lfHeight = MulDiv(font.lfHeight, percent, 100);
    font.lfWeight = weight;
    return CreateFontIndirectW(&font);
}

// value starts at 1, so a missing or unreadable setting counts as light apps; only a read 0 means
// dark.
bool dark_apps() {
    DWORD value = 1;
    DWORD size = sizeof(value);
    const LSTATUS status =
        RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                     L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &size);
    return status == ERROR_SUCCESS && value == 0;
}

}  // namespace

// Only the Arabic texts set right_to_left; any other language, known or not, lays out left to
// right, and unknown codes get English.
RuntimePageTexts runtime_page_texts(std::string_view language) {
    if (language == "ar")
        return {L"يحتاج Stashwell إلى WebView2 Runtime",
                L"يعرض Stashwell نافذته باستخدام Microsoft Edge WebView2 Runtime، وهو غير مثبّت على هذا "
                L"الحاسوب أو تعذّر تشغيله. يواصل Stashwell حفظ ما تنسخه في هذه الأثناء.\r\n\r\n"
                L"يمكنك تنزيله مجانًا من موقع Microsoft.",
                L"احصل على WebView2 Runtime", true};
    if (language == "es")
        return {L"Stashwell necesita WebView2 Runtime",
                L"Stashwell muestra su ventana con Microsoft Edge WebView2 Runtime, que no está instalado en "
                L"este equipo o no ha podido iniciarse. Mientras tanto, Stashwell sigue guardando lo que "
                L"copias.\r\n\r\nPuedes descargarlo gratis desde el sitio web de Microsoft.",
                L"Obtener WebView2 Runtime"};
    if (language == "fr")
        return {L"Stashwell a besoin de WebView2 Runtime",
                L"Stashwell affiche sa fenêtre avec Microsoft Edge WebView2 Runtime, qui n'est pas installé "
                L"sur cet ordinateur ou n'a pas pu démarrer. En attendant, Stashwell continue d'enregistrer "
                L"ce que vous copiez.\r\n\r\nVous pouvez le télécharger gratuitement sur le site de Microsoft.",
                L"Obtenir WebView2 Runtime"};
    return {L"Stashwell needs the WebView2 Runtime",
            L"Stashwell shows its window with the Microsoft Edge WebView2 Runtime, which is not installed on "
            L"this computer or could not start. Stashwell keeps saving what you copy in the meantime."
            L"\r\n\r\nYou can download it free of charge from Microsoft's website.",
            L"Get the WebView2 Runtime"};
}

// One of the four supported codes is kept as it is; anything else, "system" included, follows the
// primary id of the user's UI language.
std::string resolve_page_language(std::string_view choice) {
    if (choice == "en" || choice == "ar" || choice == "es" || choice == "fr") return std::string(choice);
    switch (PRIMARYLANGID(GetUserDefaultUILanguage())) {
    case LANG_ARABIC: return "ar";
    case LANG_SPANISH: return "es";
    case LANG_FRENCH: return "fr";
    default: return "en";
    }
}

// Only stores its inputs; no window exists until create.
WindowHost::WindowHost(Win32WindowOptions options, std::filesystem::path data_folder,
                       std::function<void(std::function<void()>)> post)
    : options_(std::move(options)), data_folder_(std::move(data_folder)), post_(std::move(post)) {}

WindowHost::~WindowHost() { close(); }

// alive_ is cleared first so queued callbacks become no-ops, and the user data is zeroed before
// DestroyWindow so destruction messages do not reach this host. Every handle is nulled afterwards,
// so the destructor's second call does nothing.
void WindowHost::close() {
    *alive_ = false;
    webview_.reset();
    if (frame_) {
        SetWindowLongPtrW(frame_, GWLP_USERDATA, 0);
        DestroyWindow(frame_);  // the page and its parts go with it
    }
    frame_ = nullptr;
    page_ = page_title_ = page_body_ = page_button_ = nullptr;
    if (title_font_) DeleteObject(title_font_);
    if (body_font_) DeleteObject(body_font_);
    title_font_ = body_font_ = nullptr;
}

// Without a frame the system DPI is used; a zero result falls back to 96.
UINT WindowHost::dpi() const {
    const UINT value = frame_ ? GetDpiForWindow(frame_) : GetDpiForSystem();
    return value ? value : 96;
}

// The user data given to CreateWindowExW is this host, which frame_proc picks up. A failed class
// registration is not checked; only a failed frame creation is reported.
std::expected<void, std::string> WindowHost::create() {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW frame_class{};
    frame_class.cbSize = sizeof(frame_class);
    frame_class.lpfnWndProc = frame_proc;
    frame_class.hInstance = instance;
    frame_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    frame_class.hbrBackground = GetSysColorBrush(COLOR_WINDOW);
    frame_class.lpszClassName = k_main_window_class;
    // The program's icon (resource 1) when it has one.
    frame_class.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
    frame_class.hIconSm = frame_class.hIcon;
    RegisterClassExW(&frame_class);  // a class left from an earlier host is fine
    WNDCLASSW page_class{};
    page_class.lpfnWndProc = page_proc;
    page_class.hInstance = instance;
    page_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    page_class.hbrBackground = GetSysColorBrush(COLOR_WINDOW);
    page_class.lpszClassName = k_runtime_page_class;
    RegisterClassW(&page_class);

    // The inner size is logical: scale it for the system's DPI now and for
    // the monitor's own once the frame is placed.
    const UINT system_dpi = GetDpiForSystem();
    RECT outer{0, 0, scaled(k_width, system_dpi), scaled(k_height, system_dpi)};
    AdjustWindowRectExForDpi(&outer, k_frame_style, FALSE, 0, system_dpi);
    frame_ = CreateWindowExW(0, k_main_window_class, L"Stashwell", k_frame_style, CW_USEDEFAULT, CW_USEDEFAULT,
                             outer.right - outer.left, outer.bottom - outer.top, nullptr, nullptr, instance, this);
    if (!frame_) return std::unexpected(win32_error("the window could not be created", GetLastError()));
    // A frame placed on a monitor whose DPI differs from the system's is resized from the logical
    // size; at 96 system and 144 monitor DPI, the inner size becomes 660x1020.
    if (const UINT own = dpi(); own != system_dpi) {
        RECT resized{0, 0, scaled(k_width, own), scaled(k_height, own)};
        AdjustWindowRectExForDpi(&resized, k_frame_style, FALSE, 0, own);
        SetWindowPos(frame_, nullptr, 0, 0, resized.right - resized.left, resized.bottom - resized.top,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    apply_dark_title_bar();
    // The view starts while the frame may still be hidden; its visibility is set from
    // visible_at_start.
    start_webview_now();
    if (options_.visible_at_start) {
        ShowWindow(frame_, SW_SHOWNORMAL);
        SetForegroundWindow(frame_);
        focus();
    }
    return {};
}

void WindowHost::start_webview_now() {
    webview_ready_ = false;
    WebViewSetup setup;
    setup.loader = options_.loader;
    // Without a configured loader, WebView2Loader.dll is looked for beside the executable.
    if (setup.loader.empty()) {
        wchar_t self[MAX_PATH];
        // n is the number of characters copied into the fixed MAX_PATH buffer.
        const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
        setup.loader = std::filesystem::path(std::wstring(self, n)).parent_path() / L"WebView2Loader.dll";
    }
    setup.user_data = options_.user_data ? *options_.user_data : data_folder_ / L"WebView2";
    setup.browser_arguments = k_browser_arguments;
    // "system" leaves setup.language unset so the runtime picks its own.
    if (options_.language) {
        const std::string choice = options_.language();
        if (choice != "system") setup.language = wide(choice);
    }
    const auto bridge = embedded_webview_bridge();
    setup.bridge_script.assign(reinterpret_cast<const char*>(bridge.data()), bridge.size());
    setup.developer_build = options_.developer_build;

    // Each callback holds its own copy of the shared flag, so it can tell that close has run even
    // when the host is gone.
    auto alive = alive_;
    WebViewEvents events;
    // Once the view is ready, the native page is removed and the view is laid out over the client
    // area.
    events.ready = [this, alive] {
        if (!*alive) return;
        webview_ready_ = true;
        drop_runtime_page();
        layout();
    };
    events.message = [this, alive](const std::string& json) {
        if (*alive) answer_message(json);
    };
    // The view may report this from inside its own calls: drop it from the
    // frame's queue, never underneath itself.
    events.failed = [this, alive](const std::string& why) {
        if (!*alive) return;
        last_failure_ = why;
        PostMessageW(frame_, k_msg_webview_failed, 0, 0);
    };
    events.open_link = [this, alive](const std::string& url) {
        if (*alive && options_.open_link) options_.open_link(url);
    };
    auto view = start_webview(frame_, setup, std::move(events));
    // A view that cannot start at all shows the native page right away.
    if (!view) {
        webview_failed(view.error());
        return;
    }
    webview_ = std::move(*view);
    layout();
    // The view is visible if the frame already is or is about to be shown by create.
    webview_->set_visible(IsWindowVisible(frame_) != FALSE || options_.visible_at_start);
}

// Keeps the reason, drops the view, logs to stderr and puts up the native page.
void WindowHost::webview_failed(const std::string& why) {
    last_failure_ = why;
    webview_.reset();
    webview_ready_ = false;
    std::fprintf(stderr, "window: %s\n", why.c_str());
    show_runtime_page();
}

// The page is rebuilt from scratch and its language is resolved again each time, which lets
// refresh_texts pick up a new choice. The controls are created at zero size for layout to place.
void WindowHost::show_runtime_page() {
    drop_runtime_page();
    const std::string language = resolve_page_language(options_.language ? options_.language() : "system");
    const RuntimePageTexts texts = runtime_page_texts(language);
    // Arabic reads and lays out from the right: the page is mirrored.
    const DWORD layout_style = texts.right_to_left ? WS_EX_LAYOUTRTL | WS_EX_RTLREADING : 0;
    HINSTANCE instance = GetModuleHandleW(nullptr);
    page_ = CreateWindowExW(layout_style, k_runtime_page_class, nullptr, WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0,
                            0, 0, 0, frame_, nullptr, instance, nullptr);
    if (!page_) return;
    // The texts only get right-to-left reading order; their placement is mirrored by the page's
    // layout style.
    const DWORD text_style = texts.right_to_left ? WS_EX_RTLREADING : 0;
    page_title_ = CreateWindowExW(text_style, L"STATIC", std::wstring(texts.title).c_str(),
                                  WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, 0, 0, 0, 0, page_, nullptr, instance,
                                  nullptr);
    page_body_ = CreateWindowExW(text_style, L"STATIC", std::wstring(texts.body).c_str(),
                                 WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, 0, 0, 0, 0, page_, nullptr, instance,
                                 nullptr);
    page_button_ = CreateWindowExW(text_style, L"BUTTON", std::wstring(texts.button).c_str(),
                                   WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 0, 0, 0, page_,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(k_button_id)), instance, nullptr);
    layout();
}

// The fonts stay; layout and close free them.
void WindowHost::drop_runtime_page() {
    if (page_) DestroyWindow(page_);  // its children go with it
    page_ = page_title_ = page_body_ = page_button_ = nullptr;
}

// The view takes the whole client area. When the page is present its fonts are remade at each
// call, so a DPI change gives new sizes.
void WindowHost::layout() {
    if (!frame_) return;
    RECT client{};
    GetClientRect(frame_, &client);
    if (webview_) webview_->set_bounds(client);
    if (!page_) return;
    const UINT d = dpi();
    if (title_font_) DeleteObject(title_font_);
    if (body_font_) DeleteObject(body_font_);
    title_font_ = message_font(d, FW_SEMIBOLD, 150);
    body_font_ = message_font(d, FW_NORMAL, 100);
    SendMessageW(page_title_, WM_SETFONT, reinterpret_cast<WPARAM>(title_font_), FALSE);
    SendMessageW(page_body_, WM_SETFONT, reinterpret_cast<WPARAM>(body_font_), FALSE);
    SendMessageW(page_button_, WM_SETFONT, reinterpret_cast<WPARAM>(body_font_), FALSE);
    const int width = client.right - client.left;
    const int margin = scaled(24, d);
    const int gap = scaled(16, d);
    // Clamped at 0 so that a frame narrower than the two margins gives no negative width.
    const int inner = std::max(0, width - 2 * margin);
    // Each text as tall as it wraps at this width, one under the other.
    auto text_height = [&](HWND control, HFONT font) {
        // Measurement reads at most 1023 characters of a control's text.
        wchar_t text[1024] = {};
        GetWindowTextW(control, text, 1024);
        HDC context = GetDC(control);
        HGDIOBJ old_font = SelectObject(context, font);
        RECT box{0, 0, inner, 0};
        DrawTextW(context, text, -1, &box, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
        SelectObject(context, old_font);
        ReleaseDC(control, context);
        return static_cast<int>(box.bottom - box.top);
    };
    MoveWindow(page_, 0, 0, width, client.bottom - client.top, TRUE);
    // At 96 DPI the title starts at 24, the body 16 below it, and the button 24 below the body;
    // the button is 32 high and at most 240 wide.
    int top = margin;
    const int title_height = text_height(page_title_, title_font_);
    MoveWindow(page_title_, margin, top, inner, title_height, TRUE);
    top += title_height + gap;
    const int body_height = text_height(page_body_, body_font_);
    MoveWindow(page_body_, margin, top, inner, body_height, TRUE);
    top += body_height + gap + scaled(8, d);
    MoveWindow(page_button_, margin, top, std::min(inner, scaled(240, d)), scaled(32, d), TRUE);
}

void WindowHost::apply_dark_title_bar() {
    const BOOL dark = dark_apps() ? TRUE : FALSE;
    // Attribute 20 sets the title bar to the dark or light form following the apps setting.
    DwmSetWindowAttribute(frame_, k_use_immersive_dark_mode, &dark, sizeof(dark));
}

bool WindowHost::visible() const { return frame_ && IsWindowVisible(frame_); }
bool WindowHost::minimized() const { return frame_ && IsIconic(frame_); }

void WindowHost::show() {
    // The web view died (or never ran): try a new one first; without the
    // runtime this fails at once and the native page stays.
    if (!webview_) start_webview_now();
    else webview_->set_visible(true);
    // The page appears only when neither it nor a view exists.
    if (!page_ && !webview_) show_runtime_page();
    ShowWindow(frame_, SW_SHOW);
}

void WindowHost::hide() {
    ShowWindow(frame_, SW_HIDE);
    // A hidden web view uses less: the runtime throttles it.
    if (webview_) webview_->set_visible(false);
}

void WindowHost::minimize() { ShowWindow(frame_, SW_MINIMIZE); }
// Restores only a minimized frame, so a normal or maximized one keeps its state.
void WindowHost::unminimize() {
    if (IsIconic(frame_)) ShowWindow(frame_, SW_RESTORE);
}

// The view gets the keyboard when present; otherwise the page's button, and failing that the
// frame.
void WindowHost::focus() {
    SetForegroundWindow(frame_);
    if (webview_) webview_->focus();
    else if (page_button_) SetFocus(page_button_);
    else SetFocus(frame_);
}

// Only the native page has texts of its own; a running view is left alone.
void WindowHost::refresh_texts() {
    if (page_) show_runtime_page();
}

// After this, answer_message replies "the application is ending", the button and links do nothing,
// and the page language falls back to the system's.
void WindowHost::detach() {
    options_.on_call = nullptr;
    options_.language = nullptr;
    options_.open_link = nullptr;
}

// Wraps the event as {event, payload}; the dump replaces invalid UTF-8 instead of throwing.
// Delivery is dropped if the host has closed or the view is not ready.
void WindowHost::emit(std::string_view event, const Json& payload) {
    Json message = {{"event", std::string(event)}, {"payload", payload}};
    std::string text = message.dump(-1, ' ', false, Json::error_handler_t::replace);
    auto alive = alive_;
    post_([this, alive, text = std::move(text)] {
        if (*alive && webview_ && webview_ready_) webview_->post_json(text);
    });
}

void WindowHost::answer_message(const std::string& json) {
    // {id, cmd, args}; anything else is not the bridge's and is ignored.
    Json request = Json::parse(json, nullptr, false);
    if (request.is_discarded() || !request.is_object()) return;
    auto id = request.find("id");
    auto command = request.find("cmd");
    if (id == request.end() || !id->is_number_integer() || command == request.end() || !command->is_string()) return;
    // args defaults to an empty object when it is absent.
    Json args = request.value("args", Json::object());
    auto alive = alive_;
    // The reply may be called once from any thread; it answers {id, ok} on success or {id, err} on
    // failure.
    auto reply = [this, alive, id = *id](std::expected<Json, std::string> result) {
        Json answer = result ? Json{{"id", id}, {"ok", std::move(*result)}} : Json{{"id", id}, {"err", result.error()}};
        std::string text = answer.dump(-1, ' ', false, Json::error_handler_t::replace);
        // Answers of asynchronous commands come from pool threads.
        post_([this, alive, text = std::move(text)] {
            if (*alive && webview_) webview_->post_json(text);
        });
    };
    // With no handler the request still gets an error reply, so the page is not left waiting.
    if (!options_.on_call) {
        reply(std::unexpected(std::string("the application is ending")));
        return;
    }
    options_.on_call(command->get<std::string>(), std::move(args), std::move(reply));
}

LRESULT WindowHost::handle_message(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_CLOSE:
        // The close button, Alt+F4, the system menu: the window only goes away.
        hide();
        return 0;
    // Keeps the view or the page fitted to the new client size.
    case WM_SIZE:
        layout();
        return 0;
    case WM_MOVE:
    case WM_MOVING:
        break;
    // The system suggests a rectangle for the new DPI; applying it and laying out again resizes
    // the page's fonts and spacing.
    case WM_DPICHANGED: {
        const auto* suggested = reinterpret_cast<const RECT*>(lparam);
        SetWindowPos(frame_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        layout();
        return 0;
    }
    // The minimum is the logical 360x480 inner size at the current DPI plus the frame; at 120 DPI
    // the inner part is 450x600.
    case WM_GETMINMAXINFO: {
        auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
        const UINT d = dpi();
        RECT smallest{0, 0, scaled(k_min_width, d), scaled(k_min_height, d)};
        AdjustWindowRectExForDpi(&smallest, k_frame_style, FALSE, 0, d);
        limits->ptMinTrackSize = {smallest.right - smallest.left, smallest.bottom - smallest.top};
        return 0;
    }
    case WM_SETTINGCHANGE:
        // Only a change of the colour setting updates the title bar.
        if (lparam && std::wstring_view(reinterpret_cast<const wchar_t*>(lparam)) == L"ImmersiveColorSet")
            apply_dark_title_bar();
        break;
    case WM_SETFOCUS:
        if (webview_) webview_->focus();
        else if (page_button_) SetFocus(page_button_);
        return 0;
    case WM_COMMAND:
        // The runtime page's button opens the download link through the host's open_link callback.
        if (LOWORD(wparam) == k_button_id && options_.open_link) {
            options_.open_link(utf8_of(k_runtime_link));
            return 0;
        }
        break;
    // The frame's own static controls get the window colour as background.
    case WM_CTLCOLORSTATIC:
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
    default:
        // The failure posted from events.failed is handled here, outside the view's own calls,
        // using the reason kept in last_failure_.
        if (message == k_msg_webview_failed) {
            webview_failed(last_failure_);
            return 0;
        }
        break;
    }
    return DefWindowProcW(frame_, message, wparam, lparam);
}

}  // namespace stashwell
