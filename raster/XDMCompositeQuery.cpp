// Composite queries: levels a view would read, window statistics, values at
// output points, along lines and over polygons, pixel spans, the settings
// copy and reference comparisons. None of them runs on the render path.

#include "raster/XDMComposite.h"

#include "drawing/cg/XGeometry.h"
#include "foundation/XThread.h"
#include "raster/XDMBand.h"
#include "raster/XRSFile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

namespace Veltrane::QOV::RS {

namespace {
constexpr double kWrapLongitude = 180.0;  // degrees
constexpr double kTurn = 360.0;           // degrees
}  // namespace

// Channel 0 speaks for the whole composite here, as in LevelForView; without a band there the
// result is -1, not 0.
int XDMComposite::GetLevelCount()
{
    return m_pBand[0] ? m_pBand[0]->GetLevelCount() : -1;
}

// Measures the view in device pixels from its two transformed corners, then leaves the choice to
// GetLevelForView, which takes the lock. Absolute differences are needed because the transform may
// flip an axis.
int XDMComposite::GetLevelForBackBuffer(XBackBuffer* pBB, double minX, double minY, double maxX, double maxY)
{
    if (!pBB)
        return -1;
    double x0 = minX, y0 = minY, x1 = maxX, y1 = maxY;
    pBB->WorldToDevice(x0, y0);
    pBB->WorldToDevice(x1, y1);
    const double dw = std::fabs(x1 - x0), dh = std::fabs(y1 - y0);
    // The cap of 2.0e9 stays under the int limit of 2147483647, which keeps the cast defined. A
    // non-finite size becomes 0, which LevelForView treats as no device size given.
    const int devW = std::isfinite(dw) ? int(std::min(dw, 2.0e9)) : 0;
    const int devH = std::isfinite(dh) ? int(std::min(dh, 2.0e9)) : 0;
    return GetLevelForView(pBB->GetWidth(), pBB->GetHeight(), minX, minY, maxX, maxY, pBB->IsGeographic(), devW,
                           devH);
}

int XDMComposite::GetLevelForView(int bufferWidth, int bufferHeight, double minX, double minY, double maxX,
                                  double maxY, bool wrap, int deviceWidth, int deviceHeight)
{
    XLock lock(&m_Lock);
    return LevelForView(bufferWidth, bufferHeight, minX, minY, maxX, maxY, wrap, deviceWidth, deviceHeight);
}

// Runs with m_Lock held by GetLevelForView. Turns the view into channel 0's pixel window and lets
// the band pick the level; -1 means no band or no pixel window.
int XDMComposite::LevelForView(int bufferWidth, int bufferHeight, double minX, double minY, double maxX, double maxY,
                               bool wrap, int deviceWidth, int deviceHeight)
{
    if (wrap) {
        // Both tests shift the whole view by a turn, keeping its width: 190..200 becomes
        // -170..-160. A view across the edge, 170..190, goes to -190..-170 and then back to
        // 170..190, so the order of the tests decides on which side it ends.
        if (maxX > kWrapLongitude)
            minX -= kTurn, maxX -= kTurn;
        if (minX < -kWrapLongitude)
            minX += kTurn, maxX += kTurn;
    }
    XDMBand* band = m_pBand[0];
    if (!band)
        return -1;
    const double vx0 = std::min(minX, maxX), vx1 = std::max(minX, maxX);
    const double vy0 = std::min(minY, maxY), vy1 = std::max(minY, maxY);
    int c0, c1, r0, r1, w, h;
    if (!ChannelPixelWindow(0, vx0, vx1, vy0, vy1, bufferWidth, bufferHeight, c0, c1, r0, r1, w, h))
        return -1;
    // The device size replaces the computed one only while channel 0 maps output to band
    // unchanged; otherwise the size from ChannelPixelWindow stays. One zero dimension is enough to
    // reject it.
    if (m_OutToBand[0].IsUnchanged() && deviceWidth != 0 && deviceHeight != 0)
        w = deviceWidth, h = deviceHeight;
    return band->GetLevelForWindow(c0, c1, r0, r1, w, h);
}

// Runs both compute steps and copies the results out under one lock, so the outputs belong
// together. A null pointer skips its figure; an invalid channel leaves every output untouched.
void XDMComposite::GetWindowStatistics(int channel, double* min, double* max, double* mean, double* stdDev,
                                       uint64_t hist[256], int* count)
{
    if (!ValidChannel(channel))
        return;
    XLock lock(&m_Lock);
    ComputeWindowStatistics(channel);
    ComputeWindowHistogram(channel);
    if (min)
        *min = m_dWinMin[channel];
    if (max)
        *max = m_dWinMax[channel];
    if (mean)
        *mean = m_dWinMean[channel];
    if (stdDev)
        *stdDev = m_dWinStdDev[channel];
    if (hist)
        std::memcpy(hist, m_nWinHist[channel], sizeof(m_nWinHist[channel]));
    if (count)
        *count = static_cast<int>(static_cast<uint32_t>(m_nWinCount[channel]));
}

void XDMComposite::GetCutRange(int channel, double* low, double* high) const
{
    if (!ValidChannel(channel))
        return;
    const double lo = m_dCutMin[channel];
    double hi = m_dCutMax[channel];
    if (hi == lo)
        hi += 1.7e-308;
    if (low)
        *low = lo;
    if (high)
        *high = hi;
}

// Takes a position in the band's own world coordinates and needs a valid channel with a band,
// which GetValueAt and GetProfile check first. MIN_REAL64 stands for no value: outside the band, a
// failed read or an unsupported type.
double XDMComposite::BandValueAt(int channel, double bx, double by)
{
    XDMBand* band = m_pBand[channel];
    double col = bx, row = by;
    band->WorldToPixel(col, row);
    // Floored: a truncated position would read pixel 0 for points up to a
    // pixel left of or above the band.
    col = std::floor(col);
    row = std::floor(row);
    // Negated so that a NaN position fails too. It must precede the int casts below, which are
    // defined only for values in range.
    if (!(col >= 0 && col < band->GetColumns() && row >= 0 && row < band->GetRows()))
        return MIN_REAL64;
    // A cached cell answers without the band's read (a 1 x 1 read's value).
    const int32_t bandType = band->GetDataType();
    if (double cached; bandType >= UINT08 && bandType <= REAL64 && band->ReadCachedPixel(int(col), int(row), cached))
        return cached;
    XGrid cell;
    if (!ReadBandPixel(band, &cell, int(col), int(row)))
        return MIN_REAL64;
    const int type = cell.GetDataType();
    if (type < UINT08 || type > REAL64)
        return MIN_REAL64;
    double v = NAN_REAL64;
    if (!cell.GetValue(0, 0, v))
        return MIN_REAL64;
    return v;
}

double XDMComposite::GetValueAt(int channel, double x, double y)
{
    if (!ValidChannel(channel) || !m_pBand[channel])
        return MIN_REAL64;
    double bx, by;
    OutputToBand(channel, x, y, bx, by);
    return BandValueAt(channel, bx, by);
}

// Only the two ends go through OutputToBand; the points between lie on a straight line in band
// coordinates. True means the arguments were usable, even if every value is MIN_REAL64.
bool XDMComposite::GetProfile(int channel, double x0, double y0, double x1, double y1, double* values, int n)
{
    if (!ValidChannel(channel) || !m_pBand[channel] || n <= 0 || !values)
        return false;
    double ax, ay, bx, by;
    OutputToBand(channel, x0, y0, ax, ay);
    OutputToBand(channel, x1, y1, bx, by);
    // Dividing by n leaves the end point out: from 0 to 10 with n = 5 the positions are 0, 2, 4, 6
    // and 8.
    for (int i = 0; i < n; ++i)
        values[i] = BandValueAt(channel, ax + i * (bx - ax) / n, ay + i * (by - ay) / n);
    return true;
}

int XDMComposite::GetPixelSpan(int channel, double x0, double y0, double x1, double y1)
{
    if (!ValidChannel(channel) || !m_pBand[channel])
        return 0;
    double ax, ay, bx, by;
    OutputToBand(channel, x0, y0, ax, ay);
    OutputToBand(channel, x1, y1, bx, by);
    int c0, c1, r0, r1;
    BandWindowToPixels(channel, ax, bx, ay, by, c0, c1, r0, r1);
    // Both bounds are inclusive, hence the + 1: columns 10..19 and rows 5..7 give max(10, 3) = 10.
    // Subtracting in 64 bits keeps far-apart bounds from overflowing.
    return int(std::max(int64_t(c1) - c0 + 1, int64_t(r1) - r0 + 1));
}

// The argument order differs from SamplePolygon: n and channel sit between xs and ys. Vertices are
// mapped before the box is taken, so the size counts band pixels; a rejected call reports 0 by 0.
void XDMComposite::GetPolygonPixelSize(const double* xs, int n, int channel, const double* ys, int* width,
                                       int* height)
{
    if (width)
        *width = 0;
    if (height)
        *height = 0;
    if (!ValidChannel(channel) || !m_pBand[channel] || n < 3 || !xs || !ys)
        return;
    double mnx = NAN_REAL64, mxx = -NAN_REAL64, mny = NAN_REAL64, mxy = -NAN_REAL64;
    for (int i = 0; i < n; ++i) {
        double bx, by;
        OutputToBand(channel, xs[i], ys[i], bx, by);
        mnx = std::min(mnx, bx), mxx = std::max(mxx, bx);
        mny = std::min(mny, by), mxy = std::max(mxy, by);
    }
    int c0, c1, r0, r1;
    BandWindowToPixels(channel, mnx, mxx, mny, mxy, c0, c1, r0, r1);
    if (width)
        *width = int(int64_t(c1) - c0 + 1);
    if (height)
        *height = int(int64_t(r1) - r0 + 1);
}

// Samples a w by h grid over the polygon's bounding box in output coordinates; points outside the
// polygon get MIN_REAL64. True needs at least one inside point with a value. A stop request
// returns false and leaves out partly filled.
bool XDMComposite::SamplePolygon(int channel, const double* xs, const double* ys, int n, double* out, int w, int h,
                                 XThread* pCancel)
{
    if (!ValidChannel(channel) || !m_pBand[channel] || n < 3 || w <= 0 || h <= 0 || !out || !xs || !ys)
        return false;
    std::vector<XVertex3<double>> poly(static_cast<size_t>(n));
    double mnx = NAN_REAL64, mxx = -NAN_REAL64, mny = NAN_REAL64, mxy = -NAN_REAL64;
    for (int i = 0; i < n; ++i) {
        poly[size_t(i)] = {xs[i], ys[i], 0.0};
        mnx = std::min(mnx, xs[i]), mxx = std::max(mxx, xs[i]);
        mny = std::min(mny, ys[i]), mxy = std::max(mxy, ys[i]);
    }
    // Samples start at the minimum edges and end one step short of the maximum: a box from 0 to 10
    // with w = 5 is sampled at 0, 2, 4, 6 and 8.
    const double dx = (mxx - mnx) / w, dy = (mxy - mny) / h;
    bool any = false;
    for (int j = 0; j < h; ++j) {
        const double y = mny + j * dy;
        for (int i = 0; i < w; ++i) {
            if (pCancel && pCancel->IsStopRequested())
                return false;
            const double x = mnx + i * dx;
            const XVertex3<double> p{x, y, 0.0};
            double v = MIN_REAL64;
            // An odd number of crossings means inside; testing this first spares the band read for
            // points outside.
            if (CG::XCountRayCrossings(p, poly.data(), n) % 2 == 1) {
                v = GetValueAt(channel, x, y);
                any = any || v != MIN_REAL64;
            }
            // The largest y comes first in out: with h = 4, j = 0 (the lowest y) lands in row 3.
            out[size_t(h - 1 - j) * size_t(w) + size_t(i)] = v;
        }
    }
    return any;
}

void XDMComposite::CopyFrom(const XDMComposite& other)
{
    // Must come before the lock: for a self-copy, scoped_lock would be given one mutex twice.
    if (&other == this)
        return;
    // The cast serves only the locking. scoped_lock acquires the pair without deadlock, even when
    // another thread copies in the opposite direction.
    auto& src = const_cast<XDMComposite&>(other);
    std::scoped_lock both(m_Lock, src.m_Lock);
    m_strName = other.m_strName;
    m_nMode = other.m_nMode;
    for (int c = 0; c < kChannels; ++c) {
        m_pBand[c] = other.m_pBand[c];
        m_bHidden[c] = other.m_bHidden[c];
        m_nWindowStats[c] = other.m_nWindowStats[c];
        m_nRangeMethod[c] = other.m_nRangeMethod[c];
        m_dCutMin[c] = other.m_dCutMin[c];
        m_dCutMax[c] = other.m_dCutMax[c];
        m_nStretchType[c] = other.m_nStretchType[c];
        m_byOutLow[c] = other.m_byOutLow[c];
        m_byOutHigh[c] = other.m_byOutHigh[c];
        std::memcpy(m_StretchLUT[c], other.m_StretchLUT[c], 256);
        std::memcpy(m_PaletteLUT[c], other.m_PaletteLUT[c], 256);
        std::memcpy(m_nWinHist[c], other.m_nWinHist[c], sizeof(m_nWinHist[c]));
        m_OutToBand[c] = other.m_OutToBand[c];
        m_BandToOut[c] = other.m_BandToOut[c];
        m_byConstant[c] = other.m_byConstant[c];
        m_dNoData[c] = other.m_dNoData[c];
        if (other.m_Grid[c].IsValid())
            m_Grid[c].Copy(other.m_Grid[c]);
        m_dReadMinX[c] = other.m_dReadMinX[c];
        m_dReadMinY[c] = other.m_dReadMinY[c];
        m_dReadMaxX[c] = other.m_dReadMaxX[c];
        m_dReadMaxY[c] = other.m_dReadMaxY[c];
        m_dWinMin[c] = other.m_dWinMin[c];
        m_dWinMax[c] = other.m_dWinMax[c];
        m_dWinMean[c] = other.m_dWinMean[c];
        m_dWinStdDev[c] = other.m_dWinStdDev[c];
        m_nWinCount[c] = other.m_nWinCount[c];
        // The cut table into a buffer of our own.
        tagXDMCutTable& t = m_CutTable[c];
        const tagXDMCutTable& o = other.m_CutTable[c];
        if (o.data && o.size > 0) {
            // An owned buffer is judged by its capacity, not the size in use: capacity 2048 takes
            // a 1024-byte table as it is, while capacity 512 is replaced.
            if (!t.data || (t.capacity > 0 ? t.capacity < o.size : t.size < o.size)) {
                if (t.capacity > 0)
                    delete[] t.data;
                t = {};
                t.data = new (std::nothrow) BYTE[size_t(o.size)];
                // After a failed allocation the table stays empty, and the remaining settings are
                // still copied.
                t.capacity = t.data ? o.size : 0;
            }
            if (t.data) {
                std::memcpy(t.data, o.data, size_t(o.size));
                t.size = o.size;
            }
        } else {
            if (t.capacity > 0)
                delete[] t.data;
            t = {};
        }
        m_dCutOffset[c] = other.m_dCutOffset[c];
        m_dCutScale[c] = other.m_dCutScale[c];
        m_nChannelBrightness[c] = other.m_nChannelBrightness[c];
    }
    m_nBackColor = other.m_nBackColor;
    m_byOpacity = other.m_byOpacity;
    m_bHasNoData = other.m_bHasNoData;
    m_dViewMinX = other.m_dViewMinX;
    m_dViewMinY = other.m_dViewMinY;
    m_dViewMaxX = other.m_dViewMaxX;
    m_dViewMaxY = other.m_dViewMaxY;
    std::memcpy(m_BlendTable, other.m_BlendTable, sizeof(m_BlendTable));
    m_nBrightness = other.m_nBrightness;
    m_nContrast = other.m_nContrast;
    m_dContrastFactor = other.m_dContrastFactor;
    m_bShowOutline = other.m_bShowOutline;
    m_nOutlineColor = other.m_nOutlineColor;
    m_bBilinear = other.m_bBilinear;
}

// Only a result of exactly 1 counts as the same; a null band matches nothing, not even another
// null.
bool XDMComposite::IsSameReference(XDMBand* a, XDMBand* b)
{
    if (!a || !b)
        return false;
    return a->GetSpatialReference().IsSame(&b->GetSpatialReference()) == 1;
}

bool XDMComposite::IsSameReference(XRSFile* a, XRSFile* b)
{
    if (!a || !b || a->GetBandCount() < 1 || b->GetBandCount() < 1)
        return false;
    return IsSameReference(a->GetBand(0), b->GetBand(0));
}

// Linear and not clamped: mapping 0..10 to 100..200, 2.5 gives 125 and 12 gives 220. An empty
// source range returns y0 instead of dividing by zero.
double XDMComposite::XInterpolate(double x0, double x1, double y0, double y1, double x) noexcept
{
    if (x0 == x1)
        return y0;
    return y0 + (x - x0) * (y1 - y0) / (x1 - x0);
}

bool XDMComposite::ReadBandPixel(XDMBand* band, XGrid* grid, int col, int row)
{
    return band && grid && band->ReadSubset(grid, 0, col, col, row, row);
}

// GetStatistics fills minimum, maximum, mean and deviation in that order; the three not wanted go
// to scratch variables. Presetting the returned one makes a missing band give NAN_REAL64.
double XDMComposite::GetBandMin(int channel) const noexcept
{
    double a = NAN_REAL64, b, c, d;
    if (ValidChannel(channel) && m_pBand[channel])
        m_pBand[channel]->GetStatistics(a, b, c, d);
    return a;
}

double XDMComposite::GetBandMax(int channel) const noexcept
{
    double a, b = NAN_REAL64, c, d;
    if (ValidChannel(channel) && m_pBand[channel])
        m_pBand[channel]->GetStatistics(a, b, c, d);
    return b;
}

double XDMComposite::GetBandMean(int channel) const noexcept
{
    double a, b, c = NAN_REAL64, d;
    if (ValidChannel(channel) && m_pBand[channel])
        m_pBand[channel]->GetStatistics(a, b, c, d);
    return c;
}

double XDMComposite::GetBandStdDev(int channel) const noexcept
{
    double a, b, c, d = NAN_REAL64;
    if (ValidChannel(channel) && m_pBand[channel])
        m_pBand[channel]->GetStatistics(a, b, c, d);
    return d;
}

// Passes on the pointer the band returns without copying the counts; null for an invalid channel
// or no band.
const int64_t* XDMComposite::GetBandHistogram(int channel) const noexcept
{
    return ValidChannel(channel) && m_pBand[channel] ? m_pBand[channel]->GetHistogram() : nullptr;
}

}  // namespace Veltrane::QOV::RS
