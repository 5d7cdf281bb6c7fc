// The web view: where its data lives, what it may load, the bridge object
// the document talks through, and how events reach the document.
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "document.h"
#include "languages.h"
#include "program.h"

namespace stashwell {
std::span<const unsigned char> embedded_bridge_js();
}

namespace stashwell::window {

namespace {

// Content rules, compiled by WebKit and applied in the web process to every
// resource request: block everything, then let the application's own scheme
// and data: URLs through. The navigation policy below covers navigations;
// the document's security policy is the third wall.
constexpr std::string_view k_content_rules = R"([
  {"trigger": {"url-filter": ".*"}, "action": {"type": "block"}},
  {"trigger": {"url-filter": "^stashwell:"}, "action": {"type": "ignore-previous-rules"}},
  {"trigger": {"url-filter": "^data:"}, "action": {"type": "ignore-previous-rules"}}
])";
constexpr const char* k_content_rules_id = "stashwell-app-only";

constexpr std::string_view k_desktop_font_rule = ":root { font-family: system-ui, sans-serif !important; }";

void set_if_present(GObject* object, const char* property, gboolean value) {
    // Some switches are deprecated or gone in newer WebKit; where the
    // property is still there, turn it off by name.
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(object), property))
        g_object_set(object, property, value, nullptr);
}

void on_app_request(WebKitURISchemeRequest* request, gpointer) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    auto file = find_document_file(uri ? uri : "", embedded_tree());
    if (!file) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, file.error().c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // The bytes are static: the stream reads them in place.
    auto size = static_cast<gssize>(file->bytes.size());
    GInputStream* stream = g_memory_input_stream_new_from_data(file->bytes.data(), size, nullptr);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    std::string type(file->mime_type);
    if (type.starts_with("text/") || type == "application/json" || type == "image/svg+xml") type += "; charset=utf-8";
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    soup_message_headers_append(headers, "Content-Security-Policy", std::string(k_content_security_policy).c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

bool is_external_link(std::string_view uri) {
    return uri.starts_with("https://") || uri.starts_with("http://") || uri.starts_with("mailto:");
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;  // what loaded was already allowed
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string_view uri = raw ? raw : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_uri(uri)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // Everything else stays out of the window. A link the user followed opens
    // in their browser, which is where web pages belong.
    if (webkit_navigation_action_is_user_gesture(action) && is_external_link(uri)) {
        GError* error = nullptr;
        if (!g_app_info_launch_default_for_uri(std::string(uri).c_str(), nullptr, &error)) {
            std::fprintf(stderr, "open link: %s\n", error->message);
            g_error_free(error);
        }
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
    return TRUE;  // no Reload, Inspect or Back in a product window
}

void send_reply(WebKitScriptMessageReply* reply, JSCContext* context, const Json& envelope) {
    std::string text = envelope.dump(-1, ' ', false, Json::error_handler_t::replace);
    JSCValue* value = jsc_value_new_from_json(context, text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
}

gboolean on_bridge_call(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    auto& program = *static_cast<WindowProgram*>(data);
    JSCContext* context = jsc_value_get_context(value);
    const char* page = webkit_web_view_get_uri(program.web_view);
    if (page == nullptr || !is_app_uri(page)) {
        send_reply(reply, context, {{"err", "the bridge serves only the application's own page"}});
        return TRUE;
    }
    char* text = jsc_value_to_json(value, 0);
    Json message = text ? Json::parse(text, nullptr, false) : Json();
    g_free(text);
    if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
        send_reply(reply, context, {{"err", "the command name must be a string"}});
        return TRUE;
    }
    Json args = message.value("args", Json::object());
    if (args.is_null()) args = Json::object();
    if (!args.is_object()) {
        send_reply(reply, context, {{"err", "the arguments of " + message["cmd"].get<std::string>() + " must be an object"}});
        return TRUE;
    }
    if (program.channel_watch == 0) {
        send_reply(reply, context, {{"err", "the background program is gone"}});
        return TRUE;
    }
    if (program.reply_context == nullptr) program.reply_context = JSC_CONTEXT(g_object_ref(context));
    std::int64_t id = program.next_call_id++;
    program.pending_calls[id] = webkit_script_message_reply_ref(reply);
    send_message(program, {{"id", id}, {"cmd", message["cmd"]}, {"args", std::move(args)}});
    return TRUE;
}

// The document's word that its first list is drawn, with its start-up marks
// (milliseconds from the page's start) for the timing lines.
void on_drawn_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto& program = *static_cast<WindowProgram*>(data);
    const char* page = webkit_web_view_get_uri(program.web_view);
    if (page == nullptr || !is_app_uri(page)) return;
    if (program.print_timing) {
        char* text = jsc_value_to_json(webkit_javascript_result_get_js_value(result), 0);
        std::fprintf(stderr, "window timing: drawn_ms=%lld document=%s\n", ms_since_start(program), text ? text : "{}");
        g_free(text);
    }
    on_document_drawn(program);
}


gboolean on_first_paint(GtkWidget*, cairo_t*, gpointer data) {
    auto& program = *static_cast<WindowProgram*>(data);
    if (!program.painted_once && program.shown_once) {
        program.painted_once = true;
        if (program.print_timing) std::fprintf(stderr, "window timing: painted_ms=%lld\n", ms_since_start(program));
    }
    return FALSE;
}

void run_script(WindowProgram& program, const std::string& script) {
    webkit_web_view_evaluate_javascript(program.web_view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto& program = *static_cast<WindowProgram*>(data);
    if (event == WEBKIT_LOAD_STARTED) {
        program.page_ready = false;
        return;
    }
    if (event != WEBKIT_LOAD_FINISHED) return;
    const char* uri = webkit_web_view_get_uri(view);
    if (uri == nullptr || !is_app_uri(uri)) return;
    program.page_ready = true;
    if (program.print_timing) std::fprintf(stderr, "window timing: load_finished_ms=%lld\n", ms_since_start(program));
    // Events that came while the document was loading: its script has
    // subscribed by now, so they reach it instead of being lost.
    while (!program.early_events.empty()) {
        run_script(program, program.early_events.front());
        program.early_events.pop_front();
    }
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto& program = *static_cast<WindowProgram*>(data);
    std::fprintf(stderr, "window: the web process ended (%d); reloading the document\n", static_cast<int>(reason));
    // Calls the old page made can no longer be answered; their replies go.
    for (auto& [id, reply] : program.pending_calls) webkit_script_message_reply_unref(reply);
    program.pending_calls.clear();
    load_document(program);
}

struct EvalRequest {
    WindowProgram* program;
    std::int64_t id;
};

void on_eval_done(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<EvalRequest> request(static_cast<EvalRequest*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    Json answer = {{"id", request->id}};
    if (value == nullptr) {
        answer["err"] = error ? error->message : "script failed";
        if (error) g_error_free(error);
    } else {
        Json ok;  // undefined and null both answer null
        if (!jsc_value_is_undefined(value) && !jsc_value_is_null(value)) {
            char* text = jsc_value_to_json(value, 0);
            if (text) ok = Json::parse(text, nullptr, false);
            g_free(text);
            if (ok.is_discarded()) ok = nullptr;
        }
        answer["ok"] = std::move(ok);
        g_object_unref(value);
    }
    send_message(*request->program, {{"eval_result", std::move(answer)}});
}

}  // namespace

// The colour the document paints its page with, so that whatever shows
// before its first frame (a resize, a slow machine) is never white in a dark
// theme. The same tokens as the style sheet's --bg.
GdkRGBA theme_background() {
    gboolean prefer_dark = FALSE;
    gchar* theme = nullptr;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
                 &theme, nullptr);
    const bool dark_theme = theme != nullptr && g_str_has_suffix(theme, "-dark");
    g_free(theme);
    GdkRGBA colour{};
    gdk_rgba_parse(&colour, prefer_dark || dark_theme ? "#1b1b19" : "#f6f6f4");
    return colour;
}

WebKitWebView* create_web_view(WindowProgram& program) {
    std::filesystem::path base = program.data_folder / "webview";
    std::string data_dir = (base / "data").string();
    std::string cache_dir = (base / "cache").string();
    WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data_manager);
    g_object_unref(data_manager);
    if (program.print_timing) std::fprintf(stderr, "window timing: context_ms=%lld\n", ms_since_start(program));
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(context, std::string(k_app_scheme).c_str(), on_app_request, &program, nullptr);
    // A secure origin: storage and the document's APIs behave as on https.
    // and fetch() reaches its own files (the catalogues), which WebKit allows
    // only for schemes that take part in CORS.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(k_app_scheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(k_app_scheme).c_str());

    std::vector<std::string> languages = web_languages(std::span(g_get_language_names(), g_strv_length(const_cast<gchar**>(g_get_language_names()))));
    if (!languages.empty()) {
        std::vector<const char*> list;
        for (const std::string& language : languages) list.push_back(language.c_str());
        list.push_back(nullptr);
        webkit_web_context_set_preferred_languages(context, list.data());
    }

    WebKitSettings* settings = webkit_settings_new();
#ifdef NDEBUG
    webkit_settings_set_enable_developer_extras(settings, FALSE);
#else
    webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
    webkit_settings_set_enable_webrtc(settings, FALSE);
    webkit_settings_set_enable_media_stream(settings, FALSE);
    webkit_settings_set_enable_html5_database(settings, FALSE);
    webkit_settings_set_media_playback_requires_user_gesture(settings, TRUE);
    webkit_settings_set_enable_webgl(settings, FALSE);
    // A list of rows needs no GPU; without it the window also draws where
    // there is no GL at all (remote sessions, virtual displays).
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_page_cache(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    set_if_present(G_OBJECT(settings), "enable-dns-prefetching", FALSE);

    program.content = webkit_user_content_manager_new();
    std::span<const unsigned char> bridge = embedded_bridge_js();
    std::string bridge_source(bridge.begin(), bridge.end());
    WebKitUserScript* script = webkit_user_script_new(bridge_source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(program.content, script);
    webkit_user_script_unref(script);
    // The desktop's own font. The document names Windows' fonts first, and
    // each name fontconfig has to look for and miss costs the first layout
    // tens of milliseconds.
    WebKitUserStyleSheet* font = webkit_user_style_sheet_new(std::string(k_desktop_font_rule).c_str(),
                                                             WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                             WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
    webkit_user_content_manager_add_style_sheet(program.content, font);
    webkit_user_style_sheet_unref(font);
    g_signal_connect(program.content, "script-message-with-reply-received::stashwell", G_CALLBACK(on_bridge_call), &program);
    webkit_user_content_manager_register_script_message_handler_with_reply(program.content, "stashwell", nullptr);
    g_signal_connect(program.content, "script-message-received::stashwellDrawn", G_CALLBACK(on_drawn_message), &program);
    webkit_user_content_manager_register_script_message_handler(program.content, "stashwellDrawn");

    WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_DENY, nullptr);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                                              "user-content-manager", program.content, "website-policies", policies,
                                              nullptr));
    g_object_unref(policies);
    g_object_unref(settings);
    g_object_unref(context);

    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &program);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &program);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &program);
    const GdkRGBA background = theme_background();
    webkit_web_view_set_background_color(view, &background);
    if (program.print_timing) g_signal_connect_after(view, "draw", G_CALLBACK(on_first_paint), &program);
#ifdef NDEBUG
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), &program);
#else
    (void)on_context_menu;
#endif
    program.web_view = view;
    return view;
}

namespace {

void on_rules_saved(GObject* source, GAsyncResult* result, gpointer data) {
    auto& program = *static_cast<WindowProgram*>(data);
    GError* error = nullptr;
    WebKitUserContentFilter* filter =
        webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(source), result, &error);
    g_object_unref(source);
    if (filter == nullptr) {
        // The document's own security policy and the navigation policy still
        // keep it on its own origin; say so and show it.
        std::fprintf(stderr, "window: content rules failed: %s\n", error ? error->message : "unknown error");
        if (error) g_error_free(error);
    } else {
        webkit_user_content_manager_add_filter(program.content, filter);
        webkit_user_content_filter_unref(filter);
    }
    if (program.print_timing) std::fprintf(stderr, "window timing: rules_ms=%lld\n", ms_since_start(program));
    webkit_web_view_load_uri(program.web_view, std::string(k_start_uri).c_str());
}

}  // namespace

void load_document(WindowProgram& program) {
    // The rules are compiled before the first load, so not even the first
    // request escapes them.
    std::string store_path = (program.data_folder / "webview" / "content-rules").string();
    WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(store_path.c_str());
    GBytes* rules = g_bytes_new_static(k_content_rules.data(), k_content_rules.size());
    webkit_user_content_filter_store_save(store, k_content_rules_id, rules, nullptr, on_rules_saved, &program);
    g_bytes_unref(rules);
}

void dispatch_event(WindowProgram& program, const std::string& name, const Json& payload) {
    std::string script = "window.__stashwell_dispatch(" + Json(name).dump() + "," +
                         payload.dump(-1, ' ', false, Json::error_handler_t::replace) + ")";
    if (program.page_ready) {
        run_script(program, script);
        return;
    }
    // Bounded: a document that never finishes loading must not make the
    // queue grow for ever; the oldest events go first.
    constexpr std::size_t k_max_early_events = 1000;
    if (program.early_events.size() >= k_max_early_events) program.early_events.pop_front();
    program.early_events.push_back(std::move(script));
}

void answer_call(WindowProgram& program, std::int64_t id, const Json& answer) {
    auto found = program.pending_calls.find(id);
    if (found == program.pending_calls.end()) {
        std::fprintf(stderr, "window channel: answer to an unknown call %lld\n", static_cast<long long>(id));
        return;
    }
    WebKitScriptMessageReply* reply = found->second;
    program.pending_calls.erase(found);
    Json envelope = answer.contains("err") ? Json{{"err", answer["err"]}} : Json{{"ok", answer["ok"]}};
    send_reply(reply, program.reply_context, envelope);
    webkit_script_message_reply_unref(reply);
}

void evaluate_for_test(WindowProgram& program, std::int64_t id, const std::string& script) {
    // The script is a function body: it may await and returns its answer.
    webkit_web_view_call_async_javascript_function(program.web_view, script.c_str(), static_cast<gssize>(script.size()),
                                                   nullptr, nullptr, nullptr, nullptr, on_eval_done,
                                                   new EvalRequest{&program, id});
}

}  // namespace stashwell::window
