#pragma once
// Cell readers and writers over a grid, internal to the raster-grid module.
// Each algorithm of XGrid is written once as a template over a reader (and
// writer); it runs either with the virtual calls (any subclass) or with the
// typed codec of the grid's code (plain grids), chosen once per call.

#include "rastergrid/XCellCodec.h"
#include "rastergrid/XGrid.h"

#include <cmath>
#include <cstdint>

namespace Veltrane::QOV::GridAccess {

/// Through the grid's virtual GetValue.
struct VirtualReader {
    const XGrid* g;
    bool operator()(int r, int c, double* v) const { return g->GetValue(r, c, v[0], v[1], v[2], v[3]); }
};

/// Through the grid's virtual SetValue.
struct VirtualWriter {
    XGrid* g;
    void operator()(int r, int c, const double* v) const { g->SetValue(r, c, v[0], v[1], v[2], v[3]); }
};

/// Straight from the bytes of a plain grid with code Code; the caller keeps
/// (r, c) inside the grid.
template <int Code>
struct TypedReader {
    const BYTE* data;
    int cols;
    bool operator()(int r, int c, double* v) const
    {
        using C = CellCodec::Cell<Code>;
        C::Decode(data + (static_cast<int64_t>(r) * cols + c) * C::kSize, v);
        return C::kKnown;
    }
};

template <int Code>
struct TypedWriter {
    BYTE* data;
    int cols;
    void operator()(int r, int c, const double* v) const
    {
        using C = CellCodec::Cell<Code>;
        C::Encode(data + (static_cast<int64_t>(r) * cols + c) * C::kSize, v[0], v[1], v[2], v[3]);
    }
};

/// Magnitude of four channel values by the rule of the code: a for real types
/// and GRAY, |(a, b)| for complex, the three colour channels (alpha skipped)
/// for colours; NAN_REAL64 for other codes.
inline double MagnitudeOf(int nDataType, const double* v) noexcept
{
    if ((nDataType >= 1 && nDataType <= 10) || nDataType == GRAY) return v[0];
    if (nDataType >= 11 && nDataType <= 20) return std::sqrt(v[0] * v[0] + v[1] * v[1]);
    if ((nDataType >= 22 && nDataType <= 25) || (nDataType >= 28 && nDataType <= 31))
        return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (nDataType == 26 || nDataType == 27 || nDataType == 32 || nDataType == 33)
        return std::sqrt(v[1] * v[1] + v[2] * v[2] + v[3] * v[3]);
    return NAN_REAL64;
}

}  // namespace Veltrane::QOV::GridAccess
