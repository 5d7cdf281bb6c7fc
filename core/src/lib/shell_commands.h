// The commands that belong to the application shell itself.
#pragma once

#include "command_types.h"

namespace stashwell {

inline constexpr const char* k_app_version = STASHWELL_VERSION;

CommandResult host_platform(App& app, const Json& args);
CommandResult app_version(App& app, const Json& args);
// What the desktop session does not allow: {"names_owner": B,
// "user_binds_shortcut": B, "types_keys": B}.
CommandResult desktop_limits(App& app, const Json& args);

}  // namespace stashwell
