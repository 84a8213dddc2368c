#pragma once
// Lookups in the EPSG tables pcs.csv (projected systems) and gcs.csv
// (geographic systems), read through the conversion driver. Without the
// driver each gives its fixed result: 0, an empty name, untouched arrays.

#include <cstdint>

#include "coordref/XEPSGTables.h"
#include "foundation/QOVDefs.h"
#include "foundation/XArray.h"
#include "foundation/XString.h"

namespace Veltrane::QOV::CC {

/// Appends the values of a pcs.csv column in record order; the count
/// appended, 0 for an unknown column or without the driver.
QOV_API int32_t GetPCSColumnCSV(const char* pszColumn, XArray<XString>* pValues);
/// Appends the fields of the first record of the file whose
/// "COORD_REF_SYS_CODE" equals the code text; the count appended, 0 when none.
QOV_API int32_t GetRecordByCodeCSV(const char* pszFile, const char* pszCode, XArray<XString>* pFields);
/// The driver's index and transformation-info entries passed through; 0
/// without the driver.
QOV_API int32_t GetIndexCSV(int32_t a, int32_t b, int32_t c);
QOV_API int32_t GetProjTRFInfo(int32_t a, int32_t b);
/// The name of an EPSG system from pcs.csv, else from gcs.csv, else "".
QOV_API XString GetCRSNameByCode(int32_t nEPSG);
/// The name of an EPSG geographic system from gcs.csv, else "".
QOV_API XString GetGCSNameByCode(int32_t nEPSG);
/// One name (and, when pDatums is given, one datum code) per projection code
/// 0..415, in code order: 416 entries always. Codes without an EPSG system in
/// pcs.csv give "unsupported" and datum code 118 (WGS 84).
QOV_API void GetProjectionNameList(XArray<XString>* pNames, XArray<int>* pDatums);

}  // namespace Veltrane::QOV::CC
