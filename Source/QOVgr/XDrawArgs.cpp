/*
 * Turns positions between a view's window, the world and the flat map plane, using the draw
 * arguments' camera state, projection and viewport. The world conversions go through the full
 * matrices, while the two free functions at the end take the camera as looking straight down and
 * need just its eye, its up vector and the viewport. Other conversions are passed on to the view
 * area, which is looked up by identifier on first use and then kept. Camera values are read under
 * the camera state's lock and the registry under its own; no function here takes both itself.
 */
#include "Source/QOVgr/XDrawArgs.h"

#include "Source/QOVgr/XViewArea.h"
#include "Source/QOVgr/XViewLockOrder.h"
#include "Source/QOVgr/XgrGlobal.h"
#include "foundation/XMap.h"
#include "geodesy/XGeoPoint.h"
#include "geodesy/XNumeric.h"

#include <cmath>
#include <mutex>
#include <numbers>

namespace Veltrane::QOV::GR {
namespace {

constexpr double kDefaultFovDeg = 45.0;
/// Window pixels on each side of the position GetPixelSize measures at.
constexpr double kPixelSpanHalf = 10.0;
// The two sample points straddle the position, so the divisor is the full 20 pixels and the result
// is an average over them.
constexpr double kPixelSpan = 2.0 * kPixelSpanHalf;
/// Ratio of the eye height to the map extent a viewport's height shows.
constexpr double kEyeHeightPerViewHeight = 1.207386363636364;
constexpr double kHalfPi = std::numbers::pi / 2.0;

// Tested before the map-plane functions scale anything: the height is a divisor there.
bool HasArea(const XViewport& vp) noexcept
{
    return vp.m_nWidth > 0 && vp.m_nHeight > 0;
}

/// Longitude in radians of a map-plane point of a view of `nKind`; false for
/// kinds without a geographic reading.
bool LongitudeOf(int nKind, const XVertex3<double>& p, double& lon) noexcept
{
    // The same three numbers are metres or degrees depending on the kind, so each kind needs its
    // own factory before a longitude can be read. Other kinds leave lon as it was.
    switch (nKind) {
    case XDrawArgs::TYPE_EEC:
        lon = XGeoPoint::FromEec(p).lonr();
        return true;
    case XDrawArgs::TYPE_ECR:
        lon = XGeoPoint::FromEcr(p).lonr();
        return true;
    case XDrawArgs::TYPE_MAP:
        lon = XGeoPoint::FromDegree(p.x, p.y, p.z).lonr();
        return true;
    default:
        return false;
    }
}

}  // namespace

// The global is fetched once, at construction, and each use below tests it for null.
XDrawArgs::XDrawArgs() : m_pGlobal(XgrGetGlobal()), m_fov(XAngle::FromDegree(kDefaultFovDeg)) {}

XDrawArgs::~XDrawArgs() = default;

void XDrawArgs::GetViewAreaPosition(XVertex3<double>& out) const
{
    out = m_pGlobal != nullptr ? m_pGlobal->GetViewPosition(m_nViewId) : XVertex3<double>();
}

XRenderTarget* XDrawArgs::GetRenderTarget() const noexcept
{
    return m_pGlobal != nullptr ? m_pGlobal->m_pRenderTarget : nullptr;
}

XViewArea* XDrawArgs::GetViewArea()
{
    // The cached pointer is answered before the identifier is looked at, so a new m_nViewId has an
    // effect here just after m_pViewArea is set back to null.
    if (m_pViewArea != nullptr || m_pGlobal == nullptr)
        return m_pViewArea;
    XRegistryScopedLock lock(m_pGlobal->m_csRegistry);
    // Lookup writes into a local, so whatever a miss leaves there stays out of the cache.
    XViewArea* pFound = nullptr;
    if (m_pGlobal->m_pViewAreas != nullptr && m_pGlobal->m_pViewAreas->Lookup(m_nViewId, pFound))
        m_pViewArea = pFound;
    return m_pViewArea;
}

bool XDrawArgs::WorldToWindow(double x, double y, double z, XVertex3<double>& out) const
{
    if (m_pCameraState == nullptr)
        return false;
    // Held until XgrProject returns, so the view matrix cannot change during the projection as
    // long as its writers take this lock too. WindowToWorld does the same.
    XViewScopedLock lock(m_pCameraState->GetLock());
    return XgrProject(m_projState.GetMatrix(), m_pCameraState->GetViewMatrix(), m_viewport,
                      XVertex3<double>(x, y, z), out);
}

bool XDrawArgs::WindowToWorld(double x, double y, double z, XVertex3<double>& out) const
{
    if (m_pCameraState == nullptr)
        return false;
    XViewScopedLock lock(m_pCameraState->GetLock());
    return XgrUnproject(m_projState.GetMatrix(), m_pCameraState->GetViewMatrix(), m_viewport,
                        XVertex3<double>(x, y, z), out);
}

// The pattern of all the conversions: GetViewArea first, which may fill the cache and so keeps
// these methods from being const, then the view area's method of the same number. The && stops at
// a null view before out is passed on.
bool XDrawArgs::ConvertCoordinate1(double a, double b, XVertex3<double>& out)
{
    XViewArea* pView = GetViewArea();
    return pView != nullptr && pView->ConvertCoordinate1(a, b, out);
}

// Without a view area the result looks like a real point at the origin; a caller that must tell
// the two apart needs the out form.
XVertex3<double> XDrawArgs::ConvertCoordinate1(double a, double b)
{
    XViewArea* pView = GetViewArea();
    return pView != nullptr ? pView->ConvertCoordinate1(a, b) : XVertex3<double>();
}

bool XDrawArgs::ConvertCoordinate2(double a, double b, double c, XVertex3<double>& out)
{
    XViewArea* pView = GetViewArea();
    return pView != nullptr && pView->ConvertCoordinate2(a, b, c, out);
}

XVertex3<double> XDrawArgs::ConvertCoordinate2(double a, double b, double c)
{
    XViewArea* pView = GetViewArea();
    return pView != nullptr ? pView->ConvertCoordinate2(a, b, c) : XVertex3<double>();
}

bool XDrawArgs::ConvertCoordinate3(double a, double b, XVertex3<double>& out)
{
    XViewArea* pView = GetViewArea();
    return pView != nullptr && pView->ConvertCoordinate3(a, b, out);
}

XVertex3<double> XDrawArgs::ConvertCoordinate3(double a, double b)
{
    XViewArea* pView = GetViewArea();
    return pView != nullptr ? pView->ConvertCoordinate3(a, b) : XVertex3<double>();
}

bool XDrawArgs::ConvertCoordinate4(double a, double b, double c, XVertex3<double>& out)
{
    XViewArea* pView = GetViewArea();
    return pView != nullptr && pView->ConvertCoordinate4(a, b, c, out);
}

XVertex3<double> XDrawArgs::ConvertCoordinate4(double a, double b, double c)
{
    XViewArea* pView = GetViewArea();
    return pView != nullptr ? pView->ConvertCoordinate4(a, b, c) : XVertex3<double>();
}

bool XDrawArgs::ConvertCoordinate5(double a, double b, double c, XVertex3<double>& out)
{
    XViewArea* pView = GetViewArea();
    return pView != nullptr && pView->ConvertCoordinate5(a, b, c, out);
}

XVertex3<double> XDrawArgs::ConvertCoordinate5(double a, double b, double c)
{
    XViewArea* pView = GetViewArea();
    return pView != nullptr ? pView->ConvertCoordinate5(a, b, c) : XVertex3<double>();
}

bool XDrawArgs::ConvertCoordinate6(double a, double b, double c, XVertex3<double>& out)
{
    XViewArea* pView = GetViewArea();
    return pView != nullptr && pView->ConvertCoordinate6(a, b, c, out);
}

XVertex3<double> XDrawArgs::ConvertCoordinate6(double a, double b, double c)
{
    XViewArea* pView = GetViewArea();
    return pView != nullptr ? pView->ConvertCoordinate6(a, b, c) : XVertex3<double>();
}

double XDrawArgs::GetPixelSize(const XVertex3<double>& pos, bool bGeographic) const
{
    // The registered view maps the points, with its own draw arguments under
    // its viewport lock.
    XVertex3<double> a, b;
    // Without a global both points keep their zero start, so the map-plane answer is 0.
    if (m_pGlobal != nullptr) {
        bool bClamped = false;
        a = m_pGlobal->ScreenToMapPlane(m_nViewId, pos.x - kPixelSpanHalf, pos.y, bClamped);
        b = m_pGlobal->ScreenToMapPlane(m_nViewId, pos.x + kPixelSpanHalf, pos.y, bClamped);
    }
    if (!bGeographic) {
        // Map-plane units per pixel: the two points lie kPixelSpan pixels apart.
        return std::fabs(b.x - a.x) / kPixelSpan;
    }
    double lon1 = 0.0, lon2 = 0.0;
    if (!LongitudeOf(m_nKind, a, lon1) || !LongitudeOf(m_nKind, b, lon2))
        return kXgrNoValue;
    // Points at 10.00 and 10.02 degrees give 0.02 / 20 = 0.001 degrees per pixel.
    return std::fabs(lon2 * DEG_PER_RAD - DEG_PER_RAD * lon1) / kPixelSpan;
}

XVertex3<double> XgrScreenToMapPlane(const XDrawArgs& args, double x, double y, bool& bClamped) noexcept
{
    bClamped = false;
    const XViewport& vp = args.m_viewport;
    if (args.m_pCameraState == nullptr || !HasArea(vp))
        return XVertex3<double>();
    // Eye and up are copied under one lock so that they belong to the same camera position; the
    // arithmetic then runs unlocked.
    XVertex3<double> eye, up;
    {
        XViewScopedLock lock(args.m_pCameraState->GetLock());
        eye = args.m_pCameraState->GetEye();
        up = args.m_pCameraState->GetUp();
    }
    // Right and bottom lie one past the last pixel, hence the - 1 in the clamps: from 0 with width
    // 800, x = 900 becomes 799. Summing in double avoids int overflow.
    const double right = static_cast<double>(vp.m_nX) + vp.m_nWidth;
    const double bottom = static_cast<double>(vp.m_nY) + vp.m_nHeight;
    if (x < 0.0) {
        x = 0.0;
        bClamped = true;
    } else if (x >= right) {
        x = right - 1.0;
        bClamped = true;
    }
    if (y < 0.0) {
        y = 0.0;
        bClamped = true;
    } else if (y >= bottom) {
        y = bottom - 1.0;
        bClamped = true;
    }
    // Plane units per pixel, the same for both axes: an eye at z = 724.4318 over a height of 600
    // gives about 1.
    const double p = eye.z / (kEyeHeightPerViewHeight * vp.m_nHeight);
    // The look-at camera shows the up vector's direction v at the top and
    // s = v turned by -pi/2 at the right. Window rows grow downwards, so the
    // offset (right, down) lies at right * s - down * v on the plane: the
    // offset with its rows flipped, turned by minus the up vector's heading
    // from +y (a - pi/2). A north-up view is not turned at all.
    XVertex2<double> d(std::trunc(x - 0.5 * vp.m_nWidth - vp.m_nX) * p,
                       -std::trunc(y - 0.5 * vp.m_nHeight - vp.m_nY) * p);
    // With a viewport of 800 x 600 at (0, 0) and p = 1, window (500, 200) gives d = (100, 100).
    // North-up that is added to the eye as it is; with up (1, 0) turn is -pi/2 and d becomes (100,
    // -100).
    const double turn = Xfn::GetDirectionAngle(up.x, up.y).rad - kHalfPi;
    if (turn != 0.0)
        Xfn::RotatePoint(d, turn);
    return XVertex3<double>(eye.x + d.x, eye.y + d.y, 0.0);
}

XVertex2<double> XgrMapPlaneToScreen(const XDrawArgs& args, double x, double y) noexcept
{
    const XViewport& vp = args.m_viewport;
    if (args.m_pCameraState == nullptr || !HasArea(vp))
        return XVertex2<double>();
    XVertex3<double> eye, up;
    {
        XViewScopedLock lock(args.m_pCameraState->GetLock());
        eye = args.m_pCameraState->GetEye();
        up = args.m_pCameraState->GetUp();
    }
    const double p = eye.z / (kEyeHeightPerViewHeight * vp.m_nHeight);
    // The height is already known to be positive, so this catches an eye on the plane itself,
    // which would make the divisions below meaningless.
    if (p == 0.0)
        return XVertex2<double>();
    // Undoes the forward steps. The scale is uniform, so dividing before turning back changes
    // nothing, but the row flip must wait for the return, after the turn. With the eye at (0, 0),
    // p = 1 and a north-up 800 x 600 view, (100, 100) comes back as window (500, 200).
    XVertex2<double> d((x - eye.x) / p, (y - eye.y) / p);
    const double turn = Xfn::GetDirectionAngle(up.x, up.y).rad - kHalfPi;
    if (turn != 0.0)
        Xfn::RotatePoint(d, -turn);
    return XVertex2<double>(d.x + 0.5 * vp.m_nWidth + vp.m_nX, -d.y + 0.5 * vp.m_nHeight + vp.m_nY);
}

}  // namespace Veltrane::QOV::GR
