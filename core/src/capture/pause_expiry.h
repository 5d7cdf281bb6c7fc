// Announces the end of timed pauses.
//
// A timed pause ends by itself: capture simply finds the deadline no longer
// in the future. What still has to happen is telling the window and the
// tray, one second after the deadline, unless a later pause or a resume
// replaced it in the meantime. One thread per application does this for
// every deadline it is given; it starts with the first timed pause.
//
// The thread reads the core's clock (`App::now`) a few times a second rather
// than sleeping until the deadline: that clock is the wall clock, which can
// jump (and tests move it), and a sleep measured in real time would miss
// that. While no timed pause is pending, the thread just waits.
//
// Thread safety: every member may be called from any thread. The destructor
// stops the thread and joins it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>
#include <thread>

namespace stashwell {

struct App;

class PauseExpiry {
public:
    PauseExpiry() = default;
    PauseExpiry(const PauseExpiry&) = delete;
    PauseExpiry& operator=(const PauseExpiry&) = delete;

    // Announces (`pause` with 0, then a tray refresh) once the clock has
    // passed `deadline`, if `pause_until` still equals it then. Call it after
    // `pause_until` was set to `deadline`.
    void watch(App& app, int64_t deadline);

    // Held while `pause_until` is written and announced, and while the end of
    // a pause is checked and announced, so the `pause` events reach the
    // window in the order the values were written.
    std::mutex& announce_mutex() { return announce_mutex_; }

    // How many deadlines are waiting for their announcement (or for being
    // found replaced); 0 once every announcement due has been made.
    std::size_t pending();

private:
    void run(std::stop_token stop, App& app);

    std::mutex announce_mutex_;
    std::mutex mutex_;  // guards `deadlines_`, `announcing_` and the start of `thread_`
    std::condition_variable_any wake_;
    std::set<int64_t> deadlines_;
    bool announcing_ = false;  // a deadline taken out of `deadlines_` is being announced
    // Last, so it is stopped and joined before the members it uses go.
    std::jthread thread_;
};

}  // namespace stashwell
