/*
 * Wraps one band as another: a value view of a complex source, the reduced levels of a band kept
 * in a level file, a resampled copy, and a raw band that borrows its coarser levels. A setter
 * copies the source's description into the derived band first, and each later read asks the source
 * for cells and converts or resamples them. Level 0 reads of the first three kinds go through
 * their level read with level 0, which the level-file kind refuses. The complex and resampled
 * kinds read the source into the band's own m_cache before they fill the output, so one read
 * replaces the cells of the last. The level-file kind needs its file and level offset set before
 * it is attached to a source.
 */
#include "raster/XDMBandDerived.h"

#include "foundation/XFile.h"
#include "pyramid/XEPOTLayout.h"
#include "raster/XDMBandEPOT.h"
#include "rastergrid/XDataType.h"
#include "rastergrid/XGrid.h"
#include "warp/XResamplePixels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace Veltrane::QOV::RS {

XIMPLEMENT_DYNAMIC(XDMBandComplex, XDMBand)
XIMPLEMENT_DYNAMIC(XDMBandXLD, XDMBand)
XIMPLEMENT_DYNAMIC(XDMBandResize, XDMBand)
XIMPLEMENT_DYNAMIC(XDMBandDRIO, XDMBand)

// ---- XDMBandComplex ----

double ComplexPhase(double re, double im) noexcept
{
    // atan2 keeps the quadrant and accepts a zero real part, so -1, 0 gives pi and 0, 0 gives 0
    // where a plain im / re would divide by zero.
    return std::atan2(im, re);
}

XDMBandComplex::XDMBandComplex() = default;

XDMBandComplex::~XDMBandComplex()
{
    HoldSource(nullptr);
}

// The new source is referenced before the old one is released, so a source kept alive only through
// the old one survives the switch. Setting the same pointer again leaves the count alone.
void XDMBandComplex::HoldSource(XDMBand* pSource)
{
    if (pSource == m_pSource)
        return;
    if (pSource)
        pSource->Ref();
    XDMBand* old = m_pSource;
    m_pSource = pSource;
    if (old)
        old->Release();
}

void XDMBandComplex::SetSource(XDMBand* pSource)
{
    // A null source is ignored rather than used to clear the view; the current source and
    // description stay.
    if (!pSource)
        return;
    HoldSource(pSource);
    m_bOwnsSource = true;
    XDMBand& s = *pSource;
    m_nBandType = s.GetBandType();
    RemoveAllGISItems();
    // Band type 8 carries GIS items. Each is cloned, so this band's list holds no pointer into the
    // source's list and RemoveAllGISItems can't touch the source's items.
    if (m_nBandType == 8)
        for (int32_t i = 0; i < s.GetGISItemCount(); ++i)
            if (const tagXGISItem* g = s.GetGISItem(i))
                AddGISItem(new tagXGISItem(*g));
    m_srs = s.GetSpatialReference();
    s.GetUpperLeft(m_dULX, m_dULY);
    s.GetPixelSize(m_dPSX, m_dPSY);
    m_bNoGeoref = false;
    m_nColumns = s.GetColumns();
    m_nRows = s.GetRows();
    m_nTileWidth = s.GetTileWidth();
    m_nTileHeight = s.GetTileHeight();
    m_strName = s.GetName();
    s.GetStatistics(m_dMin, m_dMax, m_dMean, m_dStdDev);
    // The byte count comes from this band's array, so the source's histogram must be at least as
    // long.
    std::memcpy(m_nHistogram, s.GetHistogram(), sizeof(m_nHistogram));
    s.GetSceneCenter(m_nSceneCX, m_nSceneCY);
    m_dSceneOrient = s.GetSceneOrientation();
    m_nAltitude = s.GetAltitude();
    m_dIncidence = s.GetIncidenceAngle();
    m_nAcqDate = s.GetAcquisitionDate();
    m_nSensor = s.GetSensor();
    m_dWaveLength = s.GetWaveLength();
    m_dSunAzimuth = s.GetSunAzimuth();
    m_dSunElevation = s.GetSunElevation();
    m_dGain = s.GetGain();
    m_dBias = s.GetBias();
    // The stored mode is applied again because the data type depends on the new source; without
    // this the band would keep the type worked out for the previous one.
    SetMode(m_nMode);
}

void XDMBandComplex::SetMode(int32_t nMode)
{
    m_nMode = nMode;
    // A mode set before any source is only remembered; SetSource works out the data type later.
    if (!m_pSource)
        return;
    const int32_t S = m_pSource->GetDataType();
    // Modes 1 and 2 keep one component, so source types 11 to 20 drop by 10: type 14 gives 4.
    // Modes 3 to 5 give type 9, or 10 when the source type is 20. Other modes keep the source
    // type.
    if (nMode == 1 || nMode == 2)
        m_nDataType = S >= 11 && S <= 20 ? S - 10 : S;
    else if (nMode >= 3 && nMode <= 5)
        m_nDataType = S == 20 ? 10 : 9;
    else
        m_nDataType = S;
}

bool XDMBandComplex::ReadLevel0Subset(XGrid* pOut, int32_t x0, int32_t x1, int32_t y0, int32_t y1)
{
    return ReadLevelSubset(pOut, 0, x0, x1, y0, y1);
}

bool XDMBandComplex::ReadLevelSubset(XGrid* pOut, int32_t level, int32_t x0, int32_t x1, int32_t y0, int32_t y1)
{
    if (!pOut || !m_pSource || !m_pSource->ReadSubset(&m_cache, level, x0, x1, y0, y1))
        return false;
    // The output takes its size from the grid the source returned, not from x0..y1, because a
    // reduced level has fewer cells than the level-0 window.
    const int R = m_cache.GetRSize(), C = m_cache.GetCSize();
    if (!pOut->Alloc(R, C, m_nDataType))
        return false;
    for (int r = 0; r < R; ++r)
        for (int c = 0; c < C; ++c) {
            double re, im;
            // A cell without a value is skipped, so it keeps whatever Alloc left there.
            if (!m_cache.GetValue(r, c, re, im))
                continue;
            const double amp = std::sqrt(re * re + im * im);
            // For re = 3, im = 4, mode 1 writes 3, mode 2 writes 4, mode 3 writes 5, mode 4 about
            // 0.927 radians and mode 5 about 13.98 dB. Only mode 0 passes on both components.
            switch (m_nMode) {
            case 0: pOut->SetValue(r, c, re, im, NAN_REAL64, NAN_REAL64); break;
            case 1: pOut->SetValue(r, c, re, NAN_REAL64, NAN_REAL64, NAN_REAL64); break;
            case 2: pOut->SetValue(r, c, im, NAN_REAL64, NAN_REAL64, NAN_REAL64); break;
            case 3: pOut->SetValue(r, c, amp, NAN_REAL64, NAN_REAL64, NAN_REAL64); break;
            case 4: pOut->SetValue(r, c, ComplexPhase(re, im), NAN_REAL64, NAN_REAL64, NAN_REAL64); break;
            case 5: pOut->SetValue(r, c, 20.0 * std::log10(amp), NAN_REAL64, NAN_REAL64, NAN_REAL64); break;
            default: break;
            }
        }
    return true;
}

void XDMBandComplex::CopyFrom(const XDMBand& source)
{
    XDMBand::CopyFrom(source);
    // A band of another kind gives only its base description. A complex view also shares its
    // source, and HoldSource takes a reference of this band's own, so either view may be destroyed
    // first.
    if (const auto* c = dynamic_cast<const XDMBandComplex*>(&source)) {
        HoldSource(c->m_pSource);
        m_nMode = c->m_nMode;
        m_dReservedLevel = c->m_dReservedLevel;
    }
}

// ---- XDMBandXLD ----

XDMBandXLD::XDMBandXLD() : m_pLevel(new XDMBandEPOT()) {}

XDMBandXLD::~XDMBandXLD()
{
    // The store reads through the file: it goes first.
    delete m_pLevel;
    // Null differs from any held file, so an owned file is closed and deleted here, while a
    // borrowed one is just let go.
    SetFile(nullptr, false);
}

void XDMBandXLD::SetFile(XFile* pFile, bool bOwns)
{
    // Passing the file already held doesn't close it, which lets a caller change only the
    // ownership flag. The level store was opened on the old file, so after a switch Attach must
    // run again before the next read.
    if (m_pFile && m_bOwnsFile && m_pFile != pFile) {
        m_pFile->Close();
        delete m_pFile;
    }
    m_pFile = pFile;
    m_bOwnsFile = bOwns;
}

bool XDMBandXLD::Attach(XDMBand* pSource, int32_t width, int32_t height, int32_t dataType, int32_t tileWidth,
                        int32_t tileHeight)
{
    if (!m_pLevel || !m_pFile || !pSource || pSource->GetLevelCount() < 1)
        return false;
    // These fields must be set before GetExtent below, which measures this band and not the
    // source.
    m_nDataType = pSource->GetDataType();
    m_nColumns = pSource->GetColumns();
    m_nRows = pSource->GetRows();
    pSource->GetUpperLeft(m_dULX, m_dULY);
    pSource->GetPixelSize(m_dPSX, m_dPSY);
    m_bNoGeoref = false;
    m_nTileWidth = tileWidth;
    m_nTileHeight = tileHeight;
    // width and height are the full image size; the store holds half of it, rounded down, so 1001
    // x 600 becomes 500 x 300. An image one pixel wide or high has no such store and fails.
    const int32_t w = width >> 1, h = height >> 1;
    if (w < 1 || h < 1)
        return false;
    double minX, maxX, minY, maxY;
    GetExtent(minX, maxX, minY, maxY);
    m_pLevel->SetUpperLeft(m_dULX, m_dULY);
    // Dividing the full extent by the store's size keeps both bands on the same ground. An extent
    // 1001 units wide over 500 columns gives 2.002 units a column, not exactly 2, so the halved
    // odd size causes no drift.
    m_pLevel->SetPixelSize((maxX - minX) / w, (maxY - minY) / h);
    m_nCompression = pSource->GetCompression();
    // The store is where and how the writer laid it: a plain pyramid of the
    // half-size image with the levels that size has.
    return m_pLevel->OpenFile(m_pFile, m_nLevelOffset, w, h, dataType, tileWidth, tileHeight,
                              EPOT::CalcLevelCount(w, h, tileWidth, tileHeight), EPOT::XEPOT_CM_TIP);
}

int64_t XDMBandXLD::GetLevelDataSize(int32_t width, int32_t height, int32_t dataType) const
{
    if (m_pLevel && m_pLevel->GetEPOT().IsValid())
        return m_pLevel->GetLevelDataSize();
    // The estimate for 1000 x 600 with two-byte cells is 500 * 2 * 300 = 300000 bytes. The first
    // factor is widened to 64 bits so that large images don't overflow.
    return int64_t(width >> 1) * Xfn::GetDataSize(dataType) * int64_t(height >> 1);
}

bool XDMBandXLD::ReadLevel0Subset(XGrid* pOut, int32_t x0, int32_t x1, int32_t y0, int32_t y1)
{
    return ReadLevelSubset(pOut, 0, x0, x1, y0, y1);
}

bool XDMBandXLD::ReadLevelSubset(XGrid* pOut, int32_t level, int32_t x0, int32_t x1, int32_t y0, int32_t y1)
{
    if (!pOut || !m_pLevel || !m_pFile || level <= 0 || level > 30)
        return false;
    // The lower-left and upper-right corners go from this band's pixels to world and back into the
    // level band's pixels, because the two bands differ in pixel size.
    double ax = x0, ay = y1, bx = x1, by = y0;
    PixelToWorld(ax, ay);
    PixelToWorld(bx, by);
    m_pLevel->WorldToPixel(ax, ay);
    m_pLevel->WorldToPixel(bx, by);
    const int32_t lc = m_pLevel->GetColumns(), lr = m_pLevel->GetRows();
    // A value that isn't finite becomes 0, and the rest are bounded to 1e9 either way before the
    // cast, since converting a double outside the int32 range is undefined. The result then falls
    // in 0..n - 1, which is why the empty-size check must come before the first call.
    auto clampTo = [](double v, int32_t n) { return std::clamp(std::isfinite(v) ? int32_t(std::clamp(v, -1e9, 1e9)) : 0, 0, n - 1); };
    if (lc < 1 || lr < 1)
        return false;
    const int32_t lx0 = clampTo(ax, lc), ly1 = clampTo(ay, lr), lx1 = clampTo(bx, lc), ly0 = clampTo(by, lr);
    // The output is sized from the level-0 window: 1024 columns at level 3 give 128. It takes the
    // source's data type, which may differ from the type passed to Attach for the store.
    if (!pOut->Alloc((y1 - y0 + 1) >> level, (x1 - x0 + 1) >> level, m_nDataType))
        return false;
    // Level 0 of the store is already the half-size image, so level 1 here is its level 0 and
    // level 3 its level 2.
    return m_pLevel->ReadSubset(pOut, level - 1, lx0, lx1, ly0, ly1);
}

bool XDMBandXLD::ComputeStatistics(bool bWithHistogram)
{
    return ComputeCoarseStatistics(this, bWithHistogram);
}

bool ComputeCoarseStatistics(XDMBand* pBand, bool bWithHistogram)
{
    if (!pBand)
        return false;
    // A level count of 4 reads level 3; counts of 1 and 0 both read level 0. Reading a reduced
    // level keeps the cost low for a large band, at the price of statistics taken from fewer
    // cells.
    const int32_t L = std::max(pBand->GetLevelCount() - 1, 0);
    const int32_t cols = pBand->GetColumns(), rows = pBand->GetRows();
    if (cols < 1 || rows < 1)
        return false;
    XGrid grid;
    if (!pBand->ReadSubset(&grid, L, 0, cols - 1, 0, rows - 1))
        return false;
    double mn, mx, mean, sd;
    uint64_t n = 0, hist[256] = {};
    if (!XGrid::CalcStatistics(mn, mx, &grid, n, mean, sd, bWithHistogram ? hist : nullptr, 0, grid.GetRSize() - 1,
                               0, grid.GetCSize() - 1, NAN_REAL64))
        return false;
    // The band is changed only once the read and the calculation have succeeded. Without
    // bWithHistogram its old histogram stays.
    pBand->SetStatistics(mn, mx, mean, sd);
    if (bWithHistogram)
        for (int i = 0; i < 256; ++i)
            pBand->GetHistogram()[i] = int64_t(hist[i]);
    return true;
}

// ---- XDMBandResize ----

XDMBandResize::XDMBandResize() = default;

XDMBandResize::~XDMBandResize() = default;

void XDMBandResize::SetSource(XDMBand* pSource)
{
    if (!pSource)
        return;
    // The source is held by a plain pointer with no reference taken, unlike in XDMBandComplex, so
    // it must outlive this band's use of it. Name, statistics, histogram and scene centre are not
    // copied.
    m_pSource = pSource;
    m_nDataType = pSource->GetDataType();
    m_nBandType = pSource->GetBandType();
    RemoveAllGISItems();
    if (m_nBandType == 8)
        for (int32_t i = 0; i < pSource->GetGISItemCount(); ++i)
            if (const tagXGISItem* g = pSource->GetGISItem(i))
                AddGISItem(new tagXGISItem(*g));
    m_srs = pSource->GetSpatialReference();
    pSource->GetUpperLeft(m_dULX, m_dULY);
    pSource->GetPixelSize(m_dPSX, m_dPSY);
    m_bNoGeoref = false;
    m_nColumns = pSource->GetColumns();
    m_nRows = pSource->GetRows();
    m_nTileWidth = pSource->GetTileWidth();
    m_nTileHeight = pSource->GetTileHeight();
    m_dSceneOrient = pSource->GetSceneOrientation();
    m_nAltitude = pSource->GetAltitude();
    m_dIncidence = pSource->GetIncidenceAngle();
    m_nAcqDate = pSource->GetAcquisitionDate();
    m_nSensor = pSource->GetSensor();
    m_dWaveLength = pSource->GetWaveLength();
    m_dSunAzimuth = pSource->GetSunAzimuth();
    m_dSunElevation = pSource->GetSunElevation();
    m_dGain = pSource->GetGain();
    m_dBias = pSource->GetBias();
    m_nWX0 = 0, m_nWX1 = m_nColumns - 1, m_nWY0 = 0, m_nWY1 = m_nRows - 1;
}

bool XDMBandResize::SetOutputSize(int32_t x1, int32_t y1, int32_t width, int32_t height)
{
    if (x1 < 0 || y1 < 0 || width < 1 || height < 1 || !m_pSource)
        return false;
    m_nWX0 = 0, m_nWX1 = x1, m_nWY0 = 0, m_nWY1 = y1;
    double minX, maxX, bottom, top;
    m_pSource->PixelRangeToWorldX(0, x1, minX, maxX);
    m_pSource->PixelRangeToWorldY(0, y1, bottom, top);
    m_nColumns = width;
    m_nRows = height;
    m_dULX = minX, m_dULY = top;
    // The source window is stretched to fit the requested size exactly: 10000 units across 250
    // columns give 40 units a column. The two axes are worked out separately, so pixels need not
    // be square.
    m_dPSX = (maxX - minX) / width;
    m_dPSY = (top - bottom) / height;
    m_bNoGeoref = false;
    return true;
}

bool XDMBandResize::SetWindowPixelSize(int32_t x0, int32_t x1, int32_t y0, int32_t y1, double psx, double psy)
{
    // The tests are written as conditions that must hold and then negated, so a NaN pixel size
    // fails as well.
    if (!(x0 <= x1 && y0 <= y1 && psx > 0 && psy > 0) || !m_pSource)
        return false;
    double minX, maxX, bottom, top;
    m_pSource->PixelRangeToWorldX(x0, x1, minX, maxX);
    m_pSource->PixelRangeToWorldY(y0, y1, bottom, top);
    const double c = (maxX - minX) / psx, r = (top - bottom) / psy;
    if (!(c >= 1 && r >= 1 && c < 1e9 && r < 1e9))
        return false;
    m_nWX0 = x0, m_nWX1 = x1, m_nWY0 = y0, m_nWY1 = y1;
    m_dPSX = psx, m_dPSY = psy;
    // Partial pixels are dropped: 10000 units at 30 give 333 columns, covering 9990. The
    // upper-left corner stays fixed, so the loss falls on the right and bottom edges. The 1e9
    // limit above keeps the cast in range.
    m_nColumns = int32_t(c);
    m_nRows = int32_t(r);
    m_dULX = minX, m_dULY = top;
    m_bNoGeoref = false;
    return true;
}

bool XDMBandResize::ReadLevel0Subset(XGrid* pOut, int32_t x0, int32_t x1, int32_t y0, int32_t y1)
{
    return ReadLevelSubset(pOut, 0, x0, x1, y0, y1);
}

namespace {

double LinearInterpolate(double a, double b, double fa, double fb, double v)
{
    // Equal ends would divide by zero, so the first value is returned.
    return a == b ? fa : fa + (fb - fa) * (v - a) / (b - a);
}

int32_t RoundToPixel(double v)
{
    // 12.3 gives 12 and 12.5 gives 13. NaN and infinities give 0, and the clamp keeps the cast
    // inside int32.
    v += 0.5;
    if (!std::isfinite(v))
        return 0;
    return int32_t(std::clamp(v, -2e9, 2e9));
}

}  // namespace

// The result and the size must be read together. False with a zero size means there is nothing to
// allocate; false with a size means the source read failed. True with a null source grid means the
// window misses the source, and true with a grid means the positions are ready for resampling.
bool XDMBandResize::SampleWindow(int32_t level, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                                 tagXResizeSampling& out)
{
    out.m_pSource = nullptr;
    out.m_nWidth = out.m_nHeight = 0;
    if (!m_pSource || level < 0 || level > 30)
        return false;
    const double s = double(int64_t(1) << level);
    const double px = s * GetPixelSizeX(), py = s * GetPixelSizeY();
    double wx0, wx1, bottom, top;
    PixelRangeToWorldX(x0, x1, wx0, wx1);
    PixelRangeToWorldY(y0, y1, bottom, top);
    double fw = x1 - x0 + 1, fh = y1 - y0 + 1;
    // Level 0 keeps the exact pixel count. Coarser levels divide the world size by the level's
    // pixel size and truncate, so 1001 columns at level 2 give 250.
    if (level > 0) {
        fw = std::trunc((wx1 - wx0) / px);
        fh = std::trunc((top - bottom) / py);
    }
    if (!(fw > 0 && fh > 0 && fw < 1e6 && fh < 1e6))
        return false;
    const int32_t W = int32_t(fw), H = int32_t(fh);
    out.m_nWidth = W, out.m_nHeight = H;

    double c0, c1, r0, r1;
    m_pSource->WorldRangeToPixelX(wx0, wx1, c0, c1);
    m_pSource->WorldRangeToPixelY(bottom, top, r0, r1);
    // Rows grow downwards: the top edge gives the first row.
    int32_t sx0 = RoundToPixel(c0), sx1 = RoundToPixel(c1), sy0 = RoundToPixel(r1), sy1 = RoundToPixel(r0);
    // The source picks the level that suits the output size, so shrinking doesn't read full
    // detail. The margin is 16 cells at that level, counted in level-0 pixels: level 2 gives 64.
    // It leaves the resampler neighbours beyond the window's edge.
    const int32_t ls = std::clamp(m_pSource->GetLevelForWindow(sx0, sx1, sy0, sy1, W, H), 0, 16);
    const int32_t m = 16 << ls;
    const int32_t sc = m_pSource->GetColumns(), sr = m_pSource->GetRows();
    // Sums are made in 64 bits and then cut to the source, so a far-off window can't overflow.
    sx0 = std::max(int64_t(sx0) - m, int64_t(0)), sy0 = std::max(int64_t(sy0) - m, int64_t(0));
    sx1 = int32_t(std::min(int64_t(sx1) + m, int64_t(sc) - 1));
    sy1 = int32_t(std::min(int64_t(sy1) + m, int64_t(sr) - 1));
    if (sx0 > sx1 || sy0 > sy1)
        return true;
    double X0 = sx0, Y1 = sy1, X1 = sx1, Y0 = sy0;
    m_pSource->PixelToWorld(X0, Y1);
    m_pSource->PixelToWorld(X1, Y0);
    // ReleaseCache takes the same lock when it frees m_cache, so the grid can't be freed while the
    // source is filling it.
    XLock lock(&m_csBand);
    if (!m_pSource->ReadSubset(&m_cache, ls, sx0, sx1, sy0, sy1))
        return false;
    const int32_t R = m_cache.GetRSize(), C = m_cache.GetCSize();
    if (R < 1 || C < 1)
        return false;
    out.m_rows.resize(size_t(H));
    out.m_columns.resize(size_t(W));
    for (int32_t i = 0; i < H; ++i)
        out.m_rows[size_t(i)] = LinearInterpolate(Y1, Y0, R - 1, 0, top - i * py);
    for (int32_t j = 0; j < W; ++j)
        out.m_columns[size_t(j)] = X1 == X0 ? 0.0 : (C - 1) * (wx0 + j * px - X0) / (X1 - X0);
    out.m_pSource = &m_cache;
    return true;
}

bool XDMBandResize::ReadLevelSubset(XGrid* pOut, int32_t level, int32_t x0, int32_t x1, int32_t y0, int32_t y1)
{
    if (!pOut)
        return false;
    tagXResizeSampling s;
    const bool ok = SampleWindow(level, x0, x1, y0, y1, s);
    // The size is tested before ok, so that a failed source read still gets an allocated output
    // with fill values.
    if (s.m_nWidth < 1 || s.m_nHeight < 1)
        return false;
    const int32_t W = s.m_nWidth, H = s.m_nHeight;
    if (!pOut->Alloc(H, W, m_nDataType))
        return false;
    // The typed rows go straight into the output (filling what they leave)
    // unless it is the source.
    if (ok && s.m_pSource && pOut != s.m_pSource) {
        if (!m_pResampler)
            m_pResampler.reset(new (std::nothrow) MT::XResamplePixels);
        const bool done = m_pResampler ? m_pResampler->ResampleSeparableShared(s.m_pSource, pOut, s.m_columns.data(),
                                                                               s.m_rows.data(), m_nMethod, m_dFill)
                                       : MT::XResamplePixels::ResampleSeparable(s.m_pSource, pOut, s.m_columns.data(),
                                                                                s.m_rows.data(), m_nMethod, m_dFill);
        if (done)
            return true;
    }
    // This also clears what a failed resampling may have left in the output.
    pOut->Fill(m_dFill, NAN_REAL64, NAN_REAL64, NAN_REAL64);
    if (!ok)
        return false;
    if (!s.m_pSource)
        return true;
    // The second attempt works in a separate grid, so if it fails the output still holds only fill
    // values.
    XGrid tmp;
    if (!tmp.Alloc(H, W, m_nDataType))
        return false;
    if (!MT::XResamplePixels::ResampleSeparable(s.m_pSource, &tmp, s.m_columns.data(), s.m_rows.data(), m_nMethod,
                                                m_dFill)) {
        if (!m_map.Alloc(H, W))
            return false;
        for (int32_t i = 0; i < H; ++i)
            for (int32_t j = 0; j < W; ++j)
                m_map(i, j) = XVertex2<double>(s.m_columns[size_t(j)], s.m_rows[size_t(i)]);
        if (!m_pResampler)
            m_pResampler.reset(new (std::nothrow) MT::XResamplePixels);
        if (!m_pResampler || !m_pResampler->ResampleByCoordMap(&m_cache, &tmp, &m_map, m_nMethod, m_dFill))
            return false;
    }
    return pOut->Alloc(H, W, m_nDataType) && pOut->CopyData(tmp.GetData());
}

bool XDMBandResize::ReleaseCache(bool bForce)
{
    // With this flag set, bForce has no effect and the base class isn't asked.
    if (m_bAlwaysRelease) {
        XLock lock(&m_csBand);
        m_map.Free();
        m_cache.Free();
        return true;
    }
    return XDMBand::ReleaseCache(bForce);
}

void XDMBandResize::CopyFrom(const XDMBand& source)
{
    XDMBand::CopyFrom(source);
    if (const auto* r = dynamic_cast<const XDMBandResize*>(&source)) {
        // The copy shares the uncounted source pointer and so depends on the same lifetime. The
        // resampler is not shared; the copy makes its own on its first read.
        m_pSource = r->m_pSource;
        m_nWX0 = r->m_nWX0, m_nWX1 = r->m_nWX1, m_nWY0 = r->m_nWY0, m_nWY1 = r->m_nWY1;
        m_dFill = r->m_dFill;
        m_nMethod = r->m_nMethod;
    }
}

// ---- XDMBandDRIO ----

XDMBandDRIO::XDMBandDRIO() = default;

XDMBandDRIO::~XDMBandDRIO()
{
    delete m_pLevelBand;
}

void XDMBandDRIO::SetLevelBand(XDMBandXLD* pBand)
{
    XLock lock(&m_csBand);
    // Setting the band already held must not delete it, or the pointer stored next would dangle.
    if (m_pLevelBand != pBand)
        delete m_pLevelBand;
    m_pLevelBand = pBand;
}

int32_t XDMBandDRIO::GetLevelForWindow(int32_t x0, int32_t x1, int32_t y0, int32_t y1, int32_t outW, int32_t outH)
{
    // Without reduced levels only level 0 can be read.
    if (!m_pLevelBand || !m_pLevelBand->GetFile())
        return 0;
    return XDMBand::GetLevelForWindow(x0, x1, y0, y1, outW, outH);
}

bool XDMBandDRIO::ReadLevelSubset(XGrid* pOut, int32_t level, int32_t x0, int32_t x1, int32_t y0, int32_t y1)
{
    if (level <= 0)
        return ReadLevel0Subset(pOut, x0, x1, y0, y1);
    // The level goes on unchanged because XDMBandXLD numbers levels as this band does and
    // subtracts one itself.
    return m_pLevelBand && m_pLevelBand->ReadSubset(pOut, level, x0, x1, y0, y1);
}

}  // namespace Veltrane::QOV::RS
