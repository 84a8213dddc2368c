/*
 * Converts between a time held as a count of seconds and calendar fields, packed DOS words, file
 * times, Julian days and text. The constructors that take calendar fields end in
 * LocalFieldsToTime, which hands a tm record to the platform layer. The readers go the other way
 * and break the stored seconds down afresh on each call, so nothing is cached in the object. File
 * times and the local time stamp use the integer Julian day routines instead. The only shared
 * state is a pair of per-thread tm records, whose pointers GetLocalTm and GetGmtTm can hand out.
 */
#include "foundation/XTime.h"

#include "platform/PlatformTime.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace Veltrane::QOV {

namespace {

constexpr int64_t kSecondsPerDay = 86400;
constexpr int kTmYearBase = 1900;
constexpr int kDosYearBase = 1980;
// strftime writes into this many bytes, the terminator included.
constexpr size_t kFormatBufferSize = 128;
// Julian day number of 1601-01-01, the origin of file times.
constexpr int64_t kJdnFileTimeOrigin = 2305814;
constexpr uint64_t kFileTicksPerSecond = 10000000;
constexpr uint64_t kFileTicksPerMillisecond = 10000;
constexpr int64_t kMillisecondsPerSecond = 1000;
constexpr int64_t kNanosecondsPerMillisecond = 1000000;

// Per-thread records handed out by GetLocalTm and GetGmtTm without a buffer.
thread_local std::tm t_localTm;
thread_local std::tm t_gmtTm;

// Local fields to a time; a year the tm record cannot hold gives -1.
int64_t LocalFieldsToTime(int64_t nYear, int nMonth, int nDay, int nHour, int nMinute, int nSecond, int nDST)
{
    // Year and month are widened to 64 bits before the subtraction, so extreme int arguments
    // cannot overflow. The month needs only a lower check, because taking 1 away cannot push it
    // past the int maximum.
    const int64_t nTmYear = nYear - kTmYearBase;
    const int64_t nTmMonth = static_cast<int64_t>(nMonth) - 1;
    if (nTmYear < std::numeric_limits<int>::min() || nTmYear > std::numeric_limits<int>::max() ||
        nTmMonth < std::numeric_limits<int>::min())
        return -1;
    std::tm fields{};
    fields.tm_year = static_cast<int>(nTmYear);
    fields.tm_mon = static_cast<int>(nTmMonth);
    fields.tm_mday = nDay;
    fields.tm_hour = nHour;
    fields.tm_min = nMinute;
    fields.tm_sec = nSecond;
    // By the tm convention a negative value leaves it open whether daylight saving applies, 0
    // means standard time and a positive value daylight time.
    fields.tm_isdst = nDST;
    return Platform::MakeLocalTime(fields);
}

// The JDN formulas in 64 bits: their intermediate products overflow 32 bits
// for day numbers far outside any calendar in use.
int64_t JulianDayNumber(int64_t y, int64_t m, int64_t d) noexcept
{
    // Relies on division truncating toward zero: a is -1 for January and February and 0 for March
    // to December. The first two months thus count as the end of the previous year, which puts the
    // leap day last. For 1601-01-01 the terms are 1 - 32075 + 2337600 + 336 - 48 = 2305814, the
    // file time origin above.
    const int64_t a = (m - 14) / 12;
    return d - 32075 + 1461 * (y + 4800 + a) / 4 + 367 * (m - 2 - 12 * a) / 12 - 3 * ((y + 4900 + a) / 100) / 4;
}

// Inverse of JulianDayNumber, in the Gregorian calendar. Day 2305814 gives l = 2374383 and n = 65,
// then l = 306, i = 0, l = 337 and j = 11, hence day 1, month 1 and year 100 * 16 + 0 + 1 = 1601.
void DateFromJulianDayNumber(int64_t nJDN, int64_t& nYear, int64_t& nMonth, int64_t& nDay) noexcept
{
    int64_t l = nJDN + 68569;
    const int64_t n = 4 * l / 146097;
    l = l - (146097 * n + 3) / 4;
    const int64_t i = 4000 * (l + 1) / 1461001;
    l = l - 1461 * i / 4 + 31;
    const int64_t j = 80 * l / 2447;
    // The day must be taken before l is reused: from the next statement on, l is 1 for January and
    // February and 0 otherwise, which corrects both month and year.
    nDay = l - 2447 * j / 80;
    l = j / 11;
    nMonth = j + 2 - 12 * l;
    nYear = 100 * (n - 49) + i + l;
}

// Accepts a null record so that callers can pass on a failed conversion directly; the result is
// then empty. At most 127 characters fit.
XString FormatTm(const std::tm* pTm, const char* pszFormat)
{
    if (pTm == nullptr || pszFormat == nullptr)
        return XString();
    char buffer[kFormatBufferSize];
    // 0 also means "did not fit"; both give the empty string.
    const size_t nLength = std::strftime(buffer, sizeof buffer, pszFormat, pTm);
    if (nLength == 0)
        return XString();
    return XString(buffer, static_cast<int>(nLength));
}

}  // namespace

bool FileTimeToSystemTime(const FILETIME& ft, SYSTEMTIME& st) noexcept
{
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    const uint64_t nTicks = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    // Ticks with the top bit set are refused and st stays untouched. The largest accepted value
    // lies in the year 30828, so the year fits a WORD.
    if (nTicks > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return false;
    const uint64_t nSeconds = nTicks / kFileTicksPerSecond;
    const int64_t nDays = static_cast<int64_t>(nSeconds / kSecondsPerDay);
    const int64_t nSecondOfDay = static_cast<int64_t>(nSeconds % kSecondsPerDay);
    const int64_t nJDN = kJdnFileTimeOrigin + nDays;
    int64_t nYear = 0, nMonth = 0, nDay = 0;
    DateFromJulianDayNumber(nJDN, nYear, nMonth, nDay);
    st.wYear = static_cast<WORD>(nYear);
    st.wMonth = static_cast<WORD>(nMonth);
    // JDN 0 was a Monday.
    st.wDayOfWeek = static_cast<WORD>((nJDN + 1) % 7);
    st.wDay = static_cast<WORD>(nDay);
    st.wHour = static_cast<WORD>(nSecondOfDay / 3600);
    st.wMinute = static_cast<WORD>(nSecondOfDay / 60 % 60);
    st.wSecond = static_cast<WORD>(nSecondOfDay % 60);
    // The rest below a millisecond is cut off, not rounded: 2345678 ticks within a second give
    // 234.
    st.wMilliseconds = static_cast<WORD>(nTicks % kFileTicksPerSecond / kFileTicksPerMillisecond);
    return true;
}

// ---------------------------------------------------------------- XTime

XTime::XTime(int nYear, int nMonth, int nDay, int nHour, int nMinute, int nSecond) noexcept
    : m_time(LocalFieldsToTime(nYear, nMonth, nDay, nHour, nMinute, nSecond, -1))
{
}

// The date word holds years since 1980 in the top 7 bits, then 4 bits of month and 5 of day; the
// time word holds 5 bits of hour, 6 of minute and 5 of two-second steps. For example, 0x5821 and
// 0x6BCF give 2024-01-01 13:30:30.
XTime::XTime(uint16_t wDosDate, uint16_t wDosTime, int nDST) noexcept
    : m_time(LocalFieldsToTime(kDosYearBase + (wDosDate >> 9), (wDosDate >> 5) & 0x0F, wDosDate & 0x1F, wDosTime >> 11,
                               (wDosTime >> 5) & 0x3F, (wDosTime & 0x1F) * 2, nDST))
{
}

XTime::XTime(const SYSTEMTIME& st) noexcept
    : m_time(0)
{
    // Years before 1900 leave the time at 0, not at the -1 of a failed conversion.
    if (st.wYear < kTmYearBase)
        return;
    m_time = LocalFieldsToTime(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, -1);
}

// No zone shift is applied: the fields of the file time are read as local time. A refused file
// time, or one before 1900, gives 0, and fractions of a second are dropped.
XTime::XTime(const FILETIME& ft) noexcept
    : m_time(0)
{
    SYSTEMTIME st{};
    if (FileTimeToSystemTime(ft, st))
        *this = XTime(st);
}

XTime XTime::GetCurrentTime() noexcept
{
    int64_t nSeconds = 0;
    int32_t nNanoseconds = 0;
    if (!Platform::GetRealTime(nSeconds, nNanoseconds))
        return XTime(static_cast<int64_t>(-1));
    return XTime(nSeconds);
}

// The record belongs to the calling thread and is overwritten by its next GetLocalTm call, so copy
// it to keep it. Null when the time cannot be converted.
std::tm* XTime::GetLocalTm() const noexcept
{
    return Platform::ToLocalTime(m_time, t_localTm) ? &t_localTm : nullptr;
}

// Without a buffer the result lives in a record separate from that of GetLocalTm, so the two can
// be used side by side. A failed conversion returns null even if a buffer was passed.
std::tm* XTime::GetGmtTm(std::tm* ptm) const noexcept
{
    std::tm* pTarget = ptm != nullptr ? ptm : &t_gmtTm;
    return Platform::ToUtcTime(m_time, *pTarget) ? pTarget : nullptr;
}

// On failure st is left unchanged. The stored time has whole seconds only, hence the zero
// milliseconds.
bool XTime::GetAsSystemTime(SYSTEMTIME& st) const noexcept
{
    std::tm fields{};
    if (!Platform::ToLocalTime(m_time, fields))
        return false;
    st.wYear = static_cast<WORD>(fields.tm_year + kTmYearBase);
    st.wMonth = static_cast<WORD>(fields.tm_mon + 1);
    st.wDayOfWeek = static_cast<WORD>(fields.tm_wday);
    st.wDay = static_cast<WORD>(fields.tm_mday);
    st.wHour = static_cast<WORD>(fields.tm_hour);
    st.wMinute = static_cast<WORD>(fields.tm_min);
    st.wSecond = static_cast<WORD>(fields.tm_sec);
    st.wMilliseconds = 0;
    return true;
}

namespace {

// One local field, or -1 when the time has no calendar form (a year beyond
// the int range of the record is reported the same way).
template <typename Field>
int LocalField(int64_t nTime, Field field) noexcept
{
    // Each getter converts on its own, so reading several fields repeats the work; GetAsSystemTime
    // gets them in one conversion.
    std::tm fields{};
    if (!Platform::ToLocalTime(nTime, fields))
        return -1;
    return field(fields);
}

}  // namespace

int XTime::GetYear() const noexcept
{
    return LocalField(m_time, [](const std::tm& f) {
        // Compares before adding, as tm_year + 1900 could otherwise overflow int.
        return f.tm_year > std::numeric_limits<int>::max() - kTmYearBase ? -1 : f.tm_year + kTmYearBase;
    });
}
int XTime::GetMonth() const noexcept
{
    return LocalField(m_time, [](const std::tm& f) { return f.tm_mon + 1; });
}
int XTime::GetDay() const noexcept
{
    return LocalField(m_time, [](const std::tm& f) { return f.tm_mday; });
}
int XTime::GetHour() const noexcept
{
    return LocalField(m_time, [](const std::tm& f) { return f.tm_hour; });
}
int XTime::GetMinute() const noexcept
{
    return LocalField(m_time, [](const std::tm& f) { return f.tm_min; });
}
int XTime::GetSecond() const noexcept
{
    return LocalField(m_time, [](const std::tm& f) { return f.tm_sec; });
}

XString XTime::Format(const char* pszFormat) const
{
    std::tm fields{};
    return FormatTm(Platform::ToLocalTime(m_time, fields) ? &fields : nullptr, pszFormat);
}

XString XTime::FormatGmt(const char* pszFormat) const
{
    std::tm fields{};
    return FormatTm(Platform::ToUtcTime(m_time, fields) ? &fields : nullptr, pszFormat);
}

XTimeSpan XTime::operator-(const XTime& other) const noexcept
{
    return XTimeSpan(m_time - other.m_time);
}
// Adds elapsed seconds, not calendar days: 86400 seconds across a daylight saving change land on a
// different local hour.
XTime XTime::operator+(const XTimeSpan& span) const noexcept
{
    return XTime(m_time + span.GetTotalSeconds());
}
XTime XTime::operator-(const XTimeSpan& span) const noexcept
{
    return XTime(m_time - span.GetTotalSeconds());
}
XTime& XTime::operator+=(const XTimeSpan& span) noexcept
{
    m_time += span.GetTotalSeconds();
    return *this;
}
XTime& XTime::operator-=(const XTimeSpan& span) noexcept
{
    m_time -= span.GetTotalSeconds();
    return *this;
}

// ---------------------------------------------------------------- XTimeSpan

XString XTimeSpan::Format(const char* pszFormat) const
{
    XString text;
    if (pszFormat == nullptr)
        return text;
    XString part;
    // Bytes other than '%' are copied as they are: in the multibyte code pages
    // in use (UTF-8, and the DBCS pages) no trail byte equals '%', so copying
    // byte by byte keeps every character whole.
    for (const char* p = pszFormat; *p != '\0'; ++p) {
        if (*p != '%') {
            text += *p;
            continue;
        }
        ++p;
        switch (*p) {
        // A lone '%' at the end is dropped. Returning here also keeps the loop's ++p from stepping
        // past the terminator.
        case '\0': return text;
        case 'D':
            part.Format("%lld", static_cast<long long>(GetDays()));
            text += part;
            break;
        case 'H':
            part.Format("%02d", GetHours());
            text += part;
            break;
        case 'M':
            part.Format("%02d", GetMinutes());
            text += part;
            break;
        case 'S':
            part.Format("%02d", GetSeconds());
            text += part;
            break;
        // Any other character after '%' stands for itself, so "%%" gives "%" and "%x" gives "x".
        default: text += *p; break;
        }
    }
    return text;
}

// ---------------------------------------------------------------- Xfn

namespace Xfn {

int GetJulianDayNumber(int nYear, int nMonth, int nDay) noexcept
{
    return static_cast<int>(JulianDayNumber(nYear, nMonth, nDay));
}

void GetDateFromJulianDayNumber(int nJDN, int& nYear, int& nMonth, int& nDay) noexcept
{
    int64_t y = 0, m = 0, d = 0;
    DateFromJulianDayNumber(nJDN, y, m, d);
    nYear = static_cast<int>(y);
    nMonth = static_cast<int>(m);
    nDay = static_cast<int>(d);
}

// Julian dates change at noon, so midnight lies half a day before the day number: 2000-01-01 12:00
// is 2451545 - 0.5 + 0.5 = 2451545.0.
double GetJulianDate(int nYear, int nMonth, int nDay, int nHour, int nMinute, double dSecond) noexcept
{
    return GetJulianDayNumber(nYear, nMonth, nDay) - 0.5 + (nHour + nMinute / 60.0 + dSecond / 3600.0) / 24.0;
}

void GetDateTimeFromJulianDate(double dJD, int& nYear, int& nMonth, int& nDay, int& nHour, int& nMinute,
                               double& dSecond) noexcept
{
    // Moves the day boundary from noon to midnight, so the whole part is the day number and the
    // fraction the time of day: 2451545.25 becomes 2451545.75, which is 18:00.
    const double dShifted = dJD + 0.5;
    // Truncating a double outside the int range is undefined.
    if (!std::isfinite(dShifted) || dShifted <= static_cast<double>(std::numeric_limits<int>::min()) - 1.0 ||
        dShifted >= static_cast<double>(std::numeric_limits<int>::max()) + 1.0) {
        nYear = nMonth = nDay = nHour = nMinute = 0;
        dSecond = 0.0;
        return;
    }
    const int nJDN = static_cast<int>(dShifted);
    GetDateFromJulianDayNumber(nJDN, nYear, nMonth, nDay);
    const double f = dShifted - nJDN;
    const double h = 24.0 * f;
    // Hours and minutes are truncated and the remainder is passed down. A double near today's
    // dates resolves about 40 microseconds, so a whole minute can come back as 59.99... seconds of
    // the minute before.
    nHour = static_cast<int>(h);
    const double m = 60.0 * (h - nHour);
    nMinute = static_cast<int>(m);
    dSecond = 60.0 * (m - nMinute);
}

// Positive when the second date is the later one; half a day gives 43200.
double GetSecondsBetweenJulianDates(double dJD1, double dJD2) noexcept
{
    return (dJD2 - dJD1) * static_cast<double>(kSecondsPerDay);
}

// Milliseconds of local wall-clock time, counted from midnight of Julian day 0. The value follows
// daylight saving changes, so it can jump or run backwards. 0 means the clock or the conversion
// failed.
int64_t GetLocalTimeStamp() noexcept
{
    int64_t nSeconds = 0;
    int32_t nNanoseconds = 0;
    std::tm fields{};
    if (!Platform::GetRealTime(nSeconds, nNanoseconds) || !Platform::ToLocalTime(nSeconds, fields))
        return 0;
    const int64_t nJDN =
        JulianDayNumber(static_cast<int64_t>(fields.tm_year) + kTmYearBase, fields.tm_mon + 1, fields.tm_mday);
    const int64_t nSecondOfDay = fields.tm_hour * 3600 + fields.tm_min * 60 + fields.tm_sec;
    return (nJDN * kSecondsPerDay + nSecondOfDay) * kMillisecondsPerSecond + nNanoseconds / kNanosecondsPerMillisecond;
}

// 0 when the counter or its frequency cannot be read.
int64_t GetHighResolutionTime() noexcept
{
    int64_t nFrequency = 0;
    int64_t nCounter = 0;
    if (!Platform::GetCounterFrequency(nFrequency) || !Platform::GetCounter(nCounter))
        return 0;
    return CounterToMilliseconds(nCounter, nFrequency);
}

// The quotient is truncated toward zero: 2500 counts at 1000000 per second give 2. A frequency of
// 0 or less gives 0, which also avoids a division by zero.
int64_t CounterToMilliseconds(int64_t nCounter, int64_t nFrequency) noexcept
{
    if (nFrequency <= 0)
        return 0;
    // counter * 1000 overflows 64 bits after 107 days of a nanosecond counter;
    // the product is formed in 128 bits, and a quotient beyond 64 bits (only
    // for frequencies below 1000) is clamped.
    const __int128 nMilliseconds = static_cast<__int128>(nCounter) * kMillisecondsPerSecond / nFrequency;
    if (nMilliseconds > std::numeric_limits<int64_t>::max())
        return std::numeric_limits<int64_t>::max();
    if (nMilliseconds < std::numeric_limits<int64_t>::min())
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(nMilliseconds);
}

}  // namespace Xfn

}  // namespace Veltrane::QOV
