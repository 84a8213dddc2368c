#pragma once
// MT::XWarp2D: a global polynomial warp refined by a grid of local polynomials
// over the bounding box of the control points.

#include "foundation/QOVDefs.h"
#include "warp/XWarpCoeff.h"

#include <cstdint>
#include <memory>

namespace Veltrane::QOV::MT {

/// Row-major grid of cell warps: the cell of row r and column c is element
/// r * cols + c. Owns its storage; capacity is the number of elements held.
class QOV_API XWarpCellGrid {
public:
    XWarpCellGrid() noexcept = default;
    XWarpCellGrid(const XWarpCellGrid& o) noexcept;
    XWarpCellGrid& operator=(const XWarpCellGrid& o) noexcept;
    ~XWarpCellGrid() = default;

    /// Keeps the storage when it holds rows * cols cells (only the shape
    /// changes, cells kept); otherwise frees it and allocates exactly rows *
    /// cols default (Null) cells. False, grid empty, when that fails or a size
    /// is below 1.
    bool Alloc(int rows, int cols) noexcept;
    /// Frees the cells; 0 x 0, capacity 0.
    void Free() noexcept;
    int GetRows() const noexcept { return m_nRows; }
    int GetCols() const noexcept { return m_nCols; }
    int GetCapacity() const noexcept { return m_nCapacity; }
    /// Rows and cols at least 1 and storage present.
    bool IsValid() const noexcept { return m_nRows >= 1 && m_nCols >= 1 && m_pCells != nullptr; }
    /// Cell (r, c); no bounds check.
    XWarpCoeff& operator()(int r, int c) noexcept { return m_pCells[static_cast<int64_t>(r) * m_nCols + c]; }
    const XWarpCoeff& operator()(int r, int c) const noexcept
    {
        return m_pCells[static_cast<int64_t>(r) * m_nCols + c];
    }

private:
    std::unique_ptr<XWarpCoeff[]> m_pCells;
    int32_t m_nRows = 0;
    int32_t m_nCols = 0;
    int32_t m_nCapacity = 0;
};

/// Global polynomial (the base part) plus a rows x cols grid of cell
/// polynomials of the same method over the box of the used source points. A
/// point maps by its cell's polynomial, by the global one where the cell has
/// none. A plain value: copies are deep. Not thread-safe for writes.
class QOV_API XWarp2D : public XWarpCoeff {
public:
    /// Reset: global Null, no cells, open corners.
    XWarp2D() noexcept;
    XWarp2D(const XWarp2D& o) noexcept;
    XWarp2D& operator=(const XWarp2D& o) noexcept;
    ~XWarp2D() override;

    /// Fits the global polynomial to the used points (useMask: n bytes,
    /// non-zero used; null: all), then, for cols x rows > 1, one polynomial per
    /// cell from the used points inside it (borders inclusive). False only
    /// when the global fit fails (the warp is then reset); a cell stage that
    /// cannot run (no used point, degenerate or non-finite box, no memory)
    /// leaves a global-only warp. RMS: over all used points through the cells.
    [[nodiscard]] bool Estimate(eWarpMethod method, int n, const double* srcX, const double* srcY,
                                const double* dstX, const double* dstY, const uint8_t* useMask, int cols,
                                int rows) noexcept;
    /// The same on vertex arrays.
    [[nodiscard]] bool Estimate(eWarpMethod method, int n, const XVertex2<double>* src, const XVertex2<double>* dst,
                                const uint8_t* useMask, int cols, int rows) noexcept;

    /// Global Null with coefficients 0 (RMS kept), cells freed, corners
    /// (-1.7e308, -1.7e308) and (1.7e308, 1.7e308).
    void Reset() noexcept override;
    /// The cell's polynomial when the point's cell (nearest edge cell outside
    /// the box) has one, else the global polynomial.
    bool WarpPoint(double& x, double& y) const noexcept override;
    using XWarpCoeff::WarpPoint;
    /// False when the global method or any cell's is above 0.
    bool IsUnchanged() const noexcept override;

    const XWarpCellGrid& GetCells() const noexcept { return m_cells; }
    /// The cell a point falls in, or null without cells (or for NaN).
    const XWarpCoeff* FindCell(double x, double y) const noexcept;

    XWarpCellGrid m_cells;
    double m_dMinX = -NAN_REAL64;  ///< lower corner of the grid (source coordinates)
    double m_dMinY = -NAN_REAL64;
    double m_dMaxX = NAN_REAL64;  ///< upper corner
    double m_dMaxY = NAN_REAL64;

private:
    void ResetGrid() noexcept;
};

}  // namespace Veltrane::QOV::MT
