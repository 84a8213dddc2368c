/*
 * Checks XTessellatePolygon, which cuts an outline into triangles given as vertex indices, in its
 * several input and output forms. Most checks do not fix a particular triangulation: the areas
 * must add up to that of the outline, and the triangles must pass ExpectInside. Expected areas are
 * worked by hand for small outlines and come from a reference run for random stars. Further cases
 * cover a self-crossing outline, a repeated closing vertex, tiny input and calls from several
 * threads at once. A failed call must keep earlier output, while a successful one replaces it.
 */
#include "drawing/cg/XTessellate.h"

#include "drawing/cg/XGeometry.h"
#include "tests/drawing/cg/CgReference.h"

#include <GL/glu.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace Veltrane::QOV::CG {
namespace {

using Outline = std::vector<XVertex3<double>>;

Outline Make(std::initializer_list<std::pair<double, double>> xy)
{
    Outline v;
    for (const auto& p : xy)
        v.push_back({p.first, p.second, 0});
    return v;
}

// The absolute value drops the winding, so clockwise and counter-clockwise triangles both add to a
// sum. The indices are used unchecked and must be valid.
double TriangleArea2D(const Outline& v, const tagXTriangle& t)
{
    return std::abs(XCrossProduct2D(v[t.p1], v[t.p2], v[t.p3])) * 0.5;
}

// Every index names a vertex; every centroid lies inside the outline.
void ExpectInside(const Outline& v, const XArray<tagXTriangle>& tris)
{
    const int n = static_cast<int>(v.size());
    for (int j = 0; j < tris.GetSize(); ++j) {
        const tagXTriangle& t = tris[j];
        // The indices are checked before the centroid reads v. ASSERT_TRUE leaves only this
        // function, so the calling test goes on.
        for (const int k : {t.p1, t.p2, t.p3})
            ASSERT_TRUE(k >= 0 && k < n) << k;
        const XVertex3<double> c((v[t.p1].x + v[t.p2].x + v[t.p3].x) / 3, (v[t.p1].y + v[t.p2].y + v[t.p3].y) / 3, 0);
        // Catches a triangle laid across a notch of a concave outline, which an area sum alone
        // could miss if an error elsewhere cancelled it.
        EXPECT_TRUE(XPointInPolygonCrossing(c, v.data(), n)) << "centroid of triangle " << j;
    }
}

std::vector<int> Indices(const XArray<tagXTriangle>& tris)
{
    std::vector<int> out;
    for (int j = 0; j < tris.GetSize(); ++j)
        out.insert(out.end(), {tris[j].p1, tris[j].p2, tris[j].p3});
    return out;
}

TEST(XTessellatePolygon, QuadAndConcaveOutlines)
{
    struct Case {
        const char* label;
        Outline v;
        double area;
    };
    // Areas follow from the shoelace formula. For the convex quad the nonzero terms are 4 * 3 - 5
    // * 0 = 12 and 5 * 2 - (-1) * 3 = 13, and half of 25 is 12.5.
    const Case cases[] = {
        {"convex quad", Make({{0, 0}, {4, 0}, {5, 3}, {-1, 2}}), 12.5},
        {"concave L", Make({{0, 0}, {4, 0}, {4, 1}, {1, 1}, {1, 4}, {0, 4}}), 7},
        {"concave arrow", Make({{0, 0}, {3, 1}, {6, 0}, {3, 5}}), 12},
        {"clockwise comb", Make({{0, 0}, {0, 3}, {1, 3}, {1, 1}, {2, 1}, {2, 3}, {3, 3}, {3, 0}}), 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const int n = static_cast<int>(c.v.size());
        XArray<tagXTriangle> tris;
        // Success must clear old text, so the string starts non-empty.
        XString err("stale");
        ASSERT_TRUE(XTessellatePolygon(c.v.data(), n, tris, err));
        EXPECT_TRUE(err.IsEmpty());
        // A simple outline with n vertices splits into n - 2 triangles, so the 8-vertex comb gives
        // 6.
        ASSERT_EQ(tris.GetSize(), n - 2);
        double sum = 0;
        for (int j = 0; j < tris.GetSize(); ++j)
            sum += TriangleArea2D(c.v, tris[j]);
        EXPECT_NEAR(sum, c.area, 1e-12);
        ExpectInside(c.v, tris);
        const auto idx = Indices(tris);
        EXPECT_EQ(std::set<int>(idx.begin(), idx.end()).size(), static_cast<size_t>(n));

        // The other three forms give the same triangles.
        std::vector<double> xs, ys;
        XArray<XVertex3<double>*> ptrs;
        // The pointer form takes non-const vertices, so it works on a copy. The copy must not be
        // resized while ptrs holds addresses into it.
        Outline copy = c.v;
        for (auto& p : copy) {
            xs.push_back(p.x);
            ys.push_back(p.y);
            ptrs.Add(&p);
        }
        XArray<tagXTriangle> t1, t4;
        // Starts at -1 so that the 0 expected on success has to be written by the call.
        int code = -1;
        ASSERT_TRUE(XTessellatePolygon(xs.data(), ys.data(), n, t1, code));
        EXPECT_EQ(code, 0);
        EXPECT_EQ(Indices(t1), idx);
        // This form hands back a block that the caller owns. It is released with ::operator delete
        // once its indices have been copied out.
        tagXTriangle* heap = nullptr;
        int count = -1;
        ASSERT_TRUE(XTessellatePolygon(c.v.data(), n, heap, count, code));
        ASSERT_EQ(count, n - 2);
        std::vector<int> heapIdx;
        for (int j = 0; j < count; ++j)
            heapIdx.insert(heapIdx.end(), {heap[j].p1, heap[j].p2, heap[j].p3});
        ::operator delete(heap);
        EXPECT_EQ(heapIdx, idx);
        ASSERT_TRUE(XTessellatePolygon(ptrs, t4, err));
        EXPECT_EQ(Indices(t4), idx);
    }
}

TEST(XTessellatePolygon, FigureEightFailsAndKeepsOutput)
{
    // The edges (0, 0)-(2, 2) and (2, 0)-(0, 2) cross at (1, 1), which is not an input vertex. GLU
    // would need a combine callback to create it, and reports error 100156 without one.
    const Outline eight = Make({{0, 0}, {2, 2}, {2, 0}, {0, 2}});
    XArray<tagXTriangle> tris;
    // A recognisable triangle that must survive the failures below.
    tris.Add({7, 8, 9, 1, 2, 3});
    XString err;
    EXPECT_FALSE(XTessellatePolygon(eight.data(), 4, tris, err));
    EXPECT_STREQ(err.c_str(), reinterpret_cast<const char*>(gluErrorString(GLU_TESS_NEED_COMBINE_CALLBACK)));
    EXPECT_FALSE(err.IsEmpty());
    ASSERT_EQ(tris.GetSize(), 1);
    EXPECT_EQ(tris[0].p1, 7);
    EXPECT_EQ(tris[0].r, 3);

    std::vector<double> xs{0, 2, 2, 0}, ys{0, 2, 0, 2};
    int code = 0;
    EXPECT_FALSE(XTessellatePolygon(xs.data(), ys.data(), 4, tris, code));
    EXPECT_EQ(code, 100156);
    EXPECT_EQ(tris.GetSize(), 1);
    // The pointer starts as a non-null marker aimed at a local int, so it must not be freed here.
    // The count of 42 must also outlast the failure.
    tagXTriangle* heap = reinterpret_cast<tagXTriangle*>(&code);
    int count = 42;
    EXPECT_FALSE(XTessellatePolygon(eight.data(), 4, heap, count, code));
    EXPECT_EQ(code, 100156);
    EXPECT_EQ(count, 42);
    // A good call afterwards clears the error text.
    const Outline quad = Make({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
    EXPECT_TRUE(XTessellatePolygon(quad.data(), 4, tris, err));
    EXPECT_TRUE(err.IsEmpty());
}

TEST(XTessellatePolygon, RepeatedClosingVertexAndTinyInput)
{
    // The last vertex repeats the first, leaving 5 distinct ones and so 5 - 2 = 3 triangles. The
    // shoelace terms 6 + 7 + 2 give the area 15 / 2 = 7.5.
    const Outline closed = Make({{0, 0}, {3, 0}, {3, 2}, {1, 3}, {0, 2}, {0, 0}});
    XArray<tagXTriangle> tris;
    XString err;
    ASSERT_TRUE(XTessellatePolygon(closed.data(), 6, tris, err));
    EXPECT_EQ(tris.GetSize(), 3);
    for (const int k : Indices(tris))
        EXPECT_LT(k, 5) << "the closing vertex is reported by its first occurrence";
    double sum = 0;
    for (int j = 0; j < tris.GetSize(); ++j)
        sum += TriangleArea2D(closed, tris[j]);
    EXPECT_NEAR(sum, 7.5, 1e-12);
    // Fewer than 3 vertices is not an error: the call succeeds and empties the array, here
    // dropping the 3 triangles from before.
    for (int n : {0, 1, 2}) {
        EXPECT_TRUE(XTessellatePolygon(closed.data(), n, tris, err)) << n;
        EXPECT_EQ(tris.GetSize(), 0);
    }
    EXPECT_TRUE(XTessellatePolygon(static_cast<const XVertex3<double>*>(nullptr), 5, tris, err));
    EXPECT_EQ(tris.GetSize(), 0);
}

Outline RandomStar(int n, std::mt19937_64& rng)
{
    std::uniform_real_distribution<double> u(0, 1);
    std::vector<double> angles(static_cast<size_t>(n));
    for (auto& a : angles)
        a = u(rng) * 2 * M_PI;
    // Joining the points in order of angle keeps the outline from crossing itself as long as no
    // gap between neighbours reaches half a turn.
    std::sort(angles.begin(), angles.end());
    Outline v;
    for (const double a : angles) {
        // A radius between 0.2 and 1 gives deep notches while keeping vertices away from the
        // centre at (10, -5).
        const double r = 0.2 + 0.8 * u(rng);
        v.push_back({10 + r * std::cos(a), -5 + r * std::sin(a), 0});
    }
    return v;
}

TEST(XTessellatePolygon, StarOutlinesMatchShapelyArea)
{
    std::mt19937_64 rng(31);
    std::vector<Outline> stars;
    for (const int n : {3, 5, 17, 64, 250, 1000, 777})
        stars.push_back(RandomStar(n, rng));
    std::string input;
    for (const auto& s : stars) {
        // Each outline is sent as a header with its vertex count, followed by one coordinate pair
        // per line.
        input += "P " + std::to_string(s.size()) + "\n";
        for (const auto& p : s)
            input += test::Exact(p.x) + " " + test::Exact(p.y) + "\n";
    }
    bool ok = false;
    const auto lines = test::RunReference("area", input, ok);
    ASSERT_TRUE(ok);
    // Areas are matched to outlines by position, so a missing or extra line would shift the
    // comparison.
    ASSERT_EQ(lines.size(), stars.size());
    for (size_t i = 0; i < stars.size(); ++i) {
        SCOPED_TRACE(testing::Message() << stars[i].size() << " vertices");
        XArray<tagXTriangle> tris;
        XString err;
        ASSERT_TRUE(XTessellatePolygon(stars[i].data(), static_cast<int>(stars[i].size()), tris, err)) << err.c_str();
        double sum = 0;
        for (int j = 0; j < tris.GetSize(); ++j)
            sum += XTriangleArea(stars[i][tris[j].p1], stars[i][tris[j].p2], stars[i][tris[j].p3]);
        const double shapely = std::stod(lines[i]);
        // The tolerance scales with the area, which differs from star to star.
        EXPECT_NEAR(sum, shapely, 1e-9 * shapely);
        ExpectInside(stars[i], tris);
    }
}

TEST(XTessellatePolygon, ConcurrentCallsAgree)
{
    std::mt19937_64 rng(77);
    std::vector<Outline> stars;
    for (int i = 0; i < 8; ++i)
        stars.push_back(RandomStar(200 + 50 * i, rng));
    // Reference results are computed on one thread first. An assertion that fails here returns
    // before any thread exists that would need joining.
    std::vector<std::vector<int>> expected;
    for (const auto& s : stars) {
        XArray<tagXTriangle> tris;
        XString err;
        ASSERT_TRUE(XTessellatePolygon(s.data(), static_cast<int>(s.size()), tris, err));
        expected.push_back(Indices(tris));
    }
    // Each thread increments only its own element and the vector is not resized, so no lock is
    // needed; the values are read after the joins.
    std::vector<int> mismatches(8, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // The thread number is captured by value because the loop changes t while earlier threads
        // run.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                // Threads start on different outlines and step through all 8, so 20 rounds bring
                // each thread to every outline at least twice.
                const Outline& s = stars[(t + round) % 8];
                XArray<tagXTriangle> tris;
                XString err;
                if (!XTessellatePolygon(s.data(), static_cast<int>(s.size()), tris, err) ||
                    Indices(tris) != expected[(t + round) % 8])
                    ++mismatches[t];
            }
        });
    }
    for (auto& th : threads)
        th.join();
    for (int t = 0; t < 8; ++t)
        EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace Veltrane::QOV::CG
