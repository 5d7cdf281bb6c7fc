// Serving the embedded document under the application's own scheme:
// which file a request names, its media type and the headers it carries.
// Plain C++ over the embedded table, so it is tested without a web view.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "embedded_tree.h"

namespace stashwell::window {

// The scheme and host every page and resource of the window lives under.
inline constexpr std::string_view k_app_scheme = "stashwell";
inline constexpr std::string_view k_app_origin = "stashwell://app";
inline constexpr std::string_view k_start_uri = "stashwell://app/index.html";

// Sent with every document response; WebKit enforces it.
inline constexpr std::string_view k_content_security_policy =
    "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'";

struct DocumentFile {
    std::span<const unsigned char> bytes;
    std::string_view mime_type;
};

// The media type for a file name, by its extension (case-insensitive);
// unknown extensions are served as opaque bytes.
std::string_view mime_type_for(std::string_view path);

// Resolves a full request URI ("stashwell://app/i18n/en.json?x#y") to an
// embedded file. "/" means index.html. Fails with a short reason for another
// host, a path that leaves the document ("..", percent-encoded or not), or a
// file that is not there.
std::expected<DocumentFile, std::string> find_document_file(
    std::string_view uri, std::span<const EmbeddedFile> files);

// True when `uri` belongs to the application's own pages ("stashwell://app/...").
bool is_app_uri(std::string_view uri);

}  // namespace stashwell::window
