#include "clipback/typing_threads.h"

#include <exception>

namespace stashwell {

TypingThreads::~TypingThreads() {
    std::list<std::unique_ptr<Running>> all;
    {
        std::lock_guard lock(mutex_);
        all.swap(running_);
    }
    for (auto& r : all) r->thread.request_stop();
    // Each jthread joins as the list is destroyed.
}

void TypingThreads::start(std::function<void(std::stop_token)> body) {
    std::lock_guard lock(mutex_);
    // Threads that have finished their work are joined here (a join on one
    // that is just returning is immediate), so the list stays short.
    running_.remove_if([](const std::unique_ptr<Running>& r) { return r->done.load(); });
    auto& entry = running_.emplace_back(std::make_unique<Running>());
    Running* slot = entry.get();
    slot->thread = std::jthread([slot, body = std::move(body)](std::stop_token stop) {
        try {
            body(stop);
        } catch (...) {
            // Typing is best effort: a failure is as silent as a refused
            // keystroke.
        }
        slot->done.store(true);
    });
}

}  // namespace stashwell
