#pragma once
// Operating-system threads: creation (optionally held before its first
// instruction), join, priority, processor affinity and the allowed CPU set.

#include "platform/PlatformDefs.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Veltrane::QOV::Platform {

/// Entry point of a thread; `pArg` is the value given to XThreadHandle::Start.
using ThreadProc = void (*)(void* pArg);

/// One operating-system thread. The owner starts it once, may hold it before
/// it runs (a "suspended" start, released by Resume) and joins it. Not
/// thread-safe: all members are called by the owning thread, except IsCurrent.
/// The destructor releases a held thread and joins it.
class QOV_API XThreadHandle {
public:
    XThreadHandle();
    ~XThreadHandle();
    XThreadHandle(const XThreadHandle&) = delete;
    XThreadHandle& operator=(const XThreadHandle&) = delete;

    /// Creates the thread running `proc(pArg)`. With `bSuspended` the thread
    /// waits before calling `proc` until Resume. Returns when the thread exists
    /// and its id is known; false when it could not be created or was started
    /// already.
    [[nodiscard]] bool Start(ThreadProc proc, void* pArg, bool bSuspended);
    /// Lets a suspended thread run; no effect otherwise.
    void Resume();
    /// Waits without time limit until the thread has ended (resuming it first).
    /// False when there is no thread or it is the calling thread.
    bool Join();
    /// True while a started thread has not been joined.
    [[nodiscard]] bool IsStarted() const noexcept;
    /// True when called on this thread.
    [[nodiscard]] bool IsCurrent() const noexcept;
    /// The kernel's thread id (fits in 32 bits); 0 when not started.
    [[nodiscard]] uint32_t GetId() const noexcept;

    /// Applies a priority of -3 (idle) .. 3 (time critical) as far as an
    /// unprivileged process may: the levels below 0 raise the thread's nice
    /// value above the value it started with, 0 and above restore that value
    /// (raising a thread above its process needs privilege and is not
    /// attempted). A refusal by the system is not a failure. False only when
    /// there is no thread.
    bool SetPriority(int nPriority);
    /// The thread's current nice value (higher runs less); 0 without a thread.
    [[nodiscard]] int GetNiceValue() const noexcept;
    /// Restricts the thread to the CPU numbered `nCpu`. False when the system
    /// refuses (the thread then keeps running where it may).
    bool PinToCpu(int nCpu);

private:
    struct tagImpl;
    std::unique_ptr<tagImpl> m_pImpl;
};

/// The CPUs this process may run on (the affinity set of its main thread),
/// ascending. Never empty: without an answer from the system it holds the
/// online processors, or CPU 0.
QOV_API std::vector<int> GetAllowedCpus();
/// Size of GetAllowedCpus(), at least 1.
QOV_API int GetAllowedCpuCount();
/// The CPUs the calling thread may run on, ascending; empty on failure.
QOV_API std::vector<int> GetCurrentThreadCpus();
/// Restricts the calling thread to `cpus`; false when the system refuses.
QOV_API bool SetCurrentThreadCpus(const std::vector<int>& cpus);
/// The kernel's id of the calling thread.
QOV_API uint32_t GetCurrentThreadId() noexcept;
/// The CPU the calling thread runs on at this moment; -1 when unknown.
QOV_API int GetCurrentCpu() noexcept;
/// Makes the calling thread's short sleeps end when they are due: the system
/// may otherwise run a sleep past its end by its timer slack (50 us by
/// default) to batch wake-ups. False when the system refuses.
QOV_API bool SetCurrentThreadPreciseSleep() noexcept;

}  // namespace Veltrane::QOV::Platform
