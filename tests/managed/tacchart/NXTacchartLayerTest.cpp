// Host layers in a panel: where and with what their events run, how
// RemoveRenderLayer and Dispose stop them, and OnClear once per native
// deletion of the bridge.
#include "managed/tacchart/NXTacchartLayer.h"

#include "Source/QOVtacchart/XTacchartView.h"
#include "managed/tacchart/NXTacchartLayerBridgeImpl.h"
#include "tests/managed/tacchart/HostTestSupport.h"

namespace Veltrane::NQOV::NXTacchart {
namespace {

namespace Platform = ::Veltrane::QOV::Platform;

using Testing::tagLayerCounts;
using Testing::XHostTest;

// A fixed baseline of four counters that callbacks go on raising from other threads; the tests
// compare it with the live values later. It is meaningful only when taken after RemoveRenderLayer
// or Dispose has returned, since a callback that ran between the copy and that return would show
// up as a difference. The four loads are separate, so the copy is not one single instant.
struct tagSnapshot {
    int nRender, nOrtho, nWndProc, nClear;
    explicit tagSnapshot(const tagLayerCounts& c)
        : nRender(c.nRender.load()), nOrtho(c.nOrtho.load()), nWndProc(c.nWndProc.load()), nClear(c.nClear.load())
    {
    }
};

class XHostLayerTest : public XHostTest {
protected:
    // Frames and messages for a while: redraws and a few moves over the panel.
    void Exercise(NXTacchartView& v)
    {
        // Five rounds of about 40 ms each give the draw events and OnWndProc repeated chances to
        // run, so a counter that stays put afterwards means the callbacks are stopped, not that
        // nothing happened.
        for (int i = 0; i < 5; ++i) {
            v.RefreshScreen();
            Message m = Message::Create(v.GetHandle(), QOV::WM_MOUSEMOVE, 0, QOV::MAKELPARAM(5, 5));
            // The move goes straight into the engine's message filter instead of the window's
            // queue, so the result does not depend on where the real pointer is.
            NXTacchartView::GetMapEngine()->PreTranslateMessage(m);
            PumpFor(40);
        }
    }
};

TEST(NXTacchartLayerAlone, WithoutAPanel)
{
    NXTacchartLayer layer;
    EXPECT_EQ(layer.GetLayerID(), -1) << "no bridge yet";
    EXPECT_FALSE(layer.GetLayerVisible());
    layer.SetLayerVisible(true);
    EXPECT_EQ(layer.GetBridge(), nullptr);
    ASSERT_TRUE(layer.Initialize());
    // This pointer is good only until the second Initialize below, which deletes the bridge. For
    // that reason the later check asks only for a non-null bridge: comparing addresses would prove
    // nothing, as the allocator may hand out the same one again.
    NXTacchartLayerBridge* pFirst = layer.GetBridge();
    ASSERT_NE(pFirst, nullptr);
    EXPECT_EQ(layer.GetLayerID(), pFirst->GetLayerID());
    EXPECT_EQ(layer.GetLayerPtr(), pFirst);
    EXPECT_TRUE(layer.GetLayerVisible());
    {
        SCOPED_TRACE("callbacks without handlers: true, nothing raised");
        QOV::GR::XDrawArgs args;
        EXPECT_TRUE(pFirst->Render(&args));
        // Null is answered differently by the two kinds of callback: a draw without arguments
        // fails, while a null message still returns true.
        EXPECT_FALSE(pFirst->Render(nullptr));
        EXPECT_TRUE(pFirst->RenderOrthoMode(&args));
        QOV::MSG msg{};
        EXPECT_TRUE(pFirst->PreTranslateMessage(&msg));
        EXPECT_TRUE(pFirst->PreTranslateMessage(nullptr));
    }
    // A second Initialize deletes the bridge no view took (ASan would report the leak).
    int nClears = 0;
    // Added between the two Initialize calls, so the handler would count a clear from the deletion
    // of the first bridge as well as from the final Dispose.
    layer.OnClear.Add([&](NXTacchartLayer&) { return ++nClears > 0; });
    ASSERT_TRUE(layer.Initialize());
    EXPECT_NE(layer.GetBridge(), nullptr);
    EXPECT_EQ(nClears, 0) << "a bridge no view held has no clear call";
    layer.Dispose();
    EXPECT_FALSE(layer.Initialize()) << "disposed";
    EXPECT_EQ(nClears, 0);
}

TEST(NXTacchartLayerAlone, WindowMessagesSeeDefaultArgumentsAndTheMessage)
{
    NXTacchartLayer layer;
    ASSERT_TRUE(layer.Initialize());
    Message seen;
    int nNotDefault = 0;
    layer.OnWndProc.Add([&](NXTacchartLayer&, NXTacchartDrawArgs& e, Message& m) {
        // The copy is taken before the handler zeroes Msg, so the checks below see the message as
        // it arrived.
        seen = m;
        // Counted here and checked after the call. The expected values are those of draw arguments
        // without a native state: scale index -1, ratio 1.0, black.
        nNotDefault += e.GetScaleIndex() != -1 || e.GetDrawingRatio() != 1.0 || !(e.GetBackColor() == Color::Black);
        m.Msg = 0;  // changes nothing anywhere
        return false;
    });
    QOV::MSG msg{};
    msg.hwnd = reinterpret_cast<QOV::HWND>(0x1234);
    msg.message = QOV::WM_MOUSEMOVE;
    msg.wParam = 0x1'0000'0007;  // the high half is not passed on
    msg.lParam = QOV::MAKELPARAM(3, 4);
    // The handler returns false, yet the bridge answers true: a handler's result does not decide
    // whether the message goes on.
    EXPECT_TRUE(layer.GetBridge()->PreTranslateMessage(&msg)) << "always true";
    EXPECT_EQ(seen.HWnd, msg.hwnd);
    EXPECT_EQ(seen.Msg, QOV::WM_MOUSEMOVE);
    // 0x100000007 cut to its low 32 bits is 7.
    EXPECT_EQ(seen.WParam, 7);
    EXPECT_EQ(seen.LParam, QOV::MAKELPARAM(3, 4));
    EXPECT_EQ(nNotDefault, 0);
    EXPECT_EQ(msg.message, static_cast<uint32_t>(QOV::WM_MOUSEMOVE));
    layer.Dispose();
}

TEST_F(XHostLayerTest, EventsRunWhereTheySayWithTheLiveState)
{
    MakePanels();
    // The handlers write into these locals by reference, so the panel has to be disposed before
    // the test body ends.
    tagLayerCounts c, removed;
    auto layer = Testing::CountingLayer(c);
    auto early = Testing::CountingLayer(removed);
    ASSERT_TRUE(m_p1->AddRenderLayer(layer));
    ASSERT_TRUE(m_p1->AddRenderLayer(early));
    ASSERT_TRUE(m_p1->SetGeoToCenter(1, XVertex2d(10.0, 5.0)));
    // Level 1 must be reached before nExpectedScaleIndex is set further down; frames still drawn
    // at the old level would otherwise count as mismatches.
    ASSERT_TRUE(Pump([&] { return m_p1->GetDrawArgs()->GetScaleIndex() == 1 && c.nRender.load() > 0; }));
    Exercise(*m_p1);
    ASSERT_TRUE(m_p1->RemoveRenderLayer(early));
    EXPECT_TRUE(m_p1->RemoveRenderLayer(early)) << "true also when not listed";
    // Taken after RemoveRenderLayer has returned, the point from which the removed layer must stay
    // silent.
    const tagSnapshot afterRemove(removed);
    c.nExpectedScaleIndex = 1;
    Exercise(*m_p1);
    EXPECT_GT(c.nRender.load(), 0);
    EXPECT_GT(c.nOrtho.load(), 0);
    EXPECT_GT(c.nWndProc.load(), 0);
    EXPECT_EQ(c.nWrongThread.load(), 0) << "draw events on the render thread";
    EXPECT_EQ(c.nNoContext.load(), 0) << "with a context current";
    EXPECT_EQ(c.nScaleIndexMismatch.load(), 0) << "e.ScaleIndex is the panel's";
    EXPECT_EQ(c.nLastScaleIndex.load(), m_p1->GetDrawArgs()->GetScaleIndex());
    EXPECT_EQ(c.nNotDefault.load(), 0) << "OnWndProc sees the default arguments";
    {
        SCOPED_TRACE("a removed layer: only its OnClear goes on");
        EXPECT_EQ(removed.nRender.load(), afterRemove.nRender);
        EXPECT_EQ(removed.nOrtho.load(), afterRemove.nOrtho);
        EXPECT_EQ(removed.nWndProc.load(), afterRemove.nWndProc);
        // Removal leaves the bridge with the native view, so nothing has been cleared yet. The
        // count becomes 1 only when the panel is disposed below.
        EXPECT_EQ(removed.nClear.load(), 0);
    }
    {
        SCOPED_TRACE("hidden: not drawn, the view redrawn");
        layer->SetLayerVisible(false);
        EXPECT_FALSE(layer->GetLayerVisible());
        // Lets a frame that began before the layer was hidden finish, so that it is not counted
        // after the baseline n is read.
        PumpFor(100);
        const int n = c.nRender.load();
        Exercise(*m_p1);
        EXPECT_EQ(c.nRender.load(), n);
        layer->SetLayerVisible(true);
        // No RefreshScreen is called here: making the layer visible has to bring the next frame by
        // itself.
        EXPECT_TRUE(Pump([&] { return c.nRender.load() > n; }));
    }
    // Read while the view is alive, so the -1 after Dispose can only come from the bridge's
    // deletion.
    const int64_t nId = layer->GetLayerID();
    EXPECT_NE(nId, -1);
    m_p1->Dispose();
    EXPECT_EQ(c.nClear.load(), 1) << "once per native deletion";
    EXPECT_EQ(removed.nClear.load(), 1) << "also for the layer removed earlier";
    EXPECT_EQ(layer->GetLayerID(), -1) << "the bridge is gone";
    EXPECT_EQ(layer->GetBridge(), nullptr);
    EXPECT_FALSE(layer->GetLayerVisible());
}

TEST_F(XHostLayerTest, ClosingTheFormDeletesEveryNativeView)
{
    MakePanels();
    tagLayerCounts c[2];
    std::shared_ptr<NXTacchartLayer> layers[2] = {Testing::CountingLayer(c[0]), Testing::CountingLayer(c[1])};
    ASSERT_TRUE(m_p1->AddRenderLayer(layers[0]));
    ASSERT_TRUE(m_p2->AddRenderLayer(layers[1]));
    // A drawn frame from each layer shows that both bridges are in use by their native views
    // before the form closes.
    ASSERT_TRUE(Pump([&] { return c[0].nRender.load() > 0 && c[1].nRender.load() > 0; }));
    m_form->Close();
    EXPECT_TRUE(Pump([&] { return m_form->IsDisposed(); }));
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(c[i].nClear.load(), 1) << i;
    EXPECT_EQ(m_p1->GetNativeView(), nullptr);
    EXPECT_EQ(m_p2->GetNativeView(), nullptr);
    // The engine itself outlives the form; only its list of views has become empty.
    EXPECT_TRUE(NXTacchartView::GetMapEngine()->GetMapViews().empty());
}

TEST_F(XHostLayerTest, DisposeInTheMiddleOfAFrameFreezesEveryCallback)
{
    MakePanels();
    tagLayerCounts c;
    auto layer = Testing::CountingLayer(c);
    ASSERT_TRUE(m_p1->AddRenderLayer(layer));
    ASSERT_TRUE(Pump([&] { return c.nRender.load() > 0; }));
    // Stretches each OnRender to 50 ms so that this thread can catch one under way. Without it the
    // wait for bInRender could miss the short moment, and Dispose would be tested between frames.
    c.nRenderSleepMs = 50;
    m_p1->RefreshScreen();
    ASSERT_TRUE(QovTest::WaitUntil([&] { return c.bInRender.load(); }));
    layer->Dispose();  // waits for the OnRender under way
    // Dispose has returned, so these numbers are final. The refreshes, the messages and the
    // deletion of the native view that follow must not move them.
    const tagSnapshot frozen(c);
    EXPECT_FALSE(c.bInRender.load()) << "the frame's call ended before Dispose returned";
    Exercise(*m_p1);
    m_p1->Dispose();
    EXPECT_EQ(c.nRender.load(), frozen.nRender);
    EXPECT_EQ(c.nOrtho.load(), frozen.nOrtho);
    EXPECT_EQ(c.nWndProc.load(), frozen.nWndProc);
    EXPECT_EQ(c.nClear.load(), 0) << "not even OnClear";
}

TEST_F(XHostLayerTest, RemoveInTheMiddleOfAFrameKeepsOnlyOnClear)
{
    MakePanels();
    tagLayerCounts c;
    auto layer = Testing::CountingLayer(c);
    ASSERT_TRUE(m_p1->AddRenderLayer(layer));
    ASSERT_TRUE(Pump([&] { return c.nRender.load() > 0; }));
    c.nRenderSleepMs = 50;
    m_p1->RefreshScreen();
    ASSERT_TRUE(QovTest::WaitUntil([&] { return c.bInRender.load(); }));
    ASSERT_TRUE(m_p1->RemoveRenderLayer(layer));
    const tagSnapshot frozen(c);
    // Like Dispose, RemoveRenderLayer returns only once the running OnRender has ended.
    EXPECT_FALSE(c.bInRender.load());
    Exercise(*m_p1);
    m_p1->Dispose();
    EXPECT_EQ(c.nRender.load(), frozen.nRender);
    EXPECT_EQ(c.nOrtho.load(), frozen.nOrtho);
    EXPECT_EQ(c.nWndProc.load(), frozen.nWndProc);
    // This is the difference from Dispose in the test before: a removed layer still hears of its
    // bridge's deletion, a disposed one does not.
    EXPECT_EQ(c.nClear.load(), 1);
}

TEST_F(XHostLayerTest, ADisposeInsideItsOwnCallbackDoesNotWaitForItself)
{
    MakePanels();
    std::shared_ptr<NXTacchartLayer> layer = std::make_shared<NXTacchartLayer>();
    std::atomic<int> nRender{0};
    layer->OnRender.Add([&](NXTacchartLayer& self, NXTacchartDrawArgs&) {
        ++nRender;
        // Runs on the render thread inside the very OnRender that Dispose would wait for; waiting
        // here would never end.
        self.Dispose();
        return true;
    });
    ASSERT_TRUE(m_p1->AddRenderLayer(layer));
    ASSERT_TRUE(Pump([&] { return nRender.load() > 0; }));
    Exercise(*m_p1);
    // Exactly one call, although Exercise asked for five more frames: the layer was silent as soon
    // as its handler returned.
    EXPECT_EQ(nRender.load(), 1);
}

TEST_F(XHostLayerTest, WhatWaitsForTheRenderThreadIsRefusedOnIt)
{
    // The engine installs its render-thread test into Xfn: Close there would
    // wait for the very thread it runs on, as the engine's Dispose, DestoryView
    // and captures would.
    MakePanels();
    std::shared_ptr<NXTacchartLayer> layer = std::make_shared<NXTacchartLayer>();
    std::atomic<int> nCalls{0};
    std::atomic<int> nRefused{0};
    layer->OnRender.Add([&](NXTacchartLayer&, NXTacchartDrawArgs&) {
        // Only the first frame makes the refused calls. Later frames just count, which lets the
        // test see that rendering goes on.
        if (nCalls++ == 0) {
            // Each of these would wait for this very thread.
            Xfn::Close();
            const std::shared_ptr<NXTacchartEngine> engine = NXTacchartView::GetMapEngine();
            engine->Dispose();
            // A refused DestoryView returns false and a refused capture returns null. Each adds
            // one, hence the 2 expected below.
            nRefused += !engine->DestoryView(*m_p2);
            nRefused += m_p2->CaptureScreen() == nullptr;
        }
        return true;
    });
    ASSERT_TRUE(m_p1->AddRenderLayer(layer));
    ASSERT_TRUE(Pump([&] { return nCalls.load() > 0; }));
    const int n = nCalls.load();
    EXPECT_TRUE(m_p1->RefreshScreen()) << "the engine still has its native engine";
    // A count above n also means that the first callback has ended, so nRefused is final when it
    // is read below.
    EXPECT_TRUE(Pump([&] { return nCalls.load() > n; })) << "frames go on";
    EXPECT_NE(NXTacchartView::GetMapEngine()->GetNativeEngine(), nullptr) << "Dispose refused";
    EXPECT_EQ(nRefused.load(), 2);
    EXPECT_NE(m_p2->GetNativeView(), nullptr);
    m_p1->Dispose();  // no callback after the counter goes
}

TEST_F(XHostLayerTest, EveryWrapPassSeesThePanelsScale)
{
    // Scale 0 at a ratio of 0.015 shows the globe 77 pixels wide in a
    // 200-pixel panel: both edges in view, so the layers are drawn again
    // shifted each frame.
    MakePanels();
    tagLayerCounts c;
    auto layer = Testing::CountingLayer(c);
    ASSERT_TRUE(m_p1->AddRenderLayer(layer));
    m_p1->SetRenderCycleOn(true);
    ASSERT_TRUE(m_p1->SetGeoToCenter(0, XVertex2d(0.0, 0.0)));
    m_p1->GetDrawArgs()->SetDrawingRatio(0.015);
    ASSERT_TRUE(Pump([&] { return m_p1->GetNativeView()->GetLastWrapCopies() > 0; }, 3000))
        << m_p1->GetDrawArgs()->GetPixelSizeCur().x << " " << m_p1->GetDrawArgs()->GetScaleIndex() << " "
        << m_p1->GetNativeView()->GetRenderCycleOn();
    // Set only once wrap copies are being drawn, so the mismatch count covers the shifted passes
    // and not the frames before the panel settled at scale 0.
    c.nExpectedScaleIndex = 0;
    const int n = c.nRender.load();
    Exercise(*m_p1);
    // One pass for each of Exercise's five refreshes would give 5 calls; the shifted passes have
    // to push the count beyond that.
    EXPECT_GT(c.nRender.load() - n, 5);
    EXPECT_EQ(c.nScaleIndexMismatch.load(), 0) << "a wrap pass found no panel for its view id";
    m_p1->Dispose();  // no callback after the counter goes
}

}  // namespace
}  // namespace Veltrane::NQOV::NXTacchart
