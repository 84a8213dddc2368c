/*
 * Checks the thread handle and the CPU, priority and timer-slack helpers by running small entries
 * on real threads. A probe owned by the test is passed to the entry, which notes what it saw; the
 * test reads the plain fields after the thread has been joined, since just the flag and the id are
 * atomic. Starting a thread suspended gives the test time to look at its id, pin it or change its
 * priority before the entry runs.
 */
#include "platform/PlatformThread.h"

#include <gtest/gtest.h>

#include <sys/prctl.h>

#include <algorithm>
#include <atomic>
#include <vector>

using namespace Veltrane::QOV;
using Platform::XThreadHandle;

namespace {

struct tagProbe {
    // Atomic because a test reads it while the suspended thread still exists, to see that the
    // entry has not run yet.
    std::atomic<bool> bRan{false};
    std::atomic<uint32_t> dwId{0};
    std::vector<int> cpus;
    // When set, the entry calls IsCurrent and Join on its own handle; when null, the two results
    // below keep their defaults.
    XThreadHandle* pSelf = nullptr;
    // Starts as the opposite of the expected result, so the test also fails if the entry never got
    // as far as the self-join.
    bool bSelfJoin = true;
    bool bCurrent = false;
};

void Probe(void* pArg)
{
    auto* p = static_cast<tagProbe*>(pArg);
    p->dwId = Platform::GetCurrentThreadId();
    p->cpus = Platform::GetCurrentThreadCpus();
    if (p->pSelf) {
        p->bCurrent = p->pSelf->IsCurrent();
        p->bSelfJoin = p->pSelf->Join();
    }
    // Written last, so a true value means the other fields have been filled in.
    p->bRan = true;
}

}  // namespace

TEST(XThreadHandle, RunsTheEntryOnItsOwnThread)
{
    // Declared before the handle and so destroyed after it, because the entry writes through this
    // address until the thread ends.
    tagProbe probe;
    XThreadHandle thread;
    probe.pSelf = &thread;
    EXPECT_FALSE(thread.IsStarted());
    EXPECT_EQ(thread.GetId(), 0u);
    ASSERT_TRUE(thread.Start(&Probe, &probe, false));
    EXPECT_TRUE(thread.IsStarted());
    EXPECT_NE(thread.GetId(), 0u);
    EXPECT_NE(thread.GetId(), Platform::GetCurrentThreadId());
    EXPECT_FALSE(thread.IsCurrent());
    EXPECT_TRUE(thread.Join());
    EXPECT_TRUE(probe.bRan);
    EXPECT_TRUE(probe.bCurrent);
    EXPECT_FALSE(probe.bSelfJoin);  // a thread cannot wait for itself
    EXPECT_FALSE(thread.IsStarted());
    EXPECT_FALSE(thread.Join());
    EXPECT_FALSE(thread.Start(&Probe, &probe, false));  // one thread per handle
}

TEST(XThreadHandle, SuspendedThreadWaitsForResume)
{
    tagProbe probe;
    XThreadHandle thread;
    ASSERT_TRUE(thread.Start(&Probe, &probe, true));
    const uint32_t dwId = thread.GetId();
    EXPECT_NE(dwId, 0u);  // known before it runs
    EXPECT_FALSE(probe.bRan);
    thread.Resume();
    EXPECT_TRUE(thread.Join());
    EXPECT_TRUE(probe.bRan);
    EXPECT_EQ(probe.dwId, dwId);
}

TEST(XThreadHandle, JoinAndDestructorReleaseASuspendedThread)
{
    tagProbe probe;
    {
        XThreadHandle thread;
        // Neither Resume nor Join follows, so the handle's destructor has to let the entry run and
        // wait for it before the check below.
        ASSERT_TRUE(thread.Start(&Probe, &probe, true));
    }
    EXPECT_TRUE(probe.bRan);
}

TEST(XThreadHandle, PinsToOneAllowedCpu)
{
    const std::vector<int> allowed = Platform::GetAllowedCpus();
    ASSERT_FALSE(allowed.empty());
    // An allowed CPU is taken from the list, because the process may be confined to a set that
    // lacks CPU 0.
    const int nCpu = allowed.back();
    tagProbe probe;
    XThreadHandle thread;
    ASSERT_TRUE(thread.Start(&Probe, &probe, true));
    // Pinned while still suspended, so the set the entry reads is already the single CPU.
    EXPECT_TRUE(thread.PinToCpu(nCpu));
    thread.Resume();
    thread.Join();
    EXPECT_EQ(probe.cpus, std::vector<int>{nCpu});
    XThreadHandle idle;
    EXPECT_FALSE(idle.PinToCpu(0));  // no thread
}

TEST(XThreadHandle, PriorityChangesOnlyTheNiceValueItMay)
{
    XThreadHandle none;
    EXPECT_FALSE(none.SetPriority(1));

    struct Case {
        const char* label;
        int nPriority;
        int nNiceStep;  // above the thread's starting value, at most 19
    };
    const Case cases[] = {
        {"idle", -3, 15}, {"lowest", -2, 2}, {"below normal", -1, 1}, {"normal", 0, 0},
        {"above normal", 1, 0}, {"highest", 2, 0}, {"time critical", 3, 0}, {"out of range", 7, 0},
        {"negative out of range", -8, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        tagProbe probe;
        XThreadHandle thread;
        ASSERT_TRUE(thread.Start(&Probe, &probe, true));
        // A new thread inherits its creator's nice value, so the expectation is relative. For
        // "idle" a base of 0 gives 15, while a base of 10 gives min(19, 25) = 19.
        const int nBase = thread.GetNiceValue();
        EXPECT_TRUE(thread.SetPriority(c.nPriority));
        EXPECT_EQ(thread.GetNiceValue(), std::min(19, nBase + c.nNiceStep));
        thread.Resume();
        thread.Join();
    }
}

TEST(PlatformCpus, AllowedSetIsTheMainThreadsSet)
{
    const std::vector<int> allowed = Platform::GetAllowedCpus();
    ASSERT_FALSE(allowed.empty());
    EXPECT_TRUE(std::is_sorted(allowed.begin(), allowed.end()));
    EXPECT_EQ(Platform::GetAllowedCpuCount(), static_cast<int>(allowed.size()));
    // gtest runs the cases on the main thread, whose set is the process's.
    EXPECT_EQ(Platform::GetCurrentThreadCpus(), allowed);
}

TEST(PlatformCpus, SetCurrentThreadCpusRefusesNonsense)
{
    EXPECT_FALSE(Platform::SetCurrentThreadCpus({}));
    EXPECT_FALSE(Platform::SetCurrentThreadCpus({-1}));
    const std::vector<int> before = Platform::GetCurrentThreadCpus();
    // Puts back the set already in force, so the main thread is unchanged for the tests that
    // follow.
    EXPECT_TRUE(Platform::SetCurrentThreadCpus(before));
    EXPECT_EQ(Platform::GetCurrentThreadCpus(), before);
}

TEST(XThreadHandle, PreciseSleepIsTheCallingThreadsAlone)
{
    // On a thread of its own: the setting is the thread's, and gtest's main
    // thread keeps its slack.
    struct tagSlack {
        bool bSet = false;
        int nSlack = -1;
    } slack;
    const int nMainSlack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    XThreadHandle thread;
    ASSERT_TRUE(thread.Start(
        [](void* p) {
            auto* pSlack = static_cast<tagSlack*>(p);
            pSlack->bSet = Platform::SetCurrentThreadPreciseSleep();
            pSlack->nSlack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
        },
        &slack, false));
    EXPECT_TRUE(thread.Join());
    EXPECT_TRUE(slack.bSet);
    // The slack is in nanoseconds. 1 is the smallest that can be set, since prctl takes 0 as a
    // return to the default.
    EXPECT_EQ(slack.nSlack, 1);
    EXPECT_EQ(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0), nMainSlack);
}
