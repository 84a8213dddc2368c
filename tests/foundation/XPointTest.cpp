// XPoint, XSize and XRect.

#include "foundation/XPoint.h"

#include <gtest/gtest.h>

using namespace Veltrane::QOV;

TEST(XPoint, ConstructionAndLayout)
{
    const XPoint p(3, -4);
    EXPECT_EQ(p.x, 3);
    EXPECT_EQ(p.y, -4);
    // Compiles only while XPoint derives publicly from Platform::POINT, since a pointer to an
    // unrelated struct would not convert implicitly.
    const Platform::POINT* raw = &p;  // passes to the drawing layer as is
    EXPECT_EQ(raw->y, -4);
    EXPECT_EQ(XPoint(), XPoint(0, 0));
    EXPECT_EQ(XSize(5, 6).cy, 6);
}

TEST(XPoint, SumsAndDifferences)
{
    struct Case {
        const char* label;
        XPoint result, expected;
    };
    // The last two rows go one step past the int32 range: INT32_MAX + 1 must give INT32_MIN, and
    // INT32_MIN - 1 must give INT32_MAX. Plain signed addition is undefined there, so the
    // operators have to wrap in a defined way.
    const Case kCases[] = {
        {"plus point", XPoint(1, 2) + XPoint(10, 20), XPoint(11, 22)},
        {"plus size", XPoint(1, 2) + XSize(-3, 4), XPoint(-2, 6)},
        {"minus point", XPoint(1, 2) - XPoint(10, 20), XPoint(-9, -18)},
        {"minus size", XPoint(1, 2) - XSize(-3, 4), XPoint(4, -2)},
        {"wraps at the top", XPoint(INT32_MAX, 0) + XSize(1, 0), XPoint(INT32_MIN, 0)},
        {"wraps at the bottom", XPoint(INT32_MIN, 0) - XPoint(1, 0), XPoint(INT32_MAX, 0)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.result, c.expected);
    }
}

TEST(XRect, CopiedFromARect)
{
    const Platform::RECT rc{1, 2, 30, 40};
    const XRect r(rc);
    EXPECT_EQ(r, XRect(1, 2, 30, 40));
    // Right and bottom are exclusive: 30 - 1 = 29 and 40 - 2 = 38, with no extra 1 added.
    EXPECT_EQ(r.Width(), 29);
    EXPECT_EQ(r.Height(), 38);
}

TEST(XRect, MovedByOffsets)
{
    const XRect r(10, 20, 30, 40);
    const XSize s(2, 3);
    const XPoint p(-5, 7);
    struct Case {
        const char* label;
        XRect result, expected;
    };
    // The x offset goes to left and right, the y offset to top and bottom, so the size stays the
    // same. In the last row 0 - INT32_MIN is 2^31, which wraps back to INT32_MIN.
    const Case kCases[] = {
        {"minus size moves every edge", r - s, XRect(8, 17, 28, 37)},
        {"plus size", r + s, XRect(12, 23, 32, 43)},
        {"plus point", r + p, XRect(5, 27, 25, 47)},
        {"minus point", r - p, XRect(15, 13, 35, 33)},
        {"minus the smallest offset wraps", XRect(0, 0, 1, 1) - XPoint(INT32_MIN, 0),
         XRect(INT32_MIN, 0, INT32_MIN + 1, 1)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.result, c.expected);
    }
    EXPECT_EQ(r, XRect(10, 20, 30, 40));  // the operand is not changed
}
