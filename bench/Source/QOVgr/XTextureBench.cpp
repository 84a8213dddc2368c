// Sub-texture cuts per second from a 256 x 256 tile of each source format:
// the whole tile, a quarter (as an ancestor's part of a tile two levels down
// would be, scaled) and one pixel. DXT sources are decoded whole for every cut.
#include "Source/QOVgr/XTexture.h"

#include "drawing/XDXT1.h"

#include <benchmark/benchmark.h>
#include <squish.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace Veltrane::QOV;
using namespace Veltrane::QOV::GR;

constexpr int kSide = 256;

std::vector<BYTE> Noise(size_t n) {
    std::vector<BYTE> out(n);
    uint32_t s = 12345u;
    for (BYTE& b : out) {
        s = s * 1664525u + 1013904223u;
        b = static_cast<BYTE>(s >> 24);
    }
    return out;
}

// A tile of `nFormat` made from the same noise picture.
tagXTexture* MakeTile(int nFormat) {
    const std::vector<BYTE> rgba = Noise(size_t{kSide} * kSide * 4);
    std::vector<BYTE> px(static_cast<size_t>(XgrGetTextureStorageSize(nFormat, kSide, kSide)));
    if (nFormat == kTextureDXT1) {
        XDXT1CompressImage(kTextureRGBA, rgba.data(), kSide, kSide, px.data());
    } else if (nFormat == kTextureDXT3 || nFormat == kTextureDXT5) {
        squish::CompressImage(rgba.data(), kSide, kSide, px.data(),
                              (nFormat == kTextureDXT3 ? squish::kDxt3 : squish::kDxt5) |
                                  squish::kColourRangeFit);
    } else {
        px = Noise(px.size());
    }
    return XgrCreateTexture(kSide, kSide, nFormat, px.data(), static_cast<int>(px.size()));
}

void BM_CutSubTexture(benchmark::State& state) {
    const int nFormat = static_cast<int>(state.range(0));
    const int nCut = static_cast<int>(state.range(1));  // cut side; 0 is the 1 x 1 cut
    tagXTexture* pTile = MakeTile(nFormat);
    if (pTile == nullptr) {
        state.SkipWithError("no tile");
        return;
    }
    const int x0 = nCut == kSide ? 0 : kSide / 4;
    for (auto _ : state) {
        tagXTexture* pCut = XgrCreateSubTexture(pTile, x0, x0, x0 + nCut, x0 + nCut);
        benchmark::DoNotOptimize(pCut);
        XgrFreeTexture(pCut);
    }
    XgrFreeTexture(pTile);
    const double side = nCut == 0 ? 1.0 : nCut;
    state.counters["cuts/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["Mpixel/s"] = benchmark::Counter(side * side * double(state.iterations()) / 1e6,
                                                    benchmark::Counter::kIsRate);
    state.SetLabel("format " + std::to_string(nFormat));
}

BENCHMARK(BM_CutSubTexture)
    ->ArgNames({"format", "side"})
    ->ArgsProduct({{kTextureGrey, kTextureRGB, kTextureRGBA, kTextureBGRA, kTextureABGR, kTextureDXT1,
                    kTextureDXT3, kTextureDXT5},
                   {kSide, kSide / 2, 0}});

}  // namespace
