#include "lib/request_line.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "json_text.h"

namespace stashwell {

namespace {

const char* const k_not_a_request = "not a request {\"id\", \"cmd\", \"args\"}";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The end of the raw value starting at `i`, found without decoding it (so
// invalid UTF-8, bad escapes and any depth pass), or npos when the text
// ends first. A bare word at the very end of the text counts only when the
// text is `complete`.
std::size_t skip_raw_value(std::string_view text, std::size_t i, bool complete) {
    const std::size_t n = text.size();
    if (i >= n) return std::string_view::npos;
    if (text[i] == '"') {
        for (++i; i < n && text[i] != '"'; i += text[i] == '\\' ? 2 : 1) {}
        return i < n ? i + 1 : std::string_view::npos;
    }
    if (text[i] == '{' || text[i] == '[') {
        std::size_t depth = 0;
        while (i < n) {
            const char c = text[i];
            if (c == '"') {
                for (++i; i < n && text[i] != '"'; i += text[i] == '\\' ? 2 : 1) {}
                if (i >= n) return std::string_view::npos;
            } else if (c == '{' || c == '[') {
                ++depth;
            } else if ((c == '}' || c == ']') && --depth == 0) {
                return i + 1;
            }
            ++i;
        }
        return std::string_view::npos;
    }
    const std::size_t start = i;
    while (i < n && !is_space(text[i]) && text[i] != ',' && text[i] != '}' && text[i] != ']') ++i;
    if (i == start || (i == n && !complete)) return std::string_view::npos;
    return i;
}

// The raw text of the member `name` of the top-level object, read leniently
// so that it is found in a line that does not parse (or was cut off): only
// when the line has it exactly once in the part that could be scanned.
std::optional<std::string_view> raw_top_level_member(std::string_view text, std::string_view name, bool complete) {
    std::size_t i = 0;
    auto skip_space = [&] { while (i < text.size() && is_space(text[i])) ++i; };
    skip_space();
    if (i >= text.size() || text[i] != '{') return std::nullopt;
    ++i;
    std::optional<std::string_view> found;
    int seen = 0;
    for (;;) {
        skip_space();
        if (i >= text.size() || text[i] == '}') break;
        if (text[i] == ',') {
            ++i;
            continue;
        }
        if (text[i] != '"') break;
        const std::size_t key_end = skip_raw_value(text, i, complete);
        if (key_end == std::string_view::npos) break;
        const std::string_view key = text.substr(i + 1, key_end - i - 2);
        i = key_end;
        skip_space();
        if (i >= text.size() || text[i] != ':') break;
        ++i;
        skip_space();
        const std::size_t value_end = skip_raw_value(text, i, complete);
        if (value_end == std::string_view::npos) break;
        if (key == name) {
            ++seen;
            found = text.substr(i, value_end - i);
        }
        i = value_end;
    }
    if (seen != 1) return std::nullopt;
    return found;
}

// A member of a line that did not parse, read on its own.
std::optional<Json> recover_member(std::string_view line, std::string_view name, bool complete) {
    auto raw = raw_top_level_member(line, name, complete);
    if (!raw) return std::nullopt;
    auto value = parse_json_text(*raw);
    if (!value) return std::nullopt;
    return std::move(*value);
}

RequestLineError with_recovered_id(std::string_view line, bool complete, std::string message) {
    auto id = recover_member(line, "id", complete);
    if (!id) return RequestLineError{Json(nullptr), false, std::move(message)};
    return RequestLineError{std::move(*id), true, std::move(message)};
}

// Words the refusal of a line's JSON the way the argument decoder does when
// it lies inside `args`, so a bad argument reads the same however it is bad.
std::string refusal_message(std::string_view line, const JsonTextError& error) {
    if (error.path.empty() || error.path[0] != "args") return "invalid request: " + error.message;
    auto cmd = recover_member(line, "cmd", true);
    const std::string command = cmd && cmd->is_string() ? cmd->get<std::string>() : std::string("?");
    if (error.path.size() >= 2 && !error.path[1].starts_with('['))
        return "invalid args `" + error.path[1] + "` for command `" + command + "`: " + error.message;
    return "invalid args for command `" + command + "`: " + error.message;
}

}  // namespace

std::expected<RequestLine, RequestLineError> parse_request_line(std::string_view line) {
    if (line.size() > k_max_request_line_bytes)
        return std::unexpected(too_long_request_line(line.substr(0, k_max_request_line_bytes)));
    auto parsed = parse_json_text(line);
    if (!parsed) return std::unexpected(with_recovered_id(line, true, refusal_message(line, parsed.error())));
    Json& request = *parsed;
    if (!request.is_object()) return std::unexpected(RequestLineError{Json(nullptr), false, k_not_a_request});
    auto id = request.find("id");
    const bool has_id = id != request.end();
    RequestLine out;
    if (has_id) out.id = std::move(*id);
    auto cmd = request.find("cmd");
    if (cmd == request.end() || !cmd->is_string()) {
        const char* what = cmd == request.end() ? ": `cmd` is missing" : ": `cmd` is not a string";
        return std::unexpected(RequestLineError{std::move(out.id), has_id, std::string(k_not_a_request) + what});
    }
    out.cmd = std::move(cmd->get_ref<std::string&>());
    if (auto args = request.find("args"); args != request.end()) out.args = std::move(*args);
    return out;
}

RequestLineError too_long_request_line(std::string_view start, std::size_t max_bytes) {
    const std::string limit = max_bytes % (std::size_t{1} << 20) == 0
                                  ? std::to_string(max_bytes >> 20) + " MiB"
                                  : std::to_string(max_bytes) + " bytes";
    return with_recovered_id(start, false, "request line longer than " + limit);
}

LineRead read_request_line(std::istream& in, std::string& line, std::size_t max_bytes) {
    line.clear();
    // Read in pieces and join once at the end: a string grown by appending
    // would hold up to three times the line while it reallocates.
    constexpr std::size_t k_piece = std::size_t{1} << 20;
    std::vector<char> buffer(k_piece + 1);
    std::vector<std::string> pieces;
    std::size_t total = 0;
    std::size_t kept = 0;
    bool read_any = false;
    for (;;) {
        in.getline(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        const bool ended = in.eof();
        const bool full = in.fail() && !ended && got == k_piece;
        const bool found_newline = !in.fail() && !ended;
        const std::size_t stored = found_newline ? got - 1 : got;
        read_any = read_any || got > 0;
        if (kept < max_bytes && stored > 0) {
            const std::size_t keep = std::min(stored, max_bytes - kept);
            pieces.emplace_back(buffer.data(), keep);
            kept += keep;
        }
        total += stored;
        if (full) {
            in.clear();
            continue;
        }
        if (!found_newline && !read_any) return LineRead::end;
        break;
    }
    line.reserve(kept);
    for (auto& piece : pieces) {
        line += piece;
        std::string().swap(piece);
    }
    return total > max_bytes ? LineRead::too_long : LineRead::line;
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

Json answer_json(const Json& id, CommandResult&& result) {
    Json line = Json::object();
    line["id"] = id;
    if (result)
        line["ok"] = std::move(*result);
    else
        line["err"] = std::move(result.error());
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
