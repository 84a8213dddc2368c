#pragma once
// The lock order between the view-area registry of the graphics record and
// the views' own locks, and the scoped holders that check it.
//
// The registry lock (QOVgrGlobal::m_csRegistry) comes first: a registry
// operation holds it while it works on the view it found, and so takes that
// view's viewport, flag or camera lock inside it. The reverse order can
// deadlock against any other thread's registry operation, so a view (and any
// concrete view of another module) never calls a registry operation, nor
// XDrawArgs::GetPixelSize, GetViewAreaPosition, GetViewArea or a draw-argument
// coordinate conversion (they look the view up in the registry), while it
// holds one of its viewport, flag or camera locks.
//
// Holding those locks through XViewScopedLock marks the thread; taking the
// registry lock through XRegistryScopedLock on a marked thread (that does not
// hold the registry lock already) is reported in debug builds.

#include "foundation/QOVDefs.h"
#include "foundation/XLock.h"

#include <mutex>

namespace Veltrane::QOV::GR {

/// Called with a description when a thread takes the registry lock while it
/// holds a view lock. Runs on that thread, with the view locks held.
using PFN_XGR_LOCK_ORDER = void (*)(const char* pszWhat);

/// Installs the reporter of lock-order faults and returns the one before;
/// null restores the default, which writes the description to stderr and
/// aborts the process. Any thread.
QOV_API PFN_XGR_LOCK_ORDER XgrSetLockOrderHandler(PFN_XGR_LOCK_ORDER pfn) noexcept;

/// Whether this library was built with the lock-order check (debug builds,
/// NDEBUG not defined). Without it the holders only lock.
QOV_API bool XgrIsLockOrderChecked() noexcept;

/// How many view locks (viewport, flag, camera) the calling thread holds
/// through XViewScopedLock; 0 in builds without the check.
QOV_API int XgrViewLocksHeld() noexcept;

/// Marks the calling thread as holding one of a view's own locks for the
/// extent of a scope. XViewScopedLock uses it; a view that holds such a lock
/// by other means (a condition wait, a lock held across calls) marks it itself.
class QOV_API XViewLockMark {
public:
    XViewLockMark() noexcept;
    ~XViewLockMark();
    XViewLockMark(const XViewLockMark&) = delete;
    XViewLockMark& operator=(const XViewLockMark&) = delete;
};

/// std::scoped_lock over one or more view locks, with the thread marked.
template <class... L>
class XViewScopedLock {
public:
    explicit XViewScopedLock(L&... locks) : m_lock(locks...) {}
    XViewScopedLock(const XViewScopedLock&) = delete;
    XViewScopedLock& operator=(const XViewScopedLock&) = delete;

private:
    XViewLockMark m_mark;  // before the lock: marked while waiting for it too
    std::scoped_lock<L...> m_lock;
};

/// Holds the registry lock for the extent of a scope. In debug builds it
/// first checks the order: the calling thread must hold no view lock unless
/// it already holds the registry lock (a nested registry call).
class QOV_API XRegistryScopedLock {
public:
    explicit XRegistryScopedLock(XCriticalSection& csRegistry);
    ~XRegistryScopedLock();
    XRegistryScopedLock(const XRegistryScopedLock&) = delete;
    XRegistryScopedLock& operator=(const XRegistryScopedLock&) = delete;

private:
    XCriticalSection& m_cs;
};

}  // namespace Veltrane::QOV::GR
