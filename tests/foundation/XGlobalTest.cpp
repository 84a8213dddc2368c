/*
 * Checks the life of the process record: how its folders are chosen, the log writer it loads,
 * logging through it, shutdown hooks, temporary file names and the runtime class map. The fixture
 * tears the record down before and after each test, so the next GetGlobal builds one from the
 * environment the test has set. Two macros pick one of three test sets at compile time, so the
 * same source serves programs that sit beside different libraries. Hooks are plain function
 * pointers and carry no context, so they pass what they saw back to the tests through globals in
 * this source.
 */
#include "foundation/XGlobal.h"

#include "foundation/XArray.h"
#include "foundation/XList.h"
#include "foundation/XObject.h"
#include "foundation/XProcHub.h"
#include "foundation/XfnSystem.h"
#include "tests/support/TestTemp.h"
#include "tests/support/TestProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace Veltrane::QOV;
namespace fs = std::filesystem;

// Which program this is: 1 beside the real siblings (bin/), 0 where the
// registry is absent or incomplete, 2 beside a log writer without "__Destory".
#ifndef QOV_HUB_EXPECT
#define QOV_HUB_EXPECT 1
#endif
#ifndef QOV_SINK_NODESTROY
// The first test set needs this to be 0, while the #elif looks at this macro alone. A build that
// sets it to 1 therefore gets the log writer test whatever QOV_HUB_EXPECT says.
#define QOV_SINK_NODESTROY 0
#endif

namespace {

using QovTest::MappedCount;

// Marked maybe_unused because the set without a registry never calls it.
[[maybe_unused]] std::vector<std::string> ReadLines(const fs::path& path)
{
    // A log that does not exist leaves the stream failed, so the loop ends at once and the result
    // is empty. Callers then fail on their line count.
    std::ifstream in(path);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// The log writer's fields: time, level, file:line, function, message (the
// message may hold tabs of its own).
[[maybe_unused]] std::vector<std::string> LogFields(const std::string& line)
{
    std::vector<std::string> fields;
    size_t start = 0;
    // At most four cuts are made, so a fifth tab and later ones stay inside the last field:
    // "t<tab>0<tab>a:8<tab>f<tab>A<tab>B" ends in the field "A<tab>B". A line with fewer tabs
    // gives fewer fields, which the size checks on the result catch.
    for (int i = 0; i < 4; ++i) {
        const size_t tab = line.find('\t', start);
        if (tab == std::string::npos)
            break;
        fields.push_back(line.substr(start, tab - start));
        start = tab + 1;
    }
    // Runs for every line, so even an empty line gives one empty field and back() on the result is
    // always valid.
    fields.push_back(line.substr(start));
    return fields;
}

// Null removes the variable, while an empty string sets it to nothing. HomeFolderChoice depends on
// the difference, because a variable that is present but empty is a case of its own.
[[maybe_unused]] void SetEnv(const char* name, const char* value)
{
    if (value != nullptr)
        ::setenv(name, value, 1);
    else
        ::unsetenv(name);
}

// A scratch folder per test, the log file inside it, no home variables, and
// no record before or after.
class XGlobalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The folder carries the name of the running test, so two tests of this fixture do not
        // share one.
        m_root = QovTest::FreshFolder(std::string("xglobal-") +
                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Kept inside the scratch folder, so that removing the folder in TearDown takes the log
        // along.
        m_log = m_root / "trace.log";
        ::setenv("XTRACESINK_LOG", m_log.c_str(), 1);
        ::unsetenv("VELTRANEQOV_1_1");
        ::unsetenv("QOV_HOME");
        // Comes after the environment is prepared. A record left from earlier would keep the
        // folders it chose then, so it is dropped here and the next GetGlobal decides anew.
        Xfn::Uninitialize();
    }
    void TearDown() override
    {
        // The record goes first: its teardown closes the log file and unloads the writer, and only
        // then may the variables and the folder be taken away.
        Xfn::Uninitialize();
        // The clock is not part of the record and outlives Uninitialize, so a fixed clock left by
        // one test would reach the next one without this line.
        Xfn::SetUtcClock(nullptr);
        ::unsetenv("VELTRANEQOV_1_1");
        ::unsetenv("QOV_HOME");
        ::unsetenv("XTRACESINK_LOG");
        // The overload with an error code does not throw for a file system error, so a folder that
        // cannot be removed does not end the test with an exception.
        std::error_code ec;
        fs::remove_all(m_root, ec);
    }

    // A folder that is a valid home: it holds the configuration probe.
    std::string MakeHome(const char* name, bool bWithProbe)
    {
        const fs::path home = m_root / name;
        // The Config folder is made in both cases. A bare home thus differs by the probe file
        // alone, which shows that the file decides and not the folder.
        fs::create_directories(home / "Config");
        if (bWithProbe)
            std::ofstream(home / "Config" / "QOVConfiguration.xml") << "<QOV/>\n";
        // Has no separator at the end; the expected values add their own.
        return home.string();
    }

    fs::path m_root;
    fs::path m_log;
};

}  // namespace

#if QOV_HUB_EXPECT == 1 && !QOV_SINK_NODESTROY

namespace {

// What the last log call handed the driver.
struct tagCaptured {
    int nLevel = -1;
    std::string file, function, message;
    int nLine = -1;
    // Counts over all cases of a test, so a call that should not have happened shows in the total.
    int nCalls = 0;
};
// Reset by the test that reads it, since it keeps its values from one test to the next.
tagCaptured g_captured;
bool g_bCaptureResult = true;

// Copies the texts into std::string, so they can still be compared once the caller's XString
// arguments are gone. The result is whatever the test asked for, which lets it check that a
// refusal by the driver reaches the caller of WriteLog.
bool CaptureLog(int* pLevel, XString* pFile, int* pLine, XString* pFunction, XString* pMessage)
{
    g_captured.nLevel = *pLevel;
    g_captured.file = pFile->c_str();
    g_captured.nLine = *pLine;
    g_captured.function = pFunction->c_str();
    g_captured.message = pMessage->c_str();
    ++g_captured.nCalls;
    return g_bCaptureResult;
}

// Shutdown hooks that record their slot, check that the record is still
// published while they run, and clear their slot as real modules do.
std::vector<int> g_shutdownCalls;
// Must be set to the current record before each teardown that runs the hooks, because every hook
// compares what GetGlobal returns with it.
tagQOVGlobal* g_pRecordDuringShutdown = nullptr;
template <int N>
void ShutdownHook()
{
    // The hook takes no arguments, so the slot is built into the function: each N gives a separate
    // function that records N and clears slot N.
    g_shutdownCalls.push_back(N);
    tagQOVGlobal* p = Xfn::GetGlobal();
    EXPECT_EQ(p, g_pRecordDuringShutdown) << "slot " << N;
    if (p != nullptr)
        p->m_pfnShutdown[N] = nullptr;
    // Slot 4 lies in the middle of the order. With all slots filled, five hooks still follow it,
    // and their record check would fail if the nested call had withdrawn the record.
    if (N == 4)
        Xfn::Uninitialize();  // a nested teardown is ignored
}

// Serves only as a recognisable address in a hook slot; the tests compare it and do not call it.
void* FakeOpen(XString, XString, XString*) { return nullptr; }

int64_t FixedClock()
{
    // Milliseconds since 1970. The seconds left after whole days are 25503, which is 7 h, 5 min
    // and 3 s, with 42 ms over. Day, hour, minute and second are single digits and the
    // milliseconds are below 100, so the file name test also covers zero padding.
    return 1796799903042;  // 2026-12-09 07:05:03.042 UTC
}

}  // namespace

// Each row sets both variables, builds a record and compares its folders with one expected prefix.
// The rows show that a present QOV_HOME hides VELTRANEQOV_1_1 even when it is empty or not a valid
// home; the choice then goes straight to the folder above the module.
TEST_F(XGlobalTest, HomeFolderChoice)
{
    const std::string a = MakeHome("homeA", true);
    const std::string b = MakeHome("homeB", true);
    const std::string bare = MakeHome("bare", false);
    const std::string bTrailing = b + "/";
    // Used directly as a prefix of "Resource", "Temp" and "Config" below, so it has to bring its
    // own trailing separator.
    const std::string exeParent = Xfn::GetModuleParentPath().c_str();
    ASSERT_FALSE(exeParent.empty());

    struct Case {
        const char* label;
        const char* first;   // VELTRANEQOV_1_1, null: unset
        const char* second;  // QOV_HOME, null: unset
        // The expected prefix, separator included. A separator is added without looking at the end
        // of the variable, which is why a value ending in "/" is expected with "//".
        std::string home;
    };
    const Case kCases[] = {
        {"neither set", nullptr, nullptr, exeParent},
        {"first alone, valid", a.c_str(), nullptr, a + "/"},
        {"second overrides a valid first", a.c_str(), b.c_str(), b + "/"},
        {"second without the probe: not the first either", a.c_str(), bare.c_str(), exeParent},
        {"first without the probe", bare.c_str(), nullptr, exeParent},
        {"trailing separator doubles", nullptr, bTrailing.c_str(), b + "//"},
        {"second present but empty", a.c_str(), "", exeParent},
        {"first present but empty", "", nullptr, exeParent},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        SetEnv("VELTRANEQOV_1_1", c.first);
        SetEnv("QOV_HOME", c.second);
        // The first call after the teardown, so this is where the variables set above are read.
        tagQOVGlobal* p = Xfn::GetGlobal();
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(std::string(p->m_strResourcePath), c.home + "Resource");
        EXPECT_EQ(std::string(p->m_strTempPath), c.home + "Temp");
        EXPECT_EQ(std::string(p->m_strConfigPath), c.home + "Config");
        EXPECT_EQ(std::string(p->m_strModulePath), std::string(Xfn::GetModulePath()));
        // The resource getter adds a separator to the stored value, while the configuration getter
        // returns it as stored.
        EXPECT_EQ(std::string(Xfn::GetResourcePath()), c.home + "Resource/");
        EXPECT_EQ(std::string(Xfn::GetConfigPath()), c.home + "Config");
        // Decided once per record: later changes are not seen.
        ::setenv("QOV_HOME", a.c_str(), 1);
        EXPECT_EQ(std::string(Xfn::GetGlobal()->m_strResourcePath), c.home + "Resource");
        // Without this the next row would find the record of this one and see its folders.
        Xfn::Uninitialize();
    }
}

TEST_F(XGlobalTest, NewRecordHasOnlyItsDriverSet)
{
    tagQOVGlobal* p = Xfn::GetGlobal();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(GetGlobalQOV(), p);  // published through the registry
    EXPECT_EQ(Xfn::GetGlobal(), p);
    EXPECT_EQ(p->m_pfnRemoteOpen, nullptr);
    EXPECT_EQ(p->m_pfnRemoteClose, nullptr);
    EXPECT_EQ(p->m_pfnRemoteSeek, nullptr);
    EXPECT_EQ(p->m_pfnRemoteGetLength, nullptr);
    EXPECT_EQ(p->m_pfnRemoteSpare4, nullptr);
    EXPECT_EQ(p->m_pfnRemoteRead, nullptr);
    EXPECT_EQ(p->m_pfnRemoteWrite, nullptr);
    EXPECT_EQ(p->m_pfnRemoteGetPosition, nullptr);
    EXPECT_EQ(p->m_pfnRemoteRemove, nullptr);
    EXPECT_EQ(p->m_pfnRemoteSpare9, nullptr);
    EXPECT_EQ(p->m_pfnRemoteReadAll, nullptr);
    EXPECT_EQ(p->m_pfnRemoteSpare11, nullptr);
    EXPECT_EQ(p->m_pfnRemoteSpare12, nullptr);
    for (PFN_SHUTDOWN pfn : p->m_pfnShutdown)
        EXPECT_EQ(pfn, nullptr);
    EXPECT_TRUE(p->m_mapRuntimeClass.IsEmpty());
    // The bucket count is set while the map is still empty, so the first class registered finds a
    // table of this size.
    EXPECT_EQ(p->m_mapRuntimeClass.GetHashTableSize(), 17u);
    // The log writer beside the executable is loaded with both entries.
    EXPECT_NE(p->m_hLogDriver, nullptr);
    EXPECT_NE(p->m_pfnLog, nullptr);
    EXPECT_NE(p->m_pfnLogDestroy, nullptr);
    // Compared with zero only, since a loaded library usually takes several mappings and their
    // number is not fixed.
    EXPECT_EQ(MappedCount("/libXTraceSink.so") > 0, true);
}

TEST_F(XGlobalTest, GetGlobalAfterUninitializeGivesAFreshRecord)
{
    tagQOVGlobal* p = Xfn::GetGlobal();
    ASSERT_NE(p, nullptr);
    // Marks the record by its contents. The new record may get the address of the old one, so
    // comparing p with q would prove nothing.
    p->m_pfnRemoteOpen = &FakeOpen;
    p->m_pfnLog = &CaptureLog;
    Xfn::Uninitialize();
    EXPECT_FALSE(IsProcHubLibraryBound());  // the binding goes with the record
    EXPECT_EQ(GetGlobalQOV(), nullptr);     // withdrawn from the registry
    EXPECT_EQ(MappedCount("/libXTraceSink.so"), 0);
    Xfn::Uninitialize();  // twice: no effect

    tagQOVGlobal* q = Xfn::GetGlobal();
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->m_pfnRemoteOpen, nullptr);
    // The entry loaded from the log writer must be back instead of the capture function set on the
    // old record.
    EXPECT_NE(q->m_pfnLog, &CaptureLog);
    for (PFN_SHUTDOWN pfn : q->m_pfnShutdown)
        EXPECT_EQ(pfn, nullptr);
    EXPECT_EQ(GetGlobalQOV(), q);
}

TEST_F(XGlobalTest, InitializeReplacesAPublishedRecord)
{
    tagQOVGlobal* p = Xfn::GetGlobal();
    ASSERT_NE(p, nullptr);
    p->m_pfnRemoteOpen = &FakeOpen;
    // Unlike GetGlobal, this does not keep a published record: the hook set above is gone
    // afterwards. The pointer p is not used again after this call.
    EXPECT_TRUE(Xfn::Initialize());
    tagQOVGlobal* q = Xfn::GetGlobal();
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->m_pfnRemoteOpen, nullptr);
    EXPECT_EQ(MappedCount("/libXTraceSink.so") > 0, true);
}

TEST_F(XGlobalTest, ShutdownHooksRunInSlotOrder)
{
    tagQOVGlobal* p = Xfn::GetGlobal();
    ASSERT_NE(p, nullptr);
    // The index is the slot number, and each hook carries the same number as N, so the recorded
    // values can be read as slots.
    const PFN_SHUTDOWN hooks[QOV_SHUTDOWN_SLOTS] = {
        &ShutdownHook<0>, &ShutdownHook<1>, &ShutdownHook<2>, &ShutdownHook<3>, &ShutdownHook<4>,
        &ShutdownHook<5>, &ShutdownHook<6>, &ShutdownHook<7>, &ShutdownHook<8>, &ShutdownHook<9>,
    };
    std::copy(std::begin(hooks), std::end(hooks), p->m_pfnShutdown);
    g_shutdownCalls.clear();
    g_pRecordDuringShutdown = p;
    Xfn::Uninitialize();
    // The order is a fixed list and not the numeric one: slot 3 comes first and slot 0 last. Ten
    // entries without a repeat also show that the nested teardown in slot 4 ran no hook a second
    // time.
    EXPECT_EQ(g_shutdownCalls, (std::vector<int>{3, 2, 7, 9, 4, 5, 8, 6, 1, 0}));
    EXPECT_EQ(GetGlobalQOV(), nullptr);

    // Unset slots are skipped; a fresh record has none set.
    tagQOVGlobal* q = Xfn::GetGlobal();
    ASSERT_NE(q, nullptr);
    // The two constants stand for slots 6 and 0. Slot 6 comes before slot 0 here as it does in the
    // full list, so leaving slots empty does not change the order of the rest.
    q->m_pfnShutdown[QOV_SHUTDOWN_GR] = &ShutdownHook<QOV_SHUTDOWN_GR>;
    q->m_pfnShutdown[QOV_SHUTDOWN_EPOT] = &ShutdownHook<QOV_SHUTDOWN_EPOT>;
    g_shutdownCalls.clear();
    g_pRecordDuringShutdown = q;
    Xfn::Uninitialize();
    EXPECT_EQ(g_shutdownCalls, (std::vector<int>{6, 0}));
}

TEST_F(XGlobalTest, WriteLogHandsTheDriverFiveValues)
{
    tagQOVGlobal* p = Xfn::GetGlobal();
    ASSERT_NE(p, nullptr);
    // Kept so that the entry can be put back at the end, and the teardown finds the record as
    // loading left it.
    const PFN_LOG real = p->m_pfnLog;
    p->m_pfnLog = &CaptureLog;
    g_captured = {};

    struct Case {
        const char* label;
        bool seven;
        bool driverResult;
        std::string message;
    };
    // In the second row the number and the two texts are formatted into one message: 7 is padded
    // with spaces on the left, and a tab and a space stand between "A" and "B".
    const Case kCases[] = {
        {"five values", false, true, "plain text"},
        {"seven values", true, true, "ID :     7, Name : A\t B"},
        {"driver result passes through", false, false, "refused"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        g_bCaptureResult = c.driverResult;
        // The integer in the fifth place selects the overload with seven arguments. It builds the
        // message itself, so the driver receives five values in either case.
        const bool ok = c.seven ? Xfn::WriteLog(Xfn::kLogFailure, "foundation/XGlobal.cpp", 42, "Veltrane::QOV::Xfn::F", 7, "A", "B")
                                : Xfn::WriteLog(Xfn::kLogFailure, "foundation/XGlobal.cpp", 42, "Veltrane::QOV::Xfn::F",
                                                c.message.c_str());
        EXPECT_EQ(ok, c.driverResult);
        EXPECT_EQ(g_captured.message, c.message);
        // kLogFailure reaches the driver as 0; the log file test below sees kLogProgress as 1.
        EXPECT_EQ(g_captured.nLevel, 0);
        EXPECT_EQ(g_captured.nLine, 42);
        EXPECT_EQ(g_captured.file, "foundation/XGlobal.cpp");
        EXPECT_EQ(g_captured.function, "Veltrane::QOV::Xfn::F");
    }
    // The flag is a global, so the last row's refusal must not stay behind for later users of
    // CaptureLog.
    g_bCaptureResult = true;

    // Without "__Log" logging is off.
    p->m_pfnLog = nullptr;
    EXPECT_FALSE(Xfn::WriteLog(Xfn::kLogProgress, "a.cpp", 1, "f", "nothing"));
    // The three rows made three calls; the call with logging off must not add a fourth.
    EXPECT_EQ(g_captured.nCalls, 3);
    p->m_pfnLog = real;
}

TEST_F(XGlobalTest, WriteLogLinesReachTheLogFile)
{
    ASSERT_TRUE(Xfn::WriteLog(Xfn::kLogProgress, "tests/foundation/XGlobalTest.cpp", 7, "XGlobalTest::Lines", "first\nsecond"));
    ASSERT_TRUE(Xfn::WriteLog(Xfn::kLogFailure, "tests/foundation/XGlobalTest.cpp", 8, "XGlobalTest::Lines", 7, "A", "B"));
    Xfn::Uninitialize();  // "__Destory" closes the file

    const std::vector<std::string> lines = ReadLines(m_log);
    ASSERT_EQ(lines.size(), 2u);  // a record never splits across lines
    const std::vector<std::string> first = LogFields(lines[0]);
    const std::vector<std::string> second = LogFields(lines[1]);
    ASSERT_EQ(first.size(), 5u);
    ASSERT_EQ(second.size(), 5u);
    EXPECT_EQ(first[1], "1");
    EXPECT_EQ(first[2], "tests/foundation/XGlobalTest.cpp:7");
    EXPECT_EQ(first[3], "XGlobalTest::Lines");
    // The expected text holds a backslash and the letter n, two characters, in place of the line
    // break.
    EXPECT_EQ(first[4], "first\\nsecond");
    EXPECT_EQ(second[1], "0");
    // Tabs inside the message are written as they are, unlike the line break. LogFields still
    // keeps them together, because it stops cutting after four tabs.
    EXPECT_EQ(second[4], "ID :     7, Name : A\t B");
}

TEST_F(XGlobalTest, FolderGetters)
{
    tagQOVGlobal* p = Xfn::GetGlobal();
    ASSERT_NE(p, nullptr);
    const std::string root = m_root.string();

    struct Case {
        const char* label;
        std::string stored;
        std::string temporary;  // GetTemporaryPath
        std::string resource;   // GetResourcePath
    };
    // The temporary getter adds "/" to any text that is not empty, so "f2/" comes back as "f2//".
    // The resource getter adds it only when the text ends in neither "/" nor a backslash. Both
    // leave an empty text empty.
    const Case kCases[] = {
        {"no trailing separator", root + "/f1", root + "/f1/", root + "/f1/"},
        {"trailing separator", root + "/f2/", root + "/f2//", root + "/f2/"},
        {"backslash kept", root + "/f3\\", root + "/f3\\/", root + "/f3\\"},
        {"empty", "", "", ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        Xfn::SetTemporaryPath(c.stored.c_str());
        Xfn::SetResourcePath(c.stored.c_str());
        EXPECT_EQ(std::string(p->m_strTempPath), c.stored);  // stored unchanged
        EXPECT_EQ(std::string(p->m_strResourcePath), c.stored);
        EXPECT_EQ(std::string(Xfn::GetTemporaryPath()), c.temporary);
        EXPECT_EQ(std::string(Xfn::GetResourcePath()), c.resource);
    }
    // The temporary folder exists once asked for.
    EXPECT_TRUE(fs::is_directory(root + "/f1"));
    EXPECT_TRUE(fs::is_directory(root + "/f2"));
    Xfn::SetConfigPath("/elsewhere/Config");
    EXPECT_EQ(std::string(Xfn::GetConfigPath()), "/elsewhere/Config");
}

TEST_F(XGlobalTest, TemporaryFileNameOfAFixedTime)
{
    // Installed before the record exists and still in force after the teardown in the middle of
    // this test.
    Xfn::SetUtcClock(&FixedClock);
    ASSERT_NE(Xfn::GetGlobal(), nullptr);
    const std::string folder = (m_root / "names").string();
    Xfn::SetTemporaryPath(folder.c_str());

    // The name is the prefix, then day 09, hour 07, minute 05, second 03 and millisecond 042.
    // Month and year do not appear in it.
    EXPECT_EQ(std::string(Xfn::GetTemporaryFileName("X")), folder + "/X09070503042.tmp");
    EXPECT_TRUE(fs::is_directory(folder));
    // The same millisecond again: a different name, the pattern kept.
    EXPECT_EQ(std::string(Xfn::GetTemporaryFileName("X")), folder + "/X09070503042_1.tmp");
    // The number is not kept per prefix: another prefix in the same millisecond goes on with 2
    // after the 1 given to "X".
    EXPECT_EQ(std::string(Xfn::GetTemporaryFileName("XMMFileTemp")), folder + "/XMMFileTemp09070503042_2.tmp");
    EXPECT_FALSE(fs::exists(folder + "/X09070503042.tmp"));  // names only, no files

    // A fresh record starts over, but skips a name whose file exists.
    Xfn::Uninitialize();
    ASSERT_NE(Xfn::GetGlobal(), nullptr);
    // The new record chose its folders again, so the test's own folder has to be set a second
    // time.
    Xfn::SetTemporaryPath(folder.c_str());
    std::ofstream(folder + "/X09070503042.tmp") << "taken";
    // The new record would begin without a number, but that name is taken on disk, so it moves on
    // to 1.
    EXPECT_EQ(std::string(Xfn::GetTemporaryFileName("X")), folder + "/X09070503042_1.tmp");
}

TEST_F(XGlobalTest, TemporaryFileNamesAreUniqueAcrossThreads)
{
    // Builds the record before the threads start, so that they compete for names alone.
    ASSERT_NE(Xfn::GetGlobal(), nullptr);
    Xfn::SetTemporaryPath((m_root / "many").c_str());
    constexpr int kThreads = 4;
    constexpr int kEach = 250;
    // Sized beforehand, and each thread appends only to its own element, so the test needs no lock
    // of its own.
    std::vector<std::vector<std::string>> names(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&names, t] {
            for (int i = 0; i < kEach; ++i)
                names[t].push_back(Xfn::GetTemporaryFileName("U").c_str());
        });
    for (std::thread& t : threads)
        t.join();
    std::set<std::string> all;
    for (const auto& list : names)
        all.insert(list.begin(), list.end());
    // The set drops duplicates, so a total below 4 * 250 = 1000 means that a name was handed out
    // twice.
    EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
}

TEST_F(XGlobalTest, ClassRecordsLiveInTheRecord)
{
    tagQOVGlobal* p = Xfn::GetGlobal();
    ASSERT_NE(p, nullptr);
    XRuntimeClass* pObject = XRUNTIME_CLASS(XObject);
    ASSERT_NE(pObject, nullptr);
    EXPECT_EQ(XRUNTIME_CLASS(XObject), pObject);
    XRuntimeClass* pList = XRUNTIME_CLASS(XObList);
    ASSERT_NE(pList, nullptr);
    EXPECT_EQ(pList->m_pBaseClass, pObject);
    // Asking for XObject and then for XObList leaves two entries. Asking twice for XObject added
    // none, and the list class uses the base entry already there.
    EXPECT_EQ(p->m_mapRuntimeClass.GetCount(), 2);
    void* pFound = nullptr;
    ASSERT_TRUE(p->m_mapRuntimeClass.Lookup("XObject", pFound));
    EXPECT_EQ(pFound, pObject);
    EXPECT_EQ(XRuntimeClass::FromName("XObList"), pList);
    EXPECT_EQ(XRuntimeClass::FromName("xoblist"), nullptr);  // case-sensitive

    // After a teardown the records go; the next use registers again.
    Xfn::Uninitialize();
    tagQOVGlobal* q = Xfn::GetGlobal();
    ASSERT_NE(q, nullptr);
    EXPECT_TRUE(q->m_mapRuntimeClass.IsEmpty());
    EXPECT_NE(XRUNTIME_CLASS(XObList), nullptr);
    EXPECT_EQ(q->m_mapRuntimeClass.GetCount(), 2);  // XObList and its base
}

TEST_F(XGlobalTest, ConcurrentFirstUsesShareOneRecordAndOneClassRecordPerName)
{
    constexpr int kThreads = 8;
    // One element per thread, so the results can be stored without a lock and compared after the
    // joins.
    std::vector<tagQOVGlobal*> records(kThreads, nullptr);
    std::vector<std::vector<XRuntimeClass*>> classes(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            records[t] = Xfn::GetGlobal();
            // Different orders, so that bases and derived classes race.
            if (t % 2 == 0)
                classes[t] = {XRUNTIME_CLASS(XObArray), XRUNTIME_CLASS(XObList), XRUNTIME_CLASS(XObject)};
            else {
                // These threads ask for the base first, while the others begin with the derived
                // classes, since a braced list is evaluated from left to right. Both store array,
                // list and object in the same order, so the vectors can be compared whole.
                XRuntimeClass* pObject = XRUNTIME_CLASS(XObject);
                XRuntimeClass* pList = XRUNTIME_CLASS(XObList);
                classes[t] = {XRUNTIME_CLASS(XObArray), pList, pObject};
            }
        });
    for (std::thread& t : threads)
        t.join();
    ASSERT_NE(records[0], nullptr);
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(records[t], records[0]);
        EXPECT_EQ(classes[t], classes[0]);
    }
    // Eight threads asked for three names, so more than three entries would mean that a race
    // registered a class twice.
    EXPECT_EQ(records[0]->m_mapRuntimeClass.GetCount(), 3);
    EXPECT_EQ(classes[0][0]->m_pBaseClass, classes[0][2]);
    EXPECT_EQ(MappedCount("/libXTraceSink.so") > 0, true);
}

#elif QOV_SINK_NODESTROY

// Run from a folder whose log writer lacks "__Destory".
TEST_F(XGlobalTest, LogWriterWithoutDestroyStillLogsAndUnloads)
{
    tagQOVGlobal* p = Xfn::GetGlobal();
    ASSERT_NE(p, nullptr);
    EXPECT_NE(p->m_hLogDriver, nullptr);
    EXPECT_NE(p->m_pfnLog, nullptr);
    // The driver counts as loaded without this entry, so teardown has to check it for null before
    // calling it.
    EXPECT_EQ(p->m_pfnLogDestroy, nullptr);
    EXPECT_TRUE(Xfn::WriteLog(Xfn::kLogProgress, "tests/foundation/XGlobalTest.cpp", 3, "XGlobalTest::NoDestroy", "still logs"));
    EXPECT_GT(MappedCount("/libXTraceSink.so"), 0);
    Xfn::Uninitialize();
    EXPECT_EQ(MappedCount("/libXTraceSink.so"), 0);
    const std::vector<std::string> lines = ReadLines(m_log);
    // The file is read after the unload, so the line must have reached the disk although no
    // destroy entry was there to close the file.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(LogFields(lines[0]).back(), "still logs");
}

#else

// Run from a folder whose registry library is missing or lacks an export.
TEST_F(XGlobalTest, WithoutRegistryThereIsNoRecord)
{
    // Repeated so that a failed attempt is shown to leave nothing behind that changes the answer
    // of the next one.
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Xfn::GetGlobal(), nullptr);
        EXPECT_EQ(XRUNTIME_CLASS(XObject), nullptr);
        EXPECT_EQ(XRuntimeClass::FromName("XObject"), nullptr);
        XObject o;
        // Without a record the macro gives null, so this also checks that IsKindOf answers false
        // for a null class.
        EXPECT_FALSE(o.IsKindOf(XRUNTIME_CLASS(XObject)));
        EXPECT_FALSE(Xfn::WriteLog(Xfn::kLogProgress, "a.cpp", 1, "f", "nowhere"));
        EXPECT_FALSE(Xfn::WriteLog(Xfn::kLogProgress, "a.cpp", 1, "f", 7, "A", "B"));
        Xfn::SetTemporaryPath("/should/not/stick");
        Xfn::SetResourcePath("/should/not/stick");
        // The setters have no record to store into, so the getters return empty texts and not the
        // path given above.
        EXPECT_EQ(std::string(Xfn::GetTemporaryPath()), "");
        EXPECT_EQ(std::string(Xfn::GetResourcePath()), "");
        EXPECT_EQ(std::string(Xfn::GetConfigPath()), "");
        // Without a temporary folder names go to the current folder.
        const std::string name = Xfn::GetTemporaryFileName("X").c_str();
        const std::string cwd = fs::current_path().string();
        // Searching backwards from position 0 can match only at the start, so this tests that the
        // name begins with the current folder and "/X".
        EXPECT_EQ(name.rfind(cwd + "/X", 0), 0u) << name;
        EXPECT_EQ(name.substr(name.size() - 4), ".tmp");
        Xfn::Uninitialize();  // harmless
        // Failed attempts leave neither the registry nor the log writer loaded.
        EXPECT_EQ(MappedCount("/libXProcHub.so"), 0);
        EXPECT_EQ(MappedCount("/libXTraceSink.so"), 0);
    }
    EXPECT_FALSE(fs::exists(m_log));
}

#endif
