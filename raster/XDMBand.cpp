/*
 * Holds the description of a raster band and builds coordinate conversion, reads, writes and
 * statistics on it. Conversions between pixels and world go through the georeference getters,
 * which switch to a unit square when m_bNoGeoref is set. ReadSubset checks the window, takes
 * m_csBand and hands over to ReadLevel0Subset or ReadLevelSubset; pixel values, profiles,
 * statistics and copies to the output store are built on it. m_cache and m_work are shared, so
 * m_csBand must be held from the read that fills them to the last use of the result. Windows are
 * inclusive and stay in level 0 pixels at every level.
 */
#include "raster/XDMBand.h"

#include "foundation/XfnSystem.h"
#include "geodesy/XNumeric.h"
#include "pyramid/XEPOT2D.h"
#include "pyramid/XEPOTLayout.h"
#include "rastergrid/XDataStatistics.h"
#include "rastergrid/XDataType.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace Veltrane::QOV {

XIMPLEMENT_DYNAMIC(XBand, XObject)

XBand::XBand() = default;
XBand::~XBand() = default;

int32_t XBand::GetDataType() const
{
    return m_nDataType;
}

int32_t XBand::GetDataSize() const
{
    return Xfn::GetDataSize(m_nDataType);
}

namespace RS {

XIMPLEMENT_DYNAMIC(XDMBand, XBand)

namespace {

// Truncation toward zero into the int range; NaN gives 0.
int32_t SaturateInt(double v) noexcept
{
    // NaN and values outside the range are dealt with before the cast, because converting them to
    // int32_t is undefined in C++. Inside the range -3.9 gives -3.
    if (std::isnan(v))
        return 0;
    if (v >= double(INT32_MAX))
        return INT32_MAX;
    if (v <= double(INT32_MIN))
        return INT32_MIN;
    return int32_t(v);
}

// Half away from zero, then as SaturateInt.
int32_t RoundInt(double v) noexcept
{
    // 2.5 gives 3 and -2.5 gives -3. NaN fails the comparison, stays NaN through the subtraction
    // and ends as 0.
    return SaturateInt(v >= 0 ? v + 0.5 : v - 0.5);
}

}  // namespace

XDMBand::XDMBand() = default;

XDMBand::~XDMBand()
{
    // The band owns its items; the list holds plain pointers that would not free them.
    RemoveAllGISItems();
}

// ---- georeference ----

double XDMBand::GetUpperLeftX() const noexcept
{
    return m_bNoGeoref ? 0.0 : m_dULX;
}

double XDMBand::GetUpperLeftY() const noexcept
{
    // Without a georeference the band covers the unit square with its top at y = 1. With 200
    // columns and 100 rows, pixel position (50, 25) lies at x = 50 / 200 = 0.25 and y = 1 - 25 /
    // 100 = 0.75.
    return m_bNoGeoref ? 1.0 : m_dULY;
}

void XDMBand::GetUpperLeft(double& x, double& y) const noexcept
{
    x = GetUpperLeftX();
    y = GetUpperLeftY();
}

double XDMBand::GetPixelSizeX() const noexcept
{
    return m_bNoGeoref ? 1.0 / double(m_nColumns) : m_dPSX;
}

double XDMBand::GetPixelSizeY() const noexcept
{
    return m_bNoGeoref ? 1.0 / double(m_nRows) : m_dPSY;
}

void XDMBand::GetPixelSize(double& x, double& y) const noexcept
{
    x = GetPixelSizeX();
    y = GetPixelSizeY();
}

double XDMBand::PixelToWorldX(double c) const noexcept
{
    return GetUpperLeftX() + GetPixelSizeX() * c;
}

double XDMBand::PixelToWorldY(double r) const noexcept
{
    // Subtracted because rows count downwards from the upper edge while y grows upwards; the pixel
    // size itself is kept positive for such a band.
    return GetUpperLeftY() - GetPixelSizeY() * r;
}

// Works in place: x and y come in as column and row and go out as world coordinates.
void XDMBand::PixelToWorld(double& x, double& y) const noexcept
{
    const double c = x, r = y;
    x = PixelToWorldX(c);
    y = PixelToWorldY(r);
}

double XDMBand::WorldToPixelX(double x) const noexcept
{
    return (x - GetUpperLeftX()) / GetPixelSizeX();
}

double XDMBand::WorldToPixelY(double y) const noexcept
{
    return (GetUpperLeftY() - y) / GetPixelSizeY();
}

void XDMBand::WorldToPixel(double& x, double& y) const noexcept
{
    const double wx = x, wy = y;
    x = WorldToPixelX(wx);
    y = WorldToPixelY(wy);
}

void XDMBand::WorldToPixelInt(double x, double y, int32_t& c, int32_t& r) const noexcept
{
    // Truncation makes 12.9 into 12, but also makes anything between -1 and 0 into 0. Values
    // beyond the int range saturate, and nothing is clamped to the band.
    c = SaturateInt(WorldToPixelX(x));
    r = SaturateInt(WorldToPixelY(y));
}

void XDMBand::PixelRangeToWorldX(int32_t c0, int32_t c1, double& x0, double& x1) const noexcept
{
    x0 = PixelToWorldX(double(c0));
    // c1 is the last column included, so its far edge is one further. With the left edge at 100
    // and pixel size 2, columns 0 to 9 span 100 to 120.
    x1 = PixelToWorldX(double(c1) + 1.0);
}

void XDMBand::PixelRangeToWorldY(int32_t r0, int32_t r1, double& bottom, double& top) const noexcept
{
    // The larger row gives the smaller y, so r1 supplies the bottom, again with one row added to
    // reach the far edge.
    bottom = PixelToWorldY(double(r1) + 1.0);
    top = PixelToWorldY(double(r0));
}

void XDMBand::PixelWindowToWorld(int32_t c0, int32_t c1, int32_t r0, int32_t r1, double& minX, double& maxX,
                                 double& minY, double& maxY) const noexcept
{
    PixelRangeToWorldX(c0, c1, minX, maxX);
    PixelRangeToWorldY(r0, r1, minY, maxY);
}

void XDMBand::WorldRangeToPixelX(double x0, double x1, double& c0, double& c1) const noexcept
{
    c0 = WorldToPixelX(x0);
    c1 = WorldToPixelX(x1);
}

void XDMBand::WorldRangeToPixelY(double y0, double y1, double& r0, double& r1) const noexcept
{
    r0 = WorldToPixelY(y0);
    r1 = WorldToPixelY(y1);
}

void XDMBand::WorldToPixelWindow(double minX, double maxX, double minY, double maxY, double& c0, double& c1,
                                 double& r0, double& r1) const noexcept
{
    WorldRangeToPixelX(minX, maxX, c0, c1);
    // minY goes with r0, so r0 is the row of the lower edge and normally the larger one. With the
    // upper edge at 100 and pixel size 1, minY = 20 and maxY = 60 give r0 = 80 and r1 = 40.
    WorldRangeToPixelY(minY, maxY, r0, r1);
}

void XDMBand::WorldToPixelWindowRounded(double minX, double maxX, double minY, double maxY, int32_t& c0,
                                        int32_t& c1, int32_t& r0, int32_t& r1) const noexcept
{
    double a, b, c, d;
    WorldToPixelWindow(minX, maxX, minY, maxY, a, b, c, d);
    // The results are rounded edge positions, not inclusive pixel numbers: the full extent of a
    // band of 100 columns gives c0 = 0 and c1 = 100.
    c0 = RoundInt(a);
    c1 = RoundInt(b);
    r0 = RoundInt(c);
    r1 = RoundInt(d);
}

void XDMBand::GetExtent(double& minX, double& maxX, double& minY, double& maxY) const noexcept
{
    if (m_bNoGeoref) {
        minX = 0.0, maxX = 1.0, minY = 0.0, maxY = 1.0;
        return;
    }
    minX = m_dULX;
    maxX = m_dULX + m_dPSX * double(m_nColumns);
    minY = m_dULY - m_dPSY * double(m_nRows);
    maxY = m_dULY;
}

// The extent is that of the outer pixel edges, and columns and rows must not be 0 because they
// divide it. m_bNoGeoref is left as it is; while it is set, the getters go on answering with the
// unit square.
void XDMBand::SetGeoExtent(double minX, double maxX, double minY, double maxY, int32_t columns,
                           int32_t rows) noexcept
{
    m_nColumns = columns;
    m_nRows = rows;
    m_dULX = minX;
    m_dULY = maxY;
    m_dPSX = (maxX - minX) / double(columns);
    m_dPSY = (maxY - minY) / double(rows);
}

void XDMBand::SetGeoExtentByPixelSize(double minX, double maxX, double minY, double maxY, double psx,
                                      double psy) noexcept
{
    m_dPSX = psx;
    m_dPSY = psy;
    // A partial pixel at the far edge is dropped: a width of 105 with pixel size 10 gives 10
    // columns, and GetExtent then ends at minX + 100. The left and upper edges are the ones kept
    // exactly.
    m_nColumns = SaturateInt((maxX - minX) / psx);
    m_nRows = SaturateInt((maxY - minY) / psy);
    m_dULX = minX;
    m_dULY = maxY;
}

// ---- levels ----

int32_t XDMBand::GetLevelForCorners(double x0, double y0, double x1, double y1, double x2, double y2, double x3,
                                    double y3, int32_t outW, int32_t outH)
{
    // The corners come row by row, not around the outline: 0-1 and 2-3 are the opposite edges
    // along the width, 0-2 and 1-3 those along the height.
    const double a = std::hypot(x1 - x0, y1 - y0), b = std::hypot(x3 - x2, y3 - y2);
    const double c = std::hypot(x2 - x0, y2 - y0), d = std::hypot(x3 - x1, y3 - y1);
    // The shorter of two opposite edges counts: widths of 400 and 380 give the window 0 to 379.
    const int32_t w = SaturateInt(std::min(a, b)), h = SaturateInt(std::min(c, d));
    return GetLevelForWindow(0, w == INT32_MIN ? w : w - 1, 0, h == INT32_MIN ? h : h - 1, outW, outH);
}

int32_t XDMBand::GetLevelForWindow(int32_t x0, int32_t x1, int32_t y0, int32_t y1, int32_t outW, int32_t outH)
{
    return EPOT::FindLevelForWindow(m_nColumns, m_nRows, m_nTileWidth, m_nTileHeight, GetLevelCount(),
                                    EPOT::tagXEPOTWindow{x0, x1, y0, y1}, outW, outH);
}

int64_t XDMBand::GetRowBlockSize() const
{
    // The bytes of ten full rows, multiplied in 64 bits so that wide bands do not overflow.
    return int64_t(m_nColumns) * int64_t(GetDataSize()) * 10;
}

int32_t XDMBand::GetLevelCount()
{
    return EPOT::CalcLevelCount(m_nColumns, m_nRows, m_nTileWidth, m_nTileHeight);
}

int32_t XDMBand::GetLevelSubsetSize(int32_t level, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                                    int32_t& originX, int32_t& originY, int32_t& width, int32_t& height)
{
    // The mask keeps the shift count within 0 to 31, as a shift of a 32-bit value requires.
    const int s = level & 31;
    originX = x0;
    originY = y0;
    // Counts the level samples the window touches, not its length divided by the step. Columns 5
    // to 20 at level 2 run from sample 1 to sample 5, so the width is 5. The origin stays in level
    // 0 pixels.
    width = (x1 >> s) - (x0 >> s) + 1;
    height = (y1 >> s) - (y0 >> s) + 1;
    return level;
}

// Reports where the level's samples lie and returns the level of their spacing. Here that is the
// window unchanged; ComputeSubsetStatistics takes any other bounds as a sign that the layout has
// its own lattice.
int32_t XDMBand::GetLevelSubsetBounds(int32_t level, int32_t x0, int32_t x1, int32_t y0, int32_t y1, int32_t& bx0,
                                      int32_t& bx1, int32_t& by0, int32_t& by1)
{
    bx0 = x0, bx1 = x1, by0 = y0, by1 = y1;
    return level;
}

bool XDMBand::ComputeStatistics(bool)
{
    return false;
}

// ---- reads ----

bool XDMBand::IsInside(int32_t x0, int32_t x1, int32_t y0, int32_t y1) const noexcept
{
    // The order tests also refuse reversed windows, and a band without columns or rows contains no
    // window at all.
    return x0 >= 0 && x0 <= x1 && x1 < m_nColumns && y0 >= 0 && y0 <= y1 && y1 < m_nRows;
}

bool XDMBand::ReadSubset(XGrid* pOut, int32_t level, int32_t x0, int32_t x1, int32_t y0, int32_t y1)
{
    if (!pOut || !IsInside(x0, x1, y0, y1))
        return false;
    level = std::max(level, 0);
    // Callers such as GetPixelValue already hold m_csBand when they get here, so the lock must
    // allow the same thread to enter it again.
    XLock lock(&m_csBand);
    const bool ok = level == 0 ? ReadLevel0Subset(pOut, x0, x1, y0, y1) : ReadLevelSubset(pOut, level, x0, x1, y0, y1);
    if (!ok)
        return false;
    // The caller is about to use the cache grid it asked for; an empty cache
    // has nothing to free, so the memory query (costly) is skipped.
    if (pOut != &m_cache && (m_cache.IsValid() || m_bAlwaysRelease))
        ReleaseCache(false);
    return true;
}

bool XDMBand::ReadLevel0Subset(XGrid*, int32_t, int32_t, int32_t, int32_t)
{
    return false;
}

bool XDMBand::ReadLevelSubset(XGrid* pOut, int32_t level, int32_t x0, int32_t x1, int32_t y0, int32_t y1)
{
    // Keeps a direct call with level 0 or below on the full resolution path.
    if (level <= 0)
        return ReadLevel0Subset(pOut, x0, x1, y0, y1);
    if (!pOut)
        return false;
    int32_t ox, oy, w, h;
    GetLevelSubsetSize(level, x0, x1, y0, y1, ox, oy, w, h);
    if (w <= 0 || h <= 0 || !pOut->Alloc(h, w, m_nDataType))
        return false;
    // Cleared first because the loop sets only every sixteenth row and column. The result is a
    // grid of lines at 255 on 0, without any data of the band.
    std::memset(pOut->GetData(), 0, size_t(w) * size_t(h) * size_t(pOut->GetDataSize()));
    for (int32_t r = 0; r < h; ++r)
        for (int32_t c = 0; c < w; ++c)
            if (r % 16 == 0 || c % 16 == 0)
                pOut->SetValue(r, c, 255.0, NAN_REAL64, NAN_REAL64, NAN_REAL64);
    return true;
}

bool XDMBand::ReleaseCache(bool bForce)
{
    XLock lock(&m_csBand);
    // Unless forced, or m_bAlwaysRelease is set, the cache is kept while more than 20 percent of
    // physical memory is available; false means that it was kept.
    if (!bForce && !m_bAlwaysRelease && Xfn::GetAvailPhysMemoryPercent() > 20.0)
        return false;
    m_cache.Free();
    return true;
}

double XDMBand::GetPixelValue(int32_t column, int32_t row)
{
    if (double a; ReadCachedPixel(column, row, a))
        return a;
    // Held until the value has been taken out of m_work, which other threads' pixel reads fill as
    // well.
    XLock lock(&m_csBand);
    double a, b, c, d;
    if (!ReadSubset(&m_work, 0, column, column, row, row) || !m_work.IsValid() ||
        !m_work.GetValue(0, 0, a, b, c, d))
        return NAN_REAL64;
    return a;
}

// Tells a failed read from a pixel without a value: the first returns false, the second returns
// true with NaN. GetPixelValue gives NaN for both.
bool XDMBand::ReadPixelValue(int32_t column, int32_t row, double& value)
{
    if (ReadCachedPixel(column, row, value))
        return true;
    XLock lock(&m_csBand);
    if (!ReadSubset(&m_work, 0, column, column, row, row))
        return false;
    double a;
    value = m_work.GetValue(0, 0, a) ? a : NAN_REAL64;
    return true;
}

bool XDMBand::ReadCachedPixel(int32_t, int32_t, double&)
{
    return false;
}

bool XDMBand::IsComplexType() const noexcept
{
    return (m_nDataType >= 11 && m_nDataType <= 16) || m_nDataType == 19 || m_nDataType == 20;
}

bool XDMBand::IsSARBand() const noexcept
{
    switch (m_nBandType) {
    case 2: case 3: case 4: case 5: case 12: case 13: return true;
    default: return false;
    }
}

// ---- GIS items ----

void XDMBand::AddGISItem(tagXGISItem* pItem)
{
    // The band takes ownership and will delete the item. Null is accepted, and FindGISItem and
    // CopyFrom pass over it.
    m_gisItems.push_back(pItem);
}

tagXGISItem* XDMBand::GetGISItem(int32_t i) const noexcept
{
    return i >= 0 && i < GetGISItemCount() ? m_gisItems[size_t(i)] : nullptr;
}

tagXGISItem* XDMBand::FindGISItem(int32_t id) const noexcept
{
    // If several items share an id, the first one in the list is returned.
    for (tagXGISItem* p : m_gisItems)
        if (p && p->m_nID == id)
            return p;
    return nullptr;
}

void XDMBand::SetGISItem(int32_t i, tagXGISItem* pItem)
{
    // For an index out of range the item is not taken over and stays with the caller.
    if (i < 0 || i >= GetGISItemCount())
        return;
    // Setting the pointer that is already there must not delete it, or the list would keep a
    // dangling pointer.
    if (m_gisItems[size_t(i)] != pItem)
        delete m_gisItems[size_t(i)];
    m_gisItems[size_t(i)] = pItem;
}

void XDMBand::RemoveGISItem(int32_t i)
{
    if (i < 0 || i >= GetGISItemCount())
        return;
    delete m_gisItems[size_t(i)];
    // Later items move down by one, so a caller removing several by index should go from the
    // highest to the lowest.
    m_gisItems.erase(m_gisItems.begin() + i);
}

void XDMBand::RemoveAllGISItems()
{
    for (tagXGISItem* p : m_gisItems)
        delete p;
    // Swapping with an empty vector also gives back the storage, which clear() need not do.
    std::vector<tagXGISItem*>().swap(m_gisItems);
}

// ---- output tile pyramid ----

bool XDMBand::SetOutputEPOT(EPOT::XEPOT2D* pStore, const XString& strKey)
{
    // The band keeps the plain pointer and does not delete the store, which must therefore outlive
    // the writes. Null detaches it.
    m_pOutput = pStore;
    // An empty key leaves the key setting of the store untouched.
    if (!pStore || strKey.IsEmpty())
        return true;
    pStore->SetCryptKey(XString(strKey));
    return true;
}

bool XDMBand::WriteSubset(XGrid* pGrid, int32_t x0, int32_t x1, int32_t y0, int32_t y1)
{
    if (!m_pOutput || !pGrid || !pGrid->IsValid() || !IsInside(x0, x1, y0, y1))
        return false;
    // The grid must hold the window in the output's pixel size.
    const int64_t need = (int64_t(x1) - x0 + 1) * (int64_t(y1) - y0 + 1) * m_pOutput->GetDataSize();
    const int64_t have = int64_t(pGrid->GetRSize()) * pGrid->GetCSize() * pGrid->GetDataSize();
    // Only the total bytes are compared, not shape or type. A window of 100 x 50 pixels with 4
    // bytes each needs 20000, which a grid of 50 x 100 satisfies as well.
    if (have < need)
        return false;
    return m_pOutput->WriteWindow(pGrid->GetData(), x0, x1, y0, y1, true);
}

bool XDMBand::WriteBuffer(void* pPixels, int32_t x0, int32_t x1, int32_t y0, int32_t y1)
{
    if (!m_pOutput || !pPixels || !IsInside(x0, x1, y0, y1))
        return false;
    // A bare pointer carries no size, so the caller must provide the whole window in the pixel
    // size of the output.
    return m_pOutput->WriteWindow(pPixels, x0, x1, y0, y1, true);
}

bool XDMBand::CopySubsetToOutput(int32_t x0, int32_t x1, int32_t y0, int32_t y1)
{
    if (!m_pOutput || !IsInside(x0, x1, y0, y1))
        return false;
    // Covers both the read and the write, because the data stays in the shared m_cache in between.
    XLock lock(&m_csBand);
    bool ok = ReadSubset(&m_cache, 0, x0, x1, y0, y1) &&
              int64_t(m_cache.GetRSize()) * m_cache.GetCSize() * m_cache.GetDataSize() >=
                  (int64_t(x1) - x0 + 1) * (int64_t(y1) - y0 + 1) * m_pOutput->GetDataSize();
    ok = ok && m_pOutput->WriteWindow(m_cache.GetData(), x0, x1, y0, y1, true);
    // Reached after a failure too; whether the grid is really freed depends on the available
    // memory.
    ReleaseCache(false);
    return ok;
}

// ---- statistics ----

bool XDMBand::ComputeSubsetStatistics(int32_t level, int32_t x0, int32_t x1, int32_t y0, int32_t y1, double& dMin,
                                      double& dMax, double& dMean, double& dStdDev, int64_t* pHistogram)
{
    if (!IsInside(x0, x1, y0, y1))
        return false;
    level = std::clamp(level, 0, EPOT::EPOT_MAX_LEVELS);
    const int32_t bpp = GetDataSize();
    int32_t ox, oy, w, h;
    GetLevelSubsetSize(level, x0, x1, y0, y1, ox, oy, w, h);
    if (bpp <= 0 || w <= 0 || h <= 0)
        return false;
    // Level rows per chunk: a 32nd of the available memory, at most the window's.
    int64_t rows = int64_t(Xfn::GetAvailPhysMemory() / 32) / (int64_t(bpp) * w);
    if (rows < 1)
        rows = 10;
    const int64_t levelRows = h;
    rows = std::min(rows, levelRows);

    // Where the level's samples lie: a layout that snaps windows to its own
    // lattice (bounds other than the window) is chunked along that lattice.
    int32_t bx0, bx1, by0, by1;
    const int32_t lattice = std::clamp(GetLevelSubsetBounds(level, x0, x1, y0, y1, bx0, bx1, by0, by1), 0, 30);
    const bool snapped = bx0 != x0 || bx1 != x1 || by0 != y0 || by1 != y1;
    // On the plain grid level rows begin at multiples of step counted from row 0; on a snapped
    // layout they are counted from its first row by0.
    const int64_t step = int64_t(1) << lattice, base = snapped ? by0 : 0;
    const int64_t first = snapped ? by0 : y0, end = snapped ? by1 : y1;

    XDataStatistics stats;
    XDataHistogram hist;
    XLock lock(&m_csBand);
    // A chunk whose samples differ from the window's (another lattice, rows
    // read twice) restarts the pass as one read of the whole window.
    bool whole = rows >= levelRows;
    for (bool done = false; !done;) {
        // Started afresh on each pass, because an abandoned pass has already added some of its
        // chunks.
        stats = XDataStatistics{};
        hist = XDataHistogram{};
        int64_t counted = 0;
        bool consistent = true;
        for (int64_t y = whole ? y0 : first; y <= (whole ? int64_t(y1) : end);) {
            int32_t last = y1;
            if (!whole) {
                // Chunks end where a level row ends, so no level row is read twice.
                const int64_t next = base + (((y - base) >> lattice) + rows) * step;
                last = int32_t(std::min<int64_t>(next - 1, end));
                int32_t cx0, cx1, cy0, cy1;
                GetLevelSubsetBounds(level, x0, x1, int32_t(y), last, cx0, cx1, cy0, cy1);
                // A snapped chunk must end on its last sampled row. With y = 8, step 4 and last =
                // 47 that is 8 + 9 * 4 = 44.
                const int32_t wantY1 = snapped ? int32_t(std::min<int64_t>(y + ((last - y) / step) * step, end)) : last;
                // The layout must place the chunk's samples exactly where the full window has
                // them; otherwise the pieces would not add up to the same statistics.
                if (cx0 != bx0 || cx1 != bx1 || cy0 != int32_t(y) || cy1 != wantY1) {
                    consistent = false;
                    break;
                }
            }
            if (!ReadSubset(&m_cache, level, x0, x1, whole ? y0 : int32_t(y), last) || !m_cache.IsValid())
                return false;
            // A different width means the read did not return the samples GetLevelSubsetSize
            // announced.
            if (m_cache.GetCSize() != w) {
                consistent = false;
                break;
            }
            counted += m_cache.GetRSize();
            Xfn::AccumulateStatistics(stats, m_cache.GetData(), m_cache.GetDataType(), m_cache.GetCSize(),
                                      m_cache.GetRSize(), m_dNoData);
            if (pHistogram)
                Xfn::AccumulateHistogram(hist, m_cache.GetData(), m_cache.GetDataType(), m_cache.GetCSize(),
                                         m_cache.GetRSize(), m_dNoData, NAN_REAL64, NAN_REAL64);
            y = int64_t(last) + 1;
            if (whole)
                break;
        }
        // Chunks count only if together they gave exactly the h level rows of the window. If not,
        // the pass is repeated as a single read, and a mismatch there ends in failure, so the loop
        // runs at most twice.
        if (consistent && (whole || counted == h)) {
            done = true;
        } else if (whole) {
            return false;
        } else {
            whole = true;
        }
    }
    ReleaseCache(false);
    // No sample was counted, so there is no minimum or mean to report; the output arguments stay
    // untouched.
    if (stats.m_nCount == 0)
        return false;
    const double n = double(stats.m_nCount);
    dMin = stats.m_dMin;
    dMax = stats.m_dMax;
    dMean = stats.m_dSum / n;
    // Handled apart because the variance below divides by n - 1.
    if (stats.m_nCount == 1) {
        dStdDev = 0.0;
    } else {
        // Sample variance from the running sums: 1, 2 and 3 give (14 - 3 * 2 * 2) / 2 = 1.
        // Rounding can push a nearly constant window slightly below 0, which the next line turns
        // into 0 before the square root.
        const double var = (stats.m_dSumSq - n * dMean * dMean) / (n - 1.0);
        dStdDev = var > 0 ? std::sqrt(var) : 0.0;
    }
    // The caller provides room for 256 entries, which are overwritten, not added to.
    if (pHistogram)
        for (int k = 0; k < 256; ++k)
            pHistogram[k] = int64_t(hist.m_nBins[k]);
    return true;
}

// ---- profile ----

bool XDMBand::GetProfile(XGrid* pOut, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t n, bool bSample)
{
    if (!pOut || n < 2 || m_nColumns <= 0 || m_nRows <= 0 || !pOut->Alloc(1, n, m_nDataType))
        return false;
    // Positions that get no value below therefore read as 0, including the whole row when bSample
    // is false.
    std::memset(pOut->GetData(), 0, size_t(n) * size_t(pOut->GetDataSize()));
    // Both end points are among the n samples, hence n - 1 steps. From x = 0 to 1000 with n = 101,
    // dx is 10, hx is 5 and FloorLog2(10) selects level 3, provided dy asks for no higher one.
    const double dx = (double(x1) - x0) / (n - 1), dy = (double(y1) - y0) / (n - 1);
    const int32_t hx = SaturateInt(std::fabs(dx)) / 2, hy = SaturateInt(std::fabs(dy)) / 2;
    // Steps shorter than half a pixel give FloorLog2(0) = -1: level 0.
    const int32_t level = std::max({Xfn::FloorLog2(SaturateInt(std::fabs(dx) + 0.5)),
                                    Xfn::FloorLog2(SaturateInt(std::fabs(dy) + 0.5)), 0});
    // A grid of its own, so the band lock is held only during each read and not for the whole
    // profile.
    XGrid local;
    for (int32_t i = 0; i < n; ++i) {
        const double px = x0 + i * dx, py = y0 + i * dy;
        const int32_t cx = SaturateInt(px), cy = SaturateInt(py);
        // The sum is formed in 64 bits so that saturated positions cannot overflow. Points outside
        // the band use the nearest pixels at its edge.
        const int32_t wx0 = int32_t(std::clamp<int64_t>(int64_t(cx) - hx, 0, m_nColumns - 1));
        const int32_t wx1 = int32_t(std::clamp<int64_t>(int64_t(cx) + hx, 0, m_nColumns - 1));
        const int32_t wy0 = int32_t(std::clamp<int64_t>(int64_t(cy) - hy, 0, m_nRows - 1));
        const int32_t wy1 = int32_t(std::clamp<int64_t>(int64_t(cy) + hy, 0, m_nRows - 1));
        if (!ReadSubset(&local, level, wx0, wx1, wy0, wy1))
            return false;
        // Without bSample the windows are still read, so a failing read is reported, but no value
        // is stored.
        if (!bSample)
            continue;
        const int32_t R = local.GetRSize(), C = local.GetCSize();
        // Maps the position within the window to 0 .. C - 1. With px = 100 and window 95 to 105 at
        // level 3, C is 3 and fx is 2 * 5 / 10 = 1, the middle sample. A window one pixel wide
        // uses 0 to avoid dividing by 0.
        const double fx = wx1 == wx0 ? 0.0 : (C - 1) * (px - wx0) / double(wx1 - wx0);
        const double fy = wy1 == wy0 ? 0.0 : (R - 1) * (py - wy0) / double(wy1 - wy0);
        double a, b, c, d;
        // Both calls must succeed, and what the second one leaves in a to d is stored.
        if (local.GetInterpolatedValue(1, fy, fx, a, b, c, d) && local.GetInterpolatedValue(0, fy, fx, a, b, c, d))
            pOut->SetValue(0, i, a, b, c, d);
    }
    return true;
}

// ---- description copy ----

void XDMBand::CopyFrom(const XDMBand& s)
{
    // Without this test RemoveAllGISItems would delete the very items that are about to be copied.
    if (&s == this)
        return;
    // The file pointer is shared with the source. The output store and the cached grids are not
    // copied.
    m_pRSFile = s.m_pRSFile;
    m_nIndex = s.m_nIndex;
    m_strName = s.m_strName;
    m_nDataOffset = s.m_nDataOffset;
    m_nDataType = s.m_nDataType;
    m_nBandType = s.m_nBandType;
    m_srs = s.m_srs;
    // Taken through the getters, so a source without a georeference passes on its unit square
    // values; the flag itself is copied further down.
    m_dULX = s.GetUpperLeftX();
    m_dULY = s.GetUpperLeftY();
    m_dPSX = s.GetPixelSizeX();
    m_dPSY = s.GetPixelSizeY();
    m_nColumns = s.m_nColumns;
    m_nRows = s.m_nRows;
    m_nTileWidth = s.m_nTileWidth;
    m_nTileHeight = s.m_nTileHeight;
    m_bNoGeoref = s.m_bNoGeoref;
    m_nSceneCX = s.m_nSceneCX;
    m_nSceneCY = s.m_nSceneCY;
    m_dSceneOrient = s.m_dSceneOrient;
    m_dMin = s.m_dMin;
    m_dMax = s.m_dMax;
    m_dMean = s.m_dMean;
    m_dStdDev = s.m_dStdDev;
    std::memcpy(m_nHistogram, s.m_nHistogram, sizeof m_nHistogram);
    m_nAltitude = s.m_nAltitude;
    m_dIncidence = s.m_dIncidence;
    m_nAcqDate = s.m_nAcqDate;
    m_nSensor = s.m_nSensor;
    m_dWaveLength = s.m_dWaveLength;
    m_dSunAzimuth = s.m_dSunAzimuth;
    m_dSunElevation = s.m_dSunElevation;
    m_dGain = s.m_dGain;
    m_dBias = s.m_dBias;
    // The items are duplicated because each band deletes its own. Null entries are dropped, so an
    // item's index can differ from that in the source.
    RemoveAllGISItems();
    for (const tagXGISItem* p : s.m_gisItems)
        if (p)
            m_gisItems.push_back(new tagXGISItem(*p));
}

}  // namespace RS
}  // namespace Veltrane::QOV
