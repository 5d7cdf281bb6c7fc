// The interface language: the user's choice, kept as the preference
// `ui_language` for the window's document, and the English texts the core
// needs itself (the tray menu's words before the document sends its own).
//
// The core translates nothing: resolving "system" to a language, and every
// other text, belongs to the document.
//
// Thread safety: everything may be called from any thread. The commands take
// the writer lock for one statement each; `english_text` touches no shared
// state.
#pragma once

#include <string>
#include <string_view>

#include "command_types.h"

namespace stashwell {

// The English text of a catalogue key, from the catalogue built into the
// program; the key itself when it is missing, is not a text, or the
// catalogue does not parse.
std::string english_text(std::string_view key);

// "en", "ar", "es", "fr" or "system": the stored choice when it is exactly
// one of these, else "system" (also when it cannot be read).
CommandResult get_ui_language(App& app, const Json& args);
// Stores one of the five words; anything else is refused and nothing stored.
CommandResult set_ui_language(App& app, const Json& args);

}  // namespace stashwell
