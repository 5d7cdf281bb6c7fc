// A mutex with the value it protects and a failure mark.
//
// When code holding the lock ends abnormally (an exception unwinds through the
// guard), the guard sets the mark as it is destroyed. The mark stays set for
// the rest of the process: later lockers still get the lock and the value, and
// are told that an earlier holder failed inside, so each can decide whether to
// refuse (`lock_or_fail`) or carry on with a default.
//
// Thread safety: every member may be called from any thread.
#pragma once

#include <atomic>
#include <exception>
#include <expected>
#include <mutex>
#include <string>
#include <utility>

namespace stashwell {

inline constexpr const char* k_poisoned_text = "poisoned lock: another task failed inside";

template <class T>
class MarkedLock {
public:
    class Guard {
    public:
        Guard(Guard&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)),
              lock_(std::move(other.lock_)),
              exceptions_at_entry_(other.exceptions_at_entry_),
              was_marked_(other.was_marked_) {}
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        Guard& operator=(Guard&&) = delete;

        ~Guard() {
            if (owner_ && std::uncaught_exceptions() > exceptions_at_entry_)
                owner_->marked_.store(true);
        }

        // True when an earlier holder failed while holding the lock.
        bool marked() const { return was_marked_; }
        T& operator*() const { return owner_->value_; }
        T* operator->() const { return &owner_->value_; }

    private:
        friend class MarkedLock;
        explicit Guard(MarkedLock& owner)
            : owner_(&owner), lock_(owner.mutex_),
              exceptions_at_entry_(std::uncaught_exceptions()),
              was_marked_(owner.marked_.load()) {}

        MarkedLock* owner_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_at_entry_;
        bool was_marked_;
    };

    MarkedLock() = default;
    template <class... Args>
    explicit MarkedLock(std::in_place_t, Args&&... args) : value_(std::forward<Args>(args)...) {}

    // Takes the lock whatever the mark; the guard says whether it is set.
    Guard lock() { return Guard(*this); }

    // Takes the lock, or fails with the poisoned-lock text when the mark is set
    // (the lock is released again before returning the error).
    std::expected<Guard, std::string> lock_or_fail() {
        Guard guard(*this);
        if (guard.marked()) return std::unexpected(std::string(k_poisoned_text));
        return guard;
    }

    bool marked() const { return marked_.load(); }

private:
    std::mutex mutex_;
    std::atomic<bool> marked_{false};
    T value_{};
};

}  // namespace stashwell
