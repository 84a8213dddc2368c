#pragma once
// Re-entrant critical section, scoped lock and the latch/close condition object.

#include "foundation/QOVDefs.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace Veltrane::QOV {

/// Re-entrant lock: the owning thread may enter it again.
class QOV_API XCriticalSection {
public:
    XCriticalSection() = default;
    XCriticalSection(const XCriticalSection&) = delete;
    XCriticalSection& operator=(const XCriticalSection&) = delete;

    void Lock() { m_mutex.lock(); }
    void Unlock() { m_mutex.unlock(); }
    bool TryLock() { return m_mutex.try_lock(); }
    /// The underlying mutex, for condition variables that wait on it.
    std::recursive_mutex& Native() noexcept { return m_mutex; }

    // BasicLockable, so std::scoped_lock and condition_variable_any accept it.
    void lock() { Lock(); }
    void unlock() { Unlock(); }
    bool try_lock() { return TryLock(); }

private:
    std::recursive_mutex m_mutex;
};

/// Holds a critical section for the extent of a scope.
class QOV_API XLock {
public:
    explicit XLock(XCriticalSection* pSection) : m_pSection(pSection) { m_pSection->Lock(); }
    ~XLock() { m_pSection->Unlock(); }
    XLock(const XLock&) = delete;
    XLock& operator=(const XLock&) = delete;

private:
    XCriticalSection* m_pSection;
};

/// Event-like object with a latch, a signalled and a closed state.
/// Wait returns 1 signalled, 0 timed out, -1 closed. With an owned lock, Wait
/// releases it before returning; with a supplied lock, Wait returns holding it
/// and the caller leaves it with its own Unlock.
class QOV_API XConditionVariable {
public:
    enum XCVSTatus { CV_CLOSED = -1, CV_TIMEOUT = 0, CV_SIGNALLED = 1 };

    XConditionVariable(bool bSignalled, bool bLatch);
    XConditionVariable(XCriticalSection* pLock, bool bSignalled, bool bLatch);
    ~XConditionVariable();
    XConditionVariable(const XConditionVariable&) = delete;
    XConditionVariable& operator=(const XConditionVariable&) = delete;

    /// Waits up to `dwTimeout` milliseconds (INFINITE_TIMEOUT waits forever).
    XCVSTatus Wait(uint32_t dwTimeout);
    void Set();
    void SetAll();
    void Reset();
    void Close();
    /// Re-initialises the waiters' queue; the flags are untouched.
    void InitCondition();

private:
    XCriticalSection* m_pLock;
    bool m_bShared;
    bool m_bLatch;
    bool m_bSignalled;
    bool m_bClosed;
    // Wake-ups granted by Set/SetAll and not yet taken: a waiter returns
    // "signalled" only by taking one, so a spurious wake-up sleeps again.
    uint32_t m_nWaiters;
    uint32_t m_nPendingWakes;
    std::condition_variable_any m_cond;
};

}  // namespace Veltrane::QOV
