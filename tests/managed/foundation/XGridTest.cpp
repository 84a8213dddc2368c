/*
 * Checks a raster grid wrapper that owns a native grid in m_pGrid and a scratch grid in
 * m_pGridTmp. Most tests start from a small ramp of known numbers, run one operation and compare
 * the cells as doubles. Refused operations must return false and leave the cells as they were. The
 * later tests cover ownership: copies get a native grid of their own, moves empty the source, and
 * disposal can be repeated.
 */
#include "managed/foundation/XGrid.h"

#include "rastergrid/XGrid.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

using namespace Veltrane::NQOV;

namespace {

// A 4 x 4 grid of 1..16, row by row.
XGrid Ramp(eDataType type = eDataType::SINT32)
{
    XGrid g(4, 4, type);
    // Row 1, column 2 holds 1 * 4 + 2 + 1 = 7, so a value tells which cell it came from.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) g.SetValue(r, c, r * 4 + c + 1);
    return g;
}

// Reads row by row as double, so one comparison serves grids of different data types.
std::vector<double> Cells(const XGrid& g)
{
    std::vector<double> v;
    for (int r = 0; r < g.GetRSize(); ++r)
        for (int c = 0; c < g.GetCSize(); ++c) v.push_back(g.GetAsReal64(r, c));
    return v;
}

}  // namespace

TEST(HostXGrid, Shift)
{
    struct Case {
        const char* label;
        int dx, dy;
        bool ok;
        std::vector<double> cells;
    };
    // Positive dx moves cells right and positive dy moves them down; vacated cells become 0. With
    // -3, -3 only the 16 from row 3, column 3 stays inside, landing at row 0, column 0. An offset
    // as large as the grid is refused, and so is INT32_MIN, whose magnitude does not fit in an
    // int.
    const Case cases[] = {
        {"right by one", 1, 0, true, {0, 1, 2, 3, 0, 5, 6, 7, 0, 9, 10, 11, 0, 13, 14, 15}},
        {"left by one", -1, 0, true, {2, 3, 4, 0, 6, 7, 8, 0, 10, 11, 12, 0, 14, 15, 16, 0}},
        {"down by two", 0, 2, true, {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"up-left", -3, -3, true, {16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"none", 0, 0, true, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
        {"as wide as the grid", 4, 0, false, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
        {"extreme offset", INT32_MIN, 0, false, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        XGrid g = Ramp();
        EXPECT_EQ(g.Shift(c.dx, c.dy), c.ok);
        EXPECT_EQ(Cells(g), c.cells);
        EXPECT_NE(g.m_pGridTmp, nullptr) << "the scratch grid is made on first use";
    }
}

TEST(HostXGrid, CellAccessAndBounds)
{
    XGrid g = Ramp();
    EXPECT_EQ(g.GetAsReal64(1, 2), 7.0);
    EXPECT_EQ(g.GetAsReal32(3, 3), 16.0f);
    double a = -1;
    EXPECT_FALSE(g.GetValue(4, 0, a));
    EXPECT_FALSE(g.GetValue(0, -1, a));
    EXPECT_EQ(a, -1.0) << "outputs untouched on failure";
    // Reads that return the value directly have no failure flag, so a huge number marks a cell
    // outside the grid: 1.7e308 for double and 3.4e38 for float.
    EXPECT_EQ(g.GetAsReal64(-1, 0), 1.7e308);
    EXPECT_EQ(g.GetAsReal32(0, 4), 3.4e38f);
    g.SetValue(4, 4, 99);     // outside: nothing written
    g.SetValue(-1, 0, 99);
    g.SetFromReal64(0, 100, 99);
    EXPECT_EQ(Cells(g), Cells(Ramp()));
    EXPECT_EQ(XGrid().GetAsReal64(0, 0), 1.7e308) << "no buffer";
}

TEST(HostXGrid, FillChannelsAndTypes)
{
    XGrid rgb(2, 3, eDataType::RGB);
    rgb.FillValue(7);
    double r = 0, gr = 0, b = 0;
    for (int row = 0; row < 2; ++row)
        for (int col = 0; col < 3; ++col) {
            ASSERT_TRUE(rgb.GetValue(row, col, r, gr, b));
            EXPECT_EQ(r, 7.0);
            EXPECT_EQ(gr, 7.0);
            EXPECT_EQ(b, 7.0);
        }
    rgb.SetValue(1, 1, 1, 2);  // the third channel repeats the second
    ASSERT_TRUE(rgb.GetValue(1, 1, r, gr, b));
    EXPECT_EQ(b, 2.0);
    // Size of one cell in bytes: three channels of one byte each.
    EXPECT_EQ(rgb.GetDataSize(), 3);
    EXPECT_EQ(rgb.GetDataType(), eDataType::RGB);
    rgb.Zerorize();
    EXPECT_EQ(rgb.GetAsReal64(0, 0), 0.0);
}

TEST(HostXGrid, CopySubsetChecksTheBytes)
{
    XGrid g(3, 3, eDataType::UINT16);
    g.Zerorize();
    // Two leading bytes to skip, then four 16-bit values: 10 bytes in total.
    std::vector<uint8_t> bytes(2 + 4 * 2);
    const uint16_t values[4] = {10, 20, 30, 40};
    std::memcpy(bytes.data() + 2, values, sizeof values);
    // Offset 2, rows 1 to 2 and columns 1 to 2, both ends included, so the four values fill the
    // lower right corner.
    EXPECT_TRUE(g.CopySubset(bytes, 2, 1, 2, 1, 2, eDataType::UINT16));
    EXPECT_EQ(Cells(g), (std::vector<double>{0, 0, 0, 0, 10, 20, 0, 30, 40}));

    struct Case {
        const char* label;
        int offset, r1, r2, c1, c2;
    };
    // Each case breaks one condition. In the first, offset 3 plus the 8 bytes of a 2 x 2 window
    // needs 11 bytes where only 10 exist.
    const Case bad[] = {
        {"one byte short", 3, 1, 2, 1, 2},
        {"offset past the end", 100, 0, 0, 0, 0},
        {"negative offset", -2, 0, 0, 0, 0},
        {"window outside", 0, 2, 3, 0, 0},
        {"inverted window", 0, 1, 0, 0, 0},
    };
    for (const Case& c : bad) {
        SCOPED_TRACE(c.label);
        EXPECT_FALSE(g.CopySubset(bytes, c.offset, c.r1, c.r2, c.c1, c.c2, eDataType::UINT16));
        EXPECT_EQ(Cells(g), (std::vector<double>{0, 0, 0, 0, 10, 20, 0, 30, 40}));
    }
    EXPECT_FALSE(g.CopySubset({}, 0, 0, 0, 0, 0, eDataType::UINT08));
}

TEST(HostXGrid, SubsetsAndFlips)
{
    const XGrid g = Ramp();
    XGrid part;
    ASSERT_TRUE(g.Subset(part, 1, 2, 2, 3));
    // Rows 1 to 2 and columns 2 to 3 of the ramp.
    EXPECT_EQ(Cells(part), (std::vector<double>{7, 8, 11, 12}));
    // Row 4 is one past the last row, as the limits are inclusive.
    EXPECT_FALSE(g.Subset(part, 0, 4, 0, 0));
    XGrid row, col, flipped;
    ASSERT_TRUE(g.GetRowVector(row, 2));
    EXPECT_EQ(Cells(row), (std::vector<double>{9, 10, 11, 12}));
    ASSERT_TRUE(g.GetColVector(col, 0));
    EXPECT_EQ(Cells(col), (std::vector<double>{1, 5, 9, 13}));
    ASSERT_TRUE(g.FlipVert(flipped));
    // The rows are reversed, so the 13 that began the last row comes first.
    EXPECT_EQ(flipped.GetAsReal64(0, 0), 13.0);
    ASSERT_TRUE(g.FlipHorz(flipped));
    // The source is g again, not the earlier flip: the end of its first row, 4, moves to the
    // front.
    EXPECT_EQ(flipped.GetAsReal64(0, 0), 4.0);
}

TEST(HostXGrid, CopiesMovesAndDisposal)
{
    XGrid g = Ramp();
    g.m_pGrid->SetOrigin(100.0, 50.0);
    XGrid copy(g);
    // Different native grids, so writing 55 to the copy below leaves the 1 in g.
    EXPECT_NE(copy.m_pGrid, g.m_pGrid);
    EXPECT_EQ(Cells(copy), Cells(g));
    EXPECT_EQ(copy.m_pGrid->GetTop(), 100.0) << "the georeference is copied";
    copy.SetValue(0, 0, 55);
    EXPECT_EQ(g.GetAsReal64(0, 0), 1.0);

    XGrid fromNative(g.m_pGrid);
    EXPECT_EQ(Cells(fromNative), Cells(g));

    XGrid moved(std::move(copy));
    // The move hands over the native grid and leaves null behind, so it has a single owner.
    EXPECT_EQ(copy.m_pGrid, nullptr);
    EXPECT_EQ(moved.GetAsReal64(0, 0), 55.0);

    moved.Dispose();
    EXPECT_EQ(moved.m_pGrid, nullptr);
    moved.Dispose();
    EXPECT_FALSE(moved.IsValid());
    // Alloc does not revive a disposed grid; the assignment further down does.
    EXPECT_FALSE(moved.Alloc(2, 2, eDataType::UINT08));
    EXPECT_EQ(moved.GetRSize(), 0);
    EXPECT_FALSE(moved.Shift(1, 0));
    moved = g;  // a disposed grid takes a copy again
    EXPECT_EQ(Cells(moved), Cells(g));
}

TEST(HostXGrid, AllocReformFree)
{
    XGrid g;
    EXPECT_FALSE(g.IsValid());
    EXPECT_TRUE(g.Alloc(2, 6, eDataType::REAL32));
    EXPECT_TRUE(g.IsValid());
    EXPECT_EQ(g.GetDataSize(), 4);
    // Reform keeps the cell count: 2 x 6 and 3 x 4 are both 12, while 4 x 4 would need 16.
    EXPECT_TRUE(g.Reform(3, 4));
    EXPECT_EQ(g.GetRSize(), 3);
    EXPECT_FALSE(g.Reform(4, 4));
    EXPECT_TRUE(g.AllocExact(1, 1, eDataType::REAL64));
    // A grid without rows is refused.
    EXPECT_FALSE(g.Alloc(0, 1, eDataType::REAL64));
    g.Free();
    EXPECT_FALSE(g.IsValid());
    g.Init();
    EXPECT_EQ(g.GetCSize(), 0);
}
