/*
 * Checks the arithmetic that turns a level, row and column into a byte offset, and the bookkeeping
 * of the records behind it. A record covers an inclusive range of rows and columns and lays its
 * tiles row by row from a start position. The set keeps the end of the laid out data, and a new
 * record goes either to a given start or after that end. Lookups then answer from the records,
 * with position 0 standing for an absent tile.
 */
#include "Source/QOVdfs/XKLILevelSet.h"

#include "Source/QOVdfs/XKLICodec.h"
#include "tests/Source/QOVdfs/KLITestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <sstream>

using namespace Veltrane::QOV;

TEST(XKLILevelSet, RecordPositionsAndAbsentTiles)
{
    IO::XKLILevelSet set(1.0, 18.0);
    // Rows 2 to 3 and columns 5 to 7 make 2 x 3 = 6 tiles. Tile (3, 6) has index (3 - 2) * 3 + (6
    // - 5) = 4, so it starts four storage sizes after 51200.
    ASSERT_TRUE(set.AddLevelAt(3, 2, 5, 3, 7, 256, 256, 1, 32768, 51200));
    struct Case {
        const char* label;
        int level, row, col;
        bool exists;
        int64_t position;
    };
    const Case cases[] = {
        {"first tile", 3, 2, 5, true, 51200},
        {"fifth tile (3, 6)", 3, 3, 6, true, 51200 + 4 * 32768},
        {"last tile, bounds inclusive", 3, 3, 7, true, 51200 + 5 * 32768},
        {"row above", 3, 4, 6, false, 0},
        {"column left", 3, 2, 4, false, 0},
        {"other level", 2, 2, 5, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(set.IsTileExist(c.level, c.row, c.col), c.exists);
        EXPECT_EQ(set.GetTilePosition(c.level, c.row, c.col), c.position);
    }
    EXPECT_EQ(set.GetStorageSize(3), 32768);
    // A level without a record gives -1 here, whereas an absent tile gives position 0.
    EXPECT_EQ(set.GetStorageSize(4), -1);
    EXPECT_EQ(set.m_nEnd, 51200 + 6 * 32768);
    EXPECT_EQ(set.m_nTotalSize, set.m_nEnd);
    // The tile size halves with each level: 18.0 / 2^3 = 2.25.
    EXPECT_DOUBLE_EQ(set.GetAt(0)->m_dTileSize, 2.25);
}

TEST(XKLILevelSet, StorageSizesOfTheDxtTypes)
{
    struct Case {
        int w, h, type, bytes;
    };
    // Sizes count whole 4 x 4 blocks, 8 bytes each for type 1 and 16 for types 2 and 4. So 3 x 3
    // still takes one block, and 5 x 2 takes two. Type 3 and a zero width give 0.
    const Case cases[] = {{256, 256, 1, 32768}, {256, 256, 4, 65536}, {256, 256, 2, 65536}, {3, 3, 1, 8},
                          {5, 2, 1, 16},       {5, 2, 4, 32},        {256, 256, 3, 0},     {0, 4, 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " type " << c.type);
        EXPECT_EQ(IO::XKLIGetStorageSize(c.w, c.h, c.type), c.bytes);
    }
}

TEST(XKLILevelSet, GlobalLevelsCoverTheGlobe)
{
    IO::XKLILevelSet set(1.0, 18.0);
    ASSERT_TRUE(set.AddGlobalLevelNext(0, 256, 256, 1, 32768));
    ASSERT_TRUE(set.AddGlobalLevelNext(3, 256, 256, 1, 32768));
    struct Case {
        int index, rowUR, colUR;
        int64_t start;
    };
    // At level 0 a tile spans 18 degrees, so the globe takes 180 / 18 = 10 rows and 360 / 18 = 20
    // columns, 200 tiles in all. Level 3 has eight times as many each way, 80 x 160 = 12800, and
    // starts right after those 200.
    const Case cases[] = {{0, 9, 19, 51200}, {1, 79, 159, 51200 + 200 * 32768}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        const IO::XKLILevelInfo* r = set.GetAt(c.index);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->m_nRowLL, 0);
        EXPECT_EQ(r->m_nColLL, 0);
        EXPECT_EQ(r->m_nRowUR, c.rowUR);
        EXPECT_EQ(r->m_nColUR, c.colUR);
        EXPECT_EQ(r->m_nStartPos, c.start);
    }
    EXPECT_EQ(set.m_nTotalSize, 51200 + (200 + 12800) * int64_t{32768});
    // A tile size of zero cannot divide the globe, so the level is refused.
    IO::XKLILevelSet none(1.0, 0.0);
    EXPECT_FALSE(none.AddGlobalLevelNext(0, 256, 256, 1, 32768));
}

TEST(XKLILevelSet, SecondRecordOfALevelKeepsItsOwnPlace)
{
    IO::XKLILevelSet set(1.0, 18.0);
    set.AddLevelAt(3, 2, 5, 3, 7, 256, 256, 1, 32768, 51200);
    // The two records share level 3 but not their ranges. Tile (11, 10) has index 1 * 2 + 0 = 2 in
    // the second one. FindLevel stops at the first record of the level, so finding a tile's own
    // record takes FindRecord.
    set.AddLevelAt(3, 10, 10, 11, 11, 256, 256, 1, 32768, 1000000);
    EXPECT_TRUE(set.IsTileExist(3, 11, 10));
    EXPECT_EQ(set.GetTilePosition(3, 11, 10), 1000000 + 2 * 32768);
    EXPECT_EQ(set.FindLevel(3), set.GetAt(0));
    EXPECT_EQ(set.FindRecord(3, 11, 10), set.GetAt(1));
}

TEST(XKLILevelSet, IndexIn64Bits)
{
    // 2^31 tiles and more: the index no longer fits 32 bits.
    IO::XKLILevelSet set(1.0, 18.0);
    set.AddLevelAt(20, 0, 0, 65535, 65535, 4, 4, 1, 8, 51200);
    EXPECT_EQ(set.GetTilePosition(20, 65535, 65535), 51200 + (int64_t{65536} * 65536 - 1) * 8);
    // The full int range gives 2^32 rows and as many columns; even the column count overflows 32
    // bits, and the last offset overflows 64.
    set.AddLevelAt(21, INT_MIN, INT_MIN, INT_MAX, INT_MAX, 4, 4, 1, 8, 51200);
    EXPECT_EQ(set.GetTilePosition(21, INT_MAX, INT_MAX), 0) << "offset beyond 63 bits is absent";
    EXPECT_EQ(set.m_nEnd, INT64_MAX) << "the end saturates";
    EXPECT_FALSE(set.AddLevelNext(0, 0, 0, 0, 0, 4, 4, 1, 8)) << "nothing follows a saturated end";
}

TEST(XKLILevelSet, CopiesRestartTheLayout)
{
    IO::XKLILevelSet set(2.0, 18.0);
    // Four tiles of 8 bytes move the source's end to 51232. The copy gets records of its own, but
    // its end is back at 51200.
    set.AddLevelNext(0, 0, 0, 1, 1, 4, 4, 1, 8);
    const IO::XKLILevelSet copy(set);
    EXPECT_EQ(copy.GetCount(), 1);
    EXPECT_NE(copy.GetAt(0), set.GetAt(0));
    EXPECT_EQ(copy.GetAt(0)->m_nStartPos, 51200);
    EXPECT_EQ(copy.m_nEnd, 51200);
    EXPECT_DOUBLE_EQ(copy.m_dFirstValue, 2.0);
}

TEST(XKLILevelSet, DumpLevelsWritesOneBlockPerRecord)
{
    IO::XKLILevelSet set(1.0, 18.0);
    set.AddLevelAt(3, 2, 5, 3, 7, 256, 256, 1, 32768, 51200);
    const std::string path = KLITest::TempFolder("dump") + "/levels.txt";
    ASSERT_TRUE(set.DumpLevels(path.c_str()));
    // Binary mode keeps the CR LF pairs as written, so the comparison covers the line endings too.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "___________________________\r\n Level:3   LLRow:2  LLCol:5  URRow:3  URCol:7\r\n"
                          " Tile Width:256  Height256 \r\n tile Storage Size:32768\r\n DxtType:1     StartPos: 51200\r\n");
    EXPECT_FALSE(set.DumpLevels("/nonexistent-folder/levels.txt"));
}
