// The key names a summon shortcut may use: the W3C `KeyboardEvent.code`
// names the document produces, with the Windows virtual-key code each one
// stands for (backends map that to their own keys).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace stashwell {

// The virtual-key code of a non-modifier key name; nothing for an unknown
// name or a modifier key (ControlLeft, ShiftRight, MetaLeft, ...).
std::optional<uint16_t> virtual_key_of(std::string_view code);

}  // namespace stashwell
