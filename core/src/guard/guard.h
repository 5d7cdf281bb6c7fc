// The sensitive-content guard's test: is a copied text, trimmed, exactly one
// secret of a known kind?
//
// Recognised, in this order (the first match decides): a PEM private-key
// block, a PuTTY private-key file, a payment card number (Luhn-checked), an
// access key with a published vendor prefix, and, only when the user opted
// in, an IBAN (MOD 97-10 checked). Texts longer than 16384 bytes after
// trimming are never matched. The test looks at the text alone: recording a
// refusal and honouring kinds the user chose to keep happen elsewhere.
//
// Pure: no locks, no shared state, safe from any thread. Never fails; a text
// that fits no rule gives no kind. Nothing is allocated.
#pragma once

#include <optional>
#include <string_view>

#include "guard/guard_kind.h"

namespace stashwell {

// `text` is the copy as read (UTF-8, untrimmed); `iban_on` is the user's
// opt-in to refusing IBANs.
std::optional<GuardKind> guard_test(std::string_view text, bool iban_on);

}  // namespace stashwell
