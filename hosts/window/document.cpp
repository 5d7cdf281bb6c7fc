/*
 * Maps a request URI under the application's origin to one of the embedded files and its media
 * type. find_document_file checks the origin with is_app_uri and cuts off query and fragment. It
 * then percent-decodes the rest and refuses any segment that is empty, "." or "..", or that holds
 * a backslash or NUL. Finally it looks the name up by exact match, and mime_type_for picks the
 * type by the name's ending.
 */
#include "document.h"

#include <algorithm>
#include <array>
#include <utility>

namespace stashwell::window {

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool ends_with_nocase(std::string_view text, std::string_view suffix) {
    if (suffix.size() > text.size()) return false;
    return std::ranges::equal(text.substr(text.size() - suffix.size()), suffix,
                              [](char a, char b) { return lower(a) == lower(b); });
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = lower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Decodes %XX escapes; a malformed escape fails rather than passing through,
// so no spelling of ".." can slip past the check below.
std::expected<std::string, std::string> percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // An escape needs two characters after '%': for "%4", i + 2 equals the size, so it fails.
        if (i + 2 >= text.size()) return std::unexpected("bad escape in path");
        int hi = hex_value(text[i + 1]);
        int lo = hex_value(text[i + 2]);
        if (hi < 0 || lo < 0) return std::unexpected("bad escape in path");
        // Example: "%2e" gives 2 * 16 + 14 = 46, a '.', which the segment check then sees.
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return out;
}

}  // namespace

std::string_view mime_type_for(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 13> k_types{{
        {".html", "text/html"},
        {".htm", "text/html"},
        {".css", "text/css"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".txt", "text/plain"},
    }};
    // Matching is by ending only, so "a.HTML" gives text/html, and a name with no listed ending
    // falls through to the default.
    for (const auto& [ext, type] : k_types)
        if (ends_with_nocase(path, ext)) return type;
    return "application/octet-stream";
}

bool is_app_uri(std::string_view uri) {
    // The origin must end at a path: "stashwell://app.evil/" is another host.
    return uri.starts_with(k_app_origin) && uri.size() > k_app_origin.size() &&
           uri[k_app_origin.size()] == '/';
}

std::expected<DocumentFile, std::string> find_document_file(std::string_view uri,
                                                            std::span<const EmbeddedFile> files) {
    if (!is_app_uri(uri)) return std::unexpected("not an application page");
    std::string_view path = uri.substr(k_app_origin.size() + 1);
    if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos) path = path.substr(0, cut);
    auto decoded = percent_decode(path);
    if (!decoded) return std::unexpected(decoded.error());
    std::string name = decoded->empty() ? std::string("index.html") : std::move(*decoded);
    // Every segment must be a plain name: the table has no ".", ".." or empty
    // segments, and refusing them keeps lookups from meaning anything else.
    std::size_t start = 0;
    while (true) {
        std::size_t end = name.find('/', start);
        std::string_view segment = std::string_view(name).substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Decoding has already happened, so "%2e%2e" is refused here as ".."; a trailing or
        // doubled '/' leaves an empty segment and fails too.
        if (segment.empty() || segment == "." || segment == ".." || segment.find('\\') != std::string_view::npos ||
            segment.find('\0') != std::string_view::npos)
            return std::unexpected("bad path");
        if (end == std::string::npos) break;
        start = end + 1;
    }
    // Linear search over exact, case-sensitive paths; the answer's bytes are the table entry's
    // span.
    for (const EmbeddedFile& file : files)
        if (file.path == name) return DocumentFile{file.bytes, mime_type_for(name)};
    return std::unexpected("not found: " + name);
}

}  // namespace stashwell::window
