#include "foundation/XParallelProcess.h"

#include "platform/PlatformThread.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <limits>

namespace Veltrane::QOV {

namespace {

// Spin budgets. A worker that finished a job spins for the next one before
// it sleeps: longer while jobs keep coming during its spin, shorter while they
// do not, never beyond kSpinMaxNs, so an idle pool costs no CPU after that.
constexpr int64_t kSpinStartNs = 20000;
constexpr int64_t kSpinMinNs = 1000;
constexpr int64_t kSpinMaxNs = 100000;
// Run spins this long for its workers before it sleeps until the last one is done.
constexpr int64_t kRunSpinNs = 50000;

inline void CpuRelax() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Spins until `done()` holds or about nBudgetNs pass; the final value of done().
template <class Done>
bool SpinUntil(const Done& done, int64_t nBudgetNs) noexcept
{
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            if (done())
                return true;
            CpuRelax();
        }
        if (std::chrono::steady_clock::now() - start > std::chrono::nanoseconds(nBudgetNs))
            return done();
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
      m_nJobGeneration(0),
      m_nPending(0),
      m_bQuit(false),
      m_nStartGeneration(0),
      m_bJobFailed(false)
{
    const size_t nSlots = static_cast<size_t>(m_nMaxThreads);
    m_hThreads.resize(nSlots);
    m_dwThreadIds.assign(nSlots, 0);
    m_contexts.assign(nSlots, tagWorkerContext{nullptr, 0});
    m_nPercents = std::vector<std::atomic<int>>(nSlots);
    m_bWorkerQuits = std::vector<std::atomic<bool>>(nSlots);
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
        if (k < cpus.size())
            hThread->PinToCpu(cpus[k]);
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
    if (IsWorkerThread())
        return false;
    std::lock_guard lock(m_runMutex);
    m_bStopRequested.store(false);
    m_bStopAllRequested.store(false);
    m_bJobFailed.store(false);
    const int nCount = m_nThreadCount.load();
    if (nCount == 0)
        return RunJob(*this, 0);
    for (int i = 0; i < nCount; ++i)
        if (!m_hThreads[static_cast<size_t>(i)])
            return false;
    // One store starts every worker; the job data written before it is theirs.
    const uint32_t nJob = m_nGeneration.load(std::memory_order_relaxed) + 1;
    m_nJobGeneration.store(nJob, std::memory_order_relaxed);
    m_nPending.store(nCount, std::memory_order_relaxed);
    m_nGeneration.store(nJob, std::memory_order_release);
    m_nGeneration.notify_all();
    WaitForAllDone();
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
    const auto bumped = [&] { return m_nGeneration.load(std::memory_order_acquire) != nSeen; };
    for (;;) {
        if (SpinUntil(bumped, nSpinNs)) {
            nSpinNs = std::min(nSpinNs * 2, kSpinMaxNs);
        } else {
            nSpinNs = std::max(nSpinNs / 2, kSpinMinNs);
            while (!bumped())
                m_nGeneration.wait(nSeen, std::memory_order_acquire);
        }
        // Run waits for every worker before it bumps again: no job is skipped.
        nSeen = m_nGeneration.load(std::memory_order_acquire);
        if (m_bQuit.load(std::memory_order_relaxed) || m_bWorkerQuits[k].load(std::memory_order_relaxed))
            return;
        if (m_nJobGeneration.load(std::memory_order_relaxed) != nSeen)
            continue;  // woken without a job
        if (!RunJob(*this, nIndex))
            m_bJobFailed.store(true, std::memory_order_relaxed);
        if (m_nPending.fetch_sub(1, std::memory_order_acq_rel) == 1)
            m_nPending.notify_one();
    }
}

void XParallelProcess::WakeWorkers()
{
    m_nGeneration.fetch_add(1, std::memory_order_release);
    m_nGeneration.notify_all();
}

void XParallelProcess::WaitForAllDone()
{
    const auto done = [&] { return m_nPending.load(std::memory_order_acquire) == 0; };
    if (SpinUntil(done, kRunSpinNs))
        return;
    for (int n = m_nPending.load(std::memory_order_acquire); n != 0; n = m_nPending.load(std::memory_order_acquire))
        m_nPending.wait(n, std::memory_order_acquire);
}

}  // namespace Veltrane::QOV
