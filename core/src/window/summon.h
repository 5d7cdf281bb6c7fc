// The window's presence and the summon shortcut: one operation that brings
// the window up or puts it away, the ways it is hidden, and the system-wide
// key combination, kept as a preference, that runs that operation.
//
// Everything here runs on the UI thread.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "command_types.h"
#include "platform.h"

namespace stashwell {

struct App;

inline constexpr const char* k_default_summon = "Control+Backquote";

// Parses "Control+Alt+KeyV"-style text: modifier names, then one key named
// by its W3C `code`, joined by "+". Nothing for an empty text, an unknown
// modifier or key name, no key, a key that is itself a modifier, or a key
// without any modifier. Names are matched exactly ("Ctrl", "Meta" and "Win"
// are also taken as modifiers).
std::optional<KeyCombination> parse_shortcut(std::string_view text);

// Hides the window when it is in front; otherwise unminimizes, shows and
// focuses it. Failures of window operations are ignored.
void toggle_window(App& app);

// The stored shortcut, or the default (also when the writer lock is marked).
std::string stored_summon(App& app);

// Makes `text` the only registered shortcut, bound to `toggle_window`; a
// catalogue error when it does not parse or the system refuses it.
std::expected<void, std::string> register_summon(App& app, std::string_view text);

CommandResult hide_window(App& app, const Json& args);
CommandResult get_summon_shortcut(App& app, const Json& args);
CommandResult set_summon_shortcut(App& app, const Json& args);

}  // namespace stashwell
