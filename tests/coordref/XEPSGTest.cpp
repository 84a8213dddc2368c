// The EPSG code tables, the CSV lookups over the GDAL driver (reading the
// tables of tests/data/epsg), the VLT forms, warps between reference systems
// and the unit helpers, against PROJ's database and transformations.

#include "coordref/XEPSGLookup.h"
#include "coordref/XEPSGTables.h"
#include "coordref/XSRSUnits.h"
#include "coordref/XSRSWarp.h"

#include "coordref/XCoordinateTransformation.h"
#include "coordref/XQOVccGlobal.h"
#include "coordref/XSpatialReference.h"
#include "foundation/XGlobal.h"

#include <gtest/gtest.h>
#include <proj.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace Veltrane::QOV::CC {
namespace {

// The driver is bound on first use with the resource folder: point that at
// the test copy of the EPSG tables first.
class EpsgEnvironment : public ::testing::Environment {
public:
    // A fatal failure in here makes googletest skip the tests, so a missing data folder shows up
    // once instead of as a wrong name in test after test.
    void SetUp() override
    {
        ASSERT_NE(Xfn::GetGlobal(), nullptr);
        Xfn::SetResourcePath(QOV_TEST_DATA_DIR "/epsg");
        ASSERT_NE(GetQOVccGlobal(), nullptr);
        ASSERT_TRUE(GetQOVccGlobal()->m_bLoaded);
    }
};
::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new EpsgEnvironment);

// The runs exactly as the tables are described, parsed here on their own.
constexpr char kRunsText[] =
    "2-8 to 22191-22197; 9-15 to 22181-22187; 16-18 to 40017-40019; 19 to 29178; 20 to 40006; 21 to 29179; "
    "22 to 40007; 23 to 29180; 24 to 40008; 25 to 29181; 26 to 40009; 27 to 29182; 28 to 40010; 29 to 29183; "
    "30 to 40011; 31 to 29184; 32 to 40012; 33 to 29185; 34 to 40013; 35-36 to 3064-3065; 37-40 to "
    "40020-40023; 41-44 to 31466-31469; 45 to 40024; 46-74 to 28402-28430; 75-76 to 40025-40026; 77 to 40002; "
    "78 to 40005; 79 to 40001; 80 to 40004; 81 to 40000; 82-90 to 40003-40011; 91 to 27700; 92 to 0; 93-94 to "
    "26729-26730; 95-99 to 26748-26752; 100-106 to 26741-26747; 107-114 to 26753-26760; 115-132 to "
    "26766-26783; 133-137 to 26783-26787; 138-140 to 26801-26803; 141-143 to 26811-26813; 144-151 to "
    "26791-26798; 152-154 to 32001-32003; 155-181 to 32005-32031; 182-207 to 32033-32058; 208-217 to "
    "26731-26740; 218-222 to 40038-40042; 223-224 to 40036-40037; 225-226 to 26929-26930; 227-231 to "
    "26948-26952; 232-237 to 26941-26946; 238-245 to 26953-26960; 246-262 to 26966-26982; 263 to 40043; "
    "264-279 to 26983-26998; 280 to 32100; 281 to 32104; 282-305 to 32107-32130; 306-331 to 32133-32158; "
    "332-341 to 26931-26940; 342-346 to 26961-26965; 347 to 32161; 348-352 to 40044-40048; 353 to 40016; "
    "354-355 to 40049-40050; 356-375 to 0; 376-394 to 30161-30179; 395-413 to 2443-2461; 414-415 to "
    "40014-40015";

// Pairs of datum code and geographic system code, with the datum codes counting up from 0 to 126
// without a gap. Codes 106 and 121 carry 0, meaning no EPSG system, and 4205 stands at both 1 and
// 3, which gives the reverse lookup a duplicate to decide on.
constexpr char kDatumText[] =
    "0:4201, 1:4205, 2:4204, 3:4205, 4:5149, 5:5122, 6:4209, 7:4210, 8:4712, 9:5100, 10:5098, 11:5099, "
    "12:5101, 13:4202, 14:4203, 15:5011, 16:4714, 17:4216, 18:5123, 19:4219, 20:4715, 21:4221, 22:5013, "
    "23:5021, 24:5104, 25:4222, 26:4717, 27:5025, 28:4223, 29:5150, 30:4672, 31:4224, 32:4225, 33:5124, "
    "34:5022, 35:5107, 36:4813, 37:5151, 38:4719, 39:4229, 40:5117, 41:4230, 42:4668, 43:5125, 44:4233, "
    "45:5152, 46:5126, 47:5024, 48:4675, 49:4820, 50:5127, 51:5128, 52:4255, 53:4658, 54:4738, 55:4236, "
    "56:5129, 57:5111, 58:5130, 59:5131, 60:4725, 61:4244, 62:4698, 63:4245, 64:5002, 65:4626, 66:4251, "
    "67:4253, 68:4256, 69:5132, 70:5063, 71:4262, 72:4261, 73:5026, 74:4727, 75:5004, 76:5061, 77:5133, "
    "78:5134, 79:5135, 80:4269, 81:4267, 82:5136, 83:5137, 84:5027, 85:5028, 86:5029, 87:5030, 88:5069, "
    "89:4277, 90:4728, 91:4729, 92:4248, 93:5138, 94:4139, 95:4284, 96:4287, 97:4285, 98:4806, 99:5139, "
    "100:5140, 101:4730, 102:4292, 103:5116, 104:5141, 105:4618, 106:0, 107:5142, 108:5143, 109:4297, "
    "110:5144, 111:4298, 112:5000, 113:4734, 114:5065, 115:4731, 116:5145, 117:4322, 118:4326, 119:4309, "
    "120:4311, 121:0, 122:4301, 123:5078, 124:5146, 125:5147, 126:5148";

// One run of the text, inclusive at both ends. An epsgFirst of 0 means that the projection codes
// of the run have no EPSG system; epsgLast is then 0 too.
struct TextRun {
    int first, last, epsgFirst, epsgLast;
};

// Splits the text at the semicolons and tries the longest pattern first. A single code such as "92
// to 0" becomes a run of one, {92, 92, 0, 0}, so callers need no special case for it.
std::vector<TextRun> ParseRuns()
{
    std::vector<TextRun> runs;
    std::stringstream ss(kRunsText);
    std::string part;
    while (std::getline(ss, part, ';')) {
        TextRun r{};
        int a = 0, b = 0, c = 0, d = 0;
        // The order of the patterns matters. "2-8 to 22191-22197" would also satisfy the
        // three-number pattern, which stops after 22191 and would store {2, 8, 22191, 22191}. "92
        // to 0" fails at the first dash and falls through to the last pattern.
        if (std::sscanf(part.c_str(), " %d-%d to %d-%d", &a, &b, &c, &d) == 4)
            r = {a, b, c, d};
        else if (std::sscanf(part.c_str(), " %d-%d to %d", &a, &b, &c) == 3)
            r = {a, b, c, c};
        else if (std::sscanf(part.c_str(), " %d to %d", &a, &c) == 2)
            r = {a, a, c, c};
        // A part that fits no pattern is stored as all zeros rather than dropped; the gap check in
        // EveryRunMatchesItsText then stops on it, because its first code is not the expected next
        // one.
        runs.push_back(r);
    }
    return runs;
}

// Copies into a std::string so that googletest compares by content and prints readable text when
// an expectation fails.
std::string Str(const XString& s) { return s.c_str(); }

// ---------------------------------------------------------------- tables ----

TEST(EPSGTables, ProjectionCodeEdgeCases)
{
    // Both ends of the code range and the places where a table search can slip: 1 has an answer
    // though the rows go from 0 straight to 2, 132 and 133 share 26783 across two runs, 92 and 356
    // to 375 give 0 inside the range, and 416 and the negative codes lie outside it.
    const struct {
        int code, epsg;
    } cases[] = {{0, 4326}, {1, 32700}, {2, 22191}, {92, 0}, {415, 40015}, {416, 0}, {-1, 0}, {132, 26783},
                 {133, 26783}, {356, 0}, {375, 0}, {INT32_MIN, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(ProjectionCodeToEPSG(c.code), c.epsg) << c.code;
}

// Checks the compiled table against the text above, so a change to the table has to be made in
// both places. The run count is asserted first, since a lost separator would merge two runs.
TEST(EPSGTables, EveryRunMatchesItsText)
{
    const std::vector<TextRun> runs = ParseRuns();
    ASSERT_EQ(runs.size(), 69u);
    // Codes 0 and 1 are not in the text and are covered by ProjectionCodeEdgeCases, so the runs
    // start at 2.
    int next = 2;
    for (const TextRun& r : runs) {
        ASSERT_EQ(r.first, next) << "runs leave no gap";
        // Both sides of a run must be equally long, as in 2-8 against 22191-22197, seven codes
        // each. Runs to 0 are exempt: 356-375 spans twenty codes that share the single target 0.
        if (r.epsgFirst != 0)
            ASSERT_EQ(r.epsgLast - r.epsgFirst, r.last - r.first) << r.first;
        EXPECT_EQ(ProjectionCodeToEPSG(r.first), r.epsgFirst) << r.first;
        EXPECT_EQ(ProjectionCodeToEPSG(r.last), r.epsgLast) << r.last;
        // Inside a run the EPSG code advances in step with the projection code: code 5 lies three
        // past 2, so it gives 22191 + 3 = 22194. A run to 0 stays at 0 for its whole length.
        for (int c = r.first; c <= r.last; ++c)
            EXPECT_EQ(ProjectionCodeToEPSG(c), r.epsgFirst == 0 ? 0 : r.epsgFirst + (c - r.first)) << c;
        next = r.last + 1;
    }
    // The last run ends at 415. Together with the gap check this shows that the text covers 2 to
    // 415 completely.
    EXPECT_EQ(next, 416);
    // Since no row holds code 1, the row index lags one behind the code from there on: code 2 is
    // in row 1 and code 415 in row 414.
    const tagXCodePair* rows = GetProjectionCodeTable();
    EXPECT_EQ(rows[0].nCode, 0);
    EXPECT_EQ(rows[0].nEPSG, 4326);
    EXPECT_EQ(rows[1].nCode, 2);
    EXPECT_EQ(rows[414].nCode, 415);
    // The closing row is zero in both fields. Testing nCode alone would not find the end, because
    // row 0 also has code 0; its EPSG code 4326 is what sets it apart.
    EXPECT_EQ(rows[415].nCode, 0);
    EXPECT_EQ(rows[415].nEPSG, 0);
}

// Looks up the datum table in both directions, then the projection table in reverse. A miss is 0
// going to EPSG codes but -1 coming back, because 0 is itself a valid datum code and a valid
// projection code.
TEST(EPSGTables, DatumCodes)
{
    EXPECT_EQ(DatumCodeToGCS(118), 4326);
    EXPECT_EQ(DatumCodeToGCS(126), 5148);
    EXPECT_EQ(DatumCodeToGCS(127), 0);
    EXPECT_EQ(DatumCodeToGCS(-1), 0);
    std::stringstream ss(kDatumText);
    std::string part;
    int n = 0;
    while (std::getline(ss, part, ',')) {
        int code = -1, epsg = -1;
        ASSERT_EQ(std::sscanf(part.c_str(), " %d:%d", &code, &epsg), 2);
        // The datum code must equal its position in the text, so a skipped or doubled entry fails
        // here instead of shifting the later comparisons unnoticed.
        EXPECT_EQ(code, n);
        EXPECT_EQ(DatumCodeToGCS(code), epsg) << code;
        ++n;
    }
    EXPECT_EQ(n, kDatumCodeRows);
    // 4205 belongs to datum codes 1 and 3, so going from 3 to the EPSG code and back ends at 1.
    // The round trip is not an identity for such duplicates.
    EXPECT_EQ(GCSToDatumCode(4205), 1) << "first matching row";
    EXPECT_EQ(GCSToDatumCode(4326), 118);
    // Datum codes 106 and 121 do hold 0, yet asking for 0 must not find them: 0 marks the absence
    // of a system and is no key to search for.
    EXPECT_EQ(GCSToDatumCode(0), -1);
    // The run 115-132 ends at 26766 + 17 = 26783 and the run 133-137 starts there again, so the
    // reverse lookup has two candidates and takes the lower one.
    EXPECT_EQ(EPSGToProjectionCode(26783), 132) << "first matching row";
    EXPECT_EQ(EPSGToProjectionCode(27700), 91);
    // UTM zones have no row of their own. They are expressed as projection code 1 plus a zone,
    // which ExportInverse checks for this same system.
    EXPECT_EQ(EPSGToProjectionCode(32652), -1);
}

TEST(EPSGTables, ProjectionMethods)
{
    const tagXProjectionMethod* m = GetProjectionMethodTable();
    int n = 0;
    // The closing record has code 0 but is a real entry, the geographic one, so the loop stops on
    // it and the record count is n + 1.
    while (m[n].nCode != 0)
        ++n;
    EXPECT_EQ(n + 1, kProjectionMethodRecords);
    EXPECT_STREQ(m[n].szName, "Geographic(Long/Lat)");
    EXPECT_EQ(m[n].nParamCount, 0);
    EXPECT_EQ(m[0].nCode, 9801);
    EXPECT_STREQ(m[0].szName, "Lambert Conformal Conic 1SP");
    EXPECT_EQ(m[0].nParamCount, 5);
    EXPECT_EQ(m[0].anParamCode[2], 8805);
    EXPECT_EQ(m[0].anParamUnit[2], 9201);
    EXPECT_STREQ(m[0].aszParamName[2], "scale factor");
    // The first method has five parameters, at indexes 0 to 4. Index 5 is therefore the first
    // unused slot, which must hold code 0 and an empty name.
    EXPECT_EQ(m[0].anParamCode[5], 0);
    EXPECT_STREQ(m[0].aszParamName[5], "");
    const tagXProjectionMethod& polar = m[23];
    EXPECT_EQ(polar.nCode, 9829);
    EXPECT_STREQ(polar.aszParamName[2], "PolarLatStdParallel");
    EXPECT_STREQ(polar.aszParamName[3], "PolarLongOrigin");
    EXPECT_STREQ(m[20].szName, "Lambert Azimuthal Equal Area (Spherical)");
    EXPECT_STREQ(m[20].aszParamName[2], "SphericalOriginLat");
    EXPECT_EQ(m[21].anParamUnit[5], 9003);
    EXPECT_STREQ(m[18].aszParamName[5], "pseudo standard parallel 1");
    // Every name field is NUL-padded to its end.
    for (int r = 0; r < kProjectionMethodRecords; ++r) {
        EXPECT_EQ(m[r].szName[51], '\0');
        for (int p = 0; p < 7; ++p) {
            EXPECT_EQ(m[r].aszParamName[p][29], '\0');
            // Slots from nParamCount up must be zero in code and unit, while the used ones need a
            // name. This keeps the count and the three parallel arrays from drifting apart when a
            // record is edited.
            if (p >= m[r].nParamCount) {
                EXPECT_EQ(m[r].anParamCode[p], 0);
                EXPECT_EQ(m[r].anParamUnit[p], 0);
            } else {
                EXPECT_NE(m[r].aszParamName[p][0], '\0') << m[r].nCode << " " << p;
            }
        }
    }
}

TEST(SRSUnits, AngularUnitTable)
{
    const tagXAngularUnit* u = GetAngularUnitTable();
    const struct {
        int code;
        const char* name;
    } want[] = {{9122, "Degree"}, {9101, "Radian"}, {9105, "Grad"}, {9108, "Degree Minute Second"}};
    // The expected rows are compared by position, so the order of the table is part of the check.
    // The want array has four rows; it has to grow together with kAngularUnitCount, or the loop
    // would read past it.
    for (int i = 0; i < kAngularUnitCount; ++i) {
        EXPECT_EQ(u[i].nCode, want[i].code);
        EXPECT_STREQ(u[i].szName, want[i].name);
    }
}

// ---------------------------------------------------------- CSV lookups ----

TEST(EPSGLookup, NamesByCode)
{
    // A miss is an empty string, not an error. GetCRSNameByCode answers for projected and
    // geographic systems alike, while GetGCSNameByCode knows the geographic ones alone, which is
    // why 27700 has a name in one and none in the other.
    EXPECT_EQ(Str(GetCRSNameByCode(26783)), "NAD27 / Maine East");
    EXPECT_EQ(Str(GetCRSNameByCode(27700)), "OSGB 1936 / British National Grid");
    EXPECT_EQ(Str(GetCRSNameByCode(4326)), "WGS 84") << "only gcs.csv holds it";
    EXPECT_EQ(Str(GetCRSNameByCode(40017)), "") << "in neither file";
    EXPECT_EQ(Str(GetCRSNameByCode(999999)), "");
    EXPECT_EQ(Str(GetGCSNameByCode(4326)), "WGS 84");
    EXPECT_EQ(Str(GetGCSNameByCode(27700)), "") << "projected systems are not in gcs.csv";
    EXPECT_EQ(Str(GetGCSNameByCode(0)), "");
}

TEST(EPSGLookup, ColumnsAndRecords)
{
    XArray<XString> codes;
    // The row count is tied to the test copy of pcs.csv, so replacing that file means updating
    // 4976 in this test.
    EXPECT_EQ(GetPCSColumnCSV("COORD_REF_SYS_CODE", &codes), 4976);
    ASSERT_EQ(codes.GetSize(), 4976);
    EXPECT_EQ(Str(codes[0]), "2000");
    XArray<XString> more;
    more.Add(XString("kept"));
    // The return value counts the values added, not the size of the array: 4976 here, although the
    // array already held one element. The first value read therefore lands at index 1.
    EXPECT_EQ(GetPCSColumnCSV("COORD_REF_SYS_NAME", &more), 4976) << "appends";
    EXPECT_EQ(Str(more[0]), "kept");
    EXPECT_EQ(Str(more[1]), "Anguilla 1957 / British West Indies Grid");
    XArray<XString> none;
    none.Add(XString("x"));
    EXPECT_EQ(GetPCSColumnCSV("NO_SUCH_COLUMN", &none), 0);
    EXPECT_EQ(none.GetSize(), 1) << "untouched";
    XArray<XString> rec;
    // The empty field at the end of the line counts as well. Dropping it would give 20 fields and
    // leave index 20 out of range.
    EXPECT_EQ(GetRecordByCodeCSV("gcs.csv", "4326", &rec), 21);
    ASSERT_EQ(rec.GetSize(), 21);
    EXPECT_EQ(Str(rec[3]), "World Geodetic System 1984");
    EXPECT_EQ(Str(rec[20]), "") << "empty last field";
    XArray<XString> bad;
    // The path names an existing file, because the resource folder itself ends in epsg. The 0
    // therefore comes from the folder part in the name and not from a file that could not be
    // found.
    EXPECT_EQ(GetRecordByCodeCSV("../epsg/gcs.csv", "4326", &bad), 0) << "a folder part reads nothing";
    EXPECT_EQ(GetRecordByCodeCSV("nofile.csv", "4326", &bad), 0);
    EXPECT_EQ(GetRecordByCodeCSV("gcs.csv", "0", &bad), 0);
    // The same array went through the three failed reads above, so its size of 0 shows that none
    // of them left a partial record behind.
    EXPECT_EQ(bad.GetSize(), 0);
    EXPECT_EQ(GetIndexCSV(1, 2, 3), 0);
    EXPECT_EQ(GetProjTRFInfo(1, 2), 0);
}

TEST(EPSGLookup, ProjectionNameList)
{
    XArray<XString> names;
    XArray<int> datums;
    names.Add(XString("old"));
    // Unlike GetPCSColumnCSV, this call replaces what the array held: with "old" kept the size
    // would be 417. The index in both arrays is the projection code, 0 to 415.
    GetProjectionNameList(&names, &datums);
    ASSERT_EQ(names.GetSize(), 416);
    ASSERT_EQ(datums.GetSize(), 416);
    EXPECT_EQ(Str(names[0]), "Geographic Lat/Lon");
    EXPECT_EQ(Str(names[1]), "UTM");
    EXPECT_EQ(Str(names[92]), "unsupported");
    EXPECT_EQ(datums[0], 118);
    EXPECT_EQ(datums[1], 118);
    EXPECT_EQ(datums[92], 118);
    EXPECT_EQ(Str(names[91]), "OSGB 1936 / British National Grid");
    // Having a target in the code table is not enough for a name. Code 16 leads to 40017, which
    // the CSV files lack, so it gets the same text and the same default datum 118 as code 92,
    // whose target is 0.
    EXPECT_EQ(Str(names[16]), "unsupported") << "40017 is in neither file";
    EXPECT_EQ(datums[16], 118);
    EXPECT_EQ(Str(names[132]), "NAD27 / Maine East");
    EXPECT_EQ(Str(names[133]), "NAD27 / Maine East");
    EXPECT_EQ(datums[132], 81) << "NAD27 is datum code 81";

    // Every datum code leads back to the row's SOURCE_GEOGCRS_CODE.
    XArray<XString> codes, geogs;
    // The two columns are read separately and joined by index, which holds because both calls walk
    // the same file in the same row order.
    GetPCSColumnCSV("COORD_REF_SYS_CODE", &codes);
    GetPCSColumnCSV("SOURCE_GEOGCRS_CODE", &geogs);
    std::map<int, int> geogOf;
    for (int j = 0; j < codes.GetSize(); ++j)
        geogOf.emplace(std::atoi(codes[j].c_str()), std::atoi(geogs[j].c_str()));
    int named = 0;
    for (int i = 2; i < 416; ++i) {
        const int e = ProjectionCodeToEPSG(i);
        const auto it = geogOf.find(e);
        // Two ways to be unsupported: the code table gives 0, or its EPSG code has no row in
        // pcs.csv. Both must yield the fixed text and datum 118.
        if (e == 0 || it == geogOf.end()) {
            EXPECT_EQ(Str(names[i]), "unsupported") << i;
            EXPECT_EQ(datums[i], 118) << i;
            continue;
        }
        ++named;
        EXPECT_EQ(Str(names[i]), Str(GetCRSNameByCode(e))) << i;
        // A datum of 0 is ambiguous: it is the code of 4201 and also what a row gets when its
        // geographic system has no datum code. Other values must lead back to the source system
        // exactly; 0 is accepted for either of these two reasons.
        if (datums[i] != 0)
            EXPECT_EQ(DatumCodeToGCS(datums[i]), it->second) << i;
        else
            EXPECT_TRUE(GCSToDatumCode(it->second) == -1 || it->second == 4201) << i;
    }
    // Guards against a hollow pass: if the CSV could not be read, the loop would find nothing but
    // unsupported rows and agree with itself.
    EXPECT_GT(named, 300);

    XArray<XString> only;
    // The datum array is optional; passing null must still fill in the names.
    GetProjectionNameList(&only, nullptr);
    EXPECT_EQ(only.GetSize(), 416);
}

TEST(SRSUnits, DatumNameList)
{
    XArray<XString> names;
    names.Add(XString("old"));
    GetDatumNameList(&names);
    // One entry more than there are datum codes: 0 to 126 and an empty one at 127. The old content
    // is replaced, or the size would be 129.
    ASSERT_EQ(names.GetSize(), 128);
    EXPECT_EQ(Str(names[118]), "WGS 84");
    // Datum codes 106 and 121 map to EPSG code 0 and so have no name, but they keep their empty
    // places; otherwise the names after them would no longer sit at their own codes.
    EXPECT_EQ(Str(names[106]), "");
    EXPECT_EQ(Str(names[121]), "");
    EXPECT_EQ(Str(names[127]), "");
    EXPECT_EQ(Str(names[81]), "NAD27");
    EXPECT_EQ(Str(names[41]), "ED50");
}

// ------------------------------------------------------- names vs PROJ ----

std::string ProjName(PJ_CONTEXT* ctx, int code)
{
    const std::string text = std::to_string(code);
    // The category limits the search to reference systems, as the same number can also identify
    // another kind of object in the EPSG dataset. An unknown code gives a null pointer, returned
    // as an empty name.
    PJ* pj = proj_create_from_database(ctx, "EPSG", text.c_str(), PJ_CATEGORY_CRS, 0, nullptr);
    if (pj == nullptr)
        return "";
    const char* name = proj_get_name(pj);
    // The name is owned by the PJ object, so it has to be copied before proj_destroy.
    std::string out = name != nullptr ? name : "";
    proj_destroy(pj);
    return out;
}

// Systems renamed in the EPSG dataset since v9.2 (pcs.csv and gcs.csv) and
// their names in PROJ's database here.
const std::map<int, std::pair<std::string, std::string>> kRenamed = {
#include "XEPSGRenames.inc"
};

TEST(EPSGLookup, NamesAgreeWithProjDatabase)
{
    PJ_CONTEXT* ctx = proj_context_create();
    // The codes from 40000 on are expected to be missing from the database, and each failed lookup
    // would otherwise write to the log.
    proj_log_level(ctx, PJ_LOG_NONE);
    // The set removes the duplicates within and between the two tables, such as 26783, and makes
    // the report come out in code order.
    std::set<int> codes;
    for (int i = 0; i < kProjectionCodeRows; ++i)
        if (GetProjectionCodeTable()[i].nEPSG != 0)
            codes.insert(GetProjectionCodeTable()[i].nEPSG);
    for (int i = 0; i < kDatumCodeRows; ++i)
        if (GetDatumCodeTable()[i].nEPSG != 0)
            codes.insert(GetDatumCodeTable()[i].nEPSG);
    int compared = 0, renamed = 0;
    std::string report;
    for (int code : codes) {
        const std::string ours = Str(GetCRSNameByCode(code));
        const std::string theirs = ProjName(ctx, code);
        // Codes of this range must have no name on either side. They are left out of the compared
        // count, because two empty names agreeing would prove nothing.
        if (code >= 40000 && code < 41000) {
            EXPECT_EQ(ours, "") << code;
            EXPECT_EQ(theirs, "") << code;
            continue;
        }
        const auto it = kRenamed.find(code);
        // Both names are pinned for a renamed system, so an entry that goes stale after an update
        // of the CSV files or of PROJ fails here.
        if (it != kRenamed.end()) {
            EXPECT_EQ(ours, it->second.first) << code;
            EXPECT_EQ(theirs, it->second.second) << code;
            ++renamed;
            continue;
        }
        // Differences are collected instead of failing one by one, and written in the initializer
        // form of kRenamed, so that a confirmed rename can be copied into the included list.
        if (ours != theirs)
            report += "    {" + std::to_string(code) + ", {\"" + ours + "\", \"" + theirs + "\"}},\n";
        ++compared;
    }
    EXPECT_EQ(report, "") << "names that differ:\n" << report;
    // Without a lower bound, empty code tables would leave the report empty and the test would
    // pass.
    EXPECT_GT(compared, 400);
    proj_context_destroy(ctx);
}

// ------------------------------------------------------------- VLT forms ----

TEST(VLT, ImportOldForm)
{
    // Code 0 takes its system from the datum (81 gives 4267) and code 1 builds a UTM zone, with
    // north 0 selecting the southern one: zone 31 becomes 32731. Codes 91 and 2 come from the
    // table, and datum 0 does not change their result.
    const struct {
        int proj, datum, zone, north, unit, epsg;
    } ok[] = {
        {0, 118, 0, 0, 9001, 4326}, {0, 81, 0, 0, 9001, 4267},  {1, 118, 52, 1, 9001, 32652},
        {1, 118, 31, 0, 9001, 32731}, {91, 0, 0, 0, 9001, 27700}, {2, 0, 0, 0, 9001, 22191},
    };
    for (const auto& c : ok) {
        XSpatialReference s;
        EXPECT_EQ(s.importFromOldVLT(c.proj, c.datum, c.zone, c.north, c.unit), 0) << c.proj;
        // The coordinate type tells whether the import succeeded: 3 after success, 0 after
        // failure, as the second half of this test shows.
        EXPECT_EQ(s.GetCoordType(), 3);
        XSpatialReference want;
        ASSERT_EQ(want.importFromEPSG(c.epsg), 0);
        EXPECT_EQ(s.IsSame(&want), 1) << c.proj << " vs EPSG " << c.epsg;
    }
    // One row per reason to refuse: no EPSG target (92, 356), a target without a CSV row (16),
    // codes outside the table (416, -1), datum codes without a system (106, 127), UTM zones
    // outside 1 to 60, and a unit that is unknown or angular for a projected system.
    const struct {
        int proj, datum, zone, north, unit;
    } bad[] = {{92, 0, 0, 0, 9001},  {16, 0, 0, 0, 9001},  {356, 0, 0, 0, 9001}, {416, 0, 0, 0, 9001},
               {-1, 0, 0, 0, 9001},  {0, 106, 0, 0, 9001}, {0, 127, 0, 0, 9001}, {1, 118, 0, 1, 9001},
               {1, 118, 61, 1, 9001}, {91, 0, 0, 0, 12345}, {91, 0, 0, 0, 9122}};
    for (const auto& c : bad) {
        XSpatialReference s;
        // Starts from a valid system, because an empty one could not show whether a refused import
        // leaves the old definition alone.
        ASSERT_EQ(s.importFromEPSG(4326), 0);
        EXPECT_NE(s.importFromOldVLT(c.proj, c.datum, c.zone, c.north, c.unit), 0) << c.proj << " " << c.unit;
        EXPECT_EQ(s.GetCoordType(), 0);
        EXPECT_EQ(s.IsGeographic(), 1) << "the previous definition stays";
    }
    XSpatialReference feet;
    // A change of unit rescales the stored parameters along with it. The grid's false easting of
    // 400000 m becomes 400000 / 0.3048 = 1312335.958 ft, so the origin stays at the same place on
    // the ground.
    ASSERT_EQ(feet.importFromOldVLT(91, 0, 0, 0, 9002), 0);
    EXPECT_DOUBLE_EQ(feet.GetLinearUnits(nullptr), 0.3048);
    EXPECT_NEAR(feet.GetProjParm("false_easting", 0.0, nullptr), 400000.0 / 0.3048, 1e-6);
}

TEST(VLT, ImportNewForm)
{
    XSpatialReference s, want;
    ASSERT_EQ(want.importFromEPSG(32731), 0);
    // This form has no separate north flag: the sign of the zone carries the hemisphere, so -31
    // means zone 31 south and must match EPSG 32731.
    EXPECT_EQ(s.importFromVLT(1, 118, -31, 9001, 0, 0, 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(s.IsSame(&want), 1);
    // Reuses the object that was just imported successfully, which shows that a refusal also
    // resets the coordinate type of a previously good one.
    EXPECT_EQ(s.importFromVLT(500, 118, 31, 9001, 0, 0, 0, 0, 0, 0, 0), 4);
    EXPECT_EQ(s.GetCoordType(), 0);
}

TEST(VLT, ExportInverse)
{
    // The inverse of ImportOldForm, but not symmetrical in the unit: geographic systems export
    // 9122, degrees, although the import took them with 9001. 26783 comes back as 132, the first
    // of its two rows, and 27700 carries its own datum code 89 where the import was content with
    // 0.
    const struct {
        int epsg, proj, datum, zone, north, unit;
    } cases[] = {
        {4326, 0, 118, 0, 0, 9122}, {4230, 0, 41, 0, 0, 9122},  {32652, 1, 118, 52, 1, 9001},
        {32731, 1, 118, 31, 0, 9001}, {27700, 91, 89, 0, 0, 9001}, {26783, 132, 81, 0, 0, 9003},
    };
    for (const auto& c : cases) {
        XSpatialReference s;
        ASSERT_EQ(s.importFromEPSG(c.epsg), 0);
        // The start value -9 is not among the expected results, so an output that the call forgets
        // to set cannot pass by chance.
        int32_t proj = -9, datum = -9, zone = -9, north = -9, unit = -9;
        EXPECT_EQ(s.exportToPcsVLT(&proj, &datum, &zone, &north, &unit), 0) << c.epsg;
        EXPECT_EQ(proj, c.proj) << c.epsg;
        EXPECT_EQ(datum, c.datum) << c.epsg;
        EXPECT_EQ(zone, c.zone) << c.epsg;
        EXPECT_EQ(north, c.north) << c.epsg;
        EXPECT_EQ(unit, c.unit) << c.epsg;
    }
    XSpatialReference wgs;
    ASSERT_EQ(wgs.importFromEPSG(4326), 0);
    int32_t datum = -9, unit = -9, pm = -9;
    EXPECT_EQ(wgs.exportToGcsVLT(&datum, &unit, &pm), 0);
    EXPECT_EQ(datum, 118);
    EXPECT_EQ(unit, 9122);
    // The third output is the prime meridian; 8901 is the EPSG code of Greenwich.
    EXPECT_EQ(pm, 8901);
    XSpatialReference merc;  // EPSG 3857: neither in the table nor UTM
    ASSERT_EQ(merc.importFromEPSG(3857), 0);
    int32_t p = -9, d = -9, z = -9, n = -9, u = -9;
    EXPECT_EQ(merc.exportToPcsVLT(&p, &d, &z, &n, &u), 4);
    // The outputs are written on success alone, so a caller may preset defaults and keep them
    // after a refusal.
    EXPECT_EQ(p, -9) << "outputs untouched";
}

// ----------------------------------------------------------------- warps ----

TEST(SRSWarp, SampleOrder)
{
    // The samples run through 4 x 4 cells of 4 x 4 points: n = 64 * cell row + 16 * cell column +
    // 4 * point row + point column. With these corners a cell is 40 / 4 = 10 wide and 60 / 4 = 15
    // high, with y falling from 20 to -40.
    double xs[kSRSWarpSamples], ys[kSRSWarpSamples];
    CalcWarpSamples(10.0, 20.0, 50.0, -40.0, xs, ys);
    EXPECT_EQ(xs[0], 10.0);
    EXPECT_EQ(ys[0], 20.0);
    EXPECT_NEAR(xs[255], 50.0, 1e-12);
    EXPECT_NEAR(ys[255], -40.0, 1e-12);
    // Sample 1 is one third of a cell along x; 4 one third along y; 16 the next cell.
    EXPECT_NEAR(xs[1], 10.0 + 10.0 / 3, 1e-12);
    EXPECT_NEAR(ys[4], 20.0 - 5.0, 1e-12);
    EXPECT_NEAR(xs[16], 20.0, 1e-12);
    EXPECT_NEAR(ys[64], 5.0, 1e-12);
    std::set<std::pair<double, double>> distinct;
    // Neighbouring cells compute their common edge separately. Rounding to 1e-9 makes such twins
    // equal even if their last bits differ.
    for (int n = 0; n < kSRSWarpSamples; ++n)
        distinct.insert({std::round(xs[n] * 1e9), std::round(ys[n] * 1e9)});
    // Cells share their edge samples, so an axis has 4 * 3 + 1 = 13 distinct positions, and 13 *
    // 13 = 169 of the 256 samples are different points.
    EXPECT_EQ(distinct.size(), 169u);
}

TEST(SRSWarp, IdentityAndFailures)
{
    XSpatialReference a, b, utm, empty;
    ASSERT_EQ(a.importFromEPSG(4326), 0);
    ASSERT_EQ(b.importFromEPSG(4326), 0);
    ASSERT_EQ(utm.importFromEPSG(32652), 0);
    // NoChange and Null are different answers: equal systems or an empty target need no warp,
    // while a missing pointer or a failed fit means that there is none to use.
    EXPECT_EQ(CalcWarpBetweenSRS(&a, &b, false, 0, 0, 1, 1).m_eMethod, eWarpMethod::NoChange);
    EXPECT_EQ(CalcWarpBetweenSRS(&a, &empty, false, 0, 0, 1, 1).m_eMethod, eWarpMethod::NoChange);
    EXPECT_EQ(CalcWarpBetweenSRS(nullptr, &b, false, 0, 0, 1, 1).m_eMethod, eWarpMethod::Null);
    EXPECT_EQ(CalcWarpBetweenSRS(&a, nullptr, true, 0, 0, 1, 1).m_eMethod, eWarpMethod::Null);
    // Degenerate rectangle: the global fit has no solution.
    EXPECT_EQ(CalcWarpBetweenSRS(&utm, &a, false, 400000, 4100000, 400000, 4200000).m_eMethod, eWarpMethod::Null);
    // Latitudes past the pole do not transform: no warp from untransformed points.
    EXPECT_EQ(CalcWarpBetweenSRS(&a, &utm, false, 120, 95, 130, 100).m_eMethod, eWarpMethod::Null);
    // The ordinary case, for contrast with the failures above: a rectangle inside zone 52 gives
    // one pseudo-affine fit for each of the 4 x 4 cells.
    const MT::XWarp2D w = CalcWarpBetweenSRS(&a, &utm, false, 126, 37, 128, 38);
    EXPECT_EQ(w.m_eMethod, eWarpMethod::PseudoAffine);
    EXPECT_EQ(w.GetCells().GetRows(), 4);
    EXPECT_EQ(w.GetCells().GetCols(), 4);
}

// A rectangle reaching past the pole: one sample that fails made the whole
// warp Null; the samples that convert now carry the fit, which agrees with
// PROJ where the points have a position.
TEST(SRSWarp, SamplesThatFailAreLeftOutOfTheFit)
{
    XSpatialReference wgs, utm;
    ASSERT_EQ(wgs.importFromEPSG(4326), 0);
    ASSERT_EQ(utm.importFromEPSG(32652), 0);
    PJ_CONTEXT* ctx = proj_context_create();
    PJ* raw = proj_create_crs_to_crs(ctx, "EPSG:4326", "EPSG:32652", nullptr);
    ASSERT_NE(raw, nullptr);
    // EPSG:4326 has latitude as its first axis. The normalized copy takes longitude first, the
    // order used for the rectangle and for WarpPoint. It is an object of its own, so raw can be
    // destroyed straight away.
    PJ* pj = proj_normalize_for_visualization(ctx, raw);
    proj_destroy(raw);
    ASSERT_NE(pj, nullptr);
    struct Case {
        const char* label;
        double x0, y0, x1, y1;  // longitude, latitude
        // The comparison has to stop below the pole, as PROJ has no reference position beyond it.
        // The warp is still built from the full height of the rectangle.
        double testTop;         // latitudes compared up to here
    };
    // Rows of samples from 87 up to 91.5 and 89.25 to 90.375: the last rows fail.
    const Case cases[] = {{"a quarter past the pole", 126, 87, 128, 91.5, 89.5},
                          {"one sample row past the pole", 126, 89.25, 128, 90.375, 89.9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // In the first case the thirteen distinct sample latitudes are 4.5 / 12 = 0.375 degrees
        // apart: 87 to 90 lie on the globe, 90.375 to 91.5 past it. The upper cells must therefore
        // be fitted from what remains.
        const MT::XWarp2D w = CalcWarpBetweenSRS(&wgs, &utm, false, c.x0, c.y0, c.x1, c.y1);
        ASSERT_EQ(w.m_eMethod, eWarpMethod::PseudoAffine);
        double worst = 0;
        for (int i = 0; i <= 20; ++i)
            for (int j = 0; j <= 20; ++j) {
                // A grid of 21 x 21 points over the full width and up to testTop. Most of them
                // fall between the warp samples, where the fit has to interpolate.
                const double lon = c.x0 + (c.x1 - c.x0) * i / 20, lat = c.y0 + (c.testTop - c.y0) * j / 20;
                const PJ_COORD e = proj_trans(pj, PJ_FWD, proj_coord(lon, lat, 0, 0));
                // WarpPoint changes its arguments in place, so it works on copies.
                double x = lon, y = lat;
                ASSERT_TRUE(w.WarpPoint(x, y));
                worst = std::max(worst, std::hypot(x - e.xy.x, y - e.xy.y));
            }
        // Near the pole the band is a few kilometres across: a pseudo-affine
        // cell fit stays within a few hundred metres of the projection.
        EXPECT_LT(worst, 500.0) << "metres";
    }
    proj_destroy(pj);
    proj_context_destroy(ctx);
}

// A projected system and the centre of its test square, in degrees.
struct Square {
    int epsg;
    double lon, lat;
};

class WarpAgainstProj : public ::testing::TestWithParam<Square> {};

TEST_P(WarpAgainstProj, FiftyKilometreBand)
{
    const Square sq = GetParam();
    PJ_CONTEXT* ctx = proj_context_create();
    const std::string crs = "EPSG:" + std::to_string(sq.epsg);
    PJ* raw = proj_create_crs_to_crs(ctx, crs.c_str(), "EPSG:4326", nullptr);
    ASSERT_NE(raw, nullptr);
    PJ* pj = proj_normalize_for_visualization(ctx, raw);
    proj_destroy(raw);
    ASSERT_NE(pj, nullptr);
    // The centre in the zone's metres; the band: 500 x 500 pixels of 100 m.
    const PJ_COORD centre = proj_trans(pj, PJ_INV, proj_coord(sq.lon, sq.lat, 0, 0));
    // The first corner is the upper left one, as in a raster: x grows to the right and y falls, so
    // y1 is 50000 below y0.
    const double x0 = centre.xy.x - 25000.0, y0 = centre.xy.y + 25000.0;
    const double x1 = x0 + 50000.0, y1 = y0 - 50000.0;
    XSpatialReference src, wgs;
    ASSERT_EQ(src.importFromEPSG(sq.epsg), 0);
    ASSERT_EQ(wgs.importFromEPSG(4326), 0);
    const MT::XWarp2D fwd = CalcWarpBetweenSRS(&src, &wgs, false, x0, y0, x1, y1);
    // The flag reverses the direction of the warp but not the meaning of the rectangle, which
    // stays in metres of the source system for both calls.
    const MT::XWarp2D inv = CalcWarpBetweenSRS(&src, &wgs, true, x0, y0, x1, y1);
    ASSERT_EQ(fwd.m_eMethod, eWarpMethod::PseudoAffine);
    ASSERT_EQ(inv.m_eMethod, eWarpMethod::PseudoAffine);
    // Seeding with the EPSG code gives each zone its own points and repeats them on the next run.
    std::mt19937_64 rng(sq.epsg);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    // Turns errors in degrees into metres on the ground. A degree of longitude shrinks with the
    // cosine of the latitude: at 37.5 degrees it is about 88300 m instead of 111320 m.
    const double mPerDegLat = 111320.0, mPerDegLon = 111320.0 * std::cos(sq.lat * M_PI / 180.0);
    double worstFwd = 0.0, worstInv = 0.0;
    for (int i = 0; i < 1000; ++i) {
        const double x = x0 + u(rng) * (x1 - x0), y = y0 + u(rng) * (y1 - y0);
        const PJ_COORD ll = proj_trans(pj, PJ_FWD, proj_coord(x, y, 0, 0));
        double wx = x, wy = y;
        ASSERT_TRUE(fwd.WarpPoint(wx, wy));
        const double ef = std::hypot((wx - ll.xy.x) * mPerDegLon, (wy - ll.xy.y) * mPerDegLat);
        // The inverse starts from PROJ's position and not from the forward result, so its error is
        // measured alone and the two do not add up.
        double bx = ll.xy.x, by = ll.xy.y;
        ASSERT_TRUE(inv.WarpPoint(bx, by));
        const double ei = std::hypot(bx - x, by - y);
        worstFwd = std::max(worstFwd, ef);
        worstInv = std::max(worstInv, ei);
    }
    std::printf("EPSG %d: largest error forward %.3f m (%.4f px), inverse %.3f m (%.4f px)\n", sq.epsg, worstFwd,
                worstFwd / 100.0, worstInv, worstInv / 100.0);
    // With pixels of 100 m, the limit of 0.1 pixel allows 10 m.
    EXPECT_LT(worstFwd / 100.0, 0.1);
    EXPECT_LT(worstInv / 100.0, 0.1);
    proj_destroy(pj);
    proj_context_destroy(ctx);
}

// One zone in each hemisphere. The first square is centred two degrees west of the central
// meridian of zone 52, the second lies on that of zone 31.
INSTANTIATE_TEST_SUITE_P(Zones, WarpAgainstProj,
                         ::testing::Values(Square{32652, 127.0, 37.5}, Square{32731, 3.0, -33.9}));

// ------------------------------------------------------------ resolution ----

XSpatialReference* FromWkt(XSpatialReference& s, const char* wkt)
{
    // An ASSERT would not compile here, because it returns without a value and this function has
    // one to return.
    EXPECT_EQ(s.importFromWkt(XString(wkt)), 0) << wkt;
    return &s;
}

constexpr char kRadianWkt[] =
    "GEOGCS[\"WGS 84 rad\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563]],"
    "PRIMEM[\"Greenwich\",0],UNIT[\"Radian\",1]]";
// The factor is that of the plain degree, so the number cannot reveal the packed form; the unit
// name has to.
constexpr char kDmsWkt[] =
    "GEOGCS[\"WGS 84 dms\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563]],"
    "PRIMEM[\"Greenwich\",0],UNIT[\"Degree Minute Second\",0.0174532925199433]]";

TEST(SRSUnits, ResolutionCases)
{
    XSpatialReference wgs, rad, dms, utm31, utm52, feet;
    ASSERT_EQ(wgs.importFromEPSG(4326), 0);
    FromWkt(rad, kRadianWkt);
    FromWkt(dms, kDmsWkt);
    ASSERT_EQ(dms.GetUnitName(), kPackedDmsUnitName);
    ASSERT_EQ(utm31.importFromEPSG(32631), 0);
    ASSERT_EQ(utm52.importFromEPSG(32652), 0);
    ASSERT_EQ(feet.importFromEPSG(32652), 0);
    // Same zone and projection as utm52, measured in feet, so the conversion between the two is
    // purely one of units.
    ASSERT_EQ(feet.SetLinearUnits("foot", 0.3048), 0);

    double sx = 1.0, sy = 1.0;
    CalcResolutionBetweenSRS(&wgs, &wgs, 0, 0, &sx, &sy);
    EXPECT_EQ(sx, 1.0);
    EXPECT_EQ(sy, 1.0);
    // The sizes are updated in place, and the 1.0 left by the previous call is the input here: one
    // degree becomes pi / 180 radians.
    CalcResolutionBetweenSRS(&wgs, &rad, 0, 0, &sx, &sy);
    EXPECT_NEAR(sx, 0.017453292519943295, 1e-15);
    EXPECT_NEAR(sy, 0.017453292519943295, 1e-15);
    // Packed form puts the minutes after the decimal point: 0.3 reads as 0 degrees 30 minutes,
    // which is 0.5 degrees. Treating it as a plain number would leave 0.3.
    sx = sy = 0.3;
    CalcResolutionBetweenSRS(&dms, &wgs, 0, 0, &sx, &sy);
    EXPECT_NEAR(sx, 0.5, 1e-12);
    EXPECT_NEAR(sy, 0.5, 1e-12);
    sx = sy = 0.5;
    CalcResolutionBetweenSRS(&wgs, &dms, 0, 0, &sx, &sy);
    EXPECT_NEAR(sx, 0.3, 1e-12) << "back to packed form";
    sx = sy = 3.048;
    // The point is given in the target system with y first: northing and easting here, latitude
    // and longitude when the target is geographic. Swapping them would place the scale somewhere
    // else. 3.048 m is exactly 10 ft.
    CalcResolutionBetweenSRS(&utm52, &feet, 4150000, 500000, &sx, &sy);
    EXPECT_NEAR(sx, 10.0, 1e-12);
    EXPECT_NEAR(sy, 10.0, 1e-12);
    sx = sy = 1.0 / 3600;
    // An arc-second on the equator is 30.92 m along the parallel but 30.72 m along the meridian,
    // because of the flattening. The two sizes therefore have to be computed separately.
    CalcResolutionBetweenSRS(&wgs, &utm31, 0.0, 500000.0, &sx, &sy);
    EXPECT_NEAR(sx, 30.92, 0.01);
    EXPECT_NEAR(sy, 30.72, 0.01);
    // And back: metres on the equator to an arc-second.
    CalcResolutionBetweenSRS(&utm31, &wgs, 0.0, 3.0, &sx, &sy);
    // The sizes were not reset, so this is a true round trip of the metres computed above.
    EXPECT_NEAR(sx, 1.0 / 3600, 1e-12);
    EXPECT_NEAR(sy, 1.0 / 3600, 1e-12);
}

TEST(SRSUnits, ResolutionAtTheEdges)
{
    XSpatialReference wgs, utm52;
    ASSERT_EQ(wgs.importFromEPSG(4326), 0);
    ASSERT_EQ(utm52.importFromEPSG(32652), 0);
    // Within an arc-second of the pole and of 180 degrees: shifted the other way.
    double sx = 100.0, sy = 100.0;
    CalcResolutionBetweenSRS(&utm52, &wgs, 89.99999, 179.99999, &sx, &sy);
    // So close to the pole the length of the parallel is nearly zero and the size in longitude
    // becomes huge, so it is held to being finite and positive. The size in latitude is well
    // defined: 100 / 31.03 arc-seconds, about 0.000895 degrees.
    EXPECT_TRUE(std::isfinite(sx) && sx > 0.0) << sx;
    EXPECT_NEAR(sy, 100.0 / 31.03 / 3600, 1e-6) << "the meridian arc near the pole";
    // At the pole a parallel has no length: both sizes stay.
    sx = sy = 100.0;
    CalcResolutionBetweenSRS(&utm52, &wgs, 90.0, 0.0, &sx, &sy);
    EXPECT_EQ(sx, 100.0);
    EXPECT_EQ(sy, 100.0);
    // Out of range, or not transformable: both stay.
    sx = sy = 1.0;
    CalcResolutionBetweenSRS(&wgs, &wgs, 0, 0, &sx, &sy);
    sx = sy = 0.001;
    // The sizes are changed in place, so a failed transformation must leave them exactly as they
    // were; hence the comparison without a tolerance.
    CalcResolutionBetweenSRS(&wgs, &utm52, 1e30, 1e30, &sx, &sy);
    EXPECT_EQ(sx, 0.001);
    EXPECT_EQ(sy, 0.001);
    sx = sy = 100.0;
    CalcResolutionBetweenSRS(&utm52, &wgs, 95.0, 0.0, &sx, &sy);
    EXPECT_EQ(sx, 100.0);
    EXPECT_EQ(sy, 100.0);
    // A null system also counts as a case where nothing changes, so the 100 from the previous call
    // is still there.
    CalcResolutionBetweenSRS(nullptr, &wgs, 0.0, 0.0, &sx, &sy);
    EXPECT_EQ(sx, 100.0);
}

}  // namespace
}  // namespace Veltrane::QOV::CC
