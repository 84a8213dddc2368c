#pragma once
// Clocks and calendar conversions of the C runtime, in their thread-safe forms.

#include "platform/PlatformDefs.h"

#include <cstdint>
#include <ctime>

namespace Veltrane::QOV::Platform {

/// Wall-clock time (UTC): whole seconds since 1970-01-01 00:00:00 UTC and the
/// nanoseconds of the current second. False when the clock cannot be read.
QOV_API bool GetRealTime(int64_t& nSeconds, int32_t& nNanoseconds) noexcept;

/// The monotonic counter in ticks of GetCounterFrequency; false on failure.
QOV_API bool GetCounter(int64_t& nTicks) noexcept;
/// Ticks per second of GetCounter (1e9: the counter counts nanoseconds).
QOV_API bool GetCounterFrequency(int64_t& nTicksPerSecond) noexcept;

/// Local calendar fields to seconds since the epoch (mktime: fields out of
/// range are normalised, and `fields` is updated with the normalised ones;
/// tm_isdst -1 lets the time-zone rules decide). -1 when not representable.
QOV_API int64_t MakeLocalTime(std::tm& fields) noexcept;
/// UTC calendar fields to seconds since the epoch (timegm); -1 when not representable.
QOV_API int64_t MakeUtcTime(std::tm& fields) noexcept;
/// Seconds since the epoch to local calendar fields (localtime_r, after the
/// time-zone setting is re-read). False when the value has no calendar form.
QOV_API bool ToLocalTime(int64_t nSeconds, std::tm& fields) noexcept;
/// Seconds since the epoch to UTC calendar fields (gmtime_r); false when the
/// value has no calendar form.
QOV_API bool ToUtcTime(int64_t nSeconds, std::tm& fields) noexcept;

}  // namespace Veltrane::QOV::Platform
