#include "window/key_codes.h"
#include "window/summon.h"

namespace stashwell {

namespace {

// The modifier names the document writes, and the everyday aliases people
// type by hand.
bool apply_modifier(std::string_view name, KeyCombination& keys) {
    if (name == "Control" || name == "Ctrl") return keys.control = true;
    if (name == "Alt") return keys.alt = true;
    if (name == "Shift") return keys.shift = true;
    if (name == "Super" || name == "Meta" || name == "Win") return keys.super = true;
    return false;
}

}  // namespace

std::optional<KeyCombination> parse_shortcut(std::string_view text) {
    KeyCombination keys;
    std::size_t start = 0;
    while (true) {
        const std::size_t plus = text.find('+', start);
        const std::string_view part = text.substr(start, plus == std::string_view::npos ? text.npos : plus - start);
        if (plus == std::string_view::npos) {
            // The last part is the key. A key without a modifier is refused:
            // registered system-wide it would swallow that key in every
            // other application (the document never offers one).
            if (!virtual_key_of(part) || start == 0) return std::nullopt;
            keys.code = std::string(part);
            return keys;
        }
        if (!apply_modifier(part, keys)) return std::nullopt;
        start = plus + 1;
    }
}

}  // namespace stashwell
