#pragma once
// Archive records of the geodesy types: a space vertex of doubles is stored
// as its three coordinates.

#include "foundation/QOVDefs.h"
#include "foundation/XArchive.h"
#include "geodesy/XVertex.h"

namespace Veltrane::QOV {

/// x, y, z as three doubles (24 bytes) in the archive's byte order.
QOV_API XArchive& operator<<(XArchive& ar, const XVertex3<double>& v);
/// Reads x, y, z; a record cut short raises endOfFile and leaves `v` as it was.
QOV_API XArchive& operator>>(XArchive& ar, XVertex3<double>& v);

}  // namespace Veltrane::QOV
