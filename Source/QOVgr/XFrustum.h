#pragma once
// Geometric value types of the graphics engine: a plane, an axis-aligned box
// that can draw itself as a wire frame, and a perspective view volume with
// containment tests. Plain values without locks; coordinates are doubles in
// the caller's world frame.

#include "Source/QOVgr/XViewState.h"
#include "foundation/QOVDefs.h"
#include "geodesy/XVertex.h"

namespace Veltrane::QOV::GR {

/// A plane: normal . p + d is the signed distance of p, positive on the side
/// the normal points to.
class QOV_API XPlane {
public:
    /// Normal, point and d zero.
    XPlane() noexcept = default;
    /// Set(p0, p1, p2).
    XPlane(const XVertex3<double>& p0, const XVertex3<double>& p1, const XVertex3<double>& p2) noexcept;

    /// Normal = (p1 - p0) x (p2 - p0), normalised unless its length is 0;
    /// point = p0; d = -(normal . p0).
    void Set(const XVertex3<double>& p0, const XVertex3<double>& p1, const XVertex3<double>& p2) noexcept;
    /// The normal (normalised unless its length is 0) through the point.
    void SetNormalAndPoint(const XVertex3<double>& normal, const XVertex3<double>& point) noexcept;
    /// The plane a x + b y + c z + d = 0, scaled to a unit normal. With
    /// a = b = c = 0 the normal stays zero and d is stored as given.
    void SetCoefficients(double a, double b, double c, double d) noexcept;

    /// normal . p + d.
    double Distance(const XVertex3<double>& p) const noexcept;

    const XVertex3<double>& GetNormal() const noexcept { return m_normal; }
    const XVertex3<double>& GetPoint() const noexcept { return m_point; }
    double GetD() const noexcept { return m_d; }

private:
    XVertex3<double> m_normal;
    XVertex3<double> m_point;
    double m_d = 0.0;
};

/// An axis-aligned box in world coordinates: origin (the minimum corner) and
/// non-negative extents, with its corners and centre kept in step.
class QOV_API XAABBox {
public:
    /// Origin (0, 0, 0), extents 1, 1, 1.
    XAABBox() noexcept;
    /// Set(origin, dx, dy, dz).
    XAABBox(const XVertex3<double>& origin, double dx, double dy, double dz) noexcept;
    XAABBox(const XAABBox&) = default;
    XAABBox& operator=(const XAABBox&) = default;
    virtual ~XAABBox();
    /// A wire frame of the twelve edges and the three centre axes, one
    /// GL_LINES batch of glVertex3d; no colour or state is changed. Needs a
    /// current GL context. True.
    virtual bool Draw() const;

    /// Per axis, a negative extent moves the origin by it and is stored as
    /// its absolute value; then the corners and the centre.
    void Set(const XVertex3<double>& origin, double dx, double dy, double dz) noexcept;
    /// Set(p0, p1 - p0 per axis).
    void SetFromPoints(const XVertex3<double>& p0, const XVertex3<double>& p1) noexcept;

    /// The corner farthest along `normal`: origin plus the size on every axis
    /// whose normal component is > 0.
    XVertex3<double> GetPositiveVertex(const XVertex3<double>& normal) const noexcept;
    /// The corner farthest against `normal`: origin plus the size on every
    /// axis whose normal component is < 0.
    XVertex3<double> GetNegativeVertex(const XVertex3<double>& normal) const noexcept;

    const XVertex3<double>& GetOrigin() const noexcept { return m_origin; }
    const XVertex3<double>& GetSize() const noexcept { return m_size; }
    const XVertex3<double>& GetMin() const noexcept { return m_min; }
    const XVertex3<double>& GetMax() const noexcept { return m_max; }
    const XVertex3<double>& GetCentre() const noexcept { return m_centre; }

private:
    XVertex3<double> m_origin;
    XVertex3<double> m_size;
    XVertex3<double> m_min;
    XVertex3<double> m_max;
    XVertex3<double> m_centre;
};

/// A perspective view volume: six planes whose normals point inwards and
/// eight corners, built from a camera pose and a projection state.
class QOV_API XFrustum {
public:
    /// Containment results.
    enum eType { OUTSIDE = 0, INTERSECT = 1, INSIDE = 2 };
    /// Plane indices.
    enum ePlane { PLANE_TOP = 0, PLANE_BOTTOM, PLANE_LEFT, PLANE_RIGHT, PLANE_NEAR, PLANE_FAR, PLANE_COUNT };
    /// Corner indices; left and right as the camera sees them.
    enum eCorner {
        NEAR_TOP_LEFT = 0, NEAR_TOP_RIGHT, NEAR_BOTTOM_LEFT, NEAR_BOTTOM_RIGHT,
        FAR_TOP_LEFT, FAR_TOP_RIGHT, FAR_BOTTOM_LEFT, FAR_BOTTOM_RIGHT, CORNER_COUNT
    };

    /// Corners, planes and half extents zero; an unset projection.
    XFrustum() noexcept = default;

    /// Copies the projection, then the half extents of the near and far
    /// rectangles from its fovy, aspect, near and far (whatever its type).
    void SetProjection(const XProjState& proj) noexcept;
    /// Writes near and far into the stored projection, rebuilds its matrix,
    /// then the half extents.
    void SetNearFar(double dNear, double dFar) noexcept;
    /// Corners and planes of the volume seen from eye towards target with the
    /// given up direction. The half extents must have been set.
    void Build(const XVertex3<double>& eye, const XVertex3<double>& target, const XVertex3<double>& up) noexcept;

    /// INSIDE unless some plane has the point at a negative distance (a
    /// distance that is not a number counts as inside).
    eType TestPoint(const XVertex3<double>& p) const noexcept;
    /// OUTSIDE when the centre lies more than r behind a plane; INTERSECT when
    /// it lies less than r in front of one; else INSIDE.
    eType TestSphere(const XVertex3<double>& centre, double r) const noexcept;
    /// The nine-point test of a box: its centre and eight corners per plane.
    eType TestBoxPoints(const XAABBox& box) const noexcept;
    /// The positive/negative-vertex test of a box.
    eType TestBox(const XAABBox& box) const noexcept;

    /// The eight corners, the projection's fovy, aspect, near and far, and the
    /// four half extents exactly equal (not-a-number is never equal).
    bool operator==(const XFrustum& o) const noexcept;
    bool operator!=(const XFrustum& o) const noexcept { return !(*this == o); }

    /// Immediate-mode debug drawings (glVertex3d; no colour or state changes;
    /// a current GL context is needed): the corners as points, the six faces
    /// as line loops, the six faces as one batch of quads, and each face's
    /// unit normal as a segment from its centre.
    void DrawCorners() const;
    void DrawOutline() const;
    void DrawFaces() const;
    void DrawNormals() const;

    const XPlane& GetPlane(int i) const noexcept { return m_planes[i]; }
    const XVertex3<double>& GetCorner(int i) const noexcept { return m_corners[i]; }
    const XProjState& GetProjState() const noexcept { return m_projState; }
    double GetNearHalfWidth() const noexcept { return m_dNearHalfWidth; }
    double GetNearHalfHeight() const noexcept { return m_dNearHalfHeight; }
    double GetFarHalfWidth() const noexcept { return m_dFarHalfWidth; }
    double GetFarHalfHeight() const noexcept { return m_dFarHalfHeight; }

private:
    void UpdateHalfExtents() noexcept;

    XPlane m_planes[PLANE_COUNT];
    XVertex3<double> m_corners[CORNER_COUNT];
    XProjState m_projState;
    double m_dNearHalfWidth = 0.0;
    double m_dNearHalfHeight = 0.0;
    double m_dFarHalfWidth = 0.0;
    double m_dFarHalfHeight = 0.0;
};

}  // namespace Veltrane::QOV::GR
