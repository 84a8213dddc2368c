#pragma once
// RS::XROI, a region of interest over a dataset: its type, world vertices,
// name, comment and display colour (the part the header writer stores).

#include "foundation/QOVDefs.h"
#include "foundation/XArray.h"
#include "foundation/XString.h"
#include "geodesy/XVertex.h"

#include <cstdint>

namespace Veltrane::QOV::RS {

/// Region kinds.
enum _XROITYPE : int32_t {
    XROI_TYPE_NULL = 0,
    XROI_TYPE_POINT = 1,
    XROI_TYPE_POLYLINE = 2,
    XROI_TYPE_POLYGON = 3,
};

/// A region of interest; owns its vertices (one heap block each).
class QOV_API XROI {
public:
    XROI();
    virtual ~XROI();
    XROI(const XROI&) = delete;
    XROI& operator=(const XROI&) = delete;

    void AddVertex(const XVertex3<double>& v);
    void AddVertex(double x, double y, double z);
    void GetVertex(int i, double* x, double* y, double* z) const;
    XVertex3<double>* GetVertexPointer(int i) const;
    int GetVertexCount() const noexcept { return m_vertices.GetSize(); }
    void RemoveAllVertices();

    int32_t GetType() const noexcept { return m_nType; }
    void SetType(int32_t t) noexcept { m_nType = t; }
    XString GetName() const { return m_strName; }
    void SetName(const XString& s) { m_strName = s; }
    XString GetComment() const { return m_strComment; }
    void SetComment(const XString& s) { m_strComment = s; }
    /// Red in the lowest byte, then green, then blue.
    uint32_t GetColor() const noexcept { return m_nColor; }
    void SetColor(uint32_t c) noexcept { m_nColor = c; }

protected:
    int32_t m_nType = XROI_TYPE_POLYGON;
    XArray<void*> m_vertices;
    XString m_strName;
    XString m_strComment;
    uint32_t m_nColor = 0;
};

}  // namespace Veltrane::QOV::RS
