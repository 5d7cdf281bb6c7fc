// The command interface between the window's document and the core: the
// table and the dispatcher. The vocabulary they are written in (results,
// bodies, argument types, catalogue errors) is in `command_types.h`.
//
// One table lists every command: its name, its argument keys with their JSON
// types, where it runs ("ui": on the UI thread, one at a time, in arrival
// order; "async": on the asynchronous pool, answers in any order) and its
// body. `dispatch` is the one entry point every host uses: it checks the
// name and the arguments the way the bridge does, runs the body, and turns
// anything escaping a body into an error string, so no command can take the
// process down.
#pragma once

#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "command_types.h"
#include "json.h"

namespace stashwell {

std::span<const CommandSpec> command_table();
const CommandSpec* find_command(std::string_view name);

// Runs one call; call it on the UI thread. `answer` is called exactly once:
// before `dispatch` returns for a UI command or a bridge error, later and
// from a pool thread for an async command. `args` is taken by value so that
// a caller done with it can move it in: an argument can be large (a whole
// text), and an async command keeps it until its body has run.
void dispatch(App& app, std::string_view name, Json args, std::function<void(CommandResult)> answer);

}  // namespace stashwell
