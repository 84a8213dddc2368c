/*
 * Exercises a raster grid through its public calls, mostly on tiny grids whose bytes or channels
 * can be listed by hand. Values travel as up to four doubles: writing converts them to the cell's
 * type code, reading turns the bytes back into doubles, and NAN_REAL64 stands in channels the type
 * lacks. The first tests fix those two conversions; the next ones cover buffer ownership, copying,
 * windows, flips, means and statistics, which build on them. A broad comparison then runs the same
 * operations on plain grids and on two subclasses and demands identical results, so a change to
 * one path has to be matched in the other.
 */
#include "rastergrid/XGrid.h"

#include "GridTestSupport.h"
#include "rastergrid/XDataStatistics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace Veltrane::QOV;
using GridTest::Bytes;
using GridTest::ElsewhereGrid;
using GridTest::ForwardingGrid;
using GridTest::RandomBytes;
using GridTest::SameDouble;

namespace {

// Marks an absent channel or a no-data value. It is an ordinary number that compares equal to
// itself, so EXPECT_EQ works on it; kNaN below is a true NaN and does not.
constexpr double N64 = NAN_REAL64;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Writes one cell of a 1 x 1 grid and returns its bytes.
std::vector<uint8_t> Encode(int type, double a, double b = N64, double c = N64, double d = N64)
{
    XGrid g(1, 1, type);
    // The pattern makes a byte that SetValue fails to write show up in the comparison, where fresh
    // memory might happen to hold the expected value.
    std::memset(g.GetData(), 0xAB, g.GetDataSize());
    g.SetValue(0, 0, a, b, c, d);
    return Bytes(g);
}

// Copies the object's bytes as they lie in memory, so expectations for multi-byte cells follow the
// host's byte order instead of a fixed one.
template <class T>
std::vector<uint8_t> Raw(T v)
{
    std::vector<uint8_t> out(sizeof(T));
    std::memcpy(out.data(), &v, sizeof(T));
    return out;
}

std::vector<uint8_t> Cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

// Each case writes four doubles into one cell and compares the stored bytes, so it covers range
// limits, truncation, bit packing and the filling of missing channels together.
TEST(XGrid, WritingLimitsTruncatesAndPacks)
{
    struct Case {
        const char* label;
        int type;
        double a, b, c, d;
        std::vector<uint8_t> bytes;
    };
    // Plain integer types are limited to their range, but the image types keep the low byte: 300
    // becomes 300 - 256 = 44 and -1 becomes 255. Huge input to GRAY is first saturated to an
    // integer, whose top ends in byte 255 and whose bottom ends in byte 0. A sentinel after the
    // first channel takes the value before it, so RGBA (1, N64, 3, N64) is stored as 1, 1, 3, 3.
    // In ARGB1555, (1, 255, 0, 255) packs as 0x8000 | 31 << 10 | 0 | 31 = 0xFC1F.
    const Case kCases[] = {
        {"sentinel into UINT08 stores the maximum", UINT08, N64, N64, N64, N64, {255}},
        {"sentinel into SINT16", SINT16, N64, N64, N64, N64, Raw<int16_t>(32767)},
        {"sentinel into REAL32 stores NAN_REAL32", REAL32, N64, N64, N64, N64, Raw<float>(NAN_REAL32)},
        {"sentinel into REAL64 stays", REAL64, N64, N64, N64, N64, Raw<double>(N64)},
        {"300.9 into UINT08", UINT08, 300.9, N64, N64, N64, {255}},
        {"-5.7 into UINT08", UINT08, -5.7, N64, N64, N64, {0}},
        {"7.9 into UINT08 truncates", UINT08, 7.9, N64, N64, N64, {7}},
        {"-7.9 into SINT08 truncates toward zero", SINT08, -7.9, N64, N64, N64, Raw<int8_t>(-7)},
        {"300 into GRAY keeps the low byte", GRAY, 300, N64, N64, N64, {44}},
        {"255.99 into GRAY", GRAY, 255.99, N64, N64, N64, {255}},
        {"-1 into GRAY", GRAY, -1, N64, N64, N64, {255}},
        {"256 into RGB fills forward", RGB, 256, N64, N64, N64, {0, 0, 0}},
        {"white into RGB565", RGB565, 255, 255, 255, N64, Raw<uint16_t>(0xFFFF)},
        {"RGBA5551 alpha 0.4 truncates to 0", RGBA5551, 10, 20, 30, 0.4,
         Raw<uint16_t>(((10 & 0xF8) << 8) | ((20 & 0xF8) << 3) | ((30 >> 2) & 0x3E))},
        {"RGBA5551 alpha 200 sets the bit", RGBA5551, 10, 20, 30, 200,
         Raw<uint16_t>(((10 & 0xF8) << 8) | ((20 & 0xF8) << 3) | ((30 >> 2) & 0x3E) | 1)},
        {"ARGB1555", ARGB1555, 1, 255, 0, 255, Raw<uint16_t>(0xFC1F)},
        {"RGBA fill-forward keeps given channels", RGBA, 1, N64, 3, N64, {1, 1, 3, 3}},
        {"UINT32 top", UINT32, 4294967295.9, N64, N64, N64, Raw<uint32_t>(4294967295u)},
        {"SINT32 bottom", SINT32, -2147483648.5, N64, N64, N64, Raw<int32_t>(std::numeric_limits<int32_t>::min())},
        {"SINT32 beyond the top", SINT32, 1e12, N64, N64, N64, Raw<int32_t>(2147483647)},
        {"REAL32 beyond the range", REAL32, 1e300, N64, N64, N64, Raw<float>(3.4e38f)},
        {"complex imaginary sentinel takes the real part", REAL64C, 2.5, N64, N64, N64,
         Cat(Raw<double>(2.5), Raw<double>(2.5))},
        {"SINT16C parts limited separately", SINT16C, -40000, 40000, N64, N64,
         Cat(Raw<int16_t>(-32768), Raw<int16_t>(32767))},
        // Cases no range limits: each stores a defined value.
        {"NaN into UINT08 stores 0", UINT08, kNaN, N64, N64, N64, {0}},
        {"NaN into SINT32 stores 0", SINT32, kNaN, N64, N64, N64, Raw<int32_t>(0)},
        {"NaN into GRAY stores 0", GRAY, kNaN, N64, N64, N64, {0}},
        {"huge into GRAY saturates before the low byte", GRAY, 1e300, N64, N64, N64, {255}},
        {"huge negative into GRAY", GRAY, -1e300, N64, N64, N64, {0}},
        {"sentinel into RGB", RGB, N64, N64, N64, N64, {255, 255, 255}},
        {"UINT64 keeps values from 2^63 up", UINT64, 1e19, N64, N64, N64, Raw<uint64_t>(10000000000000000000ull)},
        {"UINT64 saturates at its top", UINT64, 1e20, N64, N64, N64, Raw<uint64_t>(~0ull)},
        {"UINT64 negative as signed 64-bit", UINT64, -5.5, N64, N64, N64, Raw<int64_t>(-5)},
        {"SINT64 saturates", SINT64, 1e19, N64, N64, N64, Raw<int64_t>(std::numeric_limits<int64_t>::max())},
        {"SINT64 NaN stores 0", SINT64, kNaN, N64, N64, N64, Raw<int64_t>(0)},
        {"SINT64 exact", SINT64, -123456789012.7, N64, N64, N64, Raw<int64_t>(-123456789012)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(Encode(c.type, c.a, c.b, c.c, c.d), c.bytes);
    }
}

// Starts from hand-made bytes instead of SetValue, so an error that writing and reading share
// cannot cancel out.
TEST(XGrid, ReadingDecodesByCode)
{
    struct Case {
        const char* label;
        int type;
        std::vector<uint8_t> bytes;
        double a, b, c, d;
    };
    // Packed channels are shifted back up with zeros in the lost low bits, so a full 5-bit channel
    // reads 31 * 8 = 248 and a full 6-bit one 63 * 4 = 252, not 255. The largest UINT64 needs 64
    // significant bits while a double has 53, so it reads as 2^64.
    const Case kCases[] = {
        {"UINT08", UINT08, {200}, 200, N64, N64, N64},
        {"SINT08", SINT08, {0x80}, -128, N64, N64, N64},
        {"UINT32", UINT32, Raw<uint32_t>(4000000000u), 4e9, N64, N64, N64},
        {"REAL32 NAN_REAL32 is not NAN_REAL64", REAL32, Raw<float>(NAN_REAL32), 3.3999999521443642e+38, N64, N64, N64},
        {"UINT64 rounds", UINT64, Raw<uint64_t>(~0ull), 18446744073709551616.0, N64, N64, N64},
        {"SINT16C", SINT16C, Cat(Raw<int16_t>(-3), Raw<int16_t>(4)), -3, 4, N64, N64},
        {"GRAY", GRAY, {77}, 77, N64, N64, N64},
        {"BGR is storage order", BGR, {1, 2, 3}, 1, 2, 3, N64},
        {"ABGR", ABGR, {4, 3, 2, 1}, 4, 3, 2, 1},
        {"RGB565 white", RGB565, Raw<uint16_t>(0xFFFF), 248, 252, 248, N64},
        {"RGBA5551 alpha", RGBA5551, Raw<uint16_t>(0x0001), 0, 0, 0, 1},
        {"ARGB1555", ARGB1555, Raw<uint16_t>(0xFC1F), 1, 248, 0, 248},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        // The case is const, so its bytes go into a local buffer that the grid borrows and that
        // outlives it.
        std::vector<uint8_t> buf = c.bytes;
        XGrid g(buf.data(), 1, 1, c.type, false);
        double a, b, cc, d;
        ASSERT_TRUE(g.GetValue(0, 0, a, b, cc, d));
        EXPECT_EQ(a, c.a);
        EXPECT_EQ(b, c.b);
        EXPECT_EQ(cc, c.c);
        EXPECT_EQ(d, c.d);
    }
    // Unknown codes read nothing.
    uint8_t buf[16] = {};
    XGrid g(buf, 1, 1, 40, false);
    // Starting from 1 shows that a failed GetValue overwrites its outputs with the sentinel,
    // whereas a failed GetInterpolatedValue leaves them as they were.
    double a = 1, b = 1, c = 1, d = 1;
    EXPECT_FALSE(g.GetValue(0, 0, a, b, c, d));
    EXPECT_EQ(a, N64);
    EXPECT_EQ(d, N64);
    EXPECT_EQ(g.GetAsREAL64(0, 0), N64);
    // The single-precision getter answers with its own sentinel, not with NAN_REAL64 narrowed to
    // float.
    EXPECT_EQ(g.GetAsREAL32(0, 0), NAN_REAL32);
}

TEST(XGrid, RoundTripClearsDroppedBits)
{
    XGrid g(1, 1, RGBA5551);
    g.SetValue(0, 0, 255, 255, 255, 1);
    double a, b, c, d;
    g.GetValue(0, 0, a, b, c, d);
    EXPECT_EQ(a, 248);
    EXPECT_EQ(b, 248);
    EXPECT_EQ(c, 248);
    EXPECT_EQ(d, 1);
    g.Alloc(1, 1, REAL32);
    // Storing the sentinel in a REAL32 cell changes it to NAN_REAL32. Read back as a double it no
    // longer equals NAN_REAL64, so no-data tests on such grids need either the widened float value
    // or GetAsREAL32.
    g.SetValue(0, 0, N64);
    EXPECT_EQ(g.GetAsREAL64(0, 0), 3.3999999521443642e+38);
    EXPECT_NE(g.GetAsREAL64(0, 0), N64);
    EXPECT_EQ(g.GetAsREAL32(0, 0), NAN_REAL32);
}

// Checks how one number is spread over a type's channels, the form in which fills and no-data
// values are compared with cells. Channels the type has receive the number and the rest receive
// the sentinel.
TEST(XGrid, FourValueFormAndSameValue)
{
    struct Case { int type; int channels; };
    // Raw type codes paired with their channel counts, covering one to four channels.
    constexpr Case kCases[] = {{1, 1}, {10, 1}, {21, 1}, {11, 2}, {20, 2}, {22, 3}, {23, 3}, {28, 3},
                               {29, 3}, {24, 4}, {27, 4}, {30, 4}, {33, 4}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.type);
        XGrid g(1, 1, c.type);
        double v[4];
        ASSERT_TRUE(g.ConvToFourValues(7, v[0], v[1], v[2], v[3]));
        for (int k = 0; k < 4; ++k) EXPECT_EQ(v[k], k < c.channels ? 7.0 : N64);
        EXPECT_TRUE(g.IsSameValue(7, v[0], v[1], v[2], v[3]));
        // Fails for every channel count here: a four-channel type sees 6 instead of 7 at the end,
        // and narrower types expect the sentinel in channels that hold 7 or 6.
        EXPECT_FALSE(g.IsSameValue(7, 7, 7, 7, 6));
    }
    XGrid empty;
    double v[4] = {0, 0, 0, 0};
    // The zeros set above are replaced by sentinels even though the call fails, so the outputs
    // hold no stale numbers.
    EXPECT_FALSE(empty.ConvToFourValues(7, v[0], v[1], v[2], v[3]));
    for (double x : v) EXPECT_EQ(x, N64);
}

// Alloc keeps an owned buffer whenever the new size fits and replaces it only to grow;
// GetAllocSize reports that capacity, not the bytes in use. AllocExact instead brings the capacity
// down to the size asked for.
TEST(XGrid, AllocReusesOwnedBuffers)
{
    XGrid g;
    ASSERT_TRUE(g.Alloc(2, 3, UINT08));
    EXPECT_EQ(g.GetAllocSize(), 6);
    const BYTE* first = g.GetData();
    g.SetOrigin(5, 6);
    ASSERT_TRUE(g.Alloc(1, 4, UINT08));
    // 1 x 4 cells need 4 of the 6 bytes, so the pointer stays the same; with 4 x 4 cells the
    // capacity has to grow to 16, and pointers taken earlier must not be relied on.
    EXPECT_EQ(g.GetData(), first);
    EXPECT_EQ(g.GetAllocSize(), 6);
    EXPECT_EQ(g.GetTop(), 0);  // georeference reset
    ASSERT_TRUE(g.Alloc(4, 4, UINT08));
    EXPECT_EQ(g.GetAllocSize(), 16);
    EXPECT_EQ(g.GetRSize(), 4);
    ASSERT_TRUE(g.AllocExact(1, 2, UINT08));
    EXPECT_EQ(g.GetAllocSize(), 2);
    g.Free();
    EXPECT_EQ(g.GetData(), nullptr);
    EXPECT_EQ(g.GetAllocSize(), 0);
    EXPECT_EQ(g.GetDataType(), 0);
    EXPECT_FALSE(g.IsValid());
}

// A refused Alloc has to leave size, type and buffer exactly as they were, so a caller can go on
// using the old grid.
TEST(XGrid, AllocRefusesBadSizesAndKeepsTheGrid)
{
    struct Case { const char* label; int rows, cols, type; };
    // 46341 * 46341 = 2147488281 lies just above 2147483647. 65536 * 65536 is 2^32, which is 0 in
    // 32 bits, and 65536 * 32768 cells of 16 bytes wrap to 0 as well, so sizes have to be checked
    // in wider arithmetic before anything is allocated.
    constexpr Case kCases[] = {
        {"zero rows", 0, 5, UINT08},
        {"negative cols", 5, -1, UINT08},
        {"type 0", 2, 2, 0},
        {"unknown type", 2, 2, 34},
        {"cells beyond INT32_MAX", 65536, 65536, UINT08},
        {"just beyond INT32_MAX", 46341, 46341, UINT08},
        {"32-bit byte product would wrap", 65536, 32768, REAL64C},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        XGrid g(3, 2, UINT16);
        const BYTE* data = g.GetData();
        EXPECT_FALSE(g.Alloc(c.rows, c.cols, c.type));
        EXPECT_EQ(g.GetData(), data);
        EXPECT_EQ(g.GetRSize(), 3);
        EXPECT_EQ(g.GetCSize(), 2);
        EXPECT_EQ(g.GetDataType(), UINT16);
        EXPECT_EQ(g.GetAllocSize(), 12);
    }
    // A constructor cannot return false; a refused size shows as an invalid grid of type 0.
    XGrid failed(0, 3, UINT08);
    EXPECT_FALSE(failed.IsValid());
    EXPECT_EQ(failed.GetDataType(), 0);
}

// Follows a buffer that belongs to the caller. The grid may reuse it for a new shape within the
// attached size, but it neither grows nor deletes it, and GetAllocSize stays 0 because nothing is
// owned.
TEST(XGrid, BorrowedBuffers)
{
    uint8_t buf[100];
    XGrid g;
    g.Attach(buf, 10, 10, UINT08);
    EXPECT_EQ(g.GetAllocSize(), 0);
    EXPECT_TRUE(g.IsValid());
    EXPECT_FALSE(g.Alloc(10, 10, UINT16));  // 200 bytes do not fit
    EXPECT_EQ(g.GetRSize(), 10);
    EXPECT_EQ(g.GetDataType(), UINT08);
    EXPECT_EQ(g.GetData(), buf);
    ASSERT_TRUE(g.Alloc(5, 5, UINT16));  // 50 bytes fit
    EXPECT_EQ(g.GetData(), buf);
    EXPECT_EQ(g.GetAllocSize(), 0);
    EXPECT_EQ(g.GetDataType(), UINT16);

    // Zerorize leaves a borrowed buffer alone; Free does not delete it.
    std::memset(buf, 9, sizeof(buf));
    g.Zerorize();
    EXPECT_EQ(buf[0], 9);
    g.Free();
    EXPECT_EQ(buf[0], 9);

    // The wrapping constructor borrows or copies.
    {
        // The last argument decides ownership: false keeps the caller's pointer, true makes an
        // owned copy. With true and a null source there is nothing to copy and the grid stays
        // invalid.
        XGrid wrap(buf, 2, 5, UINT08, false);
        EXPECT_EQ(wrap.GetData(), buf);
        XGrid copy(buf, 2, 5, UINT08, true);
        EXPECT_NE(copy.GetData(), buf);
        EXPECT_EQ(copy.GetAllocSize(), 10);
        EXPECT_EQ(copy.GetAsREAL64(1, 4), 9);
        XGrid none(nullptr, 2, 5, UINT08, true);
        EXPECT_FALSE(none.IsValid());
    }
    // Both wrapping grids have been destroyed by now, and the caller's bytes are unchanged.
    EXPECT_EQ(buf[0], 9);

    // A null borrowed buffer is not "a buffer in use": Alloc gets its own.
    XGrid nul;
    nul.Attach(nullptr, 4, 4, UINT08);
    EXPECT_FALSE(nul.IsValid());
    ASSERT_TRUE(nul.Alloc(2, 2, UINT08));
    EXPECT_EQ(nul.GetAllocSize(), 4);
}

// The copy constructor and Copy transfer the same cells but treat the georeference differently:
// only Copy takes over origin and cell size. Swapping one for the other would silently move a
// grid.
TEST(XGrid, CopyAndCopyConstructor)
{
    XGrid src(2, 3, SINT16);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c) src.SetValue(r, c, r * 10 - c);
    src.SetOrigin(100, 50);
    src.SetCellSize(2, 3);

    XGrid copy(src);
    EXPECT_EQ(Bytes(copy), Bytes(src));
    EXPECT_EQ(copy.GetTop(), 0);  // the copy constructor keeps (0, 0, 1, 1)
    EXPECT_EQ(copy.GetColStep(), 1);

    XGrid dst;
    dst.Copy(src);
    EXPECT_EQ(Bytes(dst), Bytes(src));
    EXPECT_EQ(dst.GetTop(), 100);
    EXPECT_EQ(dst.GetLeft(), 50);
    EXPECT_EQ(dst.GetRowStep(), 2);
    EXPECT_EQ(dst.GetColStep(), 3);
    dst.Copy(dst);  // copying a grid onto itself changes nothing
    EXPECT_EQ(Bytes(dst), Bytes(src));

    // An empty source: Alloc fails, the georeference is still taken.
    XGrid empty;
    empty.SetOrigin(7, 8);
    dst.Copy(empty);
    // The cells of the earlier copy stay at 2 x 3 while the origin already comes from the empty
    // source.
    EXPECT_EQ(dst.GetRSize(), 2);
    EXPECT_EQ(dst.GetTop(), 7);

    // A source that keeps its cells elsewhere copies cell by cell.
    ElsewhereGrid far;
    ASSERT_TRUE(far.Alloc(2, 3, SINT16));
    // The bytes are loaded through Inner(), the grid that really holds the cells; reading far's
    // own data pointer would miss them.
    far.Inner().CopyData(src.GetData());
    XGrid fromFar(far);
    EXPECT_EQ(Bytes(fromFar), Bytes(src));
    XGrid fromFar2;
    fromFar2.Copy(far);
    EXPECT_EQ(Bytes(fromFar2), Bytes(src));
    // The same requirement on the destination side: Copy has to write through the subclass so that
    // the values reach its inner grid.
    ElsewhereGrid toFar;
    toFar.Copy(src);
    EXPECT_EQ(Bytes(toFar.Inner()), Bytes(src));
}

// The type argument tells how large a source cell is, and data larger than the grid is refused.
// Null data, type 0 and an empty grid are refused too.
TEST(XGrid, CopyData)
{
    XGrid g(2, 2, UINT16);
    const uint16_t in[4] = {1, 2, 3, 65535};
    EXPECT_TRUE(g.CopyData(in, UINT16));
    EXPECT_EQ(g.GetAsREAL64(1, 1), 65535);
    EXPECT_TRUE(g.CopyData(in));
    EXPECT_FALSE(g.CopyData(nullptr, UINT16));
    EXPECT_FALSE(g.CopyData(in, REAL64));  // 32 bytes do not fit in 8
    EXPECT_FALSE(g.CopyData(in, 0));
    XGrid empty;
    EXPECT_FALSE(empty.CopyData(in, UINT16));
}

// Changes the shape without moving a byte, so a cell's new place follows from its index: byte 9 is
// at row 2, column 1 of a 3 x 4 grid because 2 * 4 + 1 = 9. The georeference is reset, as it no
// longer fits the new shape.
TEST(XGrid, ReformKeepsTheBytes)
{
    XGrid g(2, 6, UINT08);
    for (int i = 0; i < 12; ++i) g.GetData()[i] = static_cast<BYTE>(i);
    g.SetOrigin(3, 4);
    EXPECT_TRUE(g.Reform(3, 4));
    EXPECT_EQ(g.GetRSize(), 3);
    EXPECT_EQ(g.GetAsREAL64(2, 1), 9);
    EXPECT_EQ(g.GetTop(), 0);
    EXPECT_FALSE(g.Reform(5, 3));
    EXPECT_FALSE(g.Reform(-2, -3));           // positive product of negative sizes
    EXPECT_FALSE(g.Reform(65536, 65536));     // wraps to 0 in 32 bits
    EXPECT_TRUE(g.Reform(1, 12));
    EXPECT_EQ(g.GetAllocSize(), 12);
}

TEST(XGrid, GetSubsetGeometryAndWindows)
{
    XGrid g(4, 3, UINT08);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c) g.SetValue(r, c, 10 * r + c);
    g.SetOrigin(100, 50);
    g.SetCellSize(2, 3);
    XGrid dst;
    // Window bounds are inclusive, so rows 2..3 and columns 1..1 give 2 x 1 cells. Rows run
    // downwards from the top: the new top is 100 - 2 * 2 = 96, while the left edge moves up to 50
    // + 1 * 3 = 53.
    ASSERT_TRUE(g.GetSubset(&dst, 2, 3, 1, 1));
    EXPECT_EQ(dst.GetRSize(), 2);
    EXPECT_EQ(dst.GetCSize(), 1);
    EXPECT_EQ(dst.GetTop(), 96);
    EXPECT_EQ(dst.GetLeft(), 53);
    EXPECT_EQ(dst.GetRowStep(), 2);
    EXPECT_EQ(dst.GetColStep(), 3);
    EXPECT_EQ(dst.GetAsREAL64(0, 0), 21);
    EXPECT_EQ(dst.GetAsREAL64(1, 0), 31);

    struct Case { const char* label; int r0, r1, c0, c1; };
    constexpr Case kBad[] = {{"r1 at rows", 0, 4, 0, 0}, {"c1 at cols", 0, 0, 0, 3}, {"negative r0", -1, 0, 0, 0},
                             {"negative c0", 0, 0, -1, 0}, {"inverted rows", 2, 1, 0, 0}, {"inverted cols", 0, 0, 2, 1},
                             {"far outside", 1000, 2000, 1000, 2000}};
    // The subset calls refuse a window that leaves the grid or is inverted, where means and
    // statistics clamp it instead. The last window would need over a million source cells, so it
    // must be refused before the 64 bytes of data are read.
    for (const Case& c : kBad) {
        SCOPED_TRACE(c.label);
        XGrid d;
        EXPECT_FALSE(g.GetSubset(&d, c.r0, c.r1, c.c0, c.c1));
        EXPECT_FALSE(g.SetSubset(1, N64, N64, N64, c.r0, c.r1, c.c0, c.c1));
        const uint8_t data[64] = {};
        EXPECT_FALSE(g.SetSubset(data, UINT08, c.r0, c.r1, c.c0, c.c1, 0));
        EXPECT_FALSE(g.SetSubsetFromGrid(&dst, c.r0, c.r1, c.c0, c.c1, 0));
    }
    EXPECT_FALSE(g.GetSubset(nullptr, 0, 0, 0, 0));
    EXPECT_FALSE(g.GetSubset(&g, 0, 1, 0, 1));  // onto itself
}

// Shows which source cells reach a window: those equal to the no-data value are skipped and leave
// the old cell in place. Here the zeros keep the 9 from the fill, while 5 and 7 get through.
TEST(XGrid, SetSubsetFromBuffersAndGrids)
{
    XGrid g(2, 2, UINT08);
    g.Fill(9, N64, N64, N64);
    const uint8_t data[4] = {0, 5, 0, 7};
    ASSERT_TRUE(g.SetSubset(data, UINT08, 0, 1, 0, 1, 0));
    EXPECT_EQ(g.GetAsREAL64(0, 0), 9);
    EXPECT_EQ(g.GetAsREAL64(0, 1), 5);
    EXPECT_EQ(g.GetAsREAL64(1, 0), 9);
    EXPECT_EQ(g.GetAsREAL64(1, 1), 7);
    EXPECT_FALSE(g.SetSubset(nullptr, UINT08, 0, 1, 0, 1, 0));
    EXPECT_FALSE(g.SetSubset(data, 0, 0, 1, 0, 1, 0));

    // Types convert through the four channels: REAL64 into UINT08 limits.
    const double reals[2] = {-3.5, 400};
    ASSERT_TRUE(g.SetSubset(reals, REAL64, 1, 1, 0, 1, N64));
    EXPECT_EQ(g.GetAsREAL64(1, 0), 0);
    EXPECT_EQ(g.GetAsREAL64(1, 1), 255);

    // A source smaller than the window is refused; so is the grid itself.
    XGrid small(1, 1, UINT08);
    EXPECT_FALSE(g.SetSubsetFromGrid(&small, 0, 1, 0, 1, N64));
    EXPECT_FALSE(g.SetSubsetFromGrid(&g, 0, 1, 0, 1, N64));
    EXPECT_FALSE(g.SetSubsetFromGrid(nullptr, 0, 0, 0, 0, N64));
    small.SetValue(0, 0, 42);
    // The window is given in the destination's coordinates and the source is read from its own
    // first cell, so the value from (0, 0) lands in (1, 1).
    EXPECT_TRUE(g.SetSubsetFromGrid(&small, 1, 1, 1, 1, N64));
    EXPECT_EQ(g.GetAsREAL64(1, 1), 42);

    // No-data of an RGB source is its three-channel form.
    XGrid rgb(1, 2, RGB);
    rgb.SetValue(0, 0, 4, 4, 4, N64);
    rgb.SetValue(0, 1, 4, 5, 4, N64);
    XGrid dst(1, 2, RGB);
    dst.Fill(1, N64, N64, N64);
    // No-data 4 means (4, 4, 4) for RGB. The first pixel matches and is skipped; the second
    // differs in one channel only and is copied whole, which a test of channel a alone would get
    // wrong.
    ASSERT_TRUE(dst.SetSubsetFromGrid(&rgb, 0, 0, 0, 1, 4));
    double a, b, c;
    dst.GetValue(0, 0, a, b, c);
    EXPECT_EQ(a, 1);
    dst.GetValue(0, 1, a, b, c);
    EXPECT_EQ(b, 5);

    // A source inside the grid's own buffer is read before it is overwritten.
    XGrid self(3, 3, UINT08);
    for (int i = 0; i < 9; ++i) self.GetData()[i] = static_cast<BYTE>(i + 1);
    // The source is bytes 1, 2, 3, 4 at the start of the buffer, and the window covers indexes 1,
    // 2, 4 and 5. Writing while reading would put 1 into index 1 first and then copy that 1
    // instead of 2 into index 2.
    ASSERT_TRUE(self.SetSubset(self.GetData(), UINT08, 0, 1, 1, 2, N64));
    const std::vector<uint8_t> expect = {1, 1, 2, 4, 3, 4, 7, 8, 9};
    EXPECT_EQ(Bytes(self), expect);
}

// Filling with zero may clear memory in one go, while other values are written cell by cell. The
// tests here make the routes agree for owned, borrowed and subclass grids.
TEST(XGrid, FillAndZerorize)
{
    XGrid g(3, 4, UINT08);
    std::memset(g.GetData(), 7, 12);
    g.Fill(0, N64, N64, N64);
    EXPECT_EQ(Bytes(g), std::vector<uint8_t>(12, 0));
    std::memset(g.GetData(), 7, 12);
    g.Fill(0, 0, 0, 0);  // not the four-value form: the cell path, same result
    EXPECT_EQ(Bytes(g), std::vector<uint8_t>(12, 0));

    XGrid rgb(2, 2, RGB);
    // A single number goes to all three channels, unlike a pixel given channel by channel as in
    // the fill below.
    rgb.SetFromREAL64(1, 1, 9);
    double a, b, c;
    rgb.GetValue(1, 1, a, b, c);
    EXPECT_EQ(a, 9);
    EXPECT_EQ(b, 9);
    EXPECT_EQ(c, 9);
    rgb.Fill(1, 2, 3, N64);
    EXPECT_EQ(Bytes(rgb), (std::vector<uint8_t>{1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3}));

    // A borrowed buffer is cleared over its cells, not over "allocated bytes".
    uint8_t buf[6] = {5, 5, 5, 5, 5, 5};
    // Only four of the six bytes belong to the grid; the two trailing fives reveal a clear or fill
    // that runs past its cells.
    XGrid wrap(buf, 1, 4, UINT08, false);
    wrap.Fill(0, N64, N64, N64);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 6), (std::vector<uint8_t>{0, 0, 0, 0, 5, 5}));
    wrap.Fill(3, N64, N64, N64);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 6), (std::vector<uint8_t>{3, 3, 3, 3, 5, 5}));

    XGrid owned(1, 2, UINT16);
    owned.Fill(500, N64, N64, N64);
    // An owned buffer is really cleared here, in contrast to a borrowed one, which Zerorize leaves
    // alone.
    owned.Zerorize();
    EXPECT_EQ(owned.GetAsREAL64(0, 1), 0);

    ElsewhereGrid far;
    ASSERT_TRUE(far.Alloc(2, 2, UINT08));
    far.Fill(6, N64, N64, N64);
    far.Fill(0, N64, N64, N64);  // no bytes of its own: cleared cell by cell
    EXPECT_EQ(Bytes(far.Inner()), std::vector<uint8_t>(4, 0));
}

TEST(XGrid, ComplexSentinelIsFilledForwardByCopies)
{
    XGrid g(1, 1, REAL64C);
    const double cell[2] = {2.5, N64};
    // Written straight into memory because SetValue would already replace the sentinel by the real
    // part. GetSubset passes the cell through channel values, so it fills the imaginary part
    // forward with 2.5: a copy of such a cell is not byte for byte the same.
    std::memcpy(g.GetData(), cell, sizeof(cell));
    XGrid dst;
    ASSERT_TRUE(g.GetSubset(&dst, 0, 0, 0, 0));
    double re, im;
    dst.GetValue(0, 0, re, im);
    EXPECT_EQ(re, 2.5);
    EXPECT_EQ(im, 2.5);
}

// Checks that cell (r, c) ends up in row 1 - r or column 2 - c of the output. The output starts
// with a fresh georeference, and a null target, an empty source or the grid itself as target is
// refused.
TEST(XGrid, Flips)
{
    XGrid g(2, 3, SINT32);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c) g.SetValue(r, c, 10 * r + c);
    g.SetOrigin(5, 5);
    XGrid v, h;
    ASSERT_TRUE(g.FlipVert(&v));
    ASSERT_TRUE(g.FlipHorz(&h));
    for (int r = 0; r < 2; ++r) {
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(v.GetAsREAL64(1 - r, c), 10 * r + c);
            EXPECT_EQ(h.GetAsREAL64(r, 2 - c), 10 * r + c);
        }
    }
    EXPECT_EQ(v.GetTop(), 0);
    EXPECT_FALSE(g.FlipVert(&g));
    EXPECT_FALSE(g.FlipHorz(&g));
    EXPECT_FALSE(g.FlipVert(nullptr));
    XGrid empty, out;
    EXPECT_FALSE(empty.FlipVert(&out));
}

TEST(XGrid, MeansAndReduction)
{
    XGrid g(2, 2, UINT08);
    g.SetValue(0, 0, 10);
    g.SetValue(0, 1, 20);
    g.SetValue(1, 0, 99);
    g.SetValue(1, 1, 99);
    double a, b, c, d;
    // With 99 as no-data only 10 and 20 count, so the mean is 15. The channels that UINT08 lacks
    // come back as sentinels.
    g.GetMeanValue(0, 1, 0, 1, 99, a, b, c, d);
    EXPECT_EQ(a, 15);
    EXPECT_EQ(b, N64);
    EXPECT_EQ(c, N64);
    EXPECT_EQ(d, N64);
    g.GetMeanValue(5, 9, 5, 9, N64, a, b, c, d);  // wholly outside
    EXPECT_EQ(a, N64);
    g.GetMeanValue(-1000, 1000, -1000, 1000, N64, a, b, c, d);  // reaches beyond every edge
    EXPECT_EQ(a, (10 + 20 + 99 + 99) / 4.0);
    // The rows span the whole int range, so a row count taken before clamping would overflow.
    // After clamping, rows 0 and 1 of column 1 remain: (20 + 99) / 2 = 59.5.
    g.GetMeanValue(std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), 1, 1, N64, a, b, c, d);
    EXPECT_EQ(a, (20 + 99) / 2.0);
    // An inverted window is empty for the mean, whereas CalcStatistics takes it as the full
    // extent.
    g.GetMeanValue(1, 0, 0, 1, N64, a, b, c, d);  // empty window
    EXPECT_EQ(a, N64);

    g.GetValueNearestMean(0, 1, 0, 1, 99, a, b, c, d);  // mean 15: 10 and 20 tie, the first wins
    EXPECT_EQ(a, 10);
    g.GetValueNearestMean(-5, -1, 0, 1, 99, a, b, c, d);
    EXPECT_EQ(a, N64);

    XGrid odd(3, 5, UINT16);
    for (int r = 0; r < 3; ++r)
        for (int col = 0; col < 5; ++col) odd.SetValue(r, col, 100 * r + col);
    XGrid half;
    // Odd sizes round up, so 3 x 5 becomes 2 x 3 and blocks at the far edges average only the
    // cells that exist. The first block is (0 + 1 + 100 + 101) / 4 = 50.5, which UINT16 stores as
    // 50.
    ASSERT_TRUE(odd.ReduceByHalf(&half));
    EXPECT_EQ(half.GetRSize(), 2);
    EXPECT_EQ(half.GetCSize(), 3);
    EXPECT_EQ(half.GetAsREAL64(0, 0), 50);   // mean 50.5 truncated
    EXPECT_EQ(half.GetAsREAL64(1, 0), 200);  // row 2 alone: 200.5
    EXPECT_EQ(half.GetAsREAL64(1, 2), 204);  // the last cell alone
    EXPECT_FALSE(odd.ReduceByHalf(&odd));
    EXPECT_FALSE(odd.ReduceByHalf(nullptr));
}

// The magnitude is the root of the summed squares of the colour or complex parts, for RGB sqrt(4 +
// 9 + 36) = 7. ARGB leaves out its first channel, a single channel returns its value, and a cell
// outside the grid gives the sentinel.
TEST(XGrid, Magnitude)
{
    XGrid argb(1, 1, ARGB);
    argb.SetValue(0, 0, 255, 3, 4, 0);
    EXPECT_EQ(argb.GetMagnitude(0, 0), 5);
    XGrid rgb(1, 1, RGB);
    rgb.SetValue(0, 0, 2, 3, 6, N64);
    EXPECT_EQ(rgb.GetMagnitude(0, 0), 7);
    XGrid cpx(1, 1, SINT16C);
    cpx.SetValue(0, 0, -3, 4, N64, N64);
    EXPECT_EQ(cpx.GetMagnitude(0, 0), 5);
    XGrid u(1, 1, UINT08);
    u.SetValue(0, 0, 9);
    EXPECT_EQ(u.GetMagnitude(0, 0), 9);
    EXPECT_EQ(u.GetMagnitude(1, 0), N64);
}

TEST(XGrid, CellAccessOutsideTheGridTouchesNothing)
{
    // A borrowed 3 x 3 window in the middle of a guarded buffer.
    std::vector<uint8_t> buf(9 + 32, 0xCD);
    XGrid g(buf.data() + 16, 3, 3, UINT08, false);
    g.Fill(1, N64, N64, N64);
    // Rows and columns have to be checked separately. (0, 3) would have flat index 3, which is
    // inside the buffer but is really cell (1, 0), so a check of the index alone would let it
    // through.
    const int kOut[][2] = {{-1, 0}, {0, -1}, {3, 0}, {0, 3}, {-1000000, 5}, {2, 1 << 30}};
    for (const auto& rc : kOut) {
        SCOPED_TRACE(std::to_string(rc[0]) + "," + std::to_string(rc[1]));
        g.SetValue(rc[0], rc[1], 77, N64, N64, N64);
        double a = 0;
        EXPECT_FALSE(g.GetValue(rc[0], rc[1], a));
        EXPECT_EQ(a, N64);
        EXPECT_EQ(g.GetMagnitude(rc[0], rc[1]), N64);
    }
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(buf[i], 0xCD);
        EXPECT_EQ(buf[25 + i], 0xCD);
    }
    // Catches a stray write that stayed inside the window, such as 77 landing in (1, 0), which the
    // guard bytes cannot show.
    for (int i = 16; i < 25; ++i) EXPECT_EQ(buf[i], 1);

    // Windows beyond every edge: clamped or refused, never outside the buffer.
    double a, b, c, d;
    g.GetMeanValue(-7, 9, -7, 9, N64, a, b, c, d);
    EXPECT_EQ(a, 1);
    g.GetValueNearestMean(-7, 9, -7, 9, N64, a, b, c, d);
    EXPECT_EQ(a, 1);
    uint64_t n = 0;
    double mn, mx, mean, sd;
    uint64_t hist[256];
    EXPECT_TRUE(XGrid::CalcStatistics(mn, mx, &g, n, mean, sd, hist, -7, 9, -7, 9, N64));
    EXPECT_EQ(n, 9u);
    // Rows 5..9 lie wholly below the three rows: the call succeeds with a count of 0, so callers
    // must look at n and not only at the result.
    EXPECT_TRUE(XGrid::CalcStatistics(mn, mx, &g, n, mean, sd, hist, 5, 9, 0, 2, N64));
    EXPECT_EQ(n, 0u);
    double ia = 0, ib, ic, id;
    EXPECT_FALSE(g.GetInterpolatedValue(2, -1.0, 0, ia, ib, ic, id));
    // Position 2.99 is in the last cell, and the neighbours a bicubic blend wants beyond it do not
    // exist; the result of 1 shows that no guard byte is mixed in.
    EXPECT_TRUE(g.GetInterpolatedValue(2, 2.99, 2.99, ia, ib, ic, id));
    EXPECT_NEAR(ia, 1, 1e-12);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(buf[i], 0xCD);
        EXPECT_EQ(buf[25 + i], 0xCD);
    }
}

TEST(XGrid, CalcStatisticsWindows)
{
    XGrid g(4, 10, SINT16);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 10; ++c) g.SetValue(r, c, r * 10 + c);
    // This cell becomes the no-data value, which leaves 39 of the 40 cells, with values 1 to 39.
    g.SetValue(0, 0, -999);
    struct Case {
        const char* label;
        int r0, r1, c0, c1;
        uint64_t count;
        double min, max;
    };
    // Inversion has to be judged on the window as given. Rows -9..-1 are in order but lie outside,
    // and clamping them at the low edge would give 0..-1, which looks inverted and would wrongly
    // select the whole grid instead of no cells.
    constexpr Case kCases[] = {
        {"inverted rows mean all rows", 1, 0, 0, 9, 39, 1, 39},
        {"columns beyond both edges", 0, 3, -5, 1000, 39, 1, 39},
        {"one row", 2, 2, 3, 4, 2, 23, 24},
        {"inverted columns mean all columns", 3, 3, 5, 4, 10, 30, 39},
        {"rows below the grid", -9, -1, 0, 9, 0, N64, N64},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        // Starting from 99 shows that n is really reset when no cell counts.
        uint64_t n = 99;
        double mn, mx, mean, sd;
        ASSERT_TRUE(XGrid::CalcStatistics(mn, mx, &g, n, mean, sd, nullptr, c.r0, c.r1, c.c0, c.c1, -999));
        EXPECT_EQ(n, c.count);
        EXPECT_EQ(mn, c.min);
        EXPECT_EQ(mx, c.max);
        if (n == 0) {
            EXPECT_EQ(mean, N64);
            EXPECT_EQ(sd, N64);
        }
    }
    uint64_t n;
    double mn, mx, mean, sd;
    ASSERT_TRUE(XGrid::CalcStatistics(mn, mx, &g, n, mean, sd, nullptr, 2, 2, 5, 5, -999));
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(mean, 25);
    EXPECT_EQ(sd, 0);  // one value: no spread

    EXPECT_FALSE(XGrid::CalcStatistics(mn, mx, nullptr, n, mean, sd, nullptr, 0, 0, 0, 0, 0));
    XGrid empty;
    EXPECT_FALSE(XGrid::CalcStatistics(mn, mx, &empty, n, mean, sd, nullptr, 0, 0, 0, 0, 0));
    XGrid u64(2, 2, UINT64);
    // UINT64 grids are refused although they hold valid cells, and the count still comes back as
    // 0.
    EXPECT_FALSE(XGrid::CalcStatistics(mn, mx, &u64, n, mean, sd, nullptr, 0, 1, 0, 1, 0));
    EXPECT_EQ(n, 0u);

    // A constant grid never gives a negative variance (no NaN deviation).
    XGrid flat(50, 50, REAL64);
    flat.Fill(0.1, N64, N64, N64);
    ASSERT_TRUE(XGrid::CalcStatistics(mn, mx, &flat, n, mean, sd, nullptr, 0, 49, 0, 49, N64));
    // True unless sd is NaN. 0.1 has no exact double, so sums over 2500 cells pick up rounding
    // errors, and a variance pushed slightly below zero would turn the square root into NaN.
    EXPECT_EQ(sd, sd);
    EXPECT_GE(sd, 0);
    EXPECT_LT(sd, 1e-7);
}

// The typed bulk paths of plain grids and the per-cell virtual paths of
// subclasses give identical bytes and values for every code.
TEST(XGrid, PlainAndSubclassPathsAgree)
{
    constexpr int kRows = 7, kCols = 9;
    // Runs over every type code the tests use as valid. The seed depends on the code alone, so a
    // failure can be repeated.
    for (int type = 1; type <= 33; ++type) {
        SCOPED_TRACE(Xfn::GetDataTypeName(type));
        XGrid plain(kRows, kCols, type);
        RandomBytes(plain, 1000 + type);
        // Three grids with the same cells: plain holds its own bytes, sub is a subclass with its
        // own bytes, and far is loaded through the inner grid it stores them in.
        ForwardingGrid sub;
        ASSERT_TRUE(sub.Alloc(kRows, kCols, type));
        sub.CopyData(plain.GetData());
        ElsewhereGrid far;
        ASSERT_TRUE(far.Alloc(kRows, kCols, type));
        far.Inner().CopyData(plain.GetData());

        // Runs one operation three times: plain into plain, subclass into subclass, and far into
        // plain. Return values and output bytes have to match, so both reading and writing through
        // a subclass are covered.
        auto check = [&](const char* what, auto op) {
            SCOPED_TRACE(what);
            XGrid a, b, c;
            ForwardingGrid fb;
            const bool ra = op(plain, a), rb = op(static_cast<XGrid&>(sub), fb), rc = op(static_cast<XGrid&>(far), c);
            EXPECT_EQ(ra, rb);
            EXPECT_EQ(ra, rc);
            EXPECT_EQ(Bytes(a), Bytes(fb));
            EXPECT_EQ(Bytes(a), Bytes(c));
        };
        check("GetSubset", [](XGrid& g, XGrid& d) { return g.GetSubset(&d, 1, 5, 2, 7); });
        check("FlipVert", [](XGrid& g, XGrid& d) { return g.FlipVert(&d); });
        check("FlipHorz", [](XGrid& g, XGrid& d) { return g.FlipHorz(&d); });
        check("ReduceByHalf", [](XGrid& g, XGrid& d) { return g.ReduceByHalf(&d); });

        // Fills and constant windows.
        const double kFills[][4] = {{0, N64, N64, N64}, {3.7, N64, N64, N64}, {-1e9, 250.5, N64, 7},
                                    {N64, N64, N64, N64}, {kNaN, 1, 2, 3}};
        for (const auto& f : kFills) {
            XGrid p(3, 4, type);
            ForwardingGrid s;
            s.Alloc(3, 4, type);
            p.Fill(f[0], f[1], f[2], f[3]);
            s.Fill(f[0], f[1], f[2], f[3]);
            EXPECT_EQ(Bytes(p), Bytes(s));
            // Swapping the channels puts the sentinel first in the first two rows: (0, N64, N64,
            // N64) becomes (N64, 0, N64, N64). The window is the block from (1, 1) to (2, 2), so
            // cells around it have to keep the fill.
            p.SetSubset(f[1], f[0], f[3], f[2], 1, 2, 1, 2);
            s.SetSubset(f[1], f[0], f[3], f[2], 1, 2, 1, 2);
            EXPECT_EQ(Bytes(p), Bytes(s));
        }

        // Copies between types, with a no-data value that occurs in the source.
        for (int dstType = 1; dstType <= 33; ++dstType) {
            XGrid p(kRows, kCols, dstType);
            RandomBytes(p, 77 + dstType);
            ForwardingGrid s;
            s.Alloc(kRows, kCols, dstType);
            s.CopyData(p.GetData());
            double nd = plain.GetAsREAL64(0, 0);
            ASSERT_TRUE(p.SetSubsetFromGrid(&plain, 1, 6, 0, 8, nd));
            ASSERT_TRUE(s.SetSubsetFromGrid(&sub, 1, 6, 0, 8, nd));
            EXPECT_EQ(Bytes(p), Bytes(s)) << "into " << Xfn::GetDataTypeName(dstType);
        }

        // Means, nearest means, sampling and statistics.
        const XGrid* grids[3] = {&plain, &sub, &far};
        double ref[4] = {};
        for (int k = 0; k < 3; ++k) {
            double v[4];
            grids[k]->GetMeanValue(-1, 4, 2, 20, N64, v[0], v[1], v[2], v[3]);
            // The plain grid comes first and its result becomes the reference for the two
            // subclasses.
            if (k == 0) std::copy(v, v + 4, ref);
            // Random bytes in the real types can decode to NaN, which EXPECT_EQ would not accept
            // even when both sides agree; SameDouble is used for these comparisons.
            for (int i = 0; i < 4; ++i) EXPECT_TRUE(SameDouble(v[i], ref[i])) << "mean " << k;
            double w[4];
            grids[k]->GetValueNearestMean(0, 6, 0, 8, plain.GetAsREAL64(1, 1), w[0], w[1], w[2], w[3]);
            double w0[4];
            plain.GetValueNearestMean(0, 6, 0, 8, plain.GetAsREAL64(1, 1), w0[0], w0[1], w0[2], w0[3]);
            for (int i = 0; i < 4; ++i) EXPECT_TRUE(SameDouble(w[i], w0[i])) << "nearest " << k;
        }
        // Covers a cell corner, the interior, the last cell with its repeated neighbours,
        // extrapolation above row 0 and a fraction in one direction only.
        const double kPos[][2] = {{0, 0}, {3.25, 4.75}, {6.9, 8.9}, {-0.5, 2.5}, {2.0, 0.1}};
        for (int method = 0; method <= 2; ++method) {
            for (const auto& pos : kPos) {
                // Both arrays start at zero because a refused call leaves its outputs alone; the
                // comparison then still reads defined values.
                double v0[4] = {}, v[4] = {};
                const bool ok0 = plain.GetInterpolatedValue(method, pos[0], pos[1], v0[0], v0[1], v0[2], v0[3]);
                for (int k = 1; k < 3; ++k) {
                    const bool ok = grids[k]->GetInterpolatedValue(method, pos[0], pos[1], v[0], v[1], v[2], v[3]);
                    EXPECT_EQ(ok, ok0);
                    for (int i = 0; i < 4; ++i) EXPECT_TRUE(SameDouble(v[i], v0[i])) << "method " << method;
                }
            }
        }
        uint64_t n0, n;
        double s0[4], s[4];
        uint64_t h0[256], h[256];
        const bool ok0 = XGrid::CalcStatistics(s0[0], s0[1], &plain, n0, s0[2], s0[3], h0, 1, 5, 1, 7, N64);
        for (int k = 1; k < 3; ++k) {
            const bool ok = XGrid::CalcStatistics(s[0], s[1], grids[k], n, s[2], s[3], h, 1, 5, 1, 7, N64);
            // The results are compared with each other and not with true, since CalcStatistics
            // refuses some codes, UINT64 among them.
            EXPECT_EQ(ok, ok0);
            EXPECT_EQ(n, n0);
            for (int i = 0; i < 4; ++i) EXPECT_TRUE(SameDouble(s[i], s0[i])) << "statistics " << k;
            EXPECT_EQ(0, std::memcmp(h, h0, sizeof(h)));
        }
    }
}

// Columns grow with x while rows grow as y falls: the right edge is 50 + 5 * 3 = 65 and the bottom
// 100 - 4 * 2 = 92. The conversions keep fractions, so y = 97 is row (100 - 97) / 2 = 1.5, and
// RowToY takes it back to 97.
TEST(XGrid, Georeference)
{
    XGrid g(4, 5, UINT08);
    g.SetOrigin(100, 50);
    g.SetCellSize(2, 3);
    double l, r, b, t;
    g.GetExtent(l, r, b, t);
    EXPECT_EQ(l, 50);
    EXPECT_EQ(r, 65);
    EXPECT_EQ(b, 92);
    EXPECT_EQ(t, 100);
    EXPECT_EQ(g.XToCol(56), 2);
    EXPECT_EQ(g.YToRow(97), 1.5);
    EXPECT_EQ(g.ColToX(2), 56);
    EXPECT_EQ(g.RowToY(1.5), 97);
}

// A row's first channels in one pass are the cells' own values, every code.
TEST(XGrid, RowValuesEqualTheCellsValues)
{
    for (int type = 1; type <= 33; ++type) {
        SCOPED_TRACE(type);
        XGrid g(3, 9, type);
        RandomBytes(g, uint32_t(type));
        std::vector<double> row(9, -1.0);
        // Asks for six cells from column 2 and writes them from the second element on, so the -1.0
        // on either side shows any write outside the six.
        ASSERT_TRUE(g.GetRowValues(1, 2, 6, row.data() + 1));
        EXPECT_EQ(row[0], -1.0);
        EXPECT_EQ(row[7], -1.0);
        for (int c = 0; c < 6; ++c) {
            double a;
            const bool ok = g.GetValue(1, 2 + c, a);
            EXPECT_TRUE(SameDouble(row[size_t(c) + 1], ok ? a : N64)) << c;
        }
    }
    XGrid g(2, 4, UINT16);
    double out[8];
    // A count of zero is accepted even when the start column equals the width. Two cells from
    // column 3 of 4 are refused, because the whole run has to fit.
    EXPECT_TRUE(g.GetRowValues(1, 4, 0, out));
    EXPECT_FALSE(g.GetRowValues(2, 0, 1, out));
    EXPECT_FALSE(g.GetRowValues(0, 3, 2, out));
    EXPECT_FALSE(g.GetRowValues(0, -1, 1, out));
    EXPECT_FALSE(g.GetRowValues(0, 0, 1, nullptr));
    uint8_t unknown[16] = {};
    XGrid odd(unknown, 1, 2, 40, false);
    // For an unknown code the row call succeeds and delivers sentinels, while GetValue on such a
    // cell returns false.
    ASSERT_TRUE(odd.GetRowValues(0, 0, 2, out));
    EXPECT_EQ(out[0], N64);
    EXPECT_EQ(out[1], N64);
}
