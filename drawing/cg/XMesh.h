#pragma once
// Helpers over triangle lists (only the indices p1, p2, p3 are read): the
// boundary vertices, each undirected edge once, and per-vertex normals.
// No shared state; calls on different data may run at once.

#include "drawing/cg/XDelaunay.h"
#include "foundation/QOVDefs.h"
#include "foundation/XArray.h"
#include "geodesy/XVertex.h"

namespace Veltrane::QOV {
class XThread;
}

namespace Veltrane::QOV::CG {

/// The end points of every edge that exactly one triangle uses, each once, in
/// the enumeration order of the set that collects them. vertices is emptied
/// (its block freed) first.
QOV_API void XMeshBoundaryVertices(const XArray<tagXTriangle>& triangles, XArray<unsigned int>& vertices);

/// Each undirected edge once, in the direction and at the position of its
/// first occurrence (edges p1-p2, p2-p3, p3-p1 of each triangle in order).
/// Triangles with an index outside 0..n-1 are skipped. False, edges
/// untouched, when n < 0, n > 46,340 or the n x n bit matrix cannot be had.
QOV_API bool XMeshUniqueEdges(int n, const XArray<tagXTriangle>& triangles, XArray<XVertex2<int>>& edges);

/// Unit vertex normals of a 3-D mesh: each face normal (B - A) x (C - A),
/// made unit, is added to its three vertices and each sum renormalised after
/// every face (later faces weigh more). Triangles with an index outside
/// 0..n-1 are skipped; unused vertices get (0, 0, 0). Nothing happens when
/// an array is missing. Progress goes to pThread.
QOV_API void XMeshVertexNormals(const XVertex3<double>* points, XVertex3<double>* normals,
                                const tagXTriangle* triangles, int nTriangles, int n, XThread* pThread = nullptr);
/// Array form: normals is resized to the point count first.
QOV_API void XMeshVertexNormals(const XArray<XVertex3<double>>& points, XArray<XVertex3<double>>& normals,
                                const XArray<tagXTriangle>& triangles, XThread* pThread = nullptr);

}  // namespace Veltrane::QOV::CG
