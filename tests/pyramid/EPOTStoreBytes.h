#pragma once
// The file bytes of a store built in memory, tile by tile at the offsets its
// layout gives: what a test or benchmark opens as a buffer-backed store.

#include "pyramid/XEPOT2D.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace QovTest {

/// Empty when a tile cannot be placed or loaded.
inline std::vector<uint8_t> StoreBytes(Veltrane::QOV::EPOT::XEPOT2D& store)
{
    std::vector<uint8_t> bytes(size_t(store.GetTotalSize()), 0);
    for (int32_t n = 0; n < store.GetTileCount(); ++n) {
        int64_t offset = 0, size = 0;
        Veltrane::QOV::EPOT::XEPOTtile t;
        if (!store.GetTileOffset(n, offset, size) || !store.LoadTile(n, &t, nullptr))
            return {};
        std::memcpy(&bytes[size_t(offset)], t.m_pBuffer, size_t(size));
    }
    return bytes;
}

}  // namespace QovTest
