// The web view made with WebView2: the loader is loaded at run time (so a
// machine without it still runs the rest of the program, and tests can put
// a loader of their own in its place), the environment gets the browser
// arguments, language and profile folder through an options object of our
// own, and the embedded document is served from a fixed virtual origin
// through WebResourceRequested with the content security policy as a
// response header.
#include "webview.h"

#include <shlwapi.h>

#include "EventToken.h"
#include "WebView2.h"

#include "document.h"
#include "embedded_tree.h"

// COM objects end in their own Release, never by a delete through the
// interface, which has no virtual destructor by design.
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace stashwell {

namespace {

// LPWSTRs the web view hands out are ours to free.
struct CoString {
    // Filled through `&text` by a get_ call and freed with CoTaskMemFree at scope end, which
    // accepts null.
    LPWSTR text = nullptr;
    ~CoString() { CoTaskMemFree(text); }
    std::wstring str() const { return text ? std::wstring(text) : std::wstring(); }
};

// Owns one COM reference and cannot be copied. put() releases the current pointer before handing
// out its address, so filling it again through a get_ call releases the old one first. Assigning
// `p` directly takes over a reference the caller already holds or has added.
template <class T>
struct ComPtr {
    T* p = nullptr;
    ComPtr() = default;
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ~ComPtr() { reset(); }
    void reset() {
        if (p) p->Release();
        p = nullptr;
    }
    T** put() {
        reset();
        return &p;
    }
    T* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

// Formats the code as eight hex digits, e.g. E_FAIL gives "0x80004005"; 16 wide characters fit
// "0x", eight digits and the terminator.
std::wstring hresult_text(HRESULT result) {
    wchar_t buffer[16];
    swprintf(buffer, 16, L"0x%08lX", static_cast<unsigned long>(result));
    return buffer;
}

// One COM object for every callback interface: Invoke forwards to `fn`.
template <class Interface, class... Args>
class Handler final : public Interface {
public:
    // Keeps a reference to `iid`, so the IID must outlive the handler; the callers pass the SDK's
    // global IID constants.
    Handler(const IID& iid, std::function<HRESULT(Args...)> fn) : iid_(iid), fn_(std::move(fn)) {}
    // Answers only IUnknown and the callback interface it was made for.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
            *out = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The count starts at 1, the creator's reference, which each caller releases after handing the
    // handler to the runtime.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
        // Nothing may escape into the web view's own code.
        try {
            // Any exception from `fn_` becomes E_FAIL instead of crossing into the runtime.
            return fn_(args...);
        } catch (...) {
            return E_FAIL;
        }
    }

private:
    ULONG refs_ = 1;
    const IID& iid_;
    std::function<HRESULT(Args...)> fn_;
};

template <class Interface, class... Args>
Interface* make_handler(const IID& iid, std::type_identity_t<std::function<HRESULT(Args...)>> fn) {
    return new Handler<Interface, Args...>(iid, std::move(fn));
}

// The environment options: the SDK's own helper needs WRL, so this is the
// small object it would have made.
class EnvironmentOptions final : public ICoreWebView2EnvironmentOptions {
public:
    EnvironmentOptions(std::wstring arguments, std::wstring language)
        : arguments_(std::move(arguments)), language_(std::move(language)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ICoreWebView2EnvironmentOptions)) {
            *out = static_cast<ICoreWebView2EnvironmentOptions*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override { return give(arguments_, value); }
    HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override { return take(arguments_, value); }
    HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return give(language_, value); }
    HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override { return take(language_, value); }
    HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
        return give(target_version_, value);
    }
    HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override {
        return take(target_version_, value);
    }
    // Single sign-on is always reported off; setting it is accepted and ignored.
    HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* value) override {
        if (!value) return E_POINTER;
        *value = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override { return S_OK; }

private:
    // Copies the text with its terminator into CoTaskMemAlloc memory, which the receiver frees; an
    // empty string gives a one-character buffer holding only the terminator.
    static HRESULT give(const std::wstring& text, LPWSTR* out) {
        if (!out) return E_POINTER;
        const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
        *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
        if (!*out) return E_OUTOFMEMORY;
        std::memcpy(*out, text.c_str(), bytes);
        return S_OK;
    }
    // A null value is stored as an empty string.
    static HRESULT take(std::wstring& text, LPCWSTR value) {
        text = value ? value : L"";
        return S_OK;
    }
    ULONG refs_ = 1;
    std::wstring arguments_;
    std::wstring language_;
    // The oldest runtime with every member used here (Settings4's autofill).
    std::wstring target_version_ = L"89.0.774.44";
};

using CreateEnvironmentFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                     ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

bool is_document_uri(std::wstring_view uri) {
    const std::wstring_view origin = k_document_origin;
    return uri.starts_with(origin) && uri.size() > origin.size() && uri[origin.size()] == L'/';
}

bool is_outside_link(std::wstring_view uri) {
    return uri.starts_with(L"https://") || uri.starts_with(L"http://") || uri.starts_with(L"mailto:");
}

// Creation is a chain of asynchronous steps: start loads the loader and asks for an environment,
// environment_created asks for a controller, and controller_created gets the web view, applies the
// stored bounds, visibility and settings, adds the event handlers and adds the bridge script,
// whose completion sets ready_ and navigates. A failure at any step goes through fail, which
// reports at most once.
class WebView2 final : public WebView {
public:
    WebView2(HWND parent, WebViewEvents events) : parent_(parent), events_(std::move(events)) {}

    // The alive flag is cleared first, so callbacks still queued in the runtime return without
    // touching this object; the interfaces are then released, the web view first.
    ~WebView2() override {
        *alive_ = false;
        if (controller_) controller_->Close();
        webview_.reset();
        controller_.reset();
        environment_.reset();
        // The loader stays loaded: the runtime's threads may still run code
        // of it after Close.
    }

    // Only loading the loader and queuing the first asynchronous call happen here; failures after
    // that reach events_.failed instead of this result.
    std::expected<void, std::string> start(const WebViewSetup& setup) {
        HMODULE loader = LoadLibraryW(setup.loader.c_str());
        if (!loader) return std::unexpected(win32_error("WebView2Loader.dll could not be loaded", GetLastError()));
        auto create = reinterpret_cast<CreateEnvironmentFn>(
            reinterpret_cast<void*>(GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
        if (!create) return std::unexpected("WebView2Loader.dll has no CreateCoreWebView2EnvironmentWithOptions");
        bridge_ = wide(setup.bridge_script);
        developer_ = setup.developer_build;

        // The options and the handler both start at a count of 1; ours are released once create
        // returns.
        auto* options = new EnvironmentOptions(setup.browser_arguments, setup.language);
        // Each callback holds its own copy of the shared flag, so the flag outlives this object.
        auto alive = alive_;
        auto* handler = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                                     ICoreWebView2Environment*>(
            IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
            [this, alive](HRESULT result, ICoreWebView2Environment* environment) -> HRESULT {
                if (!*alive) return S_OK;
                environment_created(result, environment);
                return S_OK;
            });
        // No browser folder is named, so the loader uses the installed runtime; the profile goes
        // to `user_data`.
        const HRESULT result = create(nullptr, setup.user_data.c_str(), options, handler);
        options->Release();
        handler->Release();
        if (FAILED(result))
            return std::unexpected("the WebView2 Runtime could not be started (" + utf8_of(hresult_text(result)) +
                                   ")");
        return {};
    }

    // Stored so controller_created can apply the bounds when the controller arrives; before that
    // nothing else happens.
    void set_bounds(const RECT& bounds) override {
        bounds_ = bounds;
        if (controller_) controller_->put_Bounds(bounds);
    }
    void set_visible(bool visible) override {
        visible_ = visible;
        if (controller_) controller_->put_IsVisible(visible ? TRUE : FALSE);
    }
    void focus() override {
        if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    }
    // A post before ready_ is dropped silently, not queued.
    void post_json(const std::string& json) override {
        if (ready_ && webview_) webview_->PostWebMessageAsJson(wide(json).c_str());
    }

private:
    // Only the first failure is reported; later ones return at once.
    void fail(const std::string& why) {
        if (failed_) return;
        failed_ = true;
        if (events_.failed) events_.failed(why);  // may destroy this object: nothing after it
    }

    // The environment parameter is only lent for the callback, so AddRef keeps it alive after the
    // reference is stored.
    void environment_created(HRESULT result, ICoreWebView2Environment* environment) {
        if (FAILED(result) || !environment)
            return fail("the WebView2 environment could not be made (" + utf8_of(hresult_text(result)) + ")");
        environment->AddRef();
        environment_.reset();
        environment_.p = environment;
        auto alive = alive_;
        auto* handler = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                                     ICoreWebView2Controller*>(
            IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
            [this, alive](HRESULT done, ICoreWebView2Controller* controller) -> HRESULT {
                if (*alive) controller_created(done, controller);
                return S_OK;
            });
        const HRESULT started = environment_->CreateCoreWebView2Controller(parent_, handler);
        handler->Release();
        // If the request could not even be queued, the handler never runs, and the failure is
        // reported here instead.
        if (FAILED(started)) fail("the WebView2 controller could not be made (" + utf8_of(hresult_text(started)) + ")");
    }

    // Adds a reference to the lent controller, as environment_created does for the environment.
    void controller_created(HRESULT result, ICoreWebView2Controller* controller) {
        if (FAILED(result) || !controller)
            return fail("the WebView2 controller could not be made (" + utf8_of(hresult_text(result)) + ")");
        controller->AddRef();
        controller_.p = controller;
        if (FAILED(controller_->get_CoreWebView2(webview_.put())) || !webview_)
            return fail("the WebView2 controller has no web view");
        // Applies what set_bounds and set_visible recorded before the controller existed.
        controller_->put_Bounds(bounds_);
        controller_->put_IsVisible(visible_ ? TRUE : FALSE);
        apply_settings();
        add_handlers();
        // The bridge must be in place before the document's script runs, and
        // adding it completes asynchronously: navigate only once it has.
        auto alive = alive_;
        auto* added = make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>(
            IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
            [this, alive](HRESULT done, LPCWSTR) -> HRESULT {
                if (!*alive) return S_OK;
                if (FAILED(done)) {
                    fail("the bridge script could not be added (" + utf8_of(hresult_text(done)) + ")");
                    return S_OK;
                }
                // ready_ is set before `ready` runs, so its handler can already post_json.
                ready_ = true;
                webview_->Navigate(k_document_start);
                if (events_.ready) events_.ready();
                return S_OK;
            });
        const HRESULT queued = webview_->AddScriptToExecuteOnDocumentCreated(bridge_.c_str(), added);
        added->Release();
        if (FAILED(queued)) fail("the bridge script could not be added (" + utf8_of(hresult_text(queued)) + ")");
    }

    // If the settings cannot be read, the runtime's defaults stay. Settings3 and Settings4 are set
    // only when the runtime offers them; a failed QueryInterface just skips them.
    void apply_settings() {
        ComPtr<ICoreWebView2Settings> settings;
        if (FAILED(webview_->get_Settings(settings.put())) || !settings) return;
        const BOOL dev = developer_ ? TRUE : FALSE;
        // Web messages carry both the message event and post_json.
        settings->put_IsWebMessageEnabled(TRUE);
        settings->put_AreDefaultContextMenusEnabled(dev);
        settings->put_AreDevToolsEnabled(dev);
        settings->put_IsStatusBarEnabled(FALSE);
        settings->put_IsZoomControlEnabled(FALSE);
        settings->put_AreDefaultScriptDialogsEnabled(TRUE);
        ComPtr<ICoreWebView2Settings3> settings3;
        if (SUCCEEDED(settings->QueryInterface(IID_ICoreWebView2Settings3, reinterpret_cast<void**>(settings3.put()))))
            settings3->put_AreBrowserAcceleratorKeysEnabled(dev);
        ComPtr<ICoreWebView2Settings4> settings4;
        if (SUCCEEDED(
                settings->QueryInterface(IID_ICoreWebView2Settings4, reinterpret_cast<void**>(settings4.put())))) {
            settings4->put_IsGeneralAutofillEnabled(FALSE);
            settings4->put_IsPasswordAutosaveEnabled(FALSE);
        }
    }

    // All handlers share one token variable that is overwritten each time; nothing here removes
    // them.
    void add_handlers() {
        auto alive = alive_;
        EventRegistrationToken token{};
        std::wstring filter = std::wstring(k_document_origin) + L"/*";
        // Every request to the document's origin, of any resource kind, is routed to serve.
        webview_->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
        auto* requested = make_handler<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                                       ICoreWebView2WebResourceRequestedEventArgs*>(
            IID_ICoreWebView2WebResourceRequestedEventHandler,
            [this, alive](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) -> HRESULT {
                if (!*alive || !args) return S_OK;
                return serve(args);
            });
        webview_->add_WebResourceRequested(requested, &token);
        requested->Release();

        auto* message = make_handler<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                                     ICoreWebView2WebMessageReceivedEventArgs*>(
            IID_ICoreWebView2WebMessageReceivedEventHandler,
            [this, alive](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
                if (!*alive || !args) return S_OK;
                CoString source, json;
                // A message counts only when its source is a document URI; anything posted from
                // another origin is ignored.
                if (FAILED(args->get_Source(&source.text)) || !is_document_uri(source.str())) return S_OK;
                if (FAILED(args->get_WebMessageAsJson(&json.text)) || !json.text) return S_OK;
                if (events_.message) events_.message(utf8_of(json.str()));
                return S_OK;
            });
        webview_->add_WebMessageReceived(message, &token);
        message->Release();

        // Every navigation away from the document is refused; a link to
        // the outside goes to the user's browser instead.
        auto navigating = [this, alive](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
            if (!*alive || !args) return S_OK;
            CoString uri;
            if (FAILED(args->get_Uri(&uri.text))) return S_OK;
            if (is_document_uri(uri.str())) return S_OK;
            // Every navigation away from the document is cancelled; only http, https and mailto
            // links go on to open_link, so a "file:" link is cancelled and opens nothing.
            args->put_Cancel(TRUE);
            if (is_outside_link(uri.str()) && events_.open_link) events_.open_link(utf8_of(uri.str()));
            return S_OK;
        };
        auto* starting = make_handler<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                                      ICoreWebView2NavigationStartingEventArgs*>(
            IID_ICoreWebView2NavigationStartingEventHandler, navigating);
        webview_->add_NavigationStarting(starting, &token);
        // The same handler covers top-level and frame navigations; our one reference is released
        // after both registrations.
        webview_->add_FrameNavigationStarting(starting, &token);
        starting->Release();

        auto* new_window = make_handler<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                                        ICoreWebView2NewWindowRequestedEventArgs*>(
            IID_ICoreWebView2NewWindowRequestedEventHandler,
            [this, alive](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
                if (!*alive || !args) return S_OK;
                // Marking the request handled without giving it a window means the runtime opens
                // none.
                args->put_Handled(TRUE);  // no window of the browser's own
                CoString uri;
                if (SUCCEEDED(args->get_Uri(&uri.text)) && is_outside_link(uri.str()) && events_.open_link)
                    events_.open_link(utf8_of(uri.str()));
                return S_OK;
            });
        webview_->add_NewWindowRequested(new_window, &token);
        new_window->Release();

        auto* process = make_handler<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*,
                                     ICoreWebView2ProcessFailedEventArgs*>(
            IID_ICoreWebView2ProcessFailedEventHandler,
            [this, alive](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) -> HRESULT {
                if (!*alive || !args) return S_OK;
                COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
                if (FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
                // A renderer that dies is brought back by the browser
                // process; only the browser's own end kills the view.
                if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED)
                    fail("the WebView2 browser process ended");
                else if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED && webview_)
                    webview_->Reload();
                return S_OK;
            });
        webview_->add_ProcessFailed(process, &token);
        process->Release();
    }

    // Builds the answer from document_response; if the request, its URI or the response object
    // cannot be had, S_OK is returned without a response set.
    HRESULT serve(ICoreWebView2WebResourceRequestedEventArgs* args) {
        ComPtr<ICoreWebView2WebResourceRequest> request;
        if (FAILED(args->get_Request(request.put())) || !request) return S_OK;
        CoString uri;
        if (FAILED(request->get_Uri(&uri.text))) return S_OK;
        const DocumentResponse answer = document_response(uri.str());
        ComPtr<IStream> body;
        // SHCreateMemStream copies the bytes into a new stream whose one reference ComPtr takes;
        // 403 and 404 answers have an empty body.
        body.p = SHCreateMemStream(answer.body.data(), static_cast<UINT>(answer.body.size()));
        ComPtr<ICoreWebView2WebResourceResponse> response;
        if (FAILED(environment_->CreateWebResourceResponse(body.p, answer.status, answer.reason.c_str(),
                                                           answer.headers.c_str(), response.put())))
            return S_OK;
        // The runtime takes its own reference; ours is released when `response` goes out of scope.
        args->put_Response(response.p);
        return S_OK;
    }

    HWND parent_;
    WebViewEvents events_;
    std::wstring bridge_;
    bool developer_ = false;
    // Empty until set_bounds gives a real rectangle.
    RECT bounds_{};
    // The view starts shown unless set_visible was called before the controller arrived.
    bool visible_ = true;
    bool ready_ = false;
    bool failed_ = false;
    // Callbacks queued inside the runtime may arrive after this object is
    // gone; they hold this flag and check it first.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    ComPtr<ICoreWebView2Environment> environment_;
    ComPtr<ICoreWebView2Controller> controller_;
    ComPtr<ICoreWebView2> webview_;
};

}  // namespace

// Anything outside the origin gets a 403. The path after the origin, leading slash included, is
// looked up under window::k_app_origin, so ".../index.html" becomes k_app_origin + "/index.html".
// A found file carries its MIME type, nosniff and no-store; every answer carries the content
// security policy, built once on the first call.
DocumentResponse document_response(std::wstring_view uri) {
    static const std::wstring k_policy = L"Content-Security-Policy: " + wide(window::k_content_security_policy);
    if (!is_document_uri(uri)) return {403, L"Forbidden", k_policy + L"\r\nContent-Type: text/plain", {}};
    // The lookup speaks the document's own origin; only the path matters.
    const std::string path = utf8_of(uri.substr(std::wstring_view(k_document_origin).size()));
    auto file = window::find_document_file(std::string(window::k_app_origin) + path, window::embedded_tree());
    if (!file) return {404, L"Not Found", k_policy + L"\r\nContent-Type: text/plain", {}};
    std::wstring headers = k_policy + L"\r\nContent-Type: " + wide(file->mime_type) +
                           L"\r\nX-Content-Type-Options: nosniff\r\nCache-Control: no-store";
    return {200, L"OK", std::move(headers), file->bytes};
}

// The view is made before start so its callbacks can point at it; if the synchronous start fails,
// the view is destroyed and its cleared alive flag leaves any queued callback doing nothing.
std::expected<std::unique_ptr<WebView>, std::string> start_webview(HWND parent, const WebViewSetup& setup,
                                                                   WebViewEvents events) {
    auto view = std::make_unique<WebView2>(parent, std::move(events));
    if (auto started = view->start(setup); !started) return std::unexpected(started.error());
    return view;
}

}  // namespace stashwell
