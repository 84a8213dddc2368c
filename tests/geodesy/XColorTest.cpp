/*
 * Checks that the XColor constructors bring floats, doubles and bytes to the same four float
 * channels, and that a default tagXGCP starts unused with zero coordinates.
 */
#include "geodesy/XColor.h"

#include "geodesy/XGCP.h"

#include <gtest/gtest.h>

namespace Veltrane::QOV {
namespace {

TEST(XColor, Construction)
{
    struct Case {
        const char* label;
        XColor colour;
        float r, g, b, a;
    };
    // Byte channels are divided by 255 in double and then narrowed, so 51 becomes float(0.2). The
    // expected values repeat that order because the comparison is exact.
    const Case cases[] = {
        {"default opaque black", XColor(), 0, 0, 0, 1},
        {"floats, alpha 1", XColor(0.25f, 0.5f, 0.75f), 0.25f, 0.5f, 0.75f, 1},
        {"doubles narrowed", XColor(1.0, 1.0, 1.0, 0.0), 1, 1, 1, 0},
        {"bytes divided by 255", XColor(BYTE(255), BYTE(0), BYTE(51), BYTE(102)), 1, 0, float(51 / 255.0),
         float(102 / 255.0)},
        {"bytes, alpha 255", XColor(BYTE(1), BYTE(2), BYTE(3)), float(1 / 255.0), float(2 / 255.0),
         float(3 / 255.0), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.colour.r, c.r);
        EXPECT_EQ(c.colour.g, c.g);
        EXPECT_EQ(c.colour.b, c.b);
        EXPECT_EQ(c.colour.a, c.a);
    }
    // Four floats without padding, so a colour can be handed on as a plain float array.
    static_assert(sizeof(XColor) == 4 * sizeof(float));
    EXPECT_EQ(XColor(0.5f, 0.5f, 0.5f), XColor(0.5, 0.5, 0.5));
    // Default black is opaque; alpha alone makes these two differ.
    EXPECT_NE(XColor(), XColor(0.0f, 0.0f, 0.0f, 0.0f));
}

TEST(XColor, GroundControlPointDefaults)
{
    const tagXGCP gcp;
    EXPECT_EQ(gcp.nID, 0);
    EXPECT_FALSE(gcp.bUsed);
    EXPECT_EQ(gcp.imgCoord, XVertex2<double>(0, 0));
    EXPECT_EQ(gcp.refCoord, XVertex3<double>(0, 0, 0));
}

}  // namespace
}  // namespace Veltrane::QOV
