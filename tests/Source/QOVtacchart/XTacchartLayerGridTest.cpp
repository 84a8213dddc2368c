// The grid layer without a display: its interval and cell-size rules, label
// texts, the GARS names against GeographicLib, and the plans of lines and
// labels it works out for given views.
#include "Source/QOVtacchart/XTacchartLayerGrid.h"

#include "Source/QOVtacchart/XTacchartDrawArgs.h"
#include "tests/Source/QOVtacchart/TacchartTestSupport.h"

#include <GeographicLib/GARS.hpp>
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <string>

using namespace Veltrane::QOV;
using namespace Veltrane::QOV::TACCHART;
using Grid = XTacchartLayerGrid;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

/// A draw state centred on (lon, lat) with pixel size p in a w x h viewport.
struct tagView {
    XSmartPtr<Testing::XTestScale> scale;
    XTacchartDrawArgs args;

    tagView(double lon, double lat, double p, int w = 400, int h = 300, double azimuthDeg = 0.0)
        : scale(new Testing::XTestScale(10.0, p))
    {
        if (azimuthDeg != 0.0)
            args.SetAzimuth(XAngle(azimuthDeg * M_PI / 180.0));
        Testing::SetUpArgs(args, scale.Get(), w, h, lon, lat);
    }
    /// Forces the extent (degrees), as a view of another shape would have it.
    void SetExtent(double lon0, double lat0, double lon1, double lat1)
    {
        args.m_vExtentMin = {lon0, lat0};
        args.m_vExtentMax = {lon1, lat1};
    }
};

std::string Str(const XString& s)
{
    return std::string(s.c_str());
}

int CountLabels(const Grid::tagPlan& plan, const char* text)
{
    int n = 0;
    for (const Grid::tagLabel& l : plan.labels)
        n += Str(l.text) == text;
    return n;
}

/// Lines of the plan whose two ends share one y (parallels) at world y.
bool HasHorizontalAt(const Grid::tagPlan& plan, double y)
{
    for (const Grid::tagLine& l : plan.lines)
        if (l.a.y == l.b.y && std::fabs(l.a.y - y) < 1e-9)
            return true;
    return false;
}

}  // namespace

TEST(XTacchartLayerGrid, IntervalFollowsThePixelSize)
{
    struct Case {
        double p, interval;
    };
    const Case cases[] = {
        {1.0, 10.0},          {0.0390625, 10.0},      {0.039, 5.0},
        {0.01953125, 5.0},    {0.0195, 2.5},          {0.009765625, 2.5},
        {0.0048828125, 1.25}, {0.00244140625, 0.625}, {0.001220703125, 0.3125},
        {0.0006103515625, 0.15625},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.p);
        EXPECT_EQ(Grid::GetInterval(c.p), c.interval);
    }
    // Each further halving halves the interval, without a lower limit.
    double p = 0.00244140625, i = 0.625;
    for (int k = 0; k < 60; ++k, p /= 2, i /= 2)
        EXPECT_EQ(Grid::GetInterval(p), i) << k;
    for (double bad : {0.0, -1.0, kNaN, std::numeric_limits<double>::infinity(), -0.0})
        EXPECT_EQ(Grid::GetInterval(bad), 0.0) << bad;
    // The smallest positive double still ends.
    EXPECT_GE(Grid::GetInterval(std::numeric_limits<double>::denorm_min()), 0.0);
}

TEST(XTacchartLayerGrid, GARSCellSizeFollowsThePixelSize)
{
    struct Case {
        double p, size;
        bool bNames;
    };
    const Case cases[] = {
        {0.0009, 1.0 / 12.0, true},   {0.0009765625, 0.25, true}, {0.0015, 0.25, true},
        {0.001953125, 0.5, true},     {0.003, 0.5, true},         {0.00390625, 0.5, false},
        {1.0, 0.5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.p);
        bool bNames = !c.bNames;
        EXPECT_EQ(Grid::GetGARSCellSize(c.p, bNames), c.size);
        EXPECT_EQ(bNames, c.bNames);
    }
    bool bNames = true;
    EXPECT_EQ(Grid::GetGARSCellSize(kNaN, bNames), 0.0);
    EXPECT_FALSE(bNames);
}

TEST(XTacchartLayerGrid, LabelTexts)
{
    struct Case {
        bool bLat;
        double v;
        const char* text;
    };
    const Case cases[] = {
        {true, 30, "N 30"},           {true, -7.5, "S 7.5"},           {true, 10, "N 10"},
        {true, -2.5, "S 2.5"},        {true, 0, "Equator"},            {true, 0.15625, "N 0.15625"},
        {true, 1e-11, "N 0"},         {false, 0.078125, "E 0.078125"}, {false, 0.15625, "E 0.15625"},
        {false, 200, "W 160"},        {false, 190, "W 170"},           {false, 180, "E 180"},
        {false, -180, "W 180"},       {false, 0, "Meridian"},          {false, 360, "Meridian"},
        {false, -200, "E 160"},       {false, 100, "E 100"},           {false, -0.625, "W 0.625"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.v);
        EXPECT_EQ(Str(c.bLat ? Grid::FormatLatitude(c.v) : Grid::FormatLongitude(c.v)), c.text);
    }
}

// Regression: the trimming looks for '.', and a decimal-comma locale used to
// leave "N 10," behind.
TEST(XTacchartLayerGrid, LabelTextsIgnoreTheProcessLocale)
{
    const char* pszOld = std::setlocale(LC_ALL, nullptr);
    const std::string old = pszOld != nullptr ? pszOld : "C";
    bool bComma = false;
    for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "ru_RU.UTF-8", "de_DE", "C.UTF-8"})
        if (std::setlocale(LC_ALL, name) != nullptr && std::localeconv()->decimal_point[0] == ',') {
            bComma = true;
            break;
        }
    EXPECT_EQ(Str(Grid::FormatLatitude(10)), "N 10");
    EXPECT_EQ(Str(Grid::FormatLatitude(-2.5)), "S 2.5");
    EXPECT_EQ(Str(Grid::FormatLongitude(0.078125)), "E 0.078125");
    std::setlocale(LC_ALL, old.c_str());
    if (!bComma)
        GTEST_LOG_(INFO) << "no decimal-comma locale installed; checked under the current one";
}

TEST(XTacchartLayerGrid, GARSNamesOfThePartsExamples)
{
    struct Case {
        double lon, lat, size;
        const char* name;
    };
    const double k5 = 0.08333333333333333;
    const Case cases[] = {
        {-180, -90, 0.5, "001AA"},    {0, 0, 0.5, "361HN"},          {0.25, 0.25, 0.25, "361HN2"},
        {179.5, 89.5, 0.5, "720QZ"},  {-179.5, -90, 0.5, "002AA"},   {-180, -89.5, 0.5, "001AB"},
        {0, 0, 0.25, "361HN3"},       {0.25, 0, 0.25, "361HN4"},     {0, 0.25, 0.25, "361HN1"},
        {0, 0, k5, "361HN37"},        {1.0 / 6, 1.0 / 6, k5, "361HN33"},
        // Latitude 90 is the last row, longitude 180 is -180.
        {0, 90, 0.5, "361QZ"},        {180, 0, 0.5, "001HN"},        {180, -90, 0.5, "001AA"},
        // Letter rows 8, 13 and 24 (the bands from 86, 83.5 and 78 degrees south).
        {-180, -86, 0.5, "001AJ"},    {-180, -83.5, 0.5, "001AP"},   {-180, -78, 0.5, "001BA"},
        // Once round and several turns round.
        {540, 0, 0.5, "001HN"},       {-181, 0, 0.5, "719HN"},       {1080.25, 0, 0.5, "361HN"},
        // Just under 180 and 90: the last band, not one past it.
        {std::nextafter(180.0, 0.0), std::nextafter(90.0, 0.0), k5, "720QZ23"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lon << ", " << c.lat << ", " << c.size);
        EXPECT_EQ(Str(Grid::GetGARSName(c.lon, c.lat, c.size)), c.name);
    }
    // Past a pole or not a number: no name.
    for (double lat : {-90.5, 90.5, 120.0, kNaN})
        EXPECT_EQ(Str(Grid::GetGARSName(0, lat, 0.5)), "") << lat;
    EXPECT_EQ(Str(Grid::GetGARSName(kNaN, 0, 0.5)), "");
    EXPECT_EQ(Str(Grid::GetGARSName(std::numeric_limits<double>::infinity(), 0, 0.5)), "");
}

// Every 30-minute cell of the world, named from its south-west corner as the
// grid passes it, against GeographicLib at the cell's centre.
TEST(XTacchartLayerGrid, GARSNamesOfEvery30MinuteCellMatchGeographicLib)
{
    std::string ref;
    int nMismatch = 0;
    for (int r = 0; r < 360; ++r)
        for (int c = 0; c < 720; ++c) {
            const double lon0 = c * 0.5 - 180.0, lat0 = r * 0.5 - 90.0;
            GeographicLib::GARS::Forward(lat0 + 0.25, lon0 + 0.25, 0, ref);
            const std::string got = Str(Grid::GetGARSName(lon0, lat0, 0.5));
            if (got != ref && ++nMismatch <= 5)
                ADD_FAILURE() << "row " << r << " column " << c << ": " << got << " vs " << ref;
        }
    EXPECT_EQ(nMismatch, 0);
}

// 15- and 5-minute cells over bands of latitude and of longitude.
TEST(XTacchartLayerGrid, GARSNamesOfFinerCellsMatchGeographicLib)
{
    struct Case {
        double size;
        int prec;
    };
    const Case cases[] = {{0.25, 1}, {0.08333333333333333, 2}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.size);
        const int nRows = static_cast<int>(std::lround(180.0 / k.size));
        const int nCols = static_cast<int>(std::lround(360.0 / k.size));
        std::string ref;
        int nMismatch = 0, nChecked = 0;
        auto check = [&](int r, int c) {
            const double lon0 = c * k.size - 180.0, lat0 = r * k.size - 90.0;
            GeographicLib::GARS::Forward(lat0 + k.size / 2, lon0 + k.size / 2, k.prec, ref);
            const std::string got = Str(Grid::GetGARSName(lon0, lat0, k.size));
            ++nChecked;
            if (got != ref && ++nMismatch <= 5)
                ADD_FAILURE() << "row " << r << " column " << c << ": " << got << " vs " << ref;
        };
        // Every column along a few bands of latitude (poles, equator, between).
        for (int r : {0, 1, 2, 5, nRows / 2 - 1, nRows / 2, nRows / 2 + 7, nRows - 2, nRows - 1})
            for (int c = 0; c < nCols; ++c)
                check(r, c);
        // Every row along a few bands of longitude (both ends, prime meridian).
        for (int c : {0, 1, 3, nCols / 2 - 1, nCols / 2, nCols / 2 + 11, nCols - 2, nCols - 1})
            for (int r = 0; r < nRows; ++r)
                check(r, c);
        EXPECT_EQ(nMismatch, 0) << "of " << nChecked;
    }
}

TEST(XTacchartLayerGrid, NewLayerDrawsNothingAndHiddenLayerSucceeds)
{
    Grid grid;
    EXPECT_EQ(grid.GetType(), Grid::TYPE_NONE);
    EXPECT_TRUE(grid.IsShow());
    EXPECT_EQ(grid.GetTextPrinter(), nullptr);
    tagView v(0, 0, 0.01);
    EXPECT_FALSE(grid.Render(&v.args)) << "type -1";
    GR::XDrawArgs other;  // not a map draw state
    EXPECT_TRUE(grid.SetType(Grid::TYPE_DEGREES));
    EXPECT_FALSE(grid.Render(&other));
    EXPECT_FALSE(grid.Render(nullptr));
    EXPECT_TRUE(grid.SetType(static_cast<Grid::Type>(7)));
    EXPECT_EQ(static_cast<int>(grid.GetType()), 7) << "stored unchecked";
    EXPECT_FALSE(grid.Render(&v.args));
    grid.Show(false);
    EXPECT_FALSE(grid.IsShow());
    for (Grid::Type t : {Grid::TYPE_NONE, Grid::TYPE_DEGREES, Grid::TYPE_GARS, static_cast<Grid::Type>(7)}) {
        grid.SetType(t);
        EXPECT_TRUE(grid.Render(&v.args)) << t;
        EXPECT_TRUE(grid.Render(nullptr)) << t;
    }
    EXPECT_FALSE(grid.DrawDegrees(nullptr));
    EXPECT_FALSE(grid.DrawGARS(nullptr));
}

// Pixel sizes that are 0, negative or not numbers, a far-out zoom and
// extents that are not finite: nothing is planned, Render succeeds at once.
TEST(XTacchartLayerGrid, DegenerateViewsPlanNothing)
{
    struct Case {
        const char* label;
        double px, py;
        double ratio;
        bool bInfiniteExtent;
    };
    const Case cases[] = {
        {"zero", 0.0, 0.0, 1.0, false},          {"negative", -1.0, -1.0, 1.0, false},
        {"NaN", kNaN, kNaN, 1.0, false},         {"y only zero", 0.01, 0.0, 1.0, false},
        {"ratio 1e-9", 0.01, 0.01, 1e-9, false}, {"infinite extent", 0.01, 0.01, 1.0, true},
        {"over 10 degrees a pixel", 12.0, 12.0, 1.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        tagView v(0, 0, 0.01);
        if (c.ratio != 1.0) {
            ASSERT_TRUE(v.args.SetRatio(c.ratio));
            v.args.Update();
        } else {
            v.args.m_vPixelSize = {c.px, c.py};
        }
        if (c.bInfiniteExtent)
            v.SetExtent(-std::numeric_limits<double>::infinity(), -10, 10, 10);
        Grid::tagPlan plan;
        Grid::PlanDegrees(v.args, plan);
        EXPECT_EQ(plan.dStep, 0.0);
        EXPECT_TRUE(plan.lines.empty() && plan.labels.empty() && !plan.bFrame);
        Grid::PlanGARS(v.args, plan);
        EXPECT_EQ(plan.dStep, 0.0);
        EXPECT_TRUE(plan.lines.empty() && plan.labels.empty());
        Grid grid;
        for (Grid::Type t : {Grid::TYPE_DEGREES, Grid::TYPE_GARS}) {
            grid.SetType(t);
            EXPECT_TRUE(grid.Render(&v.args));
        }
    }
    // GARS cells wider than a pixel only below half a degree a pixel.
    tagView v(0, 0, 0.6);
    Grid::tagPlan plan;
    Grid::PlanGARS(v.args, plan);
    EXPECT_EQ(plan.dStep, 0.0);
    Grid::PlanDegrees(v.args, plan);
    EXPECT_EQ(plan.dStep, 10.0);
}

TEST(XTacchartLayerGrid, DegreeLinesAndTheirOrder)
{
    // 0.05 degrees a pixel: 10-degree interval; 400 x 300 pixels round (5, 2)
    // span longitudes -5..15 and latitudes -5.5..9.5 (about).
    tagView v(5, 2, 0.05);
    Grid::tagPlan plan;
    Grid::PlanDegrees(v.args, plan);
    ASSERT_EQ(plan.dStep, 10.0);
    XVertex2<double> mn, mx;
    v.args.GetExtent(mn, mx);
    // Rows: trunc((mn.y + 90) / 10) = 8 .. trunc((mx.y + 90) / 10) = 9 -> -10 and 0;
    // columns 17 .. 19 -> -10, 0, 10.
    ASSERT_EQ(plan.lines.size(), 2u + 3u);
    auto world = [&](double lon, double lat) {
        XVertex3<double> w;
        EXPECT_TRUE(v.args.GeographicToWorld({lon, lat}, w));
        return w;
    };
    struct Expect {
        XVertex2<double> a, b;
        float r, g, b_;
        float width;
    };
    const Expect expected[] = {
        {{mn.x, -10}, {mx.x, -10}, 0.7f, 0.7f, 0.7f, 1.5f}, {{mn.x, 0}, {mx.x, 0}, 1, 1, 0, 2.0f},
        {{-10, mn.y}, {-10, mx.y}, 0.7f, 0.7f, 0.7f, 1.0f}, {{0, mn.y}, {0, mx.y}, 1, 1, 0, 2.0f},
        {{10, mn.y}, {10, mx.y}, 0.7f, 0.7f, 0.7f, 1.0f},
    };
    for (size_t k = 0; k < plan.lines.size(); ++k) {
        SCOPED_TRACE(k);
        const Grid::tagLine& l = plan.lines[k];
        const XVertex3<double> a = world(expected[k].a.x, expected[k].a.y), b = world(expected[k].b.x, expected[k].b.y);
        EXPECT_DOUBLE_EQ(l.a.x, a.x);
        EXPECT_DOUBLE_EQ(l.a.y, a.y);
        EXPECT_DOUBLE_EQ(l.b.x, b.x);
        EXPECT_DOUBLE_EQ(l.b.y, b.y);
        EXPECT_EQ(l.a.z, 0.0);
        EXPECT_EQ(l.rgb[0], expected[k].r);
        EXPECT_EQ(l.rgb[1], expected[k].g);
        EXPECT_EQ(l.rgb[2], expected[k].b_);
        EXPECT_EQ(l.fWidth, expected[k].width);
    }
    ASSERT_TRUE(plan.bFrame);
    const XVertex3<double> sw = world(-180, -90), ne = world(180, 90);
    EXPECT_DOUBLE_EQ(plan.frame[0].x, sw.x);
    EXPECT_DOUBLE_EQ(plan.frame[0].y, sw.y);
    EXPECT_DOUBLE_EQ(plan.frame[2].x, ne.x);
    EXPECT_DOUBLE_EQ(plan.frame[2].y, ne.y);
    EXPECT_EQ(plan.fWidthAfterLines, 2.0f);
    EXPECT_EQ(plan.fWidthAfterLabels, 1.0f);
    // Labels: the parallel -10 (row 8, even: right), the equator at both
    // ends, the meridians -10 (column 17, odd: top), 0 both, 10 (19, odd: top).
    ASSERT_EQ(plan.labels.size(), 1u + 2u + 1u + 2u + 1u);
    EXPECT_EQ(Str(plan.labels[0].text), "S 10");
    EXPECT_DOUBLE_EQ(plan.labels[0].anchor.x, world(mx.x - 0.2, -10).x);
    EXPECT_EQ(plan.labels[0].anchor.z, 20.0);
    EXPECT_EQ(plan.labels[0].colour, XColor(0.9f, 0.9f, 0.9f, 1.0f));
    EXPECT_EQ(Str(plan.labels[1].text), "Equator");
    EXPECT_EQ(Str(plan.labels[2].text), "Equator");
    EXPECT_EQ(plan.labels[1].colour, XColor(1.0f, 1.0f, 0.0f, 1.0f));
    EXPECT_DOUBLE_EQ(plan.labels[1].anchor.x, world(mn.x + 0.2, 0).x);
    EXPECT_DOUBLE_EQ(plan.labels[2].anchor.x, world(mx.x - 0.2, 0).x);
    EXPECT_EQ(Str(plan.labels[3].text), "W 10");
    EXPECT_DOUBLE_EQ(plan.labels[3].anchor.y, world(-10, mx.y - 0.2).y) << "top anchor";
    EXPECT_EQ(Str(plan.labels[4].text), "Meridian");
    EXPECT_EQ(Str(plan.labels[5].text), "Meridian");
    EXPECT_EQ(Str(plan.labels[6].text), "E 10");
    // Fractions: no column 0 and no last column -> left (0, .5), right (1, .5);
    // no last row and no row 0 -> top (.5, 1), bottom (.5, 0).
    EXPECT_EQ(plan.labels[1].align, XVertex2<double>(0.0, 0.5));
    EXPECT_EQ(plan.labels[2].align, XVertex2<double>(1.0, 0.5));
    EXPECT_EQ(plan.labels[4].align, XVertex2<double>(0.5, 1.0));
    EXPECT_EQ(plan.labels[5].align, XVertex2<double>(0.5, 0.0));
    for (const Grid::tagLabel& l : plan.labels)
        EXPECT_EQ(l.offset, XVertex2<double>(0.0, 0.0));
}

TEST(XTacchartLayerGrid, ParallelLabelsAlternateAndFractionsFollowTheEnds)
{
    // Interval 1.25 at 0.0048828125 degrees a pixel: rows 10 and 11 are
    // latitudes -77.5 and -76.25.
    tagView v(0, -77, 0.0048828125, 400, 400);
    Grid::tagPlan plan;
    Grid::PlanDegrees(v.args, plan);
    ASSERT_EQ(plan.dStep, 1.25);
    XVertex2<double> mn, mx;
    v.args.GetExtent(mn, mx);
    XVertex3<double> left, right;
    v.args.GeographicToWorld({mn.x + 1.25 / 50, 0}, left);
    v.args.GeographicToWorld({mx.x - 1.25 / 50, 0}, right);
    bool bSeen10 = false, bSeen11 = false;
    for (const Grid::tagLabel& l : plan.labels) {
        if (Str(l.text) == "S 77.5") {
            bSeen10 = true;
            EXPECT_DOUBLE_EQ(l.anchor.x, right.x) << "row 10: right";
        }
        if (Str(l.text) == "S 76.25") {
            bSeen11 = true;
            EXPECT_DOUBLE_EQ(l.anchor.x, left.x) << "row 11: left";
        }
    }
    EXPECT_TRUE(bSeen10 && bSeen11);

    // A whole-world view: first column 0 and last column 36, first row 0 and
    // last row 18 (at 10 degrees) turn the fractions outwards.
    tagView world(0, 0, 0.5, 800, 400);
    world.SetExtent(-180, -90, 180, 90);
    Grid::PlanDegrees(world.args, plan);
    ASSERT_EQ(plan.dStep, 10.0);
    ASSERT_EQ(CountLabels(plan, "Equator"), 2);
    for (const Grid::tagLabel& l : plan.labels) {
        if (Str(l.text) == "Equator") {
            const bool bLeft = l.anchor.x < 0;
            EXPECT_EQ(l.align, bLeft ? XVertex2<double>(1.0, 0.5) : XVertex2<double>(0.0, 0.5));
        }
        if (Str(l.text) == "Meridian") {
            const bool bTop = l.anchor.y > 0;
            EXPECT_EQ(l.align, bTop ? XVertex2<double>(0.5, 0.0) : XVertex2<double>(0.5, 1.0));
        }
    }
    // Row 0 is drawn (min lat is -90 exactly); the -90 and 90 parallels lie on the frame.
    XVertex3<double> south;
    world.args.GeographicToWorld({0, -90}, south);
    EXPECT_TRUE(HasHorizontalAt(plan, south.y));
    EXPECT_EQ(CountLabels(plan, "E 180"), 1);
    EXPECT_EQ(CountLabels(plan, "W 180"), 1);
}

TEST(XTacchartLayerGrid, NamedParallelsAndThePoleLine)
{
    // Latitudes 20..30 with the Tropic of Cancer inside, then on the south edge.
    for (double south : {20.0, 23.437}) {
        SCOPED_TRACE(south);
        tagView v(10, 25, 0.0390625);
        v.SetExtent(0, south, 20, 30);
        Grid::tagPlan plan;
        Grid::PlanDegrees(v.args, plan);
        ASSERT_EQ(plan.dStep, 10.0);
        EXPECT_EQ(CountLabels(plan, "Tropic of Cancer"), 2);
        XVertex3<double> w;
        v.args.GeographicToWorld({0, 23.437}, w);
        int nYellowThin = 0;
        for (const Grid::tagLine& l : plan.lines)
            nYellowThin += l.fWidth == 1.0f && l.rgb[2] == 0.0f && std::fabs(l.a.y - w.y) < 1e-9;
        EXPECT_EQ(nYellowThin, 1);
        EXPECT_EQ(CountLabels(plan, "Tropic of Capricorn"), 0);
        EXPECT_EQ(CountLabels(plan, "Arctic Circle"), 0);
    }
    // A south edge above -90 never plans the -90 parallel: row 0 becomes 1.
    tagView v(0, -85, 0.0390625);
    v.SetExtent(-20, -89.5, 20, -80);
    Grid::tagPlan plan;
    Grid::PlanDegrees(v.args, plan);
    XVertex3<double> pole;
    v.args.GeographicToWorld({0, -90}, pole);
    EXPECT_FALSE(HasHorizontalAt(plan, pole.y));
    EXPECT_EQ(CountLabels(plan, "S 90"), 0);
    EXPECT_EQ(CountLabels(plan, "S 80"), 1);
}

TEST(XTacchartLayerGrid, GARSLinesAndNames)
{
    // 5-minute cells round (0.1, 0.1).
    tagView v(0.1, 0.1, 0.0009, 300, 200);
    Grid::tagPlan plan;
    Grid::PlanGARS(v.args, plan);
    ASSERT_EQ(plan.dStep, 1.0 / 12.0);
    EXPECT_FALSE(plan.bFrame);
    EXPECT_EQ(plan.fWidthAfterLines, 0.0f);
    EXPECT_EQ(plan.fWidthAfterLabels, 1.0f);
    XVertex2<double> mn, mx;
    v.args.GetExtent(mn, mx);
    const double s = 1.0 / 12.0;
    const auto r0 = static_cast<int>(std::trunc((mn.y + 90) / s)), r1 = static_cast<int>(std::trunc((mx.y + 90) / s));
    const auto c0 = static_cast<int>(std::trunc((mn.x + 180) / s)), c1 = static_cast<int>(std::trunc((mx.x + 180) / s));
    ASSERT_EQ(plan.lines.size(), static_cast<size_t>((r1 - r0 + 1) + (c1 - c0 + 1)));
    ASSERT_EQ(plan.labels.size(), static_cast<size_t>((r1 - r0 + 1) * (c1 - c0 + 1)));
    // Rows at z 0, columns at z 10; the equator and the prime meridian yellow.
    for (size_t k = 0; k < plan.lines.size(); ++k) {
        const Grid::tagLine& l = plan.lines[k];
        const bool bRow = k < static_cast<size_t>(r1 - r0 + 1);
        EXPECT_EQ(l.a.z, bRow ? 0.0 : 10.0);
        EXPECT_EQ(l.b.z, bRow ? 0.0 : 10.0);
        const double value = bRow ? (r0 + static_cast<int>(k)) * s - 90 : (c0 + static_cast<int>(k) - (r1 - r0 + 1)) * s - 180;
        const bool bAxis = value == 0.0;
        EXPECT_EQ(l.fWidth, bAxis ? 2.0f : 1.5f) << k;
        EXPECT_EQ(l.rgb[2], bAxis ? 0.0f : 0.7f) << k;
    }
    // Names at the cell centres, offset (-20, -9), in row-major order.
    size_t k = 0;
    std::string ref;
    for (int r = r0; r <= r1; ++r)
        for (int c = c0; c <= c1; ++c, ++k) {
            const double lon0 = c * s - 180, lat0 = r * s - 90;
            const Grid::tagLabel& l = plan.labels[k];
            GeographicLib::GARS::Forward(lat0 + s / 2, lon0 + s / 2, 2, ref);
            EXPECT_EQ(Str(l.text), ref);
            XVertex3<double> w;
            v.args.GeographicToWorld({lon0 + s / 2, lat0 + s / 2}, w);
            EXPECT_DOUBLE_EQ(l.anchor.x, w.x);
            EXPECT_DOUBLE_EQ(l.anchor.y, w.y);
            EXPECT_EQ(l.anchor.z, 20.0);
            EXPECT_EQ(l.offset, XVertex2<double>(-20.0, -9.0));
            EXPECT_EQ(l.align, XVertex2<double>(0.0, 0.0));
            const bool bYellow = lat0 == 0.0 || lon0 == 0.0;
            EXPECT_EQ(l.colour, bYellow ? XColor(1.0f, 1.0f, 0.0f, 1.0f) : XColor(0.9f, 0.9f, 0.9f, 1.0f));
        }
    EXPECT_EQ(CountLabels(plan, "361HN37"), 1);

    // 30-minute cells without names at 1/256 degrees a pixel.
    tagView far(0.1, 0.1, 0.00390625);
    Grid::PlanGARS(far.args, plan);
    EXPECT_EQ(plan.dStep, 0.5);
    EXPECT_FALSE(plan.lines.empty());
    EXPECT_TRUE(plan.labels.empty());
    EXPECT_EQ(plan.fWidthAfterLabels, 0.0f);
}

// Views reaching past either pole: lines as far as the view goes, names only
// for cells inside -90..90.
TEST(XTacchartLayerGrid, NoGARSNamePastAPole)
{
    for (double lat : {89.95, -89.95}) {
        SCOPED_TRACE(lat);
        tagView v(10, lat, 0.0009, 400, 400);
        Grid::tagPlan plan;
        Grid::PlanGARS(v.args, plan);
        ASSERT_EQ(plan.dStep, 1.0 / 12.0);
        ASSERT_FALSE(plan.labels.empty());
        for (const Grid::tagLabel& l : plan.labels) {
            const std::string name = Str(l.text);
            ASSERT_EQ(name.size(), 7u);
            EXPECT_TRUE(name.substr(3, 2) <= "QZ") << name;
            XVertex2<double> g;
            ASSERT_TRUE(v.args.WorldToGeographic(l.anchor, g));
            EXPECT_GT(g.y, -90.0);
            EXPECT_LT(g.y, 90.0);
        }
        Grid grid;
        grid.SetType(Grid::TYPE_GARS);
        EXPECT_TRUE(grid.Render(&v.args));
        grid.SetType(Grid::TYPE_DEGREES);
        EXPECT_TRUE(grid.Render(&v.args));
    }
}

TEST(XTacchartLayerGrid, TurnedViewClipsLabelAnchorsIntoTheViewport)
{
    tagView v(5, 5, 0.02, 400, 300, 30.0);
    Grid::tagPlan plan;
    Grid::PlanDegrees(v.args, plan);
    ASSERT_EQ(plan.dStep, 5.0);
    ASSERT_FALSE(plan.labels.empty());
    const GR::XViewport vp = v.args.GetViewport();
    for (const Grid::tagLabel& l : plan.labels) {
        XVertex2<double> s;
        ASSERT_TRUE(v.args.WorldToScreen(l.anchor, s));
        SCOPED_TRACE(Str(l.text));
        // On the viewport's edge or inside it (a line missing the viewport keeps its anchors).
        if (s.x >= -1 && s.x <= vp.m_nWidth && s.y >= -1 && s.y <= vp.m_nHeight) {
            EXPECT_GE(s.x, 0.5);
            EXPECT_GE(s.y, 0.5);
        }
        EXPECT_EQ(l.anchor.z, 20.0);
    }
}
