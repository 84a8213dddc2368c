/*
 * Checks the view state that turns screen pixels into world and geographic coordinates and back.
 * Setters only queue values such as centre, azimuth and ratio; Update then computes the current
 * set that the conversions, corners and extent read, so it has to run before any of them. Two
 * flags report changes and are cleared by being taken: one for a setter that accepted a value, one
 * for an Update that altered the view. Most tests reach a first computed state through the shared
 * SetUpArgs helper and then compare results with numbers worked out by hand.
 */
#include "Source/QOVtacchart/XTacchartDrawArgs.h"

#include "tests/Source/QOVtacchart/TacchartTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace Veltrane::QOV::TACCHART {
namespace {

using Testing::XTestScale;

// A new object reports a changed view although nothing has marked it dirty, so whoever takes that
// flag first sees a change. Update fails until a scale is set.
TEST(XTacchartDrawArgs, Defaults)
{
    XTacchartDrawArgs args;
    EXPECT_EQ(args.m_nKind, 4);
    EXPECT_EQ(args.m_nViewId, -1);
    EXPECT_EQ(args.m_eProjection, XTacchartDrawArgs::PROJECTION_GEOGRAPHIC);
    EXPECT_EQ(args.m_nScaleIndex, -1);
    EXPECT_EQ(args.GetRatio(), 1.0);
    float background[4];
    args.GetBackground(background);
    EXPECT_FLOAT_EQ(background[0], 0.3f);
    EXPECT_FLOAT_EQ(background[3], 1.0f);
    EXPECT_EQ(args.GetContrast(), 1.0f);
    EXPECT_EQ(args.GetBrightness(), 1.0f);
    EXPECT_EQ(args.GetSaturation(), 1.0f);
    EXPECT_FALSE(args.GetRotatable());
    EXPECT_FALSE(args.TakeDirty());
    EXPECT_TRUE(args.TakeViewChanged());
    EXPECT_FALSE(args.Update()) << "no map scale";
}

// Setting a scale and a viewport is not enough: each of the six conversions must return false
// until Update has run. The outputs start at 7 so that a failed call which still wrote a result
// would show.
TEST(XTacchartDrawArgs, NoConversionBeforeTheFirstUpdate)
{
    XTacchartDrawArgs args;
    XSmartPtr<XTestScale> scale(new XTestScale);
    args.SetScale(scale, 0);
    args.SetViewport(GR::XViewport(100, 100));
    const XVertex2<double> mark(7, 7);
    const XVertex3<double> mark3(7, 7, 7);
    XVertex2<double> o2 = mark;
    XVertex3<double> o3 = mark3;
    EXPECT_FALSE(args.ScreenToWorld({1, 1}, o3));
    EXPECT_FALSE(args.WorldToScreen({1, 1, 0}, o2));
    EXPECT_FALSE(args.GeographicToWorld({1, 1}, o3));
    EXPECT_FALSE(args.WorldToGeographic({1, 1, 0}, o2));
    EXPECT_FALSE(args.ScreenToGeographic({1, 1}, o2));
    EXPECT_FALSE(args.GeographicToScreen({1, 1}, o2));
    EXPECT_EQ(o2.x, 7.0);
    EXPECT_EQ(o3.z, 7.0);
}

// One point in three coordinate systems. The geo member is the expected result of the screen
// conversion and also the input of the conversion back to world.
struct tagConversionCase {
    const char* label;
    double azimuthDeg;
    XVertex2<double> screen;  // in
    XVertex3<double> world;   // expected
    XVertex2<double> geo;     // expected
};

// World units here are pixels with y pointing up, counted from the centre: x = sx - 50 and y = 49
// - sy, so pixel (0, 0) gives (-50, 49). At azimuth 0 geo is world times 0.01, which gives (-0.5,
// 0.49). At azimuth 90 the world point is unaffected and only its geographic direction turns, so
// (0, 1) becomes (0.01, 0).
TEST(XTacchartDrawArgs, ConversionTable)
{
    // 100 x 100, centre (0, 0), pixel size 0.01.
    const tagConversionCase kCases[] = {
        {"world origin", 0.0, {50, 49}, {0, 0, 0}, {0, 0}},
        {"top-left pixel", 0.0, {0, 0}, {-50, 49, 0}, {-0.5, 0.49}},
        {"bottom-right pixel", 0.0, {99, 99}, {49, -50, 0}, {0.49, -0.5}},
        {"azimuth 90: one pixel up is one pixel east", 90.0, {50, 48}, {0, 1, 0}, {0.01, 0}},
    };
    for (const tagConversionCase& c : kCases) {
        SCOPED_TRACE(c.label);
        XSmartPtr<XTestScale> scale(new XTestScale(10.0, 0.01));
        XTacchartDrawArgs args;
        // Set before SetUpArgs, since the azimuth takes effect with an Update and this test makes
        // no further one itself.
        args.SetAzimuth(XAngle::FromDegree(c.azimuthDeg));
        Testing::SetUpArgs(args, scale, 100, 100, 0.0, 0.0);
        XVertex3<double> w;
        ASSERT_TRUE(args.ScreenToWorld(c.screen, w));
        EXPECT_NEAR(w.x, c.world.x, 1e-9);
        EXPECT_NEAR(w.y, c.world.y, 1e-9);
        XVertex2<double> g;
        ASSERT_TRUE(args.ScreenToGeographic(c.screen, g));
        EXPECT_NEAR(g.x, c.geo.x, 1e-12);
        EXPECT_NEAR(g.y, c.geo.y, 1e-12);
        XVertex3<double> w2;
        ASSERT_TRUE(args.GeographicToWorld(c.geo, w2));
        EXPECT_NEAR(w2.x, c.world.x, 1e-9);
        EXPECT_NEAR(w2.y, c.world.y, 1e-9);
    }
}

// Negative and non-finite ratios are refused and leave the old ratio in force, while zero is
// accepted and stands for 1.
TEST(XTacchartDrawArgs, RatioTable)
{
    struct Case {
        const char* label;
        double ratio;
        bool accepted;
        double after;  // the ratio after the next Update
    };
    const Case kCases[] = {
        {"negative", -1.0, false, 2.0},  {"zero becomes 1", 0.0, true, 1.0},
        {"NaN", NAN, false, 2.0},         {"infinity", INFINITY, false, 2.0},
        {"minus infinity", -INFINITY, false, 2.0}, {"two and a half", 2.5, true, 2.5},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        XSmartPtr<XTestScale> scale(new XTestScale);
        XTacchartDrawArgs args;
        // Starting from 2 rather than the default 1 separates a refused value, which leaves 2,
        // from the zero case, which ends at 1.
        ASSERT_TRUE(args.SetRatio(2.0));
        Testing::SetUpArgs(args, scale, 100, 100, 0.0, 0.0);
        // Clears what the setup left behind, so that the flag taken below speaks for the one
        // SetRatio call under test.
        args.TakeDirty();
        EXPECT_EQ(args.SetRatio(c.ratio), c.accepted);
        EXPECT_EQ(args.TakeDirty(), c.accepted);
        args.Update();
        EXPECT_EQ(args.GetRatio(), c.after);
        // The ratio divides the scale's own pixel size: 2.5 gives 0.01 / 2.5 = 0.004 degrees per
        // pixel, and a refused value stays at 0.01 / 2 = 0.005.
        EXPECT_DOUBLE_EQ(args.m_vPixelSize.x, 0.01 / c.after);
    }
}

// A centre is accepted only where the scale has data, here 0 to 10 on both axes. Longitude 20 is
// refused, which must leave both the queued centre and the dirty flag as they were.
TEST(XTacchartDrawArgs, SetGeoToCenterNeedsData)
{
    XTacchartDrawArgs args;
    EXPECT_FALSE(args.SetGeoToCenter({1, 1})) << "no map scale";
    XSmartPtr<XTestScale> scale(new XTestScale);
    scale->m_dataMin = {0, 0}, scale->m_dataMax = {10, 10};
    Testing::SetUpArgs(args, scale, 100, 100, 5.0, 5.0);
    args.TakeDirty();
    EXPECT_FALSE(args.SetGeoToCenter({20, 5}));
    EXPECT_FALSE(args.TakeDirty());
    EXPECT_EQ(args.GetQueuedCenter().x, 5.0);
    EXPECT_TRUE(args.SetGeoToCenter({6, 6}));
    EXPECT_TRUE(args.TakeDirty());
    EXPECT_EQ(args.GetQueuedCenter().x, 6.0);
    EXPECT_EQ(args.m_vCenter.x, 5.0) << "applied by the next Update only";
    args.Update();
    EXPECT_EQ(args.m_vCenter.x, 6.0);
}

// An Update with the same inputs succeeds without reporting a change. MarkRecompute forces a
// report even though no input differs, and a new azimuth raises one by itself.
TEST(XTacchartDrawArgs, UnchangedUpdateRaisesNoViewChange)
{
    XSmartPtr<XTestScale> scale(new XTestScale);
    XTacchartDrawArgs args;
    Testing::SetUpArgs(args, scale, 100, 100, 0.0, 0.0);
    // Takes the change raised during setup; otherwise it would still be pending after the next
    // Update.
    EXPECT_TRUE(args.TakeViewChanged());
    EXPECT_TRUE(args.Update());
    EXPECT_FALSE(args.TakeViewChanged());
    args.MarkRecompute();
    EXPECT_TRUE(args.Update());
    EXPECT_TRUE(args.TakeViewChanged());
    args.SetAzimuth(XAngle::FromDegree(10));
    EXPECT_TRUE(args.Update());
    EXPECT_TRUE(args.TakeViewChanged());
}

TEST(XTacchartDrawArgs, CornersExtentAndInView)
{
    XSmartPtr<XTestScale> scale(new XTestScale(10.0, 0.01));
    XTacchartDrawArgs args;
    Testing::SetUpArgs(args, scale, 100, 100, 0.0, 0.0);
    // Corners are the positions of pixels (0, 0) and (99, 99), not the window's outer edges, so
    // east is 0.49 rather than 0.5.
    EXPECT_NEAR(args.m_vUpperLeft.x, -0.5, 1e-12);
    EXPECT_NEAR(args.m_vUpperLeft.y, 0.49, 1e-12);
    EXPECT_NEAR(args.m_vLowerRight.x, 0.49, 1e-12);
    EXPECT_NEAR(args.m_vLowerRight.y, -0.5, 1e-12);
    EXPECT_NEAR(args.m_vExtentMin.x, -0.5, 1e-12);
    EXPECT_NEAR(args.m_vExtentMax.y, 0.49, 1e-12);
    EXPECT_TRUE(args.IsInView(0.0, 0.0));
    EXPECT_FALSE(args.IsInView(0.6, 0.0));
    struct Case {
        const char* label;
        double lon0, lat0, lon1, lat1;
        bool in;
    };
    // A box may have no width or height and still count as in view. The east edge lies at 0.49, so
    // a box starting at 0.5 is out, while one that ends exactly on the west edge, -0.5, is in.
    const Case kCases[] = {
        {"vertical line inside", 0.2, -5, 0.2, 5, true},
        {"vertical line outside", 0.6, -5, 0.6, 5, false},
        {"point inside", 0.1, 0.1, 0.1, 0.1, true},
        {"box crossing the east edge", 0.4, 0.0, 2.0, 0.1, true},
        {"box east of the view", 0.5, 0.0, 2.0, 0.1, false},
        {"box touching the west edge", -2.0, 0.0, -0.5, 0.1, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(args.IsRectInView(c.lon0, c.lat0, c.lon1, c.lat1), c.in);
    }
}

TEST(XTacchartDrawArgs, RoundTripOfRandomPointsAndAzimuths)
{
    std::mt19937_64 rng(24);
    // Screen points reach beyond the 1024 by 768 window on every side, because conversion is not
    // limited to visible pixels. Azimuths cover several full turns in both directions, and halving
    // the third range keeps latitudes within 85 degrees.
    std::uniform_real_distribution<double> px(-200.0, 1200.0), az(-720.0, 720.0), c(-170.0, 170.0);
    XSmartPtr<XTestScale> scale(new XTestScale(10.0, 0.000123));
    for (int i = 0; i < 200; ++i) {
        XTacchartDrawArgs args;
        args.SetAzimuth(XAngle::FromDegree(az(rng)));
        args.SetRatio(0.7);
        Testing::SetUpArgs(args, scale, 1024, 768, c(rng), c(rng) / 2.0);
        for (int j = 0; j < 20; ++j) {
            const XVertex2<double> s(px(rng), px(rng));
            XVertex2<double> g, back;
            ASSERT_TRUE(args.ScreenToGeographic(s, g));
            ASSERT_TRUE(args.GeographicToScreen(g, back));
            EXPECT_NEAR(back.x, s.x, 1e-9);
            EXPECT_NEAR(back.y, s.y, 1e-9);
        }
    }
}

// A copy shifted by a whole turn lets the same view serve positions given on the other side of the
// 180 degree meridian. The centre moves from 179.9 to -180.1, and that longitude must then map to
// world x 0 and screen x 50, as the unshifted centre does in the source.
TEST(XTacchartDrawArgs, ShiftedCopy)
{
    XSmartPtr<XTestScale> scale(new XTestScale(10.0, 0.01));
    XTacchartDrawArgs args, copy;
    Testing::SetUpArgs(args, scale, 100, 100, 179.9, 0.0);
    copy.CopyShifted(args, -360.0);
    EXPECT_DOUBLE_EQ(copy.m_vCenter.x, 179.9 - 360.0);
    EXPECT_DOUBLE_EQ(copy.m_vExtentMax.x, args.m_vExtentMax.x) << "corners are not shifted";
    EXPECT_DOUBLE_EQ(copy.m_vExtentMin.x, 179.9 - 360.0);
    XVertex3<double> w;
    ASSERT_TRUE(copy.GeographicToWorld({-180.1, 0.0}, w));
    EXPECT_NEAR(w.x, 0.0, 1e-9);
    EXPECT_EQ(copy.m_nViewId, args.m_nViewId) << "the copy answers for its view";
    EXPECT_EQ(copy.GetViewport(), args.GetViewport());
    XVertex2<double> s;
    ASSERT_TRUE(copy.GeographicToScreen({179.9 - 360.0, 0.0}, s));
    EXPECT_NEAR(s.x, 50.0, 1e-9) << "the moved centre at the window's centre";
}

// Each setter must be readable through its getter at once, with no Update in between, and must
// raise the dirty flag. A new object per case keeps one setter's flag from covering for another's.
TEST(XTacchartDrawArgs, HostSettersMarkDirty)
{
    struct Case {
        const char* label;
        void (*set)(XTacchartDrawArgs&);
        bool (*check)(const XTacchartDrawArgs&);
    };
    const Case kCases[] = {
        {"background", [](XTacchartDrawArgs& a) { a.SetBackground(0.1f, 0.2f, 0.3f, 0.4f); },
         [](const XTacchartDrawArgs& a) {
             float c[4];
             a.GetBackground(c);
             return c[0] == 0.1f && c[1] == 0.2f && c[2] == 0.3f && c[3] == 0.4f;
         }},
        {"rotatable", [](XTacchartDrawArgs& a) { a.SetRotatable(true); },
         [](const XTacchartDrawArgs& a) { return a.GetRotatable(); }},
        {"contrast", [](XTacchartDrawArgs& a) { a.SetContrast(0.5f); },
         [](const XTacchartDrawArgs& a) { return a.GetContrast() == 0.5f; }},
        {"brightness", [](XTacchartDrawArgs& a) { a.SetBrightness(0.25f); },
         [](const XTacchartDrawArgs& a) { return a.GetBrightness() == 0.25f; }},
        {"saturation", [](XTacchartDrawArgs& a) { a.SetSaturation(2.0f); },
         [](const XTacchartDrawArgs& a) { return a.GetSaturation() == 2.0f; }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        XTacchartDrawArgs args;
        EXPECT_FALSE(args.TakeDirty());
        c.set(args);
        EXPECT_TRUE(c.check(args));
        EXPECT_TRUE(args.TakeDirty());
    }
}

TEST(XTacchartDrawArgs, PairAccessorsReadTheCurrentSet)
{
    XSmartPtr<XTestScale> scale(new XTestScale(10.0, 0.01));
    XTacchartDrawArgs args;
    // A window that is not square and a centre with unequal coordinates make the four corners
    // differ, so swapped indices or axes would fail.
    Testing::SetUpArgs(args, scale, 100, 50, 12.5, -3.0);
    const XTacchartDrawArgs::tagCurrent c = args.GetCurrent();
    EXPECT_EQ(args.GetCenter(), c.center);
    EXPECT_EQ(args.GetPixelSize(), c.pixelSize);
    EXPECT_EQ(args.GetNativePixelSize(), c.nativePixelSize);
    // Index order is lower left, upper right, lower right, upper left. An index past 3 yields a
    // default pair instead of reading beyond the four corners.
    EXPECT_EQ(args.GetCorner(0), c.lowerLeft);
    EXPECT_EQ(args.GetCorner(1), c.upperRight);
    EXPECT_EQ(args.GetCorner(2), c.lowerRight);
    EXPECT_EQ(args.GetCorner(3), c.upperLeft);
    EXPECT_EQ(args.GetCorner(4), XVertex2<double>());
    EXPECT_EQ(args.GetAzimuth().rad, c.azimuth.rad);
}

}  // namespace
}  // namespace Veltrane::QOV::TACCHART
