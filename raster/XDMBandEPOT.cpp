/*
 * Presents a tiled pyramid store as a band: m_store is opened on a file region or a memory buffer,
 * its size and type are mirrored into the band's fields, and reads and level choices are then
 * passed on to it. A store must be opened before the band has anything to read. Writes go to
 * m_store first. When that store is in memory, they are repeated into a second store laid over the
 * data file, which is opened on the first such write and kept while file, offset and layout stay
 * the same.
 */
#include "raster/XDMBandEPOT.h"

#include "foundation/XFile.h"
#include "pyramid/XEPOTLayout.h"
#include "raster/XRSFile.h"
#include "rastergrid/XDataType.h"
#include "rastergrid/XGrid.h"

#include <climits>
#include <typeinfo>

namespace Veltrane::QOV::RS {

XIMPLEMENT_DYNAMIC(XDMBandEPOT, XDMBand)

XDMBandEPOT::XDMBandEPOT() = default;

XDMBandEPOT::~XDMBandEPOT()
{
    // The second store exists only after a write has needed it. Both stores are stopped before
    // they are closed.
    if (m_pThrough) {
        m_pThrough->StopAll();
        m_pThrough->Close();
    }
    m_store.StopAll();
    m_store.Close();
}

// Size comes from the store, but type and tile size come from the caller's arguments. The open
// methods call this even when opening fails, so the old description is replaced either way and
// callers must check the result.
void XDMBandEPOT::MirrorStore(int32_t type, int32_t tileWidth, int32_t tileHeight) noexcept
{
    m_nColumns = m_store.GetWidth();
    m_nRows = m_store.GetHeight();
    m_nDataType = type;
    m_nTileWidth = tileWidth;
    m_nTileHeight = tileHeight;
}

bool XDMBandEPOT::OpenFile(XFile* pFile, int64_t nOffset, int32_t width, int32_t height, int32_t type,
                           int32_t tileWidth, int32_t tileHeight, int32_t levels, int32_t mode)
{
    const bool ok = m_store.OpenFile(pFile, nOffset, width, height, type, tileWidth, tileHeight, levels, mode);
    MirrorStore(type, tileWidth, tileHeight);
    return ok;
}

bool XDMBandEPOT::OpenBuffer(void* pBuffer, int64_t nBytes, int32_t width, int32_t height, int32_t type,
                             int32_t tileWidth, int32_t tileHeight, int32_t levels, int32_t mode)
{
    const bool ok = m_store.OpenBuffer(static_cast<uint8_t*>(pBuffer), nBytes, 0, width, height, type, tileWidth,
                                       tileHeight, levels, mode);
    MirrorStore(type, tileWidth, tileHeight);
    return ok;
}

bool XDMBandEPOT::SetKey(const XString& strKey)
{
    // An empty text leaves the store's key as it was, so it can't be used to remove one.
    if (strKey.IsEmpty())
        return true;
    m_store.SetCryptKey(XString(strKey));
    return true;
}

bool XDMBandEPOT::UpdatePyramid(bool bNearest)
{
    // The ranges -1 to INT32_MAX take in any column or row index, so the update isn't limited to a
    // window.
    return m_store.UpdatePyramid(-1, INT32_MAX, -1, INT32_MAX, bNearest, NAN_REAL64);
}

int32_t XDMBandEPOT::GetLevelForWindow(int32_t x0, int32_t x1, int32_t y0, int32_t y1, int32_t outW, int32_t outH)
{
    const EPOT::tagXEPOTHeader h = m_store.GetLayoutHeader();
    const EPOT::tagXEPOTWindow w{x0, x1, y0, y1};
    // TIP stores have their own level rule, so the choice follows the layout the store was opened
    // with and not the band's m_nCompression.
    return h.m_nCompression == EPOT::XEPOT_CM_TIP ? EPOT::FindLevelForOutputSizeTIP(h, w, outW, outH)
                                                  : EPOT::FindLevelForOutputSize(h, w, outW, outH);
}

bool XDMBandEPOT::ReadLevel0Subset(XGrid* pOut, int32_t x0, int32_t x1, int32_t y0, int32_t y1)
{
    return ReadLevelSubset(pOut, 0, x0, x1, y0, y1);
}

bool XDMBandEPOT::ReadLevelSubset(XGrid* pOut, int32_t level, int32_t x0, int32_t x1, int32_t y0, int32_t y1)
{
    // One level-0 cell: straight from its cached tile when it is there.
    if (level <= 0 && x0 == x1 && y0 == y1)
        return m_store.ReadPixel(pOut, x0, y0);
    return m_store.ReadLevelWindow(pOut, level < 0 ? 0 : level, x0, x1, y0, y1);
}

// False means only that the shortcut can't answer, and the caller must do a normal read. True with
// NaN means the cell was found but holds no value.
bool XDMBandEPOT::ReadCachedPixel(int32_t column, int32_t row, double& value)
{
    // The exact type is required because a subclass may read its cells differently from the raw
    // store. The band's data type must also still match the store's, or the bytes would be decoded
    // wrongly.
    if (typeid(*this) != typeid(XDMBandEPOT) || m_nDataType != m_store.GetDataType() ||
        !IsInside(column, column, row, row))
        return false;
    // The widest cell of any type (complex 64-bit, four-channel colours).
    alignas(8) uint8_t cell[16];
    // The size is tested before the copy, so a wider type can't overrun the 16-byte cell.
    if (Xfn::GetDataSize(m_nDataType) > int32_t(sizeof cell) || !m_store.ReadCachedCell(column, row, cell))
        return false;
    // The same decoding a 1 x 1 read's grid gives.
    const XGrid grid(cell, 1, 1, m_nDataType, false);
    double a;
    value = grid.GetValue(0, 0, a) ? a : NAN_REAL64;
    return true;
}

int32_t XDMBandEPOT::GetLevelCount()
{
    const int32_t n = m_store.GetLevelCount();
    return n < 0 ? 0 : n;
}

int32_t XDMBandEPOT::GetLevelSubsetSize(int32_t level, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                                        int32_t& originX, int32_t& originY, int32_t& width, int32_t& height)
{
    return m_store.GetLevelWindow(level, EPOT::tagXEPOTWindow{x0, x1, y0, y1}, originX, originY, width, height);
}

int32_t XDMBandEPOT::GetLevelSubsetBounds(int32_t level, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                                          int32_t& bx0, int32_t& bx1, int32_t& by0, int32_t& by1)
{
    // TIP stores use the base class rule; for the other layouts the store works out the aligned
    // window and the level that is returned.
    if (m_store.GetCompression() == EPOT::XEPOT_CM_TIP)
        return XDMBand::GetLevelSubsetBounds(level, x0, x1, y0, y1, bx0, bx1, by0, by1);
    EPOT::tagXEPOTWindow a;
    const int32_t l = m_store.AlignLevelWindow(level, EPOT::tagXEPOTWindow{x0, x1, y0, y1}, a);
    bx0 = a.x0, bx1 = a.x1, by0 = a.y0, by1 = a.y1;
    return l;
}

bool XDMBandEPOT::ComputeStatistics(bool bWithHistogram)
{
    // Results go straight into the band's own fields, with cells compared against m_dNoData. The
    // histogram is passed only on request.
    return EPOT::CalcStatistics(&m_store, m_nDataType, m_dMin, m_dMax, m_dMean, m_dStdDev,
                                bWithHistogram ? m_nHistogram : nullptr, m_dNoData);
}

// Gives a store over the data file with the same size, type, tiles and levels as m_store, so a
// window written to one fits the other. Null means there is no file target, and WriteBuffer then
// stays in memory.
EPOT::XEPOT2D* XDMBandEPOT::ThroughStore()
{
    XFile* file = m_pRSFile ? m_pRSFile->GetDataFile() : nullptr;
    const int32_t mode = m_nCompression;
    const int32_t w = m_store.GetWidth(), h = m_store.GetHeight(), type = m_store.GetDataType();
    const int32_t tw = m_store.GetTileWidth(), th = m_store.GetTileHeight(), levels = m_store.GetLevelCount();
    // Only the raw layouts can take a window; a codec region is no target.
    if (!file || m_nDataOffset < 0 || (mode != EPOT::XEPOT_CM_NONE && mode != EPOT::XEPOT_CM_TIP) || w == 0 ||
        h == 0 || type == 0 || tw == 0 || th == 0 || levels < 0 || EPOT::XEPOT2D::CalcMaxLevel(w, h) < levels)
        return nullptr;
    // The open store is reused only if file, offset, mode and the whole layout still match; a
    // change in one of them opens it again.
    if (m_pThrough && m_pThroughFile == file && m_nThroughOffset == m_nDataOffset && m_nThroughMode == mode &&
        m_pThrough->IsValid() && m_pThrough->GetWidth() == w && m_pThrough->GetHeight() == h &&
        m_pThrough->GetDataType() == type && m_pThrough->GetTileWidth() == tw && m_pThrough->GetTileHeight() == th &&
        m_pThrough->GetLevelCount() == levels)
        return m_pThrough.get();
    if (!m_pThrough)
        m_pThrough = std::make_unique<EPOT::XEPOT2D>();
    // Cleared before opening, so that after a failed open the next call can't match the old file
    // and tries again.
    m_pThroughFile = nullptr;
    if (!m_pThrough->OpenFile(file, m_nDataOffset, w, h, type, tw, th, levels, mode))
        return nullptr;
    m_pThroughFile = file;
    m_nThroughOffset = m_nDataOffset;
    m_nThroughMode = mode;
    return m_pThrough.get();
}

bool XDMBandEPOT::WriteBuffer(void* pPixels, int32_t x0, int32_t x1, int32_t y0, int32_t y1)
{
    if (!pPixels || !IsInside(x0, x1, y0, y1))
        return false;
    if (!m_store.WriteWindow(pPixels, x0, x1, y0, y1, m_bUpdateOnWrite != 0))
        return false;
    // A store that isn't in memory has already taken the pixels to its target, so the work ends
    // here.
    if (m_store.GetKind() != EPOT::XEPOT2D::KIND_MEMORY)
        return true;
    EPOT::XEPOT2D* through = ThroughStore();
    // Without a file target the window is written to memory again, this time with the update flag
    // on, whatever m_bUpdateOnWrite says.
    if (!through)
        return m_store.WriteWindow(pPixels, x0, x1, y0, y1, true);
    // Mode 0 regions are scrambled like the memory store; the text is kept nowhere.
    if (m_nCompression == EPOT::XEPOT_CM_NONE)
        through->CopyCryptKey(m_store);
    // If this write fails the method returns false, but the memory store already holds the new
    // pixels.
    return through->WriteWindow(pPixels, x0, x1, y0, y1, true);
}

}  // namespace Veltrane::QOV::RS

namespace Veltrane::QOV::RS {

// XDMBandXLD::GetLevelDataSize returns this figure once its store is valid, in place of its raw
// estimate.
int64_t XDMBandEPOT::GetLevelDataSize() const
{
    // The store's tile count follows its layout (subband, TIP or codec).
    return m_store.GetTotalSize();
}

}  // namespace Veltrane::QOV::RS
