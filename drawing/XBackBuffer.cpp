/*
 * Keeps an off-screen drawing surface together with the map view shown on it. Create sets up a
 * memory context with a bitmap or DIB section, or borrows the given context, and Resize gives the
 * bitmap its real size. The view setters change centre, resolution or rotation, then rebuild the
 * two affine transforms that the coordinate conversions use; a view setter called after Resize
 * brings these up to the new size. The Present methods copy the surface to a target, moved or
 * scaled without touching the view, and the Apply methods also copy the result back into the
 * surface.
 */
#include "drawing/XBackBuffer.h"

#include "foundation/XfnSystem.h"
#include "platform/gdi/PlatformGdiBlit.h"
#include "platform/gdi/PlatformGdiWindow.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

namespace Veltrane::QOV {

using namespace Platform;

namespace {

constexpr double kDegToRad = 0.017453292519943295;
// PresentZoomOut and PresentPan take this value to mean that the uncovered part of the target is
// left as it is.
constexpr COLORREF kNoBackground = 0xFFFFFFFFu;

// Cuts the fraction off and clamps to the int range; NaN gives 0. The limits are tested first
// because an out-of-range cast is undefined.
int SaturateToInt(double v) noexcept
{
    if (std::isnan(v))
        return 0;
    if (v >= 2147483647.0)
        return std::numeric_limits<int>::max();
    if (v <= -2147483648.0)
        return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

bool Usable(double v) noexcept
{
    return std::isfinite(v);
}

void Apply(const XWarpCoeff& w, double& x, double& y) noexcept
{
    if (w.m_eMethod != eWarpMethod::Affine)
        return;  // NoChange: the identity
    // Both results are computed before either is stored, since the second row still needs the old
    // x.
    const double nx = w.m_c[0] * x + w.m_c[1] * y + w.m_c[2];
    const double ny = w.m_d[0] * x + w.m_d[1] * y + w.m_d[2];
    x = nx;
    y = ny;
}

}  // namespace

int XRoundToInt(double v) noexcept
{
    // Halves go away from zero: 2.5 gives 3 and -2.5 gives -3.
    return SaturateToInt(v >= 0 ? v + 0.5 : v - 0.5);
}

int XTruncToInt(double v) noexcept
{
    return SaturateToInt(v);
}

// Value at x on the line through (x0, y0) and (x1, y1), rounded; x outside the two points
// extrapolates. For (0, 0), (10, 5) and x = 3 the line gives 1.5, so the result is 2.
int XInterpolateRound(double x0, double x1, double y0, double y1, double x) noexcept
{
    // Equal ends would divide by zero, so the first value is used.
    if (x0 == x1)
        return XRoundToInt(y0);
    return XRoundToInt(y0 + (y1 - y0) * (x - x0) / (x1 - x0));
}

XBackBuffer::XBackBuffer() noexcept : XBackBuffer(kBackBufferCompatible) {}

XBackBuffer::XBackBuffer(int nMode) noexcept : m_nMode(nMode)
{
    // Until the first view change the conversions return their input unchanged.
    m_devToWorld.m_eMethod = eWarpMethod::NoChange;
    m_worldToDev.m_eMethod = eWarpMethod::NoChange;
}

XBackBuffer::~XBackBuffer()
{
    // The surface goes first: GDI does not delete a pen, brush or font while it is selected into a
    // context, and an owned context is gone after this call.
    ReleaseSurface();
    FreeScratch();
    for (HGDIOBJ h : {static_cast<HGDIOBJ>(m_hPen), static_cast<HGDIOBJ>(m_hBrush), static_cast<HGDIOBJ>(m_hFont)})
        if (h)
            DeleteObject(h);
    m_devToWorld.Reset();
    m_worldToDev.Reset();
}

bool XBackBuffer::Attach(HWND hWnd, int nMode)
{
    // Kept even when the rest fails; the Present methods use this window when they get no target.
    m_hWnd = hWnd;
    HDC dc = Platform::GetDC(hWnd);
    if (!dc)
        return false;
    // A failed Create leaves m_bOwnDC false, so the release below has to test ok as well.
    const bool ok = Create(dc, nMode);
    // An owned surface needs the window's context no longer; a borrowed one
    // draws on it directly.
    if (m_bOwnDC || !ok)
        Platform::ReleaseDC(hWnd, dc);
    return ok;
}

// Frees what this object owns and can be called repeatedly. A borrowed context is neither deleted
// nor forgotten: m_hDC keeps it.
void XBackBuffer::ReleaseSurface() noexcept
{
    if (m_bOwnDC && m_hDC) {
        // A bitmap cannot be deleted while selected, so the context gets its original one back
        // before either is destroyed.
        if (m_hPrevBitmap)
            SelectObject(m_hDC, m_hPrevBitmap);
        DeleteDC(m_hDC);
        m_hDC = nullptr;
        m_bOwnDC = false;
    }
    m_hPrevBitmap = nullptr;
    if (m_hBitmap) {
        DeleteObject(m_hBitmap);
        m_hBitmap = nullptr;
    }
    // The pixel memory belonged to the DIB section and went with it, so pointers from
    // GetBitmapInfo are dead from here on.
    m_pDIBBits = nullptr;
}

// Makes sure the scratch block has at least nBytes. It grows but does not shrink, and growing
// discards the old contents; when the allocation fails the old block is gone too.
bool XBackBuffer::ReserveScratch(int nBytes)
{
    if (m_nScratchSize >= nBytes && m_pScratch)
        return true;
    FreeScratch();
    if (nBytes <= 0)
        return false;
    m_pScratch = static_cast<uint8_t*>(::operator new(static_cast<size_t>(nBytes), std::nothrow));
    if (!m_pScratch)
        return false;
    m_nScratchSize = nBytes;
    return true;
}

void XBackBuffer::FreeScratch() noexcept
{
    ::operator delete(m_pScratch);
    m_pScratch = nullptr;
    m_nScratchSize = 0;
}

// Makes the bitmap for the current mode without selecting it; the caller selects and owns it.
// m_hDC must exist already, as it supplies the format.
HBITMAP XBackBuffer::MakeSurfaceBitmap(int cx, int cy)
{
    if (m_nMode == kBackBufferCompatible)
        return CreateCompatibleBitmap(m_hDC, cx, cy);
    BITMAPINFO bi{};
    // The positive height makes the DIB bottom-up: the first row in memory is the lowest on
    // screen.
    bi.bmiHeader = {sizeof(BITMAPINFOHEADER), cx, cy, 1, static_cast<uint16_t>(GetDeviceCaps(m_hDC, BITSPIXEL)),
                    BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP h = CreateDIBSection(m_hDC, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    m_pDIBBits = h ? bits : nullptr;
    return h;
}

// Starts the surface over in the given mode. The two owned modes draw into a memory context
// compatible with hdc; in other modes hdc itself becomes m_hDC and the caller must keep it alive.
bool XBackBuffer::Create(HDC hdc, int nMode)
{
    m_nMode = nMode;
    ReleaseSurface();
    const bool owned = nMode == kBackBufferCompatible || nMode == kBackBufferDIB;
    if (owned) {
        m_hDC = CreateCompatibleDC(hdc);
        if (!m_hDC)
            return false;
        m_bOwnDC = true;
    } else {
        m_hDC = hdc;
    }
    SIZE dim{0, 0};
    HGDIOBJ selected = hdc ? GetCurrentObject(hdc, OBJ_BITMAP) : nullptr;
    // GetBitmapDimensionEx gives zeros unless SetBitmapDimensionEx was called on the bitmap, so
    // the size falls back to the resolution of the device.
    if (!selected || !GetBitmapDimensionEx(static_cast<HBITMAP>(selected), &dim) || dim.cx == 0 || dim.cy == 0) {
        dim.cx = GetDeviceCaps(m_hDC, HORZRES);
        dim.cy = GetDeviceCaps(m_hDC, VERTRES);
    }
    m_nWidth = dim.cx;
    m_nHeight = dim.cy;
    m_nBitsPerPixel = GetDeviceCaps(m_hDC, BITSPIXEL);
    m_nRowBytes = Xfn::GetDIBWidthBytes(m_nBitsPerPixel, m_nWidth);
    if (!owned)
        return true;
    // Mode 1 starts from a placeholder; the real size comes with Resize.
    m_hBitmap = nMode == kBackBufferCompatible ? MakeSurfaceBitmap(10, 10) : MakeSurfaceBitmap(m_nWidth, m_nHeight);
    if (!m_hBitmap) {
        ReleaseSurface();
        return false;
    }
    // The bitmap replaced here is kept so that ReleaseSurface can select it back.
    m_hPrevBitmap = SelectObject(m_hDC, m_hBitmap);
    return true;
}

bool XBackBuffer::Resize(HDC hdc, int cx, int cy)
{
    // Makes the context on first use, and again after a failed resize has released it.
    if (!m_hDC && !Create(hdc, m_nMode))
        return false;
    // An empty size is refused and the present surface stays in use.
    if (cx == 0 || cy == 0)
        return false;
    // A borrowed context has no bitmap to replace, so just the size and the geographic limits
    // change.
    if (m_nMode != kBackBufferCompatible && m_nMode != kBackBufferDIB) {
        m_nWidth = cx;
        m_nHeight = cy;
        if (m_bGeographic)
            AdjustGeoExtent();
        return true;
    }
    if (cx == m_nWidth && cy == m_nHeight && m_hBitmap)
        return true;
    // The old bitmap is taken out, then deleted, and the new one made after that, so its contents
    // are lost and must be redrawn. Without the first step, m_hPrevBitmap would next receive the
    // handle of a deleted bitmap.
    if (m_hPrevBitmap)
        SelectObject(m_hDC, m_hPrevBitmap);
    if (m_hBitmap)
        DeleteObject(m_hBitmap);
    m_hBitmap = nullptr;
    m_hBitmap = MakeSurfaceBitmap(cx, cy);
    if (!m_hBitmap) {
        // The context goes as well, so that the next Resize starts again from Create.
        ReleaseSurface();
        return false;
    }
    m_hPrevBitmap = SelectObject(m_hDC, m_hBitmap);
    m_nRowBytes = Xfn::GetDIBWidthBytes(m_nBitsPerPixel, cx);
    m_nWidth = cx;
    m_nHeight = cy;
    if (m_bGeographic)
        AdjustGeoExtent();
    return true;
}

// --- View -------------------------------------------------------------------

void XBackBuffer::ViewChanged()
{
    // The limits come first, because the transform must be built from the adjusted centre and
    // resolution.
    if (m_bGeographic)
        AdjustGeoExtent();
    UpdateTransform();
}

namespace {

// Runs a view change and keeps it only when the view stays usable: a zero or
// non-finite resolution or centre (SetExtent before Resize) is refused.
template <class Change>
void GuardedViewChange(double& cx, double& cy, double& rx, double& ry, Change change)
{
    // The change writes straight into the members passed by reference, so the old values are saved
    // to undo it as a whole.
    const double ocx = cx, ocy = cy, orx = rx, ory = ry;
    change();
    if (!Usable(cx) || !Usable(cy) || !Usable(rx) || !Usable(ry) || rx == 0 || ry == 0) {
        cx = ocx;
        cy = ocy;
        rx = orx;
        ry = ory;
    }
}

}  // namespace

void XBackBuffer::SetCenter(double x, double y)
{
    GuardedViewChange(m_dCenterX, m_dCenterY, m_dResX, m_dResY, [&] {
        m_dCenterX = x;
        m_dCenterY = y;
    });
    ViewChanged();
}

void XBackBuffer::SetResolution(double rx, double ry)
{
    GuardedViewChange(m_dCenterX, m_dCenterY, m_dResX, m_dResY, [&] {
        m_dResX = rx;
        m_dResY = ry;
    });
    ViewChanged();
}

void XBackBuffer::SetRotation(double degrees)
{
    // A non-finite angle is ignored and the old rotation stays.
    if (Usable(degrees))
        m_dRotation = degrees;
    ViewChanged();
}

// Scales relative to the unit resolution, not the current one, so repeated calls do not add up.
void XBackBuffer::SetScale(double fx, double fy)
{
    SetResolution(m_dUnitResX * fx, m_dUnitResY * fy);
}

// Divides the resolution by 1 + f: f = 1 halves the world size of a pixel. ZoomOut with the same f
// multiplies it back, unless the geographic limits step in. Zero, negative and NaN factors do
// nothing.
void XBackBuffer::ZoomIn(double f)
{
    if (f > 0)
        SetResolution(m_dResX * (1 / (1 + f)), m_dResY * (1 / (1 + f)));
}

void XBackBuffer::ZoomOut(double f)
{
    if (f > 0)
        SetResolution(m_dResX * (1 + f), m_dResY * (1 + f));
}

void XBackBuffer::SetExtent(double x0, double y0, double x1, double y1)
{
    GuardedViewChange(m_dCenterX, m_dCenterY, m_dResX, m_dResY, [&] {
        m_dCenterX = (x0 + x1) / 2;
        m_dCenterY = (y0 + y1) / 2;
        const double rx = (x1 - x0) / m_nWidth, ry = (y1 - y0) / m_nHeight;
        // The coarser of the two resolutions is used for both axes, so that the whole extent fits.
        // A 100 by 50 extent on 200 by 200 pixels gives 0.5 and 0.25; with 0.5 the view covers 100
        // by 100.
        m_dResX = m_dResY = std::max(rx, ry);
    });
    ViewChanged();
}

void XBackBuffer::SetView(double cx, double cy, double w, double h)
{
    SetCenter(cx, cy);
    GuardedViewChange(m_dCenterX, m_dCenterY, m_dResX, m_dResY, [&] {
        // Unlike SetExtent this takes the finer resolution, so the view shows no more than w by h:
        // 100 by 50 on 200 by 200 pixels gives 0.25 and covers 50 by 50.
        m_dResX = m_dResY = std::min(std::abs(w / m_nWidth), std::abs(h / m_nHeight));
    });
    ViewChanged();
    // On a geographic view one pass may not be enough, as AdjustGeoExtent limits either height or
    // width in a call. With 1000 by 400 pixels at resolution 1 the first pass gives 180 / 400 =
    // 0.45, which spans 450 degrees across, and the second gives 0.36.
    ViewChanged();
}

void XBackBuffer::CenterAtDevicePoint(int px, int py)
{
    double x = px, y = py;
    // Converted before SetCenter, which rebuilds the transform and would change what the pixel
    // means.
    DeviceToWorld(x, y);
    SetCenter(x, y);
    double sx = 1, sy = 1;
    DeviceToWorldSize(sx, sy);
    // The smaller pixel size goes to both axes, so the pixels become square.
    GuardedViewChange(m_dCenterX, m_dCenterY, m_dResX, m_dResY, [&] { m_dResX = m_dResY = std::min(sx, sy); });
    ViewChanged();
    ViewChanged();
}

// Moves the view as if the map were dragged by (dx, dy) pixels: the centre goes the opposite way.
// At resolution 2 without rotation, dx = 10 lowers the centre's x by 20. Taking the difference of
// two converted points covers rotation too.
void XBackBuffer::PanByDevice(int dx, int dy)
{
    double x0 = 0, y0 = 0, x1 = dx, y1 = dy;
    DeviceToWorld(x0, y0);
    DeviceToWorld(x1, y1);
    SetCenter(m_dCenterX + (x0 - x1), m_dCenterY + (y0 - y1));
}

void XBackBuffer::MoveCenter(double dx, double dy)
{
    SetCenter(m_dCenterX + dx, m_dCenterY + dy);
}

// Builds the device-to-world transform from centre, size, resolution and rotation, then inverts it
// for world-to-device. It must run after a change to any of them for the conversions to follow.
void XBackBuffer::UpdateTransform() noexcept
{
    const double rx = m_dResX, ry = m_dResY, cx = m_dCenterX, cy = m_dCenterY;
    const double w = m_nWidth, h = m_nHeight;
    XWarpCoeff& d = m_devToWorld;
    d.m_eMethod = eWarpMethod::Affine;
    // Device y runs down and world y up, hence -ry. With 100 by 50 pixels, resolution 2 and centre
    // (10, 20), pixel (0, 0) maps to (-90, 70) and pixel (50, 25) to the centre.
    if (m_dRotation == 0) {
        d.m_c[0] = rx;
        d.m_c[1] = 0;
        d.m_c[2] = cx - w * rx * 0.5;
        d.m_d[0] = 0;
        d.m_d[1] = -ry;
        d.m_d[2] = h * ry * 0.5 + cy;
    } else {
        // The rotation turns about the centre of the view: the pixel's offset from the middle is
        // scaled, turned by a, then added to the centre.
        const double a = -m_dRotation * kDegToRad, c = std::cos(a), s = std::sin(a);
        d.m_c[0] = rx * c;
        d.m_c[1] = ry * s;
        d.m_c[2] = cx + (-w * rx / 2) * c - (h * ry / 2) * s;
        d.m_d[0] = rx * s;
        d.m_d[1] = -ry * c;
        d.m_d[2] = cy + (-w * rx / 2) * s + (h * ry / 2) * c;
    }
    const double a0 = d.m_c[0], a1 = d.m_c[1], a2 = d.m_c[2], b0 = d.m_d[0], b1 = d.m_d[1], b2 = d.m_d[2];
    // This works out to -rx * ry at any rotation, so the zero test on resolutions in
    // GuardedViewChange is what keeps the inverse finite.
    const double det = b1 * a0 - b0 * a1;
    XWarpCoeff& i = m_worldToDev;
    i.m_eMethod = eWarpMethod::Affine;
    i.m_c[0] = b1 / det;
    i.m_c[1] = -a1 / det;
    i.m_c[2] = -(b1 * a2 - a1 * b2) / det;
    i.m_d[0] = -b0 / det;
    i.m_d[1] = a0 / det;
    i.m_d[2] = (a2 * b0 - a0 * b2) / det;
}

// Keeps a view in degrees on the globe. The centre is wrapped by one turn at most per call, so 190
// becomes -170.
void XBackBuffer::AdjustGeoExtent() noexcept
{
    if (m_dCenterX > 180)
        m_dCenterX -= 360;
    else if (m_dCenterX < -180)
        m_dCenterX += 360;
    if (m_dResY * m_nHeight > 180 && m_nHeight > 0)
        m_dResX = m_dResY = 180.0 / m_nHeight;
    else if (m_dResX * m_nWidth > 360 && m_nWidth > 0)
        m_dResX = m_dResY = 360.0 / m_nWidth;
    // Half the visible height in degrees. If the view reaches past a pole the centre moves back:
    // with half = 40, a centre at 70 becomes 50. The height was limited to 180 first, so
    // correcting one pole does not cross the other.
    const double half = m_nHeight * m_dResY * 0.5;
    if (m_dCenterY + half > 90)
        m_dCenterY = 90 - half;
    else if (m_dCenterY - half < -90)
        m_dCenterY = half - 90;
}

void XBackBuffer::WorldToDevice(double& x, double& y) const noexcept
{
    Apply(m_worldToDev, x, y);
}

void XBackBuffer::DeviceToWorld(double& x, double& y) const noexcept
{
    Apply(m_devToWorld, x, y);
}

void XBackBuffer::WorldToDeviceSize(double& w, double& h) const noexcept
{
    // Subtracting the image of the origin removes the shift, leaving a pure size; the absolute
    // value drops the flip of y. In a rotated view the pair is turned as one vector, not as two
    // separate edges.
    double x0 = 0, y0 = 0;
    Apply(m_worldToDev, x0, y0);
    Apply(m_worldToDev, w, h);
    w = std::abs(w - x0);
    h = std::abs(h - y0);
}

void XBackBuffer::DeviceToWorldSize(double& w, double& h) const noexcept
{
    double x0 = 0, y0 = 0;
    Apply(m_devToWorld, x0, y0);
    Apply(m_devToWorld, w, h);
    w = std::abs(w - x0);
    h = std::abs(h - y0);
}

// --- Presentation -------------------------------------------------------------

namespace {

// The presentation target: the given context, else the attached window's
// own context for the duration of one presentation (released afterwards,
// which shows it). Never the back buffer's own context.
class Target {
public:
    Target(HDC hGiven, HWND hWnd, HDC hOwn)
    {
        if (!hGiven && hWnd) {
            m_hWnd = hWnd;
            hGiven = Platform::GetDC(hWnd);
            m_hFromWindow = hGiven;
        }
        // Get() gives null when the target is the buffer's own context. The window's context is
        // held separately in m_hFromWindow, so it is released even then.
        m_hDC = hGiven == hOwn ? nullptr : hGiven;
    }
    ~Target()
    {
        if (m_hFromWindow)
            Platform::ReleaseDC(m_hWnd, m_hFromWindow);
    }
    // A copy would release the same window context twice.
    Target(const Target&) = delete;
    Target& operator=(const Target&) = delete;
    HDC Get() const noexcept { return m_hDC; }

private:
    HDC m_hDC = nullptr;
    HWND m_hWnd = nullptr;
    HDC m_hFromWindow = nullptr;
};

}  // namespace

void XBackBuffer::Present(HDC hTarget, uint32_t rop)
{
    const Target target(hTarget, m_hWnd, m_hDC);
    if (HDC t = target.Get())
        BitBlt(t, 0, 0, m_nWidth, m_nHeight, m_hDC, 0, 0, rop);
}

void XBackBuffer::PresentZoomIn(HDC hTarget, double f, int cx, int cy, uint32_t rop)
{
    const Target target(hTarget, m_hWnd, m_hDC);
    HDC t = target.Get();
    if (!t || !(f > 0))
        return;
    // The part of the buffer that fills the target. With 800 by 600 pixels, f = 1 and the centre
    // (400, 300) it is 400 by 300 from (200, 150), which matches the view ZoomIn(f) would set.
    const double s = 1 / (f + 1);
    const int sw = static_cast<int>(m_nWidth * s), sh = static_cast<int>(m_nHeight * s);
    SetStretchBltMode(t, COLORONCOLOR);
    StretchBlt(t, 0, 0, m_nWidth, m_nHeight, m_hDC, cx - sw / 2, cy - sh / 2, sw, sh, rop);
}

void XBackBuffer::PresentZoomIn(HDC hTarget, double f, uint32_t rop)
{
    PresentZoomIn(hTarget, f, m_nWidth / 2, m_nHeight / 2, rop);
}

// Zooms the buffer's pixels by way of the target: the enlarged picture is drawn there and copied
// back. The view is not changed, so ZoomIn has to be called separately for coordinates to match.
void XBackBuffer::ApplyZoomIn(HDC hTarget, double f, uint32_t rop)
{
    const Target target(hTarget, m_hWnd, m_hDC);
    // The buffer's own context is no target: nothing happens (a null
    // target passed on would mean the attached window).
    if (!target.Get())
        return;
    PresentZoomIn(target.Get(), f, rop);
    if (HDC t = target.Get())
        BitBlt(m_hDC, 0, 0, m_nWidth, m_nHeight, t, 0, 0, rop);
}

namespace {

// An opaque text call with no text fills the rectangle with the background colour, so no brush is
// needed. It leaves that colour set, and the callers restore it.
void FillWith(HDC t, COLORREF colour, int l, int top, int r, int b)
{
    // Strips vanish when the picture reaches the edge of the target or goes past it.
    if (l >= r || top >= b)
        return;
    const RECT rc{l, top, r, b};
    SetBkColor(t, colour);
    ExtTextOutA(t, 0, 0, ETO_OPAQUE, &rc, "", 0, nullptr);
}

}  // namespace

void XBackBuffer::PresentZoomOut(HDC hTarget, double f, int cx, int cy, COLORREF background, uint32_t rop)
{
    const Target target(hTarget, m_hWnd, m_hDC);
    HDC t = target.Get();
    if (!t || !(f > 0))
        return;
    // The whole buffer shrinks to this size around (cx, cy). With 800 by 600 pixels, f = 1 and the
    // middle as centre it is 400 by 300 at (200, 150).
    const int sw = static_cast<int>(m_nWidth / (f + 1)), sh = static_cast<int>(m_nHeight / (f + 1));
    const int left = cx - sw / 2, top = cy - sh / 2;
    if (background != kNoBackground) {
        const COLORREF old = GetBkColor(t);
        // Four strips surround the picture: above and below at full width, then left and right
        // between them. The middle is not painted first, which would show as flicker on a window.
        FillWith(t, background, 0, 0, m_nWidth, top);
        FillWith(t, background, 0, top + sh, m_nWidth, m_nHeight);
        FillWith(t, background, 0, top, left, top + sh);
        FillWith(t, background, left + sw, top, m_nWidth, top + sh);
        SetBkColor(t, old);
    }
    SetStretchBltMode(t, COLORONCOLOR);
    if (sw > 0 && sh > 0)
        StretchBlt(t, left, top, sw, sh, m_hDC, 0, 0, m_nWidth, m_nHeight, rop);
}

void XBackBuffer::PresentZoomOut(HDC hTarget, double f, COLORREF background, uint32_t rop)
{
    PresentZoomOut(hTarget, f, m_nWidth / 2, m_nHeight / 2, background, rop);
}

void XBackBuffer::ApplyZoomOut(HDC hTarget, double f, COLORREF background, uint32_t rop)
{
    const Target target(hTarget, m_hWnd, m_hDC);
    // The buffer's own context is no target: nothing happens (a null
    // target passed on would mean the attached window).
    if (!target.Get())
        return;
    PresentZoomOut(target.Get(), f, background, rop);
    if (HDC t = target.Get())
        BitBlt(m_hDC, 0, 0, m_nWidth, m_nHeight, t, 0, 0, rop);
}

void XBackBuffer::PresentPan(HDC hTarget, int dx, int dy, COLORREF background, uint32_t rop)
{
    const Target target(hTarget, m_hWnd, m_hDC);
    HDC t = target.Get();
    if (!t)
        return;
    if (dx == 0 && dy == 0) {
        BitBlt(t, 0, 0, m_nWidth, m_nHeight, m_hDC, 0, 0, rop);
        return;
    }
    if (background != kNoBackground) {
        const COLORREF old = GetBkColor(t);
        // The strip uncovered by the shift lies on the side the picture moves away from. With 800
        // by 600 pixels, dx = 10 and dy = -5 uncover x 0 to 10 and y 595 to 600.
        if (dx > 0)
            FillWith(t, background, 0, 0, dx, m_nHeight);
        else if (dx < 0)
            FillWith(t, background, m_nWidth + dx, 0, m_nWidth, m_nHeight);
        if (dy > 0)
            FillWith(t, background, 0, 0, m_nWidth, dy);
        else if (dy < 0)
            FillWith(t, background, 0, m_nHeight + dy, m_nWidth, m_nHeight);
        SetBkColor(t, old);
    }
    // The signs match PanByDevice, so the shifted picture agrees with the view after the same pan.
    BitBlt(t, dx, dy, m_nWidth, m_nHeight, m_hDC, 0, 0, rop);
}

void XBackBuffer::ApplyPan(HDC hTarget, int dx, int dy, COLORREF background, uint32_t rop)
{
    const Target target(hTarget, m_hWnd, m_hDC);
    // The buffer's own context is no target: nothing happens (a null
    // target passed on would mean the attached window).
    if (!target.Get())
        return;
    PresentPan(target.Get(), dx, dy, background, rop);
    if (HDC t = target.Get())
        BitBlt(m_hDC, 0, 0, m_nWidth, m_nHeight, t, 0, 0, rop);
}

// --- Pixels -----------------------------------------------------------------

void XBackBuffer::Clear()
{
    if (!m_hDC)
        return;
    SetBkColor(m_hDC, kNoBackground);
    // Right and bottom edges are exclusive in a RECT; this one reaches one pixel past the surface,
    // where the context clips it.
    const RECT r{0, 0, m_nWidth + 1, m_nHeight + 1};
    ExtTextOutA(m_hDC, 0, 0, ETO_OPAQUE, &r, "", 0, nullptr);
}

void XBackBuffer::FillRect(COLORREF colour, const RECT& r)
{
    if (!m_hDC)
        return;
    // The colour stays set as the context's background colour after the call.
    SetBkColor(m_hDC, colour);
    ExtTextOutA(m_hDC, 0, 0, ETO_OPAQUE, &r, "", 0, nullptr);
}

// Gives direct access to the DIB memory, bottom row first. The pointer stays the object's property
// and is good until the next Resize or Create that replaces the bitmap. In other modes the header
// is left untouched.
void* XBackBuffer::GetBitmapInfo(BITMAPINFOHEADER* pOut) const noexcept
{
    if (m_nMode != kBackBufferDIB || !pOut)
        return nullptr;
    *pOut = {sizeof(BITMAPINFOHEADER), m_nWidth, m_nHeight, 1, static_cast<uint16_t>(m_nBitsPerPixel), BI_RGB,
             0, 0, 0, 0, 0};
    return m_pDIBBits;
}

// Copies rows in the buffer's own depth and returns the number copied, 0 on failure. Rows count
// from the bottom, and pBits needs room for rows times the row size.
int XBackBuffer::GetDIBRows(void* pBits, uint32_t firstRow, uint32_t rows)
{
    BITMAPINFO bi{};
    bi.bmiHeader = {sizeof(BITMAPINFOHEADER), m_nWidth, m_nHeight, 1, static_cast<uint16_t>(m_nBitsPerPixel),
                    BI_RGB, 0, 0, 0, 0, 0};
    return GetDIBits(m_hDC, m_hBitmap, firstRow, rows, pBits, &bi, DIB_RGB_COLORS);
}

int XBackBuffer::SetDIBRows(const void* pBits, uint32_t firstRow, uint32_t rows)
{
    BITMAPINFO bi{};
    bi.bmiHeader = {sizeof(BITMAPINFOHEADER), m_nWidth, m_nHeight, 1, static_cast<uint16_t>(m_nBitsPerPixel),
                    BI_RGB, 0, 0, 0, 0, 0};
    return SetDIBits(m_hDC, m_hBitmap, firstRow, rows, pBits, &bi, DIB_RGB_COLORS);
}

bool XBackBuffer::GetImage24(void* pOut, BITMAPINFOHEADER* pHeader, int x, int y, int cx, int cy)
{
    return GetImage(pOut, pHeader, x, y, cx, cy, 24);
}

bool XBackBuffer::GetImage32(void* pOut, BITMAPINFOHEADER* pHeader, int x, int y, int cx, int cy)
{
    return GetImage(pOut, pHeader, x, y, cx, cy, 32);
}

// Copies a rectangle as 24 or 32 bits per pixel, with y counted from the bottom row. pHeader works
// both ways: on entry it states the size and depth the caller has room for, and after the checks
// it is overwritten with the actual ones, before the pixels are copied.
bool XBackBuffer::GetImage(void* pOut, BITMAPINFOHEADER* pHeader, int x, int y, int cx, int cy, int nBits)
{
    if (!pOut || !pHeader)
        return false;
    // A zero width or height stands for the full one, so with a non-zero x or y the range check
    // below refuses it.
    if (cx == 0)
        cx = m_nWidth;
    if (cy == 0)
        cy = m_nHeight;
    if (x < 0 || x > m_nWidth || y < 0 || y > m_nHeight || cx < 0 || cx > m_nWidth || cy < 0 || cy > m_nHeight ||
        x + cx > m_nWidth || y + cy > m_nHeight || pHeader->biWidth < cx || pHeader->biHeight < cy ||
        pHeader->biBitCount < nBits)
        return false;
    *pHeader = {sizeof(BITMAPINFOHEADER), cx, cy, 1, static_cast<uint16_t>(nBits), BI_RGB, 0, 0, 0, 0, 0};
    auto* out = static_cast<uint8_t*>(pOut);
    const int bytesPer = nBits / 8;
    // DIB rows end on a multiple of 4 bytes: 5 pixels at 24 bits take 15 bytes, padded to 16. At
    // 32 bits no padding is needed.
    const size_t outStride = nBits == 24 ? (static_cast<size_t>(3 * cx) + 3) / 4 * 4 : static_cast<size_t>(4 * cx);
    if (m_nMode == kBackBufferCompatible) {
        BITMAPINFO bi{};
        bi.bmiHeader = {sizeof(BITMAPINFOHEADER), m_nWidth, m_nHeight, 1, static_cast<uint16_t>(nBits), BI_RGB,
                        0, 0, 0, 0, 0};
        // Full width means x is 0, and rows from GDI already have the layout of the output, so
        // they go there directly.
        if (cx == m_nWidth)
            return GetDIBits(m_hDC, m_hBitmap, static_cast<uint32_t>(y), static_cast<uint32_t>(cy), out, &bi,
                             DIB_RGB_COLORS) == cy;
        // GetDIBits delivers full-width rows, so a narrower rectangle is fetched row by row into
        // this buffer and cut out.
        std::vector<uint8_t> row(static_cast<size_t>(Xfn::GetDIBWidthBytes(nBits, m_nWidth)));
        for (int j = 0; j < cy; ++j) {
            if (GetDIBits(m_hDC, m_hBitmap, static_cast<uint32_t>(y + j), 1, row.data(), &bi, DIB_RGB_COLORS) != 1)
                return false;
            std::memcpy(out + j * outStride, row.data() + static_cast<size_t>(x) * bytesPer,
                        static_cast<size_t>(bytesPer) * cx);
        }
        return true;
    }
    if (m_nMode == kBackBufferDIB) {
        const auto* bits = static_cast<const uint8_t*>(m_pDIBBits);
        if (!bits)
            return false;
        if (m_nBitsPerPixel == nBits && cx == m_nWidth) {
            std::memcpy(out, bits + static_cast<size_t>(y) * m_nRowBytes, static_cast<size_t>(m_nRowBytes) * cy);
            return true;
        }
        // Converts pixel by pixel to blue, green, red. The row padding and the fourth byte of
        // 32-bit output are not written and keep what the caller had there.
        for (int j = 0; j < cy; ++j) {
            const uint8_t* src = bits + static_cast<size_t>(y + j) * m_nRowBytes;
            uint8_t* dst = out + j * outStride;
            for (int i = 0; i < cx; ++i) {
                uint8_t b, g, r;
                if (m_nBitsPerPixel == 8) {
                    // The 8-bit value is used as a grey level; no palette is looked up.
                    b = g = r = src[x + i];
                } else if (m_nBitsPerPixel == 16) {
                    // Five bits per colour, blue lowest. Each is moved to the top of its byte with
                    // the low three bits zero, so full intensity 31 becomes 248.
                    const uint16_t v = static_cast<uint16_t>(src[2 * (x + i)] | (src[2 * (x + i) + 1] << 8));
                    b = static_cast<uint8_t>((v << 3) & 0xF8);
                    g = static_cast<uint8_t>((v >> 2) & 0xF8);
                    r = static_cast<uint8_t>((v >> 7) & 0xF8);
                } else {
                    const uint8_t* p = src + static_cast<size_t>(x + i) * (m_nBitsPerPixel / 8);
                    b = p[0];
                    g = p[1];
                    r = p[2];
                }
                dst[i * bytesPer] = b;
                dst[i * bytesPer + 1] = g;
                dst[i * bytesPer + 2] = r;
            }
        }
        return true;
    }
    return true;
}

bool XBackBuffer::SaveBitmapFile(const XString& strPath)
{
    BITMAP bm{};
    // The size is read from the bitmap itself. Without an owned bitmap, as in the borrowed modes,
    // nothing is saved.
    if (!m_hBitmap || GetObjectA(m_hBitmap, sizeof bm, &bm) == 0)
        return false;
    const int depth = 24;  // the display has 32 bits per pixel: files are 24-bit
    // Row size rounded up to 32 bits: width 5 gives 120 bits, rounded to 128, or 16 bytes. The
    // 64-bit arithmetic lets the size test below see the true total.
    const int64_t stride = ((static_cast<int64_t>(depth) * bm.bmWidth + 31) & ~int64_t(31)) / 8;
    const int64_t n = stride * bm.bmHeight;
    // 54 is the 14-byte file header plus the 40-byte info header; with them the file size still
    // fits a signed 32-bit number.
    if (n > INT32_MAX - 54)
        return false;
    // Info header and pixels sit in one block, so that they are written in one call.
    std::vector<uint8_t> block(static_cast<size_t>(40 + n), 0);
    BITMAPINFO bi{};
    // Colours used 0: a 24-bit file carries no colour table.
    bi.bmiHeader = {sizeof(BITMAPINFOHEADER), bm.bmWidth, -bm.bmHeight, 1, depth, BI_RGB, 0, 0, 0, 0, 0};
    std::memcpy(block.data(), &bi.bmiHeader, 40);
    HDC screen = CreateCompatibleDC(nullptr);
    if (!screen)
        return false;
    const int rows = GetDIBits(screen, m_hBitmap, 0, static_cast<uint32_t>(bm.bmHeight), block.data() + 40, &bi,
                               DIB_RGB_COLORS);
    DeleteDC(screen);
    // A partial read is refused before the file is opened, so an existing file is not overwritten
    // by it.
    if (rows != bm.bmHeight)
        return false;
    std::FILE* f = std::fopen(strPath.c_str(), "wb");
    if (!f)
        return false;
    uint8_t fh[14] = {'B', 'M'};
    const uint32_t fileSize = static_cast<uint32_t>(54 + n), offset = 54;
    // File size at offset 2 and start of the pixels at offset 10, both copied in the machine's
    // byte order, which must be little-endian as the format asks. The bytes between are reserved
    // and stay zero.
    std::memcpy(fh + 2, &fileSize, 4);
    std::memcpy(fh + 10, &offset, 4);
    const bool ok = std::fwrite(fh, 1, 14, f) == 14 && std::fwrite(block.data(), 1, block.size(), f) == block.size();
    // The file is closed first whatever ok says, and a failed close counts as a failed save, since
    // buffered data may be written just then. After a failure the incomplete file stays on disk.
    return std::fclose(f) == 0 && ok;
}

}  // namespace Veltrane::QOV
