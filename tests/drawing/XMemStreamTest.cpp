/*
 * Exercises XMemStream through its public calls, both as a growable or fixed memory stream and as
 * a stream loaded from a file. Seeded pseudo-random bytes are written, and the block bookkeeping,
 * position and size are then compared with hand-worked numbers, while the content is checked
 * through the flat copy that GetBuffer returns. Tests that need real files share a fixture that
 * gives each of them a fresh folder and deletes it afterwards.
 */
#include "drawing/XMemStream.h"
#include "tests/support/TestTemp.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace Veltrane::QOV {
namespace {

using Bytes = std::vector<BYTE>;
namespace fs = std::filesystem;

// Linear congruential generator in wrapping 32-bit arithmetic, so equal seeds give equal bytes on
// each run. The high byte is taken because the low bits of such a generator repeat with short
// periods.
Bytes Pattern(size_t n, unsigned seed = 1)
{
    Bytes b(n);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1664525u + 1013904223u;
        b[i] = static_cast<BYTE>(x >> 24);
    }
    return b;
}

// A fresh folder of its own, removed with the fixture.
class XMemStreamFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = QovTest::UniqueFolder(std::string("memstream_") +
                                      ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_");
    }
    void TearDown() override { fs::remove_all(m_dir); }

    std::string PathOf(const char* name) const { return (m_dir / name).string(); }
    void WriteFile(const std::string& path, const Bytes& b) const
    {
        std::ofstream f(path, std::ios::binary);
        f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    }
    Bytes ReadFile(const std::string& path) const
    {
        std::ifstream f(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }

    fs::path m_dir;
};

Bytes Flat(XMemStream& s)
{
    const BYTE* p = s.GetBuffer();
    return p ? Bytes(p, p + s.GetSize()) : Bytes();
}

TEST(XMemStream, DefaultStreamIsEmptyAndGrowable)
{
    XMemStream s;
    EXPECT_EQ(s.GetBlockSize(), 65536u);
    EXPECT_EQ(s.GetBlockCount(), 0);
    EXPECT_EQ(s.GetCapacity(), 0u);
    EXPECT_EQ(s.GetSize(), 0u);
    EXPECT_FALSE(s.IsFixed());
    EXPECT_EQ(s.GetLimit(), -1);
    EXPECT_EQ(s.GetCurrentPointer(), nullptr);  // no block to point into
    EXPECT_NE(s.GetBuffer(), nullptr);
}

TEST(XMemStream, WritesFillBlocksAndTheFlatCopyKeepsOrder)
{
    struct Case {
        const char* label;
        std::vector<uint32_t> writes;
        int blocks;
        uint32_t capacity, lastBlock, lastOffset;
    };
    // With 65536-byte blocks, 70000 bytes leave 70000 - 65536 = 4464 in block 1, and 200000 leave
    // 200000 - 3 * 65536 = 3392 in block 3. A write that ends exactly on the edge already moves
    // the last position to block 1, offset 0, although just one block is allocated.
    const Case cases[] = {
        {"70000 bytes in one write", {70000}, 2, 131072, 1, 4464},
        {"exactly one block", {65536}, 1, 65536, 1, 0},
        {"70000 bytes in pieces across the block edge", {65000, 1000, 4000}, 2, 131072, 1, 4464},
        {"three blocks in one write", {200000}, 4, 262144, 3, 3392},
        {"one byte", {1}, 1, 65536, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        XMemStream s;
        Bytes all;
        for (uint32_t n : c.writes) {
            // The seed depends on the bytes written so far (7, 65007 and 66007 for the three
            // pieces), so a piece stored in the wrong place changes the content.
            const Bytes piece = Pattern(n, static_cast<unsigned>(all.size()) + 7);
            ASSERT_TRUE(s.Write(piece.data(), n));
            all.insert(all.end(), piece.begin(), piece.end());
        }
        EXPECT_EQ(s.GetBlockCount(), c.blocks);
        EXPECT_EQ(s.GetCapacity(), c.capacity);
        EXPECT_EQ(s.GetSize(), all.size());
        EXPECT_EQ(s.GetPosition(), all.size());
        EXPECT_EQ(s.GetLastBlock(), c.lastBlock);
        EXPECT_EQ(s.GetLastOffset(), c.lastOffset);
        EXPECT_EQ(Flat(s), all);
        uint32_t n = 0;
        BYTE* copy = s.CopyBuffer(n);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(Bytes(copy, copy + n), all);
        EXPECT_TRUE(s.ReleaseBuffer(copy));
    }
}

TEST(XMemStream, FixedStreamRefusesToGrow)
{
    XMemStream s(100);
    EXPECT_TRUE(s.IsFixed());
    EXPECT_EQ(s.GetLimit(), 100);
    EXPECT_EQ(s.GetBlockSize(), 100u);
    EXPECT_EQ(s.GetCapacity(), 100u);
    // 60 + 40 fills the 100 bytes exactly, so even one byte more has to be refused, and the
    // refusal must leave size, position and block count as they were.
    const Bytes a = Pattern(60, 1), b = Pattern(40, 2);
    ASSERT_TRUE(s.Write(a.data(), 60));
    ASSERT_TRUE(s.Write(b.data(), 40));
    const BYTE one = 9;
    EXPECT_FALSE(s.Write(&one, 1));
    EXPECT_EQ(s.GetSize(), 100u);
    EXPECT_EQ(s.GetPosition(), 100u);
    EXPECT_EQ(s.GetBlockCount(), 1);
    Bytes all = a;
    all.insert(all.end(), b.begin(), b.end());
    EXPECT_EQ(Flat(s), all);
}

TEST(XMemStream, FixedStreamWithoutRoomHoldsNothing)
{
    // A negative capacity counts as 0. The block size is still 1, and a write of no bytes succeeds
    // because it needs no room.
    for (int capacity : {0, -5}) {
        SCOPED_TRACE(capacity);
        XMemStream s(capacity);
        const BYTE one = 1;
        EXPECT_FALSE(s.Write(&one, 1));
        EXPECT_TRUE(s.Write(&one, 0));
        EXPECT_EQ(s.GetBlockSize(), 1u);
        EXPECT_EQ(s.GetLimit(), 0);
        EXPECT_EQ(s.GetSize(), 0u);
    }
}

TEST(XMemStream, ReadsAtAndPastTheEnd)
{
    XMemStream s;
    const Bytes data = Pattern(10);
    ASSERT_TRUE(s.Write(data.data(), 10));
    BYTE out[16] = {};
    EXPECT_TRUE(s.Read(out, 0));   // at the end: nothing to read, still fine
    EXPECT_FALSE(s.Read(out, 1));  // past the end
    EXPECT_EQ(s.GetPosition(), 10u);

    XMemStream r;
    ASSERT_TRUE(r.Write(data.data(), 10));
    // The position is past the data after writing; a file stream starts at 0.
    EXPECT_FALSE(r.Read(nullptr, 0));
    // Skip follows Read at the end of the data: no bytes is fine, one is too many. A null target,
    // by contrast, is refused even for a read of no bytes.
    EXPECT_FALSE(r.Skip(1));
    EXPECT_TRUE(r.Skip(0));
}

TEST(XMemStream, WriteIsRefusedWhenTheEndWouldPass4GiB)
{
    XMemStream s;
    const BYTE one = 1;
    // The first byte matters: 1 + 4294967295 is 4294967296, which wraps to 0 in 32 bits and would
    // look like a small end.
    ASSERT_TRUE(s.Write(&one, 1));
    // The length is checked before anything is read from the pointer.
    EXPECT_FALSE(s.Write(&one, UINT32_MAX));
    EXPECT_FALSE(s.Write(nullptr, 5));
    EXPECT_EQ(s.GetSize(), 1u);
    EXPECT_EQ(s.GetBlockCount(), 1);
}

TEST(XMemStream, WriteDropsTheFlatCopy)
{
    XMemStream s;
    const Bytes a = Pattern(5, 1), b = Pattern(5, 2);
    ASSERT_TRUE(s.Write(a.data(), 5));
    // Builds the cached flat copy; without this call the second comparison could not show that
    // Write discards it.
    EXPECT_EQ(Flat(s), a);
    ASSERT_TRUE(s.Write(b.data(), 5));
    Bytes both = a;
    both.insert(both.end(), b.begin(), b.end());
    EXPECT_EQ(Flat(s), both);
}

TEST(XMemStream, ReleaseBufferKeepsTheFlatCopy)
{
    XMemStream s;
    const Bytes data = Pattern(300);
    ASSERT_TRUE(s.Write(data.data(), 300));
    const BYTE* flat = s.GetBuffer();
    // False means the pointer is the stream's own flat copy, which stays with the stream; a null
    // pointer is accepted as nothing to release.
    EXPECT_FALSE(s.ReleaseBuffer(const_cast<BYTE*>(flat)));
    EXPECT_EQ(s.GetBuffer(), flat);  // not rebuilt, still valid
    EXPECT_EQ(Bytes(flat, flat + 300), data);
    EXPECT_TRUE(s.ReleaseBuffer(nullptr));
}

TEST(XMemStream, ClearFreesEverything)
{
    XMemStream s;
    const Bytes data = Pattern(70000);
    ASSERT_TRUE(s.Write(data.data(), 70000));
    // Makes a flat copy exist, so the comparison at the end would expose one that survived Clear.
    s.GetBuffer();
    s.Clear();
    EXPECT_EQ(s.GetBlockCount(), 0);
    EXPECT_EQ(s.GetSize(), 0u);
    EXPECT_EQ(s.GetCapacity(), 0u);
    EXPECT_EQ(s.GetPosition(), 0u);
    EXPECT_EQ(s.GetLastBlock(), 0u);
    EXPECT_EQ(s.GetLastOffset(), 0u);
    ASSERT_TRUE(s.Write(data.data(), 10));
    EXPECT_EQ(Flat(s), Bytes(data.begin(), data.begin() + 10));
}

TEST_F(XMemStreamFiles, SaveToFileWritesTheWholeOrTheFirstBytes)
{
    XMemStream s;
    const Bytes data = Pattern(70000);
    ASSERT_TRUE(s.Write(data.data(), 70000));
    struct Case {
        const char* label;
        int n;
        size_t expected;
    };
    // All cases save to the same path, so the 10-byte case also shows that the earlier 70000 bytes
    // are truncated. 65537 takes one byte from the second block.
    const Case cases[] = {
        {"-1 writes all", -1, 70000},
        {"10 writes the first 10", 10, 10},
        {"more than the size writes all", 1000000, 70000},
        {"0 writes an empty file", 0, 0},
        {"a whole block and a bit", 65537, 65537},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = PathOf("saved.bin");
        ASSERT_TRUE(s.SaveToFile(path.c_str(), c.n));
        EXPECT_EQ(ReadFile(path), Bytes(data.begin(), data.begin() + static_cast<long>(c.expected)));
    }
    EXPECT_FALSE(s.SaveToFile(PathOf("saved.bin").c_str(), -2));
    EXPECT_FALSE(s.SaveToFile(PathOf("no/such/folder/saved.bin").c_str(), -1));
    // On Linux each write to this device fails for lack of space; systems without it skip the
    // check.
    if (fs::exists("/dev/full")) {
        EXPECT_FALSE(s.SaveToFile("/dev/full", -1));  // a failed write is no success
    }
}

TEST_F(XMemStreamFiles, ReadsAWholeFile)
{
    const std::string path = PathOf("whole.bin");
    const Bytes data = Pattern(100000);
    WriteFile(path, data);
    XMemStream s(XString(path.c_str()));
    EXPECT_EQ(s.GetSize(), 100000u);
    EXPECT_EQ(s.GetCapacity(), 100000u);
    EXPECT_EQ(s.GetBlockSize(), 100000u);
    EXPECT_EQ(s.GetBlockCount(), 1);
    // The file forms one completely full block, so the last position is block 1, offset 0, as
    // after a write that ends on a block edge. Reading still starts at 0.
    EXPECT_EQ(s.GetLastBlock(), 1u);
    EXPECT_EQ(s.GetLastOffset(), 0u);
    EXPECT_EQ(s.GetPosition(), 0u);
    EXPECT_FALSE(s.IsFixed());
    Bytes head(16);
    ASSERT_TRUE(s.Read(head.data(), 16));
    EXPECT_EQ(head, Bytes(data.begin(), data.begin() + 16));
    EXPECT_EQ(s.GetPosition(), 16u);
    EXPECT_EQ(Flat(s), data);
}

TEST_F(XMemStreamFiles, FilesThatCannotBeReadGiveEmptyStreams)
{
    WriteFile(PathOf("empty.bin"), {});
    struct Case {
        const char* label;
        std::string path;
        uint32_t blockSize;
    };
    // A missing file leaves the default block size, while an empty file and a folder leave 1.
    const Case cases[] = {
        {"missing file", PathOf("missing.bin"), 65536},
        {"empty file", PathOf("empty.bin"), 1},
        {"a folder", m_dir.string(), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        XMemStream s(XString(c.path.c_str()));
        EXPECT_EQ(s.GetSize(), 0u);
        EXPECT_EQ(s.GetBlockCount(), 0);
        EXPECT_EQ(s.GetBlockSize(), c.blockSize);
        const BYTE one = 1;
        EXPECT_TRUE(s.Write(&one, 1));  // still a usable stream
        EXPECT_EQ(s.GetSize(), 1u);
    }
}

TEST_F(XMemStreamFiles, FilesOf4GiBAreRefused)
{
    const std::string path = PathOf("huge.bin");
    std::error_code ec;
    { std::ofstream f(path, std::ios::binary); }
    // 4294967296 is the first length an unsigned 32-bit size cannot hold. File systems that refuse
    // it skip the test.
    fs::resize_file(path, uint64_t(1) << 32, ec);  // sparse: no real disk space
    if (ec)
        GTEST_SKIP() << "cannot make a sparse 4 GiB file here: " << ec.message();
    XMemStream s(XString(path.c_str()));
    EXPECT_EQ(s.GetSize(), 0u);
    EXPECT_EQ(s.GetBlockCount(), 0);
    EXPECT_EQ(s.GetBlockSize(), 65536u);
}

TEST_F(XMemStreamFiles, OverwritingInsideTheStreamKeepsItsSize)
{
    const std::string path = PathOf("over.bin");
    const Bytes data = Pattern(50);
    WriteFile(path, data);
    XMemStream s(XString(path.c_str()));
    const Bytes patch = {1, 2, 3, 4};
    ASSERT_TRUE(s.Write(patch.data(), 4));
    EXPECT_EQ(s.GetSize(), 50u);  // max(size, position + n), not size + n
    EXPECT_EQ(s.GetPosition(), 4u);
    Bytes expected = data;
    std::copy(patch.begin(), patch.end(), expected.begin());
    EXPECT_EQ(Flat(s), expected);

    // A write after a read lands at the read position.
    BYTE two[2];
    // The position goes from 4 to 6 by reading, the write covers bytes 6 to 8, and the stream ends
    // up at 9, where the current pointer must then point.
    ASSERT_TRUE(s.Read(two, 2));
    ASSERT_TRUE(s.Write(patch.data(), 3));
    std::copy(patch.begin(), patch.begin() + 3, expected.begin() + 6);
    EXPECT_EQ(Flat(s), expected);
    EXPECT_EQ(s.GetPosition(), 9u);
    ASSERT_NE(s.GetCurrentPointer(), nullptr);
    EXPECT_EQ(*s.GetCurrentPointer(), expected[9]);
}

}  // namespace
}  // namespace Veltrane::QOV
