/*
 * Extends the plain camera with states that carry geographic fields beside the pose, and with
 * globe computations: a range test, attitude, world-to-window mapping and the view's footprint.
 * Copies between two Earth states run with both locks held and take the fields along.
 * UpdateEarthState derives the fields from the working pose, while SetAttitude builds a pose from
 * angles, refreshes the fields and only then applies. IsOutOfRange is a pure query that neither of
 * them calls, so a caller that wants the limits kept has to ask first.
 */
#include "Source/QOVgr/XCameraEarth.h"

#include "Source/QOVgr/XViewLockOrder.h"
#include "Source/QOVgr/XgrGlobal.h"
#include "geodesy/XGeoPoint.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace Veltrane::QOV::GR {

// --- XCameraStateEarth ---------------------------------------------------------

XCameraStateEarth::~XCameraStateEarth() = default;

void XCameraStateEarth::CopyFrom(const XCameraState& src)
{
    if (const auto* pEarth = dynamic_cast<const XCameraStateEarth*>(&src)) {
        CopyFromEarth(*pEarth);
        return;
    }
    XCameraState::CopyFrom(src);  // the pose; the Earth fields stay
}

void XCameraStateEarth::CopyTo(XCameraState& dst) const
{
    if (auto* pEarth = dynamic_cast<XCameraStateEarth*>(&dst)) {
        CopyToEarth(*pEarth);
        return;
    }
    XCameraState::CopyTo(dst);
}

void XCameraStateEarth::Assign(const XCameraState& src)
{
    // Going through the source's virtual CopyTo selects the copy by both types: an Earth source
    // finds an Earth destination here and hands over the fields too, while a plain source runs its
    // own CopyTo.
    src.CopyTo(*this);
}

void XCameraStateEarth::CopyFromEarth(const XCameraStateEarth& src)
{
    // When CopyToEarth calls this method the lock is already held, so taking it again relies on
    // its being re-entrant.
    XViewScopedLock lock(m_csLock);
    if (&src == this)
        return;
    XCameraState::CopyFrom(src);  // the pose, under the same (re-entrant) lock
    m_earth = src.m_earth;
}

void XCameraStateEarth::CopyToEarth(XCameraStateEarth& dst) const
{
    // Both locks at once (the plain state's copies do the same), so copies
    // between two states in opposite directions never wait on each other.
    if (&dst == this) {
        // Copying a state onto itself changes nothing; this branch keeps the two-lock form below
        // from being given the same lock twice.
        XViewScopedLock lock(m_csLock);
        return;
    }
    XViewScopedLock lock(m_csLock, dst.m_csLock);
    dst.CopyFromEarth(*this);
}

XCameraStateEarth::tagEarthFields XCameraStateEarth::GetEarthFields() const
{
    XViewScopedLock lock(m_csLock);
    return m_earth;
}

void XCameraStateEarth::SetEarthFields(const tagEarthFields& fields)
{
    XViewScopedLock lock(m_csLock);
    m_earth = fields;
}

// --- XCameraEarth ---------------------------------------------------------------

XCameraEarth::XCameraEarth(XProjState* pProjection, XViewport* pViewport) : XCamera(pProjection, pViewport)
{
    // The base constructor has already made three plain states, which are deleted here.
    // GetAnchorEarth, GetCurrentEarth and GetWorkingEarth use static_cast, which is valid only
    // while the states are Earth states, so later replacements must be of that type as well.
    ReplaceStates(std::unique_ptr<XCameraState>(new (std::nothrow) XCameraStateEarth()),
                  std::unique_ptr<XCameraState>(new (std::nothrow) XCameraStateEarth()),
                  std::unique_ptr<XCameraState>(new (std::nothrow) XCameraStateEarth()));
}

XCameraEarth::~XCameraEarth() = default;

void XCameraEarth::GetRanges(double& lonMin, double& lonMax, double& latMin, double& latMax, double& hMin,
                             double& hMax) const noexcept
{
    lonMin = m_dLonRange[0];
    lonMax = m_dLonRange[1];
    latMin = m_dLatRange[0];
    latMax = m_dLatRange[1];
    hMin = m_dHgtRange[0];
    hMax = m_dHgtRange[1];
}

bool XCameraEarth::IsOutOfRange(const XVertex3<double>& eye) const
{
    double lon = 0.0, lat = 0.0, h = 0.0;
    m_ellipsoid.EcrToGeo(eye.x, eye.y, eye.z, lon, lat, h);
    double lonMin = m_dLonRange[0], lonMax = m_dLonRange[1];
    if (lonMax <= lonMin) {
        // The range crosses the antimeridian: count east of the minimum
        // through 360.
        lonMax += 360.0;
        // With a range of 170 to -170, lonMax becomes 190: an eye at -175 counts as 185 and is
        // inside, while one at 160 counts as 520 and is outside.
        if (lon < lonMin)
            lon += 360.0;
    }
    if (lon < lonMin || lon > lonMax)
        return true;
    if (lat < m_dLatRange[0] || lat > m_dLatRange[1])
        return true;
    double ground = kNoTerrainGround;
    if (const QOVgrGlobal* pGlobal = XgrGetGlobal()) {
        // Longitudes above 180, such as those the shift above produces, are brought back for the
        // terrain query: 185 is asked for as -175.
        const double t = pGlobal->GetTerrainHeight(lon > 180.0 ? lon - 360.0 : lon, lat);
        ground = t == kNoTerrainHeight ? kNoTerrainGround : t;
    }
    // Over terrain 1200 m high, an eye below 1250 m is rejected. Without a graphics record or a
    // terrain height, ground is -99999, so this test then rejects only heights below -99949 m.
    if (h < ground + kTerrainClearance)
        return true;
    return h < m_dHgtRange[0] || h > m_dHgtRange[1];
}

void XCameraEarth::UpdateEarthState()
{
    XCameraStateEarth* pState = GetWorkingEarth();
    if (pState == nullptr)
        return;
    XVertex3<double> E, T, W;
    {
        // The three vectors are read under one lock so that they belong to the same pose; the
        // geodetic work then runs without it.
        XViewScopedLock lock(pState->GetLock());
        E = pState->GetEye();
        T = pState->GetTarget();
        W = pState->GetUp();
    }
    // The fields are read whole, changed in part and written back, so the reserved ones keep their
    // values.
    XCameraStateEarth::tagEarthFields f = pState->GetEarthFields();
    const XGeoPoint geo = XGeoPoint::FromEcr(E);
    f.longitude = geo.lon();
    f.latitude = geo.lat();
    f.height = geo.hgt();
    f.range = (E - T).norm();
    m_ellipsoid.CalcAttitudeByLookAt(E, T, W, true, f.yaw, f.pitch, f.roll);
    f.heading = f.yaw;
    pState->SetEarthFields(f);
}

bool XCameraEarth::WorldToScreen(XVertex3<double> p, double& x, double& y) const
{
    if (!IsValid() || m_pWorking == nullptr)
        return false;
    const double fovx = GetFovx().rad, fovy = GetFovy().rad;
    XVertex3<double> E, T, W;
    {
        XViewScopedLock lock(m_pWorking->GetLock());
        E = m_pWorking->GetEye();
        T = m_pWorking->GetTarget();
        W = m_pWorking->GetUp();
    }
    XVertex3<double> F = T - E;
    F.Normalize();
    XVertex3<double> S = Xfn::CrossProduct(F, W);
    S.Normalize();
    XVertex3<double> U = Xfn::CrossProduct(S, F);
    U.Normalize();
    const XVertex3<double> D = p - E;
    const double a = Xfn::DotProduct(D, S), b = Xfn::DotProduct(D, U), c = Xfn::DotProduct(D, F);
    const XViewport& vp = *m_pViewport;
    // acos yields 0 to pi and loses the side, so the sign of a restores left or right. The clamp
    // keeps a quotient that rounding pushed just past 1 within the domain of acos.
    double ah = std::acos(std::clamp(c / std::sqrt(a * a + c * c), -1.0, 1.0));
    if (a < 0.0)
        ah = -ah;
    double av = std::acos(std::clamp(c / std::sqrt(b * b + c * c), -1.0, 1.0));
    // The sign is opposite to the horizontal case: a point above the axis needs a smaller window
    // y.
    if (b > 0.0)
        av = -av;
    x = vp.m_nX + 0.5 * vp.m_nWidth + (vp.m_nWidth / 2) * std::tan(ah) / std::tan(0.5 * fovx);
    // For a height of 600 at the origin and a fovy of 90 degrees, a point with b = c has av = -45
    // degrees, so y = 300 - 300 = 0, the top edge.
    y = vp.m_nY + 0.5 * vp.m_nHeight + (vp.m_nHeight / 2) * std::tan(av) / std::tan(0.5 * fovy);
    return true;
}

void XCameraEarth::SetAttitude(double yaw, double pitch, double roll, int nForm, bool bApply)
{
    if (m_pWorking == nullptr)
        return;
    const XVertex3<double> E = m_pWorking->GetEye();
    // The old eye-to-target distance is passed on, so that turning the view leaves the range as it
    // was.
    const double dist = (m_pWorking->GetTarget() - E).norm();
    XVertex3<double> T, W;
    m_ellipsoid.CalcLookAtByAttitude(XAngle(yaw), XAngle(pitch), XAngle(roll), E, dist, T, W, nForm != 0);
    m_pWorking->SetLookAt(E, T, W);
    // The fields must be refreshed before ApplyState, or the current state would receive the new
    // pose with the old attitude.
    UpdateEarthState();
    if (bApply)
        ApplyState();
}

void XCameraEarth::GetAttitude(XAngle& yaw, XAngle& pitch, XAngle& roll) const
{
    if (m_pWorking == nullptr)
        return;
    m_ellipsoid.CalcAttitudeByLookAt(m_pWorking->GetEye(), m_pWorking->GetTarget(), m_pWorking->GetUp(), true, yaw,
                                     pitch, roll);
}

void XCameraEarth::BuildFootprintBorder(const XViewport& vp, int nStep, XArray<XVertex2<int>>& out)
{
    out.RemoveAll();
    const int w = vp.m_nWidth, h = vp.m_nHeight;
    // The quarters are compared, and then the chosen side is divided: 800 x 600 gives a step of
    // 150.
    if (nStep < 1)
        nStep = (w / 4 < h / 4 ? w : h) / 4;
    // Below 4 pixels the quarter is 0: one pixel a step still ends.
    nStep = std::max(nStep, 1);
    // The far corners are the last pixels inside the viewport, hence the -1.
    const int x0 = vp.m_nX, x1 = vp.m_nX + w - 1, y0 = vp.m_nY, y1 = vp.m_nY + h - 1;
    const auto add = [&out](int x, int y) { out.Add(XVertex2<int>(x, y)); };
    // Bottom edge left to right, right edge upward, top edge right to left,
    // left edge downward. 64-bit steps: no overflow on wide viewports.
    add(x0, y1);
    // Each loop starts one step past its corner and stops short of the next, since the corners are
    // added separately. An 8 x 8 viewport with step 2 gives x = 0, 2, 4, 6, 7 along the bottom,
    // and 16 points in all.
    for (int64_t k = 1; x0 + k * nStep < x1; ++k)
        add(static_cast<int>(x0 + k * nStep), y1);
    add(x1, y1);
    for (int64_t k = 1; y1 - k * nStep > y0; ++k)
        add(x1, static_cast<int>(y1 - k * nStep));
    add(x1, y0);
    for (int64_t k = 1; x1 - k * nStep > x0; ++k)
        add(static_cast<int>(x1 - k * nStep), y0);
    add(x0, y0);
    for (int64_t k = 1; y0 + k * nStep < y1; ++k)
        add(x0, static_cast<int>(y0 + k * nStep));
}

void XCameraEarth::GetViewFootprint(XArray<XVertex3<double>>& out, int nStep) const
{
    out.RemoveAll();
    if (m_pViewport == nullptr || m_pWorking == nullptr)
        return;
    XArray<XVertex2<int>> border;
    BuildFootprintBorder(*m_pViewport, nStep, border);
    const XVertex3<double> E = m_pWorking->GetEye(), T = m_pWorking->GetTarget(), W = m_pWorking->GetUp();
    for (int i = 0; i < border.GetSize(); ++i) {
        XVertex3<double> p;
        (void)ScreenToTargetPlane(E, T, W, border[i].x, border[i].y, p);
        double t1 = 0.0, t2 = 0.0;
        XVertex3<double> p1, p2;
        // An intersection counts only with a positive t1; otherwise the pixel adds nothing, as
        // does a miss for which no horizon point is found. The result can therefore be shorter
        // than border, and indexes in the two need not match.
        if (m_ellipsoid.IntersectLine(E, p, t1, t2, p1, p2)) {
            if (t1 > 0.0)
                out.Add(p1);
        } else {
            XVertex3<double> horizon;
            if (m_ellipsoid.GetHorizonPoint(E, p, horizon))
                out.Add(horizon);
        }
    }
}

}  // namespace Veltrane::QOV::GR
