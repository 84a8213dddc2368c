#include "managed/foundation/XThread.h"

#include "managed/foundation/XManagedLogImpl.h"

#include "foundation/XThread.h"
#include "platform/PlatformThread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace Veltrane::NQOV {

/// The native progress object: a foundation thread that never starts a
/// thread of its own. Native workers report their percent into it and poll
/// its stop flag.
class XThreadPercent final : public QOV::XThread {
public:
    ~XThreadPercent() override { Destroy(); }
    void Process() override {}
    /// Clears the stop and exit requests, which Run clears only for an
    /// object that has a thread.
    void ClearRequests() noexcept
    {
        m_bStopRequested.store(false);
        m_bExitRequested.store(false);
    }
};

namespace {

constexpr const char* kFile = "managed/foundation/XThread.cpp";
constexpr std::chrono::milliseconds kPollStep{10};

// How a run ended (State::end).
constexpr int kRunning = 0;
constexpr int kBySetter = 1;     // SetTerminated(true): the check thread reports success
constexpr int kByTerminate = 2;  // Terminate from outside: no event
constexpr int kBySelf = 3;       // the work thread ended and reported its result

// The state of the object whose thread this is (null on other threads).
thread_local const void* t_pOwnerState = nullptr;

void LogHandlerException(const char* function, const char* what)
{
    Detail::LogFailure(kFile, __LINE__, function, std::string("a handler threw: ") + what);
}

// Runs fn, logging what it throws: no exception leaves a thread of ours.
template <class Fn>
void Guarded(const char* function, Fn&& fn) noexcept
{
    try {
        fn();
    } catch (const std::exception& e) {
        LogHandlerException(function, e.what());
    } catch (...) {
        LogHandlerException(function, "an unknown exception");
    }
}

}  // namespace

struct XThread::State {
    std::mutex mutex;             // progress, end's wake-ups, disposed
    std::condition_variable wake; // the check thread's 10 ms wait
    std::shared_ptr<XThreadPercent> progress = std::make_shared<XThreadPercent>();
    std::atomic<int> end{kRunning};
    bool disposed = false;

    std::mutex percentMutex;      // the last percent and its store in the progress object
    int32_t nPercent = 0;

    std::mutex threadsMutex;      // the two thread objects
    std::thread check;
    std::thread work;
    std::atomic<uint32_t> workThreadId{0};

    std::mutex controlMutex;      // one Resume or Dispose at a time (from other threads)

    std::mutex activeMutex;       // threads that may still use the object
    std::condition_variable idle;
    int active = 0;

    std::shared_ptr<XThreadPercent> Progress()
    {
        std::lock_guard lock(mutex);
        return progress;
    }
    void Wake()
    {
        std::lock_guard lock(mutex);
        wake.notify_all();
    }
    void Leave()
    {
        std::lock_guard lock(activeMutex);
        --active;
        idle.notify_all();
    }
    void JoinThreads()
    {
        std::thread a, b;
        {
            std::lock_guard lock(threadsMutex);
            a = std::move(check);
            b = std::move(work);
        }
        if (a.joinable()) a.join();
        if (b.joinable()) b.join();
    }
};

XThread::XThread() : m_state(std::make_shared<State>()) {}

XThread::~XThread()
{
    Dispose();
    // Threads detached by a Dispose on one of them may still be raising
    // events on this object.
    if (!OnOwnThread()) {
        std::unique_lock lock(m_state->activeMutex);
        m_state->idle.wait(lock, [&] { return m_state->active == 0; });
    }
}

bool XThread::OnOwnThread() const noexcept { return t_pOwnerState == m_state.get(); }

uint32_t XThread::Resume()
{
    const std::shared_ptr<State> st = m_state;
    if (OnOwnThread()) return 0;
    std::lock_guard control(st->controlMutex);
    const std::shared_ptr<XThreadPercent> progress = st->Progress();
    if (!progress) return 0;
    Terminate();
    st->JoinThreads();
    // A handler of the old run may have disposed the object meanwhile.
    if (!st->Progress()) return 0;

    st->end.store(kRunning);
    progress->ClearRequests();
    const bool bRun = progress->Run();
    {
        std::lock_guard lock(st->activeMutex);
        st->active += 2;
    }
    std::lock_guard lock(st->threadsMutex);
    try {
        st->check = std::thread([this, st, progress] {
            t_pOwnerState = st.get();
            CheckProcess(st);
            st->Leave();
        });
    } catch (const std::system_error& e) {
        st->Leave();
        st->Leave();
        Detail::LogFailure(kFile, __LINE__, "Veltrane::NQOV::XThread::Resume", std::string("no thread: ") + e.what());
        return 0;
    }
    try {
        st->work = std::thread([this, st, progress] {
            t_pOwnerState = st.get();
            st->workThreadId.store(QOV::Platform::GetCurrentThreadId());
            Guarded("Veltrane::NQOV::XThread::Process", [&] { Process(); });
            st->Leave();
        });
    } catch (const std::system_error& e) {
        // The check thread alone would poll forever: end it; the owner's next
        // Resume or Dispose joins it.
        st->Leave();
        Terminate();
        Detail::LogFailure(kFile, __LINE__, "Veltrane::NQOV::XThread::Resume", std::string("no thread: ") + e.what());
        return 0;
    }
    return bRun ? 1u : 0u;
}

void XThread::CheckProcess(const std::shared_ptr<State>& st)
{
    const std::shared_ptr<XThreadPercent> progress = st->Progress();
    while (progress && st->end.load() == kRunning) {
        int32_t nNew = 0;
        bool bReport = false;
        {
            std::lock_guard lock(st->percentMutex);
            nNew = progress->GetPercent();
            if (nNew != st->nPercent) {
                st->nPercent = nNew;
                progress->OnMessagePercent(nNew);
                bReport = true;
            }
        }
        if (bReport) Guarded("Veltrane::NQOV::XThread::CheckProcess", [&] { RaiseOnPercent(nNew); });
        std::unique_lock lock(st->mutex);
        st->wake.wait_for(lock, kPollStep, [&] { return st->end.load() != kRunning; });
    }
    if (st->end.load() == kBySetter) Guarded("Veltrane::NQOV::XThread::CheckProcess", [&] { RaiseOnSuccess(); });
}

void XThread::Process()
{
    bool bOk = false;
    try {
        bOk = RaiseOnProcess();
    } catch (const std::exception& e) {
        LogHandlerException("Veltrane::NQOV::XThread::Process", e.what());
    } catch (...) {
        LogHandlerException("Veltrane::NQOV::XThread::Process", "an unknown exception");
    }
    // Claim the end of the run: a Terminate or a SetTerminated that came
    // first has ended it already, and then the work reports nothing.
    int expected = kRunning;
    if (m_state->end.compare_exchange_strong(expected, kBySelf)) {
        m_state->Wake();
        Guarded("Veltrane::NQOV::XThread::Process", [&] { bOk ? RaiseOnSuccess() : RaiseOnFail(); });
    }
    Terminate();
}

bool XThread::Terminate()
{
    const std::shared_ptr<State>& st = m_state;
    const std::shared_ptr<XThreadPercent> progress = st->Progress();
    if (!progress) return false;
    const bool bStopped = progress->Stop();
    int expected = kRunning;
    st->end.compare_exchange_strong(expected, kByTerminate);
    st->Wake();
    return bStopped;
}

bool XThread::IsValid() const
{
    const auto progress = m_state->Progress();
    return progress && progress->IsValid();
}

uint32_t XThread::GetThreadID() const { return m_state->workThreadId.load(); }

QOV::XThread* XThread::GetPercentThread() const { return m_state->Progress().get(); }

void XThread::SendMessagePercent(int32_t nPercent)
{
    {
        std::lock_guard lock(m_state->percentMutex);
        m_state->nPercent = nPercent;
        if (const auto progress = m_state->Progress()) progress->OnMessagePercent(nPercent);
    }
    RaiseOnPercent(nPercent);
}

void XThread::SendMessageSuccess() { RaiseOnSuccess(); }

void XThread::SendMessageFail() { RaiseOnFail(); }

void XThread::SetPercentRange(int32_t nMin, int32_t nMax)
{
    if (const auto progress = m_state->Progress()) progress->SetPercentRange(nMin, nMax);
}

void XThread::GetPercentRange(int32_t& nMin, int32_t& nMax) const
{
    if (const auto progress = m_state->Progress()) progress->GetPercentRange(nMin, nMax);
}

eThreadPriority XThread::GetPriority() const
{
    const auto progress = m_state->Progress();
    return static_cast<eThreadPriority>(progress ? progress->GetPriority() : 0);
}

void XThread::SetPriority(eThreadPriority priority)
{
    if (const auto progress = m_state->Progress()) (void)progress->SetPriority(static_cast<int>(priority));
}

bool XThread::GetTerminated() const { return m_state->end.load() != kRunning; }

void XThread::SetTerminated(bool terminated)
{
    if (!terminated) {
        m_state->end.store(kRunning);
        return;
    }
    int expected = kRunning;
    m_state->end.compare_exchange_strong(expected, kBySetter);
    m_state->Wake();
}

int32_t XThread::GetLastPercent() const
{
    std::lock_guard lock(m_state->percentMutex);
    return m_state->nPercent;
}

void XThread::Dispose()
{
    const std::shared_ptr<State> st = m_state;
    if (OnOwnThread()) {
        Terminate();
        {
            std::lock_guard lock(st->threadsMutex);
            if (st->check.joinable()) st->check.detach();
            if (st->work.joinable()) st->work.detach();
        }
        // Each thread holds the progress object until it ends.
        std::lock_guard lock(st->mutex);
        st->disposed = true;
        st->progress.reset();
        return;
    }
    std::lock_guard control(st->controlMutex);
    Terminate();
    st->JoinThreads();
    std::lock_guard lock(st->mutex);
    st->disposed = true;
    st->progress.reset();
}

}  // namespace Veltrane::NQOV
