#include "autostart/autostart.h"

#include <exception>
#include <expected>
#include <type_traits>
#include <utility>

#include "app.h"

namespace stashwell {

namespace {

const AutostartStatus k_off{"off", std::nullopt, false};
const AutostartStatus k_on{"on", std::nullopt, false};

bool packaged(Platform& platform) { return platform.package_kind() != PackageKind::none; }

// Runs one call into the system's facility. A backend that throws is treated
// like one that answered an error, so "reading fails" covers it too.
template <class Fn>
auto ask_system(Fn fn) -> std::invoke_result_t<Fn> {
    try {
        return fn();
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    } catch (...) {
        return std::unexpected(std::string("the system's facility failed"));
    }
}

std::expected<StartupTaskState, std::string> read_task(Platform& platform) {
    return ask_system([&] { return platform.startup_task_state(k_startup_task_id); });
}

// Unpackaged: whether the sign-in entry is in force; a failing question is
// taken as no.
AutostartStatus read_sign_in_entry(Platform& platform) {
    auto enabled = ask_system([&] { return platform.sign_in_entry_enabled(); });
    return enabled && *enabled ? k_on : k_off;
}

std::expected<AutostartStatus, std::string> set_packaged(Platform& platform, bool on) {
    // The task must be there before anything is asked of it.
    if (auto found = read_task(platform); !found)
        return std::unexpected(i18n_error("error.autostart.winRead", {{"error", found.error()}}));
    if (on) {
        auto state = ask_system([&] { return platform.request_enable_startup_task(k_startup_task_id); });
        if (!state) return std::unexpected(i18n_error("error.autostart.winRefused", {{"error", state.error()}}));
        // When the user or a policy keeps it off, this is the blocked status
        // and still a success: the caller shows the note.
        return status_of(*state);
    }
    auto disabled = ask_system([&] { return platform.disable_startup_task(k_startup_task_id); });
    if (!disabled) return std::unexpected(i18n_error("error.autostart.winDisable", {{"error", disabled.error()}}));
    auto state = read_task(platform);
    if (!state) return std::unexpected(state.error());
    return status_of(*state);
}

std::expected<AutostartStatus, std::string> set_unpackaged(Platform& platform, bool on) {
    auto changed = ask_system([&]() -> std::expected<void, std::string> {
        return on ? platform.enable_sign_in_entry() : platform.disable_sign_in_entry();
    });
    // The facility's own words: there is no catalogue text for them.
    if (!changed) return std::unexpected(changed.error());
    return read_sign_in_entry(platform);
}

}  // namespace

Json to_json(const AutostartStatus& status) {
    Json out = Json::object();
    out["state"] = status.state;
    out["note"] = status.note ? Json(*status.note) : Json(nullptr);
    out["locked"] = status.locked;
    return out;
}

AutostartStatus status_of(StartupTaskState state) {
    switch (state) {
        case StartupTaskState::disabled: return k_off;
        case StartupTaskState::enabled:
        case StartupTaskState::enabled_by_policy: return k_on;
        case StartupTaskState::disabled_by_user:
            return {"blockedByUser", i18n_error("error.autostart.blockedByUser.windows"), true};
        case StartupTaskState::disabled_by_policy:
            return {"blockedByPolicy", i18n_error("error.autostart.blockedByPolicy"), true};
    }
    return k_off;  // a state added by a later system
}

CommandResult get_autostart(App& app, const Json&) {
    Platform& platform = app.platform;
    if (!packaged(platform)) return to_json(read_sign_in_entry(platform));
    auto state = read_task(platform);
    return to_json(state ? status_of(*state) : k_off);
}

CommandResult set_autostart(App& app, const Json& args) {
    const bool on = args.at("on").get<bool>();
    Platform& platform = app.platform;
    auto status = packaged(platform) ? set_packaged(platform, on) : set_unpackaged(platform, on);
    if (!status) return std::unexpected(status.error());
    return to_json(*status);
}

}  // namespace stashwell
