// The forwarding of the spatial reference and the transformation, seen from
// a recording driver table published before anything else asks for one.

#include "coordref/XSpatialReference.h"

#include "coordref/XCoordinateTransformation.h"
#include "foundation/XProcHub.h"
#include "tests/coordref/XQOVccStub.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace Veltrane::QOV::CC {
namespace {

using Stub::Log;
using Stub::Results;

// This address is never dereferenced. The recording entries only print it and hand it back, so any
// recognisable non-null value will do.
void* const kHandle = reinterpret_cast<void*>(0x1234);

// The suite shares one driver table, while the call log and the preset results are process-wide.
// SetUp therefore empties both before each test, and a test that replaces a table entry has to put
// it back itself.
class StubDriver : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        table_ = Stub::MakeTable();
        SetGlobalCC(table_);
    }
    void SetUp() override
    {
        Log().clear();
        Results().clear();
        // An entry without a preset result returns null, so without this line each reference would
        // be built with a null handle.
        Results()["eXSRef_Create"] = reinterpret_cast<uint64_t>(kHandle);
    }
    static std::string Ptr(const void* p) { return Stub::Print(p); }
    static QOVccGlobal* table_;
};
QOVccGlobal* StubDriver::table_ = nullptr;

TEST_F(StubDriver, HandleFirstArgumentsUnchanged)
{
    XSpatialReference srs;
    ASSERT_EQ(srs.GetHandle(), kHandle);
    // Construction makes exactly one driver call. Later tests clear the log after building their
    // references for this reason.
    ASSERT_EQ(Log().size(), 1u);
    EXPECT_EQ(Log()[0].name, "eXSRef_Create");
    Log().clear();

    Results()["eXSRef_SetTM"] = 0;
    srs.SetTM(1.5, -2.25, 0.9996, 500000, 1e7);
    srs.SetUTM(52, 1);
    // Pointers are logged as addresses and not as text, so the names passed here are kept in
    // variables and the same addresses are compared below.
    const char* const kScale = "scale_factor";
    const char* const kX = "x";
    srs.SetProjParm(kScale, 0.5);
    srs.SetEckert(4, 1, 2, 3);
    int32_t err = 0;
    srs.GetProjParm(kX, 7.5, &err);
    srs.SetTOWGS84(1, 2, 3, 4, 5, 6, 7);
    srs.importFromVLT(1, 2, 3, 4, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7);
    struct Expect { const char* name; std::vector<std::string> args; };
    // Doubles are logged with 17 significant digits, so 0.9996 appears as 0.99960000000000004
    // while 1.5 stays short. An argument rounded on its way, for example through a float, would no
    // longer match.
    const Expect expected[] = {
        {"eXSRef_SetTM", {Ptr(kHandle), "1.5", "-2.25", "0.99960000000000004", "500000", "10000000"}},
        {"eXSRef_SetUTM", {Ptr(kHandle), "52", "1"}},
        {"eXSRef_SetProjParm", {Ptr(kHandle), Ptr(kScale), "0.5"}},
        {"eXSRef_SetEckert", {Ptr(kHandle), "4", "1", "2", "3"}},
        {"eXSRef_GetProjParm", {Ptr(kHandle), Ptr(kX), "7.5", Ptr(&err)}},
        {"eXSRef_SetTOWGS84", {Ptr(kHandle), "1", "2", "3", "4", "5", "6", "7"}},
        {"eXSRef_importFromVLT", {Ptr(kHandle), "1", "2", "3", "4", "0.10000000000000001", "0.20000000000000001",
                                  "0.29999999999999999", "0.40000000000000002", "0.5", "0.59999999999999998",
                                  "0.69999999999999996"}},
    };
    // The search only moves forward. Other driver calls may stand between the expected ones, but
    // the expected ones must come in this order.
    size_t at = 0;
    for (const Expect& e : expected) {
        SCOPED_TRACE(e.name);
        while (at < Log().size() && Log()[at].name != e.name) ++at;
        ASSERT_LT(at, Log().size());
        EXPECT_EQ(Log()[at].args, e.args);
    }
}

TEST_F(StubDriver, ImportRule)
{
    XSpatialReference srs;
    struct Case { const char* label; uint64_t result; uint64_t root; const char* type; };
    // A successful import sets type 3 if the reference then has a root and 2 if it has none. A
    // failure sets 0 even with a root: result 5 with root 0x99 gives "0".
    const Case cases[] = {{"ok with root", 0, 0x99, "3"}, {"ok empty", 0, 0, "2"}, {"rejected", 5, 0x99, "0"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Log().clear();
        Results()["eXSRef_importFromEPSG"] = c.result;
        Results()["eXSRef_GetRoot"] = c.root;
        EXPECT_EQ(srs.importFromEPSG(4326), static_cast<int32_t>(c.result));
        ASSERT_FALSE(Log().empty());
        // Setting the type must be the last driver call of the import. Its last argument is the
        // type.
        EXPECT_EQ(Log().back().name, "eXSRef_SetCoordType");
        EXPECT_EQ(Log().back().args.back(), c.type);
    }
    // The XString WKT form: root null gives 2 whatever the result; root and
    // success 3; root and failure no change.
    struct WktCase { const char* label; uint64_t result, root; bool setsType; const char* type; };
    const WktCase wkt[] = {{"empty", 5, 0, true, "2"}, {"defined", 0, 0x99, true, "3"}, {"kept", 5, 0x99, false, ""}};
    for (const WktCase& c : wkt) {
        SCOPED_TRACE(c.label);
        Log().clear();
        Results()["eXSRef_importFromWkt"] = c.result;
        Results()["eXSRef_GetRoot"] = c.root;
        srs.importFromWkt(XString("GEOGCS[]"));
        // The "kept" case expects no SetCoordType call at all, so the whole log is searched
        // instead of its last entry.
        bool set = false;
        for (const auto& call : Log())
            if (call.name == "eXSRef_SetCoordType") {
                set = true;
                EXPECT_EQ(call.args.back(), c.type);
            }
        EXPECT_EQ(set, c.setsType);
    }
}

TEST_F(StubDriver, NullArgumentsAndResults)
{
    XSpatialReference srs;
    Log().clear();
    EXPECT_EQ(srs.IsSame(nullptr), 0);
    EXPECT_EQ(srs.IsSameGeogCS(nullptr), 0);
    EXPECT_EQ(srs.CopyGeogCSFrom(nullptr), 6);
    EXPECT_EQ(srs.FindProjParm("x", nullptr), 6);
    srs.SetRoot(nullptr);
    // The null checks sit in front of the forwarding: each call above answers by itself, with 0
    // for the comparisons and 6 for the two that return an error code.
    EXPECT_TRUE(Log().empty()) << "none of these reaches the driver";
    XSpatialReference other;
    Results()["eXSRef_IsSame"] = 7;
    EXPECT_EQ(srs.IsSame(&other), 1) << "any non-zero is 1";
    // IsUTM asks GetUTMZone with a null flag.
    Log().clear();
    Results()["eXSRef_GetUTMZone"] = 31;
    EXPECT_EQ(srs.IsUTM(), 1);
    ASSERT_EQ(Log().size(), 1u);
    EXPECT_EQ(Log()[0].name, "eXSRef_GetUTMZone");
    // args[0] is the handle, so args[1] is the flag pointer that IsUTM leaves null.
    EXPECT_EQ(Log()[0].args[1], Ptr(nullptr));
    // A null attribute value reads as the fixed text.
    EXPECT_STREQ(srs.GetAttrValue(XString("DATUM"), 0).c_str(), kQOVccNotLoaded);
    // The result slot holds only the address. A string literal lives for the whole program, so the
    // pointer is still good when the entry returns it.
    Results()["eXSRef_GetAttrValue"] = reinterpret_cast<uint64_t>("WGS_1984");
    EXPECT_STREQ(srs.GetAttrValue(XString("DATUM"), 0).c_str(), "WGS_1984");
    Results()["eXSRef_GetProjectionName"] = reinterpret_cast<uint64_t>("Transverse_Mercator");
    EXPECT_STREQ(srs.GetProjectionName().c_str(), "Transverse_Mercator");
}

// exportToXML's text from the driver is freed once by the XString form.
char* g_xml = nullptr;
// A recorder can only return a value, so this function stands in for the entry to fill the out
// parameter. It allocates a new buffer on each call, so two exports in a row never hand over the
// same pointer. The 16 bytes hold the six characters and the terminator.
int32_t XmlEntry(void*, char** out, const char*)
{
    g_xml = static_cast<char*>(std::malloc(16));
    std::strcpy(g_xml, "<xml/>");
    *out = g_xml;
    return 0;
}

TEST_F(StubDriver, TextFormsFreeTheDriverText)
{
    XSpatialReference srs;
    auto saved = table_->eXSRef_exportToXML;
    table_->eXSRef_exportToXML = &XmlEntry;
    XString xml;
    EXPECT_EQ(srs.exportToXML(xml), 0);
    EXPECT_STREQ(xml.c_str(), "<xml/>");
    EXPECT_EQ(srs.exportToXML(xml, XString("ESRI")), 0);
    // The table outlives this test, so the recorder goes back. The checks above are EXPECT and not
    // ASSERT, so a failed one still reaches this line.
    table_->eXSRef_exportToXML = saved;
}

// The clone is taken before the old object is cleared and destroyed, in that logged order. Both
// references start with kHandle, so only the clone's 0x777 shows that b received a new handle.
TEST_F(StubDriver, AssignmentClonesFirst)
{
    XSpatialReference a, b;
    Log().clear();
    Results()["eXSRef_Clone"] = 0x777;
    b = a;
    ASSERT_GE(Log().size(), 3u);
    EXPECT_EQ(Log()[0].name, "eXSRef_Clone");
    EXPECT_EQ(Log()[1].name, "eXSRef_Clear");
    EXPECT_EQ(Log()[2].name, "eXSRef_Destory");
    EXPECT_EQ(b.GetHandle(), reinterpret_cast<void*>(0x777));
    Log().clear();
    b = b;
    // Self-assignment returns before any driver call. Without that check the log would show a
    // clone, a clear and a destroy.
    EXPECT_TRUE(Log().empty());
}

TEST_F(StubDriver, TransformationForwards)
{
    XSpatialReference src, dst;
    // A creation result of 0 is a null transformation handle, which stands for a driver that
    // cannot build the transformation.
    Results()["eQOVccCreateCoordTrans"] = 0;
    EXPECT_EQ(CreateCoordinateTransformation(&src, nullptr), nullptr);
    Log().clear();
    EXPECT_EQ(CreateCoordinateTransformation(&src, &dst), nullptr);
    bool destroyedNull = false;
    for (const auto& c : Log())
        if (c.name == "eXSRCT_Destory" && c.args[0] == Ptr(nullptr)) destroyedNull = true;
    EXPECT_TRUE(destroyedNull) << "a failed creation destroys a null handle";

    Results()["eQOVccCreateCoordTrans"] = 0x4242;
    Results()["eXSRCT_Transform"] = 1;
    XCoordinateTransformation* ct = CreateCoordinateTransformation(&src, &dst);
    ASSERT_NE(ct, nullptr);
    Log().clear();
    double ox = 0, oy = 0;
    // The recorder leaves the coordinates alone, so finding 3 and 4 in the outputs shows that the
    // inputs are copied there before the driver is called to convert them in place.
    EXPECT_EQ(ct->Transform(3.0, 4.0, &ox, &oy), 1);
    EXPECT_EQ(ox, 3.0);
    EXPECT_EQ(oy, 4.0);
    ASSERT_EQ(Log().size(), 1u);
    EXPECT_EQ(Log()[0].name, "eXSRCT_Transform");
    EXPECT_EQ(Log()[0].args[0], Ptr(reinterpret_cast<void*>(0x4242)));
    // A single point goes to the driver with a count of 1, and the fifth argument is null because
    // the caller gave only x and y.
    EXPECT_EQ(Log()[0].args[1], "1");
    EXPECT_EQ(Log()[0].args[4], Ptr(nullptr));
    delete ct;
}

}  // namespace
}  // namespace Veltrane::QOV::CC
