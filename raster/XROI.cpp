#include "raster/XROI.h"

namespace Veltrane::QOV::RS {

XROI::XROI() = default;

XROI::~XROI() { RemoveAllVertices(); }

void XROI::AddVertex(const XVertex3<double>& v) { m_vertices.Add(new XVertex3<double>(v)); }

void XROI::AddVertex(double x, double y, double z) { AddVertex(XVertex3<double>(x, y, z)); }

XVertex3<double>* XROI::GetVertexPointer(int i) const
{
    return static_cast<XVertex3<double>*>(m_vertices.GetAt(i));
}

void XROI::GetVertex(int i, double* x, double* y, double* z) const
{
    const XVertex3<double>* p = GetVertexPointer(i);
    if (x) *x = p->x;
    if (y) *y = p->y;
    if (z) *z = p->z;
}

void XROI::RemoveAllVertices()
{
    for (int i = 0; i < m_vertices.GetSize(); ++i)
        delete static_cast<XVertex3<double>*>(m_vertices.GetAt(i));
    m_vertices.RemoveAll();
    m_vertices.FreeExtra();
}

}  // namespace Veltrane::QOV::RS
