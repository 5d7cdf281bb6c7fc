// The user's controls over capture and the in-memory record of what capture
// refused: the pause, the never-capture list, the IBAN opt-in, the privacy
// skip ledger, the guard ledger and the guard kinds kept for this run.
//
// Ledgers and kept kinds hold only application names, kinds and counts,
// never anything that was copied. They, and the pause, live in
// `App::values` and start empty at every start. The never-capture list and
// the IBAN opt-in are preferences and survive restarts.
//
// Thread safety: everything may be called from any thread. No function holds
// two locks at once, and none holds the writer lock together with a ledger
// lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "guard/guard_kind.h"
#include "command_types.h"
#include "storage/sqlite.h"

namespace stashwell {

struct App;

// --- Pause ---

// 0 resumes, a negative number pauses until resumed, a positive one pauses
// for that many minutes (so many that the deadline does not fit in 64 bits
// pauses until resumed). Emits `pause`,
// refreshes the tray and, for a timed pause, starts the thread that
// announces its end. Answers the new `pause_until`.
int64_t set_pause_minutes(App& app, int64_t minutes);
bool is_paused(const App& app);

// --- What capture consults and records ---

// The never-capture list; unreadable or absent reads as empty. The caller
// holds the writer lock.
std::vector<std::string> read_never_capture(sql::Db& db);
// True when the trimmed source name equals an entry, ASCII letters compared
// without case. No name never matches.
bool is_never_captured(const std::vector<std::string>& list, const std::optional<std::string>& source);

// The never-capture gate and the IBAN opt-in, read together under the writer
// lock. A marked writer lock skips the gate and leaves the opt-in off.
struct CaptureGate {
    bool dropped = false;
    bool iban_on = false;
};
CaptureGate read_capture_gate(App& app, const std::optional<std::string>& source);

void record_privacy_skip(App& app, const std::optional<std::string>& source);

// Consults the kept kinds; a kept kind answers false (store it after all).
// Otherwise records the refusal, emits `guard-refused` with the new total
// and answers true.
bool guard_refuse(App& app, const std::optional<std::string>& source, GuardKind kind);

// --- Command bodies ---

CommandResult set_pause(App& app, const Json& args);
CommandResult get_pause(App& app, const Json& args);
CommandResult guard_keep_kind(App& app, const Json& args);
CommandResult guard_refused(App& app, const Json& args);
CommandResult privacy_skips(App& app, const Json& args);
CommandResult privacy_skip_sources(App& app, const Json& args);
CommandResult get_never_capture(App& app, const Json& args);
CommandResult set_never_capture(App& app, const Json& args);
CommandResult get_guard_iban(App& app, const Json& args);
CommandResult set_guard_iban(App& app, const Json& args);

}  // namespace stashwell
