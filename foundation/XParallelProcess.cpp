#include "foundation/XParallelProcess.h"

#include "platform/PlatformEvent.h"
#include "platform/PlatformThread.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <limits>

namespace Veltrane::QOV {

namespace {

// The worker waits for (run, quit): run is first, so it wins a tie.
constexpr int kRunSignalled = 0;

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
      m_bJobFailed(false)
{
    const size_t nSlots = static_cast<size_t>(m_nMaxThreads);
    m_hThreads.resize(nSlots);
    m_dwThreadIds.assign(nSlots, 0);
    m_contexts.assign(nSlots, tagWorkerContext{nullptr, 0});
    m_nPercents = std::vector<std::atomic<int>>(nSlots);
    m_hRunEvents.resize(nSlots);
    m_hQuitEvents.resize(nSlots);
    m_hDoneEvents.resize(nSlots);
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

    for (int i = 0; i < n; ++i) {
        const size_t k = static_cast<size_t>(i);
        m_hRunEvents[k] = std::make_unique<Platform::XEvent>(false, false);
        m_hQuitEvents[k] = std::make_unique<Platform::XEvent>(false, false);
        m_hDoneEvents[k] = std::make_unique<Platform::XEvent>(true, true);
    }
    // Worker i goes to the i-th CPU the process may use, not to CPU number i:
    // under taskset or a cpuset the allowed CPUs need not start at 0.
    const std::vector<int> cpus = Platform::GetAllowedCpus();
    for (int i = 0; i < n; ++i) {
        const size_t k = static_cast<size_t>(i);
        m_contexts[k] = tagWorkerContext{this, i};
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
    for (int i = 0; i < nCount; ++i) {
        const size_t k = static_cast<size_t>(i);
        m_hDoneEvents[k]->Reset();
        m_hRunEvents[k]->Set();
    }
    // The done events are manual-reset: waiting for each in turn is waiting for all.
    for (int i = 0; i < nCount; ++i)
        m_hDoneEvents[static_cast<size_t>(i)]->Wait(INFINITE_TIMEOUT);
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
    for (int i = 0; i < nCount; ++i) {
        const size_t k = static_cast<size_t>(i);
        if (m_hThreads[k]) {
            m_hQuitEvents[k]->Set();
            m_hThreads[k]->Join();
            m_hThreads[k].reset();
        }
        m_dwThreadIds[k] = 0;
        m_nPercents[k].store(0);
        m_hRunEvents[k].reset();
        m_hQuitEvents[k].reset();
        m_hDoneEvents[k].reset();
    }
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
    Platform::XEvent& run = *m_hRunEvents[k];
    Platform::XEvent& quit = *m_hQuitEvents[k];
    Platform::XEvent& done = *m_hDoneEvents[k];
    for (;;) {
        if (Platform::XEvent::WaitForEither(run, quit, INFINITE_TIMEOUT) != kRunSignalled)
            return;
        if (!RunJob(*this, nIndex))
            m_bJobFailed.store(true);
        done.Set();
    }
}

}  // namespace Veltrane::QOV
