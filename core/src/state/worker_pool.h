// A small fixed pool of threads running queued tasks in arrival order.
//
// The application keeps two: one for asynchronous commands and one for the
// blocking work they hand off (thumbnails, clipboard writes), so that a
// command waiting for its blocking part never starves the pool it runs on.
// Threads live until the pool is destroyed; tasks still queued then are run
// first. Thread safety: `submit` and `run` may be called from any thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <expected>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace stashwell {

class WorkerPool {
public:
    explicit WorkerPool(std::size_t threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void submit(std::function<void()> task);

    // Runs `fn` on the pool and waits for its result. An exception escaping
    // `fn` becomes the error text.
    template <class Fn>
    auto run(Fn fn) -> std::expected<std::invoke_result_t<Fn>, std::string> {
        using R = std::invoke_result_t<Fn>;
        std::packaged_task<R()> task(std::move(fn));
        auto future = task.get_future();
        submit([&task] { task(); });
        try {
            if constexpr (std::is_void_v<R>) {
                future.get();
                return {};
            } else {
                return future.get();
            }
        } catch (const std::exception& e) {
            return std::unexpected(std::string("worker failed: ") + e.what());
        } catch (...) {
            return std::unexpected(std::string("worker failed"));
        }
    }

private:
    void work();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace stashwell
