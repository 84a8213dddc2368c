#pragma once
// XTacchartTile: one decoded map tile, a texture and the longitude/latitude
// rectangle it covers. A scale's loader makes it with its pixels in memory;
// the render thread uploads it at its first draw and draws it as one textured
// quad, repeated at whole turns of the globe where the view reaches over the
// antimeridian.

#include "foundation/QOVDefs.h"
#include "foundation/XLock.h"
#include "foundation/XString.h"
#include "geodesy/XVertex.h"

#include <cstdint>

namespace Veltrane::QOV::GR {
struct tagXTexture;
}

namespace Veltrane::QOV::TACCHART {

class XTacchartDrawArgs;

/// Counts itself (Ref, Release; held by XSmartPtr). Made and filled on a
/// loader thread, which does not touch it once handed to a cache; uploaded
/// and drawn on the render thread only.
///
/// Destruction: with a GL context current on the thread its texture is
/// deleted there; without one an uploaded record goes on the graphics
/// module's texture release list (no GL call), which the render thread
/// empties (XTacchartProcessTextureReleaseList).
class QOV_API XTacchartTile {
public:
    XTacchartTile() = default;
    XTacchartTile(const XTacchartTile&) = delete;
    XTacchartTile& operator=(const XTacchartTile&) = delete;

    /// Count + 1 under the lock.
    virtual void Ref();
    /// Count - 1 under the lock; at 0 or below the tile deletes itself.
    virtual void Release();
    /// Frees the texture record (see the class comment).
    virtual ~XTacchartTile();
    /// Uploads the texture when it is not yet (render thread, GL context
    /// current), then draws every copy of the footprint moved by -1440 + 360 k
    /// degrees (k = 0..7) that meets the view extent. False for null args,
    /// no texture, a failed upload (retried at the next draw) or a projection
    /// other than the geographic plane.
    virtual bool Draw(XTacchartDrawArgs* pArgs);
    /// One textured quad over sw-ne (degrees), its t edges as the texture's
    /// row order puts them (GR::XgrGetTextureRowEdges). False for null args,
    /// no texture or a projection other than the geographic plane.
    bool DrawQuad(XTacchartDrawArgs* pArgs, XVertex2<double> southWest, XVertex2<double> northEast);

    int GetRefCount();

    XCriticalSection m_csRef;
    int m_nRef = 0;
    XString m_strKey;                         ///< the key the scale made
    double m_dWest = 0.0, m_dSouth = 0.0;     ///< footprint, degrees
    double m_dEast = 0.0, m_dNorth = 0.0;
    GR::tagXTexture* m_pTexture = nullptr;    ///< owned
    double m_dS0 = 0.0, m_dT0 = 0.0;          ///< part of the texture over the footprint
    double m_dS1 = 1.0, m_dT1 = 1.0;
    int64_t m_nCachedBytes = 0;               ///< what a cache counted for it (set by InsertTile)
};

/// The texture bytes a cache counts for a record: the storage size of its
/// format (a DXT1 record of 256 x 256 counts 32768), else its byte size. 0 for null.
QOV_API int64_t XTacchartTextureBytes(const GR::tagXTexture* pTexture) noexcept;

/// Deletes the GL textures of the records on the graphics module's release
/// list and frees the records (render thread, a GL context current; without
/// one nothing is done). The number of records freed.
QOV_API int XTacchartProcessTextureReleaseList();

}  // namespace Veltrane::QOV::TACCHART
