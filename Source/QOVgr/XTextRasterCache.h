#pragma once
// XTextRasterCache: rasterised texts kept for every text printer of the
// process, keyed by the text and everything else the bitmaps show (the font
// description, the halo, the border's pen and colour). The label scale, the
// grid and the measuring toolbox draw the same few hundred texts frame after
// frame through a handful of printers; with the bitmaps kept, a printer whose
// text changes copies them instead of drawing the text again.
//
// The ink colours are not part of a key: glBitmap takes them from the raster
// colour, so one entry serves every colour. Entries are held under a budget
// of bytes and the least recently used goes first. Any thread; one lock, a
// leaf (nothing is called while it is held).

#include "foundation/QOVDefs.h"
#include "platform/gdi/PlatformGdi.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace Veltrane::QOV::GR {

/// The bitmaps of one text as a printer hands them to glBitmap: nRows rows
/// of nStride bytes each, bottom row first (the halo's are empty when the
/// text was rasterised without one).
struct tagTextRaster {
    Platform::SIZE extent{0, 0};  ///< the text's extent, pixels
    int nStride = 0;
    int nRows = 0;
    std::vector<BYTE> text;
    std::vector<BYTE> outline;
    /// The box of the ink in either bitmap: columns [nInkLeft, nInkRight),
    /// rows [nInkBottom, nInkTop); empty (all 0) without ink.
    int nInkLeft = 0, nInkRight = 0, nInkBottom = 0, nInkTop = 0;

    /// Sets the ink box from the bitmaps.
    void MeasureInk() noexcept;
};

class QOV_API XTextRasterCache {
public:
    /// The default budget: 8 MiB of bitmaps and keys.
    static constexpr size_t kDefaultBudgetBytes = size_t(8) << 20;

    explicit XTextRasterCache(size_t nBudgetBytes = kDefaultBudgetBytes) : m_nBudget(nBudgetBytes) {}
    XTextRasterCache(const XTextRasterCache&) = delete;
    XTextRasterCache& operator=(const XTextRasterCache&) = delete;

    /// The one cache the printers use; it lives until the process ends.
    static XTextRasterCache& Shared();

    /// The entry of the key (now the most recently used); null when absent.
    std::shared_ptr<const tagTextRaster> Find(const std::string& strKey);
    /// Files the entry under the key (replacing one already there), then
    /// evicts the least recently used until the cache fits its budget. An
    /// entry larger than the whole budget is not kept.
    void Insert(const std::string& strKey, std::shared_ptr<const tagTextRaster> pRaster);
    /// A new budget, bytes; entries are evicted at once to fit it.
    void SetBudget(size_t nBytes);
    void Clear();

    size_t GetBudget() const;
    /// Bytes held now (bitmaps, keys and a fixed cost an entry).
    size_t GetBytes() const;
    size_t GetCount() const;
    uint64_t GetHits() const;
    uint64_t GetMisses() const;

    /// What an entry of this key counts against the budget.
    static size_t CostOf(const std::string& strKey, const tagTextRaster& raster) noexcept;

private:
    struct tagEntry {
        std::string key;
        std::shared_ptr<const tagTextRaster> raster;
        size_t nCost;
    };
    void EvictLocked(size_t nBudget);

    mutable std::mutex m_lock;
    std::list<tagEntry> m_lru;  ///< most recently used first
    std::unordered_map<std::string, std::list<tagEntry>::iterator> m_index;
    size_t m_nBudget;
    size_t m_nBytes = 0;
    uint64_t m_nHits = 0;
    uint64_t m_nMisses = 0;
};

}  // namespace Veltrane::QOV::GR
