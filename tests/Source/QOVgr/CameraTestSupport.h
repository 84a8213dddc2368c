#pragma once
// Shared by the camera tests: a perspective over a viewport and a pose
// looking straight down on WGS 84.

#include "Source/QOVgr/XCamera.h"
#include "geodesy/XEllipsoidEarth.h"

namespace Veltrane::QOV::GR::Testing {

using V3 = XVertex3<double>;

constexpr int kW = 800;
constexpr int kH = 600;

inline void SetUpProjection(XCamera& cam, int w = kW, int h = kH)
{
    cam.SetViewport(0, 0, w, h, w, h, false);
    cam.SetPerspective(XAngle::FromDegree(45.0), static_cast<double>(w) / h, 1.0, 1e8, false);
}

/// Eye h metres over (lon, lat) of WGS 84 looking straight down, north up.
inline void LookDown(XCamera& cam, double lon, double lat, double h, bool bApply = true)
{
    const V3 E = Xfn::m_earth.GeoToEcr(lon, lat, h), T = Xfn::m_earth.GeoToEcr(lon, lat, 0.0);
    V3 vE, vN, vU;
    Xfn::m_earth.GetFrameENU(T, vE, vN, vU);
    cam.SetLookAt(E, T, vN, bApply);
}

inline double Dist(const V3& a, const V3& b) { return (a - b).norm(); }

}  // namespace Veltrane::QOV::GR::Testing
