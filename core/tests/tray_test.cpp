/*
 * Tests the tray. It covers how the icon is dimmed while capture is paused, which glyph is chosen
 * for the desktop theme, labels whose lock has been marked by a throw, and a timed pause ending on
 * another thread. The Tray fixture builds a scratch folder, a fake desktop whose clock moves only
 * by hand, and an App over them, and creates the tray in SetUp. Its helpers read item texts and
 * the icon's strongest alpha from the fake desktop, and send commands through dispatch. The
 * fixture's members are built in declaration order (folder, desktop, App) and torn down in
 * reverse.
 */
#include "tray/tray.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app.h"
#include "capture/gates.h"
#include "fake_platform.h"
#include "lib/commands.h"
#include "test_support.h"

namespace stashwell {
namespace {

// The dimmed alpha is the alpha times two, divided by five and rounded down: 255 gives 510/5 =
// 102, 3 gives 6/5 = 1, 128 gives 256/5 = 51 and 254 gives 508/5 = 101. The colour bytes must come
// through unchanged.
TEST(DimForPause, TwoFifthsOfEachAlphaRoundedDownColoursKept) {
    const struct {
        unsigned char alpha, dimmed;
    } cases[] = {{255, 102}, {1, 0}, {0, 0}, {2, 0}, {3, 1}, {5, 2}, {128, 51}, {254, 101}};
    for (const auto& c : cases) {
        // A one-pixel image whose four bytes are red, green, blue and alpha.
        RgbaImage image{1, 1, {10, 200, 255, c.alpha}};
        dim_for_pause(image);
        EXPECT_EQ(image.pixels, (std::vector<unsigned char>{10, 200, 255, c.dimmed})) << int(c.alpha);
    }
}

// A clock that moves only when the test moves it.
class StillClockDesktop : public FakePlatform {
public:
    using FakePlatform::FakePlatform;
    // The clock is atomic because the pause expiry thread reads it while the test thread advances
    // it.
    int64_t now_unix() override { return clock_.load(); }
    void advance(int64_t seconds) { clock_ += seconds; }

private:
    std::atomic<int64_t> clock_{1'700'000'000};
};

class Tray : public ::testing::Test {
protected:
    // Every Tray test starts with a created tray. If creation fails, SetUp stops before the test
    // body runs.
    void SetUp() override { ASSERT_TRUE(create_tray(app).has_value()); }

    // Gives a fixed placeholder text when no item has the id, so a missing item fails the
    // comparison with a readable value.
    std::string item(const std::string& id) {
        return desktop.with_desktop([&](FakePlatform::Desktop& d) {
            for (const auto& i : d.tray_items)
                if (i.id == id) return i.text;
            return std::string("(no item)");
        });
    }
    // Scans the alpha byte of each pixel (every fourth byte, starting at index 3) and keeps the
    // largest. It answers -1 when there is no image. In these tests, 102 means the full-opacity
    // icon has been dimmed and 255 means it has not.
    int max_alpha() {
        return desktop.with_desktop([](FakePlatform::Desktop& d) {
            int most = -1;
            if (d.tray_image)
                for (std::size_t i = 3; i < d.tray_image->pixels.size(); i += 4)
                    most = std::max<int>(most, d.tray_image->pixels[i]);
            return most;
        });
    }
    // The result is read as soon as dispatch returns, so only a callback run before that is seen.
    // Otherwise the preset "no answer" error comes back.
    CommandResult call(std::string_view name, const Json& args) {
        CommandResult out = std::unexpected(std::string("no answer"));
        dispatch(app, name, args, [&](CommandResult r) { out = std::move(r); });
        return out;
    }
    // Takes the labels lock and throws while holding it. The tests that use this need labels to
    // report marked() afterwards, and the assertion checks that.
    void poison_labels() {
        try {
            auto held = app.tray->labels.lock();
            throw std::runtime_error("failed inside");
        } catch (const std::runtime_error&) {
        }
        ASSERT_TRUE(app.tray->labels.marked());
    }

    testing::TempDir dir;
    StillClockDesktop desktop{dir.path()};
    App app{desktop};
};

// The lambda switches the fake theme, renders the icon and checks that it is 32 by 32 with four
// bytes per pixel. It answers the red byte of the first fully opaque pixel, or -1.
TEST_F(Tray, ThemePicksTheGlyphThatStandsOut) {
    // The first opaque pixel's red channel: the light glyph is near white,
    // the dark one near black.
    auto red = [&](bool light_theme) {
        desktop.with_desktop([&](FakePlatform::Desktop& d) { d.light_theme = light_theme; });
        auto image = tray_icon_image(app);
        EXPECT_TRUE(image.has_value());
        if (!image) return -1;
        EXPECT_EQ(image->width, 32u);
        EXPECT_EQ(image->pixels.size(), 32u * 32u * 4u);
        for (std::size_t i = 0; i < image->pixels.size(); i += 4)
            if (image->pixels[i + 3] == 255) return int(image->pixels[i]);
        return -1;
    };
    // A dark theme (light_theme false) must give the light glyph, and a light theme the dark one.
    EXPECT_GT(red(false), 200);
    EXPECT_LT(red(true), 100);
}

// After the lock is marked, the pause item keeps its default text, even after set_tray_labels
// supplies a new one. The show and quit items take their new texts, and the indefinite pause (-1
// minutes) still dims the icon to alpha 102.
TEST_F(Tray, MarkedLabelsKeepThePauseTextButTheIconAndOtherItemsFollow) {
    poison_labels();
    set_pause_minutes(app, -1);
    EXPECT_EQ(item("pause"), "Pause until I resume");
    EXPECT_EQ(max_alpha(), 102);

    auto answer = call("set_tray_labels", {{"show", "Mostrar"}, {"quit", "Salir"}, {"pause", "Pausar"}, {"resume", "Reanudar"}});
    // The command succeeds even though the pause label it carried is not applied.
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(item("show"), "Mostrar");
    EXPECT_EQ(item("quit"), "Salir");
    EXPECT_EQ(item("pause"), "Pause until I resume");
}

TEST_F(Tray, EndOfATimedPauseIsQueuedForTheUiThreadAndHarmlessOnceTheAppIsGone) {
    std::mutex mutex;
    std::deque<std::function<void()>> queued;
    // The poster only queues tasks, so the test decides when "UI thread" work runs and can check
    // the state before and after.
    desktop.set_ui_poster([&](std::function<void()> task) {
        std::lock_guard lock(mutex);
        queued.push_back(std::move(task));
    });
    auto queued_count = [&] {
        std::lock_guard lock(mutex);
        return queued.size();
    };
    // Waits in real time, generously, for the expiry thread to queue its
    // refresh.
    auto wait_queued = [&](std::size_t n) {
        // At most 500 waits of 20 ms, about ten seconds, before the count is compared one last
        // time.
        for (int i = 0; i < 500 && queued_count() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return queued_count() == n;
    };
    // The task is moved out under the lock and run after releasing it. A task that posts again
    // would otherwise block on the same non-recursive mutex.
    auto run_first = [&] {
        std::function<void()> task;
        {
            std::lock_guard lock(mutex);
            task = std::move(queued.front());
            queued.pop_front();
        }
        task();
    };

    set_pause_minutes(app, 1);  // from the UI thread: at once
    EXPECT_EQ(item("pause"), "Resume now");
    EXPECT_EQ(max_alpha(), 102);

    // 62 seconds is past the one-minute pause, so the expiry thread sees it as ended.
    desktop.advance(62);
    ASSERT_TRUE(wait_queued(1));
    // Nothing changed on the expiry thread itself.
    EXPECT_EQ(item("pause"), "Resume now");
    // Running the queued refresh is what changes the tray: the pause item returns to its idle text
    // and the icon to full alpha.
    run_first();
    EXPECT_EQ(item("pause"), "Pause until I resume");
    EXPECT_EQ(max_alpha(), 255);

    // A second timed pause ends while nothing serves the queue, and the App
    // ends. Its end must not wait for the UI thread, and the refresh left
    // behind must do nothing when it finally runs.
    {
        // A second App shares the same fake desktop and gets its own tray. Its pause ends and the
        // refresh is queued, then the App is destroyed at the closing brace while the task is
        // still waiting.
        App second(desktop);
        ASSERT_TRUE(create_tray(second).has_value());
        set_pause_minutes(second, 1);
        desktop.advance(62);
        ASSERT_TRUE(wait_queued(1));
    }
    // The leftover refresh runs after its App is gone. The item text and dimmed icon set by the
    // second pause stay as they were, which shows the task changed nothing.
    run_first();
    EXPECT_EQ(item("pause"), "Resume now");
    EXPECT_EQ(max_alpha(), 102);
}

// When the fake refuses the icon, create_tray must return the error text and leave app.tray empty.
// refresh_tray must then neither fail nor put an icon on the desktop.
TEST(TrayCreation, RefusedIconLeavesNoTray) {
    testing::TempDir dir;
    FakePlatform desktop(dir.path());
    desktop.with_desktop([](FakePlatform::Desktop& d) { d.tray_fails = true; });
    App app(desktop);
    auto created = create_tray(app);
    ASSERT_FALSE(created.has_value());
    EXPECT_EQ(created.error(), "the notification area refused the icon");
    EXPECT_FALSE(app.tray);
    refresh_tray(app);  // nothing to refresh, nothing to fail
    EXPECT_FALSE(desktop.has_tray());
}

}  // namespace
}  // namespace stashwell
