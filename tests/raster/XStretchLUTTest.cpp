/*
 * Checks the bytes that the stretch and gamma functions write into a 256-entry table, one output
 * per 8-bit input. Tests fill the table with known values, call a function on it and compare, so
 * that an entry left alone can be told from a written one. Fixed cases pin down rounding, bounds
 * and input that must leave the table as it was; the last test compares whole tables with a Python
 * reference given the same parameters as JSON.
 */
#include "raster/XStretchLUT.h"

#include "CompositeTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numeric>
#include <random>

namespace Veltrane::QOV::RS {
namespace {

using Table = std::array<uint8_t, 256>;

Table Filled(uint8_t v)
{
    Table t;
    t.fill(v);
    return t;
}

Table Identity()
{
    Table t;
    std::iota(t.begin(), t.end(), 0);
    return t;
}

TEST(XStretchLUT, DocumentedEntries)
{
    struct Case {
        const char* label;
        int type;
        uint8_t low, high;
        int index;
        int expected;
    };
    // Expected values are rounded to nearest: square at 128 is 128 * 128 / 255 = 64.25, giving 64,
    // and log at 16 is 255 * ln 16 / ln 255 = 127.6, giving 128. The logarithm has no finite value
    // at 0, so that entry must land on a bound.
    const Case cases[] = {
        {"linear identity 0", 1, 0, 255, 0, 0},      {"linear identity 200", 1, 0, 255, 200, 200},
        {"linear inverted 0", 1, 255, 0, 0, 255},    {"linear inverted 100", 1, 255, 0, 100, 155},
        {"linear flat", 1, 100, 100, 37, 100},       {"log 0", 3, 0, 255, 0, 0},
        {"log 1", 3, 0, 255, 1, 0},                  {"log 255", 3, 0, 255, 255, 255},
        {"log 16", 3, 0, 255, 16, 128},              {"square 128", 4, 0, 255, 128, 64},
        {"square 255", 4, 0, 255, 255, 255},         {"sqrt 64", 7, 0, 255, 64, 128},
        {"sqrt 255", 7, 0, 255, 255, 255},           {"log inverted 0 clamps", 3, 200, 50, 0, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Table t = Filled(7);
        MakeStretchLUT(c.type, t.data(), c.low, c.high, nullptr, nullptr);
        EXPECT_EQ(t[c.index], c.expected);
    }
}

TEST(XStretchLUT, ControlPointsFollowTheirSegmentsInListOrder)
{
    XList<void*> pts;
    // The list holds bare pointers to {input, output} pairs, so these arrays must outlive the
    // call. Input 50 lies halfway from (0, 0) to (100, 50) and gives 25; 150 lies halfway between
    // the two points and gives 150.
    uint8_t a[2] = {100, 50}, b[2] = {200, 250};
    pts.AddTail(a);
    pts.AddTail(b);
    Table t = Filled(0);
    MakeStretchLUT(2, t.data(), 0, 255, &pts, nullptr);
    EXPECT_EQ(t[0], 0);
    EXPECT_EQ(t[100], 50);
    EXPECT_EQ(t[50], 25);
    EXPECT_EQ(t[150], 150);
    EXPECT_EQ(t[200], 250);
    EXPECT_EQ(t[255], 255);
    for (int i = 1; i < 256; ++i)
        EXPECT_GE(t[i], t[i - 1]) << i;
    // A point going back contributes nothing but starts the next segment.
    XList<void*> back;
    uint8_t p1[2] = {200, 100}, p2[2] = {50, 10};
    back.AddTail(p1);
    back.AddTail(p2);
    Table u = Filled(0);
    MakeStretchLUT(2, u.data(), 0, 255, &back, nullptr);
    EXPECT_EQ(u[49], 25);   // the first segment (0, 0)-(200, 100)
    EXPECT_EQ(u[50], 10);   // the last segment (50, 10)-(255, 255) rewrites 50..255
    // The first segment alone would leave 100 here; the last one gives 10 + 150 * 245 / 205 =
    // 189.3.
    EXPECT_EQ(u[200], 189);
}

TEST(XStretchLUT, HistogramTypesWithoutCountsLeaveTheTable)
{
    const uint64_t zero[256] = {};
    for (int type : {5, 6}) {
        SCOPED_TRACE(type);
        Table t = Filled(9);
        MakeStretchLUT(type, t.data(), 0, 255, nullptr, nullptr);
        EXPECT_EQ(t, Filled(9));
        MakeStretchLUT(type, t.data(), 0, 255, nullptr, zero);
        EXPECT_EQ(t, Filled(9));
    }
    uint64_t first[256] = {};
    // With the whole count in bin 0 the running total is complete at index 0, so no entry falls
    // below the high bound.
    first[0] = 42;
    Table t = Filled(0);
    MakeStretchLUT(5, t.data(), 3, 201, nullptr, first);
    EXPECT_EQ(t, Filled(201));
}

TEST(XStretchLUT, OtherTypesLeaveTheTable)
{
    for (int type : {0, 8, 9, -1}) {
        Table t = Filled(5);
        MakeStretchLUT(type, t.data(), 0, 255, nullptr, nullptr);
        EXPECT_EQ(t, Filled(5)) << type;
    }
}

TEST(XStretchLUT, Gamma)
{
    Table t = Identity();
    // A value other than 255, which is what a gamma curve gives at 255, so that a write here would
    // show.
    t[255] = 77;
    MakeGammaLUT(1.0, t.data());
    for (int i = 0; i < 255; ++i)
        EXPECT_EQ(t[i], i);
    EXPECT_EQ(t[255], 77);  // not written
    MakeGammaLUT(2.0, t.data());
    EXPECT_EQ(t[128], 64);
    for (double bad : {-1.0, std::nan(""), HUGE_VAL}) {
        Table u = Filled(3);
        MakeGammaLUT(bad, u.data());
        EXPECT_EQ(u, Filled(3)) << bad;
    }
}

/// Every type against the numpy reference over random ranges, points and histograms.
TEST(XStretchLUT, MatchesNumpy)
{
    if (!RasterTest::NumpyPython())
        GTEST_FAIL() << "python3 with numpy and scipy is required";
    std::mt19937 rng(53);
    const std::string dir = CompositeTest::NewDir("lut");
    for (int round = 0; round < 40; ++round) {
        const int type = 1 + round % 8;
        const uint8_t low = uint8_t(rng() % 256), high = uint8_t(rng() % 256);
        uint64_t hist[256] = {};
        std::string hjson = "[";
        const int spread = 1 + int(rng() % 60), centre = int(rng() % 256);
        for (int i = 0; i < 256; ++i) {
            const int d = i - centre;
            // At i == centre the exponential is 1 and the count at least 5000, so types 5 and 6
            // never meet the empty histogram tested above.
            hist[i] = uint64_t(std::exp(-double(d * d) / (2.0 * spread * spread)) * 5000.0) + (rng() % 3 == 0 ? rng() % 9 : 0);
            hjson += (i ? "," : "") + std::to_string(hist[i]);
        }
        hjson += "]";
        XList<void*> pts;
        // Sized before the loop because pts keeps pointers into it; growing it while adding points
        // could leave them dangling.
        std::vector<std::array<uint8_t, 2>> recs(size_t(rng() % 4));
        std::string pjson = "[";
        for (size_t k = 0; k < recs.size(); ++k) {
            recs[k] = {uint8_t(rng() % 256), uint8_t(rng() % 256)};
            pts.AddTail(recs[k].data());
            pjson += std::string(k ? "," : "") + "[" + std::to_string(recs[k][0]) + "," + std::to_string(recs[k][1]) + "]";
        }
        pjson += "]";
        const double gamma = 0.2 + double(rng() % 300) / 100.0;
        // MakeGammaLUT leaves entry 255 alone, so it must already hold 255 for the comparison of
        // all 256 entries.
        Table ours = Identity();
        if (type == 8)
            MakeGammaLUT(gamma, ours.data());
        else
            MakeStretchLUT(type, ours.data(), low, high, &pts, hist);
        const std::string json = "{\"type\": " + std::to_string(type) + ", \"low\": " + std::to_string(low) +
                                 ", \"high\": " + std::to_string(high) + ", \"gamma\": " + CompositeTest::Num(gamma) +
                                 ", \"points\": " + pjson + ", \"hist\": " + hjson + "}";
        const std::vector<uint8_t> ref = CompositeTest::RunReference(dir, "lut", json);
        ASSERT_EQ(ref.size(), 256u) << json;
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ(int(ours[i]), int(ref[size_t(i)])) << "type " << type << " entry " << i << " " << json;
    }
}

}  // namespace
}  // namespace Veltrane::QOV::RS
