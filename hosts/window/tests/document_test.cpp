/*
 * Checks how app URIs map to embedded files and media types, using a three-file table whose
 * contents are small enough to recognise by their first byte. The cases cover accepted paths,
 * escapes, and refused requests.
 */
#include "document.h"

#include <gtest/gtest.h>

#include <string>

namespace stashwell::window {
namespace {

// Each file starts with a different byte, so a lookup's result can be told apart by its first byte
// alone.
const unsigned char k_index[] = {'<', 'p', '>'};
const unsigned char k_en[] = {'{', '}'};
const unsigned char k_script[] = {'1'};
const EmbeddedFile k_files[] = {
    {"app.js", k_script},
    {"i18n/en.json", k_en},
    {"index.html", k_index},
};

struct Lookup {
    const char* uri;
    // A null found means the case expects a refusal, and mime is then left unchecked.
    const char* found;  // expected file's first byte as text, or nullptr for a refusal
    const char* mime;
};

TEST(DocumentTest, RequestsResolveToEmbeddedFilesOrAreRefused) {
    // The refusals cover parent and current directory segments, whether plain or escaped, empty
    // segments, an escaped NUL, broken escapes, other hosts, a missing path, and other schemes.
    const Lookup cases[] = {
        {"stashwell://app/index.html", "<", "text/html"},
        {"stashwell://app/", "<", "text/html"},                       // the root is the page
        {"stashwell://app/i18n/en.json", "{", "application/json"},
        {"stashwell://app/app.js?v=2#top", "1", "text/javascript"},   // query and fragment are not the path
        {"stashwell://app/i18n%2Fen.json", "{", "application/json"},  // escapes decode
        {"stashwell://app/%61pp.js", "1", "text/javascript"},
        {"stashwell://app/missing.css", nullptr, nullptr},
        {"stashwell://app/../index.html", nullptr, nullptr},
        {"stashwell://app/i18n/../index.html", nullptr, nullptr},
        {"stashwell://app/%2e%2e/index.html", nullptr, nullptr},      // ".." spelled with escapes
        {"stashwell://app/i18n//en.json", nullptr, nullptr},
        {"stashwell://app/./index.html", nullptr, nullptr},
        {"stashwell://app/index.html%00.js", nullptr, nullptr},
        {"stashwell://app/%zz", nullptr, nullptr},                    // a broken escape
        {"stashwell://app/%4", nullptr, nullptr},
        {"stashwell://other/index.html", nullptr, nullptr},           // another host
        {"stashwell://app.evil/index.html", nullptr, nullptr},
        {"stashwell://app", nullptr, nullptr},
        {"https://app/index.html", nullptr, nullptr},
        {"", nullptr, nullptr},
    };
    for (const Lookup& c : cases) {
        SCOPED_TRACE(c.uri);
        // The lookup answers either a file or an error message, which is shown if an expected file
        // is missing.
        auto file = find_document_file(c.uri, k_files);
        if (c.found == nullptr) {
            EXPECT_FALSE(file.has_value());
            continue;
        }
        // ASSERT rather than EXPECT stops this case before the file is dereferenced when nothing
        // was found.
        ASSERT_TRUE(file.has_value()) << file.error();
        EXPECT_EQ(static_cast<char>(file->bytes[0]), c.found[0]);
        EXPECT_EQ(file->mime_type, c.mime);
    }
}

TEST(DocumentTest, MediaTypesFollowTheExtensionInAnyCase) {
    const std::pair<const char*, const char*> cases[] = {
        {"index.html", "text/html"},   {"style.css", "text/css"},     {"APP.JS", "text/javascript"},
        {"i18n/ar.json", "application/json"}, {"icon.svg", "image/svg+xml"}, {"glyph.PNG", "image/png"},
        {"font.woff2", "font/woff2"},  {"notes", "application/octet-stream"}, {"archive.js.bak", "application/octet-stream"},
    };
    // Matching looks only at the last extension and ignores case: "APP.JS" is JavaScript, while
    // "archive.js.bak" falls back to octet-stream.
    for (const auto& [path, type] : cases) EXPECT_EQ(mime_type_for(path), type) << path;
}

// The origin must be exactly the app host followed by a slash; a bare host, a longer host name and
// userinfo are all rejected.
TEST(DocumentTest, OnlyTheApplicationOriginIsTheApplication) {
    EXPECT_TRUE(is_app_uri("stashwell://app/index.html"));
    EXPECT_TRUE(is_app_uri("stashwell://app/"));
    EXPECT_FALSE(is_app_uri("stashwell://app"));
    EXPECT_FALSE(is_app_uri("stashwell://application/"));
    EXPECT_FALSE(is_app_uri("stashwell://app@evil/"));
    EXPECT_FALSE(is_app_uri("data:text/html,<p>"));
    EXPECT_FALSE(is_app_uri("about:blank"));
}

TEST(DocumentTest, ThePolicyKeepsEverythingOnTheOwnOrigin) {
    // WebKit enforces this header; a typo here would open the document to
    // other origins without any test of the page noticing.
    EXPECT_EQ(k_content_security_policy, "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'");
}

}  // namespace
}  // namespace stashwell::window
