// The window host with a stand-in loader (fake_webview2_loader.cpp, built as
// fake-webview2/WebView2Loader.dll): the real setup over the Win32 backend
// with its window, the web view played by the stand-in, which records what
// the host does and plays the page and the browser.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "app.h"
#include "fake_webview2_loader.h"
#include "lib/commands.h"
#include "lib/setup.h"
#include "win32_window.h"
#include "window/summon.h"
#include "win32_test_support.h"

namespace stashwell {
namespace {

std::filesystem::path fake_loader_path() {
    wchar_t self[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    return std::filesystem::path(std::wstring(self, n)).parent_path() / L"fake-webview2" / L"WebView2Loader.dll";
}

template <class Fn>
Fn proc(HMODULE module, const char* name) {
    // A missing export gives a null pointer here, which SetUp's assertion catches.
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// The UTF-8 bytes are copied unchanged, so u8 literals with non-ASCII characters can be searched
// for in the narrow log text.
std::string u8(std::u8string_view text) { return std::string(text.begin(), text.end()); }

class WindowHost : public ::testing::Test {
protected:
    void SetUp() override {
        fake_ = LoadLibraryW(fake_loader_path().c_str());
        ASSERT_NE(fake_, nullptr) << "no stand-in loader at " << fake_loader_path().string();
        reset_ = proc<FakeWebView2Reset>(fake_, "fake_webview2_reset");
        log_ = proc<FakeWebView2Log>(fake_, "fake_webview2_log");
        request_ = proc<FakeWebView2Request>(fake_, "fake_webview2_request");
        page_posts_ = proc<FakeWebView2PagePosts>(fake_, "fake_webview2_page_posts");
        navigates_ = proc<FakeWebView2Navigates>(fake_, "fake_webview2_navigates");
        new_window_ = proc<FakeWebView2NewWindow>(fake_, "fake_webview2_new_window");
        browser_exits_ = proc<FakeWebView2BrowserExits>(fake_, "fake_webview2_browser_exits");
        ASSERT_TRUE(reset_ && log_ && request_ && page_posts_ && navigates_ && new_window_ && browser_exits_);
        // A fresh, empty folder serves as the data folder, so each test starts with no shelf and
        // no WebView2 user data.
        folder_ = test::test_folder(L"window");
    }

    // Starts the application; the stand-in's environment answers `result`.
    void start(HRESULT result = S_OK) {
        reset_(result);
        Win32WindowOptions window;
        window.loader = fake_loader_path();
        // Page calls go to dispatch with app_, so they need app_ to be set before the web view
        // starts posting.
        window.on_call = [this](std::string command, Json args,
                                std::function<void(std::expected<Json, std::string>)> answer) {
            dispatch(*app_, command, std::move(args), std::move(answer));
        };
        // These callbacks run on the UI thread while the test thread changes language_ and reads
        // opened_, hence mutex_.
        window.language = [this] {
            std::lock_guard lock(mutex_);
            return language_;
        };
        window.open_link = [this](const std::string& url) {
            std::lock_guard lock(mutex_);
            opened_.push_back(url);
        };
        platform_ = std::make_unique<Win32Platform>(Win32Options{.data_folder = folder_, .window = window});
        app_ = std::make_unique<App>(*platform_);
        // The promise carries either setup's own result, set from inside the loop once it runs, or
        // the loop's error if run_ui_loop fails. get() blocks the test thread until one of them
        // arrives.
        std::promise<std::expected<void, std::string>> set_up;
        ui_ = std::thread([&] {
            auto status = platform_->run_ui_loop([&] { set_up.set_value(setup(*app_)); });
            if (!status) set_up.set_value(std::unexpected(status.error()));
        });
        auto done = set_up.get_future().get();
        ASSERT_TRUE(done) << done.error();
        // The frame is found by window class and the title "Stashwell".
        frame_ = FindWindowW(k_main_window_class, L"Stashwell");
        ASSERT_NE(frame_, nullptr);
    }

    void TearDown() override {
        // Requesting quit with status 0 makes run_ui_loop return, which lets the join finish. app_
        // and platform_ are destroyed only after the UI thread is joined.
        if (platform_) {
            platform_->stop_clipboard_listener();
            platform_->request_quit(0);
        }
        if (ui_.joinable()) ui_.join();
        app_.reset();
        platform_.reset();
    }

    template <class Fn>
    auto on_ui(Fn fn) {
        // *out is read right after run_on_ui_thread returns, so fn must have run by then. Callers
        // whose work returns nothing return 0, because fn's result must be storable in the
        // optional.
        std::optional<decltype(fn())> out;
        platform_->run_on_ui_thread([&] { out = fn(); });
        return *out;
    }
    std::string log() {
        return on_ui([&] { return std::string(log_()); });
    }
    bool logged(const std::string& line) {
        // The trailing newline makes this match a whole log line, not a prefix of a longer one. It
        // waits up to 10 s for the line to appear.
        return test::eventually([&] { return log().find(line + "\n") != std::string::npos; });
    }
    std::vector<std::string> opened() {
        std::lock_guard lock(mutex_);
        return opened_;
    }
    void set_language(std::string language) {
        std::lock_guard lock(mutex_);
        language_ = std::move(language);
    }
    HWND runtime_page() const { return FindWindowExW(frame_, nullptr, k_runtime_page_class, nullptr); }
    void toggle() {
        on_ui([&] {
            toggle_window(*app_);
            return 0;
        });
    }
    // The default source is the document's own origin. Passing another origin tests that such
    // messages are ignored.
    void post_from_page(const std::wstring& json, const wchar_t* source = L"https://stashwell.localhost/index.html") {
        on_ui([&] {
            page_posts_(source, json.c_str());
            return 0;
        });
    }

    struct Fetched {
        int status = 0;
        std::wstring headers;
        std::string body;
    };
    // Headers get 4096 wide characters and are cut at their first null. The body gets 1 MiB, and
    // the reported size is clipped to that buffer.
    Fetched fetch(const std::wstring& uri) {
        return on_ui([&] {
            Fetched out;
            std::wstring headers(4096, L'\0');
            std::string body(1 << 20, '\0');
            int size = 0;
            out.status = request_(uri.c_str(), headers.data(), 4096, body.data(), static_cast<int>(body.size()), &size);
            out.headers = headers.c_str();
            out.body = body.substr(0, static_cast<std::size_t>(std::min<int>(size, static_cast<int>(body.size()))));
            return out;
        });
    }

    HMODULE fake_ = nullptr;
    FakeWebView2Reset reset_ = nullptr;
    FakeWebView2Log log_ = nullptr;
    FakeWebView2Request request_ = nullptr;
    FakeWebView2PagePosts page_posts_ = nullptr;
    FakeWebView2Navigates navigates_ = nullptr;
    FakeWebView2NewWindow new_window_ = nullptr;
    FakeWebView2BrowserExits browser_exits_ = nullptr;

    std::filesystem::path folder_;
    std::unique_ptr<Win32Platform> platform_;
    std::unique_ptr<App> app_;
    std::thread ui_;
    HWND frame_ = nullptr;
    std::mutex mutex_;
    std::string language_ = "system";
    std::vector<std::string> opened_;
};

TEST_F(WindowHost, StartsTheWebViewAsConfiguredAndNavigatesAfterTheBridge) {
    start();
    // Navigation is the last setup step in the log, so once it is logged the whole sequence can be
    // checked.
    ASSERT_TRUE(logged("navigate https://stashwell.localhost/index.html")) << log();
    const std::string steps = log();
    const std::string user_data = (folder_ / L"WebView2").string();
    EXPECT_NE(steps.find("environment user_data=" + user_data +
                         " arguments=--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection "
                         "--disable-background-networking --disable-component-update --disable-sync "
                         "--no-first-run language=\n"),
              std::string::npos)
        << steps;
    // The bridge is in place before the document is asked for.
    const auto added = steps.find("script added");
    // The bridge script is added, then completes, then navigation begins. Comparing positions in
    // the log checks that order.
    const auto completed = steps.find("script completed\n");
    const auto navigated = steps.find("navigate ");
    ASSERT_NE(added, std::string::npos);
    ASSERT_NE(completed, std::string::npos);
    EXPECT_LT(added, completed);
    EXPECT_LT(completed, navigated);
    EXPECT_NE(steps.find("filter https://stashwell.localhost/*\n"), std::string::npos) << steps;
    for (const char* off : {"dev_tools", "context_menus", "accelerators", "status_bar", "zoom", "autofill",
                            "password_autosave"})
        EXPECT_NE(steps.find(std::string("settings ") + off + "=0\n"), std::string::npos) << off;
    EXPECT_NE(steps.find("settings web_message=1\n"), std::string::npos);
    EXPECT_TRUE(IsWindowVisible(frame_));
    EXPECT_EQ(runtime_page(), nullptr);
    // Sized in logical pixels: 440 by 680 inside the frame at 96 DPI.
    RECT client{};
    GetClientRect(frame_, &client);
    const UINT dpi = GetDpiForWindow(frame_);
    // MulDiv scales the logical size to the frame's DPI. For example, at 144 DPI the client area
    // is 660 by 1020.
    EXPECT_EQ(client.right, MulDiv(440, static_cast<int>(dpi), 96));
    EXPECT_EQ(client.bottom, MulDiv(680, static_cast<int>(dpi), 96));
}

TEST_F(WindowHost, ServesTheEmbeddedDocumentWithItsPolicy) {
    start();
    ASSERT_TRUE(logged("navigate https://stashwell.localhost/index.html"));
    const std::wstring policy =
        L"Content-Security-Policy: default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'";
    struct Case {
        const wchar_t* uri;
        int status;
        const wchar_t* type;
    };
    // Paths that climb out with .. answer 404. Hosts that only begin with the document's host, or
    // are other hosts, answer 403.
    const Case cases[] = {
        {L"https://stashwell.localhost/index.html", 200, L"text/html"},
        {L"https://stashwell.localhost/", 200, L"text/html"},
        {L"https://stashwell.localhost/app.js?v=1", 200, L"text/javascript"},
        {L"https://stashwell.localhost/style.css", 200, L"text/css"},
        {L"https://stashwell.localhost/i18n/ar.json", 200, L"application/json"},
        {L"https://stashwell.localhost/missing.js", 404, L"text/plain"},
        {L"https://stashwell.localhost/i18n/../../secret", 404, L"text/plain"},
        {L"https://stashwell.localhost.evil.example/index.html", 403, L"text/plain"},
        {L"https://example.org/index.html", 403, L"text/plain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.uri, c.uri + wcslen(c.uri)));
        const Fetched got = fetch(c.uri);
        EXPECT_EQ(got.status, c.status);
        // The policy header and a Content-Type come with every answer, the 403 and 404 answers
        // included.
        EXPECT_NE(got.headers.find(policy), std::wstring::npos);
        EXPECT_NE(got.headers.find(std::wstring(L"Content-Type: ") + c.type), std::wstring::npos);
        if (c.status == 200) EXPECT_FALSE(got.body.empty());
        else EXPECT_TRUE(got.body.empty());
    }
    EXPECT_NE(fetch(L"https://stashwell.localhost/index.html").body.find("<html"), std::string::npos);
}

TEST_F(WindowHost, KeepsEveryNavigationInsideAndHandsLinksToTheBrowser) {
    start();
    ASSERT_TRUE(logged("navigate https://stashwell.localhost/index.html"));
    // 0 lets a navigation proceed and 1 refuses it. Of the refused addresses, opened() shows only
    // the https ones; the file: and javascript: addresses never reach the browser.
    auto navigates = [&](const wchar_t* uri, int frame) { return on_ui([&] { return navigates_(uri, frame); }); };
    EXPECT_EQ(navigates(L"https://stashwell.localhost/index.html", 0), 0);
    EXPECT_EQ(navigates(L"https://example.org/help", 0), 1);
    EXPECT_EQ(navigates(L"file:///C:/windows/win.ini", 0), 1);
    EXPECT_EQ(navigates(L"https://example.org/frame", 1), 1);
    EXPECT_EQ(on_ui([&] { return new_window_(L"https://example.org/new"); }), 1);
    EXPECT_EQ(on_ui([&] { return new_window_(L"javascript:alert(1)"); }), 1);
    EXPECT_EQ(opened(), (std::vector<std::string>{"https://example.org/help", "https://example.org/frame",
                                                  "https://example.org/new"}));
}

TEST_F(WindowHost, CallsReachTheCoreAndAnswersAndEventsReachThePage) {
    start();
    ASSERT_TRUE(logged("navigate https://stashwell.localhost/index.html"));
    post_from_page(LR"({"id":7,"cmd":"app_version","args":{}})");
    // The answer carries the call's id back with "ok" and the version text; an unknown command
    // answers with "err" instead.
    EXPECT_TRUE(logged(R"(post {"id":7,"ok":"0.3.6"})")) << log();
    post_from_page(LR"({"id":8,"cmd":"no_such_command"})");
    EXPECT_TRUE(test::eventually([&] { return log().find(R"(post {"id":8,"err":)") != std::string::npos; })) << log();
    // An asynchronous command answers from a pool thread, still on the page's id.
    post_from_page(LR"({"id":9,"cmd":"rating_moment"})");
    EXPECT_TRUE(test::eventually([&] { return log().find(R"(post {"id":9,)") != std::string::npos; })) << log();
    // Another origin is not the document: no answer, ever.
    post_from_page(LR"({"id":10,"cmd":"app_version"})", L"https://evil.example/index.html");
    post_from_page(LR"({"id":11,"cmd":"app_version"})");
    EXPECT_TRUE(logged(R"(post {"id":11,"ok":"0.3.6"})"));
    EXPECT_EQ(log().find(R"("id":10)"), std::string::npos);
    // Each call is answered once.
    const std::string steps = log();
    // The first and last occurrence being the same position means exactly one answer for id 7.
    EXPECT_EQ(steps.find(R"(post {"id":7,)"), steps.rfind(R"(post {"id":7,)"));

    // Events go to the page as event name plus payload, with non-ASCII text kept as UTF-8.
    platform_->emit("summon-failed", Json(u8(u8"Ctrl+ö is taken")));
    EXPECT_TRUE(logged(u8(u8R"(post {"event":"summon-failed","payload":"Ctrl+ö is taken"})"))) << log();
}

TEST_F(WindowHost, ACloseRequestHidesAndTheSummonBringsItBack) {
    start();
    ASSERT_TRUE(logged("navigate https://stashwell.localhost/index.html"));
    // WM_CLOSE only hides the frame; the window still exists and the platform reports it as not
    // visible.
    SendMessageW(frame_, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindowVisible(frame_));
    EXPECT_TRUE(IsWindow(frame_));
    EXPECT_EQ(on_ui([&] { return platform_->window_visible(); }), false);
    toggle();
    EXPECT_TRUE(IsWindowVisible(frame_));
    // Minimised, the summon restores it.
    on_ui([&] { return platform_->minimize_window(); });
    EXPECT_TRUE(IsIconic(frame_));
    EXPECT_EQ(on_ui([&] { return platform_->window_minimized(); }), true);
    toggle();
    EXPECT_FALSE(IsIconic(frame_));
    EXPECT_EQ(on_ui([&] { return platform_->window_handle(); }),
              std::optional<uint64_t>(reinterpret_cast<uintptr_t>(frame_)));
}

TEST_F(WindowHost, ABrowserThatEndsGivesWayToANewOneOnTheNextSummon) {
    start();
    ASSERT_TRUE(logged("navigate https://stashwell.localhost/index.html"));
    on_ui([&] {
        // When the browser ends, the runtime page takes the frame's place instead of leaving it
        // blank.
        browser_exits_();
        return 0;
    });
    // Until the next summon the frame says what happened instead of going blank.
    EXPECT_TRUE(test::eventually([&] { return runtime_page() != nullptr; }));
    SendMessageW(frame_, WM_CLOSE, 0, 0);
    on_ui([&] {
        reset_(S_OK);
        return 0;
    });
    toggle();
    EXPECT_TRUE(logged("navigate https://stashwell.localhost/index.html")) << log();
    EXPECT_TRUE(test::eventually([&] { return runtime_page() == nullptr; }));
    EXPECT_TRUE(IsWindowVisible(frame_));
}

TEST_F(WindowHost, WithoutTheRuntimeTheFrameSaysWhatIsMissingInTheUsersLanguage) {
    start(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));  // what the real loader answers without a runtime
    HWND page = runtime_page();
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(IsWindowVisible(frame_));
    for (const char* language : {"en", "ar", "es", "fr"}) {
        SCOPED_TRACE(language);
        set_language(language);
        // Closing and summoning rebuilds the page with the language the callback now answers. Only
        // Arabic gets WS_EX_LAYOUTRTL.
        SendMessageW(frame_, WM_CLOSE, 0, 0);
        toggle();
        page = runtime_page();
        ASSERT_NE(page, nullptr);
        const RuntimePageTexts texts = runtime_page_texts(language);
        HWND title = FindWindowExW(page, nullptr, L"STATIC", nullptr);
        HWND button = FindWindowExW(page, nullptr, L"BUTTON", nullptr);
        ASSERT_TRUE(title && button);
        wchar_t text[256] = {};
        GetWindowTextW(title, text, 256);
        EXPECT_EQ(std::wstring_view(text), texts.title);
        GetWindowTextW(button, text, 256);
        EXPECT_EQ(std::wstring_view(text), texts.button);
        const bool mirrored = (GetWindowLongPtrW(page, GWL_EXSTYLE) & WS_EX_LAYOUTRTL) != 0;
        EXPECT_EQ(mirrored, std::string_view(language) == "ar");
        EXPECT_TRUE(IsWindowVisible(title));
    }
    // Every catalogue says something of its own.
    EXPECT_NE(runtime_page_texts("es").body, runtime_page_texts("fr").body);
    EXPECT_NE(runtime_page_texts("ar").body, runtime_page_texts("en").body);
    // The button opens the runtime's page in the browser.
    HWND button = FindWindowExW(runtime_page(), nullptr, L"BUTTON", nullptr);
    // BM_CLICK delivers a real click to the button, whose handler passes the runtime's download
    // page to open_link.
    SendMessageW(button, BM_CLICK, 0, 0);
    EXPECT_TRUE(test::eventually([&] { return !opened().empty(); }));
    EXPECT_EQ(opened(), std::vector<std::string>{"https://developer.microsoft.com/microsoft-edge/webview2/"});
    // Capture goes on without the window.
    EXPECT_TRUE(on_ui([&] { return platform_->has_tray(); }));
}

}  // namespace
}  // namespace stashwell
