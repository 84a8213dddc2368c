#include "platform/PlatformTime.h"

#include <time.h>

#include <limits>

namespace Veltrane::QOV::Platform {

namespace {

constexpr int64_t kNanosecondsPerSecond = 1000000000;

// time_t is 64-bit on every target we build; refuse what it cannot hold.
bool FitsTimeT(int64_t nSeconds) noexcept
{
    return nSeconds >= static_cast<int64_t>(std::numeric_limits<time_t>::min()) &&
           nSeconds <= static_cast<int64_t>(std::numeric_limits<time_t>::max());
}

}  // namespace

bool GetRealTime(int64_t& nSeconds, int32_t& nNanoseconds) noexcept
{
    timespec ts{};
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0)
        return false;
    nSeconds = static_cast<int64_t>(ts.tv_sec);
    nNanoseconds = static_cast<int32_t>(ts.tv_nsec);
    return true;
}

bool GetCounter(int64_t& nTicks) noexcept
{
    timespec ts{};
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0)
        return false;
    nTicks = static_cast<int64_t>(ts.tv_sec) * kNanosecondsPerSecond + ts.tv_nsec;
    return true;
}

bool GetCounterFrequency(int64_t& nTicksPerSecond) noexcept
{
    nTicksPerSecond = kNanosecondsPerSecond;
    return true;
}

int64_t MakeLocalTime(std::tm& fields) noexcept
{
    // mktime reads the time-zone setting itself (as if by tzset).
    return static_cast<int64_t>(mktime(&fields));
}

int64_t MakeUtcTime(std::tm& fields) noexcept
{
    return static_cast<int64_t>(timegm(&fields));
}

bool ToLocalTime(int64_t nSeconds, std::tm& fields) noexcept
{
    if (!FitsTimeT(nSeconds))
        return false;
    // localtime_r need not look at TZ again; mktime does. Re-reading keeps the
    // two directions on the same rules when the setting changes.
    tzset();
    const time_t t = static_cast<time_t>(nSeconds);
    return localtime_r(&t, &fields) != nullptr;
}

bool ToUtcTime(int64_t nSeconds, std::tm& fields) noexcept
{
    if (!FitsTimeT(nSeconds))
        return false;
    const time_t t = static_cast<time_t>(nSeconds);
    return gmtime_r(&t, &fields) != nullptr;
}

}  // namespace Veltrane::QOV::Platform
