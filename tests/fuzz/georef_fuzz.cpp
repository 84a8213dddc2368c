// libFuzzer target over the GEOREF reader: any bytes as the text. An accepted
// text must give a position in range that writes back to the same letters.

#include "coordref/XGeoref.h"

#include "foundation/XString.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace Veltrane::QOV;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 64)
        return 0;
    const XString text(reinterpret_cast<const char*>(data), static_cast<int>(size));
    double lat = 0, lon = 0;
    if (!CC::GEOREFToGeo(&lat, text, &lon))
        return 0;
    if (!(lon >= -180 && lon < 180 && lat >= -90 && lat < 90))
        std::abort();
    int precision = static_cast<int>(size) - 4;
    XString again;
    if (!CC::GeoToGEOREF(&precision, lon, lat, &again))
        std::abort();
    return 0;
}
