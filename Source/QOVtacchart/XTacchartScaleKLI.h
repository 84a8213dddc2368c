#pragma once
// XTacchartScaleKLI: a map scale of tiled base imagery from KLI files at one
// level of the global tile grid. Its tiles are the grid cells of that level
// (key "row_col"); their pixels come from a provider group composing the
// scale's data sources.

#include "Source/QOVdfs/XKLIProviderGroup.h"
#include "Source/QOVtacchart/XTacchartScale.h"
#include "foundation/QOVDefs.h"
#include "foundation/XString.h"

namespace Veltrane::QOV::TACCHART {

/// Set up (SetLevel, AddDataSource) before views use it, then not changed:
/// GetPixelSize and GetTileKeys run on the render thread, LoadTile and
/// IsTileExist on loader threads, at once; the group serialises the reads.
class QOV_API XTacchartScaleKLI : public XTacchartScale {
public:
    /// Name "Unknown KLI scale", type KLI, level 0 with no tile size yet.
    XTacchartScaleKLI();
    ~XTacchartScaleKLI() override;

    /// The level, its tile size from the configured grid (degrees) and the
    /// pixel size tile size / 256 in x and y.
    void SetLevel(int nLevel);
    int GetLevel() const noexcept { return m_nLevel; }
    double GetTileSize() const noexcept { return m_dTileSize; }
    /// Adds a KLI or KRI file (extension compared lower-cased) to the group,
    /// the path as its name. False for any other path or one already held.
    bool AddDataSource(XString strPath);
    /// Adds a caller's provider as "TacchartKLIProvider", enabled. False for null.
    bool AddProvider(DFS::XKLIProviderBase* pProvider, bool bOwned);
    DFS::XKLIProviderGroup& GetProviderGroup() noexcept { return m_group; }

    /// The pixel size when the group holds the point's cell, else (0, 0).
    XVertex2<double> GetPixelSize(XVertex2<double> lonLat) override;
    /// Always true; adds the keys of the existing tiles over the extent,
    /// columns wrapped into 0..n-1 (n = trunc(360 / tile size)).
    bool GetTileKeys(XTacchartDrawArgs* pArgs, XMap<XString, XString>& keys) override;
    /// The same keys, made without text.
    bool ListTileKeys(XTacchartDrawArgs* pArgs, XMap<XTacchartTileKey, XTacchartTileKey>& keys) override;
    /// The point's cell, no existence test, no wrapping; "" for a point that
    /// has no cell (not finite, or beyond the int range).
    XString GetTileKey(XVertex2<double> lonLat) override;
    /// The tile of a "row_col" key composed by the group, its footprint from
    /// the key's (unwrapped) column; null for another key or a missing tile.
    XSmartPtr<XTacchartTile> LoadTile(const XString& strKey) override;
    /// True when LoadTile yields a tile for the key.
    bool IsTileExist(XString strKey) override;

    /// The cell of (lon, lat) at a tile size: row = trunc((lat - 1e-9 + 90) /
    /// s), column = trunc((lon - 1e-9 + 180) / s), each one less below -90
    /// or -180. False for a point that is not finite or a cell beyond int.
    static bool CellOf(double dTileSize, double dLon, double dLat, int& nRow, int& nCol) noexcept;

private:
    /// Both forms of GetTileKeys (text keys or tile keys, each its own value).
    template <class K>
    bool ListKeys(XTacchartDrawArgs* pArgs, XMap<K, K>& keys);

    int m_nLevel;
    int m_nRows;  ///< rows of the grid at the level; -1 when unknown
    double m_dTileSize;
    XVertex2<double> m_vPixelSize;
    DFS::XKLIProviderGroup m_group;
};

}  // namespace Veltrane::QOV::TACCHART
