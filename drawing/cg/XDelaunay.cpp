/*
 * Triangulates planar points by sweeping them in ascending x and inserting them one at a time into
 * a mesh that starts as one huge triangle. Triangles whose circumcircle holds the new point are
 * removed, and the rim of the hole is joined to that point. During the sweep, triangles name their
 * corners by sorted position; the sort index turns these into the caller's indices at the end. The
 * constrained form runs the same sweep first, then cuts out what a forced edge crosses and sweeps
 * again over the points on both sides of it.
 */
#include "drawing/cg/XDelaunay.h"

#include "drawing/cg/XGeometry.h"
#include "foundation/XMap.h"
#include "foundation/XThread.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

namespace Veltrane::QOV::CG {

namespace {

// The super-triangle reaches this many times the larger span of the points
// beyond their centre, so that its vertices stay outside every circle.
constexpr double kSuperTriangleFactor = 200.0;

template <class T>
int CompareX(const XVertex3<T>& a, const XVertex3<T>& b) noexcept
{
    return a.x > b.x ? 1 : (a.x < b.x ? -1 : 0);
}

// Takes the quick route through std::sort when the x values all differ, and inserts one by one
// when two tie or one is NaN. Triangulate relies on the ascending order to retire triangles early.
template <class T>
bool SortIndexByX(const XVertex3<T>* points, int n, XArray<int>& index)
{
    index.RemoveAll();
    if (n < 1 || !points)
        return false;
    // When all x differ, any sort gives the order of the sorted insertion;
    // equal x (NaN compares equal to everything) need the insertion itself.
    bool distinct = std::none_of(points, points + n, [](const XVertex3<T>& v) { return std::isnan(v.x); });
    std::vector<int> order;
    // NaN must not reach std::sort, whose comparison has to be a strict weak ordering.
    if (distinct) {
        order.resize(static_cast<size_t>(n));
        std::iota(order.begin(), order.end(), 0);
        std::sort(order.begin(), order.end(), [points](int a, int b) { return points[a].x < points[b].x; });
        // Equal x values are neighbours after the sort, so one pass over adjacent pairs finds any
        // tie.
        for (int k = 1; k < n && distinct; ++k)
            distinct = points[order[k - 1]].x != points[order[k]].x;
    }
    if (distinct) {
        if (!index.SetSize(n))
            return false;
        std::copy(order.begin(), order.end(), index.GetData());
        return true;
    }
    XArraySort<XVertex3<T>> sorted(&CompareX<T>);
    for (int i = 0; i < n; ++i) {
        // The position found in sorted is used for index too, which keeps both arrays parallel.
        // With x = 5, 3, 5 the positions are 0, 0, 1 and index grows as [0], [1, 0], [1, 2, 0].
        const int pos = sorted.AddBeforeEqual(points[i]);
        index.InsertAt(pos, i);
    }
    // An insertion that did not take place leaves a size other than n, so it is caught here once
    // instead of at each step.
    if (sorted.GetSize() != n || index.GetSize() != n) {
        index.RemoveAll();
        return false;
    }
    return true;
}

bool AllEqual(double a, double b, double c) noexcept
{
    return a == b && b == c;
}

// One run of the sweep; coordinates are read as T and worked in double.
template <class T>
bool Triangulate(const XVertex3<T>* points, int n, XArray<tagXTriangle>& triangles, XThread* pThread)
{
    XArray<int> index;
    if (!SortIndexByX(points, n, index))
        return false;
    // Worked out in 64 bits because 4n passes the int range from n = 536870912 on.
    const int64_t capacity64 = 4 * static_cast<int64_t>(n);
    if (capacity64 > INT32_MAX)
        return false;
    const int capacity = static_cast<int>(capacity64);
    XArray<bool> complete;
    if (!complete.SetSize(capacity) || !triangles.SetSize(capacity))
        return false;

    // Coordinates by sorted position, the super-triangle at n, n+1, n+2.
    std::vector<XVertex2<double>> c(static_cast<size_t>(n) + 3);
    for (int k = 0; k < n; ++k)
        c[k] = {static_cast<double>(points[index[k]].x), static_cast<double>(points[index[k]].y)};
    double xmin = c[0].x, xmax = c[0].x, ymin = c[0].y, ymax = c[0].y;
    for (int k = 1; k < n; ++k) {
        xmin = std::min(xmin, c[k].x);
        xmax = std::max(xmax, c[k].x);
        ymin = std::min(ymin, c[k].y);
        ymax = std::max(ymax, c[k].y);
    }
    // Coincident points, or a single one, give dmax = 0. The super-triangle then shrinks to a
    // point, XCircumCircle rejects it, and the run returns true with no triangles.
    const double dmax = std::max(xmax - xmin, ymax - ymin);
    const double xmid = (xmax + xmin) * 0.5, ymid = (ymax + ymin) * 0.5;
    // Points spanning 0..10 in x and 0..4 in y give dmax = 10 and the middle (5, 2), hence the
    // vertices (-1995, -8), (2005, -8) and (5, 2002).
    c[n] = {xmid - kSuperTriangleFactor * dmax, ymid - dmax};
    c[n + 1] = {xmid + kSuperTriangleFactor * dmax, ymid - dmax};
    c[n + 2] = {xmid, ymid + kSuperTriangleFactor * dmax};

    // Both arrays have their full size by now and do not grow during the sweep, so these raw
    // pointers hold until the resize after it.
    tagXTriangle* tri = triangles.GetData();
    bool* done = complete.GetData();
    // Bit j is set while slot j holds a triangle that is not complete, so
    // the walk skips finished triangles 64 at a time in the same slot order.
    std::vector<uint64_t> active((static_cast<size_t>(capacity) + 63) / 64, 0);
    // Slot 70, for example, is bit 6 of word 1.
    auto setActive = [&](int j, bool on) {
        const uint64_t bit = uint64_t(1) << (j & 63);
        active[static_cast<size_t>(j) >> 6] = on ? (active[static_cast<size_t>(j) >> 6] | bit)
                                                 : (active[static_cast<size_t>(j) >> 6] & ~bit);
    };
    // Finds the first active slot at or after j. INT32_MAX means there is none and ends the walk
    // through its j < count test; zero words are skipped because __builtin_ctzll is undefined for
    // 0.
    auto nextActive = [&](int j) {
        size_t w = static_cast<size_t>(j) >> 6;
        uint64_t bits = w < active.size() ? active[w] & (~uint64_t(0) << (j & 63)) : 0;
        while (bits == 0) {
            if (++w >= active.size())
                return INT32_MAX;
            bits = active[w];
        }
        return static_cast<int>(w * 64 + static_cast<size_t>(__builtin_ctzll(bits)));
    };
    int count = 0;
    tri[0] = {n, n + 1, n + 2, 0, 0, 0};
    done[0] = false;
    if (XCircumCircle(c[n].x, c[n].y, c[n + 1].x, c[n + 1].y, c[n + 2].x, c[n + 2].y, tri[0].xc, tri[0].yc, tri[0].r)) {
        count = 1;
        setActive(0, true);
    }

    std::vector<XVertex2<int>> edges;
    edges.reserve(64);
    for (int i = 0; i < n; ++i) {
        const XVertex2<double> P = c[i];
        edges.clear();
        for (int j = nextActive(0); j < count;) {
            const tagXTriangle& t = tri[j];
            if (t.xc + t.r < P.x) {
                done[j] = true;  // no later point can fall inside its circle
                setActive(j, false);
            }
            const double dx = P.x - t.xc, dy = P.y - t.yc;
            // Inclusive: a point exactly on the circle removes the triangle as well.
            if (dx * dx + dy * dy <= t.r * t.r) {
                // Edges keep the triangle's own direction. Neighbours run their common edge in
                // opposite directions, and the cancelling below depends on that.
                edges.push_back({t.p1, t.p2});
                edges.push_back({t.p2, t.p3});
                edges.push_back({t.p3, t.p1});
                const int last = count - 1;
                tri[j] = tri[last];
                done[j] = done[last];
                setActive(j, !done[j]);
                // Must follow the update of slot j: when j is itself the last slot, it has to end
                // up inactive.
                setActive(last, false);
                --count;
                j = nextActive(j);  // the moved triangle is examined in its place
                continue;
            }
            j = nextActive(j + 1);
        }
        // An edge seen in both directions lay between two removed triangles.
        const size_t ne = edges.size();
        // Triangles (1, 2, 3) and (3, 2, 4) cancel 2-3 against 3-2 and leave 1-2, 3-1, 2-4, 4-3.
        // The bound is written j + 1 < ne because ne is unsigned and may be 0.
        for (size_t j = 0; j + 1 < ne; ++j) {
            if (edges[j].x < 0)
                continue;
            for (size_t k = j + 1; k < ne; ++k) {
                if (edges[j].x == edges[k].y && edges[j].y == edges[k].x) {
                    edges[j] = {-1, -1};
                    edges[k] = {-1, -1};
                    break;
                }
            }
        }
        // The surviving edges form the rim of the hole. Each keeps its direction in its new
        // triangle, so new neighbours again share edges in opposite directions.
        for (const XVertex2<int>& e : edges) {
            if (e.x < 0 || e.y < 0)
                continue;
            if (count >= capacity)
                return false;
            const double x1 = c[e.x].x, y1 = c[e.x].y, x2 = c[e.y].x, y2 = c[e.y].y, x3 = P.x, y3 = P.y;
            // A point in line with the edge would give a triangle without area, which has no
            // circumcircle.
            if (AllEqual(x1, x2, x3) || AllEqual(y1, y2, y3) || (x1 - x2) * (y2 - y3) == (y1 - y2) * (x2 - x3))
                continue;
            tagXTriangle t{e.x, e.y, i, 0, 0, 0};
            if (!XCircumCircle(x1, y1, x2, y2, x3, y3, t.xc, t.yc, t.r))
                continue;
            tri[count] = t;
            done[count] = false;
            setActive(count, true);
            ++count;
        }
        if (pThread) {
            if (pThread->IsStopRequested())
                return false;
            // One point has no span to divide: it is all the work.
            pThread->OnMessagePercent(n > 1 ? static_cast<int>(std::trunc(i * 100.0 / (n - 1))) : 100);
        }
    }

    // Corners numbered n or above belong to the super-triangle. The last triangle fills the gap
    // and j stays, so that the moved one is tested too.
    for (int j = 0; j < count;) {
        const tagXTriangle& t = tri[j];
        if (t.p1 >= n || t.p2 >= n || t.p3 >= n) {
            tri[j] = tri[count - 1];
            --count;
            continue;
        }
        ++j;
    }
    triangles.SetSize(count);
    // Fetched again, as the resize may have moved the storage.
    tri = triangles.GetData();
    for (int j = 0; j < count; ++j) {
        tri[j].p1 = index[tri[j].p1];
        tri[j].p2 = index[tri[j].p2];
        tri[j].p3 = index[tri[j].p3];
    }
    return true;
}

// Triangulates the vertices of one pocket and appends the triangles with the
// caller's indices (carried in z).
template <class T>
void RetriangulatePocket(const XVertex3<T>* points, const XMap<int, bool>& pocket, XArray<tagXTriangle>& triangles)
{
    // The caller puts both ends of the edge in the pocket, so a count of 2 means that no vertex
    // lies on this side.
    if (pocket.GetCount() <= 2)
        return;
    std::vector<XVertex3<T>> local;
    local.reserve(static_cast<size_t>(pocket.GetCount()));
    POSITION pos = pocket.GetStartPosition();
    while (pos) {
        int key = 0;
        bool unused = false;
        pocket.GetNextAssoc(pos, key, unused);
        // Triangulate does not read z, which leaves it free to carry the caller's index through
        // the run.
        local.push_back({points[key].x, points[key].y, static_cast<T>(key)});
    }
    XArray<tagXTriangle> sub;
    if (!Triangulate(local.data(), static_cast<int>(local.size()), sub, nullptr))
        return;
    for (int j = 0; j < sub.GetSize(); ++j) {
        tagXTriangle t = sub[j];
        t.p1 = static_cast<int32_t>(local[t.p1].z);
        t.p2 = static_cast<int32_t>(local[t.p2].z);
        t.p3 = static_cast<int32_t>(local[t.p3].z);
        triangles.Add(t);
    }
}

// Applies the edges in turn, each to the mesh the previous one left behind. Only the first
// triangulation reports progress or can be stopped.
template <class T>
bool ConstrainedTriangulate(const XVertex3<T>* points, int n, const XArray<XVertex2<int>>& edges,
                            XArray<tagXTriangle>& triangles, XThread* pThread)
{
    if (!Triangulate(points, n, triangles, pThread))
        return false;
    for (int e = 0; e < edges.GetSize(); ++e) {
        const int a = edges[e].x, b = edges[e].y;
        if (a < 0 || a >= n || b < 0 || b >= n)
            continue;  // would read outside the points
        const XVertex3<T>& P = points[a];
        const XVertex3<T>& Q = points[b];
        XMap<int, bool> left, right;
        // Both pockets start with the two ends, so the forced edge borders each of them.
        left[a] = left[b] = right[a] = right[b] = true;
        // Runs from the back, so that RemoveAt does not shift triangles still to be visited.
        for (int j = triangles.GetSize() - 1; j >= 0; --j) {
            const tagXTriangle& t = triangles[j];
            if (!XSegmentCrossesTriangle(P, Q, points[t.p1], points[t.p2], points[t.p3]))
                continue;
            for (const int v : {t.p1, t.p2, t.p3}) {
                const XVertex3<T>& V = points[v];
                // Positive to the left of P to Q: with P (0, 0), Q (4, 0) and V (1, 2) it is 8. A
                // vertex exactly on the line joins neither pocket here.
                const T side = (Q.x - P.x) * (V.y - P.y) - (Q.y - P.y) * (V.x - P.x);
                if (side > T(0))
                    left[v] = true;
                else if (side < T(0))
                    right[v] = true;
            }
            triangles.RemoveAt(j);
        }
        RetriangulatePocket(points, left, triangles);
        RetriangulatePocket(points, right, triangles);
    }
    return true;
}

}  // namespace

bool XDelaunayTriangulate(const XVertex3<double>* points, int n, XArray<tagXTriangle>& triangles, XThread* pThread)
{
    return Triangulate(points, n, triangles, pThread);
}

bool XDelaunayTriangulatef(const XVertex3<float>* points, int n, XArray<tagXTriangle>& triangles, XThread* pThread)
{
    return Triangulate(points, n, triangles, pThread);
}

bool XConstrainedTriangulate(const XVertex3<double>* points, int n, const XArray<XVertex2<int>>& edges,
                             XArray<tagXTriangle>& triangles, XThread* pThread)
{
    return ConstrainedTriangulate(points, n, edges, triangles, pThread);
}

bool XConstrainedTriangulatef(const XVertex3<float>* points, int n, const XArray<XVertex2<int>>& edges,
                              XArray<tagXTriangle>& triangles, XThread* pThread)
{
    return ConstrainedTriangulate(points, n, edges, triangles, pThread);
}

// Solves x² + y² + Ex + Dy + F = 0 for the three points; the centre is (-E/2, -D/2). For (0, 0),
// (4, 0), (0, 2) this gives D = -2, E = -4, F = 0, so the centre is (2, 1) and r is the root of 5.
bool XCircumCircle(double x1, double y1, double x2, double y2, double x3, double y3, double& xc, double& yc,
                   double& r) noexcept
{
    if ((x1 == x2 && x2 == x3) || (y1 == y2 && y2 == y3))
        return false;
    const double det = (x2 - x3) * (y1 - y2) - (x1 - x2) * (y2 - y3);
    if (det == 0.0)
        return false;
    const double s1 = x1 * x1 + y1 * y1, s2 = x2 * x2 + y2 * y2, s3 = x3 * x3 + y3 * y3;
    const double D = ((s2 - s3) * (x1 - x2) - (s1 - s2) * (x2 - x3)) / det;
    // E comes from a pair of points with different x. If x1 equals x2, then x3 differs, since
    // three equal x were turned away above.
    const double E = x1 != x2 ? ((s2 - s1) + (y2 - y1) * D) / (x1 - x2) : ((s3 - s2) + (y3 - y2) * D) / (x2 - x3);
    const double F = -(s1 + E * x1 + D * y1);
    xc = -0.5 * E;
    yc = -0.5 * D;
    r = std::sqrt(0.25 * (D * D + E * E - 4.0 * F));
    return true;
}

int XCompareVertexX(const XVertex3<double>& a, const XVertex3<double>& b) noexcept
{
    return CompareX(a, b);
}

int XCompareVertexXf(const XVertex3<float>& a, const XVertex3<float>& b) noexcept
{
    return CompareX(a, b);
}

bool XSortIndexByX(const XVertex3<double>* points, int n, XArray<int>& index)
{
    return SortIndexByX(points, n, index);
}

bool XSortIndexByX(const XVertex3<float>* points, int n, XArray<int>& index)
{
    return SortIndexByX(points, n, index);
}

}  // namespace Veltrane::QOV::CG
