#pragma once
// Waiting for a condition that another thread or the window messages make
// true: polled until it holds or the patience runs out. The limits are
// generous because the machine is shared with parallel builds; a test that
// passes never waits for them.

#include "platform/PlatformWindow.h"

#include <chrono>
#include <thread>

namespace QovTest {

inline constexpr std::chrono::milliseconds kPatience{20000};

/// Polls `done`, running `idle` between polls, until it holds or `timeout`
/// passes; the last value of `done`.
template <class Done, class Idle>
bool WaitUntil(Done&& done, std::chrono::milliseconds timeout, Idle&& idle)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return done();
        idle();
    }
    return true;
}

/// Polls `done` every 100 microseconds (no messages pumped).
template <class Done>
bool WaitUntil(Done&& done, std::chrono::milliseconds timeout = kPatience)
{
    return WaitUntil(done, timeout, [] { std::this_thread::sleep_for(std::chrono::microseconds(100)); });
}

/// Polls `done` while pumping this thread's window messages, `pumpMs` at a time.
template <class Done>
bool PumpUntil(Done&& done, std::chrono::milliseconds timeout = kPatience, int pumpMs = 5)
{
    return WaitUntil(done, timeout, [pumpMs] { Veltrane::QOV::Platform::PumpMessages(pumpMs); });
}

}  // namespace QovTest
