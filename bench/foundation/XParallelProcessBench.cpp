#include "foundation/XParallelProcess.h"
#include "platform/PlatformThread.h"

#include <benchmark/benchmark.h>

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

using Veltrane::QOV::XParallelProcess;
namespace Platform = Veltrane::QOV::Platform;

namespace {

constexpr int kGridSide = 4096;

// Pool whose job does nothing: one Run is the bare signal-and-wait round trip.
class XEmptyPool : public XParallelProcess {
public:
    ~XEmptyPool() override { StopAll(); }
    void Process(int) override {}
};

// Sums the bytes of a row band per worker.
uint64_t SumRows(const uint8_t* pGrid, int nFirstRow, int nEndRow)
{
    uint64_t nTotal = 0;
    for (int r = nFirstRow; r < nEndRow; ++r) {
        const uint8_t* pRow = pGrid + static_cast<size_t>(r) * kGridSide;
        uint32_t nRow = 0;  // 4096 * 255 fits
        for (int c = 0; c < kGridSide; ++c)
            nRow += pRow[c];
        nTotal += nRow;
    }
    return nTotal;
}

// Worker i takes the i-th band of rows; both fan-outs share this split.
void Band(int nWorkers, int i, int& nFirst, int& nEnd)
{
    nFirst = kGridSide * i / nWorkers;
    nEnd = kGridSide * (i + 1) / nWorkers;
}

const std::vector<uint8_t>& Grid()
{
    static const std::vector<uint8_t> grid = [] {
        std::vector<uint8_t> g(static_cast<size_t>(kGridSide) * kGridSide);
        for (size_t i = 0; i < g.size(); ++i)
            g[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
        return g;
    }();
    return grid;
}

class XSumPool : public XParallelProcess {
public:
    ~XSumPool() override { StopAll(); }
    void Process(int nIndex) override
    {
        int nFirst = 0, nEnd = 0;
        Band(m_nWorkers, nIndex, nFirst, nEnd);
        m_sums[static_cast<size_t>(nIndex)].nValue = SumRows(m_pGrid, nFirst, nEnd);
    }
    void Prepare(const uint8_t* pGrid)
    {
        m_pGrid = pGrid;
        m_nWorkers = GetThreadCount() > 0 ? GetThreadCount() : 1;
        m_sums.assign(static_cast<size_t>(m_nWorkers), {});
    }
    uint64_t Total() const
    {
        uint64_t n = 0;
        for (const auto& s : m_sums)
            n += s.nValue;
        return n;
    }

private:
    struct alignas(64) tagSum {  // one cache line per worker
        uint64_t nValue = 0;
    };
    const uint8_t* m_pGrid = nullptr;
    int m_nWorkers = 1;
    std::vector<tagSum> m_sums;
};

// 1, 4 and every worker of the machine (the pool's maximum).
void WorkerCounts(benchmark::internal::Benchmark* b)
{
    const int nAll = XParallelProcess::GetNumberOfProcessors();
    for (const int n : {1, 4, nAll})
        if (n <= nAll)
            b->Arg(n);
}

void BM_PoolRunEmpty(benchmark::State& state)
{
    XEmptyPool pool;
    pool.SetThreadCount(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(pool.Run());
    state.counters["workers"] = pool.GetThreadCount();
}
BENCHMARK(BM_PoolRunEmpty)->Apply(WorkerCounts)->UseRealTime();

// An empty Run after the pool has been idle longer than its workers spin:
// every worker is woken from its sleep.
void BM_PoolRunEmptyAfterIdle(benchmark::State& state)
{
    XEmptyPool pool;
    pool.SetThreadCount(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(pool.Run());
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["workers"] = pool.GetThreadCount();
}
BENCHMARK(BM_PoolRunEmptyAfterIdle)->Apply(WorkerCounts)->UseManualTime();

// An empty job for the first n workers of a pool of one worker per processor,
// back to back and after idling: it should cost what Run costs on a pool of n.
void BM_PoolRunFirstEmpty(benchmark::State& state)
{
    XEmptyPool pool;
    const int n = static_cast<int>(state.range(0));
    const bool idle = state.range(1) != 0;
    for (auto _ : state) {
        if (idle) {
            state.PauseTiming();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(pool.Run(n));
    }
    state.counters["workers"] = pool.GetThreadCount();
    state.SetLabel(idle ? "after idle" : "back to back");
}
BENCHMARK(BM_PoolRunFirstEmpty)->ArgsProduct({{1, 4}, {0, 1}})->UseRealTime();

// The peer of an empty Run: the same number of std::threads started and joined.
void BM_StdThreadFanOutEmpty(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    std::vector<std::thread> threads;
    threads.reserve(static_cast<size_t>(n));
    for (auto _ : state) {
        for (int i = 0; i < n; ++i)
            threads.emplace_back([] {});
        for (std::thread& t : threads)
            t.join();
        threads.clear();
    }
}
BENCHMARK(BM_StdThreadFanOutEmpty)->Apply(WorkerCounts)->UseRealTime();

// Reference for the round trip: one std::thread woken through a
// std::condition_variable and waited for through another.
void BM_CondVarRoundTrip(benchmark::State& state)
{
    std::mutex mutex;
    std::condition_variable wake, done;
    uint64_t nRequested = 0, nDone = 0;
    bool bQuit = false;
    std::thread worker([&] {
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [&] { return bQuit || nRequested > nDone; });
            if (bQuit)
                return;
            ++nDone;
            done.notify_one();
        }
    });
    for (auto _ : state) {
        std::unique_lock lock(mutex);
        ++nRequested;
        wake.notify_one();
        done.wait(lock, [&] { return nDone == nRequested; });
    }
    {
        std::lock_guard lock(mutex);
        bQuit = true;
    }
    wake.notify_one();
    worker.join();
}
BENCHMARK(BM_CondVarRoundTrip)->UseRealTime();

void BM_GridSumPool(benchmark::State& state)
{
    XSumPool pool;
    pool.SetThreadCount(static_cast<int>(state.range(0)));
    pool.Prepare(Grid().data());
    for (auto _ : state) {
        benchmark::DoNotOptimize(pool.Run());
        benchmark::DoNotOptimize(pool.Total());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kGridSide * kGridSide);
}
BENCHMARK(BM_GridSumPool)->Apply(WorkerCounts)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The same split with threads started and joined for every pass.
void BM_GridSumStdThread(benchmark::State& state)
{
    const int nWorkers = static_cast<int>(state.range(0));
    const uint8_t* pGrid = Grid().data();
    std::vector<uint64_t> sums(static_cast<size_t>(nWorkers) * 8);  // 8 words apart: no shared lines
    std::vector<std::thread> threads;
    threads.reserve(static_cast<size_t>(nWorkers));
    for (auto _ : state) {
        for (int i = 0; i < nWorkers; ++i)
            threads.emplace_back([&sums, pGrid, nWorkers, i] {
                int nFirst = 0, nEnd = 0;
                Band(nWorkers, i, nFirst, nEnd);
                sums[static_cast<size_t>(i) * 8] = SumRows(pGrid, nFirst, nEnd);
            });
        for (auto& t : threads)
            t.join();
        threads.clear();
        benchmark::DoNotOptimize(std::accumulate(sums.begin(), sums.end(), uint64_t{0}));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kGridSide * kGridSide);
}
BENCHMARK(BM_GridSumStdThread)->Apply(WorkerCounts)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_GridSumSingleThread(benchmark::State& state)
{
    const uint8_t* pGrid = Grid().data();
    for (auto _ : state)
        benchmark::DoNotOptimize(SumRows(pGrid, 0, kGridSide));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kGridSide * kGridSide);
}
BENCHMARK(BM_GridSumSingleThread)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// The machine's own limits, without the pool: bare futex wake-ups and a bare
// spinning hand-off, with the waiters pinned as the pool pins its workers.

using Clock = std::chrono::steady_clock;

long Futex(std::atomic<uint32_t>& word, int nOp, uint32_t nValue)
{
    return syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), nOp, nValue, nullptr, nullptr, 0);
}

int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

void PinCurrentThread(int i)
{
    const std::vector<int> cpus = Platform::GetAllowedCpus();
    if (static_cast<size_t>(i) < cpus.size())
        Platform::SetCurrentThreadCpus({cpus[static_cast<size_t>(i)]});
}

// n threads pinned to the first n allowed CPUs, each sleeping in FUTEX_WAIT
// on one word; every iteration wakes all of them with one FUTEX_WAKE after
// they have slept 1 ms (their CPUs idle, as a pool's after a pause).
class XFutexWaiters {
public:
    explicit XFutexWaiters(int n) : m_slots(static_cast<size_t>(n))
    {
        for (int i = 0; i < n; ++i)
            m_threads.emplace_back([this, i] { Loop(i); });
    }
    ~XFutexWaiters()
    {
        m_bQuit.store(true);
        m_word.fetch_add(1);
        Futex(m_word, FUTEX_WAKE_PRIVATE, INT_MAX);
        for (std::thread& t : m_threads)
            t.join();
    }
    // Waits until every waiter is in (or entering) FUTEX_WAIT on the current word.
    void WaitUntilAllArmed() const
    {
        const uint32_t nWord = m_word.load();
        for (const tagSlot& slot : m_slots)
            while (slot.nArmed.load(std::memory_order_acquire) != nWord + 1)
                std::this_thread::yield();
    }
    // Wakes every waiter; returns the wake-up times after `nStartNs` of the
    // first and the last waiter to run, and the time the FUTEX_WAKE call took.
    void WakeAll(int64_t& nFirstNs, int64_t& nLastNs, int64_t& nCallNs)
    {
        const int64_t nStart = NowNs();
        const uint32_t nWord = m_word.fetch_add(1, std::memory_order_release) + 1;
        Futex(m_word, FUTEX_WAKE_PRIVATE, INT_MAX);
        nCallNs = NowNs() - nStart;
        nFirstNs = INT64_MAX;
        nLastNs = 0;
        for (tagSlot& slot : m_slots) {
            while (slot.nWoken.load(std::memory_order_acquire) != nWord)
                std::this_thread::yield();
            const int64_t n = slot.nWokenAtNs.load(std::memory_order_relaxed) - nStart;
            nFirstNs = std::min(nFirstNs, n);
            nLastNs = std::max(nLastNs, n);
        }
    }

private:
    struct alignas(64) tagSlot {
        std::atomic<uint32_t> nArmed{0};  ///< word + 1 while about to wait on word
        std::atomic<uint32_t> nWoken{0};  ///< the word value this waiter woke to
        std::atomic<int64_t> nWokenAtNs{0};
    };
    void Loop(int i)
    {
        PinCurrentThread(i);
        tagSlot& slot = m_slots[static_cast<size_t>(i)];
        for (;;) {
            const uint32_t nWord = m_word.load(std::memory_order_acquire);
            slot.nArmed.store(nWord + 1, std::memory_order_release);
            while (m_word.load(std::memory_order_acquire) == nWord)
                Futex(m_word, FUTEX_WAIT_PRIVATE, nWord);
            const int64_t nNow = NowNs();
            if (m_bQuit.load())
                return;
            slot.nWokenAtNs.store(nNow, std::memory_order_relaxed);
            slot.nWoken.store(nWord + 1, std::memory_order_release);
        }
    }
    alignas(64) std::atomic<uint32_t> m_word{0};
    std::atomic<bool> m_bQuit{false};
    std::vector<tagSlot> m_slots;
    std::vector<std::thread> m_threads;
};

// Time from FUTEX_WAKE to the last waiter running (first_us: the first one;
// wake_call_us: the system call itself).
void BM_FutexWake(benchmark::State& state)
{
    XFutexWaiters waiters(static_cast<int>(state.range(0)));
    double dFirst = 0, dCall = 0;
    for (auto _ : state) {
        waiters.WaitUntilAllArmed();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        int64_t nFirst = 0, nLast = 0, nCall = 0;
        waiters.WakeAll(nFirst, nLast, nCall);
        state.SetIterationTime(static_cast<double>(nLast) * 1e-9);
        dFirst += static_cast<double>(nFirst) * 1e-3;
        dCall += static_cast<double>(nCall) * 1e-3;
    }
    const double dRuns = static_cast<double>(std::max<int64_t>(state.iterations(), 1));
    state.counters["first_us"] = dFirst / dRuns;
    state.counters["wake_call_us"] = dCall / dRuns;
}
BENCHMARK(BM_FutexWake)->Apply(WorkerCounts)->UseManualTime()->Iterations(2000);

// The floor of a back-to-back Run: n pinned threads spin on a word, the caller
// bumps it and spins until all have counted down. A spinner on the caller's
// CPU yields to it, and the caller on a spinner's CPU yields to that spinner
// (with as many spinners as CPUs one always shares), as the pool does.
void BM_SpinHandOff(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const std::vector<int> cpus = Platform::GetAllowedCpus();
    alignas(64) std::atomic<uint32_t> word{0};
    std::atomic<int> callerCpu{-1};
    alignas(64) std::atomic<int> pending{0};
    std::atomic<bool> bQuit{false};
    const auto spin = [](const auto& done, const auto& round) {
        for (;;) {
            for (int i = 0; i < 64; ++i) {
                if (done())
                    return;
                __builtin_ia32_pause();
            }
            round();
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i)
        threads.emplace_back([&, i] {
            PinCurrentThread(i);
            uint32_t nSeen = 0;
            for (;;) {
                spin([&] { return word.load(std::memory_order_acquire) != nSeen; },
                     [&] {
                         if (sched_getcpu() == callerCpu.load(std::memory_order_relaxed))
                             sched_yield();
                     });
                nSeen = word.load(std::memory_order_acquire);
                if (bQuit.load(std::memory_order_relaxed))
                    return;
                pending.fetch_sub(1, std::memory_order_acq_rel);
            }
        });
    const auto onSpinnerCpu = [&](int nCpu) {
        for (int i = 0; i < n && static_cast<size_t>(i) < cpus.size(); ++i)
            if (cpus[static_cast<size_t>(i)] == nCpu)
                return true;
        return false;
    };
    for (auto _ : state) {
        callerCpu.store(sched_getcpu(), std::memory_order_relaxed);
        pending.store(n, std::memory_order_relaxed);
        word.fetch_add(1, std::memory_order_release);
        spin([&] { return pending.load(std::memory_order_acquire) == 0; },
             [&] {
                 const int nCpu = sched_getcpu();
                 callerCpu.store(nCpu, std::memory_order_relaxed);
                 if (onSpinnerCpu(nCpu))
                     sched_yield();
             });
    }
    bQuit.store(true);
    word.fetch_add(1, std::memory_order_release);
    for (std::thread& t : threads)
        t.join();
}
BENCHMARK(BM_SpinHandOff)->Apply(WorkerCounts)->UseRealTime();

}  // namespace
