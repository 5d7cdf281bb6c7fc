// The stand-in WebView2Loader.dll of the window host's tests: it implements
// the loader's documented entry point and the parts of the WebView2
// interfaces the host uses, records what the host does, and lets a test play
// the page and the browser. Every function runs on the host's UI thread.
#pragma once

#include <windows.h>

extern "C" {
// Forgets everything recorded; the next environment creation answers `result`
// (a failure plays a machine without the runtime).
typedef void(__cdecl* FakeWebView2Reset)(HRESULT result);
// What the host did, one line per step (UTF-8): "environment ...",
// "settings NAME=0|1", "filter URI", "script added", "script completed",
// "navigate URI", "post JSON", "visible 0|1", "focus", "close".
typedef const char*(__cdecl* FakeWebView2Log)();
// The page asks for `uri`: the response's status (0: none given), its
// headers and up to `body_cap` bytes of its body (its full size in `body_size`).
typedef int(__cdecl* FakeWebView2Request)(const wchar_t* uri, wchar_t* headers, int headers_cap, char* body,
                                          int body_cap, int* body_size);
// The page at `source` posts the JSON text `json`.
typedef void(__cdecl* FakeWebView2PagePosts)(const wchar_t* source, const wchar_t* json);
// The page (or a frame in it) starts to navigate; answers 1 if the host cancelled it.
typedef int(__cdecl* FakeWebView2Navigates)(const wchar_t* uri, int frame);
// The page opens a new window; answers 1 if the host handled it (no window).
typedef int(__cdecl* FakeWebView2NewWindow)(const wchar_t* uri);
// The browser process ends.
typedef void(__cdecl* FakeWebView2BrowserExits)();
}
