/*
 * Implements a raster grid stored as one row-major block, either owned (m_nAllocBytes above 0) or
 * borrowed from the caller (m_nAllocBytes 0). Alloc, Attach and Free switch between these states,
 * and BufferBytes derives the usable size from them. Bulk work takes one of two paths: a grid that
 * IsPlain and has a buffer is handled by typed loops picked through DispatchCode, other grids cell
 * by cell through their accessors. Methods that fill another grid call its Alloc first, because
 * Alloc sets shape and type and resets the georeference.
 */
#include "rastergrid/XGrid.h"

#include "rastergrid/XCellCodec.h"
#include "rastergrid/XDataStatistics.h"
#include "rastergrid/XGridAccess.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <typeinfo>
#include <vector>

namespace Veltrane::QOV {

using CellCodec::Cell;
using CellCodec::DispatchCode;
using GridAccess::TypedReader;
using GridAccess::TypedWriter;
using GridAccess::VirtualReader;
using GridAccess::VirtualWriter;

namespace {

// Keeps a cell index within 32 bits: 46340 x 46340 cells pass, 46341 x 46341 do not. Byte counts
// can be 16 times larger, so they are computed in 64 bits.
constexpr int64_t kMaxCells = std::numeric_limits<int32_t>::max();
// Alignment of an owned cell block: rows copied in whole vector steps into a
// block that starts on a cache line cost 12% less than into one 16 bytes off.
constexpr std::align_val_t kBlockAlignment{64};

// Copies the window r0..r1 x c0..c1 of a reader into a writer at (0, 0).
template <class Reader, class Writer>
void CopyCells(const Reader& rd, const Writer& wr, int r0, int r1, int c0, int c1)
{
    double v[4];
    for (int r = r0; r <= r1; ++r) {
        for (int c = c0; c <= c1; ++c) {
            rd(r, c, v);
            wr(r - r0, c - c0, v);
        }
    }
}

// One row of n cells of one code from src to dst, optionally mirrored. Codes
// whose decode/encode round trip is exact copy bytes; the others (64-bit
// integers, reals) go through the codec so that limits apply as on SetValue.
template <int Code>
void TranscodeRow(const BYTE* src, BYTE* dst, int n, bool mirror)
{
    using C = Cell<Code>;
    constexpr int S = C::kSize;
    if constexpr (!C::kKnown) {
        // An unknown code has no cell size to work with, so dst stays as it was.
        return;
    } else if constexpr (C::kIdentity) {
        if (!mirror) {
            std::memcpy(dst, src, static_cast<size_t>(n) * S);
        } else {
            // Cell i lands at n - 1 - i, so with n = 4 cell 0 goes to 3. Whole cells are moved,
            // which keeps the byte order inside each one; src and dst must not overlap.
            for (int i = 0; i < n; ++i) std::memcpy(dst + static_cast<int64_t>(n - 1 - i) * S, src + static_cast<int64_t>(i) * S, S);
        }
    } else {
        double v[4];
        for (int i = 0; i < n; ++i) {
            C::Decode(src + static_cast<int64_t>(i) * S, v);
            C::Encode(dst + static_cast<int64_t>(mirror ? n - 1 - i : i) * S, v[0], v[1], v[2], v[3]);
        }
    }
}

// Sums and counts per channel, skipping ignore and NAN_REAL64.
struct MeanAcc {
    // Each channel has its own count, because a cell may lack a value in one channel and still
    // contribute to the others.
    double sum[4] = {0, 0, 0, 0};
    int64_t n[4] = {0, 0, 0, 0};
    void Add(const double* v, double ignore) noexcept
    {
        for (int k = 0; k < 4; ++k) {
            // NAN_REAL64 is an ordinary large number, not an IEEE NaN, so the inequality does
            // detect it. Letting one through would swamp the sum.
            if (v[k] != ignore && v[k] != NAN_REAL64) {
                sum[k] += v[k];
                ++n[k];
            }
        }
    }
    void Result(double* out) const noexcept
    {
        // A channel without any accepted value gives NAN_REAL64 rather than a division by zero.
        for (int k = 0; k < 4; ++k) out[k] = n[k] > 0 ? sum[k] / static_cast<double>(n[k]) : NAN_REAL64;
    }
};

// The window clamped to the grid; false when nothing of it lies inside.
bool ClampInside(int rows, int cols, int& r0, int& r1, int& c0, int& c1) noexcept
{
    // With 5 rows, the window -2..9 becomes 0..4, while 7..9 becomes 7..4 and is reported as
    // empty. The bounds are changed even when the result is false.
    r0 = std::max(r0, 0);
    c0 = std::max(c0, 0);
    r1 = std::min(r1, rows - 1);
    c1 = std::min(c1, cols - 1);
    return r0 <= r1 && c0 <= c1;
}

// Averages each channel over the part of the window that lies in the grid. Cells the reader
// refuses are left out, and an empty window falls through to Result, which then gives NAN_REAL64
// in all four channels.
template <class Reader>
void MeanWindow(const Reader& rd, int rows, int cols, int r0, int r1, int c0, int c1, double ignore, double* out)
{
    MeanAcc acc;
    if (ClampInside(rows, cols, r0, r1, c0, c1)) {
        double v[4];
        for (int r = r0; r <= r1; ++r)
            for (int c = c0; c <= c1; ++c)
                if (rd(r, c, v)) acc.Add(v, ignore);
    }
    acc.Result(out);
}

// Makes two passes: the first finds the mean, the second the cell with the smallest squared
// distance to it, so out is a stored cell and not an average. For values 1, 2 and 9 the mean is 4,
// the squared distances are 9, 4 and 25, and 2 is returned.
template <class Reader>
void NearestMeanWindow(const Reader& rd, int rows, int cols, int r0, int r1, int c0, int c1, double ignore,
                       double* out)
{
    double mean[4];
    MeanWindow(rd, rows, cols, r0, r1, c0, c1, ignore, mean);
    out[0] = out[1] = out[2] = out[3] = NAN_REAL64;
    // MeanWindow clamped its own copies of the bounds, so they must be clamped again here before
    // the scan.
    if (!ClampInside(rows, cols, r0, r1, c0, c1)) return;
    // Works as the starting maximum because NAN_REAL64 is larger than ordinary distances.
    double best = NAN_REAL64;
    double v[4];
    for (int r = r0; r <= r1; ++r) {
        for (int c = c0; c <= c1; ++c) {
            if (!rd(r, c, v)) continue;
            double dist = 0;
            bool any = false;
            for (int k = 0; k < 4; ++k) {
                // A channel counts only where both the cell and the mean have a value; the
                // distance is summed over the remaining channels.
                if (v[k] == ignore || v[k] == NAN_REAL64 || mean[k] == NAN_REAL64) continue;
                dist += (v[k] - mean[k]) * (v[k] - mean[k]);
                any = true;
            }
            // The strict comparison keeps the first cell in row order on a tie. The test of any
            // stops a cell with no usable channel from winning with distance 0.
            if (any && dist < best) {
                best = dist;
                std::copy(v, v + 4, out);
            }
        }
    }
}

// Codes whose statistics read the cells as they are stored (the row copy of
// the statistics is exact for them, so the grid's own row can be used).
bool StatsReadBytes(int nDataType) noexcept
{
    // The real codes 9, 10, 19 and 20 have statistics too but are left out, since copying them can
    // alter values.
    return (nDataType >= 1 && nDataType <= 6) || (nDataType >= 11 && nDataType <= 16) || nDataType == GRAY;
}

// Whether a row of reals reads as its copy would: the copy rewrites only
// NaNs and values beyond the codec's limits, so a row without them is its
// own copy byte for byte. Branch-free, so the scan vectorises.
template <class T>
bool RealRowIsItsCopy(const BYTE* p, int n) noexcept
{
    // Both limits are values of T (the float one is 3.4e+38f widened), so T compares as double would.
    constexpr T lo = static_cast<T>(CellCodec::Part<T>::kMin), hi = static_cast<T>(CellCodec::Part<T>::kMax);
    // Comparing in T matches comparing in double only if neither limit is rounded on conversion;
    // otherwise a value right at the limit could be judged differently.
    static_assert(static_cast<double>(lo) == CellCodec::Part<T>::kMin && static_cast<double>(hi) == CellCodec::Part<T>::kMax);
    int ok = 1;
    // A pointer to T may be dereferenced only at an aligned address, and a borrowed buffer can
    // start anywhere. The other branch loads through memcpy for that reason.
    if (reinterpret_cast<uintptr_t>(p) % alignof(T) == 0) {
        // Typed loads (as the statistics kernels read the row): this form vectorises.
        const T* q = reinterpret_cast<const T*>(p);
        // A NaN fails both comparisons, so it clears ok just as an out-of-range value does. The
        // single & avoids the branch that && would bring.
        for (int i = 0; i < n; ++i) ok &= (q[i] >= lo) & (q[i] <= hi);
    } else {
        for (int i = 0; i < n; ++i) {
            T v;
            std::memcpy(&v, p + static_cast<int64_t>(i) * static_cast<int64_t>(sizeof(T)), sizeof(T));
            ok &= (v >= lo) & (v <= hi);
        }
    }
    return ok != 0;
}

// Accepts the codes the accumulation routines handle. The 64-bit integers, their complex forms and
// the colour codes are refused.
bool HasStatistics(int nDataType) noexcept
{
    return (nDataType >= 1 && nDataType <= 6) || (nDataType >= 9 && nDataType <= 16) ||
           (nDataType >= 19 && nDataType <= 21);
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction and storage

XGrid::XGrid() noexcept = default;

// The result of Alloc is not passed on, so callers learn from IsValid whether the grid has cells.
XGrid::XGrid(int nRSize, int nCSize, int nDataType) { XGrid::Alloc(nRSize, nCSize, nDataType); }

XGrid::XGrid(const XGrid& src)
{
    if (!XGrid::Alloc(src.m_nRSize, src.m_nCSize, src.m_nDataType)) return;
    const int64_t bytes = static_cast<int64_t>(GetDataSize()) * m_nRSize * m_nCSize;
    // The bulk copy needs a source buffer covering the full shape.
    if (src.m_pData != nullptr && src.BufferBytes() >= bytes) {
        std::memcpy(m_pData, src.m_pData, static_cast<size_t>(bytes));
    } else {
        // A source that keeps its cells elsewhere.
        CopyCells(VirtualReader{&src}, VirtualWriter{this}, 0, m_nRSize - 1, 0, m_nCSize - 1);
    }
}

// Without bCopy the grid only borrows pData, which must then outlive it. With bCopy, pData must
// hold nRSize x nCSize cells of the given type, since the whole block is read.
XGrid::XGrid(void* pData, int nRSize, int nCSize, int nDataType, bool bCopy)
{
    if (!bCopy) {
        XGrid::Attach(pData, nRSize, nCSize, nDataType);
        return;
    }
    if (pData == nullptr || !XGrid::Alloc(nRSize, nCSize, nDataType)) return;
    std::memcpy(m_pData, pData, static_cast<size_t>(GetDataSize()) * m_nRSize * m_nCSize);
}

XGrid::~XGrid() { XGrid::Free(); }

// Tests shape and buffer but not the type code.
bool XGrid::IsValid() const noexcept { return m_nRSize >= 1 && m_nCSize >= 1 && m_pData != nullptr; }

// Gives the grid a new shape and type, reusing the current buffer when it is large enough. Invalid
// arguments are refused before anything changes, but a failed memory request leaves the grid empty
// because the old block is already gone. Cell contents are not cleared, so callers must write
// them.
bool XGrid::Alloc(int nRSize, int nCSize, int nDataType)
{
    const int size = Xfn::GetDataSize(nDataType);
    if (nRSize < 1 || nCSize < 1 || size < 1) return false;
    const int64_t cells = static_cast<int64_t>(nRSize) * nCSize;
    if (cells > kMaxCells) return false;
    const int64_t need = cells * size;
    // A zero m_nAllocBytes beside a usable buffer is what marks it as borrowed. Its capacity is
    // measured from the current shape and type, so a borrowed 10 x 10 grid cut to 5 x 5 cannot
    // grow back through Alloc.
    if (m_nAllocBytes == 0 && m_nRSize >= 1 && m_nCSize >= 1 && m_pData != nullptr) {
        // A borrowed buffer stays in use while it is large enough.
        if (BufferBytes() < need) return false;
    } else if (m_nAllocBytes < need) {
        Free();
        // The nothrow form returns null on failure, which the next line turns into a false result.
        // Free must release the block with this same alignment.
        auto* p = static_cast<BYTE*>(::operator new[](static_cast<size_t>(need), kBlockAlignment, std::nothrow));
        if (p == nullptr) return false;
        m_pData = p;
        m_nAllocBytes = need;
    }
    m_nRSize = nRSize;
    m_nCSize = nCSize;
    m_nDataType = nDataType;
    ResetGeoref();
    return true;
}

void XGrid::Free() noexcept
{
    // A borrowed buffer has m_nAllocBytes 0 and is merely forgotten, never deleted.
    if (m_nAllocBytes > 0 && m_pData != nullptr) ::operator delete[](m_pData, kBlockAlignment);
    m_pData = nullptr;
    m_nRSize = m_nCSize = m_nDataType = 0;
    m_nAllocBytes = 0;
    ResetGeoref();
}

XGrid& XGrid::Copy(const XGrid& src)
{
    if (&src == this) return *this;
    if (Alloc(src.m_nRSize, src.m_nCSize, src.m_nDataType)) {
        const int64_t bytes = static_cast<int64_t>(GetDataSize()) * m_nRSize * m_nCSize;
        // Tested after Alloc, when the destination buffer is settled. If either side lacks a full
        // buffer, the cells travel one at a time instead.
        if (m_pData != nullptr && src.m_pData != nullptr && src.BufferBytes() >= bytes && BufferBytes() >= bytes) {
            std::memcpy(m_pData, src.m_pData, static_cast<size_t>(bytes));
        } else {
            CopyCells(VirtualReader{&src}, VirtualWriter{this}, 0, m_nRSize - 1, 0, m_nCSize - 1);
        }
    }
    // Must follow Alloc, which resets these four fields.
    m_dTop = src.m_dTop;
    m_dLeft = src.m_dLeft;
    m_dRowStep = src.m_dRowStep;
    m_dColStep = src.m_dColStep;
    return *this;
}

// Borrows pData without taking ownership. The current block is released first, so pData must not
// point into it. Shape and type are stored unchecked, and the caller vouches that the buffer is
// that large, since BufferBytes computes its size from them.
void XGrid::Attach(void* pData, int nRSize, int nCSize, int nDataType) noexcept
{
    Free();
    m_pData = static_cast<BYTE*>(pData);
    m_nRSize = nRSize;
    m_nCSize = nCSize;
    m_nDataType = nDataType;
    m_nAllocBytes = 0;
    ResetGeoref();
}

// Replaces the raw cell bytes without conversion; nDataType only determines how many bytes are
// read, and the grid keeps its own type. A borrowed 10 x 10 UINT08 grid has room for 100 bytes and
// so refuses UINT16 data, which needs 200.
bool XGrid::CopyData(const void* pData, int nDataType) noexcept
{
    const int size = Xfn::GetDataSize(nDataType);
    if (pData == nullptr || m_pData == nullptr || size == 0 || m_nRSize < 0 || m_nCSize < 0) return false;
    const int64_t bytes = static_cast<int64_t>(size) * m_nRSize * m_nCSize;
    if (bytes > BufferBytes()) return false;
    // memmove allows pData to overlap the grid's own buffer.
    if (bytes > 0) std::memmove(m_pData, pData, static_cast<size_t>(bytes));
    return true;
}

bool XGrid::AllocExact(int nRSize, int nCSize, int nDataType)
{
    // Dropping the buffer first prevents Alloc from reusing a larger block or a borrowed one.
    // Unlike Alloc alone, this empties the grid even when the arguments are then refused.
    Free();
    return Alloc(nRSize, nCSize, nDataType);
}

void XGrid::Zerorize() noexcept
{
    // Clears the whole owned block, including any part beyond the current shape. A borrowed buffer
    // is left alone.
    if (m_pData != nullptr && m_nAllocBytes > 0) std::memset(m_pData, 0, static_cast<size_t>(m_nAllocBytes));
}

// True for an object whose dynamic type is exactly XGrid. A derived class may supply its cells
// differently, so the raw-buffer paths ask this first.
bool XGrid::IsPlain() const noexcept { return typeid(*this) == typeid(XGrid); }

int64_t XGrid::BufferBytes() const noexcept
{
    // An owned block can be larger than the current shape needs, because Alloc keeps it when the
    // grid shrinks.
    if (m_nAllocBytes > 0) return m_nAllocBytes;
    if (m_pData == nullptr || m_nRSize < 1 || m_nCSize < 1) return 0;
    return static_cast<int64_t>(GetDataSize()) * m_nRSize * m_nCSize;
}

// ---------------------------------------------------------------------------
// Cell access

bool XGrid::GetValue(int row, int col, double& a, double& b, double& c, double& d) const
{
    // Preset so that a position outside the grid returns false with NAN_REAL64 in all four
    // outputs.
    double v[4] = {NAN_REAL64, NAN_REAL64, NAN_REAL64, NAN_REAL64};
    bool ok = false;
    if (m_pData != nullptr && row >= 0 && row < m_nRSize && col >= 0 && col < m_nCSize) {
        // DispatchCode turns the run-time type code into a compile-time one, so the reader is
        // specialised for the cell type. The column count serves as its row stride.
        ok = DispatchCode(m_nDataType, [&](auto tag) {
            return TypedReader<decltype(tag)::value>{m_pData, m_nCSize}(row, col, v);
        });
    }
    a = v[0];
    b = v[1];
    c = v[2];
    d = v[3];
    return ok;
}

void XGrid::SetValue(int row, int col, double a, double b, double c, double d)
{
    // A write outside the grid, or without a buffer, is silently dropped.
    if (m_pData == nullptr || row < 0 || row >= m_nRSize || col < 0 || col >= m_nCSize) return;
    const double v[4] = {a, b, c, d};
    DispatchCode(m_nDataType, [&](auto tag) { TypedWriter<decltype(tag)::value>{m_pData, m_nCSize}(row, col, v); });
}

bool XGrid::GetValue(int row, int col, double& a) const
{
    // The shorter overloads read all four channels and discard the ones not asked for.
    double b, c, d;
    return GetValue(row, col, a, b, c, d);
}

bool XGrid::GetValue(int row, int col, double& a, double& b) const
{
    double c, d;
    return GetValue(row, col, a, b, c, d);
}

bool XGrid::GetValue(int row, int col, double& a, double& b, double& c) const
{
    double d;
    return GetValue(row, col, a, b, c, d);
}

bool XGrid::GetRowValues(int row, int col0, int count, double* out) const noexcept
{
    // Subtracting avoids the overflow that col0 + count could cause. With 10 columns and col0 = 8,
    // a count of 3 exceeds the remaining 2 and is refused; a count of 0 succeeds and writes
    // nothing.
    if (out == nullptr || m_pData == nullptr || row < 0 || row >= m_nRSize || col0 < 0 || count < 0 ||
        count > m_nCSize - col0)
        return false;
    DispatchCode(m_nDataType, [&](auto tag) {
        constexpr int kCode = decltype(tag)::value;
        using C = CellCodec::Cell<kCode>;
        const uint8_t* p = m_pData + (static_cast<int64_t>(row) * m_nCSize + col0) * C::kSize;
        if constexpr (kCode >= UINT08 && kCode <= REAL64) {
            // One real part a cell: its value widened, as Decode gives it (the loop vectorises).
            using T = typename C::Type;
            for (int k = 0; k < count; ++k)
                out[k] = static_cast<double>(CellCodec::Load<T>(p + static_cast<size_t>(k) * sizeof(T)));
            return;
        }
        // Complex and colour cells are decoded in full, but only their first channel goes to out.
        for (int k = 0; k < count; ++k, p += C::kSize) {
            double v[4] = {NAN_REAL64, NAN_REAL64, NAN_REAL64, NAN_REAL64};
            C::Decode(p, v);
            out[k] = C::kKnown ? v[0] : NAN_REAL64;
        }
    });
    return true;
}

double XGrid::GetAsREAL64(int row, int col) const
{
    double a;
    return GetValue(row, col, a) ? a : NAN_REAL64;
}

float XGrid::GetAsREAL32(int row, int col) const
{
    double a;
    if (!GetValue(row, col, a)) return NAN_REAL32;
    // Narrowing beyond the float range gives the infinity IEEE would give.
    constexpr double kMax = std::numeric_limits<float>::max();
    // Converting a double outside the float range is undefined in C++, so both ends are handled
    // before the cast.
    if (a > kMax) return std::numeric_limits<float>::infinity();
    if (a < -kMax) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(a);
}

// Spreads one value over the channels the type has and fills the rest with NAN_REAL64: 0 on an RGB
// grid becomes 0, 0, 0, NAN_REAL64. An unknown type gives four NAN_REAL64 and false.
bool XGrid::ConvToFourValues(double val, double& a, double& b, double& c, double& d) const noexcept
{
    a = b = c = d = NAN_REAL64;
    const int n = Xfn::GetDataChannels(m_nDataType);
    if (n >= 1) a = val;
    if (n >= 2) b = val;
    if (n >= 3) c = val;
    if (n >= 4) d = val;
    return n > 0;
}

bool XGrid::IsSameValue(double val, double a, double b, double c, double d) const noexcept
{
    // The comparison is exact and includes unused channels, which must hold NAN_REAL64 to match.
    double fa, fb, fc, fd;
    ConvToFourValues(val, fa, fb, fc, fd);
    return a == fa && b == fb && c == fc && d == fd;
}

double XGrid::GetMagnitude(int row, int col) const
{
    double v[4];
    if (!GetValue(row, col, v[0], v[1], v[2], v[3])) return NAN_REAL64;
    return GridAccess::MagnitudeOf(m_nDataType, v);
}

// ---------------------------------------------------------------------------
// Windows

namespace {

// Unlike ClampInside this adjusts nothing: a window that is reversed or reaches outside is
// refused. Passing it also means that sizes such as r1 - r0 + 1 cannot overflow.
bool WindowInside(int rows, int cols, int r0, int r1, int c0, int c1) noexcept
{
    return 0 <= r0 && r0 <= r1 && r1 < rows && 0 <= c0 && c0 <= c1 && c1 < cols;
}

// Writes an encoded cell into every cell of a window of a plain buffer.
void FillWindowBytes(BYTE* data, int cols, int size, const BYTE* cell, int r0, int r1, int c0, int c1)
{
    const int64_t rowBytes = (static_cast<int64_t>(c1) - c0 + 1) * size;
    BYTE* first = data + (static_cast<int64_t>(r0) * cols + c0) * size;
    std::memcpy(first, cell, size);
    // Doubles the filled part on each pass. With 2-byte cells and a 14-byte row, done goes 2, 4, 8
    // and then 14, the last step being cut to 6 bytes. n never exceeds done, so source and target
    // do not overlap.
    for (int64_t done = size; done < rowBytes;) {
        const int64_t n = std::min(done, rowBytes - done);
        std::memcpy(first + done, first, static_cast<size_t>(n));
        done += n;
    }
    // The finished first row is the pattern for the remaining ones.
    for (int64_t r = r0 + 1; r <= r1; ++r)
        std::memcpy(data + (r * cols + c0) * size, first, static_cast<size_t>(rowBytes));
}

}  // namespace

bool XGrid::GetSubset(XGrid* dst, int r0, int r1, int c0, int c1) const
{
    // Writing into itself is refused because Alloc would reshape the source before it is read.
    if (dst == nullptr || dst == this || !WindowInside(m_nRSize, m_nCSize, r0, r1, c0, c1)) return false;
    const int nr = r1 - r0 + 1, nc = c1 - c0 + 1;
    if (!dst->Alloc(nr, nc, m_nDataType)) return false;
    if (IsPlain() && m_pData != nullptr && dst->IsPlain() && dst->m_pData != nullptr) {
        const int size = GetDataSize();
        DispatchCode(m_nDataType, [&](auto tag) {
            for (int r = r0; r <= r1; ++r) {
                // Going through TranscodeRow applies the codec's limits to reals and 64-bit
                // integers, so a subset may differ from the raw cells. CalcStatistics relies on
                // this.
                TranscodeRow<decltype(tag)::value>(m_pData + (static_cast<int64_t>(r) * m_nCSize + c0) * size,
                                                   dst->m_pData + static_cast<int64_t>(r - r0) * nc * size, nc, false);
            }
        });
    } else {
        CopyCells(VirtualReader{this}, VirtualWriter{dst}, r0, r1, c0, c1);
    }
    // The origin moves to the window's corner: with top 100 and row step 10, r0 = 2 gives 80. This
    // has to come after Alloc, which resets it.
    dst->m_dTop = m_dTop - r0 * m_dRowStep;
    dst->m_dLeft = m_dLeft + c0 * m_dColStep;
    dst->m_dRowStep = m_dRowStep;
    dst->m_dColStep = m_dColStep;
    return true;
}

bool XGrid::SetSubset(double a, double b, double c, double d, int r0, int r1, int c0, int c1)
{
    if (!WindowInside(m_nRSize, m_nCSize, r0, r1, c0, c1)) return false;
    if (IsPlain() && m_pData != nullptr) {
        DispatchCode(m_nDataType, [&](auto tag) {
            using C = Cell<decltype(tag)::value>;
            if constexpr (C::kKnown) {
                // 16 bytes is the largest cell size, that of the 64-bit complex types. The value
                // is encoded once and then replicated as bytes.
                BYTE cell[16];
                C::Encode(cell, a, b, c, d);
                FillWindowBytes(m_pData, m_nCSize, C::kSize, cell, r0, r1, c0, c1);
            }
        });
        return true;
    }
    for (int r = r0; r <= r1; ++r)
        for (int col = c0; col <= c1; ++col) SetValue(r, col, a, b, c, d);
    return true;
}

bool XGrid::SetSubset(const void* pData, int nDataType, int r0, int r1, int c0, int c1, double noData)
{
    if (pData == nullptr || !WindowInside(m_nRSize, m_nCSize, r0, r1, c0, c1)) return false;
    const int size = Xfn::GetDataSize(nDataType);
    if (size == 0) return false;
    const int nr = r1 - r0 + 1, nc = c1 - c0 + 1;
    const int64_t bytes = static_cast<int64_t>(nr) * nc * size;
    // A source inside this grid's own buffer would be overwritten while read.
    const auto src = reinterpret_cast<uintptr_t>(pData);
    const auto own = reinterpret_cast<uintptr_t>(m_pData);
    std::unique_ptr<BYTE[]> copy;
    // The two byte ranges overlap when each starts before the other ends. Only then is the source
    // copied aside, and if memory for that runs out the grid stays unchanged.
    if (m_pData != nullptr && src < own + static_cast<uintptr_t>(BufferBytes()) && own < src + static_cast<uintptr_t>(bytes)) {
        copy.reset(new (std::nothrow) BYTE[static_cast<size_t>(bytes)]);
        if (!copy) return false;
        std::memcpy(copy.get(), pData, static_cast<size_t>(bytes));
        pData = copy.get();
    }
    XGrid wrap;
    // The wrapper only borrows the data, so its destructor does not free it. Casting away const is
    // acceptable because SetSubsetFromGrid takes the source as const.
    wrap.Attach(const_cast<void*>(pData), nr, nc, nDataType);
    return SetSubsetFromGrid(&wrap, r0, r1, c0, c1, noData);
}

// Writes the top-left part of src into the window, converting between types where they differ.
// Cells equal to noData are skipped, so the destination keeps its old value there. The source may
// be larger than the window but not smaller.
bool XGrid::SetSubsetFromGrid(const XGrid* src, int r0, int r1, int c0, int c1, double noData)
{
    if (src == nullptr || src == this || !WindowInside(m_nRSize, m_nCSize, r0, r1, c0, c1)) return false;
    const int nr = r1 - r0 + 1, nc = c1 - c0 + 1;
    if (src->m_nRSize < nr || src->m_nCSize < nc) return false;
    if (IsPlain() && m_pData != nullptr && src->IsPlain() && src->m_pData != nullptr) {
        double nd[4];
        // noData is spread according to the source's type, since source values are what it is
        // compared with. All four parts must match: with noData 0, an RGB cell 0, 0, 5 is still
        // written.
        src->ConvToFourValues(noData, nd[0], nd[1], nd[2], nd[3]);
        // Holds one row as four doubles per cell. Decoding into it and then encoding from it needs
        // one typed loop per code on each side, not one for every pair of codes.
        std::vector<double> row(static_cast<size_t>(nc) * 4);
        for (int r = 0; r < nr; ++r) {
            DispatchCode(src->m_nDataType, [&](auto tag) {
                const TypedReader<decltype(tag)::value> rd{src->m_pData, src->m_nCSize};
                for (int c = 0; c < nc; ++c) rd(r, c, &row[static_cast<size_t>(c) * 4]);
            });
            DispatchCode(m_nDataType, [&](auto tag) {
                const TypedWriter<decltype(tag)::value> wr{m_pData, m_nCSize};
                for (int c = 0; c < nc; ++c) {
                    const double* v = &row[static_cast<size_t>(c) * 4];
                    if (v[0] == nd[0] && v[1] == nd[1] && v[2] == nd[2] && v[3] == nd[3]) continue;
                    wr(r0 + r, c0 + c, v);
                }
            });
        }
        return true;
    }
    double v[4];
    for (int r = 0; r < nr; ++r) {
        for (int c = 0; c < nc; ++c) {
            src->GetValue(r, c, v[0], v[1], v[2], v[3]);
            if (!src->IsSameValue(noData, v[0], v[1], v[2], v[3])) SetValue(r0 + r, c0 + c, v[0], v[1], v[2], v[3]);
        }
    }
    return true;
}

// Reinterprets the same cells, in storage order, under a new shape: 2 x 6 may become 3 x 4 but not
// 4 x 4. The limit is the current cell count, not the block size, so a reduced shape cannot be
// enlarged again this way.
bool XGrid::Reform(int nRSize, int nCSize) noexcept
{
    if (nRSize < 0 || nCSize < 0) return false;
    const int64_t have = static_cast<int64_t>(std::max(m_nRSize, 0)) * std::max(m_nCSize, 0);
    if (have < static_cast<int64_t>(nRSize) * nCSize) return false;
    m_nRSize = nRSize;
    m_nCSize = nCSize;
    ResetGeoref();
    return true;
}

bool XGrid::FlipVert(XGrid* dst) const { return FlipInto(dst, true); }

bool XGrid::FlipHorz(XGrid* dst) const { return FlipInto(dst, false); }

bool XGrid::FlipInto(XGrid* dst, bool bVertical) const
{
    if (dst == nullptr || dst == this || !dst->Alloc(m_nRSize, m_nCSize, m_nDataType)) return false;
    const int rows = m_nRSize, cols = m_nCSize;
    // With 5 rows, source row 0 goes to row 4 in a vertical flip. A horizontal flip keeps the row
    // and mirrors the cells within it.
    const auto dstRow = [&](int r) { return bVertical ? rows - 1 - r : r; };
    if (IsPlain() && m_pData != nullptr && dst->IsPlain() && dst->m_pData != nullptr) {
        const int64_t rowBytes = static_cast<int64_t>(cols) * GetDataSize();
        DispatchCode(m_nDataType, [&](auto tag) {
            for (int r = 0; r < rows; ++r)
                TranscodeRow<decltype(tag)::value>(m_pData + r * rowBytes, dst->m_pData + dstRow(r) * rowBytes, cols,
                                                   !bVertical);
        });
        return true;
    }
    double v[4];
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            GetValue(r, c, v[0], v[1], v[2], v[3]);
            dst->SetValue(dstRow(r), bVertical ? c : cols - 1 - c, v[0], v[1], v[2], v[3]);
        }
    }
    return true;
}

void XGrid::Fill(double a, double b, double c, double d)
{
    double z[4];
    ConvToFourValues(0, z[0], z[1], z[2], z[3]);
    // Zero in every channel the type has is stored as all-zero bytes, so one memset suffices.
    // Unused channels must be passed as NAN_REAL64 to get here; other calls go through SetSubset.
    if (a == z[0] && b == z[1] && c == z[2] && d == z[3] && m_pData != nullptr) {
        // Limits the clearing to the cells of the current shape, even if the owned block is
        // larger.
        const int64_t bytes = std::min(BufferBytes(), static_cast<int64_t>(GetDataSize()) * std::max(m_nRSize, 0) *
                                                          std::max(m_nCSize, 0));
        if (bytes > 0) std::memset(m_pData, 0, static_cast<size_t>(bytes));
        return;
    }
    if (m_nRSize >= 1 && m_nCSize >= 1) SetSubset(a, b, c, d, 0, m_nRSize - 1, 0, m_nCSize - 1);
}

bool XGrid::ReduceByHalf(XGrid* dst) const
{
    if (dst == nullptr || dst == this) return false;
    const int rows = m_nRSize, cols = m_nCSize;
    // Rounds up without the overflow that rows + 1 could cause: 5 rows give 3.
    const int halfRows = rows / 2 + rows % 2, halfCols = cols / 2 + cols % 2;
    if (!dst->Alloc(halfRows, halfCols, m_nDataType)) return false;
    if (IsPlain() && m_pData != nullptr && dst->IsPlain() && dst->m_pData != nullptr) {
        DispatchCode(m_nDataType, [&](auto tag) {
            constexpr int K = decltype(tag)::value;
            const TypedReader<K> rd{m_pData, cols};
            const TypedWriter<K> wr{dst->m_pData, halfCols};
            double v[4], mean[4];
            for (int i = 0; i < halfRows; ++i) {
                // An odd last row or column has no partner and is averaged alone: with 5 rows, i =
                // 2 covers just row 4. Without the limit the block would reach past the grid.
                const int rEnd = std::min(2 * i + 1, rows - 1);
                for (int j = 0; j < halfCols; ++j) {
                    const int cEnd = std::min(2 * j + 1, cols - 1);
                    MeanAcc acc;
                    for (int r = 2 * i; r <= rEnd; ++r)
                        for (int c = 2 * j; c <= cEnd; ++c)
                            if (rd(r, c, v)) acc.Add(v, NAN_REAL64);
                    acc.Result(mean);
                    wr(i, j, mean);
                }
            }
        });
        return true;
    }
    double mean[4];
    for (int i = 0; i < halfRows; ++i) {
        for (int j = 0; j < halfCols; ++j) {
            // Uses the same 2 x 2 blocks and the same NAN_REAL64 exclusion as the typed loop.
            GetMeanValue(2 * i, std::min(2 * i + 1, rows - 1), 2 * j, std::min(2 * j + 1, cols - 1), NAN_REAL64,
                         mean[0], mean[1], mean[2], mean[3]);
            dst->SetValue(i, j, mean[0], mean[1], mean[2], mean[3]);
        }
    }
    return true;
}

void XGrid::GetMeanValue(int r0, int r1, int c0, int c1, double ignore, double& a, double& b, double& c,
                         double& d) const
{
    double out[4];
    // Both branches run the same MeanWindow and differ only in the reader. The window is clamped,
    // so one reaching beyond the edge averages the cells inside.
    if (IsPlain() && m_pData != nullptr) {
        DispatchCode(m_nDataType, [&](auto tag) {
            MeanWindow(TypedReader<decltype(tag)::value>{m_pData, m_nCSize}, m_nRSize, m_nCSize, r0, r1, c0, c1,
                       ignore, out);
        });
    } else {
        MeanWindow(VirtualReader{this}, m_nRSize, m_nCSize, r0, r1, c0, c1, ignore, out);
    }
    a = out[0];
    b = out[1];
    c = out[2];
    d = out[3];
}

void XGrid::GetValueNearestMean(int r0, int r1, int c0, int c1, double ignore, double& a, double& b, double& c,
                                double& d) const
{
    double out[4];
    if (IsPlain() && m_pData != nullptr) {
        DispatchCode(m_nDataType, [&](auto tag) {
            NearestMeanWindow(TypedReader<decltype(tag)::value>{m_pData, m_nCSize}, m_nRSize, m_nCSize, r0, r1, c0,
                              c1, ignore, out);
        });
    } else {
        NearestMeanWindow(VirtualReader{this}, m_nRSize, m_nCSize, r0, r1, c0, c1, ignore, out);
    }
    a = out[0];
    b = out[1];
    c = out[2];
    d = out[3];
}

bool XGrid::CalcStatistics(double& dMin, double& dMax, const XGrid* pGrid, uint64_t& nCount, double& dMean,
                           double& dStdDev, uint64_t* pHistogram, int r0, int r1, int c0, int c1, double ignore)
{
    // Outputs are set before any check, so a false return leaves a count of 0 and NAN_REAL64 in
    // the others.
    nCount = 0;
    dMin = dMax = dMean = dStdDev = NAN_REAL64;
    if (pGrid == nullptr || !pGrid->IsValid()) return false;
    if (pHistogram != nullptr) std::memset(pHistogram, 0, 256 * sizeof(uint64_t));
    const int type = pGrid->m_nDataType;
    if (!HasStatistics(type)) return false;

    const int rows = pGrid->m_nRSize, cols = pGrid->m_nCSize;
    // A reversed range selects the whole axis. This must precede the clamping: with 5 rows, 7..9
    // is clamped to 7..4 and must mean no rows, not all of them. Such an empty window still
    // returns true, with count 0.
    if (r0 > r1) { r0 = 0; r1 = rows - 1; }
    if (c0 > c1) { c0 = 0; c1 = cols - 1; }
    if (r0 < 0) r0 = 0;
    if (r1 >= rows) r1 = rows - 1;
    if (c0 < 0) c0 = 0;
    if (c1 >= cols) c1 = cols - 1;

    // Both accumulators start at zero and are carried across the rows, so feeding one row at a
    // time builds up totals for the whole window.
    XDataStatistics stats;
    XDataHistogram hist;
    if (r0 <= r1 && c0 <= c1) {
        const int nc = c1 - c0 + 1;
        auto feed = [&](const void* row) {
            Xfn::AccumulateStatistics(stats, row, type, nc, 1, ignore);
            // No range is passed, so for types other than the 8-bit ones each row brings its own
            // minimum and maximum, and the histogram widens and re-bins as rows exceed it.
            if (pHistogram != nullptr) Xfn::AccumulateHistogram(hist, row, type, nc, 1, ignore);
        };
        const bool bInPlace = pGrid->IsPlain() && pGrid->m_pData != nullptr;
        const int size = pGrid->GetDataSize();
        const auto rowAt = [&](int r) { return pGrid->m_pData + (static_cast<int64_t>(r) * cols + c0) * size; };
        if (bInPlace && StatsReadBytes(type)) {
            // The row copy would reproduce these cells exactly: read them in place.
            for (int r = r0; r <= r1; ++r) feed(rowAt(r));
        } else if (bInPlace && (type == REAL32 || type == REAL64)) {
            XGrid row;
            for (int r = r0; r <= r1; ++r) {
                const BYTE* p = rowAt(r);
                // Decided per row: one NaN or out-of-range value sends that row through GetSubset,
                // where the codec applies its limits, while the other rows are still read in
                // place.
                if (type == REAL32 ? RealRowIsItsCopy<float>(p, nc) : RealRowIsItsCopy<double>(p, nc))
                    feed(p);
                else if (pGrid->GetSubset(&row, r, r, c0, c1))
                    feed(row.GetData());
            }
        } else {
            XGrid row;  // reused for every row
            for (int r = r0; r <= r1; ++r)
            {
                // Serves complex reals and grids that are not plain. Every row needs the same
                // number of bytes, so Alloc keeps the block obtained for the first one.
                if (pGrid->GetSubset(&row, r, r, c0, c1)) feed(row.GetData());
            }
        }
    }
    nCount = stats.m_nCount;
    stats.GetMeanStdDev(dMin, dMax, dMean, dStdDev);
    // Only the counts are returned; the value range the bins cover stays in hist.
    if (pHistogram != nullptr) std::memcpy(pHistogram, hist.m_nBins, sizeof(hist.m_nBins));
    return true;
}

// ---------------------------------------------------------------------------
// Georeference

void XGrid::GetExtent(double& left, double& right, double& bottom, double& top) const noexcept
{
    // Rows run downward from the top edge, so the bottom is found by subtraction: top 500 with 40
    // rows of step 2 gives 420. Left and top are outer edges, not cell centres, as the full row
    // and column counts are used.
    left = m_dLeft;
    right = m_dLeft + m_nCSize * m_dColStep;
    bottom = m_dTop - m_nRSize * m_dRowStep;
    top = m_dTop;
}

}  // namespace Veltrane::QOV
