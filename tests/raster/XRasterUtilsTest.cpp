/*
 * Checks the raster utility functions against results obtained another way: NumPy for statistics,
 * tables worked out by hand for memory limits, a direct rebinning for histograms and plain
 * geometry for lines of sight. The line-of-sight tests share one pattern: Fill loads targets with
 * w at -1, ComputeLineOfSight overwrites w with 1 or 0, and the test compares by index. RidgeBand
 * and MakeRidgeTargets supply the terrain and the predicted answers for it. Cache behaviour is
 * seen only through the module's trace text, which TraceScope collects in g_trace and ParseTrace
 * reads.
 */
#include "raster/XRasterUtils.h"

#include "RasterMemBand.h"
#include "RasterTestSupport.h"
#include "foundation/XThread.h"
#include "foundation/XfnSystem.h"
#include "pyramid/XEPOT2D.h"
#include "rastergrid/XDataType.h"
#include "rastergrid/XGrid.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace Veltrane::QOV::RS {
namespace {

using namespace RasterTest;

// A progress receiver, not a running thread: Process is empty, and the percentages reported during
// a call are kept in order. A call to Stop before the run lets a test check cancellation.
class ProgressProbe : public XThread {
public:
    void Process() override {}
    void OnMessagePercent(int n) override { percents.push_back(n); }
    std::vector<int> percents;
};

std::string g_trace;
// Formats one message and appends it, so the messages of several calls pile up in g_trace. A
// message longer than 511 characters is cut, as vsnprintf keeps room for the terminator.
void CaptureTrace(const char* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    g_trace += text;
}

/// Captures this module's trace for a scope.
struct TraceScope {
    TraceScope()
    {
        g_trace.clear();
        XSetTraceFunction(&CaptureTrace);
    }
    // Sets the trace function to null and does not restore an earlier one, so scopes must not be
    // nested: the end of the inner one would stop the outer capture. The collected text stays
    // readable afterwards.
    ~TraceScope() { XSetTraceFunction(nullptr); }
};

bool ParseTrace(int& hits, int& misses)
{
    // Matches from the start of g_trace, so the cache message has to be the first one captured,
    // and with several calls in a scope the first is the one parsed. Both numbers must convert for
    // a true result.
    return std::sscanf(g_trace.c_str(), "Hit Cache> Hit: %d, Out: %d\n", &hits, &misses) == 2;
}

// ---- statistics ----

TEST(XRasterUtilsTest, GridStatisticsEqualNumpy)
{
    for (int32_t type : {int32_t(UINT08), int32_t(UINT16), int32_t(REAL32)}) {
        SCOPED_TRACE(type);
        const std::vector<uint8_t> px = Picture(90, 70, type, 3);
        XGrid grid;
        // Alloc takes the two sizes in the opposite order to Picture.
        ASSERT_TRUE(grid.Alloc(70, 90, type));
        ASSERT_TRUE(grid.CopyData(px.data()));
        // Taking the skip value from the picture makes sure at least one pixel is really left out;
        // a value that never occurs would let a routine that ignores it pass.
        double skip = 0;
        grid.GetValue(5, 5, skip);  // a value that occurs
        NumpyStats np;
        ASSERT_TRUE(RunNumpy(px.data(), px.size(), type, skip, np));
        double mn = 0, mx = 0, mean = 0, sd = 0;
        int64_t hist[256];
        ASSERT_TRUE(GetGridStatistics(&grid, &mn, &mx, &mean, &sd, hist, skip));
        EXPECT_EQ(mn, np.mn);
        EXPECT_EQ(mx, np.mx);
        // Minimum and maximum are picked values and must match exactly. Mean and deviation depend
        // on the order of summation, so they get a relative tolerance.
        ExpectRel(mean, np.mean, 1e-12, "mean");
        ExpectRel(sd, np.sd, 1e-9, "sd");
        if (type == UINT08)
            for (int k = 0; k < 256; ++k)
                EXPECT_EQ(hist[k], np.bins[size_t(k)]) << k;
        // The bin total must equal NumPy's count, which also checks the histogram for the two
        // types whose single bins are not compared.
        int64_t total = std::accumulate(hist, hist + 256, int64_t(0));
        EXPECT_EQ(uint64_t(total), np.n);
        // Outputs may be null one by one. Asking for the mean alone must give the identical
        // double, not just a close one.
        double only = 0;
        EXPECT_TRUE(GetGridStatistics(&grid, nullptr, nullptr, &only, nullptr, nullptr, skip));
        EXPECT_EQ(only, mean);
    }
    // The routine's failure is reported (it used to be success with unset outputs).
    double mn = -1, mx = -1, mean = -1, sd = -1;
    EXPECT_FALSE(GetGridStatistics(nullptr, &mn, &mx, &mean, &sd, nullptr, NAN_REAL64));
    XGrid empty;
    EXPECT_FALSE(GetGridStatistics(&empty, &mn, &mx, &mean, &sd, nullptr, NAN_REAL64));
    // A grid with memory but a type the routine refuses. After all three failures mn still holds
    // -1, so a failed call leaves it alone.
    XGrid wide;
    ASSERT_TRUE(wide.Alloc(4, 4, SINT64));
    EXPECT_FALSE(GetGridStatistics(&wide, &mn, &mx, &mean, &sd, nullptr, NAN_REAL64));
    EXPECT_EQ(mn, -1);
}

TEST(XRasterUtilsTest, StoreStatisticsEqualNumpy)
{
    const std::vector<uint8_t> px = Picture(150, 130, UINT08, 11);
    EPOT::XEPOT2D store;
    ASSERT_TRUE(store.Create(0, 150, 130, UINT08, 64, 64, 0));
    // The window bounds are inclusive: 0 to 149 and 0 to 129 cover the whole 150 x 130 picture.
    // Neither size is a multiple of the 64 passed to Create.
    ASSERT_TRUE(store.WriteWindow(px.data(), 0, 149, 0, 129, false));
    NumpyStats np;
    ASSERT_TRUE(RunNumpy(px.data(), px.size(), UINT08, 12.0, np));
    double mn, mx, mean, sd;
    int64_t hist[256];
    ASSERT_TRUE(GetStoreStatistics(&store, UINT08, &mn, &mx, &mean, &sd, hist, 12.0));
    EXPECT_EQ(mn, np.mn);
    EXPECT_EQ(mx, np.mx);
    ExpectRel(mean, np.mean, 1e-12, "mean");
    ExpectRel(sd, np.sd, 1e-9, "sd");
    for (int k = 0; k < 256; ++k)
        EXPECT_EQ(hist[k], np.bins[size_t(k)]) << k;
    EXPECT_FALSE(GetStoreStatistics(nullptr, UINT08, &mn, &mx, &mean, &sd, hist, 12.0));
    // Unlike the grid version, a null minimum pointer is a failure here. The next call fails too:
    // it asks for UINT16 from a store created as UINT08.
    EXPECT_FALSE(GetStoreStatistics(&store, UINT08, nullptr, &mx, &mean, &sd, hist, 12.0));
    EXPECT_FALSE(GetStoreStatistics(&store, UINT16, &mn, &mx, &mean, &sd, nullptr, 12.0));
}

// ---- memory ----

TEST(XRasterUtilsTest, MemoryLineCount)
{
    const uint64_t GiB = uint64_t(1) << 30;
    // The expected count is half the available bytes divided by a x b, cut to the smaller limit
    // and never below 1. With 1000 bytes and 10 x 10 that is 500 / 100 = 5; with 10 x 30 it is 500
    // / 300, truncated to 1. In the last case 2^61 has to be capped before it is narrowed to int.
    struct Case {
        const char* label;
        uint64_t avail;
        int a, b, limit1, limit2, want;
    } cases[] = {
        {"plenty, limits 100 and 50", 4 * GiB, 1000, 3, 100, 50, 50},
        {"limit 1 smaller", 4 * GiB, 1000, 3, 20, 50, 20},
        {"exact half", 1000, 10, 10, 100, 100, 5},
        {"truncated", 1000, 10, 30, 100, 100, 1},
        {"under 2 bytes", 1, 1, 1, 100, 100, 1},
        {"nothing available", 0, 1, 1, 100, 100, 1},
        {"a x b = 0", 4 * GiB, 0, 1000, 100, 100, 1},
        {"a x b negative", 4 * GiB, -10, 1000, 100, 100, 1},
        {"a row larger than memory", 1000, INT_MAX, INT_MAX, 100, 100, 1},
        {"huge memory saturates", uint64_t(1) << 62, 1, 1, INT_MAX, INT_MAX, INT_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The probe lives for one pass of the loop, so each case sees its own amount of available
        // memory.
        ProbeScope probe(8 * GiB, c.avail);
        EXPECT_EQ(GetMemoryLineCount(c.a, c.b, c.limit1, c.limit2), c.want);
    }
}

TEST(XRasterUtilsTest, BandMemoryLineCount)
{
    const uint64_t GiB = uint64_t(1) << 30;
    MemBand tenRows(100, 10, UINT08);  // ten rows: 1000 bytes
    MemBand tall(100, 5000, UINT16);   // 2000 bytes
    MemBand noColumns(0, 50, UINT08);
    // Here the unit is a block of ten rows: for the tall band 10 x 100 x 2 = 2000 bytes. With 9000
    // bytes available 4.5 blocks fit and 4 is expected; with 500 not even one fits and the floor
    // of 1 applies. The row limit and the band's own row count cap the result when memory is
    // plentiful.
    struct Case {
        const char* label;
        XDMBand* band;
        uint64_t avail;
        int limit, want;
    } cases[] = {
        {"a 10-row band gives at most 10", &tenRows, 4 * GiB, 1000, 10},
        {"row limit", &tall, 4 * GiB, 300, 300},
        {"memory", &tall, 9000, 1000, 4},
        {"less than one block", &tall, 500, 1000, 1},
        {"under 2 bytes", &tall, 1, 1000, 1},
        {"a band without columns", &noColumns, 4 * GiB, 1000, 1},
        {"no band", nullptr, 4 * GiB, 1000, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ProbeScope probe(8 * GiB, c.avail);
        EXPECT_EQ(GetBandMemoryLineCount(c.band, c.limit), c.want);
    }
}

// ---- channel window histogram ----

TEST(XRasterUtilsTest, WindowHistogramTable)
{
    // Every bin has a different count, so a shifted or swapped bin cannot go unnoticed. The total
    // is 256 x 257 / 2 = 32896.
    int64_t src[256];
    for (int k = 0; k < 256; ++k)
        src[k] = k + 1;
    const int64_t total = std::accumulate(src, src + 256, int64_t(0));
    auto sum = [&](int a, int b) { return std::accumulate(src + a, src + b + 1, int64_t(0)); };
    int64_t out[256];

    // Full range: the source unchanged.
    ASSERT_TRUE(RebinWindowHistogram(src, 10, 520, 10, 520, out));
    EXPECT_TRUE(std::equal(out, out + 256, src));
    // Ends far outside the source range must be clamped to the first and last bin before any
    // conversion to int, since 1e300 does not fit one.
    ASSERT_TRUE(RebinWindowHistogram(src, 10, 520, -1e300, 1e300, out));
    EXPECT_TRUE(std::equal(out, out + 256, src));

    // Both ends at bin 100.
    ASSERT_TRUE(RebinWindowHistogram(src, 0, 255, 100, 100.3, out));
    EXPECT_EQ(out[0], sum(0, 99));
    EXPECT_EQ(out[255], sum(100, 255));
    EXPECT_EQ(std::accumulate(out + 1, out + 255, int64_t(0)), 0);

    // A window inside: bins b0..b1 spread in real arithmetic, the rest at the ends.
    const double lo = 51.2, hi = 204.0;
    ASSERT_TRUE(RebinWindowHistogram(src, 0, 255, lo, hi, out));
    // Adding 0.5 and truncating gives bins 51 and 204, so 153 steps are stretched over 255. Bin 52
    // lands at 1.67, rounded to 2, and bin 53 at 3.33, rounded to 3; output bin 1 therefore stays
    // empty.
    const int b0 = int(lo + 0.5), b1 = int(hi + 0.5);
    int64_t want[256] = {};
    for (int k = b0; k <= b1; ++k)
        want[int(double(k - b0) * 255.0 / double(b1 - b0) + 0.5)] += src[k];
    // Counts outside the window are added to the end bins, not dropped, which is why the total is
    // still 32896. For the low end that is 52 from bin 51 plus 1326 from bins 0 to 50.
    want[0] += sum(0, b0 - 1);
    want[255] += sum(b1 + 1, 255);
    EXPECT_TRUE(std::equal(out, out + 256, want));
    EXPECT_EQ(std::accumulate(out, out + 256, int64_t(0)), total);
    EXPECT_GT(out[127] + out[128], 0);  // the middle is reached (integer division did not)

    // Windows with no usable part and source ranges that cannot be divided. A window wholly above
    // or below the range is refused, not squeezed into an end bin like the narrow window above.
    struct Bad {
        const char* label;
        double mn, mx, low, high;
    } bad[] = {
        {"b0 > b1", 0, 255, 200, 100},
        {"both beyond the top", 0, 255, 300, 400},
        {"both below", 0, 255, -400, -300},
        {"low beyond the int range", 0, 255, 1e20, 1e30},
        {"NAN_REAL64 low", 0, 255, NAN_REAL64, 100},
        {"NAN_REAL64 high", 0, 255, 0, NAN_REAL64},
        {"-NAN_REAL64 high", 0, 255, 0, -NAN_REAL64},
        {"NAN_REAL64 minimum", NAN_REAL64, 255, 0, 100},
        {"-NAN_REAL64 maximum", 0, -NAN_REAL64, 0, 100},
        {"min = max", 7, 7, 0, 100},
    };
    for (const Bad& c : bad) {
        SCOPED_TRACE(c.label);
        // The 9s make the zeroing visible: 256 zeros afterwards can only come from the call
        // itself.
        std::fill(out, out + 256, 9);
        EXPECT_FALSE(RebinWindowHistogram(src, c.mn, c.mx, c.low, c.high, out));
        EXPECT_EQ(std::count(out, out + 256, 0), 256);  // zeroed before the checks
        EXPECT_FALSE(RebinWindowHistogram(src, c.mn, c.mx, c.low, c.high, nullptr));
    }
    // No output: only the checks.
    EXPECT_TRUE(RebinWindowHistogram(nullptr, 0, 255, 10, 20, nullptr));

    // The composite entry: a null composite or a channel outside 0..2 leaves the output untouched.
    std::fill(out, out + 256, 9);
    EXPECT_FALSE(GetChannelWindowHistogram(nullptr, 0, 0, 255, out));
    int dummy = 0;  // never read: the channel is refused first
    auto* notAComposite = reinterpret_cast<XDMComposite*>(&dummy);
    EXPECT_FALSE(GetChannelWindowHistogram(notAComposite, 3, 0, 255, out));
    EXPECT_FALSE(GetChannelWindowHistogram(notAComposite, -1, 0, 255, out));
    EXPECT_EQ(std::count(out, out + 256, 9), 256);
}

// ---- line of sight ----

/// 200 x 100 pixels of 1 x 1 world units, upper left (0, 100): pixel (c, r)
/// is the world corner (c, 100 - r). Flat ground at 0 with a ridge of height
/// 50 on columns 100..102.
std::unique_ptr<MemBand> RidgeBand(double ulx = 0, double uly = 100, double ps = 1)
{
    auto b = std::make_unique<MemBand>(200, 100, REAL32, ulx, uly, ps, ps);
    for (int r = 0; r < 100; ++r)
        for (int c = 100; c <= 102; ++c)
            b->At(c, r) = 50;
    return b;
}

constexpr double kOX = 20.2, kOY = 50.1, kOZ = 10;  // observer, pixel (20, 50)

/// Visibility over the ridge by the straight sight line (heights at columns
/// 100..102 in pixel units); false with margin < 3 where the raster line might differ.
bool PredictRidge(double tx, double ty, double tz, bool& visible)
{
    (void)ty;
    // The return value says whether the prediction is usable, not whether the target is visible.
    // In front of the ridge, targets lower than 3 are left out because their line runs too close
    // to the ground.
    if (tx < 100) {
        visible = true;  // flat ground in front
        return tz >= 3;
    }
    double margin = 1e300;
    // The line height at column x is interpolated between observer and target, and the smallest
    // clearance over the 50 high ridge decides. For x = 180.6 and height 85 the line passes column
    // 100 at about 47.3, a margin of -2.7, so that target is left out. The ridge crosses all rows,
    // hence ty plays no part.
    for (double x : {100.0, 101.0, 102.0})
        margin = std::min(margin, kOZ + (x - kOX) / (tx - kOX) * (tz - kOZ) - 50.0);
    visible = margin >= 0;
    return std::fabs(margin) >= 3;
}

// Two parallel lists: visible[i] is the prediction for targets[i], so entries must be added to
// both together.
struct RidgeTargets {
    std::vector<XVertex4<double>> targets;
    std::vector<bool> visible;
};

RidgeTargets MakeRidgeTargets()
{
    RidgeTargets t;
    for (double tx : {40.3, 60.7, 90.1, 150.2, 180.6, 198.8})
        for (double ty : {5.2, 50.4, 94.6})
            for (double tz : {0.0, 4.0, 20.0, 60.0, 85.0, 95.0, 120.0, 200.0}) {
                bool vis;
                if (!PredictRidge(tx, ty, tz, vis))
                    continue;
                t.targets.push_back({tx, ty, tz, -1});
                t.visible.push_back(vis);
            }
    return t;
}

// Replaces the whole array, which also resets w. That matters before a repeated call, since
// results are written into the same array.
void Fill(XArray<XVertex4<double>>& a, const std::vector<XVertex4<double>>& v)
{
    a.RemoveAll();
    for (const auto& t : v)
        a.Add(t);
}

TEST(XRasterUtilsTest, LineOfSightOverARidge)
{
    auto band = RidgeBand();
    const RidgeTargets rt = MakeRidgeTargets();
    // Guards against an empty test: enough targets must survive the margin filter, and enough of
    // them must be hidden.
    ASSERT_GT(rt.targets.size(), 40u);
    ASSERT_GT(std::count(rt.visible.begin(), rt.visible.end(), false), 10);
    XArray<XVertex4<double>> targets;
    Fill(targets, rt.targets);
    TraceScope trace;
    // NAN_REAL64 as the radius means no distance limit, and the null pointer means no progress
    // receiver.
    ASSERT_TRUE(ComputeLineOfSight(band.get(), targets, kOX, kOY, kOZ, false, NAN_REAL64, nullptr));
    for (size_t i = 0; i < rt.targets.size(); ++i) {
        SCOPED_TRACE(testing::Message() << rt.targets[i].x << " " << rt.targets[i].y << " " << rt.targets[i].z);
        EXPECT_EQ(targets[int(i)].w, rt.visible[i] ? 1.0 : 0.0);
    }
    int hits = -1, misses = -1;
    ASSERT_TRUE(ParseTrace(hits, misses)) << g_trace;
    EXPECT_GT(hits, 0);  // lines toward one observer share pixels
    EXPECT_GT(misses, 100);

    // Radius: only targets within it are tested.
    const double radius = 100;
    Fill(targets, rt.targets);
    ASSERT_TRUE(ComputeLineOfSight(band.get(), targets, kOX, kOY, kOZ, false, radius, nullptr));
    for (size_t i = 0; i < rt.targets.size(); ++i) {
        const auto& t = rt.targets[i];
        // The radius is a distance in space, height included. The target at (40.3, 50.4, 120) is
        // only 20 units away on the ground but 110 higher, so it lies beyond 100 and gets 0
        // although nothing hides it.
        const double d2 = (t.x - kOX) * (t.x - kOX) + (t.y - kOY) * (t.y - kOY) + (t.z - kOZ) * (t.z - kOZ);
        EXPECT_EQ(targets[int(i)].w, d2 <= radius * radius && rt.visible[i] ? 1.0 : 0.0);
    }
}

// Degrees across, metres up: the same picture as the metric band.
TEST(XRasterUtilsTest, LineOfSightOnAGeographicBand)
{
    const double ps = 0.001, ulx = 10.0, uly = 50.0;
    auto band = RidgeBand(ulx, uly, ps);
    const RidgeTargets rt = MakeRidgeTargets();
    // These map metric coordinates so that each point falls on the same pixel position: y = 100
    // becomes the upper latitude 50.0. Heights are left as they are, so the metric predictions
    // still hold.
    auto lon = [&](double x) { return ulx + x * ps; };
    auto lat = [&](double y) { return uly - (100 - y) * ps; };
    XArray<XVertex4<double>> targets;
    std::vector<XVertex4<double>> geo;
    for (const auto& t : rt.targets)
        geo.push_back({lon(t.x), lat(t.y), t.z, -1});
    Fill(targets, geo);
    ASSERT_TRUE(ComputeLineOfSight(band.get(), targets, lon(kOX), lat(kOY), kOZ, true, NAN_REAL64, nullptr));
    for (size_t i = 0; i < geo.size(); ++i)
        EXPECT_EQ(targets[int(i)].w, rt.visible[i] ? 1.0 : 0.0) << i;

    // The radius is in metres too: 0.04 degrees across are 4320 "metres".
    XArray<XVertex4<double>> one;
    // The target is 40 columns away, 0.04 degrees, on free ground. Only the radius changes between
    // the two calls, 4000 and then 4500, so the change from 0 to 1 is due to the distance test
    // alone.
    one.Add({lon(60.2), lat(50.1), kOZ, -1});
    ASSERT_TRUE(ComputeLineOfSight(band.get(), one, lon(kOX), lat(kOY), kOZ, true, 4000, nullptr));
    EXPECT_EQ(one[0].w, 0.0);
    ASSERT_TRUE(ComputeLineOfSight(band.get(), one, lon(kOX), lat(kOY), kOZ, true, 4500, nullptr));
    EXPECT_EQ(one[0].w, 1.0);
}

TEST(XRasterUtilsTest, LineOfSightCases)
{
    XArray<XVertex4<double>> t;
    {
        SCOPED_TRACE("a line leaving the band: height 0 outside");
        MemBand plateau(50, 50, REAL32, 100, 50, 1, 1);  // x 100..150, all at 100
        for (double& v : plateau.Values())
            v = 100;
        // The first target stands before the plateau and the third is reached without crossing the
        // band, so both are visible over ground at 0. The line to the second runs at height 10
        // into terrain at 100.
        Fill(t, {{80, 25, 10, -1}, {200, 25, 10, -1}, {60, 70, 8, -1}});
        ASSERT_TRUE(ComputeLineOfSight(&plateau, t, 0.3, 25.2, 10, false, NAN_REAL64, nullptr));
        EXPECT_EQ(t[0].w, 1.0);
        EXPECT_EQ(t[1].w, 0.0);
        EXPECT_EQ(t[2].w, 1.0);
    }
    {
        // An unreadable terrain pixel hides nothing (its NAN_REAL64 used to hide everything behind it).
        SCOPED_TRACE("failing reads");
        auto band = RidgeBand();
        for (int r = 0; r < 100; ++r)
            for (int c = 100; c <= 102; ++c)
                band->FailPixel(c, r);
        // With readable pixels the ridge would hide both: the line to the first passes column 100
        // at about 15, far below 50.
        Fill(t, {{180.6, 50.4, 20, -1}, {150.2, 5.2, 4, -1}});
        ASSERT_TRUE(ComputeLineOfSight(band.get(), t, kOX, kOY, kOZ, false, NAN_REAL64, nullptr));
        EXPECT_EQ(t[0].w, 1.0);
        EXPECT_EQ(t[1].w, 1.0);
        // The same on a geographic band, where heights are scaled.
        auto geo = RidgeBand(10, 50, 0.001);
        for (int r = 0; r < 100; ++r)
            for (int c = 100; c <= 102; ++c)
                geo->FailPixel(c, r);
        // The observer and first target from above, converted to degrees at 0.001 a pixel.
        Fill(t, {{10.1806, 49.9504, 20, -1}});
        ASSERT_TRUE(ComputeLineOfSight(geo.get(), t, 10.0202, 49.9501, kOZ, true, NAN_REAL64, nullptr));
        EXPECT_EQ(t[0].w, 1.0);
    }
    {
        // d = 0 used to divide by zero.
        SCOPED_TRACE("a target at the observer");
        auto band = RidgeBand();
        // Straight above, straight below and exactly at the observer. With no horizontal distance
        // there is no line across terrain, so even the target at -500 counts as visible.
        Fill(t, {{kOX, kOY, 500, -1}, {kOX, kOY, -500, -1}, {kOX, kOY, kOZ, -1}});
        ASSERT_TRUE(ComputeLineOfSight(band.get(), t, kOX, kOY, kOZ, false, NAN_REAL64, nullptr));
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(t[i].w, 1.0);
    }
    {
        SCOPED_TRACE("pixels beyond the int range");
        auto band = RidgeBand();
        // An unreachable target costs only its own result, 0, and the next one is still computed.
        // An unreachable observer makes the whole call fail.
        Fill(t, {{1e12, 50, 10, -1}, {60.2, 50.1, 10, -1}});
        ASSERT_TRUE(ComputeLineOfSight(band.get(), t, kOX, kOY, kOZ, false, NAN_REAL64, nullptr));
        EXPECT_EQ(t[0].w, 0.0);
        EXPECT_EQ(t[1].w, 1.0);
        EXPECT_FALSE(ComputeLineOfSight(band.get(), t, -1e15, kOY, kOZ, false, NAN_REAL64, nullptr));
    }
    {
        SCOPED_TRACE("progress and stop");
        auto band = RidgeBand();
        // The third target is about 280 away, beyond the radius of 200, yet it still counts toward
        // progress and brings it to 100.
        Fill(t, {{60.2, 50.1, 10, -1}, {180.6, 50.4, 20, -1}, {300, 50, 10, -1}});
        ProgressProbe probe;
        ASSERT_TRUE(ComputeLineOfSight(band.get(), t, kOX, kOY, kOZ, false, 200, &probe));
        EXPECT_EQ(probe.percents, (std::vector<int>{33, 66, 100}));  // integer division gave 0, 0, 100
        ProgressProbe stopper;
        // The stop request is set before the call, which must then return false without reporting
        // any percentage.
        stopper.Stop();
        EXPECT_FALSE(ComputeLineOfSight(band.get(), t, kOX, kOY, kOZ, false, NAN_REAL64, &stopper));
        EXPECT_TRUE(stopper.percents.empty());
    }
    {
        SCOPED_TRACE("no target, no band");
        auto band = RidgeBand();
        t.RemoveAll();
        EXPECT_FALSE(ComputeLineOfSight(band.get(), t, kOX, kOY, kOZ, false, NAN_REAL64, nullptr));
        Fill(t, {{60.2, 50.1, 10, -1}});
        EXPECT_FALSE(ComputeLineOfSight(nullptr, t, kOX, kOY, kOZ, false, NAN_REAL64, nullptr));
    }
}

// Past 65536 cached heights entries are evicted; each target keeps the result
// of its own single-target call, whatever the table size.
TEST(XRasterUtilsTest, LineOfSightPastTheCacheLimit)
{
    const int n = 600;
    MemBand band(n, n, REAL32, 0, n, 1, 1);
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c)
            band.At(c, r) = 30 + 30 * std::sin(c / 17.0) * std::cos(r / 23.0);
    std::mt19937 rng(5);
    std::uniform_real_distribution<> pos(0, n), height(0, 130);
    std::vector<XVertex4<double>> v;
    for (int i = 0; i < 700; ++i) {
        double x, y;
        // Positions closer than 150 to the centre are drawn again. Long lines touch many different
        // pixels, which is what fills the cache beyond its limit.
        do {
            x = pos(rng), y = pos(rng);
        } while (std::hypot(x - 300, y - 300) < 150);
        v.push_back({x, y, height(rng), -1});
    }
    XArray<XVertex4<double>> all, small, one;
    Fill(all, v);
    Fill(small, v);
    TraceScope trace;
    ASSERT_TRUE(ComputeLineOfSight(&band, all, 300.3, 300.2, 70, false, NAN_REAL64, nullptr));
    int hits = 0, misses = 0;
    ASSERT_TRUE(ParseTrace(hits, misses)) << g_trace;
    // More misses than the limit plus 10000 show that the cache really overflowed; without this
    // check the comparison below could pass with no eviction at all.
    EXPECT_GT(misses, kLineOfSightCacheLimit + 10000);
    // Only 17 buckets for thousands of cached pixels force many entries into each one, so the
    // lookup has to tell apart pixels that share a bucket.
    ASSERT_TRUE(ComputeLineOfSightWithBuckets(&band, small, 300.3, 300.2, 70, false, NAN_REAL64, nullptr, 17));
    int visible = 0;
    for (size_t i = 0; i < v.size(); ++i) {
        // A run with one target cannot reuse heights cached for another, which makes it the
        // reference for both shared runs.
        Fill(one, {v[i]});
        ASSERT_TRUE(ComputeLineOfSight(&band, one, 300.3, 300.2, 70, false, NAN_REAL64, nullptr));
        EXPECT_EQ(all[int(i)].w, one[0].w) << i;
        EXPECT_EQ(small[int(i)].w, one[0].w) << i;
        visible += one[0].w == 1.0;
    }
    // Both outcomes must be common among the 700 targets, or equal results would prove little.
    EXPECT_GT(visible, 50);
    EXPECT_LT(visible, 650);
}

}  // namespace
// Terrain is read in windows, a few reads a call, with the results of
// single-pixel reads of every line pixel.
TEST(XRasterUtilsTest, LineOfSightReadsWindowsWithTheSingleReadsResults)
{
    const int n = 300;
    MemBand windows(n, n, REAL32, 0, n, 1, 1), single(n, n, REAL32, 0, n, 1, 1);
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c)
            windows.At(c, r) = single.At(c, r) = 40 + 40 * std::sin(c / 11.0) * std::cos(r / 19.0);
    // Both bands hold the same heights; only the way they are read differs, so a difference in w
    // can come only from the window handling.
    single.SetSinglePixelReads(true);
    std::mt19937 rng(9);
    // Positions reach 20 units beyond each edge, so some lines leave the band and windows at the
    // border are used as well.
    std::uniform_real_distribution<> pos(-20, n + 20), height(0, 160);
    std::vector<XVertex4<double>> v;
    for (int i = 0; i < 400; ++i)
        v.push_back({pos(rng), pos(rng), height(rng), -1});
    XArray<XVertex4<double>> a, b;
    Fill(a, v);
    Fill(b, v);
    ASSERT_TRUE(ComputeLineOfSight(&windows, a, 150.3, 150.2, 90, false, NAN_REAL64, nullptr));
    ASSERT_TRUE(ComputeLineOfSight(&single, b, 150.3, 150.2, 90, false, NAN_REAL64, nullptr));
    int visible = 0;
    for (int i = 0; i < int(v.size()); ++i) {
        EXPECT_EQ(a[i].w, b[i].w) << i;
        visible += a[i].w == 1.0;
    }
    EXPECT_GT(visible, 40);
    EXPECT_LT(visible, 360);
    // 300 x 300 pixels are 25 blocks: at most one window read each.
    EXPECT_LE(windows.ReadCount(), 25);
    // The lower bound confirms that the reference band was really read pixel by pixel; otherwise
    // both runs could have taken the same path.
    EXPECT_GT(single.ReadCount(), 10000);
}

}  // namespace Veltrane::QOV::RS
