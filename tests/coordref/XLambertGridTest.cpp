/*
 * Checks the conversion between geographic degrees and a Lambert conformal grid, forward and back,
 * at fixed points and against PROJ. The grid is set by its spacing in km, the origin's latitude
 * and longitude, a latitude of true scale and the cone constant k, and its origin lies at grid
 * point (43, 109). PROJ takes two parallels instead of a cone constant, so the helpers below solve
 * for the second one. The comparison then feeds both sides the same cone.
 */
#include "coordref/XLambertGrid.h"

#include <gtest/gtest.h>
#include <proj.h>

#include <cmath>
#include <random>
#include <string>

namespace Veltrane::QOV::CC {
namespace {

constexpr double kPi = 3.141592653589793;

TEST(LambertGrid, KnownPoints)
{
    double x = 0, y = 0;
    GeoToLambertGrid(5, 38, 126, 30, 0.7, 37.5, 127.0, &x, &y);
    EXPECT_NEAR(x, 60.24687197, 1e-8);
    EXPECT_NEAR(y, 98.24080968, 1e-8);
    double lat = 0, lon = 0;
    LambertGridToGeo(5, 38, 126, 30, 0.7, x, y, &lat, &lon);
    EXPECT_NEAR(lat, 37.5, 1e-10);
    EXPECT_NEAR(lon, 127.0, 1e-10);

    GeoToLambertGrid(5, 38, 126, 30, 0.7, 38, 126, &x, &y);
    EXPECT_NEAR(x, 43, 1e-10);
    EXPECT_NEAR(y, 109, 1e-10);

    // 181 degrees east is 179 west.
    double x2, y2;
    GeoToLambertGrid(5, 38, 0, 30, 0.7, 40, 181, &x, &y);
    GeoToLambertGrid(5, 38, 0, 30, 0.7, 40, -179, &x2, &y2);
    EXPECT_NEAR(x, x2, 1e-9);
    EXPECT_NEAR(y, y2, 1e-9);
}

TEST(LambertGrid, ApexAndSouth)
{
    // The apex: the grid point of the pole gives the pole back.
    double x, y, lat = 0, lon = 0;
    // Every longitude meets in one grid point at the pole, so only the central meridian, 126, can
    // be expected back.
    GeoToLambertGrid(5, 38, 126, 30, 0.7, 90, 126, &x, &y);
    LambertGridToGeo(5, 38, 126, 30, 0.7, x, y, &lat, &lon);
    EXPECT_NEAR(lat, 90, 1e-9);
    EXPECT_NEAR(lon, 126, 1e-9);

    // Southern origins round-trip.
    struct Case { double lat, lon; };
    constexpr Case kCases[] = {{-37.5, 127}, {-10, 100}, {-60, 170}, {-38, 126}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.lat);
        GeoToLambertGrid(5, -38, 126, -30, 0.7, c.lat, c.lon, &x, &y);
        LambertGridToGeo(5, -38, 126, -30, 0.7, x, y, &lat, &lon);
        EXPECT_NEAR(lat, c.lat, 1e-9);
        EXPECT_NEAR(lon, c.lon, 1e-9);
    }
    // Beyond 90 / k degrees from the central meridian the angle still comes back.
    GeoToLambertGrid(5, 38, 0, 30, 0.7, 40, 150, &x, &y);
    // The angle on the cone is 0.7 * 150 = 105 degrees. An arctangent of the plain ratio ends at
    // 90, so the reader has to use the signs of both offsets.
    LambertGridToGeo(5, 38, 0, 30, 0.7, x, y, &lat, &lon);
    EXPECT_NEAR(lon, 150, 1e-9);
    EXPECT_NEAR(lat, 40, 1e-9);
}

// Cone constant of PROJ's two-parallel lcc on a sphere.
double ConeConstant(double phi1, double phi2)
{
    const double p1 = phi1 * kPi / 180, p2 = phi2 * kPi / 180;
    // For 30 and 60 degrees this is 0.5493 / 0.7677, about 0.716. Equal parallels give 0 / 0,
    // where the limit is sin(phi1); southern parallels give a negative value.
    return std::log(std::cos(p1) / std::cos(p2)) /
           std::log(std::tan(kPi / 4 + p2 / 2) / std::tan(kPi / 4 + p1 / 2));
}

// Second parallel whose cone constant with phi1 is n (bisection).
double SecondParallel(double phi1, double n)
{
    const double sinPhi1 = std::sin(phi1 * kPi / 180);
    // The cone constant grows with the second parallel and equals sin(phi1) when both coincide, so
    // n above that lies north of phi1 and n below it south. For phi1 = 30 and n = 0.7 the sine is
    // 0.5 and the search runs up to 89.9.
    double lo = phi1, hi = n > sinPhi1 ? 89.9 : -89.9;
    if (std::fabs(n - sinPhi1) < 1e-12) return phi1;
    for (int i = 0; i < 200; ++i) {
        const double mid = (lo + hi) / 2;
        const double c = ConeConstant(phi1, mid == phi1 ? phi1 + 1e-9 : mid);
        // lo is the end at phi1, not the smaller number: going south, hi lies below it. The test
        // moves lo while mid has not yet reached n in either direction.
        if ((c < n) == (n > sinPhi1)) lo = mid; else hi = mid;
    }
    return (lo + hi) / 2;
}

// Against PROJ's spherical lcc (R = 6371008.77 m, lat_1 = phi1, lat_2 solved
// so that the cone constant is k).
TEST(LambertGrid, MatchesProj)
{
    struct Setup { double g, phi0, lambda0, phi1, k; };
    constexpr Setup kSetups[] = {{5, 38, 126, 30, 0.7}, {1.5, 45, -100, 33, 0.6}, {10, -30, 20, -35, 0.65}};
    PJ_CONTEXT* ctx = proj_context_create();
    std::mt19937_64 rng(143);
    for (const Setup& s : kSetups) {
        SCOPED_TRACE(s.phi0);
        const double sign = s.phi0 > 0 ? 1 : -1;
        // The grid functions take k as positive in both hemispheres, while the cone constant of
        // southern parallels is negative; the sign converts between the two.
        const double phi2 = SecondParallel(s.phi1, sign * s.k);
        const std::string def = "+proj=lcc +R=6371008.77 +lat_0=" + std::to_string(s.phi0) +
                                " +lon_0=" + std::to_string(s.lambda0) +
                                " +lat_1=" + std::to_string(s.phi1) + " +lat_2=" +
                                std::to_string(phi2) + " +x_0=0 +y_0=0 +units=m";
        // std::to_string keeps 6 decimals: solve again for the rounded second parallel.
        PJ* pj = proj_create(ctx, def.c_str());
        ASSERT_NE(pj, nullptr);
        const double k = sign * ConeConstant(s.phi1, std::stod(std::to_string(phi2)));
        // Points stay in the origin's hemisphere and within 40 degrees of its meridian, so no
        // longitude wraps and the plain difference below is valid.
        std::uniform_real_distribution<double> latD(sign > 0 ? 10 : -70, sign > 0 ? 70 : -10),
            lonD(s.lambda0 - 40, s.lambda0 + 40);
        double worst = 0, worstBack = 0;
        for (int i = 0; i < 2000; ++i) {
            const double lat = latD(rng), lon = lonD(rng);
            double x, y;
            GeoToLambertGrid(s.g, s.phi0, s.lambda0, s.phi1, k, lat, lon, &x, &y);
            PJ_COORD c = proj_trans(pj, PJ_FWD, proj_coord(proj_torad(lon), proj_torad(lat), 0, 0));
            // PROJ gives metres from the origin; this turns them into grid steps and moves the
            // origin to (43, 109).
            const double px = c.xy.x / 1000 / s.g + 43, py = c.xy.y / 1000 / s.g + 109;
            worst = std::max({worst, std::fabs(x - px), std::fabs(y - py)});
            double blat, blon;
            LambertGridToGeo(s.g, s.phi0, s.lambda0, s.phi1, k, x, y, &blat, &blon);
            worstBack = std::max({worstBack, std::fabs(blat - lat), std::fabs(blon - lon)});
        }
        EXPECT_LT(worst, 1e-6);
        EXPECT_LT(worstBack, 1e-9);
        RecordProperty("worst_grid_units " + std::to_string(s.phi0), std::to_string(worst));
        proj_destroy(pj);
    }
    proj_context_destroy(ctx);
}

}  // namespace
}  // namespace Veltrane::QOV::CC
