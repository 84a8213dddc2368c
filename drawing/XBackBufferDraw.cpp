// What the back buffer draws: the pen, brush and font of its styles, lines,
// points, polygons, stipple fills and bitmaps in world coordinates (the raster
// paths they end in are in XBackBufferRaster.cpp).
#include "drawing/XBackBuffer.h"
#include "drawing/XBackBufferRasterImpl.h"

#include "platform/gdi/PlatformGdiBlit.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace Veltrane::QOV {

using namespace Platform;
using BackBufferRaster::Ceil4;

namespace {

// The polygon methods compare these with GetStyle(): hollow leaves the interior alone, stipple is
// set pixel by pixel in StippleFill, and other styles are filled by GDI with the selected brush.
constexpr int kFillHollow = 1;
constexpr int kFillStipple = 8;

// Replaces the object selected into dc by h and deletes the old one of ours.
template <class H>
void Swap(HDC dc, H& mine, H h)
{
    // A null handle means the creation failed; the previous object then stays both selected and
    // owned, so the context keeps a usable one.
    if (!h)
        return;
    // The new object goes in before the old one is deleted, because GDI objects must not be
    // deleted while selected into a context.
    if (dc)
        SelectObject(dc, h);
    if (mine)
        DeleteObject(mine);
    mine = h;
}

}  // namespace

POINT XBackBuffer::ToDevicePoint(double x, double y) const noexcept
{
    WorldToDevice(x, y);
    return {XRoundToInt(x), XRoundToInt(y)};
}

void XBackBuffer::ReplacePen()
{
    double w = m_dLineWidth, h = 0;
    if (m_bWorldUnits)
        WorldToDeviceSize(w, h);
    HPEN pen = nullptr;
    m_lineStyle.CreateGdiPen(m_crColor, XTruncToInt(w), &pen);  // NaN and far sizes saturate
    Swap(m_hDC, m_hPen, pen);
}

void XBackBuffer::ReplaceBrush()
{
    HBRUSH brush = nullptr;
    m_fillStyle.CreateGdiBrush(&brush, m_crFillFore, m_crFillBack);
    Swap(m_hDC, m_hBrush, brush);
}

void XBackBuffer::SetLineStyle(const XLineStyle& style, bool bWorldUnits, double width, COLORREF colour)
{
    m_lineStyle = style;
    m_bWorldUnits = bWorldUnits;
    m_dLineWidth = width;
    m_crColor = colour;
    ReplacePen();
}

void XBackBuffer::SetFillStyle(const XFillStyle& style, COLORREF fore, COLORREF back)
{
    m_fillStyle = style;
    m_crFillFore = fore;
    m_crFillBack = back;
    ReplaceBrush();
}

void XBackBuffer::SetTextStyle(XTextStyle& style, bool bWorldUnits, double size, COLORREF colour)
{
    double w = size, h = 0;
    if (bWorldUnits)
        WorldToDeviceSize(w, h);
    HFONT font = nullptr;
    style.CreateGdiFont(XTruncToInt(w), &font);  // saturated; 0 becomes 1 there
    Swap(m_hDC, m_hFont, font);
    // Copied only after CreateGdiFont has written the height and escapement into the caller's
    // style, so that DrawText later measures with the font that is really selected.
    m_textStyle = style;
    m_dTextSize = size;
    m_bWorldUnits = bWorldUnits;
    // Text and pen share m_crColor, so a new text colour also rebuilds the pen.
    SetColor(colour);
}

void XBackBuffer::SetColor(COLORREF colour)
{
    m_crColor = colour;
    ReplacePen();
}

void XBackBuffer::SetFillForeColor(COLORREF colour)
{
    m_crFillFore = colour;
    ReplaceBrush();
}

void XBackBuffer::SetFillBackColor(COLORREF colour)
{
    m_crFillBack = colour;
    ReplaceBrush();
}

void XBackBuffer::SetPolyFillMode(int nMode)
{
    // The qualification is needed: inside the class the plain name finds this member, not the GDI
    // function.
    if (m_hDC)
        Platform::SetPolyFillMode(m_hDC, nMode);
}

void XBackBuffer::DrawLine(double x0, double y0, double x1, double y1)
{
    const POINT a = ToDevicePoint(x0, y0), b = ToDevicePoint(x1, y1);
    MoveToEx(m_hDC, a.x, a.y, nullptr);
    LineTo(m_hDC, b.x, b.y);
}

void XBackBuffer::DrawLine(const XVertex2<double>& a, const XVertex2<double>& b)
{
    DrawLine(a.x, a.y, b.x, b.y);
}

void XBackBuffer::DrawLine(const XVertex3<double>& a, const XVertex3<double>& b)
{
    DrawLine(a.x, a.y, b.x, b.y);
}

template <class Get>
void XBackBuffer::DrawPolylineImpl(Get get, int n)
{
    if (n < 1 || !m_hDC)
        return;
    std::vector<POINT> pts(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        const auto [x, y] = get(i);
        pts[i] = ToDevicePoint(x, y);
    }
    // A polyline needs two points, so a single one only moves the current position and draws
    // nothing.
    if (n == 1) {
        MoveToEx(m_hDC, pts[0].x, pts[0].y, nullptr);
        return;
    }
    Polyline(m_hDC, pts.data(), n);
}

template <class Get>
void XBackBuffer::DrawPointsImpl(Get get, int n)
{
    for (int i = 0; i < n; ++i) {
        const auto [x, y] = get(i);
        const POINT p = ToDevicePoint(x, y);
        MoveToEx(m_hDC, p.x, p.y, nullptr);
        // LineTo leaves out its end point, so with a one-pixel pen this diagonal step lights just
        // the pixel at p.
        LineTo(m_hDC, p.x + 1, p.y + 1);
    }
}

void XBackBuffer::StippleFill(HRGN hRgn, const double* pExtent)
{
    // Without an extent there is no stipple, but the callers still draw the outline.
    if (!hRgn || !pExtent)
        return;
    // World y grows north, so the top-left corner takes ymax (index 3) and the bottom-right one
    // ymin (index 1).
    double lx = pExtent[0], ty = pExtent[3], rx = pExtent[2], by = pExtent[1];
    WorldToDevice(lx, ty);
    WorldToDevice(rx, by);
    // The corners are truncated, not rounded (in range first, so that the
    // conversion is defined).
    auto trunc = [](double v, int hi) {
        return std::isnan(v) ? -1 : static_cast<int>(std::clamp(v, -1.0, static_cast<double>(hi)));
    };
    // Clamping to -1 and to the size lets a box off the surface give an empty loop. With a width
    // of 100, a box from 150.7 to 300 gives left 100 and right 99; one from -9 to -5 gives left 0
    // and right -1.
    const int left = std::max(trunc(std::min(lx, rx), m_nWidth), 0);
    const int right = std::min(trunc(std::max(lx, rx), m_nWidth), m_nWidth - 1);
    const int top = std::max(trunc(std::min(ty, by), m_nHeight), 0);
    const int bottom = std::min(trunc(std::max(ty, by), m_nHeight), m_nHeight - 1);
    for (int y = top; y <= bottom; ++y) {
        // The 32 by 32 pattern is anchored at the surface origin and not at the polygon, so the
        // patterns of neighbouring polygons line up.
        const uint32_t row = m_fillStyle.m_dwStipple[y % 32];
        for (int x = left; x <= right; ++x) {
            // The row is read as four bytes in memory order.
            const uint8_t byte = static_cast<uint8_t>(row >> (8 * ((x % 32) / 8)));
            // The highest bit of each byte is the leftmost pixel. For x = 10 the byte is number 1
            // (bits 8 to 15 of the row) and the mask is 0x20, which is bit 13 of the row.
            if (!(byte & (0x80u >> (x % 8))))
                continue;
            // Pixels whose pattern bit is clear are skipped, so what was drawn before shows
            // through; the fill background colour plays no part here.
            if (PtInRegion(hRgn, x, y))
                SetPixel(m_hDC, x, y, m_crFillFore);
        }
    }
}

template <class Get>
void XBackBuffer::DrawPolygonImpl(Get get, int n, const double* pExtent)
{
    if (n < 1 || !m_hDC)
        return;
    std::vector<POINT> pts(static_cast<size_t>(n) + 1);
    for (int i = 0; i < n; ++i) {
        const auto [x, y] = get(i);
        pts[i] = ToDevicePoint(x, y);
    }
    // Polyline does not close a figure itself, so the first point is repeated: a triangle is
    // passed as four points.
    pts[n] = pts[0];
    const int style = m_fillStyle.GetStyle();
    if (style == kFillStipple) {
        HRGN rgn = CreatePolygonRgn(pts.data(), n + 1, ALTERNATE);
        StippleFill(rgn, pExtent);
        if (rgn)
            DeleteObject(rgn);
    } else if (style != kFillHollow) {
        // Between BeginPath and EndPath the polyline is recorded, not drawn. FillPath then paints
        // the interior with the brush and draws no outline.
        BeginPath(m_hDC);
        Polyline(m_hDC, pts.data(), n + 1);
        EndPath(m_hDC);
        FillPath(m_hDC);
    }
    // The outline comes last for every style, so it lies on top of the fill.
    Polyline(m_hDC, pts.data(), n + 1);
}

template <class Get>
void XBackBuffer::DrawPolyPolygonImpl(Get get, const int* counts, int nPolygons, const double* pExtent)
{
    if (!counts || nPolygons < 1 || !m_hDC)
        return;
    // The sum is 64 bits wide so that adding many counts cannot overflow an int. One negative
    // count drops the whole call before anything is drawn.
    int64_t total = 0;
    for (int i = 0; i < nPolygons; ++i) {
        if (counts[i] < 0)
            return;
        total += counts[i];
    }
    std::vector<POINT> pts(static_cast<size_t>(total));
    for (int64_t i = 0; i < total; ++i) {
        const auto [x, y] = get(static_cast<int>(i));
        pts[static_cast<size_t>(i)] = ToDevicePoint(x, y);
    }
    const int style = m_fillStyle.GetStyle();
    if (style != kFillHollow && style != kFillStipple) {
        // PolyPolygon closes, fills and outlines all rings in one call, hence the early return;
        // the code below serves only the hollow and stipple styles.
        PolyPolygon(m_hDC, pts.data(), counts, nPolygons);
        return;
    }
    if (style == kFillStipple) {
        // The region takes the fill mode set in the context, so nested rings leave the same holes
        // as they would with PolyPolygon.
        HRGN rgn = CreatePolyPolygonRgn(pts.data(), counts, nPolygons, GetPolyFillMode(m_hDC));
        StippleFill(rgn, pExtent);
        if (rgn)
            DeleteObject(rgn);
    }
    size_t offset = 0;
    for (int i = 0; i < nPolygons; ++i) {
        // An empty ring has no first point to close with, so it is skipped. The offset still steps
        // through the flat point array: counts of 3 and 4 put the second ring at index 3.
        if (counts[i] > 0) {
            std::vector<POINT> ring(pts.begin() + static_cast<ptrdiff_t>(offset),
                                    pts.begin() + static_cast<ptrdiff_t>(offset + counts[i]));
            ring.push_back(ring.front());
            Polyline(m_hDC, ring.data(), static_cast<int>(ring.size()));
        }
        offset += static_cast<size_t>(counts[i]);
    }
}

namespace {
// Arrays and Points wrap the point forms as a function from index to (x, y), so one template body
// serves them all. They hold the caller's pointers without copying, which is enough because the
// templates finish reading before they return.
auto Arrays(const double* xs, const double* ys)
{
    return [xs, ys](int i) { return std::pair{xs[i], ys[i]}; };
}
template <class V>
auto Points(const V* p)
{
    return [p](int i) { return std::pair{p[i].x, p[i].y}; };
}
}  // namespace

void XBackBuffer::DrawPolyline(const double* xs, const double* ys, int n)
{
    if (xs && ys)
        DrawPolylineImpl(Arrays(xs, ys), n);
}
void XBackBuffer::DrawPolyline(const XVertex2<double>* pts, int n)
{
    if (pts)
        DrawPolylineImpl(Points(pts), n);
}
void XBackBuffer::DrawPolyline(const XVertex3<double>* pts, int n)
{
    if (pts)
        DrawPolylineImpl(Points(pts), n);
}
void XBackBuffer::DrawPoints(const double* xs, const double* ys, int n)
{
    if (xs && ys)
        DrawPointsImpl(Arrays(xs, ys), n);
}
void XBackBuffer::DrawPoints(const XVertex2<double>* pts, int n)
{
    if (pts)
        DrawPointsImpl(Points(pts), n);
}
void XBackBuffer::DrawPoints(const XVertex3<double>* pts, int n)
{
    if (pts)
        DrawPointsImpl(Points(pts), n);
}
void XBackBuffer::DrawPolygon(const double* xs, const double* ys, int n, const double* pExtent)
{
    if (xs && ys)
        DrawPolygonImpl(Arrays(xs, ys), n, pExtent);
}
void XBackBuffer::DrawPolygon(const XVertex2<double>* pts, int n, const double* pExtent)
{
    if (pts)
        DrawPolygonImpl(Points(pts), n, pExtent);
}
void XBackBuffer::DrawPolygon(const XVertex3<double>* pts, int n, const double* pExtent)
{
    if (pts)
        DrawPolygonImpl(Points(pts), n, pExtent);
}
void XBackBuffer::DrawPolyPolygon(const double* xs, const double* ys, const int* counts, int nPolygons,
                                  const double* pExtent)
{
    if (xs && ys)
        DrawPolyPolygonImpl(Arrays(xs, ys), counts, nPolygons, pExtent);
}
void XBackBuffer::DrawPolyPolygon(const XVertex2<double>* pts, const int* counts, int nPolygons, const double* pExtent)
{
    if (pts)
        DrawPolyPolygonImpl(Points(pts), counts, nPolygons, pExtent);
}
void XBackBuffer::DrawPolyPolygon(const XVertex3<double>* pts, const int* counts, int nPolygons, const double* pExtent)
{
    if (pts)
        DrawPolyPolygonImpl(Points(pts), counts, nPolygons, pExtent);
}

bool XBackBuffer::MeasureText(const XTextStyle& style, HDC hdc, const XString& text, double& width, double& height)
{
    width = height = 0;
    // Measuring in a separate memory context leaves the font selected in hdc untouched.
    HDC mem = CreateCompatibleDC(hdc);
    if (!mem)
        return false;
    HFONT font = CreateFontIndirectA(&style.m_lfFont);
    // If the font cannot be made, the text is measured with the memory context's default font
    // instead of failing.
    HGDIOBJ old = font ? SelectObject(mem, font) : nullptr;
    RECT r{0, 0, 0, 0};
    // DT_CALCRECT only computes the rectangle; nothing is drawn.
    DrawTextA(mem, text.c_str(), text.GetLength(), &r, DT_CALCRECT | DT_SINGLELINE);
    width = std::abs(r.right - r.left);
    height = std::abs(r.bottom - r.top);
    // The font has to be deselected before it is deleted below.
    if (old)
        SelectObject(mem, old);
    DeleteDC(mem);
    if (font)
        DeleteObject(font);
    return true;
}

void XBackBuffer::DrawText(const XString& text, double x, double y)
{
    if (!m_hDC)
        return;
    const int oldMode = GetBkMode(m_hDC);
    double pw = 0, ph = 0;
    if (!MeasureText(m_textStyle, m_hDC, text, pw, ph))
        return;
    SetTextColor(m_hDC, m_crColor);
    SetBkMode(m_hDC, TRANSPARENT);
    double W = pw, H = ph;
    // The offsets are worked out in world units, so the pixel size is converted first.
    DeviceToWorldSize(W, H);
    const int a = m_textStyle.m_nAlignment;
    double ox = 0, oy = 0;
    // The later flag of a group wins.
    if (a & 1)
        ox = 0;
    if (a & 2)
        ox = W * 0.5;
    if (a & 4)
        ox = W;
    if (a & 8)
        oy = H;
    if (a & 16)
        oy = H * 0.5;
    if (a & 32)
        oy = 0;
    // This is the text's top-left corner. With W = 40, H = 10 and flags 2 and 8 at (100, 50), ox
    // is 20 and oy is 10, giving (80, 60): the text is centred above the point.
    double ax = x - ox, ay = y + oy;
    const int orientation = m_textStyle.m_lfFont.lfOrientation;
    if (orientation != 0 && (ox != 0 || oy != 0)) {
        // The orientation is in tenths of a degree, counter-clockwise. At 900, an offset of (-20,
        // 0) from the anchor becomes (0, -20), so centred text still runs through its point.
        const double t = orientation / 10.0 * 3.14159265 / 180;
        const double dx = ax - x, dy = ay - y;
        ax = x + dx * std::cos(t) - dy * std::sin(t);
        ay = y + dy * std::cos(t) + dx * std::sin(t);
    }
    const POINT p = ToDevicePoint(ax, ay);
    SetTextAlign(m_hDC, TA_LEFT | TA_TOP);
    ExtTextOutA(m_hDC, p.x, p.y, 0, nullptr, text.c_str(), static_cast<uint32_t>(text.GetLength()), nullptr);
    SetBkMode(m_hDC, oldMode);
}

bool XBackBuffer::DrawBitmap(const void* pBits, const BITMAPINFO* pInfo, double x0, double y0, double x1, double y1,
                             double opacity, uint32_t colourKey)
{
    if (!pBits || !pInfo)
        return false;
    const BITMAPINFOHEADER& h = pInfo->bmiHeader;
    const int w = h.biWidth, ht = h.biHeight, bpp = h.biBitCount;
    if (w <= 0 || ht <= 0 || (bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32))
        return false;
    // Image and mask rows are padded to four bytes: a width of 5 gives strides of 16 and 8. With
    // 10 rows the mask starts at byte 160 of a 240-byte block.
    const size_t imageStride = Ceil4(3 * static_cast<size_t>(w)), maskStride = Ceil4(static_cast<size_t>(w));
    const uint64_t need = static_cast<uint64_t>(imageStride + maskStride) * static_cast<uint64_t>(ht);
    // The size is computed in 64 bits and checked before the cast, because ReserveScratch takes an
    // int.
    if (need > INT32_MAX || !ReserveScratch(static_cast<int>(need)))
        return false;
    uint8_t* image = m_pScratch;
    uint8_t* mask = m_pScratch + imageStride * static_cast<size_t>(ht);
    const auto* src = static_cast<const uint8_t*>(pBits);
    const size_t srcStride = Ceil4(static_cast<size_t>(w) * bpp / 8 + ((static_cast<size_t>(w) * bpp) % 8 ? 1 : 0));
    // The colour table is found through biSize, so headers longer than the basic one work too.
    const auto* table = reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const uint8_t*>(pInfo) + h.biSize);
    const uint32_t colours = h.biClrUsed == 0 || h.biClrUsed > 256 ? 256 : h.biClrUsed;
    // An opacity of 0.5 gives 127, and 1.0 gives 255.
    const int alpha = static_cast<int>(static_cast<int64_t>(std::trunc(opacity * 255.0)) & 0xFF);
    // The low byte is only a switch: 0x0000FF01 keys out pure red, while 0x0000FF00 keys out
    // nothing.
    const bool keyed = (colourKey & 0xFF) != 0;
    const uint8_t kr = static_cast<uint8_t>(colourKey >> 8), kg = static_cast<uint8_t>(colourKey >> 16),
                  kb = static_cast<uint8_t>(colourKey >> 24);
    bool partial = false, transparent = false;
    for (int y = 0; y < ht; ++y) {
        const uint8_t* row = src + static_cast<size_t>(y) * srcStride;
        for (int x = 0; x < w; ++x) {
            uint8_t b = 0, g = 0, r = 0;
            if (bpp == 8) {
                const uint8_t i = row[x];
                if (i < colours) {  // an index beyond the table stays black
                    b = table[i].rgbBlue;
                    g = table[i].rgbGreen;
                    r = table[i].rgbRed;
                }
            } else if (bpp == 16) {
                const uint16_t v = static_cast<uint16_t>(row[2 * x] | (row[2 * x + 1] << 8));
                // Five bits become the top five of a byte and the low three stay 0, so full
                // intensity is 248. A colour key for a 16-bit source must use such multiples of 8
                // to match.
                b = static_cast<uint8_t>((v << 3) & 0xF8);
                g = static_cast<uint8_t>((v >> 2) & 0xF8);
                r = static_cast<uint8_t>((v >> 7) & 0xF8);
            } else {
                // The fourth byte of a 32-bit pixel is ignored; it is not taken as alpha.
                const uint8_t* p = row + static_cast<size_t>(x) * (bpp / 8);
                b = p[0];
                g = p[1];
                r = p[2];
            }
            int a = alpha;
            // The key is compared with the final colour, so for 8-bit sources it matches table
            // colours and not indices.
            if (keyed && r == kr && g == kg && b == kb) {
                b = g = r = 0;
                a = 0;
            }
            uint8_t* q = image + static_cast<size_t>(y) * imageStride + 3 * static_cast<size_t>(x);
            q[0] = b;
            q[1] = g;
            q[2] = r;
            mask[static_cast<size_t>(y) * maskStride + x] = static_cast<uint8_t>(255 - a);
            partial |= a > 0 && a < 255;
            transparent |= a == 0;
        }
    }
    // One partly transparent pixel calls for blending, since a binary mask cannot hold it. Opacity
    // 0.5 gives 1, opacity 1 with key hits gives 0, and opacity 1 without hits gives -1.
    const int mode = partial ? 1 : (transparent ? 0 : -1);
    // The height stays positive because the rows were copied in the source's bottom-up order.
    const BITMAPINFOHEADER h24{sizeof(BITMAPINFOHEADER), w, ht, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    DrawRaster(image, mask, &h24, mode, x0, y0, x1, y1);
    // DrawRaster returns nothing, so true means only that the pixels were converted and handed on.
    return true;
}

}  // namespace Veltrane::QOV
