#pragma once
// IO::XRSFile3D: the raster-file base of the tiled files: an open mode and a
// geographic frame (south-west origin and pixel sizes in degrees).

#include "foundation/QOVDefs.h"
#include "foundation/XString.h"

namespace Veltrane::QOV::GR {
struct tagXTexture;
}

namespace Veltrane::QOV::IO {

/// Open modes of the tiled files.
inline constexpr int kRSFileRead = 0;
inline constexpr int kRSFileReadWrite = 2;

/// Base of raster files. The base bodies do nothing and report failure.
class QOV_API XRSFile3D {
public:
    XRSFile3D() = default;
    virtual ~XRSFile3D();
    XRSFile3D(const XRSFile3D&) = delete;
    XRSFile3D& operator=(const XRSFile3D&) = delete;

    /// Base: false.
    virtual bool Open(XString strPath, int nMode);
    /// Base: false.
    virtual bool Close();
    /// Stores the frame: origin (degrees, south-west corner), pixel sizes
    /// (degrees a pixel) and the integer size.
    virtual void SetGeoInfo(double dX0, double dY0, double dPixelX, double dPixelY, int nWidth, int nHeight);
    /// Base: false.
    virtual bool GetLevelRange(int nIndex, int* pColMin, int* pColMax, int* pRowMin, int* pRowMax);
    /// Base: -1.
    virtual int GetTileCount(int nIndex, int nUnused1, int nUnused2);
    /// Base: false.
    virtual bool ReadTileBGRA(int nLevel, int nRow, int nCol, GR::tagXTexture* pTile);
    /// Base: false.
    virtual bool ReadTile(int nLevel, int nRow, int nCol, GR::tagXTexture* pTile);

    /// Pixel coordinates of a world point: ((x - x0) / pixelX, (y - y0) / pixelY).
    void WorldToPixel(double dX, double dY, double& dPixelX, double& dPixelY) const noexcept;
    void WorldToPixel(double& dX, double& dY) const noexcept;
    /// World point of pixel coordinates: (x0 + pixelX x px, y0 + pixelY x py).
    void PixelToWorld(double dPixelX, double dPixelY, double& dX, double& dY) const noexcept;
    void PixelToWorld(double& dX, double& dY) const noexcept;

    int GetMode() const noexcept { return m_nMode; }
    double GetOriginX() const noexcept { return m_dX0; }
    double GetOriginY() const noexcept { return m_dY0; }
    double GetPixelSizeX() const noexcept { return m_dPixelX; }
    double GetPixelSizeY() const noexcept { return m_dPixelY; }

protected:
    int m_nMode = 0;
    double m_dX0 = 0.0;
    double m_dY0 = 0.0;
    double m_dPixelX = 0.0;
    double m_dPixelY = 0.0;
    int m_nWidth = 0;
    int m_nHeight = 0;
    // Further frame values of other raster files; the KLI file leaves them 0.
    double m_dRotation = 0.0;
    int m_nBands = 0;
};

}  // namespace Veltrane::QOV::IO
