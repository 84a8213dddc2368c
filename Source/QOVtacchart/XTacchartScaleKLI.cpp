/*
 * Maps points and view extents to cells of one grid level, lists the cells the provider group
 * holds as "row_col" keys, and turns such a key back into a tile with its texture and footprint.
 * CellOf does the point arithmetic for pixel sizes, single keys and listings alike, so all three
 * agree on which cell owns an edge. SetLevel has to come first: while the tile size is 0, CellOf
 * refuses every point and a listing stays empty. The methods take no lock here, so level and sizes
 * must stay unchanged once views use the scale.
 */
#include "Source/QOVtacchart/XTacchartScaleKLI.h"

#include "Source/QOVgr/XTexture.h"
#include "Source/QOVgr/XTileGrid.h"
#include "Source/QOVgr/XgrTileGridConfig.h"
#include "Source/QOVtacchart/XTacchartDrawArgs.h"
#include "Source/QOVtacchart/XTacchartTile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace Veltrane::QOV::TACCHART {

namespace {

// Degrees taken off a coordinate so that a point on a cell edge falls into the lower cell. With
// 10-degree tiles, latitude 0 gives 89.999999999 / 10, row 8 and not 9, so an extent ending
// exactly on an edge does not list one more row or column.
constexpr double kEdgeEpsilon = 1e-9;
constexpr double kPixelsPerTile = 0.00390625;  // 1 / 256
constexpr const char* kProviderName = "TacchartKLIProvider";
// Cells one key listing visits at most: a whole globe at level 5 is 204,800.
constexpr int64_t kMaxKeyCells = int64_t{1} << 20;

XString KeyOf(int nRow, int nCol)
{
    XString s;
    s.Format("%d_%d", nRow, nCol);
    return s;
}

// A listed tile's key, as its own value.
void PutKey(XMap<XString, XString>& keys, int nRow, int nCol)
{
    const XString key = KeyOf(nRow, nCol);
    keys.SetAt(key, key);
}

void PutKey(XMap<XTacchartTileKey, XTacchartTileKey>& keys, int nRow, int nCol)
{
    const XTacchartTileKey key(nRow, nCol);
    keys.SetAt(key, key);
}

// trunc(x) as an int with the "one less" rule; false beyond the int range.
bool CellIndex(double dValue, bool bBelow, int& nOut) noexcept
{
    // trunc rounds toward zero, so a quotient of -0.5 would share cell 0 with +0.5; the one taken
    // off for points below the grid's origin makes it -1. The range is tested on the double,
    // because casting a value outside int is undefined.
    const double t = std::trunc(dValue) - (bBelow ? 1.0 : 0.0);
    if (!std::isfinite(t) || t < std::numeric_limits<int>::min() || t > std::numeric_limits<int>::max())
        return false;
    nOut = static_cast<int>(t);
    return true;
}

}  // namespace

XTacchartScaleKLI::XTacchartScaleKLI()
    : XTacchartScale(TYPE_KLI), m_nLevel(0), m_nRows(-1), m_dTileSize(0.0), m_vPixelSize(0.0, 0.0), m_group("Unknown")
{
    SetName("Unknown KLI scale");
}

XTacchartScaleKLI::~XTacchartScaleKLI() = default;

void XTacchartScaleKLI::SetLevel(int nLevel)
{
    m_nLevel = nLevel;
    m_dTileSize = GR::XgrGetTileSize(nLevel);
    int nCols = 0;
    // The column count is dropped, as ListKeys derives its own from the tile size. With -1 rows
    // ListKeys skips the row clamp and relies on the cell limit and the existence test.
    if (!GR::XgrGetGridSize(nLevel, m_nRows, nCols))
        m_nRows = -1;
    m_vPixelSize = XVertex2<double>(m_dTileSize * kPixelsPerTile, m_dTileSize * kPixelsPerTile);
}

bool XTacchartScaleKLI::AddDataSource(XString strPath)
{
    const int nDot = strPath.ReverseFind('.');
    if (nDot <= 0)
        return false;
    XString strExt = strPath.Mid(nDot + 1);
    strExt.MakeLower();
    if (strExt != "kli" && strExt != "kri")
        return false;
    return m_group.AddFile(strPath, strPath);
}

bool XTacchartScaleKLI::AddProvider(DFS::XKLIProviderBase* pProvider, bool bOwned)
{
    if (pProvider == nullptr)
        return false;
    return m_group.AddProvider(kProviderName, pProvider, bOwned, true);
}

bool XTacchartScaleKLI::CellOf(double dTileSize, double dLon, double dLat, int& nRow, int& nCol) noexcept
{
    // Written as !(x > 0) so that a NaN tile size is refused along with zero and negative ones.
    if (!std::isfinite(dLon) || !std::isfinite(dLat) || !(dTileSize > 0.0))
        return false;
    int r = 0, c = 0;
    if (!CellIndex((dLat - kEdgeEpsilon + 90.0) / dTileSize, dLat < -90.0, r) ||
        !CellIndex((dLon - kEdgeEpsilon + 180.0) / dTileSize, dLon < -180.0, c))
        return false;
    // Both outputs are written together and only on success; a refused point leaves the caller's
    // values as they were.
    nRow = r;
    nCol = c;
    return true;
}

XVertex2<double> XTacchartScaleKLI::GetPixelSize(XVertex2<double> lonLat)
{
    int r = 0, c = 0;
    if (!CellOf(m_dTileSize, lonLat.x, lonLat.y, r, c) || !m_group.IsTileExist(m_nLevel, r, c))
        return XVertex2<double>(0.0, 0.0);
    return m_vPixelSize;
}

bool XTacchartScaleKLI::GetTileKeys(XTacchartDrawArgs* pArgs, XMap<XString, XString>& keys)
{
    return ListKeys(pArgs, keys);
}

bool XTacchartScaleKLI::ListTileKeys(XTacchartDrawArgs* pArgs, XMap<XTacchartTileKey, XTacchartTileKey>& keys)
{
    return ListKeys(pArgs, keys);
}

// Lists the cells between those of the extent's two corners, both included. Each early return is
// true with the keys untouched, so an unusable extent or level counts as an empty view and not as
// a declined request.
template <class K>
bool XTacchartScaleKLI::ListKeys(XTacchartDrawArgs* pArgs, XMap<K, K>& keys)
{
    if (pArgs == nullptr || !(m_dTileSize > 0.0))
        return true;
    XVertex2<double> mn, mx;
    pArgs->GetExtent(mn, mx);
    int r0 = 0, c0 = 0, r1 = 0, c1 = 0;
    if (!CellOf(m_dTileSize, mn.x, mn.y, r0, c0) || !CellOf(m_dTileSize, mx.x, mx.y, r1, c1))
        return true;
    // Columns of the level: beyond the int range from level 27 on (the level
    // comes from the catalogue), so counted in 64 bits and range-checked.
    const double dColumns = std::trunc(360.0 / m_dTileSize);
    if (!(dColumns >= 1.0 && dColumns <= static_cast<double>(std::numeric_limits<int64_t>::max() / 4)))
        return true;
    // The bound of a quarter of the int64 range leaves room for the sums c0 + n - 1 and (c % n) +
    // n below.
    const int64_t n = static_cast<int64_t>(dColumns);
    // Rows outside the grid hold no tile, and n columns give every wrapped
    // column once: clamping both keeps the keys and bounds the walk.
    if (m_nRows >= 0) {
        // An extent wholly above or below the grid ends with r1 < r0, and the loops then visit
        // nothing.
        r0 = std::max(r0, 0);
        r1 = std::min(r1, m_nRows - 1);
    }
    const int64_t nSpan = int64_t{c1} - c0 + 1;
    // With 36-degree tiles n is 10; columns -3 to 12 span 16, so the walk stops at 6 and visits -3
    // to 6, which wrap to 7, 8, 9 and 0 to 6, each once.
    const int64_t cLast = nSpan > n ? int64_t{c0} + n - 1 : c1;
    if ((int64_t{r1} - r0 + 1) * (cLast - c0 + 1) > kMaxKeyCells)
        return true;  // tiles far below a pixel: a walk over them would stall the frame
    // Must precede the first PutKey, since SizeKeyMap leaves a map that holds keys alone. The cell
    // count is an upper bound, as cells without a tile add no key.
    SizeKeyMap(keys, (int64_t{r1} - r0 + 1) * (cLast - c0 + 1));
    for (int r = r0; r <= r1; ++r)
        for (int64_t c = c0; c <= cLast; ++c) {
            // The remainder of a negative column is negative in C++, hence the added n: for c = -3
            // and n = 10, -3 + 10 gives 7.
            const int64_t w64 = ((c % n) + n) % n;
            if (w64 > std::numeric_limits<int>::max())
                continue;  // a wrapped column no int names
            const int w = static_cast<int>(w64);
            if (m_group.IsTileExist(m_nLevel, r, w))
                PutKey(keys, r, w);
        }
    return true;
}

XString XTacchartScaleKLI::GetTileKey(XVertex2<double> lonLat)
{
    int r = 0, c = 0;
    if (!CellOf(m_dTileSize, lonLat.x, lonLat.y, r, c))
        return "";
    return KeyOf(r, c);
}

XSmartPtr<XTacchartTile> XTacchartScaleKLI::LoadTile(const XString& strKey)
{
    int r = 0, c = 0;
    if (std::sscanf(strKey.c_str(), "%d_%d", &r, &c) != 2 || !m_group.IsTileExist(m_nLevel, r, c))
        return XSmartPtr<XTacchartTile>();
    XSmartPtr<XTacchartTile> tile(new XTacchartTile);
    int nRevision = 0;
    GR::tagXTexture* pTexture = m_group.ReadTile(m_nLevel, r, c, &nRevision);
    // The cell can be listed and still fail to read; the smart pointer then frees the tile just
    // made.
    if (pTexture == nullptr)
        return XSmartPtr<XTacchartTile>();
    tile->m_pTexture = pTexture;
    // For key "2_3" with 36-degree tiles: west 3 * 36 - 180 = -72, south 2 * 36 - 90 = -18, east
    // -36, north 18.
    tile->m_dWest = c * m_dTileSize - 180.0;
    tile->m_dSouth = r * m_dTileSize - 90.0;
    tile->m_dEast = tile->m_dWest + m_dTileSize;
    tile->m_dNorth = tile->m_dSouth + m_dTileSize;
    tile->m_strKey = strKey;
    return tile;
}

bool XTacchartScaleKLI::IsTileExist(XString strKey)
{
    // Costs a full read, whose tile is dropped at once; ListKeys asks the group directly instead.
    return static_cast<bool>(LoadTile(strKey));
}

}  // namespace Veltrane::QOV::TACCHART
