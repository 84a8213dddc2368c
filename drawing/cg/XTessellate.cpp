/*
 * Splits one outline into triangles with GLU and returns them as indices into the caller's points.
 * Each public function supplies a small accessor to RunTessellator, which copies the points into
 * one block and hands GLU addresses in it. The vertex callback turns those addresses back into
 * indices, and the error callback records what went wrong. Results are written to the caller only
 * after Failed has found no error. All state of a run sits in a local TessCall, which GLU passes
 * back to the callbacks.
 */
#include "drawing/cg/XTessellate.h"

#include <GL/glu.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <unordered_map>
#include <vector>

namespace Veltrane::QOV::CG {

namespace {

// The state of one call, handed to GLU as polygon data.
struct TessCall {
    // Set only while RunTessellator runs; the indices and the error outlive it and are read by its
    // callers.
    const double* block = nullptr;    ///< 3 doubles per input vertex
    int n = 0;
    std::vector<int> firstIndex;      ///< first input index with the same x and y; -1: none (NaN)
    std::vector<unsigned int> indices;
    int nErrorCode = 0;
    XString* pErrorText = nullptr;    ///< text form: where the last error's text goes
};

struct XYHash {
    size_t operator()(const std::pair<double, double>& p) const noexcept
    {
        // The first hash is mixed into the second unevenly, so that swapped coordinates such as
        // (1, 2) and (2, 1) do not collide by construction.
        const size_t h1 = std::hash<double>{}(p.first);
        return h1 ^ (std::hash<double>{}(p.second) + 0x9e3779b97f4a7c15ULL + (h1 << 6) + (h1 >> 2));
    }
};

// The first index with equal coordinates, as a linear search from the start
// would find it; NaN equals nothing, not even itself.
void MapFirstOccurrences(TessCall& call)
{
    call.firstIndex.assign(static_cast<size_t>(call.n), -1);
    std::unordered_map<std::pair<double, double>, int, XYHash> first;
    first.reserve(static_cast<size_t>(call.n));
    // try_emplace keeps an entry that exists, so the lowest index wins: the points (0, 0), (1, 0),
    // (0, 0) map to 0, 1, 0.
    for (int i = 0; i < call.n; ++i) {
        const double x = call.block[3 * i], y = call.block[3 * i + 1];
        if (std::isnan(x) || std::isnan(y))
            continue;
        // +0.0 folds -0.0 onto 0.0, which compare equal.
        call.firstIndex[i] = first.try_emplace({x + 0.0, y + 0.0}, i).first->second;
    }
}

void GLAPIENTRY XTessEdgeFlagCallback(GLboolean, void*)
{
    // Registered only so that GLU emits independent triangles.
}

void GLAPIENTRY XTessCombineCallback(GLdouble[3], void*[4], GLfloat[4], void** /*out*/, void*)
{
    // Supplies no vertex: crossing edges end the polygon with an error.
}

void GLAPIENTRY XTessVertexCallback(void* pVertex, void* pData)
{
    TessCall& call = *static_cast<TessCall*>(pData);
    const double* v = static_cast<const double*>(pVertex);
    if (!v || v < call.block || v >= call.block + 3 * static_cast<ptrdiff_t>(call.n))
        return;
    // The distance is counted in doubles, three to a vertex: offset 6 is vertex 2. An offset that
    // is no multiple of 3 is not the start of a vertex.
    const ptrdiff_t offset = v - call.block;
    if (offset % 3 != 0)
        return;
    const int first = call.firstIndex[static_cast<size_t>(offset / 3)];
    if (first >= 0)
        call.indices.push_back(static_cast<unsigned int>(first));
}

void GLAPIENTRY XTessErrorCallback(GLenum code, void* pData)
{
    TessCall& call = *static_cast<TessCall*>(pData);
    // A later error overwrites an earlier one, so the last code remains.
    call.nErrorCode = static_cast<int>(code);
    if (!call.pErrorText)
        return;
    const char* text = reinterpret_cast<const char*>(gluErrorString(code));
    if (!text)
        return;
    const int len = static_cast<int>(std::strlen(text));
    if (call.pErrorText->AllocBuffer(len))
        std::memcpy(call.pErrorText->GetBuffer(len), text, static_cast<size_t>(len));
}

template <class Fn>
_GLUfuncptr AsGluCallback(Fn* fn)
{
    // GLU stores callbacks of different signatures as one generic pointer type and calls each by
    // the signature its enum implies. The compiler cannot check the pairing, so each function must
    // match the enum it is registered under.
    return reinterpret_cast<_GLUfuncptr>(fn);
}

// Runs GLU over the outline whose vertex i is getXY(i) and leaves the
// emitted indices and the last error in call; a vertex getXY refuses is not
// handed to GLU. False when GLU itself cannot start (no memory).
template <class GetXY>
bool RunTessellator(int n, GetXY getXY, TessCall& call)
{
    call.n = n > 0 ? n : 0;
    // The extra double keeps the array from having zero length when there are no points.
    std::unique_ptr<double[]> block(new (std::nothrow) double[static_cast<size_t>(call.n) * 3 + 1]);
    if (!block)
        return false;
    std::vector<bool> present(static_cast<size_t>(call.n));
    for (int i = 0; i < call.n; ++i) {
        // The slot of a refused vertex stays in the block, so the later vertices keep their index.
        present[i] = getXY(i, block[3 * i], block[3 * i + 1]);
        if (!present[i])
            block[3 * i] = block[3 * i + 1] = NAN;  // matches nothing
        block[3 * i + 2] = 0.0;
    }
    call.block = block.get();
    // Must come before GLU runs, because the vertex callback looks up firstIndex.
    MapFirstOccurrences(call);

    GLUtesselator* tess = gluNewTess();
    if (!tess)
        return false;
    // The _DATA variants pass the polygon data, here the TessCall, to each callback, which makes
    // global state unnecessary.
    gluTessCallback(tess, GLU_TESS_EDGE_FLAG_DATA, AsGluCallback(&XTessEdgeFlagCallback));
    gluTessCallback(tess, GLU_TESS_COMBINE_DATA, AsGluCallback(&XTessCombineCallback));
    gluTessCallback(tess, GLU_TESS_VERTEX_DATA, AsGluCallback(&XTessVertexCallback));
    gluTessCallback(tess, GLU_TESS_ERROR_DATA, AsGluCallback(&XTessErrorCallback));
    // Under the odd rule, an area the outline winds around twice is outside and gets no triangles.
    gluTessProperty(tess, GLU_TESS_WINDING_RULE, GLU_TESS_WINDING_ODD);
    // With the normal given, GLU does not derive one from the points, and triangles come out
    // counter-clockwise seen from positive z, whichever way the outline runs.
    gluTessNormal(tess, 0.0, 0.0, 1.0);
    gluTessBeginPolygon(tess, &call);
    gluTessBeginContour(tess);
    for (int i = 0; i < call.n; ++i) {
        // The same address serves twice: as the coordinates to read and as the vertex data that
        // the callback receives back.
        if (present[i])
            gluTessVertex(tess, block.get() + 3 * i, block.get() + 3 * i);
    }
    gluTessEndContour(tess);
    // The callbacks have all run once this returns; until then the block must stay alive, as GLU
    // holds pointers into it.
    gluTessEndPolygon(tess);
    gluDeleteTess(tess);
    call.block = nullptr;
    return true;
}

bool Failed(const TessCall& call, bool bStarted)
{
    // The text form judges by the string alone, so the string must be empty before the run starts.
    if (call.pErrorText)
        return !bStarted || !call.pErrorText->IsEmpty();
    return !bStarted || call.nErrorCode != 0;
}

// GLU could not start: report it as it reports running out of memory.
void ReportNoStart(TessCall& call, int& nErrorCode)
{
    // Going through the callback fills the text as well when the call has a string to fill.
    XTessErrorCallback(GLU_OUT_OF_MEMORY, &call);
    nErrorCode = call.nErrorCode;
}

bool FillArray(const TessCall& call, XArray<tagXTriangle>& triangles)
{
    const int m = static_cast<int>(call.indices.size() / 3);
    if (!triangles.SetSize(m))
        return false;
    // Each three consecutive indices form one triangle: 7, 2, 4, 4, 2, 9 gives (7, 2, 4) and (4,
    // 2, 9).
    for (int t = 0; t < m; ++t) {
        tagXTriangle& r = triangles[t];
        r = {};
        r.p1 = static_cast<int32_t>(call.indices[3 * t]);
        r.p2 = static_cast<int32_t>(call.indices[3 * t + 1]);
        r.p3 = static_cast<int32_t>(call.indices[3 * t + 2]);
    }
    return true;
}

template <class GetXY>
bool TessellateToArray(int n, GetXY getXY, XArray<tagXTriangle>& triangles, XString& strError)
{
    TessCall call;
    // Emptied first because Failed takes any text in it as an error of this run.
    strError.SetLength(0);
    call.pErrorText = &strError;
    const bool started = RunTessellator(n, getXY, call);
    if (!started) {
        int unused = 0;
        ReportNoStart(call, unused);
    }
    if (Failed(call, started))
        return false;
    return FillArray(call, triangles);
}

}  // namespace

bool XTessellatePolygon(const double* x, const double* y, int n, XArray<tagXTriangle>& triangles, int& nErrorCode)
{
    nErrorCode = 0;
    // A missing coordinate array is treated as an outline without points, so the accessor is never
    // called on null.
    if (!x || !y)
        n = 0;
    TessCall call;
    const bool started = RunTessellator(
        n, [x, y](int i, double& ox, double& oy) { ox = x[i]; oy = y[i]; return true; }, call);
    if (!started)
        ReportNoStart(call, nErrorCode);
    nErrorCode = call.nErrorCode;
    if (Failed(call, started))
        return false;
    return FillArray(call, triangles);
}

bool XTessellatePolygon(const XVertex3<double>* points, int n, XArray<tagXTriangle>& triangles, XString& strError)
{
    if (!points)
        n = 0;
    return TessellateToArray(
        n, [points](int i, double& ox, double& oy) { ox = points[i].x; oy = points[i].y; return true; }, triangles, strError);
}

bool XTessellatePolygon(const XVertex3<double>* points, int n, tagXTriangle*& pTriangles, int& nCount,
                        int& nErrorCode)
{
    nErrorCode = 0;
    if (!points)
        n = 0;
    TessCall call;
    const bool started = RunTessellator(
        n, [points](int i, double& ox, double& oy) { ox = points[i].x; oy = points[i].y; return true; }, call);
    if (!started)
        ReportNoStart(call, nErrorCode);
    nErrorCode = call.nErrorCode;
    if (Failed(call, started))
        return false;
    const size_t m = call.indices.size() / 3;
    tagXTriangle* out = nullptr;
    if (m > 0) {
        // Raw storage from operator new, matching the operator delete the caller releases it with.
        // With no triangles nothing is allocated and the result is a null pointer with success.
        out = static_cast<tagXTriangle*>(::operator new(m * sizeof(tagXTriangle), std::nothrow));
        if (!out) {
            ReportNoStart(call, nErrorCode);
            return false;
        }
        for (size_t t = 0; t < m; ++t)
            out[t] = {static_cast<int32_t>(call.indices[3 * t]), static_cast<int32_t>(call.indices[3 * t + 1]),
                      static_cast<int32_t>(call.indices[3 * t + 2]), 0, 0, 0};
    }
    // The outputs are assigned only here, past every failure return, which is what keeps them
    // untouched on an error.
    pTriangles = out;
    nCount = static_cast<int>(m);
    return true;
}

bool XTessellatePolygon(const XArray<XVertex3<double>*>& points, XArray<tagXTriangle>& triangles, XString& strError)
{
    const int n = points.GetSize();
    return TessellateToArray(
        n, [&points](int i, double& ox, double& oy) {
            // Indices still refer to positions in points when one is missing: with a null at
            // position 1 of four, triangles can name only 0, 2 and 3.
            const XVertex3<double>* p = points[i];
            if (!p)
                return false;  // a missing point is left out of the outline
            ox = p->x;
            oy = p->y;
            return true;
        },
        triangles, strError);
}

}  // namespace Veltrane::QOV::CG
