#pragma once
// NXTacchartDrawArgs: the host's face of one map view's draw state, handed to
// host-layer events and by NXTacchartView::GetDrawArgs. It reads the centre,
// corners, pixel sizes, rotation, scale and colour adjustments of the view,
// sets some of them and converts points between screen, world and
// geographic coordinates. XTacchartGraphics: its graphics object, vertex
// output for OpenGL drawing inside a render event.
//
// Screen: window pixels, y down. World: pixels from the view centre, y up,
// turned by the azimuth. Geographic: (longitude, latitude) in degrees.

#include "managed/foundation/XAngle.h"
#include "managed/foundation/XVertex.h"
#include "managed/tacchart/Forms.h"
#include "managed/tacchart/NGRBase.h"
#include "platform/PlatformDefs.h"

#include <memory>
#include <optional>
#include <string>

namespace Veltrane::QOV::TACCHART {
class XTacchartDrawArgs;
}

namespace Veltrane::NQOV::NXTacchart {

class NXTacchartDrawArgs;
class XTacchartViewLink;

/// Vertex output of a render event. Threads: the render thread inside
/// OnRender or OnOrthoRender; elsewhere (no GL context current on the
/// calling thread) the calls do nothing.
class QOV_API XTacchartGraphics : public NGR::XGraphics {
public:
    /// Keeps args (not owned: the draw arguments own their graphics object).
    explicit XTacchartGraphics(NXTacchartDrawArgs* args) : m_DrawArgs(args) {}
    ~XTacchartGraphics() override;
    using NGR::XGraphics::Dispose;
    /// glVertex3d(x, y, z) when the calling thread has a GL context current.
    void xglVertex3d(double x, double y, double z);
    void xglVertex3d(const XVertex3d& v) { xglVertex3d(v.x, v.y, v.z); }

protected:
    void Dispose(bool bDisposing) override;

private:
    NXTacchartDrawArgs* m_DrawArgs;
};

/// Wraps a view's live draw state without owning it. Every read goes through
/// the view link: once the panel's native view is gone (or without one) the
/// getters give the defaults below and the setters do nothing. Pairs (centre,
/// corners, pixel sizes) are read as one under the draw state's lock.
/// Threads: the render thread (layer events) or the window thread.
class QOV_API NXTacchartDrawArgs : public NGR::NXDrawArgs {
public:
    /// No native state: every getter gives its default.
    NXTacchartDrawArgs();
    /// The live state of the registered panel whose native view has this id;
    /// none when no panel has it.
    explicit NXTacchartDrawArgs(int ViewAreaID);
    ~NXTacchartDrawArgs() override;
    using NGR::NXDrawArgs::Dispose;

    /// Wraps a native draw state the caller keeps alive, and makes Graphics.
    void SetPtr(QOV::TACCHART::XTacchartDrawArgs* ntv);
    /// Wraps the live state of the linked view, and makes Graphics.
    void SetLink(std::shared_ptr<XTacchartViewLink> link);

    /// Conversions; empty without a native state or when the native one
    /// fails (pixel size not positive). The world input's z is taken as 0.
    std::optional<XVertex3d> ScreenToWorld(const XVertex2d& vScreenPos) const;
    std::optional<XVertex2d> WorldToScreen(const XVertex3d& vWorldPos) const;
    std::optional<XVertex3d> GeographicToWorld(const XVertex2d& vGeoPos) const;
    std::optional<XVertex2d> WorldToGeographic(const XVertex3d& vWorldPos) const;
    std::optional<XVertex2d> ScreenToGeographic(const XVertex2d& vScreenPos) const;
    std::optional<XVertex2d> GeographicToScreen(const XVertex2d& vGeo) const;

    /// Marks the draw state dirty.
    void Invalidate();

    /// The drawing ratio, 1.0 without a native state. The setter refuses
    /// values <= 0, NaN and infinities (the native setter would take 0).
    double GetDrawingRatio() const;
    void SetDrawingRatio(double value);
    /// Degrees a native pixel of the scale, and a screen pixel; (0, 0) without a native state.
    XVertex2d GetPixelSizeOrg() const;
    XVertex2d GetPixelSizeCur() const;
    /// The centre (longitude, latitude); (0, 0) without a native state. The
    /// setter queues a centre for the next frame (refused without data there).
    XVertex2d GetCenterPos() const;
    void SetCenterPos(const XVertex2d& value);
    /// The rotation in radians; empty without a native state. The setter queues it.
    std::optional<XAngle> GetAzimuthAng() const;
    void SetAzimuthAng(const XAngle& value);
    /// Whether the mouse may turn the map; false without a native state.
    bool GetRotatable() const;
    void SetRotatable(bool value);
    /// Corners lower-left, upper-right, lower-right, upper-left; empty without a native state.
    std::optional<XVertex2d> GetLLGeo() const;
    std::optional<XVertex2d> GetURGeo() const;
    std::optional<XVertex2d> GetLRGeo() const;
    std::optional<XVertex2d> GetULGeo() const;
    /// The catalogue index of the map scale; -1 without a native state.
    int GetScaleIndex() const;
    /// The map scale's name; empty without a native state or map scale.
    std::optional<std::string> GetScaleName() const;
    /// The clear colour: each component x 255 truncated (clamped to 0..255,
    /// NaN as 0); Color::Black without a native state. The setter stores the
    /// components / 255 as one set and marks dirty.
    Color GetBackColor() const;
    void SetBackColor(const Color& value);
    /// Tile colour factors; 1.0 without a native state. Setters mark dirty.
    float GetContrast() const;
    void SetContrast(float value);
    float GetBrightness() const;
    void SetBrightness(float value);
    float GetSaturation() const;
    void SetSaturation(float value);

protected:
    void Dispose(bool bDisposing) override;

private:
    /// Runs f(native state) while there is one; whether it ran.
    template <class F>
    bool Native(F&& f) const;
    std::optional<XVertex2d> Corner(int nCorner) const;

    std::shared_ptr<XTacchartViewLink> m_link;
};

}  // namespace Veltrane::NQOV::NXTacchart
