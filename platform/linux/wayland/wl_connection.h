// One connection to the Wayland compositor, with a thread of its own that
// reads and dispatches its events, so a busy UI thread never delays the
// compositor and a stuck one never delays capture.
//
// Before `start`, the opener binds globals on the calling thread. After it,
// every use of a Wayland object happens on the connection thread: other
// threads hand it jobs (`post`, `call`). Listeners run there too.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct wl_display;
struct wl_registry;
struct wl_interface;

namespace stashwell::linux_desktop::wayland {

struct Global {
    uint32_t name = 0;
    std::string interface;
    uint32_t version = 0;
};

class Connection {
public:
    // Connects to `display_name` (a socket name such as "wayland-1") and
    // reads the compositor's globals.
    static std::expected<std::unique_ptr<Connection>, std::string> open(const std::string& display_name);
    ~Connection();  // stops the thread, then disconnects
    // Ends the connection thread (after which objects may be destroyed from
    // the calling thread). Jobs posted later are told the connection is gone.
    void stop();

    wl_display* display() const;
    const std::vector<Global>& globals() const;
    // Treats the global named `interface` as absent (before `start`).
    void forget(std::string_view interface);
    // Binds the global named `interface`, at most at `max_version` and at
    // least at `min_version`; nothing when it is absent or too old. Before
    // `start` only.
    void* bind(const wl_interface& interface, uint32_t min_version, uint32_t max_version,
               uint32_t* bound_version = nullptr);
    // A round trip on the calling thread (before `start` only).
    bool roundtrip();

    // Starts the connection thread. `lost` runs once, on that thread, when
    // the compositor goes away or ends the connection with an error.
    void start(std::function<void()> lost);

    // Queues `job` for the connection thread. The job gets false when the
    // connection is gone (it must not touch Wayland objects then).
    void post(std::function<void(bool alive)> job);
    // Runs `job` on the connection thread and answers its value; nothing
    // when the connection is gone. On the connection thread itself it runs
    // at once.
    template <class T>
    std::optional<T> call(std::function<T()> job) {
        if (on_thread()) return job();
        auto promise = std::make_shared<std::promise<std::optional<T>>>();
        auto result = promise->get_future();
        post([promise, job = std::move(job)](bool alive) {
            if (alive)
                promise->set_value(job());
            else
                promise->set_value(std::nullopt);
        });
        return result.get();
    }
    bool on_thread() const;
    bool alive() const;

    struct Impl;

private:
    explicit Connection(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace stashwell::linux_desktop::wayland
