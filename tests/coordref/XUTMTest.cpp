/*
 * Checks the conversion between longitude/latitude and UTM with fixed points, with cases on the
 * edges of zones and bands, and with seeded random points measured against GeographicLib and PROJ.
 * Degrees are the reference form: radians and packed degree-minute-second input must land on the
 * result of the same angle in degrees. Forward results are fed into UTMToGeo to test the way back.
 * Northings run negative south of the equator, so the references get 500000 added to x and nothing
 * to y.
 */
#include "coordref/XUTM.h"

#include <GeographicLib/TransverseMercator.hpp>
#include <GeographicLib/UTMUPS.hpp>
#include <gtest/gtest.h>
#include <proj.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>

namespace Veltrane::QOV::CC {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// PROJ's transverse Mercator of one zone without false northing.
class ProjZone {
public:
    // The central meridian is 6 * zone - 183, so zone 31 gives 3 and zone 52 gives 129. A
    // definition that PROJ refuses leaves pj_ null instead of throwing, so callers test ok()
    // before they use Forward.
    explicit ProjZone(int zone)
    {
        ctx_ = proj_context_create();
        const std::string def = "+proj=tmerc +lat_0=0 +lon_0=" + std::to_string(6 * zone - 183) +
                                " +k=0.9996 +x_0=500000 +y_0=0 +ellps=WGS84 +units=m +no_defs";
        pj_ = proj_create(ctx_, def.c_str());
    }
    ~ProjZone()
    {
        // The transformation was created in ctx_, so it has to go before the context does.
        proj_destroy(pj_);
        proj_context_destroy(ctx_);
    }
    // Both handles are owned raw pointers; a copy would destroy them a second time.
    ProjZone(const ProjZone&) = delete;
    ProjZone& operator=(const ProjZone&) = delete;
    bool ok() const { return pj_ != nullptr; }
    void Forward(double lon, double lat, double* e, double* n) const
    {
        // The tmerc operation takes radians, longitude first, while the tests work in degrees.
        PJ_COORD c = proj_coord(proj_torad(lon), proj_torad(lat), 0, 0);
        c = proj_trans(pj_, PJ_FWD, c);
        *e = c.xy.x;
        *n = c.xy.y;
    }

private:
    PJ_CONTEXT* ctx_ = nullptr;
    PJ* pj_ = nullptr;
};

TEST(UTM, KnownPoints)
{
    double e = 0, n = 0;
    int zone = 0;
    ASSERT_TRUE(GeoToUTM(eUTMDegrees, 127.0, 37.5, &e, &n, &zone));
    EXPECT_EQ(zone, 52);
    double x, y, gamma, k;
    // GeographicLib takes the central meridian first, then latitude before longitude. Its x is
    // measured from that meridian, hence the 500000 added in the comparison.
    GeographicLib::TransverseMercator::UTM().Forward(129, 37.5, 127.0, x, y, gamma, k);
    EXPECT_NEAR(e, x + 500000, 1e-3);
    EXPECT_NEAR(n, y, 1e-3);
    double lon = 0, lat = 0;
    UTMToGeo(zone, e, n, &lon, &lat);
    EXPECT_NEAR(lon, 127.0, 1e-9);
    EXPECT_NEAR(lat, 37.5, 1e-9);

    ASSERT_TRUE(GeoToUTM(eUTMDegrees, 3.0, -33.9, &e, &n, &zone));
    EXPECT_EQ(zone, 31);
    // A point on the central meridian of zone 31 gets the false easting exactly, without rounding
    // error. The negative northing below shows that no false northing is added in the south.
    EXPECT_EQ(e, 500000.0);
    EXPECT_LT(n, 0);
    GeographicLib::TransverseMercator::UTM().Forward(3, -33.9, 3.0, x, y, gamma, k);
    EXPECT_NEAR(n, y, 1e-3);
    UTMToGeo(zone, e, n, &lon, &lat);
    EXPECT_NEAR(lat, -33.9, 1e-9);
    EXPECT_NEAR(lon, 3.0, 1e-12);

    // Radians give the same as degrees.
    double e2 = 0, n2 = 0;
    GeoToUTM(eUTMRadians, 127.0 / 180 * 3.141592653589793, 37.5 / 180 * 3.141592653589793, &e2, &n2, &zone);
    // The conversion in the condition runs before e is read, so e is the fresh degree result. A
    // failed call would compare e2 with 0 and so fail the test.
    EXPECT_NEAR(e2, GeoToUTM(eUTMDegrees, 127.0, 37.5, &e, &n, &zone) ? e : 0, 1e-6);
    // Unknown mode converts (0, 0).
    GeoToUTM(9, 127.0, 37.5, &e, &n, &zone);
    // Longitude 0 lies in zone (0 + 180) / 6 + 1 = 31.
    EXPECT_EQ(zone, 31);
    EXPECT_NEAR(n, 0, 1e-9);
}

TEST(UTM, Zones)
{
    struct Case { const char* label; double lon, lat; int zone; };
    constexpr Case kCases[] = {
        {"-180", -180, 0, 1}, {"180 clamps", 180, 0, 60}, {"2.0 at 60", 2.0, 60, 31},
        {"central", 127, 37.5, 52}, {"NaN", kNaN, 0, 1},
    };
    // Just the zone is compared here. A longitude of 180 would compute as zone 61 and is held at
    // 60, and NaN ends in zone 1 rather than in an undefined integer.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        double e, n;
        int zone = 0;
        GeoToUTM(eUTMDegrees, c.lon, c.lat, &e, &n, &zone);
        EXPECT_EQ(zone, c.zone);
    }
    // The text form has two digits with a leading zero. Unlike GeoToUTM it does not clamp, so 180
    // reads "61".
    EXPECT_STREQ(GetUTMZoneText(-180).c_str(), "01");
    EXPECT_STREQ(GetUTMZoneText(127).c_str(), "52");
    EXPECT_STREQ(GetUTMZoneText(180).c_str(), "61");
    EXPECT_STREQ(GetUTMZoneText(-177).c_str(), "01");
    EXPECT_STREQ(GetUTMZoneText(2).c_str(), "31");

    double e = 1, n = 1;
    int zone = 61;
    // With true as last argument the caller's zone is used as it stands. Zones 61 and 0 are
    // refused, and the refused call leaves e at its starting value.
    EXPECT_FALSE(GeoToUTMInZone(eUTMDegrees, 10, 10, &e, &n, &zone, true));
    EXPECT_EQ(e, 1);
    zone = 0;
    EXPECT_FALSE(GeoToUTMInZone(eUTMDegrees, 10, 10, &e, &n, &zone, true));
    zone = 33;
    EXPECT_TRUE(GeoToUTMInZone(eUTMDegrees, 10, 10, &e, &n, &zone, true));
    EXPECT_EQ(zone, 33);
    // Zone 33 has its central meridian at 15, so longitude 10 lies west of it and the easting
    // falls below 500000.
    EXPECT_LT(e, 500000);
    // With false the incoming zone is ignored and overwritten: longitude 10 gives 190 / 6 + 1,
    // truncated to 32.
    zone = 33;
    EXPECT_TRUE(GeoToUTMInZone(eUTMDegrees, 10, 10, &e, &n, &zone, false));
    EXPECT_EQ(zone, 32);
}

TEST(UTM, PackedDMS)
{
    double e3, n3, e2, n2;
    int z3 = 0, z2 = 0;
    // 127.3015 is read as 127 degrees 30 minutes 15 seconds, that is 127 + 30/60 + 15/3600 =
    // 127.504166... degrees. The results are compared for exact equality, so both forms must reach
    // the same double.
    GeoToUTMInZone(eUTMPackedDMS, 127.3015, 37.3015, &e3, &n3, &z3, false);
    GeoToUTMInZone(eUTMDegrees, DMSToDegrees(127, 30, 15), DMSToDegrees(37, 30, 15), &e2, &n2, &z2, false);
    EXPECT_EQ(z3, z2);
    EXPECT_EQ(e3, e2);
    EXPECT_EQ(n3, n2);
    EXPECT_NEAR(DMSToDegrees(127, 30, 15), 127.50416666666667, 1e-12);
    // A minus sign on one part makes the whole angle negative; it is not added as a part of its
    // own. This lets an angle between 0 and -1 degree carry its sign on the minutes.
    EXPECT_NEAR(DMSToDegrees(-37, 30, 15), -37.504166666666667, 1e-12);
    EXPECT_NEAR(DMSToDegrees(37, -30, 15), -37.504166666666667, 1e-12);
    XString band;
    int zone = 0;
    // Here the mode follows the coordinates, while in GeoToUTMInZone it comes first.
    GeoToUTMWithBand(127.3015, 37.3015, eUTMPackedDMS, &e3, &n3, &zone, &band);
    EXPECT_STREQ(band.c_str(), "S");
    EXPECT_EQ(e3, e2);
}

// Every zone edge in the degree forms reads the zone of the degree value:
// a round trip through radians moved -156 to -156.00000000000003 (zone 4).
TEST(UTM, ZoneEdgesInDegreeForms)
{
    for (int edge = -180; edge <= 180; edge += 6) {
        SCOPED_TRACE(edge);
        // StandardZone wraps 180 round to -180 and would answer zone 1, so the clamped zone 60 is
        // set by hand. Latitude 0 keeps its special zones near Norway and Svalbard out of the
        // expected value.
        const int expected = edge == 180 ? 60 : GeographicLib::UTMUPS::StandardZone(0, edge);
        // Checks the expectation itself against plain arithmetic: -156 gives 24 / 6 + 1 = 5, and
        // 180 gives 61, held at 60.
        ASSERT_EQ(expected, std::min(60, (edge + 180) / 6 + 1));
        double e, n;
        int zone = 0;
        GeoToUTM(eUTMDegrees, edge, 47.17, &e, &n, &zone);
        EXPECT_EQ(zone, expected) << "GeoToUTM";
        // A whole degree is the same number in both forms, so one edge value serves both modes.
        for (const int mode : {eUTMDegrees, eUTMPackedDMS}) {
            zone = 0;
            GeoToUTMInZone(mode, edge, 47.17, &e, &n, &zone, false);
            EXPECT_EQ(zone, expected) << "GeoToUTMInZone mode " << mode;
            XString band;
            zone = 0;
            GeoToUTMWithBand(edge, 47.17, mode, &e, &n, &zone, &band);
            EXPECT_EQ(zone, expected) << "GeoToUTMWithBand mode " << mode;
        }
    }
}

// Packed DDD.MMSSss reads the digits as written: whole minutes and seconds
// land on the degree form (m = trunc(f x 100) made -131.29 131 deg 28 min 59.99 sec).
TEST(UTM, PackedDMSWholeMinutesAndSeconds)
{
    // The sign sits on the first part that is not zero, since an integer 0 cannot carry one: -0.3
    // is (0, -30, 0) and -45.0059 is (-45, 0, -59). Digits past the fourth decimal are fractions
    // of a second, so 10.301525 has 15.25 seconds.
    struct Case { const char* label; double packed; int d, m; double s; };
    constexpr Case kCases[] = {
        {"-131.29", -131.29, -131, -29, 0}, {"63.44", 63.44, 63, 44, 0},
        {"37.3015", 37.3015, 37, 30, 15}, {"127.5959", 127.5959, 127, 59, 59},
        {"12.3456", 12.3456, 12, 34, 56}, {"-0.3", -0.3, 0, -30, 0},
        {"0.0001", 0.0001, 0, 0, 1}, {"-45.0059", -45.0059, -45, 0, -59},
        {"179.01", 179.01, 179, 1, 0}, {"33.1212", 33.1212, 33, 12, 12},
        {"10.301525", 10.301525, 10, 30, 15.25}, {"-8.07", -8.07, -8, -7, 0},
        {"59.58", 59.58, 59, 58, 0}, {"0", 0, 0, 0, 0},
    };
    // Each value as the longitude (latitude 37.3015), and as the latitude
    // (longitude 127.3015) where it is one.
    const double otherPacked = 37.3015, otherDeg = DMSToDegrees(37, 30, 15);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        const double degrees = DMSToDegrees(c.d, c.m, c.s);
        for (const bool asLatitude : {false, true}) {
            if (asLatitude && std::fabs(degrees) > 90) continue;
            double e3, n3, e2, n2;
            int z3 = 0, z2 = 0;
            if (asLatitude) {
                // Adding 90 whole degrees leaves the packed minutes and seconds alone, so 37.3015
                // becomes 127.3015 and still matches otherDeg + 90.
                GeoToUTMInZone(eUTMPackedDMS, otherPacked + 90, c.packed, &e3, &n3, &z3, false);
                GeoToUTMInZone(eUTMDegrees, otherDeg + 90, degrees, &e2, &n2, &z2, false);
            } else {
                GeoToUTMInZone(eUTMPackedDMS, c.packed, otherPacked, &e3, &n3, &z3, false);
                GeoToUTMInZone(eUTMDegrees, degrees, otherDeg, &e2, &n2, &z2, false);
            }
            EXPECT_EQ(z3, z2) << asLatitude;
            EXPECT_NEAR(e3, e2, 1e-6) << asLatitude;
            EXPECT_NEAR(n3, n2, 1e-6) << asLatitude;
        }
    }

    // Random whole seconds: every one lands on its degree form.
    std::mt19937_64 rng(140);
    // Degrees stop at 179 and 89 so that up to 59 minutes 59 seconds more stays inside the valid
    // range.
    std::uniform_int_distribution<int> deg(-179, 179), lat(-89, 89), min(0, 59), sec(0, 59);
    // Counts the samples that differ, so it must end at 0.
    int hit = 0;
    for (int i = 0; i < 2000; ++i) {
        const int d = deg(rng), m = min(rng), sc = sec(rng), ld = lat(rng), lm = min(rng), ls = sec(rng);
        auto packed = [](int dd, int mm, int ss) {
            // Built from the absolute degrees and negated last, so minutes and seconds extend the
            // angle away from zero: (-12, 34, 56) gives -12.3456.
            const double v = std::abs(dd) + mm / 100.0 + ss / 10000.0;
            return dd < 0 ? -v : v;
        };
        auto degrees = [](int dd, int mm, int ss) { return DMSToDegrees(dd, dd < 0 ? -mm : mm, dd < 0 ? -ss : ss); };
        double e3, n3, e2, n2;
        int z3 = 0, z2 = 0;
        GeoToUTMInZone(eUTMPackedDMS, packed(d, m, sc), packed(ld, lm, ls), &e3, &n3, &z3, false);
        GeoToUTMInZone(eUTMDegrees, degrees(d, m, sc), degrees(ld, lm, ls), &e2, &n2, &z2, false);
        const bool same = z3 == z2 && std::fabs(e3 - e2) < 1e-6 && std::fabs(n3 - n2) < 1e-6;
        hit += same ? 0 : 1;
        EXPECT_TRUE(same) << d << " " << m << " " << sc << " / " << ld << " " << lm << " " << ls;
    }
    EXPECT_EQ(hit, 0);
}

TEST(UTM, BandLetters)
{
    // A band includes its southern edge: 8 is already "P" and -72 already "D", while -72.1 is
    // still "C". Latitudes below -80 give "A", those from 84 up give "Z", and NaN falls to "A".
    struct Case { double lat; const char* letter; };
    constexpr Case kCases[] = {
        {-0.5, "M"}, {-8.5, "L"}, {-80, "C"}, {-82, "A"}, {-95, "A"}, {0, "N"}, {7.9, "N"},
        {8, "P"}, {37.5, "S"}, {71.9, "W"}, {72, "X"}, {83.9, "X"}, {84, "Z"}, {90, "Z"},
        {-72.1, "C"}, {-72, "D"}, {-8, "M"}, {-32, "J"}, {kNaN, "A"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.lat);
        EXPECT_STREQ(GetUTMBandLetter(c.lat).c_str(), c.letter);
    }
    EXPECT_EQ(SignOf(2), 1);
    EXPECT_EQ(SignOf(-0.1), -1);
    EXPECT_EQ(SignOf(0), 0);
    EXPECT_EQ(SignOf(kNaN), 0);
}

TEST(UTM, ZeroNorthingIsTheEquator)
{
    double lon = 1, lat = 1;
    UTMToGeo(31, 500000, 0, &lon, &lat);
    EXPECT_EQ(lat, 0);
    // Negative zero compares equal to 0, so the sign needs a check of its own.
    EXPECT_TRUE(std::signbit(lat));
    EXPECT_EQ(lon, 3);
}

// Forward against GeographicLib's exact UTM and PROJ's tmerc, inverse back to
// the point. Within 3.5 degrees of the central meridian the series hold 0.1
// mm; their truncation error grows with the distance from it.
TEST(UTM, MatchesGeographicLibAndProj)
{
    const auto& tm = GeographicLib::TransverseMercator::UTM();
    std::mt19937_64 rng(140);
    // Truncating a draw from 1 to 60.999 gives zones 1 to 60.
    std::uniform_real_distribution<double> latD(-80, 84), zoneD(1, 60.999), offD(-3.5, 3.5);
    // maxOff is the largest distance from the central meridian in degrees, tol the allowed error
    // in metres.
    struct Band { const char* label; double maxOff, tol; };
    const Band bands[] = {{"3.5 degrees", 3.5, 1e-4}, {"9 degrees", 9, 2e-2}};
    for (const Band& band : bands) {
        SCOPED_TRACE(band.label);
        std::uniform_real_distribution<double> off(-band.maxOff, band.maxOff);
        double worstGL = 0, worstProj = 0, worstBack = 0;
        for (int i = 0; i < 10000; ++i) {
            const int zone = static_cast<int>(zoneD(rng));
            const double cm = 6.0 * zone - 183;
            const double lat = latD(rng);
            const double lon = cm + off(rng);
            double e = 0, n = 0;
            int z = zone;
            // The zone is forced because offsets beyond 3 degrees fall into a neighbouring zone,
            // which automatic choice would take instead.
            ASSERT_TRUE(GeoToUTMInZone(eUTMDegrees, lon, lat, &e, &n, &z, true));
            double x, y, gamma, k;
            tm.Forward(cm, lat, lon, x, y, gamma, k);
            worstGL = std::max({worstGL, std::fabs(e - (x + 500000)), std::fabs(n - y)});
            // Each comparison with PROJ builds a context and a projection, so just the first 1000
            // points of a band get one.
            if (i < 1000) {
                ProjZone proj(zone);
                ASSERT_TRUE(proj.ok());
                double pe, pn;
                proj.Forward(lon, lat, &pe, &pn);
                worstProj = std::max({worstProj, std::fabs(e - pe), std::fabs(n - pn)});
            }
            // The inverse is measured in the narrow band alone; for the wide one the reported
            // worst_back stays 0.
            if (band.maxOff <= 3.5) {
                double lonBack, latBack;
                UTMToGeo(zone, e, n, &lonBack, &latBack);
                worstBack = std::max({worstBack, std::fabs(lonBack - lon), std::fabs(latBack - lat)});
            }
        }
        EXPECT_LT(worstGL, band.tol);
        EXPECT_LT(worstProj, band.tol);
        if (band.maxOff <= 3.5) EXPECT_LT(worstBack, 1e-9);
        RecordProperty(std::string("worst_geographiclib_m ") + band.label, std::to_string(worstGL));
        RecordProperty(std::string("worst_proj_m ") + band.label, std::to_string(worstProj));
        RecordProperty(std::string("worst_back_deg ") + band.label, std::to_string(worstBack));
        std::printf("%s: GeographicLib %.3g m, PROJ %.3g m, back %.3g deg\n", band.label, worstGL,
                    worstProj, worstBack);
    }
}

TEST(UTM, NaNEndsCleanly)
{
    double e, n, lon, lat;
    int zone = 0;
    // NaN input still counts as success, forward and back. The zone text then reads "00", whereas
    // GeoToUTM reports zone 1.
    EXPECT_TRUE(GeoToUTM(eUTMDegrees, kNaN, 10, &e, &n, &zone));
    EXPECT_TRUE(GeoToUTM(eUTMDegrees, 10, kNaN, &e, &n, &zone));
    EXPECT_TRUE(GeoToUTMInZone(eUTMPackedDMS, kNaN, kNaN, &e, &n, &zone, false));
    EXPECT_TRUE(UTMToGeo(31, kNaN, 1000, &lon, &lat));
    EXPECT_TRUE(UTMToGeo(31, 500000, kNaN, &lon, &lat));
    EXPECT_STREQ(GetUTMZoneText(kNaN).c_str(), "00");
}

}  // namespace
}  // namespace Veltrane::QOV::CC
