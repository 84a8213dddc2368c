/*
 * Checks the host-side angle class, which holds radians in rad and converts to and from degrees,
 * degree-minute-second parts, text and the native angle class of the same name. Exact comparisons
 * are used where the arithmetic can be reproduced, and small tolerances where splitting into parts
 * rounds. The text tests depend on the environment's locale, and one of them switches the process
 * locale for a moment and sets it to "C" afterwards.
 */
#include "managed/foundation/XAngle.h"

#include "geodesy/XAngle.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

using Veltrane::NQOV::XAngle;

namespace {

constexpr double kPi = 3.141592653589793;

// The decimal separator this process's environment names: the test runs
// once as it comes and once with LC_ALL=de_DE.UTF-8.
std::string ExpectedSeparator()
{
    // Only LC_ALL decides here, so a German locale set through LANG or LC_NUMERIC alone would
    // still expect a point. The null check must come first, since strncmp needs a valid string.
    const char* lcAll = std::getenv("LC_ALL");
    return lcAll != nullptr && std::strncmp(lcAll, "de_DE", 5) == 0 ? "," : ".";
}

}  // namespace

TEST(HostXAngle, DegreesAndRadians)
{
    const XAngle a = XAngle::FromDegree(180);
    EXPECT_EQ(a.rad, 3.141592653589793);
    EXPECT_EQ(a.GetDeg(), 180.0);
    XAngle b;
    EXPECT_EQ(b.rad, 0.0);
    b.SetDeg(90);
    EXPECT_EQ(b.rad, 90 * 0.017453292519943295);
    EXPECT_EQ(XAngle::FromRadian(1.5).rad, 1.5);
}

TEST(HostXAngle, Dms)
{
    struct Case {
        const char* label;
        int d, m;
        double s;
        double deg;  // SetDms
        double absDeg;  // FromDms
    };
    // One negative part makes the whole angle negative in SetDms: -37 and 30 give -37.5, not
    // -36.5. FromDms drops the signs and returns the magnitude.
    const Case cases[] = {
        {"positive", 37, 30, 0.0, 37.5, 37.5},
        {"negative degrees", -37, 30, 0.0, -37.5, 37.5},
        {"negative minutes only", 0, -30, 0.0, -0.5, 0.5},
        {"negative seconds only", 0, 0, -36.0, -0.01, 0.01},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        XAngle a;
        a.SetDms(c.d, c.m, c.s);
        EXPECT_NEAR(a.GetDeg(), c.deg, 1e-12);
        EXPECT_NEAR(XAngle::FromDms(c.d, c.m, c.s).GetDeg(), c.absDeg, 1e-12);
        EXPECT_GE(XAngle::FromDms(c.d, c.m, c.s).rad, 0.0);
    }
    int d = 0, m = 0;
    double s = 0;
    XAngle::FromDegree(-30.5).GetDms(d, m, s);
    EXPECT_EQ(d, 30);
    EXPECT_EQ(m, 30);
    EXPECT_NEAR(s, 0.0, 1e-9);
    // The parts carry the magnitude only, so -0.5 and 0.5 degrees both give 0 and 30. A caller
    // that needs the sign must take it from the angle itself.
    XAngle::FromDegree(-0.5).GetDms(d, m, s);
    EXPECT_EQ(d, 0) << "no sign on any part";
    EXPECT_EQ(m, 30);
}

TEST(HostXAngle, DmsRoundTrips)
{
    for (const double deg : {0.0, 12.345678, -12.345678, -0.25, 179.999, -179.999, 359.5}) {
        SCOPED_TRACE(deg);
        int d = 0, m = 0;
        double s = 0;
        XAngle::FromDegree(deg).GetDms(d, m, s);
        XAngle back = XAngle::FromDms(d, m, s);
        EXPECT_NEAR(back.GetDeg(), std::fabs(deg), 1e-9);
        // The sign was lost in GetDms, so it is put back by hand before comparing with the
        // original angle.
        if (deg < 0) back = XAngle(-back.rad);
        EXPECT_NEAR(back.GetDeg(), deg, 1e-9);
    }
}

TEST(HostXAngle, DmsString)
{
    const std::string sep = ExpectedSeparator();
    struct Case {
        const char* label;
        double deg;
        std::string text;
    };
    // The literals are split after the degree sign because a hex escape takes in every hex digit
    // that follows, so the 30 would become part of it. Minutes are not padded and seconds have
    // three decimals. Negative zero is written without a sign.
    const Case cases[] = {
        {"37.5", 37.5, "37\xC2\xB0" "30'0" + sep + "000\""},
        {"negative", -37.5, "-37\xC2\xB0" "30'0" + sep + "000\""},
        // The sign of an angle between -1 and 0 degrees stays.
        {"between -1 and 0", -0.5, "-0\xC2\xB0" "30'0" + sep + "000\""},
        {"negative zero", -0.0, "0\xC2\xB0" "0'0" + sep + "000\""},
        {"seconds", 10.0 + 1.0 / 60 + 1.5 / 3600, "10\xC2\xB0" "1'1" + sep + "500\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(XAngle::FromDegree(c.deg).GetDmsString(), c.text);
    }
}

// Degrees far beyond a turn are written whole, not cut at a buffer's end.
TEST(HostXAngle, DmsStringOfAHugeAngle)
{
    const std::string text = XAngle::FromRadian(1e300).GetDmsString();
    const size_t degree = text.find("\xC2\xB0");
    ASSERT_NE(degree, std::string::npos);
    EXPECT_EQ(degree, 302u) << text;  // 5.729...e301 degrees: 302 digits
    // Only the leading digits are compared, as the later ones depend on the exact value of the
    // rounded double.
    EXPECT_EQ(text.substr(0, 4), "5729");
}

// The process locale never decides the separator: only the user's locale does.
TEST(HostXAngle, DmsStringIgnoresTheProcessLocale)
{
    const std::string expected = XAngle::FromDegree(1.25).GetDmsString();
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "no de_DE.UTF-8 locale";
    const std::string text = XAngle::FromDegree(1.25).GetDmsString();
    // The locale is reset before the check, so later tests in this process do not run with the
    // German one.
    std::setlocale(LC_NUMERIC, "C");
    EXPECT_EQ(text, expected);
}

TEST(HostXAngle, Normalize)
{
    struct Case {
        const char* label;
        double in, out;
    };
    // At most one turn is added or removed, so 5 pi becomes 3 pi and is still outside a single
    // turn. The expected values are written as the same subtraction or addition, because 3 * kPi
    // might round differently.
    const Case cases[] = {
        {"5 pi gives 3 pi", 5 * kPi, 5 * kPi - 2 * kPi},
        {"-5 pi gives -3 pi", -5 * kPi, -5 * kPi + 2 * kPi},
        {"one turn stays", 2 * kPi, 2 * kPi},
        {"inside stays", 1.0, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        XAngle a(c.in);
        a.Normalize();
        EXPECT_EQ(a.rad, c.out);
    }
}

TEST(HostXAngle, OperatorsAndComparisons)
{
    const XAngle a(1.0), b(0.25);
    EXPECT_EQ((a + b).rad, 1.25);
    EXPECT_EQ((a - b).rad, 0.75);
    EXPECT_EQ((a * b).rad, 0.25);
    EXPECT_EQ((a / b).rad, 4.0);
    EXPECT_EQ((a + 2.0).rad, 3.0);
    EXPECT_EQ((2.0 - a).rad, 1.0);
    EXPECT_EQ((a * 3.0).rad, 3.0);
    EXPECT_EQ((3.0 / XAngle(1.5)).rad, 2.0);
    EXPECT_TRUE(b < a);
    EXPECT_TRUE(a > b);
    const XAngle nan(std::numeric_limits<double>::quiet_NaN());
    // Each ordering with NaN is false, and so is IsEqual of NaN with itself, so IsNaN is the way
    // to detect it.
    EXPECT_FALSE(nan < a);
    EXPECT_FALSE(nan > a);
    EXPECT_FALSE(a < nan);
    EXPECT_TRUE(XAngle::IsNaN(nan));
    EXPECT_FALSE(XAngle::IsNaN(a));
    EXPECT_TRUE(a.IsEqual(XAngle(1.0)));
    EXPECT_FALSE(nan.IsEqual(nan));
    EXPECT_EQ(XAngle::Abs(XAngle(-2.0)).rad, 2.0);
}

TEST(HostXAngle, NativeValues)
{
    Veltrane::QOV::XAngle native(0.5);
    EXPECT_EQ(XAngle(native).rad, 0.5);
    Veltrane::QOV::XAngle out;
    // The value is written into the caller's object and the same pointer comes back. A null
    // pointer is accepted and returned as null.
    EXPECT_EQ(XAngle(1.25).GetUnmanObj(&out), &out);
    EXPECT_EQ(out.rad, 1.25);
    EXPECT_EQ(XAngle(1.25).GetUnmanObj(nullptr), nullptr);
}
