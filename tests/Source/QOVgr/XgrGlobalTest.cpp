/*
 * Checks the life cycle of the process-wide graphics record: how it is created on demand,
 * published under its registry key, torn down and built again. XgrGetGlobal builds and publishes
 * the record, and GetGlobalGR shows what is published. XgrShutdown, called directly or through the
 * foundation record's shutdown slot, withdraws it. Since that state outlives a single test, the
 * fixture shuts it down before and after each one. Further tests cover the statistics counters,
 * the height callback and the log output, while a build with QOV_HUB_EXPECT set to 0 checks only
 * how creation fails without the registry library.
 */
#include "Source/QOVgr/XgrGlobal.h"

#include "Source/QOVgr/XRenderEngine.h"
#include "Source/QOVgr/XRenderTarget.h"
#include "Source/QOVgr/XgrConfig.h"
#include "foundation/XGlobal.h"
#include "foundation/XProcHub.h"
#include "platform/PlatformLibrary.h"
#include "platform/PlatformThread.h"
#include "tests/Source/QOVgr/GrTestSupport.h"
#include "tests/support/TestTemp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

// 1 in a program beside the registry library, 0 in one that finds none.
#ifndef QOV_HUB_EXPECT
#define QOV_HUB_EXPECT 1
#endif

namespace Veltrane::QOV::GR {
namespace {

#if QOV_HUB_EXPECT

/// Starts each test without a graphics record.
class XgrGlobalTest : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so the fixture's tests may use the
    // foundation record without checking it first.
    void SetUp() override {
        ASSERT_NE(Xfn::GetGlobal(), nullptr) << "the foundation record needs the registry library beside the test";
        XgrShutdown();
        ASSERT_EQ(GetGlobalGR(), nullptr);
    }
    // Runs even when a fatal assertion ends the test body early, so a render thread started there
    // does not carry over into the next test.
    void TearDown() override { XgrShutdown(); }
};

TEST_F(XgrGlobalTest, OneRecordThroughTheRegistry) {
    QOVgrGlobal* p = XgrGetGlobal();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(XgrGetGlobal(), p);
    EXPECT_EQ(GetGlobalGR(), p) << "published under the module key GR";

    // A second module binding the same registry library finds the same record.
    Platform::LibraryHandle h = Platform::LoadLibraryByName("libXProcHub.so");
    ASSERT_NE(h, nullptr);
    auto pfnGet = reinterpret_cast<void* (*)()>(Platform::GetLibrarySymbol(h, "GetGlobalGR"));
    ASSERT_NE(pfnGet, nullptr);
    EXPECT_EQ(pfnGet(), p);
    Platform::FreeLibraryHandle(h);

    EXPECT_NE(p->m_pConfig, nullptr);
    ASSERT_NE(p->m_pRenderTarget, nullptr);
    EXPECT_FALSE(p->m_pRenderTarget->IsInitialized()) << "created stopped";
    EXPECT_FALSE(p->m_pRenderTarget->IsValid()) << "no thread before Initialize";
    EXPECT_EQ(p->m_nReserved1, 0);
    EXPECT_EQ(p->m_pViewAreas, nullptr);
    EXPECT_EQ(p->m_nReserved2, 0);
    EXPECT_EQ(p->m_pfnTerrainHeight, nullptr);
    ASSERT_NE(p->m_pStatistics, nullptr);
    for (const tagXgrCounter& c : p->m_pStatistics->m_counters) {
        EXPECT_EQ(c.nValue, 0);
        EXPECT_EQ(c.nPeak, 0);
    }
    for (const XArray<int>& a : p->m_pStatistics->m_arrInts)
        EXPECT_TRUE(a.IsEmpty());

    // The foundation record reaches the graphics module through this slot, so creating the record
    // must also have filled it in.
    tagQOVGlobal* pFoundation = Xfn::GetGlobal();
    ASSERT_NE(pFoundation, nullptr);
    EXPECT_EQ(pFoundation->m_pfnShutdown[QOV_SHUTDOWN_GR], &XgrShutdown);
}

TEST_F(XgrGlobalTest, ShutdownHookMakesTheNextCallBuildAFreshRecord) {
    QOVgrGlobal* p = XgrGetGlobal();
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(p->m_pRenderTarget->Initialize());
    // Leaves a peak of 5 in counter 0, so a recycled statistics object would be caught by the zero
    // check on the fresh record.
    p->m_pStatistics->SetCounter(0, 5);

    // The pointer is copied out because the first run clears the slot, and the second run below
    // still needs something to call.
    PFN_SHUTDOWN pfnHook = Xfn::GetGlobal()->m_pfnShutdown[QOV_SHUTDOWN_GR];
    ASSERT_NE(pfnHook, nullptr);
    pfnHook();
    EXPECT_EQ(GetGlobalGR(), nullptr) << "null is published";
    EXPECT_EQ(Xfn::GetGlobal()->m_pfnShutdown[QOV_SHUTDOWN_GR], nullptr) << "the hook clears its slot";
    pfnHook();  // a second run finds nothing to do

    QOVgrGlobal* pFresh = XgrGetGlobal();
    ASSERT_NE(pFresh, nullptr);
    EXPECT_FALSE(pFresh->m_pRenderTarget->IsInitialized()) << "a fresh render target";
    EXPECT_EQ(pFresh->m_pStatistics->m_counters[0].nPeak, 0);
    EXPECT_EQ(Xfn::GetGlobal()->m_pfnShutdown[QOV_SHUTDOWN_GR], &XgrShutdown);
}

// Records its own end in a shared counter: Clear adds 1 and the destructor adds 10. A total of 11
// therefore means one of each, 10 would mean deletion without Clear, and 12 a second Clear. The
// sum does not show which came first. The counter is held by reference and must outlive the
// engine.
class XCountingEngine : public XRenderEngine {
public:
    explicit XCountingEngine(std::atomic<int>& nState) : m_nState(nState) {}
    ~XCountingEngine() override { m_nState += 10; }
    bool RenderFrame() override { return true; }
    bool Detach() override { return false; }
    bool Clear() override { return ++m_nState, true; }

private:
    std::atomic<int>& m_nState;
};

TEST_F(XgrGlobalTest, FoundationTeardownEndsTheRenderThreadAndTheRecord) {
    QOVgrGlobal* p = XgrGetGlobal();
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(p->m_pRenderTarget->Initialize());
    std::atomic<int> nState{0};
    ASSERT_TRUE(p->m_pRenderTarget->AddRenderEngine(std::make_unique<XCountingEngine>(nState)));

    // From here on p refers to a record that has been torn down, so the checks below use only the
    // counter and newly fetched pointers.
    Xfn::Uninitialize();
    EXPECT_EQ(nState.load(), 11) << "the engine was cleared and deleted";
    EXPECT_EQ(GetGlobalGR(), nullptr);

    QOVgrGlobal* pFresh = XgrGetGlobal();
    ASSERT_NE(pFresh, nullptr) << "the next call rebuilds the foundation record and a graphics record";
    EXPECT_FALSE(pFresh->m_pRenderTarget->IsInitialized());
}

// Repeats the race over 20 rounds of 8 threads, since one round could easily pass by lucky timing.
TEST_F(XgrGlobalTest, ThreadsRacingForTheFirstRecordGetOne) {
    constexpr int kRounds = 20;
    constexpr int kThreads = 8;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        // Without this, only the first round would race to create the record; later ones would
        // just find it.
        XgrShutdown();
        std::atomic<int> nReady{0};
        std::atomic<bool> bGo{false};
        // Each thread writes only its own element and the vector is read after the joins, so it
        // needs no lock.
        std::vector<QOVgrGlobal*> results(kThreads, nullptr);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            // The index is captured by value because the loop goes on changing i while the thread
            // runs.
            threads.emplace_back([&, i] {
                ++nReady;
                while (!bGo)
                    std::this_thread::yield();
                results[i] = XgrGetGlobal();
            });
        }
        // Opening the gate only once all threads are waiting makes their calls overlap; otherwise
        // early threads could finish before later ones start.
        while (nReady < kThreads)
            std::this_thread::yield();
        bGo = true;
        for (std::thread& t : threads)
            t.join();
        // The set collapses equal pointers, so size 1 means that all threads agree. Eight nulls
        // would also give size 1, hence the separate null check.
        const std::set<QOVgrGlobal*> distinct(results.begin(), results.end());
        ASSERT_EQ(distinct.size(), 1u);
        EXPECT_NE(*distinct.begin(), nullptr);
        EXPECT_EQ(GetGlobalGR(), *distinct.begin());
    }
}

TEST_F(XgrGlobalTest, HeightQueryAnswersNoHeightWithoutCallback) {
    QOVgrGlobal* p = XgrGetGlobal();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->GetTerrainHeight(127.0, 37.5), 3.3999999521443642e38);
    EXPECT_EQ(kNoTerrainHeight, 3.3999999521443642e38);
    // Weighting the first argument exposes a swap: 127 * 1000 + 37.5 gives 127037.5, while swapped
    // arguments would give 37627. Both fit a double exactly, so plain equality works.
    p->m_pfnTerrainHeight = [](double a, double b) { return a * 1000.0 + b; };
    EXPECT_EQ(p->GetTerrainHeight(127.0, 37.5), 127037.5) << "the callback gets the values unchanged";
}

TEST(XgrStatistics, CountersKeepTheirPeak) {
    tagXgrStatistics stats;
    struct Case {
        const char* label;
        int i;
        int32_t nValue;
        int32_t nExpectedValue, nExpectedPeak;
    };
    // The rows share one statistics object and run in order, so each peak depends on the rows
    // before it: counter 1 goes 10, 3, 12, -4 while its peak goes 10, 10, 12, 12.
    const Case cases[] = {
        {"first value", 1, 10, 10, 10},
        {"smaller value keeps the peak", 1, 3, 3, 10},
        {"larger value raises it", 1, 12, 12, 12},
        {"negative value", 1, -4, -4, 12},
        {"last counter", 3, 2, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        stats.SetCounter(c.i, c.nValue);
        EXPECT_EQ(stats.m_counters[c.i].nValue, c.nExpectedValue);
        EXPECT_EQ(stats.m_counters[c.i].nPeak, c.nExpectedPeak);
    }
    // These indexes lie just outside the valid range 0 to 3. No row above touches counter 0, so it
    // must still read zero.
    stats.SetCounter(-1, 99);
    stats.SetCounter(4, 99);
    EXPECT_EQ(stats.m_counters[0].nValue, 0) << "out-of-range counters change nothing";
}

TEST(XgrModuleStatics, ReleaseAndFreeListsAreDistinct) {
    EXPECT_NE(&XgrGetReleaseList(), &XgrGetFreeList());
    EXPECT_NE(&XgrGetReleaseLock(), &XgrGetFreeLock());
    // Both locks are held together while the lists are read, which relies on them being two
    // separate objects.
    XLock release(&XgrGetReleaseLock());
    XLock free(&XgrGetFreeLock());
    EXPECT_TRUE(XgrGetReleaseList().IsEmpty());
    EXPECT_TRUE(XgrGetFreeList().IsEmpty());
}

class XNullEngine : public XRenderEngine {
public:
    bool RenderFrame() override { return true; }
    bool Detach() override { return false; }
    bool Clear() override { return true; }
};

TEST_F(XgrGlobalTest, LogShowsTheEngineAndTheFirstContextsCapabilities) {
    QOV_REQUIRE_GL();
    // Installed before the record is requested, so that messages logged during its creation are
    // captured too.
    Testing::XLogCapture capture;
    ASSERT_TRUE(capture.IsInstalled());
    QOVgrGlobal* p = XgrGetGlobal();
    ASSERT_NE(p, nullptr);
    XRenderTarget& target = *p->m_pRenderTarget;

    ASSERT_TRUE(target.AddRenderEngine(std::make_unique<XNullEngine>()));
    const auto added = capture.WithMessage("New RenderEngine Added.");
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].nLevel, 1);
    EXPECT_EQ(added[0].strFile, "XRenderTarget");
    EXPECT_EQ(added[0].nLine, 102);
    EXPECT_EQ(added[0].strFunction, "Veltrane::QOV::GR::XRenderTarget::AddRenderEngine");

    Platform::Testing::XMessageLog log;
    const HWND h = Testing::NewWindow(log, 20);
    ASSERT_NE(h, nullptr);
    target.RegisterWindow(h);
    // Must be read before MakeCurrent, which leaves the loader initialized. The state belongs to
    // the process, so an earlier binding means that no capability report is expected below.
    const bool bFirstBinding = !XRenderTarget::IsGLLoaderInitialized();
    ASSERT_TRUE(target.MakeCurrent(h, true));
    EXPECT_TRUE(XRenderTarget::IsGLLoaderInitialized());
    EXPECT_TRUE(target.MakeCurrent(h, false));

    if (Platform::CountStereoGLConfigs() == 0) {
        const auto stereo = capture.WithMessage("Not Support STEREO Monitor");
        ASSERT_EQ(stereo.size(), 1u) << "one context was built";
        EXPECT_EQ(stereo[0].nLevel, 1);
        EXPECT_EQ(stereo[0].nLine, 947);
        EXPECT_EQ(stereo[0].strFunction, "Veltrane::QOV::GR::XRenderTarget::BuildContext");
    }
    if (bFirstBinding) {
        // The capability report of the process's first context, in order.
        const char* kPrefixes[] = {"### This OpenGL version: ", "### This shading version: ",
                                   "### Maximum supported texture image units : "};
        std::vector<Testing::tagLogLine> report;
        for (const Testing::tagLogLine& l : capture.Snapshot())
            if (l.strFile == "XgrConfig")
                report.push_back(l);
        ASSERT_EQ(report.size(), 3u);
        for (size_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(kPrefixes[i]);
            // rfind with position 0 can match only at the start, which makes this a prefix test;
            // the rest of the message varies with the driver.
            EXPECT_EQ(report[i].strMessage.rfind(kPrefixes[i], 0), 0u) << report[i].strMessage;
            EXPECT_EQ(report[i].nLevel, 1);
            EXPECT_EQ(report[i].strFunction, "Veltrane::QOV::GR::XgrConfig::LoadGraphicSettings");
            EXPECT_EQ(report[i].strMessage.substr(report[i].strMessage.size() - 2), "\r\n");
        }
        EXPECT_GT(p->m_pConfig->m_nMaxTextureImageUnits, 0);
    }
    XgrShutdown();  // stops the render thread and deletes the contexts before the window goes
    Platform::DestroyWindow(h);
}

TEST_F(XgrGlobalTest, LogWriterFileGetsTheEngineLine) {
    const std::string strLog = QovTest::UniquePath("gr_engine_").string() + ".log";
    std::remove(strLog.c_str());
    ::setenv("XTRACESINK_LOG", strLog.c_str(), 1);
    Xfn::Uninitialize();  // the next record loads the log writer afresh, writing to that file
    QOVgrGlobal* p = XgrGetGlobal();
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(p->m_pRenderTarget->AddRenderEngine(std::make_unique<XNullEngine>()));
    Xfn::Uninitialize();  // closes the file
    ::unsetenv("XTRACESINK_LOG");

    std::ifstream in(strLog);
    std::string strLine;
    bool bFound = false;
    // The adjacent literals join into one tab-separated needle of level, file with line, function
    // and message. It is searched as a substring, so whatever the writer puts before the level
    // goes unchecked.
    while (std::getline(in, strLine))
        bFound = bFound || (strLine.find("\t1\tXRenderTarget:102\tVeltrane::QOV::GR::XRenderTarget::AddRenderEngine"
                                         "\tNew RenderEngine Added.") != std::string::npos);
    EXPECT_TRUE(bFound) << "no engine line in " << strLog;
    std::remove(strLog.c_str());
}

#else  // the registry library is absent

// A plain TEST, because the fixture's SetUp insists on a foundation record that cannot exist here.
// The second call shows that a failed attempt leaves nothing behind that a later call would
// return.
TEST(XgrGlobalWithoutRegistry, GetGlobalIsNull) {
    EXPECT_EQ(XgrGetGlobal(), nullptr);
    EXPECT_EQ(XgrGetGlobal(), nullptr);
    XString strError;
    EXPECT_FALSE(XgrCreateGlobal(strError));
    EXPECT_STREQ(strError.c_str(), "Failed to get QOVGlobal");
    XgrShutdown();  // harmless without anything
}

#endif

}  // namespace
}  // namespace Veltrane::QOV::GR
