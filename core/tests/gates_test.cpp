/*
 * Drives the capture gates through the command dispatcher against a real shelf database in a
 * temporary folder: the never-capture list, the IBAN opt-in, timed and untimed pauses, the refusal
 * and privacy-skip ledgers, and argument checks. Each test gets a fresh App on an in-memory
 * desktop whose clock moves only when the test moves it, so pause deadlines are checked to the
 * second. Commands are called by catching the answer handed to dispatch's callback. Preferences
 * are planted and read straight through the writer lock. Locks are marked by throwing while one is
 * held, to see how each command behaves afterwards.
 */
#include "capture/gates.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app.h"
#include "fake_platform.h"
#include "lib/commands.h"
#include "state/app_state.h"
#include "storage/rules.h"
#include "storage/shelf_db.h"
#include "test_support.h"

namespace stashwell {
namespace {

// The largest deadline; every untimed pause answers with it.
constexpr int64_t k_max = std::numeric_limits<int64_t>::max();
// The refusal for a blank app name: the same text i18n_error gives for that key with no variables.
constexpr const char* k_no_name_error = R"(i18n:{"key":"error.never.noName","vars":{}})";

// The in-memory desktop with a clock that only moves when the test moves it,
// so deadlines can be checked to the second.
class StillClockDesktop : public FakePlatform {
public:
    using FakePlatform::FakePlatform;

    // The clock is atomic because pause ends are announced while the test thread waits in real
    // time (see settle_pauses), so it may be read from another thread.
    int64_t now_unix() override { return clock_.load(); }
    void advance(int64_t seconds) { clock_ += seconds; }

    // Nothing here reads the clipboard.
    std::expected<void, std::string> start_clipboard_listener(std::function<void()>) override { return {}; }
    std::unique_ptr<ClipboardReader> open_clipboard() override { return nullptr; }
    std::optional<std::string> clipboard_owner_path() override { return std::nullopt; }

private:
    // A fixed starting second; every deadline below is worked out from now_unix(), never from this
    // number.
    std::atomic<int64_t> clock_{1'700'000'000};
};

// Marks a lock by leaving its guard through an exception, then asserts the mark is there. An
// ASSERT in a void helper returns only from the helper, so the calling test goes on after a
// failure.
template <class T>
void poison(MarkedLock<T>& lock) {
    try {
        auto guard = lock.lock();
        throw std::runtime_error("failed inside");
    } catch (const std::runtime_error&) {
    }
    ASSERT_TRUE(lock.marked());
}

class Gates : public ::testing::Test {
protected:
    void SetUp() override {
        // The database is opened at the fake clock's time, and the App has no state until SetUp
        // gives it both connections.
        auto shelf = open_shelf_db(dir.path(), desktop.now_unix());
        ASSERT_TRUE(shelf.has_value()) << shelf.error();
        app.state = std::make_unique<AppState>(std::move(shelf->writer), std::move(shelf->reader));
    }

    CommandResult call(std::string_view name, const Json& args = Json::object()) {
        // Starts as an error, so a command whose callback has not run by the time dispatch returns
        // shows up as "no answer" and not as a stale result.
        CommandResult out = std::unexpected(std::string("no answer"));
        dispatch(app, name, args, [&](CommandResult r) { out = std::move(r); });
        return out;
    }
    // The error a call answers, or a note that it succeeded.
    std::string refusal(std::string_view name, const Json& args = Json::object()) {
        auto r = call(name, args);
        // A success is turned into text so that comparing it with an expected error fails with a
        // readable message.
        return r ? "(answered " + r->dump() + ")" : r.error();
    }
    Json ok(std::string_view name, const Json& args = Json::object()) {
        auto r = call(name, args);
        EXPECT_TRUE(r.has_value()) << name << ": " << r.error();
        // value_or lets the test go on with a null Json once the failure has been reported.
        return r.value_or(Json());
    }

    std::vector<Json> payloads(std::string_view event) {
        std::vector<Json> out;
        for (const auto& e : desktop.events())
            if (e.name == event) out.push_back(e.payload);
        return out;
    }
    // Waits, in real time and generously, until every pause end due by the
    // clock has been announced (or found replaced). Answers whether it came
    // to that.
    bool settle_pauses() {
        // At most 500 waits of 20 ms, about ten seconds, before giving up.
        for (int i = 0; i < 500 && app.pause_expiry.pending() != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return app.pause_expiry.pending() == 0;
    }

    void store_pref(const char* key, const std::string& value) {
        // Writes through the writer connection and not through the commands, so any text, readable
        // or not, can be planted as the stored value.
        auto writer = app.state->writer.lock();
        ASSERT_TRUE(write_pref(*writer, key, value).has_value());
    }
    std::optional<std::string> stored_pref(const char* key) {
        auto writer = app.state->writer.lock();
        auto value = read_pref(*writer, key);
        EXPECT_TRUE(value.has_value());
        // A failed read is reported and then treated like an absent preference.
        return value.value_or(std::nullopt);
    }

    testing::TempDir dir;
    // Declared in this order because members are built in declaration order: the folder exists
    // before the desktop, and the desktop exists before the App that holds it.
    StillClockDesktop desktop{dir.path()};
    App app{desktop};
};

// --- Never-capture list ---

TEST_F(Gates, NeverCaptureListAfterEachChange) {
    struct Step {
        const char* what;
        std::string app_name;
        bool never;
        Json expected;
    };
    // The steps run in order, and each one starts from the list the one before it left, so
    // reordering them changes every later expectation.
    const std::vector<Step> steps = {
        {"surrounding spaces are dropped", "  Slack  ", true, {"Slack"}},
        {"another ASCII case replaces the spelling", "SLACK", true, {"SLACK"}},
        {"false removes in any ASCII case", "sLaCk", false, Json::array()},
        {"first of three", "b", true, {"b"}},
        {"capital sorts by its lower case", "A", true, {"A", "b"}},
        {"third", "c", true, {"A", "b", "c"}},
        {"removing an absent name changes nothing", "zed", false, {"A", "b", "c"}},
        {"non-ASCII case is a different name", "Éclair", true, {"A", "b", "c", "Éclair"}},
        {"so both spellings stay", "éclair", true, {"A", "b", "c", "Éclair", "éclair"}},
    };
    for (const auto& step : steps) {
        EXPECT_EQ(ok("set_never_capture", {{"appName", step.app_name}, {"never", step.never}}), step.expected)
            << step.what;
        EXPECT_EQ(ok("get_never_capture"), step.expected) << step.what;
    }
    // The stored preference is compact JSON in the list's kept order.
    EXPECT_EQ(stored_pref("never_capture"), R"(["A","b","c","Éclair","éclair"])");

    for (const char* blank : {"", "   ", "\t\r\n"})
        EXPECT_EQ(refusal("set_never_capture", {{"appName", blank}, {"never", true}}), k_no_name_error);
    // None of the blank names changed the list.
    EXPECT_EQ(ok("get_never_capture"), Json({"A", "b", "c", "Éclair", "éclair"}));
}

TEST_F(Gates, NeverCaptureTrimsAndSortsByUnicodeRules) {
    // These need the real text module: the ASCII-only stand-in used while
    // it is being written neither lower-cases omega nor trims U+3000.

    // Capital omega lower-cases to small omega, so "Ωb" sorts after "ωa"
    // although its bytes come first.
    ok("set_never_capture", {{"appName", "Ωb"}, {"never", true}});
    EXPECT_EQ(ok("set_never_capture", {{"appName", "ωa"}, {"never", true}}), Json({"ωa", "Ωb"}));

    // Ideographic and no-break spaces are white space too.
    EXPECT_EQ(ok("set_never_capture", {{"appName", "\u3000Zed\u00A0"}, {"never", true}}), Json({"Zed", "ωa", "Ωb"}));
    EXPECT_EQ(refusal("set_never_capture", {{"appName", "\u3000"}, {"never", true}}), k_no_name_error);
}

TEST_F(Gates, NeverCaptureReadsOnlyAnArrayOfStrings) {
    struct Case {
        std::string stored;
        Json expected;
    };
    const std::vector<Case> cases = {
        {"not json", Json::array()},   {"", Json::array()},
        {R"("Slack")", Json::array()}, {R"({"Slack": true})", Json::array()},
        {R"(["a", 1])", Json::array()}, {R"([["a"]])", Json::array()},
        {R"([ "z" , "a" ])", {"z", "a"}},  // read as stored, not re-sorted
    };
    // Each stored text is read on its own. Anything but an array made only of strings reads as an
    // empty list.
    for (const auto& c : cases) {
        store_pref("never_capture", c.stored);
        EXPECT_EQ(ok("get_never_capture"), c.expected) << c.stored;
    }

    // A removal alone keeps the stored order.
    store_pref("never_capture", R"(["z","a","m"])");
    // "A" removes "a" because removal ignores ASCII case. With nothing added, "z" and "m" keep
    // their stored order.
    EXPECT_EQ(ok("set_never_capture", {{"appName", "A"}, {"never", false}}), Json({"z", "m"}));
    // An unreadable list is replaced by the new one.
    store_pref("never_capture", R"(["a", 1])");
    EXPECT_EQ(ok("set_never_capture", {{"appName", "b"}, {"never", true}}), Json({"b"}));
}

TEST_F(Gates, NeverCapturedMatchesTheTrimmedNameIgnoringOnlyAsciiCase) {
    const std::vector<std::string> list = {"Slack", "Éclair", "Two Words", " Padded "};
    struct Case {
        std::optional<std::string> source;
        bool dropped;
    };
    // Names from the clipboard owner are trimmed before comparing, but list entries are not, so "
    // Padded " can never equal a trimmed name.
    const std::vector<Case> cases = {
        {"Slack", true},      {"slack", true},    {"  SLACK\t", true}, {"Slac", false},
        {"Slackk", false},    {"Éclair", true},   {"ÉCLAIR", true},    {"éclair", false},
        {"two words", true},  {"TwoWords", false},
        // Entries are compared as stored: a padded entry matches nothing.
        {"Padded", false},    {" Padded ", false},
        // No name, or a blank one, never matches.
        {std::nullopt, false}, {"", false},       {"  ", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_never_captured(list, c.source), c.dropped) << c.source.value_or("(no name)");
}

TEST_F(Gates, CaptureGateReadsTheListAndTheIbanOptInTogether) {
    ok("set_never_capture", {{"appName", "Slack"}, {"never", true}});
    // Before the opt-in is set it reads as off, here for a name that is not on the list.
    EXPECT_FALSE(read_capture_gate(app, "Other").iban_on);
    ok("set_guard_iban", {{"on", true}});

    const CaptureGate dropped = read_capture_gate(app, " slack ");
    EXPECT_TRUE(dropped.dropped);
    const CaptureGate other = read_capture_gate(app, "Other");
    EXPECT_FALSE(other.dropped);
    EXPECT_TRUE(other.iban_on);
    const CaptureGate unnamed = read_capture_gate(app, std::nullopt);
    EXPECT_FALSE(unnamed.dropped);
    EXPECT_TRUE(unnamed.iban_on);
}

// --- IBAN opt-in ---

TEST_F(Gates, IbanOptInIsOnOnlyForExactlyOne) {
    EXPECT_EQ(ok("get_guard_iban"), false);  // absent
    // Only the exact text "1" means on. Padding, other digits, an empty text and words all read as
    // off.
    for (const char* stored : {"0", "", "yes", "true", "1 ", " 1", "11"}) {
        store_pref("guard_iban", stored);
        EXPECT_EQ(ok("get_guard_iban"), false) << '"' << stored << '"';
    }
    EXPECT_EQ(ok("set_guard_iban", {{"on", true}}), true);
    EXPECT_EQ(stored_pref("guard_iban"), "1");
    EXPECT_EQ(ok("get_guard_iban"), true);
    EXPECT_EQ(ok("set_guard_iban", {{"on", false}}), false);
    EXPECT_EQ(stored_pref("guard_iban"), "0");
    EXPECT_EQ(ok("get_guard_iban"), false);
}

// With the writer lock marked, commands that need the writer answer k_poisoned_text, while
// get_guard_iban answers off and does not fail.
TEST_F(Gates, PoisonedWriterLock) {
    ok("set_never_capture", {{"appName", "Slack"}, {"never", true}});
    ok("set_guard_iban", {{"on", true}});
    poison(app.state->writer);

    for (auto [name, args] : std::vector<std::pair<const char*, Json>>{
             {"get_never_capture", Json::object()},
             {"set_never_capture", {{"appName", "Other"}, {"never", true}}},
             {"set_guard_iban", {{"on", false}}},
         })
        EXPECT_EQ(refusal(name, args), k_poisoned_text) << name;
    EXPECT_EQ(ok("get_guard_iban"), false);
    // Capture skips the gate and leaves the opt-in off.
    const CaptureGate gate = read_capture_gate(app, "Slack");
    EXPECT_FALSE(gate.dropped);
    EXPECT_FALSE(gate.iban_on);
    // Nothing was written behind the refusals.
    EXPECT_EQ(stored_pref("never_capture"), R"(["Slack"])");
    EXPECT_EQ(stored_pref("guard_iban"), "1");
}

// --- Pause ---

TEST_F(Gates, TimedPauseEndsAtItsDeadlineAndIsAnnouncedAfterIt) {
    // 15 minutes is 900 seconds past the frozen clock.
    const int64_t deadline = desktop.now_unix() + 900;
    EXPECT_EQ(ok("set_pause", {{"minutes", 15}}), deadline);
    // Setting a pause announces its deadline at once.
    EXPECT_EQ(payloads("pause"), std::vector<Json>{deadline});
    EXPECT_EQ(ok("get_pause"), deadline);

    desktop.advance(899);
    EXPECT_TRUE(is_paused(app));
    desktop.advance(1);  // the deadline itself: capture runs again
    EXPECT_FALSE(is_paused(app));
    EXPECT_EQ(ok("get_pause"), 0);

    desktop.advance(1);
    ASSERT_TRUE(settle_pauses());
    // A 0 is announced only after the deadline has passed.
    EXPECT_EQ(payloads("pause"), (std::vector<Json>{deadline, 0}));
    // The announcement does not write the value; it simply lies in the past.
    EXPECT_EQ(app.values.pause_until.load(), deadline);
    EXPECT_EQ(ok("get_pause"), 0);
}

// A 0 is announced when a deadline falls due only if that deadline is still the one in force.
TEST_F(Gates, OnlyTheDeadlineStillInForceIsAnnounced) {
    const int64_t start = desktop.now_unix();
    ok("set_pause", {{"minutes", 15}});
    ok("set_pause", {{"minutes", 60}});
    desktop.advance(901);  // past the first deadline, which was replaced
    EXPECT_TRUE(is_paused(app));
    desktop.advance(3600 - 901 + 1);
    ASSERT_TRUE(settle_pauses());
    // start + 900 was announced when it was set, but no 0 follows it: the hour-long pause replaced
    // it before it fell due.
    EXPECT_EQ(payloads("pause"), (std::vector<Json>{start + 900, start + 3600, 0}));

    // A pause resumed by hand ends silently too.
    const int64_t later = desktop.now_unix();
    ok("set_pause", {{"minutes", 15}});
    // Resuming by hand announces the 0 itself. The replaced 15-minute deadline adds nothing when
    // it passes, and the one-minute pause gets its own 0.
    ok("set_pause", {{"minutes", 0}});
    ok("set_pause", {{"minutes", 1}});
    desktop.advance(900 + 1);
    ASSERT_TRUE(settle_pauses());
    EXPECT_EQ(payloads("pause"), (std::vector<Json>{start + 900, start + 3600, 0,  //
                                                    later + 900, 0, later + 60, 0}));
}

TEST_F(Gates, PauseUntilResumedResumeAndHugeNumbers) {
    const int64_t now = desktop.now_unix();
    struct Case {
        int64_t minutes;
        int64_t until;
    };
    // Untimed results first: none of them may leave a deadline to announce.
    const std::vector<Case> untimed = {
        {-1, k_max},
        {0, 0},
        {std::numeric_limits<int64_t>::min(), k_max},
        {k_max, k_max},
        {k_max / 60 + 1, k_max},          // 60 times it does not fit
        {(k_max - now) / 60 + 1, k_max},  // adding it to now does not fit
    };
    // Every untimed answer is 0 (resumed) or k_max (until resumed), and neither leaves an expiry
    // pending.
    for (const auto& c : untimed) {
        EXPECT_EQ(ok("set_pause", {{"minutes", c.minutes}}), c.until) << c.minutes;
        EXPECT_EQ(payloads("pause").back(), c.until) << c.minutes;
        EXPECT_EQ(ok("get_pause"), c.until) << c.minutes;
        EXPECT_EQ(is_paused(app), c.until != 0) << c.minutes;
        EXPECT_EQ(app.pause_expiry.pending(), 0u) << c.minutes;
    }
    // The largest number of minutes that still fits is an ordinary deadline.
    const int64_t fits = (k_max - now) / 60;
    EXPECT_EQ(ok("set_pause", {{"minutes", fits}}), now + 60 * fits);
    EXPECT_EQ(app.pause_expiry.pending(), 1u);
}

// --- Ledgers ---

TEST_F(Gates, GuardLedgerOrder) {
    using enum GuardKind;
    // Names are trimmed before counting, and a missing or blank name counts as unnamed. So " A\t"
    // adds to "A", while "" and "  " add to the null source.
    const std::vector<std::pair<std::optional<std::string>, GuardKind>> refusals = {
        {"A", card},         {std::nullopt, card}, {" A\t", card},     {"B", api_key},
        {"B", private_key},  {"a", api_key},       {"", card},         {"Éclair", iban},
        {"  ", card},
    };
    std::vector<Json> totals;
    for (const auto& [source, kind] : refusals) {
        EXPECT_TRUE(guard_refuse(app, source, kind));
        // Each guard-refused event carries the running total of refusals, here 1 through 9.
        totals.push_back(totals.size() + 1);
    }
    EXPECT_EQ(payloads("guard-refused"), totals);
    // Named first; then larger counts; then names bytewise ("B" < "a" <
    // "Éclair"); then kind in the fixed order (privateKey before apiKey).
    EXPECT_EQ(ok("guard_refused"), Json::parse(R"([
        ["A", "card", 2], ["B", "privateKey", 1], ["B", "apiKey", 1],
        ["a", "apiKey", 1], ["Éclair", "iban", 1], [null, "card", 3]])"));
}

TEST_F(Gates, PrivacySkipLedger) {
    // Trimmed and blank names are treated as in the guard ledger: Y 3, X 2 (" X " and "X"), and
    // null 2 (no name and "").
    for (const std::optional<std::string>& source :
         std::vector<std::optional<std::string>>{" X ", "Y", std::nullopt, "X", "", "Y", "Y"})
        record_privacy_skip(app, source);
    const Json sources = ok("privacy_skip_sources");
    EXPECT_EQ(sources, Json::parse(R"([["Y", 3], ["X", 2], [null, 2]])"));
    EXPECT_EQ(ok("privacy_skips"), 7);
    uint32_t sum = 0;
    for (const auto& entry : sources) sum += entry[1].get<uint32_t>();
    // The total equals the sum of the per-source counts.
    EXPECT_EQ(ok("privacy_skips"), sum);
}

TEST_F(Gates, KeptKindsAreStoredForTheRestOfTheRun) {
    EXPECT_TRUE(guard_refuse(app, "App", GuardKind::card));
    struct Case {
        const char* kind;
        bool accepted;
    };
    // Only the exact spelling "card" is accepted. Accepting it twice still stores one entry.
    for (const auto& c : std::vector<Case>{{"Card", false},
                                           {"CARD", false},
                                           {"card ", false},
                                           {"private_key", false},
                                           {"", false},
                                           {"card", true},
                                           {"card", true}})
        EXPECT_EQ(ok("guard_keep_kind", {{"kind", c.kind}}), c.accepted) << '"' << c.kind << '"';
    EXPECT_EQ(*app.values.guard_kept_kinds.lock(), std::vector<GuardKind>{GuardKind::card});

    // false: the kind is kept, so the clip is let through and nothing is counted.
    EXPECT_FALSE(guard_refuse(app, "App", GuardKind::card));
    EXPECT_TRUE(guard_refuse(app, "App", GuardKind::private_key));
    // The kept refusal left no count and no event; the earlier count stays.
    EXPECT_EQ(payloads("guard-refused"), (std::vector<Json>{1, 2}));
    EXPECT_EQ(ok("guard_refused"), Json::parse(R"([["App", "card", 1], ["App", "privateKey", 1]])"));
}

TEST_F(Gates, PoisonedLedgerLocks) {
    ok("guard_keep_kind", {{"kind", "card"}});
    poison(app.values.guard_kept_kinds);
    // A poisoned kept list counts as keeping nothing, and takes nothing more.
    EXPECT_TRUE(guard_refuse(app, "App", GuardKind::card));
    EXPECT_EQ(ok("guard_keep_kind", {{"kind", "iban"}}), true);
    EXPECT_EQ(*app.values.guard_kept_kinds.lock(), std::vector<GuardKind>{GuardKind::card});
    EXPECT_EQ(ok("guard_refused"), Json::parse(R"([["App", "card", 1]])"));

    poison(app.values.guard_ledger);
    EXPECT_TRUE(guard_refuse(app, "App", GuardKind::card));  // refused all the same
    // With the ledger marked the clip is still refused, but the event carries a total of 0 and the
    // ledger lists nothing.
    EXPECT_EQ(payloads("guard-refused"), (std::vector<Json>{1, 0}));
    EXPECT_EQ(ok("guard_refused"), Json::array());

    record_privacy_skip(app, "App");
    poison(app.values.privacy_skip_ledger);
    record_privacy_skip(app, "App");
    // The total keeps counting after the per-source ledger is marked, even though the sources then
    // list nothing.
    EXPECT_EQ(ok("privacy_skips"), 2);
    EXPECT_EQ(ok("privacy_skip_sources"), Json::array());
}

// --- The command table ---

TEST_F(Gates, CommandsCheckTheirArguments) {
    struct Case {
        const char* command;
        Json args;
        const char* key;
    };
    // Missing, mistyped, misspelled or null arguments, including a string or fractional minute
    // count, are refused with an error that begins by naming the key.
    const std::vector<Case> cases = {
        {"set_pause", Json::object(), "minutes"},
        {"set_pause", {{"minutes", "15"}}, "minutes"},
        {"set_pause", {{"minutes", 1.5}}, "minutes"},
        {"set_never_capture", {{"appName", "x"}}, "never"},
        {"set_never_capture", {{"never", true}}, "appName"},
        {"set_never_capture", {{"appname", "x"}, {"never", true}}, "appName"},
        {"guard_keep_kind", {{"kind", nullptr}}, "kind"},
        {"set_guard_iban", {{"on", 1}}, "on"},
    };
    for (const auto& c : cases) {
        const std::string error = refusal(c.command, c.args);
        EXPECT_TRUE(error.starts_with("invalid args `" + std::string(c.key) + "`")) << c.command << ": " << error;
    }
    // Commands that take no arguments succeed with an empty object.
    for (const char* name : {"get_pause", "guard_refused", "privacy_skips", "privacy_skip_sources",
                             "get_never_capture", "get_guard_iban"})
        EXPECT_TRUE(call(name).has_value()) << name;
}

}  // namespace
}  // namespace stashwell
