#pragma once
// DFS::XKLIProviderGroup: a named, ordered list of tile providers answering
// as one source. A tile exists when an enabled provider holds it; it is read
// from the first enabled provider that delivers it, and transparent holes of
// a 4-byte-pixel tile are filled from the providers behind it (their tile, or
// the part of an ancestor tile that covers it).

#include "Source/QOVdfs/XKLIProviderBase.h"
#include "Source/QOVdfs/XKLIReadBuffer.h"
#include "foundation/QOVDefs.h"
#include "foundation/XArray.h"
#include "foundation/XLock.h"
#include "foundation/XString.h"

namespace Veltrane::QOV::GR {
struct tagXTexture;
}

namespace Veltrane::QOV::RS {
class XDMComposite;
class XDMCompManager;
}  // namespace Veltrane::QOV::RS

namespace Veltrane::QOV::DFS {

/// Thread-safe: every operation on the lists, the revision and the tiles runs
/// under the group's re-entrant lock (taken before a provider's or file's
/// own). Tiles returned are owned by the caller (GR::XgrDeleteTexture).
class QOV_API XKLIProviderGroup {
public:
    explicit XKLIProviderGroup(XString strName);
    /// RemoveAll.
    virtual ~XKLIProviderGroup();
    XKLIProviderGroup(const XKLIProviderGroup&) = delete;
    XKLIProviderGroup& operator=(const XKLIProviderGroup&) = delete;

    /// A KLI provider opened on `strPath`, registered as `strName`, owned and
    /// enabled. False for a registered name or a file that does not open.
    bool AddFile(XString strName, XString strPath);
    /// Appends a provider under `strName` with the given flags; revision + 1.
    /// False for null or a registered name.
    bool AddProvider(XString strName, XKLIProviderBase* pProvider, bool bOwned, bool bEnabled);
    /// Adds nothing: false for a registered name, true otherwise.
    bool AddProviderStub(XString strName, XString strArg1, XString strArg2, XString strArg3);

    // Providers made here from a source description, each registered as
    // `strName`, owned and enabled, through AddProvider. Each is false for a
    // registered name (tested under the lock) and leaves the group unchanged;
    // a provider made for a refused addition is destroyed.
    /// A provider that the data-service plug-ins open for `strSource`, given
    /// the cache settings. False for an empty source, without a driver
    /// manager, or when no plug-in opens it.
    bool AddDriverProvider(XString strName, XString strSource, bool bCacheEnabled, XString strCacheFolder);
    /// An RPF provider over the tables of contents of `strList`, paths
    /// separated by "|" (empty pieces are no paths), given in list order
    /// whether they open or not. False when the list holds no path.
    bool AddRPFProvider(XString strName, XString strList, bool bCacheEnabled, XString strCacheFolder);
    /// A raster provider over the composite, or over every composite of the
    /// manager (not owned: they must outlive the group's provider), enabled
    /// as given. False for null, or when the provider refuses the source.
    bool AddXDMProvider(XString strName, RS::XDMComposite* pComposite, bool bEnabled);
    bool AddXDMProvider(XString strName, RS::XDMCompManager* pManager, bool bEnabled);
    /// Writes a capabilities document with one entry per provider holding a
    /// non-empty level set, in order, its source the provider's GetName.
    /// True when no provider has one (no file written) or the file was
    /// written; false for an empty path or a failed write.
    bool SaveCapabilities(XString strPath);

    int GetCount();
    /// Null outside 0..count-1.
    XKLIProviderBase* GetAt(int nIndex);
    XKLIProviderBase* GetByName(XString strName);
    bool ExistsByName(XString strName);
    /// Index of the registration name, or -1.
    int IndexOfName(XString strName);
    XString GetName() const { return m_strName; }
    int GetRevision();

    /// Drops entry `nIndex` (its provider released when owned); revision + 1.
    bool RemoveAt(int nIndex);
    bool RemoveByName(XString strName);
    /// Releases every owned provider, empties the lists, revision 0.
    void RemoveAll();

    void SetAllEnabled(bool bEnabled);
    void SetEnabled(int nIndex, bool bEnabled);
    void SetEnabled(XString strName, bool bEnabled);
    /// True when every flag is set (also for an empty group).
    bool IsAllEnabled();
    bool IsEnabled(int nIndex);
    bool IsProviderType5(int nIndex);
    bool IsProviderType5(XString strName);

    /// Exchanges entries i and j, both in 1..count-1; revision + 1.
    bool Swap(int i, int j);
    /// i in 1..count-1: exchanges i - 1 and i.
    bool MoveUp(int i);
    bool MoveUp(XString strName);
    /// i in 0..count-2: exchanges i and i + 1.
    bool MoveDown(int i);
    bool MoveDown(XString strName);
    /// i in 1..count-1: moved to index 0.
    bool MoveToTop(int i);
    bool MoveToTop(XString strName);
    /// i in 0..count-2: moved to the end.
    bool MoveToBottom(int i);
    bool MoveToBottom(XString strName);

    /// An enabled provider holds the tile; false for a negative level.
    bool IsTileExist(int nLevel, int nRow, int nCol);
    /// An enabled provider holds the tile or one of its ancestors.
    bool IsTileOrAncestorExist(int nLevel, int nRow, int nCol);
    /// The composed tile (filter 1, wrap GL_CLAMP_TO_EDGE) and the revision it
    /// was composed under; null and -1 when no enabled provider delivers it.
    GR::tagXTexture* ReadTile(int nLevel, int nRow, int nCol, int* pnRevision);
    /// The tile, or the part of the nearest ancestor that covers it, always as
    /// RGBA; null and -1 when none composes.
    GR::tagXTexture* ReadTileOrAncestor(int nLevel, int nRow, int nCol, int* pnRevision);
    /// The first enabled provider holding the tile answers; null when none.
    unsigned char* ReadTileDecoded(int nLevel, int nRow, int nCol, int* pnWidth, int* pnHeight);
    /// The first enabled provider holding the tile answers; false when none.
    bool ReadTileRGBA(int nLevel, int nRow, int nCol, IO::XKLIReadBuffer* pBuffer);

private:
    template <class Make>
    bool AddMadeProvider(XString strName, bool bEnabled, Make&& make);
    bool IsEnabledAt(int i) const noexcept;
    void SetEnabledAt(int i, bool bEnabled) noexcept;
    void Exchange(int i, int j);
    void MoveEntry(int nFrom, int nTo);
    void RemoveEntry(int i);
    bool Append(XString strName, XKLIProviderBase* pProvider, bool bOwned, bool bEnabled);
    /// The composed tile into the fresh descriptor; false when no provider delivers it.
    bool Compose(int nLevel, int nRow, int nCol, GR::tagXTexture* pTile);
    /// Fills the holes of `pBase` from `pSource` (RGBA); true when none is left.
    static bool FillHoles(GR::tagXTexture* pBase, int nAlphaByte, const GR::tagXTexture* pSource);

    XCriticalSection m_lock;
    XString m_strName;
    int m_nRevision;
    XArray<XKLIProviderBase*> m_providers;
    XArray<BYTE> m_owned;
    XArray<BYTE> m_enabled;  ///< read and written as atomic bytes
};

}  // namespace Veltrane::QOV::DFS
