/*
 * Checks the XROI region class: its vertex list, its copies and the statistics it gathers over
 * raster bands held in memory. A statistics test fills bands with known values, gives the region a
 * type and world vertices, passes the bands as a list to ComputeStatistics and reads counts, sums,
 * histograms and pair figures back. Expected values come from small grids worked out by hand, from
 * a numpy script run as a separate process on the same pixels, or from the band and pair kernels
 * called directly. The lists hold plain pointers, so the bands must outlive the calls.
 */
#include "raster/XROI.h"

#include "RasterMemBand.h"
#include "RasterTestSupport.h"
#include "drawing/cg/XGeometry.h"
#include "foundation/XThread.h"
#include "rastergrid/XDataType.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace Veltrane::QOV::RS {
namespace {

using namespace RasterTest;

/// Records the percents; asks to stop once a given percent was reported.
class ProgressProbe : public XThread {
public:
    void Process() override {}
    void OnMessagePercent(int n) override
    {
        percents.push_back(n);
        if (n == stopAt)
            Stop();
    }
    std::vector<int> percents;
    int stopAt = -1;
};

// Refills the caller's list and returns its address, so the call can stand inside the argument of
// ComputeStatistics. Emptying it first lets one list serve several computations. Only pointers are
// stored; the test keeps ownership of the bands.
XArray<XDMBand*>* MakeList(std::initializer_list<XDMBand*> bands, XArray<XDMBand*>& list)
{
    list.RemoveAll();
    for (XDMBand* b : bands)
        list.Add(b);
    return &list;
}

// ---- geometry and vertices ----

TEST(XROITest, DefaultsAndVertices)
{
    XROI roi;
    EXPECT_EQ(roi.GetType(), XROI_TYPE_POLYGON);
    EXPECT_EQ(roi.GetVertexCount(), 0);
    EXPECT_EQ(roi.GetIgnoreValue(), NAN_REAL64);
    EXPECT_FALSE(roi.IsStatisticsValid());
    EXPECT_EQ(roi.GetBandCount(), 0);
    EXPECT_EQ(roi.GetPixelCount(), 0);
    EXPECT_EQ(roi.GetColor(), 0u);
    EXPECT_EQ(roi.GetMin(0), NAN_REAL64);
    EXPECT_EQ(roi.GetHistogramCount(0, 0), -1);
    // Without vertices the box is inverted, with the minimum at NAN_REAL64 and the maximum at its
    // negative. The equality checks can hold only because NAN_REAL64 is an ordinary number, not an
    // IEEE NaN, which never equals itself.
    double x0, y0, x1, y1;
    roi.GetBoundingBox(&x0, &y0, &x1, &y1);
    EXPECT_EQ(x0, NAN_REAL64);
    EXPECT_EQ(y0, NAN_REAL64);
    EXPECT_EQ(x1, -NAN_REAL64);
    EXPECT_EQ(y1, -NAN_REAL64);

    roi.AddVertex(1, 2, 3);
    roi.AddVertex(XVertex3<double>(4, -5, 6));
    roi.InsertVertex(1, XVertex3<double>(7, 8, 9));   // inside: the tail moves up
    roi.InsertVertex(3, XVertex3<double>(10, 0, 0));  // at the count: appended
    roi.InsertVertex(0, XVertex3<double>(-1, 1, 0));  // at the front
    ASSERT_EQ(roi.GetVertexCount(), 5);
    // By x, the inserts turn 1, 4 into 1, 7, 4, then 1, 7, 4, 10, then -1, 1, 7, 4, 10. All three
    // coordinates are compared because moving the tail must keep y and z with their x.
    const double want[5][3] = {{-1, 1, 0}, {1, 2, 3}, {7, 8, 9}, {4, -5, 6}, {10, 0, 0}};
    for (int k = 0; k < 5; ++k) {
        double x, y, z;
        EXPECT_TRUE(roi.GetVertex(k, &x, &y, &z));
        EXPECT_EQ(x, want[k][0]);
        EXPECT_EQ(y, want[k][1]);
        EXPECT_EQ(z, want[k][2]);
    }
    roi.GetBoundingBox(&x0, &y0, &x1, &y1);
    EXPECT_EQ(x0, -1);
    EXPECT_EQ(y0, -5);
    EXPECT_EQ(x1, 10);
    EXPECT_EQ(y1, 8);
    roi.SetVertex(2, 70, 80, 90);
    EXPECT_EQ(roi.GetVertexPointer(2)->y, 80);
    roi.RemoveVertex(0);
    EXPECT_EQ(roi.GetVertexCount(), 4);
    EXPECT_EQ(roi.GetVertexPointer(0)->x, 1);
    roi.RemoveAllVertices();
    EXPECT_EQ(roi.GetVertexCount(), 0);
}

// Positions outside the vertex range: reads give NAN_REAL64 or null, the
// others change nothing (an insert beyond the count used to leave null
// entries behind).
TEST(XROITest, OutOfRangePositions)
{
    XROI roi;
    roi.AddVertex(1, 2, 3);
    roi.AddVertex(4, 5, 6);
    for (int pos : {-1, 2, 3, 1000, INT32_MIN}) {
        SCOPED_TRACE(pos);
        double x = 0, y = 0, z = 0;
        EXPECT_FALSE(roi.GetVertex(pos, &x, &y, &z));
        EXPECT_EQ(x, NAN_REAL64);
        EXPECT_EQ(y, NAN_REAL64);
        EXPECT_EQ(z, NAN_REAL64);
        EXPECT_EQ(roi.GetVertexPointer(pos), nullptr);
        roi.SetVertex(pos, 9, 9, 9);
        roi.RemoveVertex(pos);
        // Position 2 equals the count, where an insert is a valid append and would change the
        // region.
        if (pos != 2)
            roi.InsertVertex(pos, XVertex3<double>(9, 9, 9));
        ASSERT_EQ(roi.GetVertexCount(), 2);
        for (int k = 0; k < 2; ++k)
            EXPECT_NE(roi.GetVertexPointer(k)->x, 9);
    }
    EXPECT_FALSE(roi.GetVertex(5, nullptr, nullptr, nullptr));
}

// Copies must own their vertices, texts, settings and statistics. Both are taken after a two-band
// computation; the source is then changed, recomputed with one band and destroyed, and the copies
// must still show the earlier state. Listing one band twice makes the pair figures predictable:
// the cross product of bands 0 and 1 equals the sum of squares of band 0.
TEST(XROITest, CopiesAreIndependent)
{
    MemBand band(8, 8, UINT08, 0.0, 8.0);
    for (int k = 0; k < 64; ++k)
        band.Values()[size_t(k)] = k;
    auto a = std::make_unique<XROI>();
    a->SetType(XROI_TYPE_POINT);
    a->AddVertex(0.5, 0.5, 0);
    a->AddVertex(4.5, 4.5, 7);
    a->SetName(XString("lake"));
    a->SetComment(XString("north shore"));
    a->SetColor(0x00123456u);
    a->SetIgnoreValue(3.0);
    XArray<XDMBand*> list;
    ASSERT_TRUE(a->ComputeStatistics(*MakeList({&band, &band}, list), nullptr));

    XROI b(*a);
    XROI c;
    c.AddVertex(99, 99, 99);
    c = *a;
    c = c;  // self-assignment keeps everything
    a->SetVertex(0, 100, 100, 100);
    a->SetName(XString("changed"));
    ASSERT_TRUE(a->ComputeStatistics(*MakeList({&band}, list), nullptr));
    for (XROI* r : {&b, &c}) {
        EXPECT_EQ(r->GetType(), XROI_TYPE_POINT);
        ASSERT_EQ(r->GetVertexCount(), 2);
        EXPECT_NE(r->GetVertexPointer(0), a->GetVertexPointer(0));
        EXPECT_EQ(r->GetVertexPointer(0)->x, 0.5);
        EXPECT_EQ(r->GetVertexPointer(1)->z, 7);
        EXPECT_STREQ(r->GetName().c_str(), "lake");
        EXPECT_STREQ(r->GetComment().c_str(), "north shore");
        EXPECT_EQ(r->GetColor(), 0x00123456u);
        EXPECT_EQ(r->GetIgnoreValue(), 3.0);
        EXPECT_TRUE(r->IsStatisticsValid());
        EXPECT_EQ(r->GetBandCount(), 2);
        EXPECT_EQ(r->GetPixelCount(), 2);
        EXPECT_EQ(r->GetSum(1), r->GetSum(0));
        EXPECT_EQ(r->GetCrossProduct(0, 1), r->GetSumOfSquares(0));
        EXPECT_EQ(r->GetHistogramCount(1, 0), r->GetHistogramCount(0, 0));
    }
    a.reset();  // the copies own their vertices and statistics (ASan)
    EXPECT_EQ(b.GetVertexPointer(0)->y, 0.5);
    EXPECT_EQ(c.GetMin(1), b.GetMin(1));
}

// Alloc keeps the present buffer when its capacity covers the request and otherwise allocates a
// larger one. A borrowed buffer belongs to the caller, so it can be reused but not replaced: 3 x
// 256 entries do not fit into 2 x 256, Alloc returns false, and the matrix still points at the
// same memory.
TEST(XROITest, CountMatrixAllocationRule)
{
    XROICountMatrix m;
    ASSERT_TRUE(m.Alloc(2, 256));
    int64_t* first = m.GetData();
    const int cap = m.GetCapacity();
    ASSERT_TRUE(m.Alloc(1, 256));  // enough capacity: kept
    EXPECT_EQ(m.GetData(), first);
    ASSERT_TRUE(m.Alloc(3, 256));  // too small: reallocated
    EXPECT_GT(m.GetCapacity(), cap);
    int64_t buffer[2 * 256] = {};
    XROICountMatrix borrowed;
    ASSERT_TRUE(borrowed.Borrow(buffer, 2, 256));
    EXPECT_TRUE(borrowed.Alloc(1, 256));  // a borrowed buffer large enough is reused
    EXPECT_EQ(borrowed.GetData(), buffer);
    EXPECT_FALSE(borrowed.Alloc(3, 256));  // and allocation fails otherwise
    EXPECT_EQ(borrowed.GetData(), buffer);
}

// ---- statistics cases ----

struct Grid3 {
    // 6 x 5 pixels over x 100..112, y 50..60: pixel (c, r) holds base + c + 10 r.
    std::unique_ptr<MemBand> Make(int32_t type, double base) const
    {
        // The last four arguments are the upper left corner and the pixel size: 6 pixels of 2 from
        // x = 100 reach 112, and 5 of 2 down from y = 60 reach 50.
        auto b = std::make_unique<MemBand>(6, 5, type, 100.0, 60.0, 2.0, 2.0);
        for (int r = 0; r < 5; ++r)
            for (int c = 0; c < 6; ++c)
                b->At(c, r) = base + c + 10 * r;
        b->SetStatistics(base, base + 45, NAN_REAL64, NAN_REAL64);
        return b;
    }
};

// The extent's borders map to the first and last pixel, not to one past the grid. The column is 5
// * (x - 100) / 12, rounded: 112 gives 5, while 122 gives 9.17, so 9, outside the six columns. A
// vertex off the band adds no pixel but is no error: ComputeStatistics returns true even when no
// pixel remains.
TEST(XROITest, CornerVerticesAndOffBandVertex)
{
    auto band = Grid3().Make(UINT08, 0);
    double minX, maxX, minY, maxY;
    band->GetExtent(minX, maxX, minY, maxY);
    XArray<XDMBand*> list;
    struct Case {
        const char* label;
        std::vector<std::pair<double, double>> vertices;
        int count;
        double sum;
    } cases[] = {
        // (maxX, minY) maps to (C - 1, R - 1), (minX, maxY) to (0, 0).
        {"two corners", {{maxX, minY}, {minX, maxY}}, 2, 45.0 + 0.0},
        // A vertex beyond the extent maps outside the grid; its read fails.
        {"one off the band", {{minX, maxY}, {maxX + 10, minY}}, 1, 0.0},
        {"all off the band", {{minX - 50, maxY}}, 0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        XROI roi;
        roi.SetType(XROI_TYPE_POINT);
        for (auto [x, y] : c.vertices)
            roi.AddVertex(x, y, 0);
        ASSERT_TRUE(roi.ComputeStatistics(*MakeList({band.get()}, list), nullptr));
        EXPECT_EQ(roi.GetPixelCount(), c.count);
        EXPECT_EQ(roi.GetSum(0), c.sum);
    }
}

// A region of type XROI_TYPE_NULL covers no pixel, although these vertices would make a triangle
// as a polygon. The computation still succeeds and marks the statistics valid, so the valid flag
// does not prove that pixels were found. Each band keeps its starting figures: an inverted minimum
// and maximum, zero sums and empty bins.
TEST(XROITest, NullTypeKeepsPresets)
{
    auto band = Grid3().Make(UINT16, 10);
    XROI roi;
    roi.SetType(XROI_TYPE_NULL);
    roi.AddVertex(100, 60, 0);
    roi.AddVertex(112, 50, 0);
    roi.AddVertex(112, 60, 0);
    XArray<XDMBand*> list;
    ASSERT_TRUE(roi.ComputeStatistics(*MakeList({band.get(), band.get()}, list), nullptr));
    EXPECT_TRUE(roi.IsStatisticsValid());
    EXPECT_EQ(roi.GetPixelCount(), 0);
    for (int b = 0; b < 2; ++b) {
        EXPECT_EQ(roi.GetMin(b), NAN_REAL64);
        EXPECT_EQ(roi.GetMax(b), -NAN_REAL64);
        EXPECT_EQ(roi.GetSum(b), 0.0);
        EXPECT_EQ(roi.GetSumOfSquares(b), 0.0);
        EXPECT_EQ(roi.GetMean(b), NAN_REAL64);  // no pixel: no mean
        EXPECT_EQ(roi.GetStdDev(b), 0.0);
        for (int k = 0; k < 256; ++k)
            EXPECT_EQ(roi.GetHistogramCount(b, k), 0);
    }
    EXPECT_EQ(roi.GetCrossProduct(0, 1), 0.0);
    EXPECT_EQ(roi.GetCovariance(0, 1), 0.0);
}

// Each block takes one special case whose figures can be worked out by hand. Band a holds c + 10
// r, band b the same plus 100, and flat holds 9 everywhere, so its deviation is 0.
TEST(XROITest, CaseTable)
{
    XArray<XDMBand*> list;
    auto a = Grid3().Make(UINT08, 0);
    auto b = Grid3().Make(UINT08, 100);
    auto flat = Grid3().Make(UINT08, 0);
    for (double& v : flat->Values())
        v = 9;
    // Pixel centres in world coordinates.
    auto centre = [](int c, int r) { return std::pair<double, double>{100.0 + 2.0 * c + 1.0, 60.0 - 2.0 * r - 1.0}; };

    {
        SCOPED_TRACE("no-data pixels are not counted and not binned");
        auto nd = Grid3().Make(UINT08, 0);
        nd->SetNoDataValue(11.0);  // pixel (1, 1)
        XROI roi;
        roi.SetType(XROI_TYPE_POINT);
        // Columns 0 to 2 of row 1 hold 10, 11 and 12. The centres lie 1, 3 and 5 units from the
        // left border and map to 0.42, 1.25 and 2.08, which round to the intended columns.
        for (int c = 0; c < 3; ++c) {
            auto [x, y] = centre(c, 1);
            roi.AddVertex(x, y, 0);
        }
        ASSERT_TRUE(roi.ComputeStatistics(*MakeList({nd.get()}, list), nullptr));
        EXPECT_EQ(roi.GetPixelCount(), 2);
        EXPECT_EQ(roi.GetSum(0), 10.0 + 12.0);
        int64_t binned = 0;
        for (int k = 0; k < 256; ++k)
            binned += roi.GetHistogramCount(0, k);
        EXPECT_EQ(binned, 2);
    }
    {
        SCOPED_TRACE("one pixel");
        XROI roi;
        roi.SetType(XROI_TYPE_POINT);
        // Column 3, row 2 holds 3 + 20 = 23 in band a and 123 in band b. For one pixel the divisor
        // count - 1 would be 0, so deviation, covariance and correlation are defined as 0.
        auto [x, y] = centre(3, 2);
        roi.AddVertex(x, y, 0);
        ASSERT_TRUE(roi.ComputeStatistics(*MakeList({a.get(), b.get()}, list), nullptr));
        EXPECT_EQ(roi.GetPixelCount(), 1);
        EXPECT_EQ(roi.GetMean(0), 23.0);
        EXPECT_EQ(roi.GetMean(1), 123.0);
        EXPECT_EQ(roi.GetStdDev(0), 0.0);
        EXPECT_EQ(roi.GetCovariance(0, 1), 0.0);
        EXPECT_EQ(roi.GetCorrelation(0, 1), 0.0);
        EXPECT_EQ(roi.GetCrossProduct(0, 1), 23.0 * 123.0);
    }
    {
        SCOPED_TRACE("self-correlation");
        XROI roi;
        // The corners map to pixels (0, 0), (5, 0), (5, 4) and (0, 4), and polygon is the default
        // type. The fill takes columns 0 to 4 and rows 0 to 3, which makes 20 pixels.
        roi.AddVertex(100, 60, 0);
        roi.AddVertex(112, 60, 0);
        roi.AddVertex(112, 50, 0);
        roi.AddVertex(100, 50, 0);
        ASSERT_TRUE(roi.ComputeStatistics(*MakeList({a.get(), flat.get()}, list), nullptr));
        EXPECT_GT(roi.GetPixelCount(), 4);
        EXPECT_NEAR(roi.GetCorrelation(0, 0), 1.0, 1e-12);
        EXPECT_EQ(roi.GetCorrelation(1, 1), 0.0);  // deviation 0
        EXPECT_EQ(roi.GetCorrelation(0, 1), 0.0);
        // Bins run from 0 to 255 and bands from 0 to 1. The result -1 tells a bad index from an
        // empty bin, whose count is 0.
        EXPECT_EQ(roi.GetHistogramCount(0, 256), -1);
        EXPECT_EQ(roi.GetHistogramCount(0, -1), -1);
        EXPECT_EQ(roi.GetHistogramCount(2, 0), -1);
        EXPECT_EQ(roi.GetHistogramCount(-1, 0), -1);
        for (int bad : {-1, 2}) {
            EXPECT_EQ(roi.GetMin(bad), NAN_REAL64);
            EXPECT_EQ(roi.GetMean(bad), NAN_REAL64);
            EXPECT_EQ(roi.GetStdDev(bad), NAN_REAL64);
            EXPECT_EQ(roi.GetCovariance(0, bad), NAN_REAL64);
            EXPECT_EQ(roi.GetCorrelation(bad, 0), NAN_REAL64);
            EXPECT_EQ(roi.GetInverseCovariance(bad, 0), NAN_REAL64);
            EXPECT_EQ(roi.GetCrossProduct(bad, bad), NAN_REAL64);
        }
    }
    {
        SCOPED_TRACE("identical bands: singular covariance");
        XROI roi;
        roi.AddVertex(100, 60, 0);
        roi.AddVertex(112, 60, 0);
        roi.AddVertex(106, 50, 0);
        ASSERT_TRUE(roi.ComputeStatistics(*MakeList({a.get(), a.get()}, list), nullptr));
        // With one band listed twice all four covariance entries are equal, so the determinant is
        // 0 and there is no inverse to report.
        EXPECT_EQ(roi.GetInverseCovariance(0, 0), NAN_REAL64);
        EXPECT_EQ(roi.GetInverseCovariance(0, 1), NAN_REAL64);
        ASSERT_TRUE(roi.ComputeStatistics(*MakeList({a.get()}, list), nullptr));
        EXPECT_NEAR(roi.GetInverseCovariance(0, 0) * roi.GetCovariance(0, 0), 1.0, 1e-12);
    }
    {
        // The pair (i, j) skips the region's ignore value in band i only.
        SCOPED_TRACE("ignore-value asymmetry");
        // Band a reads 0, 1, 2 here and band b 100, 101, 102. The ignore value 1 therefore removes
        // the middle pixel, and only where band a comes first in the pair.
        XROI roi;
        roi.SetType(XROI_TYPE_POINT);
        for (int c = 0; c < 3; ++c) {
            auto [x, y] = centre(c, 0);
            roi.AddVertex(x, y, 0);
        }
        roi.SetIgnoreValue(1.0);  // band a at pixel (1, 0)
        ASSERT_TRUE(roi.ComputeStatistics(*MakeList({a.get(), b.get()}, list), nullptr));
        EXPECT_EQ(roi.GetBandPixelCount(0), 2);
        EXPECT_EQ(roi.GetBandPixelCount(1), 3);
        EXPECT_EQ(roi.GetPixelCount(), 3);  // the last band's count
        // i = 0 has the ignore value: left out of cross(row 1, column 0).
        EXPECT_EQ(roi.GetCrossProduct(0, 1), 0.0 * 100 + 2.0 * 102);
        // i = 1: band 0 is band j, whose ignore value is NAN_REAL64: kept.
        EXPECT_EQ(roi.GetCrossProduct(1, 0), 0.0 * 100 + 1.0 * 101 + 2.0 * 102);
        EXPECT_EQ(roi.GetPairPixelCount(0, 1), 2);
        EXPECT_EQ(roi.GetPairPixelCount(1, 0), 3);
        // Means and deviations use each band's own count.
        EXPECT_EQ(roi.GetMean(0), 1.0);
        EXPECT_EQ(roi.GetMean(1), 101.0);
        // Deviations divide by count - 1: band 0 keeps 0 and 2, giving the root of 2 / 1; band 1
        // keeps all three values, giving the root of 2 / 2.
        EXPECT_NEAR(roi.GetStdDev(0), std::sqrt(2.0), 1e-12);
        EXPECT_NEAR(roi.GetStdDev(1), 1.0, 1e-12);
        // Covariance over the pair's own pixels: (0, 100) and (2, 102).
        EXPECT_NEAR(roi.GetCovariance(0, 1), 2.0, 1e-12);
        // The reversed pair keeps all three pixels, so the result is (1 + 0 + 1) / 2 = 1. The
        // covariance matrix need not be symmetric, and the order of the indices matters.
        EXPECT_NEAR(roi.GetCovariance(1, 0), 1.0, 1e-12);
    }
}

// Values outside the band's stored minimum and maximum land in the end bins
// (they used to be written past the histogram row).
TEST(XROITest, HistogramOutsideTheBandRange)
{
    auto band = Grid3().Make(UINT08, 0);
    // The range is deliberately narrower than the data. Of the 20 covered pixels, 0 to 4 lie below
    // it and 21 to 24 and 30 to 34 above, so bin 0 gets 5 + 1 = 6 and bin 255 gets 9 + 1 = 10; 11
    // to 14 fall between.
    band->SetStatistics(10, 20, NAN_REAL64, NAN_REAL64);
    XROI roi;
    roi.AddVertex(100, 60, 0);
    roi.AddVertex(112, 60, 0);
    roi.AddVertex(112, 50, 0);
    roi.AddVertex(100, 50, 0);
    XArray<XDMBand*> list;
    ASSERT_TRUE(roi.ComputeStatistics(*MakeList({band.get()}, list), nullptr));
    int64_t total = 0, below = 0, above = 0;
    for (int r = 0; r < 4; ++r)  // the covered pixels: columns 0..4, rows 0..3
        for (int c = 0; c < 5; ++c) {
            const double v = band->At(c, r);
            below += v < 10 ? 1 : 0;
            above += v > 20 ? 1 : 0;
        }
    for (int k = 0; k < 256; ++k)
        total += roi.GetHistogramCount(0, k);
    EXPECT_EQ(total, roi.GetPixelCount());
    EXPECT_EQ(roi.GetHistogramCount(0, 0), below + 1);     // 10 itself is bin 0
    EXPECT_EQ(roi.GetHistogramCount(0, 255), above + 1);  // 20 itself is bin 255
    // No stored statistics (minimum = maximum): everything in bin 0.
    band->SetStatistics(NAN_REAL64, NAN_REAL64, NAN_REAL64, NAN_REAL64);
    ASSERT_TRUE(roi.ComputeStatistics(*MakeList({band.get()}, list), nullptr));
    EXPECT_EQ(roi.GetHistogramCount(0, 0), roi.GetPixelCount());
    // The kernel itself refuses a missing argument or a region without vertex.
    int64_t bins[256] = {};
    XROI empty;
    EXPECT_FALSE(ROIBandHistogram(band.get(), &empty, bins, NAN_REAL64));
    EXPECT_FALSE(ROIBandHistogram(nullptr, &roi, bins, NAN_REAL64));
    EXPECT_FALSE(ROIBandHistogram(band.get(), &roi, nullptr, NAN_REAL64));
    double s = 0, q = 0, mn = 0, mx = 0;
    int n = 0;
    EXPECT_FALSE(ROIBandStatistics(nullptr, &roi, &s, &q, &mn, &mx, &n, NAN_REAL64));
    // Unlike the histogram kernel, the statistics kernel accepts a region without vertices and
    // succeeds with a count of 0.
    EXPECT_TRUE(ROIBandStatistics(band.get(), &empty, &s, &q, &mn, &mx, &n, NAN_REAL64));
    EXPECT_EQ(n, 0);
}

// The pass over three bands fills the first half of the percents, and the pass over nine ordered
// pairs the second: 50 * b / 3 gives 0, 16, 33, and 50 + 50 * k / 9 gives 50, 55, 61 up to 94,
// both cut to integers. A stop makes ComputeStatistics return false: a fresh region stays invalid,
// while a computed one keeps its valid flag and cross products.
TEST(XROITest, ProgressPercentsAndStop)
{
    auto a = Grid3().Make(UINT08, 0);
    XArray<XDMBand*> list;
    MakeList({a.get(), a.get(), a.get()}, list);
    XROI roi;
    roi.AddVertex(100, 60, 0);
    roi.AddVertex(112, 60, 0);
    roi.AddVertex(106, 50, 0);
    ProgressProbe probe;
    ASSERT_TRUE(roi.ComputeStatistics(list, &probe));
    const std::vector<int> want = {0, 16, 33, 50, 55, 61, 66, 72, 77, 83, 88, 94};
    EXPECT_EQ(probe.percents, want);
    EXPECT_TRUE(roi.IsStatisticsValid());
    const double cross = roi.GetCrossProduct(2, 2);

    struct Case {
        const char* label;
        int stopAt;
        // Includes the percent that triggers the stop: 72 is the eighth report, after three for
        // bands and four for pairs.
        size_t reports;
    } cases[] = {{"stop before the first pair", 33, 3}, {"stop in the second pass", 72, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ProgressProbe stopper;
        stopper.stopAt = c.stopAt;
        XROI fresh;
        fresh.AddVertex(100, 60, 0);
        fresh.AddVertex(112, 60, 0);
        fresh.AddVertex(106, 50, 0);
        EXPECT_FALSE(fresh.ComputeStatistics(list, &stopper));
        EXPECT_EQ(stopper.percents.size(), c.reports);
        EXPECT_FALSE(fresh.IsStatisticsValid());
        ProgressProbe again;
        again.stopAt = c.stopAt;
        EXPECT_FALSE(roi.ComputeStatistics(list, &again));
        EXPECT_TRUE(roi.IsStatisticsValid());  // the old flag stays
        EXPECT_EQ(roi.GetCrossProduct(2, 2), cross);
    }
    {
        SCOPED_TRACE("a stop in the first pass keeps the pixel count");
        const int before = roi.GetPixelCount();
        // As points the region covers three pixels. The stop at 16 comes when band 0 is done, so
        // its own count is already 3, but the overall count, taken from the last band, is not
        // updated. The final check confirms that the polygon's count was not 3, or an update would
        // go unseen.
        roi.SetType(XROI_TYPE_POINT);
        ProgressProbe stopper;
        stopper.stopAt = 16;
        EXPECT_FALSE(roi.ComputeStatistics(list, &stopper));
        EXPECT_EQ(roi.GetBandPixelCount(0), 3);  // band 0 was done
        EXPECT_EQ(roi.GetPixelCount(), before);
        EXPECT_NE(before, 3);
    }
    XArray<XDMBand*> none;
    EXPECT_FALSE(roi.ComputeStatistics(none, nullptr));
}

// Rows read as windows give the sums of single-pixel reads, in the same order,
// also where a window fails and is read again pixel by pixel.
TEST(XROITest, WindowReadsMatchSinglePixelReads)
{
    struct Case {
        const char* label;
        int cols, rows;
        int64_t cleanReads;  ///< reads of a band without failing pixel
    } cases[] = {
        // One walk serves every band and pair: one window per listed band.
        {"one window", 40, 30, 2},
        // Bounding windows beyond the chunk: several windows per walk.
        {"several windows", 400, 300, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::mt19937 rng(7);
        MemBand fast(c.cols, c.rows, REAL32, 0, c.rows, 1, 1), slow(c.cols, c.rows, REAL32, 0, c.rows, 1, 1);
        for (size_t k = 0; k < fast.Values().size(); ++k)
            fast.Values()[k] = slow.Values()[k] = double(float(std::uniform_real_distribution<>(-1e4, 1e4)(rng)));
        slow.SetSinglePixelReads(true);
        for (MemBand* b : {&fast, &slow}) {
            b->FailPixel(c.cols / 4, c.rows * 2 / 5);  // a window holding it fails; its neighbours still count
            b->SetStatistics(-1e4, 1e4, NAN_REAL64, NAN_REAL64);
        }
        const double sx = c.cols / 40.0, sy = c.rows / 30.0;
        XROI roi;
        for (auto [x, y] : {std::pair{-3.2, 31.0}, {35.7, 27.1}, {20.2, 2.4}, {44.0, -2.0}, {3.3, 12.6}})
            roi.AddVertex(x * sx, y * sy, 0);
        XArray<XDMBand*> lf, ls, lc;
        XROI r1(roi), r2(roi), r3(roi);
        ASSERT_TRUE(r1.ComputeStatistics(*MakeList({&fast, &fast}, lf), nullptr));
        ASSERT_TRUE(r2.ComputeStatistics(*MakeList({&slow, &slow}, ls), nullptr));
        // The floor of a quarter of the band, 300 or 30000 pixels, keeps the comparisons from
        // passing on a nearly empty region.
        EXPECT_GT(r1.GetPixelCount(), c.cols * c.rows / 4);
        EXPECT_EQ(r1.GetPixelCount(), r2.GetPixelCount());
        for (int b = 0; b < 2; ++b) {
            EXPECT_EQ(r1.GetSum(b), r2.GetSum(b));  // bitwise: same values, same order
            EXPECT_EQ(r1.GetSumOfSquares(b), r2.GetSumOfSquares(b));
            EXPECT_EQ(r1.GetMin(b), r2.GetMin(b));
            EXPECT_EQ(r1.GetMax(b), r2.GetMax(b));
            for (int k = 0; k < 256; ++k)
                EXPECT_EQ(r1.GetHistogramCount(b, k), r2.GetHistogramCount(b, k));
        }
        EXPECT_EQ(r1.GetCrossProduct(0, 1), r2.GetCrossProduct(0, 1));
        // Each listed band reads each pixel on its own (and tries its windows first).
        EXPECT_GE(slow.ReadCount(), 2 * r1.GetPixelCount());
        // This band has the same values but no unreadable pixel. A count higher by exactly one
        // shows that the failing pixel lies inside the region and that it alone was dropped, not
        // the whole window around it.
        MemBand clean(c.cols, c.rows, REAL32, 0, c.rows, 1, 1);
        clean.Values() = fast.Values();
        ASSERT_TRUE(r3.ComputeStatistics(*MakeList({&clean, &clean}, lc), nullptr));
        EXPECT_EQ(r3.GetPixelCount(), r1.GetPixelCount() + 1);
        if (c.cleanReads > 0)
            EXPECT_EQ(clean.ReadCount(), c.cleanReads);
        // Far fewer reads than covered pixels are allowed, so the check fails if a readable band
        // is read pixel by pixel.
        EXPECT_LT(clean.ReadCount(), 12 * 10);
    }
}

// ---- against numpy ----

constexpr const char* kNumpyScript = R"PY(
import sys
import numpy as np
path, n, rows, cols, ignore = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5])
raw = np.fromfile(path, dtype=np.float64)
vals = raw[:n * rows * cols].reshape(n, rows, cols)
rest = raw[n * rows * cols:]
mask = rest[:rows * cols].reshape(rows, cols) != 0
nodata, bmin, bmax = rest[rows * cols:rows * cols + n], rest[rows * cols + n:rows * cols + 2 * n], rest[rows * cols + 2 * n:]
out = []
valid = [mask & (vals[b] != ignore) & (vals[b] != nodata[b]) for b in range(n)]
sd = []
for b in range(n):
    v = vals[b][valid[b]]
    c = len(v)
    sd.append(float(np.std(v, ddof=1)) if c > 1 else 0.0)
    out.append("%d %r %r %r %r %r" % (c, float(v.sum()), float((v * v).sum()), float(v.min()) if c else 1.7e308,
                                     float(v.max()) if c else -1.7e308, sd[b]))
    if bmin[b] == bmax[b]:
        bins = np.zeros(len(v), dtype=np.int64)
    else:
        y = 0.0 + 255.0 * (v - bmin[b]) / (bmax[b] - bmin[b])
        bins = np.clip(np.where(y >= 0, np.trunc(y + 0.5), np.trunc(y - 0.5)), 0, 255).astype(np.int64)
    out.append(" ".join(str(int(k)) for k in np.bincount(bins, minlength=256)))
cov = np.zeros((n, n))
for i in range(n):
    for j in range(n):
        m = valid[i] & (vals[j] != nodata[j])
        a, b = vals[i][m], vals[j][m]
        cov[i, j] = float(np.cov(a, b, ddof=1)[0, 1]) if len(a) > 1 else 0.0
        p = sd[i] * sd[j]
        corr = 0.0 if p == 0 else cov[i, j] / p
        out.append("%d %r %r %r" % (len(a), float((a * b).sum()), cov[i, j], corr))
C = np.array([[cov[c, r] for c in range(n)] for r in range(n)])
inv = np.linalg.inv(C)
out.append(" ".join(repr(float(inv[j, i])) for i in range(n) for j in range(n)))
print("\n".join(out))
)PY";

// The script's output in parsed form: for each band its figures and 256 bin counts, then a line
// per ordered pair, then the inverse covariance. Both orders of a pair are kept because the ignore
// value applies to the first band only, so (0, 1) and (1, 0) can differ.
struct NumpyROI {
    struct Band {
        int count;
        double sum, sumSq, mn, mx, sd;
        std::vector<int64_t> bins;
    };
    struct Pair {
        int count;
        double cross, cov, corr;
    };
    std::vector<Band> bands;
    std::vector<Pair> pairs;  ///< i * n + j
    std::vector<double> inv;  ///< i * n + j: GetInverseCovariance(i, j)
};

// Writes the pixels and the script to temporary files, runs Python and parses the printed figures
// into out. The list must not be empty and its bands must share one size, since rows and columns
// come from the first. The mask has one entry per pixel, row by row, and tells numpy which pixels
// the region covers. Returns false without an interpreter, on a non-zero exit code, or when the
// output is incomplete.
bool RunNumpyROI(const std::vector<MemBand*>& bands, const std::vector<uint8_t>& mask, double ignore,
                 NumpyROI& out)
{
    if (!NumpyPython())
        return false;
    const int n = int(bands.size());
    const int rows = bands[0]->GetRows(), cols = bands[0]->GetColumns();
    // One array of doubles carries everything in the order in which the script slices it: band
    // pixels, mask, no-data values, all minima, all maxima. Three bands of 64 x 48 give 3 * 3072 +
    // 3072 + 9 = 12297 numbers. This order and the script's slices must change together.
    std::vector<double> raw;
    for (MemBand* b : bands)
        raw.insert(raw.end(), b->Values().begin(), b->Values().end());
    for (uint8_t m : mask)
        raw.push_back(m);
    for (MemBand* b : bands)
        raw.push_back(b->GetNoDataValue());
    for (int pass = 0; pass < 2; ++pass)
        for (MemBand* b : bands) {
            double mn, mx, mean, sd;
            b->GetStatistics(mn, mx, mean, sd);
            raw.push_back(pass == 0 ? mn : mx);
        }
    const std::string stem = QovTest::UniquePath("roi_").string();
    {
        // Both streams live in a block of their own, so they are flushed and closed before Python
        // opens the files.
        std::ofstream f(stem + ".bin", std::ios::binary);
        f.write(reinterpret_cast<const char*>(raw.data()), std::streamsize(raw.size() * sizeof(double)));
        std::ofstream s(stem + ".py");
        s << kNumpyScript;
    }
    // The value travels as text on the command line: 17 digits restore a double exactly, and the
    // classic locale keeps the decimal point.
    std::ostringstream ig;
    ig.imbue(std::locale::classic());
    ig.precision(17);
    ig << ignore;
    const std::string cmd = std::string(NumpyPython()) + " " + stem + ".py " + stem + ".bin " + std::to_string(n) +
                            " " + std::to_string(rows) + " " + std::to_string(cols) + " " + ig.str() + " >" + stem +
                            ".txt";
    const int rc = std::system(cmd.c_str());
    // The output is read before the files are removed, and the exit code is tested only
    // afterwards, so a failed run also cleans up.
    std::ostringstream text;
    text << std::ifstream(stem + ".txt").rdbuf();
    for (const char* ext : {".bin", ".py", ".txt"})
        std::filesystem::remove(stem + ext);
    if (rc != 0)
        return false;
    std::istringstream in(text.str());
    in.imbue(std::locale::classic());
    out.bands.resize(size_t(n));
    for (auto& b : out.bands) {
        in >> b.count >> b.sum >> b.sumSq >> b.mn >> b.mx >> b.sd;
        b.bins.resize(256);
        for (auto& k : b.bins)
            in >> k;
    }
    out.pairs.resize(size_t(n * n));
    for (auto& p : out.pairs)
        in >> p.count >> p.cross >> p.cov >> p.corr;
    out.inv.resize(size_t(n * n));
    for (auto& v : out.inv)
        in >> v;
    // A stream stays failed once a number is missing, so this one test covers all the reads above.
    return bool(in);
}

/// Half away from zero, as the vertex mapping rounds.
int RoundHalfAway(double v)
{
    // Conversion to int cuts toward zero, so the half is added away from it: 2.5 becomes 3 and
    // -2.5 becomes -3. At the border -0.5 becomes -1, off the grid, while -0.4 becomes 0.
    return int(v >= 0 ? v + 0.5 : v - 0.5);
}

/// The mask of the even-odd rule: row r sampled on y = r + 1/2; pixel c is
/// inside when an odd number of edges cross that line at or left of c + 1/2.
/// Exact in integers.
std::vector<uint8_t> PolygonMask(const std::vector<int>& xs, const std::vector<int>& ys, int cols, int rows)
{
    std::vector<uint8_t> mask(size_t(cols) * rows, 0);
    const size_t n = xs.size();
    if (n < 3)
        return mask;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            int crossings = 0;
            for (size_t k = 0; k < n; ++k) {
                const int64_t x0 = xs[k], y0 = ys[k], x1 = xs[(k + 1) % n], y1 = ys[(k + 1) % n];
                // The sampling line lies halfway between integer rows, so no vertex is ever on it,
                // and an edge crosses when just one end has y <= r. Horizontal edges drop out
                // here, which keeps y1 - y0 from being 0 below.
                if ((y0 <= r) == (y1 <= r))
                    continue;
                // X = x0 + (r + 1/2 - y0)(x1 - x0)/(y1 - y0); X <= c + 1/2, times 2(y1 - y0).
                const int64_t lhs = 2 * x0 * (y1 - y0) + (2 * int64_t(r) + 1 - 2 * y0) * (x1 - x0);
                const int64_t rhs = (2 * int64_t(c) + 1) * (y1 - y0);
                // Multiplying by a negative height reverses the inequality, hence the two forms.
                // For the edge (0, 0) to (4, 4) at r = 1, lhs is 12; c = 1 gives rhs 12 and counts
                // as crossed, c = 0 gives 4 and does not.
                if (y1 > y0 ? lhs <= rhs : lhs >= rhs)
                    ++crossings;
            }
            mask[size_t(r) * cols + c] = uint8_t(crossings & 1);
        }
    return mask;
}

// Compares XROI with numpy on three random bands of one geometry. A test passes world vertices to
// Shape, which returns the region and the same vertices as pixels; the test turns those into a
// mask, and Check runs both sides. The mask is computed apart from the region's own walk, so a
// wrong fill shows up as different counts.
class XROINumpyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!NumpyPython())
            GTEST_FAIL() << "numpy is needed (python3-numpy)";
        std::mt19937 rng(2024);
        // 64 x 48 pixels of 2 x 3 world units, upper left (1000, 2000).
        m_u8 = std::make_unique<MemBand>(kCols, kRows, UINT08, 1000, 2000, 2, 3);
        m_u16 = std::make_unique<MemBand>(kCols, kRows, UINT16, 1000, 2000, 2, 3);
        m_r32 = std::make_unique<MemBand>(kCols, kRows, REAL32, 1000, 2000, 2, 3);
        for (size_t k = 0; k < m_u8->Values().size(); ++k) {
            m_u8->Values()[k] = double(rng() % 256);
            // Adding a multiple of the first band ties the two together, so their covariance is
            // not mere noise. The largest possible value is 3999 + 3 * 255 = 4764, inside the
            // stored range of 0 to 4765.
            m_u16->Values()[k] = double(rng() % 4000) + m_u8->Values()[k] * 3;
            m_r32->Values()[k] = double(float(std::normal_distribution<>(50.0, 20.0)(rng) + m_u8->Values()[k] / 7));
        }
        // Ignore values (5) in the integer bands; no-data values in two bands.
        for (int k = 0; k < 200; ++k) {
            const size_t at = rng() % m_u8->Values().size();
            m_u8->Values()[at] = 5;
            m_u16->Values()[(at * 7) % m_u16->Values().size()] = (k % 2) ? 5 : 1234;
        }
        m_u8->SetNoDataValue(7);
        m_u16->SetNoDataValue(1234);
        m_u8->SetStatistics(20, 230, NAN_REAL64, NAN_REAL64);  // values outside land in the end bins
        m_u16->SetStatistics(0, 4765, NAN_REAL64, NAN_REAL64);
        m_r32->SetStatistics(-10, 120, NAN_REAL64, NAN_REAL64);
    }

    // Runs the region and the script on the same bands and ignore value and compares the figures.
    // The mask must mark exactly the pixels that the shape covers. A failed ASSERT leaves only
    // this function, so the calling test goes on with its next case.
    void Check(const XROI& shape, const std::vector<uint8_t>& mask, double ignore)
    {
        std::vector<MemBand*> bands = {m_u8.get(), m_u16.get(), m_r32.get()};
        NumpyROI np;
        ASSERT_TRUE(RunNumpyROI(bands, mask, ignore, np));
        XROI roi(shape);
        roi.SetIgnoreValue(ignore);
        XArray<XDMBand*> list;
        for (MemBand* b : bands)
            list.Add(b);
        ASSERT_TRUE(roi.ComputeStatistics(list, nullptr));
        const int n = 3;
        for (int b = 0; b < n; ++b) {
            SCOPED_TRACE(b);
            const auto& w = np.bands[size_t(b)];
            EXPECT_EQ(roi.GetBandPixelCount(b), w.count);
            EXPECT_EQ(roi.GetMin(b), w.mn);
            EXPECT_EQ(roi.GetMax(b), w.mx);
            // Doubles hold integers exactly up to 2^53, and even 3072 squares of 4764 stay near
            // 7e10, so the order of adding cannot matter. Sums of the REAL32 band can round
            // differently with the order, hence their tolerance.
            if (b < 2) {  // integer bands: exact
                EXPECT_EQ(roi.GetSum(b), w.sum);
                EXPECT_EQ(roi.GetSumOfSquares(b), w.sumSq);
            } else {
                EXPECT_NEAR(roi.GetSum(b), w.sum, 1e-12 * std::fabs(w.sum));
                EXPECT_NEAR(roi.GetSumOfSquares(b), w.sumSq, 1e-12 * std::fabs(w.sumSq));
            }
            EXPECT_NEAR(roi.GetStdDev(b), w.sd, 1e-9 * std::fabs(w.sd));
            for (int k = 0; k < 256; ++k)
                ASSERT_EQ(roi.GetHistogramCount(b, k), w.bins[size_t(k)]) << "bin " << k;
        }
        // Entries of the inverse can be close to zero, so their error is measured against the
        // largest entry instead of each one's own size.
        double invScale = 0;
        for (double v : np.inv)
            invScale = std::max(invScale, std::fabs(v));
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                SCOPED_TRACE(testing::Message() << "pair " << i << "," << j);
                const auto& p = np.pairs[size_t(i * n + j)];
                EXPECT_EQ(roi.GetPairPixelCount(i, j), p.count);
                EXPECT_NEAR(roi.GetCrossProduct(i, j), p.cross, 1e-9 * std::fabs(p.cross));
                EXPECT_NEAR(roi.GetCovariance(i, j), p.cov, 1e-9 * std::fabs(p.cov));
                // The floor of 1e-3 keeps the allowed error at 1e-12 or more when two bands are
                // almost uncorrelated.
                EXPECT_NEAR(roi.GetCorrelation(i, j), p.corr, 1e-9 * std::max(std::fabs(p.corr), 1e-3));
                EXPECT_NEAR(roi.GetInverseCovariance(i, j), np.inv[size_t(i * n + j)], 1e-9 * invScale);
            }
    }

    /// The region's vertices in world units and their pixels by the vertex rule.
    XROI Shape(_XROITYPE type, const std::vector<std::pair<double, double>>& world, std::vector<int>& xs,
               std::vector<int>& ys) const
    {
        double minX, maxX, minY, maxY;
        m_u8->GetExtent(minX, maxX, minY, maxY);
        XROI roi;
        roi.SetType(type);
        xs.clear();
        ys.clear();
        for (auto [x, y] : world) {
            roi.AddVertex(x, y, 0);
            // The borders map to columns 0 and 63: x = 1050.2 gives 63 * 50.2 / 128 = 24.7, so
            // column 25. Rows count downward from maxY. Vertices off the band keep their indices
            // outside the grid, since they still shape the outline.
            xs.push_back(RoundHalfAway(0.0 + (kCols - 1.0) * (x - minX) / (maxX - minX)));
            ys.push_back(RoundHalfAway(0.0 + (kRows - 1.0) * (y - maxY) / (minY - maxY)));
        }
        return roi;
    }

    static constexpr int kCols = 64, kRows = 48;
    std::unique_ptr<MemBand> m_u8, m_u16, m_r32;
};

// Each polygon is compared twice, with NAN_REAL64 as the ignore value and with 5, which was
// planted in the integer bands. The helper world turns fractions of the band into coordinates: 64
// pixels of 2 make 128 across and 48 of 3 make 144 down, so (0.5, 0.5) is (1064, 1928). Fractions
// outside 0 to 1 lie off the band.
TEST_F(XROINumpyTest, Polygons)
{
    std::mt19937 rng(99);
    auto world = [&](double u, double v) { return std::pair<double, double>{1000 + 128 * u, 2000 - 144 * v}; };
    auto uni = [&](double a, double b) { return std::uniform_real_distribution<>(a, b)(rng); };
    struct Case {
        const char* label;
        std::vector<std::pair<double, double>> vertices;
    };
    std::vector<Case> cases;
    {
        Case c{"convex", {}};
        for (int k = 0; k < 7; ++k) {
            const double t = 2 * M_PI * k / 7;
            c.vertices.push_back(world(0.5 + 0.35 * std::cos(t), 0.5 + 0.4 * std::sin(t)));
        }
        cases.push_back(c);
    }
    {
        Case c{"concave star", {}};
        for (int k = 0; k < 10; ++k) {
            // Alternating radii give five points with notches between them, so a row can enter and
            // leave the shape more than once.
            const double t = 2 * M_PI * k / 10, rr = k % 2 ? 0.15 : 0.45;
            c.vertices.push_back(world(0.5 + rr * std::cos(t), 0.5 + rr * std::sin(t)));
        }
        cases.push_back(c);
    }
    for (int rep = 0; rep < 3; ++rep) {
        Case c{"self-crossing", {}};
        for (int k = 0; k < 6 + rep; ++k)
            c.vertices.push_back(world(uni(0.02, 0.98), uni(0.02, 0.98)));
        cases.push_back(c);
    }
    // Horizontal edges and vertices on pixel lines: world positions on pixel edges.
    cases.push_back({"horizontal edges", {world(0.1, 0.1), world(0.8, 0.1), world(0.8, 0.5), world(0.4, 0.5),
                                          world(0.4, 0.9), world(0.1, 0.9)}});
    cases.push_back({"on pixel lines", {{1000 + 2 * 5, 2000 - 3 * 4}, {1000 + 2 * 40, 2000 - 3 * 4},
                                        {1000 + 2 * 22, 2000 - 3 * 30}, {1000 + 2 * 30, 2000 - 3 * 30}}});
    cases.push_back({"partly off the band", {world(-0.3, 0.2), world(0.7, -0.25), world(1.3, 0.6), world(0.5, 1.2),
                                             world(0.2, 0.7)}});
    for (int rep = 0; rep < 2; ++rep) {
        Case c{"random, partly off", {}};
        for (int k = 0; k < 8; ++k)
            c.vertices.push_back(world(uni(-0.2, 1.2), uni(-0.2, 1.2)));
        cases.push_back(c);
    }
    for (const Case& c : cases) {
        for (double ignore : {NAN_REAL64, 5.0}) {
            SCOPED_TRACE(testing::Message() << c.label << ", ignore " << ignore);
            std::vector<int> xs, ys;
            XROI roi = Shape(XROI_TYPE_POLYGON, c.vertices, xs, ys);
            // The mask starts from the rounded pixel vertices, not the world positions, because
            // the region rounds its vertices before it is filled.
            Check(roi, PolygonMask(xs, ys, kCols, kRows), ignore);
        }
    }
}

// Covers the types that are not filled: points take the pixels of their vertices, polylines those
// of the lines between them. The last vertex, at x = 1200, lies beyond the right border 1128 and
// maps to column 98, so both masks check the range before they index. The final segment still
// counts as far as the border.
TEST_F(XROINumpyTest, PointsAndPolylines)
{
    const std::vector<std::pair<double, double>> vertices = {
        {1001, 1999}, {1050.2, 1930.7}, {1120.9, 1990}, {1120.9, 1860}, {1010, 1870}, {1200, 1900}};
    std::vector<int> xs, ys;
    {
        SCOPED_TRACE("points");
        XROI roi = Shape(XROI_TYPE_POINT, vertices, xs, ys);
        std::vector<uint8_t> mask(size_t(kCols) * kRows, 0);
        for (size_t k = 0; k < xs.size(); ++k)
            if (xs[k] >= 0 && xs[k] < kCols && ys[k] >= 0 && ys[k] < kRows)
                mask[size_t(ys[k]) * kCols + size_t(xs[k])] = 1;
        Check(roi, mask, 5.0);
    }
    {
        SCOPED_TRACE("polyline");
        XROI roi = Shape(XROI_TYPE_POLYLINE, vertices, xs, ys);
        std::vector<uint8_t> mask(size_t(kCols) * kRows, 0);
        // The chain is open: no segment joins the last vertex to the first. A mask entry is set
        // once however many segments meet there, so the comparison also requires a shared pixel to
        // be counted once.
        for (size_t k = 0; k + 1 < xs.size(); ++k) {
            const int n = CG::XLinePointCount(xs[k], ys[k], xs[k + 1], ys[k + 1]);
            // The static_cast is needed: written as px(size_t(n)), this would declare a function,
            // not a vector.
            std::vector<int> px(static_cast<size_t>(n)), py(static_cast<size_t>(n));
            CG::XRasterizeLine(xs[k], ys[k], xs[k + 1], ys[k + 1], px.data(), py.data());
            for (int i = 0; i < n; ++i)
                if (px[size_t(i)] >= 0 && px[size_t(i)] < kCols && py[size_t(i)] >= 0 && py[size_t(i)] < kRows)
                    mask[size_t(py[size_t(i)]) * kCols + size_t(px[size_t(i)])] = 1;
        }
        Check(roi, mask, NAN_REAL64);
    }
}

}  // namespace
}  // namespace Veltrane::QOV::RS

namespace Veltrane::QOV::RS {
namespace {

// The statistics of bands of one geometry come from one walk; each figure is
// the one the band and pair kernels give on their own, to the bit: pixels a
// band cannot read (in every band, in one band only), an ignore value, no-data
// values of their own per band, bands read pixel by pixel, points, polylines
// and polygons, and a band listed twice.
TEST(XROITest, OneWalkGivesEveryKernelsFigures)
{
    struct Case {
        const char* label;
        _XROITYPE type;
        double ignore;
        // With failInOne, band 1 has an unreadable pixel that the others can read; with single,
        // bands 1 and 2 use single-pixel reads while band 0 keeps its windows.
        bool failInOne, single;
    } cases[] = {
        {"polygon", XROI_TYPE_POLYGON, NAN_REAL64, false, false},
        {"ignore value and a pixel one band cannot read", XROI_TYPE_POLYGON, 17.0, true, false},
        {"pixel by pixel", XROI_TYPE_POLYGON, 5.0, true, true},
        {"polyline", XROI_TYPE_POLYLINE, NAN_REAL64, true, false},
        {"points", XROI_TYPE_POINT, 3.0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const int cols = 300, rows = 240;
        std::mt19937 rng(11);
        std::vector<std::unique_ptr<MemBand>> owned;
        const int32_t types[] = {UINT16, REAL32, UINT08};
        for (int b = 0; b < 3; ++b) {
            auto m = std::make_unique<MemBand>(cols, rows, types[b], 1000.0, 2000.0, 2.0, 2.0);
            for (double& v : m->Values())
                v = types[b] == REAL32 ? double(float(std::uniform_real_distribution<>(-50, 50)(rng)))
                                       : double(rng() % (types[b] == UINT08 ? 40 : 3000));
            // Band 1 takes one of its own random values as no-data, so at least one pixel of the
            // band matches; bands 0 and 2 use 1 and 3.
            m->SetNoDataValue(b == 1 ? m->Values()[5] : double(b + 1));
            m->SetStatistics(b == 2 ? 0 : -60, b == 2 ? 39 : 3000, NAN_REAL64, NAN_REAL64);
            m->FailPixel(cols / 3, rows / 2);  // its window fails in every band
            if (c.failInOne && b == 1)
                m->FailPixel(cols / 2 + 1, rows / 2 + 3);  // this band alone cannot read it
            m->SetSinglePixelReads(c.single && b != 0);
            owned.push_back(std::move(m));
        }
        XROI roi;
        roi.SetType(c.type);
        roi.SetIgnoreValue(c.ignore);
        for (auto [x, y] : {std::pair{1010.5, 1990.0}, {1580.0, 1985.0}, {1400.0, 1540.5}, {1190.0, 1600.0},
                            {1300.0, 1700.0}})
            roi.AddVertex(x, y, 0);
        XArray<XDMBand*> list;
        // Band 0 appears again as entry 3 with figures of its own, so pairs such as (0, 3) combine
        // a band with itself.
        MakeList({owned[0].get(), owned[1].get(), owned[2].get(), owned[0].get()}, list);
        ASSERT_TRUE(roi.ComputeStatistics(list, nullptr));
        const int n = list.GetSize();
        for (int b = 0; b < n; ++b) {
            SCOPED_TRACE(b);
            // These are the presets that a region without pixels shows, so both sides start alike.
            double sum = 0, sq = 0, mn = NAN_REAL64, mx = -NAN_REAL64;
            int count = 0;
            ASSERT_TRUE(ROIBandStatistics(list[b], &roi, &sum, &sq, &mn, &mx, &count, c.ignore));
            EXPECT_EQ(roi.GetBandPixelCount(b), count);
            EXPECT_EQ(roi.GetSum(b), sum);
            EXPECT_EQ(roi.GetSumOfSquares(b), sq);
            EXPECT_EQ(roi.GetMin(b), mn);
            EXPECT_EQ(roi.GetMax(b), mx);
            std::vector<int64_t> hist(256, 0);
            ASSERT_TRUE(ROIBandHistogram(list[b], &roi, hist.data(), c.ignore));
            for (int k = 0; k < 256; ++k)
                EXPECT_EQ(roi.GetHistogramCount(b, k), hist[size_t(k)]) << k;
            EXPECT_GT(count, 0);
        }
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                SCOPED_TRACE(std::to_string(i) + "," + std::to_string(j));
                double cross = 0, sumI = 0, sumJ = 0;
                int count = 0;
                // The ignore value goes to the first band and NAN_REAL64 to the second, the same
                // asymmetry that ComputeStatistics keeps. The returned sums cover the pair's
                // common pixels, which can be fewer than either band's own.
                ASSERT_TRUE(ROIBandCrossProduct(list[i], list[j], &roi, &cross, &count, c.ignore, NAN_REAL64, &sumI,
                                                &sumJ));
                EXPECT_EQ(roi.GetPairPixelCount(i, j), count);
                EXPECT_EQ(roi.GetCrossProduct(i, j), cross);
                // For the pixels (0, 100) and (2, 102) this is (204 - 2 * 202 / 2) / 1 = 2. Fewer
                // than two pixels give 0, which avoids a zero divisor. The check is for equality,
                // so reordering the arithmetic on either side can break it through rounding alone.
                const double cov = count < 2 ? 0.0 : (cross - sumI * sumJ / count) / (count - 1.0);
                EXPECT_EQ(roi.GetCovariance(i, j), cov);
            }
    }
}

}  // namespace
}  // namespace Veltrane::QOV::RS
