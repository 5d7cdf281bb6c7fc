/*
 * Implements the test platform's clock, event delivery, UI-thread dispatch and clipboard
 * forwarding. The clock is the system time plus an atomic offset that advance_clock moves with a
 * compare-and-swap loop, so now_unix needs no lock. Sinks and runners are set under one mutex and
 * copied out under it, then called after the lock is released, so a callback may call back into
 * this object without blocking on the mutex. When none is set, events are kept for events() and
 * tasks run on the calling thread. Clipboard calls go straight to the FakeClipboard member.
 */
#include "fake_platform.h"

#include <chrono>
#include <cstdint>

namespace stashwell {

FakePlatform::FakePlatform(std::filesystem::path data_folder) : data_folder_(std::move(data_folder)) {}

std::expected<std::filesystem::path, std::string> FakePlatform::data_folder() { return data_folder_; }

int64_t FakePlatform::now_unix() {
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    // A system clock set before 1970 counts as 0, so the base is never negative.
    if (seconds < 0) seconds = 0;
    // The system clock moves on after an advance close to the end.
    int64_t now = 0;
    // A sum past the 64-bit range clamps to INT64_MAX, and a sum below 0 reads as 0 on the next
    // line.
    if (__builtin_add_overflow(seconds, clock_offset_.load(), &now)) return INT64_MAX;
    return now < 0 ? 0 : now;
}

std::expected<int64_t, std::string> FakePlatform::advance_clock(int64_t seconds) {
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    int64_t system = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    if (system < 0) system = 0;
    int64_t offset = clock_offset_.load();
    for (;;) {
        // Both the offset and the time it gives must stay whole 64-bit
        // seconds, and the time must not go before 1970.
        int64_t new_offset = 0;
        int64_t now = 0;
        if (__builtin_add_overflow(offset, seconds, &new_offset) ||
            __builtin_add_overflow(system, new_offset, &now) || now < 0)
            return std::unexpected(std::string("clock advance out of range: the clock would leave 0 to 2^63 - 1 seconds"));
        // On failure compare_exchange_weak reloads `offset`, so a concurrent advance is added onto
        // rather than lost, and a spurious failure is simply retried. Example: offset 0, seconds
        // 60 and system 1000 store offset 60 and answer 1060.
        if (clock_offset_.compare_exchange_weak(offset, new_offset)) return now;
    }
}

void FakePlatform::emit(std::string_view event, const Json& payload) {
    EventSink sink;
    {
        std::lock_guard lock(mutex_);
        sink = sink_;
        // Events are recorded only when no sink is set; with a sink they are delivered and not
        // kept.
        if (!sink) events_.push_back({std::string(event), payload});
    }
    if (sink) sink(event, payload);
}

void FakePlatform::run_on_ui_thread(std::function<void()> task) {
    UiRunner runner;
    {
        std::lock_guard lock(mutex_);
        runner = ui_runner_;
    }
    // The copy is called outside the lock, so a task that sets a runner or emits an event does not
    // wait on mutex_.
    if (runner)
        runner(std::move(task));
    else
        task();
}

void FakePlatform::post_to_ui_thread(std::function<void()> task) {
    UiRunner poster;
    {
        std::lock_guard lock(mutex_);
        poster = ui_poster_;
    }
    if (poster)
        poster(std::move(task));
    else
        task();
}

std::expected<void, std::string> FakePlatform::start_clipboard_listener(std::function<void()> on_change) {
    clipboard_.set_listener(std::move(on_change));
    return {};
}

std::unique_ptr<ClipboardReader> FakePlatform::open_clipboard() { return clipboard_.open(); }

std::optional<std::string> FakePlatform::clipboard_owner_path() { return clipboard_.owner(); }

void FakePlatform::set_event_sink(EventSink sink) {
    std::lock_guard lock(mutex_);
    sink_ = std::move(sink);
}

void FakePlatform::set_ui_runner(UiRunner runner) {
    std::lock_guard lock(mutex_);
    ui_runner_ = std::move(runner);
}

void FakePlatform::set_ui_poster(UiRunner poster) {
    std::lock_guard lock(mutex_);
    ui_poster_ = std::move(poster);
}

std::vector<FakePlatform::Event> FakePlatform::events() {
    std::lock_guard lock(mutex_);
    return events_;
}

}  // namespace stashwell
