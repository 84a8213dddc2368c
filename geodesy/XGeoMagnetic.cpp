/*
 * Computes the magnetic declination and its yearly change at a geodetic position and date from a
 * text file of spherical-harmonic coefficients. Control runs from the folder lookup through the
 * date conversion to CalcMagneticField, which loads the whole file, picks one model by date, forms
 * one coefficient set for the date and one for a year later, and synthesizes the field from each.
 * Nothing is cached, so each call reads the file again and the working data lives only as long as
 * the call. Failures come back as false with the caller's outputs untouched, while an undefined
 * declination is a success that carries NaN.
 */
#include "geodesy/XGeoMagnetic.h"

#include "foundation/XGlobal.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

// The synthesis follows the published reference routines of the geomagnetic
// field models (getshc, extrapsh, interpgh, shval3, dihf), constants included,
// so results match what those routines print for the same coefficient file.

namespace Veltrane::QOV {
namespace {

// A file with more headers than this is refused outright; the surplus models are not dropped.
constexpr int kMaxModels = 30;
constexpr int kMaxDegree = 13;
constexpr int kSetSize = kMaxDegree * (kMaxDegree + 2) + 1;  // 195 coefficients, 1-based
constexpr size_t kLineLength = 80;                            // characters before the line feed
// The cap bounds the memory a wrong file can take, since the lines are all held before a
// coefficient is parsed.
constexpr size_t kMaxLines = 65536;                           // 30 full models need about 3200
constexpr size_t kMaxNameLength = 8;
constexpr size_t kMaxTagLength = 11;

constexpr double kA2 = 40680631.59;         // squared equatorial radius, km^2
constexpr double kB2 = 40408299.98;         // squared polar radius, km^2
constexpr double kRefRadius = 6371.2;       // radius of the harmonic expansion, km
// This and kRadToDeg are not exact inverses: their product is about 0.99999986. Substituting exact
// values would shift the results slightly away from the reference routines.
constexpr double kDegToRad = 0.01745329;    // the routines' own rounded value
constexpr double kRadToDeg = 57.29577950560105;  // 180 / 3.141592654
constexpr double kPi = 3.141592654;
constexpr double kSmall = 0.0001;           // vanishing H or F, nT
constexpr double kMagneticPoleH = 100.0;    // nT
constexpr double kPoleMargin = 0.001;       // degrees from a geographic pole
constexpr double kLatClamp = 89.999;        // degrees
constexpr double kKmPerMetre = 0.001;

// Marks an undefined declination. It compares unequal to everything, itself included, so test for
// it with isnan.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using CoeffSet = std::array<double, kSetSize>;

// One header line of the file. nMax1 is the highest degree of the main field and nMax2 that of the
// secular variation, where 0 means the model has none and must be interpolated toward its
// successor. dYrMax decides which model serves a date, and dYrMin is the model's time in an
// interpolation.
struct tagModel {
    double dEpoch = 0.0;
    int nMax1 = 0;
    int nMax2 = 0;
    int nMax3 = 0;
    double dYrMin = 0.0;
    double dYrMax = 0.0;
    double dAltMin = 0.0;
    double dAltMax = 0.0;
    size_t nFirstLine = 0;  // index of the line after the header
};

// Working state of one call: the file's lines and its model table.
struct tagModelFile {
    // Header lines are kept here too, so that nFirstLine is a direct index and a header can end a
    // model's coefficients.
    std::vector<std::string> lines;
    std::vector<tagModel> models;
};

// Whitespace-separated fields read like scanf's %d, %lg and %s, but always in
// the "C" notation and with width limits that refuse instead of splitting.
class XFieldScanner {
public:
    // The two failures are kept apart because a header without a name is tolerated while one with
    // an overlong name refuses the file.
    enum class eToken { Ok, Missing, TooLong };

    // Only a view is held, so the line must outlive the scanner and stay unmodified.
    explicit XFieldScanner(std::string_view text) noexcept : m_text(text) {}

    // Reads up to the first character that cannot belong to an integer, as scanf does: from "12.5"
    // it takes 12 and the next field starts at ".5". A value outside the range of int fails, and a
    // failure leaves the argument as it was.
    bool Int(int& value) noexcept
    {
        const char* p = Start();
        const char* end = m_text.data() + m_text.size();
        // std::from_chars rejects a leading plus, so it is stepped over here. The look-ahead keeps
        // "+-5" an error; without it the plus would be skipped and -5 accepted.
        if (p < end && *p == '+' && p + 1 < end && *(p + 1) != '-')
            ++p;
        const auto r = std::from_chars(p, end, value);
        if (r.ec != std::errc())
            return false;
        m_pos = static_cast<size_t>(r.ptr - m_text.data());
        return true;
    }

    // Works like Int. The decimal separator is a point whatever the process locale, which strtod
    // or scanf would not guarantee.
    bool Real(double& value) noexcept
    {
        const char* p = Start();
        const char* end = m_text.data() + m_text.size();
        if (p < end && *p == '+' && p + 1 < end && *(p + 1) != '-')
            ++p;
        const auto r = std::from_chars(p, end, value, std::chars_format::general);
        if (r.ec != std::errc())
            return false;
        m_pos = static_cast<size_t>(r.ptr - m_text.data());
        return true;
    }

    // Consumes the whole word even when it is too long, where a scanf width would leave the rest
    // to be read as the next field. The text itself is not returned.
    eToken Token(size_t maxLength) noexcept
    {
        Start();
        size_t n = 0;
        while (m_pos < m_text.size() && !IsSpace(m_text[m_pos])) {
            ++m_pos;
            ++n;
        }
        if (n == 0)
            return eToken::Missing;
        return n > maxLength ? eToken::TooLong : eToken::Ok;
    }

private:
    // The six characters of isspace in the "C" locale, spelled out so that the locale has no
    // influence and a negative char is harmless.
    static bool IsSpace(char c) noexcept
    {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    }

    const char* Start() noexcept
    {
        while (m_pos < m_text.size() && IsSpace(m_text[m_pos]))
            ++m_pos;
        return m_text.data() + m_pos;
    }

    std::string_view m_text;
    size_t m_pos = 0;
};

// Three leading blanks alone make a header. A coefficient line must therefore have a non-blank
// among its first three characters, or it would end its model and be counted as a new one. A line
// shorter than three characters compares unequal.
bool IsHeader(const std::string& line) noexcept
{
    return line.compare(0, 3, "   ") == 0;
}

// "%s%lg%d%d%d%lg%lg%lg%lg": fields after the first that does not parse stay 0.
// Only a name longer than its 8 characters refuses the file.
bool ParseHeader(const std::string& line, tagModel& model)
{
    XFieldScanner scan(line);
    const XFieldScanner::eToken name = scan.Token(kMaxNameLength);
    if (name == XFieldScanner::eToken::TooLong)
        return false;
    // An entirely blank line gets here. It still enters the table as a model of zeros, and
    // choosing it later fails the degree check.
    if (name == XFieldScanner::eToken::Missing)
        return true;
    (void)(scan.Real(model.dEpoch) && scan.Int(model.nMax1) && scan.Int(model.nMax2) && scan.Int(model.nMax3) &&
           scan.Real(model.dYrMin) && scan.Real(model.dYrMax) && scan.Real(model.dAltMin) &&
           scan.Real(model.dAltMax));
    return true;
}

// Reads every line (80 characters and a line feed, a carriage return before the
// feed dropped as text mode does) and builds the model table.
bool ReadModelFile(const char* pszPath, tagModelFile& file)
{
    if (pszPath == nullptr || *pszPath == '\0')
        return false;
    // Binary mode gives the same bytes on every platform, so the line-length check does not depend
    // on newline translation.
    std::FILE* f = std::fopen(pszPath, "rb");
    if (f == nullptr)
        return false;
    bool ok = true;
    std::string line;
    for (;;) {
        const int c = std::getc(f);
        if (c == EOF) {
            // A last line without its line feed is a line of the wrong length.
            ok = !std::ferror(f) && line.empty();
            break;
        }
        if (c != '\n') {
            line.push_back(static_cast<char>(c));
            // Checked while reading, so a file without line feeds is given up after 82 characters
            // instead of being gathered into one huge string.
            if (line.size() > kLineLength + 1) {  // room for one carriage return only
                ok = false;
                break;
            }
            continue;
        }
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // The length is tested after the carriage return is gone, so both line-end styles must
        // leave exactly 80 characters. Lines beyond the coefficients that are used get this test
        // as well, though their content is never parsed.
        if (line.size() != kLineLength || line.find('\0') != std::string::npos ||
            file.lines.size() >= kMaxLines) {
            ok = false;
            break;
        }
        if (IsHeader(line)) {
            if (file.models.size() >= static_cast<size_t>(kMaxModels)) {
                ok = false;
                break;
            }
            tagModel model;
            // The header has not been stored yet and will take index lines.size(), so its first
            // coefficient line is one further.
            model.nFirstLine = file.lines.size() + 1;
            if (!ParseHeader(line, model)) {
                ok = false;
                break;
            }
            file.models.push_back(model);
        }
        file.lines.push_back(std::move(line));
        line.clear();
    }
    std::fclose(f);
    return ok;
}

// getshc: one coefficient set, main field (g, h) or secular variation (dg, dh),
// degrees 1 .. nmax, from the lines of one model. Any line that is missing, does
// not yield its eight fields or is out of order makes the set, and the call, fail.
bool ReadCoefficients(const tagModelFile& file, const tagModel& model, bool bSecular, int nmax, CoeffSet& gh)
{
    // Both passes over a model, main field and secular variation, start from the same line because
    // each line carries both pairs.
    size_t line = model.nFirstLine;
    int i = 0;
    for (int nn = 1; nn <= nmax; ++nn) {
        for (int mm = 0; mm <= nn; ++mm, ++line) {
            // Meeting the next header means the model has fewer lines than its stated degree
            // needs; reading on would mix two models.
            if (line >= file.lines.size() || IsHeader(file.lines[line]))
                return false;
            XFieldScanner scan(file.lines[line]);
            int n = 0, m = 0, lineNumber = 0;
            double g = 0.0, h = 0.0, dg = 0.0, dh = 0.0;
            // The last two fields must be present, but their values are not compared with
            // anything.
            if (!(scan.Int(n) && scan.Int(m) && scan.Real(g) && scan.Real(h) && scan.Real(dg) && scan.Real(dh) &&
                  scan.Token(kMaxTagLength) == XFieldScanner::eToken::Ok && scan.Int(lineNumber)))
                return false;
            if (n != nn || m != mm)
                return false;
            // Order zero has no h term, so it takes one slot and every other order takes two. The
            // set runs g(1,0), g(1,1), h(1,1), g(2,0) and so on, ending at index nmax * (nmax +
            // 2), which is 195 for degree 13. Synthesize walks the set in this same order.
            gh[++i] = bSecular ? dg : g;
            if (m != 0)
                gh[++i] = bSecular ? dh : h;
        }
    }
    return true;
}

// extrapsh: main field carried to the date with the secular-variation terms.
int Extrapolate(double date, double epoch, int max1, int max2, const CoeffSet& gh1, const CoeffSet& gh2,
                CoeffSet& out) noexcept
{
    // Years since the epoch, negative for an earlier date. With an epoch of 2020 and a date of
    // 2022.5 the factor is 2.5, so a coefficient of 100 changing by 2 a year becomes 105.
    const double factor = date - epoch;
    int k = 0, nmax = 0;
    if (max1 == max2) {
        k = max1 * (max1 + 2);
        nmax = max1;
    } else if (max1 > max2) {
        // Only the first k coefficients have both parts. With degrees 13 and 8, k is 80, and
        // coefficients 81 to 195 are copied unchanged because they have no known rate.
        k = max2 * (max2 + 2);
        for (int ii = k + 1; ii <= max1 * (max1 + 2); ++ii)
            out[ii] = gh1[ii];
        nmax = max1;
    } else {
        k = max1 * (max1 + 2);
        // Here the rates reach a higher degree than the main field, whose missing coefficients
        // count as 0 at the epoch.
        for (int ii = k + 1; ii <= max2 * (max2 + 2); ++ii)
            out[ii] = factor * gh2[ii];
        nmax = max2;
    }
    for (int ii = 1; ii <= k; ++ii)
        out[ii] = gh1[ii] + factor * gh2[ii];
    return nmax;
}

// interpgh: main field interpolated between two models.
int Interpolate(double date, double dte1, double dte2, int deg1, int deg2, const CoeffSet& gh1,
                const CoeffSet& gh2, CoeffSet& out) noexcept
{
    // 0 at the first model's time and 1 at the second's; dates outside that span extrapolate along
    // the same line. Between 1900 and 1905 the date 1902 gives 0.4, so 10 and 20 combine to 14.
    // The caller must ensure that the two times differ.
    const double factor = (date - dte1) / (dte2 - dte1);
    int k = 0, nmax = 0;
    if (deg1 == deg2) {
        k = deg1 * (deg1 + 2);
        nmax = deg1;
    } else if (deg1 > deg2) {
        k = deg2 * (deg2 + 2);
        // A degree the second model lacks counts as 0 there, so the coefficient fades linearly to
        // nothing by dte2.
        for (int ii = k + 1; ii <= deg1 * (deg1 + 2); ++ii)
            out[ii] = gh1[ii] - factor * gh1[ii];
        nmax = deg1;
    } else {
        k = deg1 * (deg1 + 2);
        for (int ii = k + 1; ii <= deg2 * (deg2 + 2); ++ii)
            out[ii] = factor * gh2[ii];
        nmax = deg2;
    }
    for (int ii = 1; ii <= k; ++ii)
        out[ii] = gh1[ii] + factor * (gh2[ii] - gh1[ii]);
    return nmax;
}

// dihf: intensities and declination from the components.
void Angles(tagGeoMagneticField& f) noexcept
{
    f.m_dH = std::sqrt(f.m_dX * f.m_dX + f.m_dY * f.m_dY);
    f.m_dF = std::sqrt(f.m_dH * f.m_dH + f.m_dZ * f.m_dZ);
    // With no horizontal component there is no direction to report. The next branch handles a
    // field pointing due south, where H + X vanishes and the half-angle formula below would lose
    // its argument. That formula gives radians between -pi and pi: for X = 0 and Y = H it is 2 *
    // atan2(H, H) = pi / 2.
    if (f.m_dF < kSmall || f.m_dH < kSmall)
        f.m_dDeclination = kNaN;
    else if (f.m_dH + f.m_dX < kSmall)
        f.m_dDeclination = kPi;
    else
        f.m_dDeclination = 2.0 * std::atan2(f.m_dY, f.m_dH + f.m_dX);
}

// shval3: field synthesis at a geodetic position (degrees, km).
tagGeoMagneticField Synthesize(double flat, double flon, double elev, int nmax, const CoeffSet& gh) noexcept
{
    // One slot for each degree and order plus the unused index 0: 13 * 16 / 2 + 1 = 105. The
    // caller must keep nmax within kMaxDegree.
    constexpr int kTerms = kMaxDegree * (kMaxDegree + 3) / 2 + 1;
    std::array<double, kTerms> p{}, q{};
    std::array<double, kMaxDegree + 1> sl{}, cl{};

    double slat = std::sin(flat * kDegToRad);
    double aa = flat;
    // The latitude is held just off the pole so that its cosine stays positive, as the east
    // component is divided by it. The sine above still uses the real latitude.
    if (90.0 - flat < kPoleMargin)
        aa = kLatClamp;
    if (90.0 + flat < kPoleMargin)
        aa = -kLatClamp;
    double clat = std::cos(aa * kDegToRad);
    sl[1] = std::sin(flon * kDegToRad);
    cl[1] = std::cos(flon * kDegToRad);

    // Geodetic to geocentric.
    aa = kA2 * clat * clat;
    double bb = kB2 * slat * slat;
    double cc = aa + bb;
    // dd is the root of a^2 cos^2 + b^2 sin^2, and r the distance from the Earth's centre in km.
    // cd and sd are the cosine and sine of the angle between the geodetic and geocentric
    // verticals. On the equator at height 0, r is 6378.137, cd is 1 and sd is 0.
    const double dd = std::sqrt(cc);
    const double r = std::sqrt(elev * (elev + 2.0 * dd) + (kA2 * aa + kB2 * bb) / cc);
    const double cd = (elev + dd) / r;
    const double sd = (kA2 - kB2) / dd * slat * clat / r;
    // The old sine is saved first because the next line overwrites slat while the cosine still
    // needs it.
    aa = slat;
    slat = slat * cd - clat * sd;
    clat = clat * cd + aa * sd;
    const double ratio = kRefRadius / r;

    const double s3 = std::sqrt(3.0);
    // Starting values for (n,m) = (1,0), (1,1), (2,0) and (2,1). p holds the Schmidt-normalised
    // Legendre function times n + 1, and q its derivative with respect to colatitude. The
    // recursions below rely on that extra factor, and the east component divides it out again.
    p[1] = 2.0 * slat;
    p[2] = 2.0 * clat;
    p[3] = 4.5 * slat * slat - 1.5;
    p[4] = 3.0 * s3 * clat * slat;
    q[1] = -clat;
    q[2] = slat;
    q[3] = -3.0 * clat * slat;
    q[4] = s3 * (slat * slat - clat * clat);

    double x = 0.0, y = 0.0, z = 0.0, rr = 0.0;
    const int npq = (nmax * (nmax + 3)) / 2;
    // Starting with n below m makes the first pass open degree 1 at order 0. From then on k equals
    // n * (n + 1) / 2 + m, while l indexes the coefficient set and advances by one or two.
    int n = 0, m = 1, l = 1;
    for (int k = 1; k <= npq; ++k) {
        if (n < m) {
            m = 0;
            ++n;
            // The field is the gradient of a potential falling off as r^-(n+1), hence the exponent
            // n + 2.
            rr = std::pow(ratio, n + 2);
        }
        const double fn = n, fm = m;
        if (k >= 5) {
            // The diagonal term comes from the previous diagonal one, (n-1,n-1): for (2,2), k is 5
            // and j is 2, the slot of (1,1). The sine and cosine of m times the longitude are also
            // advanced here, once per order and before their first use.
            if (m == n) {
                aa = std::sqrt(1.0 - 0.5 / fm);
                const int j = k - n - 1;
                p[k] = (1.0 + 1.0 / fm) * aa * clat * p[j];
                q[k] = aa * (clat * q[j] + slat / fm * p[j]);
                sl[m] = sl[m - 1] * cl[1] + cl[m - 1] * sl[1];
                cl[m] = cl[m - 1] * cl[1] - sl[m - 1] * sl[1];
            } else {
                aa = std::sqrt(fn * fn - fm * fm);
                bb = std::sqrt((fn - 1.0) * (fn - 1.0) - fm * fm) / aa;
                cc = (2.0 * fn - 1.0) / aa;
                // ii is the slot of (n-1,m) and j that of (n-2,m). For m = n - 1 the latter term
                // does not exist, but bb is then 0, so whatever j points at has no weight.
                const int ii = k - n;
                const int j = k - 2 * n + 1;
                p[k] = (fn + 1.0) * (cc * slat / fn * p[ii] - bb / (fn - 1.0) * p[j]);
                q[k] = cc * (slat * q[ii] - clat / fn * p[ii]) - bb * q[j];
            }
        }
        aa = rr * gh[l];
        if (m == 0) {
            x += aa * q[k];
            z -= aa * p[k];
            l += 1;
        } else {
            bb = rr * gh[l + 1];
            cc = aa * cl[m] + bb * sl[m];
            x += cc * q[k];
            z -= cc * p[k];
            // The second form avoids dividing by a cosine that is not positive.
            if (clat > 0.0)
                y += (aa * sl[m] - bb * cl[m]) * fm * p[k] / ((fn + 1.0) * clat);
            else
                y += (aa * sl[m] - bb * cl[m]) * q[k] * slat;
            l += 2;
        }
        ++m;
    }

    tagGeoMagneticField field;
    // The sums are along the geocentric axes; this turns them by the same angle back to the local
    // geodetic north and vertical.
    field.m_dX = x * cd + z * sd;
    field.m_dY = y;
    field.m_dZ = z * cd - x * sd;
    Angles(field);
    return field;
}

// Guards the fixed-size arrays against degrees taken from the file.
bool ValidDegree(int n) noexcept
{
    return n >= 1 && n <= kMaxDegree;
}

char FoldAscii(char c) noexcept
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsNoCaseAscii(std::string_view a, std::string_view b) noexcept
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (FoldAscii(a[i]) != FoldAscii(b[i]))
            return false;
    return true;
}

// The model file of a folder: "WMM.cof" itself when present, else the first
// name, in byte order, that equals it without regard to ASCII case (the
// published files are named "WMM.COF"). Empty when there is none.
std::string FindModelFile(const std::string& folder)
{
    namespace fs = std::filesystem;
    // The error_code overloads keep a missing or unreadable folder from throwing; it simply yields
    // no match.
    std::error_code ec;
    const fs::path dir(folder);
    const fs::path exact = dir / Xfn::MAGNETIC_MODEL_FILE;
    if (fs::is_regular_file(exact, ec))
        return exact.string();
    std::string best;
    fs::directory_iterator it(dir, ec);
    for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!EqualsNoCaseAscii(name, Xfn::MAGNETIC_MODEL_FILE) || !it->is_regular_file(ec))
            continue;
        // Directory order is unspecified, so taking the smallest name makes the choice repeatable
        // when several spellings exist.
        if (best.empty() || name < best)
            best = name;
    }
    return best.empty() ? std::string() : (dir / best).string();
}

}  // namespace

namespace Xfn {

// The day of the year counts from 1, so 31 December gives the next whole year: for 2021, 334 + 31
// = 365 and the result is 2022.0. 1 March 2020 is day 61 of 366, about 2020.167. The day is not
// range-checked; only a bad month gives NaN.
double MagneticDecimalYear(int year, int month, int day) noexcept
{
    static constexpr int kFirstDay[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    if (month < 1 || month > 12)
        return kNaN;
    const int leap = (year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)) ? 1 : 0;
    const double dayOfYear = static_cast<double>(kFirstDay[month - 1]) + day + (month > 2 ? leap : 0);
    return year + dayOfYear / (365.0 + leap);
}

bool CalcMagneticField(const char* pszModelFile, double latitude, double longitude, double height,
                       double decimalYear, tagGeoMagneticResult& result)
{
    if (!std::isfinite(decimalYear))
        return false;
    tagModelFile file;
    if (!ReadModelFile(pszModelFile, file) || file.models.empty())
        return false;

    // The first model in file order whose end lies after the date wins, so a date equal to dYrMax
    // goes to the next one. A date past every end falls back to the last model, and one before the
    // first range uses the first model.
    size_t i = file.models.size() - 1;
    for (size_t k = 0; k < file.models.size(); ++k)
        if (decimalYear < file.models[k].dYrMax) {
            i = k;
            break;
        }
    const tagModel& model = file.models[i];
    // nMax2 may be 0, which selects interpolation, so it cannot go through ValidDegree.
    if (!ValidDegree(model.nMax1) || model.nMax2 < 0 || model.nMax2 > kMaxDegree)
        return false;

    const double elev = height * kKmPerMetre;
    CoeffSet gh1{}, gh2{}, gha{}, ghb{};
    int nmax = 0;
    if (model.nMax2 != 0) {
        if (!ReadCoefficients(file, model, false, model.nMax1, gh1) ||
            !ReadCoefficients(file, model, true, model.nMax2, gh2))
            return false;
        nmax = Extrapolate(decimalYear, model.dEpoch, model.nMax1, model.nMax2, gh1, gh2, gha);
        Extrapolate(decimalYear + 1.0, model.dEpoch, model.nMax1, model.nMax2, gh1, gh2, ghb);
    } else {
        // Without secular variation the field is interpolated toward the next
        // model; the last model has none to interpolate toward.
        if (i + 1 >= file.models.size())
            return false;
        const tagModel& next = file.models[i + 1];
        // Equal start years would make the interpolation factor divide by zero.
        if (!ValidDegree(next.nMax1) || !(next.dYrMin != model.dYrMin))
            return false;
        if (!ReadCoefficients(file, model, false, model.nMax1, gh1) ||
            !ReadCoefficients(file, next, false, next.nMax1, gh2))
            return false;
        nmax = Interpolate(decimalYear, model.dYrMin, next.dYrMin, model.nMax1, next.nMax1, gh1, gh2, gha);
        Interpolate(decimalYear + 1.0, model.dYrMin, next.dYrMin, model.nMax1, next.nMax1, gh1, gh2, ghb);
    }

    tagGeoMagneticResult out;
    out.m_atDate = Synthesize(latitude, longitude, elev, nmax, gha);
    out.m_atNextYear = Synthesize(latitude, longitude, elev, nmax, ghb);
    double change = (out.m_atNextYear.m_dDeclination - out.m_atDate.m_dDeclination) * kRadToDeg;
    // The difference is brought into (-180, 180] so that crossing due south does not look like a
    // full turn. From 179.9 to -179.9 degrees the raw change of -359.8 becomes 0.2, or 12 arc
    // minutes a year.
    if (change > 180.0)
        change -= 360.0;
    if (change <= -180.0)
        change += 360.0;
    out.m_dAnnualChange = change * 60.0;
    out.m_dDeclination = out.m_atDate.m_dDeclination * kRadToDeg;
    // Near a magnetic or geographic pole the declination is not meaningful, so both headline
    // values become NaN although the call still returns true. The two field records keep what was
    // computed, with their declinations in radians rather than degrees.
    if (out.m_atDate.m_dH < kMagneticPoleH || 90.0 - std::fabs(latitude) <= kPoleMargin) {
        out.m_dDeclination = kNaN;
        out.m_dAnnualChange = kNaN;
    }
    result = out;
    return true;
}

// True does not guarantee a number: both outputs may be NaN near a pole, and callers must test for
// that separately.
bool CalcMagneticDeclination(const char* pszModelFile, double latitude, double longitude, double height,
                             int year, int month, int day, double& declination, double& annualChange)
{
    const double date = MagneticDecimalYear(year, month, day);
    tagGeoMagneticResult result;
    if (std::isnan(date) || !CalcMagneticField(pszModelFile, latitude, longitude, height, date, result))
        return false;
    declination = result.m_dDeclination;
    annualChange = result.m_dAnnualChange;
    return true;
}

bool GetMagneticDeclination(double latitude, double longitude, double height, int year, int month, int day,
                            double& declination, double& annualChange)
{
    return GetMagneticDeclinationInFolder(GetResourcePath(), latitude, longitude, height, year, month, day,
                                          declination, annualChange);
}

bool GetMagneticDeclinationInFolder(const char* pszResourceFolder, double latitude, double longitude,
                                    double height, int year, int month, int day, double& declination,
                                    double& annualChange)
{
    // An empty folder (no process record) must not turn into the file-system root.
    if (pszResourceFolder == nullptr || *pszResourceFolder == '\0')
        return false;
    std::string folder(pszResourceFolder);
    // Only a trailing backslash is changed, since POSIX systems treat it as part of a name and the
    // path join would add a slash after it.
    if (folder.back() == '\\')
        folder.back() = '/';
    const std::string path = FindModelFile(folder);
    if (path.empty())
        return false;
    return CalcMagneticDeclination(path.c_str(), latitude, longitude, height, year, month, day, declination,
                                   annualChange);
}

}  // namespace Xfn

}  // namespace Veltrane::QOV
