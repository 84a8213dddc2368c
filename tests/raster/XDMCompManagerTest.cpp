// The composite manager (list, reference adoption, extents, warps checked with
// cs2cs) and the composite's queries and copy, over the GDAL driver bound from
// CCDrivers/ beside this program.

#include "raster/XDMCompManager.h"

#include "CompositeTestSupport.h"
#include "coordref/XQOVccGlobal.h"
#include "foundation/XGlobal.h"
#include "raster/XRSFile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace Veltrane::QOV::RS {
namespace {

using CompositeTest::BandSpec;

/// A band of a ramp with a reference (EPSG code, 0: none).
struct RefBand {
    // Owns the band. Composites and datasets in these tests get the raw pointer from get(), which
    // is good for as long as this object lives.
    std::unique_ptr<XDMBandEPOT> band;
    // The pixel size counts for both axes, and (ulx, uly) is the upper left corner, so the band
    // reaches down from uly. Values are the pixel index times 7 modulo 256: index 37 gives 259 and
    // is stored as 3. Code 0 leaves the reference unset.
    RefBand(int epsg, double ulx, double uly, double ps, int cols = 8, int rows = 8)
    {
        BandSpec s;
        s.cols = cols, s.rows = rows, s.ulx = ulx, s.uly = uly, s.psx = s.psy = ps;
        std::vector<uint8_t> px(size_t(cols) * rows);
        for (size_t i = 0; i < px.size(); ++i)
            px[i] = uint8_t(i * 7);
        band = CompositeTest::MakeBand(s, px);
        if (band && epsg)
            band->GetSpatialReference().importFromEPSG(epsg);
    }
    XDMBandEPOT* get() const { return band.get(); }
};

/// Counts deletions.
struct Counted : XDMComposite {
    // Shared by all instances, so a test has to reset it before counting.
    static inline int deleted = 0;
    // Overrides a virtual destructor, so a delete through a base pointer is counted too.
    ~Counted() override { ++deleted; }
};

class CompManager : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no test works on references while
    // a global object is absent.
    void SetUp() override
    {
        ASSERT_NE(Xfn::GetGlobal(), nullptr);
        ASSERT_NE(CC::GetQOVccGlobal(), nullptr);
    }
};

TEST_F(CompManager, ListOrderAndReferenceAdoption)
{
    // With 8 pixels of 0.5 degrees, geo covers 120 to 124 by 36 to 40 and geo2 covers 124 to 128
    // by 40 to 44. They meet in one corner, which makes the union and the hits below easy to tell
    // apart.
    RefBand geo(4326, 120, 40, 0.5), geo2(4326, 124, 44, 0.5), utm(32652, 500000, 4150000, 100);
    XDMCompManager m;
    // The composites live on the stack, so the manager must not delete them.
    m.SetOwnComposites(false);
    XDMComposite a, b, c;
    a.SetBand(1, geo.get());  // only channel 1: its reference is adopted
    b.SetBand(0, geo2.get());
    c.SetBand(0, utm.get());
    // Type 0 is what a manager reports without a reference; after adopting EPSG 4326 it reports 3.
    EXPECT_EQ(m.GetSpatialReference().GetCoordType(), 0);
    double x0, y0, x1, y1;
    EXPECT_FALSE(m.GetUnionExtent(&x0, &y0, &x1, &y1));  // no reference
    ASSERT_TRUE(m.AddXDMComposite(&a));
    EXPECT_EQ(m.GetSpatialReference().GetCoordType(), 3);
    EXPECT_EQ(m.GetSpatialReference().IsSame(&geo.get()->GetSpatialReference()), 1);
    ASSERT_TRUE(m.AddXDMComposite(&b));
    EXPECT_EQ(m.GetAt(0), &b);  // head insertion: B, A
    EXPECT_EQ(m.GetAt(1), &a);
    EXPECT_EQ(m.GetLast(), &a);
    // The left edge comes from a and the top from b, so neither composite alone would give both
    // numbers.
    EXPECT_EQ(m.GetUnionMinX(), 120);
    EXPECT_EQ(m.GetUnionMaxY(), 44);
    EXPECT_FALSE(m.AddXDMComposite(&a));  // already listed
    EXPECT_EQ(m.GetCount(), 2);
    ASSERT_TRUE(m.AddXDMCompositeTail(&c));  // a set reference stays
    EXPECT_EQ(m.GetAt(2), &c);
    EXPECT_EQ(m.GetSpatialReference().IsSame(&geo.get()->GetSpatialReference()), 1);
    EXPECT_FALSE(c.m_nMode != 0);
    // HitTest: strictly inside, list order first; an edge is no hit.
    EXPECT_EQ(m.HitTest(122, 38), &a);
    EXPECT_EQ(m.HitTest(124.5, 40.5), &b);
    EXPECT_EQ(m.HitTest(120, 38), nullptr);
    EXPECT_EQ(m.HitTest(0, 0), nullptr);
    // Swap and move both ways, out of range, in place.
    m.SwapComposites(0, 2);
    EXPECT_EQ(m.GetAt(0), &c);
    EXPECT_EQ(m.GetAt(2), &b);
    // Index 3 is one past the end of three entries, so the swap is ignored.
    m.SwapComposites(0, 3);
    EXPECT_EQ(m.GetAt(0), &c);
    m.MoveComposite(0, 2);  // c a b -> a b c
    EXPECT_EQ(m.GetAt(0), &a);
    EXPECT_EQ(m.GetAt(2), &c);
    m.MoveComposite(2, 0);  // -> c a b
    EXPECT_EQ(m.GetAt(0), &c);
    EXPECT_EQ(m.GetAt(1), &a);
    m.MoveComposite(1, 1);
    EXPECT_EQ(m.GetAt(1), &a);
    EXPECT_EQ(m.GetCount(), 3);
    m.MoveComposite(-1, 0);
    m.MoveComposite(0, 5);
    EXPECT_EQ(m.GetAt(0), &c);
    // Removing every banded composite clears the reference; the next sets it.
    m.RemoveXDMComposite(&c);
    // With c gone the list is a, b, so index 0 is a. The reference was adopted from a, but it
    // stays as long as b still brings a band.
    m.RemoveXDMCompositeAt(0);
    EXPECT_EQ(m.GetSpatialReference().GetCoordType(), 3);
    m.RemoveXDMComposite(&b);
    EXPECT_EQ(m.GetCount(), 0);
    EXPECT_EQ(m.GetSpatialReference().GetCoordType(), 0);
    // An empty union is reported by a marker value and not by zeros, which would be a valid
    // position.
    EXPECT_EQ(m.GetUnionMinX(), NAN_REAL64);
    EXPECT_EQ(m.GetUnionMaxY(), NAN_REAL64);
    // The list holds no banded composite now, so c is free to bring in its UTM reference, which
    // was ignored when it was added before.
    ASSERT_TRUE(m.AddXDMComposite(&c));
    EXPECT_EQ(m.GetSpatialReference().IsSame(&utm.get()->GetSpatialReference()), 1);
    // No banded composite but a reference: (0, 0, 0, 0) and true.
    m.RemoveAll();
    XDMComposite empty;
    m.SetSpatialReference(&geo.get()->GetSpatialReference());
    EXPECT_FALSE(m.AddXDMComposite(nullptr));
    EXPECT_TRUE(m.AddXDMComposite(&empty));
    // Starting from 9 shows that the call writes the zeros itself.
    x0 = y0 = x1 = y1 = 9;
    EXPECT_TRUE(m.GetUnionExtent(&x0, &y0, &x1, &y1));
    EXPECT_EQ(x0, 0);
    EXPECT_EQ(y1, 0);
    EXPECT_FALSE(m.SetCompositeBands(nullptr, 0, geo.get(), nullptr, nullptr));
    EXPECT_FALSE(m.SetCompositeBands(&empty, 0, nullptr, nullptr, nullptr));
    // Mode 0 needs the first band; a band in the second place does not stand in for it.
    EXPECT_FALSE(m.SetCompositeBands(&empty, 0, nullptr, geo.get(), nullptr));
    EXPECT_FALSE(m.SetCompositeBands(&empty, 5, geo.get(), nullptr, nullptr));
    // Mode 1 accepts a gap in the middle, and the mode is stored in the composite.
    EXPECT_TRUE(m.SetCompositeBands(&empty, 1, geo.get(), nullptr, geo2.get()));
    EXPECT_EQ(empty.m_nMode, 1);
    EXPECT_FALSE(m.GetBandExtent(nullptr, &x0, &y0, &x1, &y1));
    // The composites were declared after the manager and go away before it, so the list is emptied
    // while they still exist.
    m.RemoveAll();
}

TEST_F(CompManager, OwnsAndDeletesOnce)
{
    RefBand geo(4326, 120, 40, 0.5);
    XRSFile d1, d2;
    // The bands belong to the RefBand objects, so a dataset that owned its contents would delete
    // them a second time.
    d1.SetOwnsContents(false);
    d2.SetOwnsContents(false);
    RefBand b1(4326, 10, 10, 1), b2(4326, 20, 20, 1);
    d1.AddBand(b1.get());
    d2.AddBand(b2.get());
    Counted::deleted = 0;
    {
        XDMCompManager m;
        // The bands alternate b1, b2, b1, b2, so the entries to be removed for d1 are not
        // neighbours. A loop that skipped an entry after a removal would be easy to miss if they
        // were the last ones, hence the check of the count as well.
        for (int i = 0; i < 4; ++i) {
            auto* c = new Counted;
            c->SetBand(0, i % 2 ? b2.get() : b1.get());
            ASSERT_TRUE(m.AddXDMCompositeTail(c));
        }
        m.RemoveCompositesOfDataset(&d1);
        EXPECT_EQ(Counted::deleted, 2);
        EXPECT_EQ(m.GetCount(), 2);
        EXPECT_EQ(m.GetAt(0)->GetBand(0), b2.get());
        // An index past the end removes and deletes nothing.
        m.RemoveXDMCompositeAt(7);
        EXPECT_EQ(m.GetCount(), 2);
        m.RemoveXDMCompositeAt(0);
        EXPECT_EQ(Counted::deleted, 3);
    }
    // The fourth deletion comes from the manager's destructor at the end of the block.
    EXPECT_EQ(Counted::deleted, 4);
    Counted kept;
    kept.SetBand(0, b1.get());
    {
        XDMCompManager m;
        m.SetOwnComposites(false);
        ASSERT_TRUE(m.AddXDMComposite(&kept));
    }
    // The count is unchanged because the manager did not own its entry; kept itself is destroyed
    // at the end of the test.
    EXPECT_EQ(Counted::deleted, 4);
    // b1 and b2 were declared after the datasets and are destroyed first, so they are taken off
    // the lists before that.
    d1.RemoveAllBands();
    d2.RemoveAllBands();
}

TEST(XDMCompManager, NiceValue)
{
    struct Case { int n, want; };
    // The sign is dropped: -7 gives 5 just as 7 does. The result can lie on either side of the
    // input, as 80 goes up to 100 and 150 goes down to 100. The lowest int has no positive
    // counterpart in an int, so the largest int is expected for it.
    const Case cases[] = {{7, 5}, {73, 50}, {80, 100}, {150, 100}, {-7, 5}, {4, 3}, {0, 1},
                          {2147483647, 2000000000}, {-2147483647 - 1, 2147483647}, {999999999, 1000000000}};
    for (const Case& c : cases)
        EXPECT_EQ(XDMCompManager::NiceValue(c.n), c.want) << c.n;
    // The bound leaves room for one more step, so the loop's own addition cannot overflow. Results
    // are discarded, as the calls alone are the check.
    for (int n = -2147483647; n < 2147483647 - 99999991; n += 99999991)
        (void)XDMCompManager::NiceValue(n);  // UBSan quiet over the range
}

using CompositeTest::Cs2cs;

TEST_F(CompManager, WarpsAgreeWithCs2cs)
{
    // A 500 x 500 band of 100 m pixels in UTM 52N centred at 127E, 37.5N.
    const auto centre = Cs2cs("EPSG:4326", "EPSG:32652", {{37.5, 127.0}});
    ASSERT_EQ(centre.size(), 1u);
    // Half of 500 pixels of 100 m is 25000 m; the upper left corner lies that far west and north
    // of the centre.
    const double ulx = centre[0].first - 25000, uly = centre[0].second + 25000;
    RefBand utm(32652, ulx, uly, 100, 500, 500);
    RefBand geo(4326, 120, 40, 0.5);
    XDMCompManager m;
    m.SetOwnComposites(false);
    // Set before the band is added. Otherwise the manager would adopt the UTM reference of the
    // first band and there would be no warp to test.
    m.SetSpatialReference(&geo.get()->GetSpatialReference());
    XDMComposite c;
    c.SetBand(0, utm.get());
    ASSERT_TRUE(m.AddXDMComposite(&c));
    // Gives the test access to the two warps of channel 0, one for each direction.
    struct Peek : XDMComposite {
        static const MT::XWarp2D& B2O(const XDMComposite& c) { return static_cast<const Peek&>(c).m_BandToOut[0]; }
        static const MT::XWarp2D& O2B(const XDMComposite& c) { return static_cast<const Peek&>(c).m_OutToBand[0]; }
    };
    EXPECT_FALSE(Peek::B2O(c).IsUnchanged());
    // A fixed seed keeps a failure repeatable.
    std::mt19937 rng(32652);
    std::vector<std::pair<double, double>> pts;
    for (int i = 0; i < 1000; ++i)
        pts.emplace_back(ulx + double(rng() % 50000), uly - double(rng() % 50000));
    const auto ll = Cs2cs("EPSG:32652", "EPSG:4326", pts);  // latitude, longitude order
    ASSERT_EQ(ll.size(), pts.size());
    // Size of one 100 m pixel in degrees, so that errors can be counted in pixels. Meridians draw
    // together to the north, hence the cosine: about 0.00113 degrees of longitude against 0.00090
    // of latitude.
    const double pxLon = 100.0 / (111320.0 * std::cos(37.5 * M_PI / 180)), pxLat = 100.0 / 110574.0;
    double worstOut = 0, worstBack = 0;
    for (size_t i = 0; i < pts.size(); ++i) {
        double x = pts[i].first, y = pts[i].second;
        Peek::B2O(c).WarpPoint(x, y);
        worstOut = std::max({worstOut, std::fabs(x - ll[i].second) / pxLon, std::fabs(y - ll[i].first) / pxLat});
        // The way back starts from the cs2cs result and not from the warped x and y, so errors of
        // the two directions cannot cancel each other.
        double bx = ll[i].second, by = ll[i].first;
        Peek::O2B(c).WarpPoint(bx, by);
        worstBack = std::max({worstBack, std::fabs(bx - pts[i].first) / 100, std::fabs(by - pts[i].second) / 100});
    }
    // A tenth of a pixel is 10 m on the ground, well below the half pixel that would move a pixel
    // centre into its neighbour.
    EXPECT_LT(worstOut, 0.1);
    EXPECT_LT(worstBack, 0.1);
    // The extent's two corners are the transformed band corners.
    const auto corners = Cs2cs("EPSG:32652", "EPSG:4326", {{ulx, uly - 50000}, {ulx + 50000, uly}});
    double x0, y0, x1, y1;
    ASSERT_TRUE(m.GetCompositeExtent(&c, &x0, &y0, &x1, &y1));
    // The second number of a cs2cs result is the longitude and belongs to x. The tolerance is far
    // tighter than for the warps, so the corners have to be transformed exactly.
    EXPECT_NEAR(x0, corners[0].second, 1e-9);
    EXPECT_NEAR(y0, corners[0].first, 1e-9);
    EXPECT_NEAR(x1, corners[1].second, 1e-9);
    EXPECT_NEAR(y1, corners[1].first, 1e-9);
    // A band in the output reference, and one without a reference: unchanged.
    RefBand none(0, 0, 8, 1);
    XDMComposite g, n;
    g.SetBand(0, geo.get());
    n.SetBand(0, none.get());
    ASSERT_TRUE(m.AddXDMComposite(&g));
    m.AddXDMComposite(&n);
    EXPECT_TRUE(Peek::B2O(g).IsUnchanged());
    EXPECT_TRUE(Peek::O2B(g).IsUnchanged());
    EXPECT_TRUE(Peek::B2O(n).IsUnchanged());
    // Queries on the UTM band: the pixels under cs2cs's pixel centres.
    std::vector<std::pair<double, double>> centres;
    // Adding 50 m east and 50 m south moves from a pixel's corner to its centre. The steps 23 and
    // 37 spread the samples over columns and rows independently.
    for (int k = 0; k < 20; ++k)
        centres.emplace_back(ulx + 100 * (k * 23 % 500) + 50, uly - 100 * (k * 37 % 500) - 50);
    const auto cll = Cs2cs("EPSG:32652", "EPSG:4326", centres);
    ASSERT_EQ(cll.size(), centres.size());
    for (int k = 0; k < 20; ++k) {
        // The same formulas as for the centres. For k = 1 this is column 23, row 37, index 37 *
        // 500 + 23 = 18523, and 18523 * 7 modulo 256 is 125.
        const int col = k * 23 % 500, row = k * 37 % 500;
        EXPECT_EQ(c.GetValueAt(0, cll[size_t(k)].second, cll[size_t(k)].first), double(uint8_t((row * 500 + col) * 7)))
            << k;
    }
    // Longitude 0, latitude 0 is far off the band, which the marker value reports.
    EXPECT_EQ(c.GetValueAt(0, 0.0, 0.0), MIN_REAL64);
    EXPECT_TRUE(XDMComposite::IsSameReference(geo.get(), geo.get()));
    EXPECT_FALSE(XDMComposite::IsSameReference(geo.get(), utm.get()));
    EXPECT_FALSE(XDMComposite::IsSameReference(geo.get(), nullptr));
    XRSFile empty;
    // Two datasets without bands have no reference to compare, so even the same object does not
    // count as equal to itself.
    EXPECT_FALSE(XDMComposite::IsSameReference(&empty, &empty));
    EXPECT_FALSE(XDMComposite::IsSameReference(static_cast<XRSFile*>(nullptr), &empty));
}

TEST(XDMCompositeQuery, ValuesLevelsAndCuts)
{
    const uint8_t v[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    BandSpec s;
    // The top edge is y = 4, so value 1 lies at the upper left and 13 to 16 form the row between y
    // = 0 and y = 1.
    s.cols = 4, s.rows = 4, s.ulx = 0, s.uly = 4;
    auto band = CompositeTest::MakeBand(s, std::vector<uint8_t>(v, v + 16));
    XDMComposite c;
    c.SetBand(1, band.get());
    // Channel 0 decides the level count, so a band in channel 1 alone gives -1.
    EXPECT_EQ(c.GetLevelCount(), -1);
    c.SetBand(0, band.get());
    EXPECT_GE(c.GetLevelCount(), 0);
    double p[4];
    // Four samples over a length of 4 step by 1, and the end point x = 4, which lies outside the
    // band, is not sampled.
    ASSERT_TRUE(c.GetProfile(0, 0, 0.5, 4, 0.5, p, 4));  // the bottom row, x = 0..3
    EXPECT_EQ(p[0], 13);
    EXPECT_EQ(p[3], 16);
    EXPECT_FALSE(c.GetProfile(0, 0, 0, 4, 0, p, 0));
    EXPECT_EQ(c.GetValueAt(0, 0.5, 3.5), 1);
    // Cutting column -0.5 toward zero would give column 0 and wrongly return 1, so the test for
    // outside has to come before the conversion. The next line does the same for the row.
    EXPECT_EQ(c.GetValueAt(0, -0.5, 3.5), MIN_REAL64);  // half a pixel out
    EXPECT_EQ(c.GetValueAt(0, 0.5, 4.5), MIN_REAL64);
    EXPECT_EQ(c.GetValueAt(2, 0.5, 3.5), MIN_REAL64);
    EXPECT_EQ(c.GetPixelSpan(0, 0, 0, 2, 4), 5);
    int w = -1, h = -1;
    const double xs[3] = {0, 2, 1}, ys[3] = {0, 0, 3};
    c.GetPolygonPixelSize(xs, 3, 0, ys, &w, &h);
    // Columns 0 to 2 and rows spanning 0 to 3 are counted with both ends, which gives 3 and 4.
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 4);
    // Two points enclose no area, and the 3 from the call before must be overwritten.
    c.GetPolygonPixelSize(xs, 2, 0, ys, &w, &h);
    EXPECT_EQ(w, 0);
    // A triangle against a crossing count of its own.
    std::vector<double> out(8 * 8);
    const double tx[3] = {0.2, 3.8, 2.0}, ty[3] = {0.2, 0.2, 3.8};
    ASSERT_TRUE(c.SamplePolygon(0, tx, ty, 3, out.data(), 8, 8, nullptr));
    for (int j = 1; j < 8; ++j)  // row 0 runs along the base edge
        for (int i = 0; i < 8; ++i) {
            // The samples divide the triangle's bounding box, not the band: (3.8 - 0.2) / 8 =
            // 0.45, so i = 1, j = 1 lies at (0.65, 0.65).
            const double step = (3.8 - 0.2) / 8, x = 0.2 + i * step, y = 0.2 + j * step;
            int crossings = 0;
            for (int k = 0; k < 3; ++k) {
                const double ax = tx[k], ay = ty[k], bx = tx[(k + 1) % 3], by = ty[(k + 1) % 3];
                // Even-odd rule with a ray along x. Comparing one end with > on both sides counts
                // a shared corner once, and a horizontal edge fails the first test, so the
                // division by by - ay never sees zero.
                if ((ay > y) != (by > y) && x < ax + (y - ay) * (bx - ax) / (by - ay))
                    ++crossings;
            }
            // The output starts with the top row while j counts from the bottom, so j = 1 is found
            // in row 6.
            const double got = out[size_t(7 - j) * 8 + size_t(i)];
            // For (0.65, 0.65) the row is int(4 - 0.65) = 3 and the column 0, so index 12 and
            // value 13 are expected.
            if (crossings % 2)
                EXPECT_EQ(got, v[size_t(int(4 - y) * 4 + int(x))]) << i << "," << j;
            else
                EXPECT_EQ(got, MIN_REAL64) << i << "," << j;
        }
    // This triangle misses the band completely, and the call reports that as a failure.
    const double fx[3] = {10, 12, 11}, fy[3] = {10, 10, 12};
    EXPECT_FALSE(c.SamplePolygon(0, fx, fy, 3, out.data(), 4, 4, nullptr));
    c.SetCutRange(0, 0, 0);
    double lo, hi;
    c.GetCutRange(0, &lo, &hi);
    // A range of 0 to 0 comes back with a tiny positive upper cut, so its width is not zero. Equal
    // cuts other than 0 are returned as they were set.
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 1.7e-308);
    c.SetCutRange(0, 5, 5);
    c.GetCutRange(0, &lo, &hi);
    EXPECT_EQ(hi, 5);
    EXPECT_EQ(XDMComposite::XInterpolate(0, 2, 10, 20, 1), 15);
    // Equal end points would mean a division by zero; the first value is returned instead.
    EXPECT_EQ(XDMComposite::XInterpolate(3, 3, 10, 20, 1), 10);
    // Window statistics over the visible cells.
    c.SetCutRange(0, 0, 255);
    std::vector<uint8_t> buf(4 * 4 * 4);
    // The statistics below are read after this render and describe its window, y from 2 to 4.
    ASSERT_TRUE(c.RenderRGBA(buf.data(), 4, 4, 0, 2, 4, 4));
    double mn, mx, mean, sd;
    uint64_t hist[256];
    int count = 0;
    c.GetWindowStatistics(0, &mn, &mx, &mean, &sd, hist, &count);
    EXPECT_EQ(count, 12);  // rows 0..2: the window's lower edge lies on row 2's
    EXPECT_EQ(mn, 1);
    EXPECT_EQ(mx, 12);
    // The cells hold 1 to 12, so the mean is 78 / 12 = 6.5.
    EXPECT_DOUBLE_EQ(mean, 6.5);
    EXPECT_NEAR(sd, 3.605551275463989, 1e-12);  // numpy: std(ddof=1) of 1..12
    EXPECT_EQ(hist[12], 1u);
}

TEST(XDMCompositeQuery, LevelOfALargeWindow)
{
    BandSpec s;
    s.cols = s.rows = 4096;
    s.ulx = 0, s.uly = 4096;
    std::vector<uint8_t> px(size_t(4096) * 4096, 7);
    auto band = std::make_unique<XDMBandEPOT>();
    const std::vector<uint8_t> bytes = RasterTest::RawStoreBytes(0, px, 4096, 4096, UINT08, 256, 4);
    ASSERT_FALSE(bytes.empty());
    ASSERT_TRUE(band->OpenBuffer(RasterTest::NewCopy(bytes), int64_t(bytes.size()), 4096, 4096, UINT08, 256, 256, 4, 0));
    band->SetUpperLeft(0, 4096);
    band->SetPixelSize(1, 1);
    XDMComposite c;
    c.SetBand(0, band.get());
    // 4096 units on 512 pixels is a factor of 8 = 2^3, hence level 3.
    EXPECT_EQ(c.GetLevelForView(512, 512, 0, 0, 4096, 4096, false, 0, 0), 3);
    // With 1024 in the last two arguments the level follows 4096 / 1024 = 4 = 2^2 and no longer
    // the 512 pixels of the view.
    EXPECT_EQ(c.GetLevelForView(512, 512, 0, 0, 4096, 4096, false, 1024, 1024), 2);
    // Past +180 with wrap the window shifts by a turn (off this band: -1).
    EXPECT_EQ(c.GetLevelForView(512, 512, 360, 0, 4456, 4096, true, 0, 0), 3);
    // The band ends at x = 4096, so this window does not touch it and there is no level to choose.
    EXPECT_EQ(c.GetLevelForView(512, 512, 5000, 0, 6000, 4096, false, 0, 0), -1);
    HDC screen = Platform::CreateCompatibleDC(nullptr);
    XBackBuffer bb(kBackBufferDIB);
    ASSERT_TRUE(bb.Create(screen, kBackBufferDIB));
    ASSERT_TRUE(bb.Resize(screen, 512, 512));
    // 512 pixels of 8 units around 2048 cover 0 to 4096, the same view as in the first check, so
    // the same level is expected.
    bb.SetCenter(2048, 2048);
    bb.SetResolution(8, 8);
    EXPECT_EQ(c.GetLevelForBackBuffer(&bb, 0, 0, 4096, 4096), 3);
    Platform::DeleteDC(screen);
}

TEST(XDMCompositeQuery, CopyRendersTheSameBytes)
{
    BandSpec s;
    s.cols = 40, s.rows = 30, s.uly = 30;
    CompositeTest::TestBand a = CompositeTest::MakeTestBand(s);
    // The second band differs in data type and seed, so mixing up the channels in a copy would
    // change the picture.
    s.type = UINT16, s.seed = 4;
    CompositeTest::TestBand b = CompositeTest::MakeTestBand(s);
    for (int mode : {0, 1})
        for (bool warped : {false, true}) {
            SCOPED_TRACE(mode * 2 + warped);
            XDMComposite src;
            src.m_nMode = mode;
            // Mode 1 gets bands in channels 0 and 2 with a gap at 1, so a copy has to keep each
            // band in its own channel.
            src.SetBand(0, a.band.get());
            if (mode == 1)
                src.SetBand(2, b.band.get());
            for (int k : {0, 2}) {
                src.SetWindowStatistics(k, 1);
                src.SetStretchType(k, 3);
            }
            src.SetContrast(30);
            src.SetOpacity(180);
            if (warped) {
                MT::XWarp2D w;
                w.m_eMethod = eWarpMethod::Affine;
                // An identity with a shift by half a unit in x and a quarter in y: enough to
                // change which pixels are sampled if the copy lost its warp.
                w.m_c[0] = 1, w.m_c[2] = 0.5, w.m_d[1] = 1, w.m_d[2] = -0.25;
                src.SetOutToBandWarp(0, w);
                src.SetOutToBandWarp(2, w);
            }
            // Both buffers start with equal bytes, so a byte that neither render touches cannot
            // make them differ.
            std::vector<uint8_t> one(size_t(50) * 40 * 4, 3), two(one);
            // The window reaches past the 40 by 30 band on all four sides, so pixels outside the
            // band are compared as well.
            ASSERT_TRUE(src.RenderRGBA(one.data(), 50, 40, -2, -1, 41, 31));
            XDMComposite copy;
            copy.SetMinLevel(-1);
            copy.m_bColorKey = true;
            copy.CopyFrom(src);
            copy.CopyFrom(copy);  // itself: nothing
            EXPECT_TRUE(copy.m_bColorKey);  // not taken over
            // Rendered after the copy onto itself, so bands or settings lost in that step would
            // show in the bytes.
            ASSERT_TRUE(copy.RenderRGBA(two.data(), 50, 40, -2, -1, 41, 31));
            EXPECT_EQ(one, two);
        }
}

TEST(XDMCompositeThreadsTest, QueriesAndCopiesRaceARender)
{
    BandSpec s;
    s.cols = 64, s.rows = 48, s.uly = 48;
    CompositeTest::TestBand a = CompositeTest::MakeTestBand(s);
    XDMComposite c;
    c.SetBand(0, a.band.get());
    c.SetWindowStatistics(0, 1);
    // Written by the render thread and polled by this one, so it has to be atomic.
    std::atomic<bool> stop{false};
    std::thread renderer([&] {
        std::vector<uint8_t> buf(size_t(80) * 60 * 4);
        // The left edge moves through -2, -1 and 0, so the window changes between renders while
        // the other thread queries it.
        for (int i = 0; i < 40; ++i)
            EXPECT_TRUE(c.RenderRGBA(buf.data(), 80, 60, -2 + i % 3, -1, 60, 45));
        stop = true;
    });
    XDMComposite copy;
    // Runs as long as the renderer does, so the number of passes varies. The queried values depend
    // on timing and are not checked; what counts is that the calls can overlap with a render.
    while (!stop) {
        double mn, mx, mean, sd;
        uint64_t hist[256];
        int n;
        c.GetWindowStatistics(0, &mn, &mx, &mean, &sd, hist, &n);
        (void)c.GetLevelForView(80, 60, 0, 0, 64, 48, false, 0, 0);
        // The copy is used by this thread alone. The source is read while it is being rendered,
        // and that is the overlap under test.
        copy.CopyFrom(c);
        std::this_thread::yield();
    }
    // The lambda holds references to locals of this test, so the thread must end before they go
    // away; destroying a thread that was not joined would also end the program.
    renderer.join();
}

}  // namespace
}  // namespace Veltrane::QOV::RS
