/*
 * Derives boundary vertices, distinct edges and vertex normals from triangles given as triples of
 * vertex indices. Boundary extraction counts each undirected edge in a hash map, while edge
 * extraction marks vertex pairs in an n by n bit matrix, trading memory for direct lookup. The
 * normals are gathered from the face normals. Edge extraction and normals skip triangles with an
 * index outside 0..n-1; the boundary pass uses indices only as keys and does no such check. No
 * state is kept between calls.
 */
#include "drawing/cg/XMesh.h"

#include "foundation/XMap.h"
#include "foundation/XThread.h"

#include <cmath>
#include <cstdint>
#include <new>
#include <vector>

namespace Veltrane::QOV::CG {

namespace {

// n x n must stay within the 32-bit signed range of the matrix's index.
constexpr int kMaxUniqueEdgeVertices = 46340;

// Hash tables sized to the input keep the maps linear in the triangles.
uint32_t BucketsFor(int64_t nKeys)
{
    // The count is raised by a quarter, capped near 2^26 and made odd: 1000 keys give 1250, then
    // 1251.
    constexpr uint32_t kMinBuckets = 17;
    if (nKeys <= kMinBuckets)
        return kMinBuckets;
    const int64_t want = std::min<int64_t>(nKeys + nKeys / 4, 1 << 26);
    return static_cast<uint32_t>(want) | 1u;
}

// Smaller index in the high half, larger in the low half, so (5, 2) and (2, 5) share one key. The
// casts through uint32_t keep a negative index from sign-extending over the other half.
int64_t EdgeKey(int a, int b) noexcept
{
    const int lo = a < b ? a : b, hi = a < b ? b : a;
    return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(lo)) << 32) | static_cast<uint32_t>(hi));
}

bool InRange(const tagXTriangle& t, int n) noexcept
{
    return t.p1 >= 0 && t.p1 < n && t.p2 >= 0 && t.p2 < n && t.p3 >= 0 && t.p3 < n;
}

}  // namespace

// An edge used by exactly one triangle is on the boundary. For (0,1,2) and (0,2,3), edge 0-2
// counts 2 and drops out; the other four count 1 and yield vertices 0 to 3. Output follows the
// map's iteration order, not the outline.
void XMeshBoundaryVertices(const XArray<tagXTriangle>& triangles, XArray<unsigned int>& vertices)
{
    XMap<int64_t, int> edgeCount;
    edgeCount.InitHashTable(BucketsFor(3 * static_cast<int64_t>(triangles.GetSize())));
    for (int j = 0; j < triangles.GetSize(); ++j) {
        const tagXTriangle& t = triangles[j];
        const int ends[3][2] = {{t.p1, t.p2}, {t.p2, t.p3}, {t.p3, t.p1}};
        for (const auto& e : ends)
            ++edgeCount[EdgeKey(e[0], e[1])];  // a new entry starts at 0
    }
    // Keyed by vertex, because neighbouring boundary edges share an end that must be listed once.
    XMap<unsigned int, unsigned int> boundary;
    boundary.InitHashTable(BucketsFor(edgeCount.GetCount()));
    POSITION pos = edgeCount.GetStartPosition();
    while (pos) {
        int64_t key = 0;
        int count = 0;
        edgeCount.GetNextAssoc(pos, key, count);
        if (count != 1)
            continue;
        const auto lo = static_cast<unsigned int>(static_cast<uint64_t>(key) >> 32);
        const auto hi = static_cast<unsigned int>(static_cast<uint64_t>(key) & 0xFFFFFFFFu);
        boundary[lo] = lo;
        boundary[hi] = hi;
    }
    vertices.RemoveAll();
    pos = boundary.GetStartPosition();
    while (pos) {
        unsigned int key = 0, value = 0;
        boundary.GetNextAssoc(pos, key, value);
        vertices.Add(key);
    }
}

// Each edge is stored once, in the direction first met. A false return leaves edges untouched.
bool XMeshUniqueEdges(int n, const XArray<tagXTriangle>& triangles, XArray<XVertex2<int>>& edges)
{
    if (n < 0 || n > kMaxUniqueEdgeVertices)
        return false;
    const uint64_t bits = static_cast<uint64_t>(n) * static_cast<uint64_t>(n);
    std::vector<uint8_t> matrix;
    try {
        // The extra byte holds the bits left over by the division: n = 3 needs 9 bits, hence 2
        // bytes.
        matrix.assign(static_cast<size_t>(bits / 8 + 1), 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    auto bit = [&](int a, int b) -> bool {
        // Row a, column b: with n = 10, pair (2, 3) is bit 23, which is byte 2, bit 7.
        const uint64_t k = static_cast<uint64_t>(a) * static_cast<uint64_t>(n) + static_cast<uint64_t>(b);
        return (matrix[k >> 3] >> (k & 7)) & 1;
    };
    auto set = [&](int a, int b) {
        const uint64_t k = static_cast<uint64_t>(a) * static_cast<uint64_t>(n) + static_cast<uint64_t>(b);
        matrix[k >> 3] = static_cast<uint8_t>(matrix[k >> 3] | (1u << (k & 7)));
    };
    edges.SetSize(0);
    for (int j = 0; j < triangles.GetSize(); ++j) {
        const tagXTriangle& t = triangles[j];
        if (!InRange(t, n))
            continue;  // would address outside the matrix
        const int ends[3][2] = {{t.p1, t.p2}, {t.p2, t.p3}, {t.p3, t.p1}};
        for (const auto& e : ends) {
            if (bit(e[0], e[1]) || bit(e[1], e[0]))
                continue;
            edges.Add(XVertex2<int>(e[0], e[1]));
            set(e[0], e[1]);
            set(e[1], e[0]);
        }
    }
    return true;
}

void XMeshVertexNormals(const XVertex3<double>* points, XVertex3<double>* normals, const tagXTriangle* triangles,
                        int nTriangles, int n, XThread* pThread)
{
    if (!points || !normals || !triangles)
        return;
    for (int i = 0; i < n; ++i)
        normals[i] = XVertex3<double>(0, 0, 0);
    for (int t = 0; t < nTriangles; ++t) {
        const tagXTriangle& tri = triangles[t];
        if (!InRange(tri, n))
            continue;  // would address outside the points or the normals
        const XVertex3<double>& A = points[tri.p1];
        const XVertex3<double>& B = points[tri.p2];
        const XVertex3<double>& C = points[tri.p3];
        const XVertex3<double> u = B - A, v = C - A;
        // Cross product u x v, so the winding p1, p2, p3 sets the side the normal points to.
        XVertex3<double> f(u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x);
        f.Normalize();
        for (const int p : {tri.p1, tri.p2, tri.p3}) {
            normals[p] += f;
            normals[p].Normalize();
        }
        if (pThread) {
            // One triangle has no span to divide: it is all the work.
            pThread->OnMessagePercent(nTriangles > 1 ? static_cast<int>(std::trunc(t * 100.0 / (nTriangles - 1)))
                                                     : 100);
        }
    }
}

void XMeshVertexNormals(const XArray<XVertex3<double>>& points, XArray<XVertex3<double>>& normals,
                        const XArray<tagXTriangle>& triangles, XThread* pThread)
{
    // Sizing comes first, so that there is one normal per point before the raw pointers are taken.
    if (!normals.SetSize(points.GetSize()))
        return;
    XMeshVertexNormals(points.GetData(), normals.GetData(), triangles.GetData(), triangles.GetSize(),
                       points.GetSize(), pThread);
}

}  // namespace Veltrane::QOV::CG
