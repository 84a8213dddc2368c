// XVertBuffer replay: the visible extent, the culling test and the renderer
// that walks the records with the drawing layer's pens, brushes and fonts.
#include "drawing/XVertBuffer.h"
#include "drawing/XVertBufferRecordImpl.h"
#include "drawing/XVertBufferReplayState.h"

#include "platform/gdi/PlatformGdiBlit.h"
#include "platform/gdi/PlatformGdiMetafile.h"
#include "platform/gdi/PlatformGdiRegion.h"
#include "platform/gdi/PlatformGdiText.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace Veltrane::QOV {

using namespace Platform;

namespace {

using VertRecord::Get;
using VertRecord::GetFillStyle;
using VertRecord::GetLineStyle;
using VertRecord::GetTextStyle;
using VertRecord::TruncToInt;

// Stands for "no limit" in the visible extent. IsVisible recognises it by exact comparison, so
// UpdateVisibleExtent has to store this very value and not some other huge number.
constexpr double kUnbounded = 1.7e308;
constexpr int kFillHollow = 1;
constexpr int kFillStipple = 8;

// A device size truncated to whole pixels; the transform's last-bit error
// (0.5 world units at 0.1 per pixel is 4.999999999999999) is not a pixel less.
int TruncSize(double v) noexcept
{
    // The margin is relative and tiny: 4.999999999999999 becomes just over 5 and gives 5, while
    // 4.9 still gives 4.
    return TruncToInt(v * (1 + 1e-12));
}

// The drawing state of one replay and the objects made from it.
struct Replay : VertRecord::tagReplayStyle {
    const XVertBuffer* vb = nullptr;
    // Kept apart because the pen colour holds only the low 24 bits. Polygon outlines are skipped
    // when it is 0.
    double penAlpha = 1.0;
    // The three objects belong to the replay, which deletes them at its end. Null means that none
    // has been made yet, or that creation has failed so far.
    HPEN hPen = nullptr;
    HBRUSH hBrush = nullptr;
    HFONT hFont = nullptr;

    // Makes h the current object and takes ownership of it. With a null h the previous object
    // stays selected, so a failed creation leaves the context drawable.
    template <class H>
    void Swap(H& mine, H h)
    {
        if (!h)
            return;
        // The new object goes in first, because GDI does not delete an object that is still
        // selected into a context.
        SelectObject(dc, h);
        if (mine)
            DeleteObject(mine);
        mine = h;
    }
    // Pens cannot be changed in place, so any change of line style, colour or width builds a new
    // one from the whole current state. The state fields must be updated before the call.
    void NewPen()
    {
        HPEN h = nullptr;
        line.CreateGdiPen(pen, TruncSize(devWidth), &h);
        Swap(hPen, h);
    }
    void NewBrush()
    {
        HBRUSH h = nullptr;
        // The background colour is passed as well as the fill colour, which is why a back colour
        // record rebuilds the brush too.
        fill.CreateGdiBrush(&h, fillColour, back);
        Swap(hBrush, h);
    }
    void NewFont()
    {
        HFONT h = nullptr;
        text.CreateGdiFont(TruncSize(devTextHeight), &h);
        Swap(hFont, h);
    }
    POINT Device(double x, double y) const { return DevicePoint(x, y); }
};

// A symbol record: its metafile played into its pixel box round the world
// point, then the label beside it.
void DrawSymbol(const Replay& s, const void* rec)
{
    const auto* p = static_cast<const uint8_t*>(rec);
    // Symbol record: position at 4 and 12, scale at 20, pixel size at 28 and 32, aspect flag at
    // 36, metafile length a at 37, its bytes from 41, then the label length at 41 + a and the
    // label at 45 + a. Offsets are not aligned, hence the reads through Get.
    const int32_t a = Get<int32_t>(rec, 37);
    if (a <= 0)
        return;
    const HENHMETAFILE hmf = SetEnhMetaFileBits(static_cast<uint32_t>(a), p + 41);
    if (!hmf)
        return;
    ENHMETAHEADER header{};
    GetEnhMetaFileHeader(hmf, sizeof header, &header);
    // With the flag byte set, the height is multiplied by the metafile's own height to width
    // ratio: bounds 200 wide and 100 high give 0.5. Bounds without width leave 1, which avoids a
    // division by zero.
    double q = 1;
    if (p[36]) {
        const double bw = std::fabs(double(header.rclBounds.right) - header.rclBounds.left);
        const double bh = std::fabs(double(header.rclBounds.bottom) - header.rclBounds.top);
        if (bw > 0)
            q = bh / bw;
    }
    const double x = Get<double>(rec, 4), y = Get<double>(rec, 12), scale = Get<double>(rec, 20);
    const double W = Get<int32_t>(rec, 28) * scale, H = Get<int32_t>(rec, 32) * scale;
    // World units per pixel turn the pixel size into half extents in world units: 32 pixels at 0.5
    // units per pixel give 32 * 0.5 / 2 = 8.
    const double rx = s.bb->GetResolutionX(), ry = s.bb->GetResolutionY();
    const double hx = W * rx / 2, hy = H * ry * q / 2;
    // A resolution can be negative, as RenderToDC sets it for some scales, so absolute values give
    // IsVisible its ordered box. Non-finite extents are dropped before they reach the conversion
    // to pixels.
    if (!std::isfinite(hx) || !std::isfinite(hy) ||
        !s.vb->IsVisible(x - std::fabs(hx), y - std::fabs(hy), x + std::fabs(hx), y + std::fabs(hy))) {
        // The handle was created above from the record's bytes, so this early exit has to release
        // it as well.
        DeleteEnhMetaFile(hmf);
        return;
    }
    const POINT lt = s.Device(x - hx, y + hy), rb = s.Device(x + hx, y - hy);
    const RECT dst{lt.x, lt.y, rb.x, rb.y};
    PlayEnhMetaFile(s.dc, hmf, &dst);
    DeleteEnhMetaFile(hmf);

    // The label length lies behind the variable-sized metafile, so its offset depends on a. Zero
    // or less means a symbol without a label.
    const int32_t n = Get<int32_t>(rec, 41 + static_cast<size_t>(a));
    if (n <= 0)
        return;
    // The label takes the pen colour. The three text settings changed here are put back below, so
    // later records find them as they were.
    const COLORREF oldText = SetTextColor(s.dc, s.pen);
    const int oldBk = SetBkMode(s.dc, TRANSPARENT);
    const uint32_t oldAlign = SetTextAlign(s.dc, TA_LEFT | TA_TOP);
    // The label starts one full width right of the box centre and one full height above it, with H
    // not reduced by the aspect ratio. For W = H = 16 and a box from 100 to 116, the centre is 108
    // and the label starts at x = 124.
    const int tx = TruncToInt((lt.x + rb.x) / 2 + W), ty = TruncToInt((lt.y + rb.y) / 2 - H);
    TextOutA(s.dc, tx, ty, reinterpret_cast<const char*>(p + 45 + a), n);
    SetTextColor(s.dc, oldText);
    SetBkMode(s.dc, oldBk);
    SetTextAlign(s.dc, oldAlign);
}

}  // namespace

// Dispatches on the render mode; with a mode other than these two nothing is drawn.
void XVertBuffer::Render(XBackBuffer* pTarget)
{
    if (m_nRenderMode == kVertRenderGDI)
        RenderGDI(pTarget);
    else if (m_nRenderMode == kVertRenderGDIPlus)
        RenderGDIPlus(pTarget);
}

// Stores the world rectangle that IsVisible tests against. It must run for the current target
// before records are culled; RenderGDI calls it ahead of its record loop.
void XVertBuffer::UpdateVisibleExtent(const XBackBuffer* pTarget) noexcept
{
    if (!pTarget) {
        m_dVisMinX = m_dVisMinY = -kUnbounded;
        m_dVisMaxX = m_dVisMaxY = kUnbounded;
        return;
    }
    // Corners are pixel positions, so the last one is size - 1: a target 100 by 50 uses 0 to 99
    // and 0 to 49.
    const double w = pTarget->GetWidth() - 1, h = pTarget->GetHeight() - 1;
    double xs[4] = {0, w, w, 0}, ys[4] = {0, 0, h, h};
    // The conversion works in place. All four corners are converted and the minimum and maximum
    // taken afterwards, so a flipped axis still gives an ordered extent.
    for (int i = 0; i < 4; ++i)
        pTarget->DeviceToWorld(xs[i], ys[i]);
    m_dVisMinX = *std::min_element(xs, xs + 4);
    m_dVisMaxX = *std::max_element(xs, xs + 4);
    m_dVisMinY = *std::min_element(ys, ys + 4);
    m_dVisMaxY = *std::max_element(ys, ys + 4);
}

// Tests whether a world box overlaps the visible extent, each axis on its own. Callers must pass
// x0 <= x1 and y0 <= y1. Once the extent is bounded, a NaN coordinate makes the comparison false
// and the box is culled.
bool XVertBuffer::IsVisible(double x0, double y0, double x1, double y1) const noexcept
{
    if (m_dVisMinX == -kUnbounded && m_dVisMinY == -kUnbounded && m_dVisMaxX == kUnbounded &&
        m_dVisMaxY == kUnbounded)
        return true;
    auto axis = [](double a0, double a1, double lo, double hi) {
        // A box without extent on this axis, such as a horizontal line, is tested by plain
        // containment, which needs no subtraction and so has no rounding.
        if (a0 == a1)
            return lo <= a0 && a0 <= hi;
        // Two intervals meet when their lengths together reach the span that covers both. For 0..4
        // against 3..10, 4 + 7 = 11 >= 10 is visible; for 0..2, 2 + 7 = 9 < 10 is not. Touching
        // ends count as visible.
        return (a1 - a0) + (hi - lo) >= std::max(a1, hi) - std::min(a0, lo);
    };
    return axis(x0, x1, m_dVisMinX, m_dVisMaxX) && axis(y0, y1, m_dVisMinY, m_dVisMaxY);
}

// Grows the shared point buffer to at least n entries and never shrinks it. Growing discards the
// contents and may move the buffer, so fill it only after the call and keep no pointer across it.
bool XVertBuffer::EnsureGdiPoints(int64_t n) noexcept
{
    if (n <= m_nGdiPoints)
        return true;
    // Keeps the size in bytes within 32 bits, which also makes the cast of n to int below
    // lossless.
    if (n > INT32_MAX / static_cast<int64_t>(sizeof(POINT)))
        return false;
    std::free(m_pGdiPoints);
    // Reset before allocating, so that a failed allocation leaves a null buffer with a count of 0,
    // and a later call tries again.
    m_nGdiPoints = 0;
    m_pGdiPoints = static_cast<POINT*>(std::malloc(static_cast<size_t>(n) * sizeof(POINT)));
    if (!m_pGdiPoints)
        return false;
    m_nGdiPoints = static_cast<int>(n);
    return true;
}

namespace {

// Sets the pixels of the stipple's set bits inside the region, over the
// device rectangle of the world box (truncated, clamped to the surface).
void StippleFill(const Replay& s, HRGN rgn, double minX, double minY, double maxX, double maxY)
{
    if (!rgn)
        return;
    // The upper left and lower right world corners are converted in place. Either axis may come
    // out reversed, so the limits below take the minimum and maximum.
    double lx = minX, ty = maxY, rx = maxX, by = minY;
    s.bb->WorldToDevice(lx, ty);
    s.bb->WorldToDevice(rx, by);
    const int W = s.bb->GetWidth(), H = s.bb->GetHeight();
    // Clamps before the cast, since converting a double outside the range of int is undefined. NaN
    // gives -1: as a right or bottom limit that leaves the loops empty.
    auto clampTrunc = [](double v, int hi) {
        return std::isnan(v) ? -1 : static_cast<int>(std::clamp(v, -1.0, static_cast<double>(hi)));
    };
    const int left = std::max(clampTrunc(std::min(lx, rx), W), 0);
    // On a surface 100 wide, an edge at 250 is clamped to 100 and then to 99, the last column.
    const int right = std::min(clampTrunc(std::max(lx, rx), W), W - 1);
    const int top = std::max(clampTrunc(std::min(ty, by), H), 0);
    const int bottom = std::min(clampTrunc(std::max(ty, by), H), H - 1);
    for (int y = top; y <= bottom; ++y) {
        // Rows and columns are taken modulo 32 from the device origin, not from the box, so the
        // patterns of neighbouring polygons join without a seam.
        const uint32_t row = s.fill.m_dwStipple[y % 32];
        for (int x = left; x <= right; ++x) {
            // Bytes run left to right from the lowest one, and within a byte the top bit is
            // leftmost. For x = 9 that is byte 1 with mask 0x40, which is bit 14 of the row.
            const uint8_t byte = static_cast<uint8_t>(row >> (8 * ((x % 32) / 8)));
            // The bit test comes first, so the region is searched only for pixels that the pattern
            // would set.
            if ((byte & (0x80u >> (x % 8))) && PtInRegion(rgn, x, y))
                SetPixel(s.dc, x, y, s.fillColour);
        }
    }
}

}  // namespace

// Replays the records in order on the target's device context. State records change the replay
// state and rebuild the affected object; primitives are culled and drawn with whatever is current,
// so record order decides their look.
void XVertBuffer::RenderGDI(XBackBuffer* pTarget)
{
    if (!pTarget || !pTarget->GetDC())
        return;
    Replay s;
    s.bb = pTarget;
    s.vb = this;
    s.dc = pTarget->GetDC();
    // Settings and selected objects are remembered here, before the replay selects its own, so
    // that restore can put them back.
    const int oldBkMode = GetBkMode(s.dc);
    const COLORREF oldBkColour = GetBkColor(s.dc);
    const int oldFillMode = GetPolyFillMode(s.dc);
    HGDIOBJ oldPen = GetCurrentObject(s.dc, OBJ_PEN);
    HGDIOBJ oldBrush = GetCurrentObject(s.dc, OBJ_BRUSH);
    HGDIOBJ oldFont = GetCurrentObject(s.dc, OBJ_FONT);

    // State records rebuild an object only when a value differs from the current state. The
    // objects for the starting state must therefore exist before the first record.
    s.NewPen();
    s.NewBrush();
    s.NewFont();
    SetBkMode(s.dc, s.fill.GetStyle() == kFillHollow ? TRANSPARENT : OPAQUE);
    SetBkColor(s.dc, 0xFFFFFFFF);
    UpdateVisibleExtent(pTarget);

    // Used on the early exit and at the end. The old objects are selected again first, because
    // ours can be deleted only when they are no longer in use by the context.
    auto restore = [&] {
        if (oldPen)
            SelectObject(s.dc, oldPen);
        if (oldBrush)
            SelectObject(s.dc, oldBrush);
        if (oldFont)
            SelectObject(s.dc, oldFont);
        if (s.hPen)
            DeleteObject(s.hPen);
        if (s.hBrush)
            DeleteObject(s.hBrush);
        if (s.hFont)
            DeleteObject(s.hFont);
        SetBkMode(s.dc, oldBkMode);
        SetBkColor(s.dc, oldBkColour);
        Platform::SetPolyFillMode(s.dc, oldFillMode);
    };
    // The extra entry holds the closing point of a polygon. Reserving the recorded maximum here
    // lets the primitives normally do without reallocation.
    if (!EnsureGdiPoints(static_cast<int64_t>(m_nMaxPoints) + 1)) {
        restore();
        return;
    }

    const bool geographic = pTarget->IsGeographic();
    const int nRecords = m_records.GetSize();
    void* const* records = m_records.GetData();
    for (int r = 0; r < nRecords; ++r) {
        const void* rec = records[r];
        if (!rec)
            continue;
        // The first four bytes hold the type code. State cases use continue to go on to the next
        // record, while other codes leave the switch and reach the drawing loop.
        const int32_t type = Get<int32_t>(rec, 0);
        switch (type) {
        case XVR_PEN_COLOR: {
            const uint32_t v = Get<uint32_t>(rec, 4);
            // The alpha is updated even when the colour is unchanged, and needs no new pen. A
            // value of 0x80FF0000 gives 128 / 255, about 0.5.
            s.penAlpha = (v >> 24) / 255.0;
            if ((v & 0xFFFFFF) != s.pen) {
                s.pen = v & 0xFFFFFF;
                s.NewPen();
            }
            continue;
        }
        case XVR_FILL_COLOR: {
            const uint32_t v = Get<uint32_t>(rec, 4);
            if ((v & 0xFFFFFF) != s.fillColour) {
                s.fillColour = v & 0xFFFFFF;
                s.NewBrush();
            }
            continue;
        }
        case XVR_BACK_COLOR: {
            const uint32_t v = Get<uint32_t>(rec, 4);
            if ((v & 0xFFFFFF) != s.back) {
                s.back = v & 0xFFFFFF;
                s.NewBrush();
                SetBkColor(s.dc, s.back);
                SetBkMode(s.dc, (v >> 24) == 0 ? TRANSPARENT : OPAQUE);
            }
            continue;
        }
        case XVR_LINE_STYLE: {
            const XLineStyle ls = GetLineStyle(rec);
            if (!(ls == s.line)) {
                s.line = ls;
                s.NewPen();
            }
            continue;
        }
        case XVR_LINE_WIDTH: {
            const double v = Get<double>(rec, 4);
            if (v != s.lastWidth) {
                s.lastWidth = v;
                // A negative width is already in pixels: -3 gives 3 at any zoom. Others are world
                // sizes and are converted. The comparison above uses the recorded value, so
                // lastWidth must keep it unconverted.
                s.devWidth = v >= 0 ? s.DeviceSize(v) : -v;
                s.NewPen();
            }
            continue;
        }
        case XVR_FILL_STYLE: {
            const XFillStyle fs = GetFillStyle(rec);
            if (!(fs == s.fill)) {
                s.fill = fs;
                s.NewBrush();
                const int st = fs.GetStyle();
                // In transparent mode GDI leaves the gaps of dashed lines unpainted, so what lies
                // beneath shows through.
                if (st == kFillHollow || st == kFillStipple)
                    SetBkMode(s.dc, TRANSPARENT);
                else
                    SetBkMode(s.dc, (s.back >> 24) != 0 ? OPAQUE : TRANSPARENT);
            }
            continue;
        }
        case XVR_TEXT_STYLE: {
            const XTextStyle ts = GetTextStyle(rec);
            if (!(ts == s.text)) {
                s.text = ts;
                s.NewFont();
            }
            continue;
        }
        case XVR_TEXT_HEIGHT: {
            const double v = Get<double>(rec, 4);
            if (v != s.lastHeight) {
                s.lastHeight = v;
                // The buffer's flag decides whether recorded heights are pixels already or world
                // sizes that follow the zoom.
                s.devTextHeight = m_bTextHeightInPixels ? v : s.DeviceSize(v);
                s.NewFont();
            }
            continue;
        }
        case XVR_POLY_FILL_MODE: {
            const int32_t rule = Get<int32_t>(rec, 4);
            // GDI's modes start at 1 (ALTERNATE), so a rule of 0 leaves the current mode as it is.
            if (rule != 0)
                Platform::SetPolyFillMode(s.dc, rule);
            continue;
        }
        default:
            break;
        }

        // Primitives: drawn as recorded, then shifted by -360 and +360 on a
        // geographic surface (symbols only once).
        const int copies = geographic && type != XVR_SYMBOL ? 3 : 1;
        // An object at longitude 190 on a view of -180 to 180 becomes visible through its copy at
        // -170. Each copy is culled separately, so those outside the view cost little.
        for (int copy = 0; copy < copies; ++copy) {
            const double dx = copy == 0 ? 0 : copy == 1 ? -360.0 : 360.0;
            auto devicePoints = [&](size_t off, int64_t n) {
                // One entry more than n is reserved for the closing point a polygon writes. The
                // call may move the buffer, so m_pGdiPoints is read only afterwards.
                if (!EnsureGdiPoints(n + 1))
                    return false;
                for (int64_t i = 0; i < n; ++i) {
                    // Points lie 24 bytes apart, but only the first two doubles, x and y, are used
                    // here.
                    const size_t o = off + 24 * static_cast<size_t>(i);
                    m_pGdiPoints[i] = s.Device(Get<double>(rec, o) + dx, Get<double>(rec, o + 8));
                }
                return true;
            };
            // The recorded box holds the lower corner and then the upper one, in the order
            // IsVisible expects. It is tested before any point is converted.
            auto boxVisible = [&](size_t off) {
                return IsVisible(Get<double>(rec, off) + dx, Get<double>(rec, off + 8), Get<double>(rec, off + 16) + dx,
                                 Get<double>(rec, off + 24));
            };
            switch (type) {
            case XVR_LINE: {
                const double x0 = Get<double>(rec, 4) + dx, y0 = Get<double>(rec, 12);
                const double x1 = Get<double>(rec, 28) + dx, y1 = Get<double>(rec, 36);
                // The end points come in any order, so they are sorted per axis for IsVisible.
                if (!IsVisible(std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)))
                    break;
                const POINT a = s.Device(x0, y0), b = s.Device(x1, y1);
                MoveToEx(s.dc, a.x, a.y, nullptr);
                LineTo(s.dc, b.x, b.y);
                break;
            }
            case XVR_POLYLINE: {
                const int32_t n = Get<int32_t>(rec, 4);
                if (n < 1 || !boxVisible(8) || !devicePoints(40, n))
                    break;
                Polyline(s.dc, m_pGdiPoints, n);
                break;
            }
            case XVR_POINTS: {
                const int32_t n = Get<int32_t>(rec, 4);
                for (int32_t i = 0; i < n; ++i) {
                    const size_t o = 40 + 24 * static_cast<size_t>(i);
                    const double x = Get<double>(rec, o) + dx, y = Get<double>(rec, o + 8);
                    // Each point is tested by itself. The negated form also skips NaN coordinates,
                    // because every comparison with them is false.
                    if (!(m_dVisMinX <= x && x <= m_dVisMaxX && m_dVisMinY <= y && y <= m_dVisMaxY))
                        continue;
                    const POINT p = s.Device(x, y);
                    MoveToEx(s.dc, p.x, p.y, nullptr);
                    // GDI lines leave out their end pixel, so a line of zero length would draw
                    // nothing. One diagonal step marks the pixel at p.
                    LineTo(s.dc, p.x + 1, p.y + 1);
                }
                break;
            }
            case XVR_POLYGON: {
                const int32_t n = Get<int32_t>(rec, 4);
                if (n < 1 || !boxVisible(8) || !devicePoints(40, n))
                    break;
                // Closes the ring in the spare entry that devicePoints reserved; the outline, the
                // fill and the region all use n + 1 points.
                m_pGdiPoints[n] = m_pGdiPoints[0];
                const int st = s.fill.GetStyle();
                if (st == kFillStipple) {
                    HRGN rgn = CreatePolygonRgn(m_pGdiPoints, n + 1, ALTERNATE);
                    StippleFill(s, rgn, Get<double>(rec, 8) + dx, Get<double>(rec, 16), Get<double>(rec, 24) + dx,
                                Get<double>(rec, 32));
                    if (rgn)
                        DeleteObject(rgn);
                } else if (st != kFillHollow) {
                    // Inside the path bracket Polyline is recorded and not drawn, so FillPath
                    // paints the interior with the brush alone and the pen stays out of it.
                    BeginPath(s.dc);
                    Polyline(s.dc, m_pGdiPoints, n + 1);
                    EndPath(s.dc);
                    FillPath(s.dc);
                }
                // Drawn after the fill so that the outline lies on top of it, and left out when
                // the pen's alpha is 0.
                if (s.penAlpha != 0)
                    Polyline(s.dc, m_pGdiPoints, n + 1);
                break;
            }
            case XVR_POLYPOLYGON: {
                const int32_t k = Get<int32_t>(rec, 4);
                if (k < 1 || !boxVisible(8))
                    break;
                std::vector<int> counts(static_cast<size_t>(k));
                std::memcpy(counts.data(), static_cast<const uint8_t*>(rec) + 40, 4 * static_cast<size_t>(k));
                // Summed in 64 bits so that many large counts cannot overflow. Negative counts add
                // nothing and are noted, since such a list must not reach the polygon calls.
                int64_t total = 0;
                bool negative = false;
                for (int c : counts) {
                    negative |= c < 0;
                    total += std::max(c, 0);
                }
                // The points follow the k ring counts: with two rings they start at 40 + 8 = 48.
                const size_t base = 40 + 4 * static_cast<size_t>(k);
                if (!devicePoints(base, total))
                    break;
                const int st = s.fill.GetStyle();
                // PolyPolygon fills and outlines in one call, so only hollow and stippled shapes
                // go on to the separate outlines below.
                if (st != kFillHollow && st != kFillStipple) {
                    if (!negative)
                        PolyPolygon(s.dc, m_pGdiPoints, counts.data(), k);
                    break;
                }
                if (st == kFillStipple && !negative) {
                    // The region takes the context's current fill mode, so an earlier fill mode
                    // record decides whether overlapping rings form holes.
                    HRGN rgn = CreatePolyPolygonRgn(m_pGdiPoints, counts.data(), k, GetPolyFillMode(s.dc));
                    StippleFill(s, rgn, Get<double>(rec, 8) + dx, Get<double>(rec, 16), Get<double>(rec, 24) + dx,
                                Get<double>(rec, 32));
                    if (rgn)
                        DeleteObject(rgn);
                }
                // Outlines, each ring closed on its own first point.
                std::vector<POINT> ring;
                int64_t at = 0;
                for (int c : counts) {
                    if (c < 0)
                        continue;
                    if (c > 0 && s.penAlpha != 0) {
                        // Rings lie back to back in the shared buffer with no room for a closing
                        // point between them, so each is copied out before its first point is
                        // appended.
                        ring.assign(m_pGdiPoints + at, m_pGdiPoints + at + c);
                        ring.push_back(ring.front());
                        Polyline(s.dc, ring.data(), static_cast<int>(ring.size()));
                    }
                    at += c;
                }
                break;
            }
            case XVR_TEXT: {
                const int32_t n = Get<int32_t>(rec, 28);
                if (n < 0)
                    break;
                const XString str(static_cast<const char*>(rec) + 32, n);
                const double x = Get<double>(rec, 4) + dx, y = Get<double>(rec, 12);
                double pw = 0, ph = 0;
                if (!XBackBuffer::MeasureText(s.text, s.dc, str, pw, ph))
                    break;
                double W = pw, H = ph;
                // The size was measured in pixels; alignment and culling work in world units, so
                // it is converted here.
                pTarget->DeviceToWorldSize(W, H);
                // Bits 1, 2 and 4 put the anchor at the left, centre or right of the text, and 8,
                // 16 and 32 at its bottom, middle or top. If several of a group are set, the last
                // test wins. With W = 10 and bit 2, an anchor at x = 100 puts the left edge at 95.
                const int a = s.text.m_nAlignment;
                double ox = 0, oy = 0;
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
                if (!IsVisible(x - ox, y + oy - H, x - ox + W, y + oy))
                    break;
                SetTextColor(s.dc, s.pen);
                SetBkMode(s.dc, TRANSPARENT);
                double ax = x - ox, ay = y + oy;
                const int orientation = s.text.m_lfFont.lfOrientation;
                // The orientation is in tenths of a degree. The aligned corner is turned about the
                // anchor so that rotated text keeps its alignment: at 900, an offset of (-5, 0)
                // becomes (0, -5). Without an offset the corner is the anchor and nothing has to
                // turn.
                if (orientation != 0 && (ox != 0 || oy != 0)) {
                    const double t = orientation / 10.0 * 3.14159265 / 180;
                    const double ddx = ax - x, ddy = ay - y;
                    ax = x + ddx * std::cos(t) - ddy * std::sin(t);
                    ay = y + ddy * std::cos(t) + ddx * std::sin(t);
                }
                const POINT p = s.Device(ax, ay);
                // The computed point is the text's upper left corner, so the context must align
                // text that way.
                SetTextAlign(s.dc, TA_LEFT | TA_TOP);
                ExtTextOutA(s.dc, p.x, p.y, 0, nullptr, str.c_str(), static_cast<uint32_t>(n), nullptr);
                break;
            }
            case XVR_IMAGE: {
                const int32_t w = Get<int32_t>(rec, 4), h = Get<int32_t>(rec, 8);
                if (w <= 0 || h <= 0 || m_nRenderMode != kVertRenderGDI)
                    break;
                const double l = Get<double>(rec, 12) + dx, t = Get<double>(rec, 20);
                const double rt = Get<double>(rec, 28) + dx, b = Get<double>(rec, 36);
                if (!IsVisible(std::min(l, rt), std::min(t, b), std::max(l, rt), std::max(t, b)))
                    break;
                const auto* colour = static_cast<const uint8_t*>(rec) + 60;
                // Colour rows are padded to multiples of four bytes: 5 pixels take 15 bytes and
                // are stored in 16. The mask follows directly after h such rows.
                const size_t colourStride = (3 * static_cast<size_t>(w) + 3) & ~size_t(3);
                const uint8_t* mask = colour + colourStride * static_cast<size_t>(h);
                // The record stores only width and height, so the bitmap header that DrawRaster
                // needs is built here for uncompressed 24-bit pixels.
                const BITMAPINFOHEADER h24{40, w, h, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
                pTarget->DrawRaster(colour, mask, &h24, Get<int32_t>(rec, 52), l, t, rt, b);
                break;
            }
            case XVR_ELLIPSE: {
                const double cx = Get<double>(rec, 4) + dx, cy = Get<double>(rec, 12);
                const double rx = Get<double>(rec, 28), ry = Get<double>(rec, 36);
                if (!IsVisible(cx - rx, cy - ry, cx + rx, cy + ry))
                    break;
                // Two opposite corners of the bounding box are converted in place, which gives GDI
                // the device rectangle it draws the ellipse into.
                double x0 = cx - rx, y0 = cy + ry, x1 = cx + rx, y1 = cy - ry;
                pTarget->WorldToDevice(x0, y0);
                pTarget->WorldToDevice(x1, y1);
                Ellipse(s.dc, TruncToInt(x0), TruncToInt(y0), TruncToInt(x1), TruncToInt(y1));
                break;
            }
            case XVR_METAFILE_BOX: {
                const double l = Get<double>(rec, 4) + dx, t = Get<double>(rec, 12);
                const double rt = Get<double>(rec, 20) + dx, b = Get<double>(rec, 28);
                const double scale = Get<double>(rec, 36);
                // The record holds just a handle to the metafile. It is played but not deleted
                // here, unlike the one DrawSymbol creates for itself.
                const HENHMETAFILE hmf = Get<uint32_t>(rec, 44);
                if (!IsVisible(std::min(l, rt), std::min(t, b), std::max(l, rt), std::max(t, b)))
                    break;
                // Sorting the corners makes a the upper left and c the lower right in world terms,
                // whichever way round the box was recorded.
                const POINT a = s.Device(std::min(l, rt), std::max(t, b));
                const POINT c = s.Device(std::max(l, rt), std::min(t, b));
                const POINT box[] = {{a.x, a.y}, {a.x, c.y}, {c.x, c.y}, {c.x, a.y}, {a.x, a.y}};
                // Filled through a path, so the background of the box gets the brush but no
                // outline.
                BeginPath(s.dc);
                Polyline(s.dc, box, 5);
                EndPath(s.dc);
                FillPath(s.dc);
                ENHMETAHEADER header{};
                const double r = pTarget->GetResolutionX();
                // The resolution is a divisor below, so 0 or a non-finite value stops here. The
                // box has been filled by then and stays.
                if (!GetEnhMetaFileHeader(hmf, sizeof header, &header) || r == 0 || !std::isfinite(r))
                    break;
                const int left = TruncToInt(a.x + 4.0), top = TruncToInt(a.y + 4.0);
                // The picture is inset by 4 pixels and sized from its bounds: a right bound of 100
                // with scale 2 at 0.5 world units per pixel gives 100 * 2 / 0.5 = 400 pixels.
                const RECT dst{left, top, TruncToInt(left + header.rclBounds.right * scale / r),
                               TruncToInt(top + header.rclBounds.bottom * scale / r)};
                PlayEnhMetaFile(s.dc, hmf, &dst);
                break;
            }
            case XVR_SYMBOL:
                DrawSymbol(s, rec);
                break;
            default:
                // Begin, end and unknown codes draw nothing.
                break;
            }
        }
    }
    restore();
}

// Draws with a given linear mapping, device = o + s * world per axis, through a temporary back
// buffer on the device context.
void XVertBuffer::RenderToDC(HDC hdc, double ox, double sx, double oy, double sy)
{
    // The scales are divided by below, so zero and non-finite values are refused before anything
    // is created.
    if (!hdc || sx == 0 || sy == 0 || !std::isfinite(sx) || !std::isfinite(sy))
        return;
    XBackBuffer bb;
    if (!bb.Create(hdc, 4))
        return;
    const double W = bb.GetWidth(), H = bb.GetHeight();
    // device x = (x - cx) / rx + W / 2 and device y = H / 2 - (y - cy) / ry:
    // these give device = o + s * world exactly.
    bb.SetResolution(1.0 / sx, -1.0 / sy);
    // With W = 200, ox = 20 and sx = 2 the centre is (100 - 20) / 2 = 40, and world 0 lands on (0
    // - 40) * 2 + 100 = 20, which is ox.
    bb.SetCenter((W / 2 - ox) / sx, (H / 2 - oy) / sy);
    if (m_nRenderMode == kVertRenderGDI)
        RenderGDI(&bb);
    else if (m_nRenderMode == kVertRenderGDIPlus)
        RenderGDIPlus(&bb);
}

}  // namespace Veltrane::QOV
