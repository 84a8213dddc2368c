#include "geodesy/XAngle.h"

#include <charconv>
#include <climits>
#include <cmath>

namespace Veltrane::QOV {

namespace {

// Truncation toward zero that stays defined for every double: out-of-range
// values saturate and not-a-number gives 0 (a plain cast would be undefined).
int TruncToInt(double v) noexcept
{
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return INT_MAX;
    if (v <= -2147483648.0) return INT_MIN;
    return static_cast<int>(v);
}

// Puts the sign of a negative value onto the first part that is not zero.
void ApplySignToFirstPart(int& d, int& m, double& s) noexcept
{
    if (d != 0) d = -d;
    else if (m != 0) m = -m;
    else if (s != 0.0) s = -s;
}

}  // namespace

XAngle XAngle::FromDms(int degrees, int minutes, double seconds) noexcept
{
    return XAngle(Xfn::DmsToDeg(degrees, minutes, seconds) * RAD_PER_DEG);
}

void XAngle::GetDms(int& degrees, int& minutes, double& seconds) const noexcept
{
    Xfn::DegToDms(rad * DEG_PER_RAD, degrees, minutes, seconds);
}

void XAngle::Normalize() noexcept
{
    if (rad == ONE_TURN_RAD || std::isnan(rad)) return;
    // Whole turns counted in double: the same as an integer count in range,
    // and defined beyond it.
    const double k = std::trunc(rad / ONE_TURN_RAD);
    rad = rad - ONE_TURN_RAD * k;
}

XString XAngle::FormatDms() const
{
    int d = 0, m = 0;
    double s = 0.0;
    GetDms(d, m, s);
    // The seconds as "%lf" would print them, but always with a '.', whatever the
    // process locale is: the text uses '.' to separate its three parts.
    char secs[400];
    const auto res = std::to_chars(secs, secs + sizeof(secs) - 1, s, std::chars_format::fixed, 6);
    *res.ptr = '\0';
    XString text;
    text.Format("%d.%d.%s", d, m, secs);
    return text;
}

namespace Xfn {

void DegToDms(double deg, int& d, int& m, double& s) noexcept
{
    const double a = std::fabs(deg);
    d = TruncToInt(a);
    const double m60 = (a - d) * 60.0;
    m = TruncToInt(m60);
    s = (m60 - m) * 60.0;
    if (deg < 0.0) ApplySignToFirstPart(d, m, s);
}

double DmsToDeg(int d, int m, double s) noexcept
{
    // Magnitudes in double: |INT_MIN| does not fit an int.
    const double value = std::fabs(static_cast<double>(m)) / 60.0 + std::fabs(static_cast<double>(d))
                         + std::fabs(s) / 3600.0;
    return (d < 0 || m < 0 || s < 0.0) ? -value : value;
}

void DmsToDeg(int d, int m, double s, double& deg) noexcept
{
    deg = DmsToDeg(d, m, s);
}

double DegToPackedDms(double deg) noexcept
{
    int d = 0, m = 0;
    double s = 0.0;
    DegToDms(deg, d, m, s);
    const double value = std::fabs(static_cast<double>(m)) / 100.0 + std::fabs(static_cast<double>(d))
                         + std::fabs(s) / 10000.0;
    return (d < 0 || m < 0 || s < 0.0) ? -value : value;
}

double PackedDmsToDeg(double packed) noexcept
{
    const double a = std::fabs(packed);
    int d = TruncToInt(a);
    const double m100 = (a - d) * 100.0;
    int m = TruncToInt(m100);
    double s = (m100 - m) * 100.0;
    if (packed < 0.0) ApplySignToFirstPart(d, m, s);
    return DmsToDeg(d, m, s);
}

bool IsNumericString(XString str, bool bDigitsOnly) noexcept
{
    const int n = str.GetLength();
    int minus = 0, exponent = 0, point = 0;
    for (int i = 0; i < n; ++i) {
        // Signed bytes: everything above 127 is negative and fails below.
        const signed char ch = static_cast<signed char>(str.GetAt(i));
        if (ch >= '0' && ch <= '9') continue;
        if (bDigitsOnly) return false;
        switch (ch) {
        case '-': ++minus; break;
        case '.': ++point; break;
        case 'E': case 'e': case 'D': case 'd': ++exponent; break;
        default: return false;
        }
        if (minus > 2 || exponent > 1 || point > 1) return false;
    }
    return true;
}

}  // namespace Xfn

}  // namespace Veltrane::QOV
