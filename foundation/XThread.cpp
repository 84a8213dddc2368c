#include "foundation/XThread.h"

#include "platform/PlatformEvent.h"
#include "platform/PlatformThread.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <limits>
#include <thread>

namespace Veltrane::QOV {

namespace {

constexpr int kDefaultPercentMax = 100;
// Poll interval while a new worker reaches its first wait (tens of microseconds).
constexpr std::chrono::microseconds kStartPoll{20};

// The worker waits for (quit, run): quit is first, so it wins a tie.
constexpr int kRunSignalled = 1;

}  // namespace

XThread::XThread()
    : m_dwThreadId(0),
      m_bExitRequested(false),
      m_bStopRequested(false),
      m_nPercent(0),
      m_nPercentMin(0),
      m_nPercentMax(kDefaultPercentMax),
      m_nPriority(0),
      m_bBusy(false)
{
}

XThread::~XThread()
{
    Destroy();
}

void XThread::OnMessagePercent(double dPercent)
{
    if (std::isnan(dPercent))
        return;
    // Converting a double outside the int range is undefined; clamp first.
    constexpr double kLowest = std::numeric_limits<int>::min();
    constexpr double kHighest = std::numeric_limits<int>::max();
    const double dClamped = dPercent < kLowest ? kLowest : (dPercent > kHighest ? kHighest : dPercent);
    m_nPercent.store(static_cast<int>(dClamped));
}

void XThread::OnMessagePercent(int nPercent)
{
    m_nPercent.store(nPercent);
}

int XThread::GetPercent() const
{
    return m_nPercent.load();
}

void XThread::GetPercentRange(int& nMinimum, int& nMaximum) const
{
    nMinimum = m_nPercentMin.load();
    nMaximum = m_nPercentMax.load();
}

void XThread::SetPercentRange(int nMinimum, int nMaximum) noexcept
{
    m_nPercentMin.store(nMinimum);
    m_nPercentMax.store(nMaximum);
}

bool XThread::Create(bool bSuspended, int nPriority)
{
    // From the worker itself the old thread cannot be ended; keep it.
    if (IsValid() && !Destroy())
        return false;
    m_hRunEvent = std::make_unique<Platform::XEvent>(false, false);
    m_hQuitEvent = std::make_unique<Platform::XEvent>(true, false);
    auto hThread = std::make_unique<Platform::XThreadHandle>();
    // The worker does nothing but wait for its events before the first Run,
    // so a suspended start and a running one differ only in when it reaches
    // that wait. Letting it get there before Create returns means every Run
    // finds it waiting: two Runs in a row then give two cycles, as the run
    // event hands each signal to a waiting thread.
    static_cast<void>(bSuspended);
    if (!hThread->Start(&XThread::ThreadProc, this, false)) {
        m_hRunEvent.reset();
        m_hQuitEvent.reset();
        return false;
    }
    while (m_hRunEvent->GetWaiterCount() == 0)
        std::this_thread::sleep_for(kStartPoll);
    m_dwThreadId = hThread->GetId();
    m_hThread = std::move(hThread);
    SetPriority(nPriority);
    m_bExitRequested.store(false);
    m_bStopRequested.store(false);
    return true;
}

bool XThread::Run()
{
    if (!m_hThread)
        return false;
    m_bExitRequested.store(false);
    m_bStopRequested.store(false);
    m_hThread->Resume();
    m_hRunEvent->Set();
    return true;
}

bool XThread::Stop() noexcept
{
    m_bStopRequested.store(true);
    return true;
}

bool XThread::Destroy()
{
    if (!m_hThread || m_hThread->IsCurrent())
        return false;
    m_bExitRequested.store(true);
    m_bStopRequested.store(true);
    m_hThread->Resume();
    m_hQuitEvent->Set();
    m_hThread->Join();
    m_hThread.reset();
    m_hRunEvent.reset();
    m_hQuitEvent.reset();
    m_dwThreadId = 0;
    m_bExitRequested.store(false);
    m_bStopRequested.store(false);
    return true;
}

bool XThread::SetPriority(int nPriority)
{
    m_nPriority = nPriority;
    if (!m_hThread)
        return false;
    return m_hThread->SetPriority(nPriority);
}

bool XThread::IsValid() const noexcept
{
    return m_hThread != nullptr;
}

bool XThread::IsStopRequested() const noexcept
{
    return m_bExitRequested.load() || m_bStopRequested.load();
}

bool XThread::IsStopping() const
{
    XLock lock(&m_lock);
    return m_bBusy && IsStopRequested();
}

bool XThread::IsStopped() const
{
    XLock lock(&m_lock);
    return IsValid() && !m_bBusy && m_bStopRequested.load();
}

void XThread::SetBusy(bool bBusy)
{
    XLock lock(&m_lock);
    m_bBusy = bBusy;
}

void XThread::ThreadProc(void* pSelf)
{
    static_cast<XThread*>(pSelf)->Loop();
}

void XThread::Loop()
{
    SetBusy(false);
    for (;;) {
        const int nSignalled = Platform::XEvent::WaitForEither(*m_hQuitEvent, *m_hRunEvent, INFINITE_TIMEOUT);
        if (nSignalled != kRunSignalled)
            return;
        SetBusy(true);
        // An exception must not leave the worker thread (it would end the
        // process); the cycle counts as done.
        try {
            Process();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "XThread::Process ended by an exception: %s\n", e.what());
        } catch (...) {
            std::fputs("XThread::Process ended by an unknown exception\n", stderr);
        }
        SetBusy(false);
    }
}

}  // namespace Veltrane::QOV
