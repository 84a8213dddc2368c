#pragma once
// IO::XKLILevelInfo and IO::XKLILevelSet: the level records of a KLI tiled
// file (and of the other tile providers' level lists). A record is a
// rectangle of tile rows and columns of one level of the global tile grid
// (row 0 at latitude -90, column 0 at longitude -180) whose tiles lie one
// after another from `m_nStartPos`, row by row from the lower-left row up,
// each row from the lower-left column eastwards.

#include "foundation/QOVDefs.h"
#include "foundation/XArray.h"
#include "foundation/XString.h"

#include <cstdint>

namespace Veltrane::QOV::IO {

/// One level record. Plain value.
struct QOV_API XKLILevelInfo {
    int32_t m_nLevel = 0;
    int32_t m_nRowLL = 0;        ///< lower-left (southernmost) row
    int32_t m_nColLL = 0;        ///< lower-left (westernmost) column
    int32_t m_nRowUR = 0;        ///< upper-right row, inclusive
    int32_t m_nColUR = 0;        ///< upper-right column, inclusive
    double m_dTileSize = 0.0;    ///< degrees
    int32_t m_nTileWidth = 0;    ///< pixels
    int32_t m_nTileHeight = 0;   ///< pixels
    int32_t m_nStorageSize = 0;  ///< bytes of one stored tile
    int32_t m_nDxtType = 0;      ///< 1 DXT1, 2 DXT3, 4 DXT5
    int64_t m_nStartPos = 0;     ///< file offset of the first tile

    /// True when (row, col) lies in the rectangle (bounds inclusive).
    bool Contains(int nRow, int nCol) const noexcept
    {
        return nRow >= m_nRowLL && nRow <= m_nRowUR && nCol >= m_nColLL && nCol <= m_nColUR;
    }
    /// Rows x columns in 64 bits (INT64_MAX when more); 0 when LL lies beyond UR.
    int64_t GetTileCount() const noexcept;
    /// Offset of tile (row, col) from the start in tiles, in 64 bits; -1
    /// when the tile is outside the rectangle.
    int64_t GetTileIndex(int nRow, int nCol) const noexcept;
};

/// The level list of a KLI file. Owns its records. One thread at a time
/// (the file that holds it serialises its reads).
class QOV_API XKLILevelSet {
public:
    /// Header size of the files written here.
    static constexpr int32_t kDefaultHeaderSize = 51200;

    /// Both doubles 0; header size, total size and end 51200.
    XKLILevelSet();
    /// The two header values (s0 in degrees) and a header size; total size
    /// and end equal the header size.
    XKLILevelSet(double dFirstValue, double dLevel0TileSize, int32_t nHeaderSize = kDefaultHeaderSize);
    /// Copies the doubles and the header size, resets total size and end to
    /// the header size and deep-copies the records.
    XKLILevelSet(const XKLILevelSet& other);
    XKLILevelSet& operator=(const XKLILevelSet& other);
    ~XKLILevelSet();

    /// Appends a record starting at `nStartPos`; its tile size is
    /// s0 x 0.5^level (s0 for level 0 and below); the end and the total size
    /// grow by rows x columns x storage (saturating at INT64_MAX). False (no
    /// record) only when memory runs out.
    bool AddLevelAt(int nLevel, int nRowLL, int nColLL, int nRowUR, int nColUR, int nWidth, int nHeight,
                    int nDxtType, int nStorage, int64_t nStartPos);
    /// AddLevelAt with the start at the current end. False when the end has
    /// saturated or the block would not fit 63 bits.
    bool AddLevelNext(int nLevel, int nRowLL, int nColLL, int nRowUR, int nColUR, int nWidth, int nHeight,
                      int nDxtType, int nStorage);
    /// AddLevelNext of the whole globe at that level: LL (0, 0), UR
    /// (ceil(180 / ts) - 1, ceil(360 / ts) - 1), ts = s0 x 0.5^level. False
    /// when ts is not a positive finite number.
    bool AddGlobalLevelNext(int nLevel, int nWidth, int nHeight, int nDxtType, int nStorage);

    /// True when a record of that level contains (row, col).
    bool IsTileExist(int nLevel, int nRow, int nCol) const noexcept;
    /// The file offset of the tile from the first record of its level that
    /// contains it, in 64 bits; 0 when none does or the offset would not fit
    /// 63 bits.
    int64_t GetTilePosition(int nLevel, int nRow, int nCol) const noexcept;
    /// Storage size of the level's first record; -1 when it has none.
    int GetStorageSize(int nLevel) const noexcept;
    /// The first record of the level, or null. Owned by the set.
    XKLILevelInfo* FindLevel(int nLevel) const noexcept;
    /// The first record of the level containing (row, col), or null.
    XKLILevelInfo* FindRecord(int nLevel, int nRow, int nCol) const noexcept;
    /// Record `nIndex` in record order, or null outside 0..count-1.
    XKLILevelInfo* GetAt(int nIndex) const noexcept;
    int GetCount() const noexcept { return m_levels.GetSize(); }
    /// Frees every record; end and total size back to the header size.
    void RemoveAll();

    /// Writes one text block per record to `pszPath` (created or truncated).
    /// False when the file cannot be created or written.
    bool DumpLevels(const char* pszPath) const;

    /// Tile size in degrees at a level: s0 x 0.5^level (s0 at level 0 and below).
    double GetTileSizeOfLevel(int nLevel) const noexcept;

    double m_dFirstValue;      ///< header value at offset 3, carried through
    double m_dLevel0TileSize;  ///< s0, degrees
    int64_t m_nTotalSize;      ///< header size plus all level blocks
    int32_t m_nHeaderSize;
    int64_t m_nEnd;            ///< where the next level block would start

private:
    void CopyFrom(const XKLILevelSet& other);

    XArray<XKLILevelInfo*> m_levels;
};

}  // namespace Veltrane::QOV::IO
