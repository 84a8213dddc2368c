/*
 * Checks the MGRS writers, the reader and their helpers on fixed texts, at band and zone limits,
 * against GeographicLib and on random bytes. A point goes from degrees to UTM and then to a
 * 15-character text: zone, band, column, row and five digits each of easting and northing. There
 * are two writers: one works from UTM alone, the other also takes the latitude, in radians, for
 * the band letter. Southern northings are negative throughout, without the 10,000,000 m that
 * GeographicLib adds. The ellipsoid code is state kept between calls, so a test that changes it
 * has to put it back.
 */
#include "coordref/XMGRS.h"

#include "coordref/XUTM.h"

#include <GeographicLib/MGRS.hpp>
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace Veltrane::QOV::CC {
namespace {

constexpr double kDeg = 0.017453292519943295;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Both writers for a geographic point in the zone rule's zone.
void BothWriters(double lon, double lat, XString* first, XString* second)
{
    // The first writer gets no latitude, so it has to find the band from the zone, easting and
    // northing. The second is given it in radians, hence kDeg.
    double e, n;
    int zone;
    GeoToUTM(eUTMDegrees, lon, lat, &e, &n, &zone);
    ASSERT_TRUE(UTMToMGRS(zone, e, n, first));
    ASSERT_TRUE(UTMToMGRSWithLatitude(second, lat * kDeg, e, n, zone));
}

TEST(MGRS, KnownTexts)
{
    XString first, second;
    BothWriters(127.0, 37.5, &first, &second);
    EXPECT_EQ(first.GetLength(), 15);
    EXPECT_STREQ(first.c_str(), second.c_str());
    EXPECT_EQ(std::string(first.c_str()).substr(0, 5), "52SCG");
    double e, n, ge, gn;
    int zone, gz, error = -1;
    GeoToUTM(eUTMDegrees, 127.0, 37.5, &ge, &gn, &gz);
    ASSERT_TRUE(MGRSToUTM(first, &e, &n, &zone, &error));
    EXPECT_EQ(error, 0);
    EXPECT_EQ(zone, 52);
    // The text holds whole metres, so the reader returns the rounded position. Rounding and
    // truncation agree for this point because both fractions are below a half.
    EXPECT_EQ(e, RoundMGRS(ge));
    EXPECT_EQ(n, RoundMGRS(gn));
    EXPECT_EQ(e, std::trunc(ge));
    EXPECT_EQ(n, std::trunc(gn));

    BothWriters(3.0, -33.9, &first, &second);
    EXPECT_STREQ(first.c_str(), second.c_str());
    EXPECT_EQ(std::string(first.c_str()).substr(0, 5), "31HEC");
    EXPECT_EQ(std::string(first.c_str()).substr(5, 5), "00000");
    GeoToUTM(eUTMDegrees, 3.0, -33.9, &ge, &gn, &gz);
    ASSERT_TRUE(MGRSToUTM(first, &e, &n, &zone, &error));
    EXPECT_EQ(zone, 31);
    EXPECT_EQ(e, 500000);
    // The reader counts from the equator, so a southern northing comes back negative, without the
    // 10,000,000 m offset.
    EXPECT_LT(n, 0);
    EXPECT_EQ(n, std::round(gn));

    BothWriters(0.5, 60, &first, &second);
    EXPECT_STREQ(first.c_str(), "31VCG6057854046");
    EXPECT_STREQ(second.c_str(), "31VCG6057854046");

    // Band V of zone 31 on its central meridian: the easting drops to 499,999.
    BothWriters(3.0, 60, &first, &second);
    EXPECT_STREQ(first.c_str(), "31VDG9999951411");
    EXPECT_STREQ(second.c_str(), "31VDG9999951411");
    // One metre less keeps the point in column D, which covers 400,000 to 499,999 m; 500,000 would
    // begin column E. Reading therefore gives the lowered easting, not the original.
    ASSERT_TRUE(MGRSToUTM(first, &e, &n, &zone, &error));
    EXPECT_EQ(e, 499999);
}

TEST(MGRS, JustSouthOfTheEquator)
{
    struct Case { const char* label; double northing; const char* first; const char* second; };
    // With the offset, -0.4 is 9,999,999.6 and rounds to 10,000,000, the start of a new row cycle.
    // The first writer holds it at 9,999,999, row V; the second lets it wrap to row A with zero
    // digits but keeps band M. At -0.6 the sum rounds to 9,999,999 and both agree.
    constexpr Case kCases[] = {
        {"0.4 m south", -0.4, "31MEV0000099999", "31MEA0000000000"},
        {"0.6 m south", -0.6, "31MEV0000099999", "31MEV0000099999"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        double lon, lat;
        UTMToGeo(31, 500000, c.northing, &lon, &lat);
        XString first, second;
        ASSERT_TRUE(UTMToMGRS(31, 500000, c.northing, &first));
        ASSERT_TRUE(UTMToMGRSWithLatitude(&second, lat * kDeg, 500000, c.northing, 31));
        EXPECT_STREQ(first.c_str(), c.first);
        EXPECT_STREQ(second.c_str(), c.second);
    }
    char buffer[kMGRSBufferSize];
    // The string form returns 0 for success, the opposite sense of the bool writers, and takes the
    // latitude right after the zone.
    EXPECT_EQ(UTMToMGRSString(31, 0.5 * kDeg, 500000, 55555.4, buffer), 0);
    EXPECT_STREQ(buffer, "31NEA0000055555");
}

TEST(MGRS, ReaderLength)
{
    double e, n;
    int zone, error;
    // The reader accepts a character beyond the fifteenth, but a text that is one short is
    // refused.
    EXPECT_TRUE(MGRSToUTM(XString("31VCG6057854046X"), &e, &n, &zone, &error));
    EXPECT_EQ(error, 0);
    EXPECT_FALSE(MGRSToUTM(XString("31VCG605785404"), &e, &n, &zone, &error));
    EXPECT_EQ(error, 1);
    EXPECT_EQ(e, 0);
    EXPECT_EQ(n, 0);
    // Lower case reads the same, whatever the locale.
    std::setlocale(LC_ALL, "tr_TR.UTF-8");
    double e2, n2;
    EXPECT_TRUE(MGRSToUTM(XString("31vcg6057854046"), &e2, &n2, &zone, &error));
    std::setlocale(LC_ALL, "C");
    MGRSToUTM(XString("31VCG6057854046"), &e, &n, &zone, &error);
    EXPECT_EQ(e, e2);
    EXPECT_EQ(n, n2);
}

TEST(MGRS, ReaderRefusesBadCharacters)
{
    const char* const kBad[] = {
        "00VCG6057854046",  // zone 0
        "61VCG6057854046",  // zone 61
        "3AVCG6057854046",  // zone not two digits
        " 1VCG6057854046",
        "31ICG6057854046",  // band I
        "31OCG6057854046",  // band O
        "31YCG6057854046",  // band beyond X
        "31BCG6057854046",  // band below C
        "31VJG6057854046",  // column of another set
        "31VCW6057854046",  // row beyond V
        "31VCI6057854046",  // row I
        "31VCO6057854046",  // row O
        "31VCG60578540A6",  // letter among the digits
        "31VCG 057854046",
        "32XMG6057854046",  // band X in zone 32
        "34XDG6057854046",
        "36XDG6057854046",
    };
    for (const char* text : kBad) {
        SCOPED_TRACE(text);
        double e = 7, n = 7;
        // Every output starts with a value the refusal has to overwrite, so an output left alone
        // would show.
        int zone = 7, error = 0;
        EXPECT_FALSE(MGRSToUTM(XString(text), &e, &n, &zone, &error));
        EXPECT_EQ(error, 1);
        EXPECT_EQ(e, 0);
        EXPECT_EQ(n, 0);
        EXPECT_EQ(zone, 0);
        double lon = 7, lat = 7;
        // MGRSToGeo behaves differently from MGRSToUTM on refusal: it leaves the longitude as it
        // was instead of setting it to zero.
        EXPECT_FALSE(MGRSToGeo(XString(text), &lon, &lat));
        EXPECT_EQ(lon, 7);
    }
}

TEST(MGRS, WritersRefuse)
{
    XString text("keep");
    double e, n;
    int zone;
    // Band X in zone 32 from the zone rule: the writer refuses it.
    GeoToUTM(eUTMDegrees, 10, 80, &e, &n, &zone);
    // The plain rule puts longitude 10 in zone 32 at every latitude, but band X has no zone 32
    // there: 33X spans 9 to 21 degrees.
    EXPECT_EQ(zone, 32);
    EXPECT_FALSE(UTMToMGRS(zone, e, n, &text));
    EXPECT_FALSE(UTMToMGRSWithLatitude(&text, 80 * kDeg, e, n, zone));
    EXPECT_STREQ(text.c_str(), "keep");
    // GeoToMGRS takes the Svalbard zone, and the text reads back.
    ASSERT_TRUE(GeoToMGRS(10, 80, &text));
    EXPECT_EQ(std::string(text.c_str()).substr(0, 3), "33X");
    double lon, lat;
    ASSERT_TRUE(MGRSToGeo(text, &lon, &lat));
    EXPECT_NEAR(lon, 10, 1e-3);
    EXPECT_NEAR(lat, 80, 1e-3);
    // The successful write above replaced the text, so the marker is set again for the refusals
    // that follow.
    text = "keep";
    // Eastings outside the eight columns.
    EXPECT_FALSE(UTMToMGRS(31, 99999.4, 5000000, &text));
    // The check comes after rounding: 899999.6 becomes 900,000, one metre past the last column,
    // just as 99999.4 becomes 99,999, one metre before the first.
    EXPECT_FALSE(UTMToMGRS(31, 899999.6, 5000000, &text));
    EXPECT_FALSE(UTMToMGRSWithLatitude(&text, 45 * kDeg, 99999.4, 5000000, 31));
    EXPECT_FALSE(UTMToMGRSWithLatitude(&text, 45 * kDeg, 900000, 5000000, 31));
    char buffer[kMGRSBufferSize] = "untouched";
    // Here refusal is the return value 1, and the buffer must stay untouched.
    EXPECT_EQ(UTMToMGRSString(31, 45 * kDeg, 950000, 5000000, buffer), 1);
    EXPECT_STREQ(buffer, "untouched");
    // Polar latitudes have no band letter.
    EXPECT_FALSE(GeoToMGRS(0, -80.5, &text));
    EXPECT_FALSE(GeoToMGRS(0, 84.5, &text));
    EXPECT_FALSE(GeoToMGRS(0, kNaN, &text));
    EXPECT_FALSE(GeoToMGRS(kNaN, 10, &text));
    EXPECT_FALSE(UTMToMGRS(0, 500000, 10, &text));
    EXPECT_FALSE(UTMToMGRS(61, 500000, 10, &text));
    EXPECT_FALSE(UTMToMGRS(31, kNaN, 10, &text));
    EXPECT_FALSE(UTMToMGRSWithLatitude(&text, kNaN, 500000, 10, 31));
    EXPECT_FALSE(UTMToMGRSWithLatitude(&text, 0.1, kNaN, 10, 31));
    EXPECT_STREQ(text.c_str(), "keep");
}

TEST(MGRS, Helpers)
{
    struct Rounding { double in; int32_t out; };
    // Positive halves go to the even neighbour, so 0.5 gives 0 and 1.5 gives 2. Negative values
    // are not a mirror image: -2.6 gives -2. NaN gives 0, and values too large stop at the 32-bit
    // maximum.
    constexpr Rounding kRound[] = {{0.5, 0}, {1.5, 2}, {2.5, 2}, {2.6, 3}, {-2.5, -2}, {-2.6, -2},
                                   {kNaN, 0}, {1e20, 2147483647}};
    for (const Rounding& r : kRound) {
        SCOPED_TRACE(r.in);
        EXPECT_EQ(RoundMGRS(r.in), r.out);
    }
    char first, last, letter = 0;
    double offset;
    // The offset is the northing of row A within the 2,000,000 m cycle. In zone 52 that is
    // 1,500,000, so row G, six rows on, is 2,100,000, or 100,000 after the wrap, as in the text
    // 52SCG above.
    GetMGRSGridValues(52, &first, &last, &offset);
    EXPECT_EQ(first, 'A');
    EXPECT_EQ(last, 'H');
    EXPECT_EQ(offset, 1500000);
    GetMGRSGridValues(5, &first, &last, &offset);
    EXPECT_EQ(first, 'J');
    EXPECT_EQ(last, 'R');
    EXPECT_EQ(offset, 0);
    // This code shifts the row letters by ten rows: zone 5 goes from 0 to 1,000,000, and zone 6
    // from 1,500,000 to 500,000.
    SetMGRSEllipsoidCode("CC");
    GetMGRSGridValues(5, &first, &last, &offset);
    EXPECT_EQ(offset, 1000000);
    GetMGRSGridValues(6, &first, &last, &offset);
    EXPECT_EQ(first, 'S');
    EXPECT_EQ(offset, 500000);
    int error = 1;
    // The code is still CC here, yet the offset is 1,500,000: unlike GetMGRSGridValues, this
    // function does not follow it.
    GetMGRSGridSet(6, &first, &last, &offset, &error);
    EXPECT_EQ(offset, 1500000);
    EXPECT_EQ(error, 0);
    // Later tests in the same process expect the usual row letters, so the code has to be
    // restored.
    SetMGRSEllipsoidCode("WE");
    EXPECT_STREQ(GetMGRSEllipsoidCode(), "WE");

    struct Latitude { double deg; int result; char letter; };
    // A band includes its southern limit, so 0 is N and 72 is X. The outer bands reach half a
    // degree further than 80 south and 84 north, with the half degree itself refused; the letter
    // then stays 0.
    constexpr Latitude kLat[] = {{0, 0, 'N'}, {-0.1, 0, 'M'}, {-80.4, 0, 'C'}, {-80.5, 1, 0},
                                 {71.9, 0, 'W'}, {72, 0, 'X'}, {84.4, 0, 'X'}, {84.5, 1, 0}};
    for (const Latitude& c : kLat) {
        SCOPED_TRACE(c.deg);
        letter = 0;
        EXPECT_EQ(GetMGRSLatitudeLetter(c.deg * kDeg, &letter), c.result);
        EXPECT_EQ(letter, c.letter);
    }

    struct Box { double deg; char band; int zone; double south, north, east, west; };
    // Edges are listed north before east and east before west, the order of the call's outputs.
    // The boxes follow the irregular zones: 31V is only 3 degrees wide and 32V is 9, while 33X is
    // 12 and 37X is 9.
    constexpr Box kBox[] = {
        {0, 'N', 31, 0, 8, 6, 0},       {-0.1, 'M', 31, -8, 0, 6, 0},  {60, 'V', 31, 56, 64, 3, 0},
        {60, 'V', 32, 56, 64, 12, 3},   {75, 'X', 33, 72, 84, 21, 9},  {-79, 'C', 1, -80, -72, -174, -180},
        {83, 'X', 37, 72, 84, 42, 33},
    };
    for (const Box& c : kBox) {
        SCOPED_TRACE(c.deg);
        char band = 0;
        double s, n, e, w;
        GetMGRSBandBox(c.deg * kDeg, &band, c.zone, &s, &n, &e, &w);
        EXPECT_EQ(band, c.band);
        EXPECT_NEAR(s / kDeg, c.south, 1e-9);
        EXPECT_NEAR(n / kDeg, c.north, 1e-9);
        EXPECT_NEAR(e / kDeg, c.east, 1e-9);
        EXPECT_NEAR(w / kDeg, c.west, 1e-9);
    }
    char buffer[kMGRSBufferSize];
    const char letters[3] = {'N', 'A', 'B'};
    // Zone 0 is written as two blanks. The digits are cut, not rounded: 123456.7 loses its 100 km
    // part and becomes 23456, and 99999.7 stays 99999 rather than overflowing to six digits.
    MakeMGRSString(buffer, 0, letters, 123456.7, 99999.7);
    EXPECT_STREQ(buffer, "  NAB2345699999");
    MakeMGRSString(buffer, 7, letters, 100000, 0);
    EXPECT_STREQ(buffer, "07NAB0000000000");
}

bool NearBandEdge(double lat)
{
    // Bands start at -80 and repeat every 8 degrees: -0.00005 gives 79.99995, remainder 7.99995,
    // so it counts as near the equator. Band X is 12 degrees high, hence the separate test at 84.
    const double r = std::fmod(lat + 80, 8);
    return r < 1e-4 || r > 8 - 1e-4 || std::fabs(lat - 84) < 1e-4;
}

// Against GeographicLib's MGRS at precision 5 in the same zone with the
// easting and northing rounded the first writer's way; reading gives the
// square corner GeographicLib's Reverse gives.
TEST(MGRS, MatchesGeographicLib)
{
    std::mt19937_64 rng(141);
    std::uniform_real_distribution<double> lonD(-180, 180), latD(-80, 84);
    int compared = 0, refusedByPeer = 0;
    for (int i = 0; i < 10000; ++i) {
        const double lon = lonD(rng), lat = latD(rng);
        if (NearBandEdge(lat)) continue;
        XString text;
        ASSERT_TRUE(GeoToMGRS(lon, lat, &text)) << lon << " " << lat;
        ASSERT_EQ(text.GetLength(), 15);
        // The zone is taken from the text because GeoToMGRS may choose a Svalbard zone that the
        // plain rule would not; the projection below must use the same one.
        const int zone = std::stoi(std::string(text.c_str(), 2));
        double e, n;
        int z = zone;
        GeoToUTMInZone(eUTMDegrees, lon, lat, &e, &n, &z, true);
        const bool north = n > 0;
        // GeographicLib wants southern northings with the 10,000,000 m offset, and adding it
        // before rounding keeps the value positive, where RoundMGRS rounds as the writer does.
        const double x = RoundMGRS(e), y = RoundMGRS(north ? n : n + 10000000);
        // These are the two cases where the first writer lowers a value by a metre: a southern
        // point that rounds up to the equator, and the central meridian of zone 31, where it
        // matters in band V.
        if (y >= 10000000 || (zone == 31 && x == 500000)) continue;
        std::string peer;
        try {
            // GeographicLib truncates, so a quarter metre above the rounded value keeps it inside
            // the intended square despite small floating-point errors.
            GeographicLib::MGRS::Forward(zone, north, x + 0.25, y + 0.25, 5, peer);
        } catch (const std::exception&) {
            // Points GeographicLib rejects are only counted here, but the lower bound on compared
            // below limits how many there can be.
            ++refusedByPeer;
            continue;
        }
        ++compared;
        EXPECT_EQ(std::string(text.c_str()), peer) << lon << " " << lat;

        // The second writer agrees away from halves.
        XString second;
        ASSERT_TRUE(UTMToMGRSWithLatitude(&second, lat * kDeg, e, n, zone));
        EXPECT_STREQ(second.c_str(), text.c_str());

        double re, rn;
        int rz, error;
        ASSERT_TRUE(MGRSToUTM(text, &re, &rn, &rz, &error));
        int pz, pprec;
        bool pnorth;
        double px, py;
        GeographicLib::MGRS::Reverse(peer, pz, pnorth, px, py, pprec, false);
        EXPECT_EQ(rz, pz);
        EXPECT_EQ(re, px);
        EXPECT_EQ(pnorth ? rn : rn + 10000000, py) << text.c_str();
        double glon, glat;
        ASSERT_TRUE(MGRSToGeo(text, &glon, &glat));
        // About 2.2 m of latitude, which leaves room for the part of a metre lost to rounding.
        EXPECT_NEAR(glat, lat, 2e-5);
    }
    EXPECT_GT(compared, 9900);
    RecordProperty("refused_by_geographiclib", std::to_string(refusedByPeer));
}

// South of the equator a band's southern limit bends poleward toward the
// zone edges; the reader took its 2,000 km row cycle from the central
// meridian, so squares just above the limit at the edges read 2,000 km
// north (31ECJ5818299982 read back at -46 degrees instead of -64).
TEST(MGRS, EveryWrittenTextReadsBackAtBandLimitsAndZoneEdges)
{
    struct Case { const char* label; double lon, lat; };
    // Band E starts at -64, so these two lie about 220 m above its limit, a tenth of a degree
    // inside the edges of zone 31, where the limit bends furthest from its northing on the central
    // meridian.
    constexpr Case kCases[] = {
        {"band E, west edge of 31", 0.1, -63.998},
        {"band E, east edge of 31", 5.9, -63.998},
        {"band C below -80", -137.7291622, -80.29210598},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        XString text;
        ASSERT_TRUE(GeoToMGRS(c.lon, c.lat, &text));
        double lon, lat;
        ASSERT_TRUE(MGRSToGeo(text, &lon, &lat)) << text.c_str();
        EXPECT_NEAR(lat, c.lat, 2e-5) << text.c_str();
        // The longitude needs more room than the latitude: at 80.3 degrees south one metre is
        // already about 5.3e-5 degrees.
        EXPECT_NEAR(lon, c.lon, 1e-4) << text.c_str();
    }

    // A zone edge in degrees stays in the zone the rule gives it.
    XString edge;
    ASSERT_TRUE(GeoToMGRS(-156, 47.17, &edge));
    EXPECT_EQ(std::string(edge.c_str(), 3), "05T");

    // Every band's southern limit (band C also at the writer's -80.5) at
    // both edges and the centre of every zone; GeographicLib reads the same
    // texts to the same square.
    std::vector<double> limits = {-80.4999};
    for (int south = -80; south <= 72; south += 8) limits.push_back(south);
    int compared = 0;
    for (const double limit : limits) {
        for (int zone = 1; zone <= 60; ++zone) {
            const double centre = 6.0 * zone - 183;
            // The offsets stop 0.0001 degrees short of the edges, so a point never falls on the
            // line shared by two zones.
            for (const double offset : {-2.9999, 0.0, 2.9999}) {
                const double lon = centre + offset, lat = limit + 1e-6;
                SCOPED_TRACE(testing::Message() << "lon " << lon << " lat " << lat);
                XString text;
                ASSERT_TRUE(GeoToMGRS(lon, lat, &text));
                double e, n, re, rn;
                int rz, error;
                ASSERT_TRUE(MGRSToUTM(text, &re, &rn, &rz, &error)) << text.c_str();
                // Band X east of 0 is written in the four Svalbard zones.
                if (text.c_str()[2] != 'X') EXPECT_EQ(rz, zone);
                // The position is projected again in the zone that was read, not the loop's zone,
                // because in band X the two can differ.
                int z = rz;
                GeoToUTMInZone(eUTMDegrees, lon, lat, &e, &n, &z, true);
                // A whole metre is allowed: rounding accounts for half of one, and on the central
                // meridian of 31V the writer takes off a full metre.
                EXPECT_NEAR(re, e, 1.0) << text.c_str();
                EXPECT_NEAR(rn, n, 1.0) << text.c_str();
                int pz, pprec;
                bool pnorth;
                double px, py;
                try {
                    GeographicLib::MGRS::Reverse(text.c_str(), pz, pnorth, px, py, pprec, false);
                } catch (const std::exception& ex) {
                    ADD_FAILURE() << text.c_str() << ": " << ex.what();
                    continue;
                }
                ++compared;
                // Both readers start from the same text here, so zone and corner must match
                // exactly, with no tolerance for rounding.
                EXPECT_EQ(pz, rz);
                EXPECT_EQ(px, re);
                EXPECT_EQ(pnorth ? rn : rn + 10000000, py) << text.c_str();
            }
        }
    }
    // The loops make 21 * 60 * 3 = 3780 texts.
    EXPECT_GT(compared, 3400);
}

// Random bytes: refused or a text that reads, never a crash.
TEST(MGRS, RandomTextsEndCleanly)
{
    std::mt19937_64 rng(9);
    std::uniform_int_distribution<int> byte(0, 255), len(0, 20);
    const char alphabet[] = "0123456789ABCDEFGHJKLMNPQRSTUVWXYZIO";
    for (int i = 0; i < 20000; ++i) {
        std::string s(len(rng), ' ');
        for (char& c : s)
            c = (i % 2) ? static_cast<char>(byte(rng)) : alphabet[byte(rng) % (sizeof alphabet - 1)];
        double e, n;
        int zone, error;
        const bool ok = MGRSToUTM(XString(s.data(), static_cast<int>(s.size())), &e, &n, &zone, &error);
        // The return value and the error output must tell the same story for any input, short,
        // long or unreadable.
        EXPECT_EQ(ok, error == 0);
        if (ok) {
            EXPECT_GE(zone, 1);
            EXPECT_LE(zone, 60);
        }
    }
}

}  // namespace
}  // namespace Veltrane::QOV::CC
