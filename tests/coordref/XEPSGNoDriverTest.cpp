// The EPSG lookups, warps and unit helpers in a host without a conversion
// driver: every lookup gives its fixed result.

#include "coordref/XEPSGLookup.h"
#include "coordref/XSRSUnits.h"
#include "coordref/XSRSWarp.h"

#include "coordref/XQOVccGlobal.h"

#include <gtest/gtest.h>

namespace Veltrane::QOV::CC {
namespace {

TEST(EPSGWithoutDriver, FixedResults)
{
    // The global table exists but no driver is loaded; the fixed results below hold for just this
    // state.
    ASSERT_NE(GetQOVccGlobal(), nullptr);
    ASSERT_FALSE(GetQOVccGlobal()->m_bLoaded);
    XArray<XString> values;
    // An entry put in beforehand shows that a failed lookup returns 0 and neither empties the
    // array nor adds to it.
    values.Add(XString("kept"));
    EXPECT_EQ(GetPCSColumnCSV("COORD_REF_SYS_CODE", &values), 0);
    EXPECT_EQ(GetRecordByCodeCSV("pcs.csv", "27700", &values), 0);
    EXPECT_EQ(values.GetSize(), 1);
    EXPECT_EQ(GetIndexCSV(1, 2, 3), 0);
    EXPECT_EQ(GetProjTRFInfo(1, 2), 0);
    EXPECT_STREQ(GetCRSNameByCode(27700).c_str(), "");
    EXPECT_STREQ(GetGCSNameByCode(4326).c_str(), "");
    // The tables need no driver.
    EXPECT_EQ(ProjectionCodeToEPSG(91), 27700);
    EXPECT_EQ(DatumCodeToGCS(118), 4326);
}

TEST(EPSGWithoutDriver, NameListsKeepTheirLength)
{
    XArray<XString> names;
    XArray<int> datums;
    GetProjectionNameList(&names, &datums);
    ASSERT_EQ(names.GetSize(), 416);
    ASSERT_EQ(datums.GetSize(), 416);
    EXPECT_STREQ(names[0].c_str(), "Geographic Lat/Lon");
    EXPECT_STREQ(names[1].c_str(), "UTM");
    // From index 2 on, each slot keeps a placeholder name and datum 118, which DatumCodeToGCS
    // turns into 4326. The list keeps its full length, so an index still means the same projection
    // code.
    for (int i = 2; i < 416; ++i) {
        EXPECT_STREQ(names[i].c_str(), "unsupported") << i;
        EXPECT_EQ(datums[i], 118) << i;
    }
    XArray<XString> datumNames;
    GetDatumNameList(&datumNames);
    ASSERT_EQ(datumNames.GetSize(), 128);
    for (int i = 0; i < 128; ++i)
        EXPECT_STREQ(datumNames[i].c_str(), "") << i;
}

TEST(EPSGWithoutDriver, IdentityWarpAndUnchangedSizes)
{
    XSpatialReference a, b;
    // The import fails, so neither reference gets a definition, and the warp is NoChange whatever
    // the flag says.
    EXPECT_EQ(a.importFromEPSG(4326), -1);
    EXPECT_EQ(CalcWarpBetweenSRS(&a, &b, false, 0, 0, 1, 1).m_eMethod, eWarpMethod::NoChange);
    EXPECT_EQ(CalcWarpBetweenSRS(&a, &b, true, 0, 0, 1, 1).m_eMethod, eWarpMethod::NoChange);
    // Two different sizes, so that a swap of x and y would show as well as a scaling.
    double sx = 2.5, sy = 3.5;
    CalcResolutionBetweenSRS(&a, &b, 10.0, 20.0, &sx, &sy);
    EXPECT_EQ(sx, 2.5);
    EXPECT_EQ(sy, 3.5);
}

}  // namespace
}  // namespace Veltrane::QOV::CC
