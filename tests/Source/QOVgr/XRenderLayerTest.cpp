/*
 * Checks how a layer turns view points into 3D vertices when the request is made on one thread and
 * served by ProcessConversions during a frame on another. A caller either posts points with a
 * callback or blocks until a frame has served them; both forms go through the same pending and
 * converted arrays, so a new request can displace an older one. The first fixture plays the frame
 * itself or uses a small server thread that answers redraw requests. The second runs frames on the
 * real render thread and uses a window. Expected vertices are recomputed from the input with
 * TestConversion.
 */
#include "Source/QOVgr/XRenderLayer.h"

#include "tests/Source/QOVgr/GrTestSupport.h"
#include "tests/Source/QOVgr/ViewAreaTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace Veltrane::QOV::GR {
namespace {

using Testing::TestConversion;
using Testing::XTestView;
using namespace std::chrono_literals;

/// Exposes the request a layer holds.
class XOpenLayer : public XRenderLayer {
public:
    // Counts under m_csConvert because a test polls this while a waiting caller on another thread
    // may be posting its points.
    int PendingCount() {
        std::scoped_lock lock(m_csConvert);
        return m_arrPending.GetSize();
    }
    int ConvertedCount() {
        std::scoped_lock lock(m_csConvert);
        return m_arrConverted.GetSize();
    }
    /// Posts a point without a callback, as a waiting caller would, without waiting.
    void PostWaiting(int nView, double x, double y, int nKind) {
        // The whole request changes under one lock, so a reader that holds the same lock cannot
        // see the points of one request with the view or kind of another.
        std::scoped_lock lock(m_csConvert);
        // Points of an earlier request are dropped, not appended to: the layer holds one request
        // at a time.
        m_arrPending.RemoveAll();
        m_arrPending.Add(XVertex2<double>(x, y));
        m_nConvertView = nView;
        m_nConvertKind = nKind;
        // Marks the request as one whose caller will fetch the results, so serving it leaves them
        // in m_arrConverted instead of handing them to a callback.
        m_bWaiting = true;
        // The number moves on with each post, which makes this request distinguishable from the
        // one it replaces.
        ++m_nRequest;
    }
};

/// What the callback of an asynchronous conversion saw.
struct tagCallbackRecord {
    int nCalls = 0;
    int nView = 0;
    // Copies made while the callback runs. The layer empties both of its arrays afterwards, so
    // looking at them later would show nothing.
    std::vector<XVertex2<double>> points;
    std::vector<XVertex3<double>> results;
    XArray<XVertex2<double>>* pPoints = nullptr;
    XArray<XVertex3<double>>* pResults = nullptr;
};
// Global because the callback signature has no user argument through which a test could pass its
// own record.
tagCallbackRecord g_callback;
std::mutex g_callbackMutex;

// Counts the call and replaces the previous record with deep copies of both arrays, so a second
// call with one point leaves one result and not three.
void RecordCallback(int nView, XArray<XVertex2<double>>* pPoints, XArray<XVertex3<double>>* pResults) {
    std::scoped_lock lock(g_callbackMutex);
    ++g_callback.nCalls;
    g_callback.nView = nView;
    g_callback.pPoints = pPoints;
    g_callback.pResults = pResults;
    g_callback.points.assign(pPoints->GetData(), pPoints->GetData() + pPoints->GetSize());
    g_callback.results.assign(pResults->GetData(), pResults->GetData() + pResults->GetSize());
}

// Resets the global record before each test; otherwise calls counted by one test would show up in
// the next.
class XRenderLayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::scoped_lock lock(g_callbackMutex);
        g_callback = tagCallbackRecord();
    }
};

TEST_F(XRenderLayerTest, NewLayerDefaults) {
    XOpenLayer layer;
    EXPECT_TRUE(layer.IsVisible());
    EXPECT_FALSE(layer.IsInitialized());
    EXPECT_FALSE(layer.TestAndClearDirty());
    // The ID is the layer's own address, so two layers alive at the same time have different IDs.
    EXPECT_EQ(layer.GetLayerID(), static_cast<int64_t>(reinterpret_cast<intptr_t>(&layer)));
    EXPECT_EQ(layer.GetViewArea(), nullptr);
    EXPECT_EQ(layer.PendingCount(), 0);

    // The hooks' default answers.
    double zNear = 5, zFar = 6;
    MSG msg;
    struct Case {
        const char* label;
        bool result, expected;
    };
    // The hooks are called while this table is built, in row order, since a braced list is
    // evaluated from left to right. The loop below only compares the stored answers.
    const Case cases[] = {
        {"Initialize", layer.Initialize(), true},
        {"Clear", layer.Clear(), true},
        {"PrepareRenderState", layer.PrepareRenderState(nullptr), true},
        {"Render", layer.Render(nullptr), true},
        {"RenderPicking", layer.RenderPicking(nullptr), true},
        {"RenderOrthoMode", layer.RenderOrthoMode(nullptr), true},
        {"IdleProcess", layer.IdleProcess(), true},
        {"GetZRange", layer.GetZRange(zNear, zFar), false},
        {"Hook12", layer.Hook12(1), true},
        {"Hook13", layer.Hook13(), false},
        {"PreTranslateMessage", layer.PreTranslateMessage(&msg), false},
        {"OnMouseWheel", layer.OnMouseWheel(0, 120, 1, 2), true},
        {"Hook27", layer.Hook27(1, 2, 3), true},
        {"Hook28", layer.Hook28(1, 2, 3, 4), true},
        {"Hook29", layer.Hook29(1, 2, 3), true},
        {"Hook30", layer.Hook30(1, 2, 3), true},
        {"Hook31", layer.Hook31(1, 2), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.result, c.expected);
    }
    // GetZRange answered false, and a layer without a range must leave the caller's values alone:
    // 5 and 6 went in and must still be there.
    EXPECT_EQ(zNear, 5);
    EXPECT_EQ(zFar, 6);
    // Initialize does not set the flag: the owning view does.
    EXPECT_FALSE(layer.IsInitialized());
}

TEST_F(XRenderLayerTest, AttachAndDetachRememberTheView) {
    XRenderLayer layer;
    XTestView view(1);
    EXPECT_TRUE(layer.OnViewAreaAttached(&view));
    EXPECT_EQ(layer.GetViewArea(), &view);
    // Detaching resets the pointer to null, so the layer does not go on pointing at a view that
    // may be destroyed next.
    EXPECT_TRUE(layer.OnViewAreaDetached(&view));
    EXPECT_EQ(layer.GetViewArea(), nullptr);
}

// The dirty mark is a flag and not a counter: two SetDirty calls are answered by a single true,
// and only a new SetDirty after that raises it again.
TEST_F(XRenderLayerTest, DirtyIsReportedOnce) {
    XRenderLayer layer;
    layer.SetDirty();
    layer.SetDirty();
    EXPECT_TRUE(layer.TestAndClearDirty());
    EXPECT_FALSE(layer.TestAndClearDirty());
    layer.SetDirty();
    EXPECT_TRUE(layer.TestAndClearDirty());
}

TEST_F(XRenderLayerTest, ProcessConversionsServesOnlyItsViewAndKind) {
    XTestView view7(7), view8(8);
    // Points the arguments straight at their view. Otherwise they would have to find it through
    // the registry, where this test registers nothing.
    view7.Args().m_pViewArea = &view7;
    view8.Args().m_pViewArea = &view8;

    struct Case {
        const char* label;
        XTestView* pView;
        // A process kind of -1 accepts whatever was posted, while other values must match: a
        // request of kind 3 is served by -1 and by 3 but not by 4.
        int nPostKind, nProcessKind;
        bool expected;
    };
    const Case cases[] = {
        {"another view", &view8, 3, -1, false},
        {"another kind", &view7, 3, 4, false},
        {"any kind", &view7, 3, -1, true},
        {"the same kind", &view7, 3, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh layer for each row, so that a request left unserved by one row cannot be served
        // in the next.
        XOpenLayer layer;
        layer.PostWaiting(7, 1.5, -2.0, c.nPostKind);
        EXPECT_EQ(layer.ProcessConversions(&c.pView->Args(), c.nProcessKind), c.expected);
        if (c.expected) {
            EXPECT_EQ(layer.PendingCount(), 0);
            EXPECT_EQ(layer.ConvertedCount(), 1) << "the results stay for the waiting caller";
        } else {
            EXPECT_EQ(layer.PendingCount(), 1) << "the request stays for its own view";
            EXPECT_EQ(layer.ConvertedCount(), 0);
        }
    }
    XOpenLayer layer;
    // Null arguments are answered with false.
    EXPECT_FALSE(layer.ProcessConversions(nullptr, -1));
}

TEST_F(XRenderLayerTest, LaterFramesKeepServedResults) {
    // A frame that finds nothing new must not wipe the results a waiting
    // caller has not picked up yet.
    XTestView view(7);
    view.Args().m_pViewArea = &view;
    XOpenLayer layer;
    layer.PostWaiting(7, 1, 1, -1);
    ASSERT_TRUE(layer.ProcessConversions(&view.Args(), -1));
    // True does not mean that points were converted. This second frame has nothing to do, and the
    // view's conversion count below stays at 1.
    EXPECT_TRUE(layer.ProcessConversions(&view.Args(), -1));
    EXPECT_EQ(layer.ConvertedCount(), 1);
    EXPECT_EQ(view.m_nConversions.load(), 1);
}

TEST_F(XRenderLayerTest, CallbackReceivesBothArraysWhichAreEmptiedAfterwards) {
    XTestView view(7);
    view.Args().m_pViewArea = &view;
    XOpenLayer layer;
    XArray<XVertex2<double>> in;
    in.Add(XVertex2<double>(1, 2));
    in.Add(XVertex2<double>(-3, 0.5));
    // Without a callback nobody could receive the results, so the request is refused before
    // anything is stored.
    EXPECT_FALSE(layer.ConvertPointsAsync(7, in, nullptr, -1)) << "no callback, nothing posted";
    EXPECT_EQ(layer.PendingCount(), 0);

    ASSERT_TRUE(layer.ConvertPointsAsync(7, in, &RecordCallback, 2));
    EXPECT_EQ(layer.PendingCount(), 2);
    // The request was posted with kind 2, so a pass for kind 5 leaves it pending and calls nobody.
    EXPECT_FALSE(layer.ProcessConversions(&view.Args(), 5));
    EXPECT_EQ(g_callback.nCalls, 0);
    // The callback has run by the time ProcessConversions returns, so the record can be read
    // without waiting.
    ASSERT_TRUE(layer.ProcessConversions(&view.Args(), 2));
    ASSERT_EQ(g_callback.nCalls, 1);
    EXPECT_EQ(g_callback.nView, 7);
    ASSERT_EQ(g_callback.points.size(), 2u);
    ASSERT_EQ(g_callback.results.size(), 2u);
    // Points and results keep the order of the input, so results[1] belongs to the second point,
    // (-3, 0.5).
    EXPECT_EQ(g_callback.points[1], XVertex2<double>(-3, 0.5));
    EXPECT_EQ(g_callback.results[0], TestConversion(1, 2));
    EXPECT_EQ(g_callback.results[1], TestConversion(-3, 0.5));
    EXPECT_EQ(layer.PendingCount(), 0);
    EXPECT_EQ(layer.ConvertedCount(), 0);

    // Served once: the next frame calls nobody.
    EXPECT_TRUE(layer.ProcessConversions(&view.Args(), -1));
    EXPECT_EQ(g_callback.nCalls, 1);

    // The single-point form.
    ASSERT_TRUE(layer.ConvertPointAsync(7, 4, 5, &RecordCallback, -1));
    ASSERT_TRUE(layer.ProcessConversions(&view.Args(), -1));
    ASSERT_EQ(g_callback.nCalls, 2);
    ASSERT_EQ(g_callback.results.size(), 1u);
    EXPECT_EQ(g_callback.results[0], TestConversion(4, 5));
}

TEST_F(XRenderLayerTest, WithoutAViewAreaPointsConvertToZero) {
    Testing::XRegistryScope registry;  // empty: the arguments find no view
    XTestView view(7);
    XOpenLayer layer;
    ASSERT_TRUE(layer.ConvertPointAsync(7, 4, 5, &RecordCallback, -1));
    // The request still counts as served: the callback gets one result for its one point, a
    // default vertex instead of a converted one.
    ASSERT_TRUE(layer.ProcessConversions(&view.Args(), -1));
    ASSERT_EQ(g_callback.results.size(), 1u);
    EXPECT_EQ(g_callback.results[0], XVertex3<double>());
}

TEST_F(XRenderLayerTest, EmptyInputConvertsAtOnce) {
    XRenderLayer layer;
    XArray<XVertex2<double>> in;
    XArray<XVertex3<double>> out;
    // A stale entry, put there to show that the output array is emptied even when there is nothing
    // to convert.
    out.Add(XVertex3<double>(1, 1, 1));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(layer.ConvertPoints(7, in, out, -1));
    EXPECT_TRUE(out.IsEmpty());
    // No thread serves this layer, so a call that waited for a frame would run into the limit of
    // about one second. Staying below 500 ms shows that it did not wait.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
}

TEST_F(XRenderLayerTest, WaitingConversionServedByAnotherThread) {
    // Without a display: a thread stands in for the render thread and serves
    // the request as a frame of view 7 would.
    Testing::XRegistryScope registry;
    XTestView view(7);
    // The waiting call knows the view only by its number 7, so the view must be registered for the
    // call to find it and ask for a redraw.
    ASSERT_TRUE(registry.Register(view));
    XOpenLayer layer;
    std::atomic<bool> bStop{false};
    std::thread server([&] {
        while (!bStop) {
            // Serves only when a redraw was requested. This makes the test cover the request too:
            // if ConvertPoint did not ask for a frame, nothing would answer it and it would time
            // out.
            if (view.TestAndClearRedraw())
                layer.ProcessConversions(&view.Args(), -1);
            std::this_thread::sleep_for(1ms);
        }
    });
    XVertex3<double> v;
    EXPECT_TRUE(layer.ConvertPoint(7, 10, 20, v, -1));
    EXPECT_EQ(v, TestConversion(10, 20));
    EXPECT_EQ(layer.ConvertPoint(7, -1, 2, -1), TestConversion(-1, 2));

    XArray<XVertex2<double>> in;
    XArray<XVertex3<double>> out;
    // Posts (0, 0), (1, -1) up to (4, -4), all different, so a result in the wrong place is
    // noticed below.
    for (int i = 0; i < 5; ++i)
        in.Add(XVertex2<double>(i, -i));
    EXPECT_TRUE(layer.ConvertPoints(7, in, out, -1));
    ASSERT_EQ(out.GetSize(), 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(out[i], TestConversion(i, -i));
    EXPECT_EQ(layer.PendingCount(), 0);
    EXPECT_EQ(layer.ConvertedCount(), 0) << "the caller's results leave the layer with it";
    // The server uses the view, the layer and this flag by reference, so it has to be stopped and
    // joined before they go out of scope.
    bStop = true;
    server.join();
}

TEST_F(XRenderLayerTest, WaitingConversionIsNotAnsweredByAnInstalledCallback) {
    Testing::XRegistryScope registry;
    XTestView view(7);
    ASSERT_TRUE(registry.Register(view));
    XRenderLayer layer;
    // Serving an asynchronous request first leaves the layer in the state this test is about: a
    // callback has been installed when the waiting request arrives.
    ASSERT_TRUE(layer.ConvertPointAsync(7, 1, 1, &RecordCallback, -1));
    ASSERT_TRUE(layer.ProcessConversions(&view.Args(), -1));
    ASSERT_EQ(g_callback.nCalls, 1);

    std::atomic<bool> bStop{false};
    std::thread server([&] {
        while (!bStop) {
            if (view.TestAndClearRedraw())
                layer.ProcessConversions(&view.Args(), -1);
            std::this_thread::sleep_for(1ms);
        }
    });
    XVertex3<double> v;
    EXPECT_TRUE(layer.ConvertPoint(7, 3, 4, v, -1));
    EXPECT_EQ(v, TestConversion(3, 4)) << "not a zero vertex emptied by the callback";
    bStop = true;
    server.join();
    EXPECT_EQ(g_callback.nCalls, 1) << "the callback answers asynchronous requests only";
}

TEST_F(XRenderLayerTest, WaitingConversionForAnUndrawnViewFailsAfterTheLimit) {
    struct Case {
        const char* label;
        bool bRegistered;
    };
    const Case cases[] = {{"registered, never drawn", true}, {"not registered", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Testing::XRegistryScope registry;
        XTestView view(7);
        if (c.bRegistered) {
            ASSERT_TRUE(registry.Register(view));
        }
        XRenderLayer layer;
        // Starts away from zero, so the check after the call proves that a failed conversion
        // overwrites the output with a default vertex.
        XVertex3<double> v(9, 9, 9);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(layer.ConvertPoint(7, 3, 4, v, -1));
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(v, XVertex3<double>());
        // The wait ends after about one second. The lower bound allows 10 ms for timer rounding,
        // and the upper one is wide enough for a busy machine.
        EXPECT_GE(elapsed, 990ms);
        EXPECT_LT(elapsed, 10s);
        if (c.bRegistered) {
            EXPECT_TRUE(view.TestAndClearRedraw()) << "the wait asked the view for a frame";
        }
        // A late frame finds the withdrawn request and converts nothing.
        EXPECT_TRUE(layer.ProcessConversions(&view.Args(), -1));
        EXPECT_EQ(view.m_nConversions.load(), 0);
    }
}

TEST_F(XRenderLayerTest, AsynchronousRequestReplacesAWaitingOne) {
    Testing::XRegistryScope registry;
    XTestView view(7);
    ASSERT_TRUE(registry.Register(view));
    XOpenLayer layer;
    // Starts as true, so the false expected later can only have come from ConvertPoint.
    std::atomic<bool> bResult{true};
    const auto start = std::chrono::steady_clock::now();
    std::thread waiter([&] {
        XVertex3<double> v;
        bResult = layer.ConvertPoint(7, 3, 4, v, -1);
    });
    // The waiting request must be in place before the asynchronous one is posted. In the other
    // order the waiting request would be the one doing the replacing.
    ASSERT_TRUE(Testing::WaitUntil([&] { return layer.PendingCount() == 1; }));
    ASSERT_TRUE(layer.ConvertPointAsync(7, 5, 6, &RecordCallback, -1));
    waiter.join();
    EXPECT_FALSE(bResult.load());
    // Below the limit of about one second, which tells giving up because of the replacement from
    // an ordinary timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 900ms) << "the replaced caller gives up at once";
    // This is the first frame of the test, so the waiter cannot have been served before. It finds
    // only the asynchronous point (5, 6).
    ASSERT_TRUE(layer.ProcessConversions(&view.Args(), -1));
    ASSERT_EQ(g_callback.results.size(), 1u);
    EXPECT_EQ(g_callback.results[0], TestConversion(5, 6));
}

// Several callers compete for the one request slot of the layer. Each point is unique, for example
// (2, 5) for caller 2 in round 5, so a result meant for another caller shows as a mismatch.
TEST_F(XRenderLayerTest, ConcurrentWaitingCallersEachGetTheirOwnResult) {
    Testing::XRegistryScope registry;
    XTestView view(7);
    ASSERT_TRUE(registry.Register(view));
    XRenderLayer layer;
    std::atomic<bool> bStop{false};
    std::thread server([&] {
        while (!bStop) {
            if (view.TestAndClearRedraw())
                layer.ProcessConversions(&view.Args(), -1);
            std::this_thread::sleep_for(1ms);
        }
    });
    constexpr int kCallers = 3;
    std::atomic<int> nWrong{0}, nServed{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < kCallers; ++t) {
        // The caller number is captured by value because the loop changes t while the thread is
        // already running.
        callers.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                XVertex3<double> v;
                // A caller may time out behind the others on a loaded machine,
                // but never receives somebody else's point.
                if (layer.ConvertPoint(7, t, i, v, -1)) {
                    ++nServed;
                    if (v != TestConversion(t, i))
                        ++nWrong;
                }
            }
        });
    }
    // The callers are joined before the server is stopped, since their waits depend on its frames.
    for (std::thread& c : callers)
        c.join();
    bStop = true;
    server.join();
    EXPECT_EQ(nWrong.load(), 0);
    // Without this the test would also pass if all 60 conversions timed out.
    EXPECT_GT(nServed.load(), 0);
}

// --- On the real render thread ---------------------------------------------

class XRenderLayerThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        QOV_REQUIRE_GL();
        m_pGlobal = XgrGetGlobal();
        ASSERT_NE(m_pGlobal, nullptr);
        ASSERT_NE(m_pGlobal->m_pRenderTarget, nullptr);
        m_hWnd = Testing::NewWindow(m_log, 40);
        ASSERT_NE(m_hWnd, nullptr);
    }
    // GoogleTest calls TearDown even when SetUp failed or skipped, so the window may never have
    // been created.
    void TearDown() override {
        if (m_hWnd != nullptr && Platform::IsWindow(m_hWnd))
            Platform::DestroyWindow(m_hWnd);
    }
    // Usable only after SetUp has succeeded, since neither pointer is checked here.
    XRenderTarget& Target() { return *m_pGlobal->m_pRenderTarget; }

    QOVgrGlobal* m_pGlobal = nullptr;
    Platform::Testing::XMessageLog m_log;
    HWND m_hWnd = nullptr;
    Testing::tagEngineProbe m_probe;
};

TEST_F(XRenderLayerThreadTest, ConversionFromTheWindowThreadIsServedByTheNextFrame) {
    Testing::XRegistryScope registry;
    XTestView view(21, m_hWnd);
    view.Args().m_pViewArea = &view;
    ASSERT_TRUE(registry.Register(view));
    Testing::XThreadProbeLayer layer;
    // Added before the engine starts, so the layer takes part from the first frame on.
    ASSERT_TRUE(view.AddLayer(&layer));
    Testing::XEngineRun run(Target(), m_probe, m_hWnd, {&view});
    ASSERT_TRUE(run.IsRunning());

    for (int i = 0; i < 5; ++i) {
        XVertex3<double> v;
        const auto start = std::chrono::steady_clock::now();
        // Called on the test's thread, which also created the window, and blocks it until a frame
        // has served the point. Each round uses another x, so a result left over from the round
        // before would not match.
        ASSERT_TRUE(layer.ConvertPoint(21, 100 + i, 50, v, -1)) << "conversion " << i;
        EXPECT_EQ(v, TestConversion(100 + i, 50));
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1000ms);
    }
    EXPECT_GE(layer.m_nRender.load(), 1) << "only a frame serves a conversion";
    EXPECT_FALSE(m_probe.bFailed.load());
    EXPECT_TRUE(layer.OnlyOn(m_pGlobal->m_pRenderTarget->GetThreadId()));

    // The layer is declared after the view and is therefore destroyed first. Removing it here
    // keeps the view from holding a pointer to a dead layer.
    ASSERT_TRUE(view.RemoveLayer(&layer));
}

// A conversion is served by a frame, and the render thread cannot draw one while it waits inside
// the current frame. The call must therefore fail at once instead of using up the whole limit.
TEST_F(XRenderLayerThreadTest, ConversionOnTheRenderThreadFailsAtOnce) {
    Testing::XRegistryScope registry;
    XTestView view(22, m_hWnd);
    view.Args().m_pViewArea = &view;
    ASSERT_TRUE(registry.Register(view));
    XRenderLayer layer;
    // -1 means not tried yet, 0 a refused conversion and 1 a successful one.
    std::atomic<int> nResult{-1};
    std::atomic<int64_t> nMs{0};
    m_probe.onFrame = [&] {
        // Later frames leave the first answer as it is, so the conversion is tried once.
        if (nResult.load() != -1)
            return;
        const auto start = std::chrono::steady_clock::now();
        XVertex3<double> v;
        nResult = layer.ConvertPoint(22, 1, 2, v, -1) ? 1 : 0;
        nMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    };
    // Declared last and so destroyed first, before the layer and the atomics that onFrame refers
    // to.
    Testing::XEngineRun run(Target(), m_probe, m_hWnd, {&view});
    ASSERT_TRUE(run.IsRunning());
    ASSERT_TRUE(Testing::WaitUntil([&] { return nResult.load() != -1; }));
    EXPECT_EQ(nResult.load(), 0);
    EXPECT_LT(nMs.load(), 500);
}

}  // namespace
}  // namespace Veltrane::QOV::GR
