/*
 * Reads an RPF table of contents into memory and turns its frame records into file paths. Open
 * finds the sections through the base class, loads the boundary rectangles, then the frame index
 * with its path names, checking counts and lengths against the section sizes before it uses them.
 * GetFramePath looks a grid cell up in a hash of those records, and GetFramePathByIndex joins
 * folder and name, searching the disk without regard to letter case when the recorded spelling
 * finds no file. Resolved paths and folder listings are remembered under a lock until Clear,
 * because the const lookups fill them.
 */
#include "Source/QOVdfs/XRPFToc.h"

#include "Source/QOVdfs/XRPFReaderImpl.h"
#include "foundation/XException.h"
#include "foundation/XFile.h"
#include "foundation/XfnSystem.h"
#include "platform/PlatformFile.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

namespace Veltrane::QOV::IO::RPF {

namespace {

constexpr const char* kLogFile = "Source/QOVdfs/XRPFToc.cpp";
constexpr const char* kFnOpen = "Veltrane::QOV::IO::RPF::XRPFToc::Open";
constexpr const char* kFnColor = "Veltrane::QOV::IO::RPF::XRPFToc::ReadColorTableIndex";
constexpr const char* kFnFramePath = "Veltrane::QOV::IO::RPF::XRPFToc::GetFramePathByIndex";

// The record sizes are the sums of the fields read below. A boundary record is 28 characters, 12
// doubles and 2 four-byte counts: 28 + 96 + 8 = 132. A frame record is 3 x 2 + 4 + 12 + 6 + 1 + 2
// + 2 = 33, and a colour index record 12 + 50 = 62. A change to the fields must change these too.
constexpr uint32_t kBoundaryRecordBytes = 132;
constexpr uint32_t kFrameIndexRecordBytes = 33;
constexpr uint32_t kColorIndexRecordBytes = 62;
constexpr int kMaxPathLength = 255;

// Packs the rectangle into the high 32 bits, the row into bits 16 to 31 and the column into the
// low 16: rectangle 2, row 3, column 5 gives 0x0000000200030005. A row or column above 65535 would
// lose its high bits and hit another cell (65536 becomes 0), so GetFramePath checks the ranges
// before it asks for a key.
uint64_t CellKey(int nRect, int nRow, int nCol) noexcept
{
    return (static_cast<uint64_t>(static_cast<uint32_t>(nRect)) << 32) |
           (static_cast<uint64_t>(static_cast<uint16_t>(nRow)) << 16) | static_cast<uint16_t>(nCol);
}

bool IsSeparator(char c) noexcept
{
    return c == '/' || c == '\\';
}

/// A relative folder that stays below the table of contents: not absolute
/// and without a ".." component.
bool IsSafeFolder(const char* psz) noexcept
{
    if (IsSeparator(psz[0]))
        return false;
    const char* p = psz;
    while (*p != '\0') {
        const char* e = p;
        while (*e != '\0' && !IsSeparator(*e))
            ++e;
        // Only a component of exactly two dots is refused: "maps/../x" fails at its second
        // component, while "..." and "..a" pass.
        if (e - p == 2 && p[0] == '.' && p[1] == '.')
            return false;
        // At the end of the text p stays on the terminator, so the loop ends instead of stepping
        // past it.
        p = *e != '\0' ? e + 1 : e;
    }
    return true;
}

/// A bare file name: no separator, not "." or "..".
bool IsSafeName(const char* psz) noexcept
{
    for (const char* p = psz; *p != '\0'; ++p)
        if (IsSeparator(*p))
            return false;
    return std::strcmp(psz, ".") != 0 && std::strcmp(psz, "..") != 0;
}

/// ASCII letters compared without case: the names of RPF files are 8.3
/// names of letters, digits and dots, and no locale may fold them otherwise.
bool SameIgnoringCase(const std::string& a, const std::string& b) noexcept
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        x = x >= 'A' && x <= 'Z' ? static_cast<char>(x - 'A' + 'a') : x;
        y = y >= 'A' && y <= 'Z' ? static_cast<char>(y - 'A' + 'a') : y;
        if (x != y)
            return false;
    }
    return true;
}

// A folder that bears the name does not count as a file.
bool IsFile(const std::string& path) noexcept
{
    Platform::tagFileInfo info;
    return Platform::StatPath(path.c_str(), info) && !info.bDirectory;
}

}  // namespace

// Copies five bytes whatever the text's length, so the argument must have five readable bytes. The
// sixth stays zero and ends the string for strstr. The first matching rule wins and case matters:
// "CADRG" tested against the ADRG rule first would come out as ADRG, and "cib" is unknown.
XRPFToc::TYPE RPFTocTypeOf(const char* pszProductType) noexcept
{
    char text[6] = {};
    std::memcpy(text, pszProductType, 5);
    const size_t n = std::strlen(text);
    struct Rule {
        const char* pszText;
        size_t nMin;
        XRPFToc::TYPE type;
    };
    // CADRG before ADRG, which it contains; "DTED " with its blank.
    static constexpr Rule kRules[] = {{"CADRG", 5, XRPFToc::TOC_CADRG}, {"ADRG", 4, XRPFToc::TOC_ADRG},
                                      {"ADRI", 4, XRPFToc::TOC_ADRI},   {"CIB", 3, XRPFToc::TOC_CIB},
                                      {"CDTED", 5, XRPFToc::TOC_CDTED}, {"DTED ", 5, XRPFToc::TOC_DTED}};
    for (const Rule& r : kRules)
        if (n >= r.nMin && std::strstr(text, r.pszText) != nullptr)
            return r.type;
    return XRPFToc::TOC_UNKNOWN;
}

XRPFToc::XRPFToc() = default;

XRPFToc::~XRPFToc() = default;

void XRPFToc::Clear()
{
    m_rects.clear();
    m_frames.clear();
    m_paths.clear();
    m_colorIndex.clear();
    m_pathByOffset.clear();
    m_frameByCell.clear();
    // Minus one stands for no frame record yet, so that a first record at row 0 still raises the
    // maximum to 0.
    m_nMaxRow = m_nMaxCol = -1;
    // Both caches depend on the old folder and the old record indices; if they outlived a second
    // Open, index 7 could return a path of the previous table of contents.
    std::scoped_lock lock(m_csListings);
    m_listings.clear();
    m_resolvedPaths.clear();
}

bool XRPFToc::Open(XString strPath)
{
    Clear();
    Reset();
    m_type = TOC_UNKNOWN;
    if (!XRPFbase::Open(strPath))
        return false;
    try {
        // Folder and file names are appended to this text with nothing between, so it has to end
        // in a separator or be empty; Listing reads an empty result as the current folder.
        m_strFolder = Xfn::GetFilePath(GetFileName());
        XFile file;
        if (!file.Open(GetFileName(), XFile::modeRead | XFile::shareDenyNone)) {
            Impl::LogRefusal(__LINE__, kLogFile, kFnOpen, strPath, "cannot open the file");
            return false;
        }
        const uint64_t nSize = file.GetLength();
        const bool bOk = ReadBoundaryRects(&file, nSize) && ReadFrameFileIndex(&file, nSize);
        file.Close();
        return bOk;
    } catch (const XException&) {
        Impl::LogRefusal(__LINE__, kLogFile, kFnOpen, strPath, "the file cannot be read");
    } catch (const std::bad_alloc&) {
        Impl::LogRefusal(__LINE__, kLogFile, kFnOpen, strPath, "out of memory");
    }
    return false;
}

bool XRPFToc::ReadBoundaryRects(XFile* pFile, uint64_t nSize)
{
    const tagRPFLocation* pSection = FindComponent(kRPFBoundaryRectSection);
    const tagRPFLocation* pTable = FindComponent(kRPFBoundaryRectTable);
    uint8_t head[8];
    if (pSection == nullptr || pTable == nullptr ||
        !Impl::ReadAt(pFile, nSize, pSection->m_nLocation, head, sizeof head)) {
        Impl::LogRefusal(__LINE__, kLogFile, kFnOpen, GetFileName(), "no boundary rectangle section");
        return false;
    }
    Impl::XRPFFields f(head, sizeof head, IsLittleEndian());
    f.Skip(4);  // table offset: the table is component 149
    const uint32_t nCount = f.UInt(2);
    const uint32_t nRecordLength = f.UInt(2);
    // The table must be exactly as long as its records: 3 rectangles need 396 bytes, no more and
    // no fewer. As the count is a 16-bit field, this also holds the allocation below to under 9
    // MB.
    if (nCount == 0 || nRecordLength != kBoundaryRecordBytes ||
        pTable->m_nLength != static_cast<uint64_t>(nCount) * nRecordLength) {
        Impl::LogRefusal(__LINE__, kLogFile, kFnOpen, GetFileName(),
                         "boundary rectangle count or record length does not fit its table");
        return false;
    }
    std::vector<uint8_t> bytes(pTable->m_nLength);
    if (!Impl::ReadAt(pFile, nSize, pTable->m_nLocation, bytes.data(), bytes.size())) {
        Impl::LogRefusal(__LINE__, kLogFile, kFnOpen, GetFileName(), "boundary rectangle table cut short");
        return false;
    }
    m_rects.resize(nCount);
    Impl::XRPFFields r(bytes.data(), bytes.size(), IsLittleEndian());
    for (tagRPFBoundaryRect& rect : m_rects) {
        r.Text(rect.m_szProductType, 5);
        r.Text(rect.m_szCompression, 5);
        r.Text(rect.m_szScale, 12);
        r.Text(rect.m_szZone, 1);
        r.Text(rect.m_szProducer, 5);
        // The order of these pointers is the order of the doubles in the file, not a matter of
        // style; swapping two of them swaps the values read.
        double* pd[] = {&rect.m_dNWLat,         &rect.m_dNWLon,           &rect.m_dSWLat,       &rect.m_dSWLon,
                        &rect.m_dNELat,         &rect.m_dNELon,           &rect.m_dSELat,       &rect.m_dSELon,
                        &rect.m_dVertResolution, &rect.m_dHorizResolution, &rect.m_dLatInterval, &rect.m_dLonInterval};
        for (double* p : pd)
            *p = r.Double();
        rect.m_nFramesNS = r.UInt(4);
        rect.m_nFramesEW = r.UInt(4);
        m_type = RPFTocTypeOf(rect.m_szProductType);  // the last record decides
    }
    return r.Ok();
}

// Works in two passes over one copy of the subsection. The first reads the frame records and
// collects the distinct path offsets they use; the second reads a path name at each collected
// offset. The table offset and the path offsets both count from the start of the subsection, not
// of the file.
bool XRPFToc::ReadFrameFileIndex(XFile* pFile, uint64_t nSize)
{
    const tagRPFLocation* pSection = FindComponent(kRPFFrameIndexSection);
    const tagRPFLocation* pSub = FindComponent(kRPFFrameIndexSubsection);
    uint8_t head[13];
    if (pSection == nullptr || pSub == nullptr ||
        !Impl::ReadAt(pFile, nSize, pSection->m_nLocation, head, sizeof head)) {
        Impl::LogRefusal(__LINE__, kLogFile, kFnOpen, GetFileName(), "no frame file index section");
        return false;
    }
    Impl::XRPFFields f(head, sizeof head, IsLittleEndian());
    f.Skip(1);  // highest security classification
    const uint32_t nTableOffset = f.UInt(4);
    const uint32_t nRecords = f.UInt(4);
    const uint32_t nPathRecords = f.UInt(2);
    const uint32_t nRecordLength = f.UInt(2);
    // Every record and every path name record (at least its 2-byte length)
    // must lie inside the subsection before anything is allocated.
    if (nRecordLength < kFrameIndexRecordBytes || !Impl::FitsIn(pSub->m_nLength, nTableOffset, nRecords, nRecordLength) ||
        !Impl::FitsIn(pSub->m_nLength, 0, nPathRecords, 2)) {
        Impl::LogRefusal(__LINE__, kLogFile, kFnOpen, GetFileName(),
                         "frame file index counts or record length do not fit the subsection");
        return false;
    }
    // What the file holds of the subsection; reads past it fail below.
    std::vector<uint8_t> sub(static_cast<size_t>(std::min<uint64_t>(pSub->m_nLength, nSize - pSub->m_nLocation)));
    if (Impl::ReadSomeAt(pFile, nSize, pSub->m_nLocation, sub.data(), sub.size()) != sub.size()) {
        Impl::LogRefusal(__LINE__, kLogFile, kFnOpen, GetFileName(), "frame file index cannot be read");
        return false;
    }
    // The sum is formed in 64 bits because the count and the length can multiply past 32. The
    // earlier check used the declared length, this one the bytes really present: 25 records of 33
    // bytes fit a declared 1000 but need 825, which fails if the file holds only 700.
    const uint64_t nRecordsEnd = static_cast<uint64_t>(nTableOffset) + static_cast<uint64_t>(nRecords) * nRecordLength;
    if (nRecordsEnd > sub.size()) {
        Impl::LogRefusal(__LINE__, kLogFile, kFnOpen, GetFileName(), "frame file index cut short");
        return false;
    }
    m_frames.resize(nRecords);
    m_paths.assign(nPathRecords, tagRPFPathName{});
    size_t nUsed = 0;
    for (uint32_t i = 0; i < nRecords; ++i) {
        // Each record gets its own cursor at a stride of the declared length, so a record longer
        // than 33 bytes is accepted and its extra bytes are passed over.
        Impl::XRPFFields r(sub.data() + nTableOffset + static_cast<size_t>(i) * nRecordLength, nRecordLength,
                           IsLittleEndian());
        tagRPFFrameIndex& rec = m_frames[i];
        rec.m_nRect = static_cast<int32_t>(r.UInt(2));
        rec.m_nRow = static_cast<int32_t>(r.UInt(2));
        rec.m_nCol = static_cast<int32_t>(r.UInt(2));
        rec.m_nPathOffset = r.UInt(4);
        r.Text(rec.m_szFileName, 12);
        r.Text(rec.m_szGeoLocation, 6);
        r.Text(rec.m_szSecurityClass, 1);
        r.Text(rec.m_szSecurityCountry, 2);
        r.Text(rec.m_szSecurityRelease, 2);
        m_frameByCell.emplace(CellKey(rec.m_nRect, rec.m_nRow, rec.m_nCol), i);  // the first record counts
        m_nMaxRow = std::max(m_nMaxRow, rec.m_nRow);
        m_nMaxCol = std::max(m_nMaxCol, rec.m_nCol);
        // Distinct path offsets in the order of first use, as many as declared.
        if (nUsed < m_paths.size() && m_pathByOffset.find(rec.m_nPathOffset) == m_pathByOffset.end()) {
            // With two path records declared and frame offsets 40, 90, 40, 130, offset 40 takes
            // entry 0 and 90 entry 1; 130 finds no room. FindPath then returns null for it and its
            // frame gets an empty path.
            m_paths[nUsed].m_nOffset = rec.m_nPathOffset;
            m_pathByOffset.emplace(rec.m_nPathOffset, nUsed);
            ++nUsed;
        }
    }
    for (size_t k = 0; k < nUsed; ++k) {
        tagRPFPathName& path = m_paths[k];
        if (!Impl::FitsIn(sub.size(), path.m_nOffset, 1, 2)) {
            Impl::LogRefusal(__LINE__, kLogFile, kFnOpen, GetFileName(), "path name offset outside the subsection");
            return false;
        }
        Impl::XRPFFields r(sub.data() + path.m_nOffset, sub.size() - path.m_nOffset, IsLittleEndian());
        path.m_nLength = static_cast<int32_t>(r.UInt(2));
        // The subtraction cannot wrap, since the check above proved that the two length bytes lie
        // inside. In a subsection of 100 bytes, a name at offset 90 may have at most 8 characters.
        if (!Impl::FitsIn(sub.size() - path.m_nOffset - 2, 0, static_cast<uint64_t>(path.m_nLength), 1)) {
            Impl::LogRefusal(__LINE__, kLogFile, kFnOpen, GetFileName(), "path name passes the subsection's end");
            return false;
        }
        // A longer name is not an error for the whole file. Its length is kept without its text,
        // and GetFramePathByIndex refuses the frame by that length instead of taking the empty
        // text for the top folder.
        if (path.m_nLength <= kMaxPathLength)
            r.Text(path.m_szPath, path.m_nLength);
    }
    return true;
}

// The pointer leads into m_paths and is good only until the next Clear.
const tagRPFPathName* XRPFToc::FindPath(uint32_t nOffset) const noexcept
{
    const auto it = m_pathByOffset.find(nOffset);
    return it == m_pathByOffset.end() ? nullptr : &m_paths[it->second];
}

XString XRPFToc::GetFramePath(int nRow, int nCol, int nRect) const
{
    // Record fields are 16-bit: other values match no record.
    if (nRow < 0 || nCol < 0 || nRect < 0 || nRow > 0xFFFF || nCol > 0xFFFF || nRect > 0xFFFF)
        return XString();
    const auto it = m_frameByCell.find(CellKey(nRect, nRow, nCol));
    return it == m_frameByCell.end() ? XString() : GetFramePathByIndex(static_cast<int>(it->second));
}

// Returns an empty string for a bad index, name or folder, but a non-empty result does not prove
// that the file exists: when the disk search finds nothing, the path as recorded is returned.
// Either result is remembered by record index, so a file that appears later under another spelling
// is not noticed until the table of contents is opened again.
XString XRPFToc::GetFramePathByIndex(int i) const
{
    if (i < 0 || static_cast<size_t>(i) >= m_frames.size())
        return XString();
    const tagRPFFrameIndex& rec = m_frames[static_cast<size_t>(i)];
    if (rec.m_szFileName[0] == '\0' || !IsSafeName(rec.m_szFileName))
        return XString();
    const tagRPFPathName* pPath = FindPath(rec.m_nPathOffset);
    if (pPath == nullptr || pPath->m_nLength > kMaxPathLength || !IsSafeFolder(pPath->m_szPath))
        return XString();
    std::scoped_lock lock(m_csListings);
    if (const auto it = m_resolvedPaths.find(i); it != m_resolvedPaths.end())
        return it->second;
    XString strFolder = XString(pPath->m_szPath).Mid(2);  // without the leading "./"
    // MatchCase splits at forward slashes only, so backslashes must go before the path reaches it.
    strFolder.Replace('\\', '/');
    XString strResolved = m_strFolder + strFolder + rec.m_szFileName;
    if (!IsFile(strResolved.c_str())) {
        const std::string strMatched = MatchCase(std::string(strFolder.c_str()) + rec.m_szFileName);
        if (!strMatched.empty())
            strResolved = m_strFolder + XString(strMatched.c_str());
    }
    return m_resolvedPaths.emplace(i, strResolved).first->second;
}

// Reads each folder once. The key is the folder relative to the table of contents, with its
// trailing slash, and "" means the top folder. A folder that could not be read is remembered too,
// as an empty list, and is not tried again before Clear.
const std::vector<std::string>& XRPFToc::Listing(const std::string& strFolder) const
{
    // Lock held by the caller.
    const auto it = m_listings.find(strFolder);
    if (it != m_listings.end())
        return it->second;
    std::vector<std::string> names;
    const std::string strPath = std::string(m_strFolder.c_str()) + strFolder;
    if (!Platform::ListFolder(strPath.empty() ? "." : strPath.c_str(), names))
        names.clear();  // an unreadable folder matches nothing
    return m_listings.emplace(strFolder, std::move(names)).first->second;
}

// Walks the path one component at a time and replaces each with the name found on disk. For
// "cadrg/a.1" the top listing gives "CADRG", then the listing of "CADRG/" gives "A.1", and the
// result is "CADRG/A.1". An empty result means that some component had no match or several.
std::string XRPFToc::MatchCase(const std::string& strRelative) const
{
    std::scoped_lock lock(m_csListings);
    std::string strDone;  // below the folder, with a trailing separator unless empty
    size_t nAt = 0;
    while (nAt < strRelative.size()) {
        size_t nEnd = strRelative.find('/', nAt);
        if (nEnd == std::string::npos)
            nEnd = strRelative.size();
        const std::string strPart = strRelative.substr(nAt, nEnd - nAt);
        const bool bLast = nEnd == strRelative.size();
        nAt = nEnd + 1;
        if (strPart.empty() || strPart == ".") {
            continue;
        }
        const std::vector<std::string>& names = Listing(strDone);
        const std::string* pMatch = nullptr;
        int nMatches = 0;
        for (const std::string& name : names) {
            if (name == strPart) {
                // Setting the count to 1 discards any matches by other case seen earlier, so the
                // order of the listing does not matter.
                pMatch = &name, nMatches = 1;
                break;  // the exact spelling wins
            }
            if (SameIgnoringCase(name, strPart))
                pMatch = &name, ++nMatches;
        }
        if (nMatches == 0)
            return {};
        // Picking one of several candidates would depend on the order of the listing, so the
        // search gives up and the caller keeps the recorded spelling.
        if (nMatches > 1) {
            Impl::LogRefusal(__LINE__, kLogFile, kFnFramePath, (m_strFolder + XString(strRelative.c_str())),
                             "several names differing only in letter case match a component of the frame path");
            return {};
        }
        strDone += *pMatch;
        if (!bLast)
            strDone += '/';
    }
    return strDone;
}

// Open does not call this. It must have succeeded before, because the section's place and the byte
// order come from it, and pFile has to be the same table of contents, opened by the caller.
bool XRPFToc::ReadColorTableIndex(XFile* pFile)
{
    if (pFile == nullptr)
        return false;
    try {
        const tagRPFLocation* pSection = FindComponent(kRPFColorTableIndex);
        const uint64_t nSize = pFile->GetLength();
        uint8_t head[8];
        if (pSection == nullptr || !Impl::ReadAt(pFile, nSize, pSection->m_nLocation, head, sizeof head)) {
            Impl::LogRefusal(__LINE__, kLogFile, kFnColor, GetFileName(), "no colour table index section");
            return false;
        }
        Impl::XRPFFields f(head, sizeof head, IsLittleEndian());
        f.Skip(4);
        const uint32_t nRecords = f.UInt(2);
        // The records follow the 8-byte head directly, so 216 of them need 8 + 216 x 62 = 13400
        // bytes of the section.
        if (!Impl::FitsIn(pSection->m_nLength, sizeof head, nRecords, kColorIndexRecordBytes)) {
            Impl::LogRefusal(__LINE__, kLogFile, kFnColor, GetFileName(), "colour table index passes its section");
            return false;
        }
        std::vector<uint8_t> bytes(static_cast<size_t>(nRecords) * kColorIndexRecordBytes);
        if (!Impl::ReadAt(pFile, nSize, static_cast<uint64_t>(pSection->m_nLocation) + sizeof head, bytes.data(),
                          bytes.size())) {
            Impl::LogRefusal(__LINE__, kLogFile, kFnColor, GetFileName(), "colour table index cut short");
            return false;
        }
        // Resized only once the bytes are in memory, so a short or malformed section leaves the
        // earlier entries in place.
        m_colorIndex.resize(nRecords);
        Impl::XRPFFields r(bytes.data(), bytes.size(), IsLittleEndian());
        for (tagRPFColorIndex& rec : m_colorIndex) {
            r.Text(rec.m_szName, 12);
            r.Text(rec.m_szText, 50);
        }
        return r.Ok();
    } catch (const XException&) {
        Impl::LogRefusal(__LINE__, kLogFile, kFnColor, GetFileName(), "the file cannot be read");
    } catch (const std::bad_alloc&) {
        Impl::LogRefusal(__LINE__, kLogFile, kFnColor, GetFileName(), "out of memory");
    }
    return false;
}

}  // namespace Veltrane::QOV::IO::RPF
