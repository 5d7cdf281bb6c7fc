// The command vocabulary every feature module's command bodies speak: the
// result of a command, the shape of a body, the argument types the bridge
// checks, one command's entry in the table, and the catalogue error form.
//
// It sits below the feature modules, so they include it rather than the
// command table and dispatcher in `lib/commands.h`, which sit above them.
#pragma once

#include <expected>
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

// "i18n:" and the compact JSON object {"key": KEY, "vars": {...}} with the
// variables sorted by name: an error the document puts into words.
std::string i18n_error(std::string_view key, std::vector<std::pair<std::string, std::string>> vars = {});

}  // namespace stashwell
