/*
 * Reads names and codes from EPSG tables through driver entries that may be absent, so each driver
 * call is guarded by a check of the function table and the entry. Single-name lookups turn the
 * code into text, fetch one record and take its name field. The projection list works differently:
 * it fetches three whole columns once, indexes their rows by EPSG code, then walks the projection
 * codes and joins them to names and datum codes.
 */
#include "coordref/XEPSGLookup.h"

#include "coordref/XQOVccGlobal.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <unordered_map>

namespace Veltrane::QOV::CC {

namespace {

constexpr char kCodeColumn[] = "COORD_REF_SYS_CODE";
constexpr int32_t kDefaultDatum = 118;  // WGS 84

// A decimal integer filling the whole text; false otherwise.
bool ParseInt(const XString& s, int32_t& out)
{
    const char* p = s.c_str();
    // strtol gives 0 for empty text and leaves the end pointer on the terminator, which the end
    // check below would accept.
    if (*p == '\0')
        return false;
    char* end = nullptr;
    // strtol does not clear errno on success, so an old error would reject a good number. The
    // later range test matters where long is wider than 32 bits.
    errno = 0;
    const long v = std::strtol(p, &end, 10);
    if (errno != 0 || *end != '\0' || v < INT32_MIN || v > INT32_MAX)
        return false;
    out = static_cast<int32_t>(v);
    return true;
}

int32_t GetColumn(const char* pszFile, const char* pszColumn, XArray<XString>* pValues)
{
    QOVccGlobal* pGlobal = GetQOVccGlobal();
    if (pGlobal == nullptr || pGlobal->eQOVccGetColomnCSV == nullptr || pValues == nullptr)
        return 0;
    return pGlobal->eQOVccGetColomnCSV(pszFile, pszColumn, pValues);
}

// The second field of the file's record for the code, or "".
XString NameFrom(const char* pszFile, const XString& key)
{
    XArray<XString> fields;
    GetRecordByCodeCSV(pszFile, key.c_str(), &fields);
    // A record must hold at least three fields to yield a name; one with two gives the empty
    // result.
    if (fields.GetSize() > 2)
        return fields[1];
    return XString();
}

XString Key(int32_t nEPSG)
{
    XString key;
    key.Format("%d", nEPSG);
    return key;
}

}  // namespace

int32_t GetPCSColumnCSV(const char* pszColumn, XArray<XString>* pValues)
{
    return GetColumn("pcs.csv", pszColumn, pValues);
}

int32_t GetRecordByCodeCSV(const char* pszFile, const char* pszCode, XArray<XString>* pFields)
{
    QOVccGlobal* pGlobal = GetQOVccGlobal();
    if (pGlobal == nullptr || pGlobal->eQOVccGetRecordCSV == nullptr || pFields == nullptr)
        return 0;
    return pGlobal->eQOVccGetRecordCSV(pszFile, kCodeColumn, pszCode, pFields);
}

int32_t GetIndexCSV(int32_t a, int32_t b, int32_t c)
{
    QOVccGlobal* pGlobal = GetQOVccGlobal();
    if (pGlobal == nullptr || pGlobal->eQOVccGetIndexCSV == nullptr)
        return 0;
    return pGlobal->eQOVccGetIndexCSV(a, b, c);
}

int32_t GetProjTRFInfo(int32_t a, int32_t b)
{
    QOVccGlobal* pGlobal = GetQOVccGlobal();
    if (pGlobal == nullptr || pGlobal->eQOVccGetProjTRFInfo == nullptr)
        return 0;
    return pGlobal->eQOVccGetProjTRFInfo(a, b);
}

XString GetCRSNameByCode(int32_t nEPSG)
{
    const XString key = Key(nEPSG);
    XString name = NameFrom("pcs.csv", key);
    if (!name.IsEmpty())
        return name;
    return NameFrom("gcs.csv", key);
}

XString GetGCSNameByCode(int32_t nEPSG) { return NameFrom("gcs.csv", Key(nEPSG)); }

void GetProjectionNameList(XArray<XString>* pNames, XArray<int>* pDatums)
{
    // This return comes before either array is cleared, so a null pNames leaves pDatums as it was.
    if (pNames == nullptr)
        return;
    pNames->RemoveAll();
    if (pDatums != nullptr)
        pDatums->RemoveAll();

    // The columns arrive in record order, so equal positions in the three arrays belong to the
    // same record.
    XArray<XString> codes;
    XArray<XString> names;
    XArray<XString> geogs;
    GetPCSColumnCSV(kCodeColumn, &codes);
    GetPCSColumnCSV("COORD_REF_SYS_NAME", &names);
    GetPCSColumnCSV("SOURCE_GEOGCRS_CODE", &geogs);

    // First row of each code; rows beyond a shorter column are not used.
    const int nRows = std::min(codes.GetSize(), std::min(names.GetSize(), geogs.GetSize()));
    std::unordered_map<int32_t, int> firstRow;
    firstRow.reserve(static_cast<size_t>(nRows));
    for (int j = 0; j < nRows; ++j) {
        int32_t v = 0;
        // emplace leaves an existing key alone, which keeps the earliest row when a code repeats.
        // Text that does not parse gets no entry.
        if (ParseInt(codes[j], v))
            firstRow.emplace(v, j);
    }

    for (int32_t i = 0; i < kProjectionCodeCount; ++i) {
        XString name("unsupported");
        int32_t datum = kDefaultDatum;
        // Codes 0 and 1 have fixed names and keep datum 118 whatever the file holds.
        if (i == 0) {
            name = "Geographic Lat/Lon";
        } else if (i == 1) {
            name = "UTM";
        } else if (const int32_t e = ProjectionCodeToEPSG(i); e != 0) {
            if (const auto it = firstRow.find(e); it != firstRow.end()) {
                const int j = it->second;
                name = names[j];
                int32_t geog = 0;
                // A row with geographic code 4267 gives datum 81. A code that does not parse or is
                // not in the datum table gives 0 instead of 118, which stays for projection codes
                // without a row.
                const int32_t d = ParseInt(geogs[j], geog) ? GCSToDatumCode(geog) : -1;
                datum = d < 0 ? 0 : d;
            }
        }
        // Both arrays grow in the same pass, so position i in each belongs to projection code i.
        pNames->Add(name);
        if (pDatums != nullptr)
            pDatums->Add(datum);
    }
}

}  // namespace Veltrane::QOV::CC
