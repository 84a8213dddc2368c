/*
 * Checks the colour table wrapper against the native palette functions, which supply the expected
 * colours and names. Palettes are loaded by id and compared entry by entry. The remaining tests
 * cover ids that match no palette and indexes outside 0 to 255, where the earlier contents must
 * survive.
 */
#include "managed/foundation/XColorTable.h"

#include "foundation/XString.h"
#include "rastergrid/XPalette.h"

#include <gtest/gtest.h>

#include <array>
#include <stdexcept>

using namespace Veltrane::NQOV;
namespace Native = Veltrane::QOV::Xfn;

TEST(HostXColorTable, EveryPaletteByIdAndName)
{
    const auto names = XColorTable::GetPaletteNameList();
    ASSERT_EQ(names.size(), 68u);
    for (int id = 1; id <= 68; ++id) {
        SCOPED_TRACE(id);
        std::array<uint8_t, 256> r{}, g{}, b{};
        Native::GetPalette(static_cast<Veltrane::QOV::_XCOLORTABLE>(id), r.data(), g.data(), b.data());
        XColorTable t;
        t.LoadColorTable(static_cast<eColorTable>(id));
        for (int i = 0; i < 256; ++i) {
            uint8_t tr = 0, tg = 0, tb = 0;
            t.GetCLT(i, tr, tg, tb);
            ASSERT_EQ(tr, r[i]);
            ASSERT_EQ(tg, g[i]);
            ASSERT_EQ(tb, b[i]);
        }
        Veltrane::QOV::XString name;
        Native::GetPaletteName(static_cast<Veltrane::QOV::_XCOLORTABLE>(id), &name);
        // Ids start at 1 and the list at 0, so palette 1 is names[0] and palette 68 is names[67].
        EXPECT_EQ(names[id - 1], name.c_str());
        EXPECT_NE(names[id - 1], "Default");
    }
    EXPECT_EQ(names[static_cast<int>(eColorTable::Hue) - 1], "Hue");
    EXPECT_EQ(names.front(), "Grey");
    EXPECT_EQ(names.back(), "Yellow - Blue");
}

TEST(HostXColorTable, IdsOutsideThePalettesLeaveTheTable)
{
    XColorTable t;
    // A marker in entry 3 reveals any load that clears or overwrites the table.
    t.SetCLT(3, 1, 2, 3);
    for (const int id : {0, 69, -1, 1000}) {
        SCOPED_TRACE(id);
        t.LoadColorTable(static_cast<eColorTable>(id));
        uint8_t r = 0, g = 0, b = 0;
        t.GetCLT(3, r, g, b);
        EXPECT_EQ(r, 1);
        EXPECT_EQ(g, 2);
        EXPECT_EQ(b, 3);
    }
}

TEST(HostXColorTable, EntriesAndIndexChecks)
{
    XColorTable t;
    uint8_t r = 9, g = 9, b = 9;
    t.GetCLT(255, r, g, b);
    EXPECT_EQ(r + g + b, 0) << "zero at first";
    t.SetCLT(5, XColorARGB::FromArgb(10, 20, 30, 40));
    // Only the colour parts come back: of 10, 20, 30, 40 the leading alpha of 10 is dropped.
    t.GetCLT(5, r, g, b);
    EXPECT_EQ(r, 20);
    EXPECT_EQ(g, 30);
    EXPECT_EQ(b, 40);
    EXPECT_THROW(t.SetCLT(256, 0, 0, 0), std::out_of_range);
    EXPECT_THROW(t.SetCLT(-1, XColorARGB{}), std::out_of_range);
    EXPECT_THROW(t.GetCLT(256, r, g, b), std::out_of_range);
    EXPECT_EQ(r, 20) << "outputs untouched by a refused read";
}
