// Tile keys: the numeric form of the scales' keys and the text they stand
// for, and key maps that iterate as maps of the texts do.
#include "Source/QOVtacchart/XTacchartTileKey.h"

#include "foundation/XMap.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace Veltrane::QOV::TACCHART {
namespace {

TEST(XTacchartTileKey, TextFormsAndNumbers)
{
    struct Case {
        const char* label;
        const char* text;
        int numbers;  // 0: held as text
        int32_t a, b, c;
    };
    const Case cases[] = {
        {"row and column", "12_345", 2, 12, 345, 0},
        {"subframe and zone", "0_7_2", 3, 0, 7, 2},
        {"negatives", "-1_-2147483648_5", 3, -1, INT32_MIN, 5},
        {"the int range", "2147483647_0", 2, INT32_MAX, 0, 0},
        {"one number", "42", 1, 42, 0, 0},
        {"empty", "", 0, 0, 0, 0},
        {"a leading zero", "01_2", 0, 0, 0, 0},
        {"minus zero", "-0_2", 0, 0, 0, 0},
        {"a plus sign", "+1_2", 0, 0, 0, 0},
        {"beyond int32", "2147483648_0", 0, 0, 0, 0},
        {"four numbers", "1_2_3_4", 0, 0, 0, 0},
        {"a trailing separator", "1_2_", 0, 0, 0, 0},
        {"a leading separator", "_1_2", 0, 0, 0, 0},
        {"two separators", "1__2", 0, 0, 0, 0},
        {"letters", "x17", 0, 0, 0, 0},
        {"spaces", " 1_2", 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const XTacchartTileKey key(c.text);
        EXPECT_EQ(key.GetNumberCount(), c.numbers);
        EXPECT_STREQ(key.ToString(), c.text) << "the text form gives the text back";
        EXPECT_EQ(key.Hash(), HashKey(XString(c.text))) << "the text's bucket hash";
        EXPECT_EQ(key, XTacchartTileKey(XString(c.text)));
        const int32_t want[3] = {c.a, c.b, c.c};
        for (int i = 0; i < c.numbers; ++i)
            EXPECT_EQ(key.GetNumber(i), want[i]);
    }
    EXPECT_EQ(XTacchartTileKey(3, 4), XTacchartTileKey("3_4"));
    EXPECT_EQ(XTacchartTileKey(-3, 4, 9), XTacchartTileKey("-3_4_9"));
    EXPECT_EQ(XTacchartTileKey(), XTacchartTileKey(""));
    EXPECT_EQ(XTacchartTileKey(static_cast<const char*>(nullptr)), XTacchartTileKey(""));
    EXPECT_NE(XTacchartTileKey(3, 4), XTacchartTileKey(3, 4, 0));
    EXPECT_NE(XTacchartTileKey("01_2"), XTacchartTileKey(1, 2));
    EXPECT_NE(XTacchartTileKey("x1"), XTacchartTileKey("x2"));
    // Text after a NUL belongs to the key, as it does to the string.
    const XString withNul("a\0b", 3), cut("a\0c", 3);
    EXPECT_NE(XTacchartTileKey(withNul), XTacchartTileKey(cut));
    EXPECT_EQ(XTacchartTileKey(withNul).ToString().GetLength(), 3);
}

TEST(XTacchartTileKey, CopiesAndMovesKeepTheKey)
{
    const XTacchartTileKey text("x_long_name"), num(5, 6, 7);
    XTacchartTileKey a(text), b(num);
    EXPECT_EQ(a, text);
    EXPECT_EQ(b, num);
    a = num;
    b = text;
    EXPECT_EQ(a, num);
    EXPECT_EQ(b, text);
    XTacchartTileKey c(std::move(b));
    EXPECT_EQ(c, text);
    XTacchartTileKey d;
    d = std::move(c);
    EXPECT_EQ(d, text);
    const XTacchartTileKey& same = d;
    d = same;  // self-assignment keeps it
    EXPECT_STREQ(d.ToString(), "x_long_name");
}

// The same keys put into a text map and a key map of one size, in one order,
// come out of both in one order: caches draw and load as they did with text.
TEST(XTacchartTileKey, KeyMapIteratesAsTextMap)
{
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> num(-5, 2000);
    for (const uint32_t buckets : {17u, 1021u, 3u}) {
        SCOPED_TRACE(buckets);
        XMap<XString, XString> text;
        XMap<XTacchartTileKey, XTacchartTileKey> keys;
        text.InitHashTable(buckets);
        keys.InitHashTable(buckets);
        for (int i = 0; i < 3000; ++i) {
            std::string s = std::to_string(num(rng));
            s += '_';
            s += std::to_string(num(rng));
            if (i % 3 == 0) {
                s += '_';
                s += std::to_string(i % 4);
            }
            if (i % 50 == 0) {
                s = std::to_string(i);
                s.insert(s.begin(), 'x');  // a key that is not numeric
            }
            text.SetAt(s.c_str(), s.c_str());
            keys.SetAt(XTacchartTileKey(s.c_str()), XTacchartTileKey(s.c_str()));
            if (i % 7 == 0) {
                text.RemoveKey(s.c_str());
                keys.RemoveKey(XTacchartTileKey(s.c_str()));
            }
        }
        ASSERT_EQ(text.GetCount(), keys.GetCount());
        POSITION pt = text.GetStartPosition(), pk = keys.GetStartPosition();
        while (pt != nullptr) {
            ASSERT_NE(pk, nullptr);
            XString t, tv;
            XTacchartTileKey k, kv;
            text.GetNextAssoc(pt, t, tv);
            keys.GetNextAssoc(pk, k, kv);
            ASSERT_STREQ(k.ToString(), t);
            ASSERT_EQ(kv, k);
        }
        EXPECT_EQ(pk, nullptr);
    }
}

}  // namespace
}  // namespace Veltrane::QOV::TACCHART
