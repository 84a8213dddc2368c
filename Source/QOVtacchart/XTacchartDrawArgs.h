#pragma once
// XTacchartDrawArgs: the draw state of one map view. It says which map scale
// and label scale the view shows, where it is centred, how it is turned and
// magnified, and it converts between the three coordinate spaces:
//   screen      window pixels, x right, y down, (0, 0) the top-left pixel;
//   world       pixels from the view centre, x right, y up, turned by the azimuth;
//   geographic  longitude (x) and latitude (y) in degrees on the plain lon/lat plane.

#include "Source/QOVgr/XDrawArgs.h"
#include "foundation/QOVDefs.h"
#include "foundation/XLock.h"
#include "foundation/XSmartPtr.h"
#include "geodesy/XAngle.h"
#include "geodesy/XVertex.h"

#include <atomic>
#include <cstdint>

namespace Veltrane::QOV::TACCHART {

class XTacchartScale;

/// Threads: the render thread calls Update, the conversions, TakeDirty and
/// TakeViewChanged; any thread calls the setters and the conversions.
///
/// Update publishes the current fields (centre, pixel sizes, azimuth, world
/// offset, corners, extent, viewport, ratio) as one set under the current
/// lock; every conversion reads one consistent set under that lock, so a
/// conversion on another thread never mixes two frames. The scale pointers
/// are installed and copied under the scale lock (SetScale, GetScale). The
/// public fields stay readable for the map API, which reads them directly.
///
/// The colour adjustments and the rotatable flag are atomics and the
/// background colour is read and written as one set under its own lock, so
/// the host may set them from its window thread while a frame reads them.
///
/// Locks, each held briefly: the centre or azimuth lock before the dirty lock
/// (the setters nest them so); the background lock before the dirty lock;
/// the scale, current and view-changed locks are taken alone.
class QOV_API XTacchartDrawArgs : public GR::XDrawArgs {
public:
    /// The plane the map is drawn on: only the geographic plane exists.
    enum Projection : int32_t { PROJECTION_GEOGRAPHIC = 0 };

    /// Kind 4 (TYPE_MAP), the initial values of the fields below.
    XTacchartDrawArgs();
    /// Releases both scales, scale index -1, flags and projection cleared.
    ~XTacchartDrawArgs() override;

    /// Drops both scales, scale index -1, the dirty and view-changed flags
    /// and the projection cleared (what the destructor does).
    void Reset();

    /// Marks the state dirty (render thread draws the next frame).
    void Invalidate();
    /// Applies the queued centre and azimuth, the ratio and the scale's pixel
    /// size at the centre; recomputes corners and extent when something
    /// changed (then raises view-changed). Render thread, once a frame.
    /// False without a map scale (nothing changed).
    bool Update();

    /// Queues a new centre (degrees) when the map scale has data there
    /// (positive pixel size in both axes) and marks the state dirty. False
    /// without a map scale or without data there (queued centre kept).
    bool SetGeoToCenter(const XVertex2<double>& lonLat);
    /// Queues a new azimuth (radians, counter-clockwise) and marks dirty. True.
    bool SetAzimuth(const XAngle& angle);
    /// Drawing ratio (magnification of the scale's native pixels). False for
    /// a negative ratio, NaN or an infinity (ratio kept); 0 is accepted and
    /// becomes 1.0 at the next Update. Sets recompute and dirty.
    bool SetRatio(double dRatio);
    double GetRatio() const;

    /// Conversions. Each is false, output untouched, while the current pixel
    /// size is not positive in both axes or the projection is not geographic.
    bool ScreenToWorld(XVertex2<double> screen, XVertex3<double>& world) const;
    bool WorldToScreen(XVertex3<double> world, XVertex2<double>& screen) const;
    bool GeographicToWorld(XVertex2<double> lonLat, XVertex3<double>& world) const;
    bool WorldToGeographic(XVertex3<double> world, XVertex2<double>& lonLat) const;
    bool ScreenToGeographic(XVertex2<double> screen, XVertex2<double>& lonLat) const;
    bool GeographicToScreen(XVertex2<double> lonLat, XVertex2<double>& screen) const;

    /// Store the factor of the tile shader, then mark dirty.
    void SetContrast(float fValue);
    void SetBrightness(float fValue);
    void SetSaturation(float fValue);
    float GetContrast() const noexcept { return m_fContrast.load(); }
    float GetBrightness() const noexcept { return m_fBrightness.load(); }
    float GetSaturation() const noexcept { return m_fSaturation.load(); }
    /// The clear colour (red, green, blue, alpha, 0..1) as one set; the
    /// setter marks dirty.
    void SetBackground(float r, float g, float b, float a);
    void GetBackground(float out[4]) const;
    /// Whether the mouse may turn the map; the setter marks dirty.
    void SetRotatable(bool bRotatable);
    bool GetRotatable() const noexcept { return m_bRotatable.load(); }

    /// The dirty flag, cleared (the engine's test).
    bool TakeDirty();
    /// The view-changed flag, cleared (the map pass's test).
    bool TakeViewChanged();
    /// Raises view-changed.
    void MarkViewChanged();
    /// Sets the recompute flag: the next Update recomputes corners and extent.
    void MarkRecompute();
    /// The queued centre (degrees).
    XVertex2<double> GetQueuedCenter() const;

    /// Lower-left lon <= lon <= upper-right lon and lower-left lat <= lat <=
    /// upper-right lat (the corners, exact for an unturned view).
    bool IsInView(double dLon, double dLat) const;
    /// Whether the rectangle (lon0 <= lon1, lat0 <= lat1, degrees) meets the
    /// extent on both axes; a zero-width side counts as a line.
    bool IsRectInView(double dLon0, double dLat0, double dLon1, double dLat1) const;

    /// Emits glVertex3d at the world point of (lon, lat) with z 0; nothing
    /// when the conversion fails. Render thread, inside glBegin/glEnd.
    void GeographicVertex(double dLon, double dLat, double dZ) const;
    /// The world point of (lon, lat) with z 0; false (out untouched) as the conversions.
    bool GeographicVertex(double dLon, double dLat, double dZ, XVertex3<double>& out) const;
    bool GeographicVertex(double dLon, double dLat, double dZ, XVertex3<float>& out) const;

    /// The map scale, the label scale: counted copies taken under the scale lock.
    XSmartPtr<XTacchartScale> GetScale() const;
    XSmartPtr<XTacchartScale> GetLabelScale() const;
    /// Installs the scales (counted) and the catalogue index under the scale lock.
    void SetScale(XTacchartScale* pScale, int nScaleIndex);
    void SetLabelScale(XTacchartScale* pScale);
    int GetScaleIndex() const;

    /// The viewport (written by the view on a resize; read by the conversions).
    void SetViewport(const GR::XViewport& viewport);
    GR::XViewport GetViewport() const;
    /// The screen position of the world origin (y up) as the last Update set it.
    XVertex3<double> GetWorldOffset() const;
    /// The current extent (degrees), one consistent pair.
    void GetExtent(XVertex2<double>& min, XVertex2<double>& max) const;
    /// One consistent copy of the current centre, pixel sizes, azimuth,
    /// corners and extent.
    struct tagCurrent {
        XVertex2<double> center;
        XVertex2<double> pixelSize;
        XVertex2<double> nativePixelSize;
        XAngle azimuth;
        XVertex2<double> lowerLeft, upperRight, lowerRight, upperLeft;
        XVertex2<double> extentMin, extentMax;
    };
    tagCurrent GetCurrent() const;
    /// Single pairs of the current set, each read under the current lock (no
    /// pair mixes two frames): the centre, the pixel sizes, the corners
    /// (0 lower-left, 1 upper-right, 2 lower-right, 3 upper-left; (0, 0) for
    /// another index) and the azimuth.
    XVertex2<double> GetCenter() const;
    XVertex2<double> GetPixelSize() const;
    XVertex2<double> GetNativePixelSize() const;
    XVertex2<double> GetCorner(int nCorner) const;
    XAngle GetAzimuth() const;
    /// Copies centre, pixel sizes, extent, azimuth and corners from `src` and
    /// moves the centre by dShift degrees of longitude; the extent becomes the
    /// box of the moved centre and the unmoved corners (the view's wrap copy).
    /// The copy also takes the source's view id, kind, viewport and world
    /// offset: layers that look their view up by id find the live state.
    void CopyShifted(const XTacchartDrawArgs& src, double dShift);

    Projection m_eProjection = PROJECTION_GEOGRAPHIC;
    XSmartPtr<XTacchartScale> m_pScale;       ///< the map scale; under m_csScale
    XSmartPtr<XTacchartScale> m_pLabelScale;  ///< the place-name scale; under m_csScale
    int m_nScaleIndex = -1;                   ///< catalogue index of the map scale
    double m_dRatio = 1.0;                    ///< drawing ratio
    XVertex2<double> m_vNativePixelSize;      ///< degrees a native pixel (x lon, y lat)
    XVertex2<double> m_vPixelSize;            ///< degrees a screen pixel
    XVertex2<double> m_vCenter;               ///< degrees
    XVertex2<double> m_vLowerLeft;            ///< geographic position of pixel (0, h-1)
    XVertex2<double> m_vUpperRight;           ///< (w-1, 0)
    XVertex2<double> m_vLowerRight;           ///< (w-1, h-1)
    XVertex2<double> m_vUpperLeft;            ///< (0, 0)
    XVertex2<double> m_vExtentMin;            ///< smallest lon, lat of centre and corners
    XVertex2<double> m_vExtentMax;
    XAngle m_azimuth;                         ///< radians, counter-clockwise
    std::atomic<float> m_fContrast{1.0f};
    std::atomic<float> m_fBrightness{1.0f};
    std::atomic<float> m_fSaturation{1.0f};
    XVertex3<double> m_vWorldOffset;          ///< screen position of the world origin, y up
    std::atomic<bool> m_bRotatable{false};    ///< the mouse may turn the map

protected:
    /// What a conversion needs, copied under the current lock.
    struct tagTransform {
        XVertex2<double> center;
        XVertex2<double> pixelSize;
        double azimuth = 0.0;
        XVertex3<double> offset;
        int nHeight = 0;
        bool bValid = false;
    };
    tagTransform GetTransform() const;
    static bool ToWorld(const tagTransform& t, XVertex2<double> screen, XVertex3<double>& world) noexcept;
    static bool ToScreen(const tagTransform& t, XVertex3<double> world, XVertex2<double>& screen) noexcept;
    static bool GeoToWorld(const tagTransform& t, XVertex2<double> lonLat, XVertex3<double>& world) noexcept;
    static bool WorldToGeo(const tagTransform& t, XVertex3<double> world, XVertex2<double>& lonLat) noexcept;

    mutable XCriticalSection m_csDirty;
    bool m_bDirty = false;
    mutable XCriticalSection m_csViewChanged;
    bool m_bViewChanged = true;
    mutable XCriticalSection m_csCenter;
    XVertex2<double> m_vQueuedCenter;
    mutable XCriticalSection m_csAzimuth;
    XAngle m_queuedAzimuth;
    bool m_bRecompute = true;                 ///< under m_csCurrent
    mutable XCriticalSection m_csCurrent;     ///< the current set, ratio, recompute, viewport
    mutable XCriticalSection m_csScale;       ///< the two scale pointers and the index
    mutable XCriticalSection m_csBackground;
    float m_fBackground[4] = {0.3f, 0.3f, 0.3f, 1.0f};  ///< clear colour RGBA 0..1; under m_csBackground
};

}  // namespace Veltrane::QOV::TACCHART
