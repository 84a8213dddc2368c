// Pixel drawing of the drawing layer: lines, rectangle fills, single pixels.

#include "platform/gdi/PlatformGdi.h"

#include "platform/gdi/PlatformGdiImpl.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace Veltrane::QOV::Platform {

namespace {

/// The surface of a context that may be drawn on, or null.
tagBitmapObject* Surface(const tagDCObject& dc) noexcept
{
    tagBitmapObject* bm = dc.pBitmap;
    return (bm != nullptr && !bm->hdr.bStock && bm->pBits) ? bm : nullptr;
}

double DashTotal(const std::vector<double>& dashes) noexcept
{
    double total = 0;
    for (double d : dashes)
        total += d;
    return total;
}

/// True when position `pos` of a dash sequence lies in a dash (not a gap).
/// An empty sequence is solid; an odd count repeats with on and off swapped,
/// so dashes and gaps keep alternating.
bool DashOn(const std::vector<double>& dashes, double total, double pos) noexcept
{
    if (dashes.empty() || total <= 0)
        return true;
    const size_t n = dashes.size();
    const double period = (n % 2 == 1) ? 2 * total : total;
    double off = std::fmod(pos, period);
    if (off < 0)
        off += period;
    for (size_t i = 0; i < 2 * n; ++i) {
        const double len = dashes[i % n];
        if (off < len)
            return i % 2 == 0;
        off -= len;
    }
    return false;
}

/// One-pixel line from a to b without b: the Bresenham pixels in closed form,
/// so only the steps that fall inside the surface are visited.
void DrawThin(tagDCObject& dc, tagBitmapObject& bm, const tagPenObject& pen, POINT a, POINT b)
{
    const int64_t dx = static_cast<int64_t>(b.x) - a.x;
    const int64_t dy = static_cast<int64_t>(b.y) - a.y;
    const int64_t adx = std::llabs(dx);
    const int64_t ady = std::llabs(dy);
    const bool xMajor = adx >= ady;
    const int64_t nMajor = xMajor ? adx : ady;
    const int64_t nMinor = xMajor ? ady : adx;
    if (nMajor == 0)
        return;
    const int64_t sMajor = (xMajor ? dx : dy) < 0 ? -1 : 1;
    const int64_t sMinor = (xMajor ? dy : dx) < 0 ? -1 : 1;
    const int64_t major0 = xMajor ? a.x : a.y;
    const int64_t minor0 = xMajor ? a.y : a.x;
    const int64_t majorSize = xMajor ? bm.nWidth : bm.nHeight;
    const int64_t minorSize = xMajor ? bm.nHeight : bm.nWidth;

    // Steps i in [0, nMajor) whose major coordinate lies on the surface.
    int64_t iFirst = 0;
    int64_t iLast = nMajor - 1;
    if (sMajor > 0) {
        iFirst = std::max<int64_t>(iFirst, -major0);
        iLast = std::min<int64_t>(iLast, majorSize - 1 - major0);
    } else {
        iFirst = std::max<int64_t>(iFirst, major0 - (majorSize - 1));
        iLast = std::min<int64_t>(iLast, major0);
    }

    const double total = DashTotal(pen.dashes);
    const bool bOpaqueGaps = !pen.bGeometric && dc.nBkMode == OPAQUE && !pen.dashes.empty();
    const uint32_t penPixel = PixelFromColor(pen.crColor);
    const uint32_t bkPixel = PixelFromColor(dc.crBk);
    for (int64_t i = iFirst; i <= iLast; ++i) {
        // Minor offset: i * nMinor / nMajor rounded, a tie towards the start.
        const __int128 num = static_cast<__int128>(2) * i * nMinor + nMajor - 1;
        const int64_t off = static_cast<int64_t>(num / (2 * static_cast<__int128>(nMajor)));
        const int64_t minor = minor0 + sMinor * off;
        if (minor < 0 || minor >= minorSize)
            continue;
        const int64_t major = major0 + sMajor * i;
        const bool on = DashOn(pen.dashes, total, dc.dStylePos + static_cast<double>(i));
        if (!on && !bOpaqueGaps)
            continue;
        const int32_t x = static_cast<int32_t>(xMajor ? major : minor);
        const int32_t y = static_cast<int32_t>(xMajor ? minor : major);
        uint32_t* p = bm.PixelAt(x, y);
        *p = ApplyRop2(dc.nRop2, *p, on ? penPixel : bkPixel);
    }
    dc.dStylePos += static_cast<double>(nMajor);
}

/// Whether a point at (t along, d across) of a segment of length len lies in
/// the stroke, given the dashes starting at style position s0.
struct tagStroke {
    double len;
    double half;  ///< half the width
    uint32_t cap;
    const std::vector<double>* dashes;
    double total;
    double s0;

    bool InPiece(double t, double d, double a, double b) const noexcept
    {
        if (cap == PS_ENDCAP_ROUND) {
            const double c = std::clamp(t, a, b);
            return (t - c) * (t - c) + d * d < half * half;
        }
        const double ext = cap == PS_ENDCAP_SQUARE ? half : 0;
        return t >= a - ext && t < b + ext && d >= -half && d < half;
    }

    bool Contains(double t, double d) const noexcept
    {
        if (d < -half || d >= half)
            return false;
        if (dashes->empty())
            return InPiece(t, d, 0, len);
        const double ext = cap == PS_ENDCAP_FLAT ? 0 : half;
        const double lo = std::max(0.0, t - ext);
        const double hi = std::min(len, t + ext);
        if (lo > hi)
            return false;
        if (hi - lo >= total)  // the window holds a whole period: the caps close every gap
            return true;
        // Walk the dashes from the window's start to its end.
        const size_t n = dashes->size();
        const size_t period = (n % 2 == 1) ? 2 * n : n;
        const double periodLen = (n % 2 == 1) ? 2 * total : total;
        double off = std::fmod(s0 + lo, periodLen);
        if (off < 0)
            off += periodLen;
        double start = lo - off;  // where the period holding lo begins, along the segment
        // The window is shorter than a period, so two periods cover it.
        for (size_t k = 0; start <= hi && k < 2 * period; ++k) {
            const double end = start + (*dashes)[k % n];
            if (k % 2 == 0 && end >= lo) {
                const double a = std::max(start, 0.0);
                const double b = std::min(end, len);
                if (a <= b && InPiece(t, d, a, b))
                    return true;
            }
            start = end;
        }
        return false;
    }
};

/// A geometric line wider than one pixel: every pixel whose centre lies in
/// the stroke, once.
void DrawWide(tagDCObject& dc, tagBitmapObject& bm, const tagPenObject& pen, POINT a, POINT b)
{
    const double x0 = a.x;
    const double y0 = a.y;
    const double dx = static_cast<double>(b.x) - x0;
    const double dy = static_cast<double>(b.y) - y0;
    const double len = std::hypot(dx, dy);
    if (len == 0)
        return;
    const double ux = dx / len;
    const double uy = dy / len;
    const tagStroke stroke{len, pen.nWidth / 2.0, pen.nEndCap, &pen.dashes, DashTotal(pen.dashes), dc.dStylePos};
    const double reach = stroke.half + 1;
    const double minX = std::max(0.0, std::floor(std::min(x0, x0 + dx) - reach));
    const double maxX = std::min(bm.nWidth - 1.0, std::ceil(std::max(x0, x0 + dx) + reach));
    const double minY = std::max(0.0, std::floor(std::min(y0, y0 + dy) - reach));
    const double maxY = std::min(bm.nHeight - 1.0, std::ceil(std::max(y0, y0 + dy) + reach));
    const uint32_t penPixel = PixelFromColor(pen.crColor);
    for (double py = minY; py <= maxY; ++py) {
        for (double px = minX; px <= maxX; ++px) {
            const double cx = px - x0;
            const double cy = py - y0;
            const double t = cx * ux + cy * uy;
            const double d = cy * ux - cx * uy;
            if (!stroke.Contains(t, d))
                continue;
            uint32_t* p = bm.PixelAt(static_cast<int32_t>(px), static_cast<int32_t>(py));
            *p = ApplyRop2(dc.nRop2, *p, penPixel);
        }
    }
    dc.dStylePos += len;
}

}  // namespace

bool LineTo(HDC hdc, int x, int y)
{
    tagDCObject* dc = FindDC(hdc);
    if (dc == nullptr)
        return false;
    const POINT from = dc->ptCurrent;
    const POINT to{x, y};
    dc->ptCurrent = to;
    tagBitmapObject* bm = Surface(*dc);
    const tagPenObject* pen = dc->pPen;
    if (bm == nullptr || pen == nullptr || pen->nDash == PS_NULL)
        return true;
    if (pen->nWidth <= 1)
        DrawThin(*dc, *bm, *pen, from, to);
    else
        DrawWide(*dc, *bm, *pen, from, to);
    return true;
}

bool FillRect(HDC hdc, const RECT* pRect, HBRUSH hBrush)
{
    tagDCObject* dc = FindDC(hdc);
    if (dc == nullptr || !XGdiTable::Get().IsLive(hBrush, OBJ_BRUSH) || pRect == nullptr)
        return false;
    const tagBrushObject* brush = BrushOf(hBrush);
    tagBitmapObject* bm = Surface(*dc);
    const LOGBRUSH& lb = brush->info.brush;
    if (bm == nullptr || lb.lbStyle == BS_NULL)
        return true;
    const int32_t x0 = std::max<int32_t>(pRect->left, 0);
    const int32_t y0 = std::max<int32_t>(pRect->top, 0);
    const int32_t x1 = std::min<int32_t>(pRect->right, bm->nWidth);
    const int32_t y1 = std::min<int32_t>(pRect->bottom, bm->nHeight);
    uint8_t hatch[8] = {};
    if (lb.lbStyle == BS_HATCHED)
        (void)GetHatchPattern(static_cast<int>(lb.lbHatch), hatch);
    const tagXBrushInfo& info = brush->info;
    for (int32_t y = y0; y < y1; ++y) {
        for (int32_t x = x0; x < x1; ++x) {
            COLORREF c = lb.lbColor;
            if (lb.lbStyle == BS_HATCHED) {
                if ((hatch[y & 7] & (0x80u >> (x & 7))) == 0) {
                    if (dc->nBkMode != OPAQUE)
                        continue;
                    c = dc->crBk;
                }
            } else if (lb.lbStyle == BS_DIBPATTERNPT) {
                const size_t px = static_cast<size_t>(x % info.nPatternWidth);
                const size_t py = static_cast<size_t>(y % info.nPatternHeight);
                c = info.pattern[py * static_cast<size_t>(info.nPatternWidth) + px];
            }
            *bm->PixelAt(x, y) = PixelFromColor(c);
        }
    }
    return true;
}

COLORREF GetPixel(HDC hdc, int x, int y)
{
    tagDCObject* dc = FindDC(hdc);
    tagBitmapObject* bm = dc != nullptr ? Surface(*dc) : nullptr;
    if (bm == nullptr || x < 0 || y < 0 || x >= bm->nWidth || y >= bm->nHeight)
        return CLR_INVALID;
    return ColorFromPixel(*bm->PixelAt(x, y));
}

COLORREF SetPixel(HDC hdc, int x, int y, COLORREF crColor)
{
    tagDCObject* dc = FindDC(hdc);
    tagBitmapObject* bm = dc != nullptr ? Surface(*dc) : nullptr;
    if (bm == nullptr || x < 0 || y < 0 || x >= bm->nWidth || y >= bm->nHeight)
        return CLR_INVALID;
    *bm->PixelAt(x, y) = PixelFromColor(crColor);
    return ColorFromPixel(PixelFromColor(crColor));
}

}  // namespace Veltrane::QOV::Platform
