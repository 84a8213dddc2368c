#pragma once
// Polygon tessellation through the GLU tessellator: one closed outline, odd
// winding rule, normal (0, 0, 1), independent triangles only. The triangles
// name the outline's own vertices by index; a vertex that occurs twice is
// reported with the index of its first occurrence (exact x and y match).
//
// Each call keeps its state in its own record handed to GLU, so calls may
// run on several threads at once. No OpenGL context is needed.

#include "drawing/cg/XDelaunay.h"
#include "foundation/QOVDefs.h"
#include "foundation/XArray.h"
#include "foundation/XString.h"
#include "geodesy/XVertex.h"

namespace Veltrane::QOV::CG {

/// Outline given by x[i], y[i], i < n. True when GLU reported no error; then
/// triangles holds one record per triangle (only p1, p2, p3 filled). On an
/// error (for instance crossing edges: 100156, a combine callback is needed)
/// nErrorCode holds the last GLU error code and triangles is unchanged.
QOV_API bool XTessellatePolygon(const double* x, const double* y, int n, XArray<tagXTriangle>& triangles,
                                int& nErrorCode);
/// Outline of points (x, y; z ignored). On an error strError holds GLU's
/// text for the last error code; it is empty on success.
QOV_API bool XTessellatePolygon(const XVertex3<double>* points, int n, XArray<tagXTriangle>& triangles,
                                XString& strError);
/// As above, the triangles in a new array of nCount records that the caller
/// frees with operator delete (null when there are none). On an error both
/// outputs are untouched.
QOV_API bool XTessellatePolygon(const XVertex3<double>* points, int n, tagXTriangle*& pTriangles, int& nCount,
                                int& nErrorCode);
/// Outline of points given by pointer (their first two doubles are x and y).
QOV_API bool XTessellatePolygon(const XArray<XVertex3<double>*>& points, XArray<tagXTriangle>& triangles,
                                XString& strError);

}  // namespace Veltrane::QOV::CG
