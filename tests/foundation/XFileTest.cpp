/*
 * Tests XFile on two back ends: names starting with "trnq" go through hooks in the process record
 * to a fake remote store, other names go to the local file system. Remote tests first make a
 * temporary folder and a test record, then switch refusals on in the store to see how XFile
 * reports them. Local tests compare XFile with what streams, stat and std::filesystem see in the
 * same folder. CauseOf turns a raised XFileException into a number, so that error cases fit on one
 * line.
 */
#include "foundation/XFile.h"

#include "XFileTestSupport.h"
#include "tests/support/XRemoteStore.h"
#include "foundation/XException.h"
#include "foundation/XGlobal.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

using namespace Veltrane::QOV;
using QovTest::XRemoteStore;
using QovTest::XTempFolder;
using QovTest::XTestRecord;
namespace fs = std::filesystem;

namespace {

std::string Str(const XString& s) { return std::string(s.c_str(), s.GetLength()); }

void WriteText(const std::string& path, const std::string& text)
{
    // Binary mode keeps the bytes as given. The stream closes on return, so the text is in the
    // file before the caller opens it through XFile.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string ReadText(const std::string& path)
{
    // A file that cannot be opened yields an empty text, so callers that must tell missing from
    // empty check existence separately.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// The cause of the XFileException that `fn` raises; INT_MIN when it raises none.
template <class Fn>
int CauseOf(Fn fn)
{
    try {
        // Only XFileException is caught; another type escapes to the test framework. INT_MIN stays
        // apart from -1, which is a real result meaning that no cause was set.
        fn();
    } catch (const XFileException& e) {
        return e.m_nCause;
    }
    return INT_MIN;
}

// Tests of remote files need the process record; the program built without
// a registry library beside it has none and skips them.
#define QOV_REQUIRE_RECORD()                                                     \
    if (Xfn::GetGlobal() == nullptr) {                                           \
        GTEST_SKIP() << "no process record in this program";                     \
    }

constexpr unsigned kReadWriteCreate = XFile::modeReadWrite | XFile::modeCreate;
// Reading with sharing allowed; tests add further bits to it to show which ones leave the result
// unchanged.
constexpr unsigned kReadShared = XFile::modeRead | XFile::shareDenyNone;

}  // namespace

// Checked at compile time, so a change of base class stops the build before a test can run.
static_assert(std::is_base_of_v<XObject, XFile>, "a file is a reference-counted object");

// ---------------------------------------------------------------------------
// Remote paths.

TEST(XFileRemote, RemotePrefixRulesOfOpen)
{
    QOV_REQUIRE_RECORD();
    XTempFolder folder("prefix");
    XTestRecord record(folder.Path());
    struct Case { const char* label; const char* path; bool remote; };
    const Case kCases[] = {
        {"scheme and slashes", "trnq://server/a.bin", true},
        {"scheme word alone", "trnq", true},
        {"word followed by other letters", "trnqx/a.bin", true},
        {"capitals", "TRNQ://server/a.bin", false},
        {"mixed case", "Trnq://server/a.bin", false},
        {"three characters", "trn", false},
        {"word not at the start", "xtrnq://a", false},
        {"empty", "", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        XRemoteStore& store = XRemoteStore::Instance();
        // The store gets an entry for the local names too, so their failure cannot come from the
        // store lacking the file.
        store.Put(c.path, "data");
        // A marker that no case uses as its path; if it is still there after Open, the open hook
        // was not called.
        store.m_strLastOpenPath = "(none)";
        XFile file;
        XFileException error;
        const bool opened = file.Open(c.path, XFile::modeRead, &error);
        if (c.remote) {
            EXPECT_TRUE(opened);
            EXPECT_EQ(store.m_strLastOpenPath, c.path);
            EXPECT_EQ(file.m_hFile, XFile::hFileNull);
            EXPECT_EQ(file.GetLength(), 4u);
        } else {
            EXPECT_FALSE(opened);
            EXPECT_EQ(store.m_strLastOpenPath, "(none)");
            // A name that is not remote is tried on the local disk, where none of these files
            // exists.
            EXPECT_EQ(error.m_nCause, ENOENT);
            EXPECT_EQ(Str(error.m_strFileName), c.path);
        }
        // The path is kept after a failed Open as well as after a successful one.
        EXPECT_EQ(Str(file.GetFilePath()), c.path);
    }
}

TEST(XFileRemote, RemoveTellsRemoteNamesByTheWholePrefix)
{
    QOV_REQUIRE_RECORD();
    XTempFolder folder("remove");
    XTestRecord record(folder.Path());
    XRemoteStore& store = XRemoteStore::Instance();

    store.Put("trnq://server/a.bin", "x");
    // Remove has no object or open handle; it reaches the store through the record alone.
    XFile::Remove("trnq://server/a.bin");
    ASSERT_EQ(store.m_removed.size(), 1u);
    EXPECT_EQ(store.m_removed[0], "trnq://server/a.bin");
    EXPECT_FALSE(store.Exists("trnq://server/a.bin"));
    // The remote remove reports nothing, even for a file the store lacks.
    EXPECT_NO_THROW(XFile::Remove("trnq://server/missing.bin"));

    // "trnq:" without both slashes: Remove deletes locally, Open goes remote.
    const char* kHalf = "trnq:/server/b.bin";
    store.Put(kHalf, "x");
    store.m_removed.clear();
    // The store holds this very name, so ENOENT together with the empty removal list proves that
    // the local disk was asked.
    EXPECT_EQ(CauseOf([&] { XFile::Remove(kHalf); }), ENOENT);
    EXPECT_TRUE(store.m_removed.empty());
    XFile file;
    EXPECT_TRUE(file.Open(kHalf, XFile::modeRead));
    EXPECT_EQ(store.m_strLastOpenPath, kHalf);
}

TEST(XFileRemote, RemoveWithoutRecordOrHookDoesNothing)
{
    // Only a program without a registry library has no record at all.
    if (Xfn::GetGlobal() == nullptr) {
        // With no record there is no hook to call, and Remove returns quietly where Open would
        // report a cause.
        EXPECT_NO_THROW(XFile::Remove("trnq://server/a.bin"));
    }
    QOV_REQUIRE_RECORD();
    XTempFolder folder("removenohook");
    XTestRecord record(folder.Path());
    record.Get()->m_pfnRemoteRemove = nullptr;
    XRemoteStore::Instance().Put("trnq://server/a.bin", "x");
    EXPECT_NO_THROW(XFile::Remove("trnq://server/a.bin"));
    // The entry must survive: the missing hook turned the call into nothing, with no fallback to
    // another way of deleting.
    EXPECT_TRUE(XRemoteStore::Instance().Exists("trnq://server/a.bin"));
}

TEST(XFileRemote, RemoteOpenModes)
{
    QOV_REQUIRE_RECORD();
    XTempFolder folder("modes");
    XTestRecord record(folder.Path());
    struct Case { const char* label; unsigned flags; const char* mode; };
    // The write bit alone selects "wb+"; other combinations open with "rb". Read-write lacks that
    // bit and so opens for reading, and the create, sharing and binary bits make no difference.
    constexpr Case kCases[] = {
        {"read", XFile::modeRead, "rb"},
        {"write", XFile::modeWrite, "wb+"},
        {"read and write", XFile::modeReadWrite, "rb"},
        {"both low bits", 3, "wb+"},
        {"create read-write", kReadWriteCreate, "rb"},
        {"create write", XFile::modeWrite | XFile::modeCreate, "wb+"},
        {"shared read, binary", kReadShared | XFile::typeBinary, "rb"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        // Stored again for each case, because an earlier case may have opened the same name for
        // writing.
        XRemoteStore::Instance().Put("trnq://m", "abc");
        XFile file;
        ASSERT_TRUE(file.Open("trnq://m", c.flags));
        EXPECT_EQ(XRemoteStore::Instance().m_strLastOpenMode, c.mode);
    }
}

TEST(XFileWithoutRecord, RemoteOpenWithoutRecordFailsWithCause38)
{
    // The reverse of QOV_REQUIRE_RECORD: this test can only run where there is no process record.
    if (Xfn::GetGlobal() != nullptr) {
        GTEST_SKIP() << "this program has a process record; the one without a registry library covers this";
    }
    XFile file;
    XFileException error;
    EXPECT_FALSE(file.Open("trnq://server/a.bin", XFile::modeRead, &error));
    EXPECT_EQ(error.m_nCause, XFileException::rfQOVGlobalNotInited);
    // The constructor has no error argument and throws the cause that Open passes back through its
    // pointer.
    EXPECT_EQ(CauseOf([] { XFile f("trnq://server/a.bin", XFile::modeRead); }), 38);
}

TEST(XFileRemote, RemoteOpenWithAMissingHookFailsWithCause39)
{
    QOV_REQUIRE_RECORD();
    XTempFolder folder("hooks");
    // A lambda without captures converts to this plain function pointer, so each row can name the
    // one hook it clears.
    struct Case { const char* label; void (*clear)(tagQOVGlobal&); };
    // Eight hooks are required, and one missing hook is enough to refuse the open. The hook named
    // as a spare in the fifth row is checked like the others.
    const Case kCases[] = {
        {"open", [](tagQOVGlobal& g) { g.m_pfnRemoteOpen = nullptr; }},
        {"close", [](tagQOVGlobal& g) { g.m_pfnRemoteClose = nullptr; }},
        {"seek", [](tagQOVGlobal& g) { g.m_pfnRemoteSeek = nullptr; }},
        {"length", [](tagQOVGlobal& g) { g.m_pfnRemoteGetLength = nullptr; }},
        {"spare 4", [](tagQOVGlobal& g) { g.m_pfnRemoteSpare4 = nullptr; }},
        {"read", [](tagQOVGlobal& g) { g.m_pfnRemoteRead = nullptr; }},
        {"write", [](tagQOVGlobal& g) { g.m_pfnRemoteWrite = nullptr; }},
        {"position", [](tagQOVGlobal& g) { g.m_pfnRemoteGetPosition = nullptr; }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        // Made anew inside the loop, so that a case starts with its hooks set and only the one
        // cleared below is missing.
        XTestRecord record(folder.Path());
        XRemoteStore::Instance().Put("trnq://a", "x");
        c.clear(*record.Get());
        XFile file;
        XFileException error;
        EXPECT_FALSE(file.Open("trnq://a", XFile::modeRead, &error));
        EXPECT_EQ(error.m_nCause, XFileException::rfQOVnsGlobalNotInited);
        // The refusal must come before a handle exists in the store, or one would stay open for
        // each case.
        EXPECT_EQ(XRemoteStore::Instance().OpenHandles(), 0u);
        EXPECT_EQ(CauseOf([] { XFile f("trnq://a", XFile::modeRead); }), 39);
    }
    // The remove and the spare hooks are not needed to open.
    XTestRecord record(folder.Path());
    XRemoteStore::Instance().Put("trnq://a", "x");
    // Unlike the eight above, the remove hook takes no part in the check made by Open.
    record.Get()->m_pfnRemoteRemove = nullptr;
    XFile file;
    EXPECT_TRUE(file.Open("trnq://a", XFile::modeRead));
}

TEST(XFileRemote, RemoteOpenRefusedByTheHookReportsNoCause)
{
    QOV_REQUIRE_RECORD();
    XTempFolder folder("refused");
    XTestRecord record(folder.Path());
    XRemoteStore::Instance().m_bRefuseOpen = true;
    XFile file;
    XFileException error;
    EXPECT_FALSE(file.Open("trnq://a", XFile::modeRead, &error));
    // The hook only says no, without a reason, so the cause keeps its unset value of -1. A caller
    // must rely on the false result and not on the cause.
    EXPECT_EQ(error.m_nCause, -1);
    EXPECT_EQ(CauseOf([] { XFile f("trnq://a", XFile::modeRead); }), -1);
}

TEST(XFileRemote, RemoteReadWriteSeekLengthPosition)
{
    QOV_REQUIRE_RECORD();
    XTempFolder folder("remoteio");
    XTestRecord record(folder.Path());
    XRemoteStore& store = XRemoteStore::Instance();

    XFile out;
    // The store has no such entry yet; opening for writing creates it.
    ASSERT_TRUE(out.Open("trnq://server/data.bin", XFile::modeWrite));
    const std::string payload(100, 'p');
    out.Write(payload.data(), 100);
    EXPECT_TRUE(store.m_bWriteErrorTextGiven);
    // The call counter is compared before and after, since an empty write returns nothing that
    // would show whether the hook ran.
    const int writes = store.m_nWriteCalls;
    out.Write(payload.data(), 0);  // nothing, no call
    EXPECT_EQ(store.m_nWriteCalls, writes);
    out.Close();
    EXPECT_EQ(store.Content("trnq://server/data.bin"), payload);

    XFile in;
    ASSERT_TRUE(in.Open("trnq://server/data.bin", XFile::modeRead));
    EXPECT_EQ(in.GetLength(), 100u);
    char buffer[100];
    const int reads = store.m_nReadCalls;
    EXPECT_EQ(in.Read(buffer, 0), 0u);
    // A read of 0 bytes returns before the hook is called, just like the empty write above.
    EXPECT_EQ(store.m_nReadCalls, reads);

    // A successful seek returns the position reached, not the offset.
    EXPECT_EQ(in.Seek(-10, XFile::end), 90u);
    EXPECT_EQ(in.GetPosition(), 90u);
    // Relative to the position left by the previous seek: 90 + 5 = 95. The order of these checks
    // therefore matters.
    EXPECT_EQ(in.Seek(5, XFile::current), 95u);
    EXPECT_EQ(in.Seek(0, XFile::begin), 0u);
    // A refused remote seek is reported as UINT64_MAX, while a refused local seek raises an
    // exception; code that serves both kinds must handle both.
    EXPECT_EQ(in.Seek(-1, XFile::begin), UINT64_MAX);  // refused by the store
    store.m_bRefuseSeek = true;
    EXPECT_EQ(in.Seek(10, XFile::begin), UINT64_MAX);
    store.m_bRefuseSeek = false;

    // A strict store refuses a read past the end: 0 bytes.
    ASSERT_EQ(in.Seek(50, XFile::begin), 50u);
    // Only 50 of the 100 bytes exist after position 50. The remote read is all or nothing here,
    // where a local file would deliver the 50.
    EXPECT_EQ(in.Read(buffer, 100), 0u);
    // A store that accepts it makes Read report the whole count.
    store.m_bLenientRead = true;
    ASSERT_EQ(in.Seek(50, XFile::begin), 50u);
    // The hook reports success but no number of bytes, so Read returns the requested count. Only
    // the first 50 bytes hold file data, and only those are compared below.
    EXPECT_EQ(in.Read(buffer, 100), 100u);
    EXPECT_EQ(std::string(buffer, 50), std::string(50, 'p'));
    // A remote file reads at a position only through Seek and Read.
    unsigned done = 7;
    const int before = store.m_nReadCalls;
    EXPECT_FALSE(in.ReadAt(0, buffer, 10, done));
    // The count was preset to 7, so 0 shows that ReadAt writes it even when it fails.
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(store.m_nReadCalls, before);
}

TEST(XFileRemote, RemoteWriteThatTheHookRefusesRaisesDiskFull)
{
    QOV_REQUIRE_RECORD();
    XTempFolder folder("remotewrite");
    XTestRecord record(folder.Path());
    XFile file;
    ASSERT_TRUE(file.Open("trnq://server/w.bin", XFile::modeWrite));
    // Set after Open, so that the open succeeds and only the write meets the refusal.
    XRemoteStore::Instance().m_bRefuseWrite = true;
    try {
        file.Write("abc", 3);
        FAIL() << "no exception";
    } catch (const XFileException& e) {
        EXPECT_EQ(e.m_nCause, XFileException::diskFull);
        EXPECT_EQ(Str(e.m_strFileName), "trnq://server/w.bin");
    }
    // A file opened for reading refuses writes in the store as well.
    XRemoteStore::Instance().m_bRefuseWrite = false;
    XFile reader;
    ASSERT_TRUE(reader.Open("trnq://server/w.bin", XFile::modeRead));
    // The refusal of the store becomes the same diskFull cause whatever its real reason, because
    // the hook passes no cause back.
    EXPECT_EQ(CauseOf([&] { reader.Write("abc", 3); }), XFileException::diskFull);
}

TEST(XFileRemote, RemoteCloseThatTheHookRefusesKeepsTheFileOpen)
{
    QOV_REQUIRE_RECORD();
    XTempFolder folder("remoteclose");
    XTestRecord record(folder.Path());
    XRemoteStore& store = XRemoteStore::Instance();
    store.Put("trnq://c", "0123456789");
    {
        // The inner block ends the life of the file while the store is still there to be asked
        // about its handles.
        XFile file;
        ASSERT_TRUE(file.Open("trnq://c", XFile::modeRead));
        store.m_bRefuseClose = true;
        // Close does not raise on a refusal; the handle and the path stay, so the object can still
        // be used and closed later.
        EXPECT_NO_THROW(file.Close());
        EXPECT_EQ(store.OpenHandles(), 1u);
        EXPECT_EQ(Str(file.GetFilePath()), "trnq://c");
        EXPECT_EQ(file.GetLength(), 10u);  // still served
        store.m_bRefuseClose = false;
        // The destructor tries again.
    }
    // Two calls: the refused one from Close and the accepted one from the destructor.
    EXPECT_EQ(store.m_nCloseCalls, 2);
    EXPECT_EQ(store.OpenHandles(), 0u);
}

TEST(XFileRemote, RemoteFileRefusesWhatNeedsALocalHandle)
{
    QOV_REQUIRE_RECORD();
    XTempFolder folder("remotelocal");
    XTestRecord record(folder.Path());
    XRemoteStore::Instance().Put("trnq://r", "0123456789");
    XFile file;
    ASSERT_TRUE(file.Open("trnq://r", XFile::modeRead));
    // These calls need a local descriptor, which a remote file does not have, so they fail with
    // the same cause as on a closed file.
    EXPECT_EQ(CauseOf([&] { file.SetLength(5); }), EBADF);
    EXPECT_EQ(CauseOf([&] { file.LockRange(0, 5); }), EBADF);
    EXPECT_EQ(CauseOf([&] { file.UnlockRange(0, 5); }), EBADF);
    // The unique_ptr would free the copy if Duplicate returned one, so a failing check does not
    // leak it.
    EXPECT_EQ(CauseOf([&] { std::unique_ptr<XFile>(file.Duplicate()); }), EBADF);
    EXPECT_NO_THROW(file.Flush());
    file.StartWriteBack(0, 10);  // nothing to hand to a device
    XFileStatus status;
    EXPECT_TRUE(file.GetStatus(status));
    EXPECT_STREQ(status.m_szFullName, "trnq://r");
    // The status of an open remote file carries only the name here: the size is 0 although the
    // store holds 10 bytes, so GetLength is the call to use for it.
    EXPECT_EQ(status.m_size, 0u);
    // Reopening the object closes the remote handle first.
    ASSERT_TRUE(file.Open("trnq://r", XFile::modeRead));
    // Two successful opens with one handle left show that the first was given back.
    EXPECT_EQ(XRemoteStore::Instance().OpenHandles(), 1u);
}

// ---------------------------------------------------------------------------
// Local files.

TEST(XFile, LocalOpenFlags)
{
    XTempFolder folder("flags");
    const std::string path = folder.File("f.bin");
    struct Case { const char* label; bool exists; unsigned flags; bool opens; int cause; const char* after; };
    // The last column is the content after Close. Rows that fail to open have a null there, and
    // rows that open leave the cause at 0, unchecked.
    const Case kCases[] = {
        {"create replaces an old file", true, kReadWriteCreate, true, 0, ""},
        {"create keeps it with no-truncate", true, kReadWriteCreate | XFile::modeNoTruncate, true, 0, "old"},
        {"create makes a missing file", false, XFile::modeWrite | XFile::modeCreate, true, 0, ""},
        {"plain read of a missing file", false, kReadShared, false, ENOENT, nullptr},
        {"plain write of a missing file", false, XFile::modeWrite, false, ENOENT, nullptr},
        {"read of an existing file", true, kReadShared | XFile::shareExclusive, true, 0, "old"},
        {"ignored binary bit", true, XFile::modeRead | XFile::typeBinary, true, 0, "old"},
        {"no inherit", true, XFile::modeRead | XFile::modeNoInherit, true, 0, "old"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        // Each case starts from a known state; otherwise a file made by an earlier row would let
        // the "missing" rows succeed.
        fs::remove(path);
        if (c.exists) {
            WriteText(path, "old");
        }
        XFile file;
        XFileException error;
        EXPECT_EQ(file.Open(path.c_str(), c.flags, &error), c.opens);
        if (!c.opens) {
            EXPECT_EQ(error.m_nCause, c.cause);
            EXPECT_EQ(Str(error.m_strFileName), path);
            EXPECT_EQ(CauseOf([&] { XFile f(path.c_str(), c.flags); }), c.cause);
            // Leaves before the content check, since the expected text is null for a failed open.
            continue;
        }
        // Closed before the file is read back through a separate stream.
        file.Close();
        EXPECT_EQ(ReadText(path), c.after);
    }
}

TEST(XFile, AccessModesRefuseTheOtherDirection)
{
    XTempFolder folder("access");
    const std::string path = folder.File("a.bin");
    WriteText(path, "0123456789");
    char buffer[4];
    {
        XFile reader(path.c_str(), XFile::modeRead);
        EXPECT_EQ(CauseOf([&] { reader.Write("x", 1); }), EBADF);
        EXPECT_EQ(reader.Read(buffer, 4), 4u);
    }
    {
        XFile writer(path.c_str(), XFile::modeWrite);
        EXPECT_EQ(CauseOf([&] { writer.Read(buffer, 4); }), EBADF);
        EXPECT_NO_THROW(writer.Write("ab", 2));
    }
    {
        // Neither bit pattern 0 to 2: no reading and no writing.
        XFile neither(path.c_str(), 3);
        // Opening with access bits of 3 succeeds locally, but both directions are then refused.
        // The remote side treats the same bits as writing, so the two back ends differ here.
        EXPECT_EQ(CauseOf([&] { neither.Read(buffer, 4); }), EBADF);
        EXPECT_EQ(CauseOf([&] { neither.Write("x", 1); }), EBADF);
    }
    // Opening for writing without the create bit does not truncate: only the first two bytes
    // changed and the other eight remain.
    EXPECT_EQ(ReadText(path), "ab23456789");
}

TEST(XFile, ReadWriteSeekLengthPosition)
{
    XTempFolder folder("io");
    const std::string path = folder.File("io.bin");
    XFile file;
    ASSERT_TRUE(file.Open(path.c_str(), kReadWriteCreate));
    EXPECT_EQ(file.GetLength(), 0u);
    file.Write("0123456789", 10);
    EXPECT_EQ(file.GetPosition(), 10u);
    EXPECT_EQ(file.GetLength(), 10u);

    struct Case { const char* label; int64_t offset; unsigned from; uint64_t expected; };
    // The rows depend on their order, since one starts from the current position: 3, then 3 + 2 =
    // 5, then 10 - 4 = 6. A position past the end, such as 20, is accepted and does not lengthen
    // the file.
    constexpr Case kSeeks[] = {
        {"from the start", 3, XFile::begin, 3},
        {"from the current position", 2, XFile::current, 5},
        {"back from the end", -4, XFile::end, 6},
        {"beyond the end", 20, XFile::begin, 20},
        {"to the start", 0, XFile::begin, 0},
    };
    for (const Case& c : kSeeks) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(file.Seek(c.offset, c.from), c.expected);
        EXPECT_EQ(file.GetPosition(), c.expected);
    }
    // A local seek raises for a target before the start, and the position stays where the last
    // good seek put it.
    EXPECT_EQ(CauseOf([&] { file.Seek(-1, XFile::begin); }), EINVAL);
    EXPECT_EQ(CauseOf([&] { file.Seek(0, 3); }), EINVAL);  // no data/hole seeking behind the origin
    EXPECT_EQ(file.GetPosition(), 0u);

    char buffer[16] = {};
    file.Seek(6, XFile::begin);
    EXPECT_EQ(file.Read(buffer, 16), 4u);  // fewer at the end of the file
    EXPECT_EQ(std::string(buffer, 4), "6789");
    // At the end of the file Read returns 0 and does not raise, so a loop can stop on it.
    EXPECT_EQ(file.Read(buffer, 16), 0u);

    file.SetLength(4);
    EXPECT_EQ(file.GetLength(), 4u);
    // SetLength also moves the position to the new length: from 10 back to 4 here, and on to 1000
    // after the next call.
    EXPECT_EQ(file.GetPosition(), 4u);
    file.SetLength(1000);
    EXPECT_EQ(file.GetLength(), 1000u);
    // A write-back hint changes nothing that can be read, whatever its range.
    file.StartWriteBack(0, 1000);
    file.StartWriteBack(500, 0);
    // Offset and count add up to 2^64, which wraps to 0 in 64 bits; the call must cope with such a
    // range without raising.
    file.StartWriteBack(uint64_t(1) << 63, uint64_t(1) << 63);
    EXPECT_EQ(file.GetLength(), 1000u);
    EXPECT_EQ(file.GetPosition(), 1000u);
    EXPECT_NO_THROW(file.Flush());
    // A result of 0 tells the caller that there is no internal buffer to work in directly, so it
    // must use Read and Write.
    EXPECT_EQ(file.GetBufferPtr(XFile::bufferCheck), 0u);
    file.Close();
    file.StartWriteBack(0, 1000);  // closed: nothing
    EXPECT_EQ(fs::file_size(path), 1000u);
}

// Reads at a position leave the position alone, stop at the end of the file,
// and run from several threads at once on one file.
TEST(XFile, ReadAtLeavesThePositionAndServesManyThreads)
{
    XTempFolder folder("readat");
    const std::string path = folder.File("at.bin");
    std::string content(1 << 16, '\0');
    // The k / 251 term breaks the 256-byte period that k * 7 alone would have. Byte 0 is 0 and
    // byte 256 is 1, so a read that is off by 256 is noticed.
    for (size_t k = 0; k < content.size(); ++k)
        content[k] = char(k * 7 + k / 251);
    XFile file;
    ASSERT_TRUE(file.Open(path.c_str(), kReadWriteCreate));
    file.Write(content.data(), unsigned(content.size()));
    // An arbitrary position that is neither the start nor the end, so that a ReadAt which moves it
    // cannot go unnoticed in the checks below.
    file.Seek(123, XFile::begin);
    char buffer[64];
    unsigned done = 0;
    ASSERT_TRUE(file.ReadAt(1000, buffer, sizeof buffer, done));
    EXPECT_EQ(done, sizeof buffer);
    EXPECT_EQ(std::string(buffer, sizeof buffer), content.substr(1000, sizeof buffer));
    EXPECT_EQ(file.GetPosition(), 123u);
    ASSERT_TRUE(file.ReadAt(content.size() - 10, buffer, sizeof buffer, done));
    EXPECT_EQ(done, 10u);  // fewer at the end of the file
    ASSERT_TRUE(file.ReadAt(content.size() + 5, buffer, sizeof buffer, done));
    // Starting past the end still returns true, with a count of 0; false is kept for a file that
    // cannot be read this way at all.
    EXPECT_EQ(done, 0u);

    std::vector<std::thread> readers;
    // The threads count their mismatches here, and the main thread makes the single check after
    // joining them.
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&, t] {
            char b[509];
            // The threads start 97 bytes apart and read blocks of 509 bytes every 1031, so their
            // ranges overlap while the offsets differ. The loop condition stops before a block
            // would run past the end, so a full count is expected each time.
            for (size_t at = size_t(t) * 97; at + sizeof b <= content.size(); at += 1031) {
                unsigned n = 0;
                if (!file.ReadAt(at, b, sizeof b, n) || n != sizeof b ||
                    std::memcmp(b, content.data() + at, sizeof b) != 0)
                    ++wrong;
            }
        });
    // Joined before the counter is read, and before the file and the content that the threads use
    // by reference go away.
    for (auto& r : readers)
        r.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(file.GetPosition(), 123u);

    XFile closed;
    // A closed file makes ReadAt return false, whereas Read raises EBADF in the same state.
    EXPECT_FALSE(closed.ReadAt(0, buffer, 4, done));
    EXPECT_EQ(done, 0u);
}

TEST(XFile, ClosedFileRaisesWhereAHandleIsNeeded)
{
    XFile file;
    char buffer[4];
    EXPECT_EQ(CauseOf([&] { file.Read(buffer, 4); }), EBADF);
    EXPECT_EQ(CauseOf([&] { file.Write("x", 1); }), EBADF);
    EXPECT_EQ(CauseOf([&] { file.Seek(0, XFile::begin); }), EBADF);
    EXPECT_EQ(CauseOf([&] { file.GetPosition(); }), EBADF);
    EXPECT_EQ(CauseOf([&] { file.SetLength(0); }), EBADF);
    EXPECT_EQ(CauseOf([&] { file.LockRange(0, 1); }), EBADF);
    // A count of 0 returns before the handle is needed, so it works even on a closed file.
    EXPECT_EQ(file.Read(buffer, 0), 0u);
    // The length of a closed file is 0 and not an error, unlike its position, which raises.
    EXPECT_EQ(file.GetLength(), 0u);
    EXPECT_NO_THROW(file.Flush());
    EXPECT_NO_THROW(file.Close());
    EXPECT_NO_THROW(file.Abort());
}

TEST(XFile, OpenOnAnOpenObjectClosesTheOldHandle)
{
    XTempFolder folder("reopen");
    WriteText(folder.File("a"), "a");
    WriteText(folder.File("b"), "b");
    XFile file;
    ASSERT_TRUE(file.Open(folder.File("a").c_str(), XFile::modeRead));
    // Counted with one file already open, so this is the number to hold however often the object
    // is reopened.
    const int descriptors = QovTest::CountOpenDescriptors();
    for (int i = 0; i < 4; ++i) {  // ends on "a"
        // Odd rounds open "a" and even ones "b", so the last round, i = 3, leaves "a" open for the
        // read below.
        ASSERT_TRUE(file.Open(folder.File(i % 2 ? "a" : "b").c_str(), XFile::modeRead));
    }
    EXPECT_EQ(QovTest::CountOpenDescriptors(), descriptors);
    char c = 0;
    EXPECT_EQ(file.Read(&c, 1), 1u);
    EXPECT_EQ(c, 'a');
    // A failed open leaves the object closed, the old file released too.
    EXPECT_FALSE(file.Open(folder.File("missing").c_str(), XFile::modeRead));
    EXPECT_EQ(file.m_hFile, XFile::hFileNull);
    // One fewer than the baseline: the old descriptor was released although the new open failed.
    EXPECT_EQ(QovTest::CountOpenDescriptors(), descriptors - 1);
}

TEST(XFile, ShortLocalWriteRaisesDiskFull)
{
    XTempFolder folder("short");
    constexpr uint64_t kLimit = 64 * 1024;
    struct Case { const char* label; int64_t offset; unsigned count; int cause; uint64_t size; };
    // A write that stores some bytes but not all raises diskFull; one that stores none raises the
    // system's own error. With 11 bytes at 10 below the limit, 10 fit and the cause is diskFull. A
    // cause of -2 means that no exception is expected.
    constexpr Case kCases[] = {
        {"cut short by the size limit", 0, 128 * 1024, XFileException::diskFull, kLimit},
        {"one byte past the limit", static_cast<int64_t>(kLimit) - 10, 11, XFileException::diskFull, kLimit},
        {"nothing fits: the system's error", static_cast<int64_t>(kLimit), 1, EFBIG, kLimit},
        {"all fits", 0, 1000, -2, 1000},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        const std::string path = folder.File("short.bin");
        fs::remove(path);
        const int status = QovTest::RunWithFileSizeLimit(kLimit, [&] {
            std::vector<char> data(c.count, 'w');
            XFile file(path.c_str(), kReadWriteCreate);
            if (c.offset > 0) {
                // The file is first extended to the start offset, so the write begins close to the
                // limit without having to fill the space before it.
                file.SetLength(static_cast<uint64_t>(c.offset));
                file.Seek(c.offset, XFile::begin);
            }
            try {
                file.Write(data.data(), c.count);
            } catch (const XFileException& e) {
                // The lambda answers with a number: 0 for the expected outcome, 100 for a wrong
                // cause or file name, 101 for an exception that did not come.
                return e.m_nCause == c.cause && Str(e.m_strFileName) == path ? 0 : 100;
            }
            return c.cause == -2 ? 0 : 101;
        });
        EXPECT_EQ(status, 0);
        // The part that fitted stays in the file after the exception; Write does not undo it.
        EXPECT_EQ(fs::file_size(path), c.size);
    }
}

TEST(XFile, FileNameAndTitle)
{
    struct Case { const char* label; const char* path; const char* name; const char* title; };
    // The name needs a folder separator before it, and the title needs an extension after it.
    // Without them the result is empty, not the whole text, and only the last extension is
    // removed.
    constexpr Case kCases[] = {
        {"folders and extension", "/data/maps/frame01.ON2", "frame01.ON2", "frame01"},
        {"backslash folders", "C:\\data\\a.b.toc", "a.b.toc", "a.b"},
        {"no extension", "/data/README", "README", ""},
        {"remote", "trnq://server/x/tile.kli", "tile.kli", "tile"},
        {"bare name has no folder", "plain.txt", "", ""},
        {"empty", "", "", ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        XFile file;
        // Sets the text alone: no file is opened and none needs to exist.
        file.SetFilePath(c.path);
        EXPECT_EQ(Str(file.GetFilePath()), c.path);
        EXPECT_EQ(Str(file.GetFileName()), c.name);
        EXPECT_EQ(Str(file.GetFileTitle()), c.title);
    }
    XFile file;
    file.SetFilePath(nullptr);
    EXPECT_EQ(Str(file.GetFilePath()), "");
}

TEST(XFile, LocksBetweenTwoFilesOfOneProcess)
{
    XTempFolder folder("locks");
    const std::string path = folder.File("locked.bin");
    WriteText(path, std::string(200, 'l'));
    XFile a(path.c_str(), XFile::modeReadWrite | XFile::shareDenyNone);
    XFile b(path.c_str(), XFile::modeReadWrite | XFile::shareDenyNone);
    // Covers bytes 0 to 99, so the attempts by b below fail at 50 and at 99, the last locked byte,
    // and succeed at 100.
    a.LockRange(0, 100);
    EXPECT_NO_THROW(a.LockRange(0, 100));  // the holder itself may lock again
    EXPECT_EQ(CauseOf([&] { b.LockRange(50, 10); }), EAGAIN);
    EXPECT_EQ(CauseOf([&] { b.LockRange(99, 1); }), EAGAIN);
    // This range stays locked by b, well clear of the ranges that a tries later.
    EXPECT_NO_THROW(b.LockRange(100, 10));
    EXPECT_NO_THROW(b.LockRange(0, 0));  // nothing to lock
    a.UnlockRange(0, 100);
    EXPECT_NO_THROW(b.LockRange(50, 10));
    // Byte 55 lies inside the range 50 to 59 that b took after a gave it up. The attempt fails at
    // once and does not wait.
    EXPECT_EQ(CauseOf([&] { a.LockRange(55, 1); }), EAGAIN);

    // Read-only files share their locks with each other, not with a writer.
    XFile r1(path.c_str(), XFile::modeRead);
    XFile r2(path.c_str(), XFile::modeRead);
    // The kind of lock follows the access mode of the file: a read-only file takes a shared lock,
    // a read-write file an exclusive one.
    r1.LockRange(150, 10);
    EXPECT_NO_THROW(r2.LockRange(150, 10));
    EXPECT_EQ(CauseOf([&] { a.LockRange(155, 1); }), EAGAIN);
    // A duplicate holds the same locks as its original.
    std::unique_ptr<XFile> dup(b.Duplicate());
    // Success here means that the lock belongs to the opened file and not to the descriptor
    // number: another independent open, such as a, is still refused.
    EXPECT_NO_THROW(dup->LockRange(50, 10));
    EXPECT_EQ(CauseOf([&] { a.LockRange(50, 1); }), EAGAIN);
}

TEST(XFile, DuplicateSharesThePosition)
{
    XTempFolder folder("dup");
    const std::string path = folder.File("d.bin");
    WriteText(path, "0123456789");
    XFile file(path.c_str(), XFile::modeRead);
    std::unique_ptr<XFile> dup(file.Duplicate());
    ASSERT_NE(dup, nullptr);
    // The copy has a descriptor of its own, but both refer to the same opened file and so to one
    // position.
    EXPECT_NE(dup->m_hFile, file.m_hFile);
    // The copy does not take the path along, so errors or status that need a name must use the
    // original.
    EXPECT_EQ(Str(dup->GetFilePath()), "");
    file.Seek(4, XFile::begin);
    char c = 0;
    EXPECT_EQ(dup->Read(&c, 1), 1u);
    // The seek to 4 was made on the original, yet the copy reads from there and moves both on to
    // 5.
    EXPECT_EQ(c, '4');
    dup.reset();  // closes its own descriptor only
    EXPECT_EQ(file.Read(&c, 1), 1u);
    EXPECT_EQ(c, '5');

    XFile closed;
    EXPECT_EQ(CauseOf([&] { std::unique_ptr<XFile>(closed.Duplicate()); }), EBADF);
}

TEST(XFile, AbortKeepsCloseOnDeleteAndCloseEmptiesThePath)
{
    XTempFolder folder("abort");
    const std::string path = folder.File("a.bin");
    XFile file(path.c_str(), kReadWriteCreate);
    file.Abort();
    EXPECT_EQ(file.m_hFile, XFile::hFileNull);
    // Abort empties the path as well as the handle, just as Close does below, and the object can
    // be opened again afterwards.
    EXPECT_EQ(Str(file.GetFilePath()), "");
    ASSERT_TRUE(file.Open(path.c_str(), XFile::modeRead));
    file.Close();
    EXPECT_EQ(Str(file.GetFilePath()), "");
}

// ---------------------------------------------------------------------------
// Rename, remove, status.

TEST(XFile, RenameRefusesAnExistingTarget)
{
    XTempFolder folder("rename");
    const std::string a = folder.File("a.txt");
    const std::string b = folder.File("b.txt");
    const std::string c = folder.File("c.txt");
    WriteText(a, "A");
    WriteText(b, "B");
    try {
        XFile::Rename(a.c_str(), b.c_str());
        FAIL() << "no exception";
    } catch (const XFileException& e) {
        EXPECT_EQ(e.m_nCause, EEXIST);
        // For an existing target the exception names the target, not the source, because that is
        // the file in the way.
        EXPECT_EQ(Str(e.m_strFileName), b);
    }
    // Both files must be untouched by the refused rename; a plain POSIX rename would have replaced
    // b.
    EXPECT_EQ(ReadText(a), "A");
    EXPECT_EQ(ReadText(b), "B");
    XFile::Rename(a.c_str(), c.c_str());
    EXPECT_FALSE(fs::exists(a));
    EXPECT_EQ(ReadText(c), "A");
    // The source was moved away just above, so the cause is now that of a missing file.
    EXPECT_EQ(CauseOf([&] { XFile::Rename(a.c_str(), folder.File("d.txt").c_str()); }), ENOENT);
    // Folders move too.
    fs::create_directory(folder.File("dir"));
    XFile::Rename(folder.File("dir").c_str(), folder.File("dir2").c_str());
    EXPECT_TRUE(fs::is_directory(folder.File("dir2")));
}

TEST(XFile, RemoveLocalFiles)
{
    XTempFolder folder("rm");
    const std::string path = folder.File("gone.txt");
    WriteText(path, "x");
    XFile::Remove(path.c_str());
    EXPECT_FALSE(fs::exists(path));
    try {
        XFile::Remove(path.c_str());
        FAIL() << "no exception";
    } catch (const XFileException& e) {
        EXPECT_EQ(e.m_nCause, ENOENT);
        // The exception carries the full path as given, not just the file name.
        EXPECT_EQ(Str(e.m_strFileName), path);
    }
    fs::create_directory(folder.File("sub"));
    // A folder is refused even when empty; Remove deletes files only.
    EXPECT_EQ(CauseOf([&] { XFile::Remove(folder.File("sub").c_str()); }), EISDIR);
}

TEST(XFile, StatusAgreesWithStat)
{
    XTempFolder folder("status");
    const std::string path = folder.File("s.bin");
    WriteText(path, std::string(1234, 's'));
    struct stat st;
    // Taken before the XFile calls, as the independent values to compare both forms of GetStatus
    // with.
    ASSERT_EQ(::stat(path.c_str(), &st), 0);

    XFileStatus byName;
    ASSERT_TRUE(XFile::GetStatus(path.c_str(), byName));
    EXPECT_EQ(byName.m_size, 1234u);
    EXPECT_EQ(byName.m_mtime.GetTime(), st.st_mtime);
    EXPECT_EQ(byName.m_atime.GetTime(), st.st_atime);
    EXPECT_NE(byName.m_ctime.GetTime(), 0);  // birth time, or else the modification time
    // Holds for either source of the creation time: a birth time is not after the modification
    // time of this freshly written file, and the fallback equals it.
    EXPECT_LE(byName.m_ctime.GetTime(), st.st_mtime);
    EXPECT_EQ(byName.m_attribute, XFile::archive);
    EXPECT_STREQ(byName.m_szFullName, path.c_str());

    XFile file(path.c_str(), XFile::modeRead);
    XFileStatus open;
    ASSERT_TRUE(file.GetStatus(open));
    EXPECT_EQ(open.m_size, 1234u);
    EXPECT_EQ(open.m_mtime.GetTime(), st.st_mtime);
    // The by-name and open-file forms must agree, also on which source they use for the creation
    // time.
    EXPECT_EQ(open.m_ctime.GetTime(), byName.m_ctime.GetTime());
    EXPECT_EQ(open.m_attribute, XFile::archive);
    EXPECT_STREQ(open.m_szFullName, path.c_str());

    struct Case { const char* label; std::string path; bool readOnly; BYTE attribute; };
    fs::create_directory(folder.File("sub"));
    WriteText(folder.File(".hidden"), "h");
    WriteText(folder.File("ro.txt"), "r");
    // Only the owner's write permission is taken away, and that alone must turn on the read-only
    // attribute.
    fs::permissions(folder.File("ro.txt"), fs::perms::owner_write, fs::perm_options::remove);
    // The bits combine: a leading dot adds hidden, a missing owner write permission adds
    // read-only, and both keep the archive bit of an ordinary file. A folder has the directory bit
    // without archive.
    const Case kCases[] = {
        {"folder", folder.File("sub"), false, XFile::directory},
        {"hidden file", folder.File(".hidden"), false, XFile::hidden | XFile::archive},
        {"read-only file", folder.File("ro.txt"), true, XFile::readOnly | XFile::archive},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        XFileStatus status;
        ASSERT_TRUE(XFile::GetStatus(c.path.c_str(), status));
        EXPECT_EQ(status.m_attribute, c.attribute);
    }

    XFileStatus missing;
    EXPECT_FALSE(XFile::GetStatus(folder.File("missing").c_str(), missing));
    EXPECT_FALSE(XFile::GetStatus("", missing));
    // A failed call leaves an empty name, so a caller that prints it shows no stale path.
    EXPECT_STREQ(missing.m_szFullName, "");
}

TEST(XFile, SetStatusChangesTimesAndReadOnly)
{
    XTempFolder folder("setstatus");
    const std::string path = folder.File("t.bin");
    WriteText(path, "t");
    XFileStatus status;
    // The whole status is read first and then edited, so the fields that the test does not change
    // go back with their current values.
    ASSERT_TRUE(XFile::GetStatus(path.c_str(), status));
    status.m_mtime = XTime(1000000000);  // 2001-09-09
    status.m_atime = XTime(1100000000);
    status.m_attribute |= XFile::readOnly;
    XFile::SetStatus(path.c_str(), status);
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1000000000);
    EXPECT_EQ(st.st_atime, 1100000000);
    // The read-only attribute is written as a cleared owner write permission.
    EXPECT_EQ(st.st_mode & S_IWUSR, 0u);

    // Back to writable, with the access time left as it is (0) and new times
    // set while the file is still read-only.
    status.m_attribute &= static_cast<BYTE>(~XFile::readOnly);
    status.m_mtime = XTime(1200000000);
    status.m_atime = XTime(0);
    XFile::SetStatus(path.c_str(), status);
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1200000000);
    // An access time of 0 means "leave it", so the value from the first SetStatus call is still
    // there.
    EXPECT_EQ(st.st_atime, 1100000000);
    EXPECT_NE(st.st_mode & S_IWUSR, 0u);

    // A modification time of 0 leaves every time alone.
    status.m_mtime = XTime(0);
    status.m_atime = XTime(5);
    XFile::SetStatus(path.c_str(), status);
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1200000000);

    try {
        XFile::SetStatus(folder.File("missing").c_str(), status);
        FAIL() << "no exception";
    } catch (const XFileException& e) {
        EXPECT_EQ(e.m_nCause, ENOENT);
        // The missing file raises and is named in full, where GetStatus would only have returned
        // false.
        EXPECT_EQ(Str(e.m_strFileName), folder.File("missing"));
    }
}

TEST(XFile, LongPathsAreNotCut)
{
    XTempFolder folder("long");
    // About 400 characters: beyond the 259 of the Windows original.
    std::string dir = folder.Path();
    // Eight folder names of 45 characters, each with a separator, add 8 * 46 = 368 characters,
    // while each single name stays short enough for common file systems.
    for (int i = 0; i < 8; ++i) {
        dir += "/" + std::string(45, static_cast<char>('a' + i));
    }
    fs::create_directories(dir);
    const std::string path = dir + "/long-file.name.dat";
    ASSERT_GT(path.size(), 300u);
    {
        XFile file(path.c_str(), kReadWriteCreate);
        file.Write("12345", 5);
        EXPECT_EQ(Str(file.GetFileName()), "long-file.name.dat");
        EXPECT_EQ(Str(file.GetFileTitle()), "long-file.name");
        XFileStatus status;
        ASSERT_TRUE(file.GetStatus(status));
        // The name in the status must hold the whole path; a shorter buffer would show up here as
        // a cut text.
        EXPECT_EQ(std::string(status.m_szFullName), path);
    }
    XFileStatus status;
    ASSERT_TRUE(XFile::GetStatus(path.c_str(), status));
    EXPECT_EQ(std::string(status.m_szFullName), path);
    EXPECT_EQ(status.m_size, 5u);
    EXPECT_EQ(Str(Xfn::GetFullPath(path.c_str())), path);

    // A path that does not fit PATH_MAX fails cleanly.
    std::string tooLong = "/";
    // Grows by 201 characters a round until it is past the limit. The path is only text, and no
    // such folder is created.
    while (tooLong.size() < static_cast<size_t>(XFILE_MAX_PATH) + 10) {
        tooLong += std::string(200, 'z') + "/";
    }
    XFileStatus none;
    EXPECT_FALSE(XFile::GetStatus(tooLong.c_str(), none));
    EXPECT_STREQ(none.m_szFullName, "");
    XFile file;
    file.SetFilePath(tooLong.c_str());
    // The open-object form fails in the same way when its stored path does not fit, and also
    // empties the name.
    EXPECT_FALSE(file.GetStatus(none));
    EXPECT_STREQ(none.m_szFullName, "");
    char out[XFILE_MAX_PATH];
    EXPECT_FALSE(XFileFullPath(out, tooLong.c_str()));
    EXPECT_STREQ(out, "");
    // This form has no flag to return, so an empty string is its only sign of failure.
    EXPECT_EQ(Str(Xfn::GetFullPath(tooLong.c_str())), "");
}

TEST(XFile, FullPathIsResolvedInTheText)
{
    // Relative names are resolved against the current folder, so the expected values are built
    // from it and not written out.
    const std::string cwd = fs::current_path().string();
    const std::string parent = fs::current_path().parent_path().string();
    struct Case { const char* label; const char* name; bool ok; std::string expected; };
    // The ".." removes the part before it as text, without asking the disk: "no/such/../file"
    // works although "no/such" does not exist. A trailing separator is kept, and ".." at the root
    // stays at the root.
    const Case kCases[] = {
        {"absolute", "/a/b/c.txt", true, "/a/b/c.txt"},
        {"dot and dot-dot", "/a/./b/../c.txt", true, "/a/c.txt"},
        {"repeated separators", "//a///b", true, "/a/b"},
        {"above the root", "/../../x", true, "/x"},
        {"trailing separator kept", "/a/b/", true, "/a/b/"},
        {"root", "/", true, "/"},
        {"relative", "rel/x.bin", true, cwd + "/rel/x.bin"},
        {"relative up", "../y", true, parent + "/y"},
        {"links are not followed: missing file", "no/such/../file", true, cwd + "/no/file"},
        {"backslash is an ordinary character", "/a\\b", true, "/a\\b"},
        {"empty", "", false, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        char out[XFILE_MAX_PATH];
        EXPECT_EQ(XFileFullPath(out, c.name), c.ok);
        // Compared for failing cases too: the output must then be an empty string, not left
        // uninitialised.
        EXPECT_EQ(std::string(out), c.expected);
        EXPECT_EQ(Str(Xfn::GetFullPath(c.name)), c.expected);
    }
    char out[XFILE_MAX_PATH];
    EXPECT_FALSE(XFileFullPath(out, nullptr));
    EXPECT_STREQ(out, "");
    EXPECT_FALSE(XFileFullPath(nullptr, "/a"));
}

TEST(XFile, TimeToFileTime)
{
    struct Case { const char* label; int64_t seconds; bool ok; uint64_t ticks; };
    // Ticks are units of 100 nanoseconds counted from 1601. The 11644473600 seconds up to 1970
    // times 10,000,000 give 116444736000000000, and a time one second before 1601 cannot be
    // expressed.
    constexpr Case kCases[] = {
        {"1970", 0, true, 116444736000000000ull},
        {"2001-09-09 01:46:40 UTC", 1000000000, true, 116444736000000000ull + 10000000000000000ull},
        {"1601 itself", -11644473600, true, 0},
        {"before 1601", -11644473601, false, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        // Starts with both halves at 1, so a result of 0 for the failing case proves that the
        // function cleared them.
        FILETIME ft{1, 1};
        EXPECT_EQ(XTimeToFileTime(XTime(c.seconds), &ft), c.ok);
        // The 64-bit value is split into two 32-bit halves; the high one must be widened before
        // the shift, or its bits would be lost.
        EXPECT_EQ((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime, c.ticks);
        if (c.ok) {
            // Back through the file-time split: the same UTC calendar fields.
            SYSTEMTIME st{};
            ASSERT_TRUE(FileTimeToSystemTime(ft, st));
            std::tm utc{};
            XTime(c.seconds).GetGmtTm(&utc);
            // The tm structure counts years from 1900, while SYSTEMTIME holds the full year.
            EXPECT_EQ(st.wYear, utc.tm_year + 1900);
            EXPECT_EQ(st.wHour, utc.tm_hour);
        }
    }
    EXPECT_FALSE(XTimeToFileTime(XTime(0), nullptr));
}

TEST(XFile, ReadsARealTableOfContents)
{
    const std::string path = std::string(QOV_TEST_DATA_DIR) + "/rpf/gdal-rpftoc01/A.TOC";
    const std::string expected = ReadText(path);
    // Stops here if the sample is absent, since ReadText would return an empty text, or if it has
    // another size than the counts below assume.
    ASSERT_EQ(expected.size(), 292u);
    XFile file(path.c_str(), kReadShared);
    EXPECT_EQ(file.GetLength(), 292u);
    std::string got(300, '\0');
    // In uneven pieces, as the archive reads.
    unsigned total = 0;
    for (unsigned piece : {7u, 100u, 1u, 300u}) {
        // The limit keeps the last request inside the 300-byte buffer: after 7 + 100 + 1 = 108
        // bytes it asks for 192 and gets the remaining 184, which makes 292.
        total += file.Read(got.data() + total, std::min<unsigned>(piece, 300 - total));
    }
    EXPECT_EQ(total, 292u);
    // Cuts off the 8 unused zero bytes, which would otherwise make the comparison fail.
    got.resize(total);
    EXPECT_EQ(got, expected);
}
