#pragma once
// XBand, the abstract raster band (description and protocol), and RS::XDMBand,
// the concrete base of every band kind: georeference (or the unit pixel space),
// scene metadata, GIS class items, the locked window read with its level split,
// cache release under memory pressure, window statistics in memory-sized row
// chunks, profiles, description copies and writes to an output tile pyramid.
//
// Threads: any thread may read. ReadSubset, GetPixelValue,
// ComputeSubsetStatistics, CopySubsetToOutput and ReleaseCache hold the band
// lock (re-entrant) while they use the work or cache grid; other operations
// take no lock. Callers holding other locks take them first. Failures return
// false (or NAN_REAL64); nothing is logged.

#include "coordref/XSpatialReference.h"
#include "foundation/QOVDefs.h"
#include "foundation/XLock.h"
#include "foundation/XObject.h"
#include "foundation/XString.h"
#include "rastergrid/XGrid.h"

#include <cstdint>
#include <vector>

namespace Veltrane::QOV {

namespace EPOT {
class XEPOT2D;
}

/// The abstract band: description common to all bands and the band protocol.
class QOV_API XBand : public XObject {
    XDECLARE_DYNAMIC(XBand)
public:
    XBand();
    ~XBand() override;

    virtual int32_t GetDataType() const;
    /// Bytes per pixel of the data type (0 for an unknown code).
    virtual int32_t GetDataSize() const;
    virtual int32_t GetLevelForCorners(double x0, double y0, double x1, double y1, double x2, double y2, double x3,
                                       double y3, int32_t outW, int32_t outH) = 0;
    virtual int32_t GetLevelForWindow(int32_t x0, int32_t x1, int32_t y0, int32_t y1, int32_t outW,
                                      int32_t outH) = 0;
    virtual int64_t GetRowBlockSize() const = 0;
    virtual bool ReadSubset(XGrid* pOut, int32_t level, int32_t x0, int32_t x1, int32_t y0, int32_t y1) = 0;
    virtual bool ReadLevel0Subset(XGrid* pOut, int32_t x0, int32_t x1, int32_t y0, int32_t y1) = 0;
    virtual bool ReadLevelSubset(XGrid* pOut, int32_t level, int32_t x0, int32_t x1, int32_t y0, int32_t y1) = 0;
    virtual bool WriteSubset(XGrid* pGrid, int32_t x0, int32_t x1, int32_t y0, int32_t y1) = 0;
    virtual int32_t GetLevelCount() = 0;
    virtual int32_t GetLevelSubsetSize(int32_t level, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                                       int32_t& originX, int32_t& originY, int32_t& width, int32_t& height) = 0;
    virtual int32_t GetLevelSubsetBounds(int32_t level, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                                         int32_t& bx0, int32_t& bx1, int32_t& by0, int32_t& by1) = 0;
    virtual bool ComputeStatistics(bool bWithHistogram) = 0;
    virtual bool ReleaseCache(bool bForce) = 0;

    XString GetName() const { return m_strName; }
    void SetName(const XString& s) { m_strName = s; }
    int32_t GetIndex() const noexcept { return m_nIndex; }
    void SetIndex(int32_t n) noexcept { m_nIndex = n; }
    int64_t GetDataOffset() const noexcept { return m_nDataOffset; }
    void SetDataOffset(int64_t n) noexcept { m_nDataOffset = n; }
    void SetDataType(int32_t t) noexcept { m_nDataType = t; }
    void SetNoDataValue(double v) noexcept { m_dNoData = v; }
    void GetStatistics(double& dMin, double& dMax, double& dMean, double& dStdDev) const noexcept
    {
        dMin = m_dMin;
        dMax = m_dMax;
        dMean = m_dMean;
        dStdDev = m_dStdDev;
    }
    void SetStatistics(double dMin, double dMax, double dMean, double dStdDev) noexcept
    {
        m_dMin = dMin;
        m_dMax = dMax;
        m_dMean = dMean;
        m_dStdDev = dStdDev;
    }
    const int64_t* GetHistogram() const noexcept { return m_nHistogram; }
    int64_t* GetHistogram() noexcept { return m_nHistogram; }

protected:
    int32_t m_nIndex = -1;
    XString m_strName;
    int64_t m_nDataOffset = -1;  ///< no region until the dataset sets one
    int32_t m_nDataType = 1;
    int32_t m_nColumns = 0;
    int32_t m_nRows = 0;
    int32_t m_nTileWidth = 256;
    int32_t m_nTileHeight = 256;
    double m_dMin = NAN_REAL64, m_dMax = NAN_REAL64, m_dMean = NAN_REAL64, m_dStdDev = NAN_REAL64;
    int64_t m_nHistogram[256] = {};
    double m_dNoData = NAN_REAL64;
};

namespace RS {

class XRSFile;

/// Class item of a GIS band (band type 8); owned by its band.
struct QOV_API tagXGISItem {
    int32_t m_nID = 0;
    uint8_t m_byRed = 0, m_byGreen = 0, m_byBlue = 0;
    int64_t m_nCount = 0;
    XString m_strName;
};

class QOV_API XDMBand : public XBand {
    XDECLARE_DYNAMIC(XDMBand)
public:
    XDMBand();
    ~XDMBand() override;
    XDMBand(const XDMBand&) = delete;
    XDMBand& operator=(const XDMBand&) = delete;

    int32_t GetLevelForCorners(double x0, double y0, double x1, double y1, double x2, double y2, double x3,
                               double y3, int32_t outW, int32_t outH) override;
    int32_t GetLevelForWindow(int32_t x0, int32_t x1, int32_t y0, int32_t y1, int32_t outW, int32_t outH) override;
    /// Bytes of ten full rows.
    int64_t GetRowBlockSize() const override;
    /// Locked read: level 0 through ReadLevel0Subset, others through
    /// ReadLevelSubset, then the cache release (never of the grid just
    /// filled). False for a null grid or a window inverted or outside the
    /// band; a negative level reads level 0.
    bool ReadSubset(XGrid* pOut, int32_t level, int32_t x0, int32_t x1, int32_t y0, int32_t y1) override;
    /// The base has no pixels: false.
    bool ReadLevel0Subset(XGrid* pOut, int32_t x0, int32_t x1, int32_t y0, int32_t y1) override;
    /// Level 0: ReadLevel0Subset; other levels: a 16-pixel grid pattern (255 on
    /// rows and columns 0, 16, 32, ..., 0 elsewhere) of the level window size.
    bool ReadLevelSubset(XGrid* pOut, int32_t level, int32_t x0, int32_t x1, int32_t y0, int32_t y1) override;
    /// The grid's pixels into the output tile pyramid (coarser levels updated).
    bool WriteSubset(XGrid* pGrid, int32_t x0, int32_t x1, int32_t y0, int32_t y1) override;
    /// Halvings while both sides stay at least twice the tile size.
    int32_t GetLevelCount() override;
    int32_t GetLevelSubsetSize(int32_t level, int32_t x0, int32_t x1, int32_t y0, int32_t y1, int32_t& originX,
                               int32_t& originY, int32_t& width, int32_t& height) override;
    int32_t GetLevelSubsetBounds(int32_t level, int32_t x0, int32_t x1, int32_t y0, int32_t y1, int32_t& bx0,
                                 int32_t& bx1, int32_t& by0, int32_t& by1) override;
    bool ComputeStatistics(bool bWithHistogram) override;
    /// Frees the cache grid when forced, always-release is set, or at most 20
    /// per cent of physical memory is available; true when it was freed.
    bool ReleaseCache(bool bForce) override;
    /// Level 0 into the cache grid, then into the output tile pyramid.
    virtual bool CopySubsetToOutput(int32_t x0, int32_t x1, int32_t y0, int32_t y1);
    /// A raw buffer of the window into the output tile pyramid.
    virtual bool WriteBuffer(void* pPixels, int32_t x0, int32_t x1, int32_t y0, int32_t y1);
    /// n values along the line (x0, y0)-(x1, y1) into a 1 x n grid.
    virtual bool GetProfile(XGrid* pOut, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t nSamples,
                            bool bSample);
    /// Copies the description of another band (not its pixels, no-data value,
    /// sensor name code, compression, grids or output pyramid).
    virtual void CopyFrom(const XDMBand& source);

    // ---- georeference (the unit pixel space without one) ----
    double GetUpperLeftX() const noexcept;
    double GetUpperLeftY() const noexcept;
    void GetUpperLeft(double& x, double& y) const noexcept;
    double GetPixelSizeX() const noexcept;
    double GetPixelSizeY() const noexcept;
    void GetPixelSize(double& x, double& y) const noexcept;
    void SetUpperLeft(double x, double y) noexcept { m_dULX = x, m_dULY = y; }
    void SetPixelSize(double x, double y) noexcept { m_dPSX = x, m_dPSY = y; }
    void SetNoGeoreference(bool b) noexcept { m_bNoGeoref = b; }
    bool GetNoGeoreference() const noexcept { return m_bNoGeoref; }
    void SetSize(int32_t columns, int32_t rows) noexcept { m_nColumns = columns, m_nRows = rows; }
    void SetTileSize(int32_t w, int32_t h) noexcept { m_nTileWidth = w, m_nTileHeight = h; }
    int32_t GetColumns() const noexcept { return m_nColumns; }
    int32_t GetRows() const noexcept { return m_nRows; }
    int32_t GetTileWidth() const noexcept { return m_nTileWidth; }
    int32_t GetTileHeight() const noexcept { return m_nTileHeight; }
    double GetNoDataValue() const noexcept { return m_dNoData; }
    int32_t GetCompression() const noexcept { return m_nCompression; }
    /// The compression mode recorded for the band's stored pyramid (header key).
    void SetCompression(int32_t mode) noexcept { m_nCompression = mode; }
    int32_t GetBandType() const noexcept { return m_nBandType; }
    void SetBandType(int32_t t) noexcept { m_nBandType = t; }
    void SetSceneCenter(int32_t x, int32_t y) noexcept { m_nSceneCX = x, m_nSceneCY = y; }
    void GetSceneCenter(int32_t& x, int32_t& y) const noexcept { x = m_nSceneCX, y = m_nSceneCY; }
    void SetAlwaysRelease(bool b) noexcept { m_bAlwaysRelease = b; }
    CC::XSpatialReference& GetSpatialReference() noexcept { return m_srs; }
    /// Copies the reference into the band's own (null: nothing).
    void SetSpatialReference(const CC::XSpatialReference* p)
    {
        if (p) m_srs = *p;
    }

    // ---- scene, acquisition and sensor fields (NAN_REAL64, -1 or 0: not set) ----
    double GetSceneOrientation() const noexcept { return m_dSceneOrient; }
    void SetSceneOrientation(double v) noexcept { m_dSceneOrient = v; }
    int32_t GetAltitude() const noexcept { return m_nAltitude; }
    void SetAltitude(int32_t v) noexcept { m_nAltitude = v; }
    double GetIncidenceAngle() const noexcept { return m_dIncidence; }
    void SetIncidenceAngle(double v) noexcept { m_dIncidence = v; }
    double GetWaveLength() const noexcept { return m_dWaveLength; }
    void SetWaveLength(double v) noexcept { m_dWaveLength = v; }
    int32_t GetAcquisitionDate() const noexcept { return m_nAcqDate; }
    void SetAcquisitionDate(int32_t v) noexcept { m_nAcqDate = v; }
    int32_t GetSensor() const noexcept { return m_nSensor; }
    void SetSensor(int32_t v) noexcept { m_nSensor = v; }
    int32_t GetSensorName() const noexcept { return m_nSensorName; }
    void SetSensorName(int32_t v) noexcept { m_nSensorName = v; }
    double GetGain() const noexcept { return m_dGain; }
    void SetGain(double v) noexcept { m_dGain = v; }
    double GetBias() const noexcept { return m_dBias; }
    void SetBias(double v) noexcept { m_dBias = v; }
    double GetSunAzimuth() const noexcept { return m_dSunAzimuth; }
    void SetSunAzimuth(double v) noexcept { m_dSunAzimuth = v; }
    double GetSunElevation() const noexcept { return m_dSunElevation; }
    void SetSunElevation(double v) noexcept { m_dSunElevation = v; }
    /// The stored georeference fields as they are (NAN_REAL64 when unset),
    /// whatever the no-georeference flag says.
    double GetRawUpperLeftX() const noexcept { return m_dULX; }
    double GetRawUpperLeftY() const noexcept { return m_dULY; }
    double GetRawPixelSizeX() const noexcept { return m_dPSX; }
    double GetRawPixelSizeY() const noexcept { return m_dPSY; }

    double PixelToWorldX(double c) const noexcept;
    double PixelToWorldY(double r) const noexcept;
    void PixelToWorld(double& x, double& y) const noexcept;
    double WorldToPixelX(double x) const noexcept;
    double WorldToPixelY(double y) const noexcept;
    void WorldToPixel(double& x, double& y) const noexcept;
    /// Truncated toward zero, saturating at the int range; NaN gives 0.
    void WorldToPixelInt(double x, double y, int32_t& c, int32_t& r) const noexcept;
    void PixelRangeToWorldX(int32_t c0, int32_t c1, double& x0, double& x1) const noexcept;
    void PixelRangeToWorldY(int32_t r0, int32_t r1, double& bottom, double& top) const noexcept;
    void PixelWindowToWorld(int32_t c0, int32_t c1, int32_t r0, int32_t r1, double& minX, double& maxX,
                            double& minY, double& maxY) const noexcept;
    void WorldRangeToPixelX(double x0, double x1, double& c0, double& c1) const noexcept;
    void WorldRangeToPixelY(double y0, double y1, double& r0, double& r1) const noexcept;
    void WorldToPixelWindow(double minX, double maxX, double minY, double maxY, double& c0, double& c1, double& r0,
                            double& r1) const noexcept;
    /// Each value rounded half away from zero, saturating; NaN gives 0.
    void WorldToPixelWindowRounded(double minX, double maxX, double minY, double maxY, int32_t& c0, int32_t& c1,
                                   int32_t& r0, int32_t& r1) const noexcept;
    void GetExtent(double& minX, double& maxX, double& minY, double& maxY) const noexcept;
    void SetGeoExtent(double minX, double maxX, double minY, double maxY, int32_t columns, int32_t rows) noexcept;
    void SetGeoExtentByPixelSize(double minX, double maxX, double minY, double maxY, double psx,
                                 double psy) noexcept;

    // ---- pixel and class queries ----
    /// Channel a of one pixel; NAN_REAL64 when the read fails.
    double GetPixelValue(int32_t column, int32_t row);
    /// Channel a of one level-0 pixel into value (NAN_REAL64 when the grid
    /// cannot give it); false when the read fails. A band kind whose pixel
    /// lies in a cached cell answers from it on the caller's thread without
    /// the band lock (ReadCachedPixel); otherwise a locked 1 x 1 ReadSubset.
    bool ReadPixelValue(int32_t column, int32_t row, double& value);
    /// The first channel of a level-0 pixel straight from a cell the band
    /// holds ready, on the caller's thread without the band lock (no read, no
    /// memory query); false when there is none (the caller then reads). The
    /// base has none; the value is the one a 1 x 1 read's grid gives.
    virtual bool ReadCachedPixel(int32_t column, int32_t row, double& value);
    bool IsComplexType() const noexcept;
    bool IsSARBand() const noexcept;

    // ---- GIS class items (owned) ----
    void AddGISItem(tagXGISItem* pItem);
    int32_t GetGISItemCount() const noexcept { return int32_t(m_gisItems.size()); }
    tagXGISItem* GetGISItem(int32_t i) const noexcept;
    tagXGISItem* FindGISItem(int32_t id) const noexcept;
    void SetGISItem(int32_t i, tagXGISItem* pItem);
    void RemoveGISItem(int32_t i);
    void RemoveAllGISItems();

    // ---- output tile pyramid (not owned) ----
    /// Stores the pointer (null clears); a key, when given, goes to the store.
    bool SetOutputEPOT(EPOT::XEPOT2D* pStore, const XString& strKey);
    EPOT::XEPOT2D* GetOutputEPOT() const noexcept { return m_pOutput; }

    // ---- statistics of a window ----
    /// min, max, mean and sample deviation of the window at a level, read in
    /// row chunks of 1/32 of the available memory; histogram null or 256 counts.
    /// False for a bad window, a failed read or no counted value (one gives
    /// deviation 0).
    bool ComputeSubsetStatistics(int32_t level, int32_t x0, int32_t x1, int32_t y0, int32_t y1, double& dMin,
                                 double& dMax, double& dMean, double& dStdDev, int64_t* pHistogram);

    /// The dataset that holds the band (set by XRSFile::AddBand; not owned).
    XRSFile* m_pRSFile = nullptr;

protected:
    /// A window inside the band with x0 <= x1 and y0 <= y1.
    bool IsInside(int32_t x0, int32_t x1, int32_t y0, int32_t y1) const noexcept;
    XCriticalSection& BandLock() noexcept { return m_csBand; }

    int32_t m_nBandType = 7;
    int32_t m_nCompression = 0;
    CC::XSpatialReference m_srs;
    double m_dULX = NAN_REAL64, m_dULY = NAN_REAL64;
    double m_dPSX = NAN_REAL64, m_dPSY = NAN_REAL64;
    bool m_bNoGeoref = false;
    int32_t m_nSceneCX = INT32_MIN, m_nSceneCY = INT32_MIN;
    double m_dSceneOrient = NAN_REAL64;
    int32_t m_nAltitude = -1;
    double m_dIncidence = NAN_REAL64;
    int32_t m_nAcqDate = 0;
    int32_t m_nSensor = 7;
    double m_dWaveLength = NAN_REAL64;
    int32_t m_nSensorName = -1;
    double m_dSunAzimuth = NAN_REAL64, m_dSunElevation = NAN_REAL64, m_dGain = NAN_REAL64, m_dBias = NAN_REAL64;
    std::vector<tagXGISItem*> m_gisItems;
    XGrid m_work;
    XGrid m_cache;
    bool m_bAlwaysRelease = false;
    XCriticalSection m_csBand;
    EPOT::XEPOT2D* m_pOutput = nullptr;
};

}  // namespace RS
}  // namespace Veltrane::QOV
