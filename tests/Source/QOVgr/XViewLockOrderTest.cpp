/*
 * Checks the rule that a thread takes the registry lock before any view lock, meaning a viewport
 * or camera lock. Debug builds count the view locks each thread holds and call a replaceable
 * handler when the registry is asked for in the wrong order; the fixture installs a handler that
 * counts these reports. One test leaves the default handler in place and expects the process to
 * die. With NDEBUG defined a single test runs instead and checks that the locks still work while
 * nothing is counted or reported.
 */
#include "Source/QOVgr/XViewLockOrder.h"

#include "Source/QOVgr/XViewState.h"
#include "tests/Source/QOVgr/ViewAreaTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace Veltrane::QOV::GR {
namespace {

using Testing::XRegistryScope;
using Testing::XTestView;

// Registry id of the fixture's view. Tests that register further views use kView + 1 and kView + 2
// to keep the ids apart.
constexpr int kView = 7;

std::atomic<int> g_nReports{0};
// A plain string, unlike the counter, so reports must come from one thread at a time.
std::string g_lastReport;

void RecordReport(const char* pszWhat)
{
    ++g_nReports;
    g_lastReport = pszWhat;
}

// A concrete view that makes the mistake the order forbids: its SetViewport
// runs under the viewport lock (OnSize holds it) and asks the registry.
class XRegistryAskingView : public XTestView {
public:
    using XTestView::XTestView;
    void SetViewport(int x, int y, int w, int h, int ww, int wh) override
    {
        XTestView::SetViewport(x, y, w, h, ww, wh);
        if (QOVgrGlobal* pGlobal = XgrGetGlobal())
            pGlobal->SetViewRedraw(ViewID());
    }
};

class XTestCameraState : public XCameraState {
public:
    XTestCameraState() { SetLookAt(XVertex3<double>(0, 0, 100), XVertex3<double>(0, 0, 0), XVertex3<double>(0, 1, 0)); }
};

class XViewLockOrderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(m_registry.Global(), nullptr) << "no graphics record: libXProcHub.so beside the test program?";
        m_view.SetCameraState(&m_camera);
        m_view.SetViewport(0, 0, 640, 480, 640, 480);
        ASSERT_TRUE(m_registry.Register(m_view));
        // Installed after the view is set up and registered, and the counters are reset next, so a
        // test starts from zero reports.
        m_pPrevious = XgrSetLockOrderHandler(RecordReport);
        g_nReports = 0;
        g_lastReport.clear();
    }
    // Also works when SetUp stopped early: m_pPrevious is then null, which selects the default
    // reporter.
    void TearDown() override { XgrSetLockOrderHandler(m_pPrevious); }

    // Members are destroyed in reverse order, so the view goes before the camera it points to and
    // the registry it is registered in.
    XRegistryScope m_registry;
    XTestCameraState m_camera;
    XTestView m_view{kView};
    PFN_XGR_LOCK_ORDER m_pPrevious = nullptr;
};

#ifndef NDEBUG

TEST_F(XViewLockOrderTest, ReverseOrderIsReportedWhereItHappens)
{
    ASSERT_TRUE(XgrIsLockOrderChecked());
    QOVgrGlobal& global = *m_registry.Global();
    XVertex3<double> out;
    struct Case {
        const char* label;
        std::function<void()> run;
        int nReports;  // one per registry lookup made in the wrong order
    };
    // GetPixelSize makes two registry lookups, hence two reports under a view lock. The same call
    // with no lock held gives none, since any view locks are then taken after the registry's. A
    // thread that already holds the registry lock may enter it again under a view lock, because
    // its first acquisition came in the right order.
    const Case cases[] = {
        {"registry operation under the viewport lock", [&] {
             XViewScopedLock lock(m_view.GetViewportLock());
             global.SetViewRedraw(kView);
         }, 1},
        {"GetPixelSize under the camera lock", [&] {
             XViewScopedLock lock(m_camera.GetLock());
             (void)m_view.Args().GetPixelSize(XVertex3<double>(320, 240, 0), false);
         }, 2},
        {"view position under the camera lock", [&] {
             XViewScopedLock lock(m_camera.GetLock());
             m_view.Args().GetViewAreaPosition(out);
         }, 1},
        {"registry operation that takes the view's locks inside it", [&] {
             bool bClamped = false;
             (void)global.ScreenToMapPlane(kView, 320, 240, bClamped);
             (void)m_view.Args().GetPixelSize(XVertex3<double>(320, 240, 0), false);
         }, 0},
        {"nested registry call of a thread that holds the registry lock", [&] {
             XRegistryScopedLock outer(global.m_csRegistry);
             XViewScopedLock lock(m_view.GetViewportLock());
             global.SetViewRedraw(kView);
         }, 0},
        {"view locks alone", [&] {
             XVertex3<double> w;
             (void)m_view.WorldToWindow(1, 2, 0, w);
             m_view.PostFrameTag(1, 2);
         }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        g_nReports = 0;
        c.run();
        EXPECT_EQ(g_nReports.load(), c.nReports);
        EXPECT_EQ(XgrViewLocksHeld(), 0) << "every holder unmarks";
    }
    // Rows without a report leave the text alone, so this still reads the message of the last row
    // that caused one.
    EXPECT_NE(g_lastReport.find("registry lock"), std::string::npos) << g_lastReport;
}

TEST_F(XViewLockOrderTest, MarksCountTheViewLocksThisThreadHolds)
{
    EXPECT_EQ(XgrViewLocksHeld(), 0);
    {
        XViewScopedLock a(m_view.GetViewportLock());
        EXPECT_EQ(XgrViewLocksHeld(), 1);
        XViewScopedLock b(m_camera.GetLock());
        EXPECT_EQ(XgrViewLocksHeld(), 2);
        // The start value -1 can't be mistaken for a count, and join() makes the thread's result
        // visible before it is read.
        int nOther = -1;
        std::thread([&] { nOther = XgrViewLocksHeld(); }).join();
        EXPECT_EQ(nOther, 0) << "the mark is per thread";
    }
    EXPECT_EQ(XgrViewLocksHeld(), 0);
}

// The default reporter is an assertion: a concrete view that asks the
// registry from its SetViewport (which OnSize calls under the viewport lock)
// stops the debug build at the first resize.
TEST_F(XViewLockOrderTest, DefaultReporterAbortsAtTheFaultyCall)
{
    // Runs the death test in a freshly started copy of the program, which avoids forking a process
    // that may have other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    XgrSetLockOrderHandler(nullptr);
    // The block runs in the child process, so the view registered there doesn't touch this
    // process's registry.
    EXPECT_DEATH(
        {
            XRegistryAskingView view(kView + 1);
            (void)m_registry.Register(view);
            view.OnSize(0, 800, 600);
        },
        "lock order violated: the view-area registry lock taken while this thread holds");
    // The same view without the mistake's lock: nothing fires.
    XRegistryAskingView view(kView + 2);
    ASSERT_TRUE(m_registry.Register(view));
    // Back to the recording handler, so a report from the call below would show up as a count
    // instead of ending the test program.
    XgrSetLockOrderHandler(RecordReport);
    // Called directly, not through OnSize, so no viewport lock is held when the override asks the
    // registry.
    view.SetViewport(0, 0, 10, 10, 10, 10);
    EXPECT_EQ(g_nReports.load(), 0);
}

#else

TEST_F(XViewLockOrderTest, OptimisedBuildsOnlyLock)
{
    EXPECT_FALSE(XgrIsLockOrderChecked());
    {
        // Deliberately the wrong order. The redraw request must still reach the view, as
        // TestViewRedraw confirms at the end, while the held-lock count stays 0.
        XViewScopedLock lock(m_view.GetViewportLock());
        m_registry.Global()->SetViewRedraw(kView);
        EXPECT_EQ(XgrViewLocksHeld(), 0);
    }
    EXPECT_EQ(g_nReports.load(), 0);
    EXPECT_TRUE(m_registry.Global()->TestViewRedraw(kView));
}

#endif

}  // namespace
}  // namespace Veltrane::QOV::GR
