/*
 * Builds and saves XML documents that describe tile sets by level rectangles, reads them back for
 * tile lookups, and fetches them over HTTP. An XKLICapabilities object holds two separate states:
 * AddEntry grows a document that Save writes, while Load fills a list of entries that GetEntry and
 * IsTileExist consult. Neither feeds the other, so loaded entries are not saved and added ones are
 * not found by IsTileExist until the saved file is loaded. DownloadCapabilities only puts a file
 * on disk; a later Load has to read it.
 */
#include "Source/QOVdfs/XKLICapabilities.h"

#include "Source/QOVtacchart/XXmlDocument.h"
#include "platform/PlatformLocale.h"

#include <curl/curl.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <random>
#include <vector>

namespace Veltrane::QOV::DFS {

namespace {

constexpr const char* kElemRoot = "Root";
constexpr const char* kElemCaps = "KLICapabilities";
constexpr const char* kElemLevel = "level";
constexpr const char* kFilePrefix = "File";
constexpr size_t kFilePrefixLength = 4;
constexpr const char* kAttrNum = "num";
constexpr const char* kAttrSource = "Source";
constexpr const char* kAttrLevel = "Level";
constexpr const char* kAttrRowLL = "nRowLL";
constexpr const char* kAttrColLL = "nColLL";
constexpr const char* kAttrRowUR = "nRowUR";
constexpr const char* kAttrColUR = "nColUR";
constexpr const char* kAttrTileSize = "tileSize";
constexpr const char* kAttrWidth = "tileWidth";
constexpr const char* kAttrHeight = "tileHeight";
constexpr const char* kAttrStorage = "tileStorageSize";

constexpr size_t kMaxUrlLength = 511;
constexpr long kHttpOk = 200;
// Declared long, like the limits' fields, because curl_easy_setopt takes numeric options as
// variadic arguments and reads them as long.
constexpr long kMaxRedirects = 5;
// Together with the stall time this ends a transfer that stays below one byte per second for that
// many seconds; a slow but moving download is not cut off.
constexpr long kLowSpeedBytes = 1;

// "%d" in the "C" locale.
XString FormatInt(int n)
{
    Platform::XScopedCLocale cLocale;
    XString s;
    s.Format("%d", n);
    return s;
}

// "%g" in the "C" locale.
XString FormatDouble(double d)
{
    // A locale with a decimal comma would write 2.25 as "2,25", which the reader would take as 2.
    // "%g" keeps six significant digits, so 0.017578125 is written as 0.0175781.
    Platform::XScopedCLocale cLocale;
    XString s;
    s.Format("%g", d);
    return s;
}

// "%d" of an attribute in the "C" locale; 0 when absent or not a number.
int ReadInt(const XML::XMLElement* pElem, const char* pszName)
{
    const char* pszValue = pElem->Attribute(pszName);
    int n = 0;
    if (pszValue != nullptr) {
        Platform::XScopedCLocale cLocale;
        // Only the start of the text has to be a number: "12abc" gives 12. A missing attribute
        // looks the same as a stored 0 to the caller.
        if (std::sscanf(pszValue, "%d", &n) != 1)
            n = 0;
    }
    return n;
}

// "%lf" of an attribute in the "C" locale; 0 when absent or not a number.
double ReadDouble(const XML::XMLElement* pElem, const char* pszName)
{
    const char* pszValue = pElem->Attribute(pszName);
    double d = 0.0;
    if (pszValue != nullptr) {
        Platform::XScopedCLocale cLocale;
        if (std::sscanf(pszValue, "%lf", &d) != 1)
            d = 0.0;
    }
    return d;
}

// Depth-first search (the start included) for an element of that name,
// without recursion so deep documents cannot exhaust the stack.
const XML::XMLElement* FindDepthFirst(const XML::XMLElement* pStart, const char* pszName)
{
    // A null start, as from a document without elements, skips the loop and gives null.
    const XML::XMLElement* p = pStart;
    while (p != nullptr) {
        if (std::strcmp(p->Name(), pszName) == 0)
            return p;
        if (const XML::XMLElement* pChild = p->FirstChildElement()) {
            p = pChild;
            continue;
        }
        // At a leaf, climbs until an element with a next sibling turns up. The climb stops at
        // pStart, so the siblings of the start are not searched.
        while (p != nullptr && p != pStart && p->NextSiblingElement() == nullptr)
            p = p->Parent() != nullptr ? p->Parent()->ToElement() : nullptr;
        if (p == nullptr || p == pStart)
            return nullptr;
        p = p->NextSiblingElement();
    }
    return nullptr;
}

// The number n of a name "File<n>" written with "%d" (no sign, no leading
// zero), or 0 when the name has another form or n does not fit an int.
int FileNumberOf(const char* pszName)
{
    if (std::strncmp(pszName, kFilePrefix, kFilePrefixLength) != 0)
        return 0;
    const char* p = pszName + kFilePrefixLength;
    // Rejects "File", "File0", "File012" and "File+3", so each number has just one spelling and
    // matches what AppendFileElement writes.
    if (*p < '1' || *p > '9')
        return 0;
    long long n = 0;
    for (; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9')
            return 0;
        n = n * 10 + (*p - '0');
        // Testing after each digit keeps n far inside a long long: it was at most 2147483647
        // before the step, so it is at most 21474836479 after it. "File2147483648" therefore gives
        // 0 instead of wrapping.
        if (n > INT_MAX)
            return 0;
    }
    return static_cast<int>(n);
}

// The first element (depth-first) below `pCaps` named "File<i>" for each i
// in 1..num, found in one walk: looking each name up on its own costs num
// walks, and num comes from the document.
std::map<int, const XML::XMLElement*> IndexFileElements(const XML::XMLElement* pCaps, int nNum)
{
    // Sorted by number, so Load appends File1 before File2 whatever their order in the document.
    // The elements still belong to the document, so the map must not outlive it.
    std::map<int, const XML::XMLElement*> found;
    const XML::XMLElement* p = pCaps->FirstChildElement();
    while (p != nullptr) {
        const int n = FileNumberOf(p->Name());
        // emplace leaves an existing key alone, which is what makes the first of two equal names
        // win. A num of 0 or less lets nothing through.
        if (n >= 1 && n <= nNum)
            found.emplace(n, p);
        if (const XML::XMLElement* pChild = p->FirstChildElement()) {
            p = pChild;
            continue;
        }
        while (p != nullptr && p != pCaps && p->NextSiblingElement() == nullptr)
            p = p->Parent() != nullptr ? p->Parent()->ToElement() : nullptr;
        if (p == nullptr || p == pCaps)
            break;
        p = p->NextSiblingElement();
    }
    return found;
}

// Writes one record set as a File element at the end of pParent, which must belong to doc, since
// the document owns the nodes it creates. Null records are skipped; a list holding nothing else
// still yields a File element without levels.
void AppendFileElement(XML::XMLDocument& doc, XML::XMLElement* pParent, int nIndex, const char* pszSource,
                       const XArray<IO::XKLILevelInfo*>& levels)
{
    XString strName;
    strName.Format("File%u", static_cast<unsigned int>(nIndex));
    XML::XMLElement* pFile = doc.NewElement(strName.c_str());
    pFile->SetAttribute(kAttrSource, pszSource != nullptr ? pszSource : "");
    for (int i = 0; i < levels.GetSize(); ++i) {
        const IO::XKLILevelInfo* r = levels[i];
        if (r == nullptr)
            continue;
        XML::XMLElement* pLevel = doc.NewElement(kElemLevel);
        // Numbers are handed over as finished text, so their format and locale are set here and
        // not by the XML library.
        pLevel->SetAttribute(kAttrLevel, FormatInt(r->m_nLevel).c_str());
        pLevel->SetAttribute(kAttrRowLL, FormatInt(r->m_nRowLL).c_str());
        pLevel->SetAttribute(kAttrColLL, FormatInt(r->m_nColLL).c_str());
        pLevel->SetAttribute(kAttrRowUR, FormatInt(r->m_nRowUR).c_str());
        pLevel->SetAttribute(kAttrColUR, FormatInt(r->m_nColUR).c_str());
        pLevel->SetAttribute(kAttrTileSize, FormatDouble(r->m_dTileSize).c_str());
        pLevel->SetAttribute(kAttrWidth, FormatInt(r->m_nTileWidth).c_str());
        pLevel->SetAttribute(kAttrHeight, FormatInt(r->m_nTileHeight).c_str());
        pLevel->SetAttribute(kAttrStorage, FormatInt(r->m_nStorageSize).c_str());
        pFile->InsertEndChild(pLevel);
    }
    pParent->InsertEndChild(pFile);
}

}  // namespace

_SKLIInfoXML::~_SKLIInfoXML()
{
    for (POSITION pos = m_levels.GetHeadPosition(); pos != nullptr;)
        delete m_levels.GetNext(pos);
    m_levels.RemoveAll();
}

XKLICapabilities::XKLICapabilities() : m_nCount(0), m_entries(10) {}

XKLICapabilities::~XKLICapabilities()
{
    for (POSITION pos = m_entries.GetHeadPosition(); pos != nullptr;)
        delete m_entries.GetNext(pos);
    m_entries.RemoveAll();
}

const _SKLIInfoXML* XKLICapabilities::GetEntry(int nIndex) const noexcept
{
    if (nIndex < 0 || nIndex >= m_entries.GetCount())
        return nullptr;
    POSITION pos = m_entries.FindIndex(nIndex);
    return pos != nullptr ? m_entries.GetAt(pos) : nullptr;
}

void XKLICapabilities::AddEntry(const char* pszSource, const XArray<IO::XKLILevelInfo*>* pLevels)
{
    // An empty list leaves even the document unmade, so Save still answers false after such a
    // call.
    if (pLevels == nullptr || pLevels->GetSize() == 0)
        return;
    // The first entry creates the frame: Root, inside it KLICapabilities with num 1, then File1.
    // Later calls look that element up again, raise num and append, so the second entry becomes
    // File2 under num 2.
    if (!m_pDoc) {
        m_pDoc = std::make_unique<XML::XMLDocument>();
        m_nCount = 1;
        XML::XMLElement* pRoot = m_pDoc->NewElement(kElemRoot);
        XML::XMLElement* pCaps = m_pDoc->NewElement(kElemCaps);
        pCaps->SetAttribute(kAttrNum, FormatInt(m_nCount).c_str());
        m_pDoc->InsertEndChild(pRoot);
        pRoot->InsertEndChild(pCaps);
        AppendFileElement(*m_pDoc, pCaps, m_nCount, pszSource, *pLevels);
        return;
    }
    ++m_nCount;
    // The search is shared with Load and works on const elements; the cast is sound because the
    // document belongs to this object and is not const.
    XML::XMLElement* pCaps = const_cast<XML::XMLElement*>(FindDepthFirst(m_pDoc->FirstChildElement(), kElemCaps));
    if (pCaps == nullptr)
        return;
    pCaps->SetAttribute(kAttrNum, FormatInt(m_nCount).c_str());
    AppendFileElement(*m_pDoc, pCaps, m_nCount, pszSource, *pLevels);
}

void XKLICapabilities::AddEntry(const char* pszSource, const IO::XKLILevelSet& levels)
{
    // The array only borrows the records; the level set keeps them, and they are turned into text
    // before this call returns.
    XArray<IO::XKLILevelInfo*> records;
    for (int i = 0; i < levels.GetCount(); ++i)
        records.Add(levels.GetAt(i));
    AddEntry(pszSource, &records);
}

bool XKLICapabilities::Save(const char* pszPath)
{
    if (!m_pDoc || pszPath == nullptr)
        return false;
    // The document stays in place after saving, so more entries can be added and the larger
    // document saved again.
    return m_pDoc->SaveFile(pszPath, false) == tinyxml2::XML_SUCCESS;
}

bool XKLICapabilities::Load(const char* pszPath)
{
    if (pszPath == nullptr)
        return false;
    // The document lives only for this call: numbers and source texts are copied into entries of
    // their own, and m_pDoc is not touched. A file that cannot be read leaves earlier entries as
    // they were.
    auto pDoc = std::make_unique<XML::XMLDocument>();
    if (pDoc->LoadFile(pszPath) != 0)
        return false;
    const XML::XMLElement* pCaps = FindDepthFirst(pDoc->FirstChildElement(), kElemCaps);
    if (pCaps != nullptr) {
        // num limits what is read: with num 1, a File2 in the document is ignored.
        const int nNum = ReadInt(pCaps, kAttrNum);
        for (const auto& [nIndex, pFile] : IndexFileElements(pCaps, nNum)) {
            // When memory runs out here, the entries already appended are kept and the result
            // still depends only on whether the list is empty.
            _SKLIInfoXML* pEntry = new (std::nothrow) _SKLIInfoXML;
            if (pEntry == nullptr)
                break;
            for (const XML::XMLElement* pChild = pFile->FirstChildElement(); pChild != nullptr;
                 pChild = pChild->NextSiblingElement()) {
                // Only direct children named "level" count; other elements inside a File element
                // are passed over.
                if (std::strcmp(pChild->Name(), kElemLevel) != 0)
                    continue;
                IO::XKLILevelInfo* r = new (std::nothrow) IO::XKLILevelInfo;
                if (r == nullptr)
                    break;
                r->m_nLevel = ReadInt(pChild, kAttrLevel);
                r->m_nRowLL = ReadInt(pChild, kAttrRowLL);
                r->m_nColLL = ReadInt(pChild, kAttrColLL);
                r->m_nRowUR = ReadInt(pChild, kAttrRowUR);
                r->m_nColUR = ReadInt(pChild, kAttrColUR);
                r->m_dTileSize = ReadDouble(pChild, kAttrTileSize);
                r->m_nTileWidth = ReadInt(pChild, kAttrWidth);
                r->m_nTileHeight = ReadInt(pChild, kAttrHeight);
                r->m_nStorageSize = ReadInt(pChild, kAttrStorage);
                pEntry->m_levels.AddTail(r);
            }
            const char* pszSource = pFile->Attribute(kAttrSource);
            pEntry->m_strSource = pszSource != nullptr ? pszSource : "";
            m_entries.AddTail(pEntry);
        }
    }
    return !m_entries.IsEmpty();
}

bool XKLICapabilities::IsTileExist(int nLevel, int nRow, int nCol) const
{
    // Goes through entries and their records in load order and stops at the first hit, so
    // overlapping rectangles do no harm. The casts are there only to step through the lists;
    // nothing is changed.
    for (POSITION pos = m_entries.GetHeadPosition(); pos != nullptr;) {
        const _SKLIInfoXML* pEntry = const_cast<XList<_SKLIInfoXML*>&>(m_entries).GetNext(pos);
        for (POSITION lp = pEntry->m_levels.GetHeadPosition(); lp != nullptr;) {
            const IO::XKLILevelInfo* r = const_cast<XList<IO::XKLILevelInfo*>&>(pEntry->m_levels).GetNext(lp);
            if (r->m_nLevel == nLevel && r->Contains(nRow, nCol))
                return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------
// Download

namespace {

bool InitCurlOnce()
{
    static std::once_flag s_once;
    static bool s_bReady = false;
    // Threads arriving together wait for one initialisation and share its result. A failure is
    // remembered too: later downloads then return false without another attempt.
    std::call_once(s_once, [] { s_bReady = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return s_bReady;
}

size_t WriteToFile(char* pData, size_t nSize, size_t nCount, void* pUser)
{
    // libcurl compares the returned count with the bytes it handed over, so a short write, as on a
    // full disk, ends the transfer with an error.
    return std::fwrite(pData, nSize, nCount, static_cast<FILE*>(pUser));
}

// A new file beside `strTarget` that nothing else uses, opened for writing.
FILE* OpenTemporaryBeside(const XString& strTarget, XString& strTemp)
{
    static std::atomic<unsigned int> s_nCounter{0};
    std::random_device device;
    for (int nTry = 0; nTry < 16; ++nTry) {
        // Random digits and a counter together make a clash unlikely between processes and between
        // threads. The suffix adds 17 characters, so a target that only just fits PATH_MAX is
        // refused below.
        strTemp.Format("%s.part%08x%04x", strTarget.c_str(), device(), s_nCounter.fetch_add(1) & 0xFFFFu);
        if (strTemp.GetLength() >= PATH_MAX)
            return nullptr;
        // The "x" makes fopen fail when the file already exists, so another download's file is not
        // overwritten; the next try uses a new name.
        if (FILE* fp = std::fopen(strTemp.c_str(), "wbx"))
            return fp;
    }
    return nullptr;
}

// Lets unique_ptr release the libcurl handle on each return path; unique_ptr does not call the
// deleter for null.
struct CurlDeleter {
    void operator()(CURL* p) const noexcept { curl_easy_cleanup(p); }
};
struct SlistDeleter {
    void operator()(curl_slist* p) const noexcept { curl_slist_free_all(p); }
};

}  // namespace

bool DownloadCapabilities(const char* pszFolder, const char* pszHost, int nNumber)
{
    return DownloadCapabilities(pszFolder, pszHost, nNumber, tagKLIDownloadLimits{});
}

bool DownloadCapabilities(const char* pszFolder, const char* pszHost, int nNumber,
                          const tagKLIDownloadLimits& limits)
{
    if (pszFolder == nullptr || pszHost == nullptr)
        return false;
    XString strUrl;
    strUrl.Format("http://%s/GetCapabilities?KLI_%d.xml", pszHost, nNumber);
    if (static_cast<size_t>(strUrl.GetLength()) > kMaxUrlLength)
        return false;
    XString strTarget;
    strTarget.Format("%s/KLICapabilities_%d.xml", pszFolder, nNumber);
    if (strTarget.GetLength() >= PATH_MAX)
        return false;
    if (!InitCurlOnce())
        return false;

    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl)
        return false;
    // libcurl keeps the pointer to this list instead of copying it, so the list has to live until
    // the transfer is over.
    std::unique_ptr<curl_slist, SlistDeleter> headers(curl_slist_append(nullptr, "Pragma: no-cache"));
    if (!headers)
        return false;
    XString strTemp;
    // Checks that can fail early come before this point, so those returns leave no file behind.
    // From here on there is no return until the file has been closed and then renamed or removed.
    FILE* fp = OpenTemporaryBeside(strTarget, strTemp);
    if (fp == nullptr)
        return false;

    CURL* h = curl.get();
    // The chain stops at the first option that is refused, and the transfer is then not started.
    // Redirects are limited to HTTP like the first request, and CURLOPT_NOSIGNAL keeps libcurl's
    // timeouts from using signals, which matters with several threads.
    bool bOk = curl_easy_setopt(h, CURLOPT_URL, strUrl.c_str()) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http") == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http") == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_PROXY, "") == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_NOPROXY, "*") == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, limits.nConnectMs) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytes) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, limits.nStallSeconds) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &WriteToFile) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_WRITEDATA, fp) == CURLE_OK;
    // Since redirects are followed, this is the status of the last response. An error page arrives
    // as a complete body, so only this test keeps it from replacing the target.
    long nStatus = 0;
    // A body shorter than its Content-Length ends in CURLE_PARTIAL_FILE.
    bOk = bOk && curl_easy_perform(h) == CURLE_OK &&
          curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &nStatus) == CURLE_OK && nStatus == kHttpOk;
    // fclose stands first so that it runs even after a failed transfer. Its result counts because
    // buffered bytes may reach the disk only now.
    bOk = std::fclose(fp) == 0 && bOk;
    // The temporary file lies in the target's folder, so the rename stays within one directory and
    // readers find either the old or the new file. When the rename fails, the temporary file is
    // removed as after a failed download.
    if (bOk && std::rename(strTemp.c_str(), strTarget.c_str()) == 0)
        return true;
    std::remove(strTemp.c_str());
    return false;
}

}  // namespace Veltrane::QOV::DFS
