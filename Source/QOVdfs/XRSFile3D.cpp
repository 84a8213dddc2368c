/*
 * Gives raster files a linear mapping between world and pixel coordinates, plus stub file
 * operations that report failure until a derived class overrides them.
 */
#include "Source/QOVdfs/XRSFile3D.h"

namespace Veltrane::QOV::IO {

XRSFile3D::~XRSFile3D() = default;

bool XRSFile3D::Open(XString, int) { return false; }

bool XRSFile3D::Close() { return false; }

void XRSFile3D::SetGeoInfo(double dX0, double dY0, double dPixelX, double dPixelY, int nWidth, int nHeight)
{
    m_dX0 = dX0;
    m_dY0 = dY0;
    m_dPixelX = dPixelX;
    m_dPixelY = dPixelY;
    m_nWidth = nWidth;
    m_nHeight = nHeight;
}

bool XRSFile3D::GetLevelRange(int, int*, int*, int*, int*) { return false; }

int XRSFile3D::GetTileCount(int, int, int) { return -1; }

bool XRSFile3D::ReadTileBGRA(int, int, int, GR::tagXTexture*) { return false; }

bool XRSFile3D::ReadTile(int, int, int, GR::tagXTexture*) { return false; }

// Needs nonzero pixel sizes from SetGeoInfo. With origin 10 and pixel size 0.5, x = 12 gives (12 -
// 10) / 0.5 = 4.
void XRSFile3D::WorldToPixel(double dX, double dY, double& dPixelX, double& dPixelY) const noexcept
{
    dPixelX = (dX - m_dX0) / m_dPixelX;
    dPixelY = (dY - m_dY0) / m_dPixelY;
}

// Passing the same variables as input and output works because the four-argument form takes its
// inputs by value.
void XRSFile3D::WorldToPixel(double& dX, double& dY) const noexcept { WorldToPixel(dX, dY, dX, dY); }

void XRSFile3D::PixelToWorld(double dPixelX, double dPixelY, double& dX, double& dY) const noexcept
{
    dX = m_dX0 + m_dPixelX * dPixelX;
    dY = m_dY0 + m_dPixelY * dPixelY;
}

void XRSFile3D::PixelToWorld(double& dX, double& dY) const noexcept { PixelToWorld(dX, dY, dX, dY); }

}  // namespace Veltrane::QOV::IO
