/*
 * Tests a grid whose cells live in a mapped temporary file instead of a memory buffer. The fixture
 * points the process-wide temporary path at a scratch folder, so a test can find the file, read
 * its bytes behind the grid's back and see when it disappears. Many checks use an in-memory grid
 * as the reference: both grids get the same cells, run the same operation and must agree. The rest
 * cover the file's life through allocation, sharing and release, cells outside the shape or the
 * file, and files larger than 2 GiB.
 */
#include "rastergrid/XGridFile.h"

#include "GridTestSupport.h"
#include "foundation/XGlobal.h"
#include "foundation/XMMFile.h"
#include "tests/support/TestTemp.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace Veltrane::QOV;
using GridTest::SameDouble;

namespace fs = std::filesystem;

namespace {

// Marks a missing channel, and is what a refused read leaves in the channels checked here.
constexpr double N64 = NAN_REAL64;

// The mapped temporary files go to a scratch folder per test; every test ends
// with none of them left behind.
class XGridFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The test's own name goes into the folder name, so the temporary files of two tests are
        // not counted together.
        m_root = QovTest::FreshFolder(std::string("xgridfile-") +
                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        tagQOVGlobal* pRecord = Xfn::GetGlobal();
        // A failure here leaves SetUp and skips the test body, but TearDown still runs, which is
        // why it checks the record again.
        ASSERT_NE(pRecord, nullptr) << "the registry library beside the test program gives the process record";
        // Copied into a string of the fixture before the path is replaced, so that TearDown can
        // put the old value back.
        m_strSavedTemp = pRecord->m_strTempPath.c_str();
        Xfn::SetTemporaryPath(m_root.c_str());
    }
    void TearDown() override
    {
        if (Xfn::GetGlobal() != nullptr) Xfn::SetTemporaryPath(m_strSavedTemp.c_str());
        // Grids local to the test body are destroyed by now, so a file still present was not
        // released by its owner. The search uses m_root, so restoring the path first does not
        // affect it.
        EXPECT_TRUE(TempFiles().empty()) << "a mapped temporary file was left behind";
        std::error_code ec;
        // The error_code form keeps a failed clean-up from throwing out of TearDown.
        fs::remove_all(m_root, ec);
    }

    // The mapped temporary files now in the scratch folder.
    std::vector<fs::path> TempFiles() const
    {
        std::vector<fs::path> out;
        std::error_code ec;
        // rfind with position 0 is a "starts with" test, so other files such as "plain" are not
        // counted. A folder that cannot be opened gives an empty list.
        for (const auto& e : fs::directory_iterator(m_root, ec))
            if (e.path().filename().string().rfind("XMMFileTemp", 0) == 0) out.push_back(e.path());
        return out;
    }
    // The one temporary file there; empty when there is not exactly one.
    fs::path OnlyTempFile() const
    {
        const std::vector<fs::path> files = TempFiles();
        // With two files the result is empty rather than the first one, so a leftover file makes
        // the caller's check fail.
        return files.size() == 1 ? files[0] : fs::path();
    }

    fs::path m_root;
    std::string m_strSavedTemp;
};

// Bytes of a file as they are on disk (the mapping is shared, so the page
// cache shows what the grid wrote).
std::vector<uint8_t> FileBytes(const fs::path& path, uint64_t offset, size_t count)
{
    std::vector<uint8_t> out(count);
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(count));
    // Cut to the bytes really read: a range past the end, or a file that does not open, gives a
    // shorter vector and fails the comparison instead of passing on zeros.
    out.resize(static_cast<size_t>(in.gcount()));
    return out;
}

// Four channels of a cell, compared as numbers (NaN equal to NaN).
struct tagCell {
    // The return value of GetValue; the channels are kept even when it is false, so tests can
    // check what a refused read leaves in them.
    bool ok;
    double v[4];
};
tagCell Read(const XGrid& g, int r, int c)
{
    // Starts at zero, so an N64 found after a refused read must have been written by GetValue.
    tagCell out{};
    out.ok = g.GetValue(r, c, out.v[0], out.v[1], out.v[2], out.v[3]);
    return out;
}
void ExpectSameCells(const XGrid& expected, const XGrid& actual)
{
    // The ASSERT macros return from this helper only, and the calling test goes on. The sizes come
    // first because the loops take theirs from the expected grid.
    ASSERT_EQ(expected.GetRSize(), actual.GetRSize());
    ASSERT_EQ(expected.GetCSize(), actual.GetCSize());
    ASSERT_EQ(expected.GetDataType(), actual.GetDataType());
    for (int r = 0; r < expected.GetRSize(); ++r) {
        for (int c = 0; c < expected.GetCSize(); ++c) {
            const tagCell e = Read(expected, r, c), a = Read(actual, r, c);
            ASSERT_EQ(e.ok, a.ok) << "cell " << r << "," << c;
            for (int i = 0; i < 4; ++i)
                ASSERT_TRUE(SameDouble(e.v[i], a.v[i])) << "cell " << r << "," << c << " channel " << i << ": "
                                                        << e.v[i] << " vs " << a.v[i];
        }
    }
}
void ExpectSameGeoref(const XGrid& expected, const XGrid& actual)
{
    EXPECT_EQ(expected.GetTop(), actual.GetTop());
    EXPECT_EQ(expected.GetLeft(), actual.GetLeft());
    EXPECT_EQ(expected.GetRowStep(), actual.GetRowStep());
    EXPECT_EQ(expected.GetColStep(), actual.GetColStep());
}

// Writes the same pseudo-random cells into both grids (values beyond every
// type's range among them, and missing channels to be filled forward).
void WriteSameCells(XGrid& a, XGrid& b, uint32_t seed)
{
    // The fixed seed repeats the same sequence on each run. The loops use the size of a, so b must
    // have the same shape.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> wide(-70000.0, 70000.0);
    std::uniform_real_distribution<double> narrow(-20.0, 300.0);
    for (int r = 0; r < a.GetRSize(); ++r) {
        for (int c = 0; c < a.GetCSize(); ++c) {
            double v[4];
            for (double& x : v) {
                // Of eight picks, 0 gives a missing channel, 1 and 2 a wide value and 3 to 7 a
                // narrow one. The narrow range still crosses both ends of a byte.
                const unsigned pick = rng() % 8;
                x = pick == 0 ? N64 : (pick < 3 ? wide(rng) : narrow(rng));
            }
            // The first channel has no earlier one to be filled from, so it must hold a number.
            if (v[0] == N64) v[0] = 1.25;
            a.SetValue(r, c, v[0], v[1], v[2], v[3]);
            b.SetValue(r, c, v[0], v[1], v[2], v[3]);
        }
    }
}

}  // namespace

TEST_F(XGridFileTest, EmptyGridHasNoFileAndNoCells)
{
    XGridFile g;
    EXPECT_FALSE(g.IsValid());
    EXPECT_EQ(g.GetFile(), nullptr);
    EXPECT_EQ(g.GetData(), nullptr);
    EXPECT_EQ(g.GetRSize(), 0);
    EXPECT_EQ(g.GetDataType(), 0);
    const tagCell cell = Read(g, 0, 0);
    EXPECT_FALSE(cell.ok);
    for (double x : cell.v) EXPECT_EQ(x, N64);
    g.SetValue(0, 0, 1, 2, 3, 4);  // nothing to write into
    EXPECT_TRUE(TempFiles().empty());
}

TEST_F(XGridFileTest, AllocMakesATemporaryFileOfExactlyTheCellBytes)
{
    XGridFile g;
    // Set before Alloc so that the zeros checked below prove a reset and not just the initial
    // state.
    g.SetOrigin(10, 20);
    ASSERT_TRUE(g.Alloc(3, 4, REAL64));
    EXPECT_TRUE(g.IsValid());
    EXPECT_EQ(g.GetData(), nullptr);
    EXPECT_EQ(g.GetAllocSize(), 0);
    EXPECT_EQ(g.GetRSize(), 3);
    EXPECT_EQ(g.GetCSize(), 4);
    EXPECT_EQ(g.GetDataType(), REAL64);
    EXPECT_EQ(g.GetTop(), 0);  // georeference reset
    EXPECT_EQ(g.GetLeft(), 0);
    ASSERT_NE(g.GetFile(), nullptr);
    // 3 rows * 4 columns * 8 bytes.
    EXPECT_EQ(g.GetFile()->GetLength(), 96u);

    const fs::path file = OnlyTempFile();
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(file.parent_path(), m_root);
    EXPECT_EQ(file.extension(), ".tmp");
    // Only a lower bound: the file on disk may be longer than the length the grid reports.
    EXPECT_GE(fs::file_size(file), 96u);

    // A fresh file reads as zeros.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(g.GetAsREAL64(r, c), 0.0);

    g.Free();
    EXPECT_FALSE(g.IsValid());
    EXPECT_EQ(g.GetFile(), nullptr);
    EXPECT_EQ(g.GetRSize(), 0);
    EXPECT_EQ(g.GetDataType(), 0);
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(XGridFileTest, CellsLieRowMajorInTheFile)
{
    XGridFile g;
    ASSERT_TRUE(g.Alloc(3, 5, UINT16));
    // The values differ from cell to cell and go up to 2029, so both bytes of a cell matter.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 5; ++c) g.SetValue(r, c, r * 1000 + c * 7 + 1);
    const fs::path file = OnlyTempFile();
    const std::vector<uint8_t> bytes = FileBytes(file, 0, 30);
    ASSERT_EQ(bytes.size(), 30u);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 5; ++c) {
            // Cell (2,4) starts at (2 * 5 + 4) * 2 = 28 and holds 2029, stored low byte first as
            // 237 and 7.
            const size_t at = (static_cast<size_t>(r) * 5 + c) * 2;
            EXPECT_EQ(bytes[at] | (bytes[at + 1] << 8), r * 1000 + c * 7 + 1) << r << "," << c;
        }
    }
}

// Arguments must be checked before the old file is released; otherwise a refused call would
// already have lost the cells.
TEST_F(XGridFileTest, RefusedAllocLeavesTheGridAndItsFileAlone)
{
    struct Case {
        const char* label;
        int rows, cols, type;
    };
    // Two sizes of -10 multiply to a plausible 100, so each sign has to be checked. In the last
    // case about 2^62 cells of 16 bytes need some 2^66 bytes, which would wrap around in 64 bits.
    const Case kCases[] = {
        {"no rows", 0, 10, UINT08},
        {"no columns", 10, 0, UINT08},
        {"negative rows", -10, 10, UINT08},
        {"two negative sizes (positive product)", -10, -10, UINT08},
        {"type 0", 10, 10, 0},
        {"unknown type", 10, 10, 34},
        {"negative type", 10, 10, -1},
        {"byte count beyond 64 bits", INT_MAX, INT_MAX, REAL64C},
    };
    XGridFile g;
    ASSERT_TRUE(g.Alloc(2, 3, SINT16));
    g.SetOrigin(5, 6);
    g.SetValue(1, 2, -1234);
    // The pointer shows that the file object is kept, the path that the file on disk is the same
    // one.
    const XMMFile* pFile = g.GetFile();
    const fs::path file = OnlyTempFile();
    ASSERT_FALSE(file.empty());
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        EXPECT_FALSE(g.Alloc(c.rows, c.cols, c.type));
        EXPECT_EQ(g.GetFile(), pFile);
        EXPECT_EQ(OnlyTempFile(), file);
        EXPECT_EQ(g.GetRSize(), 2);
        EXPECT_EQ(g.GetCSize(), 3);
        EXPECT_EQ(g.GetDataType(), SINT16);
        EXPECT_EQ(g.GetTop(), 5);
        EXPECT_EQ(g.GetAsREAL64(1, 2), -1234);
    }
}

TEST_F(XGridFileTest, NewAllocDiscardsThePreviousFile)
{
    XGridFile g;
    ASSERT_TRUE(g.Alloc(4, 4, UINT08));
    g.SetValue(0, 0, 99);
    const fs::path first = OnlyTempFile();
    ASSERT_FALSE(first.empty());
    ASSERT_TRUE(g.Alloc(2, 2, UINT08));  // smaller: still a new file
    EXPECT_FALSE(fs::exists(first));
    const fs::path second = OnlyTempFile();
    ASSERT_FALSE(second.empty());
    EXPECT_NE(second, first);
    EXPECT_EQ(g.GetFile()->GetLength(), 4u);
    EXPECT_EQ(g.GetAsREAL64(0, 0), 0);  // content not kept
}

// Unlike refused arguments, a failure to create the file comes after the old one is released, so
// the grid ends empty and does not return to its former state.
TEST_F(XGridFileTest, AllocWithoutATemporaryFolderFailsEmpty)
{
    XGridFile g;
    ASSERT_TRUE(g.Alloc(2, 2, UINT08));
    const fs::path file = OnlyTempFile();
    // A folder below a plain file can be neither created nor written.
    std::ofstream(m_root / "plain") << "x";
    // Changed only after the first Alloc has made its file in the usual folder. TearDown restores
    // the path saved by SetUp.
    Xfn::SetTemporaryPath((m_root / "plain" / "sub").c_str());
    EXPECT_FALSE(g.Alloc(3, 3, UINT08));
    EXPECT_FALSE(g.IsValid());
    EXPECT_EQ(g.GetRSize(), 0);
    EXPECT_EQ(g.GetDataType(), 0);
    EXPECT_FALSE(fs::exists(file));  // the old file went with the Free before
    EXPECT_FALSE(Read(g, 0, 0).ok);
    // Writing to the emptied grid and freeing it again must both be harmless.
    g.SetValue(0, 0, 1);
    g.Free();
    EXPECT_EQ(g.GetFile(), nullptr);
}

TEST_F(XGridFileTest, CellsReadBackAsTheirTypeStoresThem)
{
    struct Case {
        const char* label;
        int type;
        double in[4];
        double out[4];
    };
    // RGB565 keeps the top 5, 6 and 5 bits: 255 becomes 31 << 3 = 248 in red and blue and 63 << 2
    // = 252 in green. Filling forward hands on the last known channel, so RGBA 10, 20 reads back
    // as 10, 20, 20, 20, while a type with fewer channels reports N64 for the rest.
    const Case kCases[] = {
        {"REAL64 with missing channels", REAL64, {5.5, N64, N64, N64}, {5.5, N64, N64, N64}},
        {"RGB565 white", RGB565, {255, 255, 255, N64}, {248, 252, 248, N64}},
        {"UINT08 limited", UINT08, {300, N64, N64, N64}, {255, N64, N64, N64}},
        {"SINT16 limited", SINT16, {-40000, N64, N64, N64}, {-32768, N64, N64, N64}},
        {"SINT32 truncated toward zero", SINT32, {-7.9, N64, N64, N64}, {-7, N64, N64, N64}},
        {"REAL64C imaginary filled forward", REAL64C, {1.5, N64, N64, N64}, {1.5, 1.5, N64, N64}},
        {"RGBA filled forward", RGBA, {10, 20, N64, N64}, {10, 20, 20, 20}},
        {"REAL32 narrowed", REAL32, {0.1, N64, N64, N64}, {static_cast<double>(0.1f), N64, N64, N64}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        XGridFile g;
        ASSERT_TRUE(g.Alloc(3, 3, c.type));
        g.SetValue(2, 1, c.in[0], c.in[1], c.in[2], c.in[3]);
        const tagCell cell = Read(g, 2, 1);
        EXPECT_TRUE(cell.ok);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(cell.v[i], c.out[i]) << "channel " << i;
        // Cell (2,2) directly follows the written one, so a store wider than the type would show
        // here.
        EXPECT_EQ(g.GetAsREAL64(2, 2), 0);  // the neighbour is untouched
    }
}

TEST_F(XGridFileTest, EveryTypeAgreesWithAnInMemoryGrid)
{
    // Starts at 1 because type 0 has no size and Alloc refuses it.
    for (int type = 1; type <= XDATATYPE_LAST; ++type) {
        SCOPED_TRACE(Xfn::GetDataTypeName(type));
        XGrid mem(7, 9, type);
        XGridFile file;
        ASSERT_TRUE(file.Alloc(7, 9, type));
        WriteSameCells(mem, file, 1000 + type);
        ExpectSameCells(mem, file);
    }
}

TEST_F(XGridFileTest, CellsAcrossAViewBoundary)
{
    // 65536 is not a multiple of 3: cell 21845 of an RGB row spans bytes
    // 65535..65537, across two views of the file.
    constexpr int kCols = 30000;
    XGridFile g;
    ASSERT_TRUE(g.Alloc(2, kCols, RGB));
    // Values modulo 251 fit a byte, and neighbouring channels differ, so a swapped or shifted byte
    // is noticed.
    for (int c = 21840; c <= 21850; ++c) g.SetValue(0, c, c % 251, (c + 1) % 251, (c + 2) % 251, N64);
    g.SetValue(1, kCols - 1, 1, 2, 3, N64);  // the file's last bytes
    g.SetValue(0, 0, 4, 5, 6, N64);          // back to the first view
    for (int c = 21840; c <= 21850; ++c) {
        SCOPED_TRACE(c);
        const tagCell cell = Read(g, 0, c);
        EXPECT_TRUE(cell.ok);
        EXPECT_EQ(cell.v[0], c % 251);
        EXPECT_EQ(cell.v[1], (c + 1) % 251);
        EXPECT_EQ(cell.v[2], (c + 2) % 251);
    }
    const std::vector<uint8_t> span = FileBytes(OnlyTempFile(), 65535, 3);
    // The three channels are 8, 9 and 10: the 8 is the last byte of the first view, the other two
    // open the second.
    EXPECT_EQ(span, (std::vector<uint8_t>{21845 % 251, 21846 % 251, 21847 % 251}));
    const tagCell last = Read(g, 1, kCols - 1);
    EXPECT_EQ(last.v[2], 3);
    EXPECT_EQ(Read(g, 0, 0).v[0], 4);
}

TEST_F(XGridFileTest, CellsOutsideTheGridAreRefused)
{
    XGridFile g;
    ASSERT_TRUE(g.Alloc(2, 3, UINT08));
    g.Fill(7, N64, N64, N64);
    // Row and column need separate checks: (0,3) in this 2 x 3 grid would compute to element 3,
    // which is the valid cell (1,0). (2,0) would be element 6, the first past the end.
    const int kOutside[][2] = {{-1, 0}, {0, -1}, {2, 0}, {0, 3}, {INT_MAX, INT_MAX}, {INT_MIN, 0}};
    for (const auto& rc : kOutside) {
        SCOPED_TRACE(std::to_string(rc[0]) + "," + std::to_string(rc[1]));
        const tagCell cell = Read(g, rc[0], rc[1]);
        EXPECT_FALSE(cell.ok);
        EXPECT_EQ(cell.v[0], N64);
        // A write that got through would leave a 1 among the sevens checked below.
        g.SetValue(rc[0], rc[1], 1);
    }
    EXPECT_EQ(g.GetFile()->GetLength(), 6u);  // nothing grew the file
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(g.GetAsREAL64(r, c), 7);
}

TEST_F(XGridFileTest, FiftyThousandSquaredIsASparseFileBeyondTwoGiB)
{
    constexpr int kSide = 50000;
    // One byte per cell, so the cell count as well as the byte offset exceeds INT32_MAX
    // (2,147,483,647).
    constexpr uint64_t kBytes = 2500000000ull;  // more than 2^31 and 2^32 / 2
    XGridFile g;
    ASSERT_TRUE(g.Alloc(kSide, kSide, UINT08));
    EXPECT_TRUE(g.IsValid());
    EXPECT_EQ(g.GetData(), nullptr);
    ASSERT_EQ(g.GetFile()->GetLength(), kBytes);

    g.SetValue(0, 0, 7);
    g.SetValue(kSide / 2, kSide / 2 + 3, 77);
    g.SetValue(kSide - 1, kSide - 2, 198);
    g.SetValue(kSide - 1, kSide - 1, 199);
    EXPECT_EQ(g.GetAsREAL64(0, 0), 7);
    EXPECT_EQ(g.GetAsREAL64(kSide / 2, kSide / 2 + 3), 77);
    EXPECT_EQ(g.GetAsREAL64(kSide - 1, kSide - 1), 199);
    EXPECT_EQ(g.GetAsREAL64(kSide - 1, kSide - 3), 0);

    // The last cell lies at offset 2,499,999,999.
    const fs::path file = OnlyTempFile();
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(FileBytes(file, 2499999998ull, 2), (std::vector<uint8_t>{198, 199}));
    // Offset of the middle cell: 25000 * 50000 + 25003 = 1,250,025,003. An offset computed in 32
    // bits would already go wrong for the last row.
    EXPECT_EQ(FileBytes(file, 1250025003ull, 1), (std::vector<uint8_t>{77}));

    // Sparse: far less disk in use than the file's length.
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_GE(static_cast<uint64_t>(st.st_size), kBytes);
    // st_blocks counts units of 512 bytes. Few pages were touched, so 64 MiB is a generous limit;
    // it relies on a file system that supports sparse files.
    EXPECT_LT(static_cast<uint64_t>(st.st_blocks) * 512u, 64ull << 20);

    // Grid operations reach the far cells of more than INT32_MAX of them.
    double a, b, c, d;
    // The window ends one past the last row and column and is clipped to the 2 x 2 corner. Its two
    // unwritten zeros count as cells, so the mean is 397 / 4 = 99.25.
    g.GetMeanValue(kSide - 2, kSide, kSide - 2, kSide, N64, a, b, c, d);
    EXPECT_DOUBLE_EQ(a, (198.0 + 199.0) / 4);
    XGrid corner;
    // One row and columns 49997 to 49999, so the written cells land in columns 1 and 2 of the
    // result.
    ASSERT_TRUE(g.GetSubset(&corner, kSide - 1, kSide - 1, kSide - 3, kSide - 1));
    EXPECT_EQ(corner.GetAsREAL64(0, 1), 198);
    EXPECT_EQ(corner.GetAsREAL64(0, 2), 199);

    g.Free();
    EXPECT_FALSE(fs::exists(file));
}

// Nothing here is compared with fixed numbers: the in-memory grid is the reference, and both grids
// must receive the same calls in the same order.
TEST_F(XGridFileTest, GridOperationsAgreeWithAnInMemoryGrid)
{
    const int kTypes[] = {UINT08, SINT16, UINT32, REAL32, REAL64, SINT16C, REAL64C, RGB, ARGB, RGB565};
    for (int type : kTypes) {
        SCOPED_TRACE(Xfn::GetDataTypeName(type));
        constexpr int kRows = 37, kCols = 53;
        XGrid mem(kRows, kCols, type);
        XGridFile file;
        ASSERT_TRUE(file.Alloc(kRows, kCols, type));
        WriteSameCells(mem, file, static_cast<uint32_t>(type));
        mem.SetOrigin(100, 50);
        mem.SetCellSize(2, 3);
        file.SetOrigin(100, 50);
        file.SetCellSize(2, 3);

        // Bounds are inclusive at both ends.
        struct Window {
            int r0, r1, c0, c1;
        };
        // In order: the whole grid, a part touching the right edge, one hanging over the bottom
        // right, one over the top left, one wholly below the grid, and one with its rows reversed.
        const Window kWindows[] = {{0, kRows - 1, 0, kCols - 1}, {3, 9, 40, 52}, {30, 40, 50, 60},
                                   {-4, 2, -4, 2},         {50, 60, 0, 5},   {5, 4, 0, 3}};
        for (const Window& w : kWindows) {
            SCOPED_TRACE(std::to_string(w.r0) + ".." + std::to_string(w.r1) + " x " + std::to_string(w.c0) +
                         ".." + std::to_string(w.c1));
            double e[4], f[4];
            mem.GetMeanValue(w.r0, w.r1, w.c0, w.c1, 0, e[0], e[1], e[2], e[3]);
            file.GetMeanValue(w.r0, w.r1, w.c0, w.c1, 0, f[0], f[1], f[2], f[3]);
            for (int i = 0; i < 4; ++i) EXPECT_TRUE(SameDouble(e[i], f[i])) << "mean " << i;
            mem.GetValueNearestMean(w.r0, w.r1, w.c0, w.c1, 0, e[0], e[1], e[2], e[3]);
            file.GetValueNearestMean(w.r0, w.r1, w.c0, w.c1, 0, f[0], f[1], f[2], f[3]);
            for (int i = 0; i < 4; ++i) EXPECT_TRUE(SameDouble(e[i], f[i])) << "nearest mean " << i;

            XGrid subMem, subFile;
            const bool okMem = mem.GetSubset(&subMem, w.r0, w.r1, w.c0, w.c1);
            // Both grids must also agree on refusing a window; cells are compared only after a
            // success.
            EXPECT_EQ(file.GetSubset(&subFile, w.r0, w.r1, w.c0, w.c1), okMem);
            if (okMem) {
                ExpectSameCells(subMem, subFile);
                ExpectSameGeoref(subMem, subFile);
            }

            // Left uninitialised, so the results may be compared only when CalcStatistics
            // succeeded.
            double eMin, eMax, eMean, eDev, fMin, fMax, fMean, fDev;
            uint64_t eCount, fCount, eHist[256], fHist[256];
            const bool okStats = XGrid::CalcStatistics(eMin, eMax, &mem, eCount, eMean, eDev, eHist, w.r0, w.r1,
                                                       w.c0, w.c1, 0);
            EXPECT_EQ(XGrid::CalcStatistics(fMin, fMax, &file, fCount, fMean, fDev, fHist, w.r0, w.r1, w.c0, w.c1,
                                            0),
                      okStats);
            if (okStats) {
                EXPECT_EQ(eCount, fCount);
                EXPECT_TRUE(SameDouble(eMin, fMin));
                EXPECT_TRUE(SameDouble(eMax, fMax));
                EXPECT_TRUE(SameDouble(eMean, fMean));
                EXPECT_TRUE(SameDouble(eDev, fDev));
                EXPECT_EQ(std::memcmp(eHist, fHist, sizeof(eHist)), 0);
            }
        }

        // Destinations in memory and in files.
        {
            // The inner scope releases the file destinations before the later steps, so their
            // temporary files do not pile up from type to type.
            XGrid vMem, hMem, rMem;
            XGridFile vFile, hFile, rFile;
            ASSERT_TRUE(mem.FlipVert(&vMem));
            ASSERT_TRUE(file.FlipVert(&vFile));
            ExpectSameCells(vMem, vFile);
            ASSERT_TRUE(mem.FlipHorz(&hMem));
            ASSERT_TRUE(file.FlipHorz(&hFile));
            ExpectSameCells(hMem, hFile);
            ASSERT_TRUE(mem.ReduceByHalf(&rMem));
            ASSERT_TRUE(file.ReduceByHalf(&rFile));
            ExpectSameCells(rMem, rFile);
            XGridFile subFile;
            XGrid subMem;
            ASSERT_TRUE(mem.GetSubset(&subFile, 2, 5, 7, 11));  // plain source, file destination
            ASSERT_TRUE(mem.GetSubset(&subMem, 2, 5, 7, 11));
            ExpectSameCells(subMem, subFile);
            ExpectSameGeoref(subMem, subFile);
        }

        // Sampling between the cells.
        for (int method = 0; method <= 2; ++method) {
            // Not initialised either: a method may refuse a type or position, and then only the
            // two return values are compared.
            double e[4], f[4];
            const bool ok = mem.GetInterpolatedValue(method, 10.3, 20.7, e[0], e[1], e[2], e[3]);
            EXPECT_EQ(file.GetInterpolatedValue(method, 10.3, 20.7, f[0], f[1], f[2], f[3]), ok);
            if (ok) {
                for (int i = 0; i < 4; ++i) EXPECT_TRUE(SameDouble(e[i], f[i])) << "method " << method;
            }
        }

        // Window writes and fills, the zero fill included.
        mem.SetSubset(9, 8, 7, 6, 1, 3, 2, 4);
        file.SetSubset(9, 8, 7, 6, 1, 3, 2, 4);
        ExpectSameCells(mem, file);
        // Four values for the 2 x 2 window of rows 10 to 11 and columns 10 to 11, given as UINT16
        // whatever the grid's type is.
        const uint16_t block[4] = {0, 5, 0, 7};
        mem.SetSubset(block, UINT16, 10, 11, 10, 11, 0);
        file.SetSubset(block, UINT16, 10, 11, 10, 11, 0);
        ExpectSameCells(mem, file);
        mem.Fill(3, N64, N64, N64);
        file.Fill(3, N64, N64, N64);
        ExpectSameCells(mem, file);
        double z[4];
        // Gives the channel values that stand for 0 in this type, so both grids are filled with
        // the same zero. The cells held 3 before, so one the fill missed would be seen.
        mem.ConvToFourValues(0, z[0], z[1], z[2], z[3]);
        mem.Fill(z[0], z[1], z[2], z[3]);
        file.Fill(z[0], z[1], z[2], z[3]);
        ExpectSameCells(mem, file);
        // The last cell shows that the zero fill reached the end of the file, not just that both
        // grids agree.
        EXPECT_EQ(file.GetAsREAL64(kRows - 1, kCols - 1), 0);
    }
}

TEST_F(XGridFileTest, CopiesBetweenMemoryAndFile)
{
    XGrid mem(6, 7, SINT32);
    XGridFile file;
    ASSERT_TRUE(file.Alloc(6, 7, SINT32));
    WriteSameCells(mem, file, 42);
    mem.SetOrigin(1, 2);
    mem.SetCellSize(3, 4);

    // Copy into a file grid goes through its Alloc and its cells.
    XGridFile copy;
    copy.Copy(mem);
    ASSERT_TRUE(copy.IsValid());
    EXPECT_EQ(copy.GetData(), nullptr);
    ExpectSameCells(mem, copy);
    ExpectSameGeoref(mem, copy);
    // The source and the copy each own a file; Copy does not share one.
    EXPECT_EQ(TempFiles().size(), 2u);

    // And out of one into memory, by Copy and by the copy constructor.
    XGrid back;
    back.Copy(copy);
    // A plain grid gets its own buffer, so its cells do not depend on the file.
    ASSERT_NE(back.GetData(), nullptr);
    ExpectSameCells(mem, back);
    ExpectSameGeoref(mem, back);
    const XGrid constructed(copy);
    ExpectSameCells(mem, constructed);

    // The byte-level operations have no buffer to reach on a file grid.
    const int32_t raw[42] = {};
    EXPECT_FALSE(copy.CopyData(raw, SINT32));
    copy.Zerorize();
    ExpectSameCells(mem, copy);

    // Reform reads the same bytes in another shape.
    ASSERT_TRUE(copy.Reform(7, 6));
    EXPECT_EQ(copy.GetAsREAL64(1, 0), mem.GetAsREAL64(0, 6));
    EXPECT_FALSE(copy.Reform(7, 7));
}

TEST_F(XGridFileTest, SharedFileLivesUntilTheLastGridLetsGo)
{
    // Held by pointer so that it can be destroyed while b still uses its file.
    auto a = std::make_unique<XGridFile>();
    ASSERT_TRUE(a->Alloc(4, 4, UINT08));
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) a->SetValue(r, c, r * 4 + c);
    const fs::path fileA = OnlyTempFile();

    XGridFile b;
    // 2 * 8 has the same 16 bytes as 4 * 4, so each cell of one shape has a counterpart in the
    // other.
    ASSERT_TRUE(b.Alloc(2, 8, UINT08));
    b.SetOrigin(9, 9);
    EXPECT_EQ(TempFiles().size(), 2u);
    b.ShareFile(*a);
    EXPECT_EQ(b.GetFile(), a->GetFile());
    EXPECT_EQ(OnlyTempFile(), fileA);  // b's own file is gone
    EXPECT_EQ(b.GetRSize(), 2);         // shape and georeference stay b's
    EXPECT_EQ(b.GetCSize(), 8);
    EXPECT_EQ(b.GetTop(), 9);
    EXPECT_EQ(b.GetAsREAL64(1, 0), 8);  // element 8 = a's (2, 0)
    // Element 1 * 8 + 7 = 15 is cell (3,3) of a: both grids write to the same bytes.
    b.SetValue(1, 7, 200);
    EXPECT_EQ(a->GetAsREAL64(3, 3), 200);

    b.ShareFile(b);  // itself: nothing changes
    EXPECT_EQ(b.GetFile(), a->GetFile());

    a.reset();
    EXPECT_TRUE(fs::exists(fileA));
    // The content outlives the grid that created it, not just the file's name.
    EXPECT_EQ(b.GetAsREAL64(0, 3), 3);
    b.Free();
    EXPECT_FALSE(fs::exists(fileA));
}

TEST_F(XGridFileTest, SharedFileSmallerThanTheShapeIsNeitherOverreadNorGrown)
{
    XGridFile small;
    ASSERT_TRUE(small.Alloc(4, 4, UINT08));
    small.Fill(5, N64, N64, N64);
    XGridFile big;
    ASSERT_TRUE(big.Alloc(10, 10, UINT08));
    big.ShareFile(small);
    EXPECT_EQ(big.GetAsREAL64(1, 5), 5);  // element 15, the file's last byte
    EXPECT_FALSE(Read(big, 1, 6).ok);     // element 16 lies beyond it
    // Element 99 lies far beyond the 16 bytes. The write must be dropped, because growing the file
    // would change it for the other grid too.
    big.SetValue(9, 9, 1);
    EXPECT_EQ(big.GetFile()->GetLength(), 16u);

    // Sharing a grid without a file leaves none.
    XGridFile none;
    // The grid gives up its share of the old file and keeps no cells to read, while the other
    // owner's cells stay as they were.
    big.ShareFile(none);
    EXPECT_EQ(big.GetFile(), nullptr);
    EXPECT_FALSE(big.IsValid());
    EXPECT_FALSE(Read(big, 0, 0).ok);
    EXPECT_EQ(small.GetAsREAL64(3, 3), 5);
}

TEST_F(XGridFileTest, DestructorRemovesTheFile)
{
    fs::path file;
    {
        XGridFile g;
        ASSERT_TRUE(g.Alloc(100, 100, REAL32));
        g.SetValue(99, 99, 1.5);
        file = OnlyTempFile();
        ASSERT_TRUE(fs::exists(file));
    }
    EXPECT_FALSE(fs::exists(file));
    // Through the base class as well.
    std::unique_ptr<XGrid> base = std::make_unique<XGridFile>();
    // Called through the base type: the temporary file shows that the override runs, and its
    // removal after reset that the derived destructor does.
    ASSERT_TRUE(base->Alloc(3, 3, UINT08));
    EXPECT_EQ(TempFiles().size(), 1u);
    base.reset();
    EXPECT_TRUE(TempFiles().empty());
}

TEST_F(XGridFileTest, FileCutFromOutsideFailsCellsWithoutThrowing)
{
    // Someone else cuts the temporary file: the views beyond its new end
    // fault. Reads fail, writes store nothing, and nothing escapes the grid.
    XGridFile g;
    ASSERT_TRUE(g.Alloc(4, 65536, UINT08));  // four views
    g.SetValue(3, 100, 9);
    g.SetValue(0, 5, 8);
    // Only offset 5 stays inside the 1000 bytes. Cell (2,10) is at 131,082 and (3,100) at 196,708.
    // Row 3 was written before the cut and row 2 was not, so both situations are tried.
    fs::resize_file(OnlyTempFile(), 1000);
    EXPECT_NO_THROW(g.SetValue(2, 10, 1));
    EXPECT_NO_THROW(g.SetValue(3, 100, 1));
    const tagCell far = Read(g, 3, 100);
    EXPECT_FALSE(far.ok);
    EXPECT_EQ(far.v[0], N64);
    EXPECT_EQ(g.GetAsREAL64(0, 5), 8);  // still inside the file
    // Releasing the grid must still remove the shortened file.
    g.Free();
    EXPECT_TRUE(TempFiles().empty());
}
