/*
 * Holds three constant tables, built during compilation, and the searches that translate between
 * library codes and EPSG codes. The projection table is expanded from compact runs, the datum
 * table from a list whose positions are the datum codes, and the method table from short
 * specifications whose parameter names are filled in by code. Errors in the runs or overlong names
 * stop the build instead of reaching a lookup. Searches are linear and return the first match, so
 * row order decides the answer where an EPSG code occurs twice. Translation to EPSG reports a miss
 * as 0, and translation from EPSG reports it as -1, because 0 is a valid library code.
 */
#include "coordref/XEPSGTables.h"

#include <array>
#include <cstddef>

namespace Veltrane::QOV::CC {

namespace {

// Runs of consecutive projection codes mapped to consecutive EPSG codes
// (first code, last code, EPSG code of the first; 0 for codes without one).
struct Run {
    int32_t first, last, epsg;
};

// The runs must ascend without gaps or overlaps from code 2 to code 415, since the builder appends
// them in this order and then checks the sequence. Codes 0 and 1 are left out: the builder adds a
// row for 0, and ProjectionCodeToEPSG answers 1 by itself.
constexpr Run kRuns[] = {
    {2, 8, 22191},     {9, 15, 22181},    {16, 18, 40017},   {19, 19, 29178},   {20, 20, 40006},
    {21, 21, 29179},   {22, 22, 40007},   {23, 23, 29180},   {24, 24, 40008},   {25, 25, 29181},
    {26, 26, 40009},   {27, 27, 29182},   {28, 28, 40010},   {29, 29, 29183},   {30, 30, 40011},
    {31, 31, 29184},   {32, 32, 40012},   {33, 33, 29185},   {34, 34, 40013},   {35, 36, 3064},
    {37, 40, 40020},   {41, 44, 31466},   {45, 45, 40024},   {46, 74, 28402},   {75, 76, 40025},
    {77, 77, 40002},   {78, 78, 40005},   {79, 79, 40001},   {80, 80, 40004},   {81, 81, 40000},
    {82, 90, 40003},   {91, 91, 27700},   {92, 92, 0},       {93, 94, 26729},   {95, 99, 26748},
    {100, 106, 26741}, {107, 114, 26753}, {115, 132, 26766}, {133, 137, 26783}, {138, 140, 26801},
    {141, 143, 26811}, {144, 151, 26791}, {152, 154, 32001}, {155, 181, 32005}, {182, 207, 32033},
    {208, 217, 26731}, {218, 222, 40038}, {223, 224, 40036}, {225, 226, 26929}, {227, 231, 26948},
    {232, 237, 26941}, {238, 245, 26953}, {246, 262, 26966}, {263, 263, 40043}, {264, 279, 26983},
    {280, 280, 32100}, {281, 281, 32104}, {282, 305, 32107}, {306, 331, 32133}, {332, 341, 26931},
    {342, 346, 26961}, {347, 347, 32161}, {348, 352, 40044}, {353, 353, 40016}, {354, 355, 40049},
    {356, 375, 0},     {376, 394, 30161}, {395, 413, 2443},  {414, 415, 40014},
};

constexpr std::array<tagXCodePair, kProjectionCodeRows> BuildProjectionTable()
{
    std::array<tagXCodePair, kProjectionCodeRows> rows{};
    int n = 0;
    rows[n++] = {0, 4326};
    // Within a run the EPSG code rises with the projection code: code 50 lies in the run 46 to 74
    // starting at 28402, so it gets 28402 + 4 = 28406. A run with EPSG 0 stays 0 throughout
    // instead of counting up, as for codes 356 to 375.
    for (const Run& r : kRuns)
        for (int32_t c = r.first; c <= r.last; ++c)
            rows[n++] = {c, r.epsg == 0 ? 0 : r.epsg + (c - r.first)};
    // The closing row repeats code 0 with no EPSG code. A reader searching the raw table for code
    // 0 must take the first row, which holds 4326.
    rows[n++] = {0, 0};
    // A run list that does not fill the table exactly fails the build.
    if (n != kProjectionCodeRows)
        throw "projection-code runs do not fill the table";
    // With no row for code 1, row i holds code i + 1: row 1 is code 2 and row 414 is code 415. The
    // first and last rows are outside this rule. A throw reached during constant evaluation is a
    // compile error, so a gap or a swapped run cannot build.
    for (int i = 1; i + 1 < kProjectionCodeRows; ++i)
        if (rows[i].nCode != i + 1)
            throw "projection codes out of order";
    return rows;
}

constexpr std::array<tagXCodePair, kProjectionCodeRows> kProjectionTable = BuildProjectionTable();

// The position in this list is the datum code, so inserting or removing an entry renumbers those
// after it. Zeros at 106 and 121 hold the place of codes without a geographic system. A list
// shorter than the declared size would be padded with zeros without an error.
constexpr int32_t kDatumGCS[kDatumCodeRows] = {
    4201, 4205, 4204, 4205, 5149, 5122, 4209, 4210, 4712, 5100,  // 0-9
    5098, 5099, 5101, 4202, 4203, 5011, 4714, 4216, 5123, 4219,  // 10-19
    4715, 4221, 5013, 5021, 5104, 4222, 4717, 5025, 4223, 5150,  // 20-29
    4672, 4224, 4225, 5124, 5022, 5107, 4813, 5151, 4719, 4229,  // 30-39
    5117, 4230, 4668, 5125, 4233, 5152, 5126, 5024, 4675, 4820,  // 40-49
    5127, 5128, 4255, 4658, 4738, 4236, 5129, 5111, 5130, 5131,  // 50-59
    4725, 4244, 4698, 4245, 5002, 4626, 4251, 4253, 4256, 5132,  // 60-69
    5063, 4262, 4261, 5026, 4727, 5004, 5061, 5133, 5134, 5135,  // 70-79
    4269, 4267, 5136, 5137, 5027, 5028, 5029, 5030, 5069, 4277,  // 80-89
    4728, 4729, 4248, 5138, 4139, 4284, 4287, 4285, 4806, 5139,  // 90-99
    5140, 4730, 4292, 5116, 5141, 4618, 0,    5142, 5143, 4297,  // 100-109
    5144, 4298, 5000, 4734, 5065, 4731, 5145, 4322, 4326, 4309,  // 110-119
    4311, 0,    4301, 5078, 5146, 5147, 5148,                    // 120-126
};

constexpr std::array<tagXCodePair, kDatumCodeRows> BuildDatumTable()
{
    std::array<tagXCodePair, kDatumCodeRows> rows{};
    for (int i = 0; i < kDatumCodeRows; ++i)
        rows[i] = {i, kDatumGCS[i]};
    return rows;
}

constexpr std::array<tagXCodePair, kDatumCodeRows> kDatumTable = BuildDatumTable();

// Parameter codes always carry the same names.
constexpr const char* ParamName(int32_t code)
{
    // Several codes share one name, such as 8801 and 8821, so a name alone does not identify the
    // parameter code. An unlisted code gets an empty name and does not stop the build, so a new
    // parameter needs a case here.
    switch (code) {
    case 8801: case 8821: return "latitude of origin";
    case 8802: case 8822: return "central meridian";
    case 8805: case 8815: case 8819: return "scale factor";
    case 8806: case 8816: case 8826: return "false easting";
    case 8807: case 8817: case 8827: return "false northing";
    case 8811: return "latitude of center";
    case 8812: return "longitude of center";
    case 8813: return "Azimuth";
    case 8814: return "rectified grid angle";
    case 8818: return "pseudo standard parallel 1";
    case 8823: return "standard parallel 1";
    case 8824: return "standard parallel 2";
    case 8828: return "SphericalOriginLat";
    case 8829: return "SphericalOriginLong";
    case 8832: return "PolarLatStdParallel";
    case 8833: return "PolarLongOrigin";
    default: return "";
    }
}

// Compact source form of a method record. It leaves out the parameter names, which
// BuildMethodTable looks up from the codes, so a name is kept in one place for the methods that
// use it.
struct MethodSpec {
    int32_t code;
    const char* name;
    int32_t count;
    int32_t params[7][2];  // code, unit
};

// The count in each entry must equal the number of code and unit pairs after it: pairs beyond the
// count are dropped, and missing ones become zeros with empty names. The final entry, with code 0
// and no parameters, stands for plain geographic coordinates.
constexpr MethodSpec kMethods[kProjectionMethodRecords] = {
    {9801, "Lambert Conformal Conic 1SP", 5, {{8801, 9110}, {8802, 9110}, {8805, 9201}, {8806, 9001}, {8807, 9001}}},
    {9802, "Lambert Conformal Conic", 6,
     {{8821, 9110}, {8822, 9110}, {8823, 9110}, {8824, 9110}, {8826, 9001}, {8827, 9001}}},
    {9803, "Lambert Conformal Conic (Belgium)", 6,
     {{8821, 9110}, {8822, 9110}, {8823, 9110}, {8824, 9110}, {8826, 9001}, {8827, 9001}}},
    {9804, "Mercator", 5, {{8801, 9102}, {8802, 9102}, {8805, 9201}, {8806, 9001}, {8807, 9001}}},
    {9805, "Mercator", 5, {{8801, 9102}, {8802, 9102}, {8805, 9201}, {8806, 9001}, {8807, 9001}}},
    {9806, "Cassini-Soldner", 4, {{8801, 9110}, {8802, 9110}, {8806, 9039}, {8807, 9039}}},
    {9807, "Transverse Mercator", 5, {{8801, 9102}, {8802, 9102}, {8805, 9201}, {8806, 9001}, {8807, 9001}}},
    {9808, "Transverse Mercator (South Oriented)", 5,
     {{8801, 9102}, {8802, 9102}, {8805, 9201}, {8806, 9001}, {8807, 9001}}},
    {9809, "Oblique Stereographic", 5, {{8801, 9110}, {8802, 9110}, {8805, 9201}, {8806, 9001}, {8807, 9001}}},
    {9810, "Polar Stereographic", 5, {{8801, 9102}, {8802, 9102}, {8805, 9201}, {8806, 9001}, {8807, 9001}}},
    {9811, "New Zealand Map Grid", 4, {{8801, 9102}, {8802, 9102}, {8806, 9001}, {8807, 9001}}},
    {9812, "Hotine Oblique Mercator projection", 7,
     {{8806, 9001}, {8807, 9001}, {8811, 9110}, {8812, 9110}, {8813, 9102}, {8814, 9102}, {8815, 9201}}},
    {9813, "Laborde Oblique Mercator projection", 7,
     {{8806, 9001}, {8807, 9001}, {8811, 9110}, {8812, 9110}, {8813, 9102}, {8814, 9102}, {8815, 9201}}},
    {9814, "Swiss Oblique Cylindrical", 4, {{8806, 9001}, {8807, 9001}, {8811, 9110}, {8812, 9110}}},
    {9815, "Oblique Mercator", 7,
     {{8811, 9110}, {8812, 9110}, {8813, 9110}, {8814, 9110}, {8815, 9102}, {8816, 9102}, {8817, 9201}}},
    {9816, "Tunesia Mining Grid", 4, {{8821, 9105}, {8822, 9105}, {8826, 9036}, {8827, 9036}}},
    {9817, "Lambert Conic Near-Conformal", 5,
     {{8801, 9110}, {8802, 9110}, {8805, 9201}, {8806, 9001}, {8807, 9001}}},
    {9818, "Polyconic", 4, {{8801, 9102}, {8802, 9102}, {8806, 9001}, {8807, 9001}}},
    {9819, "Krovak Oblique Conic Conformal", 7,
     {{8811, 9110}, {8812, 9110}, {8813, 9110}, {8816, 9001}, {8817, 9001}, {8818, 9110}, {8819, 9201}}},
    {9820, "Lambert Azimuthal Equal Area", 4, {{8801, 9102}, {8802, 9102}, {8806, 9001}, {8807, 9001}}},
    {9821, "Lambert Azimuthal Equal Area (Spherical)", 4,
     {{8806, 9001}, {8807, 9001}, {8828, 9102}, {8829, 9102}}},
    {9822, "Albers Conic Equal Area", 6,
     {{8821, 9102}, {8822, 9102}, {8823, 9102}, {8824, 9102}, {8826, 9003}, {8827, 9003}}},
    {9823, "Equirectangular", 2, {{8801, 9102}, {8802, 9102}}},
    {9829, "Polar Stereographic (variant B)", 4, {{8806, 9001}, {8807, 9001}, {8832, 9102}, {8833, 9102}}},
    {0, "Geographic(Long/Lat)", 0, {}},
};

// Copies a name into a fixed field whose size N is deduced from the array, and fills the rest with
// zeros. One place is kept for the terminator, so a field of 32 takes 31 characters and a longer
// name fails the build when the table is evaluated.
template <std::size_t N>
constexpr void CopyName(char (&dst)[N], const char* src)
{
    std::size_t i = 0;
    for (; src[i] != '\0'; ++i) {
        if (i + 1 >= N)
            throw "name too long for its field";
        dst[i] = src[i];
    }
    for (; i < N; ++i)
        dst[i] = '\0';
}

constexpr std::array<tagXProjectionMethod, kProjectionMethodRecords> BuildMethodTable()
{
    std::array<tagXProjectionMethod, kProjectionMethodRecords> out{};
    for (int r = 0; r < kProjectionMethodRecords; ++r) {
        const MethodSpec& s = kMethods[r];
        tagXProjectionMethod& m = out[r];
        m.nCode = s.code;
        CopyName(m.szName, s.name);
        m.nParamCount = s.count;
        for (int p = 0; p < 7; ++p) {
            // Slots past the count are cleared explicitly. Method 9823 has a count of 2, so slots
            // 0 and 1 receive 8801 and 8802 with their units and names, while slots 2 to 6 hold
            // zeros and empty text.
            const bool used = p < s.count;
            m.anParamCode[p] = used ? s.params[p][0] : 0;
            m.anParamUnit[p] = used ? s.params[p][1] : 0;
            CopyName(m.aszParamName[p], used ? ParamName(s.params[p][0]) : "");
        }
    }
    return out;
}

constexpr std::array<tagXProjectionMethod, kProjectionMethodRecords> kMethodTable = BuildMethodTable();

}  // namespace

// Codes 0 and 1 are answered before the search; code 1 has to be, as it has no row in the table.
// The result 0 covers both a code outside the table and a listed code without an EPSG system, such
// as 92.
int32_t ProjectionCodeToEPSG(int32_t nCode) noexcept
{
    if (nCode == 0)
        return 4326;
    if (nCode == 1)
        return 32700;
    for (const tagXCodePair& row : kProjectionTable)
        if (row.nCode == nCode)
            return row.nEPSG;
    return 0;
}

// A result of 0 means either an unknown datum code or one of the placeholder entries, such as 106.
int32_t DatumCodeToGCS(int32_t nDatum) noexcept
{
    for (const tagXCodePair& row : kDatumTable)
        if (row.nCode == nDatum)
            return row.nEPSG;
    return 0;
}

// The three accessors return pointers to static constant data, which callers must not free. The
// datum table has no closing row and begins with code 0, so it must be walked by its row count,
// not up to a zero code.
const tagXProjectionMethod* GetProjectionMethodTable() noexcept { return kMethodTable.data(); }
const tagXCodePair* GetProjectionCodeTable() noexcept { return kProjectionTable.data(); }
const tagXCodePair* GetDatumCodeTable() noexcept { return kDatumTable.data(); }

int32_t EPSGToProjectionCode(int32_t nEPSG) noexcept
{
    // Zero marks rows without an EPSG system, so searching for it would wrongly match the first of
    // them, code 92.
    if (nEPSG == 0)
        return -1;
    // The lowest projection code wins when an EPSG code is listed twice: 40006 belongs to codes 20
    // and 85, and the result is 20. Converting a code to EPSG and back can therefore give a
    // different code.
    for (const tagXCodePair& row : kProjectionTable)
        if (row.nEPSG == nEPSG)
            return row.nCode;
    return -1;
}

// Inverse of DatumCodeToGCS except where entries repeat: 4205 stands at datum codes 1 and 3, and
// the result is 1. Callers must test for a negative result, since 0 is the datum code of 4201.
int32_t GCSToDatumCode(int32_t nEPSG) noexcept
{
    if (nEPSG == 0)
        return -1;
    for (const tagXCodePair& row : kDatumTable)
        if (row.nEPSG == nEPSG)
            return row.nCode;
    return -1;
}

}  // namespace Veltrane::QOV::CC
