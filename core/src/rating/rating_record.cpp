/*
 * Turns the five stored preference texts into a `Record` and applies the prompt rules to it.
 * `from_stored` reads each text, with unreadable numbers becoming 0. `count_give_back` advances
 * the counters, `may_ask` checks the thresholds, the version and the recent asks, and `note_ask`
 * records an ask. A caller must check `may_ask` before `note_ask`, because `note_ask` stores the
 * current version, and from then on `may_ask` refuses for that version.
 */
#include "rating/rating_record.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <system_error>

namespace stashwell::rating {

namespace {

constexpr int64_t k_secs_per_day = 86'400;

// The counters only grow; one edited to the largest number stays there
// instead of wrapping round to a negative one.
int64_t plus_one(int64_t n) { return n == std::numeric_limits<int64_t>::max() ? n : n + 1; }

// `from_chars` takes a leading minus but no plus sign or spaces. Trailing text such as "12x"
// leaves `stop` short of `end`, and a value beyond 64 bits sets `result_out_of_range`; both give
// nothing.
std::optional<int64_t> parse_integer(std::string_view text) {
    int64_t value = 0;
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
    return value;
}

}  // namespace

int64_t read_number(std::string_view text) { return parse_integer(text).value_or(0); }

// Each piece up to a comma is parsed on its own: "5,x,7" gives {5, 7}, "5," gives {5}, and an
// empty text gives one empty piece and so nothing.
std::vector<int64_t> read_asked(std::string_view text) {
    std::vector<int64_t> asked;
    while (true) {
        const std::size_t comma = text.find(',');
        if (auto value = parse_integer(text.substr(0, comma))) asked.push_back(*value);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return asked;
}

std::string asked_text(const std::vector<int64_t>& asked) {
    std::string text;
    for (std::size_t i = 0; i < asked.size(); ++i) {
        if (i) text += ',';
        text += std::to_string(asked[i]);
    }
    return text;
}

Record from_stored(const StoredRecord& stored) {
    Record record;
    if (stored.put_backs) record.put_backs = read_number(*stored.put_backs);
    if (stored.days) record.days = read_number(*stored.days);
    if (stored.last_day) record.last_day = read_number(*stored.last_day);
    if (stored.asked) record.asked = read_asked(*stored.asked);
    if (stored.version) record.version = *stored.version;
    return record;
}

// Integer division floors toward the day's start: 90'000 seconds is day 1.
int64_t utc_day(int64_t unix_secs) { return unix_secs < 0 ? 0 : unix_secs / k_secs_per_day; }

void count_give_back(Record& record, int64_t now) {
    record.put_backs = plus_one(record.put_backs);
    const int64_t today = utc_day(now);
    // A fresh record has `last_day` 0, so its first give-back after day 0 counts a day. Further
    // give-backs on the same UTC day raise only `put_backs`.
    if (today != record.last_day) {
        record.days = plus_one(record.days);
        record.last_day = today;
    }
}

bool may_ask(const Record& record, int64_t now, bool store_install, std::string_view version) {
    if (!store_install || record.put_backs < k_min_give_backs || record.days < k_min_days) return false;
    if (record.version == version) return false;
    // Recent: less than a year older than now. A time after now (a clock
    // set back since) counts as recent too, so it can only hold asks back.
    int64_t oldest_recent = 0;
    // With `now` at 1'000'000'000, `oldest_recent` is 968'464'000, and only asks strictly later
    // than that count. Subtraction overflows only for a `now` near the smallest value.
    if (__builtin_sub_overflow(now, k_ask_window_secs, &oldest_recent)) oldest_recent = std::numeric_limits<int64_t>::min();
    const auto recent = std::ranges::count_if(record.asked, [&](int64_t t) { return t > oldest_recent; });
    // Fewer than three recent asks allows one more.
    return static_cast<std::size_t>(recent) < k_max_asks;
}

void note_ask(Record& record, int64_t now, std::string_view version) {
    // A clock before 1970 is stored as 0, as `utc_day` treats it. Past three entries the oldest
    // are erased, so four asks keep the last three.
    record.asked.push_back(std::max<int64_t>(now, 0));
    if (record.asked.size() > k_max_asks)
        record.asked.erase(record.asked.begin(), record.asked.end() - static_cast<std::ptrdiff_t>(k_max_asks));
    record.version = std::string(version);
}

}  // namespace stashwell::rating
