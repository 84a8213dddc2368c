// Feeds arbitrary tile records, detail records, integer lists and DXT tiles to
// the EPOT tile codec. The first byte picks the tile size and the decoder; the
// rest is the record as a store would read it from a file.
#include "pyramid/XImageCodec.h"

#include "rastergrid/XDataType.h"

#include <cstddef>
#include <cstdint>
#include <vector>

using namespace Veltrane::QOV;
using namespace Veltrane::QOV::EPOT;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    static XImageCodec wavelet;
    static XImageCodec dxt;
    const uint8_t control = data[0];
    const int32_t n = 4 << (control & 3);  // 4 .. 32
    // The record lies in its own heap block so that a read past it is caught.
    const std::vector<uint8_t> record(data + 1, data + size);
    const int32_t types[6] = {UINT08, SINT08, UINT16, SINT16, UINT32, SINT32};
    switch ((control >> 2) & 3) {
    case 0: {
        wavelet.Init(n, XCODEC_WAVELET);
        int32_t* plane = nullptr;
        wavelet.DecodeTileRecord(record.data(), int64_t(record.size()), &plane, types[(control >> 4) % 6]);
        break;
    }
    case 1: {
        wavelet.Init(n, XCODEC_WAVELET);
        int32_t* plane = nullptr;
        if (wavelet.DecodeDetailRecord(record.data(), int64_t(record.size()), &plane))
            wavelet.InverseOneLevel(plane);
        break;
    }
    case 2: {
        wavelet.Init(n, XCODEC_WAVELET);
        int32_t bits;
        int8_t top;
        if (XImageCodec::ReadRecordHead(record.data(), int64_t(record.size()), bits, top)) {
            std::vector<int32_t> values(size_t(control >> 4) * 37 + 1);
            wavelet.UnpackInts(record.data() + 5, bits, top, values.data(), int32_t(values.size()));
        }
        break;
    }
    default: {
        dxt.Init(n, XCODEC_OTHER);
        if (record.size() >= dxt.GetDXTTileSize()) {
            uint8_t* pixels = nullptr;
            const int32_t layouts[4] = {UINT08, GRAY, BGR, BGRA};
            dxt.DecodeTileDXT(record.data(), layouts[(control >> 4) & 3], &pixels);
        }
        break;
    }
    }
    return 0;
}
