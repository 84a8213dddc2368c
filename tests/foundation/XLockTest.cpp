/*
 * Checks that one thread may nest the critical section while others are kept out, and how the
 * condition variable signals, latches, times out and closes. Without a latch a wake is lost when
 * nobody waits yet, so the threaded tests repeat it until the waiters have answered. With a lock
 * of its own Wait returns with the lock free; with a shared one the caller holds it afterwards and
 * must unlock it.
 */
#include "foundation/XLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace Veltrane::QOV;
using namespace std::chrono_literals;

TEST(XCriticalSection, NestedLocksOnOneThreadDoNotBlock)
{
    XCriticalSection cs;
    XLock a(&cs);
    XLock b(&cs);
    XLock c(&cs);
    SUCCEED();
}

TEST(XCriticalSection, ExcludesOtherThreads)
{
    XCriticalSection cs;
    int counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                XLock lock(&cs);
                // A plain int on purpose: updates lost between threads would leave the total below
                // 4 * 10000.
                ++counter;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(counter, 40000);
}

TEST(XConditionVariable, LatchedSignalledReturnsAtOnceUntilReset)
{
    // The first argument is the starting state and the second the latch. A latched signal is not
    // used up by a wait, so the second wait succeeds as well.
    XConditionVariable cv(true, true);
    EXPECT_EQ(cv.Wait(0), XConditionVariable::CV_SIGNALLED);
    EXPECT_EQ(cv.Wait(0), XConditionVariable::CV_SIGNALLED);
    cv.Reset();
    EXPECT_EQ(cv.Wait(0), XConditionVariable::CV_TIMEOUT);
}

TEST(XConditionVariable, SetWithoutLatchAndWaitersIsLost)
{
    XConditionVariable cv(false, false);
    cv.Set();
    EXPECT_EQ(cv.Wait(10), XConditionVariable::CV_TIMEOUT);
}

TEST(XConditionVariable, LatchedSetReleasesLaterWaits)
{
    XConditionVariable cv(false, true);
    cv.Set();
    EXPECT_EQ(cv.Wait(10), XConditionVariable::CV_SIGNALLED);
    EXPECT_EQ(cv.Wait(10), XConditionVariable::CV_SIGNALLED);
}

TEST(XConditionVariable, SetWakesOneWaiterAndOwnedLockIsReleased)
{
    XConditionVariable cv(false, false);
    // Stands for no answer yet; the loop below ends when Wait has stored its result.
    std::atomic<int> result{99};
    std::atomic<bool> waiting{false};
    std::thread waiter([&] {
        waiting = true;
        result = cv.Wait(INFINITE_TIMEOUT);
    });
    while (!waiting)
        std::this_thread::yield();
    // Set until the waiter took the wake: it may not be asleep yet.
    while (result == 99) {
        cv.Set();  // would block forever if Wait kept the owned lock
        std::this_thread::sleep_for(1ms);
    }
    waiter.join();
    EXPECT_EQ(result, XConditionVariable::CV_SIGNALLED);
    cv.Set();  // the lock is free again
}

TEST(XConditionVariable, SetAllWakesEveryWaiter)
{
    XConditionVariable cv(false, false);
    constexpr int kWaiters = 4;
    std::atomic<int> signalled{0};
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kWaiters; ++i)
        threads.emplace_back([&] {
            // Long but finite, so a wake that never arrives shows as a wrong count and not as a
            // hang.
            if (cv.Wait(20000) == XConditionVariable::CV_SIGNALLED)
                ++signalled;
            ++done;
        });
    while (done < kWaiters) {
        cv.SetAll();
        std::this_thread::sleep_for(2ms);
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(signalled, kWaiters);
}

TEST(XConditionVariable, CloseEndsInfiniteWaitAndLaterWaits)
{
    XConditionVariable cv(false, false);
    std::atomic<int> result{99};
    std::thread waiter([&] { result = cv.Wait(INFINITE_TIMEOUT); });
    while (result == 99) {
        cv.Close();
        std::this_thread::sleep_for(1ms);
    }
    waiter.join();
    EXPECT_EQ(result, XConditionVariable::CV_CLOSED);
    EXPECT_EQ(cv.Wait(1000), XConditionVariable::CV_CLOSED);
    cv.Reset();
    // Reset also ends the closed state, so this wait runs into its timeout again.
    EXPECT_EQ(cv.Wait(5), XConditionVariable::CV_TIMEOUT);
}

TEST(XConditionVariable, TimeoutWaitsAboutTheTime)
{
    XConditionVariable cv(false, false);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(cv.Wait(30), XConditionVariable::CV_TIMEOUT);
    // Allows 1 ms less than the 30 ms asked for.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 29ms);
}

TEST(XConditionVariable, SharedLockIsHeldAfterWait)
{
    XCriticalSection cs;
    XConditionVariable cv(&cs, true, true);
    EXPECT_EQ(cv.Wait(0), XConditionVariable::CV_SIGNALLED);
    // Still ours: another thread cannot take it until we leave.
    std::atomic<bool> taken{false};
    std::thread other([&] {
        cs.Lock();
        taken = true;
        cs.Unlock();
    });
    // Gives the other thread time to try the lock; if Wait had released it, taken would be set by
    // now.
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(taken);
    // Has to come before the join, because the other thread cannot finish while this one holds the
    // lock.
    cs.Unlock();
    other.join();
    EXPECT_TRUE(taken);
}
