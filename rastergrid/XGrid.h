#pragma once
// XGrid: the typed two-dimensional raster buffer with a north-up georeference.

#include "foundation/QOVDefs.h"
#include "rastergrid/XDataType.h"

#include <cstdint>

namespace Veltrane::QOV {

/// Rows x columns of elements of one data type, row-major without padding, in
/// one block the grid owns (from Alloc) or borrows (Attach, wrapping
/// constructor; never freed by the grid). Cell (row, col) has its upper-left
/// corner at X = left + col x column step, Y = top - row x row step.
///
/// Every typed access goes through the virtual GetValue/SetValue, which
/// exchange a cell as four doubles (a, b, c, d) in storage order; a channel the
/// type lacks reads NAN_REAL64. A subclass that overrides Alloc, Free, GetValue
/// and SetValue takes part in every window, flip, fill, mean and statistics
/// operation (a subclass declaring its own GetValue/SetValue should add
/// `using XGrid::GetValue; using XGrid::SetValue;` to keep the short forms).
/// Plain XGrid objects take typed bulk paths with the same results.
///
/// Sizes: a grid holds at most INT32_MAX cells; byte counts are 64-bit.
/// No lock: threads may write disjoint cells of one allocated grid, but
/// Alloc, Free, Reform and operations that allocate must not overlap any use.
class QOV_API XGrid {
public:
    /// Empty grid: no buffer, 0 x 0, type 0, georeference (0, 0, 1, 1).
    XGrid() noexcept;
    /// Empty grid, then Alloc; a failed Alloc leaves it empty.
    XGrid(int nRSize, int nCSize, int nDataType);
    /// Copies shape, type and cells; the georeference stays (0, 0, 1, 1).
    XGrid(const XGrid& src);
    /// With bCopy: an owned copy of DATASIZE x rows x cols bytes of pData (empty
    /// when pData is null or Alloc fails). Without: wraps pData borrowed.
    XGrid(void* pData, int nRSize, int nCSize, int nDataType, bool bCopy);
    XGrid& operator=(const XGrid&) = delete;  // use Copy
    /// Frees an owned buffer.
    virtual ~XGrid();

    // --- Virtual operations (slot order) ---------------------------------
    /// rows >= 1, cols >= 1 and a buffer.
    virtual bool IsValid() const noexcept;
    /// Sizes the grid for nRSize x nCSize cells of nDataType, keeping a large
    /// enough owned or borrowed buffer. False, grid unchanged, for a non-positive
    /// size, an unknown type, more than INT32_MAX cells, or a borrowed buffer too
    /// small; false with the grid empty when a new buffer cannot be had. Cells
    /// are not cleared; the georeference is reset.
    virtual bool Alloc(int nRSize, int nCSize, int nDataType);
    /// Frees an owned buffer; the grid becomes empty.
    virtual void Free() noexcept;
    /// Decodes cell (row, col) into four channels (missing ones NAN_REAL64).
    /// False, all four NAN_REAL64, for an unknown type, a missing buffer or a
    /// cell outside the grid.
    virtual bool GetValue(int row, int col, double& a, double& b, double& c, double& d) const;
    /// Encodes cell (row, col): NAN_REAL64 channels take the previous channel,
    /// values are limited to the type's range and truncated toward zero.
    /// Nothing is stored for an unknown type or a cell outside the grid.
    virtual void SetValue(int row, int col, double a, double b, double c, double d);
    /// Alloc with src's shape and type, then its cells; src's georeference is
    /// copied whether or not Alloc succeeded. Returns *this.
    virtual XGrid& Copy(const XGrid& src);

    // --- Storage ------------------------------------------------------------
    /// Frees, then wraps pData (borrowed) as given. Nothing is checked.
    void Attach(void* pData, int nRSize, int nCSize, int nDataType) noexcept;
    /// Copies DATASIZE[nDataType] x rows x cols bytes from pData into the
    /// buffer. False for a null pData, an unknown type, or more bytes than the
    /// buffer holds.
    bool CopyData(const void* pData, int nDataType) noexcept;
    /// CopyData with the grid's own type.
    bool CopyData(const void* pData) noexcept { return CopyData(pData, m_nDataType); }
    /// Free, then Alloc: the buffer has exactly the needed size.
    bool AllocExact(int nRSize, int nCSize, int nDataType);
    /// Clears the first allocated-bytes bytes of an owned buffer; a borrowed
    /// buffer is left alone.
    void Zerorize() noexcept;

    BYTE* GetData() noexcept { return m_pData; }
    const BYTE* GetData() const noexcept { return m_pData; }
    int GetRSize() const noexcept { return m_nRSize; }
    int GetCSize() const noexcept { return m_nCSize; }
    int GetDataType() const noexcept { return m_nDataType; }
    /// Bytes per element of the grid's type (0 when empty).
    int GetDataSize() const noexcept { return Xfn::GetDataSize(m_nDataType); }
    /// Bytes of the owned buffer; 0 when borrowed or absent.
    int64_t GetAllocSize() const noexcept { return m_nAllocBytes; }

    // --- Cell access ----------------------------------------------------------
    /// Channel a only (the other channels are read and dropped).
    bool GetValue(int row, int col, double& a) const;
    bool GetValue(int row, int col, double& a, double& b) const;
    bool GetValue(int row, int col, double& a, double& b, double& c) const;
    /// One value into every channel of the cell (the others given as NAN_REAL64).
    void SetValue(int row, int col, double a) { SetValue(row, col, a, NAN_REAL64, NAN_REAL64, NAN_REAL64); }
    /// Channel a, NAN_REAL64 when the read fails.
    double GetAsREAL64(int row, int col) const;
    /// Channel a of `count` cells of a row from column col0 on, each the value
    /// this grid's own GetValue gives (NAN_REAL64 where that fails), decoded in
    /// one typed pass. False, out untouched, when the run leaves the grid.
    bool GetRowValues(int row, int col0, int count, double* out) const noexcept;
    /// Channel a narrowed to single precision, NAN_REAL32 when the read fails.
    float GetAsREAL32(int row, int col) const;
    void SetFromREAL64(int row, int col, double val) { SetValue(row, col, val); }
    void SetFromREAL32(int row, int col, float val) { SetValue(row, col, static_cast<double>(val)); }
    /// All four set to NAN_REAL64, then val into as many leading channels as the
    /// type has. False (all NAN_REAL64) for an unknown type.
    bool ConvToFourValues(double val, double& a, double& b, double& c, double& d) const noexcept;
    /// True when (a, b, c, d) equal the four-value form of val, channel by channel.
    bool IsSameValue(double val, double a, double b, double c, double d) const noexcept;
    /// a for real types and GRAY, |(a, b)| for complex, the length of the three
    /// colour channels for colours (alpha skipped); NAN_REAL64 on failure.
    double GetMagnitude(int row, int col) const;

    // --- Windows (inclusive index ranges r0..r1, c0..c1) -------------------
    /// dst becomes a copy of the window with the matching georeference. False
    /// for a null dst, dst being this grid, a window not inside the grid, or a
    /// failed Alloc of dst.
    bool GetSubset(XGrid* dst, int r0, int r1, int c0, int c1) const;
    /// Writes (a, b, c, d) into every cell of the window (inside the grid, else false).
    bool SetSubset(double a, double b, double c, double d, int r0, int r1, int c0, int c1);
    /// Copies a row-major (r1-r0+1) x (c1-c0+1) buffer of nDataType into the
    /// window, converting through the four channels and skipping elements equal
    /// to noData. False for a null buffer or a window not inside the grid.
    bool SetSubset(const void* pData, int nDataType, int r0, int r1, int c0, int c1, double noData);
    /// Copies src's cells (0, 0).. into the window, skipping noData cells. False
    /// for a null src, src being this grid, a window not inside this grid or a
    /// src smaller than the window.
    bool SetSubsetFromGrid(const XGrid* src, int r0, int r1, int c0, int c1, double noData);
    /// Reads the same bytes with a new shape of at most the old cell count.
    /// False for a negative size or more cells than before. Georeference reset.
    bool Reform(int nRSize, int nCSize) noexcept;
    /// dst becomes this grid mirrored top-bottom / left-right (georeference
    /// (0, 0, 1, 1)). False for a null dst, dst being this grid or a failed Alloc.
    bool FlipVert(XGrid* dst) const;
    bool FlipHorz(XGrid* dst) const;
    /// Every cell receives (a, b, c, d); the four-value form of 0 clears the bytes.
    void Fill(double a, double b, double c, double d);
    /// dst becomes the 2:1 reduction by means of 2 x 2 blocks (the last row or
    /// column alone when odd). False for a null dst, dst being this grid or a
    /// failed Alloc.
    bool ReduceByHalf(XGrid* dst) const;
    /// Per-channel means over the window (parts outside the grid ignored),
    /// skipping values equal to ignore or NAN_REAL64; NAN_REAL64 for a channel
    /// without values.
    void GetMeanValue(int r0, int r1, int c0, int c1, double ignore, double& a, double& b, double& c,
                      double& d) const;
    /// The window's cell nearest (squared distance over the channels with data)
    /// to its mean; the first such cell on ties; NAN_REAL64 in all four when none.
    void GetValueNearestMean(int r0, int r1, int c0, int c1, double ignore, double& a, double& b,
                             double& c, double& d) const;
    /// Statistics of a window of pGrid: an inverted row (column) range means all
    /// rows (columns); the window is then clamped to the grid. Values equal to
    /// ignore are skipped; complex cells count by magnitude. Yields the count,
    /// min, max, mean and sample standard deviation (divisor n - 1; 0 for one
    /// value; NAN_REAL64 for all four when nothing was counted) and, when
    /// pHistogram is given, its 256 bins (8-bit types over their fixed range,
    /// others over the data's range). False for a null or invalid grid or a
    /// data type without statistics (64-bit integers, colours).
    static bool CalcStatistics(double& dMin, double& dMax, const XGrid* pGrid, uint64_t& nCount,
                               double& dMean, double& dStdDev, uint64_t* pHistogram, int r0, int r1,
                               int c0, int c1, double ignore);

    // --- Sampling -----------------------------------------------------------
    /// The four channels at a fractional position (row, col in cell units) by
    /// method 0 nearest, 1 bilinear or 2 bicubic; neighbours beyond the edges
    /// repeat the edge cells. A channel with a NAN_REAL64 sample comes out
    /// NAN_REAL64. False, outputs untouched, when the truncated position lies
    /// outside the grid or for another method code; false also when a read fails.
    bool GetInterpolatedValue(int method, double row, double col, double& a, double& b, double& c,
                              double& d) const;
    /// GetInterpolatedValue, then the magnitude rule of GetMagnitude on the
    /// four results; NAN_REAL64 on failure.
    double GetInterpolatedMagnitude(int method, double row, double col) const;

    // --- Georeference ---------------------------------------------------------
    void SetOrigin(double top, double left) noexcept { m_dTop = top; m_dLeft = left; }
    void SetCellSize(double rowStep, double colStep) noexcept { m_dRowStep = rowStep; m_dColStep = colStep; }
    double GetTop() const noexcept { return m_dTop; }
    double GetLeft() const noexcept { return m_dLeft; }
    double GetRowStep() const noexcept { return m_dRowStep; }
    double GetColStep() const noexcept { return m_dColStep; }
    void GetExtent(double& left, double& right, double& bottom, double& top) const noexcept;
    double XToCol(double x) const noexcept { return (x - m_dLeft) / m_dColStep; }
    double YToRow(double y) const noexcept { return (m_dTop - y) / m_dRowStep; }
    double ColToX(double col) const noexcept { return m_dLeft + col * m_dColStep; }
    double RowToY(double row) const noexcept { return m_dTop - row * m_dRowStep; }

protected:
    void ResetGeoref() noexcept { m_dTop = 0; m_dLeft = 0; m_dRowStep = 1; m_dColStep = 1; }
    /// True when the grid is exactly an XGrid, so that its cells are its bytes
    /// and the typed bulk paths may stand in for the virtual calls.
    bool IsPlain() const noexcept;
    /// Bytes the buffer holds: allocated bytes when owned, else the borrowed shape.
    int64_t BufferBytes() const noexcept;
    /// The flips' one kernel: the rows (bVertical) or the columns in reverse order into dst.
    bool FlipInto(XGrid* dst, bool bVertical) const;

    BYTE* m_pData = nullptr;
    int32_t m_nRSize = 0;
    int32_t m_nCSize = 0;
    int32_t m_nDataType = 0;
    int64_t m_nAllocBytes = 0;  ///< owned bytes; 0 when borrowed or absent
    double m_dTop = 0;
    double m_dLeft = 0;
    double m_dRowStep = 1;
    double m_dColStep = 1;
};

}  // namespace Veltrane::QOV
