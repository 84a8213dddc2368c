// HAS-160 throughput, and Debian's rhash on the same 256 MiB for comparison
// (rhash timed as a whole process: start-up, file read and hashing).

#include "geodesy/XHas160.h"
#include "tests/support/TestTemp.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using Veltrane::QOV::XHas160;

// 256 * 2^20 = 268435456 bytes. It must stay a multiple of 8 for the fill loop in Input() and fit
// the uint32_t length that Update is given.
constexpr size_t kInputBytes = size_t(256) << 20;

// Filled once and shared by all three benchmarks; the fixed seed makes the content the same on
// every run.
const std::vector<uint8_t>& Input() {
    static const std::vector<uint8_t> data = [] {
        std::vector<uint8_t> v(kInputBytes);
        std::mt19937_64 rng(160);
        for (size_t i = 0; i < v.size(); i += 8) {
            const uint64_t r = rng();
            // Splits each 64-bit draw into bytes, lowest first, by shifting, so the buffer does
            // not depend on the byte order of the machine. A draw ending in 0x0A0B stores 0x0B and
            // then 0x0A.
            for (int b = 0; b < 8; ++b) v[i + b] = uint8_t(r >> (8 * b));
        }
        return v;
    }();
    return data;
}

void BM_Has160(benchmark::State& state) {
    const std::vector<uint8_t>& data = Input();
    const size_t offset = size_t(state.range(0));  // 1: input off word alignment
    // Shortened by the offset so that the read ends at the end of the buffer. With offset 1 the
    // message is 268435455 bytes, and the byte count reported below uses that length.
    const size_t length = data.size() - offset;
    uint8_t digest[XHas160::DIGEST_SIZE];
    for (auto _ : state) {
        XHas160 ctx;
        XHas160::Init(&ctx);
        XHas160::Update(&ctx, data.data() + offset, uint32_t(length));
        XHas160::Final(digest, &ctx);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(length));
}
BENCHMARK(BM_Has160)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Init and Final run for each message, so their fixed cost weighs heavily here. HAS-160 works on
// 64-byte blocks: 20 bytes fit one block with the padding, while 64 bytes need a second block for
// the padding alone.
void BM_Has160SmallMessages(benchmark::State& state) {
    const std::vector<uint8_t>& data = Input();
    const uint32_t length = uint32_t(state.range(0));
    uint8_t digest[XHas160::DIGEST_SIZE];
    for (auto _ : state) {
        XHas160 ctx;
        XHas160::Init(&ctx);
        XHas160::Update(&ctx, data.data(), length);
        XHas160::Final(digest, &ctx);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * length);
}
BENCHMARK(BM_Has160SmallMessages)->Arg(20)->Arg(64)->Arg(1024);

// The same 256 MiB written to a file once, then `rhash --has160` run on it.
void BM_RhashProcess(benchmark::State& state) {
    if (std::system("command -v rhash >/dev/null 2>&1") != 0) {
        state.SkipWithError("rhash not installed");
        return;
    }
    const std::filesystem::path file = QovTest::TempRoot() / "has160-bench-input.bin";
    {
        // The enclosing block ends the stream's life, which flushes and closes the file before
        // rhash opens it.
        const std::vector<uint8_t>& data = Input();
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    }
    // The quotes keep a path with spaces in one shell argument.
    const std::string cmd = "rhash --has160 '" + file.string() + "' >/dev/null";
    // Warm the page cache so both sides hash from memory.
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("rhash failed");
    // If the warm-up run failed, SkipWithError makes this loop run no passes, and control still
    // reaches the removal of the file.
    for (auto _ : state) {
        const int rc = std::system(cmd.c_str());
        benchmark::DoNotOptimize(rc);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kInputBytes));
    std::filesystem::remove(file);
}
BENCHMARK(BM_RhashProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
