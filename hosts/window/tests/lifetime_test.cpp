/*
 * Checks the lifetime rule with worked summon histories and the history file's round trip,
 * trimming and damage handling. Each file test runs in its own temporary directory.
 */
#include "lifetime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace stashwell::window {
namespace {

// mkdtemp fills the XXXXXX in place in the pattern string's buffer, and the directory is removed
// with everything in it when the test ends.
struct TestDir {
    TestDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "lifetime-test-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~TestDir() { std::filesystem::remove_all(path); }
    std::filesystem::path path;
};

// T is an arbitrary base second, and MIN is one minute in seconds.
constexpr std::int64_t T = 1'700'000'000;
constexpr std::int64_t MIN = 60;

// Worked values: gaps of one minute give 60 + 15 + 60 = 135, clamped up to 180; gaps of 40 minutes
// give 2400 + 600 + 60 = 3060, clamped down to 2700.
TEST(LifetimeTest, TheRecentGapsBetweenSummonsChooseHowLongAHiddenWindowStays) {
    struct Case {
        const char* what;
        std::vector<std::int64_t> times;
        unsigned seconds;
    } cases[] = {
        {"nothing known yet", {}, 10 * MIN},
        {"a single summon", {T}, 10 * MIN},
        {"a few times an hour: outlasts the longest gap", {T, T + 15 * MIN, T + 35 * MIN, T + 50 * MIN}, 26 * MIN},
        {"every minute: the shortest stay", {T, T + MIN, T + 2 * MIN}, 3 * MIN},
        {"every forty minutes: the longest stay", {T, T + 40 * MIN, T + 80 * MIN}, 45 * MIN},
        {"a night between is a break, not a rhythm", {T, T + 10 * 3600, T + 10 * 3600 + 8 * MIN},
         8 * MIN + 2 * MIN + 60},
        {"only breaks: as if nothing were known", {T, T + 5 * 3600}, 10 * MIN},
        {"a clock set back is left out", {T, T - 3600, T - 3600 + 4 * MIN}, 4 * MIN + MIN + 60},
        {"the same second twice", {T, T}, 10 * MIN},
    };
    for (const Case& c : cases) EXPECT_EQ(hidden_lifetime_seconds(c.times), c.seconds) << c.what;
}

TEST(LifetimeTest, SummonTimesAreKeptAcrossStartsAndBounded) {
    TestDir dir;
    const auto file = dir.path / "window-summons";
    EXPECT_TRUE(read_summon_times(file).empty());
    // Twelve summons, one minute apart, leave only the last nine in the file: i = 3 through 11.
    for (std::int64_t i = 0; i < 12; ++i) record_summon(file, T + i * MIN);
    std::vector<std::int64_t> expected;
    for (std::int64_t i = 12 - static_cast<std::int64_t>(k_summons_kept); i < 12; ++i) expected.push_back(T + i * MIN);
    EXPECT_EQ(read_summon_times(file), expected);

    // A damaged file loses only its bad lines.
    std::ofstream(file, std::ios::trunc) << "garbage\n" << T << "\n12abc\n\n" << T + 5 << "\n";
    // "garbage", "12abc" and the empty line are skipped, and only the two whole numbers remain.
    EXPECT_EQ(read_summon_times(file), (std::vector<std::int64_t>{T, T + 5}));
    EXPECT_EQ(record_summon(file, T + 9), (std::vector<std::int64_t>{T, T + 5, T + 9}));

    // An unwritable place keeps no history and still answers.
    EXPECT_EQ(record_summon(dir.path / "missing" / "window-summons", T), std::vector<std::int64_t>{T});
}

}  // namespace
}  // namespace stashwell::window
