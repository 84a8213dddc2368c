#pragma once
// Delaunay triangulation of planar point sets by incremental insertion into a
// super-triangle (points taken by ascending x, so that triangles whose circle
// lies left of the sweep retire early), and its constrained form that forces
// edges into the mesh by re-triangulating the pockets on both sides.
//
// Only x and y of the points are read. The routines keep no state: calls on
// different arrays may run at once. An optional XThread receives progress
// and is polled for a stop request once per inserted point.

#include "foundation/QOVDefs.h"
#include "foundation/XArray.h"
#include "geodesy/XVertex.h"

#include <cstdint>

namespace Veltrane::QOV {
class XThread;
}

namespace Veltrane::QOV::CG {

/// One triangle: three indices into the caller's points, then the
/// circumcentre and the circumradius (the radius itself). Producers that do
/// not compute the circle leave its fields 0. The vertex order is not
/// normalised to one orientation.
struct tagXTriangle {
    int32_t p1;
    int32_t p2;
    int32_t p3;
    double xc;
    double yc;
    double r;
};

/// Delaunay triangulation of n points into triangles (resized). False when
/// n < 1, when the run needs more than 4n triangle slots, when its working
/// storage cannot be had, or when pThread asks to stop; the output is then
/// intermediate and must be discarded. Collinear or coincident input gives
/// true with no triangles. The float form reads float coordinates and
/// computes in double.
QOV_API bool XDelaunayTriangulate(const XVertex3<double>* points, int n, XArray<tagXTriangle>& triangles,
                                  XThread* pThread = nullptr);
QOV_API bool XDelaunayTriangulatef(const XVertex3<float>* points, int n, XArray<tagXTriangle>& triangles,
                                   XThread* pThread = nullptr);

/// The Delaunay triangulation with every constraint edge (x, y = indices of
/// its end points) forced in: triangles the edge crosses are removed and the
/// vertices on each side are triangulated again as a point set. Edges with an
/// index outside 0..n-1 are skipped. False only when the first triangulation
/// fails. The float form carries indices exactly only up to 2^24 points.
QOV_API bool XConstrainedTriangulate(const XVertex3<double>* points, int n, const XArray<XVertex2<int>>& edges,
                                     XArray<tagXTriangle>& triangles, XThread* pThread = nullptr);
QOV_API bool XConstrainedTriangulatef(const XVertex3<float>* points, int n, const XArray<XVertex2<int>>& edges,
                                      XArray<tagXTriangle>& triangles, XThread* pThread = nullptr);

/// Circle through three points: centre (xc, yc) and radius r. False when
/// the three x or the three y are equal or the points are collinear.
QOV_API bool XCircumCircle(double x1, double y1, double x2, double y2, double x3, double y3, double& xc, double& yc,
                           double& r) noexcept;

/// 1 when a.x > b.x, -1 when a.x < b.x, else 0 (NaN compares equal).
QOV_API int XCompareVertexX(const XVertex3<double>& a, const XVertex3<double>& b) noexcept;
QOV_API int XCompareVertexXf(const XVertex3<float>& a, const XVertex3<float>& b) noexcept;

/// index[k] = input index of the k-th point by ascending x. Points of equal x
/// keep the order that inserting them one by one into a sorted array gives
/// (a new point goes in front of the equal element the binary search meets).
/// False when n < 1 or memory runs out.
QOV_API bool XSortIndexByX(const XVertex3<double>* points, int n, XArray<int>& index);
QOV_API bool XSortIndexByX(const XVertex3<float>* points, int n, XArray<int>& index);

}  // namespace Veltrane::QOV::CG
