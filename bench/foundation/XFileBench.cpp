// Sequential reads and writes through XFile against plain read(2)/write(2) on
// the same file, in 4 KiB and 1 MiB blocks. The file stays in the page cache,
// so what is measured is the cost per call above the system call itself.
#include "foundation/XFile.h"
#include "tests/support/TestTemp.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using namespace Veltrane::QOV;

namespace {

// 64 MiB is a multiple of both block sizes, 16,384 blocks of 4 KiB or 64 of 1 MiB, so a pass ends
// exactly at the end of the file.
constexpr uint64_t kFileBytes = uint64_t{64} << 20;

/// The benchmark file below the test root, filled once, removed at exit.
const std::string& BenchFile()
{
    // Ties the file's lifetime to one object: the constructor creates and fills it with 64 writes
    // of 1 MiB, the destructor deletes it.
    struct tagFile {
        std::string path;
        tagFile()
        {
            path = QovTest::UniquePath("xfile_bench_").string() + ".bin";
            XFile file(path.c_str(), XFile::modeReadWrite | XFile::modeCreate);
            const std::vector<char> block(1 << 20, 'b');
            for (uint64_t done = 0; done < kFileBytes; done += block.size()) {
                file.Write(block.data(), static_cast<unsigned>(block.size()));
            }
        }
        ~tagFile()
        {
            // The error_code overload reports a failed removal without throwing, which matters
            // inside a destructor.
            std::error_code ec;
            std::filesystem::remove(path, ec);
        }
    };
    // Built on the first call and destroyed at normal program exit. The benchmarks call BenchFile
    // before their loops, so filling the file is not timed.
    static const tagFile s_file;
    return s_file.path;
}

void BM_XFileRead(benchmark::State& state)
{
    const unsigned block = static_cast<unsigned>(state.range(0));
    std::vector<char> buffer(block);
    XFile file(BenchFile().c_str(), XFile::modeRead | XFile::shareDenyNone);
    for (auto _ : state) {
        // A short read marks the end of the file and rewinds it. With 4 KiB blocks, 16,384 full
        // reads are followed by one that finds nothing left and seeks back to 0.
        if (file.Read(buffer.data(), block) < block) {
            file.Seek(0, XFile::begin);
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * block);
}

void BM_PlainRead(benchmark::State& state)
{
    const size_t block = static_cast<size_t>(state.range(0));
    std::vector<char> buffer(block);
    const int fd = ::open(BenchFile().c_str(), O_RDONLY | O_CLOEXEC);
    for (auto _ : state) {
        // The cast keeps the comparison signed, so a result of -1 also counts as short; compared
        // as size_t it would look like a huge read.
        if (::read(fd, buffer.data(), block) < static_cast<ssize_t>(block)) {
            ::lseek(fd, 0, SEEK_SET);
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    ::close(fd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(block));
}

void BM_XFileWrite(benchmark::State& state)
{
    const unsigned block = static_cast<unsigned>(state.range(0));
    const std::vector<char> buffer(block, 'w');
    XFile file(BenchFile().c_str(), XFile::modeWrite | XFile::shareDenyNone);
    uint64_t position = 0;
    for (auto _ : state) {
        // Rewinds before a block that would pass 64 MiB, so the file never grows. With 1 MiB
        // blocks this happens before the 65th write.
        if (position + block > kFileBytes) {
            position = file.Seek(0, XFile::begin);
        }
        file.Write(buffer.data(), block);
        position += block;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * block);
}

void BM_PlainWrite(benchmark::State& state)
{
    const size_t block = static_cast<size_t>(state.range(0));
    const std::vector<char> buffer(block, 'w');
    // Opened without O_TRUNC, so the blocks overwrite existing data and the file keeps its length.
    const int fd = ::open(BenchFile().c_str(), O_WRONLY | O_CLOEXEC);
    uint64_t position = 0;
    for (auto _ : state) {
        if (position + block > kFileBytes) {
            // lseek returns the new offset, 0, which restarts the count along with the file
            // position.
            position = static_cast<uint64_t>(::lseek(fd, 0, SEEK_SET));
        }
        benchmark::DoNotOptimize(::write(fd, buffer.data(), block));
        position += block;
    }
    ::close(fd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(block));
}

}  // namespace

BENCHMARK(BM_XFileRead)->Arg(4 << 10)->Arg(1 << 20);
BENCHMARK(BM_PlainRead)->Arg(4 << 10)->Arg(1 << 20);
BENCHMARK(BM_XFileWrite)->Arg(4 << 10)->Arg(1 << 20);
BENCHMARK(BM_PlainWrite)->Arg(4 << 10)->Arg(1 << 20);
