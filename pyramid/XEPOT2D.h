#pragma once
// EPOT::XEPOT2D: one raster band kept as an EPOT tiled pyramid in a memory
// buffer, at an offset in a caller's file, or in a temporary file of its own.
// It serves windows at any level (one worker per processor, tiles through the
// process-wide tile factory, one tile codec per worker; a window whose tiles
// are all cached is copied on the caller's thread, or by a few workers when it
// is several MiB), writes level-0 windows of the raw modes and rebuilds the
// coarser levels of a plain pyramid.
//
// Threads: one region read at a time (the job lives in the store); writes and
// reads of one store must not overlap. Failures return false; nothing is logged.

#include "foundation/QOVDefs.h"
#include "foundation/XLock.h"
#include "foundation/XParallelProcess.h"
#include "foundation/XString.h"
#include "pyramid/XEPOTLayout.h"
#include "pyramid/XImageCodec.h"
#include "pyramid/XTileFactory.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace Veltrane::QOV {
class XFile;
class XGrid;
}  // namespace Veltrane::QOV

namespace Veltrane::QOV::EPOT {

class QOV_API XEPOT2D : public XParallelProcess, public XEPOTTileSource {
public:
    /// Parameters of the region read in progress.
    struct MTP {
        int32_t m_nPassLevel = 0;
        tagXEPOTWindow m_window;   ///< requested, level-0 pixels
        XGrid* m_pGrid = nullptr;  ///< output
        int32_t m_nLevelRead = 0;
        tagXEPOTWindow m_aligned;
        bool m_bLastPass = true;
    };

    /// Store kinds.
    enum eKind : int32_t { KIND_NONE = 0, KIND_MEMORY = 1, KIND_FILE = 2 };

    XEPOT2D();
    ~XEPOT2D() override;
    XEPOT2D(const XEPOT2D&) = delete;
    XEPOT2D& operator=(const XEPOT2D&) = delete;

    /// Opens a store held in pBuffer (allocated with new[]; the store owns it
    /// from a successful open on and frees it in Close), nBufferBytes long,
    /// starting at nBaseOffset. False, the buffer still the caller's and the
    /// store closed, when the header or the tile size table is refused or the
    /// store would reach past the buffer.
    bool OpenBuffer(uint8_t* pBuffer, int64_t nBufferBytes, int64_t nBaseOffset, int32_t width, int32_t height,
                    int32_t type, int32_t tileWidth, int32_t tileHeight, int32_t levels, int32_t mode);
    /// Opens a store at nBaseOffset of the caller's open file (it stays the caller's).
    bool OpenFile(XFile* pFile, int64_t nBaseOffset, int32_t width, int32_t height, int32_t type,
                  int32_t tileWidth, int32_t tileHeight, int32_t levels, int32_t mode);
    /// A new empty store of mode 0 or 100: zeroed memory when it fits the
    /// available memory, else a temporary file created exclusively in the
    /// temporary folder and deleted by Close.
    bool Create(int32_t mode, int32_t width, int32_t height, int32_t type, int32_t tileWidth, int32_t tileHeight,
                int32_t levels);
    /// Releases the medium, the cached tiles, the offset table and the codecs.
    void Close();
    bool IsValid() const noexcept;

    int32_t GetWidth() const noexcept { return m_nWidth; }
    int32_t GetHeight() const noexcept { return m_nHeight; }
    int32_t GetDataType() const noexcept { return m_nDataType; }
    int32_t GetLevelCount() const noexcept { return m_nLevels; }
    int32_t GetTileWidth() const noexcept { return m_nTileWidth; }
    int32_t GetTileHeight() const noexcept { return m_nTileHeight; }
    int32_t GetCompression() const noexcept { return m_nCompression; }
    int32_t GetKind() const noexcept { return m_nKind; }
    const XString& GetTemporaryPath() const noexcept { return m_strTempPath; }
    int32_t GetDataSize() const noexcept;
    int32_t GetTileCount() const noexcept;
    /// Byte offset from the store's start and byte size of tile n; false outside.
    bool GetTileOffset(int32_t n, int64_t& offset, int64_t& size) const noexcept;
    /// Bytes of the whole store (offset plus size of the last tile); 0 when closed.
    int64_t GetTotalSize() const noexcept;

    /// Scrambles the tiles of a mode-0 store with the HAS-160 digest of the
    /// text (a byte-wise XOR: scrambling, not encryption). The text is kept
    /// nowhere. Both calls drop the store's cached tiles.
    void SetCryptKey(const XString& strKey);
    void ClearCryptKey();
    /// Takes the other store's digest (or its lack of one); drops the cached
    /// tiles only when it changes.
    void CopyCryptKey(const XEPOT2D& other);
    /// The memory buffer (null unless held in memory) and the base offset.
    const uint8_t* GetBuffer() const noexcept { return m_pBuffer; }
    int64_t GetBaseOffset() const noexcept { return m_nBaseOffset; }

    // ---- tiles (the factory's loading interface) ----
    tagXEPOTHeader GetLayoutHeader() const override;
    uint32_t GetTileSerial() const override { return m_nTileSerial; }
    /// Sets the tile up and fills it from the store. Codec modes need one of
    /// this store's codecs. Mode 3 completes a tile from its parent, loading
    /// the parents through the factory up to the top; a tile that cannot be
    /// completed fails.
    bool LoadTile(int32_t n, XEPOTtile* pTile, XImageCodec* pCodec) override;
    /// The process's factory is going: the store moves to a factory of its
    /// own (never shared) and never touches the old one again.
    void OnFactoryReleased(XTileFactory* pFactory) noexcept override;
    /// Stores a raw-mode tile's buffer at its place (the file grows as needed).
    bool WriteTile(XEPOTtile* pTile);

    // ---- reading and writing ----
    /// Reads the window (level-0 pixels, inclusive) at a level (clamped to
    /// 0..L) into the grid, which is sized to the level window and zeroed first.
    bool ReadLevelWindow(XGrid* pGrid, int32_t level, int32_t x0, int32_t x1, int32_t y0, int32_t y1);
    /// The 1 x 1 level-0 window; a cached cell goes straight into the grid.
    bool ReadPixel(XGrid* pGrid, int32_t x, int32_t y);
    bool ReadRow(XGrid* pGrid, int32_t level, int32_t y) { return ReadLevelWindow(pGrid, level, 0, m_nWidth - 1, y, y); }
    bool ReadRowSegment(XGrid* pGrid, int32_t level, int32_t y, int32_t x0, int32_t x1)
    {
        return ReadLevelWindow(pGrid, level, x0, x1, y, y);
    }
    bool ReadColumn(XGrid* pGrid, int32_t level, int32_t x)
    {
        return ReadLevelWindow(pGrid, level, x, x, 0, m_nHeight - 1);
    }
    bool ReadColumnSegment(XGrid* pGrid, int32_t level, int32_t x, int32_t y0, int32_t y1)
    {
        return ReadLevelWindow(pGrid, level, x, x, y0, y1);
    }
    /// One level-0 cell (the data type's size) straight from its cached tile,
    /// on the caller's thread under the tile factory's lock alone (no region
    /// lock, no worker, nothing allocated). False, nothing written, for a cell
    /// outside the store, when its tile is not cached, or in mode 0 (whose
    /// level 0 is made from every subband). Safe beside other reads.
    bool ReadCachedCell(int32_t x, int32_t y, void* pCell);
    /// Writes (x1 - x0 + 1) x (y1 - y0 + 1) pixels, row by row, into a mode-0 or
    /// mode-100 store; with bUpdate a plain pyramid also rebuilds its coarser levels.
    bool WriteWindow(const void* pPixels, int32_t x0, int32_t x1, int32_t y0, int32_t y1, bool bUpdate);
    bool WritePixel(const void* p, int32_t x, int32_t y) { return WriteWindow(p, x, x, y, y, true); }
    bool WriteRow(const void* p, int32_t y) { return WriteWindow(p, 0, m_nWidth - 1, y, y, true); }
    bool WriteRowSegment(const void* p, int32_t y, int32_t x0, int32_t x1) { return WriteWindow(p, x0, x1, y, y, true); }
    bool WriteColumn(const void* p, int32_t x) { return WriteWindow(p, x, x, 0, m_nHeight - 1, true); }
    bool WriteColumnSegment(const void* p, int32_t x, int32_t y0, int32_t y1) { return WriteWindow(p, x, x, y0, y1, true); }
    /// Rebuilds the coarser levels of a plain pyramid over a level-0 window:
    /// each sample the mean of its 2 x 2 block (no-data skipped), or with
    /// bNearest the block's value nearest that mean. Needs even tile sides.
    bool UpdatePyramid(int32_t x0, int32_t x1, int32_t y0, int32_t y1, bool bNearest, double noData);

    // ---- level rules of this store's layout ----
    int32_t FindLevelForOutputSize(const tagXEPOTWindow& w, int32_t outW, int32_t outH) const noexcept;
    int32_t GetLevelWindow(int32_t l, const tagXEPOTWindow& w, int32_t& x, int32_t& y, int32_t& sw,
                           int32_t& sh) const noexcept;
    int32_t AlignLevelWindow(int32_t l, const tagXEPOTWindow& w, tagXEPOTWindow& aligned) const noexcept;
    int32_t CalcReadWindow(int32_t l, const tagXEPOTWindow& w, tagXEPOTWindow& aligned, int32_t& sw,
                           int32_t& sh) const noexcept;
    static int32_t CalcMaxLevel(int32_t width, int32_t height) noexcept { return EPOT::CalcMaxLevel(width, height); }

    /// One worker's share of the region read in progress.
    void Process(int nIndex) override;

private:
    friend class XEPOTPyramidStream;

    bool CheckHeader(int32_t width, int32_t height, int32_t type, int32_t tileWidth, int32_t tileHeight,
                     int32_t levels, int32_t mode) const noexcept;
    void SetHeader(int32_t width, int32_t height, int32_t type, int32_t tileWidth, int32_t tileHeight, int32_t levels,
                   int32_t mode) noexcept;
    bool SetupCodecs();
    /// At least count codecs (and record buffers); false, the old ones kept, when they cannot be had.
    bool GrowCodecs(int32_t count);
    bool AllocTileIndex();
    bool ReadTileSizeTable();
    bool ReadMedium(int64_t offset, void* pDst, int64_t size);
    bool WriteMedium(int64_t offset, const void* pSrc, int64_t size);
    int64_t MediumLength() const;
    void Scramble(uint8_t* p, int64_t size) const noexcept;
    int32_t CodecIndex(const XImageCodec* pCodec) const noexcept;
    bool FillTile(int32_t n, XEPOTtile* pTile, XImageCodec* pCodec);
    void MergeParentQuadrant(int32_t q, int32_t* pTile, const int32_t* pParent) const noexcept;
    void ProcessSubband(int k);
    void ProcessTIP(int k);
    void ProcessCodec(int k);
    void CopyTileToWindow(const XEPOTtile* pTile, bool bCodec) const noexcept;
    bool ReadCachedWindow();
    bool ReadTileList(bool bCodec);
    void ProcessTileList(int k);
    void ServeListedTile(size_t i, XImageCodec* pCodec);
    void ClearTileArea(int32_t col, int32_t row) const noexcept;
    bool ReduceTileTIP(XEPOTtile* pDst, XEPOTtile* const pChildren[4], bool bNearest, double noData) const;

    XTileFactory* m_pFactory = nullptr;
    uint32_t m_nTileSerial = 0;
    int32_t m_nWidth = 0, m_nHeight = 0, m_nDataType = 0, m_nLevels = -1;
    int32_t m_nTileWidth = 0, m_nTileHeight = 0, m_nCompression = 0;
    int32_t m_nKind = KIND_NONE;
    XFile* m_pFile = nullptr;
    uint8_t* m_pBuffer = nullptr;
    int64_t m_nBufferBytes = 0;
    int64_t m_nBaseOffset = 0;
    bool m_bBorrowed = false;
    XString m_strTempPath;
    std::unique_ptr<int64_t[]> m_pTileOffsets;  ///< modes 1-3: tile count + 1 entries
    int32_t m_nTableCount = 0;
    uint8_t m_byKey[20] = {};
    bool m_bKeySet = false;
    std::unique_ptr<XImageCodec[]> m_pCodecs;   ///< one a worker; codec modes
    int32_t m_nCodecCount = 0;
    std::vector<std::unique_ptr<uint8_t[]>> m_records;  ///< one record buffer a codec
    MTP m_job;
    // The tile list of a single-pass read (plain pyramid and codec modes):
    // tile numbers, their column and row in the level's tile grid, and the
    // tiles found cached (pinned by the read, released by it at the end).
    struct tagListedTile {
        int32_t n, col, row;
    };
    std::vector<tagListedTile> m_listed;
    std::vector<int32_t> m_listedNumbers;
    std::vector<XEPOTtile*> m_listedCached;
    bool m_bListJob = false;      ///< Process serves the tile list
    bool m_bListCodec = false;    ///< the listed tiles are codec tiles
    int32_t m_nListWorkers = 1;   ///< workers taking part (the others return at once)
    std::atomic<int32_t> m_nListNext{0};  ///< next list entry to serve
    XCriticalSection m_csRead;    ///< seek and read of the file
    XCriticalSection m_csRegion;  ///< one region read at a time
};

/// Builds a plain pyramid store (mode 100) from its level-0 rows given top to
/// bottom, streaming: each coarser level's rows are made from row pairs of
/// the level below as soon as both are there (each sample the mean of its
/// 2 x 2 block, no-data skipped: the cells UpdatePyramid makes), and every
/// tile row of every level goes to the medium in one write once it is
/// complete. Nothing is read back and no tile passes through the factory.
/// Holds a tile row of each level (tile height x level width cells).
///
/// Threads: one caller; the store must not be read or written meanwhile.
class QOV_API XEPOTPyramidStream {
public:
    XEPOTPyramidStream() = default;
    XEPOTPyramidStream(const XEPOTPyramidStream&) = delete;
    XEPOTPyramidStream& operator=(const XEPOTPyramidStream&) = delete;

    /// Starts on a valid store of mode 100 with even tile sides and a type of
    /// a typed reduction (the plain integer and real codes); drops the
    /// store's cached tiles. False, nothing done, otherwise or without memory.
    bool Begin(XEPOT2D* pStore, double noData);
    /// Appends nRows level-0 rows of the store's width (cells of its type,
    /// no padding). False on a write failure or past the last row.
    bool AddRows(const void* pRows, int32_t nRows);
    /// True once every row of level 0 was given and every tile row written.
    bool IsComplete() const noexcept;

private:
    struct Level {
        int32_t width = 0, height = 0;  ///< cells of the level
        int32_t next = 0;               ///< rows of the level made so far
        std::vector<uint8_t> rows;      ///< the tile row being filled, row by row
        std::vector<uint8_t> half;      ///< the next level's row made from the last pair
    };
    bool AddRow(int32_t l, const uint8_t* pRow);
    bool WriteTileRow(int32_t l, int32_t tileRow, int32_t count);

    XEPOT2D* m_pStore = nullptr;
    double m_dNoData = NAN_REAL64;
    int32_t m_nType = 0;
    size_t m_nPixel = 0;
    std::vector<Level> m_levels;
    std::vector<uint8_t> m_tiles;  ///< a tile row laid out as its tiles
    bool m_bFailed = false;
};

/// Statistics of a store's level-0 pixels, read in stripes of up to 1024 rows:
/// min, max, mean and sample deviation (0 for one pixel), and with pHistogram
/// 256 bins over the type's default range. False for a null store, a type of
/// another size, or no counted pixel.
QOV_API bool CalcStatistics(XEPOT2D* pStore, int32_t type, double& dMin, double& dMax, double& dMean,
                            double& dStdDev, int64_t* pHistogram, double noData);

}  // namespace Veltrane::QOV::EPOT
