// The coordinate-conversion driver over GDAL/OGR. A spatial-reference handle
// is a small heap record: an OGRSpatialReference in traditional GIS axis order
// (x = longitude, y = latitude) and the coordinate type the caller keeps in
// it. Every entry refuses a null handle with its failure value, hands out
// texts as malloc'd copies, keeps GDAL's messages quiet for the call, and
// leaves a previous definition in place when an import is rejected.

#include "coordref/QOVccEntries.h"
#include "coordref/XEPSGTables.h"

#include "foundation/XArray.h"
#include "foundation/XString.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <ogr_spatialref.h>
#include <proj.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

// Exposes OGR's spatial-reference and coordinate-transformation calls as C entries over opaque
// pointers, and adds a numeric form for projections and datums. Queries and setters act in place
// on the handle's reference, through WithSrs or a direct call, while imports go through Import and
// a scratch reference. Text exports pass through HandOut, which moves ownership of the text from
// GDAL to the caller. A transformation is a separate record built from two reference handles, with
// its own create, use and destroy entries. The numeric form is built by BuildFromVLT from the code
// tables and PROJ's unit data, and is read back through the EPSG codes a system carries or can be
// matched to.
#define QOVCC_EXPORT extern "C" __attribute__((visibility("default")))

using Veltrane::QOV::XArray;
using Veltrane::QOV::XString;

namespace {

// The driver's own refusals use OGR's error numbers, because the same int32_t results also carry
// codes straight from OGR and callers must be able to read both with one numbering.
constexpr int32_t kUnsupported = OGRERR_UNSUPPORTED_OPERATION;  // 4
constexpr int32_t kFailure = OGRERR_FAILURE;                    // 6
// Given back in place of a name when the entries that return an XString get a null handle.
constexpr char kNotLoaded[] = "Error: QOVcc Ext driver not loaded";

struct SrsRecord {
    OGRSpatialReference srs;
    // No OGR call reads this value. Creating from WKT that parses sets it to 3, CloneGeogCS sets 3
    // or 2, and a copy takes it from its source. Imports and Clear leave it as it was.
    int32_t coordType = 0;
    // OGR's default is the order laid down by the authority, which for EPSG:4326 is latitude
    // first. The setting is repeated wherever the reference is assigned or cleared, so that x
    // stays longitude.
    SrsRecord() { srs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER); }
};

// Owns the transformation it points to. Deleting a record whose ct is still null does nothing more
// than free the record, which the failure path of eXSRCT_Create relies on.
struct CtRecord {
    OGRCoordinateTransformation* ct = nullptr;
    ~CtRecord() { OGRCoordinateTransformation::DestroyCT(ct); }
};

// GDAL's messages are silenced for the length of one call on this thread.
class Quiet {
public:
    // Error handlers form a stack per thread, so objects of this class must end in the reverse
    // order of their creation and on the thread that made them. Local variables give exactly that.
    Quiet() { CPLPushErrorHandler(CPLQuietErrorHandler); }
    ~Quiet() { CPLPopErrorHandler(); }
    // A copy would pop the handler a second time and take away one that belongs to an outer
    // caller.
    Quiet(const Quiet&) = delete;
    Quiet& operator=(const Quiet&) = delete;
};

// An unchecked cast. Callers test for null first, and the pointer must come from one of the eXSRef
// creators, since a transformation handle points to a different record.
SrsRecord* Rec(void* h) { return static_cast<SrsRecord*>(h); }

// Runs fn on the handle's reference; kFailure for a null handle.
template <class Fn>
int32_t WithSrs(void* h, Fn fn)
{
    if (h == nullptr)
        return kFailure;
    Quiet quiet;
    // The function works on the live reference, so a setter that fails part way is not rolled back
    // as an import is. The cast lets the same helper serve OGRErr results and plain integer
    // answers.
    return static_cast<int32_t>(fn(Rec(h)->srs));
}

// An import into a fresh reference that replaces the handle's definition only
// when it succeeds.
template <class Fn>
int32_t Import(void* h, Fn fn)
{
    if (h == nullptr)
        return kFailure;
    Quiet quiet;
    // The import writes here and not into the handle, because OGR may clear or half fill its
    // target before it finds the input unusable.
    OGRSpatialReference fresh;
    const OGRErr err = fn(fresh);
    if (err == OGRERR_NONE) {
        // The handle's record and its address stay the same, so pointers the caller holds to the
        // handle remain good. Node and text pointers obtained earlier from the old definition do
        // not.
        Rec(h)->srs = fresh;
        // The scratch reference was never given the traditional order, so it is set again here and
        // does not depend on what the assignment carries over.
        Rec(h)->srs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    }
    return static_cast<int32_t>(err);
}

// GDAL's text moved into a malloc'd copy for the caller.
int32_t HandOut(OGRErr err, char* gdalText, char** out)
{
    // With nowhere to put the text it still has to be freed here, because this function takes
    // ownership of gdalText in all cases.
    if (out == nullptr) {
        CPLFree(gdalText);
        return kFailure;
    }
    *out = nullptr;
    // The copy depends on the text and not on err: if GDAL gave a text along with an error, the
    // caller receives both. Without a text *out stays null and err alone tells the outcome.
    if (gdalText != nullptr) {
        const size_t n = std::strlen(gdalText) + 1;
        *out = static_cast<char*>(std::malloc(n));
        // GDAL's allocator and the C one may differ, so the bytes are copied. The caller can then
        // use plain free, while the original goes back through CPLFree.
        if (*out != nullptr)
            std::memcpy(*out, gdalText, n);
        CPLFree(gdalText);
        if (*out == nullptr)
            return OGRERR_NOT_ENOUGH_MEMORY;
    }
    return static_cast<int32_t>(err);
}

// Gives null instead of throwing when the record cannot be allocated, since an exception must not
// cross the C entries. The creators test for it.
SrsRecord* NewRecord() { return new (std::nothrow) SrsRecord(); }

}  // namespace

// Module -----------------------------------------------------------------------

// eQOVccHandleInitialize, eQOVccHandleUnInitialize and the CSV entries: QOVccDriverCsv.cpp.


QOVCC_EXPORT void* eXSRCT_Create(void* hSource, void* hTarget)
{
    if (hSource == nullptr || hTarget == nullptr)
        return nullptr;
    Quiet quiet;
    // The record is allocated before the transformation, so running out of memory here leaves no
    // transformation without an owner.
    auto* rec = new (std::nothrow) CtRecord();
    if (rec == nullptr)
        return nullptr;
    // Both references are in traditional order, so the transformation takes and gives x as
    // longitude or easting and y as latitude or northing, whatever order the EPSG definitions
    // state.
    rec->ct = OGRCreateCoordinateTransformation(&Rec(hSource)->srs, &Rec(hTarget)->srs);
    // OGR gives null when no operation can be set up between the two systems. A handle is
    // therefore returned only with a usable transformation in it, and later calls do not test ct
    // again.
    if (rec->ct == nullptr) {
        delete rec;
        return nullptr;
    }
    return rec;
}

QOVCC_EXPORT void* eQOVccCreateCoordTrans(void* hSource, void* hTarget) { return eXSRCT_Create(hSource, hTarget); }

// Both names free the same record, so a handle must go to just one of them, once. A null handle is
// accepted, since delete ignores it.
QOVCC_EXPORT void eXSRCT_Destory(void* hCT) { delete static_cast<CtRecord*>(hCT); }
QOVCC_EXPORT void eXSRCT_DestroyCT(void* hCT) { delete static_cast<CtRecord*>(hCT); }

QOVCC_EXPORT int32_t eXSRCT_TransformEx(void* hCT, int32_t nCount, double* x, double* y, double* z,
                                        int32_t* pabSuccess)
{
    // x and y may be null only when nCount is 0. z may be null at any count, which makes the
    // transformation two-dimensional.
    if (hCT == nullptr || nCount < 0 || (nCount > 0 && (x == nullptr || y == nullptr)))
        return 0;
    Quiet quiet;
    auto* rec = static_cast<CtRecord*>(hCT);
    // One int is allocated even for an empty call, because malloc(0) may return null and would
    // then look like a lack of memory.
    int* flags = static_cast<int*>(std::malloc(sizeof(int) * (nCount > 0 ? nCount : 1)));
    if (flags == nullptr)
        return 0;
    // The arrays are overwritten in place, so the caller loses the input coordinates. The null
    // argument is the time coordinate, which these entries do not offer.
    const int ok = rec->ct->Transform(nCount, x, y, z, nullptr, flags);
    // The result is 1 only if OGR reports success and each point's flag is set. With three points
    // and flags 1, 0, 1 the entry returns 0, while pabSuccess shows that the first and third were
    // converted.
    bool all = ok != 0;
    for (int32_t i = 0; i < nCount; ++i) {
        if (pabSuccess != nullptr) pabSuccess[i] = flags[i] ? 1 : 0;
        all = all && flags[i] != 0;
    }
    std::free(flags);
    return all ? 1 : 0;
}

QOVCC_EXPORT int32_t eXSRCT_Transform(void* hCT, int32_t nCount, double* x, double* y, double* z)
{
    // Without the flags a 0 cannot tell which points failed. A caller that must keep the good ones
    // needs eXSRCT_TransformEx.
    return eXSRCT_TransformEx(hCT, nCount, x, y, z, nullptr);
}

// Lifecycle ----------------------------------------------------------------------

QOVCC_EXPORT void* eXSRef_Create(const char* pszWkt)
{
    SrsRecord* rec = NewRecord();
    // A null or empty text is a normal way to ask for an empty reference. It skips the parser and
    // leaves the coordinate type at 0.
    if (rec != nullptr && pszWkt != nullptr && *pszWkt != '\0') {
        Quiet quiet;
        // Rejected WKT does not make the creation fail: the caller still gets a handle, with
        // coordinate type 0. Code that needs to know whether the text was accepted should use
        // eXSRef_importFromWkt, which returns the error.
        if (rec->srs.importFromWkt(pszWkt) == OGRERR_NONE)
            rec->coordType = 3;
    }
    return rec;
}

QOVCC_EXPORT void* eXSRef_Create2(void* hOther)
{
    SrsRecord* rec = NewRecord();
    // A null source yields an empty record and not a null handle. eXSRef_Clone differs in this
    // point.
    if (rec != nullptr && hOther != nullptr) {
        // A deep copy, so later changes to either handle do not show in the other.
        rec->srs = Rec(hOther)->srs;
        rec->srs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        rec->coordType = Rec(hOther)->coordType;
    }
    return rec;
}

// Frees the record whatever its reference count says. Extra calls to eXSRef_Reference do not keep
// it alive.
QOVCC_EXPORT void eXSRef_Destory(void* h) { delete Rec(h); }
QOVCC_EXPORT void eXSRef_DestroySpatialReference(void* h) { delete Rec(h); }

QOVCC_EXPORT void eXSRef_Clear(void* h)
{
    if (h == nullptr) return;
    // Only the definition goes. The coordinate type keeps its value, so a caller reusing the
    // handle for another kind of system has to set it anew.
    Rec(h)->srs.Clear();
    Rec(h)->srs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
}

QOVCC_EXPORT void eXSRef_SetCoordType(void* h, int32_t nType)
{
    if (h != nullptr) Rec(h)->coordType = nType;
}

QOVCC_EXPORT int32_t eXSRef_GetCoordType(void* h) { return h == nullptr ? -1 : Rec(h)->coordType; }

// These move or read the counter inside the OGR object and nothing here acts on its value. -1
// marks a null handle.
QOVCC_EXPORT int32_t eXSRef_Reference(void* h) { return h == nullptr ? -1 : Rec(h)->srs.Reference(); }
QOVCC_EXPORT int32_t eXSRef_Dereference(void* h) { return h == nullptr ? -1 : Rec(h)->srs.Dereference(); }
QOVCC_EXPORT int32_t eXSRef_GetReferenceCount(void* h) { return h == nullptr ? -1 : Rec(h)->srs.GetReferenceCount(); }
// The record is owned through Destory: a release only drops a count.
QOVCC_EXPORT void eXSRef_Release(void* h)
{
    if (h != nullptr) Rec(h)->srs.Dereference();
}

// The null test comes first because eXSRef_Create2 would turn a null handle into a new empty
// reference.
QOVCC_EXPORT void* eXSRef_Clone(void* h) { return h == nullptr ? nullptr : eXSRef_Create2(h); }

QOVCC_EXPORT void* eXSRef_CloneGeogCS(void* h)
{
    if (h == nullptr) return nullptr;
    Quiet quiet;
    // OGR returns a heap object that belongs to this function. It is copied into a record of the
    // driver's own, because handles must point to an SrsRecord and not to a bare reference.
    OGRSpatialReference* geog = Rec(h)->srs.CloneGeogCS();
    if (geog == nullptr) return nullptr;
    SrsRecord* rec = NewRecord();
    if (rec != nullptr) {
        rec->srs = *geog;
        rec->srs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        rec->coordType = rec->srs.GetRoot() != nullptr ? 3 : 2;
    }
    // Reached also when no record could be allocated, so the temporary is freed on both paths.
    OGRSpatialReference::DestroySpatialReference(geog);
    return rec;
}

QOVCC_EXPORT void eXSRef_dumpReadable(void* h)
{
    // Prints the definition to standard output. It returns nothing, so a null handle is silently
    // ignored.
    if (h != nullptr) Rec(h)->srs.dumpReadable();
}

// Exports --------------------------------------------------------------------------

QOVCC_EXPORT int32_t eXSRef_exportToWkt(void* h, char** ppszResult)
{
    if (h == nullptr) return kFailure;
    Quiet quiet;
    char* text = nullptr;
    // The text is allocated by GDAL. HandOut has to run even when err is set, because it is the
    // step that frees that text.
    const OGRErr err = Rec(h)->srs.exportToWkt(&text);
    return HandOut(err, text, ppszResult);
}

QOVCC_EXPORT int32_t eXSRef_exportToPrettyWkt(void* h, char** ppszResult, int32_t bSimplify)
{
    if (h == nullptr) return kFailure;
    Quiet quiet;
    char* text = nullptr;
    // A non-zero bSimplify strips details such as axes and authority codes, so the simplified text
    // is meant for reading and can lose the EPSG identity when imported again.
    const OGRErr err = Rec(h)->srs.exportToPrettyWkt(&text, bSimplify);
    return HandOut(err, text, ppszResult);
}

QOVCC_EXPORT int32_t eXSRef_exportToProj4(void* h, char** ppszResult)
{
    if (h == nullptr) return kFailure;
    Quiet quiet;
    char* text = nullptr;
    // A PROJ string cannot express all that WKT can, names and authority codes among them, so
    // importing the result may not give back an equal system.
    const OGRErr err = Rec(h)->srs.exportToProj4(&text);
    return HandOut(err, text, ppszResult);
}

QOVCC_EXPORT int32_t eXSRef_exportToXML(void* h, char** ppszResult, const char* pszDialect)
{
    if (h == nullptr) return kFailure;
    Quiet quiet;
    char* text = nullptr;
    const OGRErr err = Rec(h)->srs.exportToXML(&text, pszDialect);
    return HandOut(err, text, ppszResult);
}

QOVCC_EXPORT int32_t eXSRef_exportToMICoordSys(void* h, char** ppszResult)
{
    if (h == nullptr) return kFailure;
    Quiet quiet;
    char* text = nullptr;
    const OGRErr err = Rec(h)->srs.exportToMICoordSys(&text);
    return HandOut(err, text, ppszResult);
}

QOVCC_EXPORT int32_t eXSRef_exportToPCI(void* h, char** ppszProj, char** ppszUnits, double** ppadfParms)
{
    if (h == nullptr || ppszProj == nullptr || ppszUnits == nullptr) return kFailure;
    Quiet quiet;
    char* proj = nullptr;
    char* units = nullptr;
    double* parms = nullptr;
    // OGR allocates all three results. The two texts go through HandOut, while the 17 projection
    // parameters are copied by hand with the same change of allocator.
    const OGRErr err = Rec(h)->srs.exportToPCI(&proj, &units, &parms);
    const int32_t r1 = HandOut(err, proj, ppszProj);
    HandOut(err, units, ppszUnits);
    if (ppadfParms != nullptr && parms != nullptr) {
        *ppadfParms = static_cast<double*>(std::malloc(17 * sizeof(double)));
        if (*ppadfParms != nullptr) std::memcpy(*ppadfParms, parms, 17 * sizeof(double));
    }
    CPLFree(parms);
    return r1;
}

QOVCC_EXPORT int32_t eXSRef_exportToERM(void* h, char* pszProj, char* pszDatum, char* pszUnits)
{
    // No HandOut here: OGR writes the three names straight into the caller's buffers, which must
    // each have room for 32 characters.
    return WithSrs(h, [&](OGRSpatialReference& s) { return s.exportToERM(pszProj, pszDatum, pszUnits); });
}

// The VLT forms: QOVccDriverVlt.cpp.

// Imports --------------------------------------------------------------------------

QOVCC_EXPORT int32_t eXSRef_importFromWkt(void* h, char** ppszInput)
{
    if (ppszInput == nullptr || *ppszInput == nullptr) return kFailure;
    // The text itself is passed, which selects OGR's overload for a constant string. The caller's
    // pointer is therefore not moved past the parsed part, as OGR's char** form would do.
    return Import(h, [&](OGRSpatialReference& s) { return s.importFromWkt(*ppszInput); });
}

QOVCC_EXPORT int32_t eXSRef_importFromProj4(void* h, const char* p)
{
    if (p == nullptr) return kFailure;
    return Import(h, [&](OGRSpatialReference& s) { return s.importFromProj4(p); });
}

QOVCC_EXPORT int32_t eXSRef_importFromEPSG(void* h, int32_t nCode)
{
    // EPSG:4326 is defined latitude first, but Import puts the traditional order on the result, so
    // the handle still works with longitude as x. The EPSGA entry gets the same treatment.
    return Import(h, [&](OGRSpatialReference& s) { return s.importFromEPSG(nCode); });
}

QOVCC_EXPORT int32_t eXSRef_importFromEPSGA(void* h, int32_t nCode)
{
    return Import(h, [&](OGRSpatialReference& s) { return s.importFromEPSGA(nCode); });
}

QOVCC_EXPORT int32_t eXSRef_importFromESRI(void* h, char** papszPrj)
{
    if (papszPrj == nullptr) return kFailure;
    // Takes a list of strings ended by a null pointer, as GDAL's string lists are, and not a
    // single text.
    return Import(h, [&](OGRSpatialReference& s) { return s.importFromESRI(papszPrj); });
}

QOVCC_EXPORT int32_t eXSRef_importFromPCI(void* h, const char* pszProj, const char* pszUnits, double* padfParms)
{
    if (pszProj == nullptr) return kFailure;
    // Only the projection text is required here. Units and parameters go to OGR as given.
    return Import(h, [&](OGRSpatialReference& s) { return s.importFromPCI(pszProj, pszUnits, padfParms); });
}

QOVCC_EXPORT int32_t eXSRef_importFromUSGS(void* h, int32_t iProjSys, int32_t iZone, double* padfParms, int32_t iDatum,
                                           int32_t nFormat)
{
    if (padfParms == nullptr) return kFailure;
    // padfParms must hold 15 doubles, the same count eXSRef_exportToUSGS hands out. nFormat says
    // how the angles among them are written, so a wrong format gives wrong angles rather than an
    // error.
    return Import(h, [&](OGRSpatialReference& s) { return s.importFromUSGS(iProjSys, iZone, padfParms, iDatum, nFormat); });
}

QOVCC_EXPORT int32_t eXSRef_importFromPanorama(void* h, int32_t iProjSys, int32_t iDatum, int32_t iEllips, double* padfParms)
{
    if (padfParms == nullptr) return kFailure;
    return Import(h, [&](OGRSpatialReference& s) { return s.importFromPanorama(iProjSys, iDatum, iEllips, padfParms); });
}

QOVCC_EXPORT int32_t eXSRef_importFromOzi2(void* h, const char* const* papszLines)
{
    if (papszLines == nullptr) return kFailure;
    // The lines form a list ended by a null pointer, like the one for eXSRef_importFromESRI.
    return Import(h, [&](OGRSpatialReference& s) { return s.importFromOzi(papszLines); });
}

// Generates an import entry for OGR methods that take a single text. The null test stands outside
// Import, so a null text fails before the handle is looked at.
#define QOVCC_TEXT_IMPORT(entry, method)                                                      \
    QOVCC_EXPORT int32_t entry(void* h, const char* p)                                        \
    {                                                                                         \
        if (p == nullptr) return kFailure;                                                    \
        return Import(h, [&](OGRSpatialReference& s) { return s.method(p); });               \
    }
// The import from a URL may have to fetch the definition over the network, so that entry can block
// for as long as the transfer takes.
QOVCC_TEXT_IMPORT(eXSRef_importFromWMSAUTO, importFromWMSAUTO)
QOVCC_TEXT_IMPORT(eXSRef_importFromXML, importFromXML)
QOVCC_TEXT_IMPORT(eXSRef_importFromURN, importFromURN)
QOVCC_TEXT_IMPORT(eXSRef_importFromCRSURL, importFromCRSURL)
QOVCC_TEXT_IMPORT(eXSRef_importFromUrl, importFromUrl)
QOVCC_TEXT_IMPORT(eXSRef_importFromMICoordSys, importFromMICoordSys)
#undef QOVCC_TEXT_IMPORT

QOVCC_EXPORT int32_t eXSRef_importFromDict(void* h, const char* pszFile, const char* pszCode)
{
    if (pszFile == nullptr || pszCode == nullptr) return kFailure;
    // Looks pszCode up in a dictionary file that GDAL searches for in its data directories, so the
    // result depends on the installed support files as well as on the arguments.
    return Import(h, [&](OGRSpatialReference& s) { return s.importFromDict(pszFile, pszCode); });
}

QOVCC_EXPORT int32_t eXSRef_importFromERM(void* h, const char* pszProj, const char* pszDatum, const char* pszUnits)
{
    if (pszProj == nullptr || pszDatum == nullptr || pszUnits == nullptr) return kFailure;
    return Import(h, [&](OGRSpatialReference& s) { return s.importFromERM(pszProj, pszDatum, pszUnits); });
}

QOVCC_EXPORT int32_t eXSRef_SetFromUserInput(void* h, const char* p)
{
    if (p == nullptr) return kFailure;
    // OGR tries several readings of the text in turn, among them WKT, PROJ strings, forms such as
    // EPSG:4326, and file names. Where the kind of input is known, the specific import is more
    // predictable.
    return Import(h, [&](OGRSpatialReference& s) { return s.SetFromUserInput(p); });
}

// This entry and the four after it return an OGR error code, so 0 means success. For
// eXSRef_Validate2 that makes 0 the answer for a valid system, the opposite of the eXSRef_Is
// tests.
QOVCC_EXPORT int32_t eXSRef_morphToESRI(void* h) { return WithSrs(h, [](OGRSpatialReference& s) { return s.morphToESRI(); }); }
QOVCC_EXPORT int32_t eXSRef_morphFromESRI(void* h) { return WithSrs(h, [](OGRSpatialReference& s) { return s.morphFromESRI(); }); }
QOVCC_EXPORT int32_t eXSRef_Validate2(void* h) { return WithSrs(h, [](OGRSpatialReference& s) { return s.Validate(); }); }
QOVCC_EXPORT int32_t eXSRef_StripVertical(void* h) { return WithSrs(h, [](OGRSpatialReference& s) { return s.StripVertical(); }); }
QOVCC_EXPORT int32_t eXSRef_AutoIdentifyEPSG(void* h) { return WithSrs(h, [](OGRSpatialReference& s) { return s.AutoIdentifyEPSG(); }); }
// The null test is made here because WithSrs would return 6, which could be taken for an EPSG
// code.
QOVCC_EXPORT int32_t eXSRef_GetEPSGGeogCS(void* h) { return h == nullptr ? -1 : WithSrs(h, [](OGRSpatialReference& s) { return s.GetEPSGGeogCS(); }); }
// Here too the null test comes first: the 6 from WithSrs would read as true in a yes or no answer.
QOVCC_EXPORT int32_t eXSRef_EPSGTreatsAsLatLong(void* h) { return h == nullptr ? 0 : WithSrs(h, [](OGRSpatialReference& s) { return s.EPSGTreatsAsLatLong(); }); }
QOVCC_EXPORT int32_t eXSRef_EPSGTreatsAsNorthingEasting(void* h) { return h == nullptr ? 0 : WithSrs(h, [](OGRSpatialReference& s) { return s.EPSGTreatsAsNorthingEasting(); }); }

// Tree -----------------------------------------------------------------------------

QOVCC_EXPORT void* eXSRef_GetRoot(void* h)
{
    if (h == nullptr) return nullptr;
    Quiet quiet;
    // The node stays owned by the reference. It must not be freed, and it is valid only until the
    // definition is changed, cleared, replaced by an import or destroyed.
    return Rec(h)->srs.GetRoot();
}

QOVCC_EXPORT void* eXSRef_GetAttrNode(void* h, const char* pszPath)
{
    if (h == nullptr || pszPath == nullptr) return nullptr;
    Quiet quiet;
    return Rec(h)->srs.GetAttrNode(pszPath);
}

QOVCC_EXPORT const char* eXSRef_GetAttrValue(void* h, const char* pszName, int32_t iChild)
{
    if (h == nullptr || pszName == nullptr) return nullptr;
    Quiet quiet;
    // Points into the reference's own tree and has the same lifetime as a node. iChild counts from
    // 0, and null is also the answer when the path or the child does not exist.
    return Rec(h)->srs.GetAttrValue(pszName, iChild);
}

QOVCC_EXPORT int32_t eXSRef_SetNode(void* h, const char* pszPath, const char* pszValue)
{
    if (pszPath == nullptr) return kFailure;
    // Missing nodes along the path, written like GEOGCS|UNIT, are created. A null pszValue creates
    // the path without giving it a value.
    return WithSrs(h, [&](OGRSpatialReference& s) { return s.SetNode(pszPath, pszValue); });
}

QOVCC_EXPORT int32_t eXSRef_SetNode2(void* h, const char* pszPath, double dfValue)
{
    if (pszPath == nullptr) return kFailure;
    // The tree holds text, so OGR formats the number before storing it.
    return WithSrs(h, [&](OGRSpatialReference& s) { return s.SetNode(pszPath, dfValue); });
}

// Axes, the tree root, extensions and the parameter search ----------------------

QOVCC_EXPORT const char* eXSRef_GetAxis(void* h, const char* pszTarget, int32_t iAxis, int32_t* peOrientation)
{
    if (h == nullptr) return nullptr;
    Quiet quiet;
    // Preset so that the caller gets a defined orientation even when no such axis is found and the
    // returned name is null.
    OGRAxisOrientation orientation = OAO_Other;
    const char* name = Rec(h)->srs.GetAxis(pszTarget, iAxis, &orientation);
    if (peOrientation != nullptr) *peOrientation = static_cast<int32_t>(orientation);
    return name;
}

QOVCC_EXPORT int32_t eXSRef_SetAxes(void* h, const char* pszTarget, const char* pszXName, int32_t eXOrient,
                                    const char* pszYName, int32_t eYOrient)
{
    if (pszTarget == nullptr || pszXName == nullptr || pszYName == nullptr) return kFailure;
    return WithSrs(h, [&](OGRSpatialReference& s) {
        return s.SetAxes(pszTarget, pszXName, static_cast<OGRAxisOrientation>(eXOrient), pszYName,
                         static_cast<OGRAxisOrientation>(eYOrient));
    });
}

// OGR's SetRoot takes the node it is given; the node handed in belongs to the
// reference it came from, so the new root is a copy of it.
QOVCC_EXPORT void eXSRef_SetRoot(void* h, void* hNode)
{
    if (h == nullptr || hNode == nullptr) return;
    Quiet quiet;
    // The clone is complete before SetRoot drops the old tree, so a node taken from this same
    // handle can become its root. Node pointers obtained before the call are no longer valid
    // afterwards.
    Rec(h)->srs.SetRoot(static_cast<const OGR_SRSNode*>(hNode)->Clone());
}

QOVCC_EXPORT const char* eXSRef_GetExtension(void* h, const char* pszTargetKey, const char* pszName,
                                             const char* pszDefault)
{
    // The default doubles as the failure value. The result is then the caller's own pointer,
    // otherwise it is text inside the reference, and in neither case is it to be freed.
    if (h == nullptr || pszName == nullptr) return pszDefault;
    Quiet quiet;
    return Rec(h)->srs.GetExtension(pszTargetKey, pszName, pszDefault);
}

QOVCC_EXPORT int32_t eXSRef_SetExtension(void* h, const char* pszTargetKey, const char* pszName, const char* pszValue)
{
    if (pszTargetKey == nullptr || pszName == nullptr || pszValue == nullptr) return kFailure;
    return WithSrs(h, [&](OGRSpatialReference& s) { return s.SetExtension(pszTargetKey, pszName, pszValue); });
}

QOVCC_EXPORT int32_t eXSRef_FindProjParm(void* h, const char* pszParameter, void* hNode)
{
    if (h == nullptr || pszParameter == nullptr) return -1;
    Quiet quiet;
    // Gives the position of the parameter among the node's children, or -1 when it is absent. A
    // null hNode makes OGR search the projected system of this reference.
    return Rec(h)->srs.FindProjParm(pszParameter, static_cast<const OGR_SRSNode*>(hNode));
}

// The 15 parameters go out in a malloc'd array of our own (the caller frees it).
QOVCC_EXPORT int32_t eXSRef_exportToUSGS(void* h, int32_t* piProjSys, int32_t* piZone, double** ppadfParms,
                                         int32_t* piDatum)
{
    if (h == nullptr) return kFailure;
    Quiet quiet;
    // OGR writes through long pointers, and long is 64 bits on common Unix platforms. The int32_t
    // outputs cannot be passed directly, so the values go through locals.
    long projSys = 0, zone = 0, datum = 0;
    double* parms = nullptr;
    const OGRErr err = Rec(h)->srs.exportToUSGS(&projSys, &zone, &parms, &datum);
    // The outputs are optional one by one. They are written even when the export fails, so err has
    // to be checked before they are used.
    if (piProjSys != nullptr) *piProjSys = static_cast<int32_t>(projSys);
    if (piZone != nullptr) *piZone = static_cast<int32_t>(zone);
    if (piDatum != nullptr) *piDatum = static_cast<int32_t>(datum);
    if (ppadfParms != nullptr) {
        *ppadfParms = nullptr;
        if (parms != nullptr) {
            constexpr size_t kUSGSParms = 15;
            *ppadfParms = static_cast<double*>(std::malloc(kUSGSParms * sizeof(double)));
            if (*ppadfParms != nullptr) std::memcpy(*ppadfParms, parms, kUSGSParms * sizeof(double));
        }
    }
    CPLFree(parms);
    return err;
}

// padfParms holds the 7 Panorama parameters.
QOVCC_EXPORT int32_t eXSRef_exportToPanorama(void* h, int32_t* piProjSys, int32_t* piDatum, int32_t* piEllips,
                                             int32_t* piZone, double* padfParms)
{
    if (h == nullptr || padfParms == nullptr) return kFailure;
    Quiet quiet;
    long projSys = 0, datum = 0, ellips = 0, zone = 0;
    // OGR fills the caller's array directly, which is why padfParms is required while the integer
    // outputs may be null.
    const OGRErr err = Rec(h)->srs.exportToPanorama(&projSys, &datum, &ellips, &zone, padfParms);
    if (piProjSys != nullptr) *piProjSys = static_cast<int32_t>(projSys);
    if (piDatum != nullptr) *piDatum = static_cast<int32_t>(datum);
    if (piEllips != nullptr) *piEllips = static_cast<int32_t>(ellips);
    if (piZone != nullptr) *piZone = static_cast<int32_t>(zone);
    return err;
}

// Units ----------------------------------------------------------------------------

QOVCC_EXPORT int32_t eXSRef_SetLinearUnitsAndUpdateParameters(void* h, const char* pszName, double dfInMeters)
{
    if (pszName == nullptr) return kFailure;
    // Converts the projection's linear parameters together with the unit, so the system stays
    // where it is. A false easting of 3048 in metres becomes 10000 when the unit changes to a foot
    // of 0.3048 metres.
    return WithSrs(h, [&](OGRSpatialReference& s) { return s.SetLinearUnitsAndUpdateParameters(pszName, dfInMeters); });
}

// Changes the unit and leaves the parameter values alone. A false easting of 3048 metres then
// reads as 3048 feet, which moves the system. This suits a definition under construction, before
// its parameters are set.
QOVCC_EXPORT int32_t eXSRef_SetLinearUnits(void* h, const char* pszName, double dfInMeters)
{
    if (pszName == nullptr) return kFailure;
    return WithSrs(h, [&](OGRSpatialReference& s) { return s.SetLinearUnits(pszName, dfInMeters); });
}

QOVCC_EXPORT int32_t eXSRef_SetTargetLinearUnits(void* h, const char* pszTarget, const char* pszName, double dfInMeters)
{
    if (pszName == nullptr) return kFailure;
    return WithSrs(h, [&](OGRSpatialReference& s) { return s.SetTargetLinearUnits(pszTarget, pszName, dfInMeters); });
}

QOVCC_EXPORT int32_t eXSRef_SetAngularUnits(void* h, const char* pszName, double dfInRadians)
{
    if (pszName == nullptr) return kFailure;
    // dfInRadians is the size of one unit, so a degree is 0.0174532925199433.
    return WithSrs(h, [&](OGRSpatialReference& s) { return s.SetAngularUnits(pszName, dfInRadians); });
}

// A unit name handed out is GDAL's own text (not to be freed), as OGR does.
QOVCC_EXPORT double eXSRef_GetLinearUnits(void* h, char** ppszName)
{
    if (h == nullptr) return -1.0;
    Quiet quiet;
    const char* name = nullptr;
    // The result is the number of metres in one unit, for example 0.3048 for the international
    // foot. Factors are positive, so -1.0 stands apart as the answer for a null handle.
    const double v = Rec(h)->srs.GetLinearUnits(&name);
    // The cast only fits the entry's signature. The text must not be changed through this pointer.
    if (ppszName != nullptr) *ppszName = const_cast<char*>(name);
    return v;
}

QOVCC_EXPORT double eXSRef_GetTargetLinearUnits(void* h, const char* pszTarget, char** ppszName)
{
    if (h == nullptr) return -1.0;
    Quiet quiet;
    const char* name = nullptr;
    const double v = Rec(h)->srs.GetTargetLinearUnits(pszTarget, &name);
    if (ppszName != nullptr) *ppszName = const_cast<char*>(name);
    return v;
}

QOVCC_EXPORT double eXSRef_GetAngularUnits(void* h, char** ppszName)
{
    if (h == nullptr) return -1.0;
    Quiet quiet;
    const char* name = nullptr;
    // The result is the number of radians in one unit.
    const double v = Rec(h)->srs.GetAngularUnits(&name);
    if (ppszName != nullptr) *ppszName = const_cast<char*>(name);
    return v;
}

QOVCC_EXPORT double eXSRef_GetPrimeMeridian(void* h, char** ppszName)
{
    if (h == nullptr) return -1.0;
    Quiet quiet;
    const char* name = nullptr;
    // The result is the meridian's offset from Greenwich as an angle and not a unit factor, so 0
    // is the usual value.
    const double v = Rec(h)->srs.GetPrimeMeridian(&name);
    if (ppszName != nullptr) *ppszName = const_cast<char*>(name);
    return v;
}

// Tests ----------------------------------------------------------------------------

#define QOVCC_TEST(entry, method)                                                                \
    QOVCC_EXPORT int32_t entry(void* h)                                                          \
    {                                                                                            \
        if (h == nullptr) return 0;                                                              \
        Quiet quiet;                                                                             \
        return Rec(h)->srs.method() ? 1 : 0;                                                     \
    }
// A null handle answers 0, the same as a plain no. The tests are not exclusive: a compound system
// over a projected one answers 1 to both IsCompound and IsProjected.
QOVCC_TEST(eXSRef_IsGeographic, IsGeographic)
QOVCC_TEST(eXSRef_IsProjected, IsProjected)
QOVCC_TEST(eXSRef_IsGeocentric, IsGeocentric)
QOVCC_TEST(eXSRef_IsLocal, IsLocal)
QOVCC_TEST(eXSRef_IsVertical, IsVertical)
QOVCC_TEST(eXSRef_IsCompound, IsCompound)
#undef QOVCC_TEST

#define QOVCC_PAIR_TEST(entry, method)                                                           \
    QOVCC_EXPORT int32_t entry(void* h, void* hOther)                                            \
    {                                                                                            \
        if (h == nullptr || hOther == nullptr) return 0;                                         \
        Quiet quiet;                                                                             \
        return Rec(h)->srs.method(&Rec(hOther)->srs) ? 1 : 0;                                    \
    }
QOVCC_PAIR_TEST(eXSRef_IsSameGeogCS, IsSameGeogCS)
QOVCC_PAIR_TEST(eXSRef_IsSameVertCS, IsSameVertCS)
QOVCC_PAIR_TEST(eXSRef_IsSame, IsSame)
#undef QOVCC_PAIR_TEST

QOVCC_EXPORT int32_t eXSRef_IsAngularParameter(const char* p) { return p != nullptr && OGRSpatialReference::IsAngularParameter(p); }
// The parameter tests look at the name alone and need no handle. The null test stops the call into
// OGR, and the logical and reduces the answer to 1 or 0.
QOVCC_EXPORT int32_t eXSRef_IsLongitudeParameter(const char* p) { return p != nullptr && OGRSpatialReference::IsLongitudeParameter(p); }
QOVCC_EXPORT int32_t eXSRef_IsLinearParameter(const char* p) { return p != nullptr && OGRSpatialReference::IsLinearParameter(p); }

// Setters --------------------------------------------------------------------------

#define QOVCC_NAME_SET(entry, method)                                                            \
    QOVCC_EXPORT int32_t entry(void* h, const char* p)                                           \
    {                                                                                            \
        return WithSrs(h, [&](OGRSpatialReference& s) { return s.method(p); });                  \
    }
// These name the root of the system. On a handle that holds a geographic system, SetProjCS places
// that system under a new projected root and does not discard it.
QOVCC_NAME_SET(eXSRef_SetLocalCS, SetLocalCS)
QOVCC_NAME_SET(eXSRef_SetProjCS, SetProjCS)
QOVCC_NAME_SET(eXSRef_SetGeocCS, SetGeocCS)
#undef QOVCC_NAME_SET

QOVCC_EXPORT int32_t eXSRef_SetProjection(void* h, const char* p)
{
    if (p == nullptr) return kFailure;
    return WithSrs(h, [&](OGRSpatialReference& s) { return s.SetProjection(p); });
}

QOVCC_EXPORT int32_t eXSRef_SetWellKnownGeogCS(void* h, const char* p)
{
    if (p == nullptr) return kFailure;
    // Replaces the geographic part only, so a projected system keeps its projection. Names such as
    // WGS84 and NAD27 are accepted.
    return WithSrs(h, [&](OGRSpatialReference& s) { return s.SetWellKnownGeogCS(p); });
}

QOVCC_EXPORT int32_t eXSRef_SetGeogCS(void* h, const char* pszGeogName, const char* pszDatumName,
                                      const char* pszEllipsoidName, double dfSemiMajor, double dfInvFlattening,
                                      const char* pszPMName, double dfPMOffset, const char* pszUnits,
                                      double dfConvertToRadians)
{
    return WithSrs(h, [&](OGRSpatialReference& s) {
        // An inverse flattening of 0 describes a sphere. dfConvertToRadians is the size of one
        // angular unit in radians and has to match pszUnits.
        return s.SetGeogCS(pszGeogName, pszDatumName, pszEllipsoidName, dfSemiMajor, dfInvFlattening, pszPMName,
                           dfPMOffset, pszUnits, dfConvertToRadians);
    });
}

QOVCC_EXPORT int32_t eXSRef_CopyGeogCSFrom(void* h, void* hOther)
{
    // Tested before WithSrs because the function passed to it dereferences hOther. The other
    // handle is only read.
    if (hOther == nullptr) return kFailure;
    return WithSrs(h, [&](OGRSpatialReference& s) { return s.CopyGeogCSFrom(&Rec(hOther)->srs); });
}

QOVCC_EXPORT int32_t eXSRef_SetVertCS(void* h, const char* a, const char* b, int32_t c)
{
    return WithSrs(h, [&](OGRSpatialReference& s) { return s.SetVertCS(a, b, c); });
}

QOVCC_EXPORT int32_t eXSRef_SetCompoundCS(void* h, const char* pszName, void* hHorizontal, void* hVertical)
{
    if (hHorizontal == nullptr || hVertical == nullptr) return kFailure;
    return WithSrs(h, [&](OGRSpatialReference& s) {
        // The two parts are only read and remain the caller's to destroy.
        return s.SetCompoundCS(pszName, &Rec(hHorizontal)->srs, &Rec(hVertical)->srs);
    });
}

QOVCC_EXPORT int32_t eXSRef_SetTOWGS84(void* h, double a, double b, double c, double d, double e, double f, double g)
{
    return WithSrs(h, [&](OGRSpatialReference& s) { return s.SetTOWGS84(a, b, c, d, e, f, g); });
}

QOVCC_EXPORT int32_t eXSRef_GetTOWGS84(void* h, double* padfCoef, int32_t nCount)
{
    if (padfCoef == nullptr) return kFailure;
    // nCount is the number of doubles padfCoef has room for. A system without such parameters
    // gives a failure code, which is not the same as a shift of zero.
    return WithSrs(h, [&](OGRSpatialReference& s) { return s.GetTOWGS84(padfCoef, nCount); });
}

// Generates the ellipsoid queries. When the system has no ellipsoid OGR falls back to a default
// value and reports the failure through err, so the returned number alone does not show that it
// was found.
#define QOVCC_AXIS_VALUE(entry, method)                                                          \
    QOVCC_EXPORT double entry(void* h, int32_t* pnErr)                                           \
    {                                                                                            \
        if (h == nullptr) return -1.0;                                                           \
        Quiet quiet;                                                                             \
        OGRErr err = OGRERR_NONE;                                                                \
        const double v = Rec(h)->srs.method(&err);                                               \
        if (pnErr != nullptr) *pnErr = static_cast<int32_t>(err);                                \
        return v;                                                                                \
    }
QOVCC_AXIS_VALUE(eXSRef_GetSemiMajor, GetSemiMajor)
QOVCC_AXIS_VALUE(eXSRef_GetSemiMinor, GetSemiMinor)
QOVCC_AXIS_VALUE(eXSRef_GetInvFlattening, GetInvFlattening)
#undef QOVCC_AXIS_VALUE

QOVCC_EXPORT int32_t eXSRef_SetAuthority(void* h, const char* a, const char* b, int32_t c)
{
    // Attaches a code to the node without checking that the definition matches it. Later lookups,
    // including the exports of the numeric form, take the code at its word.
    return WithSrs(h, [&](OGRSpatialReference& s) { return s.SetAuthority(a, b, c); });
}

QOVCC_EXPORT const char* eXSRef_GetAuthorityCode(void* h, const char* pszTargetKey)
{
    if (h == nullptr) return nullptr;
    Quiet quiet;
    // A null key asks for the code of the system as a whole, while a key such as GEOGCS|UNIT asks
    // for that of one part. The text belongs to the reference.
    return Rec(h)->srs.GetAuthorityCode(pszTargetKey);
}

QOVCC_EXPORT const char* eXSRef_GetAuthorityName(void* h, const char* pszTargetKey)
{
    if (h == nullptr) return nullptr;
    Quiet quiet;
    return Rec(h)->srs.GetAuthorityName(pszTargetKey);
}

QOVCC_EXPORT int32_t eXSRef_SetProjParm(void* h, const char* pszName, double v)
{
    if (pszName == nullptr) return kFailure;
    // The value is taken in the system's own units, so the linear unit should be settled before
    // linear parameters are set.
    return WithSrs(h, [&](OGRSpatialReference& s) { return s.SetProjParm(pszName, v); });
}

QOVCC_EXPORT int32_t eXSRef_SetNormProjParm(void* h, const char* pszName, double v)
{
    if (pszName == nullptr) return kFailure;
    // Takes the value in metres or degrees and converts it to the system's units. In a system in
    // feet of 0.3048 metres, 152.4 is stored as 500, where eXSRef_SetProjParm would store 152.4
    // unchanged.
    return WithSrs(h, [&](OGRSpatialReference& s) { return s.SetNormProjParm(pszName, v); });
}

// Generates the parameter queries. A missing parameter returns dfDefault with a failure in err, so
// a caller that has to tell a stored value from the default needs pnErr.
#define QOVCC_PARM_GET(entry, method)                                                            \
    QOVCC_EXPORT double entry(void* h, const char* pszName, double dfDefault, int32_t* pnErr)    \
    {                                                                                            \
        if (h == nullptr || pszName == nullptr) return -1.0;                                     \
        Quiet quiet;                                                                             \
        OGRErr err = OGRERR_NONE;                                                                \
        const double v = Rec(h)->srs.method(pszName, dfDefault, &err);                           \
        if (pnErr != nullptr) *pnErr = static_cast<int32_t>(err);                                \
        return v;                                                                                \
    }
QOVCC_PARM_GET(eXSRef_GetProjParm, GetProjParm)
QOVCC_PARM_GET(eXSRef_GetNormProjParm, GetNormProjParm)
#undef QOVCC_PARM_GET

#include "QOVccDriverSetters.inc"

QOVCC_EXPORT int32_t eXSRef_GetUTMZone(void* h, int32_t* pbNorth)
{
    if (h == nullptr) return 0;
    Quiet quiet;
    int north = 0;
    // Zone 0 means the system is not a UTM one, and the hemisphere flag has no meaning then. The
    // zone is positive for both hemispheres.
    const int zone = Rec(h)->srs.GetUTMZone(&north);
    if (pbNorth != nullptr) *pbNorth = north;
    return zone;
}

QOVCC_EXPORT int32_t eXSRef_SetWagner(void* h, int32_t nVariation, double a, double b, double c)
{
    return WithSrs(h, [&](OGRSpatialReference& s) { return s.SetWagner(nVariation, a, b, c); });
}

QOVCC_EXPORT int32_t eXSRef_SetStatePlane(void* h, int32_t nZone, int32_t bNAD83, const char* pszUnit, double dfUnit)
{
    // The zone number is read against NAD83 or NAD27 according to bNAD83. The unit name and factor
    // override the unit that belongs to the zone.
    return WithSrs(h, [&](OGRSpatialReference& s) { return s.SetStatePlane(nZone, bNAD83, pszUnit, dfUnit); });
}

// Names ----------------------------------------------------------------------------

QOVCC_EXPORT XString eXSRef_GetProjectionName(void* h)
{
    if (h == nullptr) return XString(kNotLoaded);
    Quiet quiet;
    return XString(Rec(h)->srs.GetAttrValue("PROJECTION"));
}

QOVCC_EXPORT XString eXSRef_GetDatumName(void* h)
{
    if (h == nullptr) return XString(kNotLoaded);
    Quiet quiet;
    return XString(Rec(h)->srs.GetAttrValue("DATUM"));
}

// The unit of the system's own axes: linear for projected and geocentric
// systems, angular for geographic ones.
QOVCC_EXPORT XString eXSRef_GetUnitName(void* h)
{
    if (h == nullptr) return XString(kNotLoaded);
    Quiet quiet;
    // What is not geographic takes the linear branch, local systems included. The factors returned
    // by the two calls are dropped because only the name is wanted.
    const OGRSpatialReference& s = Rec(h)->srs;
    const char* name = nullptr;
    if (s.IsGeographic())
        s.GetAngularUnits(&name);
    else
        s.GetLinearUnits(&name);
    return XString(name);
}

QOVCC_EXPORT int32_t eXSRef_GetUnitCode(void* h)
{
    if (h == nullptr) return -1;
    Quiet quiet;
    const OGRSpatialReference& s = Rec(h)->srs;
    // Systems that are neither geographic nor projected have no target here and end as -1. The
    // null must not reach GetAuthorityCode, which would take it as the root: a UTM system could
    // then report 32633 as its unit instead of 9001.
    const char* target = s.IsGeographic() ? "GEOGCS|UNIT" : (s.IsProjected() ? "PROJCS|UNIT" : nullptr);
    const char* code = target != nullptr ? s.GetAuthorityCode(target) : nullptr;
    return code != nullptr ? std::atoi(code) : -1;
}

// VLT forms ------------------------------------------------------------------------
// The old numeric form (projection code, datum code, zone, hemisphere, unit)
// over the system's projection and datum tables:
//   projection 0       the geographic system of the datum (DatumCodeToGCS)
//   projection 1       UTM zone 1..60 (north when the flag is non-zero) on it
//   projection 2..415  the EPSG system of the code (ProjectionCodeToEPSG) with
//                      its own datum; the datum argument is not used
// The unit is an EPSG linear unit code (9001 metre) for projections 1..415;
// the system is rescaled to it when its own unit differs. A code without an
// EPSG value, a datum without a geographic system or an unknown unit fails
// and leaves the previous definition in place.

namespace {

// Means that the tables hold no system for a code. kUnsupported is the refusal for a code outside
// the range, or for a system that has no numeric form.
constexpr int32_t kUnsupportedSrs = OGRERR_UNSUPPORTED_SRS;  // 7

// An EPSG linear unit from PROJ's database: its name and metres.
bool LinearUnit(int32_t code, std::string& name, double& metres)
{
    // A private context is made and destroyed for each lookup, so nothing is shared between
    // threads and the log setting below stays local.
    PJ_CONTEXT* ctx = proj_context_create();
    if (ctx == nullptr)
        return false;
    // PROJ writes its messages through its own context and not through GDAL's handlers, so Quiet
    // does not reach them.
    proj_log_level(ctx, PJ_LOG_NONE);
    const std::string text = std::to_string(code);
    const char* pszName = nullptr;
    const char* pszCategory = nullptr;
    double factor = 0.0;
    // The category test matters because the table also holds angular and scale units: 9102 is
    // found, but as a degree, and is refused. 9002 passes and gives a foot of 0.3048 metres.
    const bool ok = proj_uom_get_info_from_database(ctx, "EPSG", text.c_str(), &pszName, &factor, &pszCategory) != 0 &&
                    pszCategory != nullptr && std::strcmp(pszCategory, "linear") == 0 && factor > 0.0;
    // The texts belong to the context, so the name must be copied before the context is destroyed.
    // On failure both outputs keep their previous values.
    if (ok) {
        name = pszName != nullptr ? pszName : "";
        metres = factor;
    }
    proj_context_destroy(ctx);
    return ok;
}

OGRErr ApplyLinearUnit(OGRSpatialReference& s, int32_t unit)
{
    std::string name;
    double metres = 0.0;
    if (!LinearUnit(unit, name, metres))
        return OGRERR_FAILURE;
    // An equal unit leaves the system untouched, with its name and EPSG code. The tolerance is
    // relative: for 0.3048 it is about 3e-13, so the US survey foot, about 6e-7 metres longer,
    // still counts as a different unit.
    if (std::fabs(s.GetLinearUnits(nullptr) - metres) <= 1e-12 * metres)
        return OGRERR_NONE;
    // The updating form is needed because the parameters are still in the old unit. A false
    // easting of 500000 metres becomes about 1640419.95 in feet of 0.3048 metres.
    return s.SetLinearUnitsAndUpdateParameters(name.c_str(), metres);
}

OGRErr BuildFromVLT(OGRSpatialReference& s, int32_t projection, int32_t datum, int32_t zone, bool north,
                    int32_t unit)
{
    // s is the scratch reference that Import supplies, so returning an error after part of the
    // work does no harm to the handle.
    if (projection == 0 || projection == 1) {
        const int32_t gcs = Veltrane::QOV::CC::DatumCodeToGCS(datum);
        // The tables give 0 when a code has no counterpart. This test precedes the zone test, so a
        // bad datum together with a bad zone reports 7 and not 6.
        if (gcs == 0)
            return kUnsupportedSrs;
        // The zone counts only for projection 1. Other codes ignore it, so callers may pass 0
        // there.
        if (projection == 1 && (zone < 1 || zone > 60))
            return OGRERR_FAILURE;
        OGRErr err = s.importFromEPSG(gcs);
        // The geographic form ends here, before the unit is applied, so iUnit has no effect on it.
        if (err != OGRERR_NONE || projection == 0)
            return err;
        // Needs the geographic system imported just before, on which it places the projection.
        // Zone 33 gives a central meridian of 33 * 6 - 183 = 15 degrees east, in metres, which
        // ApplyLinearUnit then rescales if asked.
        err = s.SetUTM(zone, north ? TRUE : FALSE);
        return err != OGRERR_NONE ? err : ApplyLinearUnit(s, unit);
    }
    const int32_t epsg = Veltrane::QOV::CC::ProjectionCodeToEPSG(projection);
    // Negative codes can arrive here from eXSRef_importFromOldVLT, which has no range test of its
    // own, and come out as 7. eXSRef_importFromVLT has already refused them with 4.
    if (projection < 0 || epsg == 0)
        return kUnsupportedSrs;
    const OGRErr err = s.importFromEPSG(epsg);
    return err != OGRERR_NONE ? err : ApplyLinearUnit(s, unit);
}

int32_t AuthorityCode(const OGRSpatialReference& s, const char* key)
{
    const char* code = s.GetAuthorityCode(key);
    const char* name = s.GetAuthorityName(key);
    // The authority is checked because other bodies number their systems too: a code 102100 from
    // ESRI must not be looked up as an EPSG one. -1 covers both a missing code and a foreign one.
    if (code == nullptr || name == nullptr || std::strcmp(name, "EPSG") != 0)
        return -1;
    return std::atoi(code);
}

// The EPSG code of the geographic system, identified when not carried.
int32_t GeogEPSG(const OGRSpatialReference& s)
{
    const int32_t code = s.GetEPSGGeogCS();
    if (code > 0)
        return code;
    // AutoIdentifyEPSG writes the code it finds into the reference, and s is const, so the search
    // runs on a clone of the geographic part.
    OGRSpatialReference* geog = s.CloneGeogCS();
    int32_t found = -1;
    if (geog != nullptr) {
        // After a match the code sits on the clone's root, which the null key reads. Without a
        // match found stays -1.
        if (geog->AutoIdentifyEPSG() == OGRERR_NONE)
            found = AuthorityCode(*geog, nullptr);
        OGRSpatialReference::DestroySpatialReference(geog);
    }
    return found;
}

int32_t AngularUnitCode(const OGRSpatialReference& s)
{
    const int32_t code = AuthorityCode(s, "GEOGCS|UNIT");
    if (code > 0)
        return code;
    // For a unit without a code the size decides: the constant is pi / 180, one degree, and gives
    // 9122. A grad, about 0.0157, gives -1.
    return std::fabs(s.GetAngularUnits(nullptr) - 0.0174532925199433) < 1e-15 ? 9122 : -1;
}

int32_t LinearUnitCode(const OGRSpatialReference& s)
{
    const int32_t code = AuthorityCode(s, "PROJCS|UNIT");
    if (code > 0)
        return code;
    // Only an exact metre is recognised without a code. A foot that carries no EPSG code gives -1,
    // which importing the form again would reject as an unknown unit.
    return s.GetLinearUnits(nullptr) == 1.0 ? 9001 : -1;
}

}  // namespace

QOVCC_EXPORT int32_t eXSRef_importFromOldVLT(void* h, int32_t iProjection, int32_t iDatum, int32_t iZone,
                                             int32_t bNorth, int32_t iUnit)
{
    // The zone is passed on with its sign, so for projection 1 a negative zone fails the range
    // test. The hemisphere comes from the flag alone.
    return Import(h, [&](OGRSpatialReference& s) { return BuildFromVLT(s, iProjection, iDatum, iZone, bNorth != 0, iUnit); });
}

// As the old form, the hemisphere in the zone's sign (negative: south); the
// seven values are not used. Projection codes outside 0..415: 4.
QOVCC_EXPORT int32_t eXSRef_importFromVLT(void* h, int32_t iProjection, int32_t iDatum, int32_t iZone, int32_t iUnit,
                                          double, double, double, double, double, double, double)
{
    if (h == nullptr)
        return kFailure;
    // Refused before Import, so nothing is built. The null test above comes first, so a null
    // handle gives 6 whatever the code.
    if (iProjection < 0 || iProjection >= Veltrane::QOV::CC::kProjectionCodeCount)
        return kUnsupported;
    // Splits one argument in two: -33 becomes zone 33 with north false, and 33 becomes zone 33
    // with north true. 0 is no UTM zone and fails for projection 1.
    const int32_t zone = iZone < 0 ? -iZone : iZone;
    return Import(h, [&](OGRSpatialReference& s) { return BuildFromVLT(s, iProjection, iDatum, zone, iZone > 0, iUnit); });
}

// The inverse lookups, first matching row: a geographic system gives
// projection 0 and its datum code; a projected one the code of its EPSG
// system in the projection table (zone 0, north 0, datum code or -1), else
// projection 1 with its UTM zone and hemisphere. Outputs are written only on
// success; 4 when the system has no such form.
QOVCC_EXPORT int32_t eXSRef_exportToPcsVLT(void* h, int32_t* piProjection, int32_t* piDatum, int32_t* piZone,
                                           int32_t* piNorth, int32_t* piUnit)
{
    if (h == nullptr || piProjection == nullptr || piDatum == nullptr || piZone == nullptr || piNorth == nullptr ||
        piUnit == nullptr)
        return kFailure;
    Quiet quiet;
    // Works on a copy, because AutoIdentifyEPSG below may write codes into the reference and an
    // export must not change the handle.
    OGRSpatialReference s = Rec(h)->srs;
    const int32_t datum = Veltrane::QOV::CC::GCSToDatumCode(GeogEPSG(s));
    if (s.IsGeographic()) {
        // The datum code is the whole content of the geographic form, so without one there is
        // nothing to export.
        if (datum < 0)
            return kUnsupported;
        *piProjection = 0, *piDatum = datum, *piZone = 0, *piNorth = 0, *piUnit = AngularUnitCode(s);
        return OGRERR_NONE;
    }
    if (!s.IsProjected())
        return kUnsupported;
    int32_t epsg = AuthorityCode(s, "PROJCS");
    // Identification is tried only when the system carries no EPSG code of its own, and a second
    // look then picks up the code it may have added.
    if (epsg < 0 && s.AutoIdentifyEPSG() == OGRERR_NONE)
        epsg = AuthorityCode(s, "PROJCS");
    const int32_t code = Veltrane::QOV::CC::EPSGToProjectionCode(epsg);
    // Codes 0 and 1 are the geographic and UTM forms and not rows for a single EPSG system, so a
    // match must be 2 or more. The datum may be -1 here, since the import does not use it for
    // these codes.
    if (code >= 2) {
        *piProjection = code, *piDatum = datum, *piZone = 0, *piNorth = 0, *piUnit = LinearUnitCode(s);
        return OGRERR_NONE;
    }
    int north = 0;
    const int zone = s.GetUTMZone(&north);
    // The UTM form is rebuilt from the datum, so here it is required. A system in zone 33 south
    // comes out as projection 1, zone 33, north 0. These values suit eXSRef_importFromOldVLT,
    // while eXSRef_importFromVLT needs the zone negated for the south.
    if (zone == 0 || datum < 0)
        return kUnsupported;
    *piProjection = 1, *piDatum = datum, *piZone = zone, *piNorth = north ? 1 : 0, *piUnit = LinearUnitCode(s);
    return OGRERR_NONE;
}

// The datum code of the geographic system, its angular unit code and its
// prime meridian's code (8901 Greenwich); 4 when the datum has no code.
QOVCC_EXPORT int32_t eXSRef_exportToGcsVLT(void* h, int32_t* piDatum, int32_t* piUnit, int32_t* piPrimeMeridian)
{
    if (h == nullptr || piDatum == nullptr || piUnit == nullptr || piPrimeMeridian == nullptr)
        return kFailure;
    Quiet quiet;
    // No copy is needed as in eXSRef_exportToPcsVLT, because GeogEPSG does its identification on a
    // clone.
    const OGRSpatialReference& s = Rec(h)->srs;
    if (!s.IsGeographic() && !s.IsProjected())
        return kUnsupported;
    // For a projected system this is the datum of the geographic system beneath it.
    const int32_t datum = Veltrane::QOV::CC::GCSToDatumCode(GeogEPSG(s));
    if (datum < 0)
        return kUnsupported;
    int32_t pm = AuthorityCode(s, "PRIMEM");
    // A meridian without an EPSG code is recognised only at an offset of exactly 0. Another one
    // gives -1 and the export still succeeds, so callers have to check this output by itself.
    if (pm < 0)
        pm = s.GetPrimeMeridian(nullptr) == 0.0 ? 8901 : -1;
    *piDatum = datum, *piUnit = AngularUnitCode(s), *piPrimeMeridian = pm;
    return OGRERR_NONE;
}
