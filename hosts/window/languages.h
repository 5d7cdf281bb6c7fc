// The web view's preferred languages, from the user's locale.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace stashwell::window {

// Turns locale names as GLib lists them, most wanted first ("fr_CA.UTF-8",
// "fr_CA", "fr.UTF-8", "fr", "C") into language tags a web view understands
// ("fr-CA", "fr"), without encodings, modifiers, duplicates or the C/POSIX
// locales. An empty answer means: keep the web view's default.
std::vector<std::string> web_languages(std::span<const char* const> locale_names);

}  // namespace stashwell::window
