/*
 * Builds planes, axis-aligned boxes and a perspective view volume, tests points, spheres and boxes
 * against that volume, and draws the shapes with immediate-mode OpenGL. The projection setters
 * derive half extents, Build turns these and a camera pose into eight corners, and the planes are
 * then fitted through the corners. The containment tests read the planes, while the drawings start
 * from the corners. So the order is projection, then Build, then tests or drawing, and a changed
 * projection reaches the corners and planes at the next Build.
 */
#include "Source/QOVgr/XFrustum.h"

#include <GL/glew.h>

#include <cmath>

namespace Veltrane::QOV::GR {
namespace {

void Vertex(const XVertex3<double>& v)
{
    glVertex3d(v.x, v.y, v.z);
}

/// The six faces as corner quads, in drawing order.
constexpr int kFaceQuads[6][4] = {
    {0, 1, 3, 2}, {5, 4, 6, 7}, {2, 3, 7, 6}, {1, 0, 4, 5}, {0, 2, 6, 4}, {3, 1, 5, 7},
};

/// The faces whose normals DrawNormals shows: four corners and the plane.
struct tagNormalFace {
    // Corner order is free here, because the corners are just averaged into a face centre.
    int corners[4];
    // Index into m_planes of the normal drawn from that centre.
    int plane;
};
constexpr tagNormalFace kNormalFaces[6] = {
    {{0, 1, 2, 3}, XFrustum::PLANE_NEAR},   {{4, 5, 6, 7}, XFrustum::PLANE_FAR},
    {{0, 2, 4, 6}, XFrustum::PLANE_LEFT},   {{1, 3, 5, 7}, XFrustum::PLANE_RIGHT},
    {{0, 1, 4, 5}, XFrustum::PLANE_TOP},    {{2, 3, 6, 7}, XFrustum::PLANE_BOTTOM},
};

/// The planes as corner triples for XPlane::Set; with this winding every
/// normal points into the volume.
constexpr int kPlaneCorners[XFrustum::PLANE_COUNT][3] = {
    {0, 4, 1},  // top
    {3, 7, 2},  // bottom
    {2, 6, 0},  // left
    {1, 7, 3},  // right
    {1, 3, 0},  // near
    {4, 6, 5},  // far
};

}  // namespace

// ---------------------------------------------------------------------------
// XPlane

XPlane::XPlane(const XVertex3<double>& p0, const XVertex3<double>& p1, const XVertex3<double>& p2) noexcept
{
    Set(p0, p1, p2);
}

void XPlane::Set(const XVertex3<double>& p0, const XVertex3<double>& p1, const XVertex3<double>& p2) noexcept
{
    // Swapping p1 and p2 would turn the normal round and with it the sign of every distance. Three
    // points on one line give a zero normal.
    m_normal = Xfn::CrossProduct(p1 - p0, p2 - p0);
    m_normal.Normalize();
    m_point = p0;
    // Needs the normal already normalised, or d would be in a different scale from the normal and
    // Distance would not return world units.
    m_d = -Xfn::DotProduct(m_normal, p0);
}

void XPlane::SetNormalAndPoint(const XVertex3<double>& normal, const XVertex3<double>& point) noexcept
{
    m_normal = normal;
    m_normal.Normalize();
    m_point = point;
    m_d = -Xfn::DotProduct(m_normal, point);
}

void XPlane::SetCoefficients(double a, double b, double c, double d) noexcept
{
    m_normal = XVertex3<double>(a, b, c);
    m_d = d;
    const double len = m_normal.norm();
    if (len != 0.0) {
        m_normal = m_normal / len;
        // d is divided by the same length so that the plane stays where it was. For (0, 0, 2, -6)
        // the length is 2, giving normal (0, 0, 1) and d -3, the plane z = 3; the point (0, 0, 5)
        // is then at distance 2.
        m_d = d / len;
    }
}

double XPlane::Distance(const XVertex3<double>& p) const noexcept
{
    return Xfn::DotProduct(m_normal, p) + m_d;
}

// ---------------------------------------------------------------------------
// XAABBox

XAABBox::XAABBox() noexcept
{
    Set(XVertex3<double>(0.0, 0.0, 0.0), 1.0, 1.0, 1.0);
}

XAABBox::XAABBox(const XVertex3<double>& origin, double dx, double dy, double dz) noexcept
{
    Set(origin, dx, dy, dz);
}

XAABBox::~XAABBox() = default;

void XAABBox::Set(const XVertex3<double>& origin, double dx, double dy, double dz) noexcept
{
    m_origin = origin;
    const double extents[3] = {dx, dy, dz};
    for (int i = 0; i < 3; ++i) {
        if (extents[i] < 0.0) {
            // The box keeps covering the same span: origin 5 with extent -2 becomes origin 3 and
            // size 2, so minimum 3, maximum 5, centre 4. The vertex pickers rely on sizes that are
            // not negative.
            m_origin[i] += extents[i];
            m_size[i] = -extents[i];
        } else {
            m_size[i] = extents[i];
        }
    }
    m_min = m_origin;
    m_max = m_min + m_size;
    m_centre = m_min + m_size * 0.5;
}

void XAABBox::SetFromPoints(const XVertex3<double>& p0, const XVertex3<double>& p1) noexcept
{
    // The points may be any two opposite corners, in either order per axis, since Set turns
    // negative differences round.
    Set(p0, p1.x - p0.x, p1.y - p0.y, p1.z - p0.z);
}

XVertex3<double> XAABBox::GetPositiveVertex(const XVertex3<double>& normal) const noexcept
{
    // Starts at the minimum corner and moves to the maximum on chosen axes. Origin (0, 0, 0), size
    // (2, 3, 4) and normal (1, 0, -1) give (2, 0, 0) here and (0, 0, 4) from GetNegativeVertex. An
    // axis with a zero component stays at the minimum, as it does not affect the distance.
    XVertex3<double> v = m_origin;
    for (int i = 0; i < 3; ++i)
        if (normal[i] > 0.0)
            v[i] += m_size[i];
    return v;
}

XVertex3<double> XAABBox::GetNegativeVertex(const XVertex3<double>& normal) const noexcept
{
    XVertex3<double> v = m_origin;
    for (int i = 0; i < 3; ++i)
        if (normal[i] < 0.0)
            v[i] += m_size[i];
    return v;
}

bool XAABBox::Draw() const
{
    const double x0 = m_min.x, y0 = m_min.y, z0 = m_min.z;
    const double x1 = m_max.x, y1 = m_max.y, z1 = m_max.z;
    const double cx = m_centre.x, cy = m_centre.y, cz = m_centre.z;
    // Four edges at the lowest y, four at the highest y, the four joining them, then the three
    // lines through the centre.
    const double segments[15][6] = {
        {x0, y0, z0, x1, y0, z0}, {x1, y0, z0, x1, y0, z1}, {x1, y0, z1, x0, y0, z1}, {x0, y0, z1, x0, y0, z0},
        {x1, y1, z1, x0, y1, z1}, {x0, y1, z1, x0, y1, z0}, {x0, y1, z0, x1, y1, z0}, {x1, y1, z0, x1, y1, z1},
        {x0, y0, z0, x0, y1, z0}, {x1, y0, z0, x1, y1, z0}, {x0, y0, z1, x0, y1, z1}, {x1, y0, z1, x1, y1, z1},
        {x0, cy, cz, x1, cy, cz}, {cx, y0, cz, cx, y1, cz}, {cx, cy, z0, cx, cy, z1},
    };
    glBegin(GL_LINES);
    for (const auto& s : segments) {
        glVertex3d(s[0], s[1], s[2]);
        glVertex3d(s[3], s[4], s[5]);
    }
    glEnd();
    return true;
}

// ---------------------------------------------------------------------------
// XFrustum

void XFrustum::SetProjection(const XProjState& proj) noexcept
{
    m_projState = proj;
    UpdateHalfExtents();
}

void XFrustum::SetNearFar(double dNear, double dFar) noexcept
{
    m_projState.SetNearFar(dNear, dFar);
    UpdateHalfExtents();
}

void XFrustum::UpdateHalfExtents() noexcept
{
    // Half the vertical angle spans the centre line to the top edge, so its tangent times the
    // distance is the half height. With 90 degrees, aspect 2, near 1 and far 100, the near half
    // extents are 2 by 1 and the far ones 200 by 100.
    const double t = std::tan(m_projState.GetFovy().rad * 0.5);
    m_dNearHalfHeight = m_projState.GetNear() * t;
    m_dNearHalfWidth = m_dNearHalfHeight * m_projState.GetAspect();
    m_dFarHalfHeight = m_projState.GetFar() * t;
    m_dFarHalfWidth = m_dFarHalfHeight * m_projState.GetAspect();
}

// Eye and target must differ and up must not be parallel to the view direction; otherwise an axis
// becomes zero and the corners collapse, leaving planes with zero normals that reject nothing.
// Near must be above 0 for a similar reason, as the four near corners would coincide.
void XFrustum::Build(const XVertex3<double>& eye, const XVertex3<double>& target, const XVertex3<double>& up) noexcept
{
    // z points from the target back to the eye; y is not normalised again.
    XVertex3<double> z = eye - target;
    z.Normalize();
    XVertex3<double> x = Xfn::CrossProduct(up, z);
    x.Normalize();
    const XVertex3<double> y = Xfn::CrossProduct(z, x);

    // Minus z, because z points backwards from the view direction.
    const XVertex3<double> nc = eye - z * m_projState.GetNear();
    const XVertex3<double> fc = eye - z * m_projState.GetFar();
    const double nw = m_dNearHalfWidth, nh = m_dNearHalfHeight;
    const double fw = m_dFarHalfWidth, fh = m_dFarHalfHeight;

    // With the eye at the origin looking along -z, up +y, near 1 and half extents 2 by 1, this
    // corner is (-2, 1, -1).
    m_corners[NEAR_TOP_LEFT] = nc + y * nh - x * nw;
    m_corners[NEAR_TOP_RIGHT] = nc + y * nh + x * nw;
    m_corners[NEAR_BOTTOM_LEFT] = nc - y * nh - x * nw;
    m_corners[NEAR_BOTTOM_RIGHT] = nc - y * nh + x * nw;
    m_corners[FAR_TOP_LEFT] = fc + y * fh - x * fw;
    m_corners[FAR_TOP_RIGHT] = fc + y * fh + x * fw;
    m_corners[FAR_BOTTOM_LEFT] = fc - y * fh - x * fw;
    m_corners[FAR_BOTTOM_RIGHT] = fc - y * fh + x * fw;

    // Must follow the corners, from which each plane is computed.
    for (int i = 0; i < PLANE_COUNT; ++i) {
        const int* c = kPlaneCorners[i];
        m_planes[i].Set(m_corners[c[0]], m_corners[c[1]], m_corners[c[2]]);
    }
}

XFrustum::eType XFrustum::TestPoint(const XVertex3<double>& p) const noexcept
{
    // A point exactly on a plane has distance 0 and counts as inside.
    for (const XPlane& plane : m_planes)
        if (plane.Distance(p) < 0.0)
            return OUTSIDE;
    return INSIDE;
}

XFrustum::eType XFrustum::TestSphere(const XVertex3<double>& centre, double r) const noexcept
{
    eType result = INSIDE;
    for (const XPlane& plane : m_planes) {
        const double d = plane.Distance(centre);
        // With r = 2, a distance of -3 rejects the sphere, 1 marks it as crossing and 2 leaves it
        // inside. A crossing does not end the loop, since a later plane may still reject.
        if (d < -r)
            return OUTSIDE;
        if (d < r)
            result = INTERSECT;
    }
    return result;
}

XFrustum::eType XFrustum::TestBoxPoints(const XAABBox& box) const noexcept
{
    const XVertex3<double>& a = box.GetMin();
    const XVertex3<double>& b = box.GetMax();
    const XVertex3<double> points[9] = {
        box.GetCentre(),
        {a.x, a.y, a.z}, {b.x, a.y, a.z}, {b.x, b.y, a.z}, {a.x, b.y, a.z},
        {a.x, a.y, b.z}, {b.x, a.y, b.z}, {b.x, b.y, b.z}, {a.x, b.y, b.z},
    };
    eType result = INSIDE;
    for (const XPlane& plane : m_planes) {
        int nIn = 0, nOut = 0;
        for (const XVertex3<double>& p : points) {
            // Not-a-number counts as in, as in TestPoint.
            if (plane.Distance(p) < 0.0)
                ++nOut;
            else
                ++nIn;
            // One point on each side already settles this plane as crossed, so the remaining
            // points are skipped.
            if (nIn > 0 && nOut > 0)
                break;
        }
        // Rejection needs all nine points behind the same plane. A box outside near an edge of the
        // volume may be behind no single plane entirely and then yields INTERSECT, so callers
        // should read that result as "not ruled out".
        if (nIn == 0)
            return OUTSIDE;
        if (nOut > 0)
            result = INTERSECT;
    }
    return result;
}

XFrustum::eType XFrustum::TestBox(const XAABBox& box) const noexcept
{
    eType result = INSIDE;
    for (const XPlane& plane : m_planes) {
        // The corner farthest along the inward normal has the greatest distance of the box; if
        // even that is negative, the whole box is behind the plane. The opposite corner has the
        // smallest, so a negative value there means the plane cuts the box. Two distances per
        // plane thus replace the nine of TestBoxPoints.
        if (plane.Distance(box.GetPositiveVertex(plane.GetNormal())) < 0.0)
            return OUTSIDE;
        if (plane.Distance(box.GetNegativeVertex(plane.GetNormal())) < 0.0)
            result = INTERSECT;
    }
    return result;
}

bool XFrustum::operator==(const XFrustum& o) const noexcept
{
    for (int i = 0; i < CORNER_COUNT; ++i)
        if (m_corners[i] != o.m_corners[i])
            return false;
    // The projection is compared besides the corners because it can change without a Build. The
    // planes are left out, as Build derives them from the corners.
    return m_projState.GetFovy() == o.m_projState.GetFovy() && m_projState.GetAspect() == o.m_projState.GetAspect() &&
           m_projState.GetNear() == o.m_projState.GetNear() && m_projState.GetFar() == o.m_projState.GetFar() &&
           m_dNearHalfWidth == o.m_dNearHalfWidth && m_dNearHalfHeight == o.m_dNearHalfHeight &&
           m_dFarHalfWidth == o.m_dFarHalfWidth && m_dFarHalfHeight == o.m_dFarHalfHeight;
}

void XFrustum::DrawCorners() const
{
    glBegin(GL_POINTS);
    for (const XVertex3<double>& c : m_corners)
        Vertex(c);
    glEnd();
}

void XFrustum::DrawOutline() const
{
    for (const auto& quad : kFaceQuads) {
        // Each face needs its own batch, since glEnd is what closes a loop.
        glBegin(GL_LINE_LOOP);
        for (int i : quad)
            Vertex(m_corners[i]);
        glEnd();
    }
}

void XFrustum::DrawFaces() const
{
    glBegin(GL_QUADS);
    for (const auto& quad : kFaceQuads)
        for (int i : quad)
            Vertex(m_corners[i]);
    glEnd();
}

void XFrustum::DrawNormals() const
{
    glBegin(GL_LINES);
    for (const tagNormalFace& face : kNormalFaces) {
        XVertex3<double> centre;
        for (int i : face.corners)
            centre += m_corners[i];
        centre = centre * 0.25;
        Vertex(centre);
        // The normals point inwards, so each segment runs one world unit into the volume.
        Vertex(centre + m_planes[face.plane].GetNormal());
    }
    glEnd();
}

}  // namespace Veltrane::QOV::GR
