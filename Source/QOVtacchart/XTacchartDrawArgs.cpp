/*
 * Keeps the state of one map view and converts between screen pixels, world units (pixels from the
 * view's centre) and longitude and latitude. Setters queue a centre or azimuth, or store a ratio,
 * scale or viewport, and Update turns these into the current set: pixel size, corners and extent.
 * Conversions work on a snapshot of that set, so a queued change shows in them only after Update.
 * Separate locks guard the scales, queued values, current set and flags. The dirty lock is the
 * only one taken while another of them is held, so it must stay a leaf.
 */
#include "Source/QOVtacchart/XTacchartDrawArgs.h"

#include "Source/QOVtacchart/XTacchartScale.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace Veltrane::QOV::TACCHART {

namespace {

// Not equal, or not comparable (a NaN on either side).
bool Differs(double a, double b) noexcept { return !(a == b); }

// Grows the box to take in p. A NaN coordinate in p loses both comparisons and leaves the box as
// it was.
void Widen(XVertex2<double>& min, XVertex2<double>& max, const XVertex2<double>& p) noexcept
{
    min.x = std::min(min.x, p.x), min.y = std::min(min.y, p.y);
    max.x = std::max(max.x, p.x), max.y = std::max(max.y, p.y);
}

// One axis of IsRectInView: [lo, hi] meets [emin, emax].
bool AxisMeets(double lo, double hi, double emin, double emax) noexcept
{
    // A zero-length range is a point and gets a plain inclusive containment test.
    if (lo == hi)
        return emin <= lo && lo <= emax;
    // Two ranges meet when their lengths together are at least as long as the span covering both.
    // [0, 4] and [3, 10] give 4 + 7 = 11 against 10, so they meet; [0, 2] and [3, 10] give 9
    // against 10, so they do not. Touching ends count as meeting. Needs lo <= hi.
    return (hi - lo) + (emax - emin) >= std::max(hi, emax) - std::min(lo, emin);
}

}  // namespace

XTacchartDrawArgs::XTacchartDrawArgs() { m_nKind = TYPE_MAP; }

XTacchartDrawArgs::~XTacchartDrawArgs() { Reset(); }

// Drops both scales and clears the flags, the scale index and the projection. Centre, azimuth,
// viewport, ratio and corners keep their values. Each lock is released before the next is taken,
// so this adds no nesting order.
void XTacchartDrawArgs::Reset()
{
    XSmartPtr<XTacchartScale> scale, label;  // released after the lock
    {
        std::scoped_lock lock(m_csScale);
        scale = m_pScale, label = m_pLabelScale;
        m_pScale.Reset();
        m_pLabelScale.Reset();
        m_nScaleIndex = -1;
    }
    {
        std::scoped_lock lock(m_csDirty);
        m_bDirty = false;
    }
    {
        std::scoped_lock lock(m_csViewChanged);
        m_bViewChanged = false;
    }
    std::scoped_lock lock(m_csCurrent);
    m_eProjection = PROJECTION_GEOGRAPHIC;
}

void XTacchartDrawArgs::Invalidate()
{
    std::scoped_lock lock(m_csDirty);
    m_bDirty = true;
}

// Turns the queued values into the current set. False only without a scale, and then the recompute
// mark stays set for a later call; true otherwise, whether or not anything moved. Each group is
// copied under its own lock and the scale is asked with none held.
bool XTacchartDrawArgs::Update()
{
    const XSmartPtr<XTacchartScale> scale = GetScale();  // held while asked: another thread may swap it
    if (!scale)
        return false;
    GR::XViewport vp;
    double dRatio = 1.0;
    bool bChanged = false;
    {
        std::scoped_lock lock(m_csCurrent);
        vp = m_viewport;
        // SetRatio accepts 0, which becomes 1 here, before the division below.
        if (!(m_dRatio > 0.0))
            m_dRatio = 1.0;
        dRatio = m_dRatio;
        bChanged = m_bRecompute;
        // Cleared in the same lock that copied the viewport: a mark set while the rest is being
        // computed survives and makes the next Update recompute.
        m_bRecompute = false;
    }
    XVertex2<double> center;
    {
        std::scoped_lock lock(m_csCenter);
        center = m_vQueuedCenter;
    }
    XAngle azimuth;
    {
        std::scoped_lock lock(m_csAzimuth);
        azimuth = m_queuedAzimuth;
    }
    const XVertex2<double> native = scale->GetPixelSize(center);
    // A larger ratio means fewer degrees per pixel: a native size of 0.002 at ratio 2 gives 0.001,
    // so the map appears twice as large.
    const XVertex2<double> pixel(native.x / dRatio, native.y / dRatio);

    tagTransform t;
    t.center = center, t.pixelSize = pixel, t.azimuth = azimuth.rad;
    t.offset = XVertex3<double>(vp.m_nWidth * 0.5, vp.m_nHeight * 0.5, 0.0);
    t.nHeight = vp.m_nHeight;
    {
        std::scoped_lock lock(m_csCurrent);
        // Stored before the early return below, so the offset follows the viewport even when the
        // corners are not recomputed.
        m_vWorldOffset = t.offset;
        // The viewport is not among the compared values; a new size reaches the corners through
        // the recompute mark. A NaN on either side counts as a change.
        bChanged = bChanged || Differs(center.x, m_vCenter.x) || Differs(center.y, m_vCenter.y) ||
                   Differs(azimuth.rad, m_azimuth.rad) || Differs(native.x, m_vNativePixelSize.x) ||
                   Differs(native.y, m_vNativePixelSize.y) || Differs(pixel.x, m_vPixelSize.x) ||
                   Differs(pixel.y, m_vPixelSize.y);
        m_vCenter = center, m_azimuth = azimuth;
        m_vNativePixelSize = native, m_vPixelSize = pixel;
        // Needs this lock because it reads the projection. A zero, negative or NaN pixel size
        // makes the transform invalid; the conversions below then fail and the corners keep their
        // earlier values.
        t.bValid = pixel.x > 0.0 && pixel.y > 0.0 && m_eProjection == PROJECTION_GEOGRAPHIC;
        if (!bChanged)
            return true;
        // Corners of the pixels (0, h-1), (w-1, 0), (w-1, h-1), (0, 0).
        const double w1 = vp.m_nWidth - 1.0, h1 = vp.m_nHeight - 1.0;
        const XVertex2<double> screens[4] = {{0.0, h1}, {w1, 0.0}, {w1, h1}, {0.0, 0.0}};
        XVertex2<double>* corners[4] = {&m_vLowerLeft, &m_vUpperRight, &m_vLowerRight, &m_vUpperLeft};
        for (int i = 0; i < 4; ++i) {
            XVertex3<double> world;
            if (ToWorld(t, screens[i], world))
                WorldToGeo(t, world, *corners[i]);
        }
        // The extent is the upright box around the centre and all four corners, so it also
        // encloses a rotated view. For 800 x 600 pixels of 0.01 degrees centred on (10, 50) at
        // azimuth 0 it runs from (6, 47) to (13.99, 52.99).
        m_vExtentMin = m_vExtentMax = center;
        for (const XVertex2<double>* c : corners)
            Widen(m_vExtentMin, m_vExtentMax, *c);
    }
    // Raised after the current-set lock is released, so the two locks never nest.
    MarkViewChanged();
    return true;
}

// Queues the centre for the next Update. Refused without a scale, or where the scale gives no
// positive pixel size; the negated test also catches NaN.
bool XTacchartDrawArgs::SetGeoToCenter(const XVertex2<double>& lonLat)
{
    const XSmartPtr<XTacchartScale> scale = GetScale();
    if (!scale)
        return false;
    const XVertex2<double> p = scale->GetPixelSize(lonLat);
    if (!(p.x > 0.0 && p.y > 0.0))
        return false;
    std::scoped_lock lock(m_csCenter);
    m_vQueuedCenter = lonLat;
    Invalidate();
    return true;
}

bool XTacchartDrawArgs::SetAzimuth(const XAngle& angle)
{
    std::scoped_lock lock(m_csAzimuth);
    m_queuedAzimuth = angle;
    Invalidate();
    return true;
}

// Refuses negative, infinite and NaN ratios. Zero is stored and stands for 1 once Update has run;
// until then GetRatio returns 0.
bool XTacchartDrawArgs::SetRatio(double dRatio)
{
    if (!std::isfinite(dRatio) || dRatio < 0.0)
        return false;
    {
        std::scoped_lock lock(m_csCurrent);
        m_dRatio = dRatio;
        m_bRecompute = true;
    }
    Invalidate();
    return true;
}

double XTacchartDrawArgs::GetRatio() const
{
    std::scoped_lock lock(m_csCurrent);
    return m_dRatio;
}

// Copies everything a conversion needs under one lock, so an Update on another thread cannot mix
// old and new values within one conversion.
XTacchartDrawArgs::tagTransform XTacchartDrawArgs::GetTransform() const
{
    std::scoped_lock lock(m_csCurrent);
    tagTransform t;
    t.center = m_vCenter, t.pixelSize = m_vPixelSize, t.azimuth = m_azimuth.rad;
    t.offset = m_vWorldOffset, t.nHeight = m_viewport.m_nHeight;
    t.bValid = m_vPixelSize.x > 0.0 && m_vPixelSize.y > 0.0 && m_eProjection == PROJECTION_GEOGRAPHIC;
    return t;
}

bool XTacchartDrawArgs::ToWorld(const tagTransform& t, XVertex2<double> screen, XVertex3<double>& world) noexcept
{
    if (!t.bValid)
        return false;
    // Screen y runs down and world y runs up, hence the flip. With an 800 x 600 viewport the
    // offset is (400, 300): pixel (0, 599) becomes (-400, -300) and pixel (799, 0) becomes (399,
    // 299).
    world = XVertex3<double>(screen.x - t.offset.x, (t.nHeight - screen.y - 1.0) - t.offset.y, 0.0);
    return true;
}

bool XTacchartDrawArgs::ToScreen(const tagTransform& t, XVertex3<double> world, XVertex2<double>& screen) noexcept
{
    if (!t.bValid)
        return false;
    // The exact inverse of ToWorld; world z is ignored. World (0, 0) in an 800 x 600 viewport
    // lands on pixel (400, 299).
    screen = XVertex2<double>(t.offset.x + world.x, t.nHeight - (t.offset.y + world.y) - 1.0);
    return true;
}

bool XTacchartDrawArgs::GeoToWorld(const tagTransform& t, XVertex2<double> lonLat, XVertex3<double>& world) noexcept
{
    if (!t.bValid)
        return false;
    // Degrees are divided by the pixel size before the rotation, so the turn happens in pixels and
    // stays free of distortion when the two axes have different pixel sizes. A point 0.5 degrees
    // east at 0.001 degrees per pixel lies at x = 500 before rotation.
    XVertex3<double> v((lonLat.x - t.center.x) / t.pixelSize.x, (lonLat.y - t.center.y) / t.pixelSize.y, 0.0);
    v.RotateZ(t.azimuth);
    world = v;
    return true;
}

bool XTacchartDrawArgs::WorldToGeo(const tagTransform& t, XVertex3<double> world, XVertex2<double>& lonLat) noexcept
{
    if (!t.bValid)
        return false;
    // Undoes GeoToWorld in reverse order: the rotation first, while the units are still pixels,
    // then the scaling and the centre.
    world.RotateZ(-t.azimuth);
    lonLat = XVertex2<double>(world.x * t.pixelSize.x + t.center.x, world.y * t.pixelSize.y + t.center.y);
    return true;
}

bool XTacchartDrawArgs::ScreenToWorld(XVertex2<double> screen, XVertex3<double>& world) const
{
    return ToWorld(GetTransform(), screen, world);
}

bool XTacchartDrawArgs::WorldToScreen(XVertex3<double> world, XVertex2<double>& screen) const
{
    return ToScreen(GetTransform(), world, screen);
}

bool XTacchartDrawArgs::GeographicToWorld(XVertex2<double> lonLat, XVertex3<double>& world) const
{
    return GeoToWorld(GetTransform(), lonLat, world);
}

bool XTacchartDrawArgs::WorldToGeographic(XVertex3<double> world, XVertex2<double>& lonLat) const
{
    return WorldToGeo(GetTransform(), world, lonLat);
}

bool XTacchartDrawArgs::ScreenToGeographic(XVertex2<double> screen, XVertex2<double>& lonLat) const
{
    const tagTransform t = GetTransform();  // one set for both steps
    XVertex3<double> world;
    return ToWorld(t, screen, world) && WorldToGeo(t, world, lonLat);
}

bool XTacchartDrawArgs::GeographicToScreen(XVertex2<double> lonLat, XVertex2<double>& screen) const
{
    const tagTransform t = GetTransform();
    XVertex3<double> world;
    return GeoToWorld(t, lonLat, world) && ToScreen(t, world, screen);
}

void XTacchartDrawArgs::SetContrast(float fValue)
{
    m_fContrast = fValue;
    Invalidate();
}

void XTacchartDrawArgs::SetBrightness(float fValue)
{
    m_fBrightness = fValue;
    Invalidate();
}

void XTacchartDrawArgs::SetSaturation(float fValue)
{
    m_fSaturation = fValue;
    Invalidate();
}

void XTacchartDrawArgs::SetBackground(float r, float g, float b, float a)
{
    {
        std::scoped_lock lock(m_csBackground);
        m_fBackground[0] = r, m_fBackground[1] = g, m_fBackground[2] = b, m_fBackground[3] = a;
    }
    Invalidate();
}

void XTacchartDrawArgs::GetBackground(float out[4]) const
{
    std::scoped_lock lock(m_csBackground);
    for (int i = 0; i < 4; ++i)
        out[i] = m_fBackground[i];
}

void XTacchartDrawArgs::SetRotatable(bool bRotatable)
{
    m_bRotatable = bRotatable;
    Invalidate();
}

// Reads and clears in one step, so each mark is handed to one caller, and an Invalidate arriving
// afterwards is kept for the next call.
bool XTacchartDrawArgs::TakeDirty()
{
    std::scoped_lock lock(m_csDirty);
    const bool b = m_bDirty;
    m_bDirty = false;
    return b;
}

bool XTacchartDrawArgs::TakeViewChanged()
{
    std::scoped_lock lock(m_csViewChanged);
    const bool b = m_bViewChanged;
    m_bViewChanged = false;
    return b;
}

void XTacchartDrawArgs::MarkViewChanged()
{
    std::scoped_lock lock(m_csViewChanged);
    m_bViewChanged = true;
}

// Makes the next Update rebuild corners and extent even if centre, azimuth and pixel size are
// unchanged, as after a new viewport.
void XTacchartDrawArgs::MarkRecompute()
{
    std::scoped_lock lock(m_csCurrent);
    m_bRecompute = true;
}

XVertex2<double> XTacchartDrawArgs::GetQueuedCenter() const
{
    std::scoped_lock lock(m_csCenter);
    return m_vQueuedCenter;
}

bool XTacchartDrawArgs::IsInView(double dLon, double dLat) const
{
    std::scoped_lock lock(m_csCurrent);
    return m_vLowerLeft.x <= dLon && dLon <= m_vUpperRight.x && m_vLowerLeft.y <= dLat && dLat <= m_vUpperRight.y;
}

// Tests against the upright extent, so for a rotated view a rectangle near a corner may pass
// though it lies outside the visible area. Each pair must be given in ascending order.
bool XTacchartDrawArgs::IsRectInView(double dLon0, double dLat0, double dLon1, double dLat1) const
{
    XVertex2<double> min, max;
    GetExtent(min, max);
    return AxisMeets(dLon0, dLon1, min.x, max.x) && AxisMeets(dLat0, dLat1, min.y, max.y);
}

// Call between glBegin and glEnd with a current context. If the transform is invalid no vertex is
// emitted, which leaves the primitive one short.
void XTacchartDrawArgs::GeographicVertex(double dLon, double dLat, double dZ) const
{
    XVertex3<double> w;
    if (GeographicVertex(dLon, dLat, dZ, w))
        glVertex3d(w.x, w.y, w.z);
}

bool XTacchartDrawArgs::GeographicVertex(double dLon, double dLat, double, XVertex3<double>& out) const
{
    return GeographicToWorld(XVertex2<double>(dLon, dLat), out);
}

// Narrowing to float costs little near the view, since world values are pixel offsets from its
// centre rather than absolute coordinates. On failure out is untouched.
bool XTacchartDrawArgs::GeographicVertex(double dLon, double dLat, double dZ, XVertex3<float>& out) const
{
    XVertex3<double> w;
    if (!GeographicVertex(dLon, dLat, dZ, w))
        return false;
    out = XVertex3<float>(static_cast<float>(w.x), static_cast<float>(w.y), static_cast<float>(w.z));
    return true;
}

XSmartPtr<XTacchartScale> XTacchartDrawArgs::GetScale() const
{
    std::scoped_lock lock(m_csScale);
    return m_pScale;
}

XSmartPtr<XTacchartScale> XTacchartDrawArgs::GetLabelScale() const
{
    std::scoped_lock lock(m_csScale);
    return m_pLabelScale;
}

// Pointer and index change under one lock. No mark is set here: the next Update compares the new
// scale's native pixel size with the stored one and recomputes if they differ.
void XTacchartDrawArgs::SetScale(XTacchartScale* pScale, int nScaleIndex)
{
    XSmartPtr<XTacchartScale> old;  // the last reference may go: outside the lock
    std::scoped_lock lock(m_csScale);
    old = m_pScale;
    m_pScale = pScale;
    m_nScaleIndex = nScaleIndex;
}

void XTacchartDrawArgs::SetLabelScale(XTacchartScale* pScale)
{
    XSmartPtr<XTacchartScale> old;
    std::scoped_lock lock(m_csScale);
    old = m_pLabelScale;
    m_pLabelScale = pScale;
}

int XTacchartDrawArgs::GetScaleIndex() const
{
    std::scoped_lock lock(m_csScale);
    return m_nScaleIndex;
}

// Only stores the size. Follow it with MarkRecompute so that the next Update rebuilds the corners.
void XTacchartDrawArgs::SetViewport(const GR::XViewport& viewport)
{
    std::scoped_lock lock(m_csCurrent);
    m_viewport = viewport;
}

GR::XViewport XTacchartDrawArgs::GetViewport() const
{
    std::scoped_lock lock(m_csCurrent);
    return m_viewport;
}

XVertex3<double> XTacchartDrawArgs::GetWorldOffset() const
{
    std::scoped_lock lock(m_csCurrent);
    return m_vWorldOffset;
}

void XTacchartDrawArgs::GetExtent(XVertex2<double>& min, XVertex2<double>& max) const
{
    std::scoped_lock lock(m_csCurrent);
    min = m_vExtentMin, max = m_vExtentMax;
}

// One lock for the whole set: separate calls to GetCenter and GetPixelSize could fall on either
// side of an Update and not belong together.
XTacchartDrawArgs::tagCurrent XTacchartDrawArgs::GetCurrent() const
{
    std::scoped_lock lock(m_csCurrent);
    tagCurrent c;
    c.center = m_vCenter, c.pixelSize = m_vPixelSize, c.nativePixelSize = m_vNativePixelSize;
    c.azimuth = m_azimuth;
    c.lowerLeft = m_vLowerLeft, c.upperRight = m_vUpperRight, c.lowerRight = m_vLowerRight;
    c.upperLeft = m_vUpperLeft, c.extentMin = m_vExtentMin, c.extentMax = m_vExtentMax;
    return c;
}

XVertex2<double> XTacchartDrawArgs::GetCenter() const
{
    std::scoped_lock lock(m_csCurrent);
    return m_vCenter;
}

XVertex2<double> XTacchartDrawArgs::GetPixelSize() const
{
    std::scoped_lock lock(m_csCurrent);
    return m_vPixelSize;
}

XVertex2<double> XTacchartDrawArgs::GetNativePixelSize() const
{
    std::scoped_lock lock(m_csCurrent);
    return m_vNativePixelSize;
}

// Numbered in the order Update fills the corners; any other number gives a default vertex.
XVertex2<double> XTacchartDrawArgs::GetCorner(int nCorner) const
{
    std::scoped_lock lock(m_csCurrent);
    switch (nCorner) {
    case 0:
        return m_vLowerLeft;
    case 1:
        return m_vUpperRight;
    case 2:
        return m_vLowerRight;
    case 3:
        return m_vUpperLeft;
    default:
        return {};
    }
}

XAngle XTacchartDrawArgs::GetAzimuth() const
{
    std::scoped_lock lock(m_csCurrent);
    return m_azimuth;
}

// Makes this a copy of src with its centre moved by dShift degrees of longitude. Scales, ratio,
// queued values and flags are not copied, and this object's own projection still decides whether
// its transform is valid.
void XTacchartDrawArgs::CopyShifted(const XTacchartDrawArgs& src, double dShift)
{
    // Everything is read from src before this object's lock is taken, so the locks of two draw
    // states are never held together.
    const tagCurrent c = src.GetCurrent();
    const GR::XViewport vp = src.GetViewport();
    const XVertex3<double> offset = src.GetWorldOffset();
    m_nViewId = src.m_nViewId;
    m_nKind = src.m_nKind;
    std::scoped_lock lock(m_csCurrent);
    m_viewport = vp, m_vWorldOffset = offset;
    // Moving the centre moves what is drawn the other way: with src centred on 170 and a shift of
    // -360 the copy's centre is -190, so longitude -175 is drawn 15 degrees east of the centre,
    // past the date line.
    m_vCenter = XVertex2<double>(c.center.x + dShift, c.center.y);
    m_vPixelSize = c.pixelSize, m_vNativePixelSize = c.nativePixelSize, m_azimuth = c.azimuth;
    m_vLowerLeft = c.lowerLeft, m_vUpperRight = c.upperRight, m_vLowerRight = c.lowerRight;
    m_vUpperLeft = c.upperLeft;
    m_vExtentMin = m_vExtentMax = m_vCenter;
    for (const XVertex2<double>& p : {c.lowerLeft, c.upperRight, c.lowerRight, c.upperLeft})
        Widen(m_vExtentMin, m_vExtentMax, p);
}

}  // namespace Veltrane::QOV::TACCHART
