// The command interface between the window's document and the core.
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

#include "json.h"

namespace stashwell {

struct App;

using CommandResult = std::expected<Json, std::string>;
using CommandBody = CommandResult (*)(App&, const Json& args);

enum class RunsOn { ui, async };

enum class ArgType {
    string,
    boolean,
    int64,             // a JSON integer within signed 64 bits
    uint64,            // a JSON integer within unsigned 64 bits
    string_or_null,    // absent counts as null
    category_settings  // a rule object
};

struct ArgSpec {
    const char* key;
    ArgType type;
};

struct CommandSpec {
    std::string_view name;
    std::vector<ArgSpec> args;
    RunsOn runs_on;
    CommandBody body;
};

std::span<const CommandSpec> command_table();
const CommandSpec* find_command(std::string_view name);

// Runs one call; call it on the UI thread. `answer` is called exactly once:
// before `dispatch` returns for a UI command or a bridge error, later and
// from a pool thread for an async command. `args` is taken by value so that
// a caller done with it can move it in: an argument can be large (a whole
// text), and an async command keeps it until its body has run.
void dispatch(App& app, std::string_view name, Json args, std::function<void(CommandResult)> answer);

// "i18n:" and the compact JSON object {"key": KEY, "vars": {...}} with the
// variables sorted by name: an error the document puts into words.
std::string i18n_error(std::string_view key, std::vector<std::pair<std::string, std::string>> vars = {});

}  // namespace stashwell
