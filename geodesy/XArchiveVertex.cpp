/*
 * Stores a vertex as x, y, z and reads it back, in that order, through a temporary.
 */
#include "geodesy/XArchiveVertex.h"

namespace Veltrane::QOV {

XArchive& operator<<(XArchive& ar, const XVertex3<double>& v)
{
    return ar << v.x << v.y << v.z;
}

XArchive& operator>>(XArchive& ar, XVertex3<double>& v)
{
    XVertex3<double> t;
    ar >> t.x >> t.y >> t.z;
    v = t;
    return ar;
}

}  // namespace Veltrane::QOV
