#pragma once
// tagXHitFlag: what a hit test found.

#include <cstdint>

namespace Veltrane::QOV {

/// The result of a hit test: what was hit (0 none, 1 vertex, 2 line segment,
/// 3 inside, 4..7 the corners left-top, left-bottom, right-top, right-bottom)
/// and the index of the part. A plain record; a new one has hit nothing.
struct tagXHitFlag {
    int32_t nFlag = 0;
    int32_t nIndex = -1;
};

}  // namespace Veltrane::QOV
