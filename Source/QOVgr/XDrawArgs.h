#pragma once
// XDrawArgs: one view's drawing context, handed to every layer's Render: the
// view's identifier and view area, its camera state, projection, viewport
// and frustum. The map module derives its own draw arguments from it.

#include "Source/QOVgr/XFrustum.h"
#include "Source/QOVgr/XViewState.h"
#include "foundation/QOVDefs.h"
#include "geodesy/XAngle.h"
#include "geodesy/XVertex.h"

namespace Veltrane::QOV::GR {

class QOVgrGlobal;
class XRenderTarget;
class XViewArea;

/// Used on the render thread; the view area guards the viewport and the
/// projection with its own lock when other threads ask. Fields are public:
/// the view and the map module fill them.
class QOV_API XDrawArgs {
public:
    /// The kind of world the view's map plane is in.
    enum TYPE : int {
        TYPE_UNSET = -1,
        TYPE_EEC = 1,  ///< equidistant-cylindrical metres
        TYPE_ECR = 2,  ///< Earth-centred metres
        TYPE_MAP = 4,  ///< the map module's: x longitude, y latitude in degrees
    };

    /// Kind -1, the process's graphics global, view -1, no view area or camera
    /// state, an unset projection, a zero viewport, field of view 45 degrees.
    XDrawArgs();
    XDrawArgs(const XDrawArgs&) = delete;
    XDrawArgs& operator=(const XDrawArgs&) = delete;
    virtual ~XDrawArgs();
    /// The position vector of the view area registered under the view
    /// identifier (QOVgrGlobal::GetViewPosition); zero when there is none.
    virtual void GetViewAreaPosition(XVertex3<double>& out) const;

    /// The graphics global's render target; null without a global.
    XRenderTarget* GetRenderTarget() const noexcept;
    /// The cached view area; when none, the view area registered under the
    /// view identifier (looked up under the registry lock), cached. A null
    /// result is looked up again next time. The cache takes no lock.
    XViewArea* GetViewArea();

    /// Window coordinates of a world point (XgrProject with this projection,
    /// the camera state's view matrix and this viewport). False without a
    /// camera state or when the point does not project.
    [[nodiscard]] bool WorldToWindow(double x, double y, double z, XVertex3<double>& out) const;
    /// The world point of window coordinates (XgrUnproject); false without a
    /// camera state or when the matrices do not invert.
    [[nodiscard]] bool WindowToWorld(double x, double y, double z, XVertex3<double>& out) const;

    /// The six conversions of the view area (GetViewArea), each given the
    /// values of the conversion of the same number. The out forms answer what
    /// the view area answers, false (out untouched) without a view area; the
    /// by-value forms give a zero vertex without one.
    [[nodiscard]] bool ConvertCoordinate1(double a, double b, XVertex3<double>& out);
    XVertex3<double> ConvertCoordinate1(double a, double b);
    [[nodiscard]] bool ConvertCoordinate2(double a, double b, double c, XVertex3<double>& out);
    XVertex3<double> ConvertCoordinate2(double a, double b, double c);
    [[nodiscard]] bool ConvertCoordinate3(double a, double b, XVertex3<double>& out);
    XVertex3<double> ConvertCoordinate3(double a, double b);
    [[nodiscard]] bool ConvertCoordinate4(double a, double b, double c, XVertex3<double>& out);
    XVertex3<double> ConvertCoordinate4(double a, double b, double c);
    [[nodiscard]] bool ConvertCoordinate5(double a, double b, double c, XVertex3<double>& out);
    XVertex3<double> ConvertCoordinate5(double a, double b, double c);
    [[nodiscard]] bool ConvertCoordinate6(double a, double b, double c, XVertex3<double>& out);
    XVertex3<double> ConvertCoordinate6(double a, double b, double c);

    /// The size of one pixel at the window position pos (x and y used), from
    /// the map-plane points 10 pixels either side of it, as the view
    /// registered under the view identifier maps them
    /// (QOVgrGlobal::ScreenToMapPlane; zero points when it is not registered).
    /// Geographic: degrees of longitude per pixel for kinds 1, 2 and 4, else
    /// 1.7e308 (no value). Otherwise map-plane units per pixel along x.
    double GetPixelSize(const XVertex3<double>& pos, bool bGeographic) const;

    int m_nKind = TYPE_UNSET;
    QOVgrGlobal* m_pGlobal = nullptr;
    int m_nViewId = -1;
    XViewArea* m_pViewArea = nullptr;        ///< not owned
    XCameraState* m_pCameraState = nullptr;  ///< not owned; set by the view
    XProjState m_projState;
    XViewport m_viewport;
    int m_nReserved = 0;
    XFrustum m_frustum;
    XAngle m_fov;
    bool m_bFlag = true;
};

/// The "no value" answer of GetPixelSize.
inline constexpr double kXgrNoValue = NAN_REAL64;

/// The map-plane point under window position (x, y) of a view that looks
/// straight down on the plane z = 0: the draw arguments' camera eye and up
/// and their viewport (x0, y0, w, h). x and y outside the viewport are
/// clamped to it and bClamped says so. With p = eye.z / (1.207386363636364 h)
/// the plane units of one pixel, the offset from the viewport centre,
/// truncated to whole pixels, runs along the camera's screen axes: the
/// direction of (up.x, up.y) is the top of the view and the plane's y grows
/// where window rows shrink, so a north-up view (up (0, 1, 0)) maps right to
/// +x and down to -y. z is 0. A zero vector without a camera state or with
/// an empty viewport. An up vector without x or y is taken as +x.
QOV_API XVertex3<double> XgrScreenToMapPlane(const XDrawArgs& args, double x, double y, bool& bClamped) noexcept;
/// The inverse of XgrScreenToMapPlane, without truncation or clamping: the
/// window position of a map-plane point. (0, 0) without a camera state, with
/// an empty viewport, or when the eye's z is 0.
QOV_API XVertex2<double> XgrMapPlaneToScreen(const XDrawArgs& args, double x, double y) noexcept;

}  // namespace Veltrane::QOV::GR
