/*
 * Fits one polynomial to all used control points, then a separate one per grid cell, and maps a
 * point through the cell it falls in. Estimate runs the global fit while the grid is empty, fills
 * the cells, then sets the corners by which FindCell turns a coordinate into a row and column.
 * WarpPoint tries that cell first and falls back on the global polynomial. The base class routes
 * its other mapping forms through the virtual in-place WarpPoint, so they use the cells too.
 */
#include "warp/XWarp2D.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

namespace Veltrane::QOV::MT {

XWarpCellGrid::XWarpCellGrid(const XWarpCellGrid& o) noexcept
{
    *this = o;
}

XWarpCellGrid& XWarpCellGrid::operator=(const XWarpCellGrid& o) noexcept
{
    if (this == &o) return *this;
    if (!o.IsValid()) {
        Free();
        return *this;
    }
    if (!Alloc(o.m_nRows, o.m_nCols)) return *this;
    const int64_t n = static_cast<int64_t>(m_nRows) * m_nCols;
    for (int64_t k = 0; k < n; ++k) m_pCells[k] = o.m_pCells[k];
    return *this;
}

bool XWarpCellGrid::Alloc(int rows, int cols) noexcept
{
    if (rows < 1 || cols < 1) {
        Free();
        return false;
    }
    const int64_t n = static_cast<int64_t>(rows) * cols;
    if (n > m_nCapacity) {
        // Freed before the new block is requested, so a failure below leaves a 0 x 0 grid.
        Free();
        // The capacity is 32-bit: 50000 x 50000 cells make 2.5e9, above 2147483647, and are
        // refused.
        if (n > INT32_MAX) return false;
        XWarpCoeff* p = new (std::nothrow) XWarpCoeff[static_cast<size_t>(n)];
        if (p == nullptr) return false;
        m_pCells.reset(p);
        m_nCapacity = static_cast<int32_t>(n);
    }
    m_nRows = rows;
    m_nCols = cols;
    return true;
}

void XWarpCellGrid::Free() noexcept
{
    m_pCells.reset();
    m_nRows = 0;
    m_nCols = 0;
    m_nCapacity = 0;
}

XWarp2D::XWarp2D() noexcept
{
    XWarpCoeff::Reset();
    ResetGrid();
}

XWarp2D::XWarp2D(const XWarp2D& o) noexcept : XWarpCoeff(o), m_cells(o.m_cells), m_dMinX(o.m_dMinX),
                                               m_dMinY(o.m_dMinY), m_dMaxX(o.m_dMaxX), m_dMaxY(o.m_dMaxY)
{
}

XWarp2D& XWarp2D::operator=(const XWarp2D& o) noexcept
{
    if (this == &o) return *this;
    XWarpCoeff::operator=(o);
    m_cells = o.m_cells;
    m_dMinX = o.m_dMinX;
    m_dMinY = o.m_dMinY;
    m_dMaxX = o.m_dMaxX;
    m_dMaxY = o.m_dMaxY;
    return *this;
}

XWarp2D::~XWarp2D()
{
    XWarp2D::Reset();
}

void XWarp2D::ResetGrid() noexcept
{
    m_cells.Free();
    m_dMinX = -NAN_REAL64;
    m_dMinY = -NAN_REAL64;
    m_dMaxX = NAN_REAL64;
    m_dMaxY = NAN_REAL64;
}

void XWarp2D::Reset() noexcept
{
    XWarpCoeff::Reset();
    ResetGrid();
}

bool XWarp2D::Estimate(eWarpMethod method, int n, const double* srcX, const double* srcY, const double* dstX,
                       const double* dstY, const uint8_t* useMask, int cols, int rows) noexcept
{
    // Resets before anything can fail, as the base fit returns false without touching the warp
    // when its buffers cannot be allocated.
    Reset();
    if (!XWarpCoeff::Estimate(this, method, n, srcX, srcY, dstX, dstY, useMask)) return false;
    // A single cell would repeat the global fit. The separate sign tests catch two negative sizes,
    // as -2 x -3 gives 6.
    if (static_cast<int64_t>(rows) * cols <= 1 || rows < 1 || cols < 1) return true;

    XVertex2<double> mn, mx;
    if (!GetPointBounds(n, srcX, srcY, useMask, mn, mx)) return true;
    const double w = (mx.x - mn.x) / cols, h = (mx.y - mn.y) / rows;
    // A flat or unbounded box has no cells to look points up in.
    if (!(w > 0) || !(h > 0) || !std::isfinite(w) || !std::isfinite(h)) return true;

    std::vector<uint8_t> member;
    try {
        member.resize(static_cast<size_t>(n));
    } catch (...) {
        return true;
    }
    if (!m_cells.Alloc(rows, cols)) return true;

    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            const double x0 = mn.x + c * w, x1 = x0 + w;
            const double y0 = mn.y + r * h, y1 = y0 + h;
            for (int i = 0; i < n; ++i) {
                const bool used = useMask == nullptr || useMask[i] != 0;
                // Both borders count, so a point on a shared edge feeds both neighbours: with
                // columns 25 wide from 0, x = 50 belongs to columns 1 and 2.
                member[i] = used && x0 <= srcX[i] && srcX[i] <= x1 && y0 <= srcY[i] && srcY[i] <= y1;
            }
            XWarpCoeff cell;
            // A cell with too few or degenerate points stays Null: the global polynomial serves it.
            (void)XWarpCoeff::Estimate(&cell, method, n, srcX, srcY, dstX, dstY, member.data());
            m_cells(r, c) = cell;
        }
    }
    m_dMinX = mn.x;
    m_dMinY = mn.y;
    m_dMaxX = mx.x;
    m_dMaxY = mx.y;
    // Needs the corners set above, since each mapping finds its cell through them. The result
    // replaces the residual of the global fit.
    const XVertex2<double> rms = CalcRMS(this, n, srcX, srcY, dstX, dstY, useMask);
    m_dRMSx = rms.x;
    m_dRMSy = rms.y;
    return true;
}

bool XWarp2D::Estimate(eWarpMethod method, int n, const XVertex2<double>* src, const XVertex2<double>* dst,
                       const uint8_t* useMask, int cols, int rows) noexcept
{
    Reset();
    if (n < 0 || (n > 0 && (src == nullptr || dst == nullptr))) return false;
    std::vector<double> v;
    try {
        v.resize(static_cast<size_t>(n) * 4);
    } catch (...) {
        return false;
    }
    // One block of 4n doubles holds four runs: with n = 3, sx starts at 0, sy at 3, dx at 6 and dy
    // at 9.
    double* sx = v.data();
    double* sy = sx + n;
    double* dx = sy + n;
    double* dy = dx + n;
    for (int i = 0; i < n; ++i) {
        sx[i] = src[i].x;
        sy[i] = src[i].y;
        dx[i] = dst[i].x;
        dy[i] = dst[i].y;
    }
    return Estimate(method, n, sx, sy, dx, dy, useMask, cols, rows);
}

const XWarpCoeff* XWarp2D::FindCell(double x, double y) const noexcept
{
    if (!m_cells.IsValid()) return nullptr;
    const int rows = m_cells.GetRows(), cols = m_cells.GetCols();
    const double w = (m_dMaxX - m_dMinX) / cols, h = (m_dMaxY - m_dMinY) / rows;
    if (!(w > 0) || !(h > 0)) return nullptr;
    // For a box from 0 to 100 in 4 columns, x = 60 gives 2.4 and so column 2, while x = 100 gives
    // 4, clamped to column 3.
    const double fc = (x - m_dMinX) / w, fr = (y - m_dMinY) / h;
    // NaN would pass through the clamp, and converting it to int is undefined.
    if (std::isnan(fc) || std::isnan(fr)) return nullptr;
    // Clamped as reals first, so far and infinite points convert safely.
    const int c = static_cast<int>(std::clamp(std::trunc(fc), 0.0, double(cols - 1)));
    const int r = static_cast<int>(std::clamp(std::trunc(fr), 0.0, double(rows - 1)));
    return &m_cells(r, c);
}

bool XWarp2D::WarpPoint(double& x, double& y) const noexcept
{
    const XWarpCoeff* cell = FindCell(x, y);
    // A failing cell leaves x and y as they were, so the global polynomial starts from the
    // original point.
    if (cell != nullptr && cell->WarpPoint(x, y)) return true;
    return XWarpCoeff::WarpPoint(x, y);
}

bool XWarp2D::IsUnchanged() const noexcept
{
    if (static_cast<int32_t>(m_eMethod) > 0) return false;
    for (int r = 0; r < m_cells.GetRows(); ++r)
        for (int c = 0; c < m_cells.GetCols(); ++c)
            if (static_cast<int32_t>(m_cells(r, c).m_eMethod) > 0) return false;
    return true;
}

}  // namespace Veltrane::QOV::MT
