#include "window/summon.h"

#include "app.h"
#include "storage/rules.h"

namespace stashwell {

namespace {

constexpr const char* k_summon_pref = "summon_shortcut";

// A window question that failed counts as answered with no.
bool yes(const std::expected<bool, std::string>& answer) { return answer.value_or(false); }

// The shortcut's press handler: a platform callback, so nothing may escape.
void on_summon(App& app) {
    try {
        toggle_window(app);
    } catch (...) {
    }
}

}  // namespace

void toggle_window(App& app) {
    Platform& desktop = app.platform;
    if (!desktop.has_window()) return;
    if (yes(desktop.window_visible()) && !yes(desktop.window_minimized())) {
        const auto handle = desktop.window_handle();
        if (handle && *handle == desktop.foreground_window()) {
            // In front: the shortcut puts it away.
            (void)desktop.hide_window();
            return;
        }
    }
    // Hidden, minimized or behind another window: bring it up, in this order,
    // since a minimized or hidden window cannot take the focus.
    (void)desktop.unminimize_window();
    (void)desktop.show_window();
    (void)desktop.focus_window();
}

std::string stored_summon(App& app) {
    // The shortcut must still work after another task failed with the
    // writer held, so a marked lock reads as "nothing stored".
    auto writer = app.state->writer.lock();
    if (writer.marked()) return k_default_summon;
    auto stored = read_pref(*writer, k_summon_pref);
    if (stored && *stored) return **stored;
    return k_default_summon;
}

std::expected<void, std::string> register_summon(App& app, std::string_view text) {
    const auto keys = parse_shortcut(text);
    if (!keys) return std::unexpected(i18n_error("error.summon.invalid", {{"shortcut", std::string(text)}}));
    // Only one summon shortcut is ever registered. Once the old one is gone
    // it stays gone even when the new one is refused: the user then sees the
    // error and no shortcut answers until a good one is set or the program
    // starts again with the stored one.
    (void)app.platform.unregister_all_shortcuts();
    auto registered = app.platform.register_shortcut(*keys, [&app] { on_summon(app); });
    if (!registered)
        return std::unexpected(
            i18n_error("error.summon.taken", {{"shortcut", std::string(text)}, {"error", registered.error()}}));
    return {};
}

CommandResult hide_window(App& app, const Json&) {
    // Escape in the document: put the window away; there is nothing useful
    // to tell the document when that fails.
    if (app.platform.has_window()) (void)app.platform.hide_window();
    return Json(nullptr);
}

CommandResult get_summon_shortcut(App& app, const Json&) { return Json(stored_summon(app)); }

CommandResult set_summon_shortcut(App& app, const Json& args) {
    const std::string text = args.at("spec").get<std::string>();
    if (auto registered = register_summon(app, text); !registered) return std::unexpected(registered.error());
    // Registered first and stored second: a shortcut the system refuses is
    // never stored, so the next start brings back the one that worked. When
    // storing fails, the new one works for this run only.
    auto writer = app.state->writer.lock_or_fail();
    if (!writer) return std::unexpected(writer.error());
    if (auto stored = write_pref(**writer, k_summon_pref, text); !stored) return std::unexpected(stored.error());
    return Json(nullptr);
}

}  // namespace stashwell
