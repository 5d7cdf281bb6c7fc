// Drag out on Windows: the real setup and shelf, the drag_out command, an
// OLE drag driven by synthetic mouse input, and a drop target in another
// program (other_app.exe --drop-target) that reports what it received.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include "app.h"
#include "lib/commands.h"
#include "lib/setup.h"
#include "win32_platform.h"
#include "win32_test_support.h"

namespace stashwell {
namespace {

using namespace std::chrono_literals;

void mouse(POINT at, DWORD buttons = 0) {
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dx = static_cast<LONG>(at.x * 65535 / (GetSystemMetrics(SM_CXSCREEN) - 1));
    input.mi.dy = static_cast<LONG>(at.y * 65535 / (GetSystemMetrics(SM_CYSCREEN) - 1));
    input.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | buttons;
    SendInput(1, &input, sizeof(input));
}

bool report_has(const std::filesystem::path& report, const std::string& line) {
    std::ifstream in(report);
    for (std::string got; std::getline(in, got);)
        if (got == line) return true;
    return false;
}

// A hand on the mouse: presses the left button at `from`, moves over `to` in
// small steps and keeps it moving there by a pixel until the drop target
// reports the drag coming in (the command reaches its drag only after the
// press, and an image item writes its file first: a fixed wait was too short
// on a loaded machine), then lets go there (or presses Escape instead).
class Hand {
public:
    Hand(POINT from, POINT to, std::filesystem::path report, bool escape = false) {
        mouse(from);
        mouse(from, MOUSEEVENTF_LEFTDOWN);
        thread_ = std::thread([=] {
            for (int step = 1; step <= 10; ++step) {
                mouse({from.x + (to.x - from.x) * step / 10, from.y + (to.y - from.y) * step / 10});
                std::this_thread::sleep_for(50ms);
            }
            const auto give_up = std::chrono::steady_clock::now() + 20s;
            for (int wiggle = 0; !report_has(report, "enter") && std::chrono::steady_clock::now() < give_up; ++wiggle) {
                mouse({to.x + wiggle % 2, to.y});
                std::this_thread::sleep_for(50ms);
            }
            std::this_thread::sleep_for(300ms);
            if (escape) {
                // Held for a while: the drag looks at the keys every 50 ms.
                INPUT key{};
                key.type = INPUT_KEYBOARD;
                key.ki.wVk = VK_ESCAPE;
                SendInput(1, &key, sizeof(INPUT));
                std::this_thread::sleep_for(300ms);
                key.ki.dwFlags = KEYEVENTF_KEYUP;
                SendInput(1, &key, sizeof(INPUT));
                std::this_thread::sleep_for(100ms);
            }
            mouse(to, MOUSEEVENTF_LEFTUP);
        });
    }
    ~Hand() { thread_.join(); }

private:
    std::thread thread_;
};

class DragOut : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = test::test_folder(L"dragout") / L"Données 文件";
        platform_ = std::make_unique<Win32Platform>(Win32Options{.data_folder = folder_});
        app_ = std::make_unique<App>(*platform_);
        std::promise<std::expected<void, std::string>> set_up;
        ui_ = std::thread([&] {
            auto status = platform_->run_ui_loop([&] { set_up.set_value(setup(*app_)); });
            if (!status) set_up.set_value(std::unexpected(status.error()));
        });
        auto result = set_up.get_future().get();
        ASSERT_TRUE(result) << result.error();
    }

    void TearDown() override {
        platform_->stop_clipboard_listener();
        platform_->request_quit(0);
        if (ui_.joinable()) ui_.join();
        app_.reset();
        platform_.reset();
    }

    CommandResult call(const std::string& name, const Json& args = Json::object()) {
        std::promise<CommandResult> answer;
        auto future = answer.get_future();
        platform_->run_on_ui_thread(
            [&] { dispatch(*app_, name, args, [&](CommandResult r) { answer.set_value(std::move(r)); }); });
        return future.get();
    }

    // The id of the newest item of `category` once the copy made by
    // other_app with `args` is on the shelf.
    int64_t copy_item(std::vector<std::wstring> args, const std::string& category) {
        const auto before = newest(category);
        EXPECT_EQ(test::run_other_app(std::move(args)), 0);
        int64_t id = -1;
        EXPECT_TRUE(test::eventually([&] {
            id = newest(category);
            return id != before;
        })) << "no new " << category << " item";
        return id;
    }

    int64_t newest(const std::string& category) {
        auto items = call("list_items", {{"category", category}, {"limit", 1}, {"offset", 0}});
        if (!items || items->empty()) return -1;
        return items->at(0).at("id").get<int64_t>();
    }

    // Drags item `id` onto a drop target in another program; answers the
    // command's result and the target's report, one line each.
    std::pair<CommandResult, std::vector<std::string>> drag_to_other_app(int64_t id, bool escape = false) {
        const auto report = folder_ / L"dropped.txt";
        std::filesystem::remove(report);
        test::OtherApp target({L"--drop-target", report.wstring(), L"--stay", L"30000"});
        EXPECT_TRUE(target.wait_ready());
        HWND window = FindWindowW(L"StashwellTestDropTarget", nullptr);
        EXPECT_NE(window, nullptr);
        RECT rect{};
        GetWindowRect(window, &rect);
        CommandResult result;
        {
            Hand hand({rect.left - 200, rect.top + 20}, {(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2},
                      report, escape);
            result = call("drag_out", {{"id", id}});
        }
        EXPECT_EQ(target.wait_exit(), 0);
        std::vector<std::string> lines;
        std::ifstream in(report);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return {result, lines};
    }

    std::string path_line(const std::filesystem::path& path) {
        const auto text = path.u8string();
        return "file " + std::string(text.begin(), text.end());
    }

    std::filesystem::path folder_;
    std::unique_ptr<Win32Platform> platform_;
    std::unique_ptr<App> app_;
    std::thread ui_;
};

TEST_F(DragOut, AnotherProgramReceivesTheFilesOfADraggedItem) {
    // A file item whose second file was deleted drags the two that remain,
    // as the same DROPFILES block the clipboard writer makes.
    const auto kept = folder_ / L"notes 1.txt";
    const auto gone = folder_ / L"gone.txt";
    const auto other = folder_ / L"Привет.png";
    for (const auto& path : {kept, gone, other}) std::ofstream(path) << "x";
    const int64_t files = copy_item({L"--file", kept.wstring(), L"--file", gone.wstring(), L"--file", other.wstring()}, "file");
    std::filesystem::remove(gone);

    auto [result, report] = drag_to_other_app(files);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, Json(nullptr));
    std::u16string list = kept.u16string() + u'\0' + other.u16string() + u'\0' + u'\0';
    std::vector<unsigned char> block = {20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
    const auto units = test::utf16le(list, false);
    block.insert(block.end(), units.begin(), units.end());
    std::string block_hex;
    for (wchar_t c : test::hex_of(block)) block_hex.push_back(static_cast<char>(c));
    EXPECT_EQ(report,
              (std::vector<std::string>{"enter", "effect 1", "block " + block_hex, path_line(kept), path_line(other)}));
}

TEST_F(DragOut, AnImageItemArrivesAsTheFileWrittenToTheDragCache) {
    const int64_t image = copy_item({L"--dib-hex", test::hex_of(test::bitmap_block(40, 40, 30))}, "image");
    auto [image_result, image_report] = drag_to_other_app(image);
    ASSERT_TRUE(image_result) << image_result.error();
    const auto written = folder_ / "drag-cache" / ("stashwell-" + std::to_string(image) + ".bmp");
    EXPECT_TRUE(std::filesystem::exists(written));
    ASSERT_EQ(image_report.size(), 4u) << ::testing::PrintToString(image_report);
    EXPECT_EQ(image_report[3], path_line(written));
}

TEST_F(DragOut, EscapeCancelsTheDragAndTheCommandStillEnds) {
    const auto path = folder_ / L"kept.txt";
    std::ofstream(path) << "x";
    const int64_t id = copy_item({L"--file", path.wstring()}, "file");
    auto [result, report] = drag_to_other_app(id, /*escape=*/true);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, Json(nullptr));
    // It reached the other program, which saw it leave and nothing dropped.
    EXPECT_EQ(report, (std::vector<std::string>{"enter", "leave"}));
}

TEST(FileDrag, NothingToDragIsRefusedWithoutCallingTheEnd) {
    Win32Platform platform(Win32Options{.data_folder = test::test_folder(L"dragout-empty")});
    int ends = 0;
    auto started = platform.start_file_drag({}, {}, [&](std::expected<void, std::string>) { ++ends; });
    EXPECT_FALSE(started);
    EXPECT_EQ(ends, 0);
}

}  // namespace
}  // namespace stashwell
