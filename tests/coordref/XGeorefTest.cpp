/*
 * Pins the GEOREF writer and reader on fixed texts, then compares them with GeographicLib and
 * feeds the reader random input. The writer takes longitude before latitude and truncates to a
 * cell; the reader returns latitude first and gives that cell's south-west corner. Both refuse
 * through their return value, and the fixed cases also pin what a refused call leaves in its
 * outputs.
 */
#include "coordref/XGeoref.h"

#include <GeographicLib/Georef.hpp>
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <random>
#include <string>

namespace Veltrane::QOV::CC {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(GEOREF, Writing)
{
    // Digits are cut, not rounded: 12.3456 has 20.736 minutes, written as 20, 207 or 2073 for 4, 6
    // or 8 digits in all.
    struct Case { double lon, lat; int precision; const char* text; };
    constexpr Case kCases[] = {
        {127.0, 37.5, 4, "WJHH0030"},       {127.0, 37.5, 6, "WJHH000300"},
        {127.0, 37.5, 8, "WJHH00003000"},   {-180, -90, 4, "AAAA0000"},
        {12.3456, -45.6789, 4, "NCNQ2019"}, {12.3456, -45.6789, 6, "NCNQ207192"},
        {12.3456, -45.6789, 8, "NCNQ20731926"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        int precision = c.precision;
        XString text;
        ASSERT_TRUE(GeoToGEOREF(&precision, c.lon, c.lat, &text));
        EXPECT_STREQ(text.c_str(), c.text);
        EXPECT_EQ(precision, c.precision);
    }
    // The precision is also an output: an odd 5 comes back as 4, the count really written.
    int precision = 5;
    XString text("keep");
    ASSERT_TRUE(GeoToGEOREF(&precision, 127.0, 37.5, &text));
    EXPECT_EQ(precision, 4);
    EXPECT_STREQ(text.c_str(), "WJHH0030");
    text = "keep";
    // The ranges are half open: -180 and -90 are written above as AAAA0000, while 180 and 90 are
    // refused.
    const double refused[][2] = {{180, 0}, {0, 90}, {-180.1, 0}, {0, -90.1}, {kNaN, 0}, {0, kNaN}};
    for (const auto& r : refused) {
        precision = 4;
        EXPECT_FALSE(GeoToGEOREF(&precision, r[0], r[1], &text));
        EXPECT_STREQ(text.c_str(), "keep");
    }
}

TEST(GEOREF, Reading)
{
    const char* const kGood[] = {"WJHH0030", "WJHH000300", "WJHH00003000", "wjhh0030"};
    std::setlocale(LC_ALL, "tr_TR.UTF-8");  // ASCII case folding, not the locale's
    for (const char* text : kGood) {
        SCOPED_TRACE(text);
        double lat = 0, lon = 0;
        ASSERT_TRUE(GEOREFToGeo(&lat, XString(text), &lon));
        EXPECT_NEAR(lat, 37.5, 1e-12);
        EXPECT_NEAR(lon, 127.0, 1e-12);
    }
    std::setlocale(LC_ALL, "C");
    // The less obvious ones: Z as a degree letter is past Q, which stands for 14, and N as the
    // latitude letter is past M, whose 15 degrees end at the pole.
    const char* const kBad[] = {"WJHH003", "WJHHA030", "IJHH0030", "WJHZ0030", "ZNAA0000",
                                "WJHH", "", "WJHH0030000000", "WJH\xC9" "0030", "WJHH00 0"};
    for (const char* text : kBad) {
        SCOPED_TRACE(text);
        double lat = 7, lon = 7;
        EXPECT_FALSE(GEOREFToGeo(&lat, XString(text), &lon));
        EXPECT_EQ(lat, 7);
        EXPECT_EQ(lon, 7);
    }
    double lat = 0, lon = 0;
    // Z and Q give 345 + 14 degrees, and 60 minutes make it 360, so longitude 180. The call
    // refuses that, but unlike the texts above it has stored the values.
    EXPECT_FALSE(GEOREFToGeo(&lat, XString("ZMQQ6060"), &lon));
    EXPECT_EQ(lat, 90);
    EXPECT_EQ(lon, 180);
}

// Against GeographicLib's Georef: our 4, 6 and 8 digits are its precisions
// 2, 3 and 4; both truncate. Reading gives its south-west corner.
TEST(GEOREF, MatchesGeographicLib)
{
    std::mt19937_64 rng(142);
    std::uniform_real_distribution<double> lonD(-180, 180), latD(-90, 90);
    int compared = 0;
    for (int i = 0; i < 10000; ++i) {
        const double lon = lonD(rng), lat = latD(rng);
        for (int digits : {4, 6, 8}) {
            const int peerPrec = digits / 2;
            // Away from digit boundaries, where the two roundings of the minutes may differ.
            const double scale = 60 * std::pow(10, peerPrec - 2);
            // Position in cells of the last digit: 12.3456 at 4 digits gives 11540.736, well
            // inside a cell.
            const double fx = (lon + 180) * scale, fy = (lat + 90) * scale;
            if (fx - std::floor(fx) < 1e-6 || fx - std::floor(fx) > 1 - 1e-6 ||
                fy - std::floor(fy) < 1e-6 || fy - std::floor(fy) > 1 - 1e-6)
                continue;
            int precision = digits;
            XString text;
            ASSERT_TRUE(GeoToGEOREF(&precision, lon, lat, &text));
            std::string peer;
            GeographicLib::Georef::Forward(lat, lon, peerPrec, peer);
            EXPECT_EQ(std::string(text.c_str()), peer);
            double rlat, rlon, plat, plon;
            int pprec;
            ASSERT_TRUE(GEOREFToGeo(&rlat, text, &rlon));
            GeographicLib::Georef::Reverse(peer, plat, plon, pprec, false);
            EXPECT_NEAR(rlat, plat, 1e-9);
            EXPECT_NEAR(rlon, plon, 1e-9);
            ++compared;
        }
    }
    // Out of 30000 tries, so the skipping near cell edges cannot quietly empty the comparison.
    EXPECT_GT(compared, 29000);
}

TEST(GEOREF, RandomTextsEndCleanly)
{
    std::mt19937_64 rng(5);
    std::uniform_int_distribution<int> byte(0, 255), len(0, 14);
    // Odd rounds use raw bytes; even rounds use valid GEOREF characters, which get deeper into the
    // reader.
    for (int i = 0; i < 20000; ++i) {
        std::string s(len(rng), ' ');
        for (char& c : s)
            c = (i % 2) ? static_cast<char>(byte(rng)) : "ABCDEFGHJKLMNPQRSTUVWXYZ0123456789"[byte(rng) % 34];
        double lat = 0, lon = 0;
        if (GEOREFToGeo(&lat, XString(s.data(), static_cast<int>(s.size())), &lon)) {
            EXPECT_GE(lon, -180);
            EXPECT_LT(lat, 90);
        }
    }
}

}  // namespace
}  // namespace Veltrane::QOV::CC
