#include "foundation/XParallelProcess.h"

#include "platform/PlatformThread.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <limits>
#include <thread>

namespace Veltrane::QOV {

namespace {

// Spin budgets. A worker that finished a job spins for the next one before
// it sleeps. The budget follows how soon jobs come: it grows when a job came
// during the spin, or came after the worker fell asleep but soon enough that
// a longer spin would have caught it; it shrinks when the pool was idle for
// longer. It never exceeds kSpinMaxNs, so an idle pool costs no CPU after that.
constexpr int64_t kSpinStartNs = 20000;
constexpr int64_t kSpinMinNs = 1000;
constexpr int64_t kSpinMaxNs = 100000;
// Run spins for its workers before it sleeps until the last one is done:
// twice as long as the last Run took, within these bounds.
constexpr int64_t kRunSpinMinNs = 50000;
constexpr int64_t kRunSpinMaxNs = 500000;
// Sleeping workers are woken as a tree: waking a sleeper costs the waker more
// than the sleeper's own start (an interrupt to an idle processor), so Run
// wakes a few and each woken worker wakes a few more before its job.
constexpr int kRunWakes = 4;
constexpr int kWorkerWakes = 2;

int64_t NowNs() noexcept
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

inline void CpuRelax() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Spins until `done()` holds or about nBudgetNs pass, calling `round()`
// between rounds of pauses; the final value of done().
template <class Done, class Round>
bool SpinUntil(const Done& done, int64_t nBudgetNs, const Round& round) noexcept
{
    const int64_t nStart = NowNs();
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            if (done())
                return true;
            CpuRelax();
        }
        if (NowNs() - nStart > nBudgetNs)
            return done();
        round();
    }
}

// Converting a double outside the int range is undefined; clamp first.
int TruncatePercent(double dValue) noexcept
{
    constexpr double kLowest = std::numeric_limits<int>::min();
    constexpr double kHighest = std::numeric_limits<int>::max();
    const double dClamped = dValue < kLowest ? kLowest : (dValue > kHighest ? kHighest : dValue);
    return static_cast<int>(dClamped);
}

// Runs one share of the job; an exception must not leave a worker thread.
bool RunJob(XParallelProcess& pool, int nIndex)
{
    try {
        pool.Process(nIndex);
        return true;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "XParallelProcess::Process(%d) ended by an exception: %s\n", nIndex, e.what());
    } catch (...) {
        std::fprintf(stderr, "XParallelProcess::Process(%d) ended by an unknown exception\n", nIndex);
    }
    return false;
}

}  // namespace

XParallelProcess::XParallelProcess()
    : m_bStopRequested(false),
      m_bStopAllRequested(false),
      m_nThreadCount(0),
      m_nMaxThreads(GetNumberOfProcessors()),
      m_nGeneration(0),
      m_nJob(0),
      m_nRunWorkers(1),
      m_nWakeNext(0),
      m_nSleepers(0),
      m_nJobStartNs(0),
      m_nCallerCpu(-1),
      m_nPending(0),
      m_bQuit(false),
      m_nStartGeneration(0),
      m_bJobFailed(false),
      m_nRunSpinNs(kRunSpinMinNs)
{
    const size_t nSlots = static_cast<size_t>(m_nMaxThreads);
    m_hThreads.resize(nSlots);
    m_dwThreadIds.assign(nSlots, 0);
    m_contexts.assign(nSlots, tagWorkerContext{nullptr, 0});
    m_nPercents = std::vector<std::atomic<int>>(nSlots);
    m_bWorkerQuits = std::vector<std::atomic<bool>>(nSlots);
    m_workerDone = std::vector<tagWorkerDone>(nSlots);
    SetThreadCount(m_nMaxThreads);
}

XParallelProcess::~XParallelProcess()
{
    StopAll();
}

void XParallelProcess::OnMessagePercent(int nIndex, double dValue)
{
    if (std::isnan(dValue))
        return;
    OnMessagePercent(nIndex, TruncatePercent(dValue));
}

void XParallelProcess::OnMessagePercent(int nIndex, int nValue)
{
    if (nIndex < 0 || nIndex >= m_nThreadCount.load())
        return;
    m_nPercents[static_cast<size_t>(nIndex)].store(nValue);
}

int XParallelProcess::GetPercent() const
{
    const int nCount = m_nThreadCount.load();
    if (nCount <= 0)
        return 0;
    int64_t nSum = 0;
    for (int i = 0; i < nCount; ++i)
        nSum += m_nPercents[static_cast<size_t>(i)].load();
    // The mean in floating point, truncated once: sum / (count * 100) in
    // integers would be 0 for every unfinished job. Dividing the exact sum by
    // the count keeps whole means exact.
    return TruncatePercent(static_cast<double>(nSum) / nCount);
}

int XParallelProcess::GetPercent(int nIndex) const
{
    if (nIndex < 0 || nIndex >= m_nThreadCount.load())
        return 0;
    return m_nPercents[static_cast<size_t>(nIndex)].load();
}

int XParallelProcess::SetThreadCount(int n)
{
    if (IsWorkerThread())
        return m_nThreadCount.load();
    if (n < 0 || n > m_nMaxThreads)
        n = m_nMaxThreads;
    std::lock_guard lock(m_runMutex);
    if (n == m_nThreadCount.load())
        return n;
    StopAllLocked();

    // Read by each new worker before it waits: set before any of them starts.
    m_nStartGeneration = m_nGeneration.load(std::memory_order_relaxed);
    // Worker i goes to the i-th CPU the process may use, not to CPU number i:
    // under taskset or a cpuset the allowed CPUs need not start at 0.
    const std::vector<int> cpus = Platform::GetAllowedCpus();
    for (int i = 0; i < n; ++i) {
        const size_t k = static_cast<size_t>(i);
        m_contexts[k] = tagWorkerContext{this, i};
        m_bWorkerQuits[k].store(false);
        auto hThread = std::make_unique<Platform::XThreadHandle>();
        // Held until pinned, so that the worker never runs elsewhere; a pin
        // the system refuses leaves the worker unpinned but running.
        if (!hThread->Start(&XParallelProcess::WorkerProc, &m_contexts[k], true))
            continue;
        if (k < cpus.size() && hThread->PinToCpu(cpus[k])) {
            const size_t nCpu = static_cast<size_t>(cpus[k]);
            if (m_workerOfCpu.size() <= nCpu)
                m_workerOfCpu.resize(nCpu + 1, -1);
            m_workerOfCpu[nCpu] = i;
        }
        hThread->Resume();
        m_dwThreadIds[k] = hThread->GetId();
        m_nPercents[k].store(0);
        m_hThreads[k] = std::move(hThread);
    }
    m_nThreadCount.store(n);
    m_bStopRequested.store(false);
    m_bStopAllRequested.store(false);
    return n;
}

bool XParallelProcess::Run()
{
    return Run(std::numeric_limits<int>::max());
}

bool XParallelProcess::Run(int nWorkers)
{
    if (IsWorkerThread())
        return false;
    std::lock_guard lock(m_runMutex);
    m_bStopRequested.store(false);
    m_bStopAllRequested.store(false);
    m_bJobFailed.store(false);
    const int nCount = std::clamp(nWorkers, 1, std::max(1, m_nThreadCount.load()));
    if (m_nThreadCount.load() == 0) {
        m_nRunWorkers.store(1, std::memory_order_relaxed);
        return RunJob(*this, 0);
    }
    for (int i = 0; i < nCount; ++i)
        if (!m_hThreads[static_cast<size_t>(i)])
            return false;
    // One store starts every worker; the job data written before it is theirs.
    const uint32_t nJob = m_nGeneration.load(std::memory_order_relaxed) + 1;
    const int nCpu = Platform::GetCurrentCpu();
    if (m_nCallerCpu.load(std::memory_order_relaxed) != nCpu)
        m_nCallerCpu.store(nCpu, std::memory_order_relaxed);
    m_nRunWorkers.store(nCount, std::memory_order_relaxed);
    m_nJob.store(uint64_t{nJob} << 32 | static_cast<uint32_t>(nCount), std::memory_order_relaxed);
    m_nJobStartNs.store(NowNs(), std::memory_order_relaxed);
    m_nPending.store(nCount, std::memory_order_relaxed);
    m_nWakeNext.store(0, std::memory_order_relaxed);
    // Sequentially consistent with the sleep flags: either a worker about to
    // sleep sees the new generation, or the wake tree sees its flag and wakes it.
    m_nGeneration.store(nJob, std::memory_order_seq_cst);
    WakeSleepers(kRunWakes, nCount);
    WaitForAllDone(nJob, nCount);
    if (m_bStopRequested.load() || m_bStopAllRequested.load())
        return false;
    return !m_bJobFailed.load();
}

bool XParallelProcess::StopAll()
{
    if (IsWorkerThread())
        return false;
    // Raised before taking the lock, so that a Run waiting under it sees them.
    m_bStopRequested.store(true);
    m_bStopAllRequested.store(true);
    std::lock_guard lock(m_runMutex);
    StopAllLocked();
    return true;
}

void XParallelProcess::StopAllLocked()
{
    m_bStopRequested.store(true);
    m_bStopAllRequested.store(true);
    const int nCount = m_nThreadCount.load();
    if (nCount > 0) {
        m_bQuit.store(true, std::memory_order_relaxed);
        WakeWorkers();
    }
    for (int i = 0; i < nCount; ++i) {
        const size_t k = static_cast<size_t>(i);
        if (m_hThreads[k]) {
            m_hThreads[k]->Join();
            m_hThreads[k].reset();
        }
        m_dwThreadIds[k] = 0;
        m_nPercents[k].store(0);
    }
    m_workerOfCpu.assign(m_workerOfCpu.size(), -1);
    m_bQuit.store(false, std::memory_order_relaxed);
    m_bStopRequested.store(false);
    m_bStopAllRequested.store(false);
    m_nThreadCount.store(0);
}

bool XParallelProcess::IsValid(int nIndex) const
{
    return nIndex >= 0 && nIndex < m_nThreadCount.load() && m_hThreads[static_cast<size_t>(nIndex)] != nullptr;
}

int XParallelProcess::GetNumberOfProcessors()
{
    return Platform::GetAllowedCpuCount();
}

bool XParallelProcess::IsWorkerThread() const noexcept
{
    const uint32_t dwSelf = Platform::GetCurrentThreadId();
    for (const uint32_t dwId : m_dwThreadIds)
        if (dwId != 0 && dwId == dwSelf)
            return true;
    return false;
}

void XParallelProcess::WorkerProc(void* pContext)
{
    const auto* pCtx = static_cast<const tagWorkerContext*>(pContext);
    pCtx->pOwner->WorkerLoop(pCtx->nIndex);
}

void XParallelProcess::WorkerLoop(int nIndex)
{
    const size_t k = static_cast<size_t>(nIndex);
    uint32_t nSeen = m_nStartGeneration;
    int64_t nSpinNs = kSpinStartNs;
    int64_t nIdleSinceNs = NowNs();
    const auto bumped = [&] { return m_nGeneration.load(std::memory_order_acquire) != nSeen; };
    // Run's caller on this worker's processor gets it back at once.
    const auto round = [&] {
        if (Platform::GetCurrentCpu() == m_nCallerCpu.load(std::memory_order_relaxed))
            std::this_thread::yield();
    };
    for (;;) {
        const bool bCaught = SpinUntil(bumped, nSpinNs, round);
        if (!bCaught) {
            tagWorkerDone& slot = m_workerDone[k];
            m_nSleepers.fetch_add(1, std::memory_order_seq_cst);
            slot.bAsleep.store(true, std::memory_order_seq_cst);
            for (;;) {
                const uint32_t nWake = slot.nWake.load(std::memory_order_seq_cst);
                if (m_nGeneration.load(std::memory_order_seq_cst) != nSeen)
                    break;
                slot.nWake.wait(nWake, std::memory_order_acquire);
            }
            slot.bAsleep.store(false, std::memory_order_relaxed);
            m_nSleepers.fetch_sub(1, std::memory_order_relaxed);
        }
        // Run waits for every worker before it bumps again: no job is skipped.
        nSeen = m_nGeneration.load(std::memory_order_acquire);
        if (m_bQuit.load(std::memory_order_relaxed) || m_bWorkerQuits[k].load(std::memory_order_relaxed))
            return;
        // A worker outside the job may already read the next job's word here
        // (Run waits only for the job's own workers): its generation differs.
        const uint64_t nJobWord = m_nJob.load(std::memory_order_relaxed);
        if (static_cast<uint32_t>(nJobWord >> 32) != nSeen)
            continue;  // woken without a job
        const int nWorkers = static_cast<int>(static_cast<uint32_t>(nJobWord));
        if (nIndex >= nWorkers)
            continue;  // a job for fewer workers
        if (bCaught) {
            nSpinNs = std::min(nSpinNs * 2, kSpinMaxNs);
        } else {
            WakeSleepers(kWorkerWakes, nWorkers);
            const int64_t nGapNs = m_nJobStartNs.load(std::memory_order_relaxed) - nIdleSinceNs;
            if (nGapNs < kSpinMaxNs)
                nSpinNs = std::min(std::max(nSpinNs, nGapNs) * 2, kSpinMaxNs);
            else
                nSpinNs = std::max(nSpinNs / 2, kSpinMinNs);
        }
        if (!RunJob(*this, nIndex))
            m_bJobFailed.store(true, std::memory_order_relaxed);
        nIdleSinceNs = NowNs();
        m_workerDone[k].nGeneration.store(nSeen, std::memory_order_relaxed);
        if (m_nPending.fetch_sub(1, std::memory_order_acq_rel) == 1)
            m_nPending.notify_one();
    }
}

void XParallelProcess::WakeWorkers()
{
    m_nGeneration.fetch_add(1, std::memory_order_seq_cst);
    for (tagWorkerDone& slot : m_workerDone) {
        slot.nWake.fetch_add(1, std::memory_order_seq_cst);
        slot.nWake.notify_one();
    }
}

void XParallelProcess::WakeSleepers(int nWakes, int nWorkers)
{
    // A worker counted after this load sees the new generation before it sleeps.
    if (m_nSleepers.load(std::memory_order_seq_cst) == 0)
        return;
    for (int nWoken = 0; nWoken < nWakes;) {
        const int i = m_nWakeNext.fetch_add(1, std::memory_order_relaxed);
        if (i >= nWorkers)
            return;
        tagWorkerDone& slot = m_workerDone[static_cast<size_t>(i)];
        if (slot.bAsleep.load(std::memory_order_seq_cst)) {
            slot.nWake.fetch_add(1, std::memory_order_seq_cst);
            slot.nWake.notify_one();
            ++nWoken;
        }
    }
}

void XParallelProcess::WaitForAllDone(uint32_t nJob, int nWorkers)
{
    const int64_t nStart = NowNs();
    const auto done = [&] { return m_nPending.load(std::memory_order_acquire) == 0; };
    // On a worker's processor, let that worker run while it has not finished.
    const auto round = [&] {
        const int nCpu = Platform::GetCurrentCpu();
        if (m_nCallerCpu.load(std::memory_order_relaxed) != nCpu)
            m_nCallerCpu.store(nCpu, std::memory_order_relaxed);
        if (nCpu < 0 || static_cast<size_t>(nCpu) >= m_workerOfCpu.size())
            return;
        const int nWorker = m_workerOfCpu[static_cast<size_t>(nCpu)];
        if (nWorker >= 0 && nWorker < nWorkers && m_workerDone[static_cast<size_t>(nWorker)].nGeneration.load(std::memory_order_relaxed) != nJob)
            std::this_thread::yield();
    };
    if (!SpinUntil(done, m_nRunSpinNs, round))
        for (int n = m_nPending.load(std::memory_order_acquire); n != 0; n = m_nPending.load(std::memory_order_acquire))
            m_nPending.wait(n, std::memory_order_acquire);
    const int64_t nTookNs = NowNs() - nStart;
    m_nRunSpinNs = nTookNs <= kRunSpinMaxNs ? std::clamp(2 * nTookNs, kRunSpinMinNs, kRunSpinMaxNs) : kRunSpinMinNs;
}

}  // namespace Veltrane::QOV
