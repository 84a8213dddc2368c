#pragma once
// XTacchartScale: the base of every scale a map view shows (RPF and KLI map
// scales, KLP label scales). A subclass answers five questions about its data;
// the base keeps, for every view that shows the scale, a cache of the keys in
// view, the tiles loaded and the tiles still to load, and bounds the memory
// of the cached tiles.

#include "Source/QOVtacchart/XTacchartTileKey.h"
#include "foundation/QOVDefs.h"
#include "foundation/XArray.h"
#include "foundation/XLock.h"
#include "foundation/XMap.h"
#include "foundation/XSmartPtr.h"
#include "foundation/XString.h"
#include "geodesy/XVertex.h"

#include <cstdint>

namespace Veltrane::QOV::TACCHART {

class XTacchartDrawArgs;
class XTacchartScaleSource;
class XTacchartTile;

/// The cache of one scale for one view (found by the view id of its draw
/// state). The tile and request maps are guarded by the scale's tile and
/// request locks; the keys map is the render thread's. Keys are held as
/// XTacchartTileKey (a key's text through ToString), whose hash is the
/// text's: the maps iterate as maps of the texts would.
struct QOV_API XTacchartScaleCache {
    /// The maps with tables of nHashSize buckets (17 when 0).
    explicit XTacchartScaleCache(uint32_t nHashSize = 0);
    XTacchartScaleCache(const XTacchartScaleCache&) = delete;
    XTacchartScaleCache& operator=(const XTacchartScaleCache&) = delete;

    XMap<XTacchartTileKey, XSmartPtr<XTacchartTile>> m_mapTiles;  ///< loaded tiles by key
    XMap<XTacchartTileKey, XTacchartTileKey> m_mapKeys;           ///< keys over the view at the last request
    XMap<XTacchartTileKey, bool> m_mapRequests;                   ///< keys waiting for the loader (value true)
    int m_nViewId = 0;                                            ///< view id of the draw state served
};

/// Counts itself (Ref, Release; held by XSmartPtr).
///
/// Threads: the render thread requests, draws and evicts; each view's loader
/// thread loads and inserts for its own cache; any thread asks the pixel size
/// and CheckTacchartData. The tile lock guards the cache list, every tile map
/// and the memory total; the request lock guards every request map; the two
/// are never nested, and LoadTile runs with neither held.
class QOV_API XTacchartScale {
public:
    enum TYPE : int32_t { TYPE_RPF = 0, TYPE_KLI = 1, TYPE_KLP = 2 };

    /// Memory bound of one scale's cached tiles, MiB; trimmed below kEvictKeep of it.
    static constexpr double kMemoryLimitMiB = 100.0;
    static constexpr double kEvictKeep = 0.7;
    /// Buckets of a new cache's maps: sized tables beat the 17-bucket default
    /// once a view keeps hundreds of tiles (see bench/Source/QOVtacchart).
    static constexpr uint32_t kCacheHashSize = 1021;

    explicit XTacchartScale(TYPE eType);
    XTacchartScale(const XTacchartScale&) = delete;
    XTacchartScale& operator=(const XTacchartScale&) = delete;

    /// Count + 1 under the reference lock.
    virtual void Ref();
    /// Count - 1; at 0 or below the scale deletes itself.
    virtual void Release();
    /// Deletes every cache and with it the tiles.
    virtual ~XTacchartScale();
    /// Native pixel size at the point (degrees a pixel); a component not above
    /// 0 means no data there. Render and window threads.
    virtual XVertex2<double> GetPixelSize(XVertex2<double> lonLat) = 0;
    /// Adds the keys of the tiles over args' extent; false: nothing to request.
    virtual bool GetTileKeys(XTacchartDrawArgs* pArgs, XMap<XString, XString>& keys) = 0;
    /// The same keys (and values) as GetTileKeys, as the caches hold them.
    /// This one lists them through GetTileKeys; a scale whose keys are
    /// numbers lists them without text. Render thread.
    virtual bool ListTileKeys(XTacchartDrawArgs* pArgs, XMap<XTacchartTileKey, XTacchartTileKey>& keys);
    /// The key of the tile at the point, without an existence test.
    virtual XString GetTileKey(XVertex2<double> lonLat) = 0;
    /// Reads the tile of the key into a new tile; null when it cannot. Loader thread.
    virtual XSmartPtr<XTacchartTile> LoadTile(const XString& strKey) = 0;
    /// Whether data exists for the key.
    virtual bool IsTileExist(XString strKey) = 0;
    /// Label scales collect the names of args' view (render thread, when the
    /// view changed) and draw them in the map pass; map scales have none.
    virtual bool PrepareNames(XTacchartDrawArgs*) { return false; }
    virtual bool DrawNames(XTacchartDrawArgs*) { return false; }

    XString GetName() const;
    void SetName(XString strName);
    TYPE GetType() const noexcept { return m_eType; }
    int GetIndex() const noexcept { return m_nIndex; }
    void SetIndex(int nIndex) noexcept { m_nIndex = nIndex; }
    /// Cached-tile memory of all caches, MiB.
    double GetMemorySize();
    /// The same in bytes (exact).
    int64_t GetMemoryBytes();

    /// The cache of args' view id, or null (tile lock).
    XTacchartScaleCache* GetCache(XTacchartDrawArgs* pArgs);
    /// Lists the keys of args' extent and requests those without a tile;
    /// creates the view's cache on its first call. False for null args or
    /// when GetTileKeys declines. Render thread.
    bool RequestTiles(XTacchartDrawArgs* pArgs);
    /// Draws the cached tiles of the listed keys, then EvictTiles at the
    /// bound. False for null args or without a cache. Render thread.
    bool DrawTiles(XTacchartDrawArgs* pArgs);
    /// The tile of the key in args' cache; null without one.
    XSmartPtr<XTacchartTile> GetTile(XTacchartDrawArgs* pArgs, XString strKey);
    XSmartPtr<XTacchartTile> GetTile(XTacchartDrawArgs* pArgs, const XTacchartTileKey& key);
    /// Stores the tile under the key in args' cache and counts its bytes (a
    /// tile replaced under the key gives its bytes back). False (tile dropped)
    /// without a cache or for a null tile.
    bool InsertTile(XTacchartDrawArgs* pArgs, XString strKey, XSmartPtr<XTacchartTile> tile);
    bool InsertTile(XTacchartDrawArgs* pArgs, const XTacchartTileKey& key, XSmartPtr<XTacchartTile> tile);
    /// When the memory is at or above dLimitMiB: drops tiles of args' cache
    /// whose footprint (and its copies) is out of view until less than
    /// kEvictKeep x dLimitMiB remain. False without a cache. Render thread.
    bool EvictTiles(XTacchartDrawArgs* pArgs, double dLimitMiB);
    /// Asks for the key. False without a cache.
    bool RequestTile(XTacchartDrawArgs* pArgs, XString strKey);
    bool RequestTile(XTacchartDrawArgs* pArgs, const XTacchartTileKey& key);
    /// One loader step: takes one requested key, loads it unless it is
    /// cached, drops the request and marks args dirty. False (nothing
    /// dirtied) without a cache or requests. Loader thread.
    bool LoadNextTile(XTacchartDrawArgs* pArgs);
    /// IsTileExist(GetTileKey(point)).
    bool CheckTacchartData(double dLon, double dLat);
    /// Deletes the cache of a view with its tiles and their bytes (a destroyed
    /// view's). False when the view has none.
    virtual bool DropCache(int nViewId);

    /// The number of caches; the requests waiting in a view's cache (-1 without one).
    int GetCacheCount();
    int GetRequestCount(XTacchartDrawArgs* pArgs);
    /// The tiles cached for args' view (-1 without a cache).
    int GetTileCount(XTacchartDrawArgs* pArgs);
    /// Sum of the counted bytes of the tiles cached in every cache.
    int64_t SumCachedTileBytes();

    XTacchartScaleSource* m_pOwner = nullptr;  ///< the catalogue that made it; not owned
    /// Buckets of the caches created from now on (0: the 17-bucket default).
    uint32_t m_nCacheHashSize = kCacheHashSize;

    /// Gives an empty key map a table for about nKeys keys when its own is
    /// much smaller (a prime count of buckets, at most kMaxKeyMapBuckets):
    /// one bucket's chain stays a few keys long however many keys a view
    /// lists. A table of 4 keys a bucket or more is kept, so a view of up to
    /// that many keys visits them in the order it always did. True when the
    /// table was made anew.
    template <class K, class V>
    static bool SizeKeyMap(XMap<K, V>& map, int64_t nKeys)
    {
        if (!map.IsEmpty() || nKeys <= int64_t{kKeysPerBucket} * map.GetHashTableSize())
            return false;
        return map.InitHashTable(KeyMapBuckets(nKeys));
    }
    /// The prime bucket count SizeKeyMap picks for nKeys (> 0) keys.
    static uint32_t KeyMapBuckets(int64_t nKeys) noexcept;
    static constexpr int kKeysPerBucket = 4;
    static constexpr uint32_t kMaxKeyMapBuckets = 1u << 21;

protected:
    XTacchartScaleCache* FindCache(int nViewId);  ///< tile lock held

    mutable XCriticalSection m_csRef;  ///< the count and the name
    int m_nRef = 0;
    int m_nIndex = -1;
    XString m_strName = "Unknown XTacchart scale";
    TYPE m_eType;
    XCriticalSection m_csTile;
    int64_t m_nMemoryBytes = 0;  ///< under m_csTile
    XArray<XTacchartScaleCache*> m_arrCaches;  ///< owned; under m_csTile
    XCriticalSection m_csRequest;
};

}  // namespace Veltrane::QOV::TACCHART
