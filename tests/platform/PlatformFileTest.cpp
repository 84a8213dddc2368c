// Folder listing, the write bits of the file status, exclusive sized files and publishing without replacing.

#include "platform/PlatformFile.h"
#include "tests/support/TestTemp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace Veltrane::QOV::Platform;

namespace {

std::filesystem::path Fresh(const char* name) { return QovTest::FreshFolder(name); }

}  // namespace

TEST(PlatformFile, ListFolderNamesEveryEntryButTheDots)
{
    const std::filesystem::path dir = Fresh("platform_listfolder");
    std::ofstream(dir / "b.so") << "x";
    std::ofstream(dir / ".hidden") << "x";
    std::filesystem::create_directory(dir / "sub");
    // The old entry shows that ListFolder replaces the contents of the vector instead of appending
    // to them.
    std::vector<std::string> names{"stale"};
    ASSERT_TRUE(ListFolder(dir.c_str(), names));
    // Folder order is unspecified, so the names are sorted before the comparison; the dot sorts
    // before the letters.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".hidden", "b.so", "sub"}));

    // An empty folder counts as success with an empty list, which keeps it apart from a folder
    // that cannot be read. The three names from the first listing must be gone.
    ASSERT_TRUE(ListFolder(Fresh("platform_listfolder_empty").c_str(), names));
    EXPECT_TRUE(names.empty());
    // Cleared first, so that a value left by an earlier call cannot satisfy the check below.
    errno = 0;
    EXPECT_FALSE(ListFolder((dir / "missing").c_str(), names));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(ListFolder((dir / "b.so").c_str(), names));
    EXPECT_EQ(errno, ENOTDIR);
}

TEST(PlatformFile, StatReportsWhoMayWrite)
{
    const std::filesystem::path dir = Fresh("platform_writebits");
    const std::filesystem::path file = dir / "f";
    std::ofstream(file) << "x";
    using std::filesystem::perms;
    struct Case {
        const char* label;
        perms mode;
        // `others` follows the write bit of the others class alone: 0664 lets the group write and
        // still expects false, while 0402 expects true although the owner may not write.
        bool owner, others;
    };
    const Case cases[] = {
        {"0644", perms::owner_read | perms::owner_write | perms::group_read | perms::others_read, true, false},
        {"0664 (group may write)", perms::owner_read | perms::owner_write | perms::group_read | perms::group_write,
         true, false},
        {"0666", perms::owner_read | perms::owner_write | perms::group_read | perms::group_write |
                     perms::others_read | perms::others_write,
         true, true},
        {"0402", perms::owner_read | perms::others_write, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Changing the mode of an existing file is not filtered by the umask, unlike the mode
        // given at creation, so each row gets exactly the bits it names.
        std::filesystem::permissions(file, c.mode);
        tagFileInfo info;
        ASSERT_TRUE(StatPath(file.c_str(), info));
        EXPECT_TRUE(info.bRegular);
        EXPECT_EQ(info.bOwnerWritable, c.owner);
        EXPECT_EQ(info.bOthersWritable, c.others);
    }
}

TEST(PlatformFile, ExclusiveSizedFileNeverCutsAnExistingOne)
{
    const std::filesystem::path dir = Fresh("platform_exclusive");
    const std::filesystem::path file = dir / "block";
    // Asks for 1048576 bytes; the file has that size at once, although the test writes nothing to
    // it.
    const int fd = CreateExclusiveSizedFile(file.c_str(), 1 << 20);
    ASSERT_NE(fd, kInvalidFile);
    tagFileInfo info;
    ASSERT_TRUE(StatFile(fd, info));
    EXPECT_EQ(info.ullSize, 1u << 20);
    // The mask keeps the nine read, write and execute bits and drops the set-id and sticky ones;
    // what remains must be 0600, access for the owner alone.
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    CloseFile(fd);

    errno = 0;
    // The smaller size makes damage visible: a call that cut the existing file would leave 16
    // bytes instead of 1048576.
    EXPECT_EQ(CreateExclusiveSizedFile(file.c_str(), 16), kInvalidFile);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(std::filesystem::file_size(file), 1u << 20);

    errno = 0;
    // A missing parent folder is an error and is not created on the way.
    EXPECT_EQ(CreateExclusiveSizedFile((dir / "missing" / "f").c_str(), 16), kInvalidFile);
    EXPECT_EQ(errno, ENOENT);
}

TEST(PlatformFile, PermissionBitsAndFolderSync)
{
    const std::filesystem::path dir = Fresh("platform_perms");
    const std::string file = (dir / "f").string();
    std::ofstream(file) << "x";
    const int fd = OpenFile(file.c_str(), FILE_ACCESS_WRITE, FILE_OPEN_EXISTING, false, false);
    ASSERT_NE(fd, kInvalidFile);
    // The mode is set through the open descriptor, then read back both from it and, after closing,
    // by path.
    ASSERT_TRUE(SetFilePermissions(fd, 0640));
    tagFileInfo info;
    ASSERT_TRUE(StatFile(fd, info));
    EXPECT_EQ(info.nPermissions, 0640u);
    CloseFile(fd);
    ASSERT_TRUE(StatPath(file.c_str(), info));
    EXPECT_EQ(info.nPermissions, 0640u);
    // Takes the path of a file but works on the folder that holds it, so the second call fails
    // because "missing" itself does not exist.
    EXPECT_TRUE(SyncFolderOf(file.c_str()));
    errno = 0;
    EXPECT_FALSE(SyncFolderOf((dir / "missing" / "f").c_str()));
    EXPECT_EQ(errno, ENOENT);
}

TEST(PlatformFile, ReplaceFileContentsSwapsWholeFiles)
{
    const std::filesystem::path dir = Fresh("platform_replace");
    const std::string file = (dir / "h.xhm").string();
    ASSERT_TRUE(ReplaceFileContents(file.c_str(), "first", 5));  // a new file
    // Makes the old text longer than the next one: "first and more" has 14 characters and "second"
    // has 6, so a leftover tail would show up in the comparison.
    std::ofstream(file, std::ios::app) << " and more";
    // Sets 0640 on the old file; finding it again below shows that the replacement takes over the
    // mode of the file it replaces.
    std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                           std::filesystem::perms::group_read);
    ASSERT_TRUE(ReplaceFileContents(file.c_str(), "second", 6));
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "second");
    tagFileInfo info;
    ASSERT_TRUE(StatPath(file.c_str(), info));
    EXPECT_EQ(info.nPermissions, 0640u);
    // One entry in the folder means that neither replacement left a temporary file behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);
    // A folder that cannot be written refuses; the old file stays.
    errno = 0;
    EXPECT_FALSE(ReplaceFileContents((dir / "missing" / "h").c_str(), "x", 1));
    EXPECT_EQ(errno, ENOENT);
}

TEST(PlatformFile, RenameNoReplacePublishesOnlyUnderAFreeName)
{
    const std::filesystem::path dir = Fresh("platform_publish");
    std::ofstream(dir / "done.tmp") << "new";
    std::ofstream(dir / "taken") << "old";
    errno = 0;
    EXPECT_FALSE(RenameNoReplace((dir / "done.tmp").c_str(), (dir / "taken").c_str()));
    EXPECT_EQ(errno, EEXIST);
    std::string text;
    std::ifstream(dir / "taken") >> text;
    EXPECT_EQ(text, "old");
    // The refused rename must have left its source in place, since the same file is now published
    // under a free name.
    ASSERT_TRUE(RenameNoReplace((dir / "done.tmp").c_str(), (dir / "free").c_str()));
    EXPECT_FALSE(std::filesystem::exists(dir / "done.tmp"));
    std::ifstream(dir / "free") >> text;
    EXPECT_EQ(text, "new");
}

// The write-back hint takes any range of an open file and leaves its bytes as
// they are; a bad descriptor or a range beyond the largest offset is refused.
TEST(PlatformFile, WriteBackHintLeavesTheBytes)
{
    const std::filesystem::path dir = Fresh("platform_writeback");
    const std::string file = (dir / "f").string();
    std::ofstream(file) << "0123456789";
    const int fd = OpenFile(file.c_str(), FILE_ACCESS_WRITE, FILE_OPEN_EXISTING, false, false);
    ASSERT_NE(fd, kInvalidFile);
    EXPECT_TRUE(StartWriteBack(fd, 0, 10));
    EXPECT_TRUE(StartWriteBack(fd, 4, 0));      // to the end of the file
    EXPECT_TRUE(StartWriteBack(fd, 100, 100));  // beyond it
    errno = 0;
    // 2^63 is one more than the largest signed 64-bit offset, 2^63 - 1, so no file position can
    // express this start.
    EXPECT_FALSE(StartWriteBack(fd, uint64_t(1) << 63, 1));
    EXPECT_EQ(errno, EINVAL);
    // The refused range leaves the descriptor usable, so syncing and closing it still work.
    EXPECT_TRUE(SyncFile(fd));
    CloseFile(fd);
    errno = 0;
    // Uses kInvalidFile rather than the closed `fd`, whose number the system may give to another
    // file.
    EXPECT_FALSE(StartWriteBack(kInvalidFile, 0, 10));
    EXPECT_EQ(errno, EBADF);
    std::ifstream in(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "0123456789");
}
