#pragma once
// Cell sizes converted between the units of two reference systems, the
// angular units the system names, and the names of its datum codes.

#include <cstdint>

#include "coordref/XSpatialReference.h"
#include "foundation/QOVDefs.h"
#include "foundation/XArray.h"
#include "foundation/XString.h"

namespace Veltrane::QOV::CC {

/// One angular unit: EPSG code and name (NUL-padded).
struct tagXAngularUnit {
    int32_t nCode;
    char szName[52];
};

inline constexpr int kAngularUnitCount = 4;
/// The unit name that marks angles written as packed DDD.MMSSss.
inline constexpr char kPackedDmsUnitName[] = "Degree Minute Second";

/// The four angular units: 9122 "Degree", 9101 "Radian", 9105 "Grad",
/// 9108 "Degree Minute Second" (static, read-only).
QOV_API const tagXAngularUnit* GetAngularUnitTable() noexcept;

/// Converts a cell size (*pSizeX, *pSizeY) from the source's units into the
/// target's at the position (y, x) of the target system (latitude or
/// northing first). Between a geographic and a projected system it goes
/// through metres per arc-second on WGS 84 at the position; where that is not
/// known (the position does not transform or lies out of range, or a length
/// is 0 or not finite) both sizes stay unchanged.
QOV_API void CalcResolutionBetweenSRS(XSpatialReference* pSource, XSpatialReference* pTarget, double y, double x,
                                      double* pSizeX, double* pSizeY);

/// Empties the array and appends the gcs.csv names of the datum codes 0..127
/// (index = datum code; codes without a system get the name of EPSG 0, "").
QOV_API void GetDatumNameList(XArray<XString>* pNames);

}  // namespace Veltrane::QOV::CC
