#include "platform/PlatformMap.h"

#include <errno.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace Veltrane::QOV::Platform {

namespace {

// The copy in progress on this thread, where the fault handler jumps back to.
// Volatile: only the handler reads it, at a point the compiler cannot see, so
// without it the store before the copy is dead code to an optimiser.
thread_local sigjmp_buf* volatile t_pCopyJump = nullptr;
struct sigaction g_previousBusAction;

void OnBusError(int nSignal, siginfo_t* pInfo, void* pContext)
{
    sigjmp_buf* const pJump = t_pCopyJump;
    if (pJump != nullptr) {
        t_pCopyJump = nullptr;
        siglongjmp(*pJump, 1);
    }
    // Not a fault of ours: behave as if this handler had never been installed.
    if ((g_previousBusAction.sa_flags & SA_SIGINFO) != 0) {
        if (g_previousBusAction.sa_sigaction != nullptr) {
            g_previousBusAction.sa_sigaction(nSignal, pInfo, pContext);
        }
        return;
    }
    if (g_previousBusAction.sa_handler == SIG_IGN) {
        return;
    }
    if (g_previousBusAction.sa_handler == SIG_DFL) {
        // Back to the default action; a fault recurs on return, a sent signal
        // stays pending until the handler ends.
        ::signal(nSignal, SIG_DFL);
        ::raise(nSignal);
        return;
    }
    g_previousBusAction.sa_handler(nSignal);
}

// A real call: the fault happens inside a frame the jump simply discards,
// never inside code folded into the frame that called sigsetjmp.
__attribute__((noinline)) void CopyBytes(void* pDest, const void* pSource, size_t count) noexcept
{
    std::memcpy(pDest, pSource, count);
    // Keeps the copy from being moved past the store that disarms the guard.
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

bool InstallBusHandler() noexcept
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = &OnBusError;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    return ::sigaction(SIGBUS, &action, &g_previousBusAction) == 0;
}

}  // namespace

void* MapView(int fd, uint64_t offset, size_t size, bool bWritable) noexcept
{
    if (size == 0) {
        errno = EINVAL;
        return nullptr;
    }
    const int protection = bWritable ? (PROT_READ | PROT_WRITE) : PROT_READ;
    void* const p = ::mmap(nullptr, size, protection, MAP_SHARED, fd, static_cast<off_t>(offset));
    return p == MAP_FAILED ? nullptr : p;
}

bool UnmapView(void* pView, size_t size) noexcept
{
    return pView != nullptr && ::munmap(pView, size) == 0;
}

bool SyncView(void* pView, size_t size, bool bWait) noexcept
{
    return ::msync(pView, size, bWait ? MS_SYNC : MS_ASYNC) == 0;
}

__attribute__((noinline)) bool GuardedCopy(void* pDest, const void* pSource, size_t count) noexcept
{
    static const bool s_bInstalled = InstallBusHandler();
    if (!s_bInstalled) {
        std::memcpy(pDest, pSource, count);
        return true;
    }
    // No mask saved here (that would cost a system call per copy); the
    // handler's blocked SIGBUS is released by hand after a jump.
    sigjmp_buf jump;
    if (sigsetjmp(jump, 0) != 0) {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGBUS);
        ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        return false;
    }
    t_pCopyJump = &jump;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    CopyBytes(pDest, pSource, count);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    t_pCopyJump = nullptr;
    return true;
}

}  // namespace Veltrane::QOV::Platform
