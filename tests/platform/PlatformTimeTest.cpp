/*
 * Checks the clock, the counter and the conversions between seconds since 1970 and calendar
 * fields. Table rows are converted from seconds to fields and back, so the two directions must
 * agree. The zone test changes TZ through a scoped object, because the environment belongs to the
 * whole process and has to be restored before other tests run.
 */
#include "platform/PlatformTime.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

using namespace Veltrane::QOV::Platform;

namespace {

// Takes year and month as people write them and stores them as std::tm counts them: 2024 and 1
// become 124 and 0. Nothing is range-checked, so a test can pass 32 January.
std::tm Fields(int year, int month, int day, int hour, int minute, int second)
{
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    // Leaves it to the conversion to find out whether summer time applies.
    t.tm_isdst = -1;
    return t;
}

// Sets TZ for the test and puts the old value back.
class ScopedZone {
public:
    // tzset is not called here, so the conversions under test have to notice the new zone
    // themselves.
    explicit ScopedZone(const char* zone)
    {
        // The pointer may go stale once setenv replaces the value, so the text is copied before
        // that.
        const char* old = std::getenv("TZ");
        // An unset TZ differs from an empty one, so the two cases are kept apart and the
        // destructor can unset it again.
        m_bHad = old != nullptr;
        if (m_bHad)
            m_old = old;
        ::setenv("TZ", zone, 1);
    }
    ~ScopedZone()
    {
        if (m_bHad)
            ::setenv("TZ", m_old.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    bool m_bHad = false;
    std::string m_old;
};

TEST(PlatformTime, RealTimeIsTheSystemClock)
{
    int64_t nSeconds = 0;
    // Starts outside the valid range, so a value that was not written fails the check below.
    int32_t nNanoseconds = -1;
    const std::time_t before = std::time(nullptr);
    ASSERT_TRUE(GetRealTime(nSeconds, nNanoseconds));
    const std::time_t after = std::time(nullptr);
    EXPECT_GE(nSeconds, before);
    EXPECT_LE(nSeconds, after);
    EXPECT_GE(nNanoseconds, 0);
    EXPECT_LT(nNanoseconds, 1000000000);
}

TEST(PlatformTime, CounterCountsNanosecondsAndNeverGoesBack)
{
    int64_t nFrequency = 0;
    ASSERT_TRUE(GetCounterFrequency(nFrequency));
    EXPECT_EQ(nFrequency, 1000000000);
    int64_t nLast = 0;
    ASSERT_TRUE(GetCounter(nLast));
    for (int i = 0; i < 1000; ++i) {
        int64_t n = 0;
        ASSERT_TRUE(GetCounter(n));
        // Equal readings are accepted, since two quick calls may return the same count.
        ASSERT_GE(n, nLast);
        nLast = n;
    }
}

TEST(PlatformTime, UtcFieldsAndSecondsConvertBothWays)
{
    struct Case {
        const char* label;
        int64_t seconds;
        int year, month, day, hour, minute, second, weekday;
    };
    // Weekdays count from Sunday as 0, so the epoch, a Thursday, has 4. 2147483648 is one more
    // than a signed 32-bit count can hold.
    const Case kCases[] = {
        {"epoch", 0, 1970, 1, 1, 0, 0, 0, 4},
        {"before the epoch", -86400, 1969, 12, 31, 0, 0, 0, 3},
        {"leap day", 951782400, 2000, 2, 29, 0, 0, 0, 2},
        {"past 32 bits", 2147483648LL, 2038, 1, 19, 3, 14, 8, 2},
        {"late in a day", 1700000000, 2023, 11, 14, 22, 13, 20, 2},
    };
    for (const Case& c : kCases) {
        std::tm t{};
        ASSERT_TRUE(ToUtcTime(c.seconds, t)) << c.label;
        EXPECT_EQ(t.tm_year + 1900, c.year) << c.label;
        EXPECT_EQ(t.tm_mon + 1, c.month) << c.label;
        EXPECT_EQ(t.tm_mday, c.day) << c.label;
        EXPECT_EQ(t.tm_hour, c.hour) << c.label;
        EXPECT_EQ(t.tm_min, c.minute) << c.label;
        EXPECT_EQ(t.tm_sec, c.second) << c.label;
        EXPECT_EQ(t.tm_wday, c.weekday) << c.label;
        // Built from the table and not from t, so the way back does not lean on fields ToUtcTime
        // filled in.
        std::tm f = Fields(c.year, c.month, c.day, c.hour, c.minute, c.second);
        EXPECT_EQ(MakeUtcTime(f), c.seconds) << c.label;
    }
}

TEST(PlatformTime, OutOfRangeFieldsAreNormalised)
{
    // Hour 24 carries into 33 January, and 33 - 31 gives 2 February.
    std::tm t = Fields(2024, 1, 32, 24, 0, 0);  // 32 January, 24:00
    EXPECT_EQ(MakeUtcTime(t), 1706832000);      // 2 February 2024, 00:00 UTC
    EXPECT_EQ(t.tm_mon, 1);
    EXPECT_EQ(t.tm_mday, 2);
    EXPECT_EQ(t.tm_hour, 0);
}

TEST(PlatformTime, SecondsWithoutACalendarFormAreRefused)
{
    std::tm t{};
    // This is about 292 billion years, far more than the int in tm_year can hold.
    EXPECT_FALSE(ToUtcTime(std::numeric_limits<int64_t>::max(), t));
    EXPECT_FALSE(ToLocalTime(std::numeric_limits<int64_t>::max(), t));
}

TEST(PlatformTime, LocalTimeFollowsAChangedZone)
{
    const int64_t kNoonUtc = 1700049600;  // 2023-11-15 12:00 UTC
    struct Case {
        const char* zone;
        int hour;
    };
    // POSIX zone strings count hours west of Greenwich, so KST-9 is nine hours ahead, 12 + 9 = 21,
    // and EST5 is five behind, 12 - 5 = 7.
    for (const Case& c : {Case{"UTC0", 12}, Case{"KST-9", 21}, Case{"EST5", 7}}) {
        ScopedZone zone(c.zone);
        std::tm t{};
        ASSERT_TRUE(ToLocalTime(kNoonUtc, t)) << c.zone;
        EXPECT_EQ(t.tm_hour, c.hour) << c.zone;
        EXPECT_EQ(MakeLocalTime(t), kNoonUtc) << c.zone;
    }
}

}  // namespace
