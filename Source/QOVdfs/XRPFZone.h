#pragma once
// XRPFZone: one boundary rectangle of an RPF table of contents seen as one
// level of the global geographic tile grid: its extent, pixel and frame
// sizes, the grid level whose tiles fit its resolution, the tiles it covers,
// and RGBA tiles composed from its frames through a frame loader.

#include "Source/QOVdfs/XRPFToc.h"
#include "foundation/QOVDefs.h"
#include "foundation/XLock.h"
#include "foundation/XSmartPtr.h"
#include "geodesy/XVertex.h"

namespace Veltrane::QOV::GR {
struct tagXTexture;
}
namespace Veltrane::QOV::IO::RPF {
class XRPFFrame;
}

namespace Veltrane::QOV::DFS {

class XRPFFrameLoader;

/// A zone over one boundary rectangle. Counted (shared through XSmartPtr);
/// its fields do not change after construction but for the frame loader,
/// which its creator sets once. Only the count is locked; ReadTile goes
/// through the loader's lock.
class QOV_API XRPFZone {
public:
    /// Pixel size of the grid's default level-0 tile (18 degrees over 256
    /// pixels): where the level search starts, whatever the configuration.
    static constexpr double kLevelSearchStart = 0.0703125;

    /// Takes rectangle nRect (0 <= nRect < count) of the table of contents.
    XRPFZone(int nRect, XSmartPtr<IO::RPF::XRPFToc> toc);
    XRPFZone(const XRPFZone&) = delete;
    XRPFZone& operator=(const XRPFZone&) = delete;

    virtual void AddRef();
    /// At 0 or below the zone deletes itself.
    virtual void Release();
    virtual ~XRPFZone();

    /// Whether a rectangle can make a zone: positive, finite intervals and
    /// not a polar zone (9 or J), whose frames do not lie on lon/lat.
    static bool IsUsableRect(const IO::RPF::tagRPFBoundaryRect& rect) noexcept;

    /// The loader ReadTile fetches frames through; not owned, must outlive
    /// the zone's use of it.
    void SetFrameLoader(XRPFFrameLoader* pLoader) noexcept { m_pLoader = pLoader; }
    XSmartPtr<IO::RPF::XRPFToc> GetToc() const { return m_toc; }
    int GetRectIndex() const noexcept { return m_nRect; }
    /// (longitude interval, latitude interval), degrees a pixel.
    XVertex2<double> GetPixelSize() const noexcept { return XVertex2<double>(m_dLonInterval, m_dLatInterval); }
    int GetLevel() const noexcept { return m_nLevel; }
    double GetWest() const noexcept { return m_dWest; }
    double GetSouth() const noexcept { return m_dSouth; }
    double GetEast() const noexcept { return m_dEast; }
    double GetNorth() const noexcept { return m_dNorth; }
    /// Degrees a frame spans: interval x 1536.
    double GetFrameWidth() const noexcept { return m_dFrameWidth; }
    double GetFrameHeight() const noexcept { return m_dFrameHeight; }
    int GetSWTileRow() const noexcept { return m_nSWRow; }
    int GetSWTileCol() const noexcept { return m_nSWCol; }
    int GetNETileRow() const noexcept { return m_nNERow; }
    int GetNETileCol() const noexcept { return m_nNECol; }

    /// Whether grid tile (row, col) at the zone's level lies in its corner
    /// tiles' range, bounds included.
    bool IsTileInZone(int nRow, int nCol) const noexcept;
    /// west <= lon <= east and south <= lat <= north (degrees).
    bool Contains(double dLon, double dLat) const noexcept { return ContainsLon(dLon) && ContainsLat(dLat); }
    bool ContainsLat(double dLat) const noexcept { return m_dSouth <= dLat && dLat <= m_dNorth; }
    bool ContainsLon(double dLon) const noexcept { return m_dWest <= dLon && dLon <= m_dEast; }
    /// Frame (column, row) of (minX, minY) and of (maxX, maxY), counted from
    /// the south-west corner, truncated toward zero; always true.
    bool GetFrameRange(double dMinX, double dMinY, double dMaxX, double dMaxY, XVertex2<int>& first,
                       XVertex2<int>& last) const noexcept;
    /// The same in 256-pixel tiles of the zone's own pixel grid; always true.
    bool GetTileRange(double dMinX, double dMinY, double dMaxX, double dMaxY, XVertex2<int>& first,
                      XVertex2<int>& last) const noexcept;

    /// Composes grid tile (level, row, col) into `pTexture` (RGBA, rows
    /// bottom-up) from the zone's frames: index 255, and indices past the
    /// frame's colours, stay transparent. `pIncomplete` (may be null) is set
    /// when some pixel is still transparent. False for a null texture or
    /// without a frame loader, else true (the texture stays without pixels
    /// when no frame was found). Never raises.
    bool ReadTile(int nLevel, int nRow, int nCol, GR::tagXTexture* pTexture, bool* pIncomplete);
    /// Fills the transparent pixels of dst (RGBA) from src by nearest
    /// neighbour; dst without pixels takes src's record over; the larger of
    /// the two receives. False for a null or pixel-less src, a null dst, or
    /// records that are not RGBA.
    static bool MergeTexture(GR::tagXTexture* pDst, GR::tagXTexture* pSrc, bool* pIncomplete);

private:
    bool ComposeFrame(const IO::RPF::XRPFFrame& frame, double dSouth, double dNorth, double dWest, double dEast,
                      bool bGrey, GR::tagXTexture* pTexture, bool* pIncomplete);

    XCriticalSection m_csRef;
    int m_nRefCount = 0;
    XRPFFrameLoader* m_pLoader = nullptr;
    XSmartPtr<IO::RPF::XRPFToc> m_toc;
    const IO::RPF::tagRPFBoundaryRect* m_pRect = nullptr;
    int m_nLevel = -1;
    int m_nSWRow = 0, m_nSWCol = 0, m_nNERow = 0, m_nNECol = 0;
    int m_nRect = 0;
    double m_dWest = 0, m_dSouth = 0, m_dEast = 0, m_dNorth = 0;
    double m_dLonInterval = 0, m_dLatInterval = 0;
    double m_dFrameWidth = 0, m_dFrameHeight = 0;
};

}  // namespace Veltrane::QOV::DFS
