#pragma once
// The 256-entry byte tables through which a composite channel maps its cut
// value (0..255) to the displayed value: contrast stretches and gamma.
// Pure builders: no state, no lock, nothing allocated.

#include "foundation/QOVDefs.h"
#include "foundation/XList.h"

#include <cstdint>

namespace Veltrane::QOV::RS {

/// Stretch type codes of MakeStretchLUT (and of the composite, which adds 8).
enum eXStretchType : int32_t {
    XSTRETCH_LINEAR = 1,
    XSTRETCH_CONTROL_POINTS = 2,
    XSTRETCH_LOG = 3,
    XSTRETCH_SQUARE = 4,
    XSTRETCH_EQUALIZE = 5,
    XSTRETCH_NORMAL = 6,
    XSTRETCH_SQRT = 7,
    XSTRETCH_GAMMA = 8,
};

/// Fills table[0..255] for stretch types 1-7 from the output range low..high
/// (high below low inverts; every entry is clamped to the range). Type 2 takes
/// the list's two-byte records {input, output} in list order (null or empty:
/// linear only); types 5 and 6 take 256 bin counts and leave the table as it
/// was without a histogram or when every bin is 0. Other types leave the table.
QOV_API void MakeStretchLUT(int type, uint8_t* table, uint8_t low, uint8_t high, const XList<void*>* pPoints,
                            const uint64_t* pHistogram) noexcept;

/// Entries 0..254 = trunc(255 (i/255)^gamma); entry 255 is not written. A
/// negative or non-finite gamma leaves the table as it was.
QOV_API void MakeGammaLUT(double gamma, uint8_t* table) noexcept;

}  // namespace Veltrane::QOV::RS
