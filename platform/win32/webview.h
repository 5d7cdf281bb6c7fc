// The web view inside the window, behind one small interface: the window
// host knows nothing of how it is made (WebView2 in webview2.cpp), and the
// tests can stand a loader of their own in for the real one.
//
// Everything here runs on the UI thread, an apartment-threaded COM thread;
// the events are called there too, from the thread's message loop.
#pragma once

#include "win32_internal.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <span>

namespace stashwell {

// The fixed virtual origin the embedded document is served from.
inline constexpr wchar_t k_document_origin[] = L"https://stashwell.localhost";
inline constexpr wchar_t k_document_start[] = L"https://stashwell.localhost/index.html";

struct WebViewSetup {
    std::filesystem::path loader;     // WebView2Loader.dll, loaded at run time
    std::filesystem::path user_data;  // the web view's own profile folder
    std::wstring browser_arguments;
    std::wstring language;            // a BCP 47 tag; empty: the system's
    std::string bridge_script;        // installed before the document's own script
    bool developer_build = false;     // dev tools, context menu and accelerators on
};

struct WebViewEvents {
    // The document's first navigation has begun (the bridge is in place).
    std::function<void()> ready;
    // A JSON text the document posted from the application's own origin.
    std::function<void(const std::string&)> message;
    // The web view could not start or its browser process ended; the view
    // is dead and the host drops it. Called at most once.
    std::function<void(const std::string&)> failed;
    // A link the document tried to open outside itself (http, https, mailto).
    std::function<void(const std::string&)> open_link;
};

class WebView {
public:
    virtual ~WebView() = default;
    virtual void set_bounds(const RECT& bounds) = 0;
    virtual void set_visible(bool visible) = 0;
    virtual void focus() = 0;
    // Posts a JSON text to the document; dropped before `ready`.
    virtual void post_json(const std::string& json) = 0;
};

// Starts making a web view that fills `parent`. The creation finishes
// asynchronously (`ready` or `failed`); an error here means it could not
// even begin (no loader, no runtime installed).
std::expected<std::unique_ptr<WebView>, std::string> start_webview(HWND parent, const WebViewSetup& setup,
                                                                   WebViewEvents events);

// The response for one request of the document: its status, the headers as
// one CRLF-separated text, and the body. Any URL outside the document's
// origin is refused with 403, a file that is not there is a 404.
struct DocumentResponse {
    int status = 0;
    std::wstring reason;
    std::wstring headers;
    std::span<const unsigned char> body;
};
DocumentResponse document_response(std::wstring_view uri);

}  // namespace stashwell
