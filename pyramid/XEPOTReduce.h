#pragma once
// The 2 x 2 mean of a plain pyramid's coarser levels, one row pair at a time,
// typed: shared by the tile reduction of the store and the pyramid stream so
// that both give the same cells to the bit.

#include "foundation/QOVDefs.h"
#include "rastergrid/XCellCodec.h"
#include "rastergrid/XDataType.h"

#include <cmath>
#include <algorithm>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace Veltrane::QOV::EPOT::Reduce {

/// True when no cell of type T can equal noData, so that no cell is skipped.
template <class T>
bool NoDataUnreachable(double noData) noexcept
{
    if constexpr (std::is_integral_v<T>) {
        return !(noData >= static_cast<double>(std::numeric_limits<T>::lowest()) &&
                 noData <= static_cast<double>(std::numeric_limits<T>::max()) && noData == std::trunc(noData));
    } else {
        return false;
    }
}

/// Cells 0..end - 1 of row a (n cells) with row b below it (null: a alone)
/// into cells 0..(end + 1) / 2 - 1 of out: each pair of columns of both rows
/// summed in reading order (a[c], a[c + 1], b[c], b[c + 1]) without the cells
/// equal to noData or to the 1.7e308 marker, divided by their count (none: the
/// marker) and written as the cell writer writes (limits, truncation). The
/// last column stands alone when c + 1 reaches n.
template <class T>
void RowPair(const T* a, const T* b, int32_t n, int32_t end, uint8_t* out, double noData) noexcept
{
    int32_t c = 0;
    if constexpr (std::is_integral_v<T> && sizeof(T) <= 4) {
        // No cell skipped: the integer sum divided by the count truncates as
        // the double quotient does (exact, and toward zero both ways).
        if (NoDataUnreachable<T>(noData)) {
            using S = std::conditional_t<sizeof(T) <= 2, int32_t, int64_t>;
            T* o = reinterpret_cast<T*>(out);
            const int32_t full = std::min(n / 2, (end + 1) / 2);  // pairs with both columns
            if (b) {
                for (int32_t k = 0; k < full; ++k)
                    o[k] = static_cast<T>((S(a[2 * k]) + S(a[2 * k + 1]) + S(b[2 * k]) + S(b[2 * k + 1])) / 4);
            } else {
                for (int32_t k = 0; k < full; ++k)
                    o[k] = static_cast<T>((S(a[2 * k]) + S(a[2 * k + 1])) / 2);
            }
            c = 2 * full;
        }
    }
    for (; c < end; c += 2) {
        const bool pair = c + 1 < n;
        double sum = 0;
        int64_t count = 0;
        const auto add = [&](T t) {
            const double v = static_cast<double>(t);
            if (v != noData && v != NAN_REAL64) {
                sum += v;
                ++count;
            }
        };
        add(a[c]);
        if (pair)
            add(a[c + 1]);
        if (b) {
            add(b[c]);
            if (pair)
                add(b[c + 1]);
        }
        CellCodec::WritePart<T>(out + size_t(c / 2) * sizeof(T), count > 0 ? sum / static_cast<double>(count) : NAN_REAL64);
    }
}

/// RowPair for a data type code: false for the codes without a typed form.
inline bool RowPairTyped(int32_t type, const uint8_t* a, const uint8_t* b, int32_t n, int32_t end, uint8_t* out,
                         double noData) noexcept
{
    switch (type) {
#define QOV_REDUCE_CASE(code, T)                                                                                       \
    case code:                                                                                                         \
        RowPair<T>(reinterpret_cast<const T*>(a), reinterpret_cast<const T*>(b), n, end, out, noData);                 \
        return true;
        QOV_REDUCE_CASE(UINT08, uint8_t)
        QOV_REDUCE_CASE(SINT08, int8_t)
        QOV_REDUCE_CASE(UINT16, uint16_t)
        QOV_REDUCE_CASE(SINT16, int16_t)
        QOV_REDUCE_CASE(UINT32, uint32_t)
        QOV_REDUCE_CASE(SINT32, int32_t)
        QOV_REDUCE_CASE(UINT64, uint64_t)
        QOV_REDUCE_CASE(SINT64, int64_t)
        QOV_REDUCE_CASE(REAL32, float)
        QOV_REDUCE_CASE(REAL64, double)
#undef QOV_REDUCE_CASE
    default: return false;
    }
}

/// True for the codes RowPairTyped takes.
inline bool HasRowPair(int32_t type) noexcept
{
    return type == UINT08 || type == SINT08 || type == UINT16 || type == SINT16 || type == UINT32 ||
           type == SINT32 || type == UINT64 || type == SINT64 || type == REAL32 || type == REAL64;
}

}  // namespace Veltrane::QOV::EPOT::Reduce
