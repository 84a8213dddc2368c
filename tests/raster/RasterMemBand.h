#pragma once
// A georeferenced in-memory band for the region and utility tests and
// benchmarks: values held as doubles, encoded into the read grid by the band's
// data type; chosen pixels can be made unreadable, and windows larger than
// one pixel can be refused, so that both read paths can be compared.

#include "raster/XDMBand.h"
#include "rastergrid/XGrid.h"

#include <atomic>
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

namespace Veltrane::QOV::RasterTest {

class MemBand : public RS::XDMBand {
public:
    /// columns x rows pixels of the type, upper-left corner (ulx, uly) and
    /// pixel size (psx, psy) in world units; every value 0.
    MemBand(int32_t columns, int32_t rows, int32_t type, double ulx = 0.0, double uly = 0.0, double psx = 1.0,
            double psy = 1.0)
        : m_values(size_t(columns) * size_t(rows), 0.0)
    {
        SetSize(columns, rows);
        SetDataType(type);
        SetUpperLeft(ulx, uly);
        SetPixelSize(psx, psy);
    }

    double& At(int32_t c, int32_t r) { return m_values[size_t(r) * size_t(m_nColumns) + size_t(c)]; }
    double At(int32_t c, int32_t r) const { return m_values[size_t(r) * size_t(m_nColumns) + size_t(c)]; }
    std::vector<double>& Values() { return m_values; }

    /// Reads of windows holding this pixel fail.
    void FailPixel(int32_t c, int32_t r) { m_fail.insert({c, r}); }
    /// Windows of more than one pixel fail (every read is a 1 x 1 read).
    void SetSinglePixelReads(bool b) { m_single = b; }
    int64_t ReadCount() const { return m_reads.load(); }

    bool ReadLevel0Subset(XGrid* pOut, int32_t x0, int32_t x1, int32_t y0, int32_t y1) override
    {
        ++m_reads;
        if (!pOut || x0 < 0 || y0 < 0 || x1 >= m_nColumns || y1 >= m_nRows || x0 > x1 || y0 > y1)
            return false;
        if (m_single && (x0 != x1 || y0 != y1))
            return false;
        for (const auto& p : m_fail)
            if (p.first >= x0 && p.first <= x1 && p.second >= y0 && p.second <= y1)
                return false;
        if (!pOut->Alloc(y1 - y0 + 1, x1 - x0 + 1, m_nDataType))
            return false;
        for (int32_t r = y0; r <= y1; ++r)
            for (int32_t c = x0; c <= x1; ++c)
                pOut->SetValue(r - y0, c - x0, At(c, r));
        return true;
    }

private:
    std::vector<double> m_values;
    std::set<std::pair<int32_t, int32_t>> m_fail;
    bool m_single = false;
    std::atomic<int64_t> m_reads{0};
};

}  // namespace Veltrane::QOV::RasterTest
