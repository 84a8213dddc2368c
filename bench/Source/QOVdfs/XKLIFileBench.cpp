// Decoded tiles a second through XKLIFile::ReadTileDecoded per DXT type,
// beside the decoders alone on the same blocks: our DXT1 decoder and
// libsquish (DXT1, DXT3, DXT5). Tiles are 256 x 256; a file of 16 tiles a
// level lies in the temporary folder.

#include "Source/QOVdfs/XKLIFile.h"

#include "Source/QOVgr/XTexture.h"
#include "drawing/XDXT1.h"
#include "tests/support/TestTemp.h"

#include <benchmark/benchmark.h>
#include <squish.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace Veltrane::QOV;

namespace {

// The cases share one fixture, built on first use: a temporary KLI file with one level per DXT
// type, and in memory the stored bytes of each of its tiles. The level number equals the DXT type,
// so a single benchmark argument selects both what to read and how to decode it. The file case
// opens its own reader and pays for the read as well as the decode, while the decoder cases start
// from the bytes in memory. Each case cycles through the tiles and counts one item per iteration.
constexpr int kSide = 256;
constexpr int kTilesPerSide = 4;
// These values are also libsquish's flags for DXT1, DXT3 and DXT5, which is why BM_SquishDecoder
// can pass its argument straight to the library.
constexpr int kTypes[] = {1, 2, 4};

struct Fixture {
    std::string path;
    // Indexed by the type itself, so five entries are needed for type 4; entries 0 and 3 stay
    // empty.
    std::vector<std::vector<uint8_t>> blocks[5];  // by DXT type: each tile's stored bytes

    Fixture()
    {
        path = (QovTest::TempRoot() / "bench_kli.kli").string();
        IO::XKLIFile file(1.0, 18.0);
        for (int t : kTypes)
            file.AddLevel(t, 0, 0, kTilesPerSide - 1, kTilesPerSide - 1, kSide, kSide, t);
        file.Create(path.c_str());
        std::vector<uint8_t> px(static_cast<size_t>(kSide) * kSide * 4);
        for (int t : kTypes)
            for (int r = 0; r < kTilesPerSide; ++r)
                for (int c = 0; c < kTilesPerSide; ++c) {
                    for (size_t i = 0; i < px.size(); i += 4) {
                        const size_t p = i / 4;
                        // Row and column shift the gradients so the tiles differ; the cast wraps,
                        // so pixel column 250 in tile row 1 gives 266, stored as 10.
                        px[i] = static_cast<uint8_t>(p % kSide + r * 16);
                        px[i + 1] = static_cast<uint8_t>(p / kSide + c * 16);
                        px[i + 2] = static_cast<uint8_t>((p * 7) & 0xFF);
                        px[i + 3] = static_cast<uint8_t>(t == 1 ? 255 : (p * 3) & 0xFF);
                    }
                    file.WriteTile(t, r, c, px.data(), GR::kTextureRGBA);
                    int n = 0;
                    // ReadTileRawAlloc hands over an array and sets n to its length; the smart
                    // pointer frees it once the bytes are copied.
                    std::unique_ptr<uint8_t[]> raw(file.ReadTileRawAlloc(t, r, c, &n));
                    blocks[t].emplace_back(raw.get(), raw.get() + n);
                }
    }
    ~Fixture() { std::filesystem::remove(path); }
};

Fixture& Shared()
{
    static Fixture s_fixture;
    return s_fixture;
}

void BM_ReadTileDecoded(benchmark::State& state)
{
    const int type = static_cast<int>(state.range(0));
    IO::XKLIFile file;
    file.Open(Shared().path.c_str(), IO::kRSFileRead);
    int i = 0;
    for (auto _ : state) {
        int w = 0, h = 0;
        // Tiles are taken row by row: i = 6 reads row 1, column 2, and i = 16 starts again at row
        // 0, column 0. Freeing the decoded pixels is part of the measured time.
        std::unique_ptr<uint8_t[]> px(
            file.ReadTileDecoded(type, (i / kTilesPerSide) % kTilesPerSide, i % kTilesPerSide, &w, &h));
        benchmark::DoNotOptimize(px.get());
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadTileDecoded)->Arg(1)->Arg(2)->Arg(4);

void BM_OurDXT1Decoder(benchmark::State& state)
{
    const auto& blocks = Shared().blocks[1];
    std::vector<uint8_t> out(static_cast<size_t>(kSide) * kSide * 4);
    size_t i = 0;
    for (auto _ : state) {
        XDXT1DecompressImage(blocks[i++ % blocks.size()].data(), kSide, kSide, 4, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OurDXT1Decoder);

void BM_SquishDecoder(benchmark::State& state)
{
    const int type = static_cast<int>(state.range(0));
    const auto& blocks = Shared().blocks[type];
    std::vector<uint8_t> out(static_cast<size_t>(kSide) * kSide * 4);
    size_t i = 0;
    for (auto _ : state) {
        squish::DecompressImage(out.data(), kSide, kSide, blocks[i++ % blocks.size()].data(), type);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SquishDecoder)->Arg(1)->Arg(2)->Arg(4);

}  // namespace
