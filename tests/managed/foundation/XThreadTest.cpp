/*
 * Checks a worker object that runs OnProcess handlers on a work thread, while a polling loop on a
 * second thread watches a native progress object. Resume starts a run, which ends in OnSuccess or
 * OnFail unless it is stopped by Terminate or Dispose. The tests hold the work at known points
 * with atomic flags, wait with WaitUntil and then read what a Recorder counted. Where a count must
 * be final, Dispose is called first, because it joins both threads.
 */
#include "managed/foundation/XThread.h"

#include "foundation/XThread.h"
#include "tests/support/TestWait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using Veltrane::NQOV::eThreadPriority;
using Veltrane::NQOV::XThread;
using QovTest::WaitUntil;

namespace {

using namespace std::chrono_literals;

// What one object's events reported.
struct Recorder {
    // Guards percents, which event handlers fill on the object's threads while the test reads it
    // from its own.
    std::mutex mutex;
    std::vector<int> percents;
    std::atomic<int> successes{0};
    std::atomic<int> fails{0};
    std::atomic<bool> failBeforeSuccess{false};

    // The handlers hold this, so the recorder must stay alive for as long as t can raise events.
    explicit Recorder(XThread& t)
    {
        t.OnPercent.Add([this](XThread&, int p) {
            std::lock_guard lock(mutex);
            percents.push_back(p);
        });
        t.OnSuccess.Add([this](XThread&) {
            if (fails.load() > 0) failBeforeSuccess = true;
            ++successes;
        });
        t.OnFail.Add([this](XThread&) { ++fails; });
    }
    // Returns a copy made under the lock, so the caller can compare it without holding the mutex.
    std::vector<int> Percents()
    {
        std::lock_guard lock(mutex);
        return percents;
    }
    // A run that completes adds exactly one to this sum, so the tests use it to detect the end of
    // a run.
    int Events() const { return successes.load() + fails.load(); }
};

}  // namespace

TEST(HostXThread, ResumeReturnsZeroAndTheProgressObjectHasNoThread)
{
    XThread t;
    std::atomic<bool> inside{false}, release{false};
    std::atomic<uint32_t> idInside{0};
    t.OnProcess.Add([&](XThread& thd) {
        // Stored before inside is set, so the test reads a valid id once it has seen the flag.
        idInside = thd.GetThreadID();
        inside = true;
        while (!release) std::this_thread::sleep_for(1ms);
        return true;
    });
    Recorder rec(t);
    EXPECT_EQ(t.GetThreadID(), 0u) << "no work thread before the first Resume";
    EXPECT_FALSE(t.GetTerminated());
    EXPECT_EQ(t.Resume(), 0u);
    ASSERT_TRUE(WaitUntil([&] { return inside.load(); }));
    // False even though the work is running: the progress object only carries state and has no
    // thread of its own.
    EXPECT_FALSE(t.IsValid());
    EXPECT_NE(t.GetThreadID(), 0u);
    EXPECT_EQ(t.GetThreadID(), idInside.load());
    EXPECT_NE(t.GetPercentThread(), nullptr);
    release = true;
    ASSERT_TRUE(WaitUntil([&] { return rec.Events() == 1; }));
    EXPECT_EQ(rec.successes.load(), 1);
    // Waited for separately, as seeing the event does not prove that the flag is already set.
    EXPECT_TRUE(WaitUntil([&] { return t.GetTerminated(); }));
}

TEST(HostXThread, FailingWorkRaisesOnFailOnce)
{
    struct Case {
        const char* label;
        int handlers;  // 0: none; 1: returns false; 2: throws
    };
    for (const Case c : {Case{"no handler", 0}, Case{"false", 1}, Case{"throws", 2}}) {
        SCOPED_TRACE(c.label);
        XThread t;
        if (c.handlers == 1) t.OnProcess.Add([](XThread&) { return false; });
        if (c.handlers == 2) t.OnProcess.Add([](XThread&) -> bool { throw std::runtime_error("work failed"); });
        Recorder rec(t);
        t.Resume();
        // Waits for at least one event, not exactly one, so that a surplus event fails the checks
        // below instead of timing out here.
        ASSERT_TRUE(WaitUntil([&] { return rec.Events() >= 1 && t.GetTerminated(); }));
        t.Dispose();  // joins both threads: nothing can follow
        EXPECT_EQ(rec.fails.load(), 1);
        EXPECT_EQ(rec.successes.load(), 0) << "OnSuccess never follows OnFail";
        EXPECT_TRUE(t.GetTerminated());
    }
}

// A native worker writes 10, 20 and 30 into the progress object, each for
// longer than the 10 ms poll: OnPercent reports each once, then success.
TEST(HostXThread, NativePercentReportedOnceEach)
{
    XThread t;
    t.OnProcess.Add([](XThread& thd) {
        Veltrane::QOV::XThread* native = thd.GetPercentThread();
        for (const int p : {10, 20, 30}) {
            native->OnMessagePercent(p);
            // Six times the poll interval, so each value is seen by several polls and a repeated
            // report would show up.
            std::this_thread::sleep_for(60ms);
        }
        return true;
    });
    Recorder rec(t);
    t.Resume();
    ASSERT_TRUE(WaitUntil([&] { return rec.Events() == 1; }));
    t.Dispose();
    EXPECT_EQ(rec.Percents(), (std::vector<int>{10, 20, 30}));
    EXPECT_EQ(rec.successes.load(), 1);
    EXPECT_EQ(rec.fails.load(), 0);
}

// SendMessagePercent reports at once, and the polling loop does not report
// the same value a second time.
TEST(HostXThread, SentPercentReportedOnce)
{
    XThread t;
    t.OnProcess.Add([](XThread& thd) {
        thd.SendMessagePercent(42);
        std::this_thread::sleep_for(60ms);
        thd.SendMessagePercent(43);
        // Leaves the polling loop time to pass over 42 while it is still the current value.
        std::this_thread::sleep_for(60ms);
        return true;
    });
    Recorder rec(t);
    t.Resume();
    ASSERT_TRUE(WaitUntil([&] { return rec.Events() == 1; }));
    t.Dispose();
    EXPECT_EQ(rec.Percents(), (std::vector<int>{42, 43}));
}

// Terminated set by the host ends the polling loop, which raises OnSuccess;
// the work, ended from outside, raises nothing of its own.
TEST(HostXThread, TerminatedSetByTheHostRaisesSuccessFromTheLoop)
{
    XThread t;
    std::atomic<bool> inside{false};
    t.OnProcess.Add([&](XThread& thd) {
        inside = true;
        while (!thd.GetTerminated()) std::this_thread::sleep_for(1ms);
        // The false result would normally raise OnFail, but it is ignored because Terminated was
        // already set.
        return false;
    });
    Recorder rec(t);
    t.Resume();
    ASSERT_TRUE(WaitUntil([&] { return inside.load(); }));
    t.SetTerminated(true);
    ASSERT_TRUE(WaitUntil([&] { return rec.successes.load() == 1; }));
    t.Dispose();
    EXPECT_EQ(rec.successes.load(), 1);
    EXPECT_EQ(rec.fails.load(), 0);
}

// Terminate from outside: the work polls the native stop flag, ends, and no
// event is raised. A second Resume clears the flag, so the same native work
// runs to its end.
TEST(HostXThread, TerminateThenResumeRunsAgain)
{
    XThread t;
    std::atomic<int> runs{0};
    // One counter per run, indexed by the run number, so the steps of the stopped run and the full
    // run stay apart.
    std::atomic<int> steps[2] = {0, 0};
    std::atomic<bool> started{false};
    t.OnProcess.Add([&](XThread& thd) {
        const int run = runs++;
        started = true;
        const Veltrane::QOV::XThread* native = thd.GetPercentThread();
        for (int i = 0; i < 20; ++i) {
            if (native->IsStopRequested()) return false;
            ++steps[run];
            // The first run would take at least 20 * 20 = 400 ms, which leaves time to stop it
            // midway. The second needs only short pauses.
            std::this_thread::sleep_for(run == 0 ? 20ms : 1ms);
        }
        return true;
    });
    Recorder rec(t);
    t.Resume();
    ASSERT_TRUE(WaitUntil([&] { return started.load(); }));
    EXPECT_TRUE(t.Terminate());
    EXPECT_TRUE(t.GetTerminated());
    // The stop request remains set after Terminate, until the next Resume clears it.
    EXPECT_TRUE(t.GetPercentThread()->IsStopRequested());
    t.Resume();  // joins the first run before it starts the second
    // The counter is final here because Resume has joined the first run.
    EXPECT_LT(steps[0].load(), 20) << "the first run stopped early";
    // The second run sleeps at least 20 times 1 ms before it can report, so an event seen now
    // would come from the first.
    EXPECT_EQ(rec.Events(), 0) << "a run terminated from outside reports nothing";
    ASSERT_TRUE(WaitUntil([&] { return rec.Events() == 1; }));
    t.Dispose();
    EXPECT_EQ(rec.successes.load(), 1);
    EXPECT_EQ(steps[1].load(), 20) << "the second run went to its end";
}

TEST(HostXThread, ResumeOnItsOwnThreadDoesNothing)
{
    XThread t;
    // Starts at 99 so that the 0 checked below must have come from the inner Resume.
    std::atomic<uint32_t> inner{99};
    std::atomic<int> runs{0};
    t.OnProcess.Add([&](XThread& thd) {
        ++runs;
        inner = thd.Resume();
        return true;
    });
    Recorder rec(t);
    t.Resume();
    ASSERT_TRUE(WaitUntil([&] { return rec.Events() == 1; }));
    t.Dispose();
    EXPECT_EQ(inner.load(), 0u);
    EXPECT_EQ(runs.load(), 1);
}

// Dispose from a handler on the object's own thread detaches the threads;
// the last to end frees the progress object, and the object's destructor
// on the host's thread waits for them.
TEST(HostXThread, DisposeOnItsOwnThread)
{
    for (int round = 0; round < 10; ++round) {
        // Declared outside the block so that it outlives t, whose destructor waits for the handler
        // that writes to it.
        std::atomic<bool> disposed{false};
        {
            XThread t;
            t.OnProcess.Add([](XThread&) { return true; });
            t.OnSuccess.Add([&](XThread& thd) {
                thd.Dispose();
                // Set only after Dispose has returned, so the Resume on the host's thread meets a
                // disposed object.
                disposed = true;
                EXPECT_EQ(thd.GetPercentThread(), nullptr);
                EXPECT_FALSE(thd.Terminate());
            });
            t.Resume();
            ASSERT_TRUE(WaitUntil([&] { return disposed.load(); }));
            EXPECT_EQ(t.Resume(), 0u) << "a disposed object starts nothing";
        }
    }
}

TEST(HostXThread, DisposeWhileRunningStopsAndJoins)
{
    std::atomic<bool> started{false}, ended{false};
    XThread t;
    t.OnProcess.Add([&](XThread& thd) {
        started = true;
        while (!thd.GetPercentThread()->IsStopRequested()) std::this_thread::sleep_for(1ms);
        ended = true;
        return true;
    });
    Recorder rec(t);
    t.Resume();
    ASSERT_TRUE(WaitUntil([&] { return started.load(); }));
    t.Dispose();
    // The work sets ended as its last step, so true here proves that Dispose waited for it.
    EXPECT_TRUE(ended.load()) << "Dispose returned before the work ended";
    // The work returned true, yet a run stopped by Dispose raises neither event.
    EXPECT_EQ(rec.Events(), 0);
    EXPECT_EQ(t.GetPercentThread(), nullptr);
    t.Dispose();
}

TEST(HostXThread, RepeatedRuns)
{
    XThread t;
    std::atomic<int> work{0};
    t.OnProcess.Add([&](XThread& thd) {
        thd.SendMessagePercent(work.load());
        // Odd runs fail and even runs succeed: 25 runs give 13 failures and 12 successes.
        return ++work % 2 == 0;
    });
    Recorder rec(t);
    for (int i = 0; i < 25; ++i) {
        // Taken before Resume, since a short run could finish before a later reading and the wait
        // would then miss it.
        const int before = rec.Events();
        t.Resume();
        ASSERT_TRUE(WaitUntil([&] { return rec.Events() == before + 1; }));
    }
    t.Dispose();
    EXPECT_EQ(rec.successes.load(), 12);
    EXPECT_EQ(rec.fails.load(), 13);
}

TEST(HostXThread, RangeAndPriority)
{
    XThread t;
    int lo = -1, hi = -1;
    t.GetPercentRange(lo, hi);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 100);
    t.SetPercentRange(5, 50);
    t.GetPercentRange(lo, hi);
    EXPECT_EQ(lo, 5);
    EXPECT_EQ(hi, 50);
    EXPECT_EQ(t.GetPriority(), eThreadPriority::Normal);
    t.SetPriority(eThreadPriority::High);
    EXPECT_EQ(t.GetPriority(), eThreadPriority::High);
    int sent = -1;
    t.OnPercent.Add([&](XThread&, int p) { sent = p; });
    // No Resume has been called, so the handler runs directly on this thread and a plain int is
    // enough for the result.
    t.SendMessagePercent(77);
    EXPECT_EQ(sent, 77);
    // The value is also stored in the progress object, where a polling loop would find it.
    EXPECT_EQ(t.GetPercentThread()->GetPercent(), 77);
}

// A subclass brings its own work; its destructor disposes before its members die.
TEST(HostXThread, SubclassWithItsOwnProcess)
{
    class Work final : public XThread {
    public:
        ~Work() override { Dispose(); }
        void Process() override
        {
            for (int p : {25, 50, 100}) {
                steps.push_back(p);
                SendMessagePercent(p);
            }
            // Overriding Process replaces the OnProcess handling, so the subclass reports success
            // itself and then ends the run with Terminate.
            SendMessageSuccess();
            Terminate();
        }
        std::vector<int> steps;  // written by the work thread only, read after Dispose
    };
    Work w;
    Recorder rec(w);
    w.Resume();
    ASSERT_TRUE(WaitUntil([&] { return rec.successes.load() == 1 && w.GetTerminated(); }));
    w.Dispose();
    EXPECT_EQ(w.steps, (std::vector<int>{25, 50, 100}));
    EXPECT_EQ(rec.Percents(), (std::vector<int>{25, 50, 100}));
    EXPECT_EQ(rec.fails.load(), 0);
}
