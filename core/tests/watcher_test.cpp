// The watcher's threads against the in-memory desktop, in-process, so the
// thread sanitizer build sees the listener, the worker, the pools and the
// commands racing for real.
#include "capture/watcher.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>

#include "app.h"
#include "capture/reading.h"
#include "fake_platform.h"
#include "lib/commands.h"
#include "lib/setup.h"
#include "test_support.h"

namespace stashwell::testing {
namespace {

// Content that offers only text, in the UTF-16 units the fake clipboard holds; files, bitmap,
// owner and marks stay unset.
FakeClipboardContent text_copy(const std::string& text) {
    FakeClipboardContent content;
    content.text_units = FakeClipboardContent::units_of(text);
    return content;
}

// Blocks this thread on the future until dispatch's callback hands over the result. A failed
// command is recorded as a test failure and yields a null Json, so the test carries on.
Json call(App& app, const std::string& name, const Json& args) {
    std::promise<CommandResult> answer;
    auto future = answer.get_future();
    dispatch(app, name, args, [&](CommandResult r) { answer.set_value(std::move(r)); });
    auto result = future.get();
    EXPECT_TRUE(result.has_value()) << name << ": " << result.error();
    return result ? *result : Json();
}

// Copies arrive from a second thread while this thread keeps issuing list, search and image
// commands, so the watcher and the command paths run at the same time.
TEST(Watcher, CopiesFromAnotherThreadLandWhileCommandsRun) {
    TempDir dir;
    FakePlatform platform(dir.path() / "data");
    App app(platform);
    ASSERT_TRUE(setup(app).has_value());

    std::thread other_app([&] {
        for (int i = 0; i < 20; ++i) {
            platform.clipboard().put(text_copy("copy " + std::to_string(i)));
            // Copies 0, 3, 6 … 18 are followed by a 120 ms pause and the others by 5 ms, so short
            // bursts of copies can fall within one watcher cycle.
            std::this_thread::sleep_for(std::chrono::milliseconds(i % 3 == 0 ? 120 : 5));
        }
    });
    // The UI thread keeps serving commands meanwhile, and pictures are
    // fetched on the pool.
    for (int i = 0; i < 20; ++i) {
        call(app, "list_items", Json{{"category", "text"}, {"limit", 10}, {"offset", 0}});
        call(app, "search_items", Json{{"query", "copy"}, {"limit", 10}});
        // The answer is ignored, so it does not matter whether an item with that id exists; only
        // the pool work the command starts is wanted.
        dispatch(app, "get_image", Json{{"id", i}}, [](CommandResult) {});
    }
    // The copier is joined before the wait, so that the wait covers the last copy too.
    other_app.join();
    app.watcher->wait_settled();

    auto items = call(app, "list_items", Json{{"category", "text"}, {"limit", 100}, {"offset", 0}});
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items[0]["preview"], "copy 19");  // the last copy always gets its cycle
    EXPECT_LE(items.size(), 20u);               // bursts are coalesced
    int new_item_events = 0;
    // Every stored row must match exactly one "new-item" event, so a copy merged into a burst
    // announces nothing.
    for (const auto& e : platform.events()) new_item_events += e.name == "new-item";
    EXPECT_EQ(static_cast<std::size_t>(new_item_events), items.size());
}

// Where the clipboard empties when its owner quits, the copy it held comes
// back from the shelf, but only a copy that is there as its category's
// newest item; and that adds no item.
TEST(Watcher, AnOwnerThatQuitsLeavesItsCapturedCopyOnTheClipboard) {
    // what names the case in failure messages; copy prepares the clipboard (and the shelf); kept
    // is the expected text after the owner quits.
    struct Case {
        const char* what;
        std::function<void(FakePlatform&, App&)> copy;
        std::optional<std::string> kept;  // text back on the clipboard; nothing: it stays empty
    };
    // Builds a copy step that puts the text as a normal, announced clipboard change.
    const auto put = [](const std::string& text) {
        return [text](FakePlatform& p, App&) { p.clipboard().put(text_copy(text)); };
    };
    const Case cases[] = {
        {"a captured text", put("kept after its owner quit"), "kept after its owner quit"},
        {"a copy equal to the newest text item",
         [](FakePlatform& p, App& app) {
             p.clipboard().put(text_copy("same again"));
             app.watcher->wait_settled();
             p.clipboard().put(text_copy("same again"));  // another owner, no new row
         },
         "same again"},
        {"a private copy",
         [](FakePlatform& p, App&) {
             auto content = text_copy("private copy");
             // The exclusion format, present without data, makes this a private copy; the case
             // expects the clipboard to stay empty once its owner quits.
             content.marks[std::string(k_exclude_format)] = std::nullopt;
             p.clipboard().put(content);
         },
         std::nullopt},
        {"a copy the guard refused", put("4111 1111 1111 1111"), std::nullopt},
        {"a copy deleted from the shelf",
         [](FakePlatform& p, App& app) {
             p.clipboard().put(text_copy("deleted before its owner quit"));
             app.watcher->wait_settled();
             auto items = call(app, "list_items", Json{{"category", "text"}, {"limit", 1}, {"offset", 0}});
             // Deleting the newest text row leaves the clipboard holding a copy that is no longer
             // on the shelf.
             call(app, "delete_item", Json{{"id", items[0]["id"]}});
         },
         std::nullopt},
        {"a copy that was never captured",
         [](FakePlatform& p, App&) { p.clipboard().replace_silently(text_copy("there before")); }, std::nullopt},
    };
    for (const auto& c : cases) {
        // Each case gets its own folder, platform and app, so rows from one case cannot affect
        // another.
        TempDir dir;
        FakePlatform platform(dir.path() / "data");
        App app(platform);
        ASSERT_TRUE(setup(app).has_value());
        c.copy(platform, app);
        app.watcher->wait_settled();
        // The rows are counted after the copy step, so the final check covers only what the quit
        // adds.
        const auto rows = call(app, "list_items", Json{{"category", "text"}, {"limit", 100}, {"offset", 0}}).size();

        // The clipboard's owner quits and the clipboard empties; the watcher then settles before
        // the check.
        platform.clipboard().owner_quits();
        app.watcher->wait_settled();
        const auto now = platform.clipboard().current();
        if (c.kept) {
            EXPECT_EQ(now.text_units, FakeClipboardContent::units_of(*c.kept)) << c.what;
        } else {
            EXPECT_TRUE(platform.clipboard().empty()) << c.what;
        }
        EXPECT_EQ(call(app, "list_items", Json{{"category", "text"}, {"limit", 100}, {"offset", 0}}).size(), rows)
            << c.what;
    }
}

// A captured file list returns after its owner quits as the same paths in the same order. The file
// category still holds one item.
TEST(Watcher, AQuitOwnersFileCopyComesBackAsFiles) {
    TempDir dir;
    FakePlatform platform(dir.path() / "data");
    App app(platform);
    ASSERT_TRUE(setup(app).has_value());
    FakeClipboardContent files;
    files.files = std::vector<std::string>{"/tmp/a b.txt", "/etc/hostname"};
    platform.clipboard().put(files);
    app.watcher->wait_settled();
    platform.clipboard().owner_quits();
    app.watcher->wait_settled();
    EXPECT_EQ(platform.clipboard().current().files, files.files);
    EXPECT_EQ(call(app, "list_items", Json{{"category", "file"}, {"limit", 10}, {"offset", 0}}).size(), 1u);
}

}  // namespace
}  // namespace stashwell::testing
