// The raster tile provider: composites drawn into a geographic back buffer,
// one tile square at a time.

#include "Source/QOVdfs/XDMProvider.h"

#include "Source/QOVgr/XTexture.h"
#include "Source/QOVgr/XTileGrid.h"
#include "coordref/XSRSWarp.h"
#include "raster/XDMBand.h"
#include "raster/XDMCompManager.h"
#include "raster/XDMComposite.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace Veltrane::QOV::DFS {

namespace {

constexpr double kLevelSetFirstValue = 1.0;
constexpr double kLevelSetTileSize0 = 18.0;
constexpr int kBytesPerPixel = 4;

// NaN and the infinities fail isfinite, so this one test also turns away the NaN entries that
// ListComposite stores for composites covering nothing.
bool IsPositiveFinite(double v) noexcept
{
    return std::isfinite(v) && v > 0.0;
}

RS::XDMBand* FirstBand(const RS::XDMComposite* pComposite)
{
    // Channels are tried in the order 0, 1, 2 and the first band found stands for the composite.
    // The pointer is used unchecked, so both callers test it for null first.
    for (int ch = 0; ch < 3; ++ch)
        if (RS::XDMBand* band = pComposite->GetBand(ch))
            return band;
    return nullptr;
}

/// The tile of the level holding the point, both clamped to the grid.
bool TileOf(int nLevel, int nRows, int nCols, double dLon, double dLat, int& nRow, int& nCol)
{
    // std::clamp passes a NaN straight through, so non-finite coordinates have to be turned away
    // before the clamping below.
    if (!std::isfinite(dLon) || !std::isfinite(dLat))
        return false;
    if (!GR::XgrLonLatToTile(nLevel, std::clamp(dLon, -180.0, 180.0), std::clamp(dLat, -90.0, 90.0), nRow, nCol))
        return false;
    // A point on the far edge, such as longitude 180, may come out one past the last tile: with 20
    // columns, column 20 becomes 19. Both counts must be at least 1, or the bounds of the clamp
    // would cross; EntryTiles checks that.
    nRow = std::clamp(nRow, 0, nRows - 1);
    nCol = std::clamp(nCol, 0, nCols - 1);
    return true;
}

}  // namespace

XDMProvider::XDMProvider()
    : m_pComposite(nullptr),
      m_pManager(nullptr),
      m_backBuffer(kBackBufferDIB),
      m_hScreenDC(nullptr),
      m_hMemDC(nullptr),
      m_nSourceType(XDMPROVIER_SRC_NONE),
      m_levels(kLevelSetFirstValue, kLevelSetTileSize0, IO::XKLILevelSet::kDefaultHeaderSize)
{
    m_spatialRef.SetWellKnownGeogCS("WGS84");
    m_backBuffer.SetGeographic(true);
}

XDMProvider::~XDMProvider()
{
    XLock lock(&m_lock);
    ClearSource();
}

void XDMProvider::Release()
{
    // Fits only a provider made with new, and nothing may touch the object after this call.
    delete this;
}

eProviderType XDMProvider::GetProviderType()
{
    return eProviderDM;
}

IO::XKLILevelSet* XDMProvider::GetLevelSet()
{
    return &m_levels;
}

RS::XDMComposite* XDMProvider::GetComposite()
{
    XLock lock(&m_lock);
    return m_nSourceType == XDMPROVIER_SRC_COMPOSITE ? m_pComposite : nullptr;
}

int XDMProvider::GetSourceType()
{
    XLock lock(&m_lock);
    return m_nSourceType;
}

XString XDMProvider::GetName()
{
    XLock lock(&m_lock);
    if (m_nSourceType == XDMPROVIER_SRC_COMPOSITE && m_pComposite)
        return m_pComposite->GetName();
    return XString();
}

// Takes no lock itself: the destructor and both setters hold m_lock when they call it. It copes
// with a half-built source, since each context is tested before it is deleted, which lets the
// setters use it after a failure at any step.
void XDMProvider::ClearSource()
{
    // The surface was created on m_hMemDC, so it is released while that context still exists.
    m_backBuffer.ReleaseSurface();
    if (m_hMemDC)
        Platform::DeleteDC(m_hMemDC);
    if (m_hScreenDC)
        Platform::DeleteDC(m_hScreenDC);
    m_hMemDC = m_hScreenDC = nullptr;
    m_pComposite = nullptr;
    m_pManager = nullptr;
    m_nSourceType = XDMPROVIER_SRC_NONE;
    m_resolutions.RemoveAll();
    m_lowerCorners.RemoveAll();
    m_upperCorners.RemoveAll();
}

// On failure, whatever was already made stays in the members; the callers run ClearSource to
// release it.
bool XDMProvider::CreateSurface()
{
    // The screen context stands without a window: no display connection is needed.
    m_hScreenDC = Platform::CreateCompatibleDC(nullptr);
    m_hMemDC = m_hScreenDC ? Platform::CreateCompatibleDC(m_hScreenDC) : nullptr;
    if (!m_hMemDC)
        return false;
    return m_backBuffer.Create(m_hMemDC, kBackBufferDIB) && m_backBuffer.Resize(m_hMemDC, kTileSide, kTileSide);
}

bool XDMProvider::ListComposite(RS::XDMComposite* pComposite)
{
    double minX = NAN, maxX = NAN, minY = NAN, maxY = NAN, res = NAN;
    const RS::XDMBand* band = pComposite ? FirstBand(pComposite) : nullptr;
    bool bCovers = false;
    if (band) {
        pComposite->GetExtent(&minX, &maxX, &minY, &maxY);
        const double width = maxX - minX, height = maxY - minY;
        // Only the horizontal pixel size is used: a width of 10 degrees over 1000 columns gives
        // 0.01. Without columns the NaN makes the test below fail.
        res = band->GetColumns() > 0 ? width / band->GetColumns() : NAN;
        // The maxima need no test of their own, since a finite minimum and a finite width leave no
        // room for an infinite maximum.
        bCovers = IsPositiveFinite(res) && IsPositiveFinite(width) && IsPositiveFinite(height) &&
                  std::isfinite(minX) && std::isfinite(minY);
    }
    if (!bCovers) {
        // Keeps the lists aligned with the manager's positions.
        minX = maxX = minY = maxY = res = NAN;
    }
    if (m_resolutions.Add(res) < 0 || m_lowerCorners.Add(XVertex2<double>(minX, minY)) < 0 ||
        m_upperCorners.Add(XVertex2<double>(maxX, maxY)) < 0)
        return false;
    return bCovers;
}

void XDMProvider::AddLevels(int nIndex)
{
    const double res = m_resolutions[nIndex];
    const XVertex2<double> lo = m_lowerCorners[nIndex], hi = m_upperCorners[nIndex];
    const double s0 = GR::XgrGetTileSize(0);
    // Both loops below halve a start value until it is small enough; an infinite tile size would
    // never shrink and the loops would not end.
    if (!IsPositiveFinite(res) || !IsPositiveFinite(s0))
        return;
    // m is the first level whose pixel is not larger than res. With s0 = 18 and res = 0.01 the
    // pixels are 0.0703, 0.0352, 0.0176 and 0.0088, so m is 3 and the list may reach level 5.
    int m = 0;
    for (double d = s0 / kTileSide; res < d; d *= 0.5)
        ++m;
    // The longer side decides, so a long, narrow composite starts at a level that suits its
    // length.
    const double span = std::max(std::fabs(hi.x - lo.x), std::fabs(hi.y - lo.y));
    int n = 0;
    for (double d = s0; span < d; d *= 0.5)
        ++n;
    // A span of 1 passes 18, 9, 4.5, 2.25 and 1.125 and stops at 0.5625, so n is 5 and the list
    // starts at level 3. A span of 5 gives n = 2, which starts at level 0.
    n = std::max(n - 2, 0);
    for (int level = n; level <= m + 2; ++level) {
        int r0, c0, r1, c1;
        if (!EntryTiles(nIndex, level, r0, c0, r1, c1))
            break;  // rows or columns of this level no longer fit an int
        (void)m_levels.AddLevelAt(level, r0, c0, r1, c1, kTileSide, kTileSide, 0, 0, 0);
    }
}

bool XDMProvider::EntryTiles(int nIndex, int nLevel, int& nRow0, int& nCol0, int& nRow1, int& nCol1) const
{
    if (nIndex < 0 || nIndex >= m_resolutions.GetSize() || !IsPositiveFinite(m_resolutions[nIndex]))
        return false;
    int rows = 0, cols = 0;
    if (!GR::XgrGetGridSize(nLevel, rows, cols) || rows <= 0 || cols <= 0)
        return false;
    const XVertex2<double> lo = m_lowerCorners[nIndex], hi = m_upperCorners[nIndex];
    // The lower corner gives the first row and column and the upper corner the last, both
    // inclusive; rows count northwards from latitude -90.
    return TileOf(nLevel, rows, cols, lo.x, lo.y, nRow0, nCol0) && TileOf(nLevel, rows, cols, hi.x, hi.y, nRow1, nCol1);
}

bool XDMProvider::SetComposite(RS::XDMComposite* pComposite)
{
    XLock lock(&m_lock);
    ClearSource();
    if (!pComposite || !FirstBand(pComposite))
        return false;
    try {
        if (m_spatialRef.GetCoordType() > 0) {
            // The warps are set before ListComposite reads the composite's extent, because that
            // extent is then taken as WGS 84 degrees.
            for (int ch = 0; ch < 3; ++ch) {
                RS::XDMBand* band = pComposite->GetBand(ch);
                if (!band)
                    continue;
                double x0, x1, y0, y1;
                band->GetExtent(x0, x1, y0, y1);
                const CC::XSpatialReference* in = &band->GetSpatialReference();
                // The band's extent arrives as an x pair and a y pair but is passed on as two
                // corners. The flag picks the direction: false for band to output, true for output
                // to band.
                pComposite->SetBandToOutWarp(ch, CC::CalcWarpBetweenSRS(in, &m_spatialRef, false, x0, y0, x1, y1));
                pComposite->SetOutToBandWarp(ch, CC::CalcWarpBetweenSRS(in, &m_spatialRef, true, x0, y0, x1, y1));
            }
        }
        if (!ListComposite(pComposite) || !CreateSurface()) {
            ClearSource();
            return false;
        }
        // The source is recorded only once its list entry and surface exist; AddLevels then reads
        // entry 0, the one just listed.
        m_pComposite = pComposite;
        m_nSourceType = XDMPROVIER_SRC_COMPOSITE;
        AddLevels(0);
        return true;
    } catch (...) {
        ClearSource();
        return false;
    }
}

bool XDMProvider::SetCompManager(RS::XDMCompManager* pManager)
{
    XLock lock(&m_lock);
    ClearSource();
    if (!pManager)
        return false;
    try {
        if (!CreateSurface()) {
            ClearSource();
            return false;
        }
        // Set before the loop below, so that the extents listed there are read with the new output
        // reference in place.
        pManager->SetSpatialReference(&m_spatialRef);
        const int count = pManager->GetCount();
        // False is also the normal answer for a composite that covers nothing, so it does not end
        // the loop.
        for (int i = 0; i < count; ++i)
            (void)ListComposite(pManager->GetAt(i));
        if (m_resolutions.GetSize() != count) {
            ClearSource();
            return false;
        }
        m_pManager = pManager;
        m_nSourceType = XDMPROVIER_SRC_COMPMANAGER;
        for (int i = 0; i < count; ++i)
            AddLevels(i);
        return true;
    } catch (...) {
        ClearSource();
        return false;
    }
}

bool XDMProvider::IsTileExist(int nLevel, int nRow, int nCol)
{
    XLock lock(&m_lock);
    return m_levels.IsTileExist(nLevel, nRow, nCol);
}

bool XDMProvider::DrawSource(int nLevel, int nRow, int nCol)
{
    const double ts = GR::XgrGetTileSize(nLevel);
    // With 2.25 degree tiles, row 2 and column 5 give west = 5 * 2.25 - 180 = -168.75 and south =
    // 2 * 2.25 - 90 = -85.5.
    const double west = nCol * ts - 180.0, south = nRow * ts - 90.0;
    const double east = west + ts, north = south + ts;
    m_backBuffer.SetResolution(ts / kTileSide, ts / kTileSide);
    m_backBuffer.SetCenter(west + ts / 2, south + ts / 2);
    m_backBuffer.AdjustGeoExtent();
    m_backBuffer.UpdateTransform();
    // One buffer serves all tiles, so the previous tile's pixels must go before anything is drawn.
    m_backBuffer.Clear();
    if (m_nSourceType == XDMPROVIER_SRC_COMPOSITE)
        return m_pComposite->Render(&m_backBuffer, west, south, east, north);
    bool bDrawn = false;
    for (int i = m_pManager->GetCount() - 1; i >= 0; --i) {
        int r0, c0, r1, c1;
        // List entry i belongs to manager position i, so composites whose rectangle misses the
        // tile are passed over without a Render call.
        if (!EntryTiles(i, nLevel, r0, c0, r1, c1) || nRow < r0 || nRow > r1 || nCol < c0 || nCol > c1)
            continue;
        RS::XDMComposite* pComposite = m_pManager->GetAt(i);
        // A failed draw leaves the composite where it is: the manager owns it
        // and another thread may be drawing it.
        if (pComposite && pComposite->Render(&m_backBuffer, west, south, east, north))
            bDrawn = true;
    }
    return bDrawn;
}

bool XDMProvider::ReadTile(int nLevel, int nRow, int nCol, GR::tagXTexture* pTile)
{
    if (!pTile)
        return false;
    XLock lock(&m_lock);
    const bool bSource = (m_nSourceType == XDMPROVIER_SRC_COMPOSITE && m_pComposite) ||
                         (m_nSourceType == XDMPROVIER_SRC_COMPMANAGER && m_pManager);
    if (!bSource || !m_levels.IsTileExist(nLevel, nRow, nCol))
        return false;
    try {
        if (!DrawSource(nLevel, nRow, nCol))
            return false;
        BITMAPINFOHEADER header{};
        const void* bits = m_backBuffer.GetBitmapInfo(&header);
        const int width = m_backBuffer.GetWidth(), height = m_backBuffer.GetHeight();
        // The copy below assumes 256 x 256 pixels of 4 bytes, 262144 in all; a buffer of another
        // shape is refused rather than read past its end.
        if (!bits || width != kTileSide || height != kTileSide || header.biBitCount != 32)
            return false;
        const int bytes = width * height * kBytesPerPixel;
        BYTE* pixels = new (std::nothrow) BYTE[size_t(bytes)];
        if (!pixels)
            return false;
        std::memcpy(pixels, bits, size_t(bytes));
        // The old block is freed only once the new one is filled, so a failed read leaves the
        // descriptor as it was. It must hold null or a new[] block on entry.
        delete[] pTile->m_pPixels;
        pTile->m_pPixels = pixels;
        pTile->m_nWidth = width;
        pTile->m_nHeight = height;
        pTile->m_nByteSize = bytes;
        pTile->m_nFormat = GR::kTextureBGRA;
        pTile->m_nFilterType = GR::kTextureFilterLinear;
        pTile->m_nWrapMode = GR::kTextureWrapClampToEdge;
        pTile->m_bUploaded = false;
        return true;
    } catch (...) {
        return false;
    }
}

unsigned char* XDMProvider::ReadTileDecoded(int nLevel, int nRow, int nCol, int* pnWidth, int* pnHeight)
{
    GR::tagXTexture tile;
    if (!ReadTile(nLevel, nRow, nCol, &tile)) {
        delete[] tile.m_pPixels;
        return nullptr;
    }
    BYTE* pixels = tile.m_pPixels;
    // The block now belongs to the caller, so the local descriptor lets go of it.
    tile.m_pPixels = nullptr;
    // Swapping bytes 0 and 2 of each pixel turns B, G, R, A into R, G, B, A; green and alpha stay
    // in place.
    for (int i = 0; i + 3 < tile.m_nByteSize; i += kBytesPerPixel)
        std::swap(pixels[i], pixels[i + 2]);
    if (pnWidth)
        *pnWidth = tile.m_nWidth;
    if (pnHeight)
        *pnHeight = tile.m_nHeight;
    return pixels;
}

}  // namespace Veltrane::QOV::DFS
