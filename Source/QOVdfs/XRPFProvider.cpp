/*
 * Composes map tiles from RPF frames and keeps finished ones in a file cache. AddToc turns
 * boundary rectangles into zones and level records and must come first, since ReadTile refuses a
 * tile that the level set lacks. ReadTile then tries the cache file, falls back to the zones of
 * the level in the order they were added, and queues the result for writing only when no holes
 * remain. The zones share one frame loader, so neighbouring tiles can reuse a decoded frame.
 */
#include "Source/QOVdfs/XRPFProvider.h"

#include "Source/QOVdfs/XTextureCacher.h"
#include "Source/QOVgr/XTexture.h"
#include "foundation/XFile.h"

#include <cmath>
#include <new>

namespace Veltrane::QOV::DFS {

namespace {

constexpr double kCibMaxResolution = 20.0;  // metres; coarser CIB rectangles make no zone
constexpr int kTileSide = 256;

// The limit itself is kept: a vertical resolution of 20.0 passes, 20.5 is dropped.
bool IsCoarseCib(const IO::RPF::tagRPFBoundaryRect& rect)
{
    XString type(rect.m_szProductType);
    type.MakeUpper();
    // A resolution that is not a number keeps the rectangle.
    return type == "CIB" && rect.m_dVertResolution > kCibMaxResolution;
}

}  // namespace

XRPFProvider::XRPFProvider() = default;

XRPFProvider::~XRPFProvider() = default;

void XRPFProvider::Release()
{
    // The object must come from new, and the caller must not touch it afterwards.
    delete this;
}

eProviderType XRPFProvider::GetProviderType()
{
    return eProviderRPF;
}

IO::XKLILevelSet* XRPFProvider::GetLevelSet()
{
    return &m_levels;
}

bool XRPFProvider::IsTileExist(int nLevel, int nRow, int nCol)
{
    return m_levels.IsTileExist(nLevel, nRow, nCol);
}

bool XRPFProvider::AddToc(XString strPath)
{
    try {
        XSmartPtr<IO::RPF::XRPFToc> toc(new IO::RPF::XRPFToc);
        if (!toc->Open(strPath))
            return false;
        m_tocs.push_back(toc);
        for (int i = 0; i < toc->GetBoundaryRectCount(); ++i) {
            const IO::RPF::tagRPFBoundaryRect& rect = toc->GetBoundaryRect(i);
            if (IsCoarseCib(rect) || !XRPFZone::IsUsableRect(rect))
                continue;
            // The index is the rectangle's place in its table of contents, not the zone's place in
            // m_zones; skipped rectangles make the two differ.
            XSmartPtr<XRPFZone> zone(new XRPFZone(i, toc));
            zone->SetFrameLoader(&m_loader);
            (void)m_levels.AddLevelAt(zone->GetLevel(), zone->GetSWTileRow(), zone->GetSWTileCol(),
                                      zone->GetNETileRow(), zone->GetNETileCol(), kTileSide, kTileSide, 0, 0, 0);
            m_zones.push_back(zone);
        }
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool XRPFProvider::ReadTile(int nLevel, int nRow, int nCol, GR::tagXTexture* pTile)
{
    if (pTile == nullptr || !m_levels.IsTileExist(nLevel, nRow, nCol))
        return false;
    if (m_bCacheEnabled && ReadCachedTile(nLevel, nRow, nCol, pTile))
        return true;
    // The old pixels must be null or come from new[]. Composing starts from null, which is how the
    // check after the loop knows that no zone drew.
    delete[] pTile->m_pPixels;
    pTile->m_pPixels = nullptr;
    pTile->m_nByteSize = 0;
    pTile->m_bUploaded = false;
    bool bComplete = false;
    // One flag for the whole loop: a zone without a frame at the tile leaves
    // the holes an earlier zone reported standing.
    bool bIncomplete = false;
    for (const XSmartPtr<XRPFZone>& zone : m_zones) {
        if (!zone || zone->GetLevel() != nLevel || !zone->IsTileInZone(nRow, nCol))
            continue;
        if (zone->ReadTile(nLevel, nRow, nCol, pTile, &bIncomplete) && !bIncomplete && pTile->m_pPixels != nullptr) {
            bComplete = true;
            break;
        }
    }
    if (pTile->m_pPixels == nullptr)
        return false;  // no frame gave a pixel
    // A tile with holes still counts as a success but is not cached, so a later read composes it
    // again.
    if (bComplete && m_bCacheEnabled)
        (void)WriteCachedTile(nLevel, nRow, nCol, pTile);
    return true;
}

bool XRPFProvider::IsCachedTile(int nLevel, int nRow, int nCol)
{
    if (!m_bCacheEnabled)
        return false;
    // The path must be built as in ReadCachedTile and WriteCachedTile, or this answers for another
    // file.
    const XString strFile = XtxCacheFile(XtxCacheFolder(m_strCacheFolder, nLevel, nRow), nRow, nCol);
    XFileStatus status;
    return XFile::GetStatus(strFile, status);
}

bool XRPFProvider::ReadCachedTile(int nLevel, int nRow, int nCol, GR::tagXTexture* pTile)
{
    if (!m_bCacheEnabled || pTile == nullptr)
        return false;
    return XtxReadFile(XtxCacheFile(XtxCacheFolder(m_strCacheFolder, nLevel, nRow), nRow, nCol), pTile);
}

bool XRPFProvider::WriteCachedTile(int nLevel, int nRow, int nCol, GR::tagXTexture* pTile)
{
    if (!m_bCacheEnabled || pTile == nullptr)
        return false;
    const XString strFolder = XtxCacheFolder(m_strCacheFolder, nLevel, nRow);
    return XTextureCacher::AddTexture(strFolder, XtxCacheFile(strFolder, nRow, nCol), pTile);
}

}  // namespace Veltrane::QOV::DFS
