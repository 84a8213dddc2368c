/*
 * Maps parts of a temporary file into memory and checks reads, writes, refusals and faults against
 * the file's known contents. The fixture's Make writes the file and opens it, and the tests that
 * need a file call it first; TearDown closes the descriptor. Views are removed by the tests
 * themselves, with the same size they were mapped with.
 */
#include "platform/PlatformFile.h"
#include "platform/PlatformMap.h"
#include "tests/support/TestTemp.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace Veltrane::QOV::Platform;

namespace {

const size_t kPage = static_cast<size_t>(::sysconf(_SC_PAGESIZE));

// A file of `pages` pages, byte i holding i mod 251, opened for reading and writing.
class PlatformMap : public ::testing::Test {
protected:
    void Make(size_t pages)
    {
        m_path = (m_folder.Path() / "view.bin").string();
        std::vector<char> bytes(pages * kPage);
        // 251 does not divide the page size, so pages start with different bytes. With 4096-byte
        // pages the second one starts at 4096 % 251 = 80, which exposes a view at the wrong
        // offset.
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>(i % 251);
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the file is opened again below.
        std::ofstream(m_path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        m_fd = OpenFile(m_path.c_str(), FILE_ACCESS_READWRITE, FILE_OPEN_EXISTING, false, false);
        ASSERT_NE(m_fd, kInvalidFile);
    }
    // Also runs for a test that never called Make, in which case it passes kInvalidFile.
    void TearDown() override { CloseFile(m_fd); }

    QovTest::XScopedFolder m_folder{QovTest::UniqueFolder("platform_map_")};
    std::string m_path;
    int m_fd = kInvalidFile;
};

TEST_F(PlatformMap, GranuleIsAMultipleOfThePage)
{
    EXPECT_EQ(kAllocationGranularity, 65536u);
    EXPECT_EQ(kAllocationGranularity % kPage, 0u);
}

TEST_F(PlatformMap, ViewShowsTheFileFromItsOffset)
{
    Make(3);
    const auto* p = static_cast<const unsigned char*>(MapView(m_fd, kPage, 2 * kPage, false));
    ASSERT_NE(p, nullptr);
    // Samples both ends of the view and the first byte of its second page, where a wrong offset or
    // length would show.
    for (size_t i : {size_t{0}, size_t{1}, kPage, 2 * kPage - 1})
        EXPECT_EQ(p[i], (kPage + i) % 251) << "byte " << i;
    EXPECT_TRUE(UnmapView(const_cast<unsigned char*>(p), 2 * kPage));
}

TEST_F(PlatformMap, WritesThroughAWritableViewReachTheFile)
{
    Make(1);
    auto* p = static_cast<char*>(MapView(m_fd, 0, kPage, true));
    ASSERT_NE(p, nullptr);
    std::memcpy(p + 10, "mapped", 6);
    EXPECT_TRUE(SyncView(p, kPage, true));
    EXPECT_TRUE(SyncView(p, kPage, false));
    EXPECT_TRUE(UnmapView(p, kPage));
    // Reads through a separate stream rather than the view, so the text can only have come from
    // the file.
    std::ifstream in(m_path, std::ios::binary);
    std::string text(16, '\0');
    in.read(text.data(), 16);
    EXPECT_EQ(text.substr(10, 6), "mapped");
}

TEST_F(PlatformMap, RefusalsKeepTheSystemsReason)
{
    Make(1);
    struct Case {
        const char* label;
        int fd;
        uint64_t offset;
        size_t size;
        int error;
    };
    const Case kCases[] = {
        {"no descriptor", kInvalidFile, 0, kPage, EBADF},
        {"offset off the page grid", m_fd, 1, kPage, EINVAL},
        {"no bytes", m_fd, 0, 0, EINVAL},
    };
    for (const Case& c : kCases) {
        // Cleared first so that an error left by an earlier call cannot pass for this one's.
        errno = 0;
        EXPECT_EQ(MapView(c.fd, c.offset, c.size, false), nullptr) << c.label;
        EXPECT_EQ(errno, c.error) << c.label;
    }
    const int fdRead = OpenFile(m_path.c_str(), FILE_ACCESS_READ, FILE_OPEN_EXISTING, false, false);
    ASSERT_NE(fdRead, kInvalidFile);
    errno = 0;
    // Writes through a shared view go to the file, so the system demands a descriptor that is open
    // for writing as well.
    EXPECT_EQ(MapView(fdRead, 0, kPage, true), nullptr) << "a writable view of a read-only descriptor";
    EXPECT_EQ(errno, EACCES);
    CloseFile(fdRead);
}

TEST_F(PlatformMap, GuardedCopyReportsAFaultInsteadOfDying)
{
    Make(2);
    auto* p = static_cast<char*>(MapView(m_fd, 0, 2 * kPage, true));
    ASSERT_NE(p, nullptr);
    std::vector<char> buffer(kPage);
    ASSERT_TRUE(GuardedCopy(buffer.data(), p + kPage, kPage)) << "a readable view";
    EXPECT_EQ(static_cast<unsigned char>(buffer[0]), kPage % 251);
    ASSERT_TRUE(GuardedCopy(p, "into the view", 13));

    // Someone else cuts the file below the view's second page.
    ASSERT_EQ(::truncate(m_path.c_str(), static_cast<off_t>(kPage)), 0);
    EXPECT_FALSE(GuardedCopy(buffer.data(), p + kPage, kPage)) << "reading past the end of the file";
    EXPECT_FALSE(GuardedCopy(p + kPage, buffer.data(), 16)) << "writing past the end of the file";
    // Also shows that the two faults left the process and the first page usable: the 13 bytes
    // copied in earlier are still there.
    EXPECT_TRUE(GuardedCopy(buffer.data(), p, 13)) << "the page still backed stays readable";
    EXPECT_EQ(std::string(buffer.data(), 13), "into the view");
    EXPECT_TRUE(UnmapView(p, 2 * kPage));
}

}  // namespace
