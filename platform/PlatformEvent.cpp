#include "platform/PlatformEvent.h"

#include <algorithm>
#include <chrono>

namespace Veltrane::QOV::Platform {

// One sleeper of WaitForEither, registered with both events while it sleeps.
struct XEvent::tagWaiter {
    std::mutex mutex;
    std::condition_variable cond;
    bool bWoken = false;
};

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point DeadlineAfter(uint32_t dwTimeoutMs) {
    return Clock::now() + std::chrono::milliseconds(dwTimeoutMs);
}

}  // namespace

XEvent::XEvent(bool bManualReset, bool bSignalled)
    : m_bManualReset(bManualReset), m_bSignalled(bSignalled) {}

XEvent::~XEvent() = default;

void XEvent::Set() {
    // Everything happens under the lock: a waiter that sees the signal may
    // destroy the event as soon as it returns, so nothing may touch the
    // object after the lock is released.
    std::lock_guard lock(m_mutex);
    m_bSignalled = true;
    for (tagWaiter* pWaiter : m_waiters) {
        std::lock_guard waiterLock(pWaiter->mutex);
        pWaiter->bWoken = true;
        pWaiter->cond.notify_one();
    }
    if (m_bManualReset)
        m_cond.notify_all();
    else
        m_cond.notify_one();
}

void XEvent::Reset() {
    std::lock_guard lock(m_mutex);
    m_bSignalled = false;
}

bool XEvent::IsSignalled() const {
    std::lock_guard lock(m_mutex);
    return m_bSignalled;
}

bool XEvent::TryTakeLocked() noexcept {
    if (!m_bSignalled)
        return false;
    if (!m_bManualReset)
        m_bSignalled = false;
    return true;
}

void XEvent::AddWaiterLocked(tagWaiter* pWaiter) { m_waiters.push_back(pWaiter); }

void XEvent::RemoveWaiterLocked(tagWaiter* pWaiter) noexcept {
    const auto it = std::find(m_waiters.begin(), m_waiters.end(), pWaiter);
    if (it != m_waiters.end())
        m_waiters.erase(it);
}

bool XEvent::Wait(uint32_t dwTimeoutMs) {
    std::unique_lock lock(m_mutex);
    const auto signalled = [this] { return m_bSignalled; };
    if (dwTimeoutMs == INFINITE_TIMEOUT)
        m_cond.wait(lock, signalled);
    else if (!m_cond.wait_until(lock, DeadlineAfter(dwTimeoutMs), signalled))
        return false;
    return TryTakeLocked();
}

int XEvent::WaitForEither(XEvent& first, XEvent& second, uint32_t dwTimeoutMs) {
    const bool bInfinite = dwTimeoutMs == INFINITE_TIMEOUT;
    const Clock::time_point deadline = bInfinite ? Clock::time_point::max() : DeadlineAfter(dwTimeoutMs);
    tagWaiter waiter;
    bool bRegistered = false;
    bool bTimedOut = false;
    for (;;) {
        {
            // scoped_lock orders the two locks, so opposite argument orders
            // in two threads cannot deadlock.
            std::scoped_lock both(first.m_mutex, second.m_mutex);
            if (bRegistered) {
                first.RemoveWaiterLocked(&waiter);
                second.RemoveWaiterLocked(&waiter);
                bRegistered = false;
            }
            if (first.TryTakeLocked())
                return 0;
            if (second.TryTakeLocked())
                return 1;
            if (bTimedOut || dwTimeoutMs == 0)
                return -1;
            {
                std::lock_guard waiterLock(waiter.mutex);
                waiter.bWoken = false;
            }
            first.AddWaiterLocked(&waiter);
            second.AddWaiterLocked(&waiter);
            bRegistered = true;
        }
        std::unique_lock waiterLock(waiter.mutex);
        const auto woken = [&waiter] { return waiter.bWoken; };
        if (bInfinite)
            waiter.cond.wait(waiterLock, woken);
        else
            bTimedOut = !waiter.cond.wait_until(waiterLock, deadline, woken);
    }
}

}  // namespace Veltrane::QOV::Platform
