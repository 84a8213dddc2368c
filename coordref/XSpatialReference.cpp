/*
 * Wraps a driver's spatial reference object, held as the opaque handle m_hHandle, and forwards
 * each operation to a function table, m_pGlobal, obtained from GetQOVccGlobal. Every table entry
 * is checked before it is called, and a missing table or entry gives a fallback such as -1, 0,
 * null or the text kQOVccNotLoaded. Refresh repeats the table lookup for methods that call it;
 * many read-only queries skip it and work with what was found earlier. Most import methods end in
 * ImportRule, which records the outcome as a coordinate type inside the driver object. The wrapper
 * destroys its handle in the destructor and on assignment.
 */
#include "coordref/XSpatialReference.h"

#include <cstdlib>

namespace Veltrane::QOV::CC {

// The driver object is made at once when the table is there. Otherwise m_hHandle keeps its
// declared initial value, and a later Refresh finds only the table; it does not make the object
// afterwards.
XSpatialReference::XSpatialReference() : m_pGlobal(GetQOVccGlobal())
{
    if (m_pGlobal != nullptr && m_pGlobal->eXSRef_Create != nullptr)
        m_hHandle = m_pGlobal->eXSRef_Create(nullptr);
}

// Copies through eXSRef_Create2, whereas assignment goes through eXSRef_Clone, so the two depend
// on different driver entries. With bNoDriverObject set, the new wrapper takes nothing from the
// other and makes no driver object. The base XObject is built afresh in either case.
XSpatialReference::XSpatialReference(const XSpatialReference& other, bool bNoDriverObject)
    : XObject(), m_pGlobal(GetQOVccGlobal())
{
    if (!bNoDriverObject && m_pGlobal != nullptr && m_pGlobal->eXSRef_Create2 != nullptr)
        m_hHandle = m_pGlobal->eXSRef_Create2(other.m_hHandle);
}

// The table is looked up once more if it was missing, because a handle can only be given back
// through it. Without a table nothing is released and the handle is left as it is.
XSpatialReference::~XSpatialReference()
{
    if (m_pGlobal == nullptr)
        m_pGlobal = GetQOVccGlobal();
    if (m_pGlobal != nullptr) {
        if (m_pGlobal->eXSRef_Destory != nullptr && m_hHandle != nullptr)
            m_pGlobal->eXSRef_Destory(m_hHandle);
        m_hHandle = nullptr;
    }
}

// Looks the table up only while it is null; a table once found is kept for the life of the object.
// Methods that change the reference call this first, so a wrapper built before the driver was
// loaded can still reach it later.
void XSpatialReference::Refresh()
{
    if (m_pGlobal == nullptr)
        m_pGlobal = GetQOVccGlobal();
}

// Turns the outcome of an import into the driver object's coordinate type and passes the result
// code on. A missing entry gives type 0 and -1, a failure gives type 0 and the driver's own code,
// and success gives 3 or 2. For instance, a driver result of 5 sets type 0 and returns 5.
int32_t XSpatialReference::ImportRule(bool bPresent, int32_t nResult)
{
    if (!bPresent) {
        SetCoordType(0);
        return -1;
    }
    if (nResult != 0) {
        SetCoordType(0);
        return nResult;
    }
    // A result of 0 alone does not prove that a definition exists, so the root node decides: 3
    // with a root, 2 without one.
    SetCoordType(GetRoot() != nullptr ? 3 : 2);
    return nResult;
}

// Takes over a text allocated by the driver: copies it into strOut and frees it, so pszText must
// not be used afterwards. A null text leaves strOut with its previous content.
void XSpatialReference::TakeText(char* pszText, XString& strOut)
{
    if (pszText == nullptr)
        return;
    // The text goes in as an argument, not as the format, so a percent sign in a name is copied
    // literally.
    strOut.Format("%s", pszText);
    std::free(pszText);
}

// Gets the text through the raw overload and releases it here, so the caller never handles driver
// memory. When no text comes back, *pWkt keeps its old value, so the result code has to be checked
// before the string is used.
int32_t XSpatialReference::exportToWkt(XString* pWkt)
{
    // Must start as null: without a driver entry the raw overload returns -1 and does not write to
    // it, and the test below would then read an undefined pointer.
    char* pszWkt = nullptr;
    const int32_t r = exportToWkt(&pszWkt);
    if (pszWkt != nullptr) {
        if (pWkt != nullptr)
            *pWkt = pszWkt;
        // Runs even if the caller passed no string, since the driver has allocated the text by
        // then.
        std::free(pszWkt);
    }
    return r;
}

// Builds a whole method from one name; the same name, pasted after eXSRef_, selects the table
// entry. The handle is not passed on, because these questions concern a parameter name and not
// this particular reference. A missing entry answers -1, which is distinct from a plain 0.
#define QOVCC_NAME_QUERY(name)                                               \
    int32_t XSpatialReference::name(const char* pszName)                    \
    {                                                                        \
        Refresh();                                                           \
        if (m_pGlobal == nullptr || m_pGlobal->eXSRef_##name == nullptr)     \
            return -1;                                                       \
        return m_pGlobal->eXSRef_##name(pszName);                            \
    }
// Each use expands to a complete definition, so a further query of this kind needs a table entry
// and a class declaration with exactly the same name.
QOVCC_NAME_QUERY(IsAngularParameter)
QOVCC_NAME_QUERY(IsLongitudeParameter)
QOVCC_NAME_QUERY(IsLinearParameter)
#undef QOVCC_NAME_QUERY

void XSpatialReference::SetCoordType(int32_t nType)
{
    // The type lives in the driver object rather than in this class. Nothing is returned, so when
    // the entry is missing the type is not recorded and the caller gets no sign of it; ImportRule
    // still returns its own result then.
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_SetCoordType == nullptr)
        return;
    m_pGlobal->eXSRef_SetCoordType(m_hHandle, nType);
}

// Reads back what SetCoordType stored. The -1 of a missing driver stands apart from the values 0,
// 2 and 3 that the imports in this class set.
int32_t XSpatialReference::GetCoordType()
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_GetCoordType == nullptr)
        return -1;
    return m_pGlobal->eXSRef_GetCoordType(m_hHandle);
}

// Gives this wrapper its own driver object, independent of the other's handle. The order is clone,
// clear, destroy, store; changing it would either lose the source or wipe the new copy.
XSpatialReference& XSpatialReference::operator=(const XSpatialReference& other)
{
    // Assigning an object to itself keeps the same driver object, so node pointers taken from it
    // are not disturbed by a needless clone and destroy.
    if (&other == this)
        return *this;
    Refresh();
    // If the lookup still finds nothing, the table of the source is borrowed, so that a handle
    // made through it can be cloned and later destroyed.
    if (m_pGlobal == nullptr)
        m_pGlobal = other.m_pGlobal;
    // The other's object is cloned before this one's is destroyed; an other
    // without a driver object leaves this one without one.
    void* hClone = nullptr;
    if (m_pGlobal != nullptr && m_pGlobal->eXSRef_Clone != nullptr && other.m_hHandle != nullptr)
        hClone = m_pGlobal->eXSRef_Clone(other.m_hHandle);
    // Clear acts on m_hHandle, so it has to run while that still names the old object; after the
    // handle is replaced it would empty the fresh clone.
    Clear();
    if (m_pGlobal != nullptr && m_pGlobal->eXSRef_Destory != nullptr && m_hHandle != nullptr)
        m_pGlobal->eXSRef_Destory(m_hHandle);
    // This also stores null when cloning failed or the clone entry is missing, so the old, already
    // destroyed handle never stays behind.
    m_hHandle = hClone;
    return *this;
}

// Returns a bare driver handle and not a wrapper. It is the kind of handle that operator= stores
// and later gives to eXSRef_Destory; no XSpatialReference takes charge of it here.
void* XSpatialReference::Clone()
{
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_Clone == nullptr)
        return nullptr;
    return m_pGlobal->eXSRef_Clone(m_hHandle);
}

// Returns a new wrapper, which the caller has to delete, holding only the geographic part of this
// reference. Null means the clone entry is missing; if the driver itself yields no object, the
// result is a wrapper with a null handle, so test its root as well.
XSpatialReference* XSpatialReference::CloneGeogCS()
{
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_CloneGeogCS == nullptr)
        return nullptr;
    auto* pGeog = new XSpatialReference();
    // The constructor has already made an empty driver object. It is destroyed before its handle
    // is overwritten, otherwise each call would leak one.
    if (pGeog->m_pGlobal != nullptr && pGeog->m_pGlobal->eXSRef_Destory != nullptr && pGeog->m_hHandle != nullptr)
        pGeog->m_pGlobal->eXSRef_Destory(pGeog->m_hHandle);
    pGeog->m_hHandle = m_pGlobal->eXSRef_CloneGeogCS(m_hHandle);
    return pGeog;
}

// Sets the coordinate type itself instead of using ImportRule: a result of 0 gives 3 and anything
// else gives 0. The root is not looked at, so type 2 does not arise here.
int32_t XSpatialReference::SetWellKnownGeogCS(const char* pszName)
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_SetWellKnownGeogCS == nullptr) {
        SetCoordType(0);
        return -1;
    }
    const int32_t r = m_pGlobal->eXSRef_SetWellKnownGeogCS(m_hHandle, pszName);
    SetCoordType(r == 0 ? 3 : 0);
    return r;
}

// Reduces the driver's answer to exactly 0 or 1. A null other or a missing entry counts as
// different, so 0 also covers the case in which nothing could be compared. CalcWarpBetweenSRS
// relies on a nonzero answer to skip the fit.
int32_t XSpatialReference::IsSame(const XSpatialReference* pOther)
{
    if (pOther == nullptr || m_pGlobal == nullptr || m_pGlobal->eXSRef_IsSame == nullptr)
        return 0;
    return m_pGlobal->eXSRef_IsSame(m_hHandle, pOther->m_hHandle) != 0 ? 1 : 0;
}

// A null source is reported as 6 before the driver is looked at, so the caller can tell it from
// the -1 of a missing entry. Only the handles are passed; the coordinate type is not updated here.
int32_t XSpatialReference::CopyGeogCSFrom(const XSpatialReference* pOther)
{
    if (pOther == nullptr)
        return 6;
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_CopyGeogCSFrom == nullptr)
        return -1;
    return m_pGlobal->eXSRef_CopyGeogCSFrom(m_hHandle, pOther->m_hHandle);
}

// Searches below the given node, which must be there: null gives 6, as in CopyGeogCSFrom. The
// table is not refreshed, but a caller who got the node from the non-const GetRoot or GetAttrNode
// has already done that.
int32_t XSpatialReference::FindProjParm(const char* pszParameter, void* hNode)
{
    if (hNode == nullptr)
        return 6;
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_FindProjParm == nullptr)
        return -1;
    return m_pGlobal->eXSRef_FindProjParm(m_hHandle, pszParameter, hNode);
}

// A null node is ignored, so this cannot be used to remove the definition; Clear does that. There
// is no result, and a caller who needs certainty has to read the root back.
void XSpatialReference::SetRoot(void* hNode)
{
    Refresh();
    if (hNode == nullptr || m_pGlobal == nullptr || m_pGlobal->eXSRef_SetRoot == nullptr)
        return;
    m_pGlobal->eXSRef_SetRoot(m_hHandle, hNode);
}

// nCoefCount tells the driver how many doubles padfCoef can take, so it must not exceed the
// array's real length. When the entry is missing the array is not written.
int32_t XSpatialReference::GetTOWGS84(double* padfCoef, int32_t nCoefCount)
{
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_GetTOWGS84 == nullptr)
        return -1;
    return m_pGlobal->eXSRef_GetTOWGS84(m_hHandle, padfCoef, nCoefCount);
}

// This and the two name queries after it return the text kQOVccNotLoaded when the driver entry is
// missing. A caller testing only for an empty string would take that text for a real name.
XString XSpatialReference::GetProjectionName()
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_GetProjectionName == nullptr)
        return XString(kQOVccNotLoaded);
    return m_pGlobal->eXSRef_GetProjectionName(m_hHandle);
}

XString XSpatialReference::GetDatumName()
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_GetDatumName == nullptr)
        return XString(kQOVccNotLoaded);
    return m_pGlobal->eXSRef_GetDatumName(m_hHandle);
}

XString XSpatialReference::GetUnitName()
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_GetUnitName == nullptr)
        return XString(kQOVccNotLoaded);
    return m_pGlobal->eXSRef_GetUnitName(m_hHandle);
}

// The code is the direct result and shares its range with the error value, so -1 has to be tested
// before the result is used as a unit code.
int32_t XSpatialReference::GetUnitCode()
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_GetUnitCode == nullptr)
        return -1;
    return m_pGlobal->eXSRef_GetUnitCode(m_hHandle);
}

// The count belongs to the driver object, not to this wrapper. Copying a wrapper does not raise
// it; copies are made by Create2 or Clone.
int32_t XSpatialReference::Reference()
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_Reference == nullptr)
        return -1;
    return m_pGlobal->eXSRef_Reference(m_hHandle);
}

int32_t XSpatialReference::Dereference()
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_Dereference == nullptr)
        return -1;
    return m_pGlobal->eXSRef_Dereference(m_hHandle);
}

// Unlike Reference and Dereference, this leaves the table as found, so on a wrapper that has not
// yet reached the driver it reports -1 and not a count of zero.
int32_t XSpatialReference::GetReferenceCount()
{
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_GetReferenceCount == nullptr)
        return -1;
    return m_pGlobal->eXSRef_GetReferenceCount(m_hHandle);
}

void XSpatialReference::Release()
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_Release == nullptr)
        return;
    m_pGlobal->eXSRef_Release(m_hHandle);
}

// The driver decides where the output goes; nothing is returned here, and without the entry
// nothing is written.
void XSpatialReference::dumpReadable()
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_dumpReadable == nullptr)
        return;
    m_pGlobal->eXSRef_dumpReadable(m_hHandle);
}

// Fetches both texts through the raw overload and lets TakeText copy and free them. The parameter
// array gets no such treatment: whatever the driver stores in *ppadfParms is handed on, and the
// caller has to deal with it.
int32_t XSpatialReference::exportToPCI(XString& strProj, XString& strUnits, double** ppadfParms)
{
    Refresh();
    // Both pointers start as null because the raw overload does not touch them when the entry is
    // missing; TakeText then leaves the strings alone.
    char* pszProj = nullptr;
    char* pszUnits = nullptr;
    const int32_t r = exportToPCI(&pszProj, &pszUnits, ppadfParms);
    TakeText(pszProj, strProj);
    TakeText(pszUnits, strUnits);
    return r;
}

// The texts come back as driver allocations. The XString overload releases them with free, and a
// direct caller takes on the same duty.
int32_t XSpatialReference::exportToPCI(char** ppszProj, char** ppszUnits, double** ppadfParms)
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_exportToPCI == nullptr)
        return -1;
    return m_pGlobal->eXSRef_exportToPCI(m_hHandle, ppszProj, ppszUnits, ppadfParms);
}

// Does not refresh the table, unlike exportToPCI, so it depends on the lookup at construction or
// on an earlier call that refreshed. On the -1 path none of the outputs is written.
int32_t XSpatialReference::exportToUSGS(int32_t* piProjSys, int32_t* piZone, double** ppadfParms, int32_t* piDatum)
{
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_exportToUSGS == nullptr)
        return -1;
    return m_pGlobal->eXSRef_exportToUSGS(m_hHandle, piProjSys, piZone, ppadfParms, piDatum);
}

// Passes a null dialect, which leaves the choice of XML form to the driver; the next overload lets
// the caller name one.
int32_t XSpatialReference::exportToXML(XString& strXml)
{
    char* pszXml = nullptr;
    const int32_t r = exportToXML(&pszXml, nullptr);
    TakeText(pszXml, strXml);
    return r;
}

int32_t XSpatialReference::exportToXML(XString& strXml, XString strDialect)
{
    char* pszXml = nullptr;
    // strDialect is a by-value copy that lives until this method returns, so the pointer stays
    // valid for the whole driver call.
    const int32_t r = exportToXML(&pszXml, strDialect.c_str());
    TakeText(pszXml, strXml);
    return r;
}

int32_t XSpatialReference::exportToXML(char** ppszResult, const char* pszDialect)
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_exportToXML == nullptr)
        return -1;
    return m_pGlobal->eXSRef_exportToXML(m_hHandle, ppszResult, pszDialect);
}

// Here padfParms is an array supplied by the caller and filled in place, whereas exportToPCI and
// exportToUSGS hand back an array through a pointer to a pointer.
int32_t XSpatialReference::exportToPanorama(int32_t* piProjSys, int32_t* piDatum, int32_t* piEllips, int32_t* piZone, double* padfParms)
{
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_exportToPanorama == nullptr)
        return -1;
    return m_pGlobal->eXSRef_exportToPanorama(m_hHandle, piProjSys, piDatum, piEllips, piZone, padfParms);
}

// The three texts are written into the caller's own buffers. No lengths are passed, so each buffer
// must be large enough for whatever the driver writes.
int32_t XSpatialReference::exportToERM(char* pszProj, char* pszDatum, char* pszUnits)
{
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_exportToERM == nullptr)
        return -1;
    return m_pGlobal->eXSRef_exportToERM(m_hHandle, pszProj, pszDatum, pszUnits);
}

int32_t XSpatialReference::exportToMICoordSys(char** ppszResult)
{
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_exportToMICoordSys == nullptr)
        return -1;
    return m_pGlobal->eXSRef_exportToMICoordSys(m_hHandle, ppszResult);
}

// This is the form that the XString overload builds on. On success the caller gets an allocated
// text to free; without the entry *ppszResult is not written, so it should be set to null
// beforehand.
int32_t XSpatialReference::exportToWkt(char** ppszResult)
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_exportToWkt == nullptr)
        return -1;
    return m_pGlobal->eXSRef_exportToWkt(m_hHandle, ppszResult);
}

// bSimplify is passed on unchanged and only matters to the driver. The result text is handled as
// in exportToWkt.
int32_t XSpatialReference::exportToPrettyWkt(char** ppszResult, int32_t bSimplify)
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_exportToPrettyWkt == nullptr)
        return -1;
    return m_pGlobal->eXSRef_exportToPrettyWkt(m_hHandle, ppszResult, bSimplify);
}

int32_t XSpatialReference::exportToProj4(char** ppszResult)
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_exportToProj4 == nullptr)
        return -1;
    return m_pGlobal->eXSRef_exportToProj4(m_hHandle, ppszResult);
}

// The codes come back through the pointers and the return value is only a status. When the entry
// is missing the three integers keep whatever the caller put there.
int32_t XSpatialReference::exportToGcsVLT(int32_t* piDatum, int32_t* piUnit, int32_t* piPrimeMeridian)
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_exportToGcsVLT == nullptr)
        return -1;
    return m_pGlobal->eXSRef_exportToGcsVLT(m_hHandle, piDatum, piUnit, piPrimeMeridian);
}

// The outputs come in the order projection, datum, zone, north, unit, which is the argument order
// of importFromOldVLT, not that of importFromVLT.
int32_t XSpatialReference::exportToPcsVLT(int32_t* piProjection, int32_t* piDatum, int32_t* piZone, int32_t* piNorth, int32_t* piUnit)
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_exportToPcsVLT == nullptr)
        return -1;
    return m_pGlobal->eXSRef_exportToPcsVLT(m_hHandle, piProjection, piDatum, piZone, piNorth, piUnit);
}

// Forwards without ImportRule, so the coordinate type stays as it was. The XString overload adds
// that step; a direct caller has to set the type if it matters.
int32_t XSpatialReference::importFromWkt(char** ppszInput)
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_importFromWkt == nullptr)
        return -1;
    return m_pGlobal->eXSRef_importFromWkt(m_hHandle, ppszInput);
}

// Differs from ImportRule in how it treats failure: no root gives type 2 whatever the result, a
// root with result 0 gives 3, and a root with an error code leaves the earlier type in place. The
// driver's code is returned in each case.
int32_t XSpatialReference::importFromWkt(XString strWkt)
{
    // The driver takes a list of texts ended by null, so the single string is wrapped in one. The
    // list is local: if the driver moves its first pointer while parsing, strWkt still owns its
    // buffer.
    char* list[2] = {const_cast<char*>(strWkt.c_str()), nullptr};
    const int32_t r = importFromWkt(list);
    if (GetRoot() == nullptr)
        SetCoordType(2);
    else if (r == 0)
        SetCoordType(3);
    return r;
}

// The presence test is kept in a variable because it is needed twice: to guard the call and to
// tell ImportRule why there is no result. The -1 on the other branch is a filler that ImportRule
// ignores. The single-step imports below follow the same pattern.
int32_t XSpatialReference::importFromProj4(const char* pszProj4)
{
    Refresh();
    const bool present = !(m_pGlobal == nullptr || m_pGlobal->eXSRef_importFromProj4 == nullptr);
    return ImportRule(present, present ? m_pGlobal->eXSRef_importFromProj4(m_hHandle, pszProj4) : -1);
}

// If the driver returns 0 and the object then has a root, the type becomes 3 and 0 is returned.
// For a code the driver rejects, the type becomes 0 and the driver's error is returned.
int32_t XSpatialReference::importFromEPSG(int32_t nCode)
{
    Refresh();
    const bool present = !(m_pGlobal == nullptr || m_pGlobal->eXSRef_importFromEPSG == nullptr);
    return ImportRule(present, present ? m_pGlobal->eXSRef_importFromEPSG(m_hHandle, nCode) : -1);
}

// Uses its own table entry and does not fall back to importFromEPSG, so one of the two can be
// missing while the other works.
int32_t XSpatialReference::importFromEPSGA(int32_t nCode)
{
    Refresh();
    const bool present = !(m_pGlobal == nullptr || m_pGlobal->eXSRef_importFromEPSGA == nullptr);
    return ImportRule(present, present ? m_pGlobal->eXSRef_importFromEPSGA(m_hHandle, nCode) : -1);
}

// papszPrj is a list of lines ended by a null pointer; no count is passed, so a list without that
// end would be read past its last line.
int32_t XSpatialReference::importFromESRI(char** papszPrj)
{
    Refresh();
    const bool present = !(m_pGlobal == nullptr || m_pGlobal->eXSRef_importFromESRI == nullptr);
    return ImportRule(present, present ? m_pGlobal->eXSRef_importFromESRI(m_hHandle, papszPrj) : -1);
}

int32_t XSpatialReference::importFromESRI(XString strPrj)
{
    char* list[2] = {const_cast<char*>(strPrj.c_str()), nullptr};
    const int32_t r = importFromESRI(list);
    // The list overload has already applied the rule. Applying it again to the same result sets
    // the same type and returns the same code, since neither the root nor the table changes in
    // between.
    return ImportRule(m_pGlobal != nullptr && m_pGlobal->eXSRef_importFromESRI != nullptr, r);
}

// padfParms carries no length, so the array must hold as many values as the driver reads for the
// given projection text.
int32_t XSpatialReference::importFromPCI(const char* pszProj, const char* pszUnits, double* padfParms)
{
    Refresh();
    const bool present = !(m_pGlobal == nullptr || m_pGlobal->eXSRef_importFromPCI == nullptr);
    return ImportRule(present, present ? m_pGlobal->eXSRef_importFromPCI(m_hHandle, pszProj, pszUnits, padfParms) : -1);
}

// nUSGSAngleFormat tells the driver how angles in padfParms are written, so it has to match the
// array; nothing here checks the two against each other.
int32_t XSpatialReference::importFromUSGS(int32_t iProjSys, int32_t iZone, double* padfParms, int32_t iDatum, int32_t nUSGSAngleFormat)
{
    Refresh();
    const bool present = !(m_pGlobal == nullptr || m_pGlobal->eXSRef_importFromUSGS == nullptr);
    return ImportRule(present, present ? m_pGlobal->eXSRef_importFromUSGS(m_hHandle, iProjSys, iZone, padfParms, iDatum, nUSGSAngleFormat) : -1);
}

// Takes no zone, although exportToPanorama returns one, so the values of an export cannot simply
// be passed back one for one.
int32_t XSpatialReference::importFromPanorama(int32_t iProjSys, int32_t iDatum, int32_t iEllips, double* padfParms)
{
    Refresh();
    const bool present = !(m_pGlobal == nullptr || m_pGlobal->eXSRef_importFromPanorama == nullptr);
    return ImportRule(present, present ? m_pGlobal->eXSRef_importFromPanorama(m_hHandle, iProjSys, iDatum, iEllips, padfParms) : -1);
}

// Reads the definition from a list of lines, whereas importFromOzi takes the datum, projection and
// parameters as separate texts. Each has its own table entry.
int32_t XSpatialReference::importFromOzi2(const char* const* papszLines)
{
    Refresh();
    const bool present = !(m_pGlobal == nullptr || m_pGlobal->eXSRef_importFromOzi2 == nullptr);
    return ImportRule(present, present ? m_pGlobal->eXSRef_importFromOzi2(m_hHandle, papszLines) : -1);
}

int32_t XSpatialReference::importFromOzi(const char* pszDatum, const char* pszProj, const char* pszProjParms)
{
    Refresh();
    const bool present = !(m_pGlobal == nullptr || m_pGlobal->eXSRef_importFromOzi == nullptr);
    return ImportRule(present, present ? m_pGlobal->eXSRef_importFromOzi(m_hHandle, pszDatum, pszProj, pszProjParms) : -1);
}

int32_t XSpatialReference::importFromWMSAUTO(const char* pszAuto)
{
    Refresh();
    const bool present = !(m_pGlobal == nullptr || m_pGlobal->eXSRef_importFromWMSAUTO == nullptr);
    return ImportRule(present, present ? m_pGlobal->eXSRef_importFromWMSAUTO(m_hHandle, pszAuto) : -1);
}

// Counterpart of exportToXML. Only the text is passed, so there is no place to name a dialect as
// there is on export.
int32_t XSpatialReference::importFromXML(const char* pszXml)
{
    Refresh();
    const bool present = !(m_pGlobal == nullptr || m_pGlobal->eXSRef_importFromXML == nullptr);
    return ImportRule(present, present ? m_pGlobal->eXSRef_importFromXML(m_hHandle, pszXml) : -1);
}

// Two things can go wrong, the file and the code looked up in it. Either way the driver's nonzero
// result is returned and the type becomes 0.
int32_t XSpatialReference::importFromDict(const char* pszDictFile, const char* pszCode)
{
    Refresh();
    const bool present = !(m_pGlobal == nullptr || m_pGlobal->eXSRef_importFromDict == nullptr);
    return ImportRule(present, present ? m_pGlobal->eXSRef_importFromDict(m_hHandle, pszDictFile, pszCode) : -1);
}

int32_t XSpatialReference::importFromURN(const char* pszUrn)
{
    Refresh();
    const bool present = !(m_pGlobal == nullptr || m_pGlobal->eXSRef_importFromURN == nullptr);
    return ImportRule(present, present ? m_pGlobal->eXSRef_importFromURN(m_hHandle, pszUrn) : -1);
}

int32_t XSpatialReference::importFromCRSURL(const char* pszUrl)
{
    Refresh();
    const bool present = !(m_pGlobal == nullptr || m_pGlobal->eXSRef_importFromCRSURL == nullptr);
    return ImportRule(present, present ? m_pGlobal->eXSRef_importFromCRSURL(m_hHandle, pszUrl) : -1);
}

// Takes the same three texts, in the same order, as exportToERM writes into its buffers.
int32_t XSpatialReference::importFromERM(const char* pszProj, const char* pszDatum, const char* pszUnits)
{
    Refresh();
    const bool present = !(m_pGlobal == nullptr || m_pGlobal->eXSRef_importFromERM == nullptr);
    return ImportRule(present, present ? m_pGlobal->eXSRef_importFromERM(m_hHandle, pszProj, pszDatum, pszUnits) : -1);
}

int32_t XSpatialReference::importFromUrl(const char* pszUrl)
{
    Refresh();
    const bool present = !(m_pGlobal == nullptr || m_pGlobal->eXSRef_importFromUrl == nullptr);
    return ImportRule(present, present ? m_pGlobal->eXSRef_importFromUrl(m_hHandle, pszUrl) : -1);
}

int32_t XSpatialReference::importFromMICoordSys(const char* pszCoordSys)
{
    Refresh();
    const bool present = !(m_pGlobal == nullptr || m_pGlobal->eXSRef_importFromMICoordSys == nullptr);
    return ImportRule(present, present ? m_pGlobal->eXSRef_importFromMICoordSys(m_hHandle, pszCoordSys) : -1);
}

// The seven doubles are passed on by position. The unit follows the zone directly here, while
// importFromOldVLT has the north flag between them; the arguments are plain integers, so a mix-up
// compiles without complaint.
int32_t XSpatialReference::importFromVLT(int32_t iProjection, int32_t iDatum, int32_t iZone, int32_t iUnit, double d1, double d2, double d3, double d4, double d5, double d6, double d7)
{
    Refresh();
    const bool present = !(m_pGlobal == nullptr || m_pGlobal->eXSRef_importFromVLT == nullptr);
    return ImportRule(present, present ? m_pGlobal->eXSRef_importFromVLT(m_hHandle, iProjection, iDatum, iZone, iUnit, d1, d2, d3, d4, d5, d6, d7) : -1);
}

int32_t XSpatialReference::importFromOldVLT(int32_t iProjection, int32_t iDatum, int32_t iZone, int32_t bNorth, int32_t iUnit)
{
    Refresh();
    const bool present = !(m_pGlobal == nullptr || m_pGlobal->eXSRef_importFromOldVLT == nullptr);
    return ImportRule(present, present ? m_pGlobal->eXSRef_importFromOldVLT(m_hHandle, iProjection, iDatum, iZone, bNorth, iUnit) : -1);
}

// Rewrites the driver object in place and keeps no copy, so a caller who still needs the original
// form should copy the wrapper first. The coordinate type is not updated.
int32_t XSpatialReference::morphToESRI()
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_morphToESRI == nullptr)
        return -1;
    return m_pGlobal->eXSRef_morphToESRI(m_hHandle);
}

int32_t XSpatialReference::morphFromESRI()
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_morphFromESRI == nullptr)
        return -1;
    return m_pGlobal->eXSRef_morphFromESRI(m_hHandle);
}

// Two separate values: the return is the status, and the code itself arrives in *piCode, which is
// not written when the entry is missing.
int32_t XSpatialReference::GetRefSysCode(int32_t* piCode)
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_GetRefSysCode == nullptr)
        return -1;
    return m_pGlobal->eXSRef_GetRefSysCode(m_hHandle, piCode);
}

int32_t XSpatialReference::Validate2()
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_Validate2 == nullptr)
        return -1;
    return m_pGlobal->eXSRef_Validate2(m_hHandle);
}

// hNode is passed on without a null check, unlike in FindProjParm, so a null node is left for the
// driver to interpret.
int32_t XSpatialReference::StripCTParms(void* hNode)
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_StripCTParms == nullptr)
        return -1;
    return m_pGlobal->eXSRef_StripCTParms(m_hHandle, hNode);
}

int32_t XSpatialReference::StripVertical()
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_StripVertical == nullptr)
        return -1;
    return m_pGlobal->eXSRef_StripVertical(m_hHandle);
}

int32_t XSpatialReference::FixupOrdering()
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_FixupOrdering == nullptr)
        return -1;
    return m_pGlobal->eXSRef_FixupOrdering(m_hHandle);
}

int32_t XSpatialReference::Fixup()
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_Fixup == nullptr)
        return -1;
    return m_pGlobal->eXSRef_Fixup(m_hHandle);
}

// A missing driver gives -1 here, where IsGeographic and its relatives give 0. A plain nonzero
// test would read that as a yes, so compare with a positive value. EPSGTreatsAsNorthingEasting
// behaves the same way.
int32_t XSpatialReference::EPSGTreatsAsLatLong()
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_EPSGTreatsAsLatLong == nullptr)
        return -1;
    return m_pGlobal->eXSRef_EPSGTreatsAsLatLong(m_hHandle);
}

int32_t XSpatialReference::EPSGTreatsAsNorthingEasting()
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_EPSGTreatsAsNorthingEasting == nullptr)
        return -1;
    return m_pGlobal->eXSRef_EPSGTreatsAsNorthingEasting(m_hHandle);
}

// Returns the driver's own pointer without copying the text, and the orientation through
// peOrientation. Null is the result for a missing entry, in which case the orientation is not
// written.
const char* XSpatialReference::GetAxis(const char* pszTarget, int32_t iAxis, int32_t* peOrientation)
{
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_GetAxis == nullptr)
        return nullptr;
    return m_pGlobal->eXSRef_GetAxis(m_hHandle, pszTarget, iAxis, peOrientation);
}

// The names and orientations come in pairs, x first and then y; both axes are set by one driver
// call, so there is no way to change just one of them here.
int32_t XSpatialReference::SetAxes(const char* pszTarget, const char* pszXName, int32_t eXOrient, const char* pszYName, int32_t eYOrient)
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_SetAxes == nullptr)
        return -1;
    return m_pGlobal->eXSRef_SetAxes(m_hHandle, pszTarget, pszXName, eXOrient, pszYName, eYOrient);
}

// A const method cannot store a table, so this one uses only what was found earlier and gives null
// otherwise. In CalcWarpBetweenSRS, which holds const pointers, that null leads to the NoChange
// result.
void* XSpatialReference::GetRoot() const
{
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_GetRoot == nullptr)
        return nullptr;
    return m_pGlobal->eXSRef_GetRoot(m_hHandle);
}

// Chosen for non-const objects, where the table can still be looked up. ImportRule calls this one.
// The node belongs to the driver object and should not be used after assignment or destruction of
// this wrapper.
void* XSpatialReference::GetRoot()
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_GetRoot == nullptr)
        return nullptr;
    return m_pGlobal->eXSRef_GetRoot(m_hHandle);
}

// As with GetRoot, the constness of the object picks the overload, so the same call can give null
// on a const reference and a node on a non-const one.
void* XSpatialReference::GetAttrNode(const char* pszPath) const
{
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_GetAttrNode == nullptr)
        return nullptr;
    return m_pGlobal->eXSRef_GetAttrNode(m_hHandle, pszPath);
}

void* XSpatialReference::GetAttrNode(const char* pszPath)
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_GetAttrNode == nullptr)
        return nullptr;
    return m_pGlobal->eXSRef_GetAttrNode(m_hHandle, pszPath);
}

// Always returns a string, at the price of merging two cases: a missing driver and a null answer
// for the attribute both become kQOVccNotLoaded. The overload with const char* returns null
// instead.
XString XSpatialReference::GetAttrValue(XString strName, int32_t iChild)
{
    Refresh();
    const char* value = nullptr;
    if (m_pGlobal != nullptr && m_pGlobal->eXSRef_GetAttrValue != nullptr)
        value = m_pGlobal->eXSRef_GetAttrValue(m_hHandle, strName.c_str(), iChild);
    return XString(value != nullptr ? value : kQOVccNotLoaded);
}

// Hands on the driver's pointer uncopied, so the text should be copied before the reference is
// changed. The XString overload makes such a copy.
const char* XSpatialReference::GetAttrValue(const char* pszName, int32_t iChild)
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_GetAttrValue == nullptr)
        return nullptr;
    return m_pGlobal->eXSRef_GetAttrValue(m_hHandle, pszName, iChild);
}

// Stores a number, and SetNode below stores text. They are separate driver entries, so the number
// is turned into text, if at all, by the driver and not here.
int32_t XSpatialReference::SetNode2(const char* pszPath, double dfValue)
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_SetNode2 == nullptr)
        return -1;
    return m_pGlobal->eXSRef_SetNode2(m_hHandle, pszPath, dfValue);
}

int32_t XSpatialReference::SetNode(const char* pszPath, const char* pszValue)
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_SetNode == nullptr)
        return -1;
    return m_pGlobal->eXSRef_SetNode(m_hHandle, pszPath, pszValue);
}

// Uses a different entry from SetLinearUnits, which takes the same arguments. dfInMeters is the
// length of one unit in metres, such as 0.3048 for the international foot.
int32_t XSpatialReference::SetLinearUnitsAndUpdateParameters(const char* pszName, double dfInMeters)
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_SetLinearUnitsAndUpdateParameters == nullptr)
        return -1;
    return m_pGlobal->eXSRef_SetLinearUnitsAndUpdateParameters(m_hHandle, pszName, dfInMeters);
}

int32_t XSpatialReference::SetLinearUnits(const char* pszName, double dfInMeters)
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_SetLinearUnits == nullptr)
        return -1;
    return m_pGlobal->eXSRef_SetLinearUnits(m_hHandle, pszName, dfInMeters);
}

// pszTarget names the part of the definition whose unit is set, where SetLinearUnits leaves that
// to the driver. GetTargetLinearUnits is the matching query.
int32_t XSpatialReference::SetTargetLinearUnits(const char* pszTarget, const char* pszName, double dfInMeters)
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_SetTargetLinearUnits == nullptr)
        return -1;
    return m_pGlobal->eXSRef_SetTargetLinearUnits(m_hHandle, pszTarget, pszName, dfInMeters);
}

// A unit's length is positive, so -1.0 is a clear sign of a missing entry. In that case *ppszName
// is not written, and the factor must not be used for scaling.
double XSpatialReference::GetLinearUnits(char** ppszName)
{
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_GetLinearUnits == nullptr)
        return -1.0;
    return m_pGlobal->eXSRef_GetLinearUnits(m_hHandle, ppszName);
}

double XSpatialReference::GetTargetLinearUnits(const char* pszTarget, char** ppszName)
{
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_GetTargetLinearUnits == nullptr)
        return -1.0;
    return m_pGlobal->eXSRef_GetTargetLinearUnits(m_hHandle, pszTarget, ppszName);
}

// dfInRadians is the size of one unit in radians: about 0.0174533 for a degree and 1 for a radian.
// Giving it in degrees would scale every angle wrongly.
int32_t XSpatialReference::SetAngularUnits(const char* pszName, double dfInRadians)
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_SetAngularUnits == nullptr)
        return -1;
    return m_pGlobal->eXSRef_SetAngularUnits(m_hHandle, pszName, dfInRadians);
}

// As with the linear units, a factor of -1.0 can only mean that no answer was available, since a
// real unit has a positive size.
double XSpatialReference::GetAngularUnits(char** ppszName)
{
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_GetAngularUnits == nullptr)
        return -1.0;
    return m_pGlobal->eXSRef_GetAngularUnits(m_hHandle, ppszName);
}

// The offset is returned and the name comes through ppszName. An offset can be negative, so unlike
// a unit factor the value -1.0 does not by itself show that the driver is missing.
double XSpatialReference::GetPrimeMeridian(char** ppszName)
{
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_GetPrimeMeridian == nullptr)
        return -1.0;
    return m_pGlobal->eXSRef_GetPrimeMeridian(m_hHandle, ppszName);
}

// The kind queries from here to IsCompound answer 0 when the driver entry is missing, so a
// reference can be none of these kinds. They do not refresh the table, and other answers are the
// driver's own value, not reduced to 1.
int32_t XSpatialReference::IsGeographic()
{
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_IsGeographic == nullptr)
        return 0;
    return m_pGlobal->eXSRef_IsGeographic(m_hHandle);
}

int32_t XSpatialReference::IsProjected()
{
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_IsProjected == nullptr)
        return 0;
    return m_pGlobal->eXSRef_IsProjected(m_hHandle);
}

int32_t XSpatialReference::IsGeocentric()
{
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_IsGeocentric == nullptr)
        return 0;
    return m_pGlobal->eXSRef_IsGeocentric(m_hHandle);
}

int32_t XSpatialReference::IsLocal()
{
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_IsLocal == nullptr)
        return 0;
    return m_pGlobal->eXSRef_IsLocal(m_hHandle);
}

int32_t XSpatialReference::IsVertical()
{
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_IsVertical == nullptr)
        return 0;
    return m_pGlobal->eXSRef_IsVertical(m_hHandle);
}

int32_t XSpatialReference::IsCompound()
{
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_IsCompound == nullptr)
        return 0;
    return m_pGlobal->eXSRef_IsCompound(m_hHandle);
}

// Returns the driver's answer as it comes, while IsSame reduces it to 0 or 1. Test for nonzero
// rather than for 1.
int32_t XSpatialReference::IsSameGeogCS(const XSpatialReference* hOther)
{
    if (hOther == nullptr)
        return 0;
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_IsSameGeogCS == nullptr)
        return 0;
    return m_pGlobal->eXSRef_IsSameGeogCS(m_hHandle, hOther->m_hHandle);
}

int32_t XSpatialReference::IsSameVertCS(const XSpatialReference* hOther)
{
    if (hOther == nullptr)
        return 0;
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_IsSameVertCS == nullptr)
        return 0;
    return m_pGlobal->eXSRef_IsSameVertCS(m_hHandle, hOther->m_hHandle);
}

// Empties the driver object but keeps the handle, so the wrapper can be filled again at once.
// operator= calls this just before it destroys the old object.
void XSpatialReference::Clear()
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_Clear == nullptr)
        return;
    m_pGlobal->eXSRef_Clear(m_hHandle);
}

int32_t XSpatialReference::SetLocalCS(const char* pszName)
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_SetLocalCS == nullptr)
        return -1;
    return m_pGlobal->eXSRef_SetLocalCS(m_hHandle, pszName);
}

// Names the projected system; the projection method is set by SetProjection and its values by
// SetProjParm. Each is a separate call with its own result, so a failure part way leaves the
// earlier steps in place.
int32_t XSpatialReference::SetProjCS(const char* pszName)
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_SetProjCS == nullptr)
        return -1;
    return m_pGlobal->eXSRef_SetProjCS(m_hHandle, pszName);
}

int32_t XSpatialReference::SetProjection(const char* pszName)
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_SetProjection == nullptr)
        return -1;
    return m_pGlobal->eXSRef_SetProjection(m_hHandle, pszName);
}

int32_t XSpatialReference::SetGeocCS(const char* pszName)
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_SetGeocCS == nullptr)
        return -1;
    return m_pGlobal->eXSRef_SetGeocCS(m_hHandle, pszName);
}

// Nine values are passed in one call. For WGS 84 the numbers would be a semi-major axis of
// 6378137, an inverse flattening of 298.257223563, a meridian offset of 0 and 0.0174532925199433
// radians for a degree. The flattening is given as its inverse, not as the small ratio.
int32_t XSpatialReference::SetGeogCS(const char* pszGeogName, const char* pszDatumName, const char* pszEllipsoidName, double dfSemiMajor, double dfInvFlattening, const char* pszPMName, double dfPMOffset, const char* pszUnits, double dfConvertToRadians)
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_SetGeogCS == nullptr)
        return -1;
    return m_pGlobal->eXSRef_SetGeogCS(m_hHandle, pszGeogName, pszDatumName, pszEllipsoidName, dfSemiMajor, dfInvFlattening, pszPMName, dfPMOffset, pszUnits, dfConvertToRadians);
}

int32_t XSpatialReference::SetVertCS(const char* pszVertCSName, const char* pszVertDatumName, int32_t nVertDatumClass)
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_SetVertCS == nullptr)
        return -1;
    return m_pGlobal->eXSRef_SetVertCS(m_hHandle, pszVertCSName, pszVertDatumName, nVertDatumClass);
}

// Both parts are required, and a null one is reported as -1, the same value as for a missing
// entry. CopyGeogCSFrom uses 6 for a null argument, so the codes are not uniform across the class.
int32_t XSpatialReference::SetCompoundCS(const char* pszName, const XSpatialReference* hHorizontal, const XSpatialReference* hVertical)
{
    Refresh();
    if (hHorizontal == nullptr || hVertical == nullptr)
        return -1;
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_SetCompoundCS == nullptr)
        return -1;
    return m_pGlobal->eXSRef_SetCompoundCS(m_hHandle, pszName, hHorizontal->m_hHandle, hVertical->m_hHandle);
}

// Sets the definition like an import but does not pass through ImportRule, so GetCoordType still
// gives the value from before the call.
int32_t XSpatialReference::SetFromUserInput(const char* pszDefinition)
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_SetFromUserInput == nullptr)
        return -1;
    return m_pGlobal->eXSRef_SetFromUserInput(m_hHandle, pszDefinition);
}

// The order is three shifts, three rotations and the scale term. GetTOWGS84 reads the values back
// into an array, for which the caller should allow seven doubles.
int32_t XSpatialReference::SetTOWGS84(double dfDX, double dfDY, double dfDZ, double dfEX, double dfEY, double dfEZ, double dfPPM)
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_SetTOWGS84 == nullptr)
        return -1;
    return m_pGlobal->eXSRef_SetTOWGS84(m_hHandle, dfDX, dfDY, dfDZ, dfEX, dfEY, dfEZ, dfPPM);
}

// A real axis length is positive, so -1.0 shows that the entry was missing. *pnErr is not written
// then, which means a caller who checks only the error should give it a value first.
double XSpatialReference::GetSemiMajor(int32_t* pnErr)
{
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_GetSemiMajor == nullptr)
        return -1.0;
    return m_pGlobal->eXSRef_GetSemiMajor(m_hHandle, pnErr);
}

double XSpatialReference::GetSemiMinor(int32_t* pnErr)
{
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_GetSemiMinor == nullptr)
        return -1.0;
    return m_pGlobal->eXSRef_GetSemiMinor(m_hHandle, pnErr);
}

// Same convention as the two axis queries: -1.0 without the entry and pnErr left alone.
double XSpatialReference::GetInvFlattening(int32_t* pnErr)
{
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_GetInvFlattening == nullptr)
        return -1.0;
    return m_pGlobal->eXSRef_GetInvFlattening(m_hHandle, pnErr);
}

// The code goes in as an integer, but GetAuthorityCode gives it back as text, so a round trip
// needs a conversion by the caller.
int32_t XSpatialReference::SetAuthority(const char* pszTargetKey, const char* pszAuthority, int32_t nCode)
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_SetAuthority == nullptr)
        return -1;
    return m_pGlobal->eXSRef_SetAuthority(m_hHandle, pszTargetKey, pszAuthority, nCode);
}

// Returns a status only; a code that was found has to be read from the reference afterwards, for
// example with GetAuthorityCode.
int32_t XSpatialReference::AutoIdentifyEPSG()
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_AutoIdentifyEPSG == nullptr)
        return -1;
    return m_pGlobal->eXSRef_AutoIdentifyEPSG(m_hHandle);
}

int32_t XSpatialReference::GetEPSGGeogCS()
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_GetEPSGGeogCS == nullptr)
        return -1;
    return m_pGlobal->eXSRef_GetEPSGGeogCS(m_hHandle);
}

// Null can come from a missing driver as well as from the driver itself, so it does not prove that
// the reference has no code. The text is not copied.
const char* XSpatialReference::GetAuthorityCode(const char* pszTargetKey)
{
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_GetAuthorityCode == nullptr)
        return nullptr;
    return m_pGlobal->eXSRef_GetAuthorityCode(m_hHandle, pszTargetKey);
}

const char* XSpatialReference::GetAuthorityName(const char* pszTargetKey)
{
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_GetAuthorityName == nullptr)
        return nullptr;
    return m_pGlobal->eXSRef_GetAuthorityName(m_hHandle, pszTargetKey);
}

// pszDefault is for the driver to use. If the entry is missing the result is null and not
// pszDefault, so callers need a null check even when they pass a default.
const char* XSpatialReference::GetExtension(const char* pszTargetKey, const char* pszName, const char* pszDefault)
{
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_GetExtension == nullptr)
        return nullptr;
    return m_pGlobal->eXSRef_GetExtension(m_hHandle, pszTargetKey, pszName, pszDefault);
}

int32_t XSpatialReference::SetExtension(const char* pszTargetKey, const char* pszName, const char* pszValue)
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_SetExtension == nullptr)
        return -1;
    return m_pGlobal->eXSRef_SetExtension(m_hHandle, pszTargetKey, pszName, pszValue);
}

int32_t XSpatialReference::SetProjParm(const char* pszName, double dfValue)
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_SetProjParm == nullptr)
        return -1;
    return m_pGlobal->eXSRef_SetProjParm(m_hHandle, pszName, dfValue);
}

// dfDefault reaches the driver but is not used here: without the entry the result is -1.0, not the
// default, and *pnErr is not written. Since a parameter may itself be -1.0, the value alone does
// not show which case occurred.
double XSpatialReference::GetProjParm(const char* pszName, double dfDefault, int32_t* pnErr)
{
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_GetProjParm == nullptr)
        return -1.0;
    return m_pGlobal->eXSRef_GetProjParm(m_hHandle, pszName, dfDefault, pnErr);
}

// Goes to a different entry from SetProjParm, with GetNormProjParm as its counterpart. Values
// written by one pair should be read by the same pair.
int32_t XSpatialReference::SetNormProjParm(const char* pszName, double dfValue)
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_SetNormProjParm == nullptr)
        return -1;
    return m_pGlobal->eXSRef_SetNormProjParm(m_hHandle, pszName, dfValue);
}

double XSpatialReference::GetNormProjParm(const char* pszName, double dfDefault, int32_t* pnErr)
{
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_GetNormProjParm == nullptr)
        return -1.0;
    return m_pGlobal->eXSRef_GetNormProjParm(m_hHandle, pszName, dfDefault, pnErr);
}

// The projection setters from here to SetVDG share one form: refresh the table, return -1 if the
// entry is missing, else pass the values on in the order given. Nothing is checked or converted on
// the way, and none of them updates the coordinate type.
int32_t XSpatialReference::SetACEA(double a, double b, double c, double d, double e, double f)
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_SetACEA == nullptr)
        return -1;
    return m_pGlobal->eXSRef_SetACEA(m_hHandle, a, b, c, d, e, f);
}

int32_t XSpatialReference::SetAE(double a, double b, double c, double d)
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_SetAE == nullptr)
        return -1;
    return m_pGlobal->eXSRef_SetAE(m_hHandle, a, b, c, d);
}

int32_t XSpatialReference::SetBonne(double a, double b, double c, double d)
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_SetBonne == nullptr)
        return -1;
    return m_pGlobal->eXSRef_SetBonne(m_hHandle, a, b, c, d);
}

int32_t XSpatialReference::SetCEA(double a, double b, double c, double d)
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_SetCEA == nullptr)
        return -1;
    return m_pGlobal->eXSRef_SetCEA(m_hHandle, a, b, c, d);
}

int32_t XSpatialReference::SetCS(double a, double b, double c, double d)
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_SetCS == nullptr)
        return -1;
    return m_pGlobal->eXSRef_SetCS(m_hHandle, a, b, c, d);
}

int32_t XSpatialReference::SetEC(double a, double b, double c, double d, double e, double f)
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_SetEC == nullptr)
        return -1;
    return m_pGlobal->eXSRef_SetEC(m_hHandle, a, b, c, d, e, f);
}

// The variation is a leading integer. SetEckertIV and SetEckertVI have entries of their own and do
// not come through here, so having one of the three says nothing about the others.
int32_t XSpatialReference::SetEckert(int32_t nVariation, double a, double b, double c)
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_SetEckert == nullptr)
        return -1;
    return m_pGlobal->eXSRef_SetEckert(m_hHandle, nVariation, a, b, c);
}

int32_t XSpatialReference::SetEckertIV(double a, double b, double c)
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_SetEckertIV == nullptr)
        return -1;
    return m_pGlobal->eXSRef_SetEckertIV(m_hHandle, a, b, c);
}

int32_t XSpatialReference::SetEckertVI(double a, double b, double c)
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_SetEckertVI == nullptr)
        return -1;
    return m_pGlobal->eXSRef_SetEckertVI(m_hHandle, a, b, c);
}

int32_t XSpatialReference::SetEquirectangular(double a, double b, double c, double d)
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_SetEquirectangular == nullptr)
        return -1;
    return m_pGlobal->eXSRef_SetEquirectangular(m_hHandle, a, b, c, d);
}

// Takes one double more than SetEquirectangular. The two are not overloads but separate entries,
// and neither stands in for the other when it is missing.
int32_t XSpatialReference::SetEquirectangular2(double a, double b, double c, double d, double e)
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_SetEquirectangular2 == nullptr)
        return -1;
    return m_pGlobal->eXSRef_SetEquirectangular2(m_hHandle, a, b, c, d, e);
}

int32_t XSpatialReference::SetGEOS(double a, double b, double c, double d)
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_SetGEOS == nullptr)
        return -1;
    return m_pGlobal->eXSRef_SetGEOS(m_hHandle, a, b, c, d);
}

int32_t XSpatialReference::SetGH(double a, double b, double c)
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_SetGH == nullptr)
        return -1;
    return m_pGlobal->eXSRef_SetGH(m_hHandle, a, b, c);
}

// The only setter in this run without values, so the driver alone settles the parameters.
int32_t XSpatialReference::SetIGH()
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_SetIGH == nullptr)
        return -1;
    return m_pGlobal->eXSRef_SetIGH(m_hHandle);
}

int32_t XSpatialReference::SetGS(double a, double b, double c)
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_SetGS == nullptr)
        return -1;
    return m_pGlobal->eXSRef_SetGS(m_hHandle, a, b, c);
}

int32_t XSpatialReference::SetGaussSchreiberTMercator(double a, double b, double c, double d, double e)
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_SetGaussSchreiberTMercator == nullptr)
        return -1;
    return m_pGlobal->eXSRef_SetGaussSchreiberTMercator(m_hHandle, a, b, c, d, e);
}

int32_t XSpatialReference::SetGnomonic(double a, double b, double c, double d)
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_SetGnomonic == nullptr)
        return -1;
    return m_pGlobal->eXSRef_SetGnomonic(m_hHandle, a, b, c, d);
}

// SetHOM, SetOM and SetHOMAC take seven doubles each, and SetHOM2PNO takes eight. The compiler
// cannot tell a call meant for one of the seven-value setters from another, so the choice of
// method is what matters.
int32_t XSpatialReference::SetHOM(double a, double b, double c, double d, double e, double f, double g)
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_SetHOM == nullptr)
        return -1;
    return m_pGlobal->eXSRef_SetHOM(m_hHandle, a, b, c, d, e, f, g);
}

int32_t XSpatialReference::SetHOM2PNO(double a, double b, double c, double d, double e, double f, double g, double h8)
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_SetHOM2PNO == nullptr)
        return -1;
    return m_pGlobal->eXSRef_SetHOM2PNO(m_hHandle, a, b, c, d, e, f, g, h8);
}

int32_t XSpatialReference::SetOM(double a, double b, double c, double d, double e, double f, double g)
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_SetOM == nullptr)
        return -1;
    return m_pGlobal->eXSRef_SetOM(m_hHandle, a, b, c, d, e, f, g);
}

int32_t XSpatialReference::SetHOMAC(double a, double b, double c, double d, double e, double f, double g)
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_SetHOMAC == nullptr)
        return -1;
    return m_pGlobal->eXSRef_SetHOMAC(m_hHandle, a, b, c, d, e, f, g);
}

int32_t XSpatialReference::SetIWMPolyconic(double a, double b, double c, double d, double e)
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_SetIWMPolyconic == nullptr)
        return -1;
    return m_pGlobal->eXSRef_SetIWMPolyconic(m_hHandle, a, b, c, d, e);
}

int32_t XSpatialReference::SetKrovak(double a, double b, double c, double d, double e, double f, double g)
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_SetKrovak == nullptr)
        return -1;
    return m_pGlobal->eXSRef_SetKrovak(m_hHandle, a, b, c, d, e, f, g);
}

int32_t XSpatialReference::SetLAEA(double a, double b, double c, double d)
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_SetLAEA == nullptr)
        return -1;
    return m_pGlobal->eXSRef_SetLAEA(m_hHandle, a, b, c, d);
}

// SetLCC and SetLCCB have the same six doubles and SetLCC1SP has five, so an argument list that
// fits one of the first two also compiles for the other.
int32_t XSpatialReference::SetLCC(double a, double b, double c, double d, double e, double f)
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_SetLCC == nullptr)
        return -1;
    return m_pGlobal->eXSRef_SetLCC(m_hHandle, a, b, c, d, e, f);
}

int32_t XSpatialReference::SetLCC1SP(double a, double b, double c, double d, double e)
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_SetLCC1SP == nullptr)
        return -1;
    return m_pGlobal->eXSRef_SetLCC1SP(m_hHandle, a, b, c, d, e);
}

int32_t XSpatialReference::SetLCCB(double a, double b, double c, double d, double e, double f)
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_SetLCCB == nullptr)
        return -1;
    return m_pGlobal->eXSRef_SetLCCB(m_hHandle, a, b, c, d, e, f);
}

int32_t XSpatialReference::SetMC(double a, double b, double c, double d)
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_SetMC == nullptr)
        return -1;
    return m_pGlobal->eXSRef_SetMC(m_hHandle, a, b, c, d);
}

// Has the same signature as SetMercator2SP below, so switching between the two needs the values
// reviewed, not just the name changed.
int32_t XSpatialReference::SetMercator(double a, double b, double c, double d, double e)
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_SetMercator == nullptr)
        return -1;
    return m_pGlobal->eXSRef_SetMercator(m_hHandle, a, b, c, d, e);
}

int32_t XSpatialReference::SetMercator2SP(double a, double b, double c, double d, double e)
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_SetMercator2SP == nullptr)
        return -1;
    return m_pGlobal->eXSRef_SetMercator2SP(m_hHandle, a, b, c, d, e);
}

int32_t XSpatialReference::SetMollweide(double a, double b, double c)
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_SetMollweide == nullptr)
        return -1;
    return m_pGlobal->eXSRef_SetMollweide(m_hHandle, a, b, c);
}

int32_t XSpatialReference::SetNZMG(double a, double b, double c, double d)
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_SetNZMG == nullptr)
        return -1;
    return m_pGlobal->eXSRef_SetNZMG(m_hHandle, a, b, c, d);
}

int32_t XSpatialReference::SetOS(double a, double b, double c, double d, double e)
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_SetOS == nullptr)
        return -1;
    return m_pGlobal->eXSRef_SetOS(m_hHandle, a, b, c, d, e);
}

int32_t XSpatialReference::SetOrthographic(double a, double b, double c, double d)
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_SetOrthographic == nullptr)
        return -1;
    return m_pGlobal->eXSRef_SetOrthographic(m_hHandle, a, b, c, d);
}

int32_t XSpatialReference::SetPolyconic(double a, double b, double c, double d)
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_SetPolyconic == nullptr)
        return -1;
    return m_pGlobal->eXSRef_SetPolyconic(m_hHandle, a, b, c, d);
}

int32_t XSpatialReference::SetPS(double a, double b, double c, double d, double e)
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_SetPS == nullptr)
        return -1;
    return m_pGlobal->eXSRef_SetPS(m_hHandle, a, b, c, d, e);
}

int32_t XSpatialReference::SetRobinson(double a, double b, double c)
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_SetRobinson == nullptr)
        return -1;
    return m_pGlobal->eXSRef_SetRobinson(m_hHandle, a, b, c);
}

int32_t XSpatialReference::SetSinusoidal(double a, double b, double c)
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_SetSinusoidal == nullptr)
        return -1;
    return m_pGlobal->eXSRef_SetSinusoidal(m_hHandle, a, b, c);
}

int32_t XSpatialReference::SetStereographic(double a, double b, double c, double d, double e)
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_SetStereographic == nullptr)
        return -1;
    return m_pGlobal->eXSRef_SetStereographic(m_hHandle, a, b, c, d, e);
}

int32_t XSpatialReference::SetSOC(double a, double b, double c, double d)
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_SetSOC == nullptr)
        return -1;
    return m_pGlobal->eXSRef_SetSOC(m_hHandle, a, b, c, d);
}

int32_t XSpatialReference::SetTM(double a, double b, double c, double d, double e)
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_SetTM == nullptr)
        return -1;
    return m_pGlobal->eXSRef_SetTM(m_hHandle, a, b, c, d, e);
}

// Like SetTM with a variant name in front; the five doubles keep their order. The name is passed
// on unchecked, so an unknown one is the driver's to refuse.
int32_t XSpatialReference::SetTMVariant(const char* pszVariantName, double a, double b, double c, double d, double e)
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_SetTMVariant == nullptr)
        return -1;
    return m_pGlobal->eXSRef_SetTMVariant(m_hHandle, pszVariantName, a, b, c, d, e);
}

int32_t XSpatialReference::SetTMG(double a, double b, double c, double d)
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_SetTMG == nullptr)
        return -1;
    return m_pGlobal->eXSRef_SetTMG(m_hHandle, a, b, c, d);
}

int32_t XSpatialReference::SetTMSO(double a, double b, double c, double d, double e)
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_SetTMSO == nullptr)
        return -1;
    return m_pGlobal->eXSRef_SetTMSO(m_hHandle, a, b, c, d, e);
}

int32_t XSpatialReference::SetTPED(double a, double b, double c, double d, double e, double f)
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_SetTPED == nullptr)
        return -1;
    return m_pGlobal->eXSRef_SetTPED(m_hHandle, a, b, c, d, e, f);
}

int32_t XSpatialReference::SetVDG(double a, double b, double c)
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_SetVDG == nullptr)
        return -1;
    return m_pGlobal->eXSRef_SetVDG(m_hHandle, a, b, c);
}

// The hemisphere is a separate flag, so the zone is given as a positive number: zone 33 in the
// north is SetUTM(33, 1) and in the south SetUTM(33, 0).
int32_t XSpatialReference::SetUTM(int32_t nZone, int32_t bNorth)
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_SetUTM == nullptr)
        return -1;
    return m_pGlobal->eXSRef_SetUTM(m_hHandle, nZone, bNorth);
}

// pbNorth may be null when the hemisphere is not wanted, which is how IsUTM calls it. A driver
// result of 0 is read there as no UTM zone, while the -1 returned here means a missing entry.
int32_t XSpatialReference::GetUTMZone(int32_t* pbNorth)
{
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_GetUTMZone == nullptr)
        return -1;
    return m_pGlobal->eXSRef_GetUTMZone(m_hHandle, pbNorth);
}

int32_t XSpatialReference::IsUTM()
{
    // A zone is 1..60 (negative in the south from some drivers); the -1 of a
    // missing driver is no zone.
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_GetUTMZone == nullptr)
        return 0;
    // The entry was tested just above, so GetUTMZone cannot return its own -1 for a missing
    // driver. Zones 33 and -33 both give 1, and 0 gives 0.
    return GetUTMZone(nullptr) != 0 ? 1 : 0;
}

// Built like SetEckert: the variation is an integer in front of three doubles, and its range is
// not checked here.
int32_t XSpatialReference::SetWagner(int32_t nVariation, double a, double b, double c)
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_SetWagner == nullptr)
        return -1;
    return m_pGlobal->eXSRef_SetWagner(m_hHandle, nVariation, a, b, c);
}

// The unit name and factor belong together and are passed on as given, so a caller who overrides
// the unit has to supply both consistently.
int32_t XSpatialReference::SetStatePlane(int32_t nZone, int32_t bNAD83, const char* pszOverrideUnitName, double dfOverrideUnit)
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_SetStatePlane == nullptr)
        return -1;
    return m_pGlobal->eXSRef_SetStatePlane(m_hHandle, nZone, bNAD83, pszOverrideUnitName, dfOverrideUnit);
}

// In spite of its name this does not use ImportRule, so neither success nor failure changes the
// coordinate type. Callers who read GetCoordType afterwards see the earlier value.
int32_t XSpatialReference::ImportFromESRIStatePlaneWKT(int32_t nCode, const char* pszDatumName, const char* pszUnitsName, int32_t nPCSCode, const char* pszCSName)
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_ImportFromESRIStatePlaneWKT == nullptr)
        return -1;
    return m_pGlobal->eXSRef_ImportFromESRIStatePlaneWKT(m_hHandle, nCode, pszDatumName, pszUnitsName, nPCSCode, pszCSName);
}

// The two doubles are the central meridian and then the latitude of origin, longitude first. As
// with the state plane import, the coordinate type is left alone.
int32_t XSpatialReference::ImportFromESRIWisconsinWKT(const char* pszPrjName, double dfCentralMeridian, double dfLatOfOrigin, const char* pszUnitsName, const char* pszCSName)
{
    Refresh();
    if (m_pGlobal == nullptr || m_pGlobal->eXSRef_ImportFromESRIWisconsinWKT == nullptr)
        return -1;
    return m_pGlobal->eXSRef_ImportFromESRIWisconsinWKT(m_hHandle, pszPrjName, dfCentralMeridian, dfLatOfOrigin, pszUnitsName, pszCSName);
}

}  // namespace Veltrane::QOV::CC
