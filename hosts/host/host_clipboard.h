// The JSON forms of clipboard content that the host's test commands take
// and give back:
//   {"text": S}                       text, as the system holds it (UTF-16, zero-terminated)
//   {"text": S, "repeat": N}          S repeated N times (large texts without a huge request)
//   {"text_units": [U...]}            the text block's UTF-16 units exactly (unpaired
//                                     surrogates, embedded zeros, no terminating zero)
//   {"files": [P, ...]}               a file list, entries as given (empty ones too)
//   {"image": B64}                    bitmap bytes, Base64
// with optional "owner" (executable name or path, or null) and "marks"
// (format name -> null for present without data, a 32-bit value, or
// {"hex": "0102"} for a block of exactly those bytes). Keys may be combined
// to offer several formats at once.
#pragma once

#include <expected>
#include <string>

#include "fake_clipboard.h"
#include "json.h"

namespace stashwell {

std::expected<FakeClipboardContent, std::string> clipboard_content_from_json(const Json& args);
Json clipboard_content_to_json(const FakeClipboardContent& content);

}  // namespace stashwell
