/*
 * Exercises an event list whose handlers are added for a token, raised in order of adding and
 * removed by that token. The first tests run on one thread and fix the return value, argument
 * passing, exceptions and changes made from inside a handler. The last two use several threads to
 * show that Remove waits for a running call, so that a handler's captures may be destroyed once it
 * returns.
 */
#include "managed/foundation/XEventList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using Veltrane::NQOV::XEventList;

TEST(HostXEventList, RaisesInOrderAndReturnsTheLastResult)
{
    XEventList<int(int)> ev;
    std::vector<std::string> calls;
    EXPECT_EQ(ev.Raise(1), 0) << "no handler: R{}";
    ev.Add([&](int v) { calls.push_back("a" + std::to_string(v)); return 10; });
    const auto tb = ev.Add([&](int v) { calls.push_back("b" + std::to_string(v)); return 20; });
    ev.Add([&](int v) { calls.push_back("c" + std::to_string(v)); return 30; });
    // All three handlers run, but only the 30 of the last one added is returned.
    EXPECT_EQ(ev.Raise(7), 30);
    EXPECT_EQ(calls, (std::vector<std::string>{"a7", "b7", "c7"}));
    EXPECT_TRUE(ev.Remove(tb));
    EXPECT_FALSE(ev.Remove(tb)) << "a second remove of one token";
    EXPECT_FALSE(ev.Remove(0)) << "0 is never handed out";
    EXPECT_FALSE(ev.Remove(12345));
    calls.clear();
    EXPECT_EQ(ev.Raise(8), 30);
    EXPECT_EQ(calls, (std::vector<std::string>{"a8", "c8"}));
    EXPECT_EQ(ev.Count(), 2u);
}

TEST(HostXEventList, BoolEventWithoutHandlersIsFalse)
{
    XEventList<bool()> ev;
    EXPECT_FALSE(ev.Raise());
    ev.Add([] { return true; });
    ev.Add([] { return false; });
    EXPECT_FALSE(ev.Raise()) << "the last handler decides";
    // The result 0 is the same value that Remove refuses, so it can stand for no handler.
    EXPECT_EQ(ev.Add(std::function<bool()>()), 0u) << "an empty callable is not added";
    EXPECT_EQ(ev.Count(), 2u);
}

TEST(HostXEventList, ReferenceArgumentsReachTheHandlers)
{
    XEventList<void(int&)> ev;
    ev.Add([](int& v) { v += 1; });
    ev.Add([](int& v) { v *= 10; });
    int value = 4;
    ev.Raise(value);
    // Order matters here: (4 + 1) * 10 is 50, while the reverse order would give 41.
    EXPECT_EQ(value, 50);
}

TEST(HostXEventList, ThrowStopsTheRaise)
{
    XEventList<void()> ev;
    int after = 0;
    ev.Add([] { throw std::runtime_error("boom"); });
    ev.Add([&] { ++after; });
    EXPECT_THROW(ev.Raise(), std::runtime_error);
    EXPECT_EQ(after, 0) << "handlers after the throwing one do not run";
    // The throwing call is no longer marked running: Remove must not wait.
    EXPECT_TRUE(ev.Remove(1));
    // With the throwing handler gone, this raise reaches the second one.
    ev.Raise();
    EXPECT_EQ(after, 1);
}

TEST(HostXEventList, RemoveInsideTheHandlerDoesNotWait)
{
    XEventList<void()> ev;
    int calls = 0;
    // Declared before Add because the handler captures it by reference and reads the token only
    // when raised.
    XEventList<void()>::Token self = 0;
    self = ev.Add([&] {
        ++calls;
        // Remove is called from the very call it would otherwise wait for, so waiting here would
        // deadlock.
        EXPECT_TRUE(ev.Remove(self));
        ev.Clear();
    });
    ev.Raise();
    ev.Raise();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(ev.Empty());
}

TEST(HostXEventList, HandlerRemovedDuringARaiseIsSkipped)
{
    XEventList<void()> ev;
    int second = 0;
    XEventList<void()>::Token t2 = 0;
    // The first handler removes the second before its turn, so the raise must check each handler
    // again just before calling it.
    ev.Add([&] { ev.Remove(t2); });
    t2 = ev.Add([&] { ++second; });
    ev.Raise();
    EXPECT_EQ(second, 0);
}

// Remove on one thread while the handler runs on another: Remove returns
// only after that call has ended, and the handler never runs again.
TEST(HostXEventList, RemoveIsABarrierForOtherThreads)
{
    XEventList<void()> ev;
    std::atomic<bool> inside{false}, release{false}, finished{false};
    std::atomic<int> calls{0};
    const auto token = ev.Add([&] {
        ++calls;
        inside = true;
        while (!release) std::this_thread::yield();
        finished = true;
    });
    std::thread raiser([&] { ev.Raise(); });
    while (!inside) std::this_thread::yield();
    auto removed = std::async(std::launch::async, [&] {
        const bool ok = ev.Remove(token);
        // Read straight after Remove returns, so true means the handler had reached its end by
        // then.
        return std::make_pair(ok, finished.load());
    });
    // A timeout after 50 ms shows Remove still blocked. The handler cannot end before release is
    // set below.
    EXPECT_EQ(removed.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
        << "Remove returned while the handler still ran";
    // Must come before get(), which would otherwise wait for a Remove that waits for the handler.
    release = true;
    const auto [ok, wasFinished] = removed.get();
    EXPECT_TRUE(ok);
    EXPECT_TRUE(wasFinished);
    raiser.join();
    ev.Raise();
    EXPECT_EQ(calls.load(), 1);
}

TEST(HostXEventList, ConcurrentRaisesAndRemoves)
{
    XEventList<int(int)> ev;
    std::atomic<int> total{0};
    std::vector<XEventList<int(int)>::Token> tokens;
    for (int i = 0; i < 16; ++i) tokens.push_back(ev.Add([&](int v) { total += v; return v; }));
    std::atomic<bool> stop{false};
    std::vector<std::thread> raisers;
    for (int t = 0; t < 3; ++t)
        raisers.emplace_back([&] {
            while (!stop) ev.Raise(1);
        });
    for (const auto token : tokens) {
        EXPECT_TRUE(ev.Remove(token));
        // The pause lets the raising threads run between removals, so that Remove meets calls in
        // progress.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // The raisers are still looping here, so any late call would change the total during the next
    // 5 ms.
    const int afterAll = total.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(total.load(), afterAll) << "a removed handler ran after its Remove returned";
    stop = true;
    for (auto& t : raisers) t.join();
}
