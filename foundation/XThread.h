#pragma once
// XThread: one long-lived worker thread that runs one work cycle per Run.

#include "foundation/QOVDefs.h"
#include "foundation/XLock.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace Veltrane::QOV {

namespace Platform {
class XThreadHandle;
class XEvent;
}  // namespace Platform

/// Base of the system's worker threads. A derived class supplies Process (one
/// work cycle); Create makes the thread (usually suspended), each Run starts
/// one cycle, Stop asks a running cycle to end, Destroy ends the thread.
///
/// Threads: Create, Run, Stop, Destroy and SetPriority are called by the
/// owning thread. Process runs on the worker thread and should poll
/// IsStopRequested: Destroy (and so the destructor) waits for the current
/// cycle without time limit. The percent and the request flags may be read
/// from any thread. A derived class whose Process uses its own members must
/// call Destroy in its own destructor, before those members die.
class QOV_API XThread {
public:
    XThread();
    /// Runs Destroy.
    virtual ~XThread();
    XThread(const XThread&) = delete;
    XThread& operator=(const XThread&) = delete;

    /// One work cycle, run on the worker thread once per Run.
    virtual void Process() = 0;
    /// Progress: the value truncated toward zero (NaN is ignored, values
    /// beyond the int range are clamped to it).
    virtual void OnMessagePercent(double dPercent);
    /// Progress: the value as given.
    virtual void OnMessagePercent(int nPercent);
    virtual int GetPercent() const;
    virtual void GetPercentRange(int& nMinimum, int& nMaximum) const;

    void SetPercentRange(int nMinimum, int nMaximum) noexcept;
    int GetPriority() const noexcept { return m_nPriority; }

    /// Destroys any existing thread, then creates the run and quit events and
    /// the thread, applies `nPriority` and clears both request flags. True
    /// when a thread exists. The thread never runs a cycle before Run, with or
    /// without `bSuspended`; on return it is waiting for Run or Destroy.
    [[nodiscard]] bool Create(bool bSuspended = true, int nPriority = 0);
    /// Clears both request flags, lets a suspended thread run and signals one
    /// cycle (a Run during a cycle queues exactly one more). False without a thread.
    bool Run();
    /// Asks the running cycle to end (sets the stop flag only). Always true.
    bool Stop() noexcept;
    /// Sets both request flags, signals the quit event, waits without time
    /// limit until the thread has ended and releases it and both events.
    /// False without a thread, and when called on the worker thread itself
    /// (which would wait for itself forever): nothing is done then.
    bool Destroy();
    /// Stores `nPriority` (-3 idle .. 3 time critical; other values act as 0)
    /// and applies it as far as an unprivileged process may. False without a
    /// thread (the value is stored all the same).
    bool SetPriority(int nPriority);

    bool IsValid() const noexcept;
    /// True when Stop or Destroy asked the cycle to end. Lock-free.
    bool IsStopRequested() const noexcept;
    /// True while a cycle runs and an end was requested.
    bool IsStopping() const;
    /// True when a thread exists, no cycle runs and the stop flag is set.
    bool IsStopped() const;
    void SetBusy(bool bBusy);

    /// Kernel id of the worker thread; 0 without a thread.
    uint32_t GetThreadId() const noexcept { return m_dwThreadId; }

protected:
    std::unique_ptr<Platform::XThreadHandle> m_hThread;  ///< null while no thread exists
    uint32_t m_dwThreadId;
    std::atomic<bool> m_bExitRequested;  ///< set by Destroy
    std::atomic<bool> m_bStopRequested;  ///< set by Stop and Destroy
    std::atomic<int> m_nPercent;
    std::atomic<int> m_nPercentMin;
    std::atomic<int> m_nPercentMax;
    int m_nPriority;
    bool m_bBusy;                 ///< guarded by m_lock
    mutable XCriticalSection m_lock;
    std::unique_ptr<Platform::XEvent> m_hRunEvent;   ///< auto-reset: one cycle per signal
    std::unique_ptr<Platform::XEvent> m_hQuitEvent;  ///< manual-reset: ends the thread

private:
    static void ThreadProc(void* pSelf);
    void Loop();
};

}  // namespace Veltrane::QOV
