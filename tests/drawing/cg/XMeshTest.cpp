/*
 * Checks the mesh helpers for boundary vertices, unique edges and vertex normals, first on small
 * hand-worked meshes and then on a triangulation of 800 random points. The local helpers load
 * triangle lists into the array type under test and turn results into standard containers that can
 * be compared whole. Some output arrays hold a marker beforehand, so that a call which appends, or
 * which writes before refusing its input, shows up. The last test takes both its triangles and its
 * expected hull from test::RunReference, so it fails if that run does.
 */
#include "drawing/cg/XMesh.h"

#include "foundation/XThread.h"
#include "tests/drawing/cg/CgReference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

namespace Veltrane::QOV::CG {
namespace {

// Replaces the contents, so one array can serve several cases in a row.
XArray<tagXTriangle>& Fill(XArray<tagXTriangle>& a, std::initializer_list<std::array<int, 3>> tris)
{
    a.RemoveAll();
    for (const auto& t : tris)
        a.Add({t[0], t[1], t[2], 0, 0, 0});
    return a;
}

std::set<unsigned int> Boundary(const XArray<tagXTriangle>& tris)
{
    XArray<unsigned int> out;
    // The marker would turn up in the returned set if XMeshBoundaryVertices appended to the array
    // instead of replacing it.
    out.Add(999);
    XMeshBoundaryVertices(tris, out);
    std::set<unsigned int> s(out.GetData(), out.GetData() + out.GetSize());
    EXPECT_EQ(s.size(), static_cast<size_t>(out.GetSize())) << "each vertex once";
    return s;
}

// Order and direction are kept, so comparisons with this list also pin the order in which edges
// are found.
std::vector<std::pair<int, int>> Edges(const XArray<XVertex2<int>>& e)
{
    std::vector<std::pair<int, int>> out;
    for (int i = 0; i < e.GetSize(); ++i)
        out.push_back({e[i].x, e[i].y});
    return out;
}

TEST(XMeshUtilities, PartCases)
{
    XArray<tagXTriangle> tris;
    XArray<XVertex2<int>> edges;
    Fill(tris, {{0, 1, 2}});
    EXPECT_EQ(Boundary(tris), (std::set<unsigned int>{0, 1, 2}));
    ASSERT_TRUE(XMeshUniqueEdges(3, tris, edges));
    EXPECT_EQ(Edges(edges), (std::vector<std::pair<int, int>>{{0, 1}, {1, 2}, {2, 0}}));

    Fill(tris, {{0, 1, 2}, {0, 2, 3}});
    EXPECT_EQ(Boundary(tris), (std::set<unsigned int>{0, 1, 2, 3}));
    ASSERT_TRUE(XMeshUniqueEdges(4, tris, edges));
    // Triangle {0, 2, 3} starts with side 0-2, already listed as {2, 0}, so it adds just {2, 3}
    // and {3, 0}.
    EXPECT_EQ(Edges(edges), (std::vector<std::pair<int, int>>{{0, 1}, {1, 2}, {2, 0}, {2, 3}, {3, 0}}));

    // A closed tetrahedron: its 4 * 3 = 12 sides pair up into 6 edges, and with no side used only
    // once there is no boundary.
    Fill(tris, {{0, 1, 2}, {0, 3, 1}, {1, 3, 2}, {0, 2, 3}});
    EXPECT_TRUE(Boundary(tris).empty());
    ASSERT_TRUE(XMeshUniqueEdges(4, tris, edges));
    EXPECT_EQ(edges.GetSize(), 6);

    // Regression: indices outside 0..n-1 wrote outside the bit matrix.
    Fill(tris, {{0, 1, 2}, {0, 1, 7}, {-1, 0, 1}});
    // With n = 3, vertices 7 and -1 are out of range. The one valid side of the extra triangles,
    // 0-1, is already listed, so the count stays at 3.
    ASSERT_TRUE(XMeshUniqueEdges(3, tris, edges));
    EXPECT_EQ(edges.GetSize(), 3);
    // Regression: n * n overflowed 32 bits.
    edges.RemoveAll();
    edges.Add({5, 6});
    // 46341 * 46341 = 2147488281 is above INT_MAX (2147483647), while 46340 * 46340 = 2147395600
    // still fits. Refused counts must leave the {5, 6} entry in place.
    EXPECT_FALSE(XMeshUniqueEdges(46341, tris, edges));
    EXPECT_FALSE(XMeshUniqueEdges(-1, tris, edges));
    ASSERT_EQ(edges.GetSize(), 1);
    EXPECT_EQ(edges[0].x, 5);
    EXPECT_TRUE(XMeshUniqueEdges(46340, tris, edges));
}

// Collects progress reports in the order they arrive. The tests pass it by pointer and do not
// start it, so Process has nothing to do.
class ProgressRecorder : public XThread {
public:
    void Process() override {}
    void OnMessagePercent(int nPercent) override { seen.push_back(nPercent); }
    std::vector<int> seen;
};

TEST(XMeshUtilities, VertexNormals)
{
    // A flat counter-clockwise mesh in z = 0, plus an unused vertex 4.
    XArray<XVertex3<double>> points, normals;
    for (const auto& p : {XVertex3<double>(0, 0, 0), XVertex3<double>(1, 0, 0), XVertex3<double>(1, 1, 0),
                          XVertex3<double>(0, 1, 0), XVertex3<double>(5, 5, 5)})
        points.Add(p);
    XArray<tagXTriangle> tris;
    Fill(tris, {{0, 1, 2}, {0, 2, 3}, {-1, 0, 1}, {0, 1, 9}});
    ProgressRecorder progress;
    XMeshVertexNormals(points, normals, tris, &progress);
    ASSERT_EQ(normals.GetSize(), 5);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(normals[i], XVertex3<double>(0, 0, 1)) << i;
    EXPECT_EQ(normals[4], XVertex3<double>(0, 0, 0));
    // The values fit index * 100 / (count - 1): with 4 triangles, index 1 gives 100 / 3 = 33. The
    // last two triangles name vertices -1 and 9 and are skipped without a report, so 66 and 100
    // are absent.
    EXPECT_EQ(progress.seen, (std::vector<int>{0, 33}));

    // Renormalised after every face: later faces weigh more.
    XArray<XVertex3<double>> p2, n2;
    for (const auto& p : {XVertex3<double>(0, 0, 0), XVertex3<double>(1, 0, 0), XVertex3<double>(0, 1, 0),
                          XVertex3<double>(0, 0, 1), XVertex3<double>(0, -1, 0)})
        p2.Add(p);
    Fill(tris, {{0, 1, 2}, {0, 3, 1}, {0, 4, 3}});
    XMeshVertexNormals(p2, n2, tris, nullptr);
    // Vertex 0: (0,0,1) -> + (0,1,0) -> normalise -> + (-1,0,0) -> normalise.
    const double s = 1 / std::sqrt(2.0);
    // The second normalisation leaves (0, s, s), so the third face enters at full weight and the
    // result is about (-0.707, 0.5, 0.5). Normalising once at the end would give 0.577 for each
    // magnitude.
    XVertex3<double> want(-1, s, s);
    want.Normalize();
    EXPECT_NEAR(n2[0].x, want.x, 1e-15);
    EXPECT_NEAR(n2[0].y, want.y, 1e-15);
    EXPECT_NEAR(n2[0].z, want.z, 1e-15);

    // One triangle: progress is complete, not a division by zero.
    progress.seen.clear();
    Fill(tris, {{0, 1, 2}});
    XMeshVertexNormals(points, normals, tris, &progress);
    EXPECT_EQ(progress.seen, std::vector<int>{100});
    // Missing arrays do nothing.
    XMeshVertexNormals(nullptr, normals.GetData(), tris.GetData(), 1, 5, nullptr);
}

TEST(XMeshUtilities, ScipyMeshBoundaryIsTheConvexHull)
{
    std::mt19937_64 rng(123);
    std::uniform_real_distribution<double> u(-50, 50);
    std::string input;
    const int n = 800;
    for (int i = 0; i < n; ++i)
        input += test::Exact(u(rng)) + " " + test::Exact(u(rng)) + "\n";
    bool ok = false;
    const auto lines = test::RunReference("delaunay", input, ok);
    ASSERT_TRUE(ok);
    XArray<tagXTriangle> tris;
    std::set<unsigned int> hull;
    std::set<std::pair<int, int>> distinct;
    for (const auto& line : lines) {
        int a, b, c, n0, n1, n2, v;
        // A T line must yield all six numbers to be accepted; the last three are parsed for that
        // check and not used.
        if (std::sscanf(line.c_str(), "T %d %d %d %d %d %d", &a, &b, &c, &n0, &n1, &n2) == 6) {
            tris.Add({a, b, c, 0, 0, 0});
            // Sides are stored smaller index first, so two triangles that share an edge add it
            // once.
            for (const auto& e : {std::pair{a, b}, std::pair{b, c}, std::pair{c, a}})
                distinct.insert({std::min(e.first, e.second), std::max(e.first, e.second)});
        } else if (std::sscanf(line.c_str(), "H %d", &v) == 1) {
            hull.insert(static_cast<unsigned int>(v));
        }
    }
    // Guards against passing on empty or unparsed output: a full triangulation of 800 points with
    // h of them on the hull has 2 * 800 - 2 - h triangles.
    ASSERT_GT(tris.GetSize(), 1000);
    EXPECT_EQ(Boundary(tris), hull);
    XArray<XVertex2<int>> edges;
    ASSERT_TRUE(XMeshUniqueEdges(n, tris, edges));
    std::set<std::pair<int, int>> ours;
    for (int i = 0; i < edges.GetSize(); ++i)
        ours.insert({std::min(edges[i].x, edges[i].y), std::max(edges[i].x, edges[i].y)});
    // An edge reported in both directions would merge into one entry of the set, and the sizes
    // would differ.
    EXPECT_EQ(static_cast<size_t>(edges.GetSize()), ours.size());
    EXPECT_EQ(ours, distinct);
}

}  // namespace
}  // namespace Veltrane::QOV::CG
