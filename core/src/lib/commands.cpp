/*
 * Routes the document's calls through one fixed table of command specs, each giving a name, the
 * argument keys with their types, where it runs and its body. `dispatch` looks a name up with
 * `find_command` and checks the arguments with `check_args`, which uses `fits` and `type_name`. It
 * then runs the body through `run_body` on the calling thread for `ui` commands, or on
 * `app.async_pool` for `async` ones. Every outcome, including a thrown exception, reaches `answer`
 * as one `CommandResult`.
 */
#include "lib/commands.h"

#include <algorithm>
#include <array>
#include <exception>
#include <limits>
#include <memory>

#include "app.h"
#include "autostart/autostart.h"
#include "capture/gates.h"
#include "clipback/clipback.h"
#include "dragout/dragout.h"
#include "language/language.h"
#include "lib/shell_commands.h"
#include "rating/rating.h"
#include "samples/samples.h"
#include "storage/rules.h"
#include "storage/shelf_commands.h"
#include "tray/tray.h"
#include "updater/updater.h"
#include "window/summon.h"

namespace stashwell {

namespace {

using enum ArgType;
using enum RunsOn;

// Every command the document can call. Commands of features that are not
// built yet are absent, so the bridge answers them as unknown.
const std::array k_commands = std::to_array<CommandSpec>({
    // The shelf and its rules.
    {"list_items", {{"category", string}, {"limit", int64}, {"offset", int64}}, ui, list_items},
    {"search_items", {{"category", string_or_null}, {"query", string}, {"limit", uint64}}, ui, search_items},
    {"counts", {{"category", string}}, ui, counts},
    {"get_text", {{"id", int64}}, ui, get_text},
    {"get_image", {{"id", int64}}, async, get_image},
    {"delete_item", {{"id", int64}}, ui, delete_item},
    {"set_pinned", {{"id", int64}, {"pinned", boolean}}, ui, set_pinned},
    {"clear_category", {{"category", string}}, ui, clear_category},
    {"get_settings", {}, ui, get_settings},
    {"set_settings", {{"settings", category_settings}}, ui, set_settings},
    {"get_shelf_recovery", {}, ui, get_shelf_recovery},
    {"dismiss_shelf_recovery", {}, ui, dismiss_shelf_recovery},
    // Giving copies back. Copy and paste touch the window, so they run on
    // the UI thread; a drag waits for the user and the samples pause between
    // writes, so those two run on the pool.
    {"copy_item", {{"id", int64}}, ui, copy_item},
    {"paste_item", {{"id", int64}}, ui, paste_item},
    {"drag_out", {{"id", int64}}, async, drag_out},
    {"try_samples", {}, async, try_samples},
    // Capture: the pause, the never-capture list, the guard and the ledgers.
    {"set_pause", {{"minutes", int64}}, ui, set_pause},
    {"get_pause", {}, ui, get_pause},
    {"guard_keep_kind", {{"kind", string}}, ui, guard_keep_kind},
    {"guard_refused", {}, ui, guard_refused},
    {"privacy_skips", {}, ui, privacy_skips},
    {"privacy_skip_sources", {}, ui, privacy_skip_sources},
    {"get_never_capture", {}, ui, get_never_capture},
    {"set_never_capture", {{"appName", string}, {"never", boolean}}, ui, set_never_capture},
    {"get_guard_iban", {}, ui, get_guard_iban},
    {"set_guard_iban", {{"on", boolean}}, ui, set_guard_iban},
    // System integration: language, start at sign-in, the Store rating, updates.
    {"get_ui_language", {}, ui, get_ui_language},
    {"set_ui_language", {{"choice", string}}, ui, set_ui_language},
    {"get_autostart", {}, ui, get_autostart},
    {"set_autostart", {{"on", boolean}}, ui, set_autostart},
    {"rating_moment", {}, async, rating_moment},
    {"open_store_review", {}, ui, open_store_review},
    {"update_check", {}, async, update_check},
    {"update_install", {}, async, update_install},
    // The application shell: the window, the summon shortcut and the tray.
    {"hide_window", {}, ui, hide_window},
    {"host_platform", {}, ui, host_platform},
    {"app_version", {}, ui, app_version},
    {"desktop_limits", {}, ui, desktop_limits},
    {"get_summon_shortcut", {}, ui, get_summon_shortcut},
    {"set_summon_shortcut", {{"spec", string}}, ui, set_summon_shortcut},
    {"set_tray_labels", {{"show", string}, {"quit", string}, {"pause", string}, {"resume", string}}, ui, set_tray_labels},
});

// Supplies the words of a generic "expected …" error; the trailing "?" is returned only for a
// value outside the named cases.
const char* type_name(ArgType type) {
    switch (type) {
        case string: return "a string";
        case boolean: return "a boolean";
        case int64: return "a signed 64-bit integer";
        case uint64: return "an unsigned 64-bit integer";
        case string_or_null: return "a string or null";
        case category_settings: return "a category rule object";
    }
    return "?";
}

// Integers arrive unsigned when not negative, so `int64` refuses only an unsigned value above the
// signed maximum: 9223372036854775808 fails, while 5 and -5 pass. `uint64` takes any integer that
// is not negative. A float such as 3.0 fits neither, because `is_number_integer` is false for it.
// `category_settings` runs the full decoder and keeps only whether it succeeded.
bool fits(const Json& value, ArgType type) {
    switch (type) {
        case string: return value.is_string();
        case boolean: return value.is_boolean();
        case int64:
            return value.is_number_integer() &&
                   !(value.is_number_unsigned() && value.get<uint64_t>() > std::numeric_limits<int64_t>::max());
        case uint64:
            return value.is_number_unsigned() || (value.is_number_integer() && value.get<int64_t>() >= 0);
        case string_or_null: return value.is_string() || value.is_null();
        case category_settings: return category_settings_from_json(value).has_value();
    }
    return false;
}

// The bridge's own check of a call's arguments; the first problem is the
// answer. Keys that no command lists are ignored.
std::expected<void, std::string> check_args(const CommandSpec& spec, const Json& args) {
    const std::string command(spec.name);
    // A null `args` stands for "no arguments": it passes here, and then every listed key counts as
    // absent.
    if (!args.is_object() && !args.is_null())
        return std::unexpected("invalid arguments for command " + command + ": expected a JSON object");
    // Keys are checked in table order and the first failure is returned, so for `set_pinned` a bad
    // `id` is reported even when `pinned` is also wrong.
    for (const auto& arg : spec.args) {
        const bool present = args.is_object() && args.contains(arg.key);
        if (!present) {
            // A `string_or_null` key may be left out altogether; for example, `search_items`
            // without `category` passes.
            if (arg.type == string_or_null) continue;
            return std::unexpected("invalid args `" + std::string(arg.key) + "` for command `" + command +
                                   "`: command " + command + " missing required key " + arg.key);
        }
        // `at` cannot throw here, because `present` already proved that `args` is an object
        // holding the key.
        const Json& value = args.at(arg.key);
        if (fits(value, arg.type)) continue;
        std::string detail = std::string("expected ") + type_name(arg.type);
        // For a rule object, the decoder's own message is more precise than "expected a category
        // rule object", so it replaces the generic wording.
        if (arg.type == category_settings) detail = category_settings_from_json(value).error();
        return std::unexpected("invalid args `" + std::string(arg.key) + "` for command `" + command +
                               "`: " + detail);
    }
    return {};
}

// Turns any exception a body throws into an error result, so a failing command answers instead of
// unwinding into the dispatcher or a pool thread.
CommandResult run_body(const CommandSpec& spec, App& app, const Json& args) {
    try {
        return spec.body(app, args);
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    } catch (...) {
        return std::unexpected(std::string("command failed"));
    }
}

}  // namespace

std::span<const CommandSpec> command_table() { return k_commands; }

// This is a linear scan of the table, and it returns null when no entry has the name.
const CommandSpec* find_command(std::string_view name) {
    auto it = std::find_if(k_commands.begin(), k_commands.end(), [&](const auto& c) { return c.name == name; });
    return it == k_commands.end() ? nullptr : &*it;
}

void dispatch(App& app, std::string_view name, Json args, std::function<void(CommandResult)> answer) {
    const CommandSpec* spec = find_command(name);
    if (!spec) {
        answer(std::unexpected("command " + std::string(name) + " not found"));
        return;
    }
    if (auto ok = check_args(*spec, args); !ok) {
        answer(std::unexpected(ok.error()));
        return;
    }
    // Arguments that passed as null become an empty object, so a body can call `at` or `contains`
    // without first checking the type.
    if (!args.is_object()) args = Json::object();
    // A `ui` body runs on the caller's thread, and `answer` is called before `dispatch` returns.
    if (spec->runs_on == ui) {
        answer(run_body(*spec, app, args));
        return;
    }
    // The lambda captures `spec` as a pointer into the static table, so it stays valid. `app` is
    // captured by reference, so it must outlive every task still queued. `args` and `answer` are
    // moved into the task, which keeps the arguments alive until the body has run.
    app.async_pool.submit([spec, &app, args = std::move(args), answer = std::move(answer)] {
        answer(run_body(*spec, app, args));
    });
}

}  // namespace stashwell
