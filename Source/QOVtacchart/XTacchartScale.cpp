/*
 * Keeps, for each view of a map scale, the tiles already loaded, the keys the view needs now and
 * the keys waiting to be loaded. RequestTiles comes first: it makes the view's cache, lists its
 * keys and queues those without a tile. LoadNextTile turns one queued key at a time into a cached
 * tile and invalidates the view; DrawTiles draws what is cached, then evicts if memory has reached
 * the limit. m_csTile guards the cache list, tile maps and byte total, m_csRequest the request
 * maps, m_csRef the reference count and name. No method here holds m_csTile and m_csRequest
 * together.
 */
#include "Source/QOVtacchart/XTacchartScale.h"

#include "Source/QOVgr/XTexture.h"
#include "Source/QOVtacchart/XTacchartDrawArgs.h"
#include "Source/QOVtacchart/XTacchartGeometry.h"
#include "Source/QOVtacchart/XTacchartTile.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace Veltrane::QOV::TACCHART {

namespace {

constexpr double kBytesPerMiB = 1048576.0;

// Tiles taken out of a map are released here, after the lock that guarded the map.
using XTileList = XArray<XSmartPtr<XTacchartTile>>;

// The caller holds m_csTile. The byte total is not touched here, so the caller must subtract the
// tiles' bytes first, while they can still be walked.
void RemoveAllTiles(XTacchartScaleCache& cache, XTileList& out)
{
    POSITION pos = cache.m_mapTiles.GetStartPosition();
    while (pos != nullptr) {
        XTacchartTileKey key;
        XSmartPtr<XTacchartTile> tile;
        cache.m_mapTiles.GetNextAssoc(pos, key, tile);
        out.Add(tile);
    }
    cache.m_mapTiles.RemoveAll();
}

}  // namespace

XTacchartScaleCache::XTacchartScaleCache(uint32_t nHashSize)
{
    // A hash size of 0 leaves the three maps at their own default table size.
    if (nHashSize > 0) {
        m_mapTiles.InitHashTable(nHashSize);
        m_mapKeys.InitHashTable(nHashSize);
        m_mapRequests.InitHashTable(nHashSize);
    }
}

XTacchartScale::XTacchartScale(TYPE eType) : m_eType(eType) {}

// Tries odd numbers upward from the clamped count until one has no odd divisor up to its root. For
// 24 keys: 25 falls to 5, 27 to 3, and 29 is returned. Counts below 3 give 3; near the upper clamp
// the result can pass kMaxKeyMapBuckets, because the search only goes up.
uint32_t XTacchartScale::KeyMapBuckets(int64_t nKeys) noexcept
{
    // One key a bucket, odd and prime so that the map's hash spreads.
    uint32_t n = static_cast<uint32_t>(std::clamp<int64_t>(nKeys, 3, kMaxKeyMapBuckets)) | 1u;
    for (;; n += 2) {
        bool bPrime = true;
        for (uint32_t d = 3; d * d <= n; d += 2)
            if (n % d == 0) {
                bPrime = false;
                break;
            }
        if (bPrime)
            return n;
    }
}

bool XTacchartScale::ListTileKeys(XTacchartDrawArgs* pArgs, XMap<XTacchartTileKey, XTacchartTileKey>& keys)
{
    // A text map of the caller's table, so that the subclass sizes it as it
    // would the caller's map; the keys then go over in the reverse of its
    // order, which rebuilds each bucket's chain as the subclass made it.
    XMap<XString, XString> text;
    const bool bFresh = keys.IsEmpty();
    if (bFresh)
        text.InitHashTable(keys.GetHashTableSize());
    // On failure keys is left as it came, since it is written only after the whole list has been
    // read.
    if (!GetTileKeys(pArgs, text))
        return false;
    if (bFresh && text.GetHashTableSize() != keys.GetHashTableSize())
        keys.InitHashTable(text.GetHashTableSize());
    std::vector<std::pair<XString, XString>> listed;
    listed.reserve(static_cast<size_t>(text.GetCount()));
    POSITION pos = text.GetStartPosition();
    while (pos != nullptr) {
        XString key, value;
        text.GetNextAssoc(pos, key, value);
        listed.emplace_back(std::move(key), std::move(value));
    }
    for (auto it = listed.rbegin(); it != listed.rend(); ++it)
        keys.SetAt(XTacchartTileKey(it->first), XTacchartTileKey(it->second));
    return true;
}

void XTacchartScale::Ref()
{
    std::scoped_lock lock(m_csRef);
    ++m_nRef;
}

void XTacchartScale::Release()
{
    // The decision is taken under the lock but the delete waits until the lock is gone, because
    // m_csRef is itself a member of the object being destroyed.
    bool bDelete = false;
    {
        std::scoped_lock lock(m_csRef);
        bDelete = --m_nRef <= 0;
    }
    if (bDelete)
        delete this;
}

XTacchartScale::~XTacchartScale()
{
    std::scoped_lock lock(m_csTile);
    m_nMemoryBytes = 0;
    for (int i = 0; i < m_arrCaches.GetSize(); ++i)
        delete m_arrCaches[i];
    m_arrCaches.RemoveAll();
}

XString XTacchartScale::GetName() const
{
    std::scoped_lock lock(m_csRef);
    return m_strName;
}

void XTacchartScale::SetName(XString strName)
{
    std::scoped_lock lock(m_csRef);
    m_strName = strName;
}

double XTacchartScale::GetMemorySize() { return static_cast<double>(GetMemoryBytes()) / kBytesPerMiB; }

int64_t XTacchartScale::GetMemoryBytes()
{
    std::scoped_lock lock(m_csTile);
    return m_nMemoryBytes;
}

// Takes no lock itself: the caller must hold m_csTile.
XTacchartScaleCache* XTacchartScale::FindCache(int nViewId)
{
    for (int i = 0; i < m_arrCaches.GetSize(); ++i)
        if (m_arrCaches[i]->m_nViewId == nViewId)
            return m_arrCaches[i];
    return nullptr;
}

// The pointer outlives the lock taken here and stays valid only until DropCache or the destructor
// deletes that cache.
XTacchartScaleCache* XTacchartScale::GetCache(XTacchartDrawArgs* pArgs)
{
    if (pArgs == nullptr)
        return nullptr;
    std::scoped_lock lock(m_csTile);
    return FindCache(pArgs->m_nViewId);
}

bool XTacchartScale::RequestTiles(XTacchartDrawArgs* pArgs)
{
    if (pArgs == nullptr)
        return false;
    XTacchartScaleCache* c = nullptr;
    {
        std::scoped_lock lock(m_csTile);
        c = FindCache(pArgs->m_nViewId);
        // This is the one place that makes a cache. Until it has run for a view, InsertTile,
        // RequestTile and LoadNextTile return false for that view.
        if (c == nullptr) {
            c = new XTacchartScaleCache(m_nCacheHashSize);
            c->m_nViewId = pArgs->m_nViewId;
            m_arrCaches.Add(c);
        }
    }
    // m_mapKeys is used outside both locks, so RequestTiles and DrawTiles of one view must not
    // overlap. If listing the keys fails, the map stays empty and the next DrawTiles draws no
    // tile.
    c->m_mapKeys.RemoveAll();
    if (!ListTileKeys(pArgs, c->m_mapKeys))
        return false;
    {
        // Every key of a first view may wait for the loader.
        std::scoped_lock lock(m_csRequest);
        SizeKeyMap(c->m_mapRequests, c->m_mapKeys.GetCount());
    }
    POSITION pos = c->m_mapKeys.GetStartPosition();
    XTacchartTileKey key, value;
    while (pos != nullptr) {
        c->m_mapKeys.GetNextAssoc(pos, key, value);
        if (!GetTile(pArgs, key))
            RequestTile(pArgs, key);
    }
    return true;
}

bool XTacchartScale::DrawTiles(XTacchartDrawArgs* pArgs)
{
    XTacchartScaleCache* c = GetCache(pArgs);
    if (c == nullptr)
        return false;
    POSITION pos = c->m_mapKeys.GetStartPosition();
    XTacchartTileKey key, value;
    while (pos != nullptr) {
        c->m_mapKeys.GetNextAssoc(pos, key, value);
        // The smart pointer keeps the tile alive while it draws without m_csTile held, even if
        // another thread replaces it in the map meanwhile.
        if (XSmartPtr<XTacchartTile> t = GetTile(pArgs, key))
            t->Draw(pArgs);
    }
    EvictTiles(pArgs, kMemoryLimitMiB);
    return true;
}

XSmartPtr<XTacchartTile> XTacchartScale::GetTile(XTacchartDrawArgs* pArgs, XString strKey)
{
    return GetTile(pArgs, XTacchartTileKey(strKey));
}

XSmartPtr<XTacchartTile> XTacchartScale::GetTile(XTacchartDrawArgs* pArgs, const XTacchartTileKey& key)
{
    if (pArgs == nullptr)
        return {};
    std::scoped_lock lock(m_csTile);
    XTacchartScaleCache* c = FindCache(pArgs->m_nViewId);
    XSmartPtr<XTacchartTile> tile;
    if (c != nullptr)
        c->m_mapTiles.Lookup(key, tile);
    return tile;
}

bool XTacchartScale::InsertTile(XTacchartDrawArgs* pArgs, XString strKey, XSmartPtr<XTacchartTile> tile)
{
    return InsertTile(pArgs, XTacchartTileKey(strKey), std::move(tile));
}

bool XTacchartScale::InsertTile(XTacchartDrawArgs* pArgs, const XTacchartTileKey& key, XSmartPtr<XTacchartTile> tile)
{
    if (pArgs == nullptr || !tile)
        return false;
    XSmartPtr<XTacchartTile> old;  // released after the lock
    std::scoped_lock lock(m_csTile);
    XTacchartScaleCache* c = FindCache(pArgs->m_nViewId);
    if (c == nullptr)
        return false;
    // The old bytes must come off before m_nCachedBytes is written below: when the same tile is
    // inserted again, old and tile are one object. Replacing a 1 MiB tile by a 4 MiB one takes a
    // total of 10 MiB to 13.
    if (c->m_mapTiles.Lookup(key, old) && old)
        m_nMemoryBytes -= old->m_nCachedBytes;
    // The size is stored on the tile so that eviction later subtracts exactly what was added,
    // whatever has become of the texture.
    tile->m_nCachedBytes = XTacchartTextureBytes(tile->m_pTexture);
    m_nMemoryBytes += tile->m_nCachedBytes;
    c->m_mapTiles.SetAt(key, tile);
    return true;
}

bool XTacchartScale::EvictTiles(XTacchartDrawArgs* pArgs, double dLimitMiB)
{
    if (pArgs == nullptr)
        return false;
    XTileList dropped;  // released after the lock
    std::scoped_lock lock(m_csTile);
    XTacchartScaleCache* c = FindCache(pArgs->m_nViewId);
    if (c == nullptr)
        return false;
    const double dLimit = dLimitMiB * kBytesPerMiB, dKeep = kEvictKeep * dLimit;
    // The total covers all views, but only this view's tiles can go. With a limit of 100 MiB
    // nothing happens below 104857600 bytes; from there on tiles go until the total is under
    // kEvictKeep times that. The gap keeps eviction from running again at the next insert.
    if (static_cast<double>(m_nMemoryBytes) < dLimit)
        return true;
    XArray<XTacchartTileKey> keys;
    POSITION pos = c->m_mapTiles.GetStartPosition();
    int64_t nBytes = m_nMemoryBytes;
    // This pass only picks keys, counting down a copy of the total, so the map does not change
    // under the walk. Tiles in view are passed over, so the total may stay above the goal and the
    // result is still true.
    while (pos != nullptr && !(static_cast<double>(nBytes) < dKeep)) {
        XTacchartTileKey key;
        XSmartPtr<XTacchartTile> t;
        c->m_mapTiles.GetNextAssoc(pos, key, t);
        if (!t || IsFootprintInView(*pArgs, {t->m_dWest, t->m_dSouth}, {t->m_dEast, t->m_dNorth}))
            continue;
        nBytes -= t->m_nCachedBytes;
        keys.Add(key);
    }
    for (int i = 0; i < keys.GetSize(); ++i) {
        XSmartPtr<XTacchartTile> t;
        c->m_mapTiles.Lookup(keys[i], t);
        // t is not null: only keys with a tile were picked, and the lock has been held since.
        m_nMemoryBytes -= t->m_nCachedBytes;
        dropped.Add(t);
        c->m_mapTiles.RemoveKey(keys[i]);
    }
    return true;
}

bool XTacchartScale::RequestTile(XTacchartDrawArgs* pArgs, XString strKey)
{
    return RequestTile(pArgs, XTacchartTileKey(strKey));
}

bool XTacchartScale::RequestTile(XTacchartDrawArgs* pArgs, const XTacchartTileKey& key)
{
    XTacchartScaleCache* c = GetCache(pArgs);
    if (c == nullptr)
        return false;
    std::scoped_lock lock(m_csRequest);
    // The map serves as a set: asking again for a waiting key adds nothing, and the stored value
    // is not used.
    c->m_mapRequests.SetAt(key, true);
    return true;
}

bool XTacchartScale::LoadNextTile(XTacchartDrawArgs* pArgs)
{
    XTacchartScaleCache* c = GetCache(pArgs);
    if (c == nullptr)
        return false;
    XTacchartTileKey key;
    {
        std::scoped_lock lock(m_csRequest);
        POSITION pos = c->m_mapRequests.GetStartPosition();
        if (pos == nullptr)
            return false;
        bool bValue = false;
        c->m_mapRequests.GetNextAssoc(pos, key, bValue);
    }
    // LoadTile runs with no lock held, so drawing and new requests go on during a slow load. The
    // key stays in the request map until the step ends, so GetRequestCount still counts it. A
    // failed load drops the request too, and the next RequestTiles queues the key again if the
    // view still needs it.
    if (!GetTile(pArgs, key)) {
        if (XSmartPtr<XTacchartTile> t = LoadTile(key.ToString()))
            InsertTile(pArgs, key, t);
    }
    {
        std::scoped_lock lock(m_csRequest);
        c->m_mapRequests.RemoveKey(key);
    }
    pArgs->Invalidate();
    return true;
}

bool XTacchartScale::CheckTacchartData(double dLon, double dLat)
{
    return IsTileExist(GetTileKey(XVertex2<double>(dLon, dLat)));
}

bool XTacchartScale::DropCache(int nViewId)
{
    XTileList dropped;  // released after the lock
    XTacchartScaleCache* c = nullptr;
    {
        std::scoped_lock lock(m_csTile);
        for (int i = 0; i < m_arrCaches.GetSize(); ++i)
            if (m_arrCaches[i]->m_nViewId == nViewId) {
                c = m_arrCaches[i];
                m_arrCaches.RemoveAt(i);
                break;
            }
        if (c == nullptr)
            return false;
        // The bytes come off the shared total while the tiles are still in the map, as
        // RemoveAllTiles empties it without any accounting.
        POSITION pos = c->m_mapTiles.GetStartPosition();
        while (pos != nullptr) {
            XTacchartTileKey key;
            XSmartPtr<XTacchartTile> t;
            c->m_mapTiles.GetNextAssoc(pos, key, t);
            if (t)
                m_nMemoryBytes -= t->m_nCachedBytes;
        }
        RemoveAllTiles(*c, dropped);
    }
    {
        std::scoped_lock lock(m_csRequest);  // a loader may still be inside its step
        c->m_mapRequests.RemoveAll();
    }
    delete c;
    return true;
}

int XTacchartScale::GetCacheCount()
{
    std::scoped_lock lock(m_csTile);
    return m_arrCaches.GetSize();
}

int XTacchartScale::GetRequestCount(XTacchartDrawArgs* pArgs)
{
    XTacchartScaleCache* c = GetCache(pArgs);
    // -1 means the view has no cache, 0 that nothing is waiting.
    if (c == nullptr)
        return -1;
    std::scoped_lock lock(m_csRequest);
    return c->m_mapRequests.GetCount();
}

int XTacchartScale::GetTileCount(XTacchartDrawArgs* pArgs)
{
    if (pArgs == nullptr)
        return -1;
    std::scoped_lock lock(m_csTile);
    const XTacchartScaleCache* c = FindCache(pArgs->m_nViewId);
    return c != nullptr ? c->m_mapTiles.GetCount() : -1;
}

// Recounts from the tiles what m_nMemoryBytes keeps as a running total. The two agree as long as
// each change to a tile map adjusts the total under the same lock.
int64_t XTacchartScale::SumCachedTileBytes()
{
    std::scoped_lock lock(m_csTile);
    int64_t n = 0;
    for (int i = 0; i < m_arrCaches.GetSize(); ++i) {
        POSITION pos = m_arrCaches[i]->m_mapTiles.GetStartPosition();
        while (pos != nullptr) {
            XTacchartTileKey key;
            XSmartPtr<XTacchartTile> t;
            m_arrCaches[i]->m_mapTiles.GetNextAssoc(pos, key, t);
            if (t)
                n += t->m_nCachedBytes;
        }
    }
    return n;
}

}  // namespace Veltrane::QOV::TACCHART
