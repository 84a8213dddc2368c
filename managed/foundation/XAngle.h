#pragma once
// XAngle: an angle of the host API, held in radians.

#include "platform/PlatformDefs.h"

#include <string>

namespace Veltrane::QOV {
class XAngle;
}

namespace Veltrane::NQOV {

/// An angle in radians, a plain value: copying copies, getters hand out
/// copies, setters copy in. (A reference-typed angle handed to a setter
/// would change with the object that stored it; this one never does.)
/// Degrees and radians convert with 57.29577951308232 and 0.017453292519943295.
class QOV_API XAngle {
public:
    /// The angle in radians.
    double rad = 0.0;

    constexpr XAngle() noexcept = default;
    constexpr explicit XAngle(double r) noexcept : rad(r) {}
    /// The native angle's radians.
    explicit XAngle(const ::Veltrane::QOV::XAngle& native) noexcept;

    /// The angle in degrees.
    constexpr double GetDeg() const noexcept { return rad * 57.29577951308232; }
    constexpr void SetDeg(double deg) noexcept { rad = deg * 0.017453292519943295; }

    /// |Deg| + |Min|/60 + |sec|/3600 degrees, negative when any part is negative.
    void SetDms(int Deg, int Min, double sec) noexcept;
    /// Whole degrees, whole minutes and the remaining seconds of |angle|:
    /// the sign is not reported.
    void GetDms(int& Deg, int& Min, double& sec) const noexcept;
    /// Degrees, U+00B0, minutes, an apostrophe, seconds with three decimals
    /// and a double quote: 37.5 degrees give "37°30'0.000\"" (UTF-8). The
    /// sign leads the text whenever the angle is negative, also between -1
    /// and 0 degrees ("-0°30'0.000\""). The decimal separator is the user's
    /// locale's (the environment's), whatever the process locale is.
    std::string GetDmsString() const;
    /// Subtracts one turn when rad > 2 pi, then adds one when rad < -2 pi:
    /// one correction at most each way, so 5 pi becomes 3 pi.
    void Normalize() noexcept;

    static constexpr XAngle FromRadian(double r) noexcept { return XAngle(r); }
    static constexpr XAngle FromDegree(double d) noexcept { return XAngle(d * 0.017453292519943295); }
    /// |Deg| + |Min|/60 + |Sec|/3600 degrees: never negative.
    static XAngle FromDms(int Deg, int Min, double Sec) noexcept;
    static XAngle Abs(const XAngle& a) noexcept;
    static bool IsNaN(const XAngle& a) noexcept { return a.rad != a.rad; }

    /// Exact equality of the radians.
    bool IsEqual(const XAngle& val) const noexcept { return rad == val.rad; }

    /// Writes the radians into *pNative and returns it (null: nothing, null).
    ::Veltrane::QOV::XAngle* GetUnmanObj(::Veltrane::QOV::XAngle* pNative) const noexcept;

    friend constexpr XAngle operator+(const XAngle& a, const XAngle& b) noexcept { return XAngle(a.rad + b.rad); }
    friend constexpr XAngle operator-(const XAngle& a, const XAngle& b) noexcept { return XAngle(a.rad - b.rad); }
    friend constexpr XAngle operator*(const XAngle& a, const XAngle& b) noexcept { return XAngle(a.rad * b.rad); }
    friend constexpr XAngle operator/(const XAngle& a, const XAngle& b) noexcept { return XAngle(a.rad / b.rad); }
    friend constexpr XAngle operator+(const XAngle& a, double b) noexcept { return XAngle(a.rad + b); }
    friend constexpr XAngle operator-(const XAngle& a, double b) noexcept { return XAngle(a.rad - b); }
    friend constexpr XAngle operator*(const XAngle& a, double b) noexcept { return XAngle(a.rad * b); }
    friend constexpr XAngle operator/(const XAngle& a, double b) noexcept { return XAngle(a.rad / b); }
    friend constexpr XAngle operator+(double a, const XAngle& b) noexcept { return XAngle(a + b.rad); }
    friend constexpr XAngle operator-(double a, const XAngle& b) noexcept { return XAngle(a - b.rad); }
    friend constexpr XAngle operator*(double a, const XAngle& b) noexcept { return XAngle(a * b.rad); }
    friend constexpr XAngle operator/(double a, const XAngle& b) noexcept { return XAngle(a / b.rad); }
    /// Compare the radians; false when either is not a number.
    friend constexpr bool operator<(const XAngle& a, const XAngle& b) noexcept { return a.rad < b.rad; }
    friend constexpr bool operator>(const XAngle& a, const XAngle& b) noexcept { return a.rad > b.rad; }
};

}  // namespace Veltrane::NQOV
