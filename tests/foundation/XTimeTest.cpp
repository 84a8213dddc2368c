/*
 * Checks calendar arithmetic, clock readings, points in time and time spans, largely by running
 * tables of labelled cases through one loop per test. Expected values come from outside the
 * functions under test: fixed numbers, the standard library's civil calendar, the system clocks or
 * strftime. Tests whose result depends on local time first create a scoped zone object, which
 * changes TZ for the whole process and puts it back when the test ends. They must therefore not
 * run beside threads that read the environment or local time.
 */
#include "foundation/XTime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

using namespace Veltrane::QOV;

namespace {

// JDN of a date from the standard library's civil calendar (days since
// 1970-01-01 plus the JDN of that day), an independent reference.
int ReferenceJdn(int y, unsigned m, unsigned d)
{
    using namespace std::chrono;
    // The library calendar applies the Gregorian leap-year rule to all years, so dates before 1582
    // and negative years can be used as well. For 1970-01-02 the day count is 1 and the result
    // 2440589.
    const sys_days date{year{y} / month{m} / day{d}};
    return static_cast<int>(date.time_since_epoch().count()) + 2440588;
}

// Sets TZ for one test and restores it afterwards. POSIX rule strings need
// no time-zone database.
class XScopedTimeZone {
public:
    explicit XScopedTimeZone(const char* pszZone)
    {
        if (const char* pszOld = std::getenv("TZ")) {
            m_bHadOld = true;
            // The old value is copied before setenv runs, because the pointer from getenv may no
            // longer be valid once the variable is overwritten.
            m_old = pszOld;
        }
        setenv("TZ", pszZone, 1);
        // Makes the C library read TZ again. localtime_r is not required to do that itself, so
        // without this call a conversion could still use the former zone.
        tzset();
    }
    ~XScopedTimeZone()
    {
        if (m_bHadOld)
            setenv("TZ", m_old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    // Tells an unset TZ from one set to an empty text, since m_old is empty in both cases. The
    // destructor removes the variable only when it was unset before.
    bool m_bHadOld = false;
    std::string m_old;
};

std::string Strftime(const std::tm& fields, const char* pszFormat)
{
    char buffer[256];
    // strftime returns the length without the terminator, or 0 when the text does not fit.
    // Building the string from n turns a failure into an empty string instead of reading
    // unspecified buffer contents.
    const size_t n = std::strftime(buffer, sizeof buffer, pszFormat, &fields);
    return std::string(buffer, n);
}

// The two origins are 11644473600 seconds apart, and a second has 10000000 ticks.
constexpr int64_t kFileTimeOf1970 = 116444736000000000;  // 100-ns ticks from 1601

// The low 32 bits come first, then the high 32. One second, 10000000 ticks, becomes {10000000, 0},
// while 0x8000000000000000 becomes {0, 0x80000000}.
FILETIME MakeFileTime(uint64_t nTicks)
{
    return FILETIME{static_cast<DWORD>(nTicks & 0xFFFFFFFFu), static_cast<DWORD>(nTicks >> 32)};
}

}  // namespace

// ------------------------------------------------------------ Julian days

TEST(XfnJulian, DayNumbersOfKnownDates)
{
    struct Case {
        const char* label;
        int y, m, d;
        int expected;
    };
    // Years are astronomical, with a year 0, so the count starts in year -4713. The rows run in
    // both directions: the date must give the number, and the number must give back the same date.
    const Case cases[] = {
        {"J2000 epoch", 2000, 1, 1, 2451545},
        {"Unix epoch", 1970, 1, 1, 2440588},
        {"MJD origin", 1858, 11, 17, 2400001},
        {"Gregorian reform", 1582, 10, 15, 2299161},
        {"leap day", 2000, 2, 29, 2451604},
        {"start of the count", -4713, 11, 24, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(Xfn::GetJulianDayNumber(c.y, c.m, c.d), c.expected);
        int y = 0, m = 0, d = 0;
        Xfn::GetDateFromJulianDayNumber(c.expected, y, m, d);
        EXPECT_EQ(y, c.y);
        EXPECT_EQ(m, c.m);
        EXPECT_EQ(d, c.d);
    }
}

TEST(XfnJulian, DayNumbersAgreeWithTheCivilCalendar)
{
    // Every 7th day from 4713 BC to AD 6000 (year numbers astronomical).
    const int nFirst = ReferenceJdn(-4713, 11, 24);
    const int nLast = ReferenceJdn(6000, 12, 31);
    // A step of seven days cannot jump over a month, not even a February of 28 days, so month ends
    // and leap years are covered across the range without testing each day.
    for (int jdn = nFirst; jdn <= nLast; jdn += 7) {
        int y = 0, m = 0, d = 0;
        Xfn::GetDateFromJulianDayNumber(jdn, y, m, d);
        // The reference checks the date first, then the forward function gets that date. A round
        // trip alone would miss two errors that cancel each other. ASSERT ends the test at the
        // first mismatch, where the loop has over half a million rounds.
        ASSERT_EQ(ReferenceJdn(y, static_cast<unsigned>(m), static_cast<unsigned>(d)), jdn) << y << "-" << m << "-" << d;
        ASSERT_EQ(Xfn::GetJulianDayNumber(y, m, d), jdn);
    }
}

TEST(XfnJulian, JulianDatesAndBack)
{
    // A Julian date changes its whole number at noon, so noon on 2000-01-01 is 2451545.0 and the
    // midnight before it is half a day less.
    EXPECT_DOUBLE_EQ(Xfn::GetJulianDate(2000, 1, 1, 12, 0, 0.0), 2451545.0);
    EXPECT_DOUBLE_EQ(Xfn::GetJulianDate(2000, 1, 1, 0, 0, 0.0), 2451544.5);
    EXPECT_DOUBLE_EQ(Xfn::GetSecondsBetweenJulianDates(2451545.0, 2451546.0), 86400.0);
    EXPECT_DOUBLE_EQ(Xfn::GetSecondsBetweenJulianDates(2451546.0, 2451545.0), -86400.0);

    struct Case {
        const char* label;
        double jd;
        int y, m, d, h, mi;
        double s;
    };
    // A fraction counts from noon: 2451545.25 is six hours later, 18:00 of the same day. A
    // fraction of .5 is midnight and already belongs to the next calendar day.
    const Case cases[] = {
        {"six hours after J2000", 2451545.25, 2000, 1, 1, 18, 0, 0.0},
        {"J2000 noon", 2451545.0, 2000, 1, 1, 12, 0, 0.0},
        {"midnight", 2451544.5, 2000, 1, 1, 0, 0, 0.0},
        {"quarter past", Xfn::GetJulianDate(2021, 3, 14, 1, 15, 30.0), 2021, 3, 14, 1, 15, 30.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        int y = 0, m = 0, d = 0, h = 0, mi = 0;
        double s = -1;
        Xfn::GetDateTimeFromJulianDate(c.jd, y, m, d, h, mi, s);
        EXPECT_EQ(y, c.y);
        EXPECT_EQ(m, c.m);
        EXPECT_EQ(d, c.d);
        EXPECT_EQ(h, c.h);
        EXPECT_EQ(mi, c.mi);
        // Near 2451545 a double moves in steps of 2^-31 day, about 40 microseconds, so seconds
        // cannot come back exactly. A millisecond of tolerance covers that.
        EXPECT_NEAR(s, c.s, 1e-3);
    }
}

TEST(XfnJulian, UnusableJulianDatesGiveZeros)
{
    for (const double jd : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 1e300}) {
        // The outputs start at 9, so a call that left them alone would give a sum of 45. The value
        // 1e300 is finite but far too large for an int day number, so a test for NaN and infinity
        // alone would not be enough.
        int y = 9, m = 9, d = 9, h = 9, mi = 9;
        double s = 9;
        Xfn::GetDateTimeFromJulianDate(jd, y, m, d, h, mi, s);
        EXPECT_EQ(y + m + d + h + mi, 0);
        EXPECT_EQ(s, 0.0);
    }
}

// ------------------------------------------------------------ clocks

TEST(XfnClock, HighResolutionTimeIsTheMonotonicClockInMilliseconds)
{
    using namespace std::chrono;
    // The call is bracketed by two readings of the same clock, cut to milliseconds in the same
    // way. Since the clock never runs back, t must lie between them however slow the machine is.
    const int64_t before = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    const int64_t t = Xfn::GetHighResolutionTime();
    const int64_t after = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    EXPECT_GE(t, before);
    EXPECT_LE(t, after);
    EXPECT_LE(t, Xfn::GetHighResolutionTime());
}

TEST(XfnClock, CounterConversionNeverOverflows)
{
    constexpr int64_t kNs = 1000000000;
    struct Case {
        const char* label;
        int64_t counter, frequency, expected;
    };
    // Multiplying the counter by 1000 first would overflow: 200 days are 1.728e16 ns, and a
    // thousand times that exceeds the signed 64-bit limit of about 9.22e18. Fractions are cut, so
    // 10 ticks at 3 per second give 3333. A result too large for 64 bits stops at the maximum, and
    // a frequency of 0 gives 0.
    const Case cases[] = {
        {"one second", kNs, kNs, 1000},
        {"just below a millisecond", 999999, kNs, 0},
        {"200 days of nanoseconds", 200 * 86400 * kNs + 123456789, kNs, 200 * 86400 * 1000LL + 123},
        {"largest counter", std::numeric_limits<int64_t>::max(), kNs, std::numeric_limits<int64_t>::max() / 1000000},
        {"odd frequency", 10, 3, 3333},
        {"slow counter beyond 64 bits", std::numeric_limits<int64_t>::max(), 3, std::numeric_limits<int64_t>::max()},
        {"no frequency", 5, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(Xfn::CounterToMilliseconds(c.counter, c.frequency), c.expected);
    }
}

TEST(XfnClock, LocalTimeStampCountsFromTheJulianDayOrigin)
{
    XScopedTimeZone zone("UTC0");
    using namespace std::chrono;
    const int64_t nowMs = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    // The stamp counts civil days from midnight, so 1970-01-01 00:00 is exactly 2440588 days, or
    // 210866803200000 ms, and not the Julian date 2440587.5. The five seconds allowed below cover
    // the time between the two clock readings.
    const int64_t expected = 2440588LL * 86400 * 1000 + nowMs;
    EXPECT_NEAR(static_cast<double>(Xfn::GetLocalTimeStamp()), static_cast<double>(expected), 5000.0);
}

TEST(XfnClock, LocalTimeStampFollowsTheZone)
{
    XScopedTimeZone zone("JST-9");  // nine hours east, no daylight saving
    using namespace std::chrono;
    const int64_t nowMs = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    // POSIX zone strings count hours west of Greenwich as positive, so JST-9 is ahead of UTC and
    // 32400000 ms are added.
    const int64_t expected = 2440588LL * 86400 * 1000 + nowMs + 9 * 3600 * 1000LL;
    EXPECT_NEAR(static_cast<double>(Xfn::GetLocalTimeStamp()), static_cast<double>(expected), 5000.0);
}

// ------------------------------------------------------------ XTime

TEST(XTime, CurrentTimeIsTheWallClock)
{
    // The coarse clock can only lag behind the precise one, so this lower bound needs no
    // allowance, unlike the upper one.
    const int64_t before = static_cast<int64_t>(std::time(nullptr));
    const XTime now = XTime::GetCurrentTime();
    EXPECT_GE(now.GetTime(), before);
    // time() may read the coarse clock, a tick behind the precise one.
    EXPECT_LE(now.GetTime(), static_cast<int64_t>(std::time(nullptr)) + 1);
}

TEST(XTime, LocalFieldsFollowTheZoneRules)
{
    // Five hours behind UTC, with daylight saving from the second Sunday in March to the first
    // Sunday in November.
    XScopedTimeZone zone("EST5EDT,M3.2.0,M11.1.0");
    struct Case {
        const char* label;
        int y, mo, d, h, mi, s;
        int64_t expected;
    };
    // Local noon in January is 17:00 UTC, in July 16:00 UTC. Fields out of range carry over: month
    // 13 of 2020 is January 2021, and 11:59:60 is 12:00:00, so three of the rows name the same
    // instant.
    const Case cases[] = {
        {"winter, UTC-5", 2021, 1, 15, 12, 0, 0, 1610730000},
        {"summer, UTC-4", 2021, 7, 1, 12, 0, 0, 1625155200},
        {"month 13 normalised", 2020, 13, 15, 12, 0, 0, 1610730000},
        {"seconds normalised", 2021, 1, 15, 11, 59, 60, 1610730000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const XTime t(c.y, c.mo, c.d, c.h, c.mi, c.s);
        EXPECT_EQ(t.GetTime(), c.expected);
    }
    const XTime summer(1625155200);
    EXPECT_EQ(summer.GetYear(), 2021);
    EXPECT_EQ(summer.GetMonth(), 7);
    EXPECT_EQ(summer.GetDay(), 1);
    EXPECT_EQ(summer.GetHour(), 12);
    EXPECT_EQ(summer.GetMinute(), 0);
    EXPECT_EQ(summer.GetSecond(), 0);
    EXPECT_EQ(summer.FormatGmt("%H:%M"), "16:00");
}

TEST(XTime, DosDateAndTime)
{
    XScopedTimeZone zone("EST5EDT,M3.2.0,M11.1.0");
    struct Case {
        const char* label;
        uint16_t date, time;
        int y, mo, d, h, mi, s;
    };
    // The date word holds the year since 1980 in 7 bits, the month in 4 and the day in 5, so
    // 0x0021 is year 0, month 1, day 1. The time word holds hours, minutes and half the seconds,
    // so 29 stands for 58. Seven bits for the year end at 1980 + 127 = 2107.
    const Case cases[] = {
        {"first DOS day", 0x0021, 0x0000, 1980, 1, 1, 0, 0, 0},
        {"seconds in steps of two", 0x0021, (13 << 11) | (45 << 5) | 29, 1980, 1, 1, 13, 45, 58},
        {"last DOS year", static_cast<uint16_t>((127 << 9) | (12 << 5) | 31), (23 << 11) | (59 << 5) | 29, 2107, 12,
         31, 23, 59, 58},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A flag of -1 leaves the choice between standard and daylight saving time to the zone
        // rules, as the constructor from separate fields does.
        const XTime t(c.date, c.time, -1);
        EXPECT_EQ(t, XTime(c.y, c.mo, c.d, c.h, c.mi, c.s));
        EXPECT_EQ(t.GetYear(), c.y);
        EXPECT_EQ(t.GetMonth(), c.mo);
        EXPECT_EQ(t.GetDay(), c.d);
        EXPECT_EQ(t.GetHour(), c.h);
        EXPECT_EQ(t.GetMinute(), c.mi);
        EXPECT_EQ(t.GetSecond(), c.s);
    }
    // The flag decides how the fields are read: as standard time they lie
    // one hour later than as daylight saving time.
    const uint16_t wJuly = (1 << 9) | (7 << 5) | 1;  // 1981-07-01
    const uint16_t wNoon = 12 << 11;
    // Noon read as standard time is 17:00 UTC, read as daylight saving time 16:00 UTC. The rules
    // put July in daylight saving time, so -1 must agree with 1.
    EXPECT_EQ(XTime(wJuly, wNoon, 0) - XTime(wJuly, wNoon, 1), XTimeSpan(3600));
    EXPECT_EQ(XTime(wJuly, wNoon, -1), XTime(wJuly, wNoon, 1));
}

TEST(XTime, SystemTimeBefore1900IsZero)
{
    XScopedTimeZone zone("UTC0");
    // The third field is the weekday, before the day of the month. Input may carry a wrong one:
    // the later rows pass 0 for a Monday and a Thursday, and the way back still yields 4 for the
    // Thursday. A year before 1900 gives 0, which is also the value of the Unix epoch.
    SYSTEMTIME st{1899, 12, 0, 31, 23, 59, 59, 0};
    EXPECT_EQ(XTime(st).GetTime(), 0);
    st = SYSTEMTIME{1900, 1, 0, 1, 0, 0, 0, 999};
    EXPECT_EQ(XTime(st).GetTime(), XTime(1900, 1, 1, 0, 0, 0).GetTime());
    EXPECT_EQ(XTime(st).GetTime(), -2208988800);  // the milliseconds are dropped
    st = SYSTEMTIME{2024, 2, 0, 29, 6, 30, 15, 500};
    const XTime t(st);
    EXPECT_EQ(t.GetTime(), 1709188215);
    SYSTEMTIME back{};
    ASSERT_TRUE(t.GetAsSystemTime(back));
    EXPECT_EQ(back.wYear, 2024);
    EXPECT_EQ(back.wMonth, 2);
    EXPECT_EQ(back.wDayOfWeek, 4);  // a Thursday
    EXPECT_EQ(back.wDay, 29);
    EXPECT_EQ(back.wHour, 6);
    EXPECT_EQ(back.wMinute, 30);
    EXPECT_EQ(back.wSecond, 15);
    EXPECT_EQ(back.wMilliseconds, 0);
}

TEST(XTime, FileTimesSplitIntoCalendarFields)
{
    struct Case {
        const char* label;
        uint64_t ticks;
        SYSTEMTIME expected;
    };
    // Milliseconds are cut, not rounded: the extra 1234 ticks are 0.1234 ms and vanish from 789.
    // The last row is the largest accepted value, with the top bit clear.
    const Case cases[] = {
        {"origin", 0, {1601, 1, 1, 1, 0, 0, 0, 0}},
        {"Unix epoch", kFileTimeOf1970, {1970, 1, 4, 1, 0, 0, 0, 0}},
        {"leap day with milliseconds", kFileTimeOf1970 + 951827696789ULL * 10000ULL + 1234,
         {2000, 2, 2, 29, 12, 34, 56, 789}},
        {"largest", 0x7FFFFFFFFFFFFFFFULL, {30828, 9, 4, 14, 2, 48, 5, 477}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SYSTEMTIME st{};
        ASSERT_TRUE(FileTimeToSystemTime(MakeFileTime(c.ticks), st));
        EXPECT_EQ(st.wYear, c.expected.wYear);
        EXPECT_EQ(st.wMonth, c.expected.wMonth);
        EXPECT_EQ(st.wDayOfWeek, c.expected.wDayOfWeek);
        EXPECT_EQ(st.wDay, c.expected.wDay);
        EXPECT_EQ(st.wHour, c.expected.wHour);
        EXPECT_EQ(st.wMinute, c.expected.wMinute);
        EXPECT_EQ(st.wSecond, c.expected.wSecond);
        EXPECT_EQ(st.wMilliseconds, c.expected.wMilliseconds);
    }
    SYSTEMTIME untouched{1, 2, 3, 4, 5, 6, 7, 8};
    // One tick above the largest value sets the top bit. The conversion then returns false and the
    // caller's year keeps its value.
    EXPECT_FALSE(FileTimeToSystemTime(MakeFileTime(0x8000000000000000ULL), untouched));
    EXPECT_EQ(untouched.wYear, 1);

    // Needed only from here on, since splitting a file time does not involve a zone. The XTime
    // below reads midnight of 1970-01-02 as Japanese time, which is 54000 seconds after the epoch
    // and not 86400.
    XScopedTimeZone zone("JST-9");
    // A local file time is taken as local fields.
    EXPECT_EQ(XTime(MakeFileTime(kFileTimeOf1970 + 86400ULL * 10000000ULL)), XTime(1970, 1, 2, 0, 0, 0));
    EXPECT_EQ(XTime(MakeFileTime(0)).GetTime(), 0);  // 1601: before 1900
    EXPECT_EQ(XTime(MakeFileTime(0x8000000000000000ULL)).GetTime(), 0);
}

TEST(XTime, FormatMatchesStrftime)
{
    XScopedTimeZone zone("EST5EDT,M3.2.0,M11.1.0");
    // Includes a time before 1970, one beyond signed 32-bit seconds, and midnight UTC on
    // 2000-02-29, when the local date is still the 28th. That last one shows whether Format and
    // FormatGmt use the proper calendar.
    const int64_t times[] = {0, 951782400, 1625155200, 1700000000, -1000000000, 4102444799};
    const char* formats[] = {"%Y-%m-%d %H:%M:%S", "%A, %d %B %Y", "%j %U %W %w %u", "%c", "%x %X %p",
                             "%Z %z", "%%literal%%", "plain"};
    for (const int64_t t : times) {
        for (const char* f : formats) {
            SCOPED_TRACE(std::to_string(t) + " " + f);
            const std::time_t tt = static_cast<std::time_t>(t);
            std::tm local{}, utc{};
            // The reentrant forms fill separate records. localtime and gmtime may share one static
            // record, and the second call would then overwrite the first.
            ASSERT_NE(localtime_r(&tt, &local), nullptr);
            ASSERT_NE(gmtime_r(&tt, &utc), nullptr);
            EXPECT_EQ(std::string(XTime(t).Format(f)), Strftime(local, f));
            EXPECT_EQ(std::string(XTime(t).FormatGmt(f)), Strftime(utc, f));
        }
    }
}

TEST(XTime, FormatFailuresGiveTheEmptyString)
{
    const XTime t(1700000000);
    EXPECT_EQ(t.Format(nullptr), "");
    EXPECT_EQ(t.Format(""), "");
    // The limit applies to the finished text: 127 characters fit, 128 give an empty string instead
    // of a cut one. Plain letters are used because they come out at the length they went in.
    const std::string exactly127(127, 'x');
    EXPECT_EQ(std::string(t.Format(exactly127.c_str())), exactly127);
    const std::string tooLong(128, 'x');
    EXPECT_EQ(t.Format(tooLong.c_str()), "");
    EXPECT_EQ(t.FormatGmt(tooLong.c_str()), "");
}

// A value the runtime cannot turn into a calendar record.
TEST(XTime, UnconvertibleValuesReportFailure)
{
    // These lie about 292 billion years from 1970, so the year does not fit the int in a tm.
    // Getters answer -1, which no month, day or hour can be, pointers are null and text is empty.
    for (const int64_t v : {std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()}) {
        SCOPED_TRACE(v);
        const XTime t(v);
        EXPECT_EQ(t.GetYear(), -1);
        EXPECT_EQ(t.GetMonth(), -1);
        EXPECT_EQ(t.GetDay(), -1);
        EXPECT_EQ(t.GetHour(), -1);
        EXPECT_EQ(t.GetMinute(), -1);
        EXPECT_EQ(t.GetSecond(), -1);
        EXPECT_EQ(t.GetLocalTm(), nullptr);
        EXPECT_EQ(t.GetGmtTm(), nullptr);
        SYSTEMTIME st{};
        EXPECT_FALSE(t.GetAsSystemTime(st));
        EXPECT_EQ(t.Format("%Y"), "");
        EXPECT_EQ(t.FormatGmt("%Y"), "");
    }
    EXPECT_EQ(XTime(std::numeric_limits<int>::min(), 1, 1, 0, 0, 0).GetTime(), -1);  // year beyond the record
}

TEST(XTime, CalendarRecords)
{
    XScopedTimeZone zone("JST-9");
    const XTime t(1700000000);  // 2023-11-14 22:13:20 UTC
    // 22:13:20 UTC plus nine hours is 07:13:20 on the next day, so both the day and the hour
    // change.
    std::tm* pLocal = t.GetLocalTm();
    ASSERT_NE(pLocal, nullptr);
    EXPECT_EQ(pLocal->tm_mday, 15);
    EXPECT_EQ(pLocal->tm_hour, 7);
    std::tm mine{};
    // With a record passed in, the result is written there and the same pointer comes back.
    // Without one, the pointer leads to other storage, so the earlier record is not reused.
    // tm_year counts from 1900, hence 123.
    EXPECT_EQ(t.GetGmtTm(&mine), &mine);
    EXPECT_EQ(mine.tm_year, 123);
    EXPECT_EQ(mine.tm_hour, 22);
    std::tm* pGmt = t.GetGmtTm();
    ASSERT_NE(pGmt, nullptr);
    EXPECT_NE(pGmt, &mine);
    EXPECT_EQ(pGmt->tm_min, 13);
}

TEST(XTime, ArithmeticAndComparison)
{
    const XTime a(1000);
    const XTime b(1090);
    EXPECT_EQ(b - a, XTimeSpan(90));
    EXPECT_EQ(a - b, XTimeSpan(-90));
    EXPECT_EQ(a + XTimeSpan(90), b);
    EXPECT_EQ(b - XTimeSpan(90), a);
    XTime c = a;
    c += XTimeSpan(100);
    EXPECT_EQ(c.GetTime(), 1100);
    c -= XTimeSpan(200);
    EXPECT_EQ(c.GetTime(), 900);
    const XTime negative(-5);
    EXPECT_TRUE(negative < a);  // signed comparison
    EXPECT_TRUE(a < b && a <= b && b > a && b >= a && a != b && a == XTime(1000));
    // Repeats the comparisons with the answer reversed, to catch an operator that returns true for
    // whatever it is given.
    EXPECT_FALSE(a > b || a >= b || b < a || b <= a || a == b);
    EXPECT_EQ(XTime().GetTime(), 0);
}

// ------------------------------------------------------------ XTimeSpan

TEST(XTimeSpan, PartsOfASpan)
{
    struct Case {
        const char* label;
        XTimeSpan span;
        int64_t total, days, totalHours, totalMinutes;
        int hours, minutes, seconds;
    };
    // Division cuts toward zero, so the parts of a negative span are zero or negative and still
    // add up to the total. -90 seconds is -1 minute and -30 seconds, not -2 minutes and 30. The
    // first row is 86400 + 7200 + 180 + 4 = 93784.
    const Case cases[] = {
        {"from fields", XTimeSpan(1, 2, 3, 4), 93784, 1, 26, 1563, 2, 3, 4},
        {"minus 90 seconds", XTimeSpan(-90), -90, 0, 0, -1, 0, -1, -30},
        {"minus a day and a bit", XTimeSpan(-1, -5, 0, -1), -104401, -1, -29, -1740, -5, 0, -1},
        {"zero", XTimeSpan(0), 0, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.span.GetTotalSeconds(), c.total);
        EXPECT_EQ(c.span.GetDays(), c.days);
        EXPECT_EQ(c.span.GetTotalHours(), c.totalHours);
        EXPECT_EQ(c.span.GetTotalMinutes(), c.totalMinutes);
        EXPECT_EQ(c.span.GetHours(), c.hours);
        EXPECT_EQ(c.span.GetMinutes(), c.minutes);
        EXPECT_EQ(c.span.GetSeconds(), c.seconds);
    }
}

// Fields are combined in 64 bits: the last day that fits 32-bit seconds and
// the first beyond it both give their true values (32-bit arithmetic wrapped
// the second to a negative span).
TEST(XTimeSpan, SpansFromFieldsAroundThe32BitLimit)
{
    constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();
    EXPECT_EQ(XTimeSpan(24855, 0, 0, 0).GetTotalSeconds(), 2147472000);
    EXPECT_LE(XTimeSpan(24855, 0, 0, 0).GetTotalSeconds(), kInt32Max);
    // 24855 days are 2147472000 seconds, and 3:14:07 adds the 11647 still missing to the 32-bit
    // maximum.
    EXPECT_EQ(XTimeSpan(24855, 3, 14, 7).GetTotalSeconds(), kInt32Max);
    EXPECT_EQ(XTimeSpan(24856, 0, 0, 0).GetTotalSeconds(), 2147558400);
    EXPECT_GT(XTimeSpan(24856, 0, 0, 0).GetTotalSeconds(), kInt32Max);
    EXPECT_EQ(XTimeSpan(24856, 0, 0, 0).GetDays(), 24856);
    EXPECT_EQ(XTimeSpan(std::numeric_limits<int32_t>::max(), 0, 0, 0).GetDays(), std::numeric_limits<int32_t>::max());
}

TEST(XTimeSpan, Format)
{
    struct Case {
        const char* label;
        XTimeSpan span;
        const char* format;
        const char* expected;
    };
    // Hours, minutes and seconds are padded to two characters and a minus sign counts as one of
    // them, so -1 prints as -1 and 4 as 04. In the multibyte row a hex escape ends at the first
    // character that is not a hex digit; a letter from a to f in place of the t would be taken
    // into the escape.
    const Case cases[] = {
        {"the worked example", XTimeSpan(1, 2, 3, 4), "%D %H:%M:%S", "1 02:03:04"},
        {"negative parts keep their sign", XTimeSpan(-90), "%D %H:%M:%S", "0 00:-1:-30"},
        {"negative hours", XTimeSpan(0, -5, 0, 0), "%H", "-5"},
        {"percent sign", XTimeSpan(0), "100%%", "100%"},
        {"unknown letter is kept, percent dropped", XTimeSpan(0), "%x%Y", "xY"},
        {"final percent ends the text", XTimeSpan(61), "%M min%", "01 min"},
        {"text only", XTimeSpan(5), "elapsed", "elapsed"},
        {"multibyte text passes whole", XTimeSpan(3600), "\xC3\xA9t\xC3\xA9 %H h", "\xC3\xA9t\xC3\xA9 01 h"},
        {"days beyond 32 bits", XTimeSpan(int64_t{1} << 52), "%D", "52124995687"},
        {"empty", XTimeSpan(5), "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(std::string(c.span.Format(c.format)), c.expected);
    }
    EXPECT_EQ(XTimeSpan(5).Format(nullptr), "");
    // Longer than any fixed buffer: nothing is cut.
    const std::string longFormat(1000, 'a');
    // Spans have no length limit here, unlike XTime::Format with its 127 characters. The specifier
    // stands last, so a cut result would lose its 05.
    EXPECT_EQ(std::string(XTimeSpan(5).Format((longFormat + "%S").c_str())), longFormat + "05");
}

TEST(XTimeSpan, ArithmeticAndComparison)
{
    XTimeSpan a(100);
    const XTimeSpan b(-40);
    // The second operand is negative, so adding it lowers the total and subtracting it raises it.
    EXPECT_EQ((a + b).GetTotalSeconds(), 60);
    EXPECT_EQ((a - b).GetTotalSeconds(), 140);
    a += b;
    EXPECT_EQ(a.GetTotalSeconds(), 60);
    a -= b;
    EXPECT_EQ(a.GetTotalSeconds(), 100);
    EXPECT_TRUE(b < a && b <= a && a > b && a >= b && a != b && a == XTimeSpan(100));
    EXPECT_FALSE(b > a || b >= a || a < b || a <= b || a == b);
}
