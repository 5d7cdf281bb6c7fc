/*
 * Chooses how long a hidden window stays and keeps the summon history that choice rests on.
 * record_summon reads the file through read_summon_times, appends the new time, trims to the last
 * k_summons_kept and writes the file back; its answer is meant to be passed to
 * hidden_lifetime_seconds. The only shared state is the file, one Unix second per line, oldest
 * first.
 */
#include "lifetime.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <string>

namespace stashwell::window {

namespace {

// All four limits are in seconds: the lifetime used when no gap qualifies, the clamp bounds, and
// the largest gap still counted.
constexpr std::int64_t k_unknown = 10 * 60;
constexpr std::int64_t k_shortest = 3 * 60;
constexpr std::int64_t k_longest = 45 * 60;
constexpr std::int64_t k_break = 2 * 3600;

}  // namespace

unsigned hidden_lifetime_seconds(std::span<const std::int64_t> summon_times) {
    std::int64_t longest_gap = 0;
    for (std::size_t i = 1; i < summon_times.size(); ++i) {
        const std::int64_t gap = summon_times[i] - summon_times[i - 1];
        // Gaps of zero or less, and gaps over k_break, never count, so {T, T} and {T, T + 5h} both
        // leave longest_gap at 0.
        if (gap > 0 && gap <= k_break) longest_gap = std::max(longest_gap, gap);
    }
    if (longest_gap == 0) return static_cast<unsigned>(k_unknown);
    // For gaps of 15, 20 and 15 minutes: 1200 + 300 + 60 = 1560 s, or 26 minutes, which is inside
    // the clamp.
    return static_cast<unsigned>(std::clamp(longest_gap + longest_gap / 4 + 60, k_shortest, k_longest));
}

std::vector<std::int64_t> read_summon_times(const std::filesystem::path& file) {
    std::vector<std::int64_t> times;
    std::ifstream in(file);
    std::string line;
    // Reading stops after 36 lines, so an oversized file costs little; record_summon trims the
    // result to 9 afterwards.
    while (times.size() < k_summons_kept * 4 && std::getline(in, line)) {
        std::int64_t value = 0;
        const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), value);
        // A line counts only if it is a whole integer, so "12abc" and empty lines are skipped
        // rather than half-read.
        if (error == std::errc() && end == line.data() + line.size()) times.push_back(value);
    }
    return times;
}

std::vector<std::int64_t> record_summon(const std::filesystem::path& file, std::int64_t now) {
    std::vector<std::int64_t> times = read_summon_times(file);
    times.push_back(now);
    if (times.size() > k_summons_kept) times.erase(times.begin(), times.end() - k_summons_kept);
    // The new list goes to a side file first, and the real file is replaced only after the whole
    // write succeeded.
    const std::filesystem::path temporary = file.string() + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        for (std::int64_t t : times) out << t << '\n';
        if (!out) return times;
    }
    std::error_code ec;
    std::filesystem::rename(temporary, file, ec);
    return times;
}

}  // namespace stashwell::window
