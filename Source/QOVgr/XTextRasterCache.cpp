/*
 * Measures the inked box of a text's bitmaps and keeps finished rasters for reuse. The cache pairs
 * a list in order of use with an index of iterators into it; both change together under m_lock,
 * along with the byte total. A lookup moves its entry to the front, and an insertion or a smaller
 * budget trims from the back.
 */
#include "Source/QOVgr/XTextRasterCache.h"

#include <algorithm>
#include <utility>

namespace Veltrane::QOV::GR {

namespace {

// The list node, the index node and the two vectors' and the entry's own
// bookkeeping, rounded up.
constexpr size_t kEntryOverheadBytes = 160;

}  // namespace

void tagTextRaster::MeasureInk() noexcept
{
    nInkLeft = nInkRight = nInkBottom = nInkTop = 0;
    const size_t nStrideBytes = static_cast<size_t>(nStride > 0 ? nStride : 0);
    // The halo counts only when its bitmap matches the text's size; otherwise the box covers the
    // text alone.
    const bool bHalo = outline.size() == text.size();
    // The extremes start reversed so that the first inked byte sets them, and bottom stays -1 when
    // there is no ink.
    int left = 8 * nStride, right = 0, bottom = -1, top = -1;
    for (size_t y = 0; nStrideBytes > 0 && (y + 1) * nStrideBytes <= text.size(); ++y) {
        const BYTE* ink = text.data() + y * nStrideBytes;
        const BYTE* halo = bHalo ? outline.data() + y * nStrideBytes : nullptr;
        for (size_t i = 0; i < nStrideBytes; ++i) {
            const BYTE byte = static_cast<BYTE>(ink[i] | (halo != nullptr ? halo[i] : 0));
            if (byte == 0)
                continue;
            // Bit 0x80 is the leftmost pixel. Byte 0x18 at i = 2 gives first 3 and last 4, so
            // columns [19, 21). Both scans end because the byte is not zero.
            int first = 0, last = 7;
            while ((byte & (0x80u >> first)) == 0)
                ++first;
            while ((byte & (0x80u >> last)) == 0)
                --last;
            left = std::min(left, static_cast<int>(8 * i) + first);
            right = std::max(right, static_cast<int>(8 * i) + last + 1);
            if (bottom < 0)
                bottom = static_cast<int>(y);
            top = static_cast<int>(y) + 1;
        }
    }
    if (bottom < 0)
        return;
    nInkLeft = left;
    nInkRight = right;
    nInkBottom = bottom;
    nInkTop = top;
}

XTextRasterCache& XTextRasterCache::Shared()
{
    // Never destroyed: printers owned by static objects may still rasterise
    // while the process's statics go.
    static XTextRasterCache* const pCache = new XTextRasterCache();
    return *pCache;
}

size_t XTextRasterCache::CostOf(const std::string& strKey, const tagTextRaster& raster) noexcept
{
    return strKey.size() + raster.text.size() + raster.outline.size() + kEntryOverheadBytes;
}

std::shared_ptr<const tagTextRaster> XTextRasterCache::Find(const std::string& strKey)
{
    const std::scoped_lock lock(m_lock);
    const auto it = m_index.find(strKey);
    if (it == m_index.end()) {
        ++m_nMisses;
        return nullptr;
    }
    ++m_nHits;
    // Splicing relinks the node without copying it, so the iterator kept in m_index stays valid.
    m_lru.splice(m_lru.begin(), m_lru, it->second);
    // The caller shares ownership, so the raster outlives a later eviction.
    return it->second->raster;
}

void XTextRasterCache::Insert(const std::string& strKey, std::shared_ptr<const tagTextRaster> pRaster)
{
    if (pRaster == nullptr)
        return;
    const size_t nCost = CostOf(strKey, *pRaster);
    const std::scoped_lock lock(m_lock);
    const auto it = m_index.find(strKey);
    // The old entry goes before the size test, so an oversized replacement leaves the key absent
    // instead of serving the old bitmaps.
    if (it != m_index.end()) {
        m_nBytes -= it->second->nCost;
        m_lru.erase(it->second);
        m_index.erase(it);
    }
    if (nCost > m_nBudget)
        return;
    m_lru.push_front(tagEntry{strKey, std::move(pRaster), nCost});
    m_index.emplace(m_lru.front().key, m_lru.begin());
    m_nBytes += nCost;
    EvictLocked(m_nBudget);
}

void XTextRasterCache::EvictLocked(size_t nBudget)
{
    while (m_nBytes > nBudget && !m_lru.empty()) {
        const tagEntry& last = m_lru.back();
        m_nBytes -= last.nCost;
        // The index entry must go first: last refers into the list node that pop_back destroys.
        m_index.erase(last.key);
        m_lru.pop_back();
    }
}

void XTextRasterCache::SetBudget(size_t nBytes)
{
    const std::scoped_lock lock(m_lock);
    m_nBudget = nBytes;
    // A budget of 0 empties the cache, since each entry costs at least kEntryOverheadBytes.
    EvictLocked(nBytes);
}

void XTextRasterCache::Clear()
{
    const std::scoped_lock lock(m_lock);
    // The budget and the hit and miss counts survive a clear.
    m_index.clear();
    m_lru.clear();
    m_nBytes = 0;
}

size_t XTextRasterCache::GetBudget() const
{
    const std::scoped_lock lock(m_lock);
    return m_nBudget;
}

size_t XTextRasterCache::GetBytes() const
{
    const std::scoped_lock lock(m_lock);
    return m_nBytes;
}

size_t XTextRasterCache::GetCount() const
{
    const std::scoped_lock lock(m_lock);
    return m_index.size();
}

uint64_t XTextRasterCache::GetHits() const
{
    const std::scoped_lock lock(m_lock);
    return m_nHits;
}

uint64_t XTextRasterCache::GetMisses() const
{
    const std::scoped_lock lock(m_lock);
    return m_nMisses;
}

}  // namespace Veltrane::QOV::GR
