// The Linux backend's pure helpers: text targets and replies, URI lists both ways, pictures offered on
// the clipboard turned into the stored bitmap, keys, theme settings and the
// sign-in entry. The X, D-Bus and window parts are covered end to end by the
// *.test.mjs files under Xvfb.
#include <gtest/gtest.h>

#include <cstring>

#include "capture/clip_content.h"
#include "kde_shortcuts.h"
#include "linux_platform.h"
#include "pictures/picture.h"
#include "selection_text.h"
#include "session.h"
#include "wl_clipboard.h"
#include "x_clipboard.h"
#include "x_desktop.h"

namespace stashwell::linux_desktop {
namespace {

// Views the string's bytes as unsigned without copying, so the string must outlive the span.
std::span<const unsigned char> bytes_of(std::string_view s) {
    return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// Each case lists what an owner offers and the text targets that should be tried, best first;
// offered targets that hold no readable text here, such as TARGETS, images, HTML or UTF-16 text,
// are left out, and an offer with none gives an empty order.
TEST(TextTargets, TheFirstOfferedTextTargetInReadingOrderComesFirst) {
    struct Case {
        std::vector<std::string> offered;
        std::vector<std::string_view> order;
    };
    const Case cases[] = {
        {{"TARGETS", "STRING", "UTF8_STRING", "text/plain"}, {"UTF8_STRING", "text/plain", "STRING"}},
        {{"text/plain", "image/png"}, {"text/plain"}},
        {{"COMPOUND_TEXT", "TEXT", "text/plain;charset=utf-8"}, {"text/plain;charset=utf-8", "TEXT", "COMPOUND_TEXT"}},
        {{"text/plain;charset=UTF-16", "text/html", "image/png"}, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string_view> got;
        for (const auto& t : text_targets_to_read(c.offered)) got.push_back(t.name);
        // The first offered name labels a failing case.
        EXPECT_EQ(got, c.order) << c.offered.front();
    }
}

TEST(TextTargets, EachTargetDecodesToUtf8UpToTheFirstZero) {
    struct Case {
        TextEncoding encoding;
        std::string_view bytes;
        std::string text;
    };
    // utf8 passes bytes through; utf8_or_latin1 keeps input that is valid UTF-8 and otherwise
    // widens every byte as Latin-1; latin1 widens every byte even when the input happens to be
    // valid UTF-8; all of them stop at the first zero byte.
    const Case cases[] = {
        {TextEncoding::utf8, "Gr\xC3\xBC\xC3\x9F" "e \xE2\x9C\x93", "Gr\xC3\xBC\xC3\x9F" "e \xE2\x9C\x93"},
        {TextEncoding::utf8, std::string_view("cut\0here", 8), "cut"},
        {TextEncoding::utf8_or_latin1, "caf\xC3\xA9", "caf\xC3\xA9"},          // valid UTF-8 stays
        {TextEncoding::utf8_or_latin1, "caf\xE9 \xFF", "caf\xC3\xA9 \xC3\xBF"},  // else Latin-1
        {TextEncoding::latin1, "Gr\xFC\xDF" "e \xA9", "Gr\xC3\xBC\xC3\x9F" "e \xC2\xA9"},
        {TextEncoding::latin1, "caf\xC3\xA9", "caf\xC3\x83\xC2\xA9"},  // STRING is Latin-1 whatever it looks like
        {TextEncoding::latin1, std::string_view("a\0\xE9", 3), "a"},
        {TextEncoding::utf8, "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_text(c.encoding, bytes_of(c.bytes)), c.text) << c.bytes;
    // Compound text has no decoder in this helper, so it answers nullopt rather than guessing.
    EXPECT_EQ(decode_text(TextEncoding::compound, bytes_of("abc")), std::nullopt);  // Xlib's job
}

TEST(TextTargets, Latin1BothWaysAndWhatLatin1CannotHold) {
    // Each character outside Latin-1 becomes one '?', whatever the length of its UTF-8 sequence,
    // here a three-byte and a four-byte one.
    EXPECT_EQ(latin1_from_utf8("zur\xC3\xBC" "ck \xE2\x9C\x93 \xF0\x9F\x98\x80!"), "zur\xFC" "ck ? ?!");
    std::string all;
    // Every byte value from 1 to 255 must survive widening to UTF-8 and narrowing back unchanged.
    for (int c = 1; c < 256; ++c) all.push_back(static_cast<char>(c));
    EXPECT_EQ(latin1_from_utf8(utf8_from_latin1(all)), all);
}

TEST(Replies, OnlyAReplyOfTheAskedTypeAndFormatIsContent) {
    struct Case {
        std::string_view target, type;
        int format;
        bool fits;
    };
    // A reply fits only with the target's own type at format 8, except as shown: TEXT also accepts
    // COMPOUND_TEXT and UTF8_STRING, TARGETS wants ATOM or TARGETS at format 32, and the
    // password-manager mark takes any type; text/plain typed with a charset does not count for
    // plain text/plain.
    const Case cases[] = {
        {"UTF8_STRING", "UTF8_STRING", 8, true},
        {"UTF8_STRING", "INTEGER", 32, false},
        {"UTF8_STRING", "UTF8_STRING", 32, false},
        {"UTF8_STRING", "STRING", 8, false},
        {"text/plain", "text/plain", 8, true},
        {"text/plain", "text/plain;charset=utf-8", 8, false},
        {"STRING", "STRING", 8, true},
        {"TEXT", "COMPOUND_TEXT", 8, true},
        {"TEXT", "UTF8_STRING", 8, true},
        {"TEXT", "TEXT", 8, true},
        {"TEXT", "ATOM", 32, false},
        {"TARGETS", "ATOM", 32, true},
        {"TARGETS", "TARGETS", 32, true},
        {"TARGETS", "ATOM", 8, false},
        {"image/png", "image/png", 8, true},
        {"image/png", "image/bmp", 8, false},
        {"text/uri-list", "text/uri-list", 8, true},
        {"x-kde-passwordManagerHint", "STRING", 8, true},  // the mark counts however it is typed
    };
    for (const auto& c : cases)
        EXPECT_EQ(reply_fits(c.target, c.type, c.format), c.fits) << c.target << " as " << c.type << "/" << c.format;
}

TEST(UriList, ReadsLocalFilesAndLeavesTheRestOut) {
    struct Case {
        const char* list;
        std::vector<std::string> paths;
    };
    // Lines end in CRLF or LF, and lines starting with # are comments; only file URIs with an
    // empty host or localhost give paths; escapes decode to raw bytes, %2F included. An escape cut
    // short, not hex, or for a zero byte drops only its own line; an empty list gives nothing.
    const Case cases[] = {
        {"file:///home/a/b.txt\r\nfile:///tmp/c%20d.png\r\n", {"/home/a/b.txt", "/tmp/c d.png"}},
        {"# a comment\nfile:///x\n", {"/x"}},
        {"file://localhost/srv/y", {"/srv/y"}},
        {"https://example.com/z\nfile://otherhost/w\n", {}},
        {"file:///%E2%82%AC%2F", {"/\xE2\x82\xAC/"}},
        {"file:///bad%2", {}},
        {"file:///bad%zz\nfile:///good", {"/good"}},
        {"file:///nul%00byte", {}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(paths_from_uri_list(c.list), c.paths) << c.list;
}

TEST(UriList, FileUrisEncodeWhatAListCannotHoldAndReadBackTheSame) {
    // A space, a literal percent sign, a newline, non-ASCII bytes and the URI delimiters # and ?
    // each must come out encoded.
    const std::string paths[] = {"/plain/path.txt", "/with space/and%percent", "/new\nline", "/caf\xC3\xA9", "/#hash?q"};
    for (const auto& path : paths) {
        const auto uri = file_uri(path);
        EXPECT_EQ(uri.find_first_of(" \n#?", 7), std::string::npos) << uri;
        EXPECT_EQ(paths_from_uri_list(uri + "\r\n"), std::vector<std::string>{path}) << uri;
    }
}

// A PNG of 2 x 2 pixels: red, green / blue, half-transparent white.
std::vector<unsigned char> small_png(int bit_depth) {
    // At depth 16 each 8-bit value is written twice, giving samples whose high byte is the
    // original, so both depths must produce the same 8-bit bitmap; encode_png's result is
    // dereferenced because these inputs must encode.
    std::vector<unsigned char> px;
    const unsigned char rgba[4][4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 128}};
    for (const auto& p : rgba)
        for (unsigned char v : p) {
            px.push_back(v);
            if (bit_depth == 16) px.push_back(v);
        }
    return *pictures::encode_png(2, 2, 4, bit_depth, px);
}

TEST(Pictures, OfferedPicturesBecomeA32BitBitmapWithRowsBottomUp) {
    for (int depth : {8, 16}) {
        auto dib = bitmap_from_picture(small_png(depth));
        ASSERT_TRUE(dib) << depth;
        // 40 bytes of header plus 2 × 2 pixels × 4 bytes = 16 bytes of pixels, with no colour
        // table between them.
        ASSERT_EQ(dib->size(), 40u + 16u);
        uint32_t header, width, height;
        // The header's size, width and height sit at offsets 0, 4 and 8, and the bit count starts
        // at offset 14; a positive height of 2 marks rows stored bottom-up.
        std::memcpy(&header, dib->data(), 4);
        std::memcpy(&width, dib->data() + 4, 4);
        std::memcpy(&height, dib->data() + 8, 4);
        EXPECT_EQ(header, 40u);
        EXPECT_EQ(width, 2u);
        EXPECT_EQ(height, 2u);
        EXPECT_EQ((*dib)[14], 32);
        // The first stored row is the picture's last: blue, then white at half alpha (BGRA).
        const std::vector<unsigned char> bottom(dib->begin() + 40, dib->begin() + 48);
        EXPECT_EQ(bottom, (std::vector<unsigned char>{255, 0, 0, 255, 255, 255, 255, 128})) << depth;
        // The second stored row is the picture's top: red then green, which in BGRA read
        // 0,0,255,255 and 0,255,0,255.
        const std::vector<unsigned char> top(dib->begin() + 48, dib->end());
        EXPECT_EQ(top, (std::vector<unsigned char>{0, 0, 255, 255, 0, 255, 0, 255})) << depth;
    }
}

TEST(Pictures, ABmpFileLosesItsFileHeaderAndReadsTheSame) {
    auto from_png = bitmap_from_picture(small_png(8));
    ASSERT_TRUE(from_png);
    // wrap_bmp puts a BMP file header in front; reading that file back must strip it and give the
    // identical bitmap.
    auto bmp_file = pictures::wrap_bmp(*from_png);
    ASSERT_TRUE(bmp_file);
    EXPECT_EQ(bitmap_from_picture(*bmp_file), from_png);
}

TEST(Pictures, WhatDoesNotDecodeGivesNothing) {
    // An empty buffer, a bare BM signature, a PNG signature followed by two zero bytes, and plain
    // text must all fail to decode.
    const std::vector<std::vector<unsigned char>> bad = {
        {}, {'B', 'M'}, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0}, {'h', 'e', 'l', 'l', 'o'}};
    for (const auto& bytes : bad) EXPECT_FALSE(bitmap_from_picture(bytes)) << bytes.size();
}

TEST(Keys, VirtualKeysMapToTheirKeysyms) {
    struct Case {
        uint16_t vk;
        std::optional<unsigned long> sym;
    };
    const Case cases[] = {
        {0x11, 0xFFE3} /* Control_L */, {'V', 'v'}, {'A', 'a'}, {'Z', 'z'}, {'0', '0'}, {'9', '9'},
        {0xC0, '`'} /* grave */, {0x70, 0xFFBE} /* F1 */, {0x87, 0xFFBE + 23} /* F24 */, {0x60, 0xFFB0} /* KP_0 */,
        {0x0D, 0xFF0D}, {0x07, std::nullopt}, {0xFF, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(keysym_of_virtual_key(c.vk), c.sym) << c.vk;
}

// XSETTINGS bytes: little-endian, the given settings (int 0, string 1).
std::vector<unsigned char> xsettings(const std::vector<std::pair<std::string, std::optional<std::string>>>& settings) {
    // Byte order 0 and three unused bytes, then serial 1 and the count; each setting has its type
    // byte, a pad byte, a 16-bit name length of which only the low byte is written, so names stay
    // under 256 bytes, then the padded name and a serial of 0.
    std::vector<unsigned char> out = {0, 0, 0, 0, 1, 0, 0, 0};
    // Writes a 32-bit value least significant byte first.
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
    };
    // Pads with zeros to the next multiple of four, as names and string values are aligned.
    auto padded = [&](const std::string& s) {
        out.insert(out.end(), s.begin(), s.end());
        while (out.size() % 4) out.push_back(0);
    };
    u32(static_cast<uint32_t>(settings.size()));
    for (const auto& [name, value] : settings) {
        out.push_back(value ? 1 : 0);
        out.push_back(0);
        out.push_back(static_cast<unsigned char>(name.size()));
        out.push_back(0);
        padded(name);
        u32(0);
        if (value) {
            u32(static_cast<uint32_t>(value->size()));
            padded(*value);
        } else {
            // An integer setting carries only its 32-bit value; 42 is filler that the string
            // lookup must step over.
            u32(42);
        }
    }
    return out;
}

TEST(Theme, TheThemeNameSettingDecidesDarkOrLight) {
    // The theme name comes last, so finding it means skipping an integer entry and another string
    // entry first.
    const auto data = xsettings({{"Net/DoubleClickTime", std::nullopt},
                                 {"Gtk/FontName", "Sans 10"},
                                 {"Net/ThemeName", "Adwaita-dark"}});
    EXPECT_EQ(xsettings_string(data, "Net/ThemeName"), "Adwaita-dark");
    EXPECT_EQ(xsettings_string(data, "Gtk/FontName"), "Sans 10");
    EXPECT_EQ(xsettings_string(data, "Net/IconThemeName"), std::nullopt);
    // Cut short anywhere: nothing, and no read past the end.
    for (std::size_t n = 0; n < data.size(); ++n)
        EXPECT_NE(xsettings_string({data.begin(), data.begin() + static_cast<long>(n)}, "Net/ThemeName"),
                  "Adwaita-dark")
            << n;
    const std::pair<const char*, bool> names[] = {
        {"Adwaita-dark", true}, {"Yaru-DARK", true}, {"Adwaita", false}, {"Breeze", false}, {"", false}};
    for (const auto& [name, dark] : names) EXPECT_EQ(dark_theme_name(name), dark) << name;
}

TEST(SignIn, TheEntryStartsThisProgramWhateverItsPath) {
    struct Case {
        const char* program;
        const char* exec_line;
    };
    // The path is always quoted; in the third case $ and " each get a backslash for the Exec
    // quoting rules, and the entry's string escaping doubles that backslash, so the file holds two
    // backslashes before $ and three before the quote.
    const Case cases[] = {
        {"/usr/bin/stashwell", "Exec=\"/usr/bin/stashwell\"\n"},
        {"/home/a b/build/stashwell", "Exec=\"/home/a b/build/stashwell\"\n"},
        {"/odd/$dollar\"quote", "Exec=\"/odd/\\\\$dollar\\\\\"quote\"\n"},
    };
    for (const auto& c : cases) {
        const auto entry = autostart_entry(c.program);
        EXPECT_TRUE(entry.starts_with("[Desktop Entry]\n")) << entry;
        EXPECT_NE(entry.find(c.exec_line), std::string::npos) << entry;
        EXPECT_NE(entry.find("Type=Application\n"), std::string::npos);
    }
}

TEST(Session, WaylandWhenItsDisplayIsSetGnomeByItsDesktopNameElseX11) {
    struct Case {
        SessionEnvironment env;
        std::optional<SessionKind> kind;
    };
    // A Wayland display wins over DISPLAY; GNOME is chosen only when GNOME is a whole
    // colon-separated entry of the desktop name, so NOTGNOME stays plain Wayland; without a
    // Wayland display, DISPLAY means X11, and with neither there is no kind even for GNOME.
    const Case cases[] = {
        {{":0", "", ""}, SessionKind::x11},
        {{":0", "wayland-0", "sway"}, SessionKind::wayland},
        {{"", "wayland-1", "KDE"}, SessionKind::wayland},
        {{":0", "wayland-0", "ubuntu:GNOME"}, SessionKind::gnome},
        {{"", "wayland-0", "GNOME-Flashback:GNOME"}, SessionKind::gnome},
        {{"", "wayland-0", "NOTGNOME"}, SessionKind::wayland},
        {{"", "", "GNOME"}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(choose_session_kind(c.env), c.kind) << c.env.display << "|" << c.env.wayland_display << "|"
                                                      << c.env.current_desktop;
}

TEST(WaylandClipboard, PlainTextIsUtf8WhenValidElseLatin1) {
    // Valid UTF-8 passes unchanged and anything else is widened as Latin-1, so the lone high byte
    // becomes a two-byte sequence.
    EXPECT_EQ(wayland::text_of_plain("caf\xC3\xA9"), "caf\xC3\xA9");
    EXPECT_EQ(wayland::text_of_plain("caf\xE9"), "caf\xC3\xA9");
    EXPECT_EQ(wayland::text_of_plain(""), "");
}

TEST(WaylandClipboard, CopyBackOffersTheX11FormsOfEachKind) {
    auto types = [](const ClipContent& content) {
        std::vector<std::string> out;
        for (const auto& [type, bytes] : wayland::offer_for(content)) out.push_back(type);
        return out;
    };
    // Text goes out under four types, both UTF-8 forms first and the Latin-1 STRING last; files go
    // out as a URI list plus the GNOME copied-files form.
    EXPECT_EQ(types(ClipContent::of_text("x")),
              (std::vector<std::string>{"text/plain;charset=utf-8", "UTF8_STRING", "text/plain", "STRING"}));
    EXPECT_EQ(types(ClipContent::of_files({"/a b"})),
              (std::vector<std::string>{"text/uri-list", "x-special/gnome-copied-files"}));
    // A picture that does not decode cannot be offered at all.
    EXPECT_TRUE(types(ClipContent::of_image({1, 2, 3})).empty());
    const auto text = wayland::offer_for(ClipContent::of_text("\xE2\x82\xAC" "1"));
    // Index 3 is STRING, the Latin-1 form, so a character Latin-1 cannot hold comes out as '?'.
    EXPECT_EQ(std::string(text[3].second->begin(), text[3].second->end()), "?1");  // Latin-1 has no euro sign
}

TEST(KdeShortcuts, KeysBecomeQtCodesWithModifierBits) {
    struct Case {
        KeyCombination keys;
        std::optional<int32_t> code;
    };
    // Each case ORs the named key's code with one bit per pressed modifier; an unknown key name
    // gives nullopt rather than a code made of modifiers alone.
    const Case cases[] = {
        {{true, false, false, false, "Backquote"}, 0x04000000 | 0x60},
        {{true, true, false, false, "KeyY"}, 0x04000000 | 0x08000000 | 'Y'},
        {{false, false, true, true, "Digit1"}, 0x02000000 | 0x10000000 | '1'},
        {{false, true, false, false, "F8"}, 0x08000000 | 0x01000037},
        {{true, false, false, false, "Space"}, 0x04000000 | 0x20},
        {{true, false, false, false, "NoSuchKey"}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(wayland::qt_key_code(c.keys), c.code) << c.keys.code;
}

}  // namespace
}  // namespace stashwell::linux_desktop
