#include "rastergrid/XGridFile.h"

#include "foundation/XException.h"
#include "foundation/XMMFile.h"
#include "rastergrid/XCellCodec.h"

#include <new>

namespace Veltrane::QOV {

namespace {

using CellCodec::DispatchCode;

// The widest element (a complex of two doubles).
constexpr int kMaxElementBytes = 16;

}  // namespace

XGridFile::XGridFile() noexcept = default;

XGridFile::~XGridFile() { XGridFile::Free(); }

bool XGridFile::IsValid() const noexcept { return m_nRSize >= 1 && m_nCSize >= 1 && m_pFile != nullptr; }

bool XGridFile::Alloc(int nRSize, int nCSize, int nDataType)
{
    // Both sizes are tested on their own: two negative sizes give a positive
    // product. The product is checked, since int32 x int32 x 16 can pass 2^63.
    const int size = Xfn::GetDataSize(nDataType);
    if (nRSize < 1 || nCSize < 1 || size < 1) return false;
    int64_t bytes = 0;
    if (__builtin_mul_overflow(static_cast<int64_t>(nRSize), static_cast<int64_t>(nCSize), &bytes) ||
        __builtin_mul_overflow(bytes, static_cast<int64_t>(size), &bytes))
        return false;

    Free();
    // A failed file stays attached, as an empty grid, until the next Free.
    m_pFile.reset(new (std::nothrow) XMMFile());
    if (m_pFile == nullptr || !m_pFile->OpenTemp(static_cast<uint64_t>(bytes))) return false;
    m_nRSize = nRSize;
    m_nCSize = nCSize;
    m_nDataType = nDataType;
    ResetGeoref();
    return true;
}

void XGridFile::Free() noexcept
{
    XGrid::Free();
    m_pFile.reset();
}

void XGridFile::ShareFile(const XGridFile& other)
{
    if (&other == this) return;
    m_pFile = other.m_pFile;
}

int64_t XGridFile::CellOffset(int row, int col) const noexcept
{
    // The cell is checked: an index outside the grid would seek to another
    // cell or past the file, and a grid sharing a smaller file must neither
    // grow nor misread it.
    if (row < 0 || row >= m_nRSize || col < 0 || col >= m_nCSize) return -1;
    const int size = GetDataSize();
    if (size < 1 || size > kMaxElementBytes) return -1;
    const int64_t offset = (static_cast<int64_t>(row) * m_nCSize + col) * size;
    if (static_cast<uint64_t>(offset) + static_cast<uint64_t>(size) > m_pFile->GetLength()) return -1;
    return offset;
}

bool XGridFile::GetValue(int row, int col, double& a, double& b, double& c, double& d) const
{
    double v[4] = {NAN_REAL64, NAN_REAL64, NAN_REAL64, NAN_REAL64};
    bool ok = false;
    if (IsValid()) {
        const int64_t offset = CellOffset(row, col);
        const int size = GetDataSize();
        BYTE element[kMaxElementBytes];
        if (offset >= 0 && m_pFile->Seek(offset) &&
            m_pFile->Read(element, static_cast<unsigned int>(size)) == static_cast<unsigned int>(size)) {
            ok = DispatchCode(m_nDataType, [&](auto tag) {
                using C = CellCodec::Cell<decltype(tag)::value>;
                C::Decode(element, v);
                return C::kKnown;
            });
        }
    }
    a = v[0];
    b = v[1];
    c = v[2];
    d = v[3];
    return ok;
}

void XGridFile::SetValue(int row, int col, double a, double b, double c, double d)
{
    if (!IsValid()) return;
    const int64_t offset = CellOffset(row, col);
    if (offset < 0) return;
    const int size = GetDataSize();
    BYTE element[kMaxElementBytes];
    const bool known = DispatchCode(m_nDataType, [&](auto tag) {
        using C = CellCodec::Cell<decltype(tag)::value>;
        C::Encode(element, a, b, c, d);
        return C::kKnown;
    });
    if (!known || !m_pFile->Seek(offset)) return;
    try {
        m_pFile->Write(element, static_cast<unsigned int>(size));
    } catch (const XException&) {
        // A view that cannot be mapped (the file cut or the disk full): the
        // grid reports nothing and never throws; the file keeps the message.
    }
}

}  // namespace Veltrane::QOV
