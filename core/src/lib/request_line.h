// One request line of the JSON-lines protocol that the headless host and the
// desktop's window channel both speak: `{"id": ID, "cmd": NAME, "args": {...}}`
// in, `{"id": ID, "ok": VALUE}` or `{"id": ID, "err": TEXT}` out, and events
// as `{"event": NAME, "payload": VALUE}`.
//
// Every reader of such lines goes through `parse_request_line`, so the limits
// on what one line may cost and the rules for answering a bad line live in
// one place:
// - a line is at most `k_max_request_line_bytes` long;
// - it is read with the limits of `parse_json_text` (nesting depth, no key
//   twice, valid UTF-8, memory proportional to the line);
// - a line that is refused but whose top-level `id` can still be read gets
//   an error answer for that id; one without a readable id only a line on
//   standard error.
#pragma once

#include <cstddef>
#include <expected>
#include <istream>
#include <string>
#include <string_view>

#include "json.h"
#include "command_types.h"

namespace stashwell {

// The longest request line read whole: 256 MiB. The largest thing a request
// carries whole is a picture put on the clipboard in base64 (a full-colour
// 8K screen is 133 MB of bitmap, 177 MB as base64), so this leaves room
// while bounding what one line can cost.
inline constexpr std::size_t k_max_request_line_bytes = std::size_t{256} << 20;

struct RequestLine {
    Json id;           // null when the request carries none
    std::string cmd;
    Json args;         // null when left out
};

// Why a line is not a request. `id` is the request's id when it could still
// be read (the line then deserves an error answer), otherwise null.
struct RequestLineError {
    Json id;
    bool has_id = false;
    std::string message;
};

std::expected<RequestLine, RequestLineError> parse_request_line(std::string_view line);

// The error for a line longer than the limit, of which only `start` (its
// first bytes) was kept: answered when the id can be read from the start.
RequestLineError too_long_request_line(std::string_view start, std::size_t max_bytes = k_max_request_line_bytes);

// Reads the next line of `in` (without its newline) into `line`, keeping at
// most `max_bytes` of it: the rest of a longer line is read and dropped, so
// one line never costs more than `max_bytes` of memory.
enum class LineRead { line, too_long, end };
LineRead read_request_line(std::istream& in, std::string& line, std::size_t max_bytes = k_max_request_line_bytes);

// The answer line for `id`. The second form moves the result in (a whole
// text can be large) instead of copying it.
Json answer_json(const Json& id, const CommandResult& result);
Json answer_json(const Json& id, CommandResult&& result);

// The event line.
Json event_json(std::string_view event, const Json& payload);

// One JSON object as one line (no newline), invalid UTF-8 replaced.
std::string json_line(const Json& object);

}  // namespace stashwell
