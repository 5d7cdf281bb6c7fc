// The two update commands. This program is updated by its store (on Linux by
// the system's package manager), never by itself, so both answer fixed
// results at once and contact nothing. They touch no state and are safe on
// any thread.
#pragma once

#include "command_types.h"

namespace stashwell {

inline constexpr const char* k_updated_by_store = "this copy is updated by its store";
inline constexpr const char* k_updated_by_package_manager = "this copy is updated by the package manager";

// Always null: no newer version is offered here.
CommandResult update_check(App& app, const Json& args);
// Always fails: with `k_updated_by_package_manager` on Linux, else `k_updated_by_store`.
CommandResult update_install(App& app, const Json& args);

}  // namespace stashwell
