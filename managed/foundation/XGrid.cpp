/*
 * Wraps an owned native grid and a second one, made on demand, that serves Shift as scratch space.
 * Dispose and a move leave the grid pointer null, so the methods test it first and answer with
 * false, zero, a no-value number or no action. Cell access funnels into the four-value GetValue
 * and SetValue, which check the position before calling native code. Subset and the flips write
 * into a grid supplied by the caller, and the row and column getters are one-line windows passed
 * to Subset.
 */
#include "managed/foundation/XGrid.h"

#include "managed/foundation/XManagedLogImpl.h"

#include "foundation/QOVDefs.h"
#include "rastergrid/XDataType.h"
#include "rastergrid/XGrid.h"

#include <algorithm>
#include <string>
#include <utility>

namespace Veltrane::NQOV {
namespace {

constexpr const char* kFile = "managed/foundation/XGrid.cpp";

int32_t Code(eDataType t) noexcept { return static_cast<int32_t>(t); }

// The null test comes first, so callers can pass m_pGrid unchecked and use it freely once this
// returns true.
bool CellInside(const QOV::XGrid* g, int32_t row, int32_t col) noexcept
{
    return g != nullptr && row >= 0 && col >= 0 && row < g->GetRSize() && col < g->GetCSize();
}

}  // namespace

XGrid::XGrid() : m_pGrid(new QOV::XGrid) {}

XGrid::XGrid(int32_t RSize, int32_t CSize, eDataType dataType) : m_pGrid(new QOV::XGrid(RSize, CSize, Code(dataType))) {}

XGrid::XGrid(const QOV::XGrid* pGrid) : m_pGrid(new QOV::XGrid)
{
    if (pGrid != nullptr) m_pGrid->Copy(*pGrid);
}

// Copies the cells into a native grid of its own; the scratch grid is not copied, as Shift makes
// one when it needs it.
XGrid::XGrid(const XGrid& a) : IDisposable(a), m_pGrid(new QOV::XGrid)
{
    if (a.m_pGrid != nullptr) m_pGrid->Copy(*a.m_pGrid);
}

XGrid& XGrid::operator=(const XGrid& a)
{
    if (this == &a) return *this;
    // A disposed or moved-from target gets a new native grid here, so assignment makes it usable
    // again.
    if (m_pGrid == nullptr) m_pGrid = new QOV::XGrid;
    if (a.m_pGrid != nullptr)
        m_pGrid->Copy(*a.m_pGrid);
    else
        m_pGrid->Free();
    return *this;
}

// Takes over both pointers and leaves null in the source, so its destructor deletes nothing.
XGrid::XGrid(XGrid&& a) noexcept
    : IDisposable(a), m_pGrid(std::exchange(a.m_pGrid, nullptr)), m_pGridTmp(std::exchange(a.m_pGridTmp, nullptr))
{
}

XGrid& XGrid::operator=(XGrid&& a) noexcept
{
    if (this != &a) {
        // Deletes the grids held so far, which the two assignments below would otherwise leak; the
        // self-test above keeps it from deleting the very grids to be moved.
        Dispose();
        m_pGrid = std::exchange(a.m_pGrid, nullptr);
        m_pGridTmp = std::exchange(a.m_pGridTmp, nullptr);
    }
    return *this;
}

XGrid::~XGrid() { Dispose(); }

void XGrid::Dispose()
{
    // Deleting null does nothing and both pointers are reset, so repeated calls are harmless,
    // including the one from the destructor.
    delete m_pGrid;
    m_pGrid = nullptr;
    delete m_pGridTmp;
    m_pGridTmp = nullptr;
}

void XGrid::Init() { Free(); }

void XGrid::Free()
{
    // Keeps the native object, so Alloc still works afterwards; after Dispose it returns false.
    if (m_pGrid != nullptr) m_pGrid->Free();
}

bool XGrid::Alloc(int32_t RSize, int32_t CSize, eDataType dataType)
{
    return m_pGrid != nullptr && m_pGrid->Alloc(RSize, CSize, Code(dataType));
}

bool XGrid::AllocExact(int32_t RSize, int32_t CSize, eDataType dataType)
{
    return m_pGrid != nullptr && m_pGrid->AllocExact(RSize, CSize, Code(dataType));
}

bool XGrid::Reform(int32_t RSize, int32_t CSize) { return m_pGrid != nullptr && m_pGrid->Reform(RSize, CSize); }

bool XGrid::CopySubset(std::span<const uint8_t> srcMemory, int32_t nOffset, int32_t nR1, int32_t nR2, int32_t nC1,
                       int32_t nC2, eDataType dataType)
{
    static constexpr const char* kFunction = "Veltrane::NQOV::XGrid::CopySubset";
    if (m_pGrid == nullptr) return false;
    const int size = QOV::Xfn::GetDataSize(Code(dataType));
    // Both ends of the window are inclusive, hence the strict comparison with the grid's sizes.
    const bool windowInside = nR1 >= 0 && nC1 >= 0 && nR1 <= nR2 && nC1 <= nC2 && nR2 < m_pGrid->GetRSize() &&
                              nC2 < m_pGrid->GetCSize();
    if (size <= 0 || !windowInside) {
        Detail::LogFailure(kFile, __LINE__, kFunction, "window outside the grid or unknown data type");
        return false;
    }
    // The 64-bit first factor keeps the whole product in 64 bits. Rows 2..4 and columns 1..5 of a
    // 4-byte type need 3 * 5 * 4 = 60 bytes.
    const int64_t need = int64_t{nR2 - nR1 + 1} * (nC2 - nC1 + 1) * size;
    // The offset, in bytes, is checked against the size first, so the unsigned subtraction cannot
    // wrap; comparing with the remainder also avoids adding offset and need.
    if (nOffset < 0 || static_cast<uint64_t>(nOffset) > srcMemory.size() ||
        static_cast<uint64_t>(need) > srcMemory.size() - static_cast<uint64_t>(nOffset)) {
        Detail::LogFailure(kFile, __LINE__, kFunction,
                           "source holds " + std::to_string(srcMemory.size()) + " bytes, the window needs " +
                               std::to_string(need) + " from offset " + std::to_string(nOffset));
        return false;
    }
    return m_pGrid->SetSubset(srcMemory.data() + nOffset, Code(dataType), nR1, nR2, nC1, nC2, QOV::NAN_REAL64);
}

// Moves the cells by OffsetX columns and OffsetY rows, positive towards higher indices, and leaves
// zeros in the cells vacated. The part that stays inside goes to the scratch grid and back to its
// new place, so source and target may overlap.
bool XGrid::Shift(int32_t OffsetX, int32_t OffsetY)
{
    if (m_pGrid == nullptr) return false;
    if (m_pGridTmp == nullptr) {
        m_pGridTmp = new QOV::XGrid;
        m_pGridTmp->Copy(*m_pGrid);
    }
    // In 64 bits: an offset of INT32_MIN has no 32-bit negation.
    const int64_t R = m_pGrid->GetRSize(), C = m_pGrid->GetCSize(), dx = OffsetX, dy = OffsetY;
    // Source window: the rows and columns still inside after the move. With C = 10, dx = 3 gives
    // columns 0..6 and dx = -3 gives 3..9.
    const int64_t sr0 = std::max<int64_t>(0, -dy), sr1 = std::min(R - 1, R - dy - 1);
    const int64_t sc0 = std::max<int64_t>(0, -dx), sc1 = std::min(C - 1, C - dx - 1);
    // Target window, of the same size as the source: with C = 10, dx = 3 gives columns 3..9 and dx
    // = -3 gives 0..6.
    const int64_t tr0 = std::max<int64_t>(0, dy), tr1 = std::min(R - 1, dy + R - 1);
    const int64_t tc0 = std::max<int64_t>(0, dx), tc1 = std::min(C - 1, dx + C - 1);
    const auto fits = [](int64_t lo, int64_t hi) { return lo >= 0 && hi >= lo && hi <= INT32_MAX; };
    // An offset as large as the grid leaves an empty window: C = 10 and dx = 12 give sc1 = -3. The
    // call then fails with the cells unchanged, as it does for an empty grid.
    if (!fits(sr0, sr1) || !fits(sc0, sc1) || !fits(tr0, tr1) || !fits(tc0, tc1)) return false;
    m_pGridTmp->Zerorize();
    if (!m_pGrid->GetSubset(m_pGridTmp, static_cast<int>(sr0), static_cast<int>(sr1), static_cast<int>(sc0),
                            static_cast<int>(sc1)))
        return false;
    // Cleared only once the scratch grid holds the cells to keep; a failed GetSubset has already
    // returned with this grid intact.
    m_pGrid->Zerorize();
    return m_pGrid->SetSubset(m_pGridTmp->GetData(), m_pGridTmp->GetDataType(), static_cast<int>(tr0),
                              static_cast<int>(tr1), static_cast<int>(tc0), static_cast<int>(tc1), QOV::NAN_REAL64);
}

bool XGrid::Subset(XGrid& gridNew, int32_t R1, int32_t R2, int32_t C1, int32_t C2) const
{
    // Writing into itself is refused because the assignment below would delete the grid being
    // read.
    if (m_pGrid == nullptr || &gridNew == this) return false;
    // Gives the target a fresh native grid, even if it was disposed; its former contents are lost
    // also when the native call then fails.
    gridNew = XGrid();
    return m_pGrid->GetSubset(gridNew.m_pGrid, R1, R2, C1, C2);
}

bool XGrid::FlipVert(XGrid& gridNew) const
{
    if (m_pGrid == nullptr || &gridNew == this) return false;
    gridNew = XGrid();
    return m_pGrid->FlipVert(gridNew.m_pGrid);
}

bool XGrid::FlipHorz(XGrid& gridNew) const
{
    if (m_pGrid == nullptr || &gridNew == this) return false;
    gridNew = XGrid();
    return m_pGrid->FlipHorz(gridNew.m_pGrid);
}

bool XGrid::GetRowVector(XGrid& gridNew, int32_t Row) const
{
    // The null test must precede GetCSize, which is evaluated before Subset can make its own
    // check.
    return m_pGrid != nullptr && Subset(gridNew, Row, Row, 0, m_pGrid->GetCSize() - 1);
}

bool XGrid::GetColVector(XGrid& gridNew, int32_t Col) const
{
    return m_pGrid != nullptr && Subset(gridNew, 0, m_pGrid->GetRSize() - 1, Col, Col);
}

bool XGrid::IsValid() const { return m_pGrid != nullptr && m_pGrid->IsValid(); }

void XGrid::Zerorize()
{
    if (m_pGrid != nullptr) m_pGrid->Zerorize();
}

void XGrid::FillValue(double val)
{
    if (m_pGrid != nullptr) m_pGrid->Fill(val, QOV::NAN_REAL64, QOV::NAN_REAL64, QOV::NAN_REAL64);
}

void XGrid::SetFromReaL32(int32_t Row, int32_t Col, float val) { SetValue(Row, Col, static_cast<double>(val)); }

void XGrid::SetFromReal64(int32_t Row, int32_t Col, double val) { SetValue(Row, Col, val); }

float XGrid::GetAsReal32(int32_t Row, int32_t Col) const
{
    return CellInside(m_pGrid, Row, Col) ? m_pGrid->GetAsREAL32(Row, Col) : QOV::NAN_REAL32;
}

double XGrid::GetAsReal64(int32_t Row, int32_t Col) const
{
    return CellInside(m_pGrid, Row, Col) ? m_pGrid->GetAsREAL64(Row, Col) : QOV::NAN_REAL64;
}

bool XGrid::GetValue(int32_t Row, int32_t Col, double& a) const
{
    double b = 0, c = 0, d = 0;
    return GetValue(Row, Col, a, b, c, d);
}

bool XGrid::GetValue(int32_t Row, int32_t Col, double& a, double& b) const
{
    double c = 0, d = 0;
    return GetValue(Row, Col, a, b, c, d);
}

bool XGrid::GetValue(int32_t Row, int32_t Col, double& a, double& b, double& c) const
{
    double d = 0;
    return GetValue(Row, Col, a, b, c, d);
}

// The shorter overloads end here and drop the values they were not asked for.
bool XGrid::GetValue(int32_t Row, int32_t Col, double& a, double& b, double& c, double& d) const
{
    if (!CellInside(m_pGrid, Row, Col)) return false;
    // Read into locals, so the caller's variables keep their values when the native read fails.
    double va = 0, vb = 0, vc = 0, vd = 0;
    if (!m_pGrid->GetValue(Row, Col, va, vb, vc, vd)) return false;
    a = va;
    b = vb;
    c = vc;
    d = vd;
    return true;
}

void XGrid::SetValue(int32_t Row, int32_t Col, double a)
{
    SetValue(Row, Col, a, QOV::NAN_REAL64, QOV::NAN_REAL64, QOV::NAN_REAL64);
}

void XGrid::SetValue(int32_t Row, int32_t Col, double a, double b)
{
    SetValue(Row, Col, a, b, QOV::NAN_REAL64, QOV::NAN_REAL64);
}

void XGrid::SetValue(int32_t Row, int32_t Col, double a, double b, double c)
{
    SetValue(Row, Col, a, b, c, QOV::NAN_REAL64);
}

// The shorter overloads pad the missing values with QOV::NAN_REAL64 and end here; a position
// outside the grid is ignored without a report.
void XGrid::SetValue(int32_t Row, int32_t Col, double a, double b, double c, double d)
{
    if (CellInside(m_pGrid, Row, Col)) m_pGrid->SetValue(Row, Col, a, b, c, d);
}

int32_t XGrid::GetRSize() const { return m_pGrid != nullptr ? m_pGrid->GetRSize() : 0; }

int32_t XGrid::GetCSize() const { return m_pGrid != nullptr ? m_pGrid->GetCSize() : 0; }

eDataType XGrid::GetDataType() const
{
    // Without a native grid the result is 0, which matches no eDataType enumerator.
    return static_cast<eDataType>(m_pGrid != nullptr ? m_pGrid->GetDataType() : 0);
}

int32_t XGrid::GetDataSize() const { return m_pGrid != nullptr ? m_pGrid->GetDataSize() : 0; }

}  // namespace Veltrane::NQOV
