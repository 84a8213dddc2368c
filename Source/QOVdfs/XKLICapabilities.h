#pragma once
// DFS::XKLICapabilities: the capabilities document that describes tile sets
// by their level rectangles only, and the download of one from a
// capabilities server.
//
// <Root><KLICapabilities num="2">
//   <File1 Source="..."><level Level="3" nRowLL="2" nColLL="5" nRowUR="3"
//     nColUR="7" tileSize="2.25" tileWidth="256" tileHeight="256"
//     tileStorageSize="32768"/>...</File1>
//   <File2 ...>...</File2>
// </KLICapabilities></Root>
// Numbers are written and read in the "C" locale ("%d", "%g"; "%d", "%lf").

#include "Source/QOVdfs/XKLILevelSet.h"
#include "foundation/QOVDefs.h"
#include "foundation/XArray.h"
#include "foundation/XList.h"
#include "foundation/XString.h"

#include <memory>

namespace Veltrane::QOV::XML {
class XMLDocument;
}

namespace Veltrane::QOV::DFS {

/// One file entry of a loaded document: its source text (kept whole) and its
/// level records (owned; level, rectangle, tile size, width, height and
/// storage size filled, DXT type and start 0).
struct QOV_API _SKLIInfoXML {
    _SKLIInfoXML() = default;
    ~_SKLIInfoXML();
    _SKLIInfoXML(const _SKLIInfoXML&) = delete;
    _SKLIInfoXML& operator=(const _SKLIInfoXML&) = delete;

    XString m_strSource;
    XList<IO::XKLILevelInfo*> m_levels;
};

/// Builds a document (AddEntry, Save) and/or holds the entries read by Load.
/// One thread at a time; failures are reported by false and are silent.
class QOV_API XKLICapabilities {
public:
    XKLICapabilities();
    virtual ~XKLICapabilities();
    XKLICapabilities(const XKLICapabilities&) = delete;
    XKLICapabilities& operator=(const XKLICapabilities&) = delete;

    /// Adds one file element ("File" + the running count) with one "level"
    /// element per record to the document being built; "num" follows the
    /// count. Nothing for a null or empty list.
    void AddEntry(const char* pszSource, const XArray<IO::XKLILevelInfo*>* pLevels);
    /// The same from a level set's records.
    void AddEntry(const char* pszSource, const IO::XKLILevelSet& levels);
    /// Writes the document being built (indented). False without a document
    /// or path, or when the file cannot be written.
    bool Save(const char* pszPath);
    /// Appends the file entries of the document at the path ("File1" to
    /// "File<num>", missing ones skipped). True when the entries (earlier
    /// ones included) are not empty; false when the document cannot be read.
    bool Load(const char* pszPath);
    /// True at the first record of an entry with that level whose rectangle
    /// holds (row, col), bounds inclusive.
    bool IsTileExist(int nLevel, int nRow, int nCol) const;

    /// Entries read by Load, in order.
    int GetEntryCount() const noexcept { return m_entries.GetCount(); }
    /// Entry `nIndex`, or null outside 0..count-1. Owned by the object.
    const _SKLIInfoXML* GetEntry(int nIndex) const noexcept;
    /// File entries added to the document being built.
    int GetAddedCount() const noexcept { return m_nCount; }

private:
    std::unique_ptr<XML::XMLDocument> m_pDoc;
    int m_nCount;
    XList<_SKLIInfoXML*> m_entries;
};

/// Time limits of a download (milliseconds to connect, seconds without a
/// byte before giving up).
struct tagKLIDownloadLimits {
    long nConnectMs = 10000;
    long nStallSeconds = 30;
};

/// Fetches "http://<host>/GetCapabilities?KLI_<number>.xml" (HTTP only, no
/// proxy, "Pragma: no-cache") into "<folder>/KLICapabilities_<number>.xml".
/// Succeeds only on status 200 with the whole body: the body goes to a
/// temporary file beside the target that is then renamed over it, so a
/// failure leaves an earlier file untouched. False for a null host or folder,
/// a URL beyond 511 characters, a path beyond PATH_MAX, or any failure.
/// Thread-safe (libcurl is initialised once).
QOV_API bool DownloadCapabilities(const char* pszFolder, const char* pszHost, int nNumber);
/// The same with explicit time limits.
QOV_API bool DownloadCapabilities(const char* pszFolder, const char* pszHost, int nNumber,
                                  const tagKLIDownloadLimits& limits);

}  // namespace Veltrane::QOV::DFS
