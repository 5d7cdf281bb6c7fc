// The host's commands that play the rest of the desktop around the window:
// the summon key, other applications taking the foreground or a shortcut,
// the tray, the keys and drags the core sent, the installation kind, the
// startup task, the sign-in entry and the Store.
#pragma once

#include <optional>
#include <string_view>

#include "app.h"
#include "fake_platform.h"
#include "command_types.h"

namespace stashwell {

// Runs a `host.*` desktop command; nothing when the name is not one of them.
std::optional<CommandResult> desktop_command(FakePlatform& platform, App& app, std::string_view name,
                                             const Json& args);

}  // namespace stashwell
