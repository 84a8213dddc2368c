// DFS::XDMProvider tiles per second (one band and three, direct and warped)
// beside the composite's RenderRGBA of the same square into a plain buffer:
// the ratio is what the back buffer, the tile copy and the lock cost.
#include "Source/QOVdfs/XDMProvider.h"
#include "Source/QOVgr/XTexture.h"
#include "Source/QOVgr/XTileGrid.h"
#include "coordref/XQOVccGlobal.h"
#include "pyramid/XEPOT2D.h"
#include "raster/XDMBandEPOT.h"
#include "raster/XDMComposite.h"
#include "rastergrid/XDataType.h"
#include "tests/pyramid/EPOTStoreBytes.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

using namespace Veltrane::QOV;

namespace {

constexpr int kSide = 1000;

/// A 1 x 1 degree UINT08 band at 0.001 degrees (from 120E, 30N), or the same
/// pixels in UTM 52N (250 m) for the warped path.
std::unique_ptr<RS::XDMBandEPOT> MakeBand(uint32_t seed, bool utm)
{
    std::vector<uint8_t> px(size_t(kSide) * kSide);
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = uint8_t((uint64_t(i + seed) * 0x9E3779B97F4A7C15ull) >> 56);
    EPOT::XEPOT2D s;
    if (!s.Create(EPOT::XEPOT_CM_NONE, kSide, kSide, UINT08, 256, 256, 0) ||
        !s.WriteWindow(px.data(), 0, kSide - 1, 0, kSide - 1, true))
        return nullptr;
    const std::vector<uint8_t> bytes = QovTest::StoreBytes(s);
    auto* copy = new uint8_t[bytes.size()];
    std::memcpy(copy, bytes.data(), bytes.size());
    auto b = std::make_unique<RS::XDMBandEPOT>();
    if (!b->OpenBuffer(copy, int64_t(bytes.size()), kSide, kSide, UINT08, 256, 256, 0, EPOT::XEPOT_CM_NONE))
        return nullptr;
    if (utm) {
        b->SetUpperLeft(389000.0, 4275000.0);  // about 126.75E, 38.6N
        b->SetPixelSize(250.0, 250.0);
        b->GetSpatialReference().importFromEPSG(32652);
    } else {
        b->SetUpperLeft(120.0, 31.0);
        b->SetPixelSize(0.001, 0.001);
    }
    return b;
}

struct Setup {
    std::unique_ptr<RS::XDMBandEPOT> bands[3];
    RS::XDMComposite comp;
    DFS::XDMProvider provider;
    int level = 0, row = 0, col = 0;
    double west = 0, south = 0, ts = 0;
    bool ok = false;
    Setup(int channels, bool warped)
    {
        CC::GetQOVccGlobal();
        comp.m_nMode = channels == 3 ? RS::XDMCOMP_MODE_THREE : RS::XDMCOMP_MODE_ONE_BAND;
        for (int k = 0; k < channels; ++k) {
            bands[k] = MakeBand(uint32_t(k * 7919), warped);
            if (!bands[k])
                return;
            comp.SetBand(k, bands[k].get());
            comp.SetRangeMethod(k, 0);
            comp.SetCutRange(k, 0, 255);
        }
        if (!provider.SetComposite(&comp))
            return;
        // The finest level of the list: 9 direct, 7 for the coarser UTM pixels.
        const IO::XKLILevelSet* set = provider.GetLevelSet();
        level = set->GetAt(set->GetCount() - 1)->m_nLevel;
        double x0, x1, y0, y1;
        comp.GetExtent(&x0, &x1, &y0, &y1);
        if (!GR::XgrLonLatToTile(level, (x0 + x1) / 2, (y0 + y1) / 2, row, col))
            return;
        ts = GR::XgrGetTileSize(level);
        west = col * ts - 180.0, south = row * ts - 90.0;
        ok = provider.IsTileExist(level, row, col);
    }
};

void BM_ProviderTile(benchmark::State& state)
{
    Setup s(int(state.range(0)), state.range(1) != 0);
    if (!s.ok) {
        state.SkipWithError("setup failed");
        return;
    }
    for (auto _ : state) {
        GR::tagXTexture tile;
        if (!s.provider.ReadTile(s.level, s.row, s.col, &tile)) {
            state.SkipWithError("ReadTile failed");
            break;
        }
        benchmark::DoNotOptimize(tile.m_pPixels);
        delete[] tile.m_pPixels;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_CompositeRenderRGBA(benchmark::State& state)
{
    Setup s(int(state.range(0)), state.range(1) != 0);
    if (!s.ok) {
        state.SkipWithError("setup failed");
        return;
    }
    std::vector<uint8_t> buf(size_t(256) * 256 * 4);
    for (auto _ : state) {
        if (!s.comp.RenderRGBA(buf.data(), 256, 256, s.west, s.south, s.west + s.ts, s.south + s.ts)) {
            state.SkipWithError("RenderRGBA failed");
            break;
        }
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

// Arguments: channels (1 or 3), warped (0 direct, 1 UTM 52N to WGS 84).
BENCHMARK(BM_ProviderTile)->ArgsProduct({{1, 3}, {0, 1}})->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_CompositeRenderRGBA)->ArgsProduct({{1, 3}, {0, 1}})->Unit(benchmark::kMicrosecond)->UseRealTime();
