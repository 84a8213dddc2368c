/*
 * Turns one boundary rectangle of a table of contents into RGBA tiles of the geographic grid.
 * Construction copies the rectangle's extent and derives the frame size, the grid level and the
 * corner tiles; SetFrameLoader must follow before ReadTile can succeed. ReadTile converts a tile
 * into a range of frames, looks up their paths, fetches them through the loader and hands them to
 * ComposeFrame, which samples each into a work texture of its own. MergeTexture then folds that
 * work texture into the caller's, so the tile builds up frame by frame.
 */
#include "Source/QOVdfs/XRPFZone.h"

#include "Source/QOVdfs/XRPFFrameLoader.h"
#include "Source/QOVdfs/XRPFReaderImpl.h"
#include "Source/QOVgr/XTexture.h"
#include "Source/QOVgr/XTileGrid.h"
#include "Source/QOVgr/XgrTileGridConfig.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <utility>

namespace Veltrane::QOV::DFS {

namespace {

constexpr const char* kLogFile = "Source/QOVdfs/XRPFZone.cpp";
constexpr const char* kFnReadTile = "Veltrane::QOV::DFS::XRPFZone::ReadTile";

constexpr int kTilePixels = 256;
constexpr int kMaxHalvings = 60;
// Work textures wider or taller than this are refused (a tile many frames
// wide would ask for gigabytes); the frame then adds nothing.
constexpr int64_t kMaxWorkSide = 4096;

/// Truncation toward zero that stays defined for any double.
int Trunc(double d) noexcept
{
    // The bounds lie one past the int range and are exclusive, because 2147483647.5 still
    // truncates to a valid int. The test is negated so that NaN fails it too and gives INT_MIN;
    // infinities from a division by zero end at the int limits.
    if (!(d > static_cast<double>(INT_MIN) - 1.0 && d < static_cast<double>(INT_MAX) + 1.0))
        return d > 0 ? INT_MAX : INT_MIN;
    return static_cast<int>(d);
}

bool IsPositiveFinite(double d) noexcept
{
    return std::isfinite(d) && d > 0.0;
}

// Exchanges the records member by member without copying pixels. Buffer, size and format must move
// together, so that each buffer stays described correctly and belongs to one record.
void SwapRecords(GR::tagXTexture& a, GR::tagXTexture& b) noexcept
{
    std::swap(a.m_dwTexture, b.m_dwTexture);
    std::swap(a.m_bMipmap, b.m_bMipmap);
    std::swap(a.m_bColorKey, b.m_bColorKey);
    std::swap(a.m_fKeyColor, b.m_fKeyColor);
    std::swap(a.m_bUploaded, b.m_bUploaded);
    std::swap(a.m_pContext, b.m_pContext);
    std::swap(a.m_pPixels, b.m_pPixels);
    std::swap(a.m_nWidth, b.m_nWidth);
    std::swap(a.m_nHeight, b.m_nHeight);
    std::swap(a.m_nByteSize, b.m_nByteSize);
    std::swap(a.m_nFormat, b.m_nFormat);
    std::swap(a.m_nWrapMode, b.m_nWrapMode);
    std::swap(a.m_nFilterType, b.m_nFilterType);
}

}  // namespace

XRPFZone::XRPFZone(int nRect, XSmartPtr<IO::RPF::XRPFToc> toc) : m_toc(std::move(toc)), m_nRect(nRect)
{
    // A null table or an index outside it leaves the zone with level -1, zero extents and no
    // rectangle.
    if (!m_toc || nRect < 0 || nRect >= m_toc->GetBoundaryRectCount())
        return;
    // Points into the table's own vector: m_toc keeps the table alive, but reopening or clearing
    // it would leave this pointer dangling.
    m_pRect = &m_toc->GetBoundaryRect(nRect);
    m_dWest = m_pRect->m_dSWLon;
    m_dSouth = m_pRect->m_dSWLat;
    m_dEast = m_pRect->m_dNELon;
    m_dNorth = m_pRect->m_dNELat;
    m_dLonInterval = m_pRect->m_dLonInterval;
    m_dLatInterval = m_pRect->m_dLatInterval;
    m_dFrameWidth = m_dLonInterval * IO::RPF::kRPFFrameSize;
    m_dFrameHeight = m_dLatInterval * IO::RPF::kRPFFrameSize;
    // The finest level whose 256-pixel tiles are still coarser than the RPF
    // pixels; a non-positive interval would never end the halving.
    const double m = m_dLonInterval < m_dLatInterval ? m_dLonInterval : m_dLatInterval;
    // For an interval of 0.001 the seven values from 0.0703125 down to about 0.0010986 are
    // coarser, so n is 7 and the level 6. An interval of 0.0703125 or more gives level -1.
    int n = 0;
    if (IsPositiveFinite(m))
        for (double v = kLevelSearchStart; v > m && n < kMaxHalvings; v *= 0.5)
            ++n;
    m_nLevel = n - 1;
    (void)GR::XgrLonLatToTile(m_nLevel, m_dWest, m_dSouth, m_nSWRow, m_nSWCol);
    (void)GR::XgrLonLatToTile(m_nLevel, m_dEast, m_dNorth, m_nNERow, m_nNECol);
}

XRPFZone::~XRPFZone() = default;

void XRPFZone::AddRef()
{
    XLock lock(&m_csRef);
    ++m_nRefCount;
}

void XRPFZone::Release()
{
    bool bDelete;
    {
        XLock lock(&m_csRef);
        bDelete = --m_nRefCount <= 0;
    }
    // Deletion waits until the lock's scope has ended, since the lock is a member of the object
    // being deleted.
    if (bDelete)
        delete this;
}

// The constructor does not apply this test, so a caller has to ask before it makes a zone.
bool XRPFZone::IsUsableRect(const IO::RPF::tagRPFBoundaryRect& rect) noexcept
{
    const char z = rect.m_szZone[0];
    return IsPositiveFinite(rect.m_dLatInterval) && IsPositiveFinite(rect.m_dLonInterval) && z != '9' && z != 'J' &&
           z != 'j';
}

bool XRPFZone::IsTileInZone(int nRow, int nCol) const noexcept
{
    return m_nSWRow <= nRow && nRow <= m_nNERow && m_nSWCol <= nCol && nCol <= m_nNECol;
}

bool XRPFZone::GetFrameRange(double dMinX, double dMinY, double dMaxX, double dMaxY, XVertex2<int>& first,
                             XVertex2<int>& last) const noexcept
{
    // With a west edge of 10 and frames 1.5 degrees wide, longitude 13.2 gives column 2. Longitude
    // 9 gives -0.67, which truncates to 0 and not to -1, so a point less than one frame outside
    // counts as in the first frame.
    first = XVertex2<int>(Trunc((dMinX - m_dWest) / m_dFrameWidth), Trunc((dMinY - m_dSouth) / m_dFrameHeight));
    last = XVertex2<int>(Trunc((dMaxX - m_dWest) / m_dFrameWidth), Trunc((dMaxY - m_dSouth) / m_dFrameHeight));
    return true;
}

bool XRPFZone::GetTileRange(double dMinX, double dMinY, double dMaxX, double dMaxY, XVertex2<int>& first,
                            XVertex2<int>& last) const noexcept
{
    const double w = m_dLonInterval * kTilePixels, h = m_dLatInterval * kTilePixels;
    first = XVertex2<int>(Trunc((dMinX - m_dWest) / w), Trunc((dMinY - m_dSouth) / h));
    last = XVertex2<int>(Trunc((dMaxX - m_dWest) / w), Trunc((dMaxY - m_dSouth) / h));
    return true;
}

bool XRPFZone::ReadTile(int nLevel, int nRow, int nCol, GR::tagXTexture* pTexture, bool* pIncomplete)
{
    if (pTexture == nullptr || m_pLoader == nullptr || !m_toc)
        return false;
    const double size = GR::XgrGetTileSize(nLevel);
    const double south = nRow * size - 90.0, north = south + size;
    const double west = nCol * size - 180.0, east = west + size;
    // Frame rows and columns count from the zone's south-west corner. A tile edge that falls
    // exactly on a frame boundary also takes in the next frame, so neighbouring frames may both
    // contribute.
    const int r0 = Trunc((south - m_dSouth) / m_dFrameHeight), r1 = Trunc((north - m_dSouth) / m_dFrameHeight);
    const int c0 = Trunc((west - m_dWest) / m_dFrameWidth), c1 = Trunc((east - m_dWest) / m_dFrameWidth);
    const bool bGrey = m_toc->GetType() == IO::RPF::XRPFToc::TOC_CIB;
    // Tiny intervals of a crafted table would make the frame range endless:
    // only the frame rows and columns the index records can match.
    const int rLast = std::min(r1, m_toc->GetMaxFrameRow()), cLast = std::min(c1, m_toc->GetMaxFrameCol());
    // The counters are 64-bit so that stepping past a last value of INT_MAX cannot overflow.
    // Without index records the last row is -1 and the loop does not run.
    for (int64_t r = std::max(r0, 0); r <= rLast; ++r) {
        for (int64_t c = std::max(c0, 0); c <= cLast; ++c) {
            const XString strPath = m_toc->GetFramePath(static_cast<int>(r), static_cast<int>(c), m_nRect);
            if (strPath.IsEmpty())
                continue;
            const XSmartPtr<IO::RPF::XRPFFrame> frame = m_pLoader->GetFrame(strPath);
            // The result is dropped on purpose: a frame that cannot be composed leaves a gap, and
            // the other frames still fill their part.
            if (frame)
                (void)ComposeFrame(*frame, south, north, west, east, bGrey, pTexture, pIncomplete);
        }
    }
    return true;
}

bool XRPFZone::ComposeFrame(const IO::RPF::XRPFFrame& frame, double dSouth, double dNorth, double dWest,
                            double dEast, bool bGrey, GR::tagXTexture* pTexture, bool* pIncomplete)
{
    const IO::RPF::tagRPFCoverage& cov = frame.GetCoverage();
    // Pixel rows count southward from the frame's north-west corner, so the tile's south edge has
    // the larger number. With an interval of 0.0078125 and a tile from 1 to 2 degrees east of that
    // corner, xw is 128, xe 256 and the width 129, both ends included.
    const int ys = Trunc((cov.m_dNWLat - dSouth) / cov.m_dLatInterval);
    const int yn = Trunc((cov.m_dNWLat - dNorth) / cov.m_dLatInterval);
    const int xw = Trunc((dWest - cov.m_dNWLon) / cov.m_dLonInterval);
    const int xe = Trunc((dEast - cov.m_dNWLon) / cov.m_dLonInterval);
    // Computed in 64 bits because xe and xw may sit at opposite int limits, where an int
    // difference would overflow.
    const int64_t w = static_cast<int64_t>(xe) - xw + 1, h = static_cast<int64_t>(ys) - yn + 1;
    if (w < 1 || h < 1 || w > kMaxWorkSide || h > kMaxWorkSide) {
        IO::RPF::Impl::LogRefusal(__LINE__, kLogFile, kFnReadTile, frame.GetFileName(),
                                  "the tile spans no pixel or too many pixels of the frame");
        return false;
    }
    const GR::XTexturePtr pWork(GR::XgrCreateTexture(static_cast<int>(w), static_cast<int>(h), GR::kTextureRGBA,
                                                     nullptr, 0, false, GR::kTextureFilterLinear,
                                                     GR::kTextureWrapClampToEdge));
    if (pWork == nullptr)
        return false;
    const uint8_t* red = frame.GetRed();
    const uint8_t* green = bGrey ? red : frame.GetGreen();
    const uint8_t* blue = bGrey ? red : frame.GetBlue();
    const int nColors = frame.GetColorCount();
    // The work texture ends at x-east inclusive, so a tile whose east edge is
    // the frame's takes its last column from the frame past it. Where no
    // frame of the zone lies east (the frame ends at 180 degrees or at the
    // zone's edge) that column is the frame's own last one, as GDAL shows it.
    const double dFrameEast = cov.m_dNWLon + IO::RPF::kRPFFrameSize * cov.m_dLonInterval;
    const double dEdge = m_dEast < 180.0 ? m_dEast : 180.0;
    // When the tile's east edge meets the frame's, xe is one past the last pixel, and column 1535
    // stands in for 1536. The half pixel absorbs rounding in the stored corners.
    const bool bLastColumn = xe == IO::RPF::kRPFFrameSize && dFrameEast >= dEdge - 0.5 * cov.m_dLonInterval;
    bool bHole = false;
    for (int64_t y = yn; y <= ys; ++y) {
        // The northmost row, y == yn, goes to the last texture row and y == ys to row 0, which
        // gives the bottom-up order.
        uint8_t* out = pWork->m_pPixels + static_cast<size_t>(h - 1 - (y - yn)) * static_cast<size_t>(w) * 4;
        const uint8_t* row = frame.GetRow(static_cast<int>(y));
        if (row == nullptr) {
            bHole = true;
            continue;
        }
        for (int64_t x = xw; x <= xe; ++x, out += 4) {
            const int64_t xs = bLastColumn && x == xe ? x - 1 : x;
            const int p = xs >= 0 && xs < IO::RPF::kRPFFrameSize ? row[xs] : -1;
            // 255 and indices without a colour stay transparent.
            if (p < 0 || p == IO::RPF::kRPFTransparent || p >= nColors) {
                bHole = true;
                continue;
            }
            out[0] = red[p];
            out[1] = green[p];
            out[2] = blue[p];
            out[3] = 255;
        }
    }
    if (bHole && pIncomplete != nullptr)
        *pIncomplete = true;
    return MergeTexture(pTexture, pWork.get(), pIncomplete);
}

bool XRPFZone::MergeTexture(GR::tagXTexture* pDst, GR::tagXTexture* pSrc, bool* pIncomplete)
{
    if (pDst == nullptr || pSrc == nullptr || pSrc->m_pPixels == nullptr || pSrc->m_nFormat != GR::kTextureRGBA)
        return false;
    // The first frame of a tile ends here: its work texture becomes the tile, and the flag keeps
    // what ComposeFrame set.
    if (pDst->m_pPixels == nullptr) {
        SwapRecords(*pDst, *pSrc);  // dst takes src over; src keeps dst's empty record
        return true;
    }
    if (pDst->m_nFormat != GR::kTextureRGBA)
        return false;
    if (pDst->m_nByteSize < pSrc->m_nByteSize)
        SwapRecords(*pDst, *pSrc);  // the larger receives
    // Both textures span the same tile, so the size ratio maps pixels: from a source 128 wide into
    // 256, sx is 0.5 and column 255 reads source column 127.
    const double sx = static_cast<double>(pSrc->m_nWidth) / pDst->m_nWidth;
    const double sy = static_cast<double>(pSrc->m_nHeight) / pDst->m_nHeight;
    bool bIncomplete = false;
    for (int i = 0; i < pDst->m_nHeight; ++i) {
        uint8_t* d = pDst->m_pPixels + static_cast<size_t>(i) * pDst->m_nWidth * 4;
        const int si = Trunc(i * sy);
        for (int j = 0; j < pDst->m_nWidth; ++j, d += 4) {
            // Coloured pixels are kept, so where frames overlap the receiving texture wins.
            if (d[3] != 0)
                continue;
            const int64_t at = (static_cast<int64_t>(si) * pSrc->m_nWidth + Trunc(j * sx)) * 4;
            if (at < 0 || at + 4 > pSrc->m_nByteSize)
                break;  // the rest of the row lies past the source
            std::memcpy(d, pSrc->m_pPixels + at, 4);
            if (d[3] == 0)
                bIncomplete = true;
        }
    }
    // The merged picture replaces the earlier answer: a hole ComposeFrame reported for one frame
    // no longer counts once another frame has filled it.
    if (pIncomplete != nullptr)
        *pIncomplete = bIncomplete;
    return true;
}

}  // namespace Veltrane::QOV::DFS
