/*
 * Owns one Wayland display connection and, once started, a thread that dispatches its events.
 * Other threads hand work to that thread through a locked job queue and an eventfd that wakes its
 * poll. open connects and does a roundtrip so the registry's globals are known before anything
 * binds. Each job receives true when it runs on the thread, or false when the connection is
 * stopped or dead, in which case it runs wherever that is found. A display error marks the
 * connection dead, fails the queued jobs and calls the lost callback.
 */
#include "wl_connection.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <wayland-client.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <algorithm>
#include <deque>
#include <mutex>
#include <thread>

namespace stashwell::linux_desktop::wayland {

namespace {
// The connection whose thread this is.
thread_local const void* current_connection = nullptr;
}  // namespace

struct Connection::Impl {
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    std::vector<Global> globals;
    // An eventfd whose only job is to wake the thread's poll.
    int wake_fd = -1;
    std::thread thread;
    std::atomic<bool> stopping{false};
    // Set under the mutex together with the final queue swap, so post never queues a job after the
    // last drain.
    std::atomic<bool> dead{false};
    // Called on the connection thread when the display fails.
    std::function<void()> lost;

    std::mutex mutex;
    std::deque<std::function<void(bool)>> jobs;

    ~Impl() {
        // The thread stops using the display before it is disconnected.
        stop();
        if (registry) wl_registry_destroy(registry);
        if (display) wl_display_disconnect(display);
        if (wake_fd >= 0) close(wake_fd);
    }

    void stop() {
        if (thread.joinable()) {
            // The flag alone is not enough: the thread may be blocked in poll until the wake
            // arrives.
            stopping = true;
            wake();
            thread.join();
        }
        // Jobs queued after the thread ended are told the connection is gone.
        std::deque<std::function<void(bool)>> left;
        {
            std::lock_guard lock(mutex);
            dead = true;
            left.swap(jobs);
        }
        for (auto& job : left) job(false);
    }

    void wake() {
        // Adds 1 to the eventfd counter. Several wakes before the thread drains it lead to a
        // single wakeup.
        const uint64_t one = 1;
        (void)!::write(wake_fd, &one, sizeof one);
    }

    void run_jobs() {
        // The queue is swapped out, so jobs run without the lock; jobs they post wait for the next
        // pass.
        std::deque<std::function<void(bool)>> todo;
        {
            std::lock_guard lock(mutex);
            todo.swap(jobs);
        }
        for (auto& job : todo) job(true);
    }

    void die() {
        std::deque<std::function<void(bool)>> orphans;
        {
            std::lock_guard lock(mutex);
            dead = true;
            orphans.swap(jobs);
        }
        for (auto& job : orphans) job(false);
        if (lost) lost();
    }

    void loop() {
        current_connection = this;
        const int fd = wl_display_get_fd(display);
        for (;;) {
            run_jobs();
            // prepare_read refuses while events are already queued, so those are dispatched first.
            while (wl_display_prepare_read(display) != 0) {
                if (wl_display_dispatch_pending(display) < 0) return die();
            }
            // Requests out first; a full socket is waited on below.
            short wanted = POLLIN;
            if (wl_display_flush(display) < 0) {
                if (errno != EAGAIN) {
                    wl_display_cancel_read(display);
                    return die();
                }
                wanted |= POLLOUT;
            }
            // Checked after prepare_read, so the read must be cancelled before leaving.
            if (stopping) {
                wl_display_cancel_read(display);
                return;
            }
            pollfd fds[2] = {{fd, wanted, 0}, {wake_fd, POLLIN, 0}};
            // No timeout: only socket activity or a wake ends the wait.
            if (poll(fds, 2, -1) < 0 && errno != EINTR) {
                wl_display_cancel_read(display);
                return die();
            }
            if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
                // Every prepared read ends in exactly one of read_events or cancel_read.
                if (wl_display_read_events(display) < 0) return die();
            } else {
                wl_display_cancel_read(display);
            }
            if (fds[1].revents & POLLIN) {
                uint64_t count;
                (void)!read(wake_fd, &count, sizeof count);
            }
            if (wl_display_dispatch_pending(display) < 0) return die();
        }
    }

    static void on_global(void* data, wl_registry*, uint32_t name, const char* interface, uint32_t version) {
        // Filled during open's roundtrip and updated while events are dispatched.
        static_cast<Impl*>(data)->globals.push_back({name, interface, version});
    }
    static void on_global_remove(void* data, wl_registry*, uint32_t name) {
        std::erase_if(static_cast<Impl*>(data)->globals, [name](const Global& g) { return g.name == name; });
    }
    static constexpr wl_registry_listener k_registry = {on_global, on_global_remove};
};

Connection::Connection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Connection::~Connection() = default;

std::expected<std::unique_ptr<Connection>, std::string> Connection::open(const std::string& display_name) {
    auto impl = std::make_unique<Impl>();
    impl->display = wl_display_connect(display_name.c_str());
    if (!impl->display)
        return std::unexpected("cannot connect to the Wayland display " + display_name + ": " + std::strerror(errno));
    // Non-blocking, so wake never stalls a posting thread.
    impl->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (impl->wake_fd < 0) return std::unexpected("cannot create an event descriptor");
    impl->registry = wl_display_get_registry(impl->display);
    wl_registry_add_listener(impl->registry, &Impl::k_registry, impl.get());
    // The roundtrip makes the compositor list its globals before open returns.
    if (wl_display_roundtrip(impl->display) < 0) return std::unexpected("the Wayland display " + display_name + " closed");
    return std::unique_ptr<Connection>(new Connection(std::move(impl)));
}

wl_display* Connection::display() const { return impl_->display; }
const std::vector<Global>& Connection::globals() const { return impl_->globals; }

void* Connection::bind(const wl_interface& interface, uint32_t min_version, uint32_t max_version,
                       uint32_t* bound_version) {
    for (const auto& global : impl_->globals) {
        if (global.interface != interface.name) continue;
        // The first global with the interface's name decides; too old a version gives nothing.
        if (global.version < min_version) return nullptr;
        // The lowest of three: a compositor at version 3, a caller allowing 2 and a client library
        // knowing 4 give version 2.
        const uint32_t version = std::min({global.version, max_version, static_cast<uint32_t>(interface.version)});
        if (bound_version) *bound_version = version;
        return wl_registry_bind(impl_->registry, global.name, &interface, version);
    }
    return nullptr;
}

void Connection::forget(std::string_view interface) {
    // Later binds of that interface find nothing.
    std::erase_if(impl_->globals, [interface](const Global& g) { return g.interface == interface; });
}

void Connection::stop() { impl_->stop(); }

bool Connection::roundtrip() { return wl_display_roundtrip(impl_->display) >= 0; }

void Connection::start(std::function<void()> lost) {
    impl_->lost = std::move(lost);
    // The thread uses the raw Impl; ~Impl joins the thread before anything it uses is freed.
    Impl* raw = impl_.get();
    impl_->thread = std::thread([raw] { raw->loop(); });
}

void Connection::post(std::function<void(bool)> job) {
    {
        std::lock_guard lock(impl_->mutex);
        // Jobs are queued only while the thread runs and the connection lives; otherwise the job
        // runs here at once with false.
        if (!impl_->dead && impl_->thread.joinable()) {
            impl_->jobs.push_back(std::move(job));
            impl_->wake();
            return;
        }
    }
    job(false);
}

// True only on the thread running this connection's loop.
bool Connection::on_thread() const { return current_connection == impl_.get(); }
bool Connection::alive() const { return !impl_->dead; }

}  // namespace stashwell::linux_desktop::wayland
