#pragma once
// XRPFToc: the table of contents of an RPF data set (A.TOC): its boundary
// rectangles, the frame file index and the path names of the frame files.

#include "Source/QOVdfs/XRPFbase.h"

#include "foundation/XLock.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace Veltrane::QOV::IO::RPF {

/// One boundary rectangle; texts NUL-terminated, angles in degrees.
struct tagRPFBoundaryRect {
    char m_szProductType[6];    ///< product data type ("CADRG", "CIB  ", ...)
    char m_szCompression[6];    ///< compression ratio
    char m_szScale[13];
    char m_szZone[2];
    char m_szProducer[6];
    double m_dNWLat, m_dNWLon;  ///< north-west corner
    double m_dSWLat, m_dSWLon;
    double m_dNELat, m_dNELon;
    double m_dSELat, m_dSELon;
    double m_dVertResolution;   ///< north-south, metres
    double m_dHorizResolution;  ///< east-west, metres
    double m_dLatInterval;      ///< degrees a pixel
    double m_dLonInterval;      ///< degrees a pixel
    uint32_t m_nFramesNS;       ///< frames north-south
    uint32_t m_nFramesEW;       ///< frames east-west
};

/// One frame file index record; texts NUL-terminated.
struct tagRPFFrameIndex {
    int32_t m_nRect;            ///< boundary rectangle record number
    int32_t m_nRow;             ///< frame row
    int32_t m_nCol;             ///< frame column
    uint32_t m_nPathOffset;     ///< path name offset in the frame index subsection
    char m_szFileName[13];
    char m_szGeoLocation[7];
    char m_szSecurityClass[2];
    char m_szSecurityCountry[3];
    char m_szSecurityRelease[3];
};

/// One path name entry; offset 0 marks an unused entry. A stored length
/// above 255 keeps no name and yields no frame path.
struct tagRPFPathName {
    uint32_t m_nOffset;
    int32_t m_nLength;
    char m_szPath[256];
};

/// One colour table index record, as stored.
struct tagRPFColorIndex {
    char m_szName[13];
    char m_szText[51];
};

/// Table of contents reader. Opened by one thread, then shared read-only.
class QOV_API XRPFToc : public XRPFbase {
public:
    /// Product type, from the boundary rectangles' product data type.
    enum TYPE { TOC_UNKNOWN = 0, TOC_ADRG = 1, TOC_ADRI = 2, TOC_CADRG = 3, TOC_CIB = 4, TOC_CDTED = 5, TOC_DTED = 6 };

    XRPFToc();
    ~XRPFToc() override;

    /// Reads header, location section, boundary rectangles and frame file
    /// index. False on the first failure (the object then partly filled):
    /// the file cannot be read, a section is missing, no rectangle, a count,
    /// offset or record length that does not fit its component. Never raises.
    bool Open(XString strPath);

    int GetBoundaryRectCount() const noexcept { return static_cast<int>(m_rects.size()); }
    /// Record i, 0 <= i < count.
    const tagRPFBoundaryRect& GetBoundaryRect(int i) const noexcept { return m_rects[static_cast<size_t>(i)]; }
    int GetFrameIndexCount() const noexcept { return static_cast<int>(m_frames.size()); }
    /// Record i, 0 <= i < count.
    const tagRPFFrameIndex& GetFrameIndex(int i) const noexcept { return m_frames[static_cast<size_t>(i)]; }
    int GetPathNameCount() const noexcept { return static_cast<int>(m_paths.size()); }
    const tagRPFPathName& GetPathName(int i) const noexcept { return m_paths[static_cast<size_t>(i)]; }
    int GetColorIndexCount() const noexcept { return static_cast<int>(m_colorIndex.size()); }
    const tagRPFColorIndex& GetColorIndex(int i) const noexcept { return m_colorIndex[static_cast<size_t>(i)]; }
    /// Folder of the file, with its trailing separator.
    const XString& GetFolder() const noexcept { return m_strFolder; }
    TYPE GetType() const noexcept { return m_type; }
    /// Largest frame row and column of any index record; -1 without records.
    int GetMaxFrameRow() const noexcept { return m_nMaxRow; }
    int GetMaxFrameCol() const noexcept { return m_nMaxCol; }

    /// Full path of the frame file at (frame row, frame column) of boundary
    /// rectangle `nRect`: the first matching record; "" when none matches.
    XString GetFramePath(int nRow, int nCol, int nRect) const;
    /// Full path of frame index record i: folder + relative folder + name.
    /// "" when i is outside the table, the name is empty, or the path would
    /// leave the folder (a ".." component, an absolute folder, a separator
    /// in the name, a path name longer than 255). When no file has that
    /// exact path, each relative folder and the name are looked up in their
    /// folder regardless of letter case (chart sets copied from optical
    /// media or Windows shares differ in case from their table of contents):
    /// one match is taken, several are refused with a log line and leave the
    /// path as written. Folder listings are read once and kept until the
    /// next Open. Any thread.
    XString GetFramePathByIndex(int i) const;
    /// Reads the colour table index section from an open file (the file of
    /// this table of contents). False when component 152 is missing or does
    /// not hold its records. Never raises.
    bool ReadColorTableIndex(XFile* pFile);
    /// Empties the four tables.
    void Clear();

private:
    bool ReadBoundaryRects(XFile* pFile, uint64_t nSize);
    bool ReadFrameFileIndex(XFile* pFile, uint64_t nSize);
    const tagRPFPathName* FindPath(uint32_t nOffset) const noexcept;
    /// strRelative (below the folder) with each component in the letter
    /// case found on disk; "" when some component has no single match.
    std::string MatchCase(const std::string& strRelative) const;
    /// The names in a folder below the table of contents' folder, listed once.
    const std::vector<std::string>& Listing(const std::string& strFolder) const;

    std::vector<tagRPFBoundaryRect> m_rects;
    std::vector<tagRPFFrameIndex> m_frames;
    std::vector<tagRPFPathName> m_paths;
    std::vector<tagRPFColorIndex> m_colorIndex;
    XString m_strFolder;
    TYPE m_type = TOC_UNKNOWN;
    std::unordered_map<uint32_t, size_t> m_pathByOffset;  // path offset -> entry
    std::unordered_map<uint64_t, size_t> m_frameByCell;   // (rect, row, col) -> first record
    int m_nMaxRow = -1, m_nMaxCol = -1;
    mutable XCriticalSection m_csListings;  ///< guards the listings and the resolved frame paths
    mutable std::unordered_map<std::string, std::vector<std::string>> m_listings;  ///< folder -> its names
    /// Frame index -> its path as found on disk, resolved on first use: the
    /// map scales ask for the same frames' paths in every frame they list.
    mutable std::unordered_map<int, XString> m_resolvedPaths;
};

/// The type rule of one product data type (5 characters, cut at a NUL).
QOV_API XRPFToc::TYPE RPFTocTypeOf(const char* pszProductType) noexcept;

}  // namespace Veltrane::QOV::IO::RPF
