// Channel preparation of a composite render: window reads, gain, window
// statistics, automatic cuts, cut tables, stretch tables and row maps.

#include "raster/XDMComposite.h"

#include "raster/XDMBand.h"
#include "raster/XStretchLUT.h"
#include "rastergrid/XDataType.h"
#include "rastergrid/XStretchRange.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>
#include <type_traits>

namespace Veltrane::QOV::RS {

namespace {

// Negative on purpose: valid map entries are at least 0, so this value can't be mistaken for a
// cell coordinate.
constexpr double kOutside = -999.0;  // a map value outside the grid
// Stored in bin 0 of a window histogram to mark the whole histogram as absent; RebuildLUT tests
// that bin before it uses the rest.
constexpr uint64_t kNotComputed = XDMComposite::kHistogramNotComputed;

// Both ranges must be sorted. Edges are inclusive, so windows that merely touch count as
// overlapping: 0..10 and 10..20 do. A NaN bound makes the result false.
bool Overlap(double aMinX, double aMaxX, double aMinY, double aMaxY, double bMinX, double bMaxX, double bMinY,
             double bMaxY) noexcept
{
    return aMinX <= bMaxX && bMinX <= aMaxX && aMinY <= bMaxY && bMinY <= aMaxY;
}

/// An allocation of n elements, unless the test probe refuses it.
template <class T>
T* NewArray(size_t n, int what, int channel)
{
    // The probe lets a test fail one particular allocation, picked by purpose and channel, to
    // exercise the callers' null paths.
    if (auto probe = XDMComposite::GetAllocProbe(); probe && !probe(what, channel))
        return nullptr;
    // Failure comes back as null instead of an exception, and the elements are left uninitialised.
    // The caller owns the array and releases it with delete[].
    return new (std::nothrow) T[n];
}

/// The fixed span of the 8-bit types, whose histograms always cover it.
bool FixedSpan(int type, double& lo, double& hi) noexcept
{
    if (type == UINT08) {
        lo = 0.0, hi = 255.0;
        return true;
    }
    if (type == SINT08) {
        lo = -128.0, hi = 127.0;
        return true;
    }
    return false;
}

// Rewrites the grid in place as value * scale + offset, held to the range of the data type. T must
// be the C++ type that matches `type`, because the raw cell buffer is reinterpreted as T.
template <class T>
void GainCells(XGrid& g, const tagXDMGain& gain, int type)
{
    double lo, hi;
    Xfn::GetDataTypeRange(type, lo, hi);
    auto* p = reinterpret_cast<T*>(g.GetData());
    const size_t n = size_t(g.GetRSize()) * size_t(g.GetCSize());
    for (size_t k = 0; k < n; ++k) {
        double v = double(p[k]) * gain.scale + gain.offset;
        // Written as a negated comparison so that NaN enters the branch too and is kept as NaN,
        // while a value that is too low becomes lo. For UINT08 with scale 1.5, a cell of 200 gives
        // 300 and is stored as 255.
        if (!(v >= lo))
            v = std::isnan(v) ? v : lo;
        if (v > hi)
            v = hi;
        // Converting NaN to an integer is undefined in C++, so integer cells take 0 instead.
        // Fractions are cut towards zero: 2.5 becomes 2 and -2.5 becomes -2. Floating cells keep
        // NaN.
        if constexpr (std::is_integral_v<T>)
            p[k] = std::isnan(v) ? T(0) : static_cast<T>(std::trunc(v));
        else
            p[k] = static_cast<T>(v);
    }
}

}  // namespace

// Finds the band pixels c0..c1, r0..r1 (inclusive) that the sorted view window needs, and the
// output size w by h they cover. On success it also stores the band coordinates of that pixel
// window in m_dRead*. On false the output arguments must not be used, and m_dRead* keeps its
// former values.
bool XDMComposite::ChannelPixelWindow(int c, double vx0, double vx1, double vy0, double vy1, int width, int height,
                                      int& c0, int& c1, int& r0, int& r1, int& w, int& h)
{
    XDMBand* band = m_pBand[c];
    if (!band)
        return false;
    double ex0, ex1, ey0, ey1;
    band->GetExtent(ex0, ex1, ey0, ey1);
    const bool direct = m_OutToBand[c].IsUnchanged();
    if (direct) {
        if (!Overlap(ex0, ex1, ey0, ey1, vx0, vx1, vy0, vy1))
            return false;
        BandWindowToPixels(c, vx0, vx1, vy0, vy1, c0, c1, r0, r1);
    } else {
        // The extent is in band coordinates, so a transformed channel has its view window
        // converted first; both the overlap test and the pixel lookup then work in band
        // coordinates.
        double bx0, bx1, by0, by1;
        OutputWindowToBand(c, vx0, vx1, vy0, vy1, bx0, bx1, by0, by1);
        if (!Overlap(ex0, ex1, ey0, ey1, bx0, bx1, by0, by1))
            return false;
        BandWindowToPixels(c, bx0, bx1, by0, by1, c0, c1, r0, r1);
    }
    // The view may reach beyond the band, so the window is cut to existing columns and rows before
    // anything is read.
    c0 = std::max(c0, 0);
    c1 = std::min(c1, band->GetColumns() - 1);
    r0 = std::max(r0, 0);
    r1 = std::min(r1, band->GetRows() - 1);
    // A band overlapped by under half a pixel clamps to an empty window.
    if (c0 > c1 || r0 > r1)
        return false;
    // Taken from the clamped whole pixels, not from the view, so these bounds are the exact ground
    // area of the grid that is read. VisibleCells and PrepareRowMaps rely on this to turn
    // coordinates into cells.
    PixelWindowToBand(c, c0, c1, r0, r1, m_dReadMinX[c], m_dReadMaxX[c], m_dReadMinY[c], m_dReadMaxY[c]);
    double ow = m_dReadMaxX[c] - m_dReadMinX[c], oh = m_dReadMaxY[c] - m_dReadMinY[c];
    if (!direct) {
        double ox0, ox1, oy0, oy1;
        BandWindowToOutput(c, m_dReadMinX[c], m_dReadMaxX[c], m_dReadMinY[c], m_dReadMaxY[c], ox0, ox1, oy0, oy1);
        ow = ox1 - ox0, oh = oy1 - oy0;
    }
    // The share of the view that the read window covers, in output pixels: a view 1000 wide drawn
    // on 500 pixels, with a read window 400 wide, gives 400 / 1000 * 500 = 200.
    const double fw = ow / (vx1 - vx0) * width, fh = oh / (vy1 - vy0) * height;
    // A view of zero width makes fw infinite or NaN, which gives 0. The clamp keeps the conversion
    // within the range of int.
    w = std::isfinite(fw) ? int(std::clamp(fw, -2.0e9, 2.0e9)) : 0;
    h = std::isfinite(fh) ? int(std::clamp(fh, -2.0e9, 2.0e9)) : 0;
    return true;
}

// Fills the grid of each visible channel and, where asked, its window statistics. A channel
// outside the view is no error: its grid is freed, and later steps skip it through IsValid. A
// failed read returns false at once, leaving the remaining channels unprocessed.
bool XDMComposite::ReadChannelWindows(int width, int height)
{
    // A rotated view's corners may come inverted: the sizes count by their
    // absolute values and the overlaps by the sorted window.
    const double vx0 = std::min(m_dViewMinX, m_dViewMaxX), vx1 = std::max(m_dViewMinX, m_dViewMaxX);
    const double vy0 = std::min(m_dViewMinY, m_dViewMaxY), vy1 = std::max(m_dViewMinY, m_dViewMaxY);
    for (int c = 0; c < kChannels; ++c) {
        XDMBand* band = m_pBand[c];
        if (!band || m_bHidden[c])
            continue;
        int c0, c1, r0, r1, w, h;
        if (!ChannelPixelWindow(c, vx0, vx1, vy0, vy1, width, height, c0, c1, r0, r1, w, h)) {
            m_Grid[c].Free();
            continue;
        }
        int level = band->GetLevelForWindow(c0, c1, r0, r1, w, h);
        if (level < m_nMinLevel)
            level = m_nMinLevel;
        if (!band->ReadSubset(&m_Grid[c], level, c0, c1, r0, r1))
            return false;
        // Gain comes before the statistics, so window minimum, maximum and histogram, and the cuts
        // derived from them, are in gained units like the cells themselves.
        if (m_bApplyGain)
            ApplyGain(c);
        // Only mode 1 computes here. AutoStretch takes every nonzero mode as window statistics, so
        // with another nonzero mode it works from the numbers already stored.
        if (m_nWindowStats[c] == 1) {
            ComputeWindowStatistics(c);
            // The histogram costs a second pass over the cells, so it is made just for the range
            // methods and stretches that read it. It must follow ComputeWindowStatistics, which
            // marks the histogram as absent.
            if (m_nRangeMethod[c] == XDMCOMP_RANGE_98 || m_nRangeMethod[c] == XDMCOMP_RANGE_95 ||
                m_nStretchType[c] == XSTRETCH_EQUALIZE || m_nStretchType[c] == XSTRETCH_NORMAL)
                ComputeWindowHistogram(c);
        }
    }
    return true;
}

void XDMComposite::ApplyGain(int channel)
{
    XGrid& g = m_Grid[channel];
    if (!g.IsValid())
        return;
    const tagXDMGain& gain = m_Gain[channel];
    switch (g.GetDataType()) {
    case UINT08: GainCells<uint8_t>(g, gain, UINT08); break;
    case SINT08: GainCells<int8_t>(g, gain, SINT08); break;
    case UINT16: GainCells<uint16_t>(g, gain, UINT16); break;
    case SINT16: GainCells<int16_t>(g, gain, SINT16); break;
    case UINT32: GainCells<uint32_t>(g, gain, UINT32); break;
    case SINT32: GainCells<int32_t>(g, gain, SINT32); break;
    case UINT64: GainCells<uint64_t>(g, gain, UINT64); break;
    case SINT64: GainCells<int64_t>(g, gain, SINT64); break;
    case REAL32: GainCells<float>(g, gain, REAL32); break;
    case REAL64: GainCells<double>(g, gain, REAL64); break;
    default: break;
    }
}

// Converts the view to cell indices of the channel's grid, using the m_dRead* bounds that
// ChannelPixelWindow stored. True means the windows touch or overlap; it doesn't promise c0 <= c1
// or r0 <= r1.
bool XDMComposite::VisibleCells(int channel, int& c0, int& c1, int& r0, int& r1) const
{
    const XGrid& g = m_Grid[channel];
    double wx0 = m_dViewMinX, wx1 = m_dViewMaxX, wy0 = m_dViewMinY, wy1 = m_dViewMaxY;
    if (!m_OutToBand[channel].IsUnchanged()) {
        const double x0 = std::min(wx0, wx1), x1 = std::max(wx0, wx1);
        const double y0 = std::min(wy0, wy1), y1 = std::max(wy0, wy1);
        OutputWindowToBand(channel, x0, x1, y0, y1, wx0, wx1, wy0, wy1);
    }
    const double rx0 = m_dReadMinX[channel], rx1 = m_dReadMaxX[channel];
    const double ry0 = m_dReadMinY[channel], ry1 = m_dReadMaxY[channel];
    if (!Overlap(std::min(wx0, wx1), std::max(wx0, wx1), std::min(wy0, wy1), std::max(wy0, wy1), rx0, rx1, ry0, ry1))
        return false;
    const int cols = g.GetCSize(), rows = g.GetRSize();
    c0 = XInterpolateRound(rx0, rx1, 0, cols, wx0);
    c1 = XInterpolateRound(rx0, rx1, 0, cols, wx1);
    // Row 0 lies at the top, at ry1, so the y bounds are passed in reverse and the upper view edge
    // wy1 gives the first row.
    r0 = XInterpolateRound(ry1, ry0, 0, rows, wy1);
    r1 = XInterpolateRound(ry1, ry0, 0, rows, wy0);
    c0 = std::max(c0, 0);
    c1 = std::min(c1, cols - 1);
    r0 = std::max(r0, 0);
    r1 = std::min(r1, rows - 1);
    return true;
}

// Resets the results first, so a channel with no grid or no visible cells doesn't keep the
// minimum, maximum, mean and deviation of an earlier view.
void XDMComposite::ComputeWindowStatistics(int channel)
{
    m_dWinMin[channel] = NAN_REAL64;
    m_dWinMax[channel] = -NAN_REAL64;
    m_dWinMean[channel] = m_dWinStdDev[channel] = NAN_REAL64;
    m_nWinHist[channel][0] = kNotComputed;
    const XGrid& g = m_Grid[channel];
    int c0, c1, r0, r1;
    if (!g.IsValid() || !VisibleCells(channel, c0, c1, r0, r1))
        return;
    // A view that starts exactly on the right edge of the read window gives c0 = cols, while c1
    // was clamped to cols - 1. Raising c1 to c0 before both are limited leaves one column to
    // count.
    c1 = std::max(c1, c0);
    r1 = std::max(r1, r0);
    // A window past the last column (row) counts that column (row): the
    // grid's statistics would count nothing there.
    c0 = std::min(c0, g.GetCSize() - 1), c1 = std::min(c1, g.GetCSize() - 1);
    r0 = std::min(r0, g.GetRSize() - 1), r1 = std::min(r1, g.GetRSize() - 1);
    uint64_t n = 0;
    double mn, mx, mean, sd;
    XGrid::CalcStatistics(mn, mx, &g, n, mean, sd, nullptr, r0, r1, c0, c1, m_dNoData[channel]);
    m_nWinCount[channel] = n;
    m_dWinMin[channel] = mn;
    m_dWinMax[channel] = mx;
    m_dWinMean[channel] = mean;
    m_dWinStdDev[channel] = sd;
}

// Shares the cell window and no-data value of ComputeWindowStatistics but keeps just the bins. If
// the calculation fails, bin 0 is marked again so that partly filled bins aren't used.
void XDMComposite::ComputeWindowHistogram(int channel)
{
    m_nWinHist[channel][0] = kNotComputed;
    const XGrid& g = m_Grid[channel];
    int c0, c1, r0, r1;
    if (!g.IsValid() || !VisibleCells(channel, c0, c1, r0, r1))
        return;
    std::memset(m_nWinHist[channel], 0, sizeof(m_nWinHist[channel]));
    uint64_t n = 0;
    double mn, mx, mean, sd;
    if (!XGrid::CalcStatistics(mn, mx, &g, n, mean, sd, m_nWinHist[channel], r0, r1, c0, c1, m_dNoData[channel]))
        m_nWinHist[channel][0] = kNotComputed;
}

// Derives the cuts of each visible channel from its range method and rebuilds the cut table when
// they change. Window mode needs ReadChannelWindows to have run first; otherwise the band's stored
// statistics are used.
void XDMComposite::AutoStretch()
{
    for (int c = 0; c < kChannels; ++c) {
        XDMBand* band = m_pBand[c];
        if (!band || m_bHidden[c])
            continue;
        const int type = band->GetDataType();
        double lo = 0, hi = 0, spanLo = 0, spanHi = 0;
        const bool fixed = FixedSpan(type, spanLo, spanHi);
        const bool window = m_nWindowStats[c] != 0;
        if (window) {
            if (!m_Grid[c].IsValid())
                continue;
            // The span tells the range functions which values the 256 bins cover. The 8-bit types
            // keep their fixed span; the others use the minimum and maximum.
            if (!fixed)
                spanLo = m_dWinMin[c], spanHi = m_dWinMax[c];
            switch (m_nRangeMethod[c]) {
            case XDMCOMP_RANGE_NONE:
            case XDMCOMP_RANGE_MINMAX: lo = m_dWinMin[c], hi = m_dWinMax[c]; break;
            case XDMCOMP_RANGE_98:
                Xfn::CalcStretchRange98(m_nWinHist[c], lo, hi, spanLo, spanHi, m_dWinMean[c], m_dWinStdDev[c]);
                break;
            case XDMCOMP_RANGE_95:
                Xfn::CalcStretchRange95(m_nWinHist[c], lo, hi, spanLo, spanHi, m_dWinMean[c], m_dWinStdDev[c]);
                break;
            // A method that isn't handled leaves the channel's current cuts and table alone. With
            // band statistics this includes XDMCOMP_RANGE_NONE, which in window mode acts as
            // minimum to maximum.
            default: continue;
            }
        } else {
            double mn, mx, mean, sd;
            band->GetStatistics(mn, mx, mean, sd);
            if (!fixed)
                spanLo = mn, spanHi = mx;
            uint64_t hist[256];
            const int64_t* bh = band->GetHistogram();
            for (int i = 0; i < 256; ++i)
                hist[i] = uint64_t(bh[i]);
            switch (m_nRangeMethod[c]) {
            case XDMCOMP_RANGE_MINMAX: lo = mn, hi = mx; break;
            case XDMCOMP_RANGE_98: Xfn::CalcStretchRange98(hist, lo, hi, spanLo, spanHi, mean, sd); break;
            case XDMCOMP_RANGE_95: Xfn::CalcStretchRange95(hist, lo, hi, spanLo, spanHi, mean, sd); break;
            default: continue;
            }
        }
        if (lo > hi)
            lo = 0.0, hi = 255.0;
        // Unchanged cuts save a refill of up to 65536 entries. In window mode the table may still
        // be absent, for instance after a failed allocation, so it is built then.
        if (lo == m_dCutMin[c] && hi == m_dCutMax[c]) {
            if (window && (!m_CutTable[c].data || m_CutTable[c].size == 0))
                BuildCutTable(c);
            continue;
        }
        m_dCutMin[c] = lo;
        m_dCutMax[c] = hi;
        BuildCutTable(c);
    }
}

namespace {

/// Entry for value v: 0 below the cut, 255 above; equal ends give 255 from the
/// cut on (the scale is infinite there).
inline uint8_t CutEntry(double v, double lo, double hi, double scale, double offset) noexcept
{
    if (v < lo)
        return 0;
    // Equal ends must be caught before the formula, where an infinite scale would yield NaN or
    // infinity.
    if (v > hi || lo == hi)
        return 255;
    // With cuts 50..150 the scale is 2.55 and the offset -127.5, so a value of 100 gives about
    // 127.5, stored as 127.
    const double s = v * scale + offset;
    return static_cast<uint8_t>(std::clamp(s, 0.0, 255.0));
}

}  // namespace

// Makes a table with one output byte for each possible value of an 8-bit or 16-bit band. Other
// types have too many values for that: they lose any table and get a scale and offset instead.
void XDMComposite::BuildCutTable(int channel)
{
    XDMBand* band = m_pBand[channel];
    if (!band)
        return;
    const double lo = m_dCutMin[channel], hi = m_dCutMax[channel];
    const double scale = 255.0 / (hi - lo), offset = -scale * lo;
    tagXDMCutTable& t = m_CutTable[channel];
    const int type = band->GetDataType();
    // Entry i stands for the value i + base, so signed types start at their lowest value: for
    // SINT16, entry 0 is -32768 and entry 32768 is 0.
    int need = 0, base = 0;
    switch (type) {
    case UINT08: need = 256; break;
    case SINT08: need = 256, base = -128; break;
    case UINT16: need = 65536; break;
    case SINT16: need = 65536, base = -32768; break;
    default:
        if (t.capacity > 0)
            delete[] t.data;
        t = {};
        m_dCutScale[channel] = scale;
        m_dCutOffset[channel] = offset;
        return;
    }
    // Capacity counts owned bytes. Zero capacity with a positive size marks memory that belongs
    // elsewhere: it is refilled in place if large enough, otherwise dropped without delete[].
    const bool borrowed = t.capacity == 0 && t.size > 0;
    if (!t.data || (borrowed ? t.size < need : t.capacity < need)) {
        if (t.capacity > 0)
            delete[] t.data;
        // Cleared before the allocation, so a failure leaves an empty table and not a pointer to
        // freed memory.
        t = {};
        BYTE* p = NewArray<BYTE>(size_t(need), ALLOC_CUT_TABLE, channel);
        if (!p)
            return;  // the channel has no table and is not drawn
        t.data = p;
        t.capacity = need;
    }
    t.size = need;
    if (std::isnan(lo) || std::isnan(hi)) {
        std::memset(t.data, 0, size_t(need));
        return;  // never drawn: the kernels refuse a NaN cut
    }
    // When the cuts equal the full 8-bit range, the index is already the result: for SINT08, -128
    // sits at entry 0 and 127 at entry 255.
    const bool identity = (type == UINT08 && lo == 0.0 && hi == 255.0) || (type == SINT08 && lo == -128.0 && hi == 127.0);
    for (int i = 0; i < need; ++i)
        t.data[i] = identity ? static_cast<BYTE>(i) : CutEntry(double(i + base), lo, hi, scale, offset);
}

// Builds the table that maps bytes after the cut to output bytes. It begins as the identity, so
// each early return leaves the channel unstretched. Equalize and normal also depend on the current
// cuts and histogram, so those must be set beforehand.
void XDMComposite::RebuildLUT(int channel)
{
    uint8_t* lut = m_StretchLUT[channel];
    for (int i = 0; i < 256; ++i)
        lut[i] = static_cast<uint8_t>(i);
    XDMBand* band = m_pBand[channel];
    if (!band)
        return;
    const int type = m_nStretchType[channel];
    const uint8_t low = m_byOutLow[channel], high = m_byOutHigh[channel];
    switch (type) {
    case XSTRETCH_CONTROL_POINTS:
        MakeStretchLUT(type, lut, low, high, &m_ControlPoints[channel], nullptr);
        return;
    case XSTRETCH_GAMMA:
        MakeGammaLUT(m_dGamma[channel], lut);
        return;
    case XSTRETCH_EQUALIZE:
    case XSTRETCH_NORMAL: break;
    default:
        MakeStretchLUT(type, lut, low, high, nullptr, nullptr);
        return;
    }
    double bmin, bmax, bmean, bsd;
    band->GetStatistics(bmin, bmax, bmean, bsd);
    uint64_t src[256];
    double mn, mx;
    // Without band statistics, marked by the NAN_REAL64 mean, the window histogram is the fallback
    // even when window mode is off.
    if (m_nWindowStats[channel] == 1 || bmean == NAN_REAL64) {
        if (m_nWinHist[channel][0] == kNotComputed)
            return;  // no window histogram to stretch by
        std::memcpy(src, m_nWinHist[channel], sizeof(src));
        mn = m_dWinMin[channel], mx = m_dWinMax[channel];
    } else {
        const int64_t* bh = band->GetHistogram();
        for (int i = 0; i < 256; ++i)
            src[i] = uint64_t(bh[i]);
        mn = bmin, mx = bmax;
    }
    // The result is ignored on purpose: mn and mx are replaced for the 8-bit types and stay as
    // they are for the others.
    FixedSpan(band->GetDataType(), mn, mx);
    if (mn == mx)
        return;
    // The histogram covers mn..mx, but the bytes to be stretched cover just the cuts. These are
    // the bins at the two cuts; with mn..mx = 0..255 and cuts 50..150 they are 50 and 150.
    const int b0 = std::max(XInterpolateRound(mn, mx, 0, 255, m_dCutMin[channel]), 0);
    const int b1 = std::min(XInterpolateRound(mn, mx, 0, 255, m_dCutMax[channel]), 255);
    if (b0 >= b1)
        return;
    if (b0 == 0 && b1 == 255) {
        MakeStretchLUT(type, lut, low, high, nullptr, src);
        return;
    }
    // Spreads the bins between the cuts over 0..255, so that bin 50 moves to 0 and bin 150 to 255
    // in that example. Fewer than 256 bins are stretched, so no two share a target and plain
    // assignment loses no counts; the gaps stay 0.
    uint64_t spread[256] = {};
    for (int i = b0; i <= b1; ++i)
        spread[XInterpolateRound(b0, b1, 0, 255, i)] = src[i];
    MakeStretchLUT(type, lut, low, high, nullptr, spread);
}

// Prepares, per visible channel, the fractional grid column of each output column and the grid row
// of each output row. Bit c of the result is set when channel c lacked memory, so a failure on
// channels 0 and 2 returns 5.
uint32_t XDMComposite::PrepareRowMaps(int width, int height)
{
    uint32_t failed = 0;
    for (int c = 0; c < kChannels; ++c) {
        if (m_bHidden[c])
            continue;
        if (!m_pColMap[c] || m_nColMapSize[c] < width) {
            delete[] m_pColMap[c];
            m_pColMap[c] = NewArray<double>(size_t(std::max(width, 1)), ALLOC_COL_MAP, c);
        }
        if (!m_pRowMap[c] || m_nRowMapSize[c] < height) {
            delete[] m_pRowMap[c];
            m_pRowMap[c] = NewArray<double>(size_t(std::max(height, 1)), ALLOC_ROW_MAP, c);
        }
        // Both maps are needed together, so if one is missing the other is released too and the
        // sizes are zeroed, which makes the next call allocate afresh.
        if (!m_pColMap[c] || !m_pRowMap[c]) {
            // The channel is left out of this render.
            delete[] m_pColMap[c];
            delete[] m_pRowMap[c];
            m_pColMap[c] = m_pRowMap[c] = nullptr;
            m_nColMapSize[c] = m_nRowMapSize[c] = 0;
            failed |= 1u << c;
            continue;
        }
        m_nColMapSize[c] = width;
        m_nRowMapSize[c] = height;
        const XGrid& g = m_Grid[c];
        // A transformed channel gets its arrays allocated but not filled here, since its column
        // would depend on the output row as well under a general transform.
        if (!m_OutToBand[c].IsUnchanged() || !g.IsValid())
            continue;
        // The view corners are used unsorted, so an inverted view gives a negative step and the
        // maps run backwards.
        const double dx = width < 1 ? 0.0 : (m_dViewMaxX - m_dViewMinX) / width;
        const double dy = height < 1 ? 0.0 : (m_dViewMaxY - m_dViewMinY) / height;
        const double cols = g.GetCSize(), rows = g.GetRSize();
        const double rx0 = m_dReadMinX[c], rx1 = m_dReadMaxX[c], ry0 = m_dReadMinY[c], ry1 = m_dReadMaxY[c];
        // Nearest takes the cell under the output pixel's top-left corner
        // (as gdal_translate does); bilinear samples at the pixel's centre,
        // so that a 1:1 picture is neither shifted nor blurred by half a cell.
        const bool centre = m_bBilinear;
        double x = m_dViewMinX + (centre ? dx / 2 : 0.0);
        for (int i = 0; i < width; ++i, x += dx) {
            // With a read window 0..100 held in 25 columns, x = 10 gives 2.5, halfway across
            // column 2. The right edge gives 25, which is no column and becomes kOutside.
            const double v = rx1 == rx0 ? 0.0 : cols * (x - rx0) / (rx1 - rx0);
            m_pColMap[c][i] = v >= 0.0 && v < cols ? v : kOutside;
        }
        // Output row j spans y from viewMinY + j dy to viewMinY + (j + 1) dy.
        // Nearest samples its top edge, as the left edge of a column: the row
        // coordinate grows downwards, so the bottom edge would truncate to
        // the band row below the output row (a 1:1 picture one row off, its
        // bottom row never drawn). Bilinear samples the centre.
        double y = m_dViewMinY + (centre ? dy / 2 : dy);
        for (int j = 0; j < height; ++j, y += dy) {
            // Rows count down from ry1. With ry0..ry1 = 0..100, 25 rows and dy = 2, output row 0
            // in nearest mode has y = 2 and gives 24.5, in the bottom grid row 24.
            const double v = ry1 == ry0 ? rows : rows - rows * (y - ry0) / (ry1 - ry0);
            m_pRowMap[c][j] = v >= 0.0 && v < rows ? v : kOutside;
        }
    }
    return failed;
}

}  // namespace Veltrane::QOV::RS
