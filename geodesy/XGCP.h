#pragma once
// tagXGCP: a ground control point.

#include "geodesy/XVertex.h"

namespace Veltrane::QOV {

/// A ground control point: an image position and the reference position it
/// corresponds to. A plain record; the default has every field 0 and is unused.
struct tagXGCP {
    int nID = 0;
    bool bUsed = false;
    XVertex2<double> imgCoord;   ///< image x (column), y (row)
    XVertex3<double> refCoord;   ///< reference x, y, z
};

}  // namespace Veltrane::QOV
