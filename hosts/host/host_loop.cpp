#include "host_loop.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "app.h"
#include "capture/watcher.h"
#include "host_clipboard.h"
#include "host_desktop.h"
#include "fake_platform.h"
#include "lib/commands.h"
#include "lib/request_line.h"
#include "lib/setup.h"
#include "storage/retention.h"
#include "window/summon.h"

namespace stashwell {

namespace {

// Standard output is shared by the UI thread, the pools and event senders.
class Output {
public:
    void line(const Json& object) {
        std::string text = json_line(object);
        std::lock_guard lock(mutex_);
        std::cout << text << '\n' << std::flush;
    }

private:
    std::mutex mutex_;
};

// The UI thread's queue: request lines from the reader thread and tasks
// posted by other threads, run one at a time in arrival order. It also
// counts asynchronous answers still to come, so that the end of input waits
// for them (and keeps serving tasks they post) instead of cutting them off.
class UiQueue {
public:
    void post(std::function<void()> task) {
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        wake_.notify_one();
    }
    // The next task, or nothing once the app quit, or once input has ended,
    // every answer is out and the queue is empty.
    std::optional<std::function<void()>> next() {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return quit_ || !tasks_.empty() || (input_ended_ && in_flight_ == 0); });
        if (quit_ || tasks_.empty()) return std::nullopt;
        auto task = std::move(tasks_.front());
        tasks_.pop_front();
        return task;
    }
    void end_input() { change([this] { input_ended_ = true; }); }
    void quit() { change([this] { quit_ = true; }); }
    void answer_pending() { change([this] { ++in_flight_; }); }
    void answer_sent() { change([this] { --in_flight_; }); }

private:
    template <class Fn>
    void change(Fn fn) {
        {
            std::lock_guard lock(mutex_);
            fn();
        }
        wake_.notify_one();
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool input_ended_ = false;
    bool quit_ = false;
    int in_flight_ = 0;
};

struct Host {
    FakePlatform& platform;
    App& app;
    Output& out;
    UiQueue& ui;
};

// Commands that play the rest of the desktop in tests.
CommandResult host_command(Host& host, std::string_view name, const Json& args) {
    if (name == "host.clock") {
        int64_t advance = 0;
        if (args.is_object() && args.contains("advance")) {
            const Json& value = args["advance"];
            if (!value.is_number_integer() ||
                (value.is_number_unsigned() && value.get<uint64_t>() > uint64_t{INT64_MAX}))
                return std::unexpected(std::string("host.clock: `advance` must be a signed 64-bit integer"));
            advance = value.get<int64_t>();
        }
        auto now = host.platform.advance_clock(advance);
        if (!now) return std::unexpected(now.error());
        return Json(*now);
    }
    if (name == "host.fail_inside") {
        // Fails an operation while it holds the named lock, leaving the lock
        // marked for the rest of the run, as a crashed command would.
        std::string lock = args.value("lock", "");
        try {
            if (lock == "writer") {
                auto held = host.app.state->writer.lock();
                throw std::runtime_error("failure inside the writer lock");
            }
            if (lock == "reader") {
                auto held = host.app.state->reader.lock();
                throw std::runtime_error("failure inside the reader lock");
            }
        } catch (const std::runtime_error&) {
            return Json(nullptr);
        }
        return std::unexpected("host.fail_inside: unknown lock " + lock);
    }
    if (name == "host.copy") {
        auto content = clipboard_content_from_json(args);
        if (!content) return std::unexpected(content.error());
        // "silent": the content was there all along (before the watcher
        // started), so no change is announced.
        if (args.value("silent", false))
            host.platform.clipboard().replace_silently(std::move(*content));
        else
            host.platform.clipboard().put(std::move(*content));
        return Json(nullptr);
    }
    if (name == "host.settle") {
        if (host.app.watcher) host.app.watcher->wait_settled();
        return Json(nullptr);
    }
    if (name == "host.clipboard") return clipboard_content_to_json(*host.platform.clipboard().held());
    if (name == "host.clipboard_owner") {
        auto owner = host.platform.clipboard().owner();
        return owner ? Json(*owner) : Json(nullptr);
    }
    if (name == "host.hold_clipboard") {
        host.platform.clipboard().hold_for(std::chrono::milliseconds(args.value("ms", int64_t{0})));
        return Json(nullptr);
    }
    if (name == "host.sweep") {
        sweeper_round(host.app);
        return Json(nullptr);
    }
    if (auto result = desktop_command(host.platform, host.app, name, args)) return *result;
    return std::unexpected("unknown host command " + std::string(name));
}

// The start of a line as quoted on standard error.
std::string_view excerpt(std::string_view line) { return line.substr(0, 200); }

void refuse_line(Host& host, const RequestLineError& error, std::string_view line) {
    if (error.has_id)
        host.out.line(answer_json(error.id, std::unexpected(error.message)));
    else
        std::cerr << "host: ignoring a line: " << error.message << ": " << excerpt(line) << '\n';
}

void handle_line(Host& host, std::string line) {
    auto request = parse_request_line(line);
    if (!request) {
        refuse_line(host, request.error(), line);
        return;
    }
    // The parsed request holds everything now; a long line's text need not
    // stay beside its value while the command runs.
    std::string().swap(line);
    const Json id = std::move(request->id);
    const std::string name = std::move(request->cmd);
    Json args = std::move(request->args);

    if (name.starts_with("host.")) {
        CommandResult result;
        try {
            result = host_command(host, name, args);
        } catch (const std::exception& e) {
            result = std::unexpected(std::string(e.what()));
        }
        host.out.line(answer_json(id, result));
        return;
    }
    host.ui.answer_pending();
    dispatch(host.app, name, std::move(args), [&host, id](CommandResult result) {
        host.out.line(answer_json(id, std::move(result)));
        host.ui.answer_sent();
    });
}

}  // namespace

int run_host(const HostOptions& options) {
    FakePlatform platform(options.data_folder);
    Output out;
    // Shared with the request reader: after a quit the reader is left
    // running (blocked on input, or just posting a line it read), so the
    // queue must outlive this function for as long as the reader holds it.
    const auto ui_queue = std::make_shared<UiQueue>();
    UiQueue& ui = *ui_queue;
    const auto ui_thread = std::this_thread::get_id();

    platform.set_event_sink([&out](std::string_view event, const Json& payload) {
        out.line(event_json(event, payload));
    });
    platform.set_ui_runner([&ui, ui_thread](std::function<void()> task) {
        if (std::this_thread::get_id() == ui_thread) {
            task();
            return;
        }
        std::promise<void> done;
        ui.post([&] {
            task();
            done.set_value();
        });
        done.get_future().wait();
    });

    platform.set_ui_poster([&ui](std::function<void()> task) { ui.post(std::move(task)); });

    // The tray's quit item ends the loop with the status it asks for.
    std::atomic<int> quit_status{0};
    platform.set_quit_handler([&](int status) {
        quit_status = status;
        ui.quit();
    });

    // The desktop as the start finds it.
    for (const auto& text : options.held_shortcuts) {
        auto keys = parse_shortcut(text);
        if (!keys) {
            std::cerr << "host: not a shortcut: " << text << std::endl;
            return 2;
        }
        platform.with_desktop([&](FakePlatform::Desktop& d) { d.held_elsewhere.push_back(*keys); });
    }
    platform.with_desktop([&](FakePlatform::Desktop& d) { d.tray_fails = options.tray_fails; });

    App app(platform);
    SetupOptions setup_options;
    setup_options.shelf.refuse_reader = options.refuse_reader;
    if (auto ok = setup(app, setup_options); !ok) {
        std::cerr << "Failed to setup app: " << ok.error() << std::endl;
        return 1;
    }

    Host host{platform, app, out, ui};
    // Requests are read on their own thread so that the UI thread can also
    // run tasks that other threads post to it while input is quiet.
    const std::size_t max_line = options.max_line_bytes ? options.max_line_bytes : k_max_request_line_bytes;
    std::thread reader([&host, ui_queue, max_line] {
        std::string line;
        for (;;) {
            const LineRead read = read_request_line(std::cin, line, max_line);
            if (read == LineRead::end) break;
            if (read == LineRead::too_long) {
                // Only the start was kept: enough to find the id to answer.
                ui_queue->post([&host, line = std::move(line), max_line] {
                    refuse_line(host, too_long_request_line(line, max_line), line);
                });
                continue;
            }
            if (line.empty()) continue;
            ui_queue->post([&host, line = std::move(line)]() mutable { handle_line(host, std::move(line)); });
        }
        ui_queue->end_input();
    });
    while (auto task = ui.next()) (*task)();
    if (platform.with_desktop([](FakePlatform::Desktop& d) { return d.quit_status.has_value(); })) {
        // Quit while input may still be open: the reader stays blocked on it
        // and ends with the process.
        reader.detach();
        return quit_status;
    }
    reader.join();
    return 0;
}

}  // namespace stashwell
