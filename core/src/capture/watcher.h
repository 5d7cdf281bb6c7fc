// The clipboard watcher: the backend's listener only forwards "the clipboard
// changed" into a channel; one capture worker sleeps 80 ms after a change,
// drains the channel (a burst is one change) and runs one capture cycle.
// Changes that arrive during a cycle start one more cycle after it.
//
// Content already on the clipboard when the watcher starts is not captured.
// The worker stops and is joined when the watcher is destroyed.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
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

    // Returns once every change notified so far has had its cycle.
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
    std::jthread worker_;
};

// One capture cycle, run by the worker; exposed for benchmarks.
void run_capture_cycle(App& app);

}  // namespace stashwell
