#pragma once
// XTime and XTimeSpan, Julian day helpers, DOS/system/file time records and
// the millisecond clocks.

#include "foundation/QOVDefs.h"
#include "foundation/XString.h"

#include <cstdint>
#include <ctime>

namespace Veltrane::QOV {

/// Calendar fields of a time, in the layout of the Win32 record of that name.
struct tagSYSTEMTIME {
    WORD wYear;
    WORD wMonth;      ///< 1 to 12
    WORD wDayOfWeek;  ///< 0 = Sunday
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};
using SYSTEMTIME = tagSYSTEMTIME;

/// A file time: 100-nanosecond intervals since 1601-01-01 00:00:00, in the
/// layout of the Win32 record of that name.
struct tagFILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};
using FILETIME = tagFILETIME;

/// Splits a file time into calendar fields, without any time-zone change.
/// False (and `st` untouched) when the value is 2^63 or above.
[[nodiscard]] QOV_API bool FileTimeToSystemTime(const FILETIME& ft, SYSTEMTIME& st) noexcept;

class XTimeSpan;

/// A point in time: signed 64-bit seconds since 1970-01-01 00:00:00 UTC.
/// Calendar conversions use the process's time-zone settings. A value; no locks.
class QOV_API XTime {
public:
    constexpr XTime() noexcept : m_time(0) {}
    constexpr XTime(int64_t nTime) noexcept : m_time(nTime) {}
    /// Local calendar fields (month 1-12); out-of-range fields are normalised;
    /// -1 when the date cannot be represented. Daylight saving as the rules decide.
    XTime(int nYear, int nMonth, int nDay, int nHour, int nMinute, int nSecond) noexcept;
    /// DOS packed date and time as local fields, with the given daylight-saving
    /// flag (-1: the rules decide, 0: standard time, 1: daylight saving time).
    XTime(uint16_t wDosDate, uint16_t wDosTime, int nDST = -1) noexcept;
    /// Local calendar fields (milliseconds dropped); 0 when the year is below 1900.
    explicit XTime(const SYSTEMTIME& st) noexcept;
    /// A file time already converted to local time, split and taken as local
    /// fields; 0 when it does not split.
    explicit XTime(const FILETIME& ft) noexcept;

    /// The current time.
    static XTime GetCurrentTime() noexcept;

    constexpr int64_t GetTime() const noexcept { return m_time; }
    /// Local calendar record in a per-thread buffer that the next call on the
    /// same thread overwrites; null when the value has no calendar form.
    std::tm* GetLocalTm() const noexcept;
    /// UTC calendar record, copied into `ptm` when given (and `ptm` returned),
    /// else in a per-thread buffer; null when the value has no calendar form.
    std::tm* GetGmtTm(std::tm* ptm = nullptr) const noexcept;
    /// Local fields; false when the value has no calendar form.
    bool GetAsSystemTime(SYSTEMTIME& st) const noexcept;

    /// Local calendar fields (year, month 1-12, ...); -1 when the value has no
    /// calendar form.
    int GetYear() const noexcept;
    int GetMonth() const noexcept;
    int GetDay() const noexcept;
    int GetHour() const noexcept;
    int GetMinute() const noexcept;
    int GetSecond() const noexcept;

    /// strftime of the local time; "" when the value has no calendar form, the
    /// format is null or the text exceeds 127 characters.
    XString Format(const char* pszFormat) const;
    /// The same in UTC.
    XString FormatGmt(const char* pszFormat) const;

    XTimeSpan operator-(const XTime& other) const noexcept;
    XTime operator+(const XTimeSpan& span) const noexcept;
    XTime operator-(const XTimeSpan& span) const noexcept;
    XTime& operator+=(const XTimeSpan& span) noexcept;
    XTime& operator-=(const XTimeSpan& span) noexcept;

    constexpr bool operator==(const XTime& o) const noexcept { return m_time == o.m_time; }
    constexpr bool operator!=(const XTime& o) const noexcept { return m_time != o.m_time; }
    constexpr bool operator<(const XTime& o) const noexcept { return m_time < o.m_time; }
    constexpr bool operator>(const XTime& o) const noexcept { return m_time > o.m_time; }
    constexpr bool operator<=(const XTime& o) const noexcept { return m_time <= o.m_time; }
    constexpr bool operator>=(const XTime& o) const noexcept { return m_time >= o.m_time; }

private:
    int64_t m_time;
};

/// A signed 64-bit number of seconds. A value; no locks.
class QOV_API XTimeSpan {
public:
    constexpr XTimeSpan() noexcept : m_span(0) {}
    constexpr explicit XTimeSpan(int64_t nSeconds) noexcept : m_span(nSeconds) {}
    /// ((days * 24 + hours) * 60 + minutes) * 60 + seconds, in 64 bits.
    constexpr XTimeSpan(int32_t nDays, int nHours, int nMinutes, int nSeconds) noexcept
        : m_span(((static_cast<int64_t>(nDays) * 24 + nHours) * 60 + nMinutes) * 60 + nSeconds) {}

    constexpr int64_t GetDays() const noexcept { return m_span / 86400; }
    constexpr int64_t GetTotalHours() const noexcept { return m_span / 3600; }
    constexpr int64_t GetTotalMinutes() const noexcept { return m_span / 60; }
    constexpr int64_t GetTotalSeconds() const noexcept { return m_span; }
    /// Hours of the last day, -23 to 23.
    constexpr int GetHours() const noexcept { return static_cast<int>(GetTotalHours() - GetDays() * 24); }
    /// Minutes of the last hour, -59 to 59.
    constexpr int GetMinutes() const noexcept { return static_cast<int>(GetTotalMinutes() - GetTotalHours() * 60); }
    /// Seconds of the last minute, -59 to 59.
    constexpr int GetSeconds() const noexcept { return static_cast<int>(m_span - GetTotalMinutes() * 60); }

    constexpr XTimeSpan operator+(const XTimeSpan& o) const noexcept { return XTimeSpan(m_span + o.m_span); }
    constexpr XTimeSpan operator-(const XTimeSpan& o) const noexcept { return XTimeSpan(m_span - o.m_span); }
    constexpr XTimeSpan& operator+=(const XTimeSpan& o) noexcept { m_span += o.m_span; return *this; }
    constexpr XTimeSpan& operator-=(const XTimeSpan& o) noexcept { m_span -= o.m_span; return *this; }

    constexpr bool operator==(const XTimeSpan& o) const noexcept { return m_span == o.m_span; }
    constexpr bool operator!=(const XTimeSpan& o) const noexcept { return m_span != o.m_span; }
    constexpr bool operator<(const XTimeSpan& o) const noexcept { return m_span < o.m_span; }
    constexpr bool operator>(const XTimeSpan& o) const noexcept { return m_span > o.m_span; }
    constexpr bool operator<=(const XTimeSpan& o) const noexcept { return m_span <= o.m_span; }
    constexpr bool operator>=(const XTimeSpan& o) const noexcept { return m_span >= o.m_span; }

    /// "%D" days, "%H" hours, "%M" minutes, "%S" seconds (two digits, a
    /// negative part with its sign), "%%" a percent sign; "%" before any other
    /// character gives that character, a final "%" ends the text. "" for null.
    XString Format(const char* pszFormat) const;

private:
    int64_t m_span;
};

namespace Xfn {

/// Julian day number of a Gregorian date (the day beginning at its midnight).
QOV_API int GetJulianDayNumber(int nYear, int nMonth, int nDay) noexcept;
/// Gregorian date of a Julian day number.
QOV_API void GetDateFromJulianDayNumber(int nJDN, int& nYear, int& nMonth, int& nDay) noexcept;
/// Julian date: JDN - 0.5 plus the elapsed fraction of the day.
QOV_API double GetJulianDate(int nYear, int nMonth, int nDay, int nHour, int nMinute, double dSecond) noexcept;
/// Calendar fields of a Julian date. A date that is not finite or lies outside
/// the 32-bit day numbers gives all fields 0.
QOV_API void GetDateTimeFromJulianDate(double dJD, int& nYear, int& nMonth, int& nDay, int& nHour, int& nMinute,
                                       double& dSecond) noexcept;
/// (jd2 - jd1) in seconds.
QOV_API double GetSecondsBetweenJulianDates(double dJD1, double dJD2) noexcept;
/// Milliseconds of the local clock counted from the start of the Julian day
/// count: (JDN * 86400 + seconds of the day) * 1000 + milliseconds. 0 when the
/// clock cannot be read.
QOV_API int64_t GetLocalTimeStamp() noexcept;
/// Milliseconds of the monotonic high-resolution counter; 0 when unavailable.
QOV_API int64_t GetHighResolutionTime() noexcept;
/// counter * 1000 / frequency, truncated toward zero, without overflow (a
/// result beyond 64 bits is clamped); 0 for a frequency of 0 or below.
QOV_API int64_t CounterToMilliseconds(int64_t nCounter, int64_t nFrequency) noexcept;

}  // namespace Xfn

}  // namespace Veltrane::QOV
