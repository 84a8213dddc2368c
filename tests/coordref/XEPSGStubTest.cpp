// The warp between reference systems and the name lookups seen from a
// recording driver table: which entries are reached, and what a failing
// transformation gives.

#include "coordref/XEPSGLookup.h"
#include "coordref/XSRSWarp.h"

#include "foundation/XProcHub.h"
#include "tests/coordref/XQOVccStub.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace Veltrane::QOV::CC {
namespace {

using Stub::Log;
using Stub::Results;

// Puts the recording table behind the coordinate calls. Log and Results are shared by all tests of
// the suite, so SetUp empties both and then sets non-zero handles, which make a reference look
// created and defined. A test changes the driver's behaviour by setting or erasing a result under
// the entry's name.
class EPSGStub : public ::testing::Test {
protected:
    static void SetUpTestSuite() { SetGlobalCC(Stub::MakeTable()); }
    void SetUp() override
    {
        Log().clear();
        Results().clear();
        Results()["eXSRef_Create"] = 0x1234;
        Results()["eXSRef_Create2"] = 0x1235;
        Results()["eXSRef_GetRoot"] = 0x5678;
    }
    // Counts the calls logged since the last clear, by exact name.
    static int Count(const std::string& name)
    {
        return static_cast<int>(std::count_if(Log().begin(), Log().end(), [&](const Stub::Call& c) { return c.name == name; }));
    }
};

TEST_F(EPSGStub, SameSystemsMakeNoTransformation)
{
    XSpatialReference a, b;
    Results()["eXSRef_IsSame"] = 1;
    EXPECT_EQ(CalcWarpBetweenSRS(&a, &b, false, 0, 0, 1, 1).m_eMethod, eWarpMethod::NoChange);
    EXPECT_EQ(Count("eQOVccCreateCoordTrans"), 0);
    EXPECT_EQ(Count("eXSRCT_TransformEx"), 0);
    EXPECT_EQ(Count("eXSRCT_Transform"), 0);
}

TEST_F(EPSGStub, OneTransformOfAllSamples)
{
    XSpatialReference a, b;
    Results()["eQOVccCreateCoordTrans"] = 0x9abc;
    Results()["eXSRCT_TransformEx"] = 1;  // the points stay: an identity fit
    const MT::XWarp2D w = CalcWarpBetweenSRS(&a, &b, false, 0, 0, 8, 8);
    EXPECT_EQ(Count("eQOVccCreateCoordTrans"), 1);
    ASSERT_EQ(Count("eXSRCT_TransformEx"), 1);
    EXPECT_EQ(Count("eXSRCT_Transform"), 0);
    const auto it = std::find_if(Log().begin(), Log().end(), [](const Stub::Call& c) { return c.name == "eXSRCT_TransformEx"; });
    // All 256 samples go through in one call, so the count is an argument and not a number of
    // calls.
    EXPECT_EQ(it->args[1], "256");
    EXPECT_EQ(it->args[4], Stub::Print(static_cast<double*>(nullptr))) << "no z";
    // The one transformation created is also released once.
    EXPECT_EQ(Count("eXSRCT_Destory"), 1);
    EXPECT_EQ(w.m_eMethod, eWarpMethod::PseudoAffine);
    double x = 3.0, y = 5.0;
    // The stub leaves the points where they are, so the fitted warp must bring (3, 5) back to
    // itself within rounding.
    ASSERT_TRUE(w.WarpPoint(x, y));
    EXPECT_NEAR(x, 3.0, 1e-9);
    EXPECT_NEAR(y, 5.0, 1e-9);
}

TEST_F(EPSGStub, PartialTransformGivesNullWarp)
{
    XSpatialReference a, b;
    Results()["eQOVccCreateCoordTrans"] = 0x9abc;
    // Not every sample converted and no per-point flag set: no sample to fit.
    for (const uint64_t result : {uint64_t{0}, static_cast<uint64_t>(-1)}) {
        // Neither 0 nor -1, held here as a 64-bit value with all bits set, counts as a full
        // conversion.
        Results()["eXSRCT_TransformEx"] = result;
        EXPECT_EQ(CalcWarpBetweenSRS(&a, &b, true, 0, 0, 8, 8).m_eMethod, eWarpMethod::Null) << result;
    }
    Results().erase("eQOVccCreateCoordTrans");
    EXPECT_EQ(CalcWarpBetweenSRS(&a, &b, false, 0, 0, 8, 8).m_eMethod, eWarpMethod::Null) << "no transformation";
    // Now both the definition and the transformation are missing, and the result is NoChange, not
    // Null: the missing definition decides first.
    Results().erase("eXSRef_GetRoot");
    EXPECT_EQ(CalcWarpBetweenSRS(&a, &b, false, 0, 0, 8, 8).m_eMethod, eWarpMethod::NoChange) << "no definition";
}

TEST_F(EPSGStub, NameLookupAsksPcsThenGcs)
{
    EXPECT_STREQ(GetCRSNameByCode(4326).c_str(), "");
    // No record is found, so the projected systems are asked first and then the geographic ones,
    // two reads in all. The geographic lookup below needs one.
    ASSERT_EQ(Count("eQOVccGetRecordCSV"), 2);
    Log().clear();
    EXPECT_STREQ(GetGCSNameByCode(4326).c_str(), "");
    EXPECT_EQ(Count("eQOVccGetRecordCSV"), 1);
    Log().clear();
    XArray<XString> names;
    // A null datum list is accepted, and the names still fill all 416 slots.
    GetProjectionNameList(&names, nullptr);
    EXPECT_EQ(names.GetSize(), 416);
    EXPECT_EQ(Count("eQOVccGetColomnCSV"), 3);
}

}  // namespace
}  // namespace Veltrane::QOV::CC
