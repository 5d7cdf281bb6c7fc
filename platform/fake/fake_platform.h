// The in-memory desktop: a data folder chosen by the caller, a clock that
// tests can move forward, and events handed to a sink of the caller's. Used
// by the tests and by the headless host.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "fake_clipboard.h"
#include "platform.h"

namespace stashwell {

class FakePlatform : public Platform {
public:
    using EventSink = std::function<void(std::string_view, const Json&)>;
    using UiRunner = std::function<void(std::function<void()>)>;

    explicit FakePlatform(std::filesystem::path data_folder);

    std::expected<std::filesystem::path, std::string> data_folder() override;
    int64_t now_unix() override;
    void emit(std::string_view event, const Json& payload) override;
    void run_on_ui_thread(std::function<void()> task) override;
    std::expected<void, std::string> start_clipboard_listener(std::function<void()> on_change) override;
    std::unique_ptr<ClipboardReader> open_clipboard() override;
    std::optional<std::string> clipboard_owner_path() override;

    FakeClipboard& clipboard() { return clipboard_; }

    // Moves the clock `seconds` ahead of the system clock's reading.
    int64_t advance_clock(int64_t seconds);
    // Where events go; by default they are kept in `events()`.
    void set_event_sink(EventSink sink);
    // How work reaches the UI thread; by default it runs on the caller.
    void set_ui_runner(UiRunner runner);

    struct Event {
        std::string name;
        Json payload;
    };
    std::vector<Event> events();

private:
    std::filesystem::path data_folder_;
    FakeClipboard clipboard_;
    std::atomic<int64_t> clock_offset_{0};
    std::mutex mutex_;
    EventSink sink_;
    UiRunner ui_runner_;
    std::vector<Event> events_;
};

}  // namespace stashwell
