/*
 * Tests an Earth camera's range check, Earth fields, attitude, ground footprint and state copies,
 * against GeographicLib or tables worked out by hand. A camera test poses the working state,
 * through LookDown, SetLookAt or SetAttitude, and reads back that state or the camera's answer;
 * where the apply flag is false, the current state must stay behind. The range check also depends
 * on a process-wide terrain callback, so a scope object swaps it in and puts the old one back. The
 * state tests need no camera and cover copying between plain and Earth states, including from two
 * threads at once.
 */
#include "Source/QOVgr/XCameraEarth.h"

#include "Source/QOVgr/XgrGlobal.h"
#include "geodesy/XGeoPoint.h"
#include "tests/Source/QOVgr/CameraTestSupport.h"

#include <GeographicLib/Geocentric.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>

namespace Veltrane::QOV::GR {
namespace {

using Testing::Dist;
using Testing::kH;
using Testing::kW;
using Testing::LookDown;
using Testing::SetUpProjection;
using V3 = XVertex3<double>;

// --- Terrain -------------------------------------------------------------------------

double g_dTerrain = 0.0;
// Flat ground: the position is ignored, so a test changes the eye's clearance by moving g_dTerrain
// and leaves the eye where it is.
double Terrain(double, double) { return g_dTerrain; }

/// Installs the terrain callback for a scope.
class XTerrainScope {
public:
    // Passing false installs a null callback instead of leaving the old one, so the case without
    // terrain does not depend on what was set before.
    explicit XTerrainScope(bool bInstall)
    {
        m_pGlobal = XgrGetGlobal();
        // Without a global record nothing is saved, and the destructor then writes nothing back.
        if (m_pGlobal == nullptr)
            return;
        m_pfnSaved = m_pGlobal->m_pfnTerrainHeight;
        m_pGlobal->m_pfnTerrainHeight = bInstall ? &Terrain : nullptr;
    }
    ~XTerrainScope()
    {
        if (m_pGlobal != nullptr)
            m_pGlobal->m_pfnTerrainHeight = m_pfnSaved;
    }
    // A copy would restore the saved callback a second time, possibly over one installed in
    // between.
    XTerrainScope(const XTerrainScope&) = delete;
    XTerrainScope& operator=(const XTerrainScope&) = delete;

private:
    QOVgrGlobal* m_pGlobal = nullptr;
    PFN_XGR_TERRAIN_HEIGHT m_pfnSaved = nullptr;
};

// --- Range test ----------------------------------------------------------------------

TEST(XCameraEarth, ConstructedWithOpenRangesOverWgs84)
{
    XCameraEarth cam;
    // Filled as minimum and maximum pairs, so even indexes hold lower bounds and odd ones upper
    // bounds.
    double r[6];
    cam.GetRanges(r[0], r[1], r[2], r[3], r[4], r[5]);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(r[i], i % 2 == 0 ? -1.7e308 : 1.7e308) << i;
    EXPECT_EQ(cam.GetEllipsoid().a(), 6378137.0);
    EXPECT_EQ(cam.GetEllipsoid().b(), 6356752.3142);
    // All three states must be the Earth kind, since a plain XCameraState has no place for the
    // Earth fields.
    EXPECT_NE(dynamic_cast<XCameraStateEarth*>(cam.GetAnchorState()), nullptr);
    EXPECT_NE(dynamic_cast<XCameraStateEarth*>(cam.GetCurrentState()), nullptr);
    EXPECT_NE(dynamic_cast<XCameraStateEarth*>(cam.GetWorkingState()), nullptr);
    EXPECT_EQ(cam.GetLastDragPosition(), XVertex2<double>(0, 0));
}

TEST(XCameraEarth, RangeTest)
{
    XCameraEarth cam;
    const XEllipsoidEarth& e = cam.GetEllipsoid();
    const auto at = [&](double lon, double lat, double h) { return e.GeoToEcr(lon, lat, h); };
    {
        // With no callback the ground counts as -99999 m and the clearance of 50 m still applies,
        // which puts the limit at -99949: an eye at -99939 passes and one at -99959 does not.
        XTerrainScope noTerrain(false);
        EXPECT_FALSE(cam.IsOutOfRange(at(10, 10, -99999.0 + 60.0))) << "no terrain: -99999 + 50";
        EXPECT_TRUE(cam.IsOutOfRange(at(10, 10, -99999.0 + 40.0)));
        EXPECT_FALSE(cam.IsOutOfRange(at(10, 10, 0.0)));
    }
    XTerrainScope terrain(true);
    // The eye height as the camera itself reads it back, so that 50 m is exact.
    const V3 eye = at(20.0, 30.0, 1000.0);
    // Going to ECR and back may change the last bits of 1000.0. Taking h from the same conversion
    // lets the terrain be set exactly 50 m below the eye, where the limit itself still counts as
    // in range.
    double lon = 0, lat = 0, h = 0;
    e.EcrToGeo(eye.x, eye.y, eye.z, lon, lat, h);
    g_dTerrain = h - 49.0;
    EXPECT_TRUE(cam.IsOutOfRange(eye)) << "49 m above the terrain";
    g_dTerrain = h - 50.0;
    EXPECT_FALSE(cam.IsOutOfRange(eye)) << "50 m above the terrain";
    // Ground at zero makes the heights in the table equal to the clearance, so 100 m passes and 20
    // m fails even with the height range wide open.
    g_dTerrain = 0.0;

    const struct {
        const char* pszCase;
        // A longitude range whose first value is the larger one runs across the 180 degree
        // meridian: {170, -170} accepts 175 and -175 but rejects 160, -160 and 0.
        double lonRange[2], latRange[2], hRange[2];
        double lon, lat, h;
        bool bOut;
    } cases[] = {
        {"open", {-1.7e308, 1.7e308}, {-1.7e308, 1.7e308}, {-1.7e308, 1.7e308}, 100, 10, 100, false},
        {"west of the range", {10, 20}, {-90, 90}, {-1e9, 1e9}, 9.9, 0, 100, true},
        {"east of the range", {10, 20}, {-90, 90}, {-1e9, 1e9}, 20.1, 0, 100, true},
        {"inside", {10, 20}, {-90, 90}, {-1e9, 1e9}, 15, 0, 100, false},
        {"across 180: east part", {170, -170}, {-90, 90}, {-1e9, 1e9}, 175, 0, 100, false},
        {"across 180: west part", {170, -170}, {-90, 90}, {-1e9, 1e9}, -175, 0, 100, false},
        {"across 180: outside west", {170, -170}, {-90, 90}, {-1e9, 1e9}, -160, 0, 100, true},
        {"across 180: outside east", {170, -170}, {-90, 90}, {-1e9, 1e9}, 160, 0, 100, true},
        {"across 180: far", {170, -170}, {-90, 90}, {-1e9, 1e9}, 0, 0, 100, true},
        {"south", {-180, 180}, {30, 40}, {-1e9, 1e9}, 0, 29, 100, true},
        {"north", {-180, 180}, {30, 40}, {-1e9, 1e9}, 0, 41, 100, true},
        {"too low", {-180, 180}, {-90, 90}, {200, 1e6}, 0, 0, 150, true},
        {"too high", {-180, 180}, {-90, 90}, {200, 1e6}, 0, 0, 2e6, true},
        {"heights in", {-180, 180}, {-90, 90}, {200, 1e6}, 0, 0, 1e5, false},
        {"under the clearance", {-180, 180}, {-90, 90}, {-1e9, 1e9}, 0, 0, 20, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszCase);
        // One camera serves every row, so all three ranges are set each time and none is left over
        // from the row before.
        cam.SetLongitudeRange(c.lonRange[0], c.lonRange[1]);
        cam.SetLatitudeRange(c.latRange[0], c.latRange[1]);
        cam.SetHeightRange(c.hRange[0], c.hRange[1]);
        EXPECT_EQ(cam.IsOutOfRange(at(c.lon, c.lat, c.h)), c.bOut);
    }
}

// --- Earth fields ---------------------------------------------------------------------

TEST(XCameraEarth, EarthFieldsAgreeWithGeographicLib)
{
    // GeographicLib's geocentric conversion is what CartConvert runs.
    const GeographicLib::Geocentric& wgs84 = GeographicLib::Geocentric::WGS84();
    XCameraEarth cam;
    SetUpProjection(cam);
    const struct {
        // The eyes include points close to 180 degrees on both sides and one near the pole, where
        // longitude is most easily got wrong.
        double lon, lat, h;
    } eyes[] = {{127.0, 37.5, 2.0e6}, {-75.0, -60.0, 500.0}, {179.9, 0.0, 35786e3}, {0.0, 89.0, 1e4}, {-179.5, -1.0, 100}};
    for (const auto& p : eyes) {
        SCOPED_TRACE(std::to_string(p.lon) + ", " + std::to_string(p.lat) + ", " + std::to_string(p.h));
        double X, Y, Z;
        // Forward takes latitude before longitude, the reverse of GeoToEcr below.
        wgs84.Forward(p.lat, p.lon, p.h, X, Y, Z);
        const V3 E(X, Y, Z);
        // The target is moved off the point below the eye because the up vector is the eye's
        // vertical; looking straight down would make the two parallel and leave the roll
        // undefined.
        const V3 T = Xfn::m_earth.GeoToEcr(p.lon + 0.5, p.lat - 0.3, 0.0);
        V3 vE, vN, vU;
        Xfn::m_earth.GetFrameENU(E, vE, vN, vU);
        cam.SetLookAt(E, T, vU, false);
        cam.UpdateEarthState();
        const XCameraStateEarth::tagEarthFields f = cam.GetWorkingEarth()->GetEarthFields();
        double lat = 0, lon = 0, h = 0;
        wgs84.Reverse(X, Y, Z, lat, lon, h);
        // A billionth of a degree is about 0.1 mm on the ground.
        EXPECT_NEAR(f.longitude.deg(), lon, 1e-9);
        EXPECT_NEAR(f.latitude.deg(), lat, 1e-9);
        EXPECT_NEAR(f.height, h, 1e-3);
        EXPECT_NEAR(f.range, Dist(E, T), 1e-6);
        XAngle yaw, pitch, roll;
        cam.GetAttitude(yaw, pitch, roll);
        // Compared exactly, unlike the position: the stored angles must be the very values
        // GetAttitude returns for the same pose.
        EXPECT_EQ(f.yaw.rad, yaw.rad);
        EXPECT_EQ(f.pitch.rad, pitch.rad);
        EXPECT_EQ(f.roll.rad, roll.rad);
        EXPECT_EQ(f.heading.rad, f.yaw.rad);
        // SetLookAt was given false and UpdateEarthState must not apply the pose either, so the
        // current state still differs.
        EXPECT_EQ(*cam.GetCurrentState() == *cam.GetWorkingState(), false) << "not applied";
    }
}

TEST(XCameraEarth, AttitudeKeepsTheEyeAndTheRange)
{
    XCameraEarth cam;
    SetUpProjection(cam);
    LookDown(cam, 10.0, 50.0, 1e5, false);
    const V3 E = cam.GetWorkingState()->GetEye();
    const double range = Dist(E, cam.GetWorkingState()->GetTarget());
    const double yaw = 0.7, pitch = -0.4, roll = 0.1;
    cam.SetAttitude(yaw, pitch, roll, 1, false);
    // The eye must be bit for bit the same, as the attitude turns the view about it; the target
    // moves instead, on a sphere whose radius is the old range.
    EXPECT_EQ(cam.GetWorkingState()->GetEye(), E);
    EXPECT_NEAR(Dist(E, cam.GetWorkingState()->GetTarget()), range, 1e-6);
    EXPECT_FALSE(*cam.GetCurrentState() == *cam.GetWorkingState());
    XAngle y, p, r;
    cam.GetAttitude(y, p, r);
    EXPECT_NEAR(y.rad, yaw, 1e-9);
    EXPECT_NEAR(p.rad, pitch, 1e-9);
    EXPECT_NEAR(r.rad, roll, 1e-9);
    // No UpdateEarthState call comes before this, so SetAttitude has to leave the Earth fields up
    // to date itself.
    EXPECT_NEAR(cam.GetWorkingEarth()->GetEarthFields().yaw.rad, yaw, 1e-9);
    // The same angles again, now applied, bring the current state level with the working one.
    cam.SetAttitude(yaw, pitch, roll, 1, true);
    EXPECT_TRUE(*cam.GetCurrentState() == *cam.GetWorkingState());
}

// --- Footprint -------------------------------------------------------------------------

TEST(XCameraEarth, FootprintBorderWalk)
{
    XArray<XVertex2<int>> px;
    XCameraEarth::BuildFootprintBorder(XViewport(0, 0, 100, 100, 100, 100), 0, px);
    // The walk begins at (0, 99), follows y = 99 to the right, then x = 99, y = 0 and x = 0, with
    // each corner listed once. Corners sit on the last pixel, 99, so a side's final gap is 24 and
    // not 25.
    const int expected[16][2] = {{0, 99},  {25, 99}, {50, 99}, {75, 99}, {99, 99}, {99, 74}, {99, 49}, {99, 24},
                                 {99, 0},  {74, 0},  {49, 0},  {24, 0},  {0, 0},   {0, 25},  {0, 50},  {0, 75}};
    ASSERT_EQ(px.GetSize(), 16) << "step 25";
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(px[i], XVertex2<int>(expected[i][0], expected[i][1])) << i;

    const struct {
        XViewport vp;
        // A step of zero or less lets the function choose. Small viewports then give the whole
        // border, 8 pixels for 3 x 3, while 1 x 1 lists its single pixel four times as four
        // corners. For 100 x 40 at step 10, the long sides add 10 to 90, nine each, and the short
        // ones 10 to 30, three each, to the 4 corners. A step longer than the sides leaves just
        // the corners.
        int nStep, nCount;
    } cases[] = {
        {XViewport(0, 0, 1, 1, 1, 1), 0, 4},
        {XViewport(0, 0, 2, 3, 2, 3), 0, 6},
        {XViewport(0, 0, 3, 3, 3, 3), -5, 8},
        {XViewport(10, 20, 100, 40, 200, 200), 10, 4 + 9 + 3 + 9 + 3},
        {XViewport(0, 0, 100, 100, 100, 100), 1000, 4},
    };
    for (const auto& c : cases) {
        // The array still holds the previous case's pixels, so the count is right only if the
        // function replaces its contents.
        XCameraEarth::BuildFootprintBorder(c.vp, c.nStep, px);
        EXPECT_EQ(px.GetSize(), c.nCount) << c.vp.m_nWidth << " x " << c.vp.m_nHeight;
        for (int i = 0; i < px.GetSize(); ++i) {
            EXPECT_GE(px[i].x, c.vp.m_nX);
            EXPECT_LT(px[i].x, c.vp.m_nX + c.vp.m_nWidth);
            EXPECT_GE(px[i].y, c.vp.m_nY);
            EXPECT_LT(px[i].y, c.vp.m_nY + c.vp.m_nHeight);
        }
    }
}

TEST(XCameraEarth, FootprintLiesOnTheGroundOrTheHorizon)
{
    XCameraEarth cam;
    const XEllipsoidEarth& e = cam.GetEllipsoid();
    const struct {
        const char* pszCase;
        double h;
        double pitchDeg;  // 0: straight down
        // Lower bounds; as the ring may hold at most 16 points, a bound of 16 means every point is
        // of that kind.
        int nGround, nHorizon;  // at least
    } cases[] = {
        {"low, straight down: all ground", 1e5, 0, 16, 0},
        {"far: all horizon", 3e7, 0, 0, 16},
        {"tilted toward the horizon: both", 1e6, 60, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszCase);
        SetUpProjection(cam, 400, 400);
        LookDown(cam, 30.0, 45.0, c.h, false);
        if (c.pitchDeg != 0.0) {
            // Tilt north about the eye's east axis.
            const XCameraState& s = *cam.GetWorkingState();
            // Copied before SetLookAt below changes the state that s refers to.
            const V3 E = s.GetEye();
            V3 vE, vN, vU;
            Xfn::m_earth.GetFrameENU(E, vE, vN, vU);
            const double a = c.pitchDeg * M_PI / 180.0;
            // At angle 0 this is straight down with north up. At 60 degrees dir is 0.5 down and
            // 0.87 north, and up is 0.87 vertical and 0.5 north, so the two stay perpendicular.
            const V3 dir = (-vU) * std::cos(a) + vN * std::sin(a);
            const V3 up = vU * std::sin(a) + vN * std::cos(a);
            cam.SetLookAt(E, E + dir * c.h, up, false);
        }
        XArray<V3> ring;
        cam.GetViewFootprint(ring, 0);
        const V3 E = cam.GetWorkingState()->GetEye();
        int nGround = 0, nHorizon = 0;
        for (int i = 0; i < ring.GetSize(); ++i) {
            const V3& p = ring[i];
            double lon, lat, h;
            e.EcrToGeo(p.x, p.y, p.z, lon, lat, h);
            EXPECT_LT(std::fabs(h), 1e-3) << i << ": on the ellipsoid";
            // The gradient of the ellipsoid equation gives the surface normal. A ray at right
            // angles to it only touches the surface, which marks a horizon point; any other ray
            // meets the ground.
            V3 n(p.x / (e.a() * e.a()), p.y / (e.a() * e.a()), p.z / (e.b() * e.b()));
            n.Normalize();
            V3 ray = p - E;
            ray.Normalize();
            if (std::fabs(Xfn::DotProduct(ray, n)) < 1e-6)
                ++nHorizon;  // tangent
            else
                ++nGround;
        }
        EXPECT_GE(nGround, c.nGround);
        EXPECT_GE(nHorizon, c.nHorizon);
        EXPECT_LE(ring.GetSize(), 16);
    }
    // Tiny viewports end.
    for (const int s : {1, 2, 3}) {
        // A quarter of such a side is zero in whole numbers, so a step taken from that alone would
        // never advance along the border.
        SetUpProjection(cam, s, s + 1);
        LookDown(cam, 0, 0, 1e6, false);
        XArray<V3> ring;
        cam.GetViewFootprint(ring, 0);
        EXPECT_GT(ring.GetSize(), 0);
    }
}

// --- States ----------------------------------------------------------------------------

XCameraStateEarth::tagEarthFields Fields(double v)
{
    // Each field gets a different value, so a mixed-up copy shows: Fields(10) has latitude 11,
    // heading 14 and range 15.
    XCameraStateEarth::tagEarthFields f;
    f.longitude = XAngle(v);
    f.latitude = XAngle(v + 1);
    f.height = v + 2;
    f.yaw = XAngle(v + 3);
    f.heading = XAngle(v + 4);
    f.range = v + 5;
    return f;
}

TEST(XCameraStateEarth, CopiesTakeTheEarthFieldsOnlyFromEarthStates)
{
    XCameraStateEarth a, b;
    a.SetLookAt(V3(1, 2, 3), V3(0, 0, 0), V3(0, 0, 1));
    a.SetEarthFields(Fields(10));
    b.SetEarthFields(Fields(20));
    b.Assign(a);
    EXPECT_TRUE(b == a);
    EXPECT_EQ(b.GetEarthFields().range, 15.0);
    EXPECT_EQ(b.GetEarthFields().heading.rad, 14.0);

    XCameraState plain(V3(7, 8, 9), V3(0, 0, 0), V3(0, 1, 0));
    // A plain state carries only the pose, so b keeps the fields it took from a, and they no
    // longer describe its eye.
    b.Assign(plain);
    EXPECT_TRUE(b == plain) << "the pose";
    EXPECT_EQ(b.GetEarthFields().range, 15.0) << "the Earth fields kept";
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(b.GetViewMatrix().GetData()[i], plain.GetViewMatrix().GetData()[i]);

    XCameraState plain2;
    plain2.Assign(a);
    EXPECT_TRUE(plain2 == a);
    b.CopyFrom(a);
    EXPECT_TRUE(b == a);
    a.CopyTo(b);
    EXPECT_EQ(b.GetEarthFields().latitude.rad, 11.0);
    b.Assign(b);
    EXPECT_TRUE(b == a);
}

// Each thread writes the state the other one reads. If an assignment held one state while waiting
// for the other, both could wait for ever, and the test would hang at join instead of reporting a
// failure.
TEST(XCameraStateEarth, CrossCopiesFromTwoThreadsDoNotBlock)
{
    XCameraStateEarth a, b;
    a.SetLookAt(V3(1, 0, 0), V3(), V3(0, 0, 1));
    b.SetLookAt(V3(0, 1, 0), V3(), V3(0, 0, 1));
    std::atomic<bool> bGo{false};
    auto run = [&](XCameraStateEarth& dst, const XCameraStateEarth& src, double v) {
        // Both threads spin until released, so that their loops overlap.
        while (!bGo) {
        }
        for (int i = 0; i < 2000; ++i) {
            dst.Assign(src);
            dst.SetEarthFields(Fields(v));
            (void)dst.GetEarthFields();
        }
    };
    // std::thread copies its arguments; the wrappers make both threads work on the same two
    // objects.
    std::thread t1(run, std::ref(a), std::cref(b), 1.0), t2(run, std::ref(b), std::cref(a), 2.0);
    bGo = true;
    t1.join();
    t2.join();
    SUCCEED();
}

}  // namespace
}  // namespace Veltrane::QOV::GR
