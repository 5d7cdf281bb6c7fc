// Start at sign-in: the one switch that makes the system start the program
// when the user signs in.
//
// The program keeps no setting of its own for it: the system holds the truth
// and every call asks it again. A packaged installation uses the package's
// declared startup task; an unpackaged one uses the sign-in entry facility.
// Both commands run on the UI thread, take no program lock and touch no
// shared state, so they are safe to call from any thread.
#pragma once

#include <optional>
#include <string>

#include "command_types.h"
#include "platform.h"

namespace stashwell {

// The identifier under which the package manifest declares the startup task.
inline constexpr const char* k_startup_task_id = "StashwellStartup";

// What both commands answer. `note` is a catalogue error saying why the
// switch is out of the program's hands; it is set exactly when `locked` is.
struct AutostartStatus {
    std::string state;  // "off", "on", "blockedByUser" or "blockedByPolicy"
    std::optional<std::string> note;
    bool locked = false;
    bool operator==(const AutostartStatus&) const = default;
};

// {"state", "note", "locked"}, in that order.
Json to_json(const AutostartStatus& status);

// The status a startup task's state stands for; a value the program does not
// know reads as off.
AutostartStatus status_of(StartupTaskState state);

CommandResult get_autostart(App& app, const Json& args);
CommandResult set_autostart(App& app, const Json& args);

}  // namespace stashwell
