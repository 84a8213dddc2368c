/*
 * Pins down the data type table and the two sentinel constants. A first table drives the lookups
 * by code (size, channels, name) and the lookup from name back to code, a second one the value
 * ranges. Both tables also hold codes outside the known types, to fix what such a code gives.
 */
#include "rastergrid/XDataType.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

using namespace Veltrane::QOV;

TEST(XDataType, SizesNamesAndChannels)
{
    struct Case { int code; int size; int channels; const char* name; };
    // Size and channel count are independent for the packed types: RGB565 has 3 channels in 2
    // bytes, so dividing one by the other gives no channel width.
    constexpr Case kCases[] = {
        {0, 0, 0, ""},          {1, 1, 1, "UINT08"},    {2, 1, 1, "SINT08"},    {3, 2, 1, "UINT16"},
        {4, 2, 1, "SINT16"},    {5, 4, 1, "UINT32"},    {6, 4, 1, "SINT32"},    {7, 8, 1, "UINT64"},
        {8, 8, 1, "SINT64"},    {9, 4, 1, "REAL32"},    {10, 8, 1, "REAL64"},   {11, 2, 2, "UINT08C"},
        {12, 2, 2, "SINT08C"},  {13, 4, 2, "UINT16C"},  {14, 4, 2, "SINT16C"},  {15, 8, 2, "UINT32C"},
        {16, 8, 2, "SINT32C"},  {17, 16, 2, "UINT64C"}, {18, 16, 2, "SINT64C"}, {19, 8, 2, "REAL32C"},
        {20, 16, 2, "REAL64C"}, {21, 1, 1, "GRAY"},     {22, 3, 3, "RGB"},      {23, 3, 3, "BGR"},
        {24, 4, 4, "RGBA"},     {25, 4, 4, "BGRA"},     {26, 4, 4, "ARGB"},     {27, 4, 4, "ABGR"},
        {28, 2, 3, "RGB565"},   {29, 2, 3, "BGR565"},   {30, 2, 4, "RGBA5551"}, {31, 2, 4, "BGRA5551"},
        {32, 2, 4, "ARGB1555"}, {33, 2, 4, "ABGR1555"}, {34, 0, 0, ""},         {-1, 0, 0, ""},
        {1000, 0, 0, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(Xfn::GetDataSize(c.code), c.size);
        EXPECT_EQ(Xfn::GetDataChannels(c.code), c.channels);
        EXPECT_STREQ(Xfn::GetDataTypeName(c.code), c.name);
        // The array is indexed directly, so the codes 34, -1 and 1000 must stay out of it.
        if (c.code >= 0 && c.code <= 33) {
            EXPECT_EQ(DATASIZE[c.code], c.size);
        }
        // Several codes share the empty name, so it cannot lead back to one of them.
        if (c.name[0] != '\0') {
            EXPECT_EQ(Xfn::GetDataTypeFromName(c.name), c.code);
        }
    }
    EXPECT_EQ(Xfn::GetDataSize(REAL64C), 16);
    EXPECT_EQ(Xfn::GetDataSize(ABGR1555), 2);
    // Names are matched with their case. An unknown, null or empty name gives 0, the same code as
    // "no type".
    EXPECT_EQ(Xfn::GetDataTypeFromName("uint08"), 0);
    EXPECT_EQ(Xfn::GetDataTypeFromName(nullptr), 0);
    EXPECT_EQ(Xfn::GetDataTypeFromName(""), 0);
}

TEST(XDataType, Ranges)
{
    struct Case { int code; double lo, hi; };
    constexpr double kR32 = 3.3999999521443642e+38;
    // A complex type has the range of its parts: 13 matches 3. The 64-bit integers, the colour
    // types and unknown codes get the wide default range.
    constexpr Case kCases[] = {
        {1, 0, 255}, {11, 0, 255}, {2, -128, 127}, {12, -128, 127}, {3, 0, 65535}, {13, 0, 65535},
        {4, -32768, 32767}, {14, -32768, 32767}, {5, 0, 4294967295.0}, {15, 0, 4294967295.0},
        {6, -2147483648.0, 2147483647.0}, {16, -2147483648.0, 2147483647.0}, {9, -kR32, kR32}, {19, -kR32, kR32},
        {7, -1.7e308, 1.7e308}, {8, -1.7e308, 1.7e308}, {10, -1.7e308, 1.7e308}, {17, -1.7e308, 1.7e308},
        {18, -1.7e308, 1.7e308}, {20, -1.7e308, 1.7e308}, {21, -1.7e308, 1.7e308}, {22, -1.7e308, 1.7e308},
        {33, -1.7e308, 1.7e308}, {0, -1.7e308, 1.7e308}, {99, -1.7e308, 1.7e308}, {-3, -1.7e308, 1.7e308},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.code);
        double lo = 0, hi = 0;
        Xfn::GetDataTypeRange(c.code, lo, hi);
        EXPECT_EQ(lo, c.lo);
        EXPECT_EQ(hi, c.hi);
    }
}

TEST(XDataType, SentinelsAreFiniteNumbersWithFixedBits)
{
    uint64_t bits64 = 0;
    std::memcpy(&bits64, &NAN_REAL64, sizeof(bits64));
    EXPECT_EQ(bits64, 0x7FEE42D130773B76ull);
    uint32_t bits32 = 0;
    std::memcpy(&bits32, &NAN_REAL32, sizeof(bits32));
    EXPECT_EQ(bits32, 0x7F7FC99Eu);
    // A real NaN would differ from itself; the sentinel can be found with a plain ==.
    EXPECT_TRUE(NAN_REAL64 == NAN_REAL64);
    EXPECT_EQ(static_cast<double>(NAN_REAL32), 3.3999999521443642e+38);
    // Widening the float sentinel does not give the double one, so a test against NAN_REAL64
    // misses it.
    EXPECT_NE(static_cast<double>(NAN_REAL32), NAN_REAL64);
}
