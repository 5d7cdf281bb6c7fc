#include "capture/gates.h"

#include <algorithm>
#include <chrono>
#include <compare>
#include <exception>
#include <expected>
#include <utility>

#include "app.h"
#include "json_text.h"
#include "command_types.h"
#include "storage/rules.h"
#include "text/unicode.h"
#include "tray/tray.h"

namespace stashwell {

namespace {

constexpr const char* k_never_capture_pref = "never_capture";
constexpr const char* k_guard_iban_pref = "guard_iban";

// How often the expiry thread reads the clock while a timed pause is pending.
constexpr auto k_expiry_poll = std::chrono::milliseconds(50);

// The name a ledger keeps: the source name without white space at either
// end; a missing or blank name is kept as no name.
SourceName ledger_name(const SourceName& source) {
    if (!source) return std::nullopt;
    const std::string_view trimmed = text::trim_white_space(*source);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Same length, ASCII letters compared without case, every other byte exactly:
// application names differing in a non-ASCII letter's case stay different.
bool same_ascii_insensitive(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// The stored never-capture list, or the database's error. A value that is
// not a JSON array of strings reads as the empty list.
std::expected<std::vector<std::string>, std::string> load_never_capture(sql::Db& db) {
    auto stored = read_pref(db, k_never_capture_pref);
    if (!stored) return std::unexpected(stored.error());
    if (!*stored) return std::vector<std::string>{};
    const auto parsed = parse_json(**stored);
    if (!parsed || !parsed->is_array()) return std::vector<std::string>{};
    std::vector<std::string> list;
    list.reserve(parsed->size());
    for (const Json& entry : *parsed) {
        if (!entry.is_string()) return std::vector<std::string>{};
        list.push_back(entry.get<std::string>());
    }
    return list;
}

std::expected<void, std::string> store_never_capture(sql::Db& db, const std::vector<std::string>& list) {
    return write_pref(db, k_never_capture_pref, Json(list).dump(-1, ' ', false, Json::error_handler_t::replace));
}

// Stable, by each entry's Unicode lower-case form compared bytewise.
void sort_never_capture(std::vector<std::string>& list) {
    if (list.size() < 2) return;
    std::vector<std::pair<std::string, std::string>> keyed;  // lower-case form, entry
    keyed.reserve(list.size());
    for (auto& entry : list) keyed.emplace_back(text::to_lower(entry), std::move(entry));
    std::ranges::stable_sort(keyed, {}, &std::pair<std::string, std::string>::first);
    for (std::size_t i = 0; i < list.size(); ++i) list[i] = std::move(keyed[i].second);
}

bool read_guard_iban(sql::Db& db) {
    auto stored = read_pref(db, k_guard_iban_pref);
    return stored && *stored && **stored == "1";
}

// A positive number of minutes so large that the deadline does not fit in
// 64 bits pauses until resumed: no clock will ever reach such a deadline, and
// the window already shows far-off deadlines as "until resumed".
int64_t pause_deadline(int64_t now, int64_t minutes) {
    if (minutes == 0) return 0;
    if (minutes < 0) return k_paused_until_resumed;
    int64_t seconds = 0;
    int64_t deadline = 0;
    if (__builtin_mul_overflow(minutes, int64_t{60}, &seconds) || __builtin_add_overflow(now, seconds, &deadline))
        return k_paused_until_resumed;
    return deadline;
}

// The order of the ledger lists: named entries first, then larger counts,
// then names bytewise (std::string compares its bytes as unsigned).
std::weak_ordering ledger_order(const SourceName& a_name, uint32_t a_count, const SourceName& b_name,
                                uint32_t b_count) {
    if (a_name.has_value() != b_name.has_value())
        return a_name.has_value() ? std::weak_ordering::less : std::weak_ordering::greater;
    if (a_count != b_count) return a_count > b_count ? std::weak_ordering::less : std::weak_ordering::greater;
    if (a_name && *a_name != *b_name) return *a_name < *b_name ? std::weak_ordering::less : std::weak_ordering::greater;
    return std::weak_ordering::equivalent;
}

Json name_json(const SourceName& name) { return name ? Json(*name) : Json(nullptr); }

}  // namespace

// --- Pause ---

void PauseExpiry::watch(App& app, int64_t deadline) {
    {
        std::lock_guard lock(mutex_);
        deadlines_.insert(deadline);
        if (!thread_.joinable()) thread_ = std::jthread([this, &app](std::stop_token stop) { run(stop, app); });
    }
    wake_.notify_all();
}

std::size_t PauseExpiry::pending() {
    std::lock_guard lock(mutex_);
    return deadlines_.size() + (announcing_ ? 1 : 0);
}

void PauseExpiry::run(std::stop_token stop, App& app) {
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
        if (deadlines_.empty()) {
            wake_.wait(lock, stop, [this] { return !deadlines_.empty(); });
            continue;
        }
        wake_.wait_for(lock, stop, k_expiry_poll, [] { return false; });
        if (stop.stop_requested()) return;

        // Deadlines are added only after `pause_until` took them, and this
        // runs under the same mutex, so a deadline that differs from it now
        // was replaced for good: its pause ends silently (a later pause with
        // the very same deadline adds it again).
        const int64_t current = app.values.pause_until.load();
        std::erase_if(deadlines_, [current](int64_t deadline) { return deadline != current; });
        // Announced one second after the deadline; capture itself resumed at
        // the deadline.
        if (deadlines_.empty() || app.now() <= current) continue;
        deadlines_.clear();
        announcing_ = true;  // still pending until the announcement is out

        lock.unlock();
        try {
            bool ended = false;
            {
                std::lock_guard announcing(announce_mutex_);
                // A pause set while this thread was checking wins.
                if (app.values.pause_until.load() == current) {
                    app.emit("pause", Json(0));
                    ended = true;
                }
            }
            if (ended) refresh_tray(app);
        } catch (...) {
            // Announcing is best effort; the thread must go on for later pauses.
        }
        lock.lock();
        announcing_ = false;
    }
}

int64_t set_pause_minutes(App& app, int64_t minutes) {
    const int64_t until = pause_deadline(app.now(), minutes);
    {
        std::lock_guard announcing(app.pause_expiry.announce_mutex());
        app.values.pause_until.exchange(until);
        app.emit("pause", Json(until));
    }
    refresh_tray(app);
    if (until != 0 && until != k_paused_until_resumed) app.pause_expiry.watch(app, until);
    return until;
}

bool is_paused(const App& app) { return app.now() < app.values.pause_until.load(); }

// --- What capture consults and records ---

std::vector<std::string> read_never_capture(sql::Db& db) {
    auto list = load_never_capture(db);
    return list ? std::move(*list) : std::vector<std::string>{};
}

bool is_never_captured(const std::vector<std::string>& list, const std::optional<std::string>& source) {
    const SourceName name = ledger_name(source);
    if (!name) return false;
    return std::ranges::any_of(list, [&](const std::string& entry) { return same_ascii_insensitive(entry, *name); });
}

CaptureGate read_capture_gate(App& app, const std::optional<std::string>& source) {
    auto writer = app.state->writer.lock();
    if (writer.marked()) return {};
    CaptureGate gate;
    gate.dropped = is_never_captured(read_never_capture(*writer), source);
    if (!gate.dropped) gate.iban_on = read_guard_iban(*writer);
    return gate;
}

void record_privacy_skip(App& app, const std::optional<std::string>& source) {
    app.values.privacy_skip_total.fetch_add(1);
    SourceName name = ledger_name(source);
    auto ledger = app.values.privacy_skip_ledger.lock();
    if (ledger.marked()) return;
    ++(*ledger)[std::move(name)];
}

bool guard_refuse(App& app, const std::optional<std::string>& source, GuardKind kind) {
    {
        auto kept = app.values.guard_kept_kinds.lock();
        if (!kept.marked() && std::ranges::find(*kept, kind) != kept->end()) return false;
    }
    std::pair<SourceName, GuardKind> key{ledger_name(source), kind};
    {
        auto ledger = app.values.guard_ledger.lock();
        if (!ledger.marked()) ++(*ledger)[std::move(key)];
    }
    uint32_t total = 0;
    {
        auto ledger = app.values.guard_ledger.lock();
        if (!ledger.marked())
            for (const auto& entry : *ledger) total += entry.second;
    }
    app.emit("guard-refused", Json(total));
    return true;
}

// --- Command bodies ---

CommandResult set_pause(App& app, const Json& args) {
    return Json(set_pause_minutes(app, args.at("minutes").get<int64_t>()));
}

CommandResult get_pause(App& app, const Json&) {
    const int64_t until = app.values.pause_until.load();
    return Json(app.now() < until ? until : 0);
}

CommandResult guard_keep_kind(App& app, const Json& args) {
    const auto kind = guard_kind_from_name(args.at("kind").get<std::string>());
    if (!kind) return Json(false);
    auto kept = app.values.guard_kept_kinds.lock();
    if (!kept.marked() && std::ranges::find(*kept, *kind) == kept->end()) kept->push_back(*kind);
    return Json(true);
}

CommandResult guard_refused(App& app, const Json&) {
    std::vector<std::pair<std::pair<SourceName, GuardKind>, uint32_t>> entries;
    {
        auto ledger = app.values.guard_ledger.lock();
        if (ledger.marked()) return Json::array();
        entries.assign(ledger->begin(), ledger->end());
    }
    std::ranges::sort(entries, [](const auto& a, const auto& b) {
        const auto order = ledger_order(a.first.first, a.second, b.first.first, b.second);
        if (order != 0) return order < 0;
        return a.first.second < b.first.second;
    });
    Json out = Json::array();
    for (const auto& [key, count] : entries)
        out.push_back(Json::array({name_json(key.first), guard_kind_name(key.second), count}));
    return out;
}

CommandResult privacy_skips(App& app, const Json&) { return Json(app.values.privacy_skip_total.load()); }

CommandResult privacy_skip_sources(App& app, const Json&) {
    std::vector<std::pair<SourceName, uint32_t>> entries;
    {
        auto ledger = app.values.privacy_skip_ledger.lock();
        if (ledger.marked()) return Json::array();
        entries.assign(ledger->begin(), ledger->end());
    }
    std::ranges::sort(entries, [](const auto& a, const auto& b) {
        return ledger_order(a.first, a.second, b.first, b.second) < 0;
    });
    Json out = Json::array();
    for (const auto& [name, count] : entries) out.push_back(Json::array({name_json(name), count}));
    return out;
}

CommandResult get_never_capture(App& app, const Json&) {
    auto writer = app.state->writer.lock_or_fail();
    if (!writer) return std::unexpected(writer.error());
    return Json(read_never_capture(**writer));
}

CommandResult set_never_capture(App& app, const Json& args) {
    const std::string name(text::trim_white_space(args.at("appName").get<std::string>()));
    const bool never = args.at("never").get<bool>();
    if (name.empty()) return std::unexpected(i18n_error("error.never.noName"));

    auto writer = app.state->writer.lock_or_fail();
    if (!writer) return std::unexpected(writer.error());
    // A list that cannot be read because the database failed is not taken
    // as empty here: writing would then replace the user's whole list.
    auto list = load_never_capture(**writer);
    if (!list) return std::unexpected(list.error());
    std::erase_if(*list, [&](const std::string& entry) { return same_ascii_insensitive(entry, name); });
    if (never) {
        list->push_back(name);
        sort_never_capture(*list);
    }
    if (auto written = store_never_capture(**writer, *list); !written) return std::unexpected(written.error());
    return Json(*list);
}

CommandResult get_guard_iban(App& app, const Json&) {
    auto writer = app.state->writer.lock();
    if (writer.marked()) return Json(false);
    return Json(read_guard_iban(*writer));
}

CommandResult set_guard_iban(App& app, const Json& args) {
    const bool on = args.at("on").get<bool>();
    auto writer = app.state->writer.lock_or_fail();
    if (!writer) return std::unexpected(writer.error());
    if (auto written = write_pref(**writer, k_guard_iban_pref, on ? "1" : "0"); !written)
        return std::unexpected(written.error());
    return Json(on);
}

}  // namespace stashwell
