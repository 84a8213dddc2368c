#include "foundation/XParallelProcess.h"

#include "platform/PlatformEvent.h"
#include "platform/PlatformThread.h"
#include "tests/support/TestWait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace Veltrane::QOV;
using namespace std::chrono_literals;

namespace {

using QovTest::WaitUntil;

// Records, per worker index, how often it ran, on which thread and CPUs.
class XProbePool : public XParallelProcess {
public:
    enum eMode { eRecord, eHold, eThrowAtZero, eReenter };

    XProbePool() : m_calls(static_cast<size_t>(GetMaxThreadCount() + 1)), m_threads(m_calls.size()), m_cpus(m_calls.size()) {}
    ~XProbePool() override { StopAll(); }

    void Process(int nIndex) override
    {
        const size_t k = static_cast<size_t>(nIndex);
        ++m_calls[k];
        m_threads[k] = Platform::GetCurrentThreadId();
        m_cpus[k] = Platform::GetCurrentThreadCpus();
        ++m_nEntered;
        switch (m_mode.load()) {
        case eHold:
            while (!m_bRelease)
                std::this_thread::sleep_for(100us);
            break;
        case eThrowAtZero:
            if (nIndex == 0)
                throw std::runtime_error("probe");
            break;
        case eReenter:
            if (nIndex == 0) {
                m_bReenteredRun = Run();
                m_bReenteredStop = StopAll();
                m_nReenteredCount = SetThreadCount(1);
            }
            break;
        case eRecord:
            break;
        }
    }

    bool IsStopAllPending() const { return m_bStopAllRequested.load(); }
    // Takes worker i away as a failed thread creation would have left it.
    void DropWorker(int i)
    {
        m_bWorkerQuits[static_cast<size_t>(i)].store(true);
        WakeWorkers();
        m_hThreads[static_cast<size_t>(i)].reset();
    }

    std::atomic<eMode> m_mode{eRecord};
    std::atomic<bool> m_bRelease{true};
    std::atomic<int> m_nEntered{0};
    std::vector<std::atomic<int>> m_calls;
    std::vector<std::atomic<uint32_t>> m_threads;
    std::vector<std::vector<int>> m_cpus;  // each entry written by its own worker
    std::atomic<bool> m_bReenteredRun{true};
    std::atomic<bool> m_bReenteredStop{true};
    std::atomic<int> m_nReenteredCount{-1};
};

std::vector<int> ParseCpuList(const char* psz)
{
    std::vector<int> cpus;
    std::stringstream in(psz);
    std::string item;
    while (std::getline(in, item, ','))
        cpus.push_back(std::stoi(item));
    return cpus;
}

}  // namespace

TEST(XParallelProcess, NewPoolHasOneWorkerPerAllowedCpu)
{
    XProbePool pool;
    const int nCpus = Platform::GetAllowedCpuCount();
    EXPECT_EQ(XParallelProcess::GetNumberOfProcessors(), nCpus);
    EXPECT_EQ(pool.GetMaxThreadCount(), nCpus);
    EXPECT_EQ(pool.GetThreadCount(), nCpus);
    for (int i = 0; i < nCpus; ++i)
        EXPECT_TRUE(pool.IsValid(i)) << i;
    EXPECT_FALSE(pool.IsValid(nCpus));
    EXPECT_FALSE(pool.IsValid(-1));
}

TEST(XParallelProcess, SetThreadCountClampsAndReplacesWorkers)
{
    XProbePool pool;
    const int nMax = pool.GetMaxThreadCount();
    struct Case {
        const char* label;
        int n;
        int expected;
    };
    const Case cases[] = {
        {"two", 2, std::min(2, nMax)},
        {"negative gives the maximum", -1, nMax},
        {"zero", 0, 0},
        {"above the maximum gives the maximum", std::max(99, nMax + 1), nMax},
        {"same count again", nMax, nMax},
        {"two again", 2, std::min(2, nMax)},
        {"zero again", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(pool.SetThreadCount(c.n), c.expected);
        EXPECT_EQ(pool.GetThreadCount(), c.expected);
        for (int i = 0; i < c.expected; ++i)
            EXPECT_TRUE(pool.IsValid(i));
        EXPECT_FALSE(pool.IsValid(c.expected));
    }
}

TEST(XParallelProcess, RunWithoutWorkersCallsProcessZeroOnTheCaller)
{
    XProbePool pool;
    ASSERT_EQ(pool.SetThreadCount(0), 0);
    EXPECT_TRUE(pool.Run());
    EXPECT_EQ(pool.m_calls[0], 1);
    EXPECT_EQ(pool.m_threads[0], Platform::GetCurrentThreadId());
    EXPECT_EQ(pool.GetPercent(), 0);

    XProbePool stopped;
    EXPECT_TRUE(stopped.StopAll());
    EXPECT_EQ(stopped.GetThreadCount(), 0);
    EXPECT_TRUE(stopped.Run());
    EXPECT_EQ(stopped.m_calls[0], 1);
}

TEST(XParallelProcess, RunCallsEveryWorkerOnceOnItsOwnThread)
{
    constexpr int kRuns = 200;
    XProbePool pool;
    const int n = pool.GetThreadCount();
    for (int r = 0; r < kRuns; ++r)
        ASSERT_TRUE(pool.Run());
    std::set<uint32_t> threads;
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(pool.m_calls[static_cast<size_t>(i)], kRuns) << i;
        threads.insert(pool.m_threads[static_cast<size_t>(i)]);
    }
    EXPECT_EQ(static_cast<int>(threads.size()), n);
    EXPECT_EQ(threads.count(Platform::GetCurrentThreadId()), 0u);
}

// Pauses longer than any worker spins, so that every worker has gone to sleep
// and must be woken (by Run or by another woken worker) for the next job.
TEST(XParallelProcess, RunAfterAPauseWakesEverySleepingWorker)
{
    constexpr int kRuns = 4;
    XProbePool pool;
    const int nMax = pool.GetMaxThreadCount();
    for (const int n : {1, 2, 3, 5, 7, nMax}) {
        if (n > nMax)
            continue;
        ASSERT_EQ(pool.SetThreadCount(n), n);
        for (auto& calls : pool.m_calls)
            calls = 0;
        for (int r = 0; r < kRuns; ++r) {
            std::this_thread::sleep_for(20ms);
            ASSERT_TRUE(pool.Run()) << n;
        }
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(pool.m_calls[static_cast<size_t>(i)], kRuns) << n << " workers, worker " << i;
    }
}

TEST(XParallelProcess, WorkerIRunsOnTheIthAllowedCpu)
{
    XProbePool pool;
    const std::vector<int> allowed = Platform::GetAllowedCpus();
    ASSERT_EQ(pool.GetThreadCount(), static_cast<int>(allowed.size()));
    ASSERT_TRUE(pool.Run());
    for (size_t i = 0; i < allowed.size(); ++i)
        EXPECT_EQ(pool.m_cpus[i], std::vector<int>{allowed[i]}) << i;
    // Under "taskset -c 2,3" (see CMakeLists) the allowed set is known.
    if (const char* pszExpected = std::getenv("QOV_EXPECT_CPUS")) {
        const std::vector<int> expected = ParseCpuList(pszExpected);
        EXPECT_EQ(allowed, expected);
        EXPECT_EQ(pool.GetThreadCount(), static_cast<int>(expected.size()));
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(pool.m_cpus[i], std::vector<int>{expected[i]}) << i;
    }
}

// A process restricted to two CPUs that do not start at 0 (as under taskset
// or a container's cpuset) gets two workers pinned to those two CPUs.
TEST(XParallelProcess, RestrictedProcessPinsToItsOwnCpus)
{
    const std::vector<int> original = Platform::GetAllowedCpus();
    if (original.size() < 2)
        GTEST_SKIP() << "needs two CPUs";
    // CPUs 2 and 3 when the machine has them, else the last two.
    const size_t first = original.size() >= 4 ? 2 : original.size() - 2;
    const std::vector<int> chosen = {original[first], original[first + 1]};
    ASSERT_TRUE(Platform::SetCurrentThreadCpus(chosen));
    {
        XProbePool pool;
        EXPECT_EQ(pool.GetThreadCount(), 2);
        ASSERT_TRUE(pool.Run());
        EXPECT_EQ(pool.m_cpus[0], std::vector<int>{chosen[0]});
        EXPECT_EQ(pool.m_cpus[1], std::vector<int>{chosen[1]});
    }
    EXPECT_TRUE(Platform::SetCurrentThreadCpus(original));
}

TEST(XParallelProcess, MeanPercentIsTruncatedOnce)
{
    XProbePool pool;
    struct Case {
        const char* label;
        std::vector<int> percents;
        int expected;
    };
    const Case cases[] = {
        {"the worked example", {50, 100, 0, 25}, 43},
        {"all done", {100, 100, 100, 100}, 100},
        {"one short", {99, 100, 100, 100}, 99},
        {"whole mean of three", {10, 10, 10}, 10},
        {"a third", {0, 0, 1}, 0},
        {"one worker", {77}, 77},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const int n = static_cast<int>(c.percents.size());
        if (pool.GetMaxThreadCount() < n)
            continue;
        ASSERT_EQ(pool.SetThreadCount(n), n);
        for (int i = 0; i < n; ++i)
            pool.OnMessagePercent(i, c.percents[static_cast<size_t>(i)]);
        EXPECT_EQ(pool.GetPercent(), c.expected);
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(pool.GetPercent(i), c.percents[static_cast<size_t>(i)]);
    }
}

TEST(XParallelProcess, PercentIndicesOutsideTheWorkersAreIgnored)
{
    XProbePool pool;
    ASSERT_EQ(pool.SetThreadCount(1), 1);
    pool.OnMessagePercent(0, 99.9);
    EXPECT_EQ(pool.GetPercent(0), 99);
    pool.OnMessagePercent(1, 50);
    pool.OnMessagePercent(-1, 50);
    pool.OnMessagePercent(1, 50.0);
    pool.OnMessagePercent(0, std::nan(""));
    EXPECT_EQ(pool.GetPercent(0), 99);
    EXPECT_EQ(pool.GetPercent(1), 0);
    EXPECT_EQ(pool.GetPercent(-1), 0);
    EXPECT_EQ(pool.GetPercent(), 99);
    ASSERT_EQ(pool.SetThreadCount(0), 0);
    EXPECT_EQ(pool.GetPercent(0), 0);  // cleared with the worker
}

TEST(XParallelProcess, MissingWorkerFailsRunWithoutStartingAny)
{
    XProbePool pool;
    if (pool.GetMaxThreadCount() < 2)
        GTEST_SKIP() << "needs two CPUs";
    ASSERT_EQ(pool.SetThreadCount(2), 2);
    pool.DropWorker(1);
    EXPECT_FALSE(pool.IsValid(1));
    EXPECT_FALSE(pool.Run());
    EXPECT_EQ(pool.m_nEntered, 0);
    EXPECT_TRUE(pool.StopAll());
    EXPECT_TRUE(pool.Run());  // no workers now: runs on the caller
}

TEST(XParallelProcess, AJobEndedByAnExceptionFailsTheRun)
{
    XProbePool pool;
    pool.m_mode = XProbePool::eThrowAtZero;
    EXPECT_FALSE(pool.Run());
    pool.m_mode = XProbePool::eRecord;
    EXPECT_TRUE(pool.Run());
    ASSERT_EQ(pool.SetThreadCount(0), 0);
    pool.m_mode = XProbePool::eThrowAtZero;
    EXPECT_FALSE(pool.Run());
}

// StopAll from a second thread while Run waits: the jobs finish, Run
// reports the stop, and the pool ends without workers.
TEST(XParallelProcess, StopAllDuringRunMakesRunFail)
{
    XProbePool pool;
    const int n = pool.GetThreadCount();
    pool.m_mode = XProbePool::eHold;
    pool.m_bRelease = false;
    std::atomic<int> runResult{-1};
    std::thread owner([&] { runResult = pool.Run() ? 1 : 0; });
    ASSERT_TRUE(WaitUntil([&] { return pool.m_nEntered == n; }));
    std::atomic<bool> stopped{false};
    std::thread stopper([&] { stopped = pool.StopAll(); });
    ASSERT_TRUE(WaitUntil([&] { return pool.IsStopAllPending(); }));
    EXPECT_EQ(runResult, -1);  // the jobs are still held
    pool.m_bRelease = true;
    owner.join();
    stopper.join();
    EXPECT_EQ(runResult, 0);
    EXPECT_TRUE(stopped);
    EXPECT_EQ(pool.GetThreadCount(), 0);
}

// Run, StopAll and SetThreadCount from inside a job would wait for the job
// itself; they are refused.
TEST(XParallelProcess, PoolCallsFromAWorkerAreRefused)
{
    XProbePool pool;
    pool.m_mode = XProbePool::eReenter;
    const int n = pool.GetThreadCount();
    EXPECT_TRUE(pool.Run());
    EXPECT_FALSE(pool.m_bReenteredRun);
    EXPECT_FALSE(pool.m_bReenteredStop);
    EXPECT_EQ(pool.m_nReenteredCount, n);
    EXPECT_EQ(pool.GetThreadCount(), n);
}

// Workers write their percents while another thread polls the mean.
TEST(XParallelProcess, PercentsArePolledWhileWorkersWriteThem)
{
    class XProgressPool : public XParallelProcess {
    public:
        ~XProgressPool() override { StopAll(); }
        void Process(int nIndex) override
        {
            for (int i = 0; i <= 100; ++i)
                OnMessagePercent(nIndex, static_cast<double>(i));
        }
    } pool;
    std::atomic<bool> done{false};
    std::thread poller([&] {
        while (!done) {
            const int n = pool.GetPercent();
            EXPECT_GE(n, 0);
            EXPECT_LE(n, 100);
        }
    });
    for (int r = 0; r < 20; ++r)
        EXPECT_TRUE(pool.Run());
    done = true;
    poller.join();
    EXPECT_EQ(pool.GetPercent(), 100);
}

namespace {

// Counts, per worker index, its calls and the job's worker count it saw.
class XStridePool : public XParallelProcess {
public:
    XStridePool() : m_calls(static_cast<size_t>(GetMaxThreadCount())), m_seen(m_calls.size()) {}
    ~XStridePool() override { StopAll(); }
    void Process(int nIndex) override
    {
        ++m_calls[static_cast<size_t>(nIndex)];
        m_seen[static_cast<size_t>(nIndex)] = GetRunThreadCount();
    }
    std::vector<std::atomic<int>> m_calls;
    std::vector<std::atomic<int>> m_seen;
};

}  // namespace

// A job for fewer workers calls only workers 0 .. n - 1, each once, and tells
// them n; jobs of every size follow one another back to back and after the
// workers have gone to sleep, so that a worker left out of one job never takes
// a share of the next one's.
TEST(XParallelProcess, RunOnFewerWorkersCallsOnlyThose)
{
    XStridePool pool;
    const int nMax = pool.GetThreadCount();
    ASSERT_GT(nMax, 0);
    struct tagCase {
        int nAsked;
        int nExpected;
    };
    const tagCase cases[] = {{1, 1}, {2, std::min(2, nMax)}, {nMax - 1 > 0 ? nMax - 1 : 1, std::max(1, nMax - 1)},
                             {nMax, nMax}, {nMax + 5, nMax}, {0, 1}, {-3, 1}};
    for (const bool bPause : {false, true})
        for (int r = 0; r < 50; ++r)
            for (const tagCase& c : cases) {
                for (auto& calls : pool.m_calls)
                    calls = 0;
                if (bPause && r < 3)
                    std::this_thread::sleep_for(5ms);
                ASSERT_TRUE(pool.Run(c.nAsked)) << c.nAsked;
                for (int i = 0; i < nMax; ++i) {
                    const size_t k = static_cast<size_t>(i);
                    ASSERT_EQ(pool.m_calls[k], i < c.nExpected ? 1 : 0) << "asked " << c.nAsked << ", worker " << i;
                    if (i < c.nExpected) {
                        ASSERT_EQ(pool.m_seen[k], c.nExpected) << c.nAsked;
                    }
                }
                ASSERT_EQ(pool.GetRunThreadCount(), c.nExpected);
            }
    // A whole job again after the small ones.
    for (auto& calls : pool.m_calls)
        calls = 0;
    ASSERT_TRUE(pool.Run());
    for (int i = 0; i < nMax; ++i)
        EXPECT_EQ(pool.m_calls[static_cast<size_t>(i)], 1) << i;
    EXPECT_EQ(pool.GetRunThreadCount(), nMax);
}

// Without workers the job runs on the caller as index 0, for any count asked.
TEST(XParallelProcess, RunOnFewerWorkersWithoutWorkersRunsOnTheCaller)
{
    XStridePool pool;
    ASSERT_TRUE(pool.StopAll());
    ASSERT_TRUE(pool.Run(3));
    EXPECT_EQ(pool.m_calls[0], 1);
    EXPECT_EQ(pool.GetRunThreadCount(), 1);
}
