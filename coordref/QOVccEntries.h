#pragma once
// The conversion driver's 201 entry points in table order, as one list that
// the binder (XQOVccGlobal) and the driver both expand:
//   QOVCC_ENTRY(result type, export name, parameter list)
// Driver objects are opaque handles (void*); 32-bit values are int32_t; texts
// the driver hands out through char** are malloc'd (the caller frees them),
// except the unit names of eXSRef_GetLinearUnits, eXSRef_GetTargetLinearUnits,
// eXSRef_GetAngularUnits and eXSRef_GetPrimeMeridian: the driver's own text,
// valid while the reference is unchanged, never freed. The parameter array of
// eXSRef_exportToUSGS is malloc'd (the caller frees it).
// The list is kept free of includes so that it can be expanded anywhere;
// expanders include <cstdint> and foundation/XString.h and foundation/XArray.h.

// The CSV entries (the EPSG tables of the resource folder handed to
// eQOVccHandleInitialize; bare file names only, each file parsed once):
//   eQOVccGetColomnCSV(file, column, values): appends the column's values in
//     record order ("" where a row is short); the count appended, 0 and the
//     array untouched for an unknown file or column.
//   eQOVccGetRecordCSV(file, key column, key text, fields): appends the
//     fields of the first record whose key column equals the text, padded to
//     the header's width; the count appended, 0 when none.
// The VLT entries, over the projection-code and datum-code tables
// (coordref/XEPSGTables.h); results are OGR error codes (0 success):
//   importFromOldVLT(h, projection code, datum code, zone, north flag, unit):
//     projection 0: the geographic system DatumCodeToGCS(datum); 1: UTM zone
//     1..60 on it, north when the flag is non-zero; 2..415: the EPSG system
//     ProjectionCodeToEPSG(projection) with its own datum (datum not used).
//     unit: an EPSG linear unit code (9001 metre) for projections 1..415.
//     A code without EPSG value, a datum without a system, a zone outside
//     1..60 or an unknown unit fails; the previous definition stays.
//   importFromVLT(h, projection, datum, zone, unit, seven values): as the old
//     form with the hemisphere in the zone's sign (negative: south); the seven
//     values are not used; 4 for a projection code outside 0..415.
//   exportToPcsVLT(h, &projection, &datum, &zone, &north, &unit): the inverse
//     lookups, first matching row: geographic 0 (unit: the angular unit's
//     code); a system of the projection table its code (zone and north 0,
//     datum -1 when its geographic system has no datum code); else a UTM
//     zone 1. Outputs written only on success; 4 when there is no such form.
//   exportToGcsVLT(h, &datum, &angular unit code, &prime meridian code).

// clang-format off
#define QOVCC_MODULE_ENTRIES(QOVCC_ENTRY) \
    QOVCC_ENTRY(void*, eQOVccCreateCoordTrans, (void* hSource, void* hTarget)) \
    QOVCC_ENTRY(int32_t, eQOVccGetColomnCSV, (const char* pszFile, const char* pszColumn, ::Veltrane::QOV::XArray<::Veltrane::QOV::XString>* pValues)) \
    QOVCC_ENTRY(int32_t, eQOVccGetRecordCSV, (const char* pszFile, const char* pszKeyColumn, const char* pszKeyValue, ::Veltrane::QOV::XArray<::Veltrane::QOV::XString>* pFields)) \
    QOVCC_ENTRY(int32_t, eQOVccGetIndexCSV, (int32_t a, int32_t b, int32_t c)) \
    QOVCC_ENTRY(int32_t, eQOVccGetProjTRFInfo, (int32_t a, int32_t b)) \
    QOVCC_ENTRY(int32_t, eQOVccHandleInitialize, (::Veltrane::QOV::XString strResourcePath, ::Veltrane::QOV::XString* pError)) \
    QOVCC_ENTRY(void, eQOVccHandleUnInitialize, ())

#define QOVCC_NODE_ENTRIES(QOVCC_ENTRY) \
    QOVCC_ENTRY(void*, eXSRSNode_Create, (const char* pszValue)) \
    QOVCC_ENTRY(void, eXSRSNode_Destory, (void* hNode)) \
    QOVCC_ENTRY(int32_t, eXSRSNode_IsLeafNode, (void* hNode)) \
    QOVCC_ENTRY(int32_t, eXSRSNode_GetChildCount, (void* hNode)) \
    QOVCC_ENTRY(void*, eXSRSNode_GetChild, (void* hNode, int32_t iChild)) \
    QOVCC_ENTRY(void*, eXSRSNode_GetNode, (void* hNode, const char* pszName)) \
    QOVCC_ENTRY(void, eXSRSNode_InsertChild, (void* hNode, void* hChild, int32_t iPos)) \
    QOVCC_ENTRY(void, eXSRSNode_AddChild, (void* hNode, void* hChild)) \
    QOVCC_ENTRY(int32_t, eXSRSNode_FindChild, (void* hNode, const char* pszName)) \
    QOVCC_ENTRY(void, eXSRSNode_DestroyChild, (void* hNode, int32_t iChild)) \
    QOVCC_ENTRY(void, eXSRSNode_ClearChildren, (void* hNode)) \
    QOVCC_ENTRY(void, eXSRSNode_StripNodes, (void* hNode, const char* pszName)) \
    QOVCC_ENTRY(const char*, eXSRSNode_GetValue, (void* hNode)) \
    QOVCC_ENTRY(void, eXSRSNode_SetValue, (void* hNode, const char* pszValue)) \
    QOVCC_ENTRY(void, eXSRSNode_MakeValueSafe, (void* hNode)) \
    QOVCC_ENTRY(int32_t, eXSRSNode_FixupOrdering, (void* hNode)) \
    QOVCC_ENTRY(void*, eXSRSNode_Clone, (void* hNode)) \
    QOVCC_ENTRY(int32_t, eXSRSNode_importFromWkt, (void* hNode, char** ppszInput)) \
    QOVCC_ENTRY(int32_t, eXSRSNode_exportToWkt, (void* hNode, char** ppszResult)) \
    QOVCC_ENTRY(int32_t, eXSRSNode_exportToPrettyWkt, (void* hNode, char** ppszResult, int32_t nDepth)) \
    QOVCC_ENTRY(int32_t, eXSRSNode_applyRemapper, (void* hNode, const char* pszNode, char** papszSrc, char** papszDst, int32_t nStep, int32_t bChildOfHit))

#define QOVCC_SREF_ENTRIES_1(QOVCC_ENTRY) \
    QOVCC_ENTRY(void*, eXSRef_Create, (const char* pszWkt)) \
    QOVCC_ENTRY(void*, eXSRef_Create2, (void* hOther)) \
    QOVCC_ENTRY(void, eXSRef_Destory, (void* h)) \
    QOVCC_ENTRY(void, eXSRef_Clear, (void* h)) \
    QOVCC_ENTRY(void, eXSRef_DestroySpatialReference, (void* h)) \
    QOVCC_ENTRY(void, eXSRef_SetCoordType, (void* h, int32_t nType)) \
    QOVCC_ENTRY(int32_t, eXSRef_GetCoordType, (void* h)) \
    QOVCC_ENTRY(int32_t, eXSRef_Reference, (void* h)) \
    QOVCC_ENTRY(int32_t, eXSRef_Dereference, (void* h)) \
    QOVCC_ENTRY(int32_t, eXSRef_GetReferenceCount, (void* h)) \
    QOVCC_ENTRY(void, eXSRef_Release, (void* h)) \
    QOVCC_ENTRY(void*, eXSRef_Clone, (void* h)) \
    QOVCC_ENTRY(void*, eXSRef_CloneGeogCS, (void* h)) \
    QOVCC_ENTRY(void, eXSRef_dumpReadable, (void* h)) \
    QOVCC_ENTRY(int32_t, eXSRef_exportToWkt, (void* h, char** ppszResult)) \
    QOVCC_ENTRY(int32_t, eXSRef_exportToPrettyWkt, (void* h, char** ppszResult, int32_t bSimplify)) \
    QOVCC_ENTRY(int32_t, eXSRef_exportToProj4, (void* h, char** ppszResult)) \
    QOVCC_ENTRY(int32_t, eXSRef_exportToPCI, (void* h, char** ppszProj, char** ppszUnits, double** ppadfParms)) \
    QOVCC_ENTRY(int32_t, eXSRef_exportToUSGS, (void* h, int32_t* piProjSys, int32_t* piZone, double** ppadfParms, int32_t* piDatum)) \
    QOVCC_ENTRY(int32_t, eXSRef_exportToXML, (void* h, char** ppszResult, const char* pszDialect)) \
    QOVCC_ENTRY(int32_t, eXSRef_exportToPanorama, (void* h, int32_t* piProjSys, int32_t* piDatum, int32_t* piEllips, int32_t* piZone, double* padfParms)) \
    QOVCC_ENTRY(int32_t, eXSRef_exportToERM, (void* h, char* pszProj, char* pszDatum, char* pszUnits)) \
    QOVCC_ENTRY(int32_t, eXSRef_exportToMICoordSys, (void* h, char** ppszResult)) \
    QOVCC_ENTRY(int32_t, eXSRef_exportToGcsVLT, (void* h, int32_t* piDatum, int32_t* piUnit, int32_t* piPrimeMeridian)) \
    QOVCC_ENTRY(int32_t, eXSRef_exportToPcsVLT, (void* h, int32_t* piProjection, int32_t* piDatum, int32_t* piZone, int32_t* piNorth, int32_t* piUnit)) \
    QOVCC_ENTRY(int32_t, eXSRef_importFromWkt, (void* h, char** ppszInput)) \
    QOVCC_ENTRY(int32_t, eXSRef_importFromProj4, (void* h, const char* pszProj4)) \
    QOVCC_ENTRY(int32_t, eXSRef_importFromEPSG, (void* h, int32_t nCode)) \
    QOVCC_ENTRY(int32_t, eXSRef_importFromEPSGA, (void* h, int32_t nCode)) \
    QOVCC_ENTRY(int32_t, eXSRef_importFromESRI, (void* h, char** papszPrj)) \
    QOVCC_ENTRY(int32_t, eXSRef_importFromPCI, (void* h, const char* pszProj, const char* pszUnits, double* padfParms)) \
    QOVCC_ENTRY(int32_t, eXSRef_importFromUSGS, (void* h, int32_t iProjSys, int32_t iZone, double* padfParms, int32_t iDatum, int32_t nUSGSAngleFormat)) \
    QOVCC_ENTRY(int32_t, eXSRef_importFromPanorama, (void* h, int32_t iProjSys, int32_t iDatum, int32_t iEllips, double* padfParms)) \
    QOVCC_ENTRY(int32_t, eXSRef_importFromOzi, (void* h, const char* pszDatum, const char* pszProj, const char* pszProjParms)) \
    QOVCC_ENTRY(int32_t, eXSRef_importFromOzi2, (void* h, const char* const* papszLines)) \
    QOVCC_ENTRY(int32_t, eXSRef_importFromWMSAUTO, (void* h, const char* pszAuto)) \
    QOVCC_ENTRY(int32_t, eXSRef_importFromXML, (void* h, const char* pszXml)) \
    QOVCC_ENTRY(int32_t, eXSRef_importFromDict, (void* h, const char* pszDictFile, const char* pszCode)) \
    QOVCC_ENTRY(int32_t, eXSRef_importFromURN, (void* h, const char* pszUrn)) \
    QOVCC_ENTRY(int32_t, eXSRef_importFromCRSURL, (void* h, const char* pszUrl)) \
    QOVCC_ENTRY(int32_t, eXSRef_importFromERM, (void* h, const char* pszProj, const char* pszDatum, const char* pszUnits)) \
    QOVCC_ENTRY(int32_t, eXSRef_importFromUrl, (void* h, const char* pszUrl)) \
    QOVCC_ENTRY(int32_t, eXSRef_importFromMICoordSys, (void* h, const char* pszCoordSys)) \
    QOVCC_ENTRY(int32_t, eXSRef_importFromVLT, (void* h, int32_t iProjection, int32_t iDatum, int32_t iZone, int32_t iUnit, double d1, double d2, double d3, double d4, double d5, double d6, double d7)) \
    QOVCC_ENTRY(int32_t, eXSRef_importFromOldVLT, (void* h, int32_t iProjection, int32_t iDatum, int32_t iZone, int32_t bNorth, int32_t iUnit)) \
    QOVCC_ENTRY(int32_t, eXSRef_morphToESRI, (void* h)) \
    QOVCC_ENTRY(int32_t, eXSRef_morphFromESRI, (void* h)) \
    QOVCC_ENTRY(int32_t, eXSRef_GetRefSysCode, (void* h, int32_t* piCode)) \
    QOVCC_ENTRY(int32_t, eXSRef_Validate2, (void* h)) \
    QOVCC_ENTRY(int32_t, eXSRef_StripCTParms, (void* h, void* hNode)) \
    QOVCC_ENTRY(int32_t, eXSRef_StripVertical, (void* h)) \
    QOVCC_ENTRY(int32_t, eXSRef_FixupOrdering, (void* h)) \
    QOVCC_ENTRY(int32_t, eXSRef_Fixup, (void* h)) \
    QOVCC_ENTRY(int32_t, eXSRef_EPSGTreatsAsLatLong, (void* h)) \
    QOVCC_ENTRY(int32_t, eXSRef_EPSGTreatsAsNorthingEasting, (void* h)) \
    QOVCC_ENTRY(const char*, eXSRef_GetAxis, (void* h, const char* pszTarget, int32_t iAxis, int32_t* peOrientation)) \
    QOVCC_ENTRY(int32_t, eXSRef_SetAxes, (void* h, const char* pszTarget, const char* pszXName, int32_t eXOrient, const char* pszYName, int32_t eYOrient)) \
    QOVCC_ENTRY(void*, eXSRef_GetRoot, (void* h)) \
    QOVCC_ENTRY(void, eXSRef_SetRoot, (void* h, void* hNode)) \
    QOVCC_ENTRY(void*, eXSRef_GetAttrNode, (void* h, const char* pszPath)) \
    QOVCC_ENTRY(const char*, eXSRef_GetAttrValue, (void* h, const char* pszName, int32_t iChild)) \
    QOVCC_ENTRY(int32_t, eXSRef_SetNode, (void* h, const char* pszPath, const char* pszValue)) \
    QOVCC_ENTRY(int32_t, eXSRef_SetNode2, (void* h, const char* pszPath, double dfValue)) \
    QOVCC_ENTRY(int32_t, eXSRef_SetLinearUnitsAndUpdateParameters, (void* h, const char* pszName, double dfInMeters)) \
    QOVCC_ENTRY(int32_t, eXSRef_SetLinearUnits, (void* h, const char* pszName, double dfInMeters)) \
    QOVCC_ENTRY(int32_t, eXSRef_SetTargetLinearUnits, (void* h, const char* pszTarget, const char* pszName, double dfInMeters)) \
    QOVCC_ENTRY(double, eXSRef_GetLinearUnits, (void* h, char** ppszName)) \
    QOVCC_ENTRY(double, eXSRef_GetTargetLinearUnits, (void* h, const char* pszTarget, char** ppszName)) \
    QOVCC_ENTRY(int32_t, eXSRef_SetAngularUnits, (void* h, const char* pszName, double dfInRadians)) \
    QOVCC_ENTRY(double, eXSRef_GetAngularUnits, (void* h, char** ppszName)) \
    QOVCC_ENTRY(double, eXSRef_GetPrimeMeridian, (void* h, char** ppszName)) \
    QOVCC_ENTRY(int32_t, eXSRef_IsGeographic, (void* h)) \
    QOVCC_ENTRY(int32_t, eXSRef_IsProjected, (void* h)) \
    QOVCC_ENTRY(int32_t, eXSRef_IsGeocentric, (void* h)) \
    QOVCC_ENTRY(int32_t, eXSRef_IsLocal, (void* h)) \
    QOVCC_ENTRY(int32_t, eXSRef_IsVertical, (void* h)) \
    QOVCC_ENTRY(int32_t, eXSRef_IsCompound, (void* h)) \
    QOVCC_ENTRY(int32_t, eXSRef_IsSameGeogCS, (void* h, void* hOther)) \
    QOVCC_ENTRY(int32_t, eXSRef_IsSameVertCS, (void* h, void* hOther)) \
    QOVCC_ENTRY(int32_t, eXSRef_IsSame, (void* h, void* hOther)) \
    QOVCC_ENTRY(int32_t, eXSRef_SetLocalCS, (void* h, const char* pszName)) \
    QOVCC_ENTRY(int32_t, eXSRef_SetProjCS, (void* h, const char* pszName)) \
    QOVCC_ENTRY(int32_t, eXSRef_SetProjection, (void* h, const char* pszName)) \
    QOVCC_ENTRY(int32_t, eXSRef_SetGeocCS, (void* h, const char* pszName)) \
    QOVCC_ENTRY(int32_t, eXSRef_SetGeogCS, (void* h, const char* pszGeogName, const char* pszDatumName, const char* pszEllipsoidName, double dfSemiMajor, double dfInvFlattening, const char* pszPMName, double dfPMOffset, const char* pszUnits, double dfConvertToRadians)) \
    QOVCC_ENTRY(int32_t, eXSRef_SetWellKnownGeogCS, (void* h, const char* pszName)) \
    QOVCC_ENTRY(int32_t, eXSRef_CopyGeogCSFrom, (void* h, void* hOther)) \
    QOVCC_ENTRY(int32_t, eXSRef_SetVertCS, (void* h, const char* pszVertCSName, const char* pszVertDatumName, int32_t nVertDatumClass)) \
    QOVCC_ENTRY(int32_t, eXSRef_SetCompoundCS, (void* h, const char* pszName, void* hHorizontal, void* hVertical)) \
    QOVCC_ENTRY(int32_t, eXSRef_SetFromUserInput, (void* h, const char* pszDefinition)) \
    QOVCC_ENTRY(int32_t, eXSRef_SetTOWGS84, (void* h, double dfDX, double dfDY, double dfDZ, double dfEX, double dfEY, double dfEZ, double dfPPM)) \
    QOVCC_ENTRY(int32_t, eXSRef_GetTOWGS84, (void* h, double* padfCoef, int32_t nCoefCount)) \
    QOVCC_ENTRY(double, eXSRef_GetSemiMajor, (void* h, int32_t* pnErr)) \
    QOVCC_ENTRY(double, eXSRef_GetSemiMinor, (void* h, int32_t* pnErr)) \
    QOVCC_ENTRY(double, eXSRef_GetInvFlattening, (void* h, int32_t* pnErr)) \
    QOVCC_ENTRY(int32_t, eXSRef_SetAuthority, (void* h, const char* pszTargetKey, const char* pszAuthority, int32_t nCode)) \
    QOVCC_ENTRY(int32_t, eXSRef_AutoIdentifyEPSG, (void* h)) \
    QOVCC_ENTRY(int32_t, eXSRef_GetEPSGGeogCS, (void* h)) \
    QOVCC_ENTRY(const char*, eXSRef_GetAuthorityCode, (void* h, const char* pszTargetKey)) \
    QOVCC_ENTRY(const char*, eXSRef_GetAuthorityName, (void* h, const char* pszTargetKey)) \
    QOVCC_ENTRY(const char*, eXSRef_GetExtension, (void* h, const char* pszTargetKey, const char* pszName, const char* pszDefault)) \
    QOVCC_ENTRY(int32_t, eXSRef_SetExtension, (void* h, const char* pszTargetKey, const char* pszName, const char* pszValue)) \
    QOVCC_ENTRY(int32_t, eXSRef_FindProjParm, (void* h, const char* pszParameter, void* hNode)) \
    QOVCC_ENTRY(int32_t, eXSRef_SetProjParm, (void* h, const char* pszName, double dfValue)) \
    QOVCC_ENTRY(double, eXSRef_GetProjParm, (void* h, const char* pszName, double dfDefault, int32_t* pnErr)) \
    QOVCC_ENTRY(int32_t, eXSRef_SetNormProjParm, (void* h, const char* pszName, double dfValue)) \
    QOVCC_ENTRY(double, eXSRef_GetNormProjParm, (void* h, const char* pszName, double dfDefault, int32_t* pnErr)) \
    QOVCC_ENTRY(int32_t, eXSRef_IsAngularParameter, (const char* pszName)) \
    QOVCC_ENTRY(int32_t, eXSRef_IsLongitudeParameter, (const char* pszName)) \
    QOVCC_ENTRY(int32_t, eXSRef_IsLinearParameter, (const char* pszName))

#define QOVCC_D2 double a, double b
#define QOVCC_D3 double a, double b, double c
#define QOVCC_D4 double a, double b, double c, double d
#define QOVCC_D5 double a, double b, double c, double d, double e
#define QOVCC_D6 double a, double b, double c, double d, double e, double f
#define QOVCC_D7 double a, double b, double c, double d, double e, double f, double g
#define QOVCC_D8 double a, double b, double c, double d, double e, double f, double g, double h8

#define QOVCC_SREF_ENTRIES_2(QOVCC_ENTRY) \
    QOVCC_ENTRY(int32_t, eXSRef_SetACEA, (void* h, QOVCC_D6)) \
    QOVCC_ENTRY(int32_t, eXSRef_SetAE, (void* h, QOVCC_D4)) \
    QOVCC_ENTRY(int32_t, eXSRef_SetBonne, (void* h, QOVCC_D4)) \
    QOVCC_ENTRY(int32_t, eXSRef_SetCEA, (void* h, QOVCC_D4)) \
    QOVCC_ENTRY(int32_t, eXSRef_SetCS, (void* h, QOVCC_D4)) \
    QOVCC_ENTRY(int32_t, eXSRef_SetEC, (void* h, QOVCC_D6)) \
    QOVCC_ENTRY(int32_t, eXSRef_SetEckert, (void* h, int32_t nVariation, QOVCC_D3)) \
    QOVCC_ENTRY(int32_t, eXSRef_SetEckertIV, (void* h, QOVCC_D3)) \
    QOVCC_ENTRY(int32_t, eXSRef_SetEckertVI, (void* h, QOVCC_D3)) \
    QOVCC_ENTRY(int32_t, eXSRef_SetEquirectangular, (void* h, QOVCC_D4)) \
    QOVCC_ENTRY(int32_t, eXSRef_SetEquirectangular2, (void* h, QOVCC_D5)) \
    QOVCC_ENTRY(int32_t, eXSRef_SetGEOS, (void* h, QOVCC_D4)) \
    QOVCC_ENTRY(int32_t, eXSRef_SetGH, (void* h, QOVCC_D3)) \
    QOVCC_ENTRY(int32_t, eXSRef_SetIGH, (void* h)) \
    QOVCC_ENTRY(int32_t, eXSRef_SetGS, (void* h, QOVCC_D3)) \
    QOVCC_ENTRY(int32_t, eXSRef_SetGaussSchreiberTMercator, (void* h, QOVCC_D5)) \
    QOVCC_ENTRY(int32_t, eXSRef_SetGnomonic, (void* h, QOVCC_D4)) \
    QOVCC_ENTRY(int32_t, eXSRef_SetHOM, (void* h, QOVCC_D7)) \
    QOVCC_ENTRY(int32_t, eXSRef_SetHOM2PNO, (void* h, QOVCC_D8)) \
    QOVCC_ENTRY(int32_t, eXSRef_SetOM, (void* h, QOVCC_D7)) \
    QOVCC_ENTRY(int32_t, eXSRef_SetHOMAC, (void* h, QOVCC_D7)) \
    QOVCC_ENTRY(int32_t, eXSRef_SetIWMPolyconic, (void* h, QOVCC_D5)) \
    QOVCC_ENTRY(int32_t, eXSRef_SetKrovak, (void* h, QOVCC_D7)) \
    QOVCC_ENTRY(int32_t, eXSRef_SetLAEA, (void* h, QOVCC_D4)) \
    QOVCC_ENTRY(int32_t, eXSRef_SetLCC, (void* h, QOVCC_D6)) \
    QOVCC_ENTRY(int32_t, eXSRef_SetLCC1SP, (void* h, QOVCC_D5)) \
    QOVCC_ENTRY(int32_t, eXSRef_SetLCCB, (void* h, QOVCC_D6)) \
    QOVCC_ENTRY(int32_t, eXSRef_SetMC, (void* h, QOVCC_D4)) \
    QOVCC_ENTRY(int32_t, eXSRef_SetMercator, (void* h, QOVCC_D5)) \
    QOVCC_ENTRY(int32_t, eXSRef_SetMercator2SP, (void* h, QOVCC_D5)) \
    QOVCC_ENTRY(int32_t, eXSRef_SetMollweide, (void* h, QOVCC_D3)) \
    QOVCC_ENTRY(int32_t, eXSRef_SetNZMG, (void* h, QOVCC_D4)) \
    QOVCC_ENTRY(int32_t, eXSRef_SetOS, (void* h, QOVCC_D5)) \
    QOVCC_ENTRY(int32_t, eXSRef_SetOrthographic, (void* h, QOVCC_D4)) \
    QOVCC_ENTRY(int32_t, eXSRef_SetPolyconic, (void* h, QOVCC_D4)) \
    QOVCC_ENTRY(int32_t, eXSRef_SetPS, (void* h, QOVCC_D5)) \
    QOVCC_ENTRY(int32_t, eXSRef_SetRobinson, (void* h, QOVCC_D3)) \
    QOVCC_ENTRY(int32_t, eXSRef_SetSinusoidal, (void* h, QOVCC_D3)) \
    QOVCC_ENTRY(int32_t, eXSRef_SetStereographic, (void* h, QOVCC_D5)) \
    QOVCC_ENTRY(int32_t, eXSRef_SetSOC, (void* h, QOVCC_D4)) \
    QOVCC_ENTRY(int32_t, eXSRef_SetTM, (void* h, QOVCC_D5)) \
    QOVCC_ENTRY(int32_t, eXSRef_SetTMVariant, (void* h, const char* pszVariantName, QOVCC_D5)) \
    QOVCC_ENTRY(int32_t, eXSRef_SetTMG, (void* h, QOVCC_D4)) \
    QOVCC_ENTRY(int32_t, eXSRef_SetTMSO, (void* h, QOVCC_D5)) \
    QOVCC_ENTRY(int32_t, eXSRef_SetTPED, (void* h, QOVCC_D6)) \
    QOVCC_ENTRY(int32_t, eXSRef_SetVDG, (void* h, QOVCC_D3)) \
    QOVCC_ENTRY(int32_t, eXSRef_SetUTM, (void* h, int32_t nZone, int32_t bNorth)) \
    QOVCC_ENTRY(int32_t, eXSRef_GetUTMZone, (void* h, int32_t* pbNorth)) \
    QOVCC_ENTRY(int32_t, eXSRef_SetWagner, (void* h, int32_t nVariation, QOVCC_D3)) \
    QOVCC_ENTRY(int32_t, eXSRef_SetStatePlane, (void* h, int32_t nZone, int32_t bNAD83, const char* pszOverrideUnitName, double dfOverrideUnit)) \
    QOVCC_ENTRY(int32_t, eXSRef_ImportFromESRIStatePlaneWKT, (void* h, int32_t nCode, const char* pszDatumName, const char* pszUnitsName, int32_t nPCSCode, const char* pszCSName)) \
    QOVCC_ENTRY(int32_t, eXSRef_ImportFromESRIWisconsinWKT, (void* h, const char* pszPrjName, double dfCentralMeridian, double dfLatOfOrigin, const char* pszUnitsName, const char* pszCSName)) \
    QOVCC_ENTRY(::Veltrane::QOV::XString, eXSRef_GetProjectionName, (void* h)) \
    QOVCC_ENTRY(::Veltrane::QOV::XString, eXSRef_GetDatumName, (void* h)) \
    QOVCC_ENTRY(::Veltrane::QOV::XString, eXSRef_GetUnitName, (void* h)) \
    QOVCC_ENTRY(int32_t, eXSRef_GetUnitCode, (void* h))

#define QOVCC_CT_ENTRIES(QOVCC_ENTRY) \
    QOVCC_ENTRY(void*, eXSRCT_Create, (void* hSource, void* hTarget)) \
    QOVCC_ENTRY(void, eXSRCT_Destory, (void* hCT)) \
    QOVCC_ENTRY(void, eXSRCT_DestroyCT, (void* hCT)) \
    QOVCC_ENTRY(void*, eXSRCT_GetSourceCS, (void* hCT)) \
    QOVCC_ENTRY(void*, eXSRCT_GetTargetCS, (void* hCT)) \
    QOVCC_ENTRY(int32_t, eXSRCT_Transform, (void* hCT, int32_t nCount, double* x, double* y, double* z)) \
    QOVCC_ENTRY(int32_t, eXSRCT_TransformEx, (void* hCT, int32_t nCount, double* x, double* y, double* z, int32_t* pabSuccess))

/// Every entry in table order.
#define QOVCC_ALL_ENTRIES(QOVCC_ENTRY) \
    QOVCC_MODULE_ENTRIES(QOVCC_ENTRY) \
    QOVCC_NODE_ENTRIES(QOVCC_ENTRY) \
    QOVCC_SREF_ENTRIES_1(QOVCC_ENTRY) \
    QOVCC_SREF_ENTRIES_2(QOVCC_ENTRY) \
    QOVCC_CT_ENTRIES(QOVCC_ENTRY)
// clang-format on
