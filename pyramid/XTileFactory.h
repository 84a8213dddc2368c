#pragma once
// The process-wide cache of decoded EPOT tiles. Every store of the process
// (in either library) shares one factory through the registry library; it keeps
// at most 1024 tiles and reuses the least recently used one nobody holds.

#include "foundation/QOVDefs.h"
#include "foundation/XList.h"
#include "foundation/XLock.h"
#include "foundation/XMap.h"
#include "foundation/XString.h"
#include "pyramid/XEPOTLayout.h"

#include <atomic>
#include <cstdint>
#include <set>

namespace Veltrane::QOV::EPOT {

class XEPOTtile;
class XImageCodec;
class XTileFactory;

/// What the factory sees of a store: its layout header, a serial the factory
/// issued to it (the high half of its tile keys) and its tile load. The store
/// implements it; tests use loaders of their own.
class XEPOTTileSource {
public:
    virtual ~XEPOTTileSource() = default;
    /// The store's seven layout values.
    virtual tagXEPOTHeader GetLayoutHeader() const = 0;
    /// The serial from XTileFactory::IssueStoreSerial, fixed for the store's life.
    virtual uint32_t GetTileSerial() const = 0;
    /// Reads, unscrambles and decodes tile n into the tile (already set up for
    /// it by the factory); called with no factory lock held, from any thread.
    virtual bool LoadTile(int32_t n, XEPOTtile* pTile, XImageCodec* pCodec) = 0;
    /// Called by an attached factory's destructor (no lock held): the source
    /// must not touch that factory again. The default does nothing.
    virtual void OnFactoryReleased(XTileFactory* pFactory) noexcept { (void)pFactory; }
};

/// One cached tile. Plain class; the factory owns it.
class XEPOTtile {
public:
    XEPOTtile() = default;
    ~XEPOTtile() { FreeBuffer(); }
    XEPOTtile(const XEPOTtile&) = delete;
    XEPOTtile& operator=(const XEPOTtile&) = delete;

    /// Takes the owner and number, the bounds and level of the owner's layout,
    /// and grows the buffer to what the owner needs (4 bytes a sample in mode 3,
    /// the data type's size otherwise, tile width x tile height samples). False
    /// for a number outside the layout or when the buffer cannot be had.
    bool Setup(XEPOTTileSource* pOwner, int32_t nTile);
    /// Zeroes the whole buffer.
    void ClearBuffer() noexcept;
    void FreeBuffer() noexcept;
    /// Samples a row and rows: ((x1 - x0) >> level) + 1, ((y1 - y0) >> level) + 1.
    void GetSize(int32_t& w, int32_t& h) const noexcept;
    /// Bytes a store of this header needs for one tile; 0 for a bad header.
    static int64_t RequiredBufferSize(const tagXEPOTHeader& h) noexcept;

    XEPOTTileSource* m_pOwner = nullptr;
    int32_t m_nTile = -1;
    int32_t m_x0 = -1, m_x1 = -1, m_y0 = -1, m_y1 = -1;
    int32_t m_nLevel = -1;
    /// Holders of the tile (a count: one holder's release must not free it
    /// for eviction while another still copies); guarded by the factory lock.
    int32_t m_nPinned = 0;
    uint8_t* m_pBuffer = nullptr;  ///< owned
    int32_t m_nCapacity = 0;       ///< bytes allocated
    bool m_bIncomplete = false;    ///< mode 3: the parent's quarter is not merged yet
};

/// A list of distinct keys that finds and unlinks a key in constant time.
template <class T>
class XListFastFind {
public:
    XListFastFind() { m_map.InitHashTable(2053); }
    int GetCount() const noexcept { return m_list.GetCount(); }
    POSITION GetHeadPosition() const noexcept { return m_list.GetHeadPosition(); }
    T& GetNext(POSITION& pos) noexcept { return m_list.GetNext(pos); }
    /// Appends at the tail (a key already present moves there).
    void AddTail(const T& key)
    {
        if (m_list.GetCount() > 0 && m_list.GetTail() == key)
            return;  // already the most recent: repeated hits of one tile stay cheap
        Remove(key);
        m_map.SetAt(key, m_list.AddTail(key));
    }
    /// Unlinks a key; false when absent.
    bool Remove(const T& key)
    {
        POSITION pos = nullptr;
        if (!m_map.Lookup(key, pos))
            return false;
        m_list.RemoveAt(pos);
        m_map.RemoveKey(key);
        return true;
    }
    bool Contains(const T& key) const
    {
        POSITION pos = nullptr;
        return m_map.Lookup(key, pos);
    }
    void RemoveAll() noexcept
    {
        m_list.RemoveAll();
        m_map.RemoveAll();
    }

private:
    XList<T> m_list;
    XMap<T, POSITION> m_map;
};

/// The tile cache. All operations are safe from any thread; loads run
/// outside the lock.
class XTileFactory {
public:
    static constexpr int32_t DEFAULT_TILE_LIMIT = 1024;

    explicit XTileFactory(int32_t nTileLimit = DEFAULT_TILE_LIMIT);
    ~XTileFactory();
    XTileFactory(const XTileFactory&) = delete;
    XTileFactory& operator=(const XTileFactory&) = delete;

    /// A new serial for a store's keys; never 0, never repeated by this factory.
    uint32_t IssueStoreSerial() noexcept;
    /// A source that outlives the factory is told of its destruction
    /// (OnFactoryReleased) when attached; Detach before the source dies.
    void Attach(XEPOTTileSource* pSource);
    void Detach(XEPOTTileSource* pSource) noexcept;
    /// Tile n of the store, pinned (release it with ReleaseTile), loading it on
    /// a miss. Null when n lies outside the store's tiles, when every cached
    /// tile is pinned, when memory runs out, or when the load fails and
    /// bKeepOnFailure is false; with it set, a failed load gives a zeroed tile.
    XEPOTtile* GetTile(XEPOTTileSource* pStore, int32_t nTile, XImageCodec* pCodec, bool bKeepOnFailure);
    /// The cached tile, pinned and made most recent, or null; never loads.
    XEPOTtile* FindTile(XEPOTTileSource* pStore, int32_t nTile);
    /// Runs fn(const XEPOTtile&) on the cached tile n of the store under the
    /// factory lock, made most recent, without pinning it; false (fn not run)
    /// when the tile is not cached. For copies of a few cells: fn must be short
    /// and must not call the factory.
    template <class Fn>
    bool WithCachedTile(const XEPOTTileSource* pStore, int32_t nTile, Fn&& fn)
    {
        if (!pStore || nTile < 0)
            return false;
        const int64_t key = MakeKey(pStore, nTile);
        XLock lock(&m_cs);
        XEPOTtile* pTile = nullptr;
        if (!m_mapTiles.Lookup(key, pTile))
            return false;
        TouchMRU(key);
        fn(static_cast<const XEPOTtile&>(*pTile));
        return true;
    }
    /// Drops one hold of a tile.
    void ReleaseTile(XEPOTtile* pTile) noexcept;
    /// Frees every cached tile of the store (held ones too: a store closes only
    /// when none of its reads or writes runs).
    void RemoveTiles(XEPOTTileSource* pStore);

    /// Cached tiles (read without the lock; concurrent misses may pass the limit a little).
    int32_t GetTileCount() const noexcept { return m_nCount.load(std::memory_order_relaxed); }
    int32_t GetTileLimit() const noexcept { return m_nTileLimit; }

private:
    static int64_t MakeKey(const XEPOTTileSource* pStore, int32_t nTile) noexcept;
    void TouchMRU(int64_t key);
    void RemoveFromMRU(int64_t key);
    static void DeleteTile(XEPOTtile* pTile) noexcept;

    int32_t m_nTileLimit;
    XMap<int64_t, XEPOTtile*> m_mapTiles;
    XListFastFind<int64_t> m_mru;  ///< least recent at the head
    mutable XCriticalSection m_cs;
    std::set<XEPOTTileSource*> m_sources;  ///< attached sources; guarded by m_cs
    std::atomic<int32_t> m_nCount{0};
    std::atomic<uint32_t> m_nNextSerial{1};
};

/// The process's factory, made once on first use (concurrent first callers
/// of one library get the same factory); null only when the registry library
/// offers no EPOT getter.
QOV_API XTileFactory* GetTileFactory();
/// Makes and publishes the factory (or finds another library's); registers
/// the EPOT shutdown hook. "Failed to get QOVGlobal" / "Failed to new
/// XTileFactory" in *pError on failure.
QOV_API bool InitTileFactory(XString* pError);
/// The EPOT shutdown hook: frees the published factory and publishes null.
QOV_API void ReleaseTileFactory();

}  // namespace Veltrane::QOV::EPOT
