#include "foundation/XLock.h"

#include <chrono>

namespace Veltrane::QOV {

XConditionVariable::XConditionVariable(bool bSignalled, bool bLatch)
    : m_pLock(new XCriticalSection),
      m_bShared(false),
      m_bLatch(bLatch),
      m_bSignalled(bSignalled),
      m_bClosed(false),
      m_nWaiters(0),
      m_nPendingWakes(0)
{
}

XConditionVariable::XConditionVariable(XCriticalSection* pLock, bool bSignalled, bool bLatch)
    : m_pLock(pLock),
      m_bShared(true),
      m_bLatch(bLatch),
      m_bSignalled(bSignalled),
      m_bClosed(false),
      m_nWaiters(0),
      m_nPendingWakes(0)
{
}

XConditionVariable::~XConditionVariable()
{
    {
        XLock lock(m_pLock);
        m_bClosed = true;
    }
    m_cond.notify_all();
    if (!m_bShared) {
        delete m_pLock;
        m_pLock = nullptr;
    }
}

XConditionVariable::XCVSTatus XConditionVariable::Wait(uint32_t dwTimeout)
{
    m_pLock->Lock();
    XCVSTatus status;
    if (m_bSignalled) {
        status = CV_SIGNALLED;
    } else if (m_bClosed) {
        status = CV_CLOSED;
    } else {
        using Clock = std::chrono::steady_clock;
        const bool infinite = dwTimeout == INFINITE_TIMEOUT;
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(dwTimeout);
        ++m_nWaiters;
        status = CV_TIMEOUT;
        for (;;) {
            // The recursive mutex may be held more than once by this thread; the
            // wait releases it once, so callers wait holding it only once.
            if (infinite)
                m_cond.wait(m_pLock->Native());
            else if (m_cond.wait_until(m_pLock->Native(), deadline) == std::cv_status::timeout &&
                     m_nPendingWakes == 0 && !m_bClosed)
                break;
            if (m_bClosed) {
                status = CV_CLOSED;
                break;
            }
            if (m_nPendingWakes > 0) {
                --m_nPendingWakes;
                status = CV_SIGNALLED;
                break;
            }
            // Spurious wake-up: sleep again for the time left.
        }
        --m_nWaiters;
        if (m_nPendingWakes > m_nWaiters)
            m_nPendingWakes = m_nWaiters;
    }
    if (!m_bShared)
        m_pLock->Unlock();  // an owned lock cannot be left by the caller
    return status;
}

void XConditionVariable::Set()
{
    {
        XLock lock(m_pLock);
        if (m_bLatch)
            m_bSignalled = true;
        if (m_nPendingWakes < m_nWaiters)
            ++m_nPendingWakes;
    }
    m_cond.notify_one();
}

void XConditionVariable::SetAll()
{
    {
        XLock lock(m_pLock);
        if (m_bLatch)
            m_bSignalled = true;
        m_nPendingWakes = m_nWaiters;
    }
    m_cond.notify_all();
}

void XConditionVariable::Reset()
{
    XLock lock(m_pLock);
    m_bSignalled = false;
    m_bClosed = false;
}

void XConditionVariable::Close()
{
    {
        XLock lock(m_pLock);
        m_bClosed = true;
    }
    m_cond.notify_all();
}

void XConditionVariable::InitCondition()
{
    // std::condition_variable_any needs no re-initialisation; waiters already
    // queued stay queued, which is what a fresh Win32 condition would leave.
}

}  // namespace Veltrane::QOV
