// One request line of the JSON-lines protocol that the headless host and the
// desktop's window channel both speak: `{"id": ID, "cmd": NAME, "args": {...}}`
// in, `{"id": ID, "ok": VALUE}` or `{"id": ID, "err": TEXT}` out, and events
// as `{"event": NAME, "payload": VALUE}`.
//
// Every reader of such lines goes through `parse_request_line`, so the limits
// on what one line may cost and the rules for answering a bad line live in
// one place.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "json.h"
#include "lib/commands.h"

namespace stashwell {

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

// The answer line for `id`.
Json answer_json(const Json& id, const CommandResult& result);

// The event line.
Json event_json(std::string_view event, const Json& payload);

// One JSON object as one line (no newline), invalid UTF-8 replaced.
std::string json_line(const Json& object);

}  // namespace stashwell
