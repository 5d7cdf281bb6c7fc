// A WebView2Loader.dll of our own, built only for the tests: see
// fake_webview2_loader.h. It speaks the SDK's C form of the interfaces
// (CINTERFACE), so each object is a table of the few functions it needs;
// every other slot answers E_NOTIMPL.
#define CINTERFACE
#define COBJMACROS
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "EventToken.h"
#include "WebView2.h"
#include "fake_webview2_loader.h"

namespace {

// Converts UTF-16 to UTF-8 in two passes: the first call asks only for the byte count, the second
// fills a string of exactly that size. Empty text returns early, so a zero length is never passed
// to the conversion. For example, L"é" gives n = 2 and a two-byte string.
std::string narrow(std::wstring_view text) {
    if (text.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                      nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// Copies the text into CoTaskMemAlloc memory with a terminating zero, the form that COM getters
// hand out and that callers free with CoTaskMemFree. Text of 3 characters takes 8 bytes.
LPWSTR co_string(std::wstring_view text) {
    auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    std::memcpy(out, text.data(), text.size() * sizeof(wchar_t));
    out[text.size()] = 0;
    return out;
}

using Slot = HRESULT(STDMETHODCALLTYPE*)();
// The one body that stubbed puts in every slot; it takes no parameters, so it ignores whatever the
// caller passed.
HRESULT STDMETHODCALLTYPE not_implemented() { return E_NOTIMPL; }
// Serves as both AddRef and Release: nothing is counted, and the constant 1 is returned on every
// call.
ULONG STDMETHODCALLTYPE no_count(void*) { return 1; }  // every object here lives as long as the DLL

// A table whose every slot answers E_NOTIMPL (on x64 one calling
// convention serves every signature); the caller fills in what it serves.
template <class Vtbl>
Vtbl stubbed() {
    Vtbl table;
    const Slot stub = &not_implemented;
    auto* bytes = reinterpret_cast<unsigned char*>(&table);
    // Writes the stub pointer into each pointer-sized step of the table and stops when fewer than
    // a pointer's bytes remain. A table of 10 slots on x64 is 80 bytes, so it gets 10 copies at
    // offsets 0 through 72.
    for (std::size_t i = 0; i + sizeof(Slot) <= sizeof(Vtbl); i += sizeof(Slot)) std::memcpy(bytes + i, &stub, sizeof(Slot));
    return table;
}

template <class Object, class Vtbl>
void set_unknown(Vtbl& table, std::initializer_list<const IID*> iids) {
    // Each Object/Vtbl pair gets its own list, because each instantiation has its own static. The
    // QueryInterface lambda captures nothing, so it reads the IIDs from here, and calling
    // set_unknown again for the same pair replaces the list.
    static std::vector<const IID*> known;
    known.assign(iids);
    // Answers with the object itself for any listed IID or for IUnknown, adding no reference since
    // counts are not kept. Any other IID clears *out and gives E_NOINTERFACE.
    table.QueryInterface = [](Object* self, REFIID riid, void** out) -> HRESULT {
        for (const IID* iid : known)
            if (IsEqualIID(riid, *iid) || IsEqualIID(riid, IID_IUnknown)) {
                *out = self;
                return S_OK;
            }
        *out = nullptr;
        return E_NOINTERFACE;
    };
    // The cast lets the one void* function fill the AddRef and Release slots typed for each
    // interface.
    table.AddRef = reinterpret_cast<decltype(table.AddRef)>(&no_count);
    table.Release = reinterpret_cast<decltype(table.Release)>(&no_count);
}

// --- What the host did, and its handlers -------------------------------------

struct State {
    // Everything the host did, as text with each entry ending in a newline; fake_webview2_log
    // reads it and fake_webview2_reset clears it.
    std::string log;
    // When this is a failure, the next environment creation returns it at once.
    HRESULT create_result = S_OK;
    // The last handler registered for each event, each held with one added reference. The exports
    // that play the page and the browser fire these handlers and do nothing while a slot is null.
    ICoreWebView2WebResourceRequestedEventHandler* requested = nullptr;
    ICoreWebView2WebMessageReceivedEventHandler* message = nullptr;
    ICoreWebView2NavigationStartingEventHandler* navigating = nullptr;
    ICoreWebView2NavigationStartingEventHandler* frame_navigating = nullptr;
    ICoreWebView2NewWindowRequestedEventHandler* new_window = nullptr;
    ICoreWebView2ProcessFailedEventHandler* process_failed = nullptr;
    // Completions waiting for run_later, run first in, first out.
    std::deque<std::function<void()>> later;
};
// A function-local static, so the state exists on first use from any export.
State& state() {
    static State s;
    return s;
}
void record(const std::string& line) { state().log += line + "\n"; }

// The real loader and web view answer asynchronously, from the thread's
// message loop: so does this one.
void CALLBACK run_later(HWND, UINT, UINT_PTR timer, DWORD) {
    // SetTimer with no window gives each call a fresh id, so every timer ends on its own first
    // tick.
    KillTimer(nullptr, timer);
    // Drains the whole queue in one tick; a task that queues another is run in the same loop. The
    // timers left by the extra later calls then find an empty queue and simply end.
    while (!state().later.empty()) {
        auto task = std::move(state().later.front());
        state().later.pop_front();
        task();
    }
}
// Queues a task and starts a zero-delay thread timer, so the task runs only once the calling
// thread dispatches messages, never inside the call that queued it.
void later(std::function<void()> task) {
    state().later.push_back(std::move(task));
    SetTimer(nullptr, 0, 0, run_later);
}

// Adds a reference to the new handler before releasing the old one, so registering the same
// handler again keeps it alive; a null handler empties the slot.
template <class T>
void keep(T*& slot, T* handler) {
    if (handler) handler->lpVtbl->AddRef(handler);
    if (slot) slot->lpVtbl->Release(slot);
    slot = handler;
}

// --- The objects ---------------------------------------------------------------

ICoreWebView2Settings4 g_settings;
// The single web view, controller and environment that the DLL hands out; the make_ functions
// point each at its filled table.
ICoreWebView2 g_webview;
ICoreWebView2Controller g_controller;
ICoreWebView2Environment g_environment;

// Records one line such as "settings script=1" for any served setter and reports success.
HRESULT setting(const char* name, BOOL value) {
    record(std::string("settings ") + name + "=" + (value ? "1" : "0"));
    return S_OK;
}

// The table is built once; later calls reassign the same slots and point g_settings at it again.
// Only the setters listed below are served, and the rest answer E_NOTIMPL.
void make_settings() {
    static auto table = stubbed<ICoreWebView2Settings4Vtbl>();
    // Settings4 extends the earlier versions, so the one object answers a query for any of them.
    set_unknown<ICoreWebView2Settings4>(table, {&IID_ICoreWebView2Settings, &IID_ICoreWebView2Settings2,
                                                &IID_ICoreWebView2Settings3, &IID_ICoreWebView2Settings4});
    table.put_IsScriptEnabled = [](ICoreWebView2Settings4*, BOOL v) { return setting("script", v); };
    table.put_IsWebMessageEnabled = [](ICoreWebView2Settings4*, BOOL v) { return setting("web_message", v); };
    table.put_AreDefaultScriptDialogsEnabled = [](ICoreWebView2Settings4*, BOOL v) { return setting("dialogs", v); };
    table.put_IsStatusBarEnabled = [](ICoreWebView2Settings4*, BOOL v) { return setting("status_bar", v); };
    table.put_AreDevToolsEnabled = [](ICoreWebView2Settings4*, BOOL v) { return setting("dev_tools", v); };
    table.put_AreDefaultContextMenusEnabled = [](ICoreWebView2Settings4*, BOOL v) { return setting("context_menus", v); };
    table.put_IsZoomControlEnabled = [](ICoreWebView2Settings4*, BOOL v) { return setting("zoom", v); };
    table.put_AreBrowserAcceleratorKeysEnabled = [](ICoreWebView2Settings4*, BOOL v) { return setting("accelerators", v); };
    table.put_IsPasswordAutosaveEnabled = [](ICoreWebView2Settings4*, BOOL v) { return setting("password_autosave", v); };
    table.put_IsGeneralAutofillEnabled = [](ICoreWebView2Settings4*, BOOL v) { return setting("autofill", v); };
    g_settings.lpVtbl = &table;
}

void make_webview() {
    static auto table = stubbed<ICoreWebView2Vtbl>();
    set_unknown<ICoreWebView2>(table, {&IID_ICoreWebView2});
    // Hands out g_settings as the base interface, with no added reference.
    table.get_Settings = [](ICoreWebView2*, ICoreWebView2Settings** out) -> HRESULT {
        *out = reinterpret_cast<ICoreWebView2Settings*>(&g_settings);
        return S_OK;
    };
    table.Navigate = [](ICoreWebView2*, LPCWSTR uri) -> HRESULT {
        record("navigate " + narrow(uri));
        return S_OK;
    };
    table.AddScriptToExecuteOnDocumentCreated =
        [](ICoreWebView2*, LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) -> HRESULT {
        // Logs the script's length in UTF-16 units, not its text: a 12-character script gives
        // "script added 12".
        record("script added " + std::to_string(std::wcslen(script)));
        // This reference keeps the handler alive until the queued task has invoked it and released
        // it.
        done->lpVtbl->AddRef(done);
        later([done] {
            record("script completed");
            // Completes with S_OK and the fixed id "script-1", whatever the script.
            done->lpVtbl->Invoke(done, S_OK, L"script-1");
            done->lpVtbl->Release(done);
        });
        return S_OK;
    };
    table.PostWebMessageAsJson = [](ICoreWebView2*, LPCWSTR json) -> HRESULT {
        record("post " + narrow(json));
        return S_OK;
    };
    table.AddWebResourceRequestedFilter = [](ICoreWebView2*, LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT) -> HRESULT {
        record("filter " + narrow(uri));
        return S_OK;
    };
    // Each add_ method only keeps the handler in State; the registration token is left unwritten.
    table.add_WebResourceRequested = [](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventHandler* h,
                                        EventRegistrationToken*) -> HRESULT {
        keep(state().requested, h);
        return S_OK;
    };
    table.add_WebMessageReceived = [](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventHandler* h,
                                      EventRegistrationToken*) -> HRESULT {
        keep(state().message, h);
        return S_OK;
    };
    table.add_NavigationStarting = [](ICoreWebView2*, ICoreWebView2NavigationStartingEventHandler* h,
                                      EventRegistrationToken*) -> HRESULT {
        keep(state().navigating, h);
        return S_OK;
    };
    table.add_FrameNavigationStarting = [](ICoreWebView2*, ICoreWebView2NavigationStartingEventHandler* h,
                                           EventRegistrationToken*) -> HRESULT {
        keep(state().frame_navigating, h);
        return S_OK;
    };
    table.add_NewWindowRequested = [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventHandler* h,
                                      EventRegistrationToken*) -> HRESULT {
        keep(state().new_window, h);
        return S_OK;
    };
    table.add_ProcessFailed = [](ICoreWebView2*, ICoreWebView2ProcessFailedEventHandler* h,
                                 EventRegistrationToken*) -> HRESULT {
        keep(state().process_failed, h);
        return S_OK;
    };
    table.Reload = [](ICoreWebView2*) -> HRESULT {
        record("reload");
        return S_OK;
    };
    g_webview.lpVtbl = &table;
}

void make_controller() {
    static auto table = stubbed<ICoreWebView2ControllerVtbl>();
    set_unknown<ICoreWebView2Controller>(table, {&IID_ICoreWebView2Controller});
    // Gives the host g_webview with no added reference.
    table.get_CoreWebView2 = [](ICoreWebView2Controller*, ICoreWebView2** out) -> HRESULT {
        *out = &g_webview;
        return S_OK;
    };
    table.put_IsVisible = [](ICoreWebView2Controller*, BOOL visible) -> HRESULT {
        record(std::string("visible ") + (visible ? "1" : "0"));
        return S_OK;
    };
    // Bounds are accepted but not logged.
    table.put_Bounds = [](ICoreWebView2Controller*, RECT) -> HRESULT { return S_OK; };
    table.MoveFocus = [](ICoreWebView2Controller*, COREWEBVIEW2_MOVE_FOCUS_REASON) -> HRESULT {
        record("focus");
        return S_OK;
    };
    table.Close = [](ICoreWebView2Controller*) -> HRESULT {
        record("close");
        return S_OK;
    };
    g_controller.lpVtbl = &table;
}

// A response the host made: what it holds is read out at once.
struct Response {
    // As the first member, a pointer to iface is also a pointer to the whole Response.
    ICoreWebView2WebResourceResponse iface;
    int status = 0;
    std::wstring headers;
    std::string body;
};
// One response for the whole DLL: each CreateWebResourceResponse overwrites it, and
// fake_webview2_request clears it before every request.
Response g_response;

void make_environment() {
    static auto table = stubbed<ICoreWebView2EnvironmentVtbl>();
    set_unknown<ICoreWebView2Environment>(table, {&IID_ICoreWebView2Environment});
    table.CreateCoreWebView2Controller = [](ICoreWebView2Environment*, HWND parent,
                                            ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) -> HRESULT {
        // Logs "controller window" when parent is a live window handle and "controller no window"
        // otherwise.
        record(std::string("controller ") + (IsWindow(parent) ? "window" : "no window"));
        done->lpVtbl->AddRef(done);
        // Completion waits for the message loop, as environment creation does.
        later([done] {
            done->lpVtbl->Invoke(done, S_OK, &g_controller);
            done->lpVtbl->Release(done);
        });
        return S_OK;
    };
    table.CreateWebResourceResponse = [](ICoreWebView2Environment*, IStream* content, int status, LPCWSTR,
                                         LPCWSTR headers, ICoreWebView2WebResourceResponse** out) -> HRESULT {
        static auto response_table = stubbed<ICoreWebView2WebResourceResponseVtbl>();
        set_unknown<ICoreWebView2WebResourceResponse>(response_table, {&IID_ICoreWebView2WebResourceResponse});
        g_response.iface.lpVtbl = &response_table;
        g_response.status = status;
        // Null headers are stored as empty text.
        g_response.headers = headers ? headers : L"";
        g_response.body.clear();
        if (content) {
            char buffer[4096];
            ULONG got = 0;
            // Reads the stream in 4096-byte chunks until Read fails or returns no bytes. A
            // 10000-byte body takes reads of 4096, 4096 and 1808, then one of 0.
            while (SUCCEEDED(content->lpVtbl->Read(content, buffer, sizeof(buffer), &got)) && got > 0)
                g_response.body.append(buffer, got);
        }
        *out = &g_response.iface;
        return S_OK;
    };
    g_environment.lpVtbl = &table;
}

}  // namespace

extern "C" {

__declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR, PCWSTR user_data, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
    // A failing result set by fake_webview2_reset is returned at once, and the completion handler
    // is never called.
    if (FAILED(state().create_result)) return state().create_result;
    LPWSTR arguments = nullptr, language = nullptr;
    if (options) {
        // Both strings are optional: each stays null if its getter does not set it and is then
        // logged as empty; CoTaskMemFree accepts null.
        options->lpVtbl->get_AdditionalBrowserArguments(options, &arguments);
        options->lpVtbl->get_Language(options, &language);
    }
    record("environment user_data=" + narrow(user_data ? user_data : L"") + " arguments=" +
           narrow(arguments ? arguments : L"") + " language=" + narrow(language ? language : L""));
    CoTaskMemFree(arguments);
    CoTaskMemFree(language);
    // The tables are filled here, before the completion can run, so every object is ready once the
    // host sees the environment.
    make_settings();
    make_webview();
    make_controller();
    make_environment();
    done->lpVtbl->AddRef(done);
    later([done] {
        done->lpVtbl->Invoke(done, S_OK, &g_environment);
        done->lpVtbl->Release(done);
    });
    return S_OK;
}

// Leaves registered handlers and queued tasks untouched; only the log and the next creation's
// result change.
__declspec(dllexport) void __cdecl fake_webview2_reset(HRESULT result) {
    state().log.clear();
    state().create_result = result;
}

// The pointer stays valid until the log next changes.
__declspec(dllexport) const char* __cdecl fake_webview2_log() { return state().log.c_str(); }

__declspec(dllexport) int __cdecl fake_webview2_request(const wchar_t* uri, wchar_t* headers, int headers_cap,
                                                        char* body, int body_cap, int* body_size) {
    // Returns 0 when no WebResourceRequested handler is registered.
    if (!state().requested) return 0;
    // Request and Args live on this stack and are valid only during the Invoke below; the
    // reinterpret_casts work because iface comes first in each.
    struct Request {
        ICoreWebView2WebResourceRequest iface;
        std::wstring uri;
    } request;
    // The static tables are built on the first call and their slots refilled on each call.
    static auto request_table = stubbed<ICoreWebView2WebResourceRequestVtbl>();
    set_unknown<ICoreWebView2WebResourceRequest>(request_table, {&IID_ICoreWebView2WebResourceRequest});
    request_table.get_Uri = [](ICoreWebView2WebResourceRequest* self, LPWSTR* out) -> HRESULT {
        *out = co_string(reinterpret_cast<Request*>(self)->uri);
        return S_OK;
    };
    request.iface.lpVtbl = &request_table;
    request.uri = uri;

    struct Args {
        ICoreWebView2WebResourceRequestedEventArgs iface;
        Request* request;
        ICoreWebView2WebResourceResponse* response = nullptr;
    } args{{}, &request};
    static auto args_table = stubbed<ICoreWebView2WebResourceRequestedEventArgsVtbl>();
    set_unknown<ICoreWebView2WebResourceRequestedEventArgs>(args_table, {&IID_ICoreWebView2WebResourceRequestedEventArgs});
    args_table.get_Request = [](ICoreWebView2WebResourceRequestedEventArgs* self,
                                ICoreWebView2WebResourceRequest** out) -> HRESULT {
        *out = &reinterpret_cast<Args*>(self)->request->iface;
        return S_OK;
    };
    args_table.put_Response = [](ICoreWebView2WebResourceRequestedEventArgs* self,
                                 ICoreWebView2WebResourceResponse* response) -> HRESULT {
        // Stored without a reference and only checked for null below; the response data itself is
        // read from g_response.
        reinterpret_cast<Args*>(self)->response = response;
        return S_OK;
    };
    args.iface.lpVtbl = &args_table;
    // Clears any earlier response, so a handler that sets none cannot leave an old status behind.
    g_response = {};
    state().requested->lpVtbl->Invoke(state().requested, &g_webview, &args.iface);
    // A return of 0 means the handler set no response.
    if (!args.response) return 0;
    // Headers are cut to headers_cap - 1 characters and then always terminated.
    wcsncpy(headers, g_response.headers.c_str(), static_cast<std::size_t>(headers_cap - 1));
    headers[headers_cap - 1] = 0;
    *body_size = static_cast<int>(g_response.body.size());
    std::memcpy(body, g_response.body.data(), std::min<std::size_t>(g_response.body.size(), static_cast<std::size_t>(body_cap)));
    return g_response.status;
}

__declspec(dllexport) void __cdecl fake_webview2_page_posts(const wchar_t* source, const wchar_t* json) {
    // Without a registered handler the post is dropped.
    if (!state().message) return;
    struct Args {
        ICoreWebView2WebMessageReceivedEventArgs iface;
        const wchar_t* source;
        const wchar_t* json;
    } args{{}, source, json};
    static auto table = stubbed<ICoreWebView2WebMessageReceivedEventArgsVtbl>();
    set_unknown<ICoreWebView2WebMessageReceivedEventArgs>(table, {&IID_ICoreWebView2WebMessageReceivedEventArgs});
    // Each getter hands out a fresh CoTaskMemAlloc copy, which the handler then owns.
    table.get_Source = [](ICoreWebView2WebMessageReceivedEventArgs* self, LPWSTR* out) -> HRESULT {
        *out = co_string(reinterpret_cast<Args*>(self)->source);
        return S_OK;
    };
    table.get_WebMessageAsJson = [](ICoreWebView2WebMessageReceivedEventArgs* self, LPWSTR* out) -> HRESULT {
        *out = co_string(reinterpret_cast<Args*>(self)->json);
        return S_OK;
    };
    args.iface.lpVtbl = &table;
    state().message->lpVtbl->Invoke(state().message, &g_webview, &args.iface);
}

__declspec(dllexport) int __cdecl fake_webview2_navigates(const wchar_t* uri, int frame) {
    // A non-zero frame plays FrameNavigationStarting and zero plays NavigationStarting; each has
    // its own handler slot.
    auto* handler = frame ? state().frame_navigating : state().navigating;
    if (!handler) return 0;
    struct Args {
        ICoreWebView2NavigationStartingEventArgs iface;
        const wchar_t* uri;
        BOOL cancel = FALSE;
    } args{{}, uri};
    static auto table = stubbed<ICoreWebView2NavigationStartingEventArgsVtbl>();
    set_unknown<ICoreWebView2NavigationStartingEventArgs>(table, {&IID_ICoreWebView2NavigationStartingEventArgs});
    table.get_Uri = [](ICoreWebView2NavigationStartingEventArgs* self, LPWSTR* out) -> HRESULT {
        *out = co_string(reinterpret_cast<Args*>(self)->uri);
        return S_OK;
    };
    table.put_Cancel = [](ICoreWebView2NavigationStartingEventArgs* self, BOOL cancel) -> HRESULT {
        // The last value the handler sets wins.
        reinterpret_cast<Args*>(self)->cancel = cancel;
        return S_OK;
    };
    args.iface.lpVtbl = &table;
    handler->lpVtbl->Invoke(handler, &g_webview, &args.iface);
    // Returns 1 when the host left cancel set.
    return args.cancel ? 1 : 0;
}

__declspec(dllexport) int __cdecl fake_webview2_new_window(const wchar_t* uri) {
    if (!state().new_window) return 0;
    struct Args {
        ICoreWebView2NewWindowRequestedEventArgs iface;
        const wchar_t* uri;
        BOOL handled = FALSE;
    } args{{}, uri};
    static auto table = stubbed<ICoreWebView2NewWindowRequestedEventArgsVtbl>();
    set_unknown<ICoreWebView2NewWindowRequestedEventArgs>(table, {&IID_ICoreWebView2NewWindowRequestedEventArgs});
    table.get_Uri = [](ICoreWebView2NewWindowRequestedEventArgs* self, LPWSTR* out) -> HRESULT {
        *out = co_string(reinterpret_cast<Args*>(self)->uri);
        return S_OK;
    };
    table.put_Handled = [](ICoreWebView2NewWindowRequestedEventArgs* self, BOOL handled) -> HRESULT {
        reinterpret_cast<Args*>(self)->handled = handled;
        return S_OK;
    };
    args.iface.lpVtbl = &table;
    state().new_window->lpVtbl->Invoke(state().new_window, &g_webview, &args.iface);
    // Returns 1 when the host marked the request handled.
    return args.handled ? 1 : 0;
}

__declspec(dllexport) void __cdecl fake_webview2_browser_exits() {
    if (!state().process_failed) return;
    struct Args {
        ICoreWebView2ProcessFailedEventArgs iface;
    } args{};
    static auto table = stubbed<ICoreWebView2ProcessFailedEventArgsVtbl>();
    set_unknown<ICoreWebView2ProcessFailedEventArgs>(table, {&IID_ICoreWebView2ProcessFailedEventArgs});
    // Always reports that the browser process exited.
    table.get_ProcessFailedKind = [](ICoreWebView2ProcessFailedEventArgs*, COREWEBVIEW2_PROCESS_FAILED_KIND* kind) -> HRESULT {
        *kind = COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
        return S_OK;
    };
    args.iface.lpVtbl = &table;
    // The handler runs synchronously, inside this call.
    state().process_failed->lpVtbl->Invoke(state().process_failed, &g_webview, &args.iface);
}

}  // extern "C"
