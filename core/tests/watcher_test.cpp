// The watcher's threads against the in-memory desktop, in-process, so the
// thread sanitizer build sees the listener, the worker, the pools and the
// commands racing for real.
#include "capture/watcher.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "app.h"
#include "fake_platform.h"
#include "lib/commands.h"
#include "lib/setup.h"
#include "test_support.h"

namespace stashwell::testing {
namespace {

FakeClipboardContent text_copy(const std::string& text) {
    FakeClipboardContent content;
    content.text_units = FakeClipboardContent::units_of(text);
    return content;
}

Json call(App& app, const std::string& name, const Json& args) {
    std::promise<CommandResult> answer;
    auto future = answer.get_future();
    dispatch(app, name, args, [&](CommandResult r) { answer.set_value(std::move(r)); });
    auto result = future.get();
    EXPECT_TRUE(result.has_value()) << name << ": " << result.error();
    return result ? *result : Json();
}

TEST(Watcher, CopiesFromAnotherThreadLandWhileCommandsRun) {
    TempDir dir;
    FakePlatform platform(dir.path() / "data");
    App app(platform);
    ASSERT_TRUE(setup(app).has_value());

    std::thread other_app([&] {
        for (int i = 0; i < 20; ++i) {
            platform.clipboard().put(text_copy("copy " + std::to_string(i)));
            std::this_thread::sleep_for(std::chrono::milliseconds(i % 3 == 0 ? 120 : 5));
        }
    });
    // The UI thread keeps serving commands meanwhile, and pictures are
    // fetched on the pool.
    for (int i = 0; i < 20; ++i) {
        call(app, "list_items", Json{{"category", "text"}, {"limit", 10}, {"offset", 0}});
        call(app, "search_items", Json{{"query", "copy"}, {"limit", 10}});
        dispatch(app, "get_image", Json{{"id", i}}, [](CommandResult) {});
    }
    other_app.join();
    app.watcher->wait_settled();

    auto items = call(app, "list_items", Json{{"category", "text"}, {"limit", 100}, {"offset", 0}});
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items[0]["preview"], "copy 19");  // the last copy always gets its cycle
    EXPECT_LE(items.size(), 20u);               // bursts are coalesced
    int new_item_events = 0;
    for (const auto& e : platform.events()) new_item_events += e.name == "new-item";
    EXPECT_EQ(static_cast<std::size_t>(new_item_events), items.size());
}

}  // namespace
}  // namespace stashwell::testing
