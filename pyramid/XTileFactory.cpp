/*
 * Keeps decoded tiles in memory under a key of store serial and tile number, and hands them out
 * pinned. GetTile answers a hit under the lock; on a miss it takes a new tile or evicts the least
 * recently used unpinned one, loads it with the lock released, then locks again to enter it. While
 * the factory is in use, the map and the recency list change together under m_cs. A pinned tile
 * cannot be evicted until its holders give it back through ReleaseTile or ReleaseTiles. The free
 * functions at the end create, publish and release the factory of the process.
 */
#include "pyramid/XTileFactory.h"

#include "foundation/XArray.h"
#include "foundation/XGlobal.h"
#include "foundation/XProcHub.h"
#include "rastergrid/XDataType.h"

#include <cstring>
#include <mutex>
#include <new>

namespace Veltrane::QOV::EPOT {

namespace {

// A prime a little above twice the tile limit keeps the key chains short.
constexpr uint32_t TILE_MAP_BUCKETS = 2053;

}  // namespace

// ---- XEPOTtile ----

int64_t XEPOTtile::RequiredBufferSize(const tagXEPOTHeader& h) noexcept
{
    if (!IsValidHeader(h))
        return 0;
    const int64_t samples = int64_t(h.m_nTileWidth) * h.m_nTileHeight;
    // A 256 x 256 tile takes 262144 bytes here whatever its data type; in the other modes a type
    // of one byte takes 65536.
    if (h.m_nCompression == XEPOT_CM_3)
        return 4 * samples;
    // Checked before DATASIZE is indexed; the 0 for an unknown type makes Setup fail.
    if (h.m_nDataType <= 0 || h.m_nDataType >= int32_t(std::size(DATASIZE)))
        return 0;
    return int64_t(DATASIZE[h.m_nDataType]) * samples;
}

bool XEPOTtile::Setup(XEPOTTileSource* pOwner, int32_t nTile)
{
    if (!pOwner)
        return false;
    const tagXEPOTHeader h = pOwner->GetLayoutHeader();
    tagXEPOTWindow b;
    int32_t level = -1;
    const int64_t need = RequiredBufferSize(h);
    // The upper bound is there because m_nCapacity is an int32_t. All these checks come before the
    // first change, so a call refused here leaves the tile as it was.
    if (nTile < 0 || nTile >= GetTileCount(h) || !GetTileBounds(h, nTile, b, level) || need <= 0 ||
        need > INT32_MAX)
        return false;
    // A reused tile keeps a buffer that is large enough, so the capacity may exceed what the
    // present owner needs.
    if (m_nCapacity < need) {
        FreeBuffer();
        // Zeroed before allocating, so that a failure leaves a null buffer with capacity 0 and a
        // later Setup allocates again.
        m_nCapacity = 0;
        m_pBuffer = static_cast<uint8_t*>(::operator new[](size_t(need), std::align_val_t(64), std::nothrow));
        if (!m_pBuffer)
            return false;
        m_nCapacity = int32_t(need);
    }
    m_pOwner = pOwner;
    m_nTile = nTile;
    m_x0 = b.x0;
    m_x1 = b.x1;
    m_y0 = b.y0;
    m_y1 = b.y1;
    m_nLevel = level;
    m_bIncomplete = false;
    return true;
}

void XEPOTtile::ClearBuffer() noexcept
{
    if (m_pBuffer)
        std::memset(m_pBuffer, 0, size_t(m_nCapacity));
}

// The alignment must match the one Setup gave to operator new[]. A null buffer is allowed.
void XEPOTtile::FreeBuffer() noexcept
{
    ::operator delete[](m_pBuffer, std::align_val_t(64));
    m_pBuffer = nullptr;
}

void XEPOTtile::GetSize(int32_t& w, int32_t& h) const noexcept
{
    if (m_nLevel < 0) {
        w = h = 0;
        return;
    }
    // The bounds are inclusive level 0 pixels: x0 = 0, x1 = 1023 at level 2 gives (1023 >> 2) + 1
    // = 256 samples.
    w = ((m_x1 - m_x0) >> m_nLevel) + 1;
    h = ((m_y1 - m_y0) >> m_nLevel) + 1;
}

// ---- XTileFactory ----

XTileFactory::XTileFactory(int32_t nTileLimit) : m_nTileLimit(nTileLimit > 0 ? nTileLimit : DEFAULT_TILE_LIMIT)
{
    m_mapTiles.InitHashTable(TILE_MAP_BUCKETS);
}

XTileFactory::~XTileFactory()
{
    // Sources still attached (stores that outlive the factory) let go of it.
    std::set<XEPOTTileSource*> sources;
    {
        // The set is emptied under the lock and walked without it, so a Detach made from a
        // callback finds an empty set and cannot disturb the walk.
        XLock lock(&m_cs);
        sources.swap(m_sources);
    }
    for (XEPOTTileSource* s : sources)
        s->OnFactoryReleased(this);
    // Tiles go whatever their pin count and without the lock, so no other thread may still be
    // using the factory.
    POSITION pos = m_mapTiles.GetStartPosition();
    while (pos) {
        int64_t key = 0;
        XEPOTtile* pTile = nullptr;
        m_mapTiles.GetNextAssoc(pos, key, pTile);
        DeleteTile(pTile);
    }
    m_mapTiles.RemoveAll();
    m_mru.RemoveAll();
}

uint32_t XTileFactory::IssueStoreSerial() noexcept
{
    // Relaxed order is enough: callers need distinct numbers, and no other data is published
    // through the counter.
    uint32_t s = m_nNextSerial.fetch_add(1, std::memory_order_relaxed);
    if (s == 0)  // after 2^32 stores: skip the serial no store has
        s = m_nNextSerial.fetch_add(1, std::memory_order_relaxed);
    return s;
}

void XTileFactory::Attach(XEPOTTileSource* pSource)
{
    if (!pSource)
        return;
    XLock lock(&m_cs);
    m_sources.insert(pSource);
}

void XTileFactory::Detach(XEPOTTileSource* pSource) noexcept
{
    XLock lock(&m_cs);
    m_sources.erase(pSource);
}

// Serial 5 and tile 7 give 0x0000000500000007. The cast to uint32_t keeps the tile number from
// spreading sign bits into the serial's half.
int64_t XTileFactory::MakeKey(const XEPOTTileSource* pStore, int32_t nTile) noexcept
{
    return int64_t((uint64_t(pStore->GetTileSerial()) << 32) | uint32_t(nTile));
}

void XTileFactory::TouchMRU(int64_t key)
{
    m_mru.AddTail(key);
}

void XTileFactory::RemoveFromMRU(int64_t key)
{
    m_mru.Remove(key);
}

void XTileFactory::DeleteTile(XEPOTtile* pTile) noexcept
{
    delete pTile;  // frees its buffer
}

XEPOTtile* XTileFactory::GetTile(XEPOTTileSource* pStore, int32_t nTile, XImageCodec* pCodec, bool bKeepOnFailure)
{
    // The EPOT:: prefix is needed: inside this class a plain GetTileCount means the number of
    // cached tiles, not the tiles of a layout.
    if (!pStore || nTile < 0 || nTile >= EPOT::GetTileCount(pStore->GetLayoutHeader()))
        return nullptr;
    const int64_t key = MakeKey(pStore, nTile);
    XEPOTtile* pTile = nullptr;
    {
        XLock lock(&m_cs);
        if (m_mapTiles.Lookup(key, pTile)) {
            // Pinned before the lock is released; otherwise another thread's miss could evict the
            // tile before the caller uses it.
            ++pTile->m_nPinned;
            TouchMRU(key);
            return pTile;
        }
    }

    if (GetTileCount() < m_nTileLimit) {
        pTile = new (std::nothrow) XEPOTtile;
        if (!pTile)
            return nullptr;
        pTile->m_nPinned = 1;
    } else {
        XLock lock(&m_cs);
        POSITION pos = m_mru.GetHeadPosition();
        int64_t victimKey = 0;
        while (pos) {
            const int64_t k = m_mru.GetNext(pos);
            XEPOTtile* pCandidate = nullptr;
            // The walk starts at the least recent key and passes over pinned tiles, whose buffers
            // a holder may still be reading.
            if (m_mapTiles.Lookup(k, pCandidate) && pCandidate->m_nPinned == 0) {
                pTile = pCandidate;
                victimKey = k;
                break;
            }
        }
        if (!pTile)
            return nullptr;
        // Out of the map and the list before the lock is released, so no lookup of the old key can
        // return a buffer that is about to be overwritten.
        m_mapTiles.RemoveKey(victimKey);
        RemoveFromMRU(victimKey);
        m_nCount.fetch_sub(1, std::memory_order_relaxed);
        pTile->m_nPinned = 1;  // keeps its buffer
    }

    // The tile is in neither map nor list at this point, and an evicted one has already left the
    // count, so a failure only has to delete it.
    if (!pTile->Setup(pStore, nTile)) {
        DeleteTile(pTile);
        return nullptr;
    }
    // Runs unlocked so that a slow load does not hold up other threads' hits.
    const bool bLoaded = pStore->LoadTile(nTile, pTile, pCodec);
    if (!bLoaded) {
        if (!bKeepOnFailure) {
            DeleteTile(pTile);
            return nullptr;
        }
        // The buffer may hold part of this load or an earlier tile. The zeroed tile is cached like
        // a loaded one, so later calls hit it and do not repeat the load.
        pTile->ClearBuffer();
    }

    XLock lock(&m_cs);
    XEPOTtile* pWinner = nullptr;
    if (m_mapTiles.Lookup(key, pWinner)) {
        // Another thread missed the same key and entered its tile first: hand
        // out that one so the cache keeps a single entry, and drop ours.
        ++pWinner->m_nPinned;
        TouchMRU(key);
        DeleteTile(pTile);
        return pWinner;
    }
    m_mapTiles.SetAt(key, pTile);
    TouchMRU(key);
    m_nCount.fetch_add(1, std::memory_order_relaxed);
    return pTile;
}

XEPOTtile* XTileFactory::FindTile(XEPOTTileSource* pStore, int32_t nTile)
{
    if (!pStore || nTile < 0)
        return nullptr;
    const int64_t key = MakeKey(pStore, nTile);
    XLock lock(&m_cs);
    XEPOTtile* pTile = nullptr;
    if (!m_mapTiles.Lookup(key, pTile))
        return nullptr;
    ++pTile->m_nPinned;
    TouchMRU(key);
    return pTile;
}

int32_t XTileFactory::FindTiles(XEPOTTileSource* pStore, const int32_t* pTiles, int32_t nCount, XEPOTtile** ppTiles)
{
    if (!pStore || !pTiles || !ppTiles || nCount <= 0)
        return 0;
    int32_t found = 0;
    XLock lock(&m_cs);
    for (int32_t i = 0; i < nCount; ++i) {
        // Misses and negative numbers leave null, which ReleaseTiles skips, so the whole array can
        // be passed back. A number listed twice is pinned twice and needs both releases.
        ppTiles[i] = nullptr;
        if (pTiles[i] < 0)
            continue;
        const int64_t key = MakeKey(pStore, pTiles[i]);
        XEPOTtile* pTile = nullptr;
        if (!m_mapTiles.Lookup(key, pTile))
            continue;
        ++pTile->m_nPinned;
        TouchMRU(key);
        ppTiles[i] = pTile;
        ++found;
    }
    return found;
}

void XTileFactory::ReleaseTiles(XEPOTtile* const* ppTiles, int32_t nCount) noexcept
{
    if (!ppTiles || nCount <= 0)
        return;
    XLock lock(&m_cs);
    for (int32_t i = 0; i < nCount; ++i)
        if (ppTiles[i] && ppTiles[i]->m_nPinned > 0)
            --ppTiles[i]->m_nPinned;
}

void XTileFactory::ReleaseTile(XEPOTtile* pTile) noexcept
{
    if (!pTile)
        return;
    XLock lock(&m_cs);
    // At a count of 0 the tile stays cached and can still be hit; it has merely become open to
    // eviction.
    if (pTile->m_nPinned > 0)
        --pTile->m_nPinned;
}

void XTileFactory::RemoveTiles(XEPOTTileSource* pStore)
{
    XLock lock(&m_cs);
    // Keys are collected first and removed afterwards, so the map does not change under its own
    // walk.
    XArray<int64_t> keys;
    POSITION pos = m_mapTiles.GetStartPosition();
    while (pos) {
        int64_t key = 0;
        XEPOTtile* pTile = nullptr;
        m_mapTiles.GetNextAssoc(pos, key, pTile);
        if (pTile->m_pOwner == pStore)
            keys.Add(key);
    }
    for (int k = 0; k < keys.GetSize(); ++k) {
        XEPOTtile* pTile = nullptr;
        m_mapTiles.Lookup(keys[k], pTile);
        m_mapTiles.RemoveKey(keys[k]);
        RemoveFromMRU(keys[k]);
        DeleteTile(pTile);
        m_nCount.fetch_sub(1, std::memory_order_relaxed);
    }
}

// ---- process-wide access ----

namespace {

// Serialises the creation and release of this library's factory, so that
// concurrent first callers publish one factory (check-then-publish).
std::mutex& FactoryLifeLock()
{
    static std::mutex m;
    return m;
}

}  // namespace

XTileFactory* GetTileFactory()
{
    if (!LoadProcHubLibrary())
        return nullptr;
    if (void* p = GetGlobalEPOT())
        return static_cast<XTileFactory*>(p);
    XString error;
    InitTileFactory(&error);
    // Read again rather than taken from InitTileFactory, so a caller that lost the race gets the
    // factory that was published. It is null if creation failed.
    return static_cast<XTileFactory*>(GetGlobalEPOT());
}

bool InitTileFactory(XString* pError)
{
    tagQOVGlobal* pGlobal = Xfn::GetGlobal();
    if (!pGlobal) {
        if (pError)
            *pError = "Failed to get QOVGlobal";
        return false;
    }
    std::scoped_lock lock(FactoryLifeLock());
    // Set even when a factory is already published, so the hook then points to this library's
    // release function.
    pGlobal->m_pfnShutdown[QOV_SHUTDOWN_EPOT] = &ReleaseTileFactory;
    if (GetGlobalEPOT())
        return true;
    auto* pFactory = new (std::nothrow) XTileFactory;
    if (!pFactory) {
        if (pError)
            *pError = "Failed to new XTileFactory";
        return false;
    }
    SetGlobalEPOT(pFactory);
    return true;
}

void ReleaseTileFactory()
{
    {
        std::scoped_lock lock(FactoryLifeLock());
        if (auto* pFactory = static_cast<XTileFactory*>(GetGlobalEPOT())) {
            // Unpublished first: a store told of the release must not find it again.
            SetGlobalEPOT(nullptr);
            delete pFactory;
        }
    }
    // The process record is reached outside the creation lock (its own lock
    // comes first when the shutdown hook runs).
    if (tagQOVGlobal* pGlobal = Xfn::GetGlobal())
        pGlobal->m_pfnShutdown[QOV_SHUTDOWN_EPOT] = nullptr;
}

}  // namespace Veltrane::QOV::EPOT
