/*
 * Drives a worker thread object through creating, running, stopping and destroying it, and checks
 * how many cycles its worker performs. A probe subclass overrides Process, counts entries and
 * exits in atomics, and can be told to poll, hold, throw or call Destroy on itself. The tests
 * steer it from the owner's side through those atomics and wait with WaitUntil for a state to
 * appear, since the worker runs at its own pace. Run is expected to fail until Create has been
 * called, and each probe calls Destroy in its own destructor.
 */
#include "foundation/XThread.h"

#include "platform/PlatformEvent.h"
#include "platform/PlatformThread.h"
#include "tests/support/TestWait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <thread>

using namespace Veltrane::QOV;
using namespace std::chrono_literals;

namespace {

using QovTest::WaitUntil;

// Counts its cycles; a cycle can be made to poll for a stop, to hold until
// released, to throw, or to try destroying its own thread.
class XProbeThread : public XThread {
public:
    enum eMode { eCount, ePollUntilStopped, eHoldUntilReleased, eThrow, eDestroySelf };

    explicit XProbeThread(eMode mode = eCount) : m_mode(mode) {}
    // The worker has to be gone before this class's members are. A Destroy in the base destructor
    // would come too late, as Process could still be using the atomics below.
    ~XProbeThread() override { Destroy(); }

    void Process() override
    {
        ++m_nEntered;
        switch (m_mode.load()) {
        case ePollUntilStopped:
            while (!IsStopRequested())
                std::this_thread::sleep_for(1ms);
            // Set before the wait for release, so a test can see that the stop has arrived while
            // the cycle is still open.
            m_bSawStop = true;
            while (!m_bRelease)
                std::this_thread::sleep_for(100us);
            break;
        case eHoldUntilReleased:
            while (!m_bRelease)
                std::this_thread::sleep_for(100us);
            break;
        case eThrow:
            // The mode is changed before the throw, so the next Run gets an ordinary cycle and can
            // show that the worker survived.
            m_mode = eCount;
            // The throw skips the increment at the end of Process, so this exit is counted here.
            ++m_nLeft;
            throw std::runtime_error("probe");
        case eDestroySelf:
            m_bSelfDestroy = Destroy();
            break;
        case eCount:
            break;
        }
        ++m_nLeft;
    }

    // The worker is waiting for its events (between cycles).
    bool IsWaiting() const { return m_hRunEvent && m_hRunEvent->GetWaiterCount() == 1; }
    int NiceValue() const { return m_hThread ? m_hThread->GetNiceValue() : 0; }

    std::atomic<eMode> m_mode;
    std::atomic<int> m_nEntered{0};
    std::atomic<int> m_nLeft{0};
    std::atomic<bool> m_bSawStop{false};
    // True from the start, so a polling or holding cycle is kept open only by a test that clears
    // it first.
    std::atomic<bool> m_bRelease{true};
    // Starts as true, so only a refused Destroy inside the cycle can turn it false.
    std::atomic<bool> m_bSelfDestroy{true};
};

}  // namespace

TEST(XThread, WithoutThreadOnlyStoresValues)
{
    XProbeThread t;
    EXPECT_FALSE(t.IsValid());
    EXPECT_FALSE(t.Run());
    EXPECT_FALSE(t.Destroy());
    EXPECT_FALSE(t.IsStopRequested());
    EXPECT_FALSE(t.IsStopped());
    EXPECT_FALSE(t.IsStopping());
    EXPECT_EQ(t.GetThreadId(), 0u);
    EXPECT_EQ(t.GetPercent(), 0);
    int nMin = -1, nMax = -1;
    t.GetPercentRange(nMin, nMax);
    EXPECT_EQ(nMin, 0);
    EXPECT_EQ(nMax, 100);
    EXPECT_EQ(t.GetPriority(), 0);
    // Returns false because there is no thread to apply the value to, yet the value is stored, as
    // the next check shows.
    EXPECT_FALSE(t.SetPriority(2));
    EXPECT_EQ(t.GetPriority(), 2);
    EXPECT_TRUE(t.Stop());
    EXPECT_TRUE(t.IsStopRequested());
    EXPECT_FALSE(t.IsStopped());  // no thread
}

TEST(XThread, PercentIsTruncatedTowardZero)
{
    struct Case {
        const char* label;
        double dValue;
        int expected;
    };
    // Values beyond the range of int have to be clamped before the cast, because converting such a
    // double to int is undefined in C++. Inside the range the fraction is cut off, so -1.7 becomes
    // -1 and not -2.
    const Case cases[] = {
        {"just below 100", 99.9, 99},
        {"whole", 50.0, 50},
        {"small negative", -0.5, 0},
        {"negative", -1.7, -1},
        {"beyond int", 1e12, std::numeric_limits<int>::max()},
        {"below int", -1e12, std::numeric_limits<int>::min()},
    };
    XProbeThread t;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        t.OnMessagePercent(c.dValue);
        EXPECT_EQ(t.GetPercent(), c.expected);
    }
    t.OnMessagePercent(42);
    t.OnMessagePercent(std::nan(""));
    EXPECT_EQ(t.GetPercent(), 42);  // NaN leaves the percent alone
    // The range is stored as given, without being forced into 0 to 100.
    t.SetPercentRange(-5, 500);
    int nMin = 0, nMax = 0;
    t.GetPercentRange(nMin, nMax);
    EXPECT_EQ(nMin, -5);
    EXPECT_EQ(nMax, 500);
}

TEST(XThread, CreatedThreadRunsOneCyclePerRun)
{
    XProbeThread t;
    ASSERT_TRUE(t.Create(true, 0));
    EXPECT_TRUE(t.IsValid());
    EXPECT_NE(t.GetThreadId(), 0u);
    EXPECT_NE(t.GetThreadId(), Platform::GetCurrentThreadId());
    // Read right after Create without polling, so Create must not return before the worker has
    // reached its wait.
    EXPECT_TRUE(t.IsWaiting());
    EXPECT_EQ(t.m_nEntered, 0);  // nothing before the first Run
    for (int n = 1; n <= 3; ++n) {
        ASSERT_TRUE(t.Run());
        // The next Run is sent only when the worker is waiting again, so each pass accounts for
        // exactly one cycle.
        ASSERT_TRUE(WaitUntil([&] { return t.m_nLeft == n && t.IsWaiting(); }));
    }
    EXPECT_TRUE(t.Destroy());
    EXPECT_EQ(t.m_nEntered, 3);
    EXPECT_FALSE(t.IsValid());
}

TEST(XThread, TwoQuickRunsGiveTwoCycles)
{
    for (const bool bSuspended : {true, false}) {
        SCOPED_TRACE(bSuspended ? "suspended" : "running");
        XProbeThread t;
        ASSERT_TRUE(t.Create(bSuspended, 0));
        ASSERT_TRUE(t.Run());
        // Nothing waits between the two calls. The second one must not be merged with a first that
        // the worker has not yet picked up.
        ASSERT_TRUE(t.Run());
        ASSERT_TRUE(WaitUntil([&] { return t.m_nLeft == 2 && t.IsWaiting(); }));
        EXPECT_TRUE(t.Destroy());
        EXPECT_EQ(t.m_nEntered, 2);
    }
}

// Runs during a cycle queue exactly one more cycle (the run event is binary).
TEST(XThread, RunsDuringACycleQueueOneMore)
{
    XProbeThread t(XProbeThread::eHoldUntilReleased);
    t.m_bRelease = false;
    ASSERT_TRUE(t.Create());
    ASSERT_TRUE(t.Run());
    // The three Runs below have to arrive inside the first cycle. Sent earlier, one of them could
    // be taken for the start of it.
    ASSERT_TRUE(WaitUntil([&] { return t.m_nEntered == 1; }));
    EXPECT_TRUE(t.Run());
    EXPECT_TRUE(t.Run());
    EXPECT_TRUE(t.Run());
    t.m_bRelease = true;
    // One held cycle plus one queued cycle makes 2, although Run was called four times.
    ASSERT_TRUE(WaitUntil([&] { return t.m_nLeft == 2 && t.IsWaiting(); }));
    EXPECT_TRUE(t.Destroy());
    EXPECT_EQ(t.m_nEntered, 2);
}

TEST(XThread, DestroyDuringPollingCycleReturnsAfterItAndAllowsCreate)
{
    XProbeThread t(XProbeThread::ePollUntilStopped);
    // The second round shows that the object can be used again after Destroy. The counters are not
    // reset between rounds, so they are compared with the round number.
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(t.Create(true, 0));
        EXPECT_FALSE(t.IsStopRequested());  // Create clears the flags
        ASSERT_TRUE(t.Run());
        ASSERT_TRUE(WaitUntil([&] { return t.m_nEntered == round; }));
        EXPECT_FALSE(t.IsStopping());
        EXPECT_TRUE(t.Destroy());
        EXPECT_EQ(t.m_nLeft, round);  // the cycle ended before Destroy returned
        EXPECT_FALSE(t.IsValid());
        EXPECT_FALSE(t.IsStopRequested());
        EXPECT_EQ(t.GetThreadId(), 0u);
    }
}

TEST(XThread, StopEndsTheCycleAndRunStartsAnother)
{
    XProbeThread t(XProbeThread::ePollUntilStopped);
    t.m_bRelease = false;
    ASSERT_TRUE(t.Create());
    ASSERT_TRUE(t.Run());
    ASSERT_TRUE(WaitUntil([&] { return t.m_nEntered == 1; }));
    EXPECT_FALSE(t.IsStopped());
    EXPECT_TRUE(t.Stop());
    ASSERT_TRUE(WaitUntil([&] { return t.m_bSawStop.load(); }));
    EXPECT_TRUE(t.IsStopping());  // still inside the cycle
    EXPECT_FALSE(t.IsStopped());
    t.m_bRelease = true;
    // IsStopped becomes true only after the cycle has ended, which the cleared m_bRelease held
    // back until now.
    ASSERT_TRUE(WaitUntil([&] { return t.IsStopped(); }));
    EXPECT_FALSE(t.IsStopping());

    t.m_bSawStop = false;
    // Changed before Run, because a polling cycle would wait for a stop that this test does not
    // send again.
    t.m_mode = XProbeThread::eCount;
    ASSERT_TRUE(t.Run());
    // Checked as soon as Run returns, so the old stop request has to be cleared by then and the
    // new cycle does not end on it.
    EXPECT_FALSE(t.IsStopRequested());
    ASSERT_TRUE(WaitUntil([&] { return t.m_nLeft == 2; }));
    EXPECT_TRUE(t.Destroy());
}

TEST(XThread, CreateReplacesAnExistingThread)
{
    XProbeThread t;
    ASSERT_TRUE(t.Create());
    ASSERT_TRUE(t.Run());
    ASSERT_TRUE(WaitUntil([&] { return t.m_nLeft == 1; }));
    // Called with no Destroy in between, while the first thread still exists. The probe's counters
    // carry on, so the new thread's cycle is the second.
    ASSERT_TRUE(t.Create());
    EXPECT_TRUE(t.IsValid());
    ASSERT_TRUE(t.Run());
    ASSERT_TRUE(WaitUntil([&] { return t.m_nLeft == 2; }));
}

TEST(XThread, AnExceptionEndsOnlyItsCycle)
{
    XProbeThread t(XProbeThread::eThrow);
    ASSERT_TRUE(t.Create());
    ASSERT_TRUE(t.Run());
    ASSERT_TRUE(WaitUntil([&] { return t.m_nLeft == 1 && t.IsWaiting(); }));
    EXPECT_FALSE(t.IsStopping());
    ASSERT_TRUE(t.Run());
    ASSERT_TRUE(WaitUntil([&] { return t.m_nLeft == 2; }));
}

// Destroy on the worker itself would wait for itself forever.
TEST(XThread, DestroyFromTheWorkerIsRefused)
{
    XProbeThread t(XProbeThread::eDestroySelf);
    ASSERT_TRUE(t.Create());
    ASSERT_TRUE(t.Run());
    ASSERT_TRUE(WaitUntil([&] { return t.m_nLeft == 1; }));
    EXPECT_FALSE(t.m_bSelfDestroy);
    EXPECT_TRUE(t.IsValid());
    // The refused attempt must leave the thread usable, so the same call from the owner still
    // succeeds.
    EXPECT_TRUE(t.Destroy());
}

TEST(XThread, PriorityIsKeptAsAValueAndAppliedWhereAllowed)
{
    struct Case {
        const char* label;
        int nPriority;
        int nNiceStep;
    };
    const Case cases[] = {
        {"idle", -3, 15}, {"lowest", -2, 2}, {"below normal", -1, 1}, {"normal", 0, 0},
        {"time critical", 3, 0}, {"out of range applies normal", 7, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        XProbeThread t;
        ASSERT_TRUE(t.Create(true, 0));
        // The starting nice value depends on how the test process was launched, so the steps are
        // measured from it.
        const int nBase = t.NiceValue();
        EXPECT_TRUE(t.SetPriority(c.nPriority));
        EXPECT_EQ(t.GetPriority(), c.nPriority);
        // 19 is the highest nice value on Linux, so from a base of 10 the idle step gives 19 and
        // not 25.
        EXPECT_EQ(t.NiceValue(), std::min(19, nBase + c.nNiceStep));
    }
    XProbeThread t;
    ASSERT_TRUE(t.Create(true, -1));
    EXPECT_EQ(t.GetPriority(), -1);
}

// Percent written by the worker while the owner polls it (for the sanitizers).
TEST(XThread, PercentIsReadWhileTheWorkerWritesIt)
{
    class XProgressThread : public XThread {
    public:
        ~XProgressThread() override { Destroy(); }
        void Process() override
        {
            // i + 0.5 is truncated to i, so the stored percent climbs from 0 to 100 in whole
            // steps.
            for (int i = 0; i <= 100 && !IsStopRequested(); ++i)
                OnMessagePercent(i + 0.5);
        }
    } t;
    ASSERT_TRUE(t.Create());
    ASSERT_TRUE(t.Run());
    int nLast = 0;
    ASSERT_TRUE(WaitUntil([&] {
        const int n = t.GetPercent();
        // The worker only raises the percent, so a poll may skip values but must not see a lower
        // one than before.
        EXPECT_GE(n, nLast);
        nLast = n;
        return n == 100;
    }));
}
