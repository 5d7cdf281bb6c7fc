#include "language/language.h"

#include <algorithm>
#include <array>

#include "app.h"
#include "assets.h"
#include "storage/rules.h"

namespace stashwell {

namespace {

constexpr const char* k_pref = "ui_language";
constexpr const char* k_system = "system";
constexpr std::array<std::string_view, 5> k_choices{"system", "en", "ar", "es", "fr"};

bool is_choice(std::string_view word) { return std::ranges::find(k_choices, word) != k_choices.end(); }

}  // namespace

std::string english_text(std::string_view key) {
    // Parsed at every call: only the tray's few texts are asked for, at
    // start-up, so keeping a parsed copy would buy nothing.
    const auto bytes = embedded_catalogue_en();
    const Json catalogue = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (catalogue.is_discarded() || !catalogue.is_object()) return std::string(key);
    const auto found = catalogue.find(std::string(key));
    if (found == catalogue.end() || !found->is_string()) return std::string(key);
    return found->get<std::string>();
}

CommandResult get_ui_language(App& app, const Json&) {
    // Reading never fails on what it finds: a language the document does not
    // know, a marked lock or a failed read all mean "follow the system".
    auto writer = app.state->writer.lock();
    if (writer.marked()) return Json(k_system);
    auto stored = read_pref(*writer, k_pref);
    if (stored && *stored && is_choice(**stored)) return Json(**stored);
    return Json(k_system);
}

CommandResult set_ui_language(App& app, const Json& args) {
    const std::string choice = args.at("choice").get<std::string>();
    if (!is_choice(choice)) return std::unexpected("Unknown interface language: " + choice);
    auto writer = app.state->writer.lock_or_fail();
    if (!writer) return std::unexpected(writer.error());
    if (auto stored = write_pref(**writer, k_pref, choice); !stored) return std::unexpected(stored.error());
    return Json(nullptr);
}

}  // namespace stashwell
