#pragma once
// XCamera: a projection and a viewport with three camera poses (anchor,
// working, current) and the mappings between window pixels and world space
// that interactive navigation needs. The anchor is the pose an interaction
// started from, the working state is where every operation writes, and the
// current state is the applied pose, the one to render.

#include "Source/QOVgr/XViewState.h"
#include "foundation/QOVDefs.h"
#include "geodesy/XAngle.h"
#include "geodesy/XVertex.h"

#include <memory>

namespace Veltrane::QOV::GR {

/// Window coordinates are doubles in the viewport's pixel frame (x to the
/// right, y downward). No lock of its own: drive a camera from one thread.
/// Other threads may read the current state under its lock (the view's
/// draw arguments point at it).
class QOV_API XCamera {
public:
    /// Null arguments are replaced by a default projection and a zeroed
    /// viewport that the camera owns. Creates the three states.
    XCamera(XProjState* pProjection = nullptr, XViewport* pViewport = nullptr);
    /// Deletes the states, and the projection and viewport it created.
    virtual ~XCamera();
    XCamera(const XCamera&) = delete;
    XCamera& operator=(const XCamera&) = delete;

    /// Current state := working state.
    virtual void ApplyState();
    /// Anchor := current, then working := anchor.
    virtual void BeginInteraction();

    /// Working := the given state, then ApplyState.
    void SetState(const XCameraState& state);
    /// The six viewport values; the projection's aspect becomes width / height.
    void SetViewport(int x, int y, int nWidth, int nHeight, int nWindowWidth, int nWindowHeight, bool bApply);
    /// Copies the projection (values and matrix).
    void SetProjection(const XProjState& proj, bool bApply);
    /// The working state's pose (view matrix rebuilt).
    void SetLookAt(XVertex3<double> eye, XVertex3<double> target, XVertex3<double> up, bool bApply);
    void SetPerspective(XAngle fovy, double dAspect, double dNear, double dFar, bool bApply);
    void SetOrtho(double l, double r, double b, double t, double n, double f, bool bApply);
    void SetOrtho2D(double l, double r, double b, double t, bool bApply);

    /// XgrProject / XgrUnproject with the projection, the working state's
    /// view matrix and the viewport.
    [[nodiscard]] bool Project(const XVertex3<double>& world, XVertex3<double>& window) const;
    [[nodiscard]] bool UnProject(const XVertex3<double>& window, XVertex3<double>& world) const;

    /// Viewport width and height positive and fovy positive.
    bool IsValid() const;
    XAngle GetFovy() const;
    /// fovy x width / height (0 for a height of 0).
    XAngle GetFovx() const;

    /// The point on the plane through the target, perpendicular to the view
    /// direction, that window position (sx, sy) (y down) shows in the
    /// perspective frame drawn: offsets from the viewport's centre map to the
    /// tangent of the angle, tan(fovy / 2) at half the height, both ways.
    /// False (out untouched) for an invalid camera.
    bool ScreenToTargetPlane(XVertex3<double> eye, XVertex3<double> target, XVertex3<double> up, double sx,
                             double sy, XVertex3<double>& out) const;

    XCameraState* GetAnchorState() const noexcept { return m_pAnchor.get(); }
    XCameraState* GetCurrentState() const noexcept { return m_pCurrent.get(); }
    XCameraState* GetWorkingState() const noexcept { return m_pWorking.get(); }
    XProjState* GetProjection() const noexcept { return m_pProjection; }
    XViewport* GetViewport() const noexcept { return m_pViewport; }

protected:
    /// Replaces the three states (the camera owns the new ones).
    void ReplaceStates(std::unique_ptr<XCameraState> pAnchor, std::unique_ptr<XCameraState> pCurrent,
                       std::unique_ptr<XCameraState> pWorking);

    XProjState* m_pProjection = nullptr;  ///< the caller's, or m_ownProjection
    XViewport* m_pViewport = nullptr;     ///< the caller's, or m_ownViewport
    std::unique_ptr<XProjState> m_ownProjection;
    std::unique_ptr<XViewport> m_ownViewport;
    std::unique_ptr<XCameraState> m_pAnchor;
    std::unique_ptr<XCameraState> m_pCurrent;
    std::unique_ptr<XCameraState> m_pWorking;
};

}  // namespace Veltrane::QOV::GR
