#include "platform/PlatformThread.h"

#include "platform/PlatformEvent.h"

#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace Veltrane::QOV::Platform {

namespace {

// Nice values of the Linux scheduler.
constexpr int kNiceMax = 19;
// Nice increments for the priorities below normal (-3, -2, -1); idle gets
// the largest step that still leaves the thread scheduled normally.
constexpr int kNiceIdleStep = 15;
constexpr int kNiceLowestStep = 2;
constexpr int kNiceBelowNormalStep = 1;

// First size tried for CPU masks; doubled while the kernel's mask is larger.
constexpr int kFirstMaskCpus = 1024;
constexpr int kLastMaskCpus = 1 << 20;

// A dynamically sized cpu_set_t (machines may have more than CPU_SETSIZE CPUs).
class XCpuMask {
public:
    explicit XCpuMask(int nCpus)
        : m_nCpus(nCpus),
          m_pSet(CPU_ALLOC(nCpus)),
          m_size(CPU_ALLOC_SIZE(nCpus))
    {
        if (m_pSet)
            CPU_ZERO_S(m_size, m_pSet);
    }
    ~XCpuMask()
    {
        if (m_pSet)
            CPU_FREE(m_pSet);
    }
    XCpuMask(const XCpuMask&) = delete;
    XCpuMask& operator=(const XCpuMask&) = delete;

    bool IsValid() const noexcept { return m_pSet != nullptr; }
    cpu_set_t* Get() const noexcept { return m_pSet; }
    size_t Size() const noexcept { return m_size; }
    void Add(int nCpu) noexcept { CPU_SET_S(static_cast<size_t>(nCpu), m_size, m_pSet); }
    std::vector<int> List() const
    {
        std::vector<int> cpus;
        for (int i = 0; i < m_nCpus; ++i)
            if (CPU_ISSET_S(static_cast<size_t>(i), m_size, m_pSet))
                cpus.push_back(i);
        return cpus;
    }

private:
    int m_nCpus;
    cpu_set_t* m_pSet;
    size_t m_size;
};

// Reads a mask with `query`, growing it while the kernel reports EINVAL
// (its mask is wider than ours). Empty on failure.
template <typename Query>
std::vector<int> ReadMask(Query query)
{
    for (int nCpus = kFirstMaskCpus; nCpus <= kLastMaskCpus; nCpus *= 2) {
        XCpuMask mask(nCpus);
        if (!mask.IsValid())
            return {};
        const int rc = query(mask.Size(), mask.Get());
        if (rc == 0)
            return mask.List();
        if (rc != EINVAL)
            return {};
    }
    return {};
}

int NiceFor(int nBaseNice, int nPriority) noexcept
{
    int nStep = 0;
    switch (nPriority) {
    case -3: nStep = kNiceIdleStep; break;
    case -2: nStep = kNiceLowestStep; break;
    case -1: nStep = kNiceBelowNormalStep; break;
    default: break;
    }
    const int nNice = nBaseNice + nStep;
    return nNice > kNiceMax ? kNiceMax : nNice;
}

}  // namespace

struct XThreadHandle::tagImpl {
    pthread_t thread{};
    bool bStarted = false;
    bool bUsed = false;
    ThreadProc proc = nullptr;
    void* pArg = nullptr;
    XEvent gate{true, false};
    XEvent ready{true, false};
    std::atomic<uint32_t> dwId{0};
    int nBaseNice = 0;

    static void* Entry(void* pSelf)
    {
        auto* pImpl = static_cast<tagImpl*>(pSelf);
        const pid_t tid = gettid();
        pImpl->dwId.store(static_cast<uint32_t>(tid));
        errno = 0;
        const int nNice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
        pImpl->nBaseNice = (nNice == -1 && errno != 0) ? 0 : nNice;
        pImpl->ready.Set();
        pImpl->gate.Wait(INFINITE_TIMEOUT);
        pImpl->proc(pImpl->pArg);
        return nullptr;
    }
};

XThreadHandle::XThreadHandle()
    : m_pImpl(std::make_unique<tagImpl>())
{
}

XThreadHandle::~XThreadHandle()
{
    Join();
}

bool XThreadHandle::Start(ThreadProc proc, void* pArg, bool bSuspended)
{
    if (m_pImpl->bUsed || proc == nullptr)
        return false;
    m_pImpl->proc = proc;
    m_pImpl->pArg = pArg;
    if (pthread_create(&m_pImpl->thread, nullptr, &tagImpl::Entry, m_pImpl.get()) != 0)
        return false;
    m_pImpl->bUsed = true;
    m_pImpl->bStarted = true;
    // The id and the base nice value are known once the thread has reported in.
    m_pImpl->ready.Wait(INFINITE_TIMEOUT);
    // Opened only now, so that `proc` sees the handle complete (IsCurrent).
    if (!bSuspended)
        m_pImpl->gate.Set();
    return true;
}

void XThreadHandle::Resume()
{
    m_pImpl->gate.Set();
}

bool XThreadHandle::Join()
{
    if (!m_pImpl->bStarted || IsCurrent())
        return false;
    Resume();
    pthread_join(m_pImpl->thread, nullptr);
    m_pImpl->bStarted = false;
    return true;
}

bool XThreadHandle::IsStarted() const noexcept
{
    return m_pImpl->bStarted;
}

bool XThreadHandle::IsCurrent() const noexcept
{
    return m_pImpl->bStarted && pthread_equal(m_pImpl->thread, pthread_self()) != 0;
}

uint32_t XThreadHandle::GetId() const noexcept
{
    return m_pImpl->bStarted ? m_pImpl->dwId.load() : 0;
}

bool XThreadHandle::SetPriority(int nPriority)
{
    if (!m_pImpl->bStarted)
        return false;
    // Lowering a nice value needs privilege; a refusal leaves the thread as it
    // is and is not an error (the priority is kept as a value by the caller).
    setpriority(PRIO_PROCESS, static_cast<id_t>(m_pImpl->dwId.load()), NiceFor(m_pImpl->nBaseNice, nPriority));
    return true;
}

int XThreadHandle::GetNiceValue() const noexcept
{
    if (!m_pImpl->bStarted)
        return 0;
    errno = 0;
    const int nNice = getpriority(PRIO_PROCESS, static_cast<id_t>(m_pImpl->dwId.load()));
    return (nNice == -1 && errno != 0) ? 0 : nNice;
}

bool XThreadHandle::PinToCpu(int nCpu)
{
    if (!m_pImpl->bStarted || nCpu < 0)
        return false;
    XCpuMask mask(nCpu + 1);
    if (!mask.IsValid())
        return false;
    mask.Add(nCpu);
    return pthread_setaffinity_np(m_pImpl->thread, mask.Size(), mask.Get()) == 0;
}

std::vector<int> GetAllowedCpus()
{
    const pid_t pid = getpid();
    std::vector<int> cpus =
        ReadMask([pid](size_t size, cpu_set_t* pSet) { return sched_getaffinity(pid, size, pSet) == 0 ? 0 : errno; });
    if (cpus.empty()) {
        const long nOnline = sysconf(_SC_NPROCESSORS_ONLN);
        for (long i = 0; i < (nOnline > 0 ? nOnline : 1); ++i)
            cpus.push_back(static_cast<int>(i));
    }
    return cpus;
}

int GetAllowedCpuCount()
{
    return static_cast<int>(GetAllowedCpus().size());
}

std::vector<int> GetCurrentThreadCpus()
{
    const pthread_t self = pthread_self();
    return ReadMask([self](size_t size, cpu_set_t* pSet) { return pthread_getaffinity_np(self, size, pSet); });
}

bool SetCurrentThreadCpus(const std::vector<int>& cpus)
{
    int nHighest = -1;
    for (const int nCpu : cpus) {
        if (nCpu < 0)
            return false;
        if (nCpu > nHighest)
            nHighest = nCpu;
    }
    if (nHighest < 0)
        return false;
    XCpuMask mask(nHighest + 1);
    if (!mask.IsValid())
        return false;
    for (const int nCpu : cpus)
        mask.Add(nCpu);
    return pthread_setaffinity_np(pthread_self(), mask.Size(), mask.Get()) == 0;
}

uint32_t GetCurrentThreadId() noexcept
{
    return static_cast<uint32_t>(gettid());
}

int GetCurrentCpu() noexcept
{
    return sched_getcpu();
}

bool SetCurrentThreadPreciseSleep() noexcept
{
    // One nanosecond: zero would mean "the process's default" again.
    return prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0;
}

}  // namespace Veltrane::QOV::Platform
