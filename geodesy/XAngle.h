#pragma once
// XAngle: an angle held in radians, and the degree-minute-second helpers of Xfn.

#include "foundation/QOVDefs.h"
#include "foundation/XString.h"

#include <cmath>

namespace Veltrane::QOV {

/// Degrees in one radian.
inline constexpr double DEG_PER_RAD = 57.29577951308232;
/// Radians in one degree.
inline constexpr double RAD_PER_DEG = 0.017453292519943295;
/// One full turn in radians (the modulus of XAngle::Normalize).
inline constexpr double ONE_TURN_RAD = 6.283185307179586;

/// An angle in radians. A plain value: any range, copied as one double.
/// No lock; not shared between threads without the owner's guard.
class QOV_API XAngle {
public:
    /// The angle in radians; read and written directly (it is the radian getter).
    double rad = 0.0;

    constexpr XAngle() noexcept = default;
    constexpr explicit XAngle(double _rad) noexcept : rad(_rad) {}

    /// The angle in degrees.
    constexpr double deg() const noexcept { return rad * DEG_PER_RAD; }
    /// Sets the angle from degrees.
    constexpr void deg(double val) noexcept { rad = val * RAD_PER_DEG; }

    static constexpr XAngle FromRadian(double r) noexcept { return XAngle(r); }
    static constexpr XAngle FromDegree(double d) noexcept { return XAngle(d * RAD_PER_DEG); }
    /// Degrees, minutes and seconds with the sign rules of Xfn::DmsToDeg.
    static XAngle FromDms(int degrees, int minutes, double seconds) noexcept;
    static XAngle Abs(XAngle a) noexcept { return XAngle(std::fabs(a.rad)); }

    constexpr XAngle operator-() const noexcept { return XAngle(-rad); }
    friend constexpr XAngle operator+(XAngle a, XAngle b) noexcept { return FromRadian(a.rad + b.rad); }
    /// Exact comparison of the radian values: 0 equals -0, not-a-number equals nothing.
    friend constexpr bool operator==(XAngle a, XAngle b) noexcept { return a.rad == b.rad; }
    friend constexpr bool operator!=(XAngle a, XAngle b) noexcept { return !(a.rad == b.rad); }
    /// Exact ordering of the radian values (false when either is not a number).
    friend constexpr bool operator<(XAngle a, XAngle b) noexcept { return a.rad < b.rad; }

    /// Splits the angle in degrees into degrees, minutes and seconds (Xfn::DegToDms).
    void GetDms(int& degrees, int& minutes, double& seconds) const noexcept;
    /// Removes whole turns in place; the remainder keeps the sign of the angle.
    /// Exactly one turn and not-a-number stay as they are.
    void Normalize() noexcept;
    /// "%d.%d.%lf" of GetDms: 37.5 degrees give "37.30.0.000000". The seconds
    /// always carry a '.', whatever the process locale.
    XString FormatDms() const;
};

namespace Xfn {

/// Splits decimal degrees into whole degrees, whole minutes and seconds, all
/// truncated (seconds not rounded). A negative value puts its sign on the first
/// part that is not zero. Values beyond the int range saturate; not-a-number
/// gives (0, 0, NaN).
QOV_API void DegToDms(double deg, int& d, int& m, double& s) noexcept;
/// |m|/60 + |d| + |s|/3600, negative when any of the three parts is negative.
QOV_API void DmsToDeg(int d, int m, double s, double& deg) noexcept;
QOV_API double DmsToDeg(int d, int m, double s) noexcept;
/// Decimal degrees to the packed form DDD.MMSSss (37.5 gives 37.3).
QOV_API double DegToPackedDms(double deg) noexcept;
/// Packed DDD.MMSSss to decimal degrees; the sign of the packed value is kept.
QOV_API double PackedDmsToDeg(double packed) noexcept;
/// True for an empty text; with bDigitsOnly every byte must be '0'..'9'; else
/// digits and "-.EeDd" with at most two '-', one exponent letter and one '.'.
/// Positions are not checked.
QOV_API bool IsNumericString(XString str, bool bDigitsOnly) noexcept;

}  // namespace Xfn

}  // namespace Veltrane::QOV
