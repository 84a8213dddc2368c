// Fuzzed EPOT stores read through a pyramid-backed band: the first 8 bytes
// give the header (as epot_store_fuzz: size, type, tile width, levels, mode),
// a window and a no-data value; the rest is the store. The band reads the
// window at every level, computes its statistics in small chunks, samples a
// profile and the whole band's statistics.
#include "foundation/XfnSystem.h"
#include "pyramid/XEPOTLayout.h"
#include "raster/XDMBandEPOT.h"

#include "rastergrid/XDataType.h"
#include "rastergrid/XGrid.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

using namespace Veltrane::QOV;
using namespace Veltrane::QOV::EPOT;

namespace {

// Little memory: statistics chunks of a few rows, every read releases its cache.
bool SmallMemory(Xfn::tagXMemoryStatus* p)
{
    p->ullTotalPhys = 1 << 20;
    p->ullAvailPhys = 1 << 14;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 8)
        return 0;
    static const bool probe = (Xfn::SetMemoryStatusProbe(&SmallMemory), true);
    (void)probe;
    static const int32_t modes[5] = {XEPOT_CM_NONE, XEPOT_CM_2, XEPOT_CM_3, XEPOT_CM_4, XEPOT_CM_TIP};
    static const int32_t types[6] = {UINT08, UINT16, SINT32, GRAY, BGR, BGRA};
    const int32_t w = 1 + data[0] % 200, h = 1 + data[1] % 200;
    const int32_t type = types[data[2] % 6];
    const int32_t tile = 4 << (data[3] % 4);  // 4 .. 32
    const int32_t levels = data[4] % 4;
    const int32_t mode = modes[data[5] % 5];
    const int32_t x0 = data[6] % w, y0 = (data[6] >> 4) % h;
    static RS::XDMBandEPOT band;
    auto* buffer = new uint8_t[size - 8 + 1];
    std::memcpy(buffer, data + 8, size - 8);
    if (!band.OpenBuffer(buffer, int64_t(size - 8), w, h, type, tile, tile, levels, mode)) {
        delete[] buffer;
        return 0;
    }
    band.SetNoDataValue(double(data[7]));
    XGrid grid;
    double mn, mx, mean, sd;
    int64_t hist[256];
    for (int32_t l = -1; l <= levels + 1; ++l) {
        band.ReadSubset(&grid, l, x0, w - 1, y0, h - 1);
        band.ComputeSubsetStatistics(l, x0, w - 1, y0, h - 1, mn, mx, mean, sd, hist);
    }
    band.GetPixelValue(x0, y0);
    band.GetProfile(&grid, 0, 0, w - 1, h - 1, 2 + data[7] % 40, true);
    band.ComputeStatistics(true);
    band.GetEPOT().Close();
    return 0;
}
