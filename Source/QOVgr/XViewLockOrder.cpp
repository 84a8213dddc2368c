/*
 * Checks the lock order with two per-thread counters, one raised by XViewLockMark and one by
 * XRegistryScopedLock. The registry holder reads both before it waits, so a wrong order is
 * reported even when no other thread is contending. The counters stay at 0 when kChecked is false.
 */
#include "Source/QOVgr/XViewLockOrder.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace Veltrane::QOV::GR {
namespace {

#ifdef NDEBUG
constexpr bool kChecked = false;
#else
constexpr bool kChecked = true;
#endif

// Per thread: view locks held through the holders, and registry depth.
thread_local int t_nViewLocks = 0;
// A count rather than a flag, because nested holders must not clear the outer one's state when
// they end.
thread_local int t_nRegistryDepth = 0;

void AbortOnLockOrder(const char* pszWhat)
{
    std::fprintf(stderr, "lock order violated: %s\n", pszWhat);
    std::fflush(stderr);
    std::abort();
}

std::atomic<PFN_XGR_LOCK_ORDER> s_handler{nullptr};

}  // namespace

PFN_XGR_LOCK_ORDER XgrSetLockOrderHandler(PFN_XGR_LOCK_ORDER pfn) noexcept
{
    return s_handler.exchange(pfn);
}

bool XgrIsLockOrderChecked() noexcept
{
    return kChecked;
}

int XgrViewLocksHeld() noexcept
{
    return t_nViewLocks;
}

XViewLockMark::XViewLockMark() noexcept
{
    if constexpr (kChecked)
        ++t_nViewLocks;
}

XViewLockMark::~XViewLockMark()
{
    if constexpr (kChecked)
        --t_nViewLocks;
}

XRegistryScopedLock::XRegistryScopedLock(XCriticalSection& csRegistry) : m_cs(csRegistry)
{
    if constexpr (kChecked) {
        // Re-entering a registry lock this thread holds cannot wait.
        if (t_nViewLocks > 0 && t_nRegistryDepth == 0) {
            // One view mark with depth 0 reports; with depth 1 it passes. A handler that returns
            // lets the constructor go on to take the lock.
            const PFN_XGR_LOCK_ORDER pfn = s_handler.load();
            (pfn != nullptr ? pfn : AbortOnLockOrder)(
                "the view-area registry lock taken while this thread holds a view's viewport, "
                "flag or camera lock (the registry lock comes first)");
        }
    }
    // The depth rises only after this, so it counts locks already obtained.
    m_cs.Lock();
    if constexpr (kChecked)
        ++t_nRegistryDepth;
}

XRegistryScopedLock::~XRegistryScopedLock()
{
    if constexpr (kChecked)
        --t_nRegistryDepth;
    m_cs.Unlock();
}

}  // namespace Veltrane::QOV::GR
