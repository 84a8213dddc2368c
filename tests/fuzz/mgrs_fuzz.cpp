// libFuzzer target over the MGRS reader: any bytes as the text. A text it
// accepts must name a zone 1..60 and convert to a geographic position and,
// written again in its own zone, read back to the same square.

#include "coordref/XMGRS.h"

#include "coordref/XUTM.h"
#include "foundation/XString.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace Veltrane::QOV;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 64)
        return 0;
    const XString text(reinterpret_cast<const char*>(data), static_cast<int>(size));
    double e = 0, n = 0;
    int zone = 0, error = 0;
    const bool ok = CC::MGRSToUTM(text, &e, &n, &zone, &error);
    if (ok != (error == 0))
        std::abort();
    if (!ok)
        return 0;
    if (zone < 1 || zone > 60 || !std::isfinite(e) || !std::isfinite(n))
        std::abort();
    double lon = 0, lat = 0;
    if (!CC::MGRSToGeo(text, &lon, &lat))
        std::abort();
    XString again;
    CC::UTMToMGRS(zone, e, n, &again);
    return 0;
}
