/*
 * Turns pose, projection and viewport settings into a camera whose pose shows only once it is
 * applied. Pose setters write the working state; ApplyState copies that to the current state, and
 * BeginInteraction copies current back over the other two, which drops a working pose that was not
 * applied. Projection and viewport exist once, so changes to them take effect immediately,
 * whatever bApply says. Project and UnProject read the working state, while ScreenToTargetPlane
 * takes its pose from the caller. Allocations are nothrow, so users of these pointers test them
 * for null first.
 */
#include "Source/QOVgr/XCamera.h"

#include <cmath>
#include <new>
#include <utility>

namespace Veltrane::QOV::GR {

XCamera::XCamera(XProjState* pProjection, XViewport* pViewport)
    : m_pProjection(pProjection), m_pViewport(pViewport)
{
    // Only an object made here goes into an owning pointer. One passed in stays the caller's and
    // must outlive the camera, because just its address is kept.
    if (m_pProjection == nullptr) {
        m_ownProjection.reset(new (std::nothrow) XProjState());
        m_pProjection = m_ownProjection.get();
    }
    if (m_pViewport == nullptr) {
        m_ownViewport.reset(new (std::nothrow) XViewport());
        m_pViewport = m_ownViewport.get();
    }
    m_pAnchor.reset(new (std::nothrow) XCameraState());
    m_pCurrent.reset(new (std::nothrow) XCameraState());
    m_pWorking.reset(new (std::nothrow) XCameraState());
}

XCamera::~XCamera() = default;

void XCamera::ReplaceStates(std::unique_ptr<XCameraState> pAnchor, std::unique_ptr<XCameraState> pCurrent,
                            std::unique_ptr<XCameraState> pWorking)
{
    // The moves delete the previous states, so pointers obtained earlier from the state getters
    // are dangling after this call.
    m_pAnchor = std::move(pAnchor);
    m_pCurrent = std::move(pCurrent);
    m_pWorking = std::move(pWorking);
}

void XCamera::ApplyState()
{
    if (m_pCurrent != nullptr && m_pWorking != nullptr)
        m_pCurrent->Assign(*m_pWorking);
}

void XCamera::BeginInteraction()
{
    if (m_pAnchor == nullptr || m_pCurrent == nullptr || m_pWorking == nullptr)
        return;
    // The order matters: the anchor must take the applied pose before the working state is reset
    // from it. Afterwards all three states hold the same pose.
    m_pAnchor->Assign(*m_pCurrent);
    m_pWorking->Assign(*m_pAnchor);
}

void XCamera::SetState(const XCameraState& state)
{
    if (m_pWorking == nullptr)
        return;
    m_pWorking->Assign(state);
    ApplyState();
}

void XCamera::SetViewport(int x, int y, int nWidth, int nHeight, int nWindowWidth, int nWindowHeight, bool bApply)
{
    if (m_pViewport != nullptr)
        *m_pViewport = XViewport(x, y, nWidth, nHeight, nWindowWidth, nWindowHeight);
    // Both sides are converted before dividing, so 800 x 600 gives 1.333 and not the integer
    // quotient 1.
    if (m_pProjection != nullptr)
        m_pProjection->SetAspect(static_cast<double>(nWidth) / static_cast<double>(nHeight));
    if (bApply)
        ApplyState();
}

void XCamera::SetProjection(const XProjState& proj, bool bApply)
{
    if (m_pProjection != nullptr)
        *m_pProjection = proj;
    if (bApply)
        ApplyState();
}

void XCamera::SetLookAt(XVertex3<double> eye, XVertex3<double> target, XVertex3<double> up, bool bApply)
{
    if (m_pWorking != nullptr)
        m_pWorking->SetLookAt(eye, target, up);
    if (bApply)
        ApplyState();
}

void XCamera::SetPerspective(XAngle fovy, double dAspect, double dNear, double dFar, bool bApply)
{
    if (m_pProjection != nullptr)
        m_pProjection->SetPerspective(fovy, dAspect, dNear, dFar);
    if (bApply)
        ApplyState();
}

void XCamera::SetOrtho(double l, double r, double b, double t, double n, double f, bool bApply)
{
    if (m_pProjection != nullptr)
        m_pProjection->SetOrtho(l, r, b, t, n, f);
    if (bApply)
        ApplyState();
}

void XCamera::SetOrtho2D(double l, double r, double b, double t, bool bApply)
{
    if (m_pProjection != nullptr)
        m_pProjection->SetOrtho2D(l, r, b, t);
    if (bApply)
        ApplyState();
}

bool XCamera::Project(const XVertex3<double>& world, XVertex3<double>& window) const
{
    if (m_pProjection == nullptr || m_pViewport == nullptr || m_pWorking == nullptr)
        return false;
    return XgrProject(m_pProjection->GetMatrix(), m_pWorking->GetViewMatrix(), *m_pViewport, world, window);
}

bool XCamera::UnProject(const XVertex3<double>& window, XVertex3<double>& world) const
{
    if (m_pProjection == nullptr || m_pViewport == nullptr || m_pWorking == nullptr)
        return false;
    return XgrUnproject(m_pProjection->GetMatrix(), m_pWorking->GetViewMatrix(), *m_pViewport, window, world);
}

bool XCamera::IsValid() const
{
    return m_pViewport != nullptr && m_pProjection != nullptr && m_pViewport->m_nWidth > 0 &&
           m_pViewport->m_nHeight > 0 && m_pProjection->GetFovy().rad > 0.0;
}

XAngle XCamera::GetFovy() const
{
    return m_pProjection != nullptr ? m_pProjection->GetFovy() : XAngle(0.0);
}

XAngle XCamera::GetFovx() const
{
    if (m_pProjection == nullptr || m_pViewport == nullptr)
        return XAngle(0.0);
    return m_pProjection->GetFovx(*m_pViewport);
}

bool XCamera::ScreenToTargetPlane(XVertex3<double> eye, XVertex3<double> target, XVertex3<double> up, double sx,
                                  double sy, XVertex3<double>& out) const
{
    if (!IsValid())
        return false;
    XVertex3<double> F = target - eye;
    const double dist = F.norm();
    // Normalize changes F in place, so the distance had to be taken on the line before.
    F.Normalize();
    XVertex3<double> S = Xfn::CrossProduct(F, up);
    S.Normalize();
    // Rebuilding the up axis from S and F makes it perpendicular to the view direction even when
    // the up argument is tilted towards it.
    XVertex3<double> U = Xfn::CrossProduct(S, F);
    U.Normalize();
    const XViewport& vp = *m_pViewport;
    const double cx = vp.m_nX + 0.5 * vp.m_nWidth;
    const double cy = vp.m_nY + 0.5 * vp.m_nHeight;
    // The perspective frame maps a pixel's offset from the centre to the
    // tangent of its angle (tan(fovy / 2) at half the height), not to the
    // angle itself: that is what unprojecting the drawn frame gives.
    const double perPixel = std::tan(0.5 * GetFovy().rad) / (0.5 * vp.m_nHeight);
    // For an 800 x 600 viewport at the origin and a fovy of 90 degrees, perPixel is 1 / 300; sx =
    // 700 lies 300 pixels right of the centre, so tx = 1 and the point lies one full dist to the
    // right of the target.
    const double tx = (sx - cx) * perPixel;
    // The operands are swapped compared with tx because window y grows downward while U points up.
    const double ty = (cy - sy) * perPixel;
    // The first two terms give the target itself; the offsets are scaled by dist because a tangent
    // is a sideways shift per unit of depth.
    out = eye + F * dist + U * (ty * dist) + S * (tx * dist);
    return true;
}

}  // namespace Veltrane::QOV::GR
