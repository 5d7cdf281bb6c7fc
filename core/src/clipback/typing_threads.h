// The short-lived threads that type a paste into the previous application.
//
// Each paste starts one thread that waits (under a second) for the window to
// leave the foreground and then sends Ctrl+V. The paste command returns
// without waiting for it. The owner keeps every such thread joinable so that
// none can outlive the application: destroying the owner asks the threads
// still running to stop (they end without typing) and joins them. Finished
// threads are reaped whenever a new one starts.
//
// Thread safety: `start` may be called from any thread; the destructor must
// not race with `start`.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace stashwell {

class TypingThreads {
public:
    TypingThreads() = default;
    ~TypingThreads();
    TypingThreads(const TypingThreads&) = delete;
    TypingThreads& operator=(const TypingThreads&) = delete;

    // Runs `body` on a new thread. The stop token is raised when the owner
    // is destroyed; the body should end promptly then.
    void start(std::function<void(std::stop_token)> body);

private:
    struct Running {
        std::atomic<bool> done{false};
        std::jthread thread;
    };

    std::mutex mutex_;
    std::list<std::unique_ptr<Running>> running_;
};

}  // namespace stashwell
