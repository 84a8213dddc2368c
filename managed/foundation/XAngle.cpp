#include "managed/foundation/XAngle.h"

#include "geodesy/XAngle.h"
#include "platform/PlatformLocale.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace Veltrane::NQOV {
namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kDegPerRad = 57.29577951308232;
/// U+00B0 DEGREE SIGN in UTF-8: the degree separator of the DMS text.
constexpr const char* kDegreeSign = "\xC2\xB0";

// One number in printf's form, measured first: nothing is cut.
std::string FormatNumber(const char* format, double value)
{
    const int n = std::snprintf(nullptr, 0, format, value);
    if (n <= 0) return std::string();
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(out.data(), out.size(), format, value);
    out.resize(static_cast<size_t>(n));
    return out;
}

}  // namespace

XAngle::XAngle(const QOV::XAngle& native) noexcept : rad(native.rad) {}

void XAngle::SetDms(int Deg, int Min, double sec) noexcept
{
    rad = QOV::Xfn::DmsToDeg(Deg, Min, sec) * 0.017453292519943295;
}

void XAngle::GetDms(int& Deg, int& Min, double& sec) const noexcept
{
    // The native split on |angle| carries no sign to drop.
    QOV::Xfn::DegToDms(std::fabs(GetDeg()), Deg, Min, sec);
}

std::string XAngle::GetDmsString() const
{
    const double d = rad * kDegPerRad;
    const double a = std::fabs(d);
    const double m = (a - std::floor(a)) * 60.0;
    const double s = (m - std::floor(m)) * 60.0;
    std::string text;
    // The sign stands before the degrees even when they are 0.
    if (d < 0.0) text += '-';
    {
        // The digits in the C locale; the decimal separator goes in below.
        const QOV::Platform::XScopedCLocale cLocale;
        text += FormatNumber("%.0f", std::floor(a));
        text += kDegreeSign;
        text += FormatNumber("%.0f", std::floor(m));
        text += '\'';
        std::string sec = FormatNumber("%.3f", s);
        if (const size_t dot = sec.find('.'); dot != std::string::npos)
            sec.replace(dot, 1, QOV::Platform::UserDecimalPoint());
        text += sec;
    }
    text += '"';
    return text;
}

void XAngle::Normalize() noexcept
{
    if (rad > kTwoPi) rad -= kTwoPi;
    if (rad < -kTwoPi) rad += kTwoPi;
}

XAngle XAngle::FromDms(int Deg, int Min, double Sec) noexcept
{
    return FromDegree(std::fabs(static_cast<double>(Deg)) + std::fabs(static_cast<double>(Min)) / 60.0 +
                      std::fabs(Sec) / 3600.0);
}

XAngle XAngle::Abs(const XAngle& a) noexcept { return XAngle(std::fabs(a.rad)); }

QOV::XAngle* XAngle::GetUnmanObj(QOV::XAngle* pNative) const noexcept
{
    if (pNative != nullptr) pNative->rad = rad;
    return pNative;
}

}  // namespace Veltrane::NQOV
