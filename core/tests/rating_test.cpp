/*
 * Checks when a store rating may be asked for and how the rating record is kept. The pure
 * functions come first: may_ask over a Record of give-back count, distinct UTC days, last day, ask
 * times and asking version; parsing of stored preference text into a Record; note_ask trimming ask
 * times; and saturating day counts. The GiveBacks fixture then drives the same rules through App,
 * with a fake desktop whose clock each test moves, and reads the results back from the rating.*
 * preferences that record_give_back and rating_moment write.
 */
#include "rating/rating.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app.h"
#include "fake_platform.h"
#include "lib/shell_commands.h"
#include "rating/rating_record.h"
#include "state/app_state.h"
#include "storage/rules.h"
#include "storage/shelf_db.h"
#include "test_support.h"

namespace stashwell {
namespace {

using rating::Record;

// Times are in seconds; cases build their instants as k_now plus or minus whole k_day steps, and
// k_max probes counters and ask times at the top of the range.
constexpr int64_t k_day = 86'400;
constexpr int64_t k_now = 1'700'000'000;
constexpr int64_t k_max = std::numeric_limits<int64_t>::max();

// A record that qualifies on every count; each case spoils one thing.
Record ready() { return Record{20, 5, rating::utc_day(k_now), {}, "0.3.5"}; }

// The table pins the thresholds: at least 20 give-backs and at least 5 days, a recorded version
// unlike the current one, and fewer than three asks in the last 365 days. An ask exactly 365 days
// back already falls outside that window, one second later it still counts, and asks after now
// count as recent.
TEST(RatingDecision, AsksOnlyWhenEveryConditionHolds) {
    struct Case {
        const char* what;
        Record record;
        bool store = true;
        bool expected;
    };
    // Copies the qualifying record and applies one change, so a false answer can be laid on that
    // single field.
    auto with = [](auto change) {
        Record r = ready();
        change(r);
        return r;
    };
    // The extreme case pairs the int64 minimum with the maximum, so the window arithmetic must not
    // overflow; with only two entries, the limit of three is not reached.
    const std::vector<Case> cases = {
        {"all conditions hold", ready(), true, true},
        {"not a Store installation", ready(), false, false},
        {"19 give-backs on 5 days", with([](Record& r) { r.put_backs = 19; }), true, false},
        {"20 give-backs on 4 days", with([](Record& r) { r.days = 4; }), true, false},
        {"100 give-backs on one day", with([](Record& r) { r.put_backs = 100;
             r.days = 1; }), true, false},
        {"already asked in this version", with([](Record& r) { r.version = k_app_version; }), true, false},
        {"asks 300, 100 and 10 days ago",
         with([](Record& r) { r.asked = {k_now - 300 * k_day, k_now - 100 * k_day, k_now - 10 * k_day}; }), true,
         false},
        {"the oldest ask a year and a second ago",
         with([](Record& r) { r.asked = {k_now - 365 * k_day - 1, k_now - 100 * k_day, k_now - 10 * k_day}; }),
         true, true},
        {"the oldest ask exactly a year ago",
         with([](Record& r) { r.asked = {k_now - 365 * k_day, k_now - 100 * k_day, k_now - 10 * k_day}; }), true,
         true},
        {"the oldest ask a second short of a year",
         with([](Record& r) { r.asked = {k_now - 365 * k_day + 1, k_now - 100 * k_day, k_now - 10 * k_day}; }),
         true, false},
        {"a future ask counts as recent",
         with([](Record& r) { r.asked = {k_now - 100 * k_day, k_now - 10 * k_day, k_now + 1000}; }), true, false},
        {"two recent asks leave room for a third",
         with([](Record& r) { r.asked = {k_now - 100 * k_day, k_now - 10 * k_day}; }), true, true},
        {"extreme ask times do not overflow",
         with([](Record& r) { r.asked = {std::numeric_limits<int64_t>::min(), k_max}; }), true, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rating::may_ask(c.record, k_now, c.store, k_app_version), c.expected) << c.what;
}

// read_number takes only a plain decimal integer with an optional minus sign; spaces, fractions,
// hex and values beyond int64 read as 0. read_asked splits on commas and drops empty or unreadable
// pieces, so "7, 8,9" keeps 7 and 9 because " 8" has a leading space.
TEST(RatingRecord, DamagedPreferencesReadAsZeroOrAreSkipped) {
    struct Number {
        std::string text;
        int64_t expected;
    };
    for (const auto& [text, expected] : std::vector<Number>{{"25", 25},
                                                            {"-3", -3},
                                                            {"abc", 0},
                                                            {"", 0},
                                                            {"12 ", 0},
                                                            {" 12", 0},
                                                            {"1.5", 0},
                                                            {"0x10", 0},
                                                            {"99999999999999999999", 0}})
        EXPECT_EQ(rating::read_number(text), expected) << '"' << text << '"';

    struct Asked {
        std::string text;
        std::vector<int64_t> expected;
    };
    for (const auto& [text, expected] : std::vector<Asked>{{"", {}},
                                                           {"1,x,3", {1, 3}},
                                                           {",,5,", {5}},
                                                           {"abc", {}},
                                                           {"7, 8,9", {7, 9}}})
        EXPECT_EQ(rating::read_asked(text), expected) << '"' << text << '"';

    rating::StoredRecord stored{"abc", std::nullopt, "", "1,x,3", std::nullopt};
    EXPECT_EQ(rating::from_stored(stored), (Record{0, 0, 0, {1, 3}, ""}));
}

TEST(RatingRecord, AnAskKeepsTheLastThreeOldestFirst) {
    // The stored "1,x,2,3" reads as 1, 2, 3; note_ask appends 4 and drops the oldest, giving
    // "2,3,4", and records the asking version.
    Record record = rating::from_stored({"20", "5", "0", "1,x,2,3", "0.3.5"});
    rating::note_ask(record, 4, "0.3.6");
    EXPECT_EQ(rating::asked_text(record.asked), "2,3,4");
    EXPECT_EQ(record.version, "0.3.6");

    Record first;
    rating::note_ask(first, 4, "0.3.6");
    EXPECT_EQ(rating::asked_text(first.asked), "4");
}

// Days are whole UTC days since the epoch: seconds 0 to 86399 are day 0, and a negative time also
// reads as day 0.
TEST(RatingRecord, DaysAreCountedInUtcDays) {
    EXPECT_EQ(rating::utc_day(-5), 0);
    EXPECT_EQ(rating::utc_day(k_day - 1), 0);
    EXPECT_EQ(rating::utc_day(k_day), 1);

    // Day 4 differs from last_day 3, so days would grow, but both counters already sit at k_max
    // and stay there; last_day still moves on.
    Record record{k_max, k_max, 3, {}, ""};
    rating::count_give_back(record, 4 * k_day);
    EXPECT_EQ(record.put_backs, k_max) << "a counter at the top stays there";
    EXPECT_EQ(record.days, k_max);
    EXPECT_EQ(record.last_day, 4);
}

// The in-memory desktop with a clock set by the test.
class SetClockDesktop : public FakePlatform {
public:
    using FakePlatform::FakePlatform;
    int64_t now_unix() override { return clock.load(); }
    std::atomic<int64_t> clock{k_now};
};

class GiveBacks : public ::testing::Test {
protected:
    // Opens a fresh shelf in the temporary folder at k_now and hands its writer and reader to the
    // App's state; ASSERT_TRUE ends the test if opening fails.
    void SetUp() override {
        auto shelf = open_shelf_db(dir.path(), k_now);
        ASSERT_TRUE(shelf.has_value()) << shelf.error();
        app.state = std::make_unique<AppState>(std::move(shelf->writer), std::move(shelf->reader));
    }
    // Reads a preference under the writer lock. The outer result says whether the read worked and
    // is checked here; the inner one is the stored value, nullopt when the key is absent.
    std::optional<std::string> pref(const char* key) {
        auto writer = app.state->writer.lock();
        auto value = read_pref(*writer, key);
        EXPECT_TRUE(value.has_value());
        return value.value_or(std::nullopt);
    }

    // Declaration order is construction order: the folder must exist before the desktop uses its
    // path, and the desktop before App takes it.
    testing::TempDir dir;
    SetClockDesktop desktop{dir.path()};
    App app{desktop};
};

TEST_F(GiveBacks, EitherSideOfUtcMidnightAreTwoDays) {
    // midnight is the first UTC day boundary after k_now; give-backs 60 seconds before it and 60
    // and 120 seconds after make three give-backs on two days, the last being midnight / k_day.
    const int64_t midnight = (k_now / k_day + 1) * k_day;
    for (int64_t at : {midnight - 60, midnight + 60, midnight + 120}) {
        desktop.clock = at;
        record_give_back(app);
    }
    EXPECT_EQ(pref("rating.put_backs"), "3");
    EXPECT_EQ(pref("rating.days"), "2");
    EXPECT_EQ(pref("rating.last_day"), std::to_string(midnight / k_day));
}

// An exception thrown while the writer lock is held unwinds through it; per the test name the lock
// is then poisoned, and the second record_give_back adds nothing, leaving the count at 1.
TEST_F(GiveBacks, APoisonedLockCountsNothing) {
    record_give_back(app);
    try {
        auto held = app.state->writer.lock();
        throw std::runtime_error("failed inside");
    } catch (const std::runtime_error&) {
    }
    record_give_back(app);
    EXPECT_EQ(pref("rating.put_backs"), "1");
}

TEST_F(GiveBacks, TheTwentiethGiveBackOnTheFifthDayAllowsOneAsk) {
    desktop.with_desktop([](FakePlatform::Desktop& d) { d.package = PackageKind::store; });
    auto moment = [&] {
        auto answer = rating_moment(app, Json::object());
        EXPECT_TRUE(answer.has_value()) << answer.error();
        return answer.value_or(Json()) == Json(true);
    };
    // i / 4 gives day offsets 0 for i = 0..3 up to 4 for i = 16..18, so 19 give-backs land on five
    // days.
    for (int i = 0; i < 19; ++i) {
        desktop.clock = k_now + (i / 4) * k_day;  // four a day, the last day three
        record_give_back(app);
    }
    EXPECT_EQ(pref("rating.days"), "5");
    EXPECT_FALSE(moment()) << "19 give-backs on 5 days";
    record_give_back(app);
    EXPECT_TRUE(moment());
    // The successful ask stored k_app_version, so the version rule now refuses.
    EXPECT_FALSE(moment()) << "a second ask in the same version";
    EXPECT_EQ(desktop.with_desktop([](FakePlatform::Desktop& d) { return d.store_rating_asks; }), 1);
    EXPECT_EQ(pref("rating.asked"), std::to_string(desktop.clock.load()));
    EXPECT_EQ(pref("rating.version"), k_app_version);
}

}  // namespace
}  // namespace stashwell
