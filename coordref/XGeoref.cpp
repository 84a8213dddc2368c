/*
 * Converts between longitude and latitude and GEOREF text. Two letters name a 15 degree square,
 * two more the degree inside it, and the digits give minutes, longitude first. Encoding truncates,
 * so decoding returns the south-west corner of the cell.
 */
#include "coordref/XGeoref.h"

#include <cmath>
#include <cstring>

namespace Veltrane::QOV::CC {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ";  // no I, no O

int LetterIndex(char c) noexcept
{
    // strchr would also find the terminating NUL and return index 24.
    if (c == '\0') return -1;
    const char* p = std::strchr(kAlphabet, c);
    return p == nullptr ? -1 : static_cast<int>(p - kAlphabet);
}

}  // namespace

bool GeoToGEOREF(int* precision, double lon, double lat, XString* text)
{
    if (*precision != 4 && *precision != 6 && *precision != 8)
        *precision = 4;
    // 180 would give index 24, past the last letter; a NaN is refused too.
    if (!(lon >= -180 && lon < 180) || !(lat >= -90 && lat < 90))
        return false;
    const double x = lon + 180, y = lat + 90;
    const int i1 = static_cast<int>(x / 15), i2 = static_cast<int>(y / 15);
    // Longitude -76.5 and latitude 38.25 give x = 103.5 and y = 128.25, hence GJPJ3015.
    const int i3 = static_cast<int>(x - 15 * i1), i4 = static_cast<int>(y - 15 * i2);
    const double mx = (x - 15 * i1 - i3) * 60, my = (y - 15 * i2 - i4) * 60;
    const char a = kAlphabet[i1], b = kAlphabet[i2], c = kAlphabet[i3], d = kAlphabet[i4];
    switch (*precision) {
    case 6:
        text->Format("%c%c%c%c%03d%03d", a, b, c, d, static_cast<int>(10 * mx),
                     static_cast<int>(10 * my));
        break;
    case 8:
        text->Format("%c%c%c%c%04d%04d", a, b, c, d, static_cast<int>(100 * mx),
                     static_cast<int>(100 * my));
        break;
    default:
        text->Format("%c%c%c%c%02d%02d", a, b, c, d, static_cast<int>(mx), static_cast<int>(my));
        break;
    }
    return true;
}

bool GEOREFToGeo(double* lat, const XString& text, double* lon)
{
    const int length = text.GetLength();
    const int digits = length - 4;
    if (digits != 4 && digits != 6 && digits != 8)
        return false;
    // The digit check above limits the length to 12, which this array relies on.
    char c[12];
    for (int i = 0; i < length; ++i) {
        const char ch = text.c_str()[i];
        c[i] = (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 32) : ch;
    }
    for (int i = 4; i < length; ++i)
        if (c[i] < '0' || c[i] > '9')
            return false;
    const int i1 = LetterIndex(c[0]), i2 = LetterIndex(c[1]);
    const int i3 = LetterIndex(c[2]), i4 = LetterIndex(c[3]);
    if (i1 < 0 || i2 < 0 || i3 < 0 || i4 < 0 || i2 >= 12 || i3 >= 15 || i4 >= 15)
        return false;
    *lon = 15.0 * i1 + i3;
    *lat = 15.0 * i2 + i4;
    const int half = digits / 2;
    double minutesLon = 0, minutesLat = 0;
    for (int i = 0; i < half; ++i) {
        minutesLon = minutesLon * 10 + (c[4 + i] - '0');
        minutesLat = minutesLat * 10 + (c[4 + half + i] - '0');
    }
    const double divisor = digits == 6 ? 10 : digits == 8 ? 100 : 1;
    minutesLon /= divisor;
    minutesLat /= divisor;
    *lon += minutesLon / 60 - 180;
    *lat += minutesLat / 60 - 90;
    // Minutes up to 99 carry into the degrees: 89 degrees and 99 minutes make 90.65, refused here
    // after lat and lon were written.
    return *lon >= -180 && *lon < 180 && *lat >= -90 && *lat < 90;
}

}  // namespace Veltrane::QOV::CC
