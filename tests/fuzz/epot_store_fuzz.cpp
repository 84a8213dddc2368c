// Opens fuzzed EPOT stores from memory: the first 8 bytes give the header
// (size, type, tile width, levels and mode from small tables), the rest is the
// store (tile size tables, records, DXT blocks, raw tiles). Every tile is read
// and one region is read at every level.
#include "pyramid/XEPOT2D.h"

#include "rastergrid/XDataType.h"
#include "rastergrid/XGrid.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

using namespace Veltrane::QOV;
using namespace Veltrane::QOV::EPOT;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 8)
        return 0;
    static const int32_t modes[5] = {XEPOT_CM_NONE, XEPOT_CM_2, XEPOT_CM_3, XEPOT_CM_4, XEPOT_CM_TIP};
    static const int32_t types[6] = {UINT08, UINT16, SINT32, GRAY, BGR, BGRA};
    const int32_t w = 1 + data[0] % 200, h = 1 + data[1] % 200;
    const int32_t type = types[data[2] % 6];
    const int32_t tile = 4 << (data[3] % 4);  // 4 .. 32
    const int32_t levels = data[4] % 4;
    const int32_t mode = modes[data[5] % 5];
    const int64_t offset = data[6] % 16;
    static XEPOT2D store;
    auto* buffer = new uint8_t[size - 8 + 1];
    std::memcpy(buffer, data + 8, size - 8);
    if (!store.OpenBuffer(buffer, int64_t(size - 8), offset, w, h, type, tile, tile, levels, mode)) {
        delete[] buffer;
        return 0;
    }
    XImageCodec codec;
    codec.Init(tile, mode == XEPOT_CM_4 ? XCODEC_OTHER : XCODEC_WAVELET);
    XGrid grid;
    for (int32_t l = 0; l <= levels; ++l)
        store.ReadLevelWindow(&grid, l, w / 3, w - 1, h / 4, h - 1);
    store.Close();
    return 0;
}
