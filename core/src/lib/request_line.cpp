#include "lib/request_line.h"

namespace stashwell {

std::expected<RequestLine, RequestLineError> parse_request_line(std::string_view line) {
    Json request = Json::parse(line, nullptr, false);
    if (request.is_discarded() || !request.is_object() || !request.contains("cmd") || !request["cmd"].is_string())
        return std::unexpected(RequestLineError{Json(nullptr), false, "not a request {\"id\", \"cmd\", \"args\"}"});
    RequestLine parsed;
    parsed.id = request.value("id", Json(nullptr));
    parsed.cmd = request["cmd"].get<std::string>();
    parsed.args = request.contains("args") ? std::move(request["args"]) : Json(nullptr);
    return parsed;
}

Json answer_json(const Json& id, const CommandResult& result) {
    Json line = Json::object();
    line["id"] = id;
    if (result)
        line["ok"] = *result;
    else
        line["err"] = result.error();
    return line;
}

Json event_json(std::string_view event, const Json& payload) {
    Json line = Json::object();
    line["event"] = event;
    line["payload"] = payload;
    return line;
}

std::string json_line(const Json& object) {
    return object.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace stashwell
