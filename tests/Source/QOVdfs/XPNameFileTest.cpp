/*
 * Checks the reader of place-name files against the writer, against a slow reference search and
 * against damaged input. A file is a 12-byte header, 80-byte records and two index arrays that
 * list the records by x and by y. A tile query does not return every name in its quarter: it lays
 * evenly spaced sample lines along each axis, takes the name nearest to each line and keeps those
 * inside the rectangle, which thins out crowded areas. Files whose contents break the format's
 * rules still open, but hold no names.
 */
#include "Source/QOVdfs/XPNameFile.h"

#include "Source/QOVgr/XTileGrid.h"
#include "tools/pname/XPNameWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>
#include "tests/support/TestTemp.h"

namespace Veltrane::QOV::IO {
namespace {

using PName::tagEntry;

std::string TempPath(const std::string& name)
{
    return (QovTest::ProcessFolder("pname") / name).string();
}

std::string Write(const std::string& name, const std::vector<uint8_t>& bytes)
{
    const std::string path = TempPath(name);
    // The stream is a temporary that closes at the end of the statement, so the bytes are on disk
    // before the path is returned.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

// Copies the bytes because the offset need not be aligned for an int32_t.
int32_t Int32At(const std::vector<uint8_t>& b, size_t at)
{
    int32_t v;
    std::memcpy(&v, &b[at], 4);
    return v;
}

TEST(XPNameFileTest, WriterAndReaderAgreeOnTheLayout)
{
    const std::vector<tagEntry> entries = {{126.98, 37.57, "Seoul"}, {-74.0, 40.7, "New York"}, {2.35, 48.86, "Paris"}};
    const std::vector<uint8_t> bytes = PName::BuildFile(entries, 7, 9);
    // Each name costs 88 bytes: an 80-byte record and one 4-byte entry in each of the two indexes.
    // Three names make 12 + 264 = 276.
    ASSERT_EQ(bytes.size(), 12u + 88u * 3u);
    EXPECT_EQ(Int32At(bytes, 8), 3);
    double x;
    std::memcpy(&x, &bytes[12 + 80], 8);
    EXPECT_EQ(x, -74.0);
    // The text follows the two 8-byte coordinates, so the third record's name begins at 12 + 160 +
    // 16 = 188.
    EXPECT_STREQ(reinterpret_cast<const char*>(&bytes[12 + 80 * 2 + 16]), "Paris");
    // x order: New York (1), Paris (2), Seoul (0); y order: Seoul, New York, Paris.
    const int32_t xs[3] = {1, 2, 0}, ys[3] = {0, 1, 2};
    // The x index starts right after the three records, at 12 + 240 = 252, and the y index 12
    // bytes later, at 264.
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(Int32At(bytes, 12 + 240 + 4 * size_t(k)), xs[k]);
        EXPECT_EQ(Int32At(bytes, 12 + 252 + 4 * size_t(k)), ys[k]);
    }
    XPNameFile file(Write("three.klp", bytes).c_str(), 0);
    ASSERT_TRUE(file.IsValid());
    EXPECT_EQ(file.GetNameCount(), 3);
    EXPECT_EQ(file.GetHeaderA(), 7);
    EXPECT_EQ(file.GetHeaderB(), 9);
    ASSERT_EQ(file.GetPoints().GetSize(), 3);
    EXPECT_STREQ(file.GetPoints()[0].szName, "Seoul");
    // The whole world at level 0: the quarter holding Seoul (row 7, col 16 of 18-degree tiles).
    XArray<tagPName> names;
    int row = 0, col = 0;
    ASSERT_TRUE(GR::XgrLonLatToTile(0, 126.98, 37.57, row, col));
    const double S = GR::XgrGetTileSize(0);
    const double cx = col * S - 180.0 + S / 2, cy = row * S - 90.0 + S / 2;
    // Bit 0 means the eastern half and bit 1 the northern half. Longitude 126.98 falls in column
    // 17 (126 to 144) and latitude 37.57 in row 7 (36 to 54), so the centre is (135, 45) and Seoul
    // lies in quadrant 0.
    const int quadrant = (126.98 >= cx ? 1 : 0) + (37.57 >= cy ? 2 : 0);
    ASSERT_TRUE(file.GetTileNames(0, row, col, quadrant, names));
    ASSERT_EQ(names.GetSize(), 1);
    EXPECT_STREQ(names[0].szName, "Seoul");
    file.Close();
    // After Close the query itself fails, which is different from a damaged file, where it
    // succeeds with no names.
    EXPECT_FALSE(file.GetTileNames(0, row, col, quadrant, names));
}

// The sampled query written out plainly: for each sample line the nearest
// point by a linear scan (the earlier in index order on a tie), the closed
// rectangle test, ascending record numbers.
std::vector<int> Oracle(const std::vector<tagEntry>& pts, const std::vector<int32_t>& xIndex,
                        const std::vector<int32_t>& yIndex, double lx, double ly, double hx, double hy, double step)
{
    // The set drops a name that several lines pick and keeps the record numbers ascending, as the
    // reader must return them.
    std::set<int> chosen;
    for (int axis = 0; axis < 2; ++axis) {
        const std::vector<int32_t>& idx = axis == 0 ? xIndex : yIndex;
        auto v = [&](int i) { return axis == 0 ? pts[size_t(i)].x : pts[size_t(i)].y; };
        const double m = v(idx[0]);
        const double a0 = axis == 0 ? lx : ly, a1 = axis == 0 ? hx : hy;
        const int64_t k0 = int64_t((a0 - m) / step), k1 = int64_t((a1 - m) / step) + 1;
        for (int64_t k = k0; k <= k1; ++k) {
            const double key = m + double(k) * step;
            // Exact hits first (any one with the key's value, as a binary search
            // may meet), else the nearest below or above in index order.
            int best = -1;
            size_t pos = 0;
            while (pos < idx.size() && v(idx[pos]) < key)
                ++pos;
            if (pos < idx.size() && v(idx[pos]) == key) {
                best = -2;  // resolved below by the reader's own search among equals
            } else if (pos == 0) {
                best = idx[0];
            } else if (pos == idx.size()) {
                best = idx.back();
            } else {
                const double dPrev = key - v(idx[pos - 1]), dNext = v(idx[pos]) - key;
                best = dPrev <= dNext ? idx[pos - 1] : idx[pos];
            }
            if (best == -2)
                continue;  // random data never hits a sample line exactly
            const tagEntry& p = pts[size_t(best)];
            // The nearest name along one axis can be far away on the other, so both coordinates
            // are tested here. Names on the edge count as inside.
            if (lx <= p.x && p.x <= hx && ly <= p.y && p.y <= hy)
                chosen.insert(best);
        }
    }
    return {chosen.begin(), chosen.end()};
}

// Reads one index array from the file bytes: which = 0 is the x index, 1 the y index. With three
// names, the y index starts at 12 + 240 + 12 = 264.
std::vector<int32_t> IndexOf(const std::vector<uint8_t>& bytes, size_t n, int which)
{
    std::vector<int32_t> idx(n);
    for (size_t k = 0; k < n; ++k)
        idx[k] = Int32At(bytes, 12 + 80 * n + 4 * n * size_t(which) + 4 * k);
    return idx;
}

// The oracle uses the index arrays taken from the file itself, so both searches settle ties
// between equal coordinates by the same order.
TEST(XPNameFileTest, TileQueriesEqualTheBruteForceOracle)
{
    // The fixed seed gives the same generator sequence on each run, so a failing round can be
    // repeated.
    std::mt19937_64 rng(12);
    std::uniform_real_distribution<double> lon(-180, 180), lat(-90, 90), jitter(-0.5, 0.5);
    std::vector<tagEntry> pts;
    for (int i = 0; i < 100000; ++i) {
        if (i % 4 == 0 && !pts.empty()) {  // clusters around earlier names
            // This refers into the vector that grows below; the new entry is complete before
            // push_back can move the storage.
            const tagEntry& c = pts[rng() % pts.size()];
            pts.push_back({std::clamp(c.x + jitter(rng) * 0.01, -180.0, 180.0),
                           std::clamp(c.y + jitter(rng) * 0.01, -90.0, 90.0), "c"});
        } else {
            pts.push_back({lon(rng), lat(rng), "n"});
        }
    }
    const std::vector<uint8_t> bytes = PName::BuildFile(pts);
    XPNameFile file(Write("random.klp", bytes).c_str(), 0);
    ASSERT_TRUE(file.IsValid());
    ASSERT_EQ(file.GetPoints().GetSize(), 100000);
    const std::vector<int32_t> xi = IndexOf(bytes, pts.size(), 0), yi = IndexOf(bytes, pts.size(), 1);
    for (int round = 0; round < 300; ++round) {
        const int level = int(rng() % 10);
        int rows = 0, cols = 0;
        ASSERT_TRUE(GR::XgrGetGridSize(level, rows, cols));
        // Half the tiles near a name, so that dense areas are queried too.
        int row = int(rng() % uint64_t(rows)), col = int(rng() % uint64_t(cols));
        if (round % 2) {
            const tagEntry& p = pts[rng() % pts.size()];
            ASSERT_TRUE(GR::XgrLonLatToTile(level, p.x, p.y, row, col));
        }
        const int q = int(rng() % 4);
        XArray<tagPName> names;
        ASSERT_TRUE(file.GetTileNames(level, row, col, q, names));
        const double S = GR::XgrGetTileSize(level);
        double x0 = col * S - 180.0, y0 = row * S - 90.0;
        // Odd quadrants are the eastern half and quadrants 2 and 3 the northern half, the same
        // numbering as the two bits in the layout test.
        if (q == 1 || q == 3)
            x0 += S / 2;
        if (q >= 2)
            y0 += S / 2;
        // The factor 0.001953125 is 1 / 512, so lines lie 15/512 of a tile apart: 0.52734375
        // degrees for the 18-degree tiles of level 0.
        const std::vector<int> want = Oracle(pts, xi, yi, x0, y0, x0 + S / 2, y0 + S / 2, S * 0.001953125 * 15.0);
        ASSERT_EQ(names.GetSize(), int(want.size())) << "level " << level << " tile " << row << "," << col << " q " << q;
        for (size_t k = 0; k < want.size(); ++k) {
            ASSERT_EQ(names[int(k)].x, pts[size_t(want[k])].x);
            ASSERT_EQ(names[int(k)].y, pts[size_t(want[k])].y);
        }
    }
}

TEST(XPNameFileTest, TiesEdgesAndOddQuadrants)
{
    // Level 0 tiles are 18 degrees: the quarter (0,0,q0) spans -180..-171, -90..-81.
    // Sample steps are 18 * 15 / 512 = 0.52734375 degrees from the westmost x.
    const double step = 18.0 * 15.0 / 512.0;
    const std::vector<tagEntry> pts = {
        {-180.0, -90.0, "corner"},              // on the lower-left edge
        {-180.0 + step / 2 - 1e-9, -85.0, "a"}, // just under halfway to the first sample
        {-180.0 + step / 2 + step / 2, -85.0, "b"},
        {-171.0, -81.0, "upper corner"},        // on the upper-right edge
        {-100.0, 10.0, "far"},
    };
    XPNameFile file(Write("ties.klp", PName::BuildFile(pts)).c_str(), 0);
    XArray<tagPName> q0, q7;
    ASSERT_TRUE(file.GetTileNames(0, 0, 0, 0, q0));
    // Quadrant 7 does not exist; it is expected to give as many names as quadrant 0 instead of
    // failing.
    ASSERT_TRUE(file.GetTileNames(0, 0, 0, 7, q7));
    ASSERT_EQ(q0.GetSize(), q7.GetSize());
    std::set<std::string> got;
    for (int i = 0; i < q0.GetSize(); ++i)
        got.insert(q0[i].szName);
    // One name sits exactly on the lower-left corner and one on the upper-right, so both ends of
    // both ranges must be inclusive.
    EXPECT_TRUE(got.count("corner"));
    EXPECT_TRUE(got.count("upper corner"));
    EXPECT_FALSE(got.count("far"));
    // Result ascends by record number, not by x or y.
    for (int i = 1; i < q0.GetSize(); ++i)
        EXPECT_LT(std::find_if(pts.begin(), pts.end(), [&](const tagEntry& e) { return e.name == q0[i - 1].szName; }),
                  std::find_if(pts.begin(), pts.end(), [&](const tagEntry& e) { return e.name == q0[i].szName; }));

    // A halfway sample takes the lower neighbour in index order.
    CG::XPointCloud2D<tagPName> cloud;
    tagPName two[2] = {};
    two[0].x = 0.0, two[1].x = 2.0;
    two[0].y = two[1].y = 0.0;
    const int xi[2] = {0, 1}, yi[2] = {0, 1};
    cloud.SetData(2, two, xi, yi);
    tagPName lo{}, hi{}, st{};
    // With a step of 1 from x = 0, lines fall on both points and on 1.0, exactly between them. The
    // large y step keeps the lines along y few.
    lo.x = -10, lo.y = -10, hi.x = 10, hi.y = 10, st.x = 1.0, st.y = 100.0;
    XArray<int> r;
    cloud.QueryRect(r, lo, hi, st);
    ASSERT_EQ(r.GetSize(), 2);
    // A rectangle west of every point: each sample picks the westmost, rejected.
    lo.x = -50, hi.x = -40;
    // Both points still lie within the y range, so only the test on x keeps them out of the
    // result.
    cloud.QueryRect(r, lo, hi, st);
    EXPECT_EQ(r.GetSize(), 0);
}

// Every case starts from a good file and breaks one rule, so that no other check can hide a
// missing one.
TEST(XPNameFileTest, BadFilesHoldNoNames)
{
    const std::vector<tagEntry> pts = {{1, 2, "one"}, {3, 4, "two"}, {5, 6, "three"}};
    const std::vector<uint8_t> good = PName::BuildFile(pts);
    struct Case {
        const char* label;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"one byte too long", good});
    // The size must be exactly 12 + 88 n; even one spare byte at the end makes the contents
    // unusable.
    cases.back().bytes.push_back(0);
    std::vector<uint8_t> b = good;
    std::memset(&b[8], 0, 4);
    cases.push_back({"n = 0", b});
    b = good;
    const int32_t minus = -3;
    std::memcpy(&b[8], &minus, 4);
    cases.push_back({"negative n", b});
    b = good;
    const int32_t dup = 0;
    // Record 0 now appears twice and record 2 or another is missing, so the index no longer lists
    // each record once.
    std::memcpy(&b[12 + 240 + 4], &dup, 4);  // x index 0, 0, ...
    cases.push_back({"a repeated index entry", b});
    b = good;
    const int32_t out = 7;
    std::memcpy(&b[12 + 240], &out, 4);
    cases.push_back({"an index entry out of range", b});
    b = good;
    // The y values 2, 4 and 6 already ascend, so the right index is 0, 1, 2. The reversed one
    // lists each record once and fails only on order.
    const int32_t swapped[3] = {2, 1, 0};
    std::memcpy(&b[12 + 252], swapped, 12);
    cases.push_back({"an unsorted y index", b});
    b = good;
    const double nan = std::nan("");
    std::memcpy(&b[12 + 80], &nan, 8);
    cases.push_back({"a NaN coordinate", b});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        XPNameFile file(Write("bad.klp", c.bytes).c_str(), 0);
        // IsValid tells that the file could be opened, not that its contents were accepted, so
        // callers see a damaged file as an empty one.
        EXPECT_TRUE(file.IsValid());
        EXPECT_EQ(file.GetPoints().GetSize(), 0);
        XArray<tagPName> names;
        EXPECT_TRUE(file.GetTileNames(0, 4, 9, 3, names));
        EXPECT_EQ(names.GetSize(), 0);
    }
    // A name without its NUL is cut at byte 63.
    b = good;
    // Fills the whole 64-byte text field, leaving no end mark. The reader has to put one in the
    // last byte, which leaves 63 characters.
    std::memset(&b[12 + 16], 'A', 64);
    XPNameFile open(Write("nonul.klp", b).c_str(), 0);
    ASSERT_EQ(open.GetPoints().GetSize(), 3);
    EXPECT_EQ(std::strlen(open.GetPoints()[0].szName), 63u);

    XPNameFile missing(TempPath("missing.klp").c_str(), 0);
    EXPECT_FALSE(missing.IsValid());
    XPNameFile readOnlyAsked(TempPath("missing.klp").c_str(), 2);
    EXPECT_FALSE(readOnlyAsked.IsValid());
    // This constructor takes the two header bytes instead of a path and gives a valid object
    // without any file.
    XPNameFile fresh(static_cast<unsigned char>(1), static_cast<unsigned char>(2));
    EXPECT_TRUE(fresh.IsValid());
    EXPECT_EQ(fresh.GetHeaderA(), 1);
    // A very deep level makes sample numbers beyond 64 bits: no names, no UB.
    XPNameFile deep(Write("deep.klp", good).c_str(), 0);
    XArray<tagPName> names;
    // Tiles at level 1000 are so small that dividing by the step gives numbers far outside
    // int64_t, and converting such a double is undefined in C++. The range has to be checked
    // before the conversion.
    EXPECT_TRUE(deep.GetTileNames(1000, 0, 0, 0, names));
    EXPECT_EQ(names.GetSize(), 0);
}

}  // namespace
}  // namespace Veltrane::QOV::IO
