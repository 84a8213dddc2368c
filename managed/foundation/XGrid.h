#pragma once
// XGrid: the host API's raster grid, owning a native grid.

#include "managed/foundation/IDisposable.h"
#include "managed/foundation/XEnums.h"
#include "platform/PlatformDefs.h"

#include <cstdint>
#include <span>

namespace Veltrane::QOV {
class XGrid;
}

namespace Veltrane::NQOV {

/// Rows x columns of one data type, in a native grid this object owns (rows
/// and columns count from 0). Copying makes a deep copy (size, type, cells
/// and georeference); moving hands the native grids over. Every cell
/// accessor checks the grid and the cell: a read outside fails, a write
/// outside does nothing. After Dispose every member fails or does nothing.
/// No lock: one object is used by one thread at a time.
class QOV_API XGrid : public IDisposable {
public:
    /// An empty grid (no buffer, 0 x 0).
    XGrid();
    /// A grid allocated with that size and type (empty when that fails).
    XGrid(int32_t RSize, int32_t CSize, eDataType dataType);
    /// A copy of the native grid (null: an empty grid).
    explicit XGrid(const ::Veltrane::QOV::XGrid* pGrid);
    XGrid(const XGrid& a);
    XGrid& operator=(const XGrid& a);
    XGrid(XGrid&& a) noexcept;
    XGrid& operator=(XGrid&& a) noexcept;
    ~XGrid() override;
    /// Deletes the native grid and the scratch grid; both pointers become null.
    void Dispose() override;

    /// Release the buffer; the grid becomes 0 x 0.
    void Init();
    void Free();
    /// Sizes the grid (a large enough buffer is kept). False for a bad size or type.
    bool Alloc(int32_t RSize, int32_t CSize, eDataType dataType);
    /// Free, then Alloc: a buffer of exactly that size.
    bool AllocExact(int32_t RSize, int32_t CSize, eDataType dataType);
    /// Reshapes in place when the new cell count does not exceed the old.
    bool Reform(int32_t RSize, int32_t CSize);
    /// Writes (nR2 - nR1 + 1) x (nC2 - nC1 + 1) values of dataType, row by
    /// row from srcMemory[nOffset], into rows nR1..nR2 and columns nC1..nC2
    /// (values equal to 1.7e308 are skipped). False, grid unchanged, when the
    /// window is not inside the grid or the bytes from nOffset on are too few.
    bool CopySubset(std::span<const uint8_t> srcMemory, int32_t nOffset, int32_t nR1, int32_t nR2, int32_t nC1,
                    int32_t nC2, eDataType dataType);
    /// Moves the content OffsetX columns right and OffsetY rows down, vacated
    /// cells zero. False, grid unchanged, when nothing would remain (an
    /// offset as large as the grid).
    bool Shift(int32_t OffsetX, int32_t OffsetY);
    /// gridNew becomes rows R1..R2 and columns C1..C2 of this grid; false for
    /// a window outside the grid.
    bool Subset(XGrid& gridNew, int32_t R1, int32_t R2, int32_t C1, int32_t C2) const;
    /// gridNew becomes this grid mirrored top-bottom or left-right.
    bool FlipVert(XGrid& gridNew) const;
    bool FlipHorz(XGrid& gridNew) const;
    /// gridNew becomes row Row (1 x CSize) or column Col (RSize x 1).
    bool GetRowVector(XGrid& gridNew, int32_t Row) const;
    bool GetColVector(XGrid& gridNew, int32_t Col) const;

    /// At least one row and one column and a buffer.
    bool IsValid() const;
    /// Every byte of the buffer 0 (nothing without a buffer).
    void Zerorize();
    /// Every channel of every cell takes val.
    void FillValue(double val);
    void SetFromReaL32(int32_t Row, int32_t Col, float val);
    void SetFromReal64(int32_t Row, int32_t Col, double val);
    /// The first channel; 3.4e38 / 1.7e308 when the cell cannot be read.
    float GetAsReal32(int32_t Row, int32_t Col) const;
    double GetAsReal64(int32_t Row, int32_t Col) const;
    /// The first one to four channels; false, outputs untouched, when the
    /// cell cannot be read.
    bool GetValue(int32_t Row, int32_t Col, double& a) const;
    bool GetValue(int32_t Row, int32_t Col, double& a, double& b) const;
    bool GetValue(int32_t Row, int32_t Col, double& a, double& b, double& c) const;
    bool GetValue(int32_t Row, int32_t Col, double& a, double& b, double& c, double& d) const;
    /// Channels not given are 1.7e308, which repeats the previous channel.
    void SetValue(int32_t Row, int32_t Col, double a);
    void SetValue(int32_t Row, int32_t Col, double a, double b);
    void SetValue(int32_t Row, int32_t Col, double a, double b, double c);
    void SetValue(int32_t Row, int32_t Col, double a, double b, double c, double d);

    int32_t GetRSize() const;
    int32_t GetCSize() const;
    eDataType GetDataType() const;
    /// Bytes per value of the data type (0 when empty).
    int32_t GetDataSize() const;

    /// The owned native grid (null after Dispose).
    ::Veltrane::QOV::XGrid* m_pGrid = nullptr;
    /// The scratch grid of Shift, made on its first use; owned, null before.
    ::Veltrane::QOV::XGrid* m_pGridTmp = nullptr;
};

}  // namespace Veltrane::NQOV
