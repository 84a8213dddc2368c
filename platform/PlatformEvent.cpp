#include "platform/PlatformEvent.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>

namespace Veltrane::QOV::Platform {

// One sleeping wait, registered with each event it waits for. An event that
// releases it writes its position in the wait's list into nReleasedBy.
struct XEvent::tagWaiter {
    std::mutex mutex;
    std::condition_variable cond;
    int nReleasedBy = -1;
    XEvent* const* ppEvents = nullptr;
    int nEvents = 0;

    int PositionOf(const XEvent* pEvent) const noexcept
    {
        for (int i = 0; i < nEvents; ++i)
            if (ppEvents[i] == pEvent)
                return i;
        return -1;
    }
};

namespace {

using Clock = std::chrono::steady_clock;

// Locks the events of one wait together (std::scoped_lock orders them, so
// opposite orders in two threads cannot deadlock).
class XEventsLock {
public:
    XEventsLock(std::mutex& a, std::mutex* pB)
        : m_a(a),
          m_pB(pB)
    {
        if (m_pB)
            std::lock(m_a, *m_pB);
        else
            m_a.lock();
    }
    ~XEventsLock()
    {
        m_a.unlock();
        if (m_pB)
            m_pB->unlock();
    }
    XEventsLock(const XEventsLock&) = delete;
    XEventsLock& operator=(const XEventsLock&) = delete;

private:
    std::mutex& m_a;
    std::mutex* m_pB;
};

}  // namespace

XEvent::XEvent(bool bManualReset, bool bSignalled)
    : m_bManualReset(bManualReset),
      m_bSignalled(bSignalled)
{
}

XEvent::~XEvent() = default;

void XEvent::Set()
{
    // Everything happens under the lock: a released waiter may destroy the
    // event as soon as it has left, and it leaves only under this lock.
    std::lock_guard lock(m_mutex);
    bool bHandedOver = false;
    for (tagWaiter* pWaiter : m_waiters) {
        std::lock_guard waiterLock(pWaiter->mutex);
        if (pWaiter->nReleasedBy >= 0)
            continue;  // released by its other event already
        pWaiter->nReleasedBy = pWaiter->PositionOf(this);
        pWaiter->cond.notify_one();
        bHandedOver = true;
        if (!m_bManualReset)
            break;
    }
    if (m_bManualReset || !bHandedOver)
        m_bSignalled = true;
}

void XEvent::Reset()
{
    std::lock_guard lock(m_mutex);
    m_bSignalled = false;
}

bool XEvent::IsSignalled() const
{
    std::lock_guard lock(m_mutex);
    return m_bSignalled;
}

int XEvent::GetWaiterCount() const
{
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_waiters.size());
}

bool XEvent::TryTakeLocked() noexcept
{
    if (!m_bSignalled)
        return false;
    if (!m_bManualReset)
        m_bSignalled = false;
    return true;
}

void XEvent::RemoveWaiterLocked(tagWaiter* pWaiter) noexcept
{
    const auto it = std::find(m_waiters.begin(), m_waiters.end(), pWaiter);
    if (it != m_waiters.end())
        m_waiters.erase(it);
}

bool XEvent::Wait(uint32_t dwTimeoutMs)
{
    XEvent* const events[] = {this};
    return WaitFor(events, 1, dwTimeoutMs) == 0;
}

int XEvent::WaitForEither(XEvent& first, XEvent& second, uint32_t dwTimeoutMs)
{
    XEvent* const events[] = {&first, &second};
    return WaitFor(events, 2, dwTimeoutMs);
}

int XEvent::WaitFor(XEvent* const* ppEvents, int nEvents, uint32_t dwTimeoutMs)
{
    const bool bInfinite = dwTimeoutMs == INFINITE_TIMEOUT;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(bInfinite ? 0 : dwTimeoutMs);
    std::mutex* pSecond = nEvents > 1 ? &ppEvents[1]->m_mutex : nullptr;
    tagWaiter waiter;
    waiter.ppEvents = ppEvents;
    waiter.nEvents = nEvents;
    {
        XEventsLock lock(ppEvents[0]->m_mutex, pSecond);
        for (int i = 0; i < nEvents; ++i)
            if (ppEvents[i]->TryTakeLocked())
                return i;
        if (dwTimeoutMs == 0)
            return -1;
        for (int i = 0; i < nEvents; ++i)
            ppEvents[i]->m_waiters.push_back(&waiter);
    }
    {
        std::unique_lock waiterLock(waiter.mutex);
        const auto released = [&waiter] { return waiter.nReleasedBy >= 0; };
        if (bInfinite)
            waiter.cond.wait(waiterLock, released);
        else
            waiter.cond.wait_until(waiterLock, deadline, released);
    }
    XEventsLock lock(ppEvents[0]->m_mutex, pSecond);
    for (int i = 0; i < nEvents; ++i)
        ppEvents[i]->RemoveWaiterLocked(&waiter);
    // Read under the events' locks: a release that raced with the time-out
    // happened under one of them and is seen here, so no signal is lost.
    {
        std::lock_guard waiterLock(waiter.mutex);
        if (waiter.nReleasedBy >= 0)
            return waiter.nReleasedBy;
    }
    for (int i = 0; i < nEvents; ++i)
        if (ppEvents[i]->TryTakeLocked())
            return i;
    return -1;
}

}  // namespace Veltrane::QOV::Platform
