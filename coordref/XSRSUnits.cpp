/*
 * Converts cell sizes between reference systems, and supplies the angular unit table and the datum
 * names. CalcResolutionBetweenSRS scales directly between two angular or two linear systems.
 * Between an angle and a length it goes through MetresPerArcSecond, which measures one arc-second
 * in each direction on WGS 84 at the given position, so the result holds only near that position.
 */
#include "coordref/XSRSUnits.h"

#include "coordref/XCoordinateTransformation.h"
#include "coordref/XEPSGLookup.h"
#include "coordref/XGeodesicHelpers.h"
#include "geodesy/XAngle.h"

#include <cmath>
#include <memory>

namespace Veltrane::QOV::CC {

namespace {

constexpr tagXAngularUnit kAngularUnits[kAngularUnitCount] = {
    {9122, "Degree"},
    {9101, "Radian"},
    {9105, "Grad"},
    {9108, "Degree Minute Second"},
};

constexpr double kArcSecond = 0.0002777777777777778;
constexpr double kRadPerDeg = 0.01745329251994328;
constexpr double kWgs84A = 6378137.0;
constexpr double kWgs84F = 0.003352810665;

// Packed values hold degrees, minutes and seconds in one number and do not scale linearly, so they
// must be unpacked before any factor is applied.
bool IsPackedDms(XSpatialReference* p) { return p->GetUnitName() == kPackedDmsUnitName; }

// Lengths below a micrometre are rounding left of a zero (a parallel at the pole).
bool Usable(double m) { return std::isfinite(m) && m >= 1e-6 && m < 1e6; }

// Metres per arc-second of latitude and of longitude on WGS 84 at the
// position (y, x) of the target system. A shift past the pole or past 180
// degrees goes the other way. False when the position does not transform, is
// out of range, or a length is 0 or not finite.
bool MetresPerArcSecond(XSpatialReference* pTarget, double y, double x, double& mLat, double& mLon)
{
    XSpatialReference wgs;
    wgs.importFromEPSG(4326);
    std::unique_ptr<XCoordinateTransformation> ct(CreateCoordinateTransformation(pTarget, &wgs));
    double lon = x;
    double lat = y;
    if (ct && ct->Transform(1, &lon, &lat, nullptr) != 1)
        return false;
    // The negated form refuses NaN coordinates too.
    if (!(lat >= -90.0 && lat <= 90.0 && lon >= -180.0 && lon <= 180.0))
        return false;
    const double lat2 = lat + kArcSecond <= 90.0 ? lat + kArcSecond : lat - kArcSecond;
    const double lon2 = lon + kArcSecond <= 180.0 ? lon + kArcSecond : lon - kArcSecond;
    mLat = std::fabs(GetEllipsoidDistance(lat, lon, lat2, lon, kWgs84A, kWgs84F));
    mLon = std::fabs(GetEllipsoidDistance(lat, lon, lat, lon2, kWgs84A, kWgs84F));
    return Usable(mLat) && Usable(mLon);
}

// Seconds of arc to degrees through whole degrees, minutes and the rest.
double ArcSecondsToDegrees(double seconds)
{
    // Keeps the cast of whole degrees to int in range; NaN and infinity also take the plain
    // division.
    if (!(std::fabs(seconds) < 3600.0 * 2147483647.0))
        return seconds / 3600.0;  // beyond whole degrees an int holds
    // 5025.5 seconds split into 1 degree, 23 minutes and 45.5 seconds. Truncation goes towards
    // zero, so for negative input no part is positive.
    const double d = std::trunc(seconds / 3600.0);
    const double r = seconds - 3600.0 * d;
    const double m = std::trunc(r / 60.0);
    const double s = r - 60.0 * m;
    return Xfn::DmsToDeg(static_cast<int>(d), static_cast<int>(m), s);
}

}  // namespace

// Points to static storage of kAngularUnitCount entries, which the caller must not free.
const tagXAngularUnit* GetAngularUnitTable() noexcept { return kAngularUnits; }

void CalcResolutionBetweenSRS(XSpatialReference* pSource, XSpatialReference* pTarget, double y, double x,
                              double* pSizeX, double* pSizeY)
{
    if (pSource == nullptr || pTarget == nullptr || pSizeX == nullptr || pSizeY == nullptr)
        return;
    // Work is done on copies, so an early return leaves the caller's sizes unchanged.
    double sx = *pSizeX;
    double sy = *pSizeY;
    const bool targetGeographic = pTarget->IsGeographic() != 0;
    if (pSource->IsGeographic() != 0) {
        if (IsPackedDms(pSource)) {
            sx = Xfn::PackedDmsToDeg(sx);
            sy = Xfn::PackedDmsToDeg(sy);
        }
        const double srcAng = pSource->GetAngularUnits(nullptr);
        if (targetGeographic) {
            const double tgtAng = pTarget->GetAngularUnits(nullptr);
            // Angular factors are radians per unit: 0.9 degree times 0.0174533 over 0.0157080
            // gives 1 grad.
            sx = sx * srcAng / tgtAng;
            sy = sy * srcAng / tgtAng;
            if (IsPackedDms(pTarget)) {
                sx = Xfn::DegToPackedDms(sx);
                sy = Xfn::DegToPackedDms(sy);
            }
        } else {
            double mLat = 0.0;
            double mLon = 0.0;
            if (!MetresPerArcSecond(pTarget, y, x, mLat, mLon))
                return;
            const double unit = pTarget->GetLinearUnits(nullptr);
            // Source units become degrees, arc-seconds, metres and then target units. With mLon at
            // 30 and metres on the target side, 0.001 degree is 3.6 arc-seconds, or 108. The x
            // size uses the length along the parallel, y the one along the meridian.
            sx = sx * srcAng / kRadPerDeg * 3600.0 * mLon / unit;
            sy = sy * srcAng / kRadPerDeg * 3600.0 * mLat / unit;
        }
    } else {
        const double srcLin = pSource->GetLinearUnits(nullptr);
        sx *= srcLin;
        sy *= srcLin;
        if (targetGeographic) {
            double mLat = 0.0;
            double mLon = 0.0;
            if (!MetresPerArcSecond(pTarget, y, x, mLat, mLon))
                return;
            const double tgtAng = pTarget->GetAngularUnits(nullptr);
            // The reverse path: 108 m at 30 m per arc-second is 3.6 arc-seconds, or 0.001 degree,
            // then scaled to the target's angular unit.
            sx = ArcSecondsToDegrees(sx / mLon) * kRadPerDeg / tgtAng;
            sy = ArcSecondsToDegrees(sy / mLat) * kRadPerDeg / tgtAng;
            // Packing comes last, after all scaling.
            if (IsPackedDms(pTarget)) {
                sx = Xfn::DegToPackedDms(sx);
                sy = Xfn::DegToPackedDms(sy);
            }
        } else {
            // Sizes are in metres by now; 30.48 becomes 100 for a unit of 0.3048 m.
            const double unit = pTarget->GetLinearUnits(nullptr);
            sx /= unit;
            sy /= unit;
        }
    }
    *pSizeX = sx;
    *pSizeY = sy;
}

void GetDatumNameList(XArray<XString>* pNames)
{
    if (pNames == nullptr)
        return;
    pNames->RemoveAll();
    // One entry is added for each code, so an index in the list equals the datum code.
    for (int32_t i = 0; i < 128; ++i)
        pNames->Add(GetGCSNameByCode(DatumCodeToGCS(i)));
}

}  // namespace Veltrane::QOV::CC
