/*
 * Tests the static helpers of the managed Xfn class, from simple lookups and coordinate
 * conversions to the Close shutdown sequence. Conversions are compared with GeographicLib or with
 * the native function given the same values, so a swapped argument or a lost output shows up as a
 * difference. Xfn keeps process-wide state, so scenarios that use up a once-only action go through
 * RunAlone, which runs them in a child process. There, small helper objects report their disposal
 * or deletion to a local log or flag that the test then reads.
 */
#include "managed/foundation/Xfn.h"

#include "foundation/XGlobal.h"
#include "foundation/XObject.h"
#include "geodesy/XEllipsoidEarth.h"
#include "geodesy/XSensor.h"

#include <GeographicLib/Geodesic.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Veltrane::NQOV;

namespace {

// Radians per degree, needed because the native XAngle is constructed from radians.
constexpr double kDeg = 0.017453292519943295;

// Close and the design-mode flag act once per process: each such scenario
// runs in a fresh process of its own.
void RunAlone(const std::function<void()>& body)
{
    // In this style the child starts the test binary again instead of continuing from a fork, so
    // nothing earlier tests did to the static state reaches the body.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Failures recorded in the child are invisible to the parent, so they are turned into exit
    // code 1, which fails the expectation here. _Exit skips static destructors and exit handlers,
    // so teardown cannot alter the result.
    EXPECT_EXIT(
        {
            body();
            std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

// Keep-alive entry that logs each Dispose call, repeated ones included, and can then run a
// callback. The log is borrowed and must outlive any disposal.
class Recorded final : public IDisposable {
public:
    Recorded(std::string name, std::vector<std::string>* log, std::function<void()> onDispose = {})
        : m_name(std::move(name)), m_log(log), m_onDispose(std::move(onDispose)) {}
    void Dispose() override
    {
        // Logged before the callback runs, so an entry whose callback throws still appears in the
        // order.
        m_log->push_back(m_name);
        if (m_onDispose) m_onDispose();
    }

private:
    std::string m_name;
    std::vector<std::string>* m_log;
    std::function<void()> m_onDispose;
};

// Makes deletion observable after the object is gone, by setting a flag that the test owns and
// must keep alive.
class Deleted : public Veltrane::QOV::XObject {
public:
    explicit Deleted(bool* flag) : m_flag(flag) {}
    ~Deleted() override { *m_flag = true; }

private:
    bool* m_flag;
};

}  // namespace

TEST(HostXfn, DataTypeStrings)
{
    struct Case {
        eDataType type;
        const char* text;
    };
    // The last four rows fix the fallback: types without a text, and the raw values 0 and 34, give
    // an empty string.
    const Case cases[] = {
        {eDataType::UINT08, "Unsigned 8-bit integer"}, {eDataType::SINT32, "Signed 32-bit integer"},
        {eDataType::REAL64, "64-bit real number"},      {eDataType::REAL32C, "32-bit real complex"},
        {eDataType::GRAY, "Datatype for gray image"},   {eDataType::ABGR1555, "Datatype for ABGR1555 image"},
        {eDataType::UINT64, ""},                        {eDataType::SINT64C, ""},
        {static_cast<eDataType>(0), ""},                {static_cast<eDataType>(34), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        EXPECT_EQ(Xfn::GetDataTypeString(c.type), c.text);
    }
}

TEST(HostXfn, ScaleFactor)
{
    double sf0 = 0, sf1 = 0;
    // The results describe a line, out = sf0 + sf1 * in. Mapping 0..10 onto 100..200 gives offset
    // 100 and slope 100 / 10 = 10.
    Xfn::GetScaleFactor(0.0, 10.0, 100.0, 200.0, sf0, sf1);
    EXPECT_EQ(sf0, 100.0);
    EXPECT_EQ(sf1, 10.0);
    // An input range of zero width would divide by zero; the slope becomes 0 and the offset the
    // lower output bound, 7.
    Xfn::GetScaleFactor(5.0, 5.0, 7.0, 9.0, sf0, sf1);
    EXPECT_EQ(sf0, 7.0);
    EXPECT_EQ(sf1, 0.0);
    float f0 = 0, f1 = 0;
    Xfn::GetScaleFactor(0.0f, 2.0f, 1.0f, 5.0f, f0, f1);
    EXPECT_EQ(f0, 1.0f);
    EXPECT_EQ(f1, 2.0f);
}

TEST(HostXfn, DesignModeIsOffInAnOrdinaryProcess)
{
    if (std::getenv("QOV_DESIGN_MODE") != nullptr) GTEST_SKIP() << "QOV_DESIGN_MODE is set";
    EXPECT_FALSE(Xfn::GetDesignMode());
    Xfn::SetDesignMode(true);
    EXPECT_TRUE(Xfn::GetDesignMode());
    // The flag is shared by the whole process, so it is put back for the tests that follow.
    Xfn::SetDesignMode(false);
}

TEST(HostXfn, DesignModeFromTheEnvironment)
{
    RunAlone([] {
        // Must be set before the first GetDesignMode call in the process, because that call fixes
        // the answer; hence the fresh child.
        setenv("QOV_DESIGN_MODE", "1", 1);
        EXPECT_TRUE(Xfn::GetDesignMode());
        setenv("QOV_DESIGN_MODE", "0", 1);
        EXPECT_TRUE(Xfn::GetDesignMode()) << "read once";
    });
}

TEST(HostXfn, Folders)
{
    const std::string resource = Xfn::GetResourcePath();
    // An assertion rather than an expectation, because back() on an empty string is undefined.
    ASSERT_FALSE(resource.empty());
    EXPECT_EQ(resource.back(), '/');
    const std::string temp = Xfn::GetTempPathA();
    ASSERT_FALSE(temp.empty());
    EXPECT_EQ(temp.back(), '/');
    // The path ends in two non-ASCII bytes, which a change of encoding on the way to the native
    // side would alter.
    EXPECT_TRUE(Xfn::SetConfigPath("/tmp/qov-config-\xC3\xA9"));
    EXPECT_EQ(std::string(Veltrane::QOV::Xfn::GetConfigPath().c_str()), "/tmp/qov-config-\xC3\xA9")
        << "stored byte for byte";
}

// The geodesy members hand their values to the native functions and back.
TEST(HostXfn, Geodesics)
{
    const GeographicLib::Geodesic& g = GeographicLib::Geodesic::WGS84();
    double dist = 0;
    XAngle fwd, rev;
    ASSERT_TRUE(Xfn::CalArcDistAndAngle(XAngle::FromDegree(126.97), XAngle::FromDegree(37.56),
                                        XAngle::FromDegree(-0.13), XAngle::FromDegree(51.51), dist, fwd, rev));
    double s12 = 0, azi1 = 0, azi2 = 0;
    // GeographicLib takes latitude before longitude, the reverse of the Xfn calls, so the numbers
    // appear swapped here. Distances are in metres, which makes the tolerance below one
    // millimetre.
    g.Inverse(37.56, 126.97, 51.51, -0.13, s12, azi1, azi2);
    EXPECT_NEAR(dist, s12, 1e-3);
    // Bearings may differ by a full turn and still agree: 359.5 and -0.5 differ by 360, which
    // remainder reduces to 0.
    EXPECT_NEAR(std::remainder(fwd.GetDeg() - azi1, 360.0), 0.0, 1e-8);

    XAngle lon2, lat2;
    // The returned angle is checked against the forward azimuth at the arrival point, which
    // generally differs from the 45 degrees at departure because meridians converge.
    const XAngle az2 = Xfn::CalcPosByBearingAndDist(XAngle::FromDegree(10), XAngle::FromDegree(20),
                                                    XAngle::FromDegree(45), 500000.0, lon2, lat2);
    double glat2 = 0, glon2 = 0, gazi2 = 0;
    g.Direct(20, 10, 45, 500000.0, glat2, glon2, gazi2);
    EXPECT_NEAR(lat2.GetDeg(), glat2, 1e-9);
    EXPECT_NEAR(lon2.GetDeg(), glon2, 1e-9);
    EXPECT_NEAR(std::remainder(az2.GetDeg() - gazi2, 360.0), 0.0, 1e-8);
}

TEST(HostXfn, FramesAndConversions)
{
    // The order is longitude, latitude, height, as the getters below confirm.
    const XGeoPoint geo = XGeoPoint::FromDegree(30, 45, 1000);
    XVertex3d ecr;
    Xfn::GeoToEcr(geo, ecr);
    EXPECT_TRUE(ecr.IsEqual(geo.GetEcr()));
    XGeoPoint back;
    Xfn::EcrToGeo(ecr, back);
    EXPECT_NEAR(back.GetLond(), 30.0, 1e-9);
    EXPECT_NEAR(back.GetLatd(), 45.0, 1e-9);
    EXPECT_NEAR(back.GetHgt(), 1000.0, 1e-5);

    XVertex3d n, e, d, e2, n2, u;
    Xfn::GetFrameNED(ecr, n, e, d);
    Xfn::GetFrameENU(ecr, e2, n2, u);
    EXPECT_NEAR(Xfn::DotProduct(n, e), 0.0, 1e-12);
    EXPECT_NEAR(d.norm(), 1.0, 1e-12);
    // Both frames share the north and east axes and differ in order and in the sign of the
    // vertical, so down plus up must vanish.
    EXPECT_TRUE((n - n2).norm() < 1e-12 && (e - e2).norm() < 1e-12 && (d + u).norm() < 1e-12);

    const XVertex3d x(1, 0, 0), y(0, 1, 0), z(0, 0, 1);
    const XVertex3d v = Xfn::GetSensorPointingVector(x, y, z, XAngle(), XAngle(0.1), XAngle());
    const auto nv = Veltrane::QOV::Xfn::GetSensorPointingVector({1, 0, 0}, {0, 1, 0}, {0, 0, 1},
                                                                Veltrane::QOV::XAngle(0), Veltrane::QOV::XAngle(0.1),
                                                                Veltrane::QOV::XAngle(0));
    EXPECT_TRUE(v.IsEqual(XVertex3d(nv)));

    XAngle az, el;
    Xfn::CalcAzimuthElevationOfTarget(ecr, XAngle(), XAngle(), XAngle(), ecr * 1.1, az, el);
    Veltrane::QOV::XAngle naz, nel;
    Veltrane::QOV::Xfn::m_earth.CalcAzimuthElevationOfTarget({ecr.x, ecr.y, ecr.z}, {}, {}, {},
                                                             {ecr.x * 1.1, ecr.y * 1.1, ecr.z * 1.1}, naz, nel);
    // Exact equality is reasonable because both sides run the same native computation on the same
    // inputs; the wrapper only has to carry values across unchanged.
    EXPECT_EQ(az.rad, naz.rad);
    EXPECT_EQ(el.rad, nel.rad);

    XAngle yaw, pitch, roll;
    const XVertex3d bore = Xfn::CalcGlobalSensorAttitudeInPlatform(geo, XAngle(0.1), XAngle(), XAngle(),
                                                                    XAngle(0.2), XAngle(-0.3), XAngle(), yaw,
                                                                    pitch, roll);
    Veltrane::QOV::XGeoPoint ngeo;
    geo.GetUnmanObj(&ngeo);
    Veltrane::QOV::XAngle ny, np, nr;
    const auto nbore = Veltrane::QOV::Xfn::CalcGlobalSensorAttitudeInPlatform(
        ngeo, Veltrane::QOV::XAngle(0.1), {}, {}, Veltrane::QOV::XAngle(0.2), Veltrane::QOV::XAngle(-0.3), {}, ny,
        np, nr);
    EXPECT_TRUE(bore.IsEqual(XVertex3d(nbore)));
    EXPECT_EQ(yaw.rad, ny.rad);
    EXPECT_EQ(pitch.rad, np.rad);
    EXPECT_EQ(roll.rad, nr.rad);

    // Both tar and inc are passed as variables, so the native twins below start from the same
    // values; the comparison then holds whether the call reads, writes or leaves them.
    XVertex3d tar(0, 0, 0);
    XAngle inc = XAngle::FromDegree(30);
    const XVertex3d pos = XGeoPoint::FromDegree(0, 0, 700000).GetEcr();
    const bool found = Xfn::GetSPTargetOnWGS84ByDist(pos, XVertex3d(0, 0, 7500), 0, tar, inc, false,
                                                     eEarthSensorFrame::GeoDetic);
    Veltrane::QOV::XVertex3<double> ntar(0, 0, 0);
    Veltrane::QOV::XAngle ninc(30 * kDeg);
    const bool nfound = Veltrane::QOV::Xfn::GetSensorPointingTargetOnEarth({pos.x, pos.y, pos.z}, {0, 0, 7500}, 0,
                                                                           ntar, ninc, false, 0);
    // Only agreement is required; the test does not say whether a target should be found.
    EXPECT_EQ(found, nfound);
    EXPECT_TRUE(tar.IsEqual(XVertex3d(ntar)));
    EXPECT_EQ(inc.rad, ninc.rad);
}

// Close disposes the keep-alive entries last-added first, empties the
// release maps and runs once.
TEST(HostXfn, CloseDisposesInReverseOrderOnce)
{
    RunAlone([] {
        std::vector<std::string> log;
        auto a = std::make_shared<Recorded>("a", &log);
        auto b = std::make_shared<Recorded>("b", &log);
        std::shared_ptr<Recorded> self;
        // Removes itself from the array while Close is working through it, so Close must tolerate
        // the array changing during a disposal. The lambda captures the variable by reference,
        // which is why self is declared first and no ownership cycle arises.
        self = std::make_shared<Recorded>("self", &log, [&] { Xfn::RemoveFromGCArray(self); });
        // Close has to contain this exception: the entries added earlier come after it in the
        // order and must still be disposed.
        auto thrower = std::make_shared<Recorded>("thrower", &log, [] { throw std::runtime_error("dispose failed"); });
        Xfn::AddToGCArray(a);
        Xfn::AddToGCArray(b);
        Xfn::AddToGCArray(a);  // twice: disposed twice (Dispose is the entry's own affair)
        Xfn::AddToGCArray(thrower);
        Xfn::AddToGCArray(self);
        Xfn::AddToGCArray(nullptr);
        auto removed = std::make_shared<Recorded>("removed", &log);
        Xfn::AddToGCArray(removed);
        Xfn::RemoveFromGCArray(removed);
        bool deleted = false;
        // The map's reference is the only one, so emptying the map deletes the object.
        Xfn::AddToGCMapFTGeom(new Deleted(&deleted));
        // Ends the background cleaner that the add started, leaving Close as the one to delete the
        // object.
        Xfn::SetEnableAutoGCMapFT(false);
        bool formsClosed = false;
        Xfn::SetFormsCloseHook([&] { formsClosed = true; });
        Xfn::Close();
        EXPECT_FALSE(formsClosed) << "Close() closes no forms";
        // The array held a, b, a, thrower, self, and this is that order reversed. The null and the
        // removed entry leave no trace.
        EXPECT_EQ(log, (std::vector<std::string>{"self", "thrower", "a", "b", "a"}));
        EXPECT_TRUE(deleted) << "the release maps are emptied";
        log.clear();
        Xfn::AddToGCArray(b);
        Xfn::Close(true);
        EXPECT_TRUE(log.empty()) << "a second Close does nothing";
        EXPECT_FALSE(formsClosed);
    });
}

TEST(HostXfn, CloseClosesTheFormsFirst)
{
    RunAlone([] {
        std::vector<std::string> log;
        // The array holds the only lasting shared_ptr, so the entry survives until Close solely
        // through it.
        Xfn::AddToGCArray(std::make_shared<Recorded>("engine", &log));
        Xfn::SetFormsCloseHook([&] { log.push_back("forms"); });
        Xfn::Close(true);
        EXPECT_EQ(log, (std::vector<std::string>{"forms", "engine"}));
    });
}

// On the render thread Close would wait for itself: it is refused and
// can run later from another thread.
TEST(HostXfn, CloseIsRefusedOnTheRenderThread)
{
    RunAlone([] {
        std::vector<std::string> log;
        Xfn::AddToGCArray(std::make_shared<Recorded>("engine", &log));
        bool onRenderThread = true;
        // The test reads the variable by reference, so flipping it below changes the answer for
        // the next Close without installing another hook.
        Xfn::SetRenderThreadTest([&] { return onRenderThread; });
        Xfn::Close(true);
        EXPECT_TRUE(log.empty());
        onRenderThread = false;
        // A refused Close must not count as the single permitted run, otherwise this call would do
        // nothing and the log would stay empty.
        Xfn::Close();
        EXPECT_EQ(log, (std::vector<std::string>{"engine"}));
    });
}
