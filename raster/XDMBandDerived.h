#pragma once
// Derived bands: RS::XDMBandXLD (the reduced levels of a band, read from the
// level stores of a level-data file through an internal pyramid-backed band),
// RS::XDMBandResize (a band resampled to another size through a per-pixel
// coordinate map) and RS::XDMBandDRIO (the raw-data band kind; its reduced
// levels come from an attached level band).
//
// Threads: a derived read holds its own band lock, then its source's
// (derived first, source second).

#include "foundation/QOVDefs.h"
#include "geodesy/XMat.h"
#include "geodesy/XVertex.h"
#include "raster/XDMBand.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Veltrane::QOV::MT {
class XResamplePixels;
}  // namespace Veltrane::QOV::MT

namespace Veltrane::QOV {
class XFile;
}

namespace Veltrane::QOV::RS {

class XDMBandEPOT;

/// Phase of one complex pair: atan2(im, re).
QOV_API double ComplexPhase(double re, double im) noexcept;

/// A real view (or pass-through) of a complex source band. The source is held
/// by a counted reference: one taken in SetSource and CopyFrom, dropped at
/// destruction, so a fresh source dies with its last view.
class QOV_API XDMBandComplex : public XDMBand {
    XDECLARE_DYNAMIC(XDMBandComplex)
public:
    XDMBandComplex();
    ~XDMBandComplex() override;
    XDMBandComplex(const XDMBandComplex&) = delete;
    XDMBandComplex& operator=(const XDMBandComplex&) = delete;

    /// Ignored when null; copies the description, then applies the mode.
    void SetSource(XDMBand* pSource);
    XDMBand* GetSource() const noexcept { return m_pSource; }
    /// 0 pass-through, 1 real, 2 imaginary, 3 amplitude, 4 phase, 5 amplitude
    /// in decibels; sets the data type from the source's.
    void SetMode(int32_t nMode);
    int32_t GetMode() const noexcept { return m_nMode; }
    double GetReservedLevel() const noexcept { return m_dReservedLevel; }

    bool ReadLevel0Subset(XGrid* pOut, int32_t x0, int32_t x1, int32_t y0, int32_t y1) override;
    bool ReadLevelSubset(XGrid* pOut, int32_t level, int32_t x0, int32_t x1, int32_t y0, int32_t y1) override;
    bool ComputeStatistics(bool) override { return true; }
    void CopyFrom(const XDMBand& source) override;

private:
    void HoldSource(XDMBand* pSource);

    XDMBand* m_pSource = nullptr;
    int32_t m_nMode = 3;
    double m_dReservedLevel = -50.0;
    bool m_bOwnsSource = false;
};

/// The reduced levels (1 and coarser) of a source band from a level-data file.
class QOV_API XDMBandXLD : public XDMBand {
    XDECLARE_DYNAMIC(XDMBandXLD)
public:
    XDMBandXLD();
    ~XDMBandXLD() override;
    XDMBandXLD(const XDMBandXLD&) = delete;
    XDMBandXLD& operator=(const XDMBandXLD&) = delete;

    /// Closes and deletes an owned file first, then holds the new one.
    void SetFile(XFile* pFile, bool bOwns);
    XFile* GetFile() const noexcept { return m_pFile; }
    void SetLevelOffset(int64_t n) noexcept { m_nLevelOffset = n; }
    int64_t GetLevelOffset() const noexcept { return m_nLevelOffset; }
    /// Opens the level store (a plain pyramid of the half-size image) at the
    /// level offset; false without a file, a source, or a source level.
    bool Attach(XDMBand* pSource, int32_t width, int32_t height, int32_t dataType, int32_t tileWidth,
                int32_t tileHeight);
    /// Bytes of the store Attach opened; else the half-size raw bytes.
    int64_t GetLevelDataSize(int32_t width, int32_t height, int32_t dataType) const;
    XDMBandEPOT* GetLevelBand() const noexcept { return m_pLevel; }

    bool ReadLevel0Subset(XGrid* pOut, int32_t x0, int32_t x1, int32_t y0, int32_t y1) override;
    /// Level l from level l - 1 of the level band; level 0 is refused.
    bool ReadLevelSubset(XGrid* pOut, int32_t level, int32_t x0, int32_t x1, int32_t y0, int32_t y1) override;
    /// Statistics of the second coarsest level.
    bool ComputeStatistics(bool bWithHistogram) override;
    void CopyFrom(const XDMBand& source) override { XDMBand::CopyFrom(source); }

private:
    XFile* m_pFile = nullptr;
    bool m_bOwnsFile = false;
    int64_t m_nLevelOffset = 0;
    XDMBandEPOT* m_pLevel = nullptr;
};

/// Statistics of a band at its second coarsest level (whole extent).
QOV_API bool ComputeCoarseStatistics(XDMBand* pBand, bool bWithHistogram);

/// Where a window of a resampled band takes its cells from: the output size,
/// the source grid read for the window (null when none of the source falls
/// in it: every cell is the fill value) and one source position per output
/// column and per output row, in that grid's cells.
struct tagXResizeSampling {
    int32_t m_nWidth = 0, m_nHeight = 0;
    const XGrid* m_pSource = nullptr;
    std::vector<double> m_columns, m_rows;
};

/// A source band resampled into its own size (method and fill value fields).
class QOV_API XDMBandResize : public XDMBand {
    XDECLARE_DYNAMIC(XDMBandResize)
public:
    XDMBandResize();
    ~XDMBandResize() override;

    /// Ignored when null; copies the description, the window becomes the source.
    void SetSource(XDMBand* pSource);
    XDMBand* GetSource() const noexcept { return m_pSource; }
    /// Source columns 0..x1, rows 0..y1 into width x height pixels.
    bool SetOutputSize(int32_t x1, int32_t y1, int32_t width, int32_t height);
    /// Source window at the given pixel sizes.
    bool SetWindowPixelSize(int32_t x0, int32_t x1, int32_t y0, int32_t y1, double psx, double psy);
    void GetWindow(int32_t& x0, int32_t& x1, int32_t& y0, int32_t& y1) const noexcept
    {
        x0 = m_nWX0, x1 = m_nWX1, y0 = m_nWY0, y1 = m_nWY1;
    }
    void SetMethod(int32_t m) noexcept { m_nMethod = m; }
    int32_t GetMethod() const noexcept { return m_nMethod; }
    void SetFillValue(double v) noexcept { m_dFill = v; }
    double GetFillValue() const noexcept { return m_dFill; }

    bool ReadLevel0Subset(XGrid* pOut, int32_t x0, int32_t x1, int32_t y0, int32_t y1) override;
    bool ReadLevelSubset(XGrid* pOut, int32_t level, int32_t x0, int32_t x1, int32_t y0, int32_t y1) override;
    bool ComputeStatistics(bool) override { return true; }
    /// With always-release set, the coordinate map goes too.
    bool ReleaseCache(bool bForce) override;
    void CopyFrom(const XDMBand& source) override;

private:
    /// The sampling a window is resampled by (its source grid is this band's
    /// cache grid, valid until the next read). Holds the band lock while it
    /// reads the source. False where a read fails before it resamples.
    bool SampleWindow(int32_t level, int32_t x0, int32_t x1, int32_t y0, int32_t y1, tagXResizeSampling& s);

    XDMBand* m_pSource = nullptr;
    int32_t m_nWX0 = 0, m_nWX1 = 0, m_nWY0 = 0, m_nWY1 = 0;
    double m_dFill = 0.0;
    int32_t m_nMethod = 0;
    XMat<XVertex2<double>> m_map;
    /// The resampling workers, made by the first read and kept for the next
    /// ones (a pool a read would start and join its threads every time).
    std::unique_ptr<MT::XResamplePixels> m_pResampler;
};

/// The raw-data band kind: level 0 is its own (a subclass reads it), levels
/// from 1 come from the attached level band, and while none is attached its
/// level rule answers 0.
class QOV_API XDMBandDRIO : public XDMBand {
    XDECLARE_DYNAMIC(XDMBandDRIO)
public:
    XDMBandDRIO();
    ~XDMBandDRIO() override;

    /// Owned; a previous one is deleted.
    void SetLevelBand(XDMBandXLD* pBand);
    XDMBandXLD* GetLevelBand() const noexcept { return m_pLevelBand; }

    int32_t GetLevelForWindow(int32_t x0, int32_t x1, int32_t y0, int32_t y1, int32_t outW, int32_t outH) override;
    bool ReadLevelSubset(XGrid* pOut, int32_t level, int32_t x0, int32_t x1, int32_t y0, int32_t y1) override;
    bool ComputeStatistics(bool bWithHistogram) override { return ComputeCoarseStatistics(this, bWithHistogram); }

protected:
    XDMBandXLD* m_pLevelBand = nullptr;
};

}  // namespace Veltrane::QOV::RS
