/*
 * Creates small secret files and reads them back, checking the permissions on the way, and
 * resolves the user's configuration folder from the environment. Creation makes missing folders
 * and never replaces an existing file. Reading refuses what others could read or redirect, and
 * each outcome has its own result code. The file tests work in a fresh folder that is removed
 * afterwards, and the environment test puts the variables back when it ends.
 */
#include "platform/PlatformPrivateFile.h"
#include "tests/support/TestTemp.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace Veltrane::QOV::Platform {
namespace {

namespace fs = std::filesystem;

class PlatformPrivateFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The running test's name is part of the folder name, so the tests do not share files.
        m_dir = QovTest::FreshFolder(std::string("privfile_") +
                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    void TearDown() override { fs::remove_all(m_dir); }
    fs::path m_dir;
};

// Contains a zero and values above 127, so code treating the content as text would lose or change
// bytes.
constexpr std::array<unsigned char, 8> kBytes = {1, 2, 3, 4, 250, 251, 0, 7};

TEST_F(PlatformPrivateFile, CreatesAnOwnerOnlyFileInNewPrivateFolders)
{
    const fs::path path = m_dir / "a" / "b" / "key";
    ASSERT_EQ(CreatePrivateFile(path.c_str(), kBytes.data(), kBytes.size()), ePrivateFileResult::Ok);
    // Owner read and write only, mode 0600. The folders made on the way need the execute bit as
    // well to be entered, hence 0700 below.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(m_dir / "a").permissions() & fs::perms::all, fs::perms::owner_all);
    std::array<unsigned char, 8> back{};
    ASSERT_EQ(ReadPrivateFile(path.c_str(), back.data(), back.size()), ePrivateFileResult::Ok);
    EXPECT_EQ(back, kBytes);
    // No temporary file is left beside it.
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(m_dir / "a" / "b"))
        ++entries;
    EXPECT_EQ(entries, 1);
}

TEST_F(PlatformPrivateFile, SecondCreationFindsTheFirstFile)
{
    const fs::path path = m_dir / "key";
    ASSERT_EQ(CreatePrivateFile(path.c_str(), kBytes.data(), kBytes.size()), ePrivateFileResult::Ok);
    // Differs from the first content in every byte, so even a partial overwrite would show when
    // the file is read back.
    const std::array<unsigned char, 8> other = {9, 9, 9, 9, 9, 9, 9, 9};
    EXPECT_EQ(CreatePrivateFile(path.c_str(), other.data(), other.size()), ePrivateFileResult::Exists);
    std::array<unsigned char, 8> back{};
    ASSERT_EQ(ReadPrivateFile(path.c_str(), back.data(), back.size()), ePrivateFileResult::Ok);
    EXPECT_EQ(back, kBytes);
}

TEST_F(PlatformPrivateFile, RefusesFilesOthersCouldReadOrReplace)
{
    const fs::path good = m_dir / "good";
    ASSERT_EQ(CreatePrivateFile(good.c_str(), kBytes.data(), kBytes.size()), ePrivateFileResult::Ok);
    const fs::path readable = m_dir / "readable";
    ASSERT_EQ(CreatePrivateFile(readable.c_str(), kBytes.data(), kBytes.size()), ePrivateFileResult::Ok);
    // One added bit, from 0600 to 0640, is enough to make the file unacceptable although its
    // content is unchanged.
    fs::permissions(readable, fs::perms::group_read, fs::perm_options::add);
    const fs::path link = m_dir / "link";
    // The target is a file that passes by itself, so the refusal is due to the link.
    fs::create_symlink(good, link);

    struct Case {
        const char* label;
        fs::path path;
        size_t n;
        ePrivateFileResult expected;
    };
    // The length row asks for 9 bytes of an 8-byte file and gets Insecure, not a short read.
    // Missing is reserved for a path where nothing exists.
    const Case cases[] = {
        {"owner only", good, kBytes.size(), ePrivateFileResult::Ok},
        {"group readable", readable, kBytes.size(), ePrivateFileResult::Insecure},
        {"symbolic link", link, kBytes.size(), ePrivateFileResult::Insecure},
        {"a folder", m_dir, kBytes.size(), ePrivateFileResult::Insecure},
        {"shorter than asked", good, kBytes.size() + 1, ePrivateFileResult::Insecure},
        {"missing", m_dir / "missing", kBytes.size(), ePrivateFileResult::Missing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Holds 16 bytes, more than the 9 asked for at most, so no row can write past it.
        std::array<unsigned char, 16> back{};
        EXPECT_EQ(ReadPrivateFile(c.path.c_str(), back.data(), c.n), c.expected);
    }
}

TEST(PlatformUserConfigFolder, FollowsXdgThenHome)
{
    const char* oldXdg = std::getenv("XDG_CONFIG_HOME");
    const char* oldHome = std::getenv("HOME");
    // The values are copied because setenv may invalidate the pointers from getenv. The pointers
    // are later compared with null only, which tells an unset variable from an empty one.
    const std::string savedXdg = oldXdg ? oldXdg : "", savedHome = oldHome ? oldHome : "";

    std::string out;
    ::setenv("XDG_CONFIG_HOME", "/somewhere/config/", 1);
    // The trailing slash is dropped from the result, so callers can add a separator without
    // doubling it.
    ASSERT_TRUE(GetUserConfigFolder(out));
    EXPECT_EQ(out, "/somewhere/config");
    ::setenv("XDG_CONFIG_HOME", "relative/config", 1);  // not absolute: ignored
    ::setenv("HOME", "/home/someone", 1);
    ASSERT_TRUE(GetUserConfigFolder(out));
    EXPECT_EQ(out, "/home/someone/.config");

    if (oldXdg)
        ::setenv("XDG_CONFIG_HOME", savedXdg.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
    if (oldHome)
        ::setenv("HOME", savedHome.c_str(), 1);
    else
        ::unsetenv("HOME");
}

}  // namespace
}  // namespace Veltrane::QOV::Platform
