#include "pyramid/XEPOT2D.h"

#include "foundation/XFile.h"
#include "pyramid/XEPOTLayout.h"
#include "pyramid/XEPOTReduce.h"
#include "rastergrid/XDataType.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace Veltrane::QOV::EPOT {

bool XEPOTPyramidStream::Begin(XEPOT2D* pStore, double noData)
{
    m_pStore = nullptr;
    m_levels.clear();
    m_bFailed = false;
    if (!pStore || !pStore->IsValid() || pStore->GetCompression() != XEPOT_CM_TIP ||
        pStore->GetTileWidth() % 2 != 0 || pStore->GetTileHeight() % 2 != 0 ||
        !Reduce::HasRowPair(pStore->GetDataType()))
        return false;
    const tagXEPOTHeader h = pStore->GetLayoutHeader();
    const auto px = size_t(pStore->GetDataSize());
    const auto th = size_t(pStore->GetTileHeight());
    try {
        std::vector<Level> levels(size_t(pStore->GetLevelCount()) + 1);
        for (size_t l = 0; l < levels.size(); ++l) {
            if (!GetLevelSizeTIP(h, int32_t(l), levels[l].width, levels[l].height))
                return false;
            levels[l].rows.resize(th * size_t(levels[l].width) * px);
            levels[l].half.resize((size_t(levels[l].width) + 1) / 2 * px);
        }
        m_tiles.resize(levels[0].rows.size());
        m_levels = std::move(levels);
    } catch (const std::bad_alloc&) {
        return false;
    }
    m_pStore = pStore;
    m_dNoData = noData;
    m_nType = pStore->GetDataType();
    m_nPixel = px;
    // Whatever the factory holds of the store is overwritten below.
    pStore->m_pFactory->RemoveTiles(pStore);
    return true;
}

bool XEPOTPyramidStream::AddRows(const void* pRows, int32_t nRows)
{
    if (!m_pStore || m_bFailed || !pRows || nRows < 0)
        return false;
    const auto* p = static_cast<const uint8_t*>(pRows);
    const size_t stride = size_t(m_levels[0].width) * m_nPixel;
    for (int32_t r = 0; r < nRows; ++r)
        if (!AddRow(0, p + size_t(r) * stride)) {
            m_bFailed = true;
            return false;
        }
    return true;
}

bool XEPOTPyramidStream::IsComplete() const noexcept
{
    if (!m_pStore || m_bFailed)
        return false;
    for (const Level& l : m_levels)
        if (l.next != l.height)
            return false;
    return true;
}

bool XEPOTPyramidStream::AddRow(int32_t l, const uint8_t* pRow)
{
    Level& lv = m_levels[size_t(l)];
    const int32_t r = lv.next;
    if (r >= lv.height)
        return false;
    const int32_t th = m_pStore->GetTileHeight();
    const size_t rowBytes = size_t(lv.width) * m_nPixel;
    uint8_t* row = lv.rows.data() + size_t(r % th) * rowBytes;
    std::memcpy(row, pRow, rowBytes);
    ++lv.next;
    // A row pair (or the last row alone) makes a row of the next level; both
    // rows of a pair lie in one tile row, since tile heights are even.
    if (size_t(l) + 1 < m_levels.size() && (r % 2 == 1 || r == lv.height - 1)) {
        const uint8_t* a = r % 2 == 1 ? row - rowBytes : row;
        const uint8_t* b = r % 2 == 1 ? row : nullptr;
        Reduce::RowPairTyped(m_nType, a, b, lv.width, lv.width, lv.half.data(), m_dNoData);
        if (!AddRow(l + 1, lv.half.data()))
            return false;
    }
    if ((r + 1) % th == 0 || r + 1 == lv.height)
        return WriteTileRow(l, r / th, r % th + 1);
    return true;
}

bool XEPOTPyramidStream::WriteTileRow(int32_t l, int32_t tileRow, int32_t count)
{
    const Level& lv = m_levels[size_t(l)];
    const int32_t tw = m_pStore->GetTileWidth();
    const size_t px = m_nPixel;
    uint8_t* dst = m_tiles.data();
    // Each tile's rows one after another, the tiles of the row side by side:
    // the tile row's place in the store is one span.
    for (int32_t x = 0; x < lv.width; x += tw) {
        const size_t cw = size_t(std::min(tw, lv.width - x));
        for (int32_t y = 0; y < count; ++y) {
            std::memcpy(dst, lv.rows.data() + (size_t(y) * size_t(lv.width) + size_t(x)) * px, cw * px);
            dst += cw * px;
        }
    }
    const tagXEPOTHeader h = m_pStore->GetLayoutHeader();
    int64_t offset, size;
    if (!m_pStore->GetTileOffset(GetTileIndexTIP(h, l, 0, tileRow), offset, size))
        return false;
    const int64_t at = m_pStore->GetBaseOffset() + offset, bytes = int64_t(count) * lv.width * int64_t(px);
    if (!m_pStore->WriteMedium(at, m_tiles.data(), bytes))
        return false;
    // A finished tile row is never written again: its way to the disk starts
    // now, so that a sync of the file later has little left to wait for.
    if (m_pStore->m_nKind == XEPOT2D::KIND_FILE && m_pStore->m_pFile)
        m_pStore->m_pFile->StartWriteBack(uint64_t(at), uint64_t(bytes));
    return true;
}

}  // namespace Veltrane::QOV::EPOT
