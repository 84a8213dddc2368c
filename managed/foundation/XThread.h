#pragma once
// XThread: host work on a thread of its own, with progress, success and
// failure reported through events.

#include "managed/foundation/IDisposable.h"
#include "managed/foundation/XEnums.h"
#include "managed/foundation/XEventList.h"
#include "platform/PlatformDefs.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace Veltrane::QOV {
class XThread;
}

namespace Veltrane::NQOV {

class XThread;

using XThreadMessagePercent = std::function<void(XThread& thd, int32_t Percent)>;
using XThreadMessageSuccess = std::function<void(XThread& thd)>;
using XThreadMessageFail = std::function<void(XThread& thd)>;
using XThreadProcess = std::function<bool(XThread& thd)>;

/// Runs one piece of host work on a work thread; a check thread polls a
/// native progress object (GetPercentThread, which native workers are handed
/// to report a percent and to poll IsStopRequested) every 10 ms and raises
/// OnPercent once for each new value.
///
/// A run that ends by itself raises exactly one OnSuccess (OnProcess's last
/// handler returned true) or one OnFail (false, no handler, or a handler
/// threw), on the work thread. Stopping is cooperative: Terminate sets the
/// native stop flag and Terminated and wakes the check thread, handlers
/// poll them; after a Terminate from outside the run raises neither event.
/// Setting Terminated to true through SetTerminated ends the polling loop,
/// which then raises OnSuccess on the check thread (and the work thread
/// raises nothing). An exception from a handler is caught on the thread
/// that raised it and logged.
///
/// Threads: Resume, Terminate and Dispose may be called from any thread,
/// also from the handlers; the object must outlive every handler call. A
/// subclass that overrides Process calls Dispose in its own destructor.
class QOV_API XThread : public IDisposable {
public:
    /// A progress object at percent 0, range 0..100, priority Normal; no threads.
    XThread();
    ~XThread() override;
    XThread(const XThread&) = delete;
    XThread& operator=(const XThread&) = delete;

    /// Terminates and joins the threads of an earlier run, clears Terminated
    /// and the progress object's stop flags (so native work polling them runs
    /// again), then starts the check and the work thread. Returns the native
    /// Run result: 0, the progress object having no thread of its own. On one
    /// of this object's own threads, or after Dispose, it does nothing and returns 0.
    uint32_t Resume();
    /// Sets the native stop flag and Terminated and wakes the check thread;
    /// returns at once. False only without a progress object (after Dispose).
    bool Terminate();
    /// Whether the progress object has a native thread of its own (never).
    bool IsValid() const;
    /// The kernel id of the current run's work thread; 0 before the first Resume.
    uint32_t GetThreadID() const;
    /// The native progress object (null after Dispose); owned by this object.
    ::Veltrane::QOV::XThread* GetPercentThread() const;
    /// The work thread's body: raises OnProcess, then OnSuccess or OnFail
    /// (unless the run was already ended from outside), then Terminate. An
    /// override ends with Terminate too, or the check thread polls on until
    /// the next Resume or Dispose.
    virtual void Process();

    /// Stores the percent in the progress object and raises OnPercent on the
    /// calling thread; the check thread does not report the value again.
    void SendMessagePercent(int32_t nPercent);
    /// Raise OnSuccess / OnFail on the calling thread.
    void SendMessageSuccess();
    void SendMessageFail();
    void SetPercentRange(int32_t nMin, int32_t nMax);
    void GetPercentRange(int32_t& nMin, int32_t& nMax) const;
    /// Stored in the progress object; the threads keep their default priority.
    eThreadPriority GetPriority() const;
    void SetPriority(eThreadPriority priority);
    /// True once the work is over; false at construction and after Resume.
    bool GetTerminated() const;
    void SetTerminated(bool terminated);

    /// Terminate, then the join of both threads, then the progress object is
    /// freed. On one of the object's own threads the threads are detached
    /// instead and the last of them to end frees the progress object.
    void Dispose() override;

    XEventList<void(XThread&, int32_t)> OnPercent;
    XEventList<void(XThread&)> OnSuccess;
    XEventList<void(XThread&)> OnFail;
    /// Raised with no handler: false.
    XEventList<bool(XThread&)> OnProcess;

protected:
    /// The raise operations of the events; the event's own Raise.
    void RaiseOnPercent(int32_t nPercent) { OnPercent.Raise(*this, nPercent); }
    void RaiseOnSuccess() { OnSuccess.Raise(*this); }
    void RaiseOnFail() { OnFail.Raise(*this); }
    bool RaiseOnProcess() { return OnProcess.Raise(*this); }
    /// The last percent seen, 0 at start.
    int32_t GetLastPercent() const;

private:
    struct State;
    void CheckProcess(const std::shared_ptr<State>& st);
    bool OnOwnThread() const noexcept;

    std::shared_ptr<State> m_state;
};

}  // namespace Veltrane::NQOV
