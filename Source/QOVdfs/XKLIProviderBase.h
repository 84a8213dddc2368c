#pragma once
// DFS::XKLIProviderBase: the abstract source of map tiles addressed by
// (level, row, col) of the global tile grid (rows northwards from latitude
// -90, columns eastwards from longitude -180; the parent of (l, r, c) is
// (l - 1, r / 2, c / 2)). Every tile source of the data services derives from
// it; provider groups hold providers through it only.

#include "Source/QOVdfs/XKLIReadBuffer.h"
#include "foundation/QOVDefs.h"
#include "foundation/XString.h"

namespace Veltrane::QOV::GR {
struct tagXTexture;
}

namespace Veltrane::QOV::IO {
class XKLILevelSet;
}

namespace Veltrane::QOV::DFS {

/// What a provider reads from.
enum eProviderType : int {
    eProviderBase = 0,  ///< the base class itself
    eProviderKLI = 1,   ///< KLI tiled file
    eProviderRPF = 3,   ///< RPF tables of contents
    eProviderDM = 4,    ///< raster header documents
    eProviderType5 = 5, ///< tested for by the provider group; no provider reports it
};

/// Base of the tile providers. Takes no lock: callers (the provider group)
/// serialise; providers protect their own file access. Nothing is thrown.
class QOV_API XKLIProviderBase {
public:
    /// Empty name, cache disabled, empty cache folder.
    XKLIProviderBase();
    virtual ~XKLIProviderBase();
    XKLIProviderBase(const XKLIProviderBase&) = delete;
    XKLIProviderBase& operator=(const XKLIProviderBase&) = delete;

    /// Destroys the object (it was made with new).
    virtual void Release();
    /// Base: eProviderBase.
    virtual eProviderType GetProviderType();
    /// The provider's level list, owned by the provider; base: null.
    virtual IO::XKLILevelSet* GetLevelSet();
    /// Base: "Unknown XKLIProvider".
    virtual XString GetName();
    /// Base: "".
    virtual XString GetInfoText();
    /// Whether the provider's index holds the tile (no pixels read); base: true.
    virtual bool IsTileExist(int nLevel, int nRow, int nCol);
    /// The tile or one of its ancestors exists (IsTileExist from the tile
    /// down to level 0); false for a negative level.
    virtual bool IsTileOrAncestorExist(int nLevel, int nRow, int nCol);
    /// Fills a fresh descriptor (pixels, sizes, format); base: false.
    virtual bool ReadTile(int nLevel, int nRow, int nCol, GR::tagXTexture* pTile);
    /// The tile as 4-byte pixels in the buffer: formats 4 and 5 adopted as
    /// they are (type 0), DXT1/3/5 decoded to bottom-up RGBA (type 1, 2, 4),
    /// formats 1-3, 6 and 7 converted to RGBA (type 0). False when ReadTile
    /// fails or the tile has no pixels or fewer bytes than its format needs.
    virtual bool ReadTileRGBA(int nLevel, int nRow, int nCol, IO::XKLIReadBuffer* pBuffer);
    /// Decoded width x height x 4 bytes in a new[] block the caller frees;
    /// base: null.
    virtual unsigned char* ReadTileDecoded(int nLevel, int nRow, int nCol, int* pnWidth, int* pnHeight);
    /// The tile's stored bytes (size, type, width, height set); base: false.
    virtual bool ReadTileRaw(int nLevel, int nRow, int nCol, IO::XKLIReadBuffer* pBuffer);

    void SetRegisteredName(XString strName) { m_strName = strName; }
    XString GetRegisteredName() const { return m_strName; }
    /// Whether a provider with a disk cache uses it, and its root folder. An
    /// empty folder turns the cache off (its files would land below the
    /// file-system root).
    void SetCaching(bool bEnable, XString strFolder)
    {
        m_bCacheEnabled = bEnable && !strFolder.IsEmpty();
        m_strCacheFolder = strFolder;
    }
    bool IsCacheEnabled() const noexcept { return m_bCacheEnabled; }
    XString GetCacheFolder() const { return m_strCacheFolder; }

protected:
    XString m_strName;         ///< registration name (exact, case-sensitive)
    bool m_bCacheEnabled;
    XString m_strCacheFolder;
};

}  // namespace Veltrane::QOV::DFS
