#include "guard/guard_kind.h"

#include <array>

namespace stashwell {

namespace {
constexpr std::array<std::string_view, 4> k_names = {"card", "privateKey", "apiKey", "iban"};
}

std::string_view guard_kind_name(GuardKind kind) { return k_names[static_cast<int>(kind)]; }

std::optional<GuardKind> guard_kind_from_name(std::string_view name) {
    for (std::size_t i = 0; i < k_names.size(); ++i)
        if (k_names[i] == name) return static_cast<GuardKind>(i);
    return std::nullopt;
}

}  // namespace stashwell
