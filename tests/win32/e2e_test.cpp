// End to end on Windows: the real setup over the Win32 backend, the listener
// thread, the capture worker and the SQLite shelf in a data folder whose name
// has spaces and non-Latin letters, against copies made by other_app.exe.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "app.h"
#include "lib/commands.h"
#include "lib/setup.h"
#include "win32_platform.h"
#include "win32_test_support.h"

namespace stashwell {
namespace {

using test::OtherApp;

std::string u8(std::u8string_view text) { return std::string(text.begin(), text.end()); }

class WindowsApp : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = test::test_folder(L"e2e") / L"Données de l'utilisateur 文件";
        platform_ = std::make_unique<Win32Platform>(Win32Options{.data_folder = folder_});
        platform_->set_event_sink([this](std::string_view name, const Json& payload) {
            std::lock_guard lock(events_mutex_);
            events_.push_back({std::string(name), payload});
        });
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
        // The listener calls into the application: stop it first, then the
        // UI loop, then the application's own threads.
        platform_->stop_clipboard_listener();
        platform_->request_quit(0);
        if (ui_.joinable()) ui_.join();
        app_.reset();
        platform_.reset();
    }

    Json call(const std::string& name, const Json& args = Json::object()) {
        std::promise<CommandResult> answer;
        auto future = answer.get_future();
        platform_->run_on_ui_thread(
            [&] { dispatch(*app_, name, args, [&](CommandResult r) { answer.set_value(std::move(r)); }); });
        auto result = future.get();
        EXPECT_TRUE(result) << name << ": " << result.error();
        return result ? *result : Json();
    }

    int count_events(const std::string& name) {
        std::lock_guard lock(events_mutex_);
        int n = 0;
        for (const auto& [event, payload] : events_) n += event == name;
        return n;
    }

    // Lets the other application copy and waits for the event the copy must
    // cause. The other application stays until the test step ends, so that
    // it can be found as the copy's owner.
    std::unique_ptr<OtherApp> copy_and_wait(std::vector<std::wstring> args, const std::string& event,
                                            std::wstring_view program = L"other_app.exe") {
        const int before = count_events(event);
        args.insert(args.end(), {L"--stay", L"30000"});
        auto other = std::make_unique<OtherApp>(std::move(args), program);
        EXPECT_TRUE(other->wait_ready());
        EXPECT_TRUE(test::eventually([&] { return count_events(event) > before; })) << "no " << event;
        return other;
    }

    std::vector<std::string> previews(const std::string& category) {
        std::vector<std::string> out;
        for (const auto& item : call("list_items", {{"category", category}, {"limit", 100}, {"offset", 0}}))
            out.push_back(item.at("preview").get<std::string>());
        return out;
    }

    std::filesystem::path folder_;
    std::unique_ptr<Win32Platform> platform_;
    std::unique_ptr<App> app_;
    std::thread ui_;
    std::mutex events_mutex_;
    std::vector<std::pair<std::string, Json>> events_;
};

TEST_F(WindowsApp, CapturesCopiesFromAnotherApplication) {
    EXPECT_TRUE(std::filesystem::exists(folder_ / L"stashwell.db"));
    copy_and_wait({L"--text", L"Grüße aus Köln"}, "new-item");
    copy_and_wait({L"--text", L"https://example.org/path"}, "new-item");
    copy_and_wait({L"--dib-hex", test::hex_of(test::bitmap_block(40, 4, -3))}, "new-item");
    copy_and_wait({L"--file", (folder_ / L"a b.txt").wstring(), L"--file", (folder_ / L"ß.png").wstring()}, "new-item");
    EXPECT_EQ(previews("text"), std::vector<std::string>{u8(u8"Grüße aus Köln")});
    EXPECT_EQ(previews("link"), std::vector<std::string>{"https://example.org/path"});
    EXPECT_EQ(previews("image"), std::vector<std::string>{"Image 4 x 3"});
    EXPECT_EQ(previews("file"), std::vector<std::string>{"a b.txt (+1 more)"});
}

TEST_F(WindowsApp, HonoursPrivacyMarksAndTheNeverCaptureList) {
    // A password manager's copy: counted for its owner, never stored.
    copy_and_wait({L"--text", L"hunter2", L"--mark", L"CanIncludeInClipboardHistory=0"}, "privacy-skip");
    EXPECT_EQ(call("privacy_skip_sources"), Json::array({Json::array({"other_app", 1})}));

    // An application on the never-capture list is dropped silently, while
    // another one is still captured. Each copy is complete before the next
    // program starts, so each has a cycle of its own.
    test::copy_other_app(L"sentinel_app.exe");
    call("set_never_capture", {{"appName", "other_app"}, {"never", true}});
    auto first = copy_and_wait({L"--text", L"first sentinel"}, "new-item", L"sentinel_app.exe");
    auto listed = std::make_unique<OtherApp>(
        std::vector<std::wstring>{L"--text", L"from a listed app", L"--stay", L"30000"});
    ASSERT_TRUE(listed->wait_ready());
    auto second = copy_and_wait({L"--text", L"second sentinel"}, "new-item", L"sentinel_app.exe");
    EXPECT_EQ(previews("text"), (std::vector<std::string>{"second sentinel", "first sentinel"}));
}

TEST_F(WindowsApp, CopyBackReachesOtherApplicationsAndAddsNoItem) {
    copy_and_wait({L"--text", L"Ünïcödé item"}, "new-item");
    copy_and_wait({L"--text", L"newer"}, "new-item");
    const Json items = call("list_items", {{"category", "text"}, {"limit", 10}, {"offset", 0}});
    ASSERT_EQ(items.size(), 2u);
    const int64_t older = items.at(1).at("id").get<int64_t>();

    const int new_items = count_events("new-item");
    EXPECT_EQ(call("copy_item", {{"id", older}}), Json());
    const auto blocks = test::read_clipboard_elsewhere();
    ASSERT_TRUE(blocks);
    ASSERT_TRUE(blocks->contains(13));  // CF_UNICODETEXT
    EXPECT_EQ(blocks->at(13), test::utf16le(u"Ünïcödé item", true));

    // The watcher saw the write and knew it as its own: after a later copy
    // from elsewhere has been stored, the copied-back text is not on the
    // shelf a second time.
    copy_and_wait({L"--text", L"latest"}, "new-item");
    EXPECT_EQ(count_events("new-item"), new_items + 1);
    EXPECT_EQ(previews("text"), (std::vector<std::string>{"latest", "newer", u8(u8"Ünïcödé item")}));
}

}  // namespace
}  // namespace stashwell
