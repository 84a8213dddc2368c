// Composed tiles a second through XKLIProviderGroup::ReadTile: a BGRA base
// tile whose lower half is transparent, filled from the covering quarter of
// the parent tile in a second provider (a DXT5 KLI file); and plain DXT1
// reads of a KLI file through the group.

#include "Source/QOVdfs/XKLIProviderGroup.h"

#include "Source/QOVdfs/XKLIFile.h"
#include "Source/QOVgr/XTexture.h"
#include "tests/support/TestTemp.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using namespace Veltrane::QOV;

namespace {

constexpr int kSide = 256;

// Every tile of level 1 as BGRA, the lower half transparent.
class HoleProvider : public DFS::XKLIProviderBase {
public:
    bool IsTileExist(int l, int, int) override { return l == 1; }
    bool ReadTile(int l, int, int, GR::tagXTexture* tile) override
    {
        if (l != 1)
            return false;
        const int bytes = kSide * kSide * 4;
        tile->m_nFormat = GR::kTextureBGRA;
        tile->m_nWidth = tile->m_nHeight = kSide;
        tile->m_nByteSize = bytes;
        tile->m_pPixels = new BYTE[bytes];
        std::memset(tile->m_pPixels, 0x80, bytes);
        std::memset(tile->m_pPixels, 0, bytes / 2);
        return true;
    }
};

std::string MakeFile(const char* name, int level, int dxtType)
{
    const std::string path = (QovTest::TempRoot() / name).string();
    IO::XKLIFile file(1.0, 18.0);
    file.AddLevel(level, 0, 0, 3, 3, kSide, kSide, dxtType);
    file.Create(path.c_str());
    std::vector<uint8_t> px(static_cast<size_t>(kSide) * kSide * 4);
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = static_cast<uint8_t>(i * 13 + i / 1024);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            file.WriteTile(level, r, c, px.data(), GR::kTextureRGBA);
    return path;
}

void BM_ComposedFromAncestor(benchmark::State& state)
{
    static const std::string parent = MakeFile("bench_group_parent.kli", 0, 4);
    DFS::XKLIProviderGroup group("bench");
    group.AddProvider("holes", new HoleProvider, true, true);
    group.AddFile("parent", parent.c_str());
    int i = 0;
    for (auto _ : state) {
        int revision = 0;
        GR::tagXTexture* tile = group.ReadTile(1, (i / 8) % 8, i % 8, &revision);
        benchmark::DoNotOptimize(tile);
        GR::XgrFreeTexture(tile);
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ComposedFromAncestor);

void BM_PlainDxt1ThroughGroup(benchmark::State& state)
{
    static const std::string plain = MakeFile("bench_group_plain.kli", 2, 1);
    DFS::XKLIProviderGroup group("bench");
    group.AddFile("plain", plain.c_str());
    int i = 0;
    for (auto _ : state) {
        int revision = 0;
        GR::tagXTexture* tile = group.ReadTile(2, (i / 4) % 4, i % 4, &revision);
        benchmark::DoNotOptimize(tile);
        GR::XgrFreeTexture(tile);
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainDxt1ThroughGroup);

}  // namespace
