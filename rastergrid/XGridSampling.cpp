// Sampling members of XGrid: nearest, bilinear and bicubic values at
// fractional positions.

#include "rastergrid/XGrid.h"

#include "rastergrid/XGridAccess.h"
#include "rastergrid/XInterpolate.h"

#include <algorithm>

namespace Veltrane::QOV {

namespace {

enum eSampleMethod { SAMPLE_NEAREST = 0, SAMPLE_BILINEAR = 1, SAMPLE_BICUBIC = 2 };

// Reads an n x n block (column-major, per channel) starting at (r0, c0), each
// index limited into the grid; notes the channels with a NAN_REAL64 sample.
template <int N, class Reader>
bool ReadBlock(const Reader& rd, int rows, int cols, int r0, int c0, double (*s)[N * N], bool* noData)
{
    double v[4];
    for (int j = 0; j < N; ++j) {
        const int c = std::clamp(c0 + j, 0, cols - 1);
        for (int i = 0; i < N; ++i) {
            const int r = std::clamp(r0 + i, 0, rows - 1);
            if (!rd(r, c, v)) return false;
            for (int k = 0; k < 4; ++k) {
                s[k][j * N + i] = v[k];
                if (v[k] == NAN_REAL64) noData[k] = true;
            }
        }
    }
    return true;
}

template <class Reader>
bool Interpolate(const Reader& rd, int rows, int cols, int method, double row, double col, double* out)
{
    // The truncated position must lie inside; written so that NaN and huge
    // positions fail before any conversion to int.
    if (!(row > -1.0 && row < rows && col > -1.0 && col < cols)) return false;
    const int r = static_cast<int>(row), c = static_cast<int>(col);
    const double dy = row - r, dx = col - c;
    bool noData[4] = {false, false, false, false};
    switch (method) {
    case SAMPLE_NEAREST:
        return rd(r, c, out);
    case SAMPLE_BILINEAR: {
        double s[4][4];
        if (!ReadBlock<2>(rd, rows, cols, r, c, s, noData)) return false;
        for (int k = 0; k < 4; ++k) out[k] = noData[k] ? NAN_REAL64 : Xfn::BilinearInterpolate(s[k], dx, dy);
        return true;
    }
    case SAMPLE_BICUBIC: {
        double s[4][16];
        if (!ReadBlock<4>(rd, rows, cols, r - 1, c - 1, s, noData)) return false;
        for (int k = 0; k < 4; ++k) out[k] = noData[k] ? NAN_REAL64 : Xfn::BicubicInterpolate(s[k], dx, dy);
        return true;
    }
    default:
        return false;
    }
}

}  // namespace

bool XGrid::GetInterpolatedValue(int method, double row, double col, double& a, double& b, double& c,
                                 double& d) const
{
    double out[4] = {NAN_REAL64, NAN_REAL64, NAN_REAL64, NAN_REAL64};
    bool ok;
    if (IsPlain() && m_pData != nullptr) {
        ok = CellCodec::DispatchCode(m_nDataType, [&](auto tag) {
            return Interpolate(GridAccess::TypedReader<decltype(tag)::value>{m_pData, m_nCSize}, m_nRSize, m_nCSize,
                               method, row, col, out);
        });
    } else {
        ok = Interpolate(GridAccess::VirtualReader{this}, m_nRSize, m_nCSize, method, row, col, out);
    }
    if (ok) {
        a = out[0];
        b = out[1];
        c = out[2];
        d = out[3];
    }
    return ok;
}

double XGrid::GetInterpolatedMagnitude(int method, double row, double col) const
{
    double v[4] = {NAN_REAL64, NAN_REAL64, NAN_REAL64, NAN_REAL64};
    if (!GetInterpolatedValue(method, row, col, v[0], v[1], v[2], v[3])) return NAN_REAL64;
    return GridAccess::MagnitudeOf(m_nDataType, v);
}

}  // namespace Veltrane::QOV
