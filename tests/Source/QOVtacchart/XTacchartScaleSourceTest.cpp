/*
 * Checks how a scale source keeps map scales and label scales apart. Scales are appended first,
 * since that sets the index, owner and count which the later queries rely on. Map scales are then
 * looked up by index or exact name, with an index out of range giving an empty result, while a
 * label scale is found by the pixel size of a view.
 */
#include "Source/QOVtacchart/XTacchartScaleSource.h"

#include "Source/QOVgr/XTileGrid.h"
#include "tests/Source/QOVtacchart/TacchartTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace Veltrane::QOV::TACCHART {
namespace {

using Testing::XTestScale;

// Degrees a pixel at a level, for tiles 256 pixels wide; a higher level gives a smaller value.
double LevelPixel(int level) { return GR::XgrGetTileSize(level) / 256.0; }

TEST(XTacchartScaleSource, ListsAndLabelScales)
{
    XTacchartScaleSource source;
    XSmartPtr<XTestScale> a(new XTestScale), b(new XTestScale), label(new XTestScale);
    a->SetName("a");
    b->SetName("b");
    EXPECT_FALSE(source.AppendScale(nullptr));
    ASSERT_TRUE(source.AppendScale(a));
    ASSERT_TRUE(source.AppendScale(b));
    ASSERT_TRUE(source.AppendLabelScale(label, 3, 5));
    EXPECT_FALSE(source.AppendLabelScale(label, -1, 5));
    EXPECT_EQ(source.GetNumofScale(), 2) << "label scales not counted";
    EXPECT_EQ(a->GetIndex(), 0);
    EXPECT_EQ(b->GetIndex(), 1);
    EXPECT_EQ(label->GetIndex(), 2) << "the number of map scales held";
    EXPECT_EQ(a->m_pOwner, &source);
    EXPECT_TRUE(source.IsScaleUsable(1));
    EXPECT_FALSE(source.IsScaleUsable(2));
    EXPECT_TRUE(source.IsScaleUsable(XString("b")));
    EXPECT_FALSE(source.IsScaleUsable(XString("B")));
    EXPECT_STREQ(source.GetScaleName(-1), "");
    EXPECT_STREQ(source.GetScaleName(source.GetNumofScale()), "");
    EXPECT_FALSE(source.GetScale(-1));
    EXPECT_EQ(source.GetScaleByName("b").Get(), b.Get());
    struct Case {
        const char* label;
        double pixel;
        bool match;
    };
    // The range of levels 3 to 5 includes both ends, and NaN falls in no range.
    const Case kCases[] = {
        {"exactly MinLevel", LevelPixel(3), true},  {"exactly MaxLevel", LevelPixel(5), true},
        {"between", LevelPixel(4), true},           {"coarser", LevelPixel(2), false},
        {"finer", LevelPixel(6), false},            {"NaN", NAN, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(source.GetLabelScale(c.pixel).Get() == label.Get(), c.match);
    }
    EXPECT_EQ(source.GetTileMemorySize(), 0.0);
}

}  // namespace
}  // namespace Veltrane::QOV::TACCHART
