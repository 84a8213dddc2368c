/*
 * Keeps an ordered list of level records and turns a tile address of level, row and column into a
 * byte offset. Records are appended at a given offset or at the running end m_nEnd, which starts
 * at the header size and grows with each added block, so successive AddLevelNext calls lay their
 * blocks back to back. Lookups scan the list in insertion order and take the first match;
 * GetTilePosition then combines that record's start, tile index and storage size. Block sizes and
 * offsets are computed in 64 bits with overflow checks, so they are refused or saturated instead
 * of wrapping.
 */
#include "Source/QOVdfs/XKLILevelSet.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <new>

namespace Veltrane::QOV::IO {

namespace {

constexpr double kHalfTurnDegrees = 180.0;
constexpr double kFullTurnDegrees = 360.0;

// a x b + c in 64 bits; false when it does not fit (or a term is negative).
bool MulAdd(int64_t a, int64_t b, int64_t c, int64_t& out) noexcept
{
    // Refusing negative terms lets a caller pass on a failed result untested: the -1 of
    // GetTileIndex ends as false here, not as a bogus offset.
    if (a < 0 || b < 0 || c < 0)
        return false;
    int64_t product = 0;
    if (__builtin_mul_overflow(a, b, &product))
        return false;
    return !__builtin_add_overflow(product, c, &out);
}

}  // namespace

int64_t XKLILevelInfo::GetTileCount() const noexcept
{
    // Widening before the subtraction keeps extreme bounds from overflowing 32 bits. Both bounds
    // belong to the rectangle, hence the + 1: rows 2 to 5 are four rows.
    const int64_t nRows = int64_t{m_nRowUR} - m_nRowLL + 1;
    const int64_t nCols = int64_t{m_nColUR} - m_nColLL + 1;
    if (nRows <= 0 || nCols <= 0)
        return 0;
    int64_t nCount = 0;
    if (__builtin_mul_overflow(nRows, nCols, &nCount))  // both can be 2^32
        return std::numeric_limits<int64_t>::max();
    return nCount;
}

int64_t XKLILevelInfo::GetTileIndex(int nRow, int nCol) const noexcept
{
    if (!Contains(nRow, nCol))
        return -1;
    // 64 bits throughout: the 32-bit product of the record's original
    // arithmetic wraps for rectangles beyond 2^31 tiles.
    const int64_t nCols = int64_t{m_nColUR} - m_nColLL + 1;
    int64_t nIndex = 0;
    // Full rows below the tile, plus the columns to its left. With rows 2 to 5 and columns 10 to
    // 14, tile (3, 12) gives 1 x 5 + 2 = 7.
    if (!MulAdd(int64_t{nRow} - m_nRowLL, nCols, int64_t{nCol} - m_nColLL, nIndex))
        return -1;
    return nIndex;
}

XKLILevelSet::XKLILevelSet() : XKLILevelSet(0.0, 0.0, kDefaultHeaderSize) {}

XKLILevelSet::XKLILevelSet(double dFirstValue, double dLevel0TileSize, int32_t nHeaderSize)
    : m_dFirstValue(dFirstValue),
      m_dLevel0TileSize(dLevel0TileSize),
      m_nTotalSize(nHeaderSize),
      m_nHeaderSize(nHeaderSize),
      m_nEnd(nHeaderSize)
{
}

// The members need values before CopyFrom runs, because its first step, RemoveAll, reads the
// header size.
XKLILevelSet::XKLILevelSet(const XKLILevelSet& other)
    : m_dFirstValue(0.0), m_dLevel0TileSize(0.0), m_nTotalSize(0), m_nHeaderSize(0), m_nEnd(0)
{
    CopyFrom(other);
}

XKLILevelSet& XKLILevelSet::operator=(const XKLILevelSet& other)
{
    // Without this test a self-assignment would free the very records it is about to copy.
    if (this != &other)
        CopyFrom(other);
    return *this;
}

XKLILevelSet::~XKLILevelSet() { RemoveAll(); }

void XKLILevelSet::CopyFrom(const XKLILevelSet& other)
{
    RemoveAll();
    m_dFirstValue = other.m_dFirstValue;
    m_dLevel0TileSize = other.m_dLevel0TileSize;
    m_nHeaderSize = other.m_nHeaderSize;
    m_nTotalSize = m_nHeaderSize;
    m_nEnd = m_nHeaderSize;
    for (int i = 0; i < other.GetCount(); ++i) {
        XKLILevelInfo* pCopy = new (std::nothrow) XKLILevelInfo(*other.m_levels[i]);
        if (pCopy == nullptr)
            break;
        m_levels.Add(pCopy);
    }
}

void XKLILevelSet::RemoveAll()
{
    // The array holds raw pointers, so each record is deleted before the pointers are dropped.
    for (int i = 0; i < m_levels.GetSize(); ++i)
        delete m_levels[i];
    m_levels.RemoveAll();
    m_nTotalSize = m_nHeaderSize;
    m_nEnd = m_nHeaderSize;
}

double XKLILevelSet::GetTileSizeOfLevel(int nLevel) const noexcept
{
    double dSize = m_dLevel0TileSize;
    // Halves once per level: 36 degrees at level 0 becomes 4.5 at level 3. Stopping at zero or a
    // non-finite value bounds the loop however large nLevel is, since repeated halving of a double
    // soon reaches 0.
    for (int i = 0; i < nLevel && dSize != 0.0 && std::isfinite(dSize); ++i)
        dSize *= 0.5;
    return dSize;
}

bool XKLILevelSet::AddLevelAt(int nLevel, int nRowLL, int nColLL, int nRowUR, int nColUR, int nWidth,
                              int nHeight, int nDxtType, int nStorage, int64_t nStartPos)
{
    XKLILevelInfo* pInfo = new (std::nothrow) XKLILevelInfo;
    if (pInfo == nullptr)
        return false;
    pInfo->m_nLevel = nLevel;
    pInfo->m_nRowLL = nRowLL;
    pInfo->m_nColLL = nColLL;
    pInfo->m_nRowUR = nRowUR;
    pInfo->m_nColUR = nColUR;
    pInfo->m_dTileSize = GetTileSizeOfLevel(nLevel);
    pInfo->m_nTileWidth = nWidth;
    pInfo->m_nTileHeight = nHeight;
    pInfo->m_nStorageSize = nStorage;
    pInfo->m_nDxtType = nDxtType;
    pInfo->m_nStartPos = nStartPos;
    m_levels.Add(pInfo);

    int64_t nEnd = 0;
    // The end grows from its old value, whatever nStartPos was. Twenty tiles of 8192 bytes move it
    // from 51200 to 215040. A negative storage size counts as 0 and adds nothing.
    if (!MulAdd(pInfo->GetTileCount(), nStorage < 0 ? 0 : nStorage, m_nEnd, nEnd))
        nEnd = std::numeric_limits<int64_t>::max();
    m_nEnd = nEnd;
    m_nTotalSize = m_nEnd;
    return true;
}

bool XKLILevelSet::AddLevelNext(int nLevel, int nRowLL, int nColLL, int nRowUR, int nColUR, int nWidth,
                                int nHeight, int nDxtType, int nStorage)
{
    // A throwaway record carries just the rectangle, so the block size can be tested before
    // anything is appended; a refused level leaves the list and the end as they were.
    XKLILevelInfo probe;
    probe.m_nRowLL = nRowLL;
    probe.m_nColLL = nColLL;
    probe.m_nRowUR = nRowUR;
    probe.m_nColUR = nColUR;
    int64_t nEnd = 0;
    // INT64_MAX is the mark of a saturated end, so a sum that lands exactly on it is refused too.
    // AddLevelAt repeats the same sum, which therefore cannot saturate after this test.
    if (m_nEnd < 0 || !MulAdd(probe.GetTileCount(), nStorage < 0 ? 0 : nStorage, m_nEnd, nEnd) ||
        nEnd == std::numeric_limits<int64_t>::max())
        return false;
    return AddLevelAt(nLevel, nRowLL, nColLL, nRowUR, nColUR, nWidth, nHeight, nDxtType, nStorage, m_nEnd);
}

bool XKLILevelSet::AddGlobalLevelNext(int nLevel, int nWidth, int nHeight, int nDxtType, int nStorage)
{
    const double dTile = GetTileSizeOfLevel(nLevel);
    // Written as a negated comparison so that NaN is rejected along with zero and negative sizes.
    if (!(dTile > 0.0) || !std::isfinite(dTile))
        return false;
    const double dRows = std::trunc(-kHalfTurnDegrees / dTile);
    const double dCols = std::trunc(-kFullTurnDegrees / dTile);
    // This must precede the casts: converting a double outside the int range is undefined
    // behaviour. An infinite quotient from a tiny tile size is caught here as well.
    if (-dRows > std::numeric_limits<int32_t>::max() || -dCols > std::numeric_limits<int32_t>::max())
        return false;
    const int nRowUR = -1 - static_cast<int>(dRows);
    const int nColUR = -1 - static_cast<int>(dCols);
    return AddLevelNext(nLevel, 0, 0, nRowUR, nColUR, nWidth, nHeight, nDxtType, nStorage);
}

// A level may have several records with different rectangles, so both the level and the rectangle
// must match; FindLevel looks at the level alone.
XKLILevelInfo* XKLILevelSet::FindRecord(int nLevel, int nRow, int nCol) const noexcept
{
    for (int i = 0; i < m_levels.GetSize(); ++i) {
        XKLILevelInfo* p = m_levels[i];
        if (p->m_nLevel == nLevel && p->Contains(nRow, nCol))
            return p;
    }
    return nullptr;
}

bool XKLILevelSet::IsTileExist(int nLevel, int nRow, int nCol) const noexcept
{
    return FindRecord(nLevel, nRow, nCol) != nullptr;
}

int64_t XKLILevelSet::GetTilePosition(int nLevel, int nRow, int nCol) const noexcept
{
    const XKLILevelInfo* p = FindRecord(nLevel, nRow, nCol);
    if (p == nullptr)
        return 0;
    int64_t nPos = 0;
    // Tile index 7 with 8192 bytes per tile and a start of 51200 lies at 57344 + 51200 = 108544. A
    // negative start position also ends as 0, through MulAdd.
    if (p->m_nStorageSize < 0 || !MulAdd(p->GetTileIndex(nRow, nCol), p->m_nStorageSize, p->m_nStartPos, nPos))
        return 0;
    return nPos;
}

int XKLILevelSet::GetStorageSize(int nLevel) const noexcept
{
    const XKLILevelInfo* p = FindLevel(nLevel);
    return p != nullptr ? p->m_nStorageSize : -1;
}

XKLILevelInfo* XKLILevelSet::FindLevel(int nLevel) const noexcept
{
    for (int i = 0; i < m_levels.GetSize(); ++i)
        if (m_levels[i]->m_nLevel == nLevel)
            return m_levels[i];
    return nullptr;
}

XKLILevelInfo* XKLILevelSet::GetAt(int nIndex) const noexcept
{
    if (nIndex < 0 || nIndex >= m_levels.GetSize())
        return nullptr;
    return m_levels[nIndex];
}

bool XKLILevelSet::DumpLevels(const char* pszPath) const
{
    if (pszPath == nullptr)
        return false;
    FILE* fp = std::fopen(pszPath, "w");
    if (fp == nullptr)
        return false;
    bool bOk = true;
    for (int i = 0; i < m_levels.GetSize() && bOk; ++i) {
        const XKLILevelInfo* p = m_levels[i];
        XString strBlock;
        strBlock.Format("___________________________\r\n Level:%d   LLRow:%d  LLCol:%d  URRow:%d  URCol:%d\r\n"
                        " Tile Width:%d  Height%d \r\n tile Storage Size:%d\r\n DxtType:%d     StartPos: %I64u\r\n",
                        p->m_nLevel, p->m_nRowLL, p->m_nColLL, p->m_nRowUR, p->m_nColUR, p->m_nTileWidth,
                        p->m_nTileHeight, p->m_nStorageSize, p->m_nDxtType,
                        static_cast<unsigned long long>(p->m_nStartPos));
        // The block goes through "%s" so that its text is not taken as a format. A failed write
        // clears bOk, which ends the loop.
        bOk = std::fprintf(fp, "%s", strBlock.c_str()) >= 0;
    }
    // fclose stands first so that the file is closed even after a failed write. Its result counts
    // because buffered text may not reach the disk until then.
    return std::fclose(fp) == 0 && bOk;
}

}  // namespace Veltrane::QOV::IO
