#include "foundation/XParallelProcess.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

using Veltrane::QOV::XParallelProcess;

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
