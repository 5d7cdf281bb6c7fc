// The clipboard watcher: the backend's listener only forwards "the clipboard
// changed" into a channel; one capture worker sleeps 80 ms after a change,
// drains the channel (a burst is one change) and runs one capture cycle.
// Changes that arrive during a cycle start one more cycle after it.
//
// Content already on the clipboard when the watcher starts is not captured.
// The worker stops and is joined when the watcher is destroyed.
//
// Where the clipboard empties when its owner quits, the worker also hears
// that, after any cycle still waiting, and puts the last captured copy back
// when it is still the newest item of its category.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace stashwell {

struct App;

class CaptureWatcher {
public:
    explicit CaptureWatcher(App& app);
    ~CaptureWatcher();
    CaptureWatcher(const CaptureWatcher&) = delete;
    CaptureWatcher& operator=(const CaptureWatcher&) = delete;

    // Connects the backend's listener to this watcher. Capture never happens
    // in this run when the listener cannot start; the rest goes on.
    std::expected<void, std::string> listen();

    // What the listener calls on each change: sends one empty message.
    void notify();
    // What the backend calls when the clipboard's owner went away.
    void owner_gone();

    // Returns once every change notified so far has had its cycle, and every
    // owner departure its handling.
    void wait_settled();

private:
    void run(std::stop_token stop);

    App& app_;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::condition_variable settled_;
    uint64_t sent_ = 0;       // changes notified
    uint64_t taken_ = 0;      // changes drained into a cycle
    uint64_t completed_ = 0;  // changes whose cycle has finished
    uint64_t gone_ = 0;       // owner departures heard
    uint64_t gone_taken_ = 0;  // owner departures taken up
    uint64_t gone_done_ = 0;   // owner departures handled
    std::jthread worker_;
};

// The copy a cycle read and left on the shelf as the newest item of its
// category (stored now, or equal to that item already).
struct CapturedCopy {
    std::string category;
    uint64_t hash = 0;
};

// One capture cycle, run by the worker; exposed for benchmarks. Answers the
// copy it captured; nothing for a copy skipped for any reason (paused,
// private, own write, never-capture, refused) or not read at all.
std::optional<CapturedCopy> run_capture_cycle(App& app);

}  // namespace stashwell
