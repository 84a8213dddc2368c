#pragma once
// XGridFile: a raster grid whose cells live in a temporary mapped file.

#include "foundation/QOVDefs.h"
#include "rastergrid/XGrid.h"

#include <cstdint>
#include <memory>

namespace Veltrane::QOV {

class XMMFile;

/// An XGrid whose cells are kept in a temporary memory-mapped file (in the
/// process record's temporary folder, removed again when the grid lets it
/// go), so the cells need not fit in memory: the byte count is 64-bit and a
/// grid may hold more than INT32_MAX cells. Cell (row, col) lies at byte
/// (row x cols + col) x element size of the file, in the grid's element layout.
///
/// The XGrid buffer stays null: every XGrid operation that works through the
/// virtual Alloc/Free/GetValue/SetValue (window copies, flips, fills, means,
/// reductions, statistics, Copy) works on it cell by cell. CopyData and
/// Zerorize have no buffer to reach and do nothing (CopyData returns false);
/// a fresh file reads as zeros.
///
/// No lock: each access moves the file's position and view, so one grid (or
/// grids sharing one file) must not be used from two threads at once.
class QOV_API XGridFile : public XGrid {
public:
    using XGrid::GetValue;
    using XGrid::SetValue;

    /// Empty: 0 x 0, type 0, georeference (0, 0, 1, 1), no file.
    XGridFile() noexcept;
    XGridFile(const XGridFile&) = delete;  // use Copy or ShareFile
    XGridFile& operator=(const XGridFile&) = delete;
    /// Lets the file go; the last grid holding it closes it and removes it.
    ~XGridFile() override;

    /// rows >= 1, cols >= 1 and a file.
    bool IsValid() const noexcept override;
    /// Replaces any file by a new temporary file of exactly element size x
    /// nRSize x nCSize bytes (sparse: reads as zeros). False with the grid
    /// unchanged for a size below 1, an unknown type or a byte count beyond
    /// 64 bits; false with the grid empty when the file cannot be made.
    bool Alloc(int nRSize, int nCSize, int nDataType) override;
    /// Empty grid; the file is let go (removed when no other grid shares it).
    void Free() noexcept override;
    /// Reads one element from the file and decodes it as XGrid does. False,
    /// all four NAN_REAL64, for an invalid grid, a cell outside the grid or
    /// beyond the file's end, or a short read.
    bool GetValue(int row, int col, double& a, double& b, double& c, double& d) const override;
    /// Encodes as XGrid does and writes the element into the file; nothing for
    /// an invalid grid, a cell outside the grid or beyond the file's end, or
    /// a file that cannot take the write (never throws).
    void SetValue(int row, int col, double a, double b, double c, double d) override;
    /// Uses other's file from now on (the own one is let go); rows, cols, type
    /// and georeference stay this grid's. The file is shared, not copied: it is
    /// removed when the last grid holding it lets it go. Other without a file
    /// leaves this grid without one.
    virtual void ShareFile(const XGridFile& other);

    /// The mapped file, null when none. Owned by the grid (and its sharers).
    XMMFile* GetFile() const noexcept { return m_pFile.get(); }

private:
    /// Byte offset of cell (row, col), or -1 when the cell lies outside the
    /// grid or its element does not fit in the file.
    int64_t CellOffset(int row, int col) const noexcept;

    // Shared between grids that ShareFile; one count, no threads involved.
    std::shared_ptr<XMMFile> m_pFile;
};

}  // namespace Veltrane::QOV
