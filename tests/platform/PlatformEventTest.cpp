/*
 * Checks the signalling rules of auto-reset and manual-reset events, first on one thread and then
 * with blocked threads. Except for the ping-pong test, the threaded tests poll GetWaiterCount
 * until the waiters are registered and only then call Set, so the signal meets a waiting thread
 * instead of being stored beforehand. Worker loops end through a manual-reset quit event passed
 * first to WaitForEither.
 */
#include "platform/PlatformEvent.h"
#include "tests/support/TestWait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

using namespace Veltrane::QOV;
using Platform::XEvent;
using namespace std::chrono_literals;

namespace {

using QovTest::WaitUntil;

}  // namespace

TEST(XEvent, SignalStatesByKind)
{
    struct Case {
        const char* label;
        bool bManual, bInitial, bSetBeforeWait;
        bool expectFirst, expectSecond;  // two Wait(0) in a row
    };
    const Case cases[] = {
        {"auto, clear", false, false, false, false, false},
        {"auto, created signalled", false, true, false, true, false},
        {"auto, set", false, false, true, true, false},
        {"manual, clear", true, false, false, false, false},
        {"manual, created signalled", true, true, false, true, true},
        {"manual, set", true, false, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        XEvent event(c.bManual, c.bInitial);
        if (c.bSetBeforeWait)
            event.Set();
        // A successful wait uses up an auto-reset signal, so "auto, set" gives true and then
        // false; a manual-reset event stays signalled, so "manual, set" gives true twice.
        EXPECT_EQ(event.Wait(0), c.expectFirst);
        EXPECT_EQ(event.Wait(0), c.expectSecond);
        event.Set();
        event.Reset();
        EXPECT_FALSE(event.Wait(0));
    }
}

TEST(XEvent, WaitsTimeOut)
{
    XEvent a(false, false);
    XEvent b(true, false);
    auto start = std::chrono::steady_clock::now();
    // Only the lower bound is checked, since a loaded machine may wake the thread much later than
    // 30 ms.
    EXPECT_FALSE(a.Wait(30));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(XEvent::WaitForEither(a, b, 30), -1);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
    EXPECT_EQ(XEvent::WaitForEither(a, b, 0), -1);
    // A wait that times out must also take back its registration on both events, or the waiter
    // counts that other tests rely on would be wrong.
    EXPECT_EQ(a.GetWaiterCount(), 0);
    EXPECT_EQ(b.GetWaiterCount(), 0);
}

// Both signalled: the first event wins and the second keeps its state.
TEST(XEvent, WaitForEitherPrefersTheFirst)
{
    struct Case {
        const char* label;
        bool bFirstManual, bSecondManual;
    };
    const Case cases[] = {
        {"auto, auto", false, false},
        {"auto, manual", false, true},
        {"manual, auto", true, false},
        {"manual, manual", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        XEvent first(c.bFirstManual, true);
        XEvent second(c.bSecondManual, true);
        EXPECT_EQ(XEvent::WaitForEither(first, second, 0), 0);
        // Winning uses up an auto-reset event, so the first one is still signalled afterwards only
        // if it is manual.
        EXPECT_EQ(first.IsSignalled(), c.bFirstManual);
        EXPECT_TRUE(second.IsSignalled());
        // Clears a manual first event, which would otherwise win again; the next call then has to
        // return 1 for the second.
        first.Reset();
        EXPECT_EQ(XEvent::WaitForEither(first, second, 0), 1);
        EXPECT_EQ(second.IsSignalled(), c.bSecondManual);
    }
}

TEST(XEvent, WaitForEitherIsReleasedByEitherEvent)
{
    for (int which = 0; which < 2; ++which) {
        SCOPED_TRACE(which);
        XEvent events[2] = {XEvent(false, false), XEvent(false, false)};
        // -2 is none of the results -1, 0 and 1, so it cannot be mistaken for a return value.
        std::atomic<int> result{-2};
        std::thread waiter([&] { result = XEvent::WaitForEither(events[0], events[1], INFINITE_TIMEOUT); });
        ASSERT_TRUE(WaitUntil([&] { return events[0].GetWaiterCount() == 1 && events[1].GetWaiterCount() == 1; }));
        events[which].Set();
        waiter.join();
        EXPECT_EQ(result, which);
        // Handed over to the waiter: the auto-reset event is clear again.
        EXPECT_FALSE(events[which].IsSignalled());
        // The waiter was registered on both events, so release by one must remove it from the
        // other too.
        EXPECT_EQ(events[0].GetWaiterCount() + events[1].GetWaiterCount(), 0);
    }
}

// A Set with a thread waiting goes to that thread, so a second Set at once
// is not lost in the first one.
TEST(XEvent, TwoSetsReleaseAWaitingThreadTwice)
{
    XEvent run(false, false);
    XEvent quit(true, false);
    std::atomic<int> released{0};
    std::thread worker([&] {
        while (XEvent::WaitForEither(quit, run, INFINITE_TIMEOUT) == 1)
            ++released;
    });
    ASSERT_TRUE(WaitUntil([&] { return run.GetWaiterCount() == 1; }));
    run.Set();
    run.Set();
    // Seeing the worker wait again matters before quit is set: quit is the first event and would
    // win over a run signal still pending, ending the loop early.
    ASSERT_TRUE(WaitUntil([&] { return released == 2 && run.GetWaiterCount() == 1; }));
    quit.Set();
    worker.join();
    EXPECT_EQ(released, 2);
}

TEST(XEvent, AutoResetReleasesOneWaiterPerSet)
{
    XEvent event(false, false);
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            event.Wait(INFINITE_TIMEOUT);
            ++released;
        });
    ASSERT_TRUE(WaitUntil([&] { return event.GetWaiterCount() == 3; }));
    for (int n = 1; n <= 3; ++n) {
        event.Set();
        // Waiting for each release before the next Set keeps the counts exact: after the first
        // Set, one thread is through and two still wait.
        ASSERT_TRUE(WaitUntil([&] { return released == n; }));
        EXPECT_EQ(event.GetWaiterCount(), 3 - n);
        EXPECT_FALSE(event.IsSignalled());
    }
    for (auto& t : waiters)
        t.join();
}

TEST(XEvent, ManualResetReleasesEveryWaiter)
{
    XEvent event(true, false);
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&] {
            event.Wait(INFINITE_TIMEOUT);
            ++released;
        });
    ASSERT_TRUE(WaitUntil([&] { return event.GetWaiterCount() == 4; }));
    event.Set();
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(released, 4);
    EXPECT_TRUE(event.IsSignalled());
}

// Two threads hand a token back and forth; a lost wake-up would hang here.
TEST(XEvent, PingPongLosesNoSignal)
{
    constexpr int kRounds = 20000;
    XEvent ping(false, false);
    XEvent pong(false, false);
    XEvent quit(true, false);
    int counter = 0;  // handed over by the events, never touched at once
    std::thread partner([&] {
        while (XEvent::WaitForEither(quit, ping, INFINITE_TIMEOUT) == 1) {
            ++counter;
            pong.Set();
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        // No poll for a waiter is needed here: if the partner is not waiting yet, the auto-reset
        // event stores the signal until it is. The wait for pong keeps a second ping from being
        // set before the first is taken.
        ping.Set();
        ASSERT_TRUE(pong.Wait(INFINITE_TIMEOUT));
    }
    // The last pong has arrived by now, so each ping is already counted and the priority of quit
    // cannot drop a round.
    quit.Set();
    partner.join();
    EXPECT_EQ(counter, kRounds);
}
