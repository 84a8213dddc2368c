#include "coordref/XLambertGrid.h"

#include <cmath>

namespace Veltrane::QOV::CC {

namespace {

constexpr double kRadiusKm = 6371.00877;
constexpr double kD = 57.29577951308238;  // degrees per radian
constexpr double kOriginX = 43.0;
constexpr double kOriginY = 109.0;

struct Cone {
    double P;     // pole of the hemisphere (degrees)
    double t1;    // tan of half the standard parallel's pole distance
    double K;     // radius factor (km), signed with the hemisphere
    double rho0;  // signed radius of the origin (km)
};

Cone MakeCone(double phi0, double phi1, double k) noexcept
{
    Cone cone{};
    cone.P = phi0 > 0 ? 90.0 : -90.0;
    const double c1 = (cone.P - phi1) / kD;
    cone.t1 = std::tan(c1 / 2);
    cone.K = std::sin(c1) * kRadiusKm / k;
    cone.rho0 = -cone.K * std::pow(std::tan((cone.P - phi0) / kD / 2) / cone.t1, k);
    return cone;
}

}  // namespace

void GeoToLambertGrid(double g, double phi0, double lambda0, double phi1, double k,
                      double latitude, double longitude, double* x, double* y) noexcept
{
    const Cone cone = MakeCone(phi0, phi1, k);
    double dl = longitude - lambda0;
    if (dl > 180) dl -= 360;
    if (dl < -180) dl += 360;
    const double theta = dl * k / kD;
    const double rho = -cone.K * std::pow(std::tan((cone.P - latitude) / kD / 2) / cone.t1, k);
    double u = std::sin(theta) * rho;
    if (cone.P > 0) u = -u;
    *x = u / g + kOriginX;
    *y = (std::cos(theta) * rho - cone.rho0) / g + kOriginY;
}

void LambertGridToGeo(double g, double phi0, double lambda0, double phi1, double k, double x,
                      double y, double* latitude, double* longitude) noexcept
{
    // The forward's signs undone: rho has the sign opposite to the pole's.
    const Cone cone = MakeCone(phi0, phi1, k);
    const double hemisphere = cone.P > 0 ? 1.0 : -1.0;
    const double X = (x - kOriginX) * g;               // r sin(theta)
    const double Yc = (y - kOriginY) * g + cone.rho0;  // rho cos(theta)
    const double r = std::sqrt(X * X + Yc * Yc);
    if (r == 0) {
        *latitude = cone.P;
        *longitude = lambda0;
        return;
    }
    const double theta = std::atan2(X, -hemisphere * Yc);
    *latitude = cone.P - 2 * std::atan(std::pow(r / std::fabs(cone.K), 1 / k) * cone.t1) * kD;
    *longitude = theta * kD / k + lambda0;
}

}  // namespace Veltrane::QOV::CC
