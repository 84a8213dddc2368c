#pragma once
// XDataRange and XConstants: the value limits and physical constants of the host API.

#include "platform/PlatformDefs.h"

#include <cstdint>

namespace Veltrane::NQOV {

/// Limits of the raster data types. The real limits are the foundation's
/// no-value sentinels (1.7e308, 3.4e38), not the limits of the IEEE formats.
class QOV_API XDataRange {
public:
    XDataRange() = default;

    static constexpr uint8_t MIN_UINT08 = 0;
    static constexpr uint8_t MAX_UINT08 = 255;
    static constexpr int8_t MIN_SINT08 = -128;
    static constexpr int8_t MAX_SINT08 = 127;
    static constexpr uint16_t MIN_UINT16 = 0;
    static constexpr uint16_t MAX_UINT16 = 65535;
    static constexpr int16_t MIN_SINT16 = -32768;
    static constexpr int16_t MAX_SINT16 = 32767;
    static constexpr uint32_t MIN_UINT32 = 0;
    static constexpr uint32_t MAX_UINT32 = 4294967295u;
    static constexpr int32_t MIN_SINT32 = INT32_MIN;
    static constexpr int32_t MAX_SINT32 = 2147483647;
    static constexpr float MIN_REAL32 = -3.4e38f;
    static constexpr float MAX_REAL32 = 3.4e38f;
    static constexpr double MIN_REAL64 = -1.7e308;
    static constexpr double MAX_REAL64 = 1.7e308;
    static constexpr float SML_REAL32 = 1e-37f;
    static constexpr double SML_REAL64 = 1e-307;
};

/// Physical and angular constants (metres, seconds, radians).
class QOV_API XConstants {
public:
    XConstants() = default;

    static constexpr double LightSpeed = 299792458.0;
    static constexpr double PI = 3.141592653589793;
    static constexpr double HalfPI = 1.5707963267948966;
    static constexpr double TwoPI = 6.283185307179586;
    static constexpr double Rad2Deg = 57.29577951308232;
    static constexpr double Deg2Rad = 0.017453292519943295;
    static constexpr double SecPerDay = 86400.0;
    static constexpr double EarthR1 = 6378137.0;
    static constexpr double EarthR2 = 6356752.0;
    static constexpr double EarthEccen = 0.081819190842622;
    static constexpr double EarthEccen2 = 0.00669437999014;
    static constexpr double EarthFlattening = 0.0033528106647;
};

}  // namespace Veltrane::NQOV
