/*
 * Turns UTM or geographic positions into grid texts and reads them back. GeoToMGRS picks the zone
 * and calls UTMToMGRS, which recovers the latitude for the band letter and has UTMToMGRSString
 * build the text; UTMToMGRSWithLatitude is a separate path given the latitude by its caller.
 * MGRSToUTM reverses the lettering, using the band to choose the 2,000 km row cycle, and MGRSToGeo
 * goes on to degrees. The shared ellipsoid code moves the row letters of the first path only; the
 * second writer and the reader use fixed offsets.
 */
#include "coordref/XMGRS.h"

#include "coordref/XUTM.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace Veltrane::QOV::CC {

namespace {

constexpr double kDegToRad = 0.017453292519943295;
constexpr double kRadToDeg = 57.29577951308232;
constexpr double kSouthShift = 10000000.0;  // added to southern northings
constexpr double kRowCycle = 2000000.0;     // 20 row letters of 100 km
constexpr double kSquare = 100000.0;
constexpr double kMinEasting = 100000.0;
constexpr double kMaxEasting = 899999.0;
constexpr char kBandLetters[] = "CDEFGHJKLMNPQRSTUVWX";
constexpr char kRowLetters[] = "ABCDEFGHJKLMNPQRSTUV";

// The setter replaces only the first two characters, so the terminator stays for strcmp and for
// callers of the getter.
char g_ellipsoidCode[3] = {'W', 'E', '\0'};

bool OlderRowOffsets() noexcept
{
    static const char* const kCodes[] = {"CC", "CD", "BR", "BN"};
    for (const char* code : kCodes)
        if (std::strcmp(g_ellipsoidCode, code) == 0)
            return true;
    return false;
}

// The zone's set (1..6) and its first column letter; sets 1 and 4 use A-H,
// 2 and 5 J-R, 3 and 6 S-Z.
int ZoneSet(int zone) noexcept
{
    // Zone 31 gives set 1; zone 36 leaves remainder 0, which becomes set 6.
    const int set = zone % 6;
    return set <= 0 ? set + 6 : set;
}

char FirstColumnOfSet(int set) noexcept
{
    switch (set) {
    case 1: case 4: return 'A';
    case 2: case 5: return 'J';
    default: return 'S';
    }
}

const char* ColumnLettersOfSet(int set) noexcept
{
    switch (set) {
    case 1: case 4: return "ABCDEFGH";
    case 2: case 5: return "JKLMNPQR";
    default: return "STUVWXYZ";
    }
}

// Nearest integer, halves away from zero.
double Near(double x) noexcept { return std::trunc(x + 0.5 * SignOf(x)); }

bool SvalbardGap(int zone, char band) noexcept
{
    return band == 'X' && (zone == 32 || zone == 34 || zone == 36);
}

// These bounds keep the 100 km index in 1..8, one for each of a set's eight column letters.
bool AcceptedEasting(double e) noexcept { return e >= kMinEasting && e <= kMaxEasting; }

int Position(char letter) noexcept { return letter - 'A' + 1; }

bool IsDigit(char c) noexcept { return c >= '0' && c <= '9'; }

char AsciiUpper(char c) noexcept { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// Callers check the characters with IsDigit first and pass at most five, so the int cannot
// overflow.
int Digits(const char* p, int n) noexcept
{
    int v = 0;
    for (int i = 0; i < n; ++i)
        v = v * 10 + (p[i] - '0');
    return v;
}

}  // namespace

void SetMGRSEllipsoidCode(const char* code) noexcept
{
    // Tested left to right, so a shorter string is never read past its terminator.
    if (code == nullptr || code[0] == '\0' || code[1] == '\0' || code[2] != '\0')
        return;  // the code is two letters
    g_ellipsoidCode[0] = code[0];
    g_ellipsoidCode[1] = code[1];
}

const char* GetMGRSEllipsoidCode() noexcept { return g_ellipsoidCode; }

int32_t RoundMGRS(double value) noexcept
{
    if (!(value == value)) return 0;
    // Both clamps come before the cast, which is undefined for values an int32_t cannot hold.
    if (value >= 2147483647.0) return 2147483647;
    if (value <= -2147483648.0) return -2147483647 - 1;
    const double integer = std::trunc(value);
    const double fraction = value - integer;
    int32_t r = static_cast<int32_t>(integer);
    // 2.5 stays 2 and 3.5 becomes 4. Negative values have a fraction of zero or less, so they are
    // only truncated: -2.7 gives -2.
    if (fraction > 0.5 || (fraction == 0.5 && (r & 1) != 0))
        ++r;
    return r;
}

void GetMGRSGridValues(int zone, char* firstColumn, char* lastColumn, double* rowOffset) noexcept
{
    const int set = ZoneSet(zone);
    *firstColumn = FirstColumnOfSet(set);
    *lastColumn = ColumnLettersOfSet(set)[7];
    const bool odd = (set % 2) == 1;
    // The offset is the northing within the 2,000 km cycle at which row A starts. With 1,500,000 a
    // northing of 0 falls 500 km into the lettering, on row F.
    if (OlderRowOffsets())
        *rowOffset = odd ? 1000000.0 : 500000.0;
    else
        *rowOffset = odd ? 0.0 : 1500000.0;
}

void GetMGRSGridSet(int zone, char* firstColumn, char* lastColumn, double* rowOffset,
                    int* error) noexcept
{
    const int set = ZoneSet(zone);
    *firstColumn = FirstColumnOfSet(set);
    *lastColumn = ColumnLettersOfSet(set)[7];
    *rowOffset = (set % 2) == 1 ? 0.0 : 1500000.0;
    *error = 0;
}

int GetMGRSLatitudeLetter(double latitude, char* letter) noexcept
{
    const double degrees = latitude * kRadToDeg;
    // X is taller than the 8-degree bands; from 80 degrees up the division below would give index
    // 20, past the last letter.
    if (degrees >= 72 && degrees < 84.5) {
        *letter = 'X';
        return 0;
    }
    // Written as negated comparisons so that NaN is refused as well.
    if (!(degrees > -80.5) || !(degrees < 84.5))
        return 1;
    // The small addend keeps a latitude on a band edge from landing one band too low. 40 N gives
    // 120 / 8 = 15, letter T; -80.3 gives -0.0375, which truncates to 0, so C reaches below 80 S.
    const double index = std::trunc((latitude + 80 * kDegToRad) / (8 * kDegToRad) + 1e-12);
    *letter = kBandLetters[index < 0 ? 0 : static_cast<int>(index)];
    return 0;
}

void GetMGRSBandBox(double latitude, char* band, int zone, double* south, double* north,
                    double* east, double* west) noexcept
{
    if (*band == 0) {
        const double raw = std::trunc((latitude + 80 * kDegToRad) / (8 * kDegToRad));
        int position = 1;
        // NaN and far southern latitudes keep position 1, letter A, which UTMToMGRSWithLatitude
        // refuses as below C. The limits also keep the cast within int range.
        if (raw == raw && raw > -3)
            position = raw >= 30 ? 33 : 3 + static_cast<int>(raw);
        if (latitude == 0 && position == 12) {
            position = 14;  // rounding put the equator in band M
        } else {
            // Positions count through the alphabet from A = 1. 40 N has raw 15, position 18, then
            // 19 and 20 after the two skips: T.
            if (position > 8) ++position;    // skip I
            if (position > 14) ++position;   // skip O
        }
        if (position >= 25) position = 24;  // X reaches to 84
        *band = static_cast<char>('A' + position - 1);
    }
    const int position = Position(*band);
    // Position 3 (C) gives -80. Later letters lose 8 degrees for each skipped letter: N is 14, so
    // 112 - 104 - 8 = 0.
    double southDeg = 8.0 * position - 104;
    if (*band > 'H') southDeg -= 8;
    if (*band > 'N') southDeg -= 8;
    const double northDeg = southDeg + (*band == 'X' ? 12 : 8);
    const double centre = 6.0 * zone - 183;
    double westDeg = centre - 3, eastDeg = centre + 3;
    // The irregular zones: in band V zone 32 takes the strip from 3 to 6 E from zone 31; in band X
    // zones 31, 33, 35 and 37 widen to cover 32, 34 and 36.
    if (*band == 'V') {
        if (zone == 31) eastDeg = 3;
        if (zone == 32) westDeg = 3;
    } else if (*band == 'X') {
        if (zone == 31) eastDeg = 9;
        if (zone == 33) westDeg = 9, eastDeg = 21;
        if (zone == 35) westDeg = 21, eastDeg = 33;
        if (zone == 37) westDeg = 33;
    }
    *south = southDeg * kDegToRad;
    *north = northDeg * kDegToRad;
    *east = eastDeg * kDegToRad;
    *west = westDeg * kDegToRad;
}

void MakeMGRSString(char* buffer, int zone, const char letters[3], double easting,
                    double northing) noexcept
{
    auto fiveDigits = [](double v) {
        // Digits are cut, not rounded, since rounding up could carry into the next square without
        // changing its letter. A negative or NaN remainder becomes 0.
        double r = std::fmod(v, kSquare);
        if (!(r >= 0)) r = 0;
        if (r >= 99999.5) r = 99999;
        return static_cast<int>(r);
    };
    char zoneText[3] = {' ', ' ', '\0'};
    // The remainder modulo 100, with negatives set to 0, always fits the two digits zoneText has
    // room for.
    if (zone != 0)
        std::snprintf(zoneText, sizeof zoneText, "%02d", zone % 100 < 0 ? 0 : zone % 100);
    std::snprintf(buffer, kMGRSBufferSize, "%s%c%c%c%05d%05d", zoneText, letters[0], letters[1],
                  letters[2], fiveDigits(easting), fiveDigits(northing));
}

int UTMToMGRSString(int zone, double latitude, double easting, double northing,
                    char* buffer) noexcept
{
    if (zone < 1 || zone > 60)
        return 1;
    double e = RoundMGRS(easting);
    double n = RoundMGRS(northing);
    char first = 0, last = 0;
    double rowOffset = 0;
    GetMGRSGridValues(zone, &first, &last, &rowOffset);
    char band = 0;
    if (GetMGRSLatitudeLetter(latitude, &band) != 0)
        return 1;
    if (SvalbardGap(zone, band) || !AcceptedEasting(e) || !(n >= 0 && n <= kSouthShift))
        return 1;

    // 10,000,000 is the equator seen from the south. Left alone it would reduce to 0 and take the
    // first row north of the equator; one metre less keeps the last southern row.
    if (n == kSouthShift) n = kSouthShift - 1;
    double r = n;
    while (r >= kRowCycle) r -= kRowCycle;
    // Zone 32 with northing 5,334,000: the cycle leaves 1,334,000, the offset makes it -166,000,
    // and wrapping gives 1,834,000, index 18, row U.
    r -= rowOffset;
    if (r < 0) r += kRowCycle;
    const char row = kRowLetters[static_cast<int>(r / kSquare)];

    // Zone 31 ends at 3 E in band V, which is its central meridian at easting 500,000. One metre
    // less keeps the last column inside the zone, D instead of E.
    if (band == 'V' && zone == 31 && e == 500000) e = 499999;
    // In zone 32 an easting of 691,000 has index 6 - 1 = 5 in JKLMNPQR, letter P.
    const char column = ColumnLettersOfSet(ZoneSet(zone))[static_cast<int>(e / kSquare) - 1];
    const char letters[3] = {band, column, row};
    MakeMGRSString(buffer, zone, letters, e, n);
    return 0;
}

bool UTMToMGRS(int zone, double easting, double northing, XString* text)
{
    double lon = 0, lat = 0;
    UTMToGeo(zone, easting, northing, &lon, &lat);
    // Must follow UTMToGeo, which takes southern northings as negative, while UTMToMGRSString
    // expects the shifted value.
    if (northing < 0) northing += kSouthShift;
    // A local buffer lets a refusal leave the caller's text as it was.
    char buffer[kMGRSBufferSize] = {};
    if (UTMToMGRSString(zone, lat * kDegToRad, easting, northing, buffer) != 0)
        return false;
    *text = buffer;
    return true;
}

bool GeoToMGRS(double lon, double lat, XString* text)
{
    double easting = 0, northing = 0;
    int zone = 0;
    GeoToUTM(eUTMDegrees, lon, lat, &easting, &northing, &zone);
    // Band X between 0 and 42 E has the four Svalbard zones only.
    if (lat >= 72 && lat < 84.5 && lon >= 0 && lon < 42) {
        // In regular six-degree zones 8 E belongs to 32, which the writer refuses in band X; here
        // it goes to 31. The position is then projected again, because eastings count from the new
        // zone's own central meridian.
        zone = lon < 9 ? 31 : lon < 21 ? 33 : lon < 33 ? 35 : 37;
        GeoToUTMInZone(eUTMDegrees, lon, lat, &easting, &northing, &zone, true);
    }
    return UTMToMGRS(zone, easting, northing, text);
}

bool UTMToMGRSWithLatitude(XString* text, double latitude, double easting, double northing,
                           int zone)
{
    if (zone < 1 || zone > 60)
        return false;
    char first = 0, last = 0;
    double rowOffset = 0;
    int error = 0;
    GetMGRSGridSet(zone, &first, &last, &rowOffset, &error);
    if (error != 0) {
        *text = "MGRS  NOT VALID";
        return false;
    }
    char band = 0;
    double south = 0, north = 0, east = 0, west = 0;
    GetMGRSBandBox(latitude, &band, zone, &south, &north, &east, &west);

    double n = Near(northing);
    if (n == kSouthShift) n -= 1;
    if (n < 0) n += kSouthShift;
    double e = Near(easting);
    if (band == 'V' && zone == 31 && e == 500000) e = 499999;
    // The test against C catches the A and B that GetMGRSBandBox gives for latitudes below 80 S or
    // NaN.
    if (band < 'C' || SvalbardGap(zone, band) || !AcceptedEasting(e) ||
        !(n >= 0 && n < kSouthShift))
        return false;

    double reduced = n;
    while (reduced >= kRowCycle) reduced -= kRowCycle;
    double d = reduced - rowOffset;
    if (d < 0) d += kRowCycle;
    int row = 1 + static_cast<int>((d + 0.1) / kSquare);
    if (row > 8) ++row;
    if (row > 14) ++row;
    int column = Position(first) + static_cast<int>((e + 0.1) / kSquare) - 1;
    // Only the J-R set runs across a skipped letter. Easting 691,000 gives 10 + 6 - 1 = 15, moved
    // on to 16, P.
    if (first == 'J' && column >= 15) ++column;

    XString zoneText;
    zoneText.Format(zone < 10 ? "0%d" : "%d", zone);
    XString letters;
    letters.Format("%s%c%c%c", zoneText.Mid(zoneText.GetLength() - 2).c_str(), band,
                   static_cast<char>('A' + column - 1), static_cast<char>('A' + row - 1));
    XString digitsE, digitsN;
    // Adding 10,000,000 makes the number eight digits long, so its last five keep their leading
    // zeros: 500,123 becomes 10500123 and yields 00123.
    digitsE.Format("%d", static_cast<int>(e + kSouthShift));
    digitsN.Format("%d", static_cast<int>(n + kSouthShift));
    *text = letters + digitsE.Mid(digitsE.GetLength() - 5) + digitsN.Mid(digitsN.GetLength() - 5);
    return true;
}

namespace {

// The lowest northing (southern values negative) of a band in a zone, less
// a margin for the writers' rounding. South of the equator the parallels
// bend poleward away from the central meridian (up to 4.4 km at the zone
// edges), so the floor of the 2,000 km row cycle is taken across the
// zone's longitudes, not on its central meridian; band C reaches down to
// the writers' -80.5 degrees.
double BandFloorNorthing(int zone, char band) noexcept
{
    constexpr double kLowestWritten = -80.5 * kDegToRad;
    constexpr double kMargin = 1000.0;  // m
    char boxBand = band;
    double southLimit = 0, northLimit = 0, east = 0, west = 0;
    GetMGRSBandBox(0, &boxBand, zone, &southLimit, &northLimit, &east, &west);
    if (band == 'C') southLimit = kLowestWritten;
    double lowest = 0;
    bool first = true;
    for (const double lon : {(6.0 * zone - 183) * kDegToRad, west, east}) {
        double e = 0, n = 0;
        int z = zone;
        GeoToUTMInZone(eUTMRadians, lon, southLimit, &e, &n, &z, true);
        // The first sample is taken unconditionally, because the starting 0 would otherwise beat
        // every positive northing of the northern bands.
        if (first || n < lowest) lowest = n;
        first = false;
    }
    return lowest - kMargin;
}

}  // namespace

bool MGRSToUTM(const XString& text, double* easting, double* northing, int* zone, int* error)
{
    // Every refusal goes through here, so a failed read leaves zeros and error 1 rather than
    // partial results.
    auto refuse = [&] {
        *easting = 0;
        *northing = 0;
        *zone = 0;
        *error = 1;
        return false;
    };
    if (text.GetLength() < 15)
        return refuse();
    char c[15];
    for (int i = 0; i < 15; ++i)
        c[i] = AsciiUpper(text.c_str()[i]);

    if (!IsDigit(c[0]) || !IsDigit(c[1]))
        return refuse();
    const int z = Digits(c, 2);
    const char band = c[2], column = c[3], row = c[4];
    // strchr also matches the terminating null of its list, so a null character in the text needs
    // its own test.
    if (z < 1 || z > 60 || std::strchr(kBandLetters, band) == nullptr || band == '\0')
        return refuse();
    const char* columns = ColumnLettersOfSet(ZoneSet(z));
    if (column == '\0' || std::strchr(columns, column) == nullptr)
        return refuse();
    if (row == '\0' || std::strchr(kRowLetters, row) == nullptr)
        return refuse();
    for (int i = 5; i < 15; ++i)
        if (!IsDigit(c[i]))
            return refuse();
    if (SvalbardGap(z, band))
        return refuse();
    const bool south = band < 'N';

    char first = 0, last = 0;
    double rowOffset = 0;
    int setError = 0;
    GetMGRSGridSet(z, &first, &last, &rowOffset, &setError);

    double bandNorthing = BandFloorNorthing(z, band);
    // Shifted before the truncation below, so southern values are positive and truncating rounds
    // them down to a full 100 km.
    if (south) bandNorthing += kSouthShift;
    const double M0 = kSquare * std::trunc(bandNorthing / kSquare);
    double Mmod = M0;
    while (Mmod >= kRowCycle) Mmod -= kRowCycle;

    // Undoes the column lettering: P in set J gives 16 - 10 + 1 = 7, less one for the skipped O,
    // so 600,000.
    double gridE = (Position(column) - Position(first) + 1) * kSquare;
    if (first == 'J' && column > 'O') gridE -= kSquare;
    double gridN = (Position(row) - 1) * kSquare + rowOffset;
    if (row > 'O') gridN -= kSquare;
    if (row > 'I') gridN -= kSquare;
    gridN = Near(gridN);
    if (gridN >= kRowCycle) gridN -= kRowCycle;

    // Finds the first northing at or above the band's floor that carries this row letter. With M0
    // at 5,300,000, Mmod is 1,300,000; a gridN of 1,200,000 gives delta -100,000, wrapped to
    // 1,900,000, so baseN is 7,200,000. Bands are shorter than one cycle, so the letter is not
    // ambiguous.
    double delta = gridN - Mmod;
    if (delta < 0) delta += kRowCycle;
    const double baseN = Near(M0 + delta);

    *easting = gridE + Digits(c + 5, 5);
    *northing = baseN + Digits(c + 10, 5) - (south ? kSouthShift : 0);
    *zone = z;
    *error = 0;
    return true;
}

bool MGRSToGeo(const XString& text, double* lon, double* lat)
{
    double easting = 0, northing = 0;
    int zone = 0, error = 0;
    if (!MGRSToUTM(text, &easting, &northing, &zone, &error))
        return false;
    return UTMToGeo(zone, easting, northing, lon, lat);
}

}  // namespace Veltrane::QOV::CC
