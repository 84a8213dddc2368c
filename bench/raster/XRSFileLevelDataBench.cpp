// Level-data file creation (mode 3: half-size plain pyramid stores and the
// statistics header) beside GDAL's GDALBuildOverviews with "AVERAGE" (what
// `gdaladdo -ro -r average` does) on a GeoTIFF of the same pixels, in MB/s of
// the source pixels: one 4096 x 4096 UINT16 band, three 4096 x 4096 UINT08.
// Both write the levels 2, 4, 8 and 16 into a file beside the source; the
// level-data file also holds the statistics and the histogram of each band.
// The level-data file is synced to the disk before it gets its name, which
// GDAL does not do: BM_LevelDataSync times that step alone on a file of the
// same bytes, so the creation can be read with and without it.
#include "foundation/XFile.h"
#include "platform/PlatformFile.h"
#include "raster/XDMBandDerived.h"
#include "raster/XRSFile.h"
#include "rastergrid/XDataType.h"
#include "rastergrid/XGrid.h"

#include <benchmark/benchmark.h>
#include <gdal.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Veltrane::QOV;

namespace {

constexpr int32_t kSide = 4096, kTile = 256;

/// Pixels of band b: a smooth ramp with a hashed noise, in the band's type.
std::vector<uint8_t> Pixels(int32_t type, int b)
{
    const int bpp = type == UINT16 ? 2 : 1;
    std::vector<uint8_t> px(size_t(kSide) * kSide * bpp);
    for (int32_t y = 0; y < kSide; ++y)
        for (int32_t x = 0; x < kSide; ++x) {
            const uint64_t i = uint64_t(y) * kSide + uint64_t(x) + uint64_t(b) * 7919;
            const uint32_t noise = uint32_t((i * 0x9E3779B97F4A7C15ull) >> 56);
            const size_t at = size_t(y) * kSide + size_t(x);
            if (type == UINT16) {
                const uint16_t v = uint16_t((x + 2 * y) * 5 + noise * 4);
                std::memcpy(&px[at * 2], &v, 2);
            } else {
                px[at] = uint8_t(((x + 2 * y) >> 5) + (noise >> 2));
            }
        }
    return px;
}

/// A raw band over pixels held in memory.
class MemoryRawBand : public RS::XDMBandDRIO {
public:
    MemoryRawBand(std::vector<uint8_t> px, int32_t type) : m_px(std::move(px))
    {
        SetSize(kSide, kSide);
        SetDataType(type);
        SetTileSize(kTile, kTile);
        SetNoGeoreference(true);
    }
    bool ReadLevel0Subset(XGrid* pOut, int32_t x0, int32_t x1, int32_t y0, int32_t y1) override
    {
        const int32_t w = x1 - x0 + 1, bpp = m_nDataType == UINT16 ? 2 : 1;
        if (!pOut || !pOut->Alloc(y1 - y0 + 1, w, m_nDataType))
            return false;
        auto* out = static_cast<uint8_t*>(pOut->GetData());
        for (int32_t r = y0; r <= y1; ++r)
            std::memcpy(out + size_t(r - y0) * w * bpp, &m_px[(size_t(r) * kSide + x0) * bpp], size_t(w) * bpp);
        return true;
    }

private:
    std::vector<uint8_t> m_px;
};

std::string WorkDir()
{
    const char* base = std::getenv("TMPDIR");
    const std::string d = std::string(base ? base : "/tmp") + "/qov-xld-bench-" + std::to_string(::getpid());
    std::filesystem::create_directories(d);
    return d;
}

int32_t TypeOf(const benchmark::State& state) { return int32_t(state.range(0)); }
int BandsOf(const benchmark::State& state) { return int(state.range(1)); }
int64_t SourceBytes(const benchmark::State& state)
{
    return int64_t(kSide) * kSide * (TypeOf(state) == UINT16 ? 2 : 1) * BandsOf(state);
}

void BM_CreateLevelData(benchmark::State& state)
{
    RS::XRSFile ds;
    for (int b = 0; b < BandsOf(state); ++b)
        ds.AddBand(new MemoryRawBand(Pixels(TypeOf(state), b), TypeOf(state)));
    const std::string dir = WorkDir(), img = dir + "/img.raw", xld = dir + "/img.xld";
    for (auto _ : state) {
        XString err;
        if (!ds.CreateLevelData(img.c_str(), 3, &err, nullptr)) {
            state.SkipWithError(err.c_str());
            break;
        }
        state.PauseTiming();
        state.counters["file MB"] = double(std::filesystem::file_size(xld)) / 1e6;
        std::filesystem::remove(xld);
        state.ResumeTiming();
    }
    std::filesystem::remove_all(dir);
    state.SetBytesProcessed(state.iterations() * SourceBytes(state));
}

void BM_LevelDataSync(benchmark::State& state)
{
    const std::string dir = WorkDir(), img = dir + "/img.raw", xld = dir + "/img.xld", tmp = img + "_tmp";
    std::vector<char> bytes;
    {
        RS::XRSFile ds;
        for (int b = 0; b < BandsOf(state); ++b)
            ds.AddBand(new MemoryRawBand(Pixels(TypeOf(state), b), TypeOf(state)));
        XString err;
        if (!ds.CreateLevelData(img.c_str(), 3, &err, nullptr)) {
            state.SkipWithError(err.c_str());
            return;
        }
        std::ifstream in(xld, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        std::filesystem::remove(xld);
    }
    constexpr size_t kChunk = size_t(1) << 24;
    for (auto _ : state) {
        state.PauseTiming();
        XFile f;
        if (!f.Open(tmp.c_str(), XFile::modeCreateNew | XFile::modeReadWrite)) {
            state.SkipWithError("cannot create the file");
            break;
        }
        for (size_t at = 0; at < bytes.size(); at += kChunk)
            f.Write(bytes.data() + at, unsigned(std::min(kChunk, bytes.size() - at)));
        state.ResumeTiming();
        // What the creation does once the file is written.
        f.Flush();
        f.Close();
        if (!Platform::RenameNoReplace(tmp.c_str(), xld.c_str()) || !Platform::SyncFolderOf(xld.c_str())) {
            state.SkipWithError("cannot publish the file");
            break;
        }
        state.PauseTiming();
        std::filesystem::remove(xld);
        state.ResumeTiming();
    }
    state.counters["file MB"] = double(bytes.size()) / 1e6;
    std::filesystem::remove_all(dir);
}

void BM_GdalBuildOverviewsAverage(benchmark::State& state)
{
    GDALAllRegister();
    const std::string dir = WorkDir(), tif = dir + "/img.tif";
    const int n = BandsOf(state);
    const GDALDataType gt = TypeOf(state) == UINT16 ? GDT_UInt16 : GDT_Byte;
    {
        const char* opts[] = {"TILED=YES", "BLOCKXSIZE=256", "BLOCKYSIZE=256", "INTERLEAVE=BAND", nullptr};
        GDALDatasetH out = GDALCreate(GDALGetDriverByName("GTiff"), tif.c_str(), kSide, kSide, n, gt,
                                      const_cast<char**>(opts));
        if (!out) {
            state.SkipWithError("GDAL cannot create the GeoTIFF");
            return;
        }
        for (int b = 0; b < n; ++b) {
            std::vector<uint8_t> px = Pixels(TypeOf(state), b);
            if (GDALRasterIO(GDALGetRasterBand(out, b + 1), GF_Write, 0, 0, kSide, kSide, px.data(), kSide, kSide, gt,
                             0, 0) != CE_None)
                state.SkipWithError("GDAL cannot write the GeoTIFF");
        }
        GDALClose(out);
    }
    int levels[] = {2, 4, 8, 16};
    for (auto _ : state) {
        // Read-only: the overviews go into "img.tif.ovr", as `gdaladdo -ro`.
        GDALDatasetH ds = GDALOpen(tif.c_str(), GA_ReadOnly);
        if (!ds || GDALBuildOverviews(ds, "AVERAGE", 4, levels, 0, nullptr, nullptr, nullptr) != CE_None) {
            if (ds)
                GDALClose(ds);
            state.SkipWithError("GDALBuildOverviews failed");
            break;
        }
        GDALClose(ds);
        state.PauseTiming();
        state.counters["file MB"] = double(std::filesystem::file_size(tif + ".ovr")) / 1e6;
        std::filesystem::remove(tif + ".ovr");
        state.ResumeTiming();
    }
    std::filesystem::remove_all(dir);
    state.SetBytesProcessed(state.iterations() * SourceBytes(state));
}

}  // namespace

// Arguments: data type (3 UINT16, 1 UINT08), band count.
BENCHMARK(BM_CreateLevelData)->ArgNames({"type", "bands"})->Args({3, 1})->Args({1, 3})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LevelDataSync)->ArgNames({"type", "bands"})->Args({3, 1})->Args({1, 3})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GdalBuildOverviewsAverage)->ArgNames({"type", "bands"})->Args({3, 1})->Args({1, 3})->Unit(benchmark::kMillisecond)->UseRealTime();
