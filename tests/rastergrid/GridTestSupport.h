#pragma once
// Test-only grid subclasses and helpers shared by the raster-grid tests.

#include "rastergrid/XGrid.h"

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace GridTest {

using Veltrane::QOV::XGrid;

/// Keeps its cells in the XGrid buffer but overrides the cell access, so every
/// operation takes the path of a subclass (virtual calls per cell).
class ForwardingGrid : public XGrid {
public:
    using XGrid::GetValue;
    using XGrid::SetValue;
    ForwardingGrid() = default;
    bool GetValue(int row, int col, double& a, double& b, double& c, double& d) const override
    {
        return XGrid::GetValue(row, col, a, b, c, d);
    }
    void SetValue(int row, int col, double a, double b, double c, double d) override
    {
        XGrid::SetValue(row, col, a, b, c, d);
    }
};

/// Keeps its cells elsewhere (an inner grid): the XGrid buffer stays null, as
/// for a file-backed grid.
class ElsewhereGrid : public XGrid {
public:
    using XGrid::GetValue;
    using XGrid::SetValue;
    bool IsValid() const noexcept override { return m_inner.IsValid(); }
    bool Alloc(int nRSize, int nCSize, int nDataType) override
    {
        if (!m_inner.Alloc(nRSize, nCSize, nDataType)) return false;
        m_nRSize = nRSize;
        m_nCSize = nCSize;
        m_nDataType = nDataType;
        ResetGeoref();
        return true;
    }
    void Free() noexcept override
    {
        m_inner.Free();
        XGrid::Free();
    }
    bool GetValue(int row, int col, double& a, double& b, double& c, double& d) const override
    {
        return m_inner.GetValue(row, col, a, b, c, d);
    }
    void SetValue(int row, int col, double a, double b, double c, double d) override
    {
        m_inner.SetValue(row, col, a, b, c, d);
    }
    XGrid& Inner() { return m_inner; }

private:
    XGrid m_inner;
};

/// Fills the whole buffer of an allocated plain grid with random bytes.
inline void RandomBytes(XGrid& g, uint32_t seed)
{
    std::mt19937 rng(seed);
    const size_t n = static_cast<size_t>(g.GetDataSize()) * g.GetRSize() * g.GetCSize();
    for (size_t i = 0; i < n; ++i) g.GetData()[i] = static_cast<uint8_t>(rng());
}

inline std::vector<uint8_t> Bytes(const XGrid& g)
{
    const size_t n = static_cast<size_t>(g.GetDataSize()) * g.GetRSize() * g.GetCSize();
    return std::vector<uint8_t>(g.GetData(), g.GetData() + n);
}

/// Equal as numbers, or both NaN, or both the same infinity.
inline bool SameDouble(double x, double y)
{
    if (x != x) return y != y;
    return x == y;
}

}  // namespace GridTest
