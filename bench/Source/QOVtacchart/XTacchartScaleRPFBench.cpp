// RPF map scale: subframe tiles per second from LoadTile (frame kept by the
// frame loader) against GDAL reading the same 256 x 256 window and expanding
// its palette, and the keys of a world view over a 10,000-frame table of
// contents (360,000 keys), as the view's cache lists them and as text.
// QOV_BENCH_RPF_FRAME overrides the frame file.

#include "Source/QOVtacchart/XTacchartScaleRPF.h"

#include "Source/QOVtacchart/XTacchartDrawArgs.h"
#include "Source/QOVtacchart/XTacchartTile.h"
#include "tests/Source/QOVdfs/XRPFTestWriter.h"

#include <benchmark/benchmark.h>
#include <gdal.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using namespace Veltrane::QOV;
using namespace Veltrane::QOV::TACCHART;
using namespace QovRpfTest;

namespace {

// An empty QOV_BENCH_RPF_FRAME counts as unset. The default path is joined from adjacent literals,
// so QOV_BENCH_DATA_DIR has to be defined as a string literal.
std::string FramePath()
{
    const char* p = std::getenv("QOV_BENCH_RPF_FRAME");
    return p != nullptr && *p != '\0' ? p : QOV_BENCH_DATA_DIR "/rpf/frames/001zc013.on1";
}

// Lays out a north-up rectangle from its north-west corner; the intervals are positive degrees per
// pixel and a frame is 1536 pixels a side. With nwLat 10, latInt 0.0001 and ns 100 the height is
// 15.36 degrees, so the south edge lies at -5.36.
TocRect RectOver(double nwLat, double nwLon, double latInt, double lonInt, uint32_t ns = 1, uint32_t ew = 1)
{
    TocRect r;
    r.nwLat = r.neLat = nwLat;
    r.swLat = r.seLat = nwLat - 1536 * latInt * ns;
    r.nwLon = r.swLon = nwLon;
    r.neLon = r.seLon = nwLon + 1536 * lonInt * ew;
    r.latInterval = latInt;
    r.lonInterval = lonInt;
    r.framesNS = ns;
    r.framesEW = ew;
    return r;
}

/// A scale over the frame through a TOC written beside a copy of it.
XSmartPtr<XTacchartScaleRPF> ScaleOverFrame(double gt[6])
{
    // The drivers must be registered before GDALOpen, or no format is recognised and the open
    // returns null.
    GDALAllRegister();
    GDALDatasetH ds = GDALOpen(FramePath().c_str(), GA_ReadOnly);
    if (ds == nullptr)
        return XSmartPtr<XTacchartScaleRPF>();
    GDALGetGeoTransform(ds, gt);
    GDALClose(ds);
    const std::string folder = MakeTempFolder("bench-scale");
    std::filesystem::copy_file(FramePath(), folder + "FRAME.ON1");
    TocSpec s;
    // The geotransform holds the west edge in gt[0], the north edge in gt[3] and the pixel sizes
    // in gt[1] and gt[5]. gt[5] is negative for a north-up image, while RectOver subtracts a
    // positive interval to go south, hence the sign change.
    s.rects = {RectOver(gt[3], gt[0], -gt[5], gt[1])};
    // The name has to match the copy made above, since the table of contents refers to the frame
    // by it.
    s.frames[0].name = "FRAME.ON1";
    WriteBytes(folder + "A.TOC", BuildToc(s));
    XSmartPtr<XTacchartScaleRPF> scale(new XTacchartScaleRPF);
    if (!scale->AddDataSource((folder + "A.TOC").c_str()))
        return XSmartPtr<XTacchartScaleRPF>();
    return scale;
}

void BM_ScaleLoadTile(benchmark::State& state)
{
    double gt[6];
    XSmartPtr<XTacchartScaleRPF> scale = ScaleOverFrame(gt);
    if (!scale) {
        state.SkipWithError("no frame");
        return;
    }
    int k = 0;
    for (auto _ : state) {
        // 1536 / 256 gives 6 subframes a side. The row runs fastest: k = 8 gives r = 2, c = 1 and
        // the key "2_1_0", and after 36 tiles the walk starts again.
        const int r = k % 6, c = (k / 6) % 6;
        ++k;
        XSmartPtr<XTacchartTile> tile = scale->LoadTile((std::to_string(r) + "_" + std::to_string(c) + "_0").c_str());
        benchmark::DoNotOptimize(tile.Get());
    }
    state.counters["tiles/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ScaleLoadTile)->Unit(benchmark::kMicrosecond);

void BM_GdalWindowRGBA(benchmark::State& state)
{
    GDALAllRegister();
    GDALDatasetH ds = GDALOpen(FramePath().c_str(), GA_ReadOnly);
    if (ds == nullptr) {
        state.SkipWithError("no frame");
        return;
    }
    GDALRasterBandH band = GDALGetRasterBand(ds, 1);
    GDALColorTableH ct = GDALGetRasterColorTable(band);
    // Both buffers are allocated once, outside the timed loop, so an iteration pays for the read
    // and the palette expansion but not for allocation.
    std::vector<uint8_t> idx(256 * 256), rgba(256 * 256 * 4);
    int k = 0;
    for (auto _ : state) {
        const int r = k % 6, c = (k / 6) % 6;
        ++k;
        // Visits the windows in the same order as BM_ScaleLoadTile. GDAL takes the x offset first,
        // so the column comes before the row; c = 5 reads pixels 1280 to 1535. A failed read
        // leaves the loop by break, so the dataset is still closed below.
        if (GDALRasterIO(band, GF_Read, c * 256, r * 256, 256, 256, idx.data(), 256, 256, GDT_Byte, 0, 0) != CE_None) {
            state.SkipWithError("read failed");
            break;
        }
        for (int i = 0; i < 256 * 256; ++i) {
            // Each one-byte index becomes four bytes, pixel i landing at offset 4 * i. Alpha is
            // fixed at 255, whatever the palette entry holds in its fourth component.
            const GDALColorEntry* e = GDALGetColorEntry(ct, idx[static_cast<size_t>(i)]);
            uint8_t* o = &rgba[static_cast<size_t>(i) * 4];
            o[0] = static_cast<uint8_t>(e->c1), o[1] = static_cast<uint8_t>(e->c2), o[2] = static_cast<uint8_t>(e->c3);
            o[3] = 255;
        }
        benchmark::DoNotOptimize(rgba.data());
    }
    GDALClose(ds);
    state.counters["tiles/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GdalWindowRGBA)->Unit(benchmark::kMicrosecond);

/// A scale over 100 x 100 frames of 1536 x 1536 pixels of 0.0001 degrees.
XSmartPtr<XTacchartScaleRPF> ScaleOf10000Frames()
{
    const std::string folder = MakeTempFolder("bench-keys");
    TocSpec s;
    const double interval = 0.0001;
    s.rects = {RectOver(10.0, 10.0, interval, interval, 100, 100)};
    // Drops the entries a TocSpec starts with, so that the table lists exactly the 100 x 100
    // frames added below.
    s.frames.clear();
    for (int r = 0; r < 100; ++r)
        for (int c = 0; c < 100; ++c)
            s.frames.push_back(TocFrame{0, r, c, 0, "F" + std::to_string(r * 100 + c)});
    WriteBytes(folder + "A.TOC", BuildToc(s));
    XSmartPtr<XTacchartScaleRPF> scale(new XTacchartScaleRPF);
    if (!scale->AddDataSource((folder + "A.TOC").c_str()))
        return XSmartPtr<XTacchartScaleRPF>();
    return scale;
}

// Sets the extent directly, without a viewport or a scale. It encloses the whole table of
// ScaleOf10000Frames, which spans longitude 10 to 25.36 and latitude -5.36 to 10.
void SetWorld(XTacchartDrawArgs& args)
{
    args.m_vExtentMin = XVertex2<double>(-180.0, -90.0);
    args.m_vExtentMax = XVertex2<double>(180.0, 90.0);
}

// The keys as a view's cache lists them (tile keys; arg 0: the map's buckets
// before the listing sizes it: a view cache's 1021, or a table already sized).
void BM_GetTileKeysWorld(benchmark::State& state)
{
    XSmartPtr<XTacchartScaleRPF> scale = ScaleOf10000Frames();
    if (!scale) {
        state.SkipWithError("no TOC");
        return;
    }
    XTacchartDrawArgs args;
    SetWorld(args);
    size_t n = 0;
    for (auto _ : state) {
        // A new map for each iteration makes every listing start from empty; a reused one would
        // already hold the keys. Its construction and destruction are therefore part of the
        // measured time.
        XMap<XTacchartTileKey, XTacchartTileKey> keys;
        keys.InitHashTable(static_cast<uint32_t>(state.range(0)));
        scale->ListTileKeys(&args, keys);
        n = static_cast<size_t>(keys.GetCount());
        benchmark::DoNotOptimize(n);
    }
    // The count of the last listing; 10,000 frames of 6 x 6 subframes make 360,000, so another
    // figure means the two key benchmarks no longer measure the full table.
    state.counters["keys"] = static_cast<double>(n);
}
BENCHMARK(BM_GetTileKeysWorld)->Arg(XTacchartScale::kCacheHashSize)->Arg(262139)->Unit(benchmark::kMillisecond);

// The same keys as text (the text form of the listing).
void BM_GetTileKeysWorldText(benchmark::State& state)
{
    XSmartPtr<XTacchartScaleRPF> scale = ScaleOf10000Frames();
    if (!scale) {
        state.SkipWithError("no TOC");
        return;
    }
    XTacchartDrawArgs args;
    SetWorld(args);
    size_t n = 0;
    for (auto _ : state) {
        XMap<XString, XString> keys;
        // Takes the same starting bucket count as the first run of BM_GetTileKeysWorld, so the two
        // timings differ by the listing and its key type, not by the initial table size.
        keys.InitHashTable(static_cast<uint32_t>(state.range(0)));
        scale->GetTileKeys(&args, keys);
        n = static_cast<size_t>(keys.GetCount());
        benchmark::DoNotOptimize(n);
    }
    state.counters["keys"] = static_cast<double>(n);
}
BENCHMARK(BM_GetTileKeysWorldText)->Arg(XTacchartScale::kCacheHashSize)->Unit(benchmark::kMillisecond);

}  // namespace
