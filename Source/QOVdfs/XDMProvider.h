#pragma once
// DFS::XDMProvider: one raster composite, or every composite of a composite
// manager, served as map tiles in WGS 84 lon/lat. Nothing is stored: each tile
// is drawn on request into a 256 x 256 geographic back buffer whose view is
// the tile's square, and the buffer's pixels (BGRA, alpha 0 where nothing was
// drawn) become the tile.
//
// Its level list follows the extents and resolutions of the composites: from
// two levels coarser than the first whose tile is not larger than the
// composite's span down to two finer than the first whose pixel is not larger
// than its resolution. Records of an earlier source stay in the level list
// when a new source is set, so IsTileExist may answer true where the new
// source has no data (such a tile then reads false).
//
// Ownership: neither the composite nor the manager is owned; both must
// outlive the provider. A manager has no lock of its own: the provider walks
// it under the provider's lock, so the manager must not change while the
// provider serves it.
//
// Threads: setting a source, IsTileExist and ReadTile run under the
// provider's lock (taken after a provider group's, before the composite's),
// so tiles of one provider are drawn one at a time. Failures are results.

#include "Source/QOVdfs/XKLILevelSet.h"
#include "Source/QOVdfs/XKLIProviderBase.h"
#include "coordref/XSpatialReference.h"
#include "drawing/XBackBuffer.h"
#include "foundation/QOVDefs.h"
#include "foundation/XArray.h"
#include "foundation/XLock.h"
#include "geodesy/XVertex.h"

namespace Veltrane::QOV::RS {
class XDMComposite;
class XDMCompManager;
}  // namespace Veltrane::QOV::RS

namespace Veltrane::QOV::DFS {

class QOV_API XDMProvider : public XKLIProviderBase {
public:
    /// What the provider serves (the name is spelt as the interface has it).
    enum XDMPROVIER_SRC_TYPE : int {
        XDMPROVIER_SRC_NONE = -1,
        XDMPROVIER_SRC_COMPOSITE = 0,
        XDMPROVIER_SRC_COMPMANAGER = 1,
    };

    /// Pixels on each side of a tile.
    static constexpr int kTileSide = 256;

    /// No source, empty lists, reference "WGS84", level list (1.0, s0 18).
    XDMProvider();
    /// Clears the source.
    ~XDMProvider() override;

    /// Serves one composite: fits its channels' warps to WGS 84 and extends
    /// the level list. False (no source left) for null, or for a composite
    /// without a band or whose WGS 84 extent or resolution is not positive
    /// and finite.
    bool SetComposite(RS::XDMComposite* pComposite);
    /// Serves every composite of the manager (its output reference becomes
    /// WGS 84). One list entry per manager position; a composite without a
    /// band or with a degenerate extent gets an entry that covers nothing
    /// and adds no level. False (no source left) for null.
    bool SetCompManager(RS::XDMCompManager* pManager);
    /// The composite of a single-composite source, else null.
    RS::XDMComposite* GetComposite();
    int GetSourceType();

    void Release() override;
    /// eProviderDM.
    eProviderType GetProviderType() override;
    IO::XKLILevelSet* GetLevelSet() override;
    /// The single composite's name; "" otherwise.
    XString GetName() override;
    /// The level list holds the tile.
    bool IsTileExist(int nLevel, int nRow, int nCol) override;
    /// Draws the tile: BGRA (format 5), 256 x 256, rows bottom-up, filter 1,
    /// GL_CLAMP_TO_EDGE. A manager's composites are drawn from the last
    /// position to 0, so position 0 lies on top; one whose draw fails is
    /// skipped for this tile and kept. False for a null descriptor, no
    /// source, a tile outside the level list, when nothing was drawn or the
    /// buffer has no pixels.
    bool ReadTile(int nLevel, int nRow, int nCol, GR::tagXTexture* pTile) override;
    /// ReadTile's pixels as R, G, B, A in a new[] block; null when it fails.
    unsigned char* ReadTileDecoded(int nLevel, int nRow, int nCol, int* pnWidth, int* pnHeight) override;

private:
    void ClearSource();
    bool CreateSurface();
    /// Appends the composite's entry; false when it covers nothing.
    bool ListComposite(RS::XDMComposite* pComposite);
    void AddLevels(int nIndex);
    /// Tile rows and columns of entry nIndex at the level; false when it covers nothing.
    bool EntryTiles(int nIndex, int nLevel, int& nRow0, int& nCol0, int& nRow1, int& nCol1) const;
    bool DrawSource(int nLevel, int nRow, int nCol);

    XCriticalSection m_lock;
    RS::XDMComposite* m_pComposite;
    RS::XDMCompManager* m_pManager;
    XBackBuffer m_backBuffer;
    HDC m_hScreenDC;
    HDC m_hMemDC;  ///< compatible with the screen context, released with it
    CC::XSpatialReference m_spatialRef;
    XArray<double> m_resolutions;
    XArray<XVertex2<double>> m_lowerCorners;
    XArray<XVertex2<double>> m_upperCorners;
    XDMPROVIER_SRC_TYPE m_nSourceType;
    IO::XKLILevelSet m_levels;
};

}  // namespace Veltrane::QOV::DFS
