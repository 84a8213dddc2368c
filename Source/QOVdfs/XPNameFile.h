#pragma once
// IO::XPNameFile: a point-name file ("klp") mapped and loaded into a point
// cloud, answering which names to draw in one quarter of one tile of the
// global tile grid (at most one name per 15 pixels of a 512-pixel tile and axis).
//
// File (little-endian): 12-byte header (bytes 3 and 4 kept, n as int32 at 8),
// n 80-byte records, the x-order index (n int32), the y-order index (n int32);
// exactly 12 + 88 n bytes. A file of another length, with n <= 0, with an index
// that is not an ordered permutation of 0..n-1, or with a coordinate that is
// not finite holds no names.

#include "drawing/cg/XPointCloud2D.h"
#include "foundation/QOVDefs.h"
#include "foundation/XArray.h"
#include "foundation/XString.h"

#include <cstdint>
#include <memory>

namespace Veltrane::QOV {
class XMMFile;
}

namespace Veltrane::QOV::IO {

/// One name: longitude and latitude in degrees, then 64 bytes of 8-bit text in
/// the printer's code page, NUL-terminated inside the field.
struct tagPName {
    double x = 0;
    double y = 0;
    char szName[64] = {};
};
static_assert(sizeof(tagPName) == 80, "a name record is 80 bytes in files and in memory");

class QOV_API XPNameFile {
public:
    /// Opens and loads a file; open flags 0 read only, 2 read/write (the file
    /// must then exist and be writable).
    XPNameFile(XString strPath, int nOpenFlags);
    /// An object for a new file: valid, no file, open flags 2, no points.
    XPNameFile(unsigned char byHeaderA, unsigned char byHeaderB);
    ~XPNameFile();
    XPNameFile(const XPNameFile&) = delete;
    XPNameFile& operator=(const XPNameFile&) = delete;

    /// Invalidates the object and closes the mapping; the points stay. True.
    bool Close();
    const char* GetPathName() const noexcept { return m_strPath.c_str(); }
    bool IsValid() const noexcept { return m_bValid; }
    int64_t GetNameCount() const noexcept { return m_nCount; }
    unsigned char GetHeaderA() const noexcept { return m_byHeaderA; }
    unsigned char GetHeaderB() const noexcept { return m_byHeaderB; }
    const CG::XPointCloud2D<tagPName>& GetPoints() const noexcept { return m_points; }

    /// Appends the names chosen for quarter nQuadrant (0 south-west, 1
    /// south-east, 2 north-west, 3 north-east; others as 0) of tile (level,
    /// row, col), ascending by record number. False, nothing appended, when the
    /// object is not valid.
    bool GetTileNames(int nLevel, int nRow, int nCol, int nQuadrant, XArray<tagPName>& names) const;

private:
    void Load();

    std::unique_ptr<XMMFile> m_pFile;
    XString m_strPath;
    bool m_bValid = false;
    int m_nOpenFlags = 0;
    CG::XPointCloud2D<tagPName> m_points;
    unsigned char m_byHeaderA = 0;
    unsigned char m_byHeaderB = 0;
    int64_t m_nCount = 0;
};

}  // namespace Veltrane::QOV::IO
