#pragma once
// XCameraEarth: the globe camera. Poses are Earth-centred, Earth-fixed (ECR)
// metres over the camera's ellipsoid; the eye is kept within geographic
// limits and 50 m above the terrain; its states carry the eye's geographic
// position and attitude (XCameraStateEarth). The pointer navigation (drag,
// zoom, roll, look around, orbit) is in XGlobeCameraInteraction.cpp.

#include "Source/QOVgr/XCamera.h"
#include "foundation/QOVDefs.h"
#include "foundation/XArray.h"
#include "geodesy/XAngle.h"
#include "geodesy/XEllipsoidEarth.h"
#include "geodesy/XVertex.h"

namespace Veltrane::QOV::GR {

/// A camera state with the eye's geodetic position and attitude. Copies take
/// the source's and the destination's locks together. Copied from a plain
/// camera state it takes the pose and keeps its Earth fields.
class QOV_API XCameraStateEarth : public XCameraState {
public:
    /// The fields a globe camera keeps beside the pose.
    struct tagEarthFields {
        XAngle longitude;   ///< geodetic, of the eye
        XAngle latitude;
        double height = 0.0;  ///< ellipsoidal, metres
        double reserved1 = 0.0;
        XAngle yaw;         ///< attitude of the view
        XAngle pitch;
        XAngle roll;
        XAngle reserved2;
        XAngle reserved3;
        double reserved4 = 0.0;
        XAngle heading;     ///< equal to yaw whenever the fields are refreshed
        double range = 0.0; ///< eye-to-target distance, metres
    };

    XCameraStateEarth() noexcept = default;
    ~XCameraStateEarth() override;

    /// An Earth source: CopyFromEarth; a plain one: the pose only.
    void CopyFrom(const XCameraState& src) override;
    /// An Earth destination: CopyToEarth; a plain one: the pose only.
    void CopyTo(XCameraState& dst) const override;
    /// src.CopyTo(*this).
    void Assign(const XCameraState& src) override;
    /// Pose, view matrix and Earth fields from src, under this state's lock.
    virtual void CopyFromEarth(const XCameraStateEarth& src);
    /// dst.CopyFromEarth(*this), with both locks held.
    virtual void CopyToEarth(XCameraStateEarth& dst) const;

    /// A copy of the Earth fields, under the lock.
    tagEarthFields GetEarthFields() const;
    void SetEarthFields(const tagEarthFields& fields);

private:
    tagEarthFields m_earth;
};

/// The globe camera. Driven from one thread, like every camera.
class QOV_API XCameraEarth : public XCamera {
public:
    /// Longest distance of a limit: the ranges are open at first.
    static constexpr double kOpenRange = 1.7e308;
    /// The eye stays this far above the terrain, metres.
    static constexpr double kTerrainClearance = 50.0;
    /// Terrain height used where the terrain has none.
    static constexpr double kNoTerrainGround = -99999.0;
    /// Largest tilt an orbit may reach at its pivot, degrees.
    static constexpr double kMaxOrbitTilt = 80.0;

    /// WGS 84, open ranges, three Earth states.
    XCameraEarth(XProjState* pProjection = nullptr, XViewport* pViewport = nullptr);
    ~XCameraEarth() override;

    /// Limits of the eye: longitude and latitude in degrees, height above the
    /// ellipsoid in metres. A longitude range whose maximum is not above its
    /// minimum crosses the antimeridian.
    void SetLongitudeRange(double dMin, double dMax) noexcept { m_dLonRange[0] = dMin, m_dLonRange[1] = dMax; }
    void SetLatitudeRange(double dMin, double dMax) noexcept { m_dLatRange[0] = dMin, m_dLatRange[1] = dMax; }
    void SetHeightRange(double dMin, double dMax) noexcept { m_dHgtRange[0] = dMin, m_dHgtRange[1] = dMax; }
    void GetRanges(double& lonMin, double& lonMax, double& latMin, double& latMax, double& hMin,
                   double& hMax) const noexcept;
    XEllipsoidEarth& GetEllipsoid() noexcept { return m_ellipsoid; }
    const XEllipsoidEarth& GetEllipsoid() const noexcept { return m_ellipsoid; }
    /// The window x, y of the last accepted pointer position of an interaction.
    XVertex2<double> GetLastDragPosition() const noexcept { return m_lastDrag; }
    void SetLastDragPosition(double x, double y) noexcept { m_lastDrag = XVertex2<double>(x, y); }

    /// True when the eye violates a limit or lies less than 50 m above the
    /// terrain height of the graphics record (-99999 where it has none).
    bool IsOutOfRange(const XVertex3<double>& eye) const;
    /// Refreshes the working state's Earth fields from its pose.
    void UpdateEarthState();
    /// Window position of a world point through the working state; false for
    /// an invalid camera.
    [[nodiscard]] bool WorldToScreen(XVertex3<double> p, double& x, double& y) const;
    /// Turns the working state's view to the attitude (radians) keeping the
    /// eye and the range; no range test.
    void SetAttitude(double yaw, double pitch, double roll, int nForm, bool bApply);
    /// The working state's attitude (forward form).
    void GetAttitude(XAngle& yaw, XAngle& pitch, XAngle& roll) const;
    /// The ring of ECR points the viewport's border pixels see: ground where
    /// their rays hit the ellipsoid, horizon where they pass it. A step below
    /// 1 becomes a quarter of the smaller side (at least 1 pixel).
    void GetViewFootprint(XArray<XVertex3<double>>& out, int nStep) const;
    /// The border pixels GetViewFootprint visits, in order: from the bottom
    /// left along the bottom edge, up the right, back along the top and down
    /// the left; the first is not repeated at the end.
    static void BuildFootprintBorder(const XViewport& viewport, int nStep, XArray<XVertex2<int>>& out);

    // Pointer navigation. Positions are window pixels of the viewport; each
    // call starts from the anchor state (BeginInteraction at the press) and
    // applies the whole movement from (x1, y1) to (x2, y2). h lifts the
    // grabbed surface h metres above the ellipsoid for the call. False for
    // an invalid camera or when a needed surface point is missing; true
    // otherwise, also when the range test rejects the new pose (the current
    // state then stays).

    /// Rotates the globe so that the surface point under (x1, y1) comes under (x2, y2).
    bool Drag(double h, double x1, double y1, double x2, double y2);
    bool Drag(double x1, double y1, double x2, double y2) { return Drag(0.0, x1, y1, x2, y2); }
    /// Moves eye and target d metres along the view, keeping the surface
    /// point under (x, y) under it.
    bool ZoomToPoint(double h, double x, double y, double d);
    bool ZoomToPoint(double x, double y, double d) { return ZoomToPoint(0.0, x, y, d); }
    /// Turns the up vector about the line of sight: the viewport's width is a full turn.
    bool Roll(double x1, double y1, double x2, double y2);
    /// Turns the view about the fixed eye.
    bool LookAround(double x1, double y1, double x2, double y2);
    /// Turns the pose about the surface point under (x1, y1), the tilt at
    /// the pivot kept within 80 degrees.
    bool Orbit(double h, double x1, double y1, double x2, double y2);
    bool Orbit(double x1, double y1, double x2, double y2) { return Orbit(0.0, x1, y1, x2, y2); }
    /// The surface point under a window position in the working state.
    [[nodiscard]] bool PickSurfacePoint(double x, double y, XVertex3<double>& out) const;

    XCameraStateEarth* GetAnchorEarth() const noexcept { return static_cast<XCameraStateEarth*>(m_pAnchor.get()); }
    XCameraStateEarth* GetCurrentEarth() const noexcept { return static_cast<XCameraStateEarth*>(m_pCurrent.get()); }
    XCameraStateEarth* GetWorkingEarth() const noexcept { return static_cast<XCameraStateEarth*>(m_pWorking.get()); }

private:
    /// Working := anchor; its pose.
    bool ResetPose(XVertex3<double>& E, XVertex3<double>& T, XVertex3<double>& W);
    /// The nearer intersection ahead of the eye, else the farther one.
    bool FirstHit(const XVertex3<double>& E, const XVertex3<double>& p, XVertex3<double>& out) const;
    /// Applies the pose unless it is out of range; stores the drag position when asked.
    bool Commit(const XVertex3<double>& E, const XVertex3<double>& T, const XVertex3<double>& W, bool bStoreDrag,
                double x, double y);

    XEllipsoidEarth m_ellipsoid;
    XVertex2<double> m_lastDrag;
    double m_dLonRange[2] = {-kOpenRange, kOpenRange};
    double m_dLatRange[2] = {-kOpenRange, kOpenRange};
    double m_dHgtRange[2] = {-kOpenRange, kOpenRange};
};

}  // namespace Veltrane::QOV::GR
