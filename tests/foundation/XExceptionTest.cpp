/*
 * Checks the cause numbers, file names and texts of the exception classes, and the helpers that
 * throw them. File and archive exceptions build their text as the file's title, "> " and a cause
 * name, with "Unknown" for a number outside the table. The tests compare that text with literals
 * or with kFileCauses, and catch thrown objects by base or derived type to check that the dynamic
 * type survives.
 */
#include "foundation/XException.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>

using namespace Veltrane::QOV;

namespace {

// Takes the length from the string object, so a character after an embedded null would still show
// up in a comparison.
std::string Str(const XString& s) { return std::string(s.c_str(), s.GetLength()); }

// The index is the cause number, so the order matters: an entry added or moved here shifts the
// text expected for every cause after it. The spelling is compared literally.
constexpr const char* kFileCauses[40] = {
    "none", "genericException", "fileNotFound", "badPath", "tooManyOpenFiles", "accessDenied",
    "invalidFile", "removeCurrentDir", "directoryFull", "badSeek", "hardIO", "sharingViolation",
    "lockViolation", "diskFull", "endOfFile", "rf-UserAreadyExists", "rf-NoUserExist",
    "rf-IncorrectPassword", "rf-AccessDenied", "rf-PathNotFound", "rf-NetworkConnection",
    "rf-OutOfMemory", "rf-InvalidPubKeyLen", "rf-BadDBConnection", "rf-FileAlreadyExists",
    "rf-FileDoesntExists", "rf-RootDoesntExists", "rf-GroupDoesntExists", "rf-GroupAlreadyExists",
    "rf-ConnectionNotExists", "rf-InvalidFileHandle", "rf-InvalidFileParam",
    "rf-MaxConnectionExceeded", "rf-IPNotAuthorized", "rf-InvalidPacketParam",
    "rf-FailedIOContextAllocation", "rf-FailedCreatingIODev", "rf-VersionMismatch",
    "rf-QOVGlobalNotInited", "rf-QOVnsGlobalNotInited"};

}  // namespace

TEST(XException, RootHasNoTextAndUnsetCause)
{
    // A cause of -1 marks an exception for which none was given.
    XException e;
    EXPECT_EQ(e.GetCause(), -1);
    EXPECT_EQ(Str(e.GetErrorText()), "");
    XException e7(7);
    EXPECT_EQ(e7.m_nCause, 7);
    EXPECT_EQ(Str(e7.GetErrorText()), "");
}

TEST(XFileException, EveryCauseHasItsText)
{
    for (int cause = 0; cause < 40; ++cause) {
        SCOPED_TRACE(cause);
        XFileException e(cause, "C:\\data\\maps\\sheet.toc");
        // The title drops the folders and the extension, so this path gives "sheet> " before the
        // cause name.
        EXPECT_EQ(Str(e.GetErrorText()), std::string("sheet> ") + kFileCauses[cause]);
        EXPECT_STREQ(XFileException::GetCauseName(cause), kFileCauses[cause]);
    }
    // The enumeration names the same numbers as the table.
    EXPECT_EQ(XFileException::diskFull, 13);
    EXPECT_EQ(XFileException::endOfFile, 14);
    EXPECT_EQ(XFileException::rfQOVGlobalNotInited, 38);
    EXPECT_EQ(XFileException::rfQOVnsGlobalNotInited, 39);
}

TEST(XFileException, TextRules)
{
    struct Case { const char* label; int cause; const char* name; const char* text; };
    // Only the last extension is cut, so "z.tar.gz" keeps "z.tar". A name without a folder or
    // without an extension has an empty title, and the text then starts with "> ".
    const Case kCases[] = {
        {"unset cause", -1, "/tmp/a/b.txt", "b> Unknown"},
        {"past the table", 40, "/tmp/a/b.txt", "b> Unknown"},
        {"large cause", 1000000, "/tmp/a/b.txt", "b> Unknown"},
        {"negative cause", -40, "/tmp/a/b.txt", "b> Unknown"},
        {"empty name", 2, "", "> fileNotFound"},
        {"folder and extension never show", 3, "/srv/x.y/z.tar.gz", "z.tar> badPath"},
        {"bare name has no title", 2, "b.txt", "> fileNotFound"},
        {"name without extension", 2, "/srv/readme", "> fileNotFound"},
        {"backslash folders", 13, "D:\\out\\tile.epot", "tile> diskFull"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        XFileException e(c.cause, c.name);
        EXPECT_EQ(Str(e.GetErrorText()), c.text);
        EXPECT_EQ(Str(e.GetFileName()), c.name);  // kept exactly as given
    }
}

TEST(XFileException, DefaultAndCopy)
{
    XFileException e;
    EXPECT_EQ(e.GetCause(), -1);
    EXPECT_EQ(Str(e.GetFileName()), "");
    EXPECT_EQ(Str(e.GetErrorText()), "> Unknown");

    XFileException a(9, "/d/seek.bin");
    XFileException b(a);
    // Changing the source after the copy shows that the copy holds a name of its own.
    a.m_strFileName = "/elsewhere/other.bin";
    EXPECT_EQ(b.GetCause(), 9);
    EXPECT_EQ(Str(b.GetFileName()), "/d/seek.bin");

    const XException& base = b;  // the text is virtual
    EXPECT_EQ(Str(base.GetErrorText()), "seek> badSeek");
}

TEST(XArchiveException, CausesAndUnknown)
{
    struct Case { int cause; const char* text; };
    // Valid causes run from 0 to 4; 5 and -1 test the first number beyond each end of the table.
    constexpr Case kCases[] = {{0, "doc> none"}, {1, "doc> badSchema"}, {2, "doc> badIndex"},
                               {3, "doc> badClass"}, {4, "doc> endOfFile"}, {5, "doc> Unknown"},
                               {-1, "doc> Unknown"}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.cause);
        XArchiveException e(c.cause, "/srv/doc.arc");
        EXPECT_EQ(Str(e.GetErrorText()), c.text);
        EXPECT_EQ(Str(e.GetFileName()), "/srv/doc.arc");
    }
    XArchiveException copy(XArchiveException(4, ""));
    EXPECT_EQ(Str(copy.GetErrorText()), "> endOfFile");
}

TEST(XMemoryException, FixedText)
{
    XMemoryException e;
    EXPECT_EQ(e.GetCause(), -1);
    EXPECT_EQ(Str(e.GetErrorText()), "Memory Exception");
    // The text is fixed, so setting a cause must not alter it.
    e.m_nCause = 5;
    EXPECT_EQ(Str(e.GetErrorText()), "Memory Exception");
}

TEST(XException, ThrowHelpers)
{
    try {
        XThrowException(42);
        // Reached only when the helper returns without throwing.
        FAIL();
    } catch (const XException& e) {
        EXPECT_EQ(e.GetCause(), 42);
    }

    // An operating-system failure carries errno unmapped, and the name as given.
    const std::string missing = "/nonexistent-qov-folder/part.dat";
    errno = 0;
    std::FILE* f = std::fopen(missing.c_str(), "rb");
    ASSERT_EQ(f, nullptr);
    // Saved at once, because later library calls may overwrite errno.
    const int err = errno;
    ASSERT_EQ(err, ENOENT);
    try {
        XThrowFileException(err, missing.c_str());
        FAIL();
    } catch (const XException& base) {
        // Caught as the root class on purpose: the cast succeeds only if the helper threw a real
        // XFileException, not a sliced base object.
        const XFileException* e = dynamic_cast<const XFileException*>(&base);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->GetCause(), ENOENT);
        EXPECT_EQ(Str(e->GetFileName()), missing);
        // The errno value is used directly as a table index. ENOENT is 2, and entry 2 is
        // "fileNotFound", so the number and the text agree here.
        EXPECT_EQ(Str(e->GetErrorText()), std::string("part> ") + kFileCauses[ENOENT]);
    }

    try {
        XThrowArchiveException(XArchiveException::badClass, "/a/b.arc");
        FAIL();
    } catch (const XArchiveException& e) {
        EXPECT_EQ(e.GetCause(), 3);
        EXPECT_EQ(Str(e.GetFileName()), "/a/b.arc");
    }

    try {
        XThrowMemoryException();
        FAIL();
    } catch (const XMemoryException& e) {
        EXPECT_EQ(e.GetCause(), -1);
    }
}
