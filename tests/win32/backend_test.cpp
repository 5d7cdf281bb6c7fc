// The Windows backend against real Win32 (under Wine in CI) and a second
// process, other_app.exe, playing the other application.
#include <gtest/gtest.h>

#include "win32_internal.h"

#include <atomic>
#include <future>
#include <thread>

#include "capture/clip_content.h"
#include "capture/reading.h"
#include "win32_platform.h"
#include "win32_test_support.h"

namespace stashwell {
namespace {

using test::OtherApp;
using test::hex_of;
using test::utf16le;

using Outcome = std::expected<void, std::string>;

// Copies the UTF-8 bytes of a char8_t literal into a std::string unchanged, so u8 literals can be
// compared with the std::string text and paths that ClipContent holds.
std::string u8(std::u8string_view text) { return std::string(text.begin(), text.end()); }

// Opens the clipboard, trying for a while: the other application may still
// be closing it.
std::unique_ptr<ClipboardReader> open_for_test(Win32Platform& platform) {
    // The result of eventually is ignored: when the clipboard never opens in time the returned
    // pointer is null, and each caller checks for that.
    std::unique_ptr<ClipboardReader> reader;
    test::eventually([&] { return (reader = platform.open_clipboard()) != nullptr; });
    return reader;
}

// What one read produced: the privacy verdict and the content, both left at their defaults when
// the clipboard could not be opened.
struct Copied {
    bool marked = false;
    std::optional<ClipContent> content;
};

// The other application stays while the copy is read: when the owner of a
// copy ends, formats it offered without data are gone with it.
Copied copy_elsewhere_and_read(Win32Platform& platform, std::vector<std::wstring> args) {
    // --stay is appended after the case's own arguments, so each case runs one other application
    // that keeps its copy alive while it is read.
    args.insert(args.end(), {L"--stay", L"20000"});
    OtherApp other(std::move(args));
    EXPECT_TRUE(other.wait_ready());
    auto reader = open_for_test(platform);
    EXPECT_NE(reader, nullptr);
    // On failure both fields keep their defaults, so the caller's comparison fails on an empty
    // content instead of using a null reader.
    if (!reader) return {};
    Copied copied;
    // The mark and the content are both taken through the same open reader, which is destroyed
    // when the function returns.
    copied.marked = privacy_marked(*reader);
    copied.content = read_content(*reader);
    return copied;
}

// --- Reading --------------------------------------------------------------

struct ReadCase {
    // name labels the case in failure output through SCOPED_TRACE, args go to other_app.exe, and
    // expected is the content the backend must read.
    const char* name;
    std::vector<std::wstring> args;
    std::optional<ClipContent> expected;
};

// A text block without a terminating zero unit is not among these cases: Wine
// ends every text block it hands out with a zero unit (overwriting the last
// one), so it cannot reach the backend here. The core's classify tests read
// such a block directly.
TEST(Win32Read, FormatsByPrecedence) {
    // One block serves as both the hex argument and the expected image, so the image cases demand
    // an exact byte copy.
    const auto dib = test::bitmap_block(40, 3, -2);
    const std::wstring folder = L"C:\\Users\\Test User\\Données 文件";
    // The cases show the precedence the backend keeps: files over text, text over a bitmap, and
    // empty text falling back to the bitmap. utf16le's second argument adds a zero unit at the
    // end, as the 8-byte block for abc in the writing test shows. The odd-byte case passes five
    // bytes, two whole units plus one leftover byte that is dropped, so ab is read; the
    // embedded-zero literal gets an explicit length of 5 so the string keeps cd after the zero.
    const ReadCase cases[] = {
        {"ascii text", {L"--text", L"hello"}, ClipContent::of_text("hello")},
        {"non-Latin text", {L"--text", L"Grüße, 世界 \U0001F642"}, ClipContent::of_text(u8(u8"Grüße, 世界 🙂"))},
        {"text is cut at an embedded zero unit",
         {L"--text-hex", hex_of(utf16le(std::u16string(u"ab\0cd", 5), true))}, ClipContent::of_text("ab")},
        {"an unpaired surrogate becomes U+FFFD",
         {L"--text-hex", hex_of(utf16le(std::u16string(u"a\xD800" u"b"), true))},
         ClipContent::of_text(u8(u8"a\uFFFDb"))},
        {"an odd byte at the end is not half a unit", {L"--text-hex", L"6100620041"}, ClipContent::of_text("ab")},
        {"empty text falls back to the bitmap",
         {L"--text-hex", L"0000", L"--dib-hex", hex_of(dib)}, ClipContent::of_image(dib)},
        {"a bitmap, byte for byte", {L"--dib-hex", hex_of(dib)}, ClipContent::of_image(dib)},
        {"files with spaces and non-Latin names",
         {L"--file", folder + L"\\a b.txt", L"--file", folder + L"\\ß.png"},
         ClipContent::of_files({u8(u8"C:\\Users\\Test User\\Données 文件\\a b.txt"),
                                u8(u8"C:\\Users\\Test User\\Données 文件\\ß.png")})},
        {"files win over text", {L"--text", L"words", L"--file", L"C:\\x.txt"}, ClipContent::of_files({"C:\\x.txt"})},
        {"text wins over a bitmap", {L"--dib-hex", hex_of(dib), L"--text", L"caption"},
         ClipContent::of_text("caption")},
    };
    // One backend serves every case; each case starts and ends its own other application inside
    // copy_elsewhere_and_read.
    Win32Platform platform;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Copied copied = copy_elsewhere_and_read(platform, c.args);
        // No case here passes a mark, so none may read as marked.
        EXPECT_FALSE(copied.marked);
        EXPECT_EQ(copied.content, c.expected);
    }
}

TEST(Win32Read, VersionFiveBitmapAloneIsReadAsABitmap) {
    // Windows offers a plain bitmap made from the version-5 one; either way
    // the picture's size and pixels arrive.
    const auto v5 = test::bitmap_block(124, 2, 2);
    Win32Platform platform;
    const Copied copied = copy_elsewhere_and_read(platform, {L"--dibv5-hex", hex_of(v5)});
    ASSERT_TRUE(copied.content);
    ASSERT_EQ(copied.content->kind, ClipContent::Kind::image);
    const auto& got = copied.content->image;
    // The size check keeps both range comparisons below in bounds: bytes 4 to 11 at the front and
    // the last 16 bytes.
    ASSERT_GE(got.size(), 40u + 16u);
    EXPECT_TRUE(std::equal(got.begin() + 4, got.begin() + 12, v5.begin() + 4));  // width, height
    EXPECT_TRUE(std::equal(got.end() - 16, got.end(), v5.end() - 16));           // the four pixels
}

TEST(Win32Read, PrivacyMarks) {
    // The backend's mark format names are widened one char at a time into the wide strings that
    // other_app.exe takes as arguments.
    const std::wstring exclude(k_exclude_format.begin(), k_exclude_format.end());
    const std::wstring history(k_history_format.begin(), k_history_format.end());
    const std::wstring cloud(k_cloud_format.begin(), k_cloud_format.end());
    struct MarkCase {
        const char* name;
        std::vector<std::wstring> marks;
        bool marked;
    };
    // NAME=VALUE puts data under that format, NAME alone offers the format with no data, and
    // --mark-hex gives the data in hex. As the cases expect, the exclusion format marks with or
    // without data; the history format marks unless its data reads as allowed, so a missing or
    // too-short block marks; a cloud value of 0 marks even when history is allowed, while a
    // non-zero one such as 7 does not.
    const MarkCase cases[] = {
        {"exclusion format without data", {L"--mark", exclude}, true},
        {"exclusion format with data", {L"--mark", exclude + L"=1"}, true},
        {"history allowed is no mark", {L"--mark", history + L"=1"}, false},
        {"history forbidden", {L"--mark", history + L"=0"}, true},
        {"cloud forbidden", {L"--mark", history + L"=1", L"--mark", cloud + L"=0"}, true},
        {"both allowed", {L"--mark", history + L"=1", L"--mark", cloud + L"=7"}, false},
        {"history present without data", {L"--mark", history}, true},
        {"history block shorter than 4 bytes", {L"--mark-hex", history + L"=0100"}, true},
        {"no marks at all", {}, false},
    };
    Win32Platform platform;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::wstring> args = {L"--text", L"secret"};
        args.insert(args.end(), c.marks.begin(), c.marks.end());
        const Copied copied = copy_elsewhere_and_read(platform, args);
        EXPECT_EQ(copied.marked, c.marked);
        EXPECT_EQ(copied.content, ClipContent::of_text("secret"));  // reading is the caller's choice
    }
}

TEST(Win32Read, OwnerIsTheCopyingProgram) {
    Win32Platform platform;
    {
        OtherApp other({L"--text", L"owned", L"--stay", L"20000"});
        ASSERT_TRUE(other.wait_ready());
        // The owner is looked up while the other application still holds its copy;
        // source_application reduces the same path to the bare program name, other_app.
        const auto path = platform.clipboard_owner_path();
        ASSERT_TRUE(path);
        EXPECT_TRUE(path->ends_with("\\other_app.exe")) << *path;
        EXPECT_EQ(source_application(platform), "other_app");
    }
    // Its process has ended: the copy has no owner any more.
    EXPECT_TRUE(test::eventually([&] { return !platform.clipboard_owner_path(); }));
    // Our own writes open the clipboard without a window: no owner either.
    ASSERT_EQ(platform.write_clipboard_once(ClipContent::of_text("ours")), ClipboardWrite::written);
    EXPECT_EQ(platform.clipboard_owner_path(), std::nullopt);
}

// --- Listening ------------------------------------------------------------

TEST(Win32Listener, EachCopyElsewhereIsNotified) {
    // The listener calls back on its own thread, so the count is atomic.
    std::atomic<int> changes{0};
    Win32Platform platform;
    ASSERT_TRUE(platform.start_clipboard_listener([&] { ++changes; }));
    EXPECT_FALSE(platform.start_clipboard_listener([] {}));  // one listener per backend
    // Counts are compared with a snapshot taken before each copy and only need to grow, so earlier
    // notifications, or more than one per copy, do not fail the test.
    const int before = changes.load();
    ASSERT_EQ(test::run_other_app({L"--text", L"one"}), 0);
    EXPECT_TRUE(test::eventually([&] { return changes.load() > before; }));
    const int after_one = changes.load();
    ASSERT_EQ(test::run_other_app({L"--text", L"two"}), 0);
    EXPECT_TRUE(test::eventually([&] { return changes.load() > after_one; }));
}

TEST(Win32Listener, StopsWithItsBackend) {
    // A second backend in the same process registers the same window class
    // again and still listens; the first one's thread ended with it.
    for (int round = 0; round < 2; ++round) {
        // The counter is declared inside the loop, so each round counts from zero and its lambda
        // captures that round's counter.
        std::atomic<int> changes{0};
        Win32Platform platform;
        ASSERT_TRUE(platform.start_clipboard_listener([&] { ++changes; }));
        ASSERT_EQ(test::run_other_app({L"--text", L"round"}), 0);
        EXPECT_TRUE(test::eventually([&] { return changes.load() > 0; })) << "round " << round;
    }
}

// --- Writing --------------------------------------------------------------

TEST(Win32Write, BlocksAreExactlyTheirData) {
    // The expected file block: a fixed 20-byte header copied as given, then each path as
    // zero-terminated UTF-16LE, then an empty string whose single zero unit closes the list.
    const auto dib = test::bitmap_block(40, 2, 2);
    std::vector<unsigned char> drop = {20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
    for (auto part : {utf16le(u"C:\\a b\\ü.txt", true), utf16le(u"D:\\文件", true), utf16le(u"", true)})
        drop.insert(drop.end(), part.begin(), part.end());
    struct WriteCase {
        const char* name;
        ClipContent content;
        unsigned format;
        std::vector<unsigned char> block;
    };
    // Each case gives the one format its content must be written in and the exact bytes of that
    // block; text is UTF-16LE with one closing zero unit, so the emoji in the second case becomes
    // a surrogate pair.
    const WriteCase cases[] = {
        {"three letters are 8 bytes", ClipContent::of_text("abc"), CF_UNICODETEXT,
         {'a', 0, 'b', 0, 'c', 0, 0, 0}},
        {"non-Latin text", ClipContent::of_text(u8(u8"ÿ€😀")), CF_UNICODETEXT, utf16le(u"ÿ€😀", true)},
        {"a bitmap unchanged", ClipContent::of_image(dib), CF_DIB, dib},
        {"a file list", ClipContent::of_files({u8(u8"C:\\a b\\ü.txt"), u8(u8"D:\\文件")}), CF_HDROP, drop},
    };
    Win32Platform platform;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The raw blocks are then fetched by test::read_clipboard_elsewhere as a map from format
        // number to bytes.
        ASSERT_EQ(platform.write_clipboard_once(c.content), ClipboardWrite::written);
        const auto blocks = test::read_clipboard_elsewhere();
        ASSERT_TRUE(blocks);
        ASSERT_TRUE(blocks->contains(c.format));
        EXPECT_EQ(blocks->at(c.format), c.block);
        // Exactly one format was put: nothing else of ours is there.
        for (unsigned other : {unsigned(CF_UNICODETEXT), unsigned(CF_DIB), unsigned(CF_HDROP)})
            if (other != c.format) {
                EXPECT_FALSE(blocks->contains(other)) << "format " << other;
            }
        // And it reads back as the same content.
        auto reader = open_for_test(platform);
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(read_content(*reader), c.content);
    }
}

// An image of zero bytes is answered with refused rather than written or busy.
TEST(Win32Write, EmptyBitmapIsRefused) {
    Win32Platform platform;
    EXPECT_EQ(platform.write_clipboard_once(ClipContent::of_image({})), ClipboardWrite::refused);
}

// While another process holds the clipboard open, open_clipboard gives null and a write reports
// busy; once the holder ends, a write succeeds again within the retry window and its text reads
// back.
TEST(Win32Clipboard, HeldElsewhereIsBusyUntilLetGo) {
    Win32Platform platform;
    {
        OtherApp holder({L"--text", L"held", L"--hold", L"20000"});
        ASSERT_TRUE(holder.wait_ready());
        EXPECT_EQ(platform.open_clipboard(), nullptr);
        EXPECT_EQ(platform.write_clipboard_once(ClipContent::of_text("blocked")), ClipboardWrite::busy);
    }
    EXPECT_TRUE(test::eventually(
        [&] { return platform.write_clipboard_once(ClipContent::of_text("free")) == ClipboardWrite::written; }));
    auto reader = open_for_test(platform);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(read_content(*reader), ClipContent::of_text("free"));
}

// --- The UI thread: hot keys and the tray ------------------------------------

// Runs the backend's UI loop on a thread of its own for one test.
class UiLoop {
public:
    // The constructor starts run_ui_loop on a thread of its own, then blocks on an empty task so
    // on_ui is never called before the loop runs. The destructor has to ask the loop to quit
    // before joining, or the join would wait forever.
    explicit UiLoop(Win32Platform& platform) : platform_(platform) {
        thread_ = std::thread([this] { status_ = platform_.run_ui_loop(nullptr); });
        platform_.run_on_ui_thread([] {});  // returns once the loop runs
    }
    ~UiLoop() {
        platform_.request_quit(0);
        thread_.join();
    }
    template <class T>
    T on_ui(std::function<T()> task) {
        std::optional<T> result;
        platform_.run_on_ui_thread([&] { result = task(); });
        return *result;
    }

private:
    Win32Platform& platform_;
    std::thread thread_;
    // Receives run_ui_loop's result when the loop's thread ends.
    std::expected<int, std::string> status_ = 0;
};

// The combination used by the shortcut tests; the hold test has the other application register the
// same one as modifier mask 0x3 with VK_F9.
const KeyCombination k_ctrl_alt_f9{.control = true, .alt = true, .code = "F9"};

TEST(Win32Shortcut, PressRunsTheHandlerOnTheUiThread) {
    Win32Platform platform;
    UiLoop loop(platform);
    std::atomic<int> presses{0};
    std::atomic<bool> on_ui{false};
    // The UI thread's id is taken on that thread so the handler can tell whether it runs there.
    const DWORD ui_thread = loop.on_ui<DWORD>([] { return GetCurrentThreadId(); });
    // Registration is also made through on_ui, on the UI thread.
    auto registered = loop.on_ui<Outcome>([&] {
        return platform.register_shortcut(k_ctrl_alt_f9, [&] {
            on_ui = GetCurrentThreadId() == ui_thread;
            ++presses;
        });
    });
    ASSERT_TRUE(registered) << registered.error();
    // Each pair is a key code and whether it is a key-up: three keys go down in order and come up
    // in reverse, the third being 0x78, the VK_F9 of the hold test.
    ASSERT_TRUE(platform.send_keys({{0x11, false}, {0x12, false}, {0x78, false}, {0x78, true}, {0x12, true}, {0x11, true}}));
    EXPECT_TRUE(test::eventually([&] { return presses.load() == 1; }));
    EXPECT_TRUE(on_ui.load());
    // Unregistered, a press does nothing.
    ASSERT_TRUE(loop.on_ui<Outcome>([&] { return platform.unregister_all_shortcuts(); }));
    ASSERT_TRUE(platform.send_keys({{0x11, false}, {0x12, false}, {0x78, false}, {0x78, true}, {0x12, true}, {0x11, true}}));
    loop.on_ui<int>([] { return 0; });  // the loop has seen the keys
    // Checked only after that task has run, a late handler call for the second press could not
    // slip past the check.
    EXPECT_EQ(presses.load(), 1);
}

TEST(Win32Shortcut, HeldByAnotherApplication) {
    Win32Platform platform;
    UiLoop loop(platform);
    // Each call registers on the UI thread and returns the outcome; it is called again after the
    // holder ends.
    auto register_f9 = [&] {
        return loop.on_ui<Outcome>(
            [&] { return platform.register_shortcut(k_ctrl_alt_f9, [] {}); });
    };
    {
        OtherApp holder({L"--hotkey", L"0x3", L"0x78", L"--stay", L"20000"});  // MOD_CONTROL|MOD_ALT, VK_F9
        ASSERT_TRUE(holder.wait_ready());
        auto taken = register_f9();
        ASSERT_FALSE(taken);
        // The refusal must carry this phrase in its error text.
        EXPECT_NE(taken.error().find("held by another application"), std::string::npos) << taken.error();
    }
    // Once the other application has ended, the combination is free.
    EXPECT_TRUE(test::eventually([&] { return register_f9().has_value(); }));
}

TEST(Win32Shortcut, UnknownKeyIsRefused) {
    Win32Platform platform;
    UiLoop loop(platform);
    // An unknown key code is refused with this exact text, quoting the name unchanged.
    auto result = loop.on_ui<Outcome>(
        [&] { return platform.register_shortcut({.control = true, .code = "NoSuchKey"}, [] {}); });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "unknown key: NoSuchKey");
}

TEST(Win32UiThread, TasksRunInOrderAndQuitEndsTheLoop) {
    Win32Platform platform;
    std::vector<int> order;
    std::promise<void> started;
    std::expected<int, std::string> status = -1;
    // run_ui_loop is given a callback that fulfils the promise, so the posts below reach a running
    // loop.
    std::thread ui([&] { status = platform.run_ui_loop([&] { started.set_value(); }); });
    started.get_future().get();
    // post_to_ui_thread only queues; run_on_ui_thread waits for its task, so 99 landing after 0 to
    // 4 shows the queue keeps order and that the five posted tasks had run before it returned.
    for (int i = 0; i < 5; ++i) platform.post_to_ui_thread([&order, i] { order.push_back(i); });
    platform.run_on_ui_thread([&] { order.push_back(99); });
    // From the UI thread itself, run_on_ui_thread runs at once.
    platform.run_on_ui_thread([&] { platform.run_on_ui_thread([&] { order.push_back(100); }); });
    // The value passed to request_quit becomes the loop's result, checked as 7 below.
    platform.request_quit(7);
    ui.join();
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 7);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 99, 100}));
    // After the loop, nothing is queued and nobody waits forever.
    platform.run_on_ui_thread([&] { order.push_back(-1); });
    EXPECT_EQ(order.size(), 7u);
}

TEST(Win32Tray, MenuAndClicksReachTheHandlers) {
    Win32Platform platform;
    UiLoop loop(platform);
    // chosen and clicks need no atomics: the handlers run on the UI thread, and they are read only
    // after the empty on_ui task has waited for it.
    std::vector<std::string> chosen;
    int clicks = 0;
    // Two by two pixels at four bytes each make 16 bytes; the three-byte image further down falls
    // short of that and is refused.
    RgbaImage glyph{2, 2, std::vector<unsigned char>(16, 0x80)};
    auto created = loop.on_ui<Outcome>([&] {
        return platform.create_tray("Stashwell", {{"show", "Show"}, {"pause", "Pause"}, {"quit", "Quit"}}, glyph,
                                    [&](const std::string& id) { chosen.push_back(id); }, [&] { ++clicks; });
    });
    ASSERT_TRUE(created) << created.error();
    EXPECT_TRUE(platform.has_tray());
    // The backend's window is found by its class, so messages can be sent to it as the
    // notification area would send them.
    HWND window = FindWindowW(k_ui_window_class, nullptr);
    ASSERT_NE(window, nullptr);
    // What the notification area sends: a left button going up, a menu
    // choice (the items' commands are 1, 2, 3 in order).
    SendMessageW(window, k_msg_tray, 0, WM_LBUTTONUP);
    // A left button going down is not a click; only the release counts, hence exactly one click.
    SendMessageW(window, k_msg_tray, 0, WM_LBUTTONDOWN);
    SendMessageW(window, WM_COMMAND, 2, 0);
    SendMessageW(window, WM_COMMAND, 3, 0);
    SendMessageW(window, WM_COMMAND, 9, 0);  // not ours
    loop.on_ui<int>([] { return 0; });
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(chosen, (std::vector<std::string>{"pause", "quit"}));

    // Item text is changed by item id; an id that no item has fails.
    EXPECT_TRUE(loop.on_ui<Outcome>([&] { return platform.set_tray_item_text("pause", "Resume now"); }));
    EXPECT_FALSE(loop.on_ui<Outcome>([&] { return platform.set_tray_item_text("nope", "x"); }));
    EXPECT_TRUE(loop.on_ui<Outcome>([&] { return platform.set_tray_image(glyph); }));
    EXPECT_FALSE(loop.on_ui<Outcome>(
        [&] { return platform.set_tray_image(RgbaImage{2, 2, {1, 2, 3}}); }));  // pixels missing
}

// --- The registry, the installation and the data folder ------------------------

constexpr wchar_t k_run[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
// Run holds the sign-in command; StartupApproved\Run holds a value under the same name that can
// switch it off.
constexpr wchar_t k_approved[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

// Deletes the Run value and the whole approval key in both hives, ignoring failures, so each case
// starts from nothing.
void clear_sign_in_state() {
    for (HKEY hive : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        RegDeleteKeyValueW(hive, k_run, L"Stashwell");
        RegDeleteKeyW(hive, k_approved);
    }
}

// Writes the Run value as a quoted program path; the byte size includes the terminating zero.
void set_run(HKEY hive) {
    const std::wstring data = L"\"C:\\Program Files\\Stashwell\\stashwell.exe\"";
    ASSERT_EQ(RegSetKeyValueW(hive, k_run, L"Stashwell", REG_SZ, data.c_str(),
                              static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
}

void set_approval(HKEY hive, const std::vector<unsigned char>& bytes) {
    ASSERT_EQ(RegSetKeyValueW(hive, k_approved, L"Stashwell", REG_BINARY, bytes.data(), static_cast<DWORD>(bytes.size())),
              ERROR_SUCCESS);
}

// Reads the Stashwell value, of any type, in two calls, first for its size and then for its data,
// trimming to the size the second call reports; a missing value or a failed read gives nullopt.
std::optional<std::vector<unsigned char>> read_value(HKEY hive, const wchar_t* key) {
    DWORD size = 0;
    if (RegGetValueW(hive, key, L"Stashwell", RRF_RT_ANY, nullptr, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
    std::vector<unsigned char> bytes(size);
    if (RegGetValueW(hive, key, L"Stashwell", RRF_RT_ANY, nullptr, bytes.data(), &size) != ERROR_SUCCESS)
        return std::nullopt;
    bytes.resize(size);
    return bytes;
}

// True when the key can be opened for reading; the handle is closed at once.
bool key_exists(HKEY hive, const wchar_t* key) {
    HKEY opened = nullptr;
    if (RegOpenKeyExW(hive, key, 0, KEY_READ, &opened) != ERROR_SUCCESS) return false;
    RegCloseKey(opened);
    return true;
}

// k_approved_bytes is what enabling writes over a switched-off approval, as checked below;
// k_switched_off is a value the backend reads as off.
const std::vector<unsigned char> k_approved_bytes{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
const std::vector<unsigned char> k_switched_off{3, 0, 0, 0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};

TEST(Win32SignIn, EnabledFollowsTheRunValueAndItsApproval) {
    struct Case {
        const char* name;
        std::optional<HKEY> run;
        std::optional<std::pair<HKEY, std::vector<unsigned char>>> approval;
        bool enabled;
    };
    // As the cases expect: with no Run value the entry is off; a Run value in either hive is on
    // unless an approval value switches it off. The first byte alone never does, a value of at
    // least 8 bytes with a later non-zero byte does, and one shorter than 8 bytes approves. The
    // machine hive's approval applies to the user's entry too.
    const Case cases[] = {
        {"no entry", std::nullopt, std::nullopt, false},
        {"user entry, no approval key", HKEY_CURRENT_USER, std::nullopt, true},
        {"machine entry only", HKEY_LOCAL_MACHINE, std::nullopt, true},
        {"approved", HKEY_CURRENT_USER, std::pair{HKEY_CURRENT_USER, k_approved_bytes}, true},
        {"switched off by the user", HKEY_CURRENT_USER, std::pair{HKEY_CURRENT_USER, k_switched_off}, false},
        {"only the last byte set", HKEY_CURRENT_USER,
         std::pair{HKEY_CURRENT_USER, std::vector<unsigned char>{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}}, false},
        {"a first byte alone does not switch off", HKEY_CURRENT_USER,
         std::pair{HKEY_CURRENT_USER, std::vector<unsigned char>{3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}, true},
        {"exactly 8 bytes, not zero", HKEY_CURRENT_USER,
         std::pair{HKEY_CURRENT_USER, std::vector<unsigned char>{0, 0, 0, 0, 0, 0, 0, 9}}, false},
        {"shorter than 8 bytes approves", HKEY_CURRENT_USER,
         std::pair{HKEY_CURRENT_USER, std::vector<unsigned char>(7, 0xFF)}, true},
        {"the machine's approval switches the user's entry off", HKEY_CURRENT_USER,
         std::pair{HKEY_LOCAL_MACHINE, k_switched_off}, false},
    };
    Win32Platform platform;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // State is cleared before every case and again after the loop, so no case sees another's
        // values.
        clear_sign_in_state();
        if (c.run) set_run(*c.run);
        if (c.approval) set_approval(c.approval->first, c.approval->second);
        auto enabled = platform.sign_in_entry_enabled();
        ASSERT_TRUE(enabled) << enabled.error();
        EXPECT_EQ(*enabled, c.enabled);
    }
    clear_sign_in_state();
}

TEST(Win32SignIn, EnableWritesTheQuotedProgramAndApprovesOnlyExistingKeys) {
    Win32Platform platform;
    clear_sign_in_state();
    ASSERT_TRUE(platform.enable_sign_in_entry());
    const auto run = read_value(HKEY_CURRENT_USER, k_run);
    ASSERT_TRUE(run);
    // The REG_SZ bytes are read as wide characters and trailing zeros are dropped before
    // comparing.
    std::wstring command(reinterpret_cast<const wchar_t*>(run->data()), run->size() / sizeof(wchar_t));
    while (!command.empty() && command.back() == L'\0') command.pop_back();
    wchar_t exe[MAX_PATH * 4];
    // The expected command is the running test program's own path in quotes.
    GetModuleFileNameW(nullptr, exe, MAX_PATH * 4);
    EXPECT_EQ(command, L"\"" + std::wstring(exe) + L"\"");
    EXPECT_FALSE(key_exists(HKEY_CURRENT_USER, k_approved));  // a missing key is not created
    EXPECT_EQ(platform.sign_in_entry_enabled(), true);

    // The user had switched it off: enabling approves it again.
    set_approval(HKEY_CURRENT_USER, k_switched_off);
    EXPECT_EQ(platform.sign_in_entry_enabled(), false);
    ASSERT_TRUE(platform.enable_sign_in_entry());
    // Over an existing approval, enabling writes k_approved_bytes.
    EXPECT_EQ(read_value(HKEY_CURRENT_USER, k_approved), k_approved_bytes);
    EXPECT_EQ(platform.sign_in_entry_enabled(), true);
    clear_sign_in_state();
}

TEST(Win32SignIn, DisableRemovesBothHivesAndLeavesTheApproval) {
    Win32Platform platform;
    clear_sign_in_state();
    set_run(HKEY_CURRENT_USER);
    set_run(HKEY_LOCAL_MACHINE);
    set_approval(HKEY_CURRENT_USER, k_approved_bytes);
    // Disabling removes the Run value from both hives and keeps the approval value as it was.
    ASSERT_TRUE(platform.disable_sign_in_entry());
    EXPECT_FALSE(read_value(HKEY_CURRENT_USER, k_run));
    EXPECT_FALSE(read_value(HKEY_LOCAL_MACHINE, k_run));
    EXPECT_EQ(read_value(HKEY_CURRENT_USER, k_approved), k_approved_bytes);
    EXPECT_EQ(platform.sign_in_entry_enabled(), false);
    // Nothing there to remove is no error.
    EXPECT_TRUE(platform.disable_sign_in_entry());
    clear_sign_in_state();
}

TEST(Win32Theme, LightOnlyForTheDwordOne) {
    constexpr wchar_t key[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
    constexpr wchar_t name[] = L"SystemUsesLightTheme";
    struct Case {
        const char* name;
        std::optional<DWORD> dword;
        const wchar_t* text;
        bool light;
    };
    // Only a REG_DWORD of exactly 1 counts as light; 0, 2, a missing value and the string 1 all
    // read as not light.
    const Case cases[] = {
        {"one", 1, nullptr, true},   {"zero", 0, nullptr, false},       {"two", 2, nullptr, false},
        {"missing", std::nullopt, nullptr, false}, {"a string one", std::nullopt, L"1", false},
    };
    Win32Platform platform;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RegDeleteKeyValueW(HKEY_CURRENT_USER, key, name);
        if (c.dword) {
            ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key, name, REG_DWORD, &*c.dword, sizeof(DWORD)), ERROR_SUCCESS);
        }
        if (c.text) {
            // The 4 bytes hold L"1" and its terminating zero.
            ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key, name, REG_SZ, c.text, 4), ERROR_SUCCESS);
        }
        EXPECT_EQ(platform.light_theme(), c.light);
    }
    RegDeleteKeyValueW(HKEY_CURRENT_USER, key, name);
}

TEST(Win32Installation, UnpackagedWithTheRoamingDataFolder) {
    Win32Platform platform;
    // Unpackaged, the default data folder is com.quillmoorworks.stashwell under APPDATA; a folder
    // given in Win32Options replaces it unchanged.
    EXPECT_EQ(platform.package_kind(), PackageKind::none);
    auto folder = platform.data_folder();
    ASSERT_TRUE(folder);
    wchar_t appdata[MAX_PATH * 4];
    ASSERT_GT(GetEnvironmentVariableW(L"APPDATA", appdata, MAX_PATH * 4), 0u);
    EXPECT_EQ(*folder, std::filesystem::path(appdata) / L"com.quillmoorworks.stashwell");
    Win32Platform chosen(Win32Options{.data_folder = std::filesystem::path(L"D:\\élan vital")});
    EXPECT_EQ(chosen.data_folder(), std::filesystem::path(L"D:\\élan vital"));
}

TEST(Win32Installation, WhatThisBuildCannotDoSaysSo) {
    Win32Platform platform;
    // Without a window, each window operation below returns an error starting with the prefix
    // checked at the end.
    EXPECT_FALSE(platform.has_window());
    EXPECT_EQ(platform.window_handle(), std::nullopt);
    std::vector<std::string> errors;
    // keep asserts that a result is an error and collects its text for the shared prefix check.
    auto keep = [&](const auto& result) {
        ASSERT_FALSE(result);
        errors.push_back(result.error());
    };
    keep(platform.window_visible());
    keep(platform.window_minimized());
    keep(platform.show_window());
    keep(platform.hide_window());
    keep(platform.minimize_window());
    keep(platform.unminimize_window());
    keep(platform.focus_window());
    for (const auto& error : errors) EXPECT_TRUE(error.starts_with("not available in this build: ")) << error;
}

TEST(Win32Clock, UnixSecondsNow) {
    Win32Platform platform;
    const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count();
    // now_unix must fall between the clock read just before and five seconds after it, allowing
    // for a slow run.
    const int64_t now = platform.now_unix();
    EXPECT_GE(now, before);
    EXPECT_LE(now, before + 5);
}

}  // namespace
}  // namespace stashwell
