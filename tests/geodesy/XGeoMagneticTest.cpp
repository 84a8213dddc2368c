/*
 * Checks the magnetic field and declination functions of Xfn against published values and against
 * small models with known answers. The fixture converts the WMM2020 release into a .cof file in a
 * temporary folder, and the tests pass that file, edited copies of it or synthetic models to the
 * functions by path. Text helpers take a model file apart and put it together again, so that a
 * case can change one line and keep the rest. Calls expected to fail start with outputs of -1,
 * which shows whether a failure leaves them untouched. Loops reuse one file name for several
 * cases, so a case must be evaluated before the next one is written.
 */
#include "geodesy/XGeoMagnetic.h"

#include "tools/wmmconvert/WmmConvert.h"
#include "tests/support/TestTemp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace Veltrane::QOV;
namespace fs = std::filesystem;

namespace {

// This is below 180/pi by about 1.3e-10 of its value, which moves an angle of 180 degrees by some
// 2.4e-8 degrees, far under the angle tolerances used here.
constexpr double kRadToDeg = 57.29577950560105;

// Binary mode keeps carriage returns and NUL bytes as they are. A file that cannot be opened gives
// an empty string, not an error, so a wrong path shows up only in the checks that follow.
std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Truncation matters because several loops write texts of different lengths to the same name; no
// tail of a longer case may remain behind a shorter one.
void WriteText(const fs::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// A fresh folder of its own, removed with everything in it.
class TempDir {
public:
    const fs::path& path() const { return m_folder.Path(); }
    // Returns the full path as a string, because the functions under test take a C string; the
    // caller must keep the string alive while it uses c_str().
    std::string File(const std::string& name, const std::string& text) const
    {
        WriteText(path() / name, text);
        return (path() / name).string();
    }

private:
    QovTest::XScopedFolder m_folder{QovTest::UniqueFolder("wmm-")};
};

fs::path DataDir() { return fs::path(QOV_TEST_DATA_DIR) / "wmm"; }

// The published release converted by the tool's own code into the model layout.
std::string ConvertedRelease(const std::string& release)
{
    // EXPECT is used because the ASSERT macros need a function that returns void. After a failed
    // conversion the test therefore goes on with whatever text is in cof.
    std::string cof, error;
    EXPECT_TRUE(Tools::ConvertWmmToCof(ReadText(DataDir() / release / "WMM.COF"), cof, error)) << error;
    return cof;
}

// One printed row, with members in the order of the 18 columns, which the extraction in
// ReadTestValues follows. Heights are in kilometres, angles in degrees, and the members starting
// with d after f are rates per year.
struct tagTestRow {
    double date, heightKm, lat, lon, decl, incl, h, x, y, z, f, dDecl, dIncl, dH, dX, dY, dZ, dF;
};

std::vector<tagTestRow> ReadTestValues(const fs::path& path)
{
    std::vector<tagTestRow> rows;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        // Blank lines and lines starting with # hold no values.
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream s(line);
        // The classic locale fixes the point as decimal sign, whatever the global C++ locale is.
        s.imbue(std::locale::classic());
        tagTestRow r{};
        s >> r.date >> r.heightKm >> r.lat >> r.lon >> r.decl >> r.incl >> r.h >> r.x >> r.y >> r.z >> r.f >>
            r.dDecl >> r.dIncl >> r.dH >> r.dX >> r.dY >> r.dZ >> r.dF;
        // A row with fewer than 18 readable numbers is dropped silently, so the caller has to
        // check the row count.
        if (s)
            rows.push_back(r);
    }
    return rows;
}

// Model lines written directly, for files the published releases do not give.
struct tagPairValues { int n, m; double g, h, dg, dh; };

// Six decimals: enough for the synthetic cases, and short enough for the columns.
std::string Num(double v)
{
    // to_chars ignores the locale and writes no terminating NUL, so the length comes from r.ptr.
    // The values used here have at most five digits before the point, such as -30000.000000, and
    // fit easily.
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
    return std::string(buf, r.ptr);
}

// Builds one model: a header line, then one line per pair in the order given, numbered from 1.
// Nothing is sorted, so callers must list the pairs by n and then m, the order the reader insists
// on. Texts of several models can simply be joined.
std::string ModelText(const Tools::tagCofHeader& header, const std::vector<tagPairValues>& pairs)
{
    const std::string head = Tools::FormatCofHeader(header, header.name);
    // The reader refuses lines that are not 80 characters long. Checking the width here makes a
    // name or number that is too wide fail at its cause and not as an unexplained read error
    // later.
    EXPECT_EQ(head.size(), 80u) << header.name;
    std::string text = head + "\n";
    int line = 0;
    for (const tagPairValues& p : pairs) {
        const std::string l =
            Tools::FormatCofCoefficient(p.n, p.m, Num(p.g), Num(p.h), Num(p.dg), Num(p.dh), header.name, ++line);
        EXPECT_EQ(l.size(), 80u) << header.name << " line " << line;
        text += l + "\n";
    }
    return text;
}

// max1 is the degree of the main field and max2 that of its yearly variation. A max2 of 0 marks a
// model without variation, which is interpolated toward the model after it. The altitude range is
// the same for the synthetic models.
Tools::tagCofHeader Header(const char* name, double epoch, int max1, int max2, double yrMin, double yrMax)
{
    Tools::tagCofHeader h;
    h.name = name;
    h.epoch = epoch;
    h.max1 = max1;
    h.max2 = max2;
    h.yrMin = yrMin;
    h.yrMax = yrMax;
    h.altMin = -1.0;
    h.altMax = 850.0;
    return h;
}

// The pairs of a converted release's single model, as numbers.
std::vector<tagPairValues> Pairs(const std::string& cof)
{
    // Works for text with one model only: the header of a second one would fail to parse and come
    // out as a pair of zeros.
    std::vector<tagPairValues> pairs;
    std::istringstream in(cof);
    in.imbue(std::locale::classic());
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::istringstream s(line);
        s.imbue(std::locale::classic());
        tagPairValues p{};
        // Only the first six fields are taken; the model tag and line number at the end of the
        // line are left unread.
        s >> p.n >> p.m >> p.g >> p.h >> p.dg >> p.dh;
        pairs.push_back(p);
    }
    return pairs;
}

class XGeoMagneticTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so the conversion runs again every
    // time and no test sees files written by another.
    void SetUp() override { m_wmm2020 = m_dir.File("WMM2020.cof", ConvertedRelease("WMM2020")); }
    TempDir m_dir;
    std::string m_wmm2020;
};

}  // namespace

TEST_F(XGeoMagneticTest, ReproducesEveryPublishedTestValueOfWmm2020)
{
    const std::vector<tagTestRow> rows = ReadTestValues(DataDir() / "WMM2020" / "WMM2020_TEST_VALUES.txt");
    // Guards against rows lost in parsing, which would otherwise make the loop below pass with
    // less data.
    ASSERT_EQ(rows.size(), 100u);
    // Half a unit of the last printed digit, and a hair for the binary form of
    // the printed values.
    constexpr double kAngle = 0.005 + 1e-9, kRate = 0.05 + 1e-9;
    // The components carry the routines' rounded degrees-to-radians factor
    // 0.01745329 (1.4e-7 relative): positions shift by up to 3 m, components by
    // up to 0.009 nT (with the exact factor every row stays within 0.050 nT).
    constexpr double kField = 0.05 + 0.01;
    int curved = 0;
    for (const tagTestRow& r : rows) {
        SCOPED_TRACE(testing::Message() << r.date << " " << r.heightKm << " km " << r.lat << " " << r.lon);
        tagGeoMagneticResult res;
        // The table gives kilometres and the function takes metres.
        ASSERT_TRUE(Xfn::CalcMagneticField(m_wmm2020.c_str(), r.lat, r.lon, r.heightKm * 1000.0, r.date, res));
        const tagGeoMagneticField& f = res.m_atDate;
        const tagGeoMagneticField& g = res.m_atNextYear;
        // The declination of the result itself is in degrees, while the one inside the field
        // structure is in radians, hence the factor on the next check only.
        EXPECT_NEAR(res.m_dDeclination, r.decl, kAngle);
        EXPECT_NEAR(f.m_dDeclination * kRadToDeg, r.decl, kAngle);
        EXPECT_NEAR(f.m_dX, r.x, kField);
        EXPECT_NEAR(f.m_dY, r.y, kField);
        EXPECT_NEAR(f.m_dZ, r.z, kField);
        EXPECT_NEAR(f.m_dH, r.h, kField);
        EXPECT_NEAR(f.m_dF, r.f, kField);
        // The inclination is not reported, but follows from the components.
        EXPECT_NEAR(std::atan2(f.m_dZ, f.m_dH) * kRadToDeg, r.incl, kAngle);
        // The coefficients are linear in time, so one year's difference of a
        // component is its printed rate.
        EXPECT_NEAR(g.m_dX - f.m_dX, r.dX, kRate);
        EXPECT_NEAR(g.m_dY - f.m_dY, r.dY, kRate);
        EXPECT_NEAR(g.m_dZ - f.m_dZ, r.dZ, kRate);

        // The annual change is the declination one year later minus now. The
        // printed components give that difference too (their rounding, at most
        // 0.15 nT per component after a year, bounds its error) ...
        double yearDiff = (std::atan2(r.y + r.dY, r.x + r.dX) - std::atan2(r.y, r.x)) * kRadToDeg;
        // The two atan2 values can lie on either side of 180 degrees. A step from 179.5 to -179.8
        // gives -359.3, which becomes +0.7 after adding 360.
        if (yearDiff > 180.0)
            yearDiff -= 360.0;
        if (yearDiff <= -180.0)
            yearDiff += 360.0;
        // An error of 0.15 nT in both X and Y is 0.21 nT across the field, and dividing by H turns
        // it into an angle. The doubling leaves room for both declinations in the difference. At H
        // = 598 nT the tolerance is about 0.04 degrees, and it shrinks as H grows.
        const double yearTol = 0.15 * std::sqrt(2.0) / r.h * kRadToDeg * 2.0;
        // The annual change is in minutes of arc, so 60 converts it to degrees.
        EXPECT_NEAR(res.m_dAnnualChange / 60.0, yearDiff, yearTol);
        // ... and it equals the printed rate wherever the declination turns
        // evenly over that year.
        if (std::fabs(yearDiff - r.dDecl) < 0.1)
            EXPECT_NEAR(res.m_dAnnualChange / 60.0, r.dDecl, kRate);
        else
            ++curved;
    }
    // Only at 87N 154W (H 598 nT, 4.5 degrees a year) does a one-year
    // difference depart from the rate at the date (by 0.39 degrees).
    EXPECT_EQ(curved, 1);
}

// Takes one moment by three routes: as a decimal year, as a calendar date with a file path, and as
// a calendar date with a folder.
TEST_F(XGeoMagneticTest, DatesAndFoldersGiveTheSameAnswer)
{
    // 31 December of the year before is the whole decimal year.
    struct Case { const char* label; double lat, lon, heightKm; int year; };
    constexpr Case kCases[] = {{"2020.0 polar", 89, -121, 28, 2019}, {"2021.0 mid", 23, 63, 69, 2020},
                               {"2022.0 south", -43, 50, 57, 2021},  {"2024.0 wrap", -50, -179, 49, 2023}};
    const TempDir folder;
    folder.File("WMM.COF", ReadText(m_wmm2020));  // the published spelling
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        tagGeoMagneticResult res;
        ASSERT_TRUE(Xfn::CalcMagneticField(m_wmm2020.c_str(), c.lat, c.lon, c.heightKm * 1000.0, c.year + 1.0, res));
        double decl = 0, change = 0;
        ASSERT_TRUE(Xfn::CalcMagneticDeclination(m_wmm2020.c_str(), c.lat, c.lon, c.heightKm * 1000.0, c.year, 12,
                                                 31, decl, change));
        // Exact equality is right here: 31 December 2019 is 2019 + 365/365, which is 2020.0
        // without rounding, so both calls compute from identical input.
        EXPECT_EQ(decl, res.m_dDeclination);
        EXPECT_EQ(change, res.m_dAnnualChange);
        // The folder must work with and without a separator at its end.
        for (const std::string& dir : {folder.path().string(), folder.path().string() + "/"}) {
            double d2 = 0, c2 = 0;
            ASSERT_TRUE(Xfn::GetMagneticDeclinationInFolder(dir.c_str(), c.lat, c.lon, c.heightKm * 1000.0, c.year,
                                                            12, 31, d2, c2));
            EXPECT_EQ(d2, decl);
            EXPECT_EQ(c2, change);
        }
    }
}

TEST_F(XGeoMagneticTest, FolderLookup)
{
    const std::string text = ReadText(m_wmm2020);
    struct Case { const char* label; std::vector<const char*> files; bool ok; };
    // The name has to match as a whole: a release year inside it or a further extension after it
    // rules the file out, while the listed changes of case do not.
    const Case kCases[] = {
        {"exact name", {"WMM.cof"}, true},
        {"upper case", {"WMM.COF"}, true},
        {"lower case", {"wmm.cof"}, true},
        {"other name", {"WMM2020.cof", "WMM.cof.bak"}, false},
        {"empty folder", {}, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        const TempDir folder;
        for (const char* name : c.files)
            folder.File(name, text);
        double decl = -1, change = -1;
        EXPECT_EQ(Xfn::GetMagneticDeclinationInFolder(folder.path().c_str(), 37.5, 127, 0, 2022, 6, 1, decl, change),
                  c.ok);
        if (!c.ok) {
            EXPECT_EQ(decl, -1);
            EXPECT_EQ(change, -1);
        }
    }
    // No resource folder (no process record) is never the file-system root.
    double decl = -1, change = -1;
    EXPECT_FALSE(Xfn::GetMagneticDeclinationInFolder("", 37.5, 127, 0, 2022, 6, 1, decl, change));
    EXPECT_FALSE(Xfn::GetMagneticDeclinationInFolder(nullptr, 37.5, 127, 0, 2022, 6, 1, decl, change));
    // A folder named like the file is not the file.
    const TempDir folder;
    // A lookup that only asks whether the name exists would accept this entry, so the test needs a
    // directory and not just an absent file.
    fs::create_directory(folder.path() / "WMM.cof");
    EXPECT_FALSE(Xfn::GetMagneticDeclinationInFolder(folder.path().c_str(), 37.5, 127, 0, 2022, 6, 1, decl, change));
    EXPECT_EQ(decl, -1);
}

// The expected values follow year + day of year / days in year, with 1 January counted as day 1.
// For 1 March 2016 that is 31 + 29 + 1 = 61 of 366 days; in 1900, which is no leap year, it is day
// 60 of 365.
TEST(XGeoMagnetic, DecimalYear)
{
    struct Case { const char* label; int year, month, day; double expected; };
    const Case kCases[] = {
        {"1 March of a leap year", 2016, 3, 1, 2016 + 61.0 / 366.0},
        {"31 December is the next year", 2015, 12, 31, 2016.0},
        {"1 January counts one day", 2015, 1, 1, 2015 + 1.0 / 365.0},
        {"February before the leap day", 2016, 2, 28, 2016 + 59.0 / 366.0},
        {"century leap year", 2000, 3, 1, 2000 + 61.0 / 366.0},
        {"century common year", 1900, 3, 1, 1900 + 60.0 / 365.0},
        {"31 December of a leap year", 2020, 12, 31, 2021.0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        EXPECT_DOUBLE_EQ(Xfn::MagneticDecimalYear(c.year, c.month, c.day), c.expected);
    }
    // A month outside 1 to 12 has no day of the year, and the function reports this through NaN
    // since it has no other way to signal failure.
    EXPECT_TRUE(std::isnan(Xfn::MagneticDecimalYear(2020, 0, 1)));
    EXPECT_TRUE(std::isnan(Xfn::MagneticDecimalYear(2020, 13, 1)));
    EXPECT_TRUE(std::isnan(Xfn::MagneticDecimalYear(2020, -5, 1)));
}

// The call that takes a calendar date turns a bad month into a false return, where
// MagneticDecimalYear itself gives NaN.
TEST_F(XGeoMagneticTest, MonthOutsideTheYearFails)
{
    for (int month : {0, 13, -1, 1000000}) {
        SCOPED_TRACE(month);
        double decl = -1, change = -1;
        EXPECT_FALSE(Xfn::CalcMagneticDeclination(m_wmm2020.c_str(), 10, 10, 0, 2021, month, 1, decl, change));
        EXPECT_EQ(decl, -1);
        EXPECT_EQ(change, -1);
    }
}

TEST_F(XGeoMagneticTest, GeographicAndMagneticPoles)
{
    // Near a geographic pole the call still succeeds, but declination and annual change are both
    // NaN. The cases place the edge of that zone between 89.998 and 89.9991 degrees, on both
    // hemispheres alike for the margin.
    struct Case { const char* label; double lat; bool nan; };
    constexpr Case kCases[] = {{"north pole margin", 89.9995, true}, {"south pole margin", -89.9995, true},
                               {"north pole", 90.0, true},          {"inside the margin", 89.9991, true},
                               {"outside the margin", 89.998, false}, {"high south", -89.5, false}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        double decl = 0, change = 0;
        ASSERT_TRUE(Xfn::CalcMagneticDeclination(m_wmm2020.c_str(), c.lat, 30, 0, 2021, 7, 1, decl, change));
        // NaN compares unequal to everything, itself included, so the test compares the outcome of
        // isnan.
        EXPECT_EQ(std::isnan(decl), c.nan);
        EXPECT_EQ(std::isnan(change), c.nan);
    }
    // An axial dipole has no horizontal field near its axis: 0.01 degree from
    // the pole H is about 5 nT, below the 100 nT limit of a magnetic pole.
    const std::string dipole = m_dir.File(
        "dipole.cof", ModelText(Header("DIPOLE", 2020, 1, 1, 2020, 2025), {{1, 0, -30000, 0, 0, 0}, {1, 1, 0, 0, 0, 0}}));
    tagGeoMagneticResult res;
    // Latitude 89.99 lies outside the geographic margin tested above, so the NaN here can only
    // come from the weak horizontal field.
    ASSERT_TRUE(Xfn::CalcMagneticField(dipole.c_str(), 89.99, 0, 0, 2021, res));
    EXPECT_LT(res.m_atDate.m_dH, 100.0);
    EXPECT_TRUE(std::isnan(res.m_dDeclination));
    EXPECT_TRUE(std::isnan(res.m_dAnnualChange));
    // Ten degrees from the pole H is about 30000 * sin(10 degrees), or 5200 nT, so declination is
    // defined again. With no east component it is zero and does not change.
    ASSERT_TRUE(Xfn::CalcMagneticField(dipole.c_str(), 80, 0, 0, 2021, res));
    EXPECT_GT(res.m_atDate.m_dH, 100.0);
    EXPECT_NEAR(res.m_dDeclination, 0.0, 1e-9);
    EXPECT_NEAR(res.m_dAnnualChange, 0.0, 1e-9);
}

TEST_F(XGeoMagneticTest, AnnualChangeAcrossTheDateLineOfDeclination)
{
    // On the equator at longitude 0 a degree-1 model gives X = -k g10 and
    // Y = -k h11, so the declination is atan2(-h11, -g10): from +179.5 degrees
    // at the epoch to -179.8 degrees a year later.
    const double g10 = 30000.0;
    // With g10 = 30000 this is about -261.8, which gives atan2(261.8, -30000) = 179.5 degrees. The
    // value below is about 104.7 and gives atan2(-104.7, -30000) = -179.8 degrees.
    const double h0 = -g10 * std::tan(0.5 / kRadToDeg);
    const double h1 = g10 * std::tan(0.2 / kRadToDeg);
    const std::string path = m_dir.File(
        "wrap.cof", ModelText(Header("WRAP", 2020, 1, 1, 2020, 2025), {{1, 0, g10, 0, 0, 0}, {1, 1, 0, h0, 0, h1 - h0}}));
    double decl = 0, change = 0;
    // 31 December 2019 is 2020.0, exactly the epoch, so the first declination uses h11 unchanged
    // and the one a year later adds the full yearly rate.
    ASSERT_TRUE(Xfn::CalcMagneticDeclination(path.c_str(), 0, 0, 0, 2019, 12, 31, decl, change));
    EXPECT_NEAR(decl, 179.5, 1e-6);
    EXPECT_NEAR(change, 0.7 * 60.0, 1e-4);  // +0.7 degrees, not -359.3
    // The same the other way round: -179.8 to +179.5 is -0.7 degrees.
    const std::string back = m_dir.File(
        "back.cof", ModelText(Header("BACK", 2020, 1, 1, 2020, 2025), {{1, 0, g10, 0, 0, 0}, {1, 1, 0, h1, 0, h0 - h1}}));
    ASSERT_TRUE(Xfn::CalcMagneticDeclination(back.c_str(), 0, 0, 0, 2019, 12, 31, decl, change));
    EXPECT_NEAR(decl, -179.8, 1e-6);
    EXPECT_NEAR(change, -0.7 * 60.0, 1e-4);
}

// The first model whose yrmax lies after the date is expected, and the last model when there is
// none. Each date must give the same result as a file holding only that model.
TEST_F(XGeoMagneticTest, ModelChoiceByValidity)
{
    const std::string wmm2015 = ConvertedRelease("WMM2015");
    const std::string wmm2020 = ReadText(m_wmm2020);
    const std::string both = m_dir.File("both.cof", wmm2015 + wmm2020);
    const std::string only2015 = m_dir.File("2015.cof", wmm2015);
    struct Case { const char* label; double date; const std::string* single; };
    // The case at 2020.0 fixes the boundary: a date equal to yrmax already belongs to the next
    // model.
    const Case kCases[] = {{"before the first yrmax", 2010.0, &only2015},
                           {"inside the first", 2017.25, &only2015},
                           {"on the first yrmax", 2020.0, &m_wmm2020},
                           {"inside the last", 2022.5, &m_wmm2020},
                           {"after the last yrmax", 2031.0, &m_wmm2020}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        tagGeoMagneticResult a, b;
        ASSERT_TRUE(Xfn::CalcMagneticField(both.c_str(), 45, 10, 0, c.date, a));
        ASSERT_TRUE(Xfn::CalcMagneticField(c.single->c_str(), 45, 10, 0, c.date, b));
        EXPECT_EQ(a.m_dDeclination, b.m_dDeclination);
        EXPECT_EQ(a.m_atDate.m_dF, b.m_atDate.m_dF);
    }
}

TEST_F(XGeoMagneticTest, InterpolationTowardTheNextModel)
{
    // A model without secular variation is interpolated toward the next one:
    // halfway between WMM2015 (at 2015) and WMM2020 (at 2020) in 2017.5, and a
    // tenth further one year later.
    const std::vector<tagPairValues> p15 = Pairs(ConvertedRelease("WMM2015"));
    const std::vector<tagPairValues> p20 = Pairs(ReadText(m_wmm2020));
    // blend pairs the two lists by index, so they must have the same length and order.
    ASSERT_EQ(p15.size(), p20.size());
    // The 0 as second degree of M2015 is what selects interpolation; with a nonzero degree its own
    // yearly rates would be used.
    const std::string path = m_dir.File(
        "interp.cof", ModelText(Header("M2015", 2015, 12, 0, 2015, 2020), p15) +
                          ModelText(Header("M2020", 2020, 12, 12, 2020, 2025), p20));
    // Mixes the coefficients by fraction f and clears the rates. The result is evaluated at its
    // own epoch, so it stands for the interpolated field at a single moment.
    auto blend = [&](double f) {
        std::vector<tagPairValues> out = p15;
        for (size_t i = 0; i < out.size(); ++i) {
            out[i].g = p15[i].g + f * (p20[i].g - p15[i].g);
            out[i].h = p15[i].h + f * (p20[i].h - p15[i].h);
            out[i].dg = out[i].dh = 0.0;
        }
        return out;
    };
    // The fractions are (2017.5 - 2015) / 5 = 0.5 and (2018.5 - 2015) / 5 = 0.7. The degree of
    // variation is 12, although the rates are zero, so that these files are not themselves
    // interpolated.
    const std::string at = m_dir.File("at.cof", ModelText(Header("AT", 2017.5, 12, 12, 2015, 2020), blend(0.5)));
    const std::string next = m_dir.File("next.cof", ModelText(Header("NEXT", 2017.5, 12, 12, 2015, 2020), blend(0.7)));
    tagGeoMagneticResult r, a, b;
    ASSERT_TRUE(Xfn::CalcMagneticField(path.c_str(), -30, 140, 1000, 2017.5, r));
    ASSERT_TRUE(Xfn::CalcMagneticField(at.c_str(), -30, 140, 1000, 2017.5, a));
    ASSERT_TRUE(Xfn::CalcMagneticField(next.c_str(), -30, 140, 1000, 2017.5, b));
    EXPECT_NEAR(r.m_atDate.m_dX, a.m_atDate.m_dX, 1e-6);
    EXPECT_NEAR(r.m_atDate.m_dY, a.m_atDate.m_dY, 1e-6);
    EXPECT_NEAR(r.m_atDate.m_dZ, a.m_atDate.m_dZ, 1e-6);
    // The field one year on is compared with the date field of the second blend, because that file
    // holds the 2018.5 state as its base.
    EXPECT_NEAR(r.m_atNextYear.m_dX, b.m_atDate.m_dX, 1e-6);
    EXPECT_NEAR(r.m_atNextYear.m_dZ, b.m_atDate.m_dZ, 1e-6);
}

TEST_F(XGeoMagneticTest, DegreesThatDiffer)
{
    // Each branch of the carrying routines against an equivalent model whose
    // missing terms are written out as zeros.
    const std::vector<tagPairValues> deg2 = {{1, 0, -29000, 0, 10, 0}, {1, 1, -1500, 4600, 8, -25},
                                             {2, 0, -2500, 0, -11, 0}, {2, 1, 3000, -3000, -7, -30},
                                             {2, 2, 1700, -700, -2, -22}};
    // The first two pairs are degree 1 and the rest degree 2, so the loops start at index 2.
    // deg1As2 describes the same field as deg1, with its degree-2 lines present but zero.
    std::vector<tagPairValues> deg2NoSv2 = deg2, deg1 = {deg2[0], deg2[1]}, deg1As2 = deg2;
    for (size_t i = 2; i < deg2.size(); ++i) {
        deg2NoSv2[i].dg = deg2NoSv2[i].dh = 0.0;
        deg1As2[i] = {deg2[i].n, deg2[i].m, 0, 0, 0, 0};
    }
    std::vector<tagPairValues> deg2MainOf1 = deg2;  // main field of degree 1, variation of degree 2
    for (size_t i = 2; i < deg2.size(); ++i)
        deg2MainOf1[i].g = deg2MainOf1[i].h = 0.0;

    struct Case { const char* label; std::string file, same; };
    // Each file is paired with one of equal degrees that must give the same field. At 2023.25 an
    // extrapolated g10 is -29000 + 3.25 * 10 = -28967.5. An interpolation has gone 0.65 of the
    // way, so a g20 of -2500 present only in the first model fades to -875, and one present only
    // in the second has grown to -1625.
    const Case kCases[] = {
        {"extrapolation, max1 > max2", ModelText(Header("A", 2020, 2, 1, 2020, 2025), deg2),
         ModelText(Header("A", 2020, 2, 2, 2020, 2025), deg2NoSv2)},
        {"extrapolation, max1 < max2", ModelText(Header("A", 2020, 1, 2, 2020, 2025), deg2),
         ModelText(Header("A", 2020, 2, 2, 2020, 2025), deg2MainOf1)},
        {"interpolation, deg1 > deg2",
         ModelText(Header("A", 2020, 2, 0, 2020, 2025), deg2) + ModelText(Header("B", 2025, 1, 1, 2025, 2030), deg1),
         ModelText(Header("A", 2020, 2, 0, 2020, 2025), deg2) + ModelText(Header("B", 2025, 2, 2, 2025, 2030), deg1As2)},
        {"interpolation, deg1 < deg2",
         ModelText(Header("A", 2020, 1, 0, 2020, 2025), deg1) + ModelText(Header("B", 2025, 2, 2, 2025, 2030), deg2),
         ModelText(Header("A", 2020, 2, 0, 2020, 2025), deg1As2) + ModelText(Header("B", 2025, 2, 2, 2025, 2030), deg2)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        const std::string a = m_dir.File("a.cof", c.file), b = m_dir.File("b.cof", c.same);
        tagGeoMagneticResult ra, rb;
        ASSERT_TRUE(Xfn::CalcMagneticField(a.c_str(), 20, -70, 5000, 2023.25, ra));
        ASSERT_TRUE(Xfn::CalcMagneticField(b.c_str(), 20, -70, 5000, 2023.25, rb));
        // The next-year field is a separate evaluation, so an error in the differing degrees could
        // appear in it alone.
        for (auto [x, y] : {std::pair{ra.m_atDate, rb.m_atDate}, std::pair{ra.m_atNextYear, rb.m_atNextYear}}) {
            EXPECT_NEAR(x.m_dX, y.m_dX, 1e-9);
            EXPECT_NEAR(x.m_dY, y.m_dY, 1e-9);
            EXPECT_NEAR(x.m_dZ, y.m_dZ, 1e-9);
        }
        // Without this check both files could ignore the date and still agree.
        EXPECT_GT(std::fabs(ra.m_atDate.m_dX - ra.m_atNextYear.m_dX), 1e-3);  // time really moves the field
    }
}

namespace {

// getline removes the line feed but keeps a carriage return. Join adds the line feed back, so text
// ending in one survives the round trip unchanged.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

std::string Join(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& l : lines)
        text += l + "\n";
    return text;
}

// Overwrites as many characters as the new text has, counting columns from 0. The line keeps its
// 80 characters, so the case fails for the changed field and not for its length.
std::string Replace(std::string line, size_t pos, const std::string& with)
{
    line.replace(pos, with.size(), with);
    return line;
}

}  // namespace

TEST_F(XGeoMagneticTest, BadFilesFail)
{
    const std::string good = ReadText(m_wmm2020);
    const std::vector<std::string> lines = Lines(good);
    // One header and 90 coefficient lines: degrees 1 to 12 have n + 1 lines each. The indexes used
    // below depend on this layout, with the header at 0.
    ASSERT_EQ(lines.size(), 91u);
    auto with = [&](size_t index, const std::string& line) {
        std::vector<std::string> l = lines;
        l[index] = line;
        return Join(l);
    };
    // Leaves a gap in the sequence of terms, whereas the other lines stay well formed.
    auto without = [&](size_t index) {
        std::vector<std::string> l = lines;
        l.erase(l.begin() + static_cast<std::ptrdiff_t>(index));
        return Join(l);
    };
    std::string swapped = good;
    {
        // Swapping two neighbours keeps the number of lines and their widths, so only the order is
        // wrong.
        std::vector<std::string> l = lines;
        std::swap(l[5], l[6]);
        swapped = Join(l);
    }
    // One model more than the 30 that AcceptedVariants shows to be allowed.
    std::string thirtyOne;
    for (int i = 0; i < 31; ++i)
        thirtyOne += good;
    // A header counts as a model even when only its name parses.
    std::string thirtyAndShort = std::string("   SHORT") + std::string(72, ' ') + "\n";
    for (int i = 0; i < 30; ++i)
        thirtyAndShort += good;
    // Interpolation between two models that start in the same year divides by zero.
    const std::string sameStart = with(0, Replace(lines[0], 24, " 0")) + good;
    std::string nul = good;
    // A line takes 81 bytes with its line feed, so offset 100 is column 19 of the first
    // coefficient line.
    nul[100] = '\0';

    struct Case { const char* label; std::string text; };
    // The columns changed below are 3 for the model name, 21 and 24 for the two degrees, 10 for
    // the first coefficient, 62 for the tag and 74 onward for the line number. A variation degree
    // of 0 fails in the last case because no later model exists to interpolate toward.
    const Case kCases[] = {
        {"empty file", ""},
        {"last line without its line feed", good.substr(0, good.size() - 1)},
        {"a line of 79 characters", with(10, lines[10].substr(0, 79))},
        {"a line of 81 characters", with(10, lines[10] + " ")},
        {"a carriage return alone", with(10, lines[10].substr(0, 79) + "\r")},
        {"a NUL inside a line", nul},
        {"no model header", Join({lines.begin() + 1, lines.end()})},
        {"31 models", thirtyOne},
        {"31 models, one header without numbers", thirtyAndShort},
        {"interpolation toward a model of the same start", sameStart},
        {"model name of 9 characters", with(0, Replace(lines[0], 3, "WMM-20200"))},
        {"degree 14", with(0, Replace(lines[0], 21, "14"))},
        {"degree 0", with(0, Replace(lines[0], 21, " 0"))},
        {"variation degree 14", with(0, Replace(lines[0], 24, "14"))},
        {"lines out of order", swapped},
        {"a coefficient line missing", without(40)},
        {"set stops at the end of the file", Join({lines.begin(), lines.begin() + 50})},
        {"a line without its line number", with(7, lines[7].substr(0, 74) + std::string(6, ' '))},
        {"a tag of 12 characters", with(7, Replace(lines[7], 62, "WMM-2020-ABC"))},
        {"a coefficient that is not a number", with(7, Replace(lines[7], 10, "  --29.5"))},
        {"last model without secular variation", with(0, Replace(lines[0], 24, " 0"))},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        const std::string path = m_dir.File("bad.cof", c.text);
        double decl = -1, change = -1;
        EXPECT_FALSE(Xfn::CalcMagneticDeclination(path.c_str(), 10, 20, 0, 2021, 6, 1, decl, change));
        EXPECT_EQ(decl, -1);
        EXPECT_EQ(change, -1);
    }
    double decl = -1, change = -1;
    EXPECT_FALSE(Xfn::CalcMagneticDeclination((m_dir.path() / "missing.cof").c_str(), 10, 20, 0, 2021, 6, 1, decl,
                                              change));
    EXPECT_FALSE(Xfn::CalcMagneticDeclination(m_dir.path().c_str(), 10, 20, 0, 2021, 6, 1, decl, change));
    EXPECT_FALSE(Xfn::CalcMagneticDeclination(nullptr, 10, 20, 0, 2021, 6, 1, decl, change));
    // This device opens normally but never ends and never yields a line feed, so a reader that
    // waits for either would hang here.
    EXPECT_FALSE(Xfn::CalcMagneticDeclination("/dev/zero", 10, 20, 0, 2021, 6, 1, decl, change));
    EXPECT_EQ(decl, -1);
}

TEST_F(XGeoMagneticTest, AcceptedVariants)
{
    const std::string good = ReadText(m_wmm2020);
    // A carriage return is accepted as an extra character before the line feed, unlike in
    // BadFilesFail, where it takes the place of the 80th character.
    std::string crlf;
    for (char ch : good)
        crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    std::string thirty;
    for (int i = 0; i < 30; ++i)
        thirty += good;
    // A line before the first header belongs to no model; a model that is
    // never chosen is never read.
    const std::string leading = std::string(80, 'x') + "\n" + good;
    // The second header claims degree 99 and has no coefficient lines, which would fail if it were
    // read. The date 2021 selects the first model, so it is not.
    const std::string unusedBad = good + Replace(Lines(good)[0], 21, "99") + "\n";

    double d0 = 0, c0 = 0;
    ASSERT_TRUE(Xfn::CalcMagneticDeclination(m_wmm2020.c_str(), 10, 20, 0, 2021, 6, 1, d0, c0));
    struct Case { const char* label; std::string text; };
    const Case kCases[] = {{"carriage returns before the line feeds", crlf},
                           {"30 models", thirty},
                           {"a line before the first header", leading},
                           {"a bad model after the chosen one", unusedBad}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        const std::string path = m_dir.File("variant.cof", c.text);
        double decl = 0, change = 0;
        ASSERT_TRUE(Xfn::CalcMagneticDeclination(path.c_str(), 10, 20, 0, 2021, 6, 1, decl, change));
        // The chosen coefficients are the same in each variant, so the results must match to the
        // last bit.
        EXPECT_EQ(decl, d0);
        EXPECT_EQ(change, c0);
    }
}

TEST_F(XGeoMagneticTest, NumbersReadTheSameUnderADecimalCommaLocale)
{
    double d0 = 0, c0 = 0;
    ASSERT_TRUE(Xfn::CalcMagneticDeclination(m_wmm2020.c_str(), -33, 151, 0, 2022, 3, 15, d0, c0));
    // A null return means the locale was not changed, so skipping leaves nothing to restore.
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr)
        GTEST_SKIP() << "de_DE.UTF-8 is not installed (scripts/setup makes it)";
    double decl = 0, change = 0;
    // The outcome is stored and checked only after the C locale is back. A failing ASSERT leaves
    // the test at once and would carry the comma locale into later tests.
    const bool ok = Xfn::CalcMagneticDeclination(m_wmm2020.c_str(), -33, 151, 0, 2022, 3, 15, decl, change);
    // The converter writes the same text there too.
    std::string cof, error;
    const bool converted = Tools::ConvertWmmToCof(ReadText(DataDir() / "WMM2020" / "WMM.COF"), cof, error);
    std::setlocale(LC_ALL, "C");
    ASSERT_TRUE(ok);
    EXPECT_EQ(decl, d0);
    EXPECT_EQ(change, c0);
    ASSERT_TRUE(converted);
    // Compares with the text the fixture converted before the locale was switched; a single
    // decimal comma would make it differ.
    EXPECT_EQ(cof, ReadText(m_wmm2020));
}

// Expected results are computed first on one thread, then eight threads repeat the same calls.
// Shared working data inside the functions could mix two models or positions and change a result.
TEST_F(XGeoMagneticTest, ConcurrentCallsKeepTheirOwnState)
{
    const std::string wmm2015 = m_dir.File("WMM2015.cof", ConvertedRelease("WMM2015"));
    struct Job { const std::string* path; double lat, lon, date; tagGeoMagneticResult expected; };
    std::vector<Job> jobs;
    for (int i = 0; i < 16; ++i) {
        // Odd jobs use WMM2020 at 2022.0 and even ones WMM2015 at 2016.0, with latitudes from -80
        // to 70 and longitudes from -170 to 145. The path pointers refer to strings that outlive
        // the threads.
        Job j{(i % 2) ? &m_wmm2020 : &wmm2015, -80.0 + 10 * i, -170.0 + 21 * i, (i % 2) ? 2022.0 : 2016.0, {}};
        ASSERT_TRUE(Xfn::CalcMagneticField(j.path->c_str(), j.lat, j.lon, 0, j.date, j.expected));
        jobs.push_back(j);
    }
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                // In any one round the eight thread numbers pick different jobs, and neighbours
                // use different models. Twenty rounds take each thread through all 16 jobs.
                const Job& j = jobs[(t + round) % jobs.size()];
                tagGeoMagneticResult r;
                // Results are compared exactly, since equal input must give equal bits. A NaN
                // annual change would count as a mismatch even when expected, so job positions
                // must have a defined declination.
                if (!Xfn::CalcMagneticField(j.path->c_str(), j.lat, j.lon, 0, j.date, r) ||
                    r.m_atDate.m_dX != j.expected.m_atDate.m_dX || r.m_dAnnualChange != j.expected.m_dAnnualChange)
                    ++mismatches;
            }
        });
    // Joining comes before the count is read, and it keeps the jobs and the counter alive for as
    // long as threads refer to them.
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(mismatches.load(), 0);
}
