#pragma once
// IO::XKLIFile: reader and writer of KLI tiled base-image files.
//
// Layout (little-endian, no padding): a header area of 51200 bytes
//   0  "KLI" ("KRI" is read as well)   3  double, carried through
//   11 int32 record count n (<= 983)   15 double s0, level-0 tile size (degrees)
//   23 int64 total file size           31 int32 header area size
//   35 n records of 52 bytes: level, LL row, LL col, UR row, UR col (int32),
//      tile size (double, not read), width, height, storage, DXT type (int32),
//      start position (int64)
// followed by the tiles, each one block image of `storage` bytes at
//   start + ((row - LLrow) x (URcol - LLcol + 1) + (col - LLcol)) x storage.
// Width, height, storage and DXT type of a level come from its first record.

#include "Source/QOVdfs/XKLILevelSet.h"
#include "Source/QOVdfs/XKLIReadBuffer.h"
#include "Source/QOVdfs/XRSFile3D.h"
#include "foundation/QOVDefs.h"
#include "foundation/XLock.h"
#include "foundation/XString.h"

#include <cstdint>
#include <memory>

namespace Veltrane::QOV {
class XMMFile;
}

namespace Veltrane::QOV::IO {

/// A KLI file, open for reading (Open) or created from a level set (the
/// writing constructor, AddLevel / AddGlobalLevel, Create, WriteTile).
/// Reads may come from several threads at once: every seek-and-transfer pair
/// runs under the file's lock. Open, Close and Create must not overlap reads.
/// Failures are reported by false, null, -1 or 0; bad headers and dropped
/// records are logged.
class QOV_API XKLIFile : public XRSFile3D {
public:
    static constexpr int32_t kHeaderSize = 51200;
    /// Records that fit the header area: (51200 - 35) / 52.
    static constexpr int kMaxRecords = 983;
    static constexpr int kRecordSize = 52;
    static constexpr int kRecordsOffset = 35;

    /// Nothing open.
    XKLIFile();
    /// A new, empty file in memory for writing: a level set with these two
    /// header values (s0 in degrees), open flag true, mode read/write.
    XKLIFile(double dFirstValue, double dLevel0TileSize);
    ~XKLIFile() override;

    /// Closes, then tests access (mode 2: writable; mode 0: existing) and
    /// reads the header. True once the access test passed: IsOpen tells
    /// whether the file is usable (false for a bad magic, a header cut short,
    /// more than 983 records or a failed mapping). Records with LL beyond UR,
    /// sides below 1, a DXT type other than 1, 2, 4 or a storage size below
    /// the DXT size of their sides are dropped.
    bool Open(XString strPath, int nMode) override;
    /// Open flag false, mapped file and level set freed; true.
    bool Close() override;
    /// Rectangle of record `nIndex`; false outside 0..n-1.
    bool GetLevelRange(int nIndex, int* pColMin, int* pColMax, int* pRowMin, int* pRowMax) override;
    /// Tiles of record `nIndex` (INT32_MAX when more); -1 outside 0..n-1.
    int GetTileCount(int nIndex, int nUnused1, int nUnused2) override;
    /// The tile decoded into the descriptor as bottom-up BGRA (format 5).
    bool ReadTileBGRA(int nLevel, int nRow, int nCol, GR::tagXTexture* pTile) override;
    /// The tile's stored blocks into the descriptor (format 14, 15 or 16),
    /// wrap mode GL_CLAMP, filter 0. The descriptor's old pixels are freed.
    bool ReadTile(int nLevel, int nRow, int nCol, GR::tagXTexture* pTile) override;
    /// Writes a new file of the level set's total size with its header.
    virtual bool Create(XString strPath);
    /// Appends a record behind the last; storage from the sides and type.
    /// False for sides below 1, a DXT type other than 1, 2, 4 or no level set.
    virtual bool AddLevel(int nLevel, int nRowLL, int nColLL, int nRowUR, int nColUR, int nWidth, int nHeight,
                          int nDxtType);
    /// AddLevel of the whole globe at that level.
    virtual bool AddGlobalLevel(int nLevel, int nWidth, int nHeight, int nDxtType);
    /// Compresses and writes one tile of the level's width x height from
    /// bottom-up pixels: DXT1 levels take formats 1 to 7 (and 14 as stored),
    /// DXT3/DXT5 levels format 4 (and 15, 16 as stored).
    virtual bool WriteTile(int nLevel, int nRow, int nCol, const unsigned char* pPixels, int nFormat);
    /// Writes the level's storage size of bytes at the tile's position.
    virtual bool WriteTileRaw(int nLevel, int nRow, int nCol, const unsigned char* pBlocks);
    /// Whether a valid header was read (or the file was made for writing).
    virtual bool IsOpen();
    /// Stored bytes into the buffer: size = storage, type = DXT type, the
    /// level's width and height.
    virtual bool ReadTileRaw(int nLevel, int nRow, int nCol, XKLIReadBuffer* pBuffer);
    /// Stored bytes in a new[] block the caller frees; `pnSize` gets its size.
    virtual unsigned char* ReadTileRawAlloc(int nLevel, int nRow, int nCol, int* pnSize);
    /// Decoded bottom-up RGBA pixels into the buffer, type 5, size w x h x 4.
    virtual bool ReadTileDecodedInto(int nLevel, int nRow, int nCol, XKLIReadBuffer* pBuffer);
    /// Decoded bottom-up RGBA pixels in a new[] block (w x h x 4 bytes) the
    /// caller frees; null when the tile is absent.
    virtual unsigned char* ReadTileDecoded(int nLevel, int nRow, int nCol, int* pnWidth, int* pnHeight);

    /// The level set (owned by the file); null when closed.
    XKLILevelSet* GetLevelSet() const noexcept { return m_pLevelSet.get(); }
    /// True when the tile is indexed and lies wholly inside the file.
    bool IsTileInFile(int nLevel, int nRow, int nCol);
    /// The path given to the last Open or Create.
    XString GetPath() const { return m_strPath; }

private:
    /// Reads the header area into a new level set; null for a bad header.
    std::unique_ptr<XKLILevelSet> ReadHeader();
    /// The tile's first record of its level (null: absent) and its position,
    /// when the tile lies wholly inside the file.
    const XKLILevelInfo* Locate(int nLevel, int nRow, int nCol, int64_t& nPosition);
    /// Copies the level's storage size of bytes of the tile into `pOut`.
    bool ReadStored(int nLevel, int nRow, int nCol, unsigned char* pOut, const XKLILevelInfo*& pFirst);
    /// ReadStored plus decoding into `pOut` (w x h x 4 bytes of `nLayout`).
    bool ReadDecoded(int nLevel, int nRow, int nCol, int nLayout, unsigned char* pOut);
    /// The first record of a level with pixels whose w x h x 4 fits 31 bits.
    const XKLILevelInfo* FindDecodable(int nLevel, int32_t& nBytes) const;

    std::unique_ptr<XKLILevelSet> m_pLevelSet;
    std::unique_ptr<XMMFile> m_pMMFile;
    XString m_strPath;
    int32_t m_nHeaderSize = kHeaderSize;
    bool m_bOpen = false;
    XCriticalSection m_lock;
};

}  // namespace Veltrane::QOV::IO
