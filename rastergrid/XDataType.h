#pragma once
// Data-type codes of raster cells, their sizes, channels and value ranges, and
// the two no-value sentinels shared by every raster buffer.

#include "foundation/QOVDefs.h"

#include <cstdint>

namespace Veltrane::QOV {

/// Cell data-type code. Stored and passed as a signed 32-bit integer; 0 means
/// "no type" (an empty grid). Channels are exchanged in storage order, so RGB
/// and BGR (and the four 4-byte colour orders) are read and written alike.
enum _XDATATYPE : int32_t {
    UINT08 = 1,
    SINT08 = 2,
    UINT16 = 3,
    SINT16 = 4,
    UINT32 = 5,
    SINT32 = 6,
    UINT64 = 7,
    SINT64 = 8,
    REAL32 = 9,
    REAL64 = 10,
    UINT08C = 11,  ///< complex: real part, then imaginary part
    SINT08C = 12,
    UINT16C = 13,
    SINT16C = 14,
    UINT32C = 15,
    SINT32C = 16,
    UINT64C = 17,
    SINT64C = 18,
    REAL32C = 19,
    REAL64C = 20,
    GRAY = 21,
    RGB = 22,
    BGR = 23,
    RGBA = 24,
    BGRA = 25,
    ARGB = 26,
    ABGR = 27,
    RGB565 = 28,    ///< one little-endian 16-bit word, 5-6-5 from bit 15 down
    BGR565 = 29,
    RGBA5551 = 30,  ///< 5-5-5-1
    BGRA5551 = 31,
    ARGB1555 = 32,  ///< 1-5-5-5
    ABGR1555 = 33,
};

/// Highest valid data-type code.
inline constexpr int32_t XDATATYPE_LAST = 33;

/// Bytes per element, indexed by code 0..33. Index only with a checked code;
/// Xfn::GetDataSize is the safe form.
inline constexpr int DATASIZE[34] = {0, 1, 1, 2, 2, 4, 4, 8, 8, 4, 8, 2, 2, 4, 4, 8, 8,
                                     16, 16, 8, 16, 1, 3, 3, 4, 4, 4, 4, 2, 2, 2, 2, 2, 2};

// NAN_REAL64 and NAN_REAL32, the no-value sentinels, come from foundation/QOVDefs.h.

namespace Xfn {

/// Bytes per element of a code; 0 for code 0 and for codes outside 0..33.
QOV_API int GetDataSize(int nDataType) noexcept;

/// Number of channels an element of the code carries (1 for the real types and
/// GRAY, 2 for the complex ones, 3 or 4 for colours); 0 for an unknown code.
QOV_API int GetDataChannels(int nDataType) noexcept;

/// The range values of the code are limited to on writing. Codes without a
/// range of their own (64-bit integers, REAL64, colours, unknown codes) give
/// -1.7e+308 .. 1.7e+308.
QOV_API void GetDataTypeRange(int nDataType, double& dMin, double& dMax) noexcept;

/// The code's name as written in text ("UINT08", "RGB565", ...); "" for code 0
/// and unknown codes. The pointer refers to static storage.
QOV_API const char* GetDataTypeName(int nDataType) noexcept;

/// The code whose name is `pszName` (exact spelling), 0 when none (or null).
QOV_API int GetDataTypeFromName(const char* pszName) noexcept;

}  // namespace Xfn

}  // namespace Veltrane::QOV
