// The kinds of secret the guard refuses, in their fixed order (the order of
// sorted lists and of their codes 0 to 3).
#pragma once

#include <optional>
#include <string_view>

namespace stashwell {

enum class GuardKind { card = 0, private_key = 1, api_key = 2, iban = 3 };

// "card", "privateKey", "apiKey", "iban".
std::string_view guard_kind_name(GuardKind kind);
std::optional<GuardKind> guard_kind_from_name(std::string_view name);

}  // namespace stashwell
