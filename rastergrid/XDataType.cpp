/*
 * Answers queries about a numeric cell type code from tables indexed by that code, with a switch
 * for the value ranges. IsCode guards the table lookups, so a code outside 0 to 33 yields 0 or an
 * empty string instead of reading past an array.
 */
#include "rastergrid/XDataType.h"

#include <cstring>

namespace Veltrane::QOV::Xfn {

namespace {

// A name's position is its code, so the order must match _XDATATYPE, as in kChannels and DATASIZE.
// GetDataTypeFromName searches this same table.
constexpr const char* kNames[34] = {
    "",        "UINT08",   "SINT08",   "UINT16",   "SINT16",   "UINT32",   "SINT32",
    "UINT64",  "SINT64",   "REAL32",   "REAL64",   "UINT08C",  "SINT08C",  "UINT16C",
    "SINT16C", "UINT32C",  "SINT32C",  "UINT64C",  "SINT64C",  "REAL32C",  "REAL64C",
    "GRAY",    "RGB",      "BGR",      "RGBA",     "BGRA",     "ARGB",     "ABGR",
    "RGB565",  "BGR565",   "RGBA5551", "BGRA5551", "ARGB1555", "ABGR1555"};

constexpr int kChannels[34] = {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2,
                               2, 2, 2, 2, 1, 3, 3, 4, 4, 4, 4, 3, 3, 4, 4, 4, 4};

// The single-precision 3.4e+38 widened to double.
constexpr double kReal32Limit = static_cast<double>(3.4e+38f);
// Rounding to float moves the limit slightly below the double 3.4e+38; the assertion pins the
// exact value that REAL32 cells are limited to.
static_assert(kReal32Limit == 3.3999999521443642e+38);

constexpr bool IsCode(int n) noexcept { return n >= 0 && n <= XDATATYPE_LAST; }

}  // namespace

int GetDataSize(int nDataType) noexcept { return IsCode(nDataType) ? DATASIZE[nDataType] : 0; }

int GetDataChannels(int nDataType) noexcept { return IsCode(nDataType) ? kChannels[nDataType] : 0; }

void GetDataTypeRange(int nDataType, double& dMin, double& dMax) noexcept
{
    switch (nDataType) {
    case UINT08: case UINT08C: dMin = 0; dMax = 255; break;
    case SINT08: case SINT08C: dMin = -128; dMax = 127; break;
    case UINT16: case UINT16C: dMin = 0; dMax = 65535; break;
    case SINT16: case SINT16C: dMin = -32768; dMax = 32767; break;
    case UINT32: case UINT32C: dMin = 0; dMax = 4294967295.0; break;
    case SINT32: case SINT32C: dMin = -2147483648.0; dMax = 2147483647.0; break;
    case REAL32: case REAL32C: dMin = -kReal32Limit; dMax = kReal32Limit; break;
    // NAN_REAL64 is a huge finite number, so these bounds still compare normally.
    default: dMin = -NAN_REAL64; dMax = NAN_REAL64; break;
    }
}

const char* GetDataTypeName(int nDataType) noexcept { return IsCode(nDataType) ? kNames[nDataType] : ""; }

int GetDataTypeFromName(const char* pszName) noexcept
{
    if (pszName == nullptr || *pszName == '\0') return 0;
    // Starts at 1 because entry 0 is the empty name of "no type".
    for (int n = 1; n <= XDATATYPE_LAST; ++n) {
        if (std::strcmp(kNames[n], pszName) == 0) return n;
    }
    return 0;
}

}  // namespace Veltrane::QOV::Xfn
