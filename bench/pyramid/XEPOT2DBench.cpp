// Region reads of 2048 x 2048 8-bit stores at levels 0 and 2, warm (tiles in
// the factory) and cold (store reopened, factory emptied of it), with 1..N
// workers, in modes 100 (raw), 2 (wavelet) and 4 (DXT1), beside GDAL reading the
// same pixels from tiled GeoTIFFs with overviews made by gdal_translate and
// gdaladdo -r average (uncompressed beside 100, DEFLATE beside 2); and the
// writers' speed per mode.
#include "pyramid/XEPOT2D.h"
#include "pyramid/XEPOTWriters.h"

#include "foundation/XFile.h"
#include "rastergrid/XDataType.h"
#include "rastergrid/XGrid.h"
#include "tests/support/TestTemp.h"

#include <benchmark/benchmark.h>
#include <gdal.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Veltrane::QOV;
using namespace Veltrane::QOV::EPOT;

constexpr int32_t SIDE = 2048;
// 2048 / 256 gives 8 x 8 = 64 tiles at level 0; at level 2 the image is 512 pixels wide and takes
// 2 x 2 tiles. The GeoTIFF block size in GdalFile is set to the same 256.
constexpr int32_t TILE = 256;

std::string Dir()
{
    static const std::string dir = [] {
        std::string d = (QovTest::TempRoot() / "qov-epot-bench").string();
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

const std::vector<uint8_t>& Pixels()
{
    // A smooth pattern plus noise of 0 to 4, wrapped to 8 bits, so the codecs get neither flat nor
    // purely random data. At x = 300, y = 100 the sum is 100 + 20 + 30 = 150, and the noise makes
    // it 150 to 154.
    static const std::vector<uint8_t> px = [] {
        std::vector<uint8_t> p(size_t(SIDE) * SIDE);
        std::mt19937 rng(1);
        for (int32_t y = 0; y < SIDE; ++y)
            for (int32_t x = 0; x < SIDE; ++x)
                p[size_t(y) * SIDE + x] = uint8_t((x / 3 + y / 5 + (x * y) / 997) + rng() % 5);
        return p;
    }();
    return px;
}

// One file a mode, written once per run.
struct Stored {
    // Empty means the store has not been made yet; Store() tests this to decide whether to build
    // it.
    std::string path;
    int32_t mode = 0;
    int32_t type = UINT08;
    // Levels 0, 1 and 2, with sides of 2048, 1024 and 512 pixels.
    int32_t levels = 3;
};

// Builds the file for a mode on the first request and afterwards returns the remembered entry. The
// slots are 0 for raw, 1 for wavelet and 2 for any other mode, so a further mode would need a slot
// of its own.
const Stored& Store(int32_t mode)
{
    static Stored stores[3];
    const int k = mode == XEPOT_CM_TIP ? 0 : mode == XEPOT_CM_2 ? 1 : 2;
    Stored& s = stores[k];
    if (!s.path.empty())
        return s;
    s.mode = mode;
    // The DXT store is typed GRAY, and the readers must open it with the same type, which is why
    // it is kept in the entry.
    s.type = mode == XEPOT_CM_4 ? int32_t(GRAY) : int32_t(UINT08);
    s.path = Dir() + "/store" + std::to_string(mode) + ".epot";
    XEPOT2D src;
    // The raw store is created with its three levels, since its tiles are copied to the file as
    // they stand. For the other modes the source has no pyramid, and the writer is told how many
    // levels to make.
    src.Create(mode == XEPOT_CM_TIP ? XEPOT_CM_TIP : XEPOT_CM_NONE, SIDE, SIDE, s.type, TILE, TILE,
               mode == XEPOT_CM_TIP ? s.levels : 0);
    src.WriteWindow(Pixels().data(), 0, SIDE - 1, 0, SIDE - 1, true);
    XFile out;
    if (!out.Open(s.path.c_str(), XFile::modeCreate | XFile::modeReadWrite))
        return s;  // the readers then find no store
    if (mode == XEPOT_CM_TIP) {
        const int64_t total = src.GetTotalSize();
        // The whole image is put together in memory, each tile at the offset the store reports for
        // it, so the order of the tiles does not matter. Bytes that no tile covers stay zero.
        std::vector<uint8_t> bytes(static_cast<size_t>(total), 0);
        for (int32_t n = 0; n < src.GetTileCount(); ++n) {
            int64_t offset, size;
            src.GetTileOffset(n, offset, size);
            XEPOTtile t;
            src.LoadTile(n, &t, nullptr);
            std::memcpy(&bytes[size_t(offset)], t.m_pBuffer, size_t(size));
        }
        out.Write(bytes.data(), unsigned(bytes.size()));
    } else if (mode == XEPOT_CM_2) {
        WritePyramidWaveletFromStore(&src, &out, 0, TILE, s.levels, 1.0, nullptr);
    } else {
        WritePyramidDXTFromStore(&src, &out, 0, TILE, s.levels, nullptr);
    }
    return s;
}

void BM_EpotRegion(benchmark::State& state)
{
    const int32_t mode = int32_t(state.range(0)), level = int32_t(state.range(1));
    const bool cold = state.range(2) != 0;
    const int workers = int(state.range(3));
    const Stored& s = Store(mode);
    // Declared before the store, so it is destroyed after it; the store is opened on a pointer to
    // this file.
    XFile file;
    if (!file.Open(s.path.c_str(), XFile::modeRead)) {
        state.SkipWithError("the store did not open");
        return;
    }
    auto store = std::make_unique<XEPOT2D>();
    // The sizes, type, level count and mode repeat what Store() used when writing.
    store->OpenFile(&file, 0, SIDE, SIDE, s.type, TILE, TILE, s.levels, mode);
    store->SetThreadCount(workers);
    XGrid grid;
    // An untimed first read of the same window, so the timed passes find the tiles already loaded.
    if (!cold)
        store->ReadLevelWindow(&grid, level, 0, SIDE - 1, 0, SIDE - 1);  // tiles into the factory
    for (auto _ : state) {
        // Closing and reopening are kept out of the time. Cold refers to the store's own tiles;
        // nothing here empties the operating system's file cache.
        if (cold) {
            state.PauseTiming();
            store->Close();
            store->OpenFile(&file, 0, SIDE, SIDE, s.type, TILE, TILE, s.levels, mode);
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(store->ReadLevelWindow(&grid, level, 0, SIDE - 1, 0, SIDE - 1));
    }
    // Counts the pixels of the level read, one byte each: 2048 * 2048 = 4194304 at level 0 and 512
    // * 512 = 262144 at level 2.
    const double bytes = double(SIDE >> level) * double(SIDE >> level);
    state.counters["MB/s"] = benchmark::Counter(bytes * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
    state.SetLabel(std::string(mode == XEPOT_CM_TIP ? "raw" : mode == XEPOT_CM_2 ? "wavelet" : "dxt") +
                   (cold ? " cold" : " warm"));
}

// GDAL beside: a tiled GeoTIFF with averaged overviews.
std::string GdalFile(bool deflate)
{
    // One remembered path for each variant. A failed command clears it again, so the caller sees
    // an empty string and a later call tries once more.
    static std::string files[2];
    std::string& f = files[deflate ? 1 : 0];
    if (!f.empty())
        return f;
    const std::string raw = Dir() + "/pixels.raw";
    FILE* out = std::fopen(raw.c_str(), "wb");
    std::fwrite(Pixels().data(), 1, Pixels().size(), out);
    std::fclose(out);
    // GDAL reads the raw pixels through this ENVI header beside them. Data type 1 is unsigned
    // 8-bit, and samples and lines must match the size of the raw file.
    const std::string hdr = Dir() + "/pixels.hdr";
    FILE* h = std::fopen(hdr.c_str(), "w");
    std::fprintf(h, "ENVI\nsamples = %d\nlines = %d\nbands = 1\nheader offset = 0\nfile type = ENVI Standard\n"
                    "data type = 1\ninterleave = bsq\nbyte order = 0\n", SIDE, SIDE);
    // Both files must be closed before the command runs, or gdal_translate could find them
    // incomplete.
    std::fclose(h);
    f = Dir() + (deflate ? "/pixels-deflate.tif" : "/pixels.tif");
    // The overview factors 2 and 4 give sides of 1024 and 512, matching levels 1 and 2 of the
    // stores. With && gdaladdo runs only if the translation succeeded, and the exit status covers
    // both.
    const std::string cmd = "gdal_translate -q -of GTiff -co TILED=YES -co BLOCKXSIZE=256 -co BLOCKYSIZE=256 " +
                            std::string(deflate ? "-co COMPRESS=DEFLATE " : "") + "'" + raw + "' '" + f +
                            "' && gdaladdo -q -r average '" + f + "' 2 4";
    if (std::system(cmd.c_str()) != 0)
        f.clear();
    return f;
}

void BM_GdalRegion(benchmark::State& state)
{
    const bool deflate = state.range(0) != 0;
    const int level = int(state.range(1));
    const bool cold = state.range(2) != 0;
    const std::string path = GdalFile(deflate);
    if (path.empty()) {
        state.SkipWithError("gdal_translate or gdaladdo failed");
        return;
    }
    GDALAllRegister();
    std::vector<uint8_t> buf(size_t(SIDE >> level) * size_t(SIDE >> level));
    GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            // Closing the dataset drops the blocks GDAL has cached for it, so the next read has to
            // fetch and decode them again.
            GDALClose(ds);
            ds = GDALOpen(path.c_str(), GA_ReadOnly);
            state.ResumeTiming();
        }
        // Fetched on each pass because a cold pass reopens the dataset, which makes earlier band
        // handles invalid. Overview 0 is the half-size image and overview 1 the quarter-size one.
        GDALRasterBandH band = GDALGetRasterBand(ds, 1);
        if (level > 0)
            band = GDALGetOverview(band, level == 1 ? 0 : 1);
        // The buffer has the same size as the region, so GDAL copies without resampling; the two
        // zeros ask for tightly packed pixels and rows.
        benchmark::DoNotOptimize(GDALRasterIO(band, GF_Read, 0, 0, SIDE >> level, SIDE >> level, buf.data(),
                                              SIDE >> level, SIDE >> level, GDT_Byte, 0, 0));
    }
    GDALClose(ds);
    state.counters["MB/s"] =
        benchmark::Counter(double(buf.size()) * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
    state.SetLabel(std::string(deflate ? "GeoTIFF deflate" : "GeoTIFF") + (cold ? " cold" : " warm"));
}

// Registers 3 modes * 2 levels * 2 cache states * 3 worker counts = 36 rows, with arguments in the
// order BM_EpotRegion reads them. On a machine with four hardware threads the last worker count
// repeats the second.
void EpotArgs(benchmark::internal::Benchmark* b)
{
    const int n = int(std::thread::hardware_concurrency());
    for (int mode : {int(XEPOT_CM_TIP), int(XEPOT_CM_2), int(XEPOT_CM_4)})
        for (int level : {0, 2})
            for (int cold : {0, 1})
                for (int workers : {1, 4, n})
                    b->Args({mode, level, cold, workers});
}
BENCHMARK(BM_EpotRegion)->Apply(EpotArgs)->UseRealTime()->Unit(benchmark::kMillisecond);
// Arguments are deflate, level and cold, which gives 8 rows. There is no worker count on this
// side.
BENCHMARK(BM_GdalRegion)
    ->ArgsProduct({{0, 1}, {0, 2}, {0, 1}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_Writer(benchmark::State& state)
{
    const int32_t mode = int32_t(state.range(0));
    const int32_t type = mode == XEPOT_CM_4 ? int32_t(GRAY) : int32_t(UINT08);
    // The source is filled once before the loop and has no pyramid, so each timed pass includes
    // making the levels as well as encoding them.
    XEPOT2D src;
    src.Create(XEPOT_CM_NONE, SIDE, SIDE, type, TILE, TILE, 0);
    src.WriteWindow(Pixels().data(), 0, SIDE - 1, 0, SIDE - 1, false);
    const std::string path = Dir() + "/written.epot";
    XFile out;
    if (!out.Open(path.c_str(), XFile::modeCreate | XFile::modeReadWrite)) {
        state.SkipWithError("the output did not open");
        return;
    }
    for (auto _ : state) {
        const int64_t n = mode == XEPOT_CM_2   ? WritePyramidWaveletFromStore(&src, &out, 0, TILE, 3, 1.0, nullptr)
                          : mode == XEPOT_CM_3 ? WritePyramidProgressiveFromStore(&src, &out, 0, TILE, 3, 1.0, nullptr)
                                               : WritePyramidDXTFromStore(&src, &out, 0, TILE, 3, nullptr);
        benchmark::DoNotOptimize(n);
    }
    // Counts only the level 0 input, 4194304 bytes a pass, and neither the smaller levels nor the
    // size of the output. 100 passes in 2 seconds would show as about 209.7 MB/s.
    state.counters["MB/s"] =
        benchmark::Counter(double(SIDE) * SIDE * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
    state.SetLabel(mode == XEPOT_CM_2 ? "wavelet" : mode == XEPOT_CM_3 ? "progressive" : "dxt");
}
BENCHMARK(BM_Writer)->Arg(XEPOT_CM_2)->Arg(XEPOT_CM_3)->Arg(XEPOT_CM_4)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
