#pragma once
// The system's own projection and datum codes beside their EPSG codes, and
// the EPSG projection methods with their parameters: read-only tables shared
// by the coordinate module and the conversion driver.

#include <cstdint>

#include "foundation/QOVDefs.h"

namespace Veltrane::QOV::CC {

/// One row of the projection-code or the datum-code table.
struct tagXCodePair {
    int32_t nCode;  ///< the system's own code
    int32_t nEPSG;  ///< the EPSG code; 0 marks a code without equivalent
};

/// One EPSG projection method; a record with code 0 ends the table.
struct tagXProjectionMethod {
    int32_t nCode;                 ///< EPSG coordinate-operation method code
    char szName[52];               ///< NUL-padded
    int32_t nParamCount;           ///< 0 to 7
    int32_t anParamCode[7];        ///< EPSG parameter codes, 0 beyond the count
    int32_t anParamUnit[7];        ///< EPSG unit-of-measure codes, 0 beyond the count
    char aszParamName[7][30];      ///< NUL-padded, empty beyond the count
};

inline constexpr int kProjectionCodeRows = 416;  ///< (0, 4326), codes 2..415, (0, 0)
inline constexpr int kDatumCodeRows = 127;       ///< datum codes 0..126
inline constexpr int kProjectionMethodRecords = 25;  ///< the last is the end marker
inline constexpr int kProjectionCodeCount = 416;     ///< projection codes 0..415

/// The EPSG code of a projection code: 0 gives 4326, 1 (UTM) 32700, others
/// the first table row holding the code; 0 when none.
QOV_API int32_t ProjectionCodeToEPSG(int32_t nCode) noexcept;
/// The EPSG code of the geographic system of a datum code; 0 when none.
QOV_API int32_t DatumCodeToGCS(int32_t nDatum) noexcept;
/// The first of the 25 projection-method records (static, read-only).
QOV_API const tagXProjectionMethod* GetProjectionMethodTable() noexcept;
/// The 416 rows of the projection-code table and the 127 of the datum-code
/// table, for inverse lookups.
QOV_API const tagXCodePair* GetProjectionCodeTable() noexcept;
QOV_API const tagXCodePair* GetDatumCodeTable() noexcept;
/// Inverse lookups, first matching row; -1 when no row holds the EPSG code
/// (0 is never matched).
QOV_API int32_t EPSGToProjectionCode(int32_t nEPSG) noexcept;
QOV_API int32_t GCSToDatumCode(int32_t nEPSG) noexcept;

}  // namespace Veltrane::QOV::CC
