/*
 * Builds view and projection matrices, maps points through them both ways, and keeps the
 * projection and camera values they come from. The setters of XProjState and XCameraState store
 * their inputs first and then call a builder, so the matrix follows the stored values. XgrProject
 * and XgrUnproject take the matrices as arguments and read no state object. XProjState has no
 * lock, while XCameraState changes its pose and matrix under its own re-entrant lock, held through
 * XViewScopedLock, so the registry lock must not be taken inside those scopes.
 */
#include "Source/QOVgr/XViewState.h"

#include "Source/QOVgr/XGeometryHelpers.h"
#include "Source/QOVgr/XViewLockOrder.h"

#include <cmath>
#include <mutex>
#include <utility>

namespace Veltrane::QOV::GR {
namespace {

constexpr int kSide = 4;

/// Makes `out` 4 x 4 and writes the sixteen row-major values.
bool Store(XMat<double>& out, const double (&rows)[kSide][kSide]) noexcept
{
    // The builders return this result, so their bool speaks of the allocation alone. A zero
    // divisor, such as r equal to l, still gives true, with entries that are not finite.
    if (!out.Alloc(kSide, kSide))
        return false;
    for (int r = 0; r < kSide; ++r)
        for (int c = 0; c < kSide; ++c)
            out(r, c) = rows[r][c];
    return true;
}

bool IsSquare4(const XMat<double>& m) noexcept
{
    // The shape is tested before any product is formed, and the data pointer too, so a matrix
    // without a buffer is refused.
    return m.GetRSize() == kSide && m.GetCSize() == kSide && m.GetData() != nullptr;
}

void NormalizeIfLong(XVertex3<double>& v) noexcept
{
    v.Normalize();  // leaves a vector of length 0 as it is
}

}  // namespace

// ---------------------------------------------------------------------------
// Matrix builders

bool XgrBuildLookAtMatrix(const XVertex3<double>& eye, const XVertex3<double>& target, const XVertex3<double>& up,
                          XMat<double>& out) noexcept
{
    XVertex3<double> f = target - eye;
    NormalizeIfLong(f);
    // The right-hand direction. When up is parallel to f it has length 0, and the first two rows
    // of the result become zero.
    XVertex3<double> s = Xfn::CrossProduct(f, up);
    NormalizeIfLong(s);
    // Needs no normalising: s and f are perpendicular unit vectors here, so their product has
    // length 1. It replaces up, which need not be perpendicular to the line of sight.
    const XVertex3<double> v = Xfn::CrossProduct(s, f);
    // The last column moves the eye to the origin, and the third row is negated because the camera
    // looks along -z. With eye (0, 0, 5), target (0, 0, 0) and up (0, 1, 0), f is (0, 0, -1) and
    // the third row is (0, 0, 1, -5), so the target lands at z = -5.
    const double rows[kSide][kSide] = {
        {s.x, s.y, s.z, -Xfn::DotProduct(s, eye)},
        {v.x, v.y, v.z, -Xfn::DotProduct(v, eye)},
        {-f.x, -f.y, -f.z, Xfn::DotProduct(f, eye)},
        {0.0, 0.0, 0.0, 1.0},
    };
    return Store(out, rows);
}

bool XgrBuildPerspectiveMatrix(double dFovy, double dAspect, double dNear, double dFar, XMat<double>& out) noexcept
{
    // The cotangent of half the vertical angle: 90 degrees gives 1, and an aspect of 2 then halves
    // the x scale to 0.5.
    const double c = 1.0 / std::tan(dFovy / 2.0);
    // The last row puts -z into w, which makes the later division shrink distant points. With near
    // 1 and far 3 the depth row is (-2, -3): z = -1 gives -1 / 1 = -1, and z = -3 gives 3 / 3 = 1.
    const double rows[kSide][kSide] = {
        {c / dAspect, 0.0, 0.0, 0.0},
        {0.0, c, 0.0, 0.0},
        {0.0, 0.0, (dNear + dFar) / (dNear - dFar), 2.0 * dNear * dFar / (dNear - dFar)},
        {0.0, 0.0, -1.0, 0.0},
    };
    return Store(out, rows);
}

// The depth row is glOrtho's: z = -near maps to -1 and z = -far to +1.
bool XgrBuildOrthoMatrix(double l, double r, double b, double t, double n, double f, XMat<double>& out) noexcept
{
    // Each axis is scaled to a length of 2 and then shifted to be centred on 0. For l = 0 and r =
    // 800, x = 0 becomes -1 and x = 800 becomes 1.
    const double rows[kSide][kSide] = {
        {2.0 / (r - l), 0.0, 0.0, -(r + l) / (r - l)},
        {0.0, 2.0 / (t - b), 0.0, -(t + b) / (t - b)},
        {0.0, 0.0, 2.0 / (n - f), (n + f) / (n - f)},
        {0.0, 0.0, 0.0, 1.0},
    };
    return Store(out, rows);
}

bool XgrBuildCentredOrthoMatrix(double w, double h, double n, double f, XMat<double>& out) noexcept
{
    // Equals XgrBuildOrthoMatrix with l = -w / 2 and r = w / 2, and likewise for h; the sums r + l
    // and t + b cancel, so x and y have no shift.
    const double rows[kSide][kSide] = {
        {2.0 / w, 0.0, 0.0, 0.0},
        {0.0, 2.0 / h, 0.0, 0.0},
        {0.0, 0.0, 2.0 / (n - f), (n + f) / (n - f)},
        {0.0, 0.0, 0.0, 1.0},
    };
    return Store(out, rows);
}

bool XgrBuildFlatOrthoMatrix(double l, double r, double b, double t, XMat<double>& out) noexcept
{
    // The zero depth row makes the matrix singular. XgrProject gives depth 0.5 for every finite
    // point under an ordinary view matrix, and XgrUnproject cannot recover a point from it.
    const double rows[kSide][kSide] = {
        {2.0 / (r - l), 0.0, 0.0, -(r + l) / (r - l)},
        {0.0, 2.0 / (t - b), 0.0, -(t + b) / (t - b)},
        {0.0, 0.0, 0.0, 0.0},
        {0.0, 0.0, 0.0, 1.0},
    };
    return Store(out, rows);
}

// ---------------------------------------------------------------------------
// Project and unproject

bool XgrProject(const XMat<double>& P, const XMat<double>& V, const XViewport& viewport, const XVertex3<double>& p,
                XVertex3<double>& out, XVertex3<double>* pNormalised) noexcept
{
    if (!IsSquare4(P) || !IsSquare4(V))
        return false;
    // Points are column vectors, so the view matrix acts first and must stand on the right.
    const XMat<double> M = P * V;
    const XVertex4<double> q(M * XVertex4<double>(p.x, p.y, p.z, 1.0));
    // Only an exact 0 is refused. A point behind a perspective eye has a negative w and still gets
    // window coordinates, as nothing is clipped here.
    if (q.w == 0.0)
        return false;
    const XVertex3<double> n(q.x / q.w, q.y / q.w, q.z / q.w);
    if (pNormalised != nullptr)
        *pNormalised = n;
    // Moves -1..1 onto the viewport: n.x = 0 with width 800 and m_nX = 10 gives 410. A larger n.y
    // gives a larger y, so y counts upwards in this result.
    out.x = (n.x + 1.0) * 0.5 * viewport.m_nWidth + viewport.m_nX;
    out.y = (n.y + 1.0) * 0.5 * viewport.m_nHeight + viewport.m_nY;
    out.z = (n.z + 1.0) * 0.5;
    return true;
}

bool XgrUnproject(const XMat<double>& P, const XMat<double>& V, const XViewport& viewport, const XVertex3<double>& w,
                  XVertex3<double>& out) noexcept
{
    // An empty viewport has no pixel to come from (and would divide by zero).
    if (!IsSquare4(P) || !IsSquare4(V) || viewport.m_nWidth == 0 || viewport.m_nHeight == 0)
        return false;
    // Not const, because Inverse replaces the product with its inverse, which the multiplication
    // below relies on.
    XMat<double> M = P * V;
    if (M.GetRSize() != kSide || M.Inverse() == 0.0)
        return false;
    // Undoes the scaling at the end of XgrProject: x = 410 with width 800 and m_nX = 10 gives 2 *
    // 400 / 800 - 1 = 0, and depth 0.5 gives 0.
    const XVertex4<double> in(2.0 * (w.x - viewport.m_nX) / viewport.m_nWidth - 1.0,
                              2.0 * (w.y - viewport.m_nY) / viewport.m_nHeight - 1.0, 2.0 * w.z - 1.0, 1.0);
    const XVertex4<double> q(M * in);
    if (q.w == 0.0)
        return false;
    out = XVertex3<double>(q.x / q.w, q.y / q.w, q.z / q.w);
    return true;
}

// ---------------------------------------------------------------------------
// XProjState

XProjState::XProjState() noexcept
{
    if (m_matrix.Alloc(kSide, kSide))
        m_matrix.SetIdentity();
}

XProjState::XProjState(XAngle fovy, double dAspect, double dNear, double dFar) noexcept
{
    SetPerspective(fovy, dAspect, dNear, dFar);
}

XProjState::XProjState(double dLeft, double dRight, double dBottom, double dTop, double dNear, double dFar) noexcept
{
    SetOrtho(dLeft, dRight, dBottom, dTop, dNear, dFar);
}

XProjState::XProjState(double dLeft, double dRight, double dBottom, double dTop) noexcept
{
    SetOrtho2D(dLeft, dRight, dBottom, dTop);
}

XProjState::XProjState(const XProjState& o) noexcept
{
    *this = o;
}

XProjState& XProjState::operator=(const XProjState& o) noexcept
{
    if (this == &o)
        return *this;
    // The values are copied whether or not the matrix copy succeeds. After a failed one they
    // describe the source's projection beside the old matrix, until Update rebuilds it.
    m_nType = o.m_nType;
    m_fovy = o.m_fovy;
    m_dAspect = o.m_dAspect;
    m_dNear = o.m_dNear;
    m_dFar = o.m_dFar;
    m_dLeft = o.m_dLeft;
    m_dRight = o.m_dRight;
    m_dBottom = o.m_dBottom;
    m_dTop = o.m_dTop;
    // A copy first: Alloc frees a too-small buffer before it fails, and the
    // old contents should survive a failed copy.
    XMat<double> copy(o.m_matrix);
    if (copy.GetRSize() == o.m_matrix.GetRSize() && copy.GetCSize() == o.m_matrix.GetCSize())
        m_matrix = std::move(copy);
    return *this;
}

void XProjState::SetPerspective(XAngle fovy, double dAspect, double dNear, double dFar) noexcept
{
    // Set before Update, which chooses the builder by it.
    m_nType = kPerspective;
    m_fovy = fovy;
    m_dAspect = dAspect;
    m_dNear = dNear;
    m_dFar = dFar;
    Update();
}

void XProjState::SetOrtho(double dLeft, double dRight, double dBottom, double dTop, double dNear, double dFar) noexcept
{
    m_nType = kOrtho;
    m_dLeft = dLeft;
    m_dRight = dRight;
    m_dBottom = dBottom;
    m_dTop = dTop;
    m_dNear = dNear;
    m_dFar = dFar;
    Update();
}

void XProjState::SetOrtho2D(double dLeft, double dRight, double dBottom, double dTop) noexcept
{
    // Near and far keep their earlier values, although the flat builder does not use them.
    m_nType = kFlatOrtho;
    m_dLeft = dLeft;
    m_dRight = dRight;
    m_dBottom = dBottom;
    m_dTop = dTop;
    Update();
}

void XProjState::SetNearFar(double dNear, double dFar) noexcept
{
    m_dNear = dNear;
    m_dFar = dFar;
    Update();
}

void XProjState::SetAspect(double dAspect) noexcept
{
    // Only the perspective builder reads the aspect; for the other types it is just stored.
    m_dAspect = dAspect;
    Update();
}

void XProjState::Update() noexcept
{
    switch (m_nType) {
    case kPerspective:
        XgrBuildPerspectiveMatrix(m_fovy.rad, m_dAspect, m_dNear, m_dFar, m_matrix);
        break;
    case kOrtho:
        XgrBuildOrthoMatrix(m_dLeft, m_dRight, m_dBottom, m_dTop, m_dNear, m_dFar, m_matrix);
        break;
    case kFlatOrtho:
        XgrBuildFlatOrthoMatrix(m_dLeft, m_dRight, m_dBottom, m_dTop, m_matrix);
        break;
    // An unset projection keeps its matrix, so values stored by SetNearFar or SetAspect take
    // effect only once a type is chosen.
    default:
        break;
    }
}

bool XProjState::operator==(const XProjState& o) const noexcept
{
    // Values the current type does not use count too: two equal perspectives differ if one still
    // holds a rectangle from an earlier SetOrtho.
    return m_nType == o.m_nType && m_fovy == o.m_fovy && m_dAspect == o.m_dAspect && m_dNear == o.m_dNear &&
           m_dFar == o.m_dFar && m_dLeft == o.m_dLeft && m_dRight == o.m_dRight && m_dBottom == o.m_dBottom &&
           m_dTop == o.m_dTop;
}

XAngle XProjState::GetFovx(const XViewport& viewport) const noexcept
{
    if (viewport.m_nHeight == 0)
        return XAngle(0.0);
    // The angle comes first so that the division is done in floating point: 0.8 rad at 1600 x 800
    // gives 1.6.
    return XAngle(m_fovy.rad * viewport.m_nWidth / viewport.m_nHeight);
}

// ---------------------------------------------------------------------------
// XCameraState

XCameraState::XCameraState() noexcept
{
    if (m_matView.Alloc(kSide, kSide))
        m_matView.SetIdentity();
}

XCameraState::XCameraState(const XVertex3<double>& eye, const XVertex3<double>& target,
                           const XVertex3<double>& up) noexcept
    : XCameraState()
{
    SetLookAt(eye, target, up);
}

XCameraState::~XCameraState() = default;

void XCameraState::CopyFrom(const XCameraState& src)
{
    // Covers only the destination. A source that other threads may change is copied through CopyTo
    // or Assign, which hold its lock as well.
    XViewScopedLock lock(m_csLock);
    if (&src == this)
        return;
    m_eye = src.m_eye;
    m_target = src.m_target;
    m_up = src.m_up;
    m_matView = src.m_matView;
}

void XCameraState::CopyTo(XCameraState& dst) const
{
    // The source's lock is held while dst's CopyFrom takes its own. Both are
    // taken here at once (deadlock-free; the locks are re-entrant), so two
    // states copied into each other from two threads cannot wait on each other.
    if (&dst == this) {
        // One lock is enough for a self-copy. CopyFrom is still called, so a derived override runs
        // in this case too.
        XViewScopedLock lock(m_csLock);
        dst.CopyFrom(*this);
        return;
    }
    XViewScopedLock lock(m_csLock, dst.m_csLock);
    dst.CopyFrom(*this);
}

void XCameraState::Assign(const XCameraState& src)
{
    // Going through the source lets both its CopyTo override and this object's CopyFrom override
    // take part.
    src.CopyTo(*this);
}

void XCameraState::SetLookAt(const XVertex3<double>& eye, const XVertex3<double>& target,
                             const XVertex3<double>& up) noexcept
{
    // Pose and matrix change within one lock scope, so a reader holding GetLock does not see a new
    // eye with the old matrix.
    XViewScopedLock lock(m_csLock);
    m_eye = eye;
    m_target = target;
    m_up = up;
    XgrBuildLookAtMatrix(m_eye, m_target, m_up, m_matView);
}

void XCameraState::UpdateMatrix() noexcept
{
    XViewScopedLock lock(m_csLock);
    // For derived classes that write the protected pose members directly; the matrix stays as it
    // was until this runs.
    XgrBuildLookAtMatrix(m_eye, m_target, m_up, m_matView);
}

bool XCameraState::operator==(const XCameraState& o) const noexcept
{
    // Takes no lock itself, so a caller comparing states that other threads change must hold both
    // locks.
    return m_eye == o.m_eye && m_target == o.m_target && m_up == o.m_up;
}

}  // namespace Veltrane::QOV::GR
