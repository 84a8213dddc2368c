/*
 * Checks that a password goes through XgrProtectPassword into a stored form and comes back
 * unchanged through XgrUnprotectPassword, and that altered forms and unsuitable keys are refused.
 * Both calls read the key file path set by XgrSetPasswordKeyFile, which the fixture points into a
 * fresh folder, so every test starts without a key. Protecting a non-empty password creates the
 * key file; unprotecting does not. The captured trace and log texts are searched for the password
 * as well.
 */
#include "Source/QOVgr/XgrPasswordProtect.h"

#include "tests/Source/QOVgr/XgrTestSupport.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace Veltrane::QOV::GR {
namespace {

namespace fs = std::filesystem;
using TestSupport::XgrFixture;

class XgrPasswordProtect : public XgrFixture {};

// The key file is examined after the loop because the first protected password creates it and the
// later cases reuse it.
TEST_F(XgrPasswordProtect, RoundTripsAndCreatesAnOwnerOnlyKey)
{
    // A password that itself begins with the prefix must still be encrypted, otherwise
    // unprotecting it would try to open the user's own text.
    struct Case {
        const char* label;
        std::string password;
    };
    const Case cases[] = {
        {"plain word", "s3cr3t"},
        {"markup characters", "a&b<c>\"d'"},
        {"long", std::string(1000, 'x') + "end"},
        {"looks protected itself", std::string(kXgrProtectedPasswordPrefix) + "AAAA"},
        {"eight-bit bytes", "\xc3\xa9t\xc3\xa9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        XString stored;
        ASSERT_TRUE(XgrProtectPassword(c.password.c_str(), stored));
        EXPECT_TRUE(XgrIsProtectedPassword(stored));
        EXPECT_EQ(std::string(stored.c_str()).find(c.password), std::string::npos);
        XString back;
        ASSERT_TRUE(XgrUnprotectPassword(stored, back));
        EXPECT_EQ(std::string(back.c_str()), c.password);
    }
    const fs::path key = m_dir / "keys" / "password.key";
    ASSERT_TRUE(fs::exists(key));
    EXPECT_EQ(fs::file_size(key), crypto_secretbox_KEYBYTES);
    // Masking with perms::all leaves just the permission bits, which must be exactly 0600.
    EXPECT_EQ(fs::status(key).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(NothingCarries("s3cr3t"));
}

// With a fixed nonce, equal passwords would give equal stored forms and so reveal that they are
// the same.
TEST_F(XgrPasswordProtect, EachProtectionUsesAFreshNonce)
{
    XString a, b;
    ASSERT_TRUE(XgrProtectPassword("same", a));
    ASSERT_TRUE(XgrProtectPassword("same", b));
    EXPECT_NE(a, b);
}

TEST_F(XgrPasswordProtect, PlainValuesPassThrough)
{
    // A value counts as protected only with the exact prefix: a shortened or lower-case one is
    // returned as plain text, and so is the empty string.
    for (const char* plain : {"", "plain", "QOVSB1", "qovsb1:lower case is no prefix"}) {
        SCOPED_TRACE(plain);
        // The old content shows that the output is overwritten, even by an empty result.
        XString out = "old";
        ASSERT_TRUE(XgrUnprotectPassword(plain, out));
        EXPECT_STREQ(out, plain);
    }
    XString empty = "old";
    ASSERT_TRUE(XgrProtectPassword("", empty));
    EXPECT_TRUE(empty.IsEmpty());  // nothing to hide: no key file made
    EXPECT_FALSE(fs::exists(m_dir / "keys" / "password.key"));
}

TEST_F(XgrPasswordProtect, ForgedOrForeignFormsAreRefused)
{
    XString stored;
    ASSERT_TRUE(XgrProtectPassword("s3cr3t", stored));
    std::string tampered = stored.c_str();
    const size_t at = sizeof(kXgrProtectedPasswordPrefix) + 40;  // inside the ciphertext
    // One base64 letter replaces another, so the text still decodes and the refusal has to come
    // from the authentication check.
    tampered[at] = tampered[at] == 'A' ? 'B' : 'A';
    struct Case {
        const char* label;
        std::string stored;
    };
    // AAAA decodes to three bytes, fewer than the 24 of a secretbox nonce, so there is nothing to
    // decrypt.
    const Case cases[] = {
        {"tampered", tampered},
        {"not base64", std::string(kXgrProtectedPasswordPrefix) + "@@@@"},
        {"too short for a nonce", std::string(kXgrProtectedPasswordPrefix) + "AAAA"},
        {"prefix only", kXgrProtectedPasswordPrefix},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        XString out = "old";
        EXPECT_FALSE(XgrUnprotectPassword(c.stored.c_str(), out));
        // A refusal also clears the output, so a caller that ignores the result does not go on
        // with an old value.
        EXPECT_TRUE(out.IsEmpty());
    }
    // Another user's key (here: a new key file) does not open the form.
    XgrSetPasswordKeyFile((m_dir / "other" / "password.key").c_str());
    // Protecting something first creates the second key file, so the refusal below comes from a
    // wrong key and not from a missing one.
    XString other;
    ASSERT_TRUE(XgrProtectPassword("x", other));
    XString out;
    EXPECT_FALSE(XgrUnprotectPassword(stored, out));
    EXPECT_TRUE(NothingCarries("s3cr3t"));
}

TEST_F(XgrPasswordProtect, InsecureOrMissingKeysAreNotUsed)
{
    XString stored;
    ASSERT_TRUE(XgrProtectPassword("s3cr3t", stored));
    const fs::path key = m_dir / "keys" / "password.key";
    // One extra read bit for others is enough to make the key unusable in both directions.
    fs::permissions(key, fs::perms::others_read, fs::perm_options::add);
    XString out, again;
    EXPECT_FALSE(XgrUnprotectPassword(stored, out));
    EXPECT_FALSE(XgrProtectPassword("s3cr3t", again));  // refused, not repaired
    EXPECT_NE(fs::status(key).permissions() & fs::perms::others_read, fs::perms::none);
    fs::remove(key);
    EXPECT_FALSE(XgrUnprotectPassword(stored, out));  // opening never makes a key
    EXPECT_FALSE(fs::exists(key));
    ASSERT_FALSE(TestSupport::Logs().empty());
    EXPECT_EQ(TestSupport::Logs().back().nLevel, 0);
    EXPECT_TRUE(NothingCarries("s3cr3t"));
}

TEST_F(XgrPasswordProtect, DefaultKeyFileLiesInTheUserConfigurationFolder)
{
    XgrSetPasswordKeyFile("");
    const char* old = std::getenv("XDG_CONFIG_HOME");
    // The value is copied before setenv, which may invalidate the pointer returned by getenv.
    const std::string saved = old ? old : "";
    ::setenv("XDG_CONFIG_HOME", (m_dir / "xdg").c_str(), 1);
    EXPECT_EQ(std::string(XgrGetPasswordKeyFile().c_str()), (m_dir / "xdg" / "VeltraneQOV" / "password.key").string());
    XString stored, back;
    ASSERT_TRUE(XgrProtectPassword("pw", stored));
    ASSERT_TRUE(XgrUnprotectPassword(stored, back));
    EXPECT_STREQ(back, "pw");
    EXPECT_TRUE(fs::exists(m_dir / "xdg" / "VeltraneQOV" / "password.key"));
    // Here the old pointer only tells whether the variable was set; an unset one is removed again,
    // since an empty value is a different state.
    if (old)
        ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace Veltrane::QOV::GR
