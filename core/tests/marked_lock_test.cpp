#include "state/marked_lock.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace stashwell {
namespace {

TEST(MarkedLock, FailureInsideMarksTheLockForEveryLaterLocker) {
    MarkedLock<int> lock(std::in_place, 5);
    EXPECT_TRUE(lock.lock_or_fail().has_value());
    try {
        auto guard = lock.lock();
        *guard = 6;
        throw std::runtime_error("boom");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(lock.marked());
    // Later lockers still get the value, and are told.
    auto guard = lock.lock();
    EXPECT_TRUE(guard.marked());
    EXPECT_EQ(*guard, 6);
}

TEST(MarkedLock, LockOrFailRefusesAMarkedLockAndReleasesIt) {
    MarkedLock<int> lock;
    try {
        auto guard = lock.lock();
        throw std::runtime_error("boom");
    } catch (const std::runtime_error&) {
    }
    auto refused = lock.lock_or_fail();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "poisoned lock: another task failed inside");
    // Released again: another thread can take it.
    std::thread([&] { EXPECT_TRUE(lock.lock().marked()); }).join();
}

TEST(MarkedLock, GuardTakenWhileAlreadyUnwindingDoesNotMarkOnItsOwn) {
    // A clean-up handler that locks during unwinding and finishes normally
    // must not mark the lock.
    MarkedLock<int> lock;
    struct Cleanup {
        MarkedLock<int>& l;
        ~Cleanup() { auto g = l.lock(); }
    };
    try {
        Cleanup c{lock};
        throw std::runtime_error("boom");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(lock.marked());
}

}  // namespace
}  // namespace stashwell
