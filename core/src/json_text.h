// Reading JSON text.
//
// Every JSON text that enters the process (a request line, a call from the
// document, a value read back from the database) is read with `parse_json`
// or `parse_json_text`, never with `Json::parse`: copying, printing and
// comparing a value recurse once per level of nesting, so a deeply nested
// text would overflow the stack, and a key given twice would silently keep
// only one of its values.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "json.h"

namespace stashwell {

// Arrays and objects nest at most this deep. A command's arguments need a
// handful of levels; this leaves a wide margin and keeps every recursion
// over a value far from the end of any thread's stack.
inline constexpr std::size_t k_json_max_depth = 128;

// Why a JSON text was refused, and where.
struct JsonTextError {
    // What is wrong, e.g. "duplicate field `persist`" or "invalid UTF-8 in
    // a string at byte 12".
    std::string message;
    // The member keys (and array positions, written "[3]") leading from the
    // top value to the refused spot; for a key given twice, the last entry
    // is that key.
    std::vector<std::string> path;
};

// Reads one JSON text (RFC 8259, UTF-8) with the limits above: at most
// `k_json_max_depth` levels, no key twice in one object, every string valid
// UTF-8 with no lone surrogate escape, numbers within a double's range.
// Memory stays proportional to the text: a text whose value would take more
// than about three times its size (plus a fixed allowance) is refused
// instead of being built. Integers read as nlohmann would: unsigned when not
// negative, signed when negative, a double when they fit neither.
std::expected<Json, JsonTextError> parse_json_text(std::string_view text);

// The same, with the error as one text: the message, preceded by the path
// when there is one ("at `settings`.`persist`: duplicate field `persist`").
std::expected<Json, std::string> parse_json(std::string_view text);

}  // namespace stashwell
