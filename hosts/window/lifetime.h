// How long the window program stays once its window is hidden, chosen from
// how the user actually summons it: the longer the recent gaps between
// summons, the longer it stays, so someone who opens the window a few times
// an hour always finds it warm, while someone who rarely does gets the web
// view's memory (about 250 MB) back soon.
//
// Rule: the gaps between the last summons (at most `k_summons_kept` times),
// leaving out gaps over two hours (nights, lunches: breaks, not a rhythm) and
// any that are not positive (a clock set back). With no gap to go by: 10
// minutes. Otherwise the longest gap plus a quarter, plus a minute, kept
// between 3 and 45 minutes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace stashwell::window {

inline constexpr std::size_t k_summons_kept = 9;

// `summon_times`: Unix seconds of the recent summons, oldest first.
unsigned hidden_lifetime_seconds(std::span<const std::int64_t> summon_times);

// The recent summon times kept in `file` (one Unix second per line, oldest
// first); an unreadable or missing file reads as none.
std::vector<std::int64_t> read_summon_times(const std::filesystem::path& file);

// Adds `now` to the kept times, keeps the last `k_summons_kept` and writes
// them back; answers the kept times. A write failure only loses the history.
std::vector<std::int64_t> record_summon(const std::filesystem::path& file, std::int64_t now);

}  // namespace stashwell::window
