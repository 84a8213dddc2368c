#pragma once
// Auto- and manual-reset events, with a wait for one of two events.

#include "foundation/QOVDefs.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace Veltrane::QOV::Platform {

/// A binary event in the manner of the kernel events the thread classes expect.
/// An auto-reset event releases one waiter per Set and is cleared by that
/// waiter; a manual-reset event stays signalled until Reset. All members may
/// be called from any thread; the object must outlive every wait on it.
class QOV_API XEvent {
public:
    /// `bManualReset`: true for a manual-reset event. `bSignalled`: initial state.
    XEvent(bool bManualReset, bool bSignalled);
    ~XEvent();
    XEvent(const XEvent&) = delete;
    XEvent& operator=(const XEvent&) = delete;

    /// Signals the event and wakes its waiters.
    void Set();
    /// Clears the signalled state.
    void Reset();
    /// True when signalled now (an auto-reset event is not consumed by this test).
    [[nodiscard]] bool IsSignalled() const;

    /// Waits up to `dwTimeoutMs` milliseconds (INFINITE_TIMEOUT: no limit).
    /// True when the event was signalled (an auto-reset event is then cleared),
    /// false on time-out.
    bool Wait(uint32_t dwTimeoutMs);

    /// Waits for either event: 0 when `first` was taken, 1 when `second` was,
    /// -1 on time-out. When both are signalled, `first` wins and `second` keeps
    /// its state. The two events must be distinct objects.
    static int WaitForEither(XEvent& first, XEvent& second, uint32_t dwTimeoutMs);

private:
    struct tagWaiter;

    // Caller holds m_mutex: takes the signal when present.
    bool TryTakeLocked() noexcept;
    void AddWaiterLocked(tagWaiter* pWaiter);
    void RemoveWaiterLocked(tagWaiter* pWaiter) noexcept;

    mutable std::mutex m_mutex;
    std::condition_variable m_cond;
    const bool m_bManualReset;
    bool m_bSignalled;
    // Waits for one of two events register here, so that Set can wake them.
    std::vector<tagWaiter*> m_waiters;
};

}  // namespace Veltrane::QOV::Platform
