#pragma once
// RS::XDMBandEPOT: a band whose pixels live in an embedded EPOT store (a memory
// buffer or a region of a caller's file). Reads, level rules, statistics and
// writes go to the store; a memory-held band of a dataset with an open data
// file writes each window through to its region of that file, in the layout
// the band's compression field records for it (mode 0 keyed like the memory
// store, or mode 100), through one store kept for that region.
//
// Threads: reads hold the band lock (XDMBand::ReadSubset); WriteBuffer takes
// none, so writers must not run beside readers of the same band.

#include "foundation/QOVDefs.h"
#include "pyramid/XEPOT2D.h"
#include "raster/XDMBand.h"

#include <cstdint>
#include <memory>

namespace Veltrane::QOV {
class XFile;
}

namespace Veltrane::QOV::RS {

class QOV_API XDMBandEPOT : public XDMBand {
    XDECLARE_DYNAMIC(XDMBandEPOT)
public:
    XDMBandEPOT();
    ~XDMBandEPOT() override;

    int32_t GetLevelForWindow(int32_t x0, int32_t x1, int32_t y0, int32_t y1, int32_t outW, int32_t outH) override;
    bool ReadLevel0Subset(XGrid* pOut, int32_t x0, int32_t x1, int32_t y0, int32_t y1) override;
    bool ReadLevelSubset(XGrid* pOut, int32_t level, int32_t x0, int32_t x1, int32_t y0, int32_t y1) override;
    /// The store's level count (0 while closed).
    int32_t GetLevelCount() override;
    int32_t GetLevelSubsetSize(int32_t level, int32_t x0, int32_t x1, int32_t y0, int32_t y1, int32_t& originX,
                               int32_t& originY, int32_t& width, int32_t& height) override;
    /// Mode 100: the window unchanged; other modes: snapped to the level grid.
    int32_t GetLevelSubsetBounds(int32_t level, int32_t x0, int32_t x1, int32_t y0, int32_t y1, int32_t& bx0,
                                 int32_t& bx1, int32_t& by0, int32_t& by1) override;
    /// The store's level-0 statistics into the band's fields.
    bool ComputeStatistics(bool bWithHistogram) override;
    bool ReleaseCache(bool bForce) override { return XDMBand::ReleaseCache(bForce); }
    /// Into the band's own store, then through to the dataset's file region
    /// (or, without one, a second time into memory); the last result.
    bool WriteBuffer(void* pPixels, int32_t x0, int32_t x1, int32_t y0, int32_t y1) override;
    /// The store's cached cell (ReadCachedCell). Only for this very class: a
    /// kind derived from it may read its pixels otherwise, so it reads them
    /// through its own ReadLevel0Subset.
    bool ReadCachedPixel(int32_t column, int32_t row, double& value) override;
    /// The description only: the store is not copied.
    void CopyFrom(const XDMBand& source) override { XDMBand::CopyFrom(source); }

    /// Opens the store at an offset of the caller's file (not owned); the
    /// band's size mirrors the store's afterwards, its type and tile size the
    /// arguments'.
    bool OpenFile(XFile* pFile, int64_t nOffset, int32_t width, int32_t height, int32_t type, int32_t tileWidth,
                  int32_t tileHeight, int32_t levels, int32_t mode);
    /// Opens the store over a buffer of nBytes (new[]; owned by the store once open).
    bool OpenBuffer(void* pBuffer, int64_t nBytes, int32_t width, int32_t height, int32_t type, int32_t tileWidth,
                    int32_t tileHeight, int32_t levels, int32_t mode);
    /// The store's scrambling key (a digest of the text); empty: nothing. The
    /// process locale is left alone.
    bool SetKey(const XString& strKey);
    /// Rebuilds the coarser levels of a plain pyramid over the whole image.
    bool UpdatePyramid(bool bNearest);
    void SetUpdatePyramidOnWrite(bool b) noexcept { m_bUpdateOnWrite = b ? 1 : 0; }

    /// Bytes of the store as laid out in a file: offset plus size of its last tile.
    int64_t GetLevelDataSize() const;
    /// The store, for its header and storage accessors.
    const EPOT::XEPOT2D& GetEPOT() const noexcept { return m_store; }
    EPOT::XEPOT2D& GetEPOT() noexcept { return m_store; }

private:
    void MirrorStore(int32_t type, int32_t tileWidth, int32_t tileHeight) noexcept;
    /// The kept store over the dataset's region, opened once for it; null
    /// when the band has no usable region.
    EPOT::XEPOT2D* ThroughStore();

    EPOT::XEPOT2D m_store;
    int32_t m_bUpdateOnWrite = 1;
    std::unique_ptr<EPOT::XEPOT2D> m_pThrough;
    XFile* m_pThroughFile = nullptr;
    int64_t m_nThroughOffset = -1;
    int32_t m_nThroughMode = -1;
};

}  // namespace Veltrane::QOV::RS
