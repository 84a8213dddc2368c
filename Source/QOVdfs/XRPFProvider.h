#pragma once
// XRPFProvider: RPF data served as tiles of the global tile grid, beside KLI
// files in a provider group: every boundary rectangle of the tables of
// contents added becomes a zone and a level record; tiles are composed from
// the zones' frames and may be kept as .xtx tile cache files.

#include "Source/QOVdfs/XKLILevelSet.h"
#include "Source/QOVdfs/XKLIProviderBase.h"
#include "Source/QOVdfs/XRPFFrameLoader.h"
#include "Source/QOVdfs/XRPFToc.h"
#include "Source/QOVdfs/XRPFZone.h"
#include "foundation/XSmartPtr.h"

#include <vector>

namespace Veltrane::QOV::DFS {

/// Tile provider over RPF tables of contents. Built by one thread (AddToc),
/// then read under the provider group's lock; the frame loader locks its own
/// list and cache files are written by the texture cacher's thread.
class QOV_API XRPFProvider : public XKLIProviderBase {
public:
    XRPFProvider();
    ~XRPFProvider() override;

    /// Deletes the provider.
    void Release() override;
    /// eProviderRPF (3).
    eProviderType GetProviderType() override;
    /// One level record per zone.
    IO::XKLILevelSet* GetLevelSet() override;
    /// Whether a zone's level record of that level holds the tile.
    bool IsTileExist(int nLevel, int nRow, int nCol) override;
    /// Fills a fresh descriptor with the tile: from its cache file when
    /// caching is on and a valid file exists, else composed from the zones
    /// of that level in order, each filling what the earlier left
    /// transparent; a complete tile is then queued for the cache. False for
    /// a null texture, a tile outside the level set, or when no frame gave a
    /// pixel. Never raises.
    bool ReadTile(int nLevel, int nRow, int nCol, GR::tagXTexture* pTile) override;
    /// Opens a table of contents and makes a zone of each usable rectangle
    /// (not a CIB product above 20 m resolution, positive finite intervals,
    /// not a polar zone). False, nothing kept, when it does not open.
    virtual bool AddToc(XString strPath);

    /// Caching is on and the tile's cache file exists.
    bool IsCachedTile(int nLevel, int nRow, int nCol);
    /// Reads the tile's cache file (checked) into the texture; false when
    /// caching is off, the texture is null, or the file is missing or invalid.
    bool ReadCachedTile(int nLevel, int nRow, int nCol, GR::tagXTexture* pTile);
    /// Queues a copy of the texture with the texture cacher; false when
    /// caching is off, the texture is null or the cacher refuses.
    bool WriteCachedTile(int nLevel, int nRow, int nCol, GR::tagXTexture* pTile);

    int GetTocCount() const noexcept { return static_cast<int>(m_tocs.size()); }
    int GetZoneCount() const noexcept { return static_cast<int>(m_zones.size()); }
    XRPFZone* GetZone(int i) const noexcept { return m_zones[static_cast<size_t>(i)].Get(); }
    XRPFFrameLoader& GetFrameLoader() noexcept { return m_loader; }

private:
    IO::XKLILevelSet m_levels;
    std::vector<XSmartPtr<IO::RPF::XRPFToc>> m_tocs;
    std::vector<XSmartPtr<XRPFZone>> m_zones;
    XRPFFrameLoader m_loader;
};

}  // namespace Veltrane::QOV::DFS
