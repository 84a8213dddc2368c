#pragma once
// Auto- and manual-reset events, with a wait for one of two events.

#include "platform/PlatformDefs.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace Veltrane::QOV::Platform {

/// A binary event with the kernel-event rules the thread classes rely on.
/// Set on an auto-reset event hands the signal to one thread already waiting
/// (the longest waiting; the event stays clear), or, with nobody waiting,
/// leaves the event signalled until one wait takes it. Set on a manual-reset
/// event releases every waiter and stays signalled until Reset. So two Sets in
/// a row with one thread waiting release it twice. All members may be called
/// from any thread; the object must outlive every wait on it.
class QOV_API XEvent {
public:
    /// `bManualReset`: true for a manual-reset event. `bSignalled`: initial state.
    XEvent(bool bManualReset, bool bSignalled);
    ~XEvent();
    XEvent(const XEvent&) = delete;
    XEvent& operator=(const XEvent&) = delete;

    /// Signals the event (see the class comment).
    void Set();
    /// Clears the signalled state.
    void Reset();
    /// True when signalled now (an auto-reset event is not consumed by this test).
    [[nodiscard]] bool IsSignalled() const;
    /// Number of threads waiting on this event now.
    [[nodiscard]] int GetWaiterCount() const;

    /// Waits up to `dwTimeoutMs` milliseconds (INFINITE_TIMEOUT: no limit).
    /// True when released by the event (an auto-reset event is then clear),
    /// false on time-out.
    bool Wait(uint32_t dwTimeoutMs);

    /// Waits for either event: 0 when released by `first`, 1 by `second`, -1
    /// on time-out. When both are signalled already, `first` wins and `second`
    /// keeps its state. The two events must be distinct objects.
    static int WaitForEither(XEvent& first, XEvent& second, uint32_t dwTimeoutMs);

private:
    struct tagWaiter;

    static int WaitFor(XEvent* const* ppEvents, int nEvents, uint32_t dwTimeoutMs);
    // Caller holds m_mutex: takes the signal when present.
    bool TryTakeLocked() noexcept;
    void RemoveWaiterLocked(tagWaiter* pWaiter) noexcept;

    mutable std::mutex m_mutex;
    const bool m_bManualReset;
    bool m_bSignalled;
    std::vector<tagWaiter*> m_waiters;  ///< oldest first
};

}  // namespace Veltrane::QOV::Platform
