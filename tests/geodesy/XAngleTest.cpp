/*
 * Pins down the XAngle type, which holds its value in radians in the public member rad, and the
 * free Xfn functions that convert between decimal degrees, separate degree, minute and second
 * parts and a packed decimal form. Larger input sets are tables run by a loop, with SCOPED_TRACE
 * naming the failing row. EXPECT_EQ on doubles demands the exact value, while EXPECT_NEAR leaves
 * room for rounding. The tests share nothing but the process locale, which one of them changes and
 * then sets to "C".
 */
#include "geodesy/XAngle.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <string>

namespace Veltrane::QOV {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(XAngle, UnitConversions)
{
    EXPECT_EQ(XAngle(0.5).deg(), 28.64788975654116);
    EXPECT_EQ(XAngle::FromDegree(180).rad, kPi);
    EXPECT_EQ(XAngle::FromRadian(-2.5).rad, -2.5);
    EXPECT_EQ(XAngle().rad, 0.0);

    XAngle a;
    a.deg(90.0);
    EXPECT_EQ(a.rad, 90.0 * 0.017453292519943295);
    // The minus on the degrees covers the whole angle: -(37 + 30/60) = -37.5, not -37 + 0.5 =
    // -36.5.
    EXPECT_EQ(XAngle::FromDms(-37, 30, 0).rad, -37.5 * 0.017453292519943295);
}

TEST(XAngle, Arithmetic)
{
    EXPECT_EQ((-XAngle(1.25)).rad, -1.25);
    EXPECT_EQ((XAngle(1.0) + XAngle(0.5)).rad, 1.5);
    EXPECT_EQ(XAngle::Abs(XAngle(-3.0)).rad, 3.0);
    // EXPECT_EQ cannot tell 0.0 from -0.0, so the sign bit is read directly. An Abs that negates
    // only values below zero would let -0.0 through.
    EXPECT_FALSE(std::signbit(XAngle::Abs(XAngle(-0.0)).rad));
}

TEST(XAngle, ComparisonsAreExact)
{
    const double one = 1.0;
    // The neighbouring double above 1.0. A comparison with a tolerance would call the two equal
    // and fail this row.
    const double next = std::nextafter(one, 2.0);
    struct Case {
        const char* label;
        double a, b;
        bool equal, less;
    };
    const Case cases[] = {
        {"same value", 1.0, 1.0, true, false},
        {"last bit differs", one, next, false, true},
        {"zero and minus zero", 0.0, -0.0, true, false},
        {"not a number against itself", kNaN, kNaN, false, false},
        {"not a number against zero", kNaN, 0.0, false, false},
        {"zero against not a number", 0.0, kNaN, false, false},
        {"ordered", -2.0, 1.0, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(XAngle(c.a) == XAngle(c.b), c.equal);
        EXPECT_EQ(XAngle(c.a) != XAngle(c.b), !c.equal);
        EXPECT_EQ(XAngle(c.a) < XAngle(c.b), c.less);
    }
}

TEST(XAngle, Normalize)
{
    struct Case {
        const char* label;
        double in, expected;
    };
    // Whole turns are removed and the sign is kept: 7 - 2*pi = 0.7168 and 13 - 4*pi = 0.4336.
    // Reduction starts only beyond one turn, so 2*pi stays as it is while 4*pi gives 0.
    const Case cases[] = {
        {"above one turn", 7.0, 0.7168146928204138},
        {"below minus one turn", -7.0, -0.7168146928204138},
        {"inside keeps its sign", -1.0, -1.0},
        {"exactly one turn stays", 6.283185307179586, 6.283185307179586},
        {"two turns become zero", 2 * 6.283185307179586, 0.0},
        {"thirteen", 13.0, 0.43362938564082754},
        {"zero", 0.0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        XAngle a(c.in);
        a.Normalize();
        EXPECT_EQ(a.rad, c.expected);
    }
    XAngle nan(kNaN);
    nan.Normalize();
    EXPECT_TRUE(std::isnan(nan.rad));
}

TEST(XAngle, GetDmsAndFormatDms)
{
    struct Case {
        const char* label;
        double degrees;
        const char* text;
    };
    // "%d.%d.%lf": the seconds print with six decimals after their own point.
    const Case cases[] = {
        {"positive half degree", 37.5, "37.30.0.000000"},
        {"sign on the minutes", -0.5, "0.-30.0.000000"},
        {"sign on the degrees", -37.5, "-37.30.0.000000"},
        {"zero", 0.0, "0.0.0.000000"},
        {"seconds", 10.0 + 1.0 / 60.0 + 1.5 / 3600.0, "10.1.1.500000"},
        {"sign on the seconds", -0.0001, "0.0.-0.360000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(std::string(XAngle::FromDegree(c.degrees).FormatDms()), c.text);
    }
    int d = 0, m = 0;
    double s = 0;
    XAngle::FromDegree(-37.5).GetDms(d, m, s);
    EXPECT_EQ(d, -37);
    EXPECT_EQ(m, 30);
    // The angle has passed through radians and back, so a tiny remainder may be left in the
    // seconds.
    EXPECT_NEAR(s, 0.0, 1e-9);
}

// The text separates its parts with '.', so the seconds must not take a
// decimal comma from the process locale.
TEST(XAngle, FormatDmsIgnoresDecimalCommaLocale)
{
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "no de_DE.UTF-8 locale";
    const std::string text(XAngle::FromDegree(-0.5).FormatDms());
    // The text is copied out while the comma locale is active, and "C" is set before the check so
    // that later tests format with a point.
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(text, "0.-30.0.000000");
}

TEST(XAngle, DegToDms)
{
    struct Case {
        const char* label;
        double deg;
        int d, m;
        double s, tol;
    };
    // Nothing is rounded up or carried. The double nearest 1.1 lies slightly above it, which
    // leaves 3.2e-13 seconds, and a value just short of 10 degrees 1 minute stays at minute 0 with
    // almost 60 seconds.
    const Case cases[] = {
        {"positive", 37.5, 37, 30, 0.0, 0.0},
        {"negative degrees", -37.5, -37, 30, 0.0, 0.0},
        {"negative minutes", -0.5, 0, -30, 0.0, 0.0},
        {"negative seconds", -0.0001, 0, 0, -0.36, 1e-12},
        {"zero", 0.0, 0, 0, 0.0, 0.0},
        {"minus zero", -0.0, 0, 0, 0.0, 0.0},
        {"seconds not rounded", 1.1, 1, 6, 3.2e-13, 1e-13},
        {"just below a minute", 10.0 + 1.0 / 60.0 - 1e-12, 10, 0, 60.0, 1e-8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Starting values that no row expects, so an output left unwritten fails.
        int d = 99, m = 99;
        double s = 99;
        Xfn::DegToDms(c.deg, d, m, s);
        EXPECT_EQ(d, c.d);
        EXPECT_EQ(m, c.m);
        EXPECT_NEAR(s, c.s, c.tol);
        if (c.tol == 0.0) {
            EXPECT_EQ(s, c.s);
        }
    }
}

TEST(XAngle, DegToDmsStaysDefinedOutsideIntRange)
{
    int d = 1, m = 1;
    double s = 1;
    // Converting NaN to int is undefined in C++, so the integer parts must be 0 and the seconds
    // carry the NaN.
    Xfn::DegToDms(kNaN, d, m, s);
    EXPECT_EQ(d, 0);
    EXPECT_EQ(m, 0);
    EXPECT_TRUE(std::isnan(s));
    Xfn::DegToDms(-1e300, d, m, s);
    // The magnitude is clamped to 2147483647 before the sign is applied.
    EXPECT_EQ(d, -2147483647);
}

TEST(XAngle, DmsToDeg)
{
    struct Case {
        const char* label;
        int d, m;
        double s, expected;
    };
    // One minus on any part negates the sum of the magnitudes, so -1, -30 is -(1 + 0.5) = -1.5.
    // The magnitude of the smallest int does not fit an int and must be taken in a wider type.
    const Case cases[] = {
        {"sign on degrees", -37, 30, 0.0, -37.5},
        {"sign on minutes", 0, -30, 0.0, -0.5},
        {"two signs, one applies", -1, -30, 0.0, -1.5},
        {"sign on seconds", 0, 0, -36.0, -0.01},
        {"positive", 37, 45, 30.0, 37.0 + 45.0 / 60.0 + 30.0 / 3600.0},
        {"int minimum magnitude", -2147483647 - 1, 0, 0.0, -2147483648.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_DOUBLE_EQ(Xfn::DmsToDeg(c.d, c.m, c.s), c.expected);
        double out = 0;
        Xfn::DmsToDeg(c.d, c.m, c.s, out);
        EXPECT_EQ(out, Xfn::DmsToDeg(c.d, c.m, c.s));
    }
}

TEST(XAngle, DmsRoundTripForEverySignPlacement)
{
    const double values[] = {-37.5, -0.5, -0.0001, 12.345678, -179.99, 0.25, -1.75};
    for (double v : values) {
        SCOPED_TRACE(v);
        int d, m;
        double s;
        Xfn::DegToDms(v, d, m, s);
        EXPECT_NEAR(Xfn::DmsToDeg(d, m, s), v, 1e-12);
    }
}

TEST(XAngle, PackedDms)
{
    EXPECT_DOUBLE_EQ(Xfn::DegToPackedDms(37.5), 37.3);
    EXPECT_DOUBLE_EQ(Xfn::DegToPackedDms(-0.5), -0.3);
    EXPECT_DOUBLE_EQ(Xfn::DegToPackedDms(-37.5), -37.3);
    // The digits after the point are two for minutes, then seconds: 37.4530 is 37 degrees 45
    // minutes 30 seconds.
    const double pos = Xfn::PackedDmsToDeg(37.4530);
    EXPECT_NEAR(pos, 37.0 + 45.0 / 60.0 + 30.0 / 3600.0, 1e-9);
    // Exact mirror symmetry: the sign has to come off before the digits are split.
    EXPECT_EQ(Xfn::PackedDmsToDeg(-37.4530), -pos);
    EXPECT_NEAR(Xfn::PackedDmsToDeg(-0.3), -0.5, 1e-12);
    EXPECT_EQ(Xfn::PackedDmsToDeg(0.0), 0.0);
    EXPECT_EQ(Xfn::PackedDmsToDeg(-0.0), 0.0);
}

TEST(XAngle, IsNumericString)
{
    struct Case {
        const char* label;
        const char* text;
        bool digitsOnly, expected;
    };
    // Only kinds and counts of characters are checked: at most one point, one exponent letter and
    // two minus signs, in any position. A true result therefore does not mean the text converts to
    // a number, as the empty string and "." show.
    const Case cases[] = {
        {"empty", "", false, true},
        {"empty digits only", "", true, true},
        {"two exponent letters", "1e5E", false, false},
        {"two minus signs", "--5", false, true},
        {"three minus signs", "-5-5-", false, false},
        {"letter with digits only", "12a", true, false},
        {"digits with digits only", "0123456789", true, true},
        {"point with digits only", "1.5", true, false},
        {"real number", "-1.5e-3", false, true},
        {"positions unchecked", "1-2", false, true},
        {"lone point", ".", false, true},
        {"two points", "1.2.3", false, false},
        {"d exponent", "1.5D3", false, true},
        {"plus sign", "+1", false, false},
        {"space", "1 ", false, false},
        {"byte above 127", "1\xC3\xA9", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(Xfn::IsNumericString(XString(c.text), c.digitsOnly), c.expected);
    }
}

}  // namespace
}  // namespace Veltrane::QOV
