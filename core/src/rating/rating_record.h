// The rating record and the rules over it, apart from storage and the
// desktop so that they can be checked with plain values.
//
// The record is kept as five text preferences (`rating.put_backs`,
// `rating.days`, `rating.last_day`, `rating.asked`, `rating.version`). A
// missing or unreadable number reads as 0 and only the pieces of
// `rating.asked` that read as integers count, so a damaged preference never
// blocks the program; it only delays or hastens one prompt. Plain functions
// of their arguments: safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace stashwell::rating {

inline constexpr const char* k_put_backs_pref = "rating.put_backs";
inline constexpr const char* k_days_pref = "rating.days";
inline constexpr const char* k_last_day_pref = "rating.last_day";
inline constexpr const char* k_asked_pref = "rating.asked";
inline constexpr const char* k_version_pref = "rating.version";

inline constexpr int64_t k_min_give_backs = 20;
inline constexpr int64_t k_min_days = 5;
inline constexpr int64_t k_ask_window_secs = 31'536'000;  // 365 days
inline constexpr std::size_t k_max_asks = 3;

struct Record {
    int64_t put_backs = 0;
    int64_t days = 0;
    int64_t last_day = 0;
    std::vector<int64_t> asked;  // Unix seconds, oldest first
    std::string version;
    bool operator==(const Record&) const = default;
};

// The preferences as stored (nothing for an absent one).
struct StoredRecord {
    std::optional<std::string> put_backs, days, last_day, asked, version;
};

// A whole decimal integer, perhaps negative; anything else, or a value
// beyond 64 bits, reads as 0.
int64_t read_number(std::string_view text);
// The pieces between commas that read as integers, in their order.
std::vector<int64_t> read_asked(std::string_view text);
std::string asked_text(const std::vector<int64_t>& asked);

Record from_stored(const StoredRecord& stored);

// Whole days since 1970-01-01 UTC; 0 for a time before 1970.
int64_t utc_day(int64_t unix_secs);

// One more successful give-back at `now`: the count grows, and so does the
// number of days when `now` falls on a day other than the last one counted.
void count_give_back(Record& record, int64_t now);

// Whether the Store may be asked for a rating now.
bool may_ask(const Record& record, int64_t now, bool store_install, std::string_view version);

// Notes an ask made at `now` under `version`: the last three asks are kept.
void note_ask(Record& record, int64_t now, std::string_view version);

}  // namespace stashwell::rating
