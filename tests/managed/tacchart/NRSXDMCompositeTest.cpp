// The managed raster stand-ins: composites made from the demo's stored
// dataset (its header and data file made at build time) and handed to
// composite managers, which take them over whenever they list them.

#include "managed/tacchart/NRSXDMComposite.h"

#include "coordref/XQOVccGlobal.h"
#include "foundation/XGlobal.h"
#include "raster/XDMBand.h"
#include "raster/XDMCompManager.h"
#include "raster/XDMComposite.h"
#include "tests/support/TestTemp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace Veltrane::NQOV::NRS {
namespace {

namespace fs = std::filesystem;
namespace RS = QOV::RS;

const std::string kHeader = QOV_BINARY_DIR "/Resource/demo-raster.xhm";
const std::string kData = QOV_BINARY_DIR "/Resource/demo-raster.dat";

class NRSComposite : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(QOV::Xfn::GetGlobal(), nullptr);
        ASSERT_NE(QOV::CC::GetQOVccGlobal(), nullptr) << "the conversion driver beside the program";
        ASSERT_TRUE(fs::exists(kHeader) && fs::exists(kData)) << "the build makes the demo raster";
    }
};

/// The composite's picture of its first band's whole extent, 64 x 64 RGBA.
std::vector<uint8_t> Picture(RS::XDMComposite* c)
{
    double x0, x1, y0, y1;
    c->GetBand(0)->GetExtent(x0, x1, y0, y1);
    std::vector<uint8_t> rgba(64 * 64 * 4);
    c->SetParallel(false);
    EXPECT_TRUE(c->RenderRGBA(rgba.data(), 64, 64, x0, y0, x1, y1));
    return rgba;
}

TEST_F(NRSComposite, MadeFromTheStoredDataset)
{
    struct Case {
        const char* label;
        std::string path;
        std::vector<int> bands;
        bool ok;
    };
    const fs::path dir = QovTest::FreshFolder("nrs_composite");
    std::ofstream(dir / "broken.xhm") << "<TMR_XDM><XRS_TAG_MAGIC_STR>XDM";
    std::ofstream(dir / "broken.dat") << "x";
    const Case kCases[] = {
        {"header, band 0", kHeader, {0}, true},
        {"data file, band 0", kData, {0}, true},
        {"header, three times band 0", kHeader, {0, 0, 0}, true},
        {"no band 1", kHeader, {1}, false},
        {"no band -1", kHeader, {-1}, false},
        {"three bands, one missing", kHeader, {0, 0, 3}, false},
        {"no such file", (dir / "absent.xhm").string(), {0}, false},
        {"a broken header", (dir / "broken.xhm").string(), {0}, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        std::unique_ptr<XDMComposite> p = c.bands.size() == 1
                                              ? XDMComposite::FromHeader(c.path, c.bands[0])
                                              : XDMComposite::FromHeader(c.path, c.bands[0], c.bands[1], c.bands[2]);
        ASSERT_EQ(p != nullptr, c.ok);
        if (!p)
            continue;
        RS::XDMComposite* n = p->GetNative();
        ASSERT_NE(n, nullptr);
        EXPECT_FALSE(p->IsTaken());
        EXPECT_EQ(n->m_nMode, c.bands.size() == 1 ? RS::XDMCOMP_MODE_ONE_BAND : RS::XDMCOMP_MODE_THREE);
        EXPECT_FALSE(n->m_bColorKey) << "no colour key until its owner sets one";
        EXPECT_STREQ(n->GetName().c_str(), "earth green");
        for (int k = 0; k < static_cast<int>(c.bands.size()); ++k) {
            ASSERT_NE(n->GetBand(k), nullptr);
            EXPECT_EQ(n->GetBand(k)->GetColumns(), 512);
        }
        const std::vector<uint8_t> px = Picture(n);
        EXPECT_GT(*std::max_element(px.begin(), px.end()), 200) << "the band's bright land";
    }
}

// A listed composite belongs to the manager, which keeps its dataset: the
// wrapper lets go and may die first.
TEST_F(NRSComposite, AManagerTakesWhatItLists)
{
    std::vector<uint8_t> want;
    {
        auto reference = XDMComposite::FromHeader(kHeader, 0);
        ASSERT_NE(reference, nullptr);
        want = Picture(reference->GetNative());
    }
    RS::XDMCompManager native;
    ASSERT_TRUE(native.IsOwningComposites());
    {
        XDMCompManager manager(&native);
        EXPECT_EQ(manager.GetNative(), &native);
        auto composite = XDMComposite::FromHeader(kHeader, 0);
        ASSERT_NE(composite, nullptr);
        RS::XDMComposite* n = composite->GetNative();
        EXPECT_TRUE(manager.AddXDMComposite(*composite));
        EXPECT_TRUE(composite->IsTaken());
        EXPECT_EQ(composite->GetNative(), nullptr) << "the manager's now";
        EXPECT_EQ(native.GetAt(0), n);
        EXPECT_FALSE(manager.AddXDMComposite(*composite)) << "taken already";
        EXPECT_EQ(native.GetCount(), 1);
        XDMComposite empty(nullptr);
        EXPECT_FALSE(manager.AddXDMComposite(empty));
    }
    // Wrappers gone: the composite still reads its dataset's band.
    EXPECT_EQ(Picture(native.GetAt(0)), want);

    // Listed but not placed (a manager without a reference and a composite
    // without a band): the manager's false, yet the manager owns it.
    RS::XDMCompManager bare;
    XDMCompManager manager(&bare);
    XDMComposite unbanded(new RS::XDMComposite);
    EXPECT_FALSE(manager.AddXDMComposite(unbanded));
    EXPECT_TRUE(unbanded.IsTaken());
    EXPECT_EQ(bare.GetCount(), 1);

    // A manager that does not own its composites leaves them to the wrapper.
    RS::XDMCompManager lender;
    lender.SetOwnComposites(false);
    XDMCompManager lent(&lender);
    {
        auto composite = XDMComposite::FromHeader(kHeader, 0);
        ASSERT_NE(composite, nullptr);
        EXPECT_TRUE(lent.AddXDMComposite(*composite));
        EXPECT_FALSE(composite->IsTaken());
        lender.RemoveAll();  // before the wrapper releases it
    }
    XDMCompManager none(nullptr);
    auto composite = XDMComposite::FromHeader(kHeader, 0);
    EXPECT_FALSE(none.AddXDMComposite(*composite));
    EXPECT_FALSE(composite->IsTaken());
    composite->Dispose();
    EXPECT_EQ(composite->GetNative(), nullptr);
    composite->Dispose();
}

}  // namespace
}  // namespace Veltrane::NQOV::NRS
