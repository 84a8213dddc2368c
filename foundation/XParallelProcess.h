#pragma once
// XParallelProcess: a pool of one worker per processor running one job together.

#include "foundation/QOVDefs.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace Veltrane::QOV {

namespace Platform {
class XThreadHandle;
}  // namespace Platform

/// Base of the worker pools. The pool holds one worker per processor of the
/// process's allowed CPU set, worker i pinned to the i-th CPU of that set.
/// Run calls Process(i) on every worker i at once and returns when all are
/// done; a derived class shares its job out by index (for example the rows
/// whose number modulo GetThreadCount() equals i).
///
/// Threads: Run, SetThreadCount and StopAll are called by one owning thread
/// at a time (a StopAll from another thread waits until a running Run has
/// finished and makes it return false). While Run waits, the job data belongs
/// to the workers. Process(i) runs on worker i; each worker writes only its
/// own percent. The percents may be read from any thread. A derived class
/// whose Process uses its own members calls StopAll in its own destructor.
class QOV_API XParallelProcess {
public:
    /// Reads the processor count as the maximum and starts that many workers.
    XParallelProcess();
    /// Runs StopAll.
    virtual ~XParallelProcess();
    XParallelProcess(const XParallelProcess&) = delete;
    XParallelProcess& operator=(const XParallelProcess&) = delete;

    /// The share of the job of worker `nIndex` (0 .. GetThreadCount() - 1, or
    /// 0 on the caller's thread when the pool has no workers).
    virtual void Process(int nIndex) = 0;
    /// Worker `nIndex`'s percent = the value truncated toward zero (NaN is
    /// ignored, values beyond the int range are clamped); an index outside
    /// 0 .. GetThreadCount() - 1 is ignored.
    virtual void OnMessagePercent(int nIndex, double dValue);
    virtual void OnMessagePercent(int nIndex, int nValue);
    /// The mean of the workers' percents, truncated toward zero; 0 without workers.
    virtual int GetPercent() const;
    /// Worker `nIndex`'s percent; 0 for an index outside the workers.
    virtual int GetPercent(int nIndex) const;

    /// Replaces the workers by `n` new ones (negative or above the maximum:
    /// the maximum). Returns the resulting worker count; n equal to the
    /// current count changes nothing. From a worker thread nothing is done.
    int SetThreadCount(int n);
    /// Runs the job on every worker and waits for all without time limit;
    /// with no workers runs Process(0) on the calling thread. False when a
    /// worker is missing (nothing is started), when StopAll was requested
    /// meanwhile, when a job ended by an exception, or when called from a
    /// worker thread.
    bool Run();
    /// Runs the job on workers 0 .. nWorkers - 1 only (clamped to 1 ..
    /// GetThreadCount()) and waits for them; the other workers are neither
    /// woken nor called. For a job of fewer items than workers, so that it
    /// costs no more with more workers. Results as Run's; the other workers'
    /// percents are left as they are.
    bool Run(int nWorkers);
    /// The number of workers the current Run calls Process on (GetThreadCount()
    /// for Run(), 1 without workers): the stride a Process shares its job by.
    int GetRunThreadCount() const noexcept { return m_nRunWorkers.load(std::memory_order_relaxed); }
    /// Ends every worker (a worker inside Process finishes that call first)
    /// and leaves the pool with no workers. True, except from a worker thread
    /// (nothing is done then).
    bool StopAll();
    /// True when `nIndex` is a worker of the pool whose thread exists.
    bool IsValid(int nIndex) const;

    int GetThreadCount() const noexcept { return m_nThreadCount.load(); }
    int GetMaxThreadCount() const noexcept { return m_nMaxThreads; }
    /// Size of the process's allowed CPU set (at least 1).
    static int GetNumberOfProcessors();

protected:
    struct tagWorkerContext {
        XParallelProcess* pOwner;
        int nIndex;
    };

    // Every array has GetMaxThreadCount() entries, allocated at construction.
    std::vector<std::unique_ptr<Platform::XThreadHandle>> m_hThreads;  ///< null when absent
    std::vector<uint32_t> m_dwThreadIds;
    std::vector<tagWorkerContext> m_contexts;
    std::atomic<bool> m_bStopRequested;     ///< both set while StopAll runs
    std::atomic<bool> m_bStopAllRequested;
    std::vector<std::atomic<int>> m_nPercents;  ///< one per worker
    std::atomic<int> m_nThreadCount;            ///< workers currently running
    int m_nMaxThreads;
    // The workers' signals, two words instead of events per worker: a job
    // (or the end) is one store, and a worker that has just finished a job
    // catches the next while it spins. Sleepers are woken as a tree: Run
    // wakes a few, and each worker woken from its sleep wakes a few more.
    alignas(64) std::atomic<uint32_t> m_nGeneration;  ///< bumped to start a job or to wake the workers
    std::atomic<uint64_t> m_nJob;                     ///< the generation that is a job (high word), its worker count (low)
    std::atomic<int> m_nRunWorkers;                   ///< workers of the current job
    std::atomic<int> m_nWakeNext;                     ///< the next worker index the wake tree looks at
    std::atomic<int> m_nSleepers;                     ///< workers asleep, or about to be: none, no wake tree
    std::atomic<int64_t> m_nJobStartNs;               ///< steady-clock time the current job was started
    std::atomic<int> m_nCallerCpu;                    ///< the CPU Run's caller last ran on, or -1
    alignas(64) std::atomic<int> m_nPending;          ///< workers still in the current job
    std::atomic<bool> m_bQuit;                         ///< every worker ends when woken
    std::vector<std::atomic<bool>> m_bWorkerQuits;     ///< one per worker: it ends when woken
    uint32_t m_nStartGeneration;                       ///< the generation new workers start from

    /// Wakes every worker without a job (each then looks at the quit flags).
    void WakeWorkers();

private:
    static void WorkerProc(void* pContext);
    void WorkerLoop(int nIndex);
    void WaitForAllDone(uint32_t nJob, int nWorkers);
    // Wakes up to nWakes sleeping workers below nWorkers, taking indices from m_nWakeNext.
    void WakeSleepers(int nWakes, int nWorkers);
    bool IsWorkerThread() const noexcept;
    void StopAllLocked();

    // Serialises Run with StopAll and SetThreadCount, so that workers and
    // events never go away under a waiting Run.
    std::mutex m_runMutex;
    std::atomic<bool> m_bJobFailed;
    // One cache line per worker: the last job generation it finished, and
    // its own sleep word, so that a job wakes only the workers it uses.
    struct alignas(64) tagWorkerDone {
        std::atomic<uint32_t> nGeneration{0};
        std::atomic<uint32_t> nWake{0};     ///< bumped to wake the worker
        std::atomic<bool> bAsleep{false};   ///< set while it sleeps on nWake, or is about to
    };
    std::vector<tagWorkerDone> m_workerDone;
    std::vector<int> m_workerOfCpu;  ///< by CPU number: the worker pinned there, or -1 (under m_runMutex)
    int64_t m_nRunSpinNs;            ///< how long Run spins before it sleeps (under m_runMutex)
};

}  // namespace Veltrane::QOV
