/*
 * Checks plane, box and frustum geometry in three ways: small cases worked out by hand, random
 * camera poses compared with a separate reference, and debug drawings read back through OpenGL's
 * feedback mode. A frustum is given a projection and then built from eye, target and up; its
 * corners, planes and containment answers are then read. The reference takes the same pose but
 * measures face distances from depth and sideways offsets, so a mistake in corner or plane order
 * would show as a disagreement. The drawing cases compare feedback vertices with window positions
 * computed by hand, and need a current GL context.
 */
#include "Source/QOVgr/XFrustum.h"

#include "tests/Source/QOVgr/GLContextSupport.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace Veltrane::QOV::GR {
namespace {

using V3 = XVertex3<double>;

// With the default tolerance of 0 the components must be equal in value, though -0.0 still matches
// 0.0, which matters for normals whose zero components may come out negative. A NaN component
// fails.
void ExpectV3(const V3& actual, const V3& expected, double tol = 0.0)
{
    EXPECT_NEAR(actual.x, expected.x, tol);
    EXPECT_NEAR(actual.y, expected.y, tol);
    EXPECT_NEAR(actual.z, expected.z, tol);
}

// ---------------------------------------------------------------------------
// XPlane

TEST(XPlane, SettersNormaliseAndKeepTheConstant)
{
    const XPlane def;
    EXPECT_EQ(def.GetNormal(), V3());
    EXPECT_EQ(def.GetPoint(), V3());

    // The order of the points fixes the sign of the normal: (1,0,0) x (0,1,0) = (0,0,1). With the
    // first point kept as the plane's point, d = -(0*0 + 0*0 + 1*2) = -2.
    const XPlane p(V3(0, 0, 2), V3(1, 0, 2), V3(0, 1, 2));  // z = 2, normal +z
    ExpectV3(p.GetNormal(), V3(0, 0, 1));
    EXPECT_EQ(p.GetPoint(), V3(0, 0, 2));
    EXPECT_EQ(p.GetD(), -2.0);
    // Distances are signed, normal·p + d, positive on the side the normal points to: 7 - 2 = 5,
    // and 0 - 2 = -2.
    EXPECT_EQ(p.Distance(V3(5, 5, 7)), 5.0);
    EXPECT_EQ(p.Distance(V3(5, 5, 0)), -2.0);

    XPlane q;
    // The length-3 normal has to be scaled to 1 before d is taken: d = -(1*4) = -4. Using the raw
    // normal would give -12.
    q.SetNormalAndPoint(V3(0, 3, 0), V3(1, 4, 1));
    ExpectV3(q.GetNormal(), V3(0, 1, 0));
    EXPECT_EQ(q.GetD(), -4.0);

    // The coefficients are divided by the normal's length, 2, and d must be scaled with them: -6 /
    // 2 = -3. Otherwise Distance would not return true lengths.
    q.SetCoefficients(0, 0, 2, -6);  // 2z - 6 = 0
    ExpectV3(q.GetNormal(), V3(0, 0, 1));
    EXPECT_EQ(q.GetD(), -3.0);

    // Degenerate: the normal stays zero, d as given.
    q.SetCoefficients(0, 0, 0, 4);
    // A zero-length normal cannot be divided by, so the coefficients are taken over unscaled
    // instead of turning into NaN.
    EXPECT_EQ(q.GetNormal(), V3());
    EXPECT_EQ(q.GetD(), 4.0);

    // Three points on a line: zero normal, d = 0.
    const XPlane line(V3(1, 1, 1), V3(2, 2, 2), V3(3, 3, 3));
    // The edges (1,1,1) and (2,2,2) are parallel, so their cross product is zero, and d =
    // -(0·point) is zero too.
    EXPECT_EQ(line.GetNormal(), V3());
    EXPECT_EQ(line.GetD(), 0.0);
}

// ---------------------------------------------------------------------------
// XAABBox

TEST(XAABBox, SetUpMovesTheOriginForNegativeExtents)
{
    // Expected values assume that a negative extent is folded back into a positive size: origin 10
    // with extent -4 becomes origin 6 and size 4, while the maximum stays at 10. The point pair
    // (10,0,0), (6,2,3) must give that same box, since its x difference is also -4.
    struct Case { const char* label; XAABBox box; V3 origin, size, max, centre; };
    XAABBox fromPoints;
    fromPoints.SetFromPoints(V3(10, 0, 0), V3(6, 2, 3));
    const Case cases[] = {
        {"default", XAABBox(), {0, 0, 0}, {1, 1, 1}, {1, 1, 1}, {0.5, 0.5, 0.5}},
        {"negative x", XAABBox(V3(10, 0, 0), -4, 2, 3), {6, 0, 0}, {4, 2, 3}, {10, 2, 3}, {8, 1, 1.5}},
        {"from points", fromPoints, {6, 0, 0}, {4, 2, 3}, {10, 2, 3}, {8, 1, 1.5}},
        {"all negative", XAABBox(V3(1, 1, 1), -1, -2, -3), {0, -1, -2}, {1, 2, 3}, {1, 1, 1}, {0.5, 0, -0.5}},
        {"flat", XAABBox(V3(1, 2, 3), 0, 4, 0), {1, 2, 3}, {0, 4, 0}, {1, 6, 3}, {1, 4, 3}},
    };
    // The origin doubles as the minimum corner after set-up. The centre is origin + size / 2, so
    // for the negative x case it is 6 + 4 / 2 = 8, and a flat axis keeps its origin coordinate.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.box.GetOrigin(), c.origin);
        EXPECT_EQ(c.box.GetMin(), c.origin);
        EXPECT_EQ(c.box.GetSize(), c.size);
        EXPECT_EQ(c.box.GetMax(), c.max);
        EXPECT_EQ(c.box.GetCentre(), c.centre);
    }
}

TEST(XAABBox, PositiveAndNegativeVertices)
{
    const XAABBox box(V3(1, 2, 3), 10, 20, 30);
    struct Case { const char* label; V3 normal, positive, negative; };
    // The box spans (1,2,3) to (11,22,33). The positive vertex takes the maximum on axes where the
    // normal is above zero, the negative vertex where it is below zero. A zero component keeps the
    // minimum in both, and -0.0 must do the same, which a test of the sign bit would get wrong.
    const Case cases[] = {
        {"+x -z", {1, 0, -1}, {11, 2, 3}, {1, 2, 33}},
        {"all positive", {1, 2, 3}, {11, 22, 33}, {1, 2, 3}},
        {"all negative", {-1, -1, -1}, {1, 2, 3}, {11, 22, 33}},
        {"zero", {0, 0, 0}, {1, 2, 3}, {1, 2, 3}},
        {"negative zero", {-0.0, 0, -0.0}, {1, 2, 3}, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(box.GetPositiveVertex(c.normal), c.positive);
        EXPECT_EQ(box.GetNegativeVertex(c.normal), c.negative);
    }
}

// ---------------------------------------------------------------------------
// XFrustum

/// Looking down -z from the origin: fovy 90 degrees, aspect 1, near 1, far 3.
XFrustum AxisFrustum()
{
    // Half the opening angle is 45 degrees, so the half height at a given depth is about that
    // depth: 1 at the near plane and 3 at the far plane. The hand-worked expectations in the tests
    // below rest on this.
    XFrustum f;
    f.SetProjection(XProjState(XAngle::FromDegree(90.0), 1.0, 1.0, 3.0));
    f.Build(V3(0, 0, 0), V3(0, 0, -1), V3(0, 1, 0));
    return f;
}

TEST(XFrustum, CornersAndPlanesOfAnAxisFrustum)
{
    const XFrustum f = AxisFrustum();
    // Computed with tan rather than written as 1, because the rounded tangent need not be exactly
    // 1 and the half sizes are compared without tolerance.
    const double t = std::tan(XAngle::FromDegree(45.0).rad);
    EXPECT_EQ(f.GetNearHalfHeight(), t);
    EXPECT_EQ(f.GetNearHalfWidth(), t);
    EXPECT_EQ(f.GetFarHalfHeight(), 3 * t);
    struct Case { const char* label; int i; V3 corner; };
    const Case corners[] = {
        {"near top left", XFrustum::NEAR_TOP_LEFT, {-t, t, -1}},
        {"near top right", XFrustum::NEAR_TOP_RIGHT, {t, t, -1}},
        {"near bottom left", XFrustum::NEAR_BOTTOM_LEFT, {-t, -t, -1}},
        {"near bottom right", XFrustum::NEAR_BOTTOM_RIGHT, {t, -t, -1}},
        {"far top left", XFrustum::FAR_TOP_LEFT, {-3 * t, 3 * t, -3}},
        {"far bottom right", XFrustum::FAR_BOTTOM_RIGHT, {3 * t, -3 * t, -3}},
    };
    for (const Case& c : corners) {
        SCOPED_TRACE(c.label);
        // Corners are sums of scaled axes, so a last-digit rounding error is allowed; 1e-15 is
        // only a few rounding steps at magnitude 3.
        ExpectV3(f.GetCorner(c.i), c.corner, 1e-15);
    }
    // The side faces lean at 45 degrees, so their unit normals have two components of size
    // sqrt(0.5). They point into the volume: for the top face -s*y - s*z >= 0 means y <= -z, which
    // is below the face.
    const double s = std::sqrt(0.5);
    struct PlaneCase { const char* label; int i; V3 normal; };
    const PlaneCase planes[] = {
        {"top", XFrustum::PLANE_TOP, {0, -s, -s}},     {"bottom", XFrustum::PLANE_BOTTOM, {0, s, -s}},
        {"left", XFrustum::PLANE_LEFT, {s, 0, -s}},    {"right", XFrustum::PLANE_RIGHT, {-s, 0, -s}},
        {"near", XFrustum::PLANE_NEAR, {0, 0, -1}},    {"far", XFrustum::PLANE_FAR, {0, 0, 1}},
    };
    for (const PlaneCase& c : planes) {
        SCOPED_TRACE(c.label);
        ExpectV3(f.GetPlane(c.i).GetNormal(), c.normal, 1e-15);
    }
    // With the normal (0,0,-1) through z = -1, d is -1, and a point at z = -2 gets 2 - 1 = 1,
    // inside. The far face has the opposite normal through z = -3, hence d = 3.
    EXPECT_EQ(f.GetPlane(XFrustum::PLANE_NEAR).GetD(), -1.0);
    EXPECT_EQ(f.GetPlane(XFrustum::PLANE_FAR).GetD(), 3.0);
}

TEST(XFrustum, BoundariesCountAsInside)
{
    const XFrustum f = AxisFrustum();
    struct Case { const char* label; V3 p; XFrustum::eType expected; };
    // A point is outside only when some plane distance is below zero, so a distance of exactly 0
    // stays inside. At depth 2 the half width is about 2, which puts x = -2.5 out. A NaN
    // coordinate makes the distances NaN, their comparisons are false, and the answer falls
    // through to INSIDE.
    const Case points[] = {
        {"on the near plane", {0.3, 0.2, -1}, XFrustum::INSIDE},
        {"on the far plane", {0, 0, -3}, XFrustum::INSIDE},
        {"centre", {0, 0, -2}, XFrustum::INSIDE},
        {"before near", {0, 0, -0.5}, XFrustum::OUTSIDE},
        {"beyond far", {0, 0, -3.5}, XFrustum::OUTSIDE},
        {"left of the cone", {-2.5, 0, -2}, XFrustum::OUTSIDE},
        {"behind", {0, 0, 2}, XFrustum::OUTSIDE},
        {"not a number", {std::nan(""), 0, -2}, XFrustum::INSIDE},
    };
    for (const Case& c : points) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(f.TestPoint(c.p), c.expected);
    }

    // A box with one face on the near plane has all nine points in.
    XAABBox touching;
    // The box reaches from z = -2 to z = -1, so its front face has distance 0 to the near plane.
    // Both box tests must treat that as inside, not as a crossing.
    touching.SetFromPoints(V3(-0.1, -0.1, -2), V3(0.1, 0.1, -1));
    EXPECT_EQ(f.TestBoxPoints(touching), XFrustum::INSIDE);
    EXPECT_EQ(f.TestBox(touching), XFrustum::INSIDE);
}

TEST(XFrustum, SpheresAtExactDistances)
{
    const XFrustum f = AxisFrustum();
    struct Case { const char* label; V3 c; double r; XFrustum::eType expected; };
    // A sphere is outside when a distance is below -r and crosses when it is below r, both
    // strictly. At z = -0.5 the near distance is -0.5: r = 0.5 is not beyond -r, so it intersects,
    // but r = 0.4999 is. At z = -2 near and far are both 1 away and the sides about 1.41, so r = 1
    // still counts as inside.
    const Case cases[] = {
        {"centre -r from the near plane", {0, 0, -0.5}, 0.5, XFrustum::INTERSECT},
        {"just beyond -r", {0, 0, -0.5}, 0.4999, XFrustum::OUTSIDE},
        {"r from near and far", {0, 0, -2}, 1.0, XFrustum::INSIDE},
        {"small inside", {0, 0, -2}, 0.1, XFrustum::INSIDE},
        {"crossing far", {0, 0, -3}, 0.2, XFrustum::INTERSECT},
        {"far away", {100, 0, -2}, 1.0, XFrustum::OUTSIDE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(f.TestSphere(c.c, c.r), c.expected);
    }
}

TEST(XFrustum, WithoutProjectionOrDirection)
{
    XFrustum none;
    EXPECT_EQ(none.GetProjState().GetType(), XProjState::kUnset);
    EXPECT_EQ(none.GetNearHalfWidth(), 0.0);
    const V3 eye(1, 2, 3);
    // The view direction is valid here, so these corners can fall on the eye only if the unset
    // projection contributes a zero near distance as well as zero half sizes.
    none.Build(eye, V3(1, 2, -5), V3(0, 1, 0));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(none.GetCorner(i), eye) << i;

    XFrustum same;
    same.SetProjection(XProjState(XAngle::FromDegree(60.0), 1.5, 1.0, 100.0));
    // With eye and target equal the view direction is zero and must stay zero when normalised. The
    // camera axes vanish with it and every corner lands on the eye; a division by the zero length
    // would fill them with NaN instead.
    same.Build(eye, eye, V3(0, 1, 0));
    for (int i = 0; i < XFrustum::CORNER_COUNT; ++i)
        EXPECT_EQ(same.GetCorner(i), eye) << i;
    for (int i = 0; i < XFrustum::PLANE_COUNT; ++i) {
        EXPECT_EQ(same.GetPlane(i).GetNormal(), V3()) << i;
        EXPECT_EQ(same.GetPlane(i).GetD(), 0.0) << i;
    }
    // Zero normals and zero d give distance 0 for any finite point, and 0 counts as inside, so a
    // frustum without direction culls nothing.
    EXPECT_EQ(same.TestPoint(V3(1e9, -4, 7)), XFrustum::INSIDE);
    EXPECT_EQ(same.TestPoint(eye), XFrustum::INSIDE);
}

TEST(XFrustum, NearFarAndEquality)
{
    XFrustum a;
    a.SetProjection(XProjState(XAngle::FromDegree(60.0), 1.5, 1.0, 100.0));
    // Changing the depth range must keep the angle and aspect and refresh what depends on the
    // range. The matrix has to equal one built from scratch, and the half sizes must follow: near
    // height 2 * tan(30°), far width 50 * tan(30°) * 1.5.
    a.SetNearFar(2.0, 50.0);
    EXPECT_EQ(a.GetProjState().GetNear(), 2.0);
    EXPECT_EQ(a.GetProjState().GetFar(), 50.0);
    XMat<double> m;
    XgrBuildPerspectiveMatrix(XAngle::FromDegree(60.0).rad, 1.5, 2.0, 50.0, m);
    EXPECT_TRUE(Testing::MatricesNear(a.GetProjState().GetMatrix(), m, 0.0));
    const double t = std::tan(XAngle::FromDegree(30.0).rad);
    EXPECT_EQ(a.GetNearHalfHeight(), 2.0 * t);
    EXPECT_EQ(a.GetFarHalfWidth(), 50.0 * t * 1.5);

    const V3 eye(0, 0, 10), target(0, 0, 0), up(0, 1, 0);
    a.Build(eye, target, up);
    XFrustum b;
    // b receives the finished projection state in one step, whereas a reached it through
    // SetNearFar; equality must not depend on the route.
    b.SetProjection(a.GetProjState());
    b.Build(eye, target, up);
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a != b);

    // The projection's type and rectangle are not compared.
    XProjState other = a.GetProjState();
    // The switch to an orthographic rectangle leaves the values the frustum is built from
    // unchanged, so c comes out equal to a.
    other.SetOrtho2D(-1, 1, -1, 1);
    XFrustum c;
    c.SetProjection(other);
    c.Build(eye, target, up);
    EXPECT_TRUE(a == c);

    XFrustum moved;
    moved.SetProjection(a.GetProjState());
    // Each of the next two differs from a in one thing only: the eye by one unit, then the angle
    // by one degree. Both must be enough to break equality.
    moved.Build(V3(0, 0, 11), target, up);
    EXPECT_TRUE(a != moved);
    XFrustum wider;
    wider.SetProjection(XProjState(XAngle::FromDegree(61.0), 1.5, 2.0, 50.0));
    wider.Build(eye, target, up);
    EXPECT_TRUE(a != wider);

    XFrustum nan;
    // NaN is unequal to itself, so comparing the frustum with itself must be false. An early
    // return for identical addresses would break this.
    nan.SetProjection(XProjState(XAngle(std::nan("")), 1.0, 1.0, 2.0));
    nan.Build(eye, target, up);
    EXPECT_FALSE(nan == nan);
}

// ---------------------------------------------------------------------------
// Against a brute-force reference: the volume in camera coordinates

/// The camera basis of the frustum build and the distances to the six faces
/// worked out from depth and offsets instead of from corner triples.
struct tagReference {
    // x points right, y up and z backwards, from the target to the eye; the members hold a
    // right-handed camera basis.
    V3 eye, x, y, z;
    double n, f, t, ta;

    tagReference(const V3& e, const V3& target, const V3& up, double fovy, double aspect, double zNear, double zFar)
        : eye(e), n(zNear), f(zFar)
    {
        z = e - target;
        z.Normalize();
        // up need not be perpendicular to z, so the cross product can be shorter than 1 and has to
        // be normalised. y needs no such step, because z and x are already perpendicular unit
        // vectors. For up (0,1,0) and z (0,0,1), x is (1,0,0).
        x = Xfn::CrossProduct(up, z);
        x.Normalize();
        y = Xfn::CrossProduct(z, x);
        t = std::tan(fovy / 2);
        ta = t * aspect;
    }
    /// Signed distances in the frustum's plane order: top, bottom, left, right, near, far.
    void Distances(const V3& p, double (&d)[6]) const
    {
        const V3 rel = p - eye;
        // z points away from the view, so the dot product is negated to make depth grow forwards.
        const double depth = -Xfn::DotProduct(rel, z), u = Xfn::DotProduct(rel, x), v = Xfn::DotProduct(rel, y);
        // At this depth the top face lies t * depth above the axis. The difference to v is
        // measured along the up axis, and dividing by sqrt(1 + t²) turns it into the perpendicular
        // distance. With t = 1, depth 2 and v = 0 this is 2 / 1.414 = 1.414.
        d[0] = (t * depth - v) / std::sqrt(1 + t * t);
        d[1] = (t * depth + v) / std::sqrt(1 + t * t);
        d[2] = (ta * depth + u) / std::sqrt(1 + ta * ta);
        d[3] = (ta * depth - u) / std::sqrt(1 + ta * ta);
        d[4] = depth - n;
        d[5] = f - depth;
    }
};

constexpr double kMargin = 1e-7;  // cases this close to a face are left out

TEST(XFrustum, RandomPointsSpheresAndBoxesAgreeWithTheReference)
{
    // The fixed seed makes a reported pose and index reproducible with the same build.
    std::mt19937_64 rng(155);
    std::uniform_real_distribution<double> coord(-50.0, 50.0), unit(0.0, 1.0);
    // Indexed directly by the result type, so its three values must lie in 0 to 2.
    int nPoints[3] = {}, nSpheres[3] = {}, nBoxes[3] = {};
    for (int pose = 0; pose < 40; ++pose) {
        const V3 eye(coord(rng), coord(rng), coord(rng)), target(coord(rng), coord(rng), coord(rng));
        const V3 up(coord(rng), coord(rng), coord(rng));
        const double fovy = (20.0 + 100.0 * unit(rng)) * RAD_PER_DEG, aspect = 0.5 + 2.0 * unit(rng);
        // zFar is at least 10 beyond zNear, so the depth range can never be empty or reversed. The
        // angle runs from 20 to 120 degrees and the aspect from 0.5 to 2.5.
        const double zNear = 0.5 + 5.0 * unit(rng), zFar = zNear + 10.0 + 80.0 * unit(rng);
        XFrustum fr;
        fr.SetProjection(XProjState(XAngle(fovy), aspect, zNear, zFar));
        fr.Build(eye, target, up);
        const tagReference ref(eye, target, up, fovy, aspect, zNear, zFar);
        // Sample around the volume so every outcome occurs.
        const V3 mid = eye - ref.z * (0.5 * (zNear + zFar));
        // coord spans ±50, so scaling by spread / 50 fills a cube reaching zFar to each side of
        // the point halfway along the view axis.
        const double spread = zFar;
        auto sample = [&] {
            return mid + V3(coord(rng), coord(rng), coord(rng)) * (spread / 50.0);
        };

        for (int i = 0; i < 100; ++i) {
            const V3 p = sample();
            double d[6];
            ref.Distances(p, d);
            bool bNear = false, bOut = false;
            for (double di : d) {
                // Rounding may put a point this close on different sides in the two calculations,
                // so it is dropped rather than judged.
                bNear |= std::fabs(di) < kMargin;
                bOut |= di < 0;
            }
            if (bNear)
                continue;
            const XFrustum::eType expected = bOut ? XFrustum::OUTSIDE : XFrustum::INSIDE;
            EXPECT_EQ(fr.TestPoint(p), expected) << "pose " << pose << " point " << i;
            ++nPoints[expected];
        }

        for (int i = 0; i < 100; ++i) {
            const V3 c = sample();
            const double r = spread * 0.3 * unit(rng);
            double d[6];
            ref.Distances(c, d);
            bool bNear = false, bOut = false, bCross = false;
            for (double di : d) {
                // A sphere's answer changes where a distance equals -r or r, so the margin is
                // applied around those two values and not around zero.
                bNear |= std::fabs(di + r) < kMargin || std::fabs(di - r) < kMargin;
                bOut |= di < -r;
                bCross |= di < r;
            }
            if (bNear)
                continue;
            // Outside is decided first, since a distance below -r is also below r. The rule works
            // face by face, so a sphere beyond an edge can count as crossing without touching the
            // volume, and the reference deliberately shares that meaning.
            const XFrustum::eType expected = bOut ? XFrustum::OUTSIDE : bCross ? XFrustum::INTERSECT : XFrustum::INSIDE;
            EXPECT_EQ(fr.TestSphere(c, r), expected) << "pose " << pose << " sphere " << i;
            ++nSpheres[expected];
        }

        for (int i = 0; i < 100; ++i) {
            // The extents run from -0.2 to 0.2 times the spread, so negative ones occur and the
            // constructor's move of the origin is exercised too. The corners are taken from GetMin
            // and GetMax afterwards.
            const XAABBox box(sample(), (unit(rng) - 0.5) * spread * 0.4, (unit(rng) - 0.5) * spread * 0.4,
                              (unit(rng) - 0.5) * spread * 0.4);
            const V3 a = box.GetMin(), b = box.GetMax();
            const V3 corners[8] = {{a.x, a.y, a.z}, {b.x, a.y, a.z}, {a.x, b.y, a.z}, {b.x, b.y, a.z},
                                   {a.x, a.y, b.z}, {b.x, a.y, b.z}, {a.x, b.y, b.z}, {b.x, b.y, b.z}};
            bool bNear = false, bOut = false, bAnyOut = false;
            for (int k = 0; k < 6; ++k) {
                int nOut = 0;
                for (const V3& corner : corners) {
                    double d[6];
                    ref.Distances(corner, d);
                    bNear |= std::fabs(d[k]) < kMargin;
                    nOut += d[k] < 0 ? 1 : 0;
                }
                // A box is outside only when all eight corners lie behind one and the same face.
                // Corners behind different faces make it a crossing, even if no corner is inside
                // the volume.
                bOut |= nOut == 8;
                bAnyOut |= nOut > 0;
            }
            if (bNear)
                continue;
            const XFrustum::eType expected = bOut ? XFrustum::OUTSIDE : bAnyOut ? XFrustum::INTERSECT : XFrustum::INSIDE;
            EXPECT_EQ(fr.TestBox(box), expected) << "pose " << pose << " box " << i;
            // TestBox and TestBoxPoints must give the same answer for the same box, so both are
            // held to one expectation.
            EXPECT_EQ(fr.TestBoxPoints(box), expected) << "pose " << pose << " box " << i;
            ++nBoxes[expected];
        }
    }
    // Every outcome was met often enough to mean something.
    EXPECT_GT(nPoints[XFrustum::INSIDE], 100);
    // A point has only these two outcomes; its INTERSECT count stays zero and is not checked.
    // Spheres and boxes must reach all three.
    EXPECT_GT(nPoints[XFrustum::OUTSIDE], 100);
    for (int k = 0; k < 3; ++k) {
        EXPECT_GT(nSpheres[k], 50) << k;
        EXPECT_GT(nBoxes[k], 50) << k;
    }
}

// ---------------------------------------------------------------------------
// Drawing, seen through GL's feedback mode

struct tagFeedback {
    int nPoints = 0, nLines = 0, nPolygons = 0, nPolygonVertices = 0;
    std::vector<V3> vertices;  ///< window coordinates in order
};

/// Runs `draw` in feedback mode under glOrtho(-4, 4, -4, 4, 0, 4) and a
/// viewport of 80 x 80 pixels, and counts what came out.
template <class F>
tagFeedback Feedback(F draw)
{
    // Feedback writes floats: 7 for a line (token and two vertices of three), so the largest line
    // drawing here, 24 segments, takes 168. On overflow glRenderMode returns a negative count, the
    // loop below does not run, and the counts stay zero.
    std::vector<GLfloat> buffer(4096);
    glViewport(0, 0, 80, 80);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-4, 4, -4, 4, 0, 4);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // The buffer has to be registered before feedback mode is entered, or GL reports an error.
    // GL_3D yields x, y and z per vertex without colour, which the step of 3 in the reader depends
    // on.
    glFeedbackBuffer(static_cast<GLsizei>(buffer.size()), GL_3D, buffer.data());
    glRenderMode(GL_FEEDBACK);
    draw();
    const GLint n = glRenderMode(GL_RENDER);
    tagFeedback out;
    auto vertex = [&](GLint& i) {
        out.vertices.emplace_back(buffer[i], buffer[i + 1], buffer[i + 2]);
        i += 3;
    };
    for (GLint i = 0; i < n;) {
        const GLint token = static_cast<GLint>(buffer[i++]);
        if (token == GL_POINT_TOKEN) {
            ++out.nPoints;
            vertex(i);
        } else if (token == GL_LINE_TOKEN || token == GL_LINE_RESET_TOKEN) {
            // The reset token marks a segment that restarts the line stipple, such as the first of
            // a loop. It is a segment like the others, so both tokens count.
            ++out.nLines;
            vertex(i);
            vertex(i);
        } else if (token == GL_POLYGON_TOKEN) {
            const GLint count = static_cast<GLint>(buffer[i++]);
            ++out.nPolygons;
            out.nPolygonVertices += count;
            for (GLint k = 0; k < count; ++k)
                vertex(i);
        } else {
            // The length of an unknown record is not known, so the position of the next token is
            // lost and reading has to stop.
            ADD_FAILURE() << "unexpected feedback token " << token;
            break;
        }
    }
    return out;
}

/// Window position of a world point under Feedback's set-up.
V3 ToWindow(const V3& p)
{
    // x and y map -4..4 to 0..80, so -1 becomes 3 / 8 * 80 = 30. Depth maps 0..-4 to 0..1, so z =
    // -3 becomes 0.75. These numbers must change together with the glOrtho and glViewport calls in
    // Feedback.
    return V3((p.x + 4) / 8 * 80, (p.y + 4) / 8 * 80, -p.z / 4);
}

class XFrustumGL : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed assertion in this set-up keeps the test body from running, so no GL call is
        // made without a current context.
        QOV_REQUIRE_DISPLAY();
        ASSERT_TRUE(Platform::IsGLAvailable()) << "no GLX configuration";
        ASSERT_TRUE(Testing::KeptGLContext()->MakeCurrent()) << "could not make a GL context current";
    }
    void TearDown() override { Platform::ReleaseGLCurrent(); }
};

TEST_F(XFrustumGL, BoxDrawsFifteenSegments)
{
    const XAABBox box(V3(-1, -2, -3), 2, 3, 2);
    bool bResult = false;
    const tagFeedback fb = Feedback([&] { bResult = box.Draw(); });
    EXPECT_TRUE(bResult);
    // Twelve edges and three axes through the centre, at two vertices each, give the 30 vertices
    // below. The box spans (-1,-2,-3) to (1,1,-1) with its centre at (0,-0.5,-2).
    EXPECT_EQ(fb.nLines, 15);
    ASSERT_EQ(fb.vertices.size(), 30u);
    ExpectV3(fb.vertices[0], ToWindow(V3(-1, -2, -3)), 1e-4);
    ExpectV3(fb.vertices[1], ToWindow(V3(1, -2, -3)), 1e-4);
    // The last segment is the z axis through the centre.
    ExpectV3(fb.vertices[28], ToWindow(V3(0, -0.5, -3)), 1e-4);
    ExpectV3(fb.vertices[29], ToWindow(V3(0, -0.5, -1)), 1e-4);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(XFrustumGL, DebugDrawings)
{
    const XFrustum f = AxisFrustum();
    const tagFeedback corners = Feedback([&] { f.DrawCorners(); });
    EXPECT_EQ(corners.nPoints, 8);
    ASSERT_EQ(corners.vertices.size(), 8u);
    // Points come back in drawing order, so this also fixes that corners are drawn by rising
    // index. The frustum lies within the view volume of Feedback; clipped points would be missing
    // here.
    for (int i = 0; i < 8; ++i)
        ExpectV3(corners.vertices[i], ToWindow(f.GetCorner(i)), 1e-4);

    const tagFeedback outline = Feedback([&] { f.DrawOutline(); });
    EXPECT_EQ(outline.nLines, 24);  // six loops of four segments

    const tagFeedback faces = Feedback([&] { f.DrawFaces(); });
    // Mesa feeds each of the six quads back as two triangles.
    EXPECT_EQ(faces.nPolygons, 12);
    EXPECT_EQ(faces.nPolygonVertices, 36);

    const tagFeedback normals = Feedback([&] { f.DrawNormals(); });
    EXPECT_EQ(normals.nLines, 6);
    ASSERT_EQ(normals.vertices.size(), 12u);
    // The first is the near face's: from its centre one unit into the volume.
    ExpectV3(normals.vertices[0], ToWindow(V3(0, 0, -1)), 1e-4);
    ExpectV3(normals.vertices[1], ToWindow(V3(0, 0, -2)), 1e-4);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
}  // namespace Veltrane::QOV::GR
