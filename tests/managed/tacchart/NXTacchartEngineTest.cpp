// The shared engine and its message filter: keys and the wheel typed with the
// display's own input (XTest) into two panels of one form, routed to the
// panels' events and to the native views as the engine's rules say.
#include "managed/tacchart/NXTacchartEngine.h"

#include "Source/QOVtacchart/XTacchartView.h"
#include "tests/managed/tacchart/HostTestSupport.h"

#include <stdexcept>
#include <utility>

namespace Veltrane::NQOV::NXTacchart {
namespace {

namespace Platform = ::Veltrane::QOV::Platform;

using Testing::tagLayerCounts;
using Testing::XHostTest;

// The key the tests type and the witness counts; the panels' handlers see it as Keys::A.
constexpr uint32_t kVkA = 0x41;

/// Counts QOV::WM_KEYUP of one key after the engine's filter: the sign that the
/// key went through the pump.
class XKeyUpWitness : public IMessageFilter {
public:
    bool PreFilterMessage(Message& m) override
    {
        // Key releases are counted rather than presses, because a handler that consumes the press
        // keeps it from later filters. Checking the key code leaves out the release of Shift.
        if (m.Msg == QOV::WM_KEYUP && static_cast<uint32_t>(m.WParam) == kVkA)
            ++m_nKeyUps;
        // False passes the message on, so the witness does not change the routing it observes.
        return false;
    }
    int m_nKeyUps = 0;
};

// Records both ends of the routing for each panel: the handlers append to m_keys and m_wheels, and
// the layers count what reaches the native view. Tests compare the two to see who got an input,
// and how often.
class XEngineInputTest : public XHostTest {
protected:
    void SetUp() override
    {
        XHostTest::SetUp();
        // A fatal failure in the base SetUp returns only from that function; going on would use a
        // form that may not be there.
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(Platform::IsInputSynthesisAvailable()) << "the test display has XTEST";
        MakePanels();
        for (int i = 0; i < 2; ++i) {
            m_layers[i] = Testing::CountingLayer(m_counts[i]);
            ASSERT_TRUE(Panel(i).AddRenderLayer(m_layers[i]));
            Panel(i).OnKeyDown.Add([this, i](NXTacchartView& sender, KeyEventArgs& e) {
                EXPECT_EQ(&sender, &Panel(i));
                // The mask strips the modifiers, so that the press of Shift itself is not
                // recorded. The stored value is the full KeyData, so Shift can still be checked.
                if ((e.KeyData() & Keys::KeyCode) == Keys::A)
                    m_keys.push_back({i, e.KeyData()});
                // Read at each call, so a test can switch between consuming and passing without
                // adding the handlers again.
                return m_bConsume;
            });
            Panel(i).OnMouseWheel.Add([this, i](NXTacchartView&, MouseEventArgs& e) {
                m_wheels.push_back({i, e.Button(), e.X(), e.Y(), e.Delta(), e.Clicks()});
                return true;  // ignored
            });
        }
        Application::AddMessageFilter(&m_witness);
    }
    void TearDown() override
    {
        // The filter is registered by address and is a member of this fixture, so it must be taken
        // out before the fixture goes.
        Application::RemoveMessageFilter(&m_witness);
        // A failed ASSERT can leave a test with a key or button still held. The releases keep that
        // state on the display from reaching the next test.
        Platform::SendKey(QOV::VK_SHIFT, false);
        Platform::SendKey(QOV::VK_CONTROL, false);
        Platform::SendMouseButton(Platform::eXMouseButton::Left, false);
        XHostTest::TearDown();
    }
    NXTacchartView& Panel(int i) { return i == 0 ? *m_p1 : *m_p2; }
    Point PanelCentre(int i) { return ScreenOf(Panel(i), {kPanelW / 2, kPanelH / 2}); }
    // A point of the form outside both panels.
    Point Outside() { return ScreenOf(*m_p1, {kPanelW + 10, kPanelH + 40}); }

    struct tagKey {
        int nPanel;
        Keys data;
    };
    struct tagWheel {
        int nPanel;
        MouseButtons button;
        int x, y, delta, clicks;
    };
    // Declared ahead of the layers, which count into it: members are destroyed in reverse order,
    // so the counters outlive the fixture's own references to the layers.
    tagLayerCounts m_counts[2];
    std::shared_ptr<NXTacchartLayer> m_layers[2];
    std::vector<tagKey> m_keys;
    std::vector<tagWheel> m_wheels;
    bool m_bConsume = false;
    XKeyUpWitness m_witness;
};

// Runs all 36 combinations of focus, consuming, pointer and Shift. Focus alone decides whose
// OnKeyDown is raised; the native view also needs the pointer over that panel and a handler that
// did not consume the key.
TEST_F(XEngineInputTest, KeysGoToTheFocusedPanelOnce)
{
    // The first two values equal the panel indexes, so they serve as arguments of Panel and are
    // compared with i. kNone is 2 and must be tested for before any such use.
    enum { kFirst, kSecond, kNone };
    for (int focus : {kFirst, kSecond, kNone})
        for (bool bConsume : {true, false})
            for (int pointer : {kFirst, kSecond, kNone})
                for (bool bShift : {false, true}) {
                    SCOPED_TRACE(testing::Message() << "focus " << focus << ", handler " << bConsume << ", pointer "
                                                    << pointer << ", shift " << bShift);
                    m_bConsume = bConsume;
                    if (focus == kNone) {
                        ASSERT_TRUE(m_form->Focus());
                    }
                    else
                        ASSERT_TRUE(Panel(focus).Focus());
                    PointerTo(pointer == kNone ? Outside() : PanelCentre(pointer));
                    // Focus and pointer changes arrive through the message loop. Typing before
                    // both have settled would test the state of the round before.
                    ASSERT_TRUE(Pump([&] {
                        return (focus == kNone ? !m_p1->Focused() && !m_p2->Focused() : Panel(focus).Focused()) &&
                               m_p1->IsUnderMouse() == (pointer == kFirst) && m_p2->IsUnderMouse() == (pointer == kSecond);
                    }));
                    m_keys.clear();
                    // The layer counters run on over all rounds, so each round compares
                    // differences from these values.
                    const int nNative[2] = {m_counts[0].nKeyDown.load(), m_counts[1].nKeyDown.load()};
                    const int nUps = m_witness.m_nKeyUps;
                    if (bShift) {
                        ASSERT_TRUE(Platform::SendKey(QOV::VK_SHIFT, true));
                    }
                    ASSERT_TRUE(Platform::SendKey(kVkA, true));
                    ASSERT_TRUE(Platform::SendKey(kVkA, false));
                    if (bShift) {
                        ASSERT_TRUE(Platform::SendKey(QOV::VK_SHIFT, false));
                    }
                    // The release follows the press through the queue, so once it is seen the
                    // press has been handled. With no panel focused there is no other event to
                    // wait for.
                    ASSERT_TRUE(Pump([&] { return m_witness.m_nKeyUps > nUps; })) << "the key went through the pump";
                    // Some more pumping gives a second, unwanted event the chance to arrive before
                    // the counts are checked.
                    PumpFor(30);
                    if (focus == kNone) {
                        EXPECT_TRUE(m_keys.empty());
                    } else {
                        ASSERT_EQ(m_keys.size(), 1u) << "one OnKeyDown, on the focused panel";
                        EXPECT_EQ(m_keys[0].nPanel, focus);
                        EXPECT_EQ(m_keys[0].data, bShift ? (Keys::A | Keys::Shift) : Keys::A);
                    }
                    for (int i = 0; i < 2; ++i) {
                        // With focus 0, no consuming and the pointer over panel 0, panel 0 counts
                        // one key and panel 1 none. Move the pointer to panel 1 and neither counts
                        // any.
                        const bool bSees = focus == i && !bConsume && pointer == i;
                        EXPECT_EQ(m_counts[i].nKeyDown.load() - nNative[i], bSees ? 1 : 0)
                            << "panel " << i << ": the native view sees an unconsumed key of the focused panel under the mouse, once";
                    }
                }
}

// The wheel ignores focus: events are raised panel by panel in the engine's list order and stop
// after the one under the mouse. The native view is served by pointer position alone, whatever the
// handlers return.
TEST_F(XEngineInputTest, WheelRaisesThePanelsInListOrderUpToTheOneUnderTheMouse)
{
    enum { kFirst, kSecond, kNone };
    enum class eHeld { Nothing, Control, LeftButton };
    for (int pointer : {kSecond, kFirst, kNone})
        for (eHeld held : {eHeld::Nothing, eHeld::Control, eHeld::LeftButton})
            for (int delta : {QOV::WHEEL_DELTA, -QOV::WHEEL_DELTA}) {
                SCOPED_TRACE(testing::Message() << "pointer " << pointer << ", held " << static_cast<int>(held)
                                                << ", delta " << delta);
                const Point at = pointer == kNone ? Outside() : PanelCentre(pointer);
                PointerTo(at);
                ASSERT_TRUE(Pump([&] {
                    return m_p1->IsUnderMouse() == (pointer == kFirst) && m_p2->IsUnderMouse() == (pointer == kSecond);
                }));
                if (held == eHeld::Control) {
                    ASSERT_TRUE(Platform::SendKey(QOV::VK_CONTROL, true));
                }
                if (held == eHeld::LeftButton) {
                    ASSERT_TRUE(Platform::SendMouseButton(Platform::eXMouseButton::Left, true));
                }
                PumpFor(30);
                // Cleared after the modifier or button went down and was pumped, so that what
                // follows stems from the one wheel turn.
                m_wheels.clear();
                const int nNative[2] = {m_counts[0].nWheel.load(), m_counts[1].nWheel.load()};
                ASSERT_TRUE(Platform::SendMouseWheel(delta));
                // Over the first panel the walk ends at once, giving 1 event. Over the second both
                // are raised, giving 2; outside both nothing stops the walk, so it is 2 again.
                const size_t nWant = pointer == kFirst ? 1u : 2u;
                ASSERT_TRUE(Pump([&] { return m_wheels.size() >= nWant; }));
                PumpFor(50);
                // Released before the checks below, so that a failed one does not leave the key
                // held.
                if (held == eHeld::Control) {
                    ASSERT_TRUE(Platform::SendKey(QOV::VK_CONTROL, false));
                }
                if (held == eHeld::LeftButton) {
                    ASSERT_TRUE(Platform::SendMouseButton(Platform::eXMouseButton::Left, false));
                }
                ASSERT_EQ(m_wheels.size(), nWant);
                for (size_t k = 0; k < nWant; ++k) {
                    EXPECT_EQ(m_wheels[k].nPanel, static_cast<int>(k)) << "list order";
                    EXPECT_EQ(m_wheels[k].delta, delta);
                    // Each panel reports the same screen position, not one relative to itself.
                    EXPECT_EQ(m_wheels[k].x, at.X);
                    EXPECT_EQ(m_wheels[k].y, at.Y);
                    EXPECT_EQ(m_wheels[k].clicks, 0);
                    // Holding Control does not change the reported button, which stays None; the
                    // left button alone gives Left.
                    EXPECT_EQ(m_wheels[k].button, held == eHeld::LeftButton ? MouseButtons::Left : MouseButtons::None)
                        << "the key state compared whole";
                }
                for (int i = 0; i < 2; ++i)
                    EXPECT_EQ(m_counts[i].nWheel.load() - nNative[i], pointer == i ? 1 : 0)
                        << "panel " << i << ": the native view gets the wheel only under the mouse";
                PumpFor(30);
            }
}

TEST_F(XHostTest, FilterLetsEverythingThroughWithoutAnEngine)
{
    // No panel made: no engine. The application's keys are not ours.
    ASSERT_EQ(NXTacchartView::GetMapEngine(), nullptr);
    NXTacchartMessageFilter filter;
    for (int32_t nMsg : {QOV::WM_KEYDOWN, QOV::WM_KEYUP, QOV::WM_MOUSEWHEEL, QOV::WM_MOUSEMOVE, QOV::WM_CHAR}) {
        Message m = Message::Create(nullptr, nMsg, 0x41, 0);
        EXPECT_FALSE(filter.PreFilterMessage(m)) << nMsg;
    }
    // A second Dispose must be harmless.
    filter.Dispose();
    filter.Dispose();
}

TEST_F(XHostTest, AThrowingHandlerDoesNotLeaveTheFilter)
{
    MakePanels();
    // Keys are routed to the focused panel, so without focus the handler would not be called and
    // the test would show nothing.
    ASSERT_TRUE(m_p1->Focus());
    ASSERT_TRUE(Pump([&] { return m_p1->Focused(); }));
    int nCalls = 0;
    // The return type is spelled out because the body has no return statement to deduce bool from.
    m_p1->OnKeyDown.Add([&](NXTacchartView&, KeyEventArgs&) -> bool {
        ++nCalls;
        throw std::runtime_error("host handler");
    });
    // Called directly instead of through the pump, so that an escaping exception would reach the
    // check here.
    NXTacchartMessageFilter filter;
    Message m = Message::Create(m_p1->GetHandle(), QOV::WM_KEYDOWN, 0x41, 0);
    // Starts as true, so that the false expected below can only come from the filter's return
    // value.
    bool bConsumed = true;
    EXPECT_NO_THROW(bConsumed = filter.PreFilterMessage(m));
    EXPECT_FALSE(bConsumed) << "logged, the message dispatched";
    EXPECT_EQ(nCalls, 1);
}

// Follows one engine from before its first catalogue to after its disposal. The steps build on
// each other, so their order matters.
TEST_F(XHostTest, EngineCatalogueAndRegistration)
{
    MakePanels(false);
    const std::shared_ptr<NXTacchartEngine> engine = NXTacchartView::GetMapEngine();
    ASSERT_NE(engine, nullptr);
    // The list holds the panels in the order m_p1, m_p2, the order the wheel test counts on.
    EXPECT_EQ(engine->GetMapViews(), (std::vector<NXTacchartView*>{m_p1.get(), m_p2.get()}));
    {
        SCOPED_TRACE("no catalogue yet");
        EXPECT_EQ(engine->GetNumofScale(), 0);
        EXPECT_FALSE(engine->IsScaleUsable(0));
        EXPECT_FALSE(engine->IsScaleUsable("level 0"));
        // No catalogue gives no value at all, while an index past the end of a loaded one gives an
        // empty name, as the check with 7 shows.
        EXPECT_EQ(engine->GetScaleName(0), std::nullopt);
    }
    EXPECT_FALSE(engine->InitFromXML((m_folder / "missing.xml").string()));
    EXPECT_EQ(engine->GetNumofScale(), 0);
    ASSERT_TRUE(engine->InitFromXML(m_strCatalogue));
    EXPECT_EQ(engine->GetNumofScale(), 3);
    // The catalogue's three scales have the indexes 0 to 2 and the names "level 0" to "level 2",
    // so 3 is the first refused in both forms.
    EXPECT_TRUE(engine->IsScaleUsable("level 2"));
    EXPECT_FALSE(engine->IsScaleUsable("level 3"));
    EXPECT_TRUE(engine->IsScaleUsable(2));
    EXPECT_FALSE(engine->IsScaleUsable(3));
    EXPECT_EQ(engine->GetScaleName(1), std::optional<std::string>("level 1"));
    EXPECT_EQ(engine->GetScaleName(7), std::optional<std::string>(""));
    // Kept just to compare addresses: a failed load must leave the source in place, a successful
    // one must bring another. It is not dereferenced after the reload.
    QOV::TACCHART::XTacchartScaleSource* pFirst = engine->GetNativeSource();
    // Move the panels away, then load again: both back at scale 0, (0, 0).
    ASSERT_TRUE(m_p1->SetGeoToCenter(2, XVertex2d(30.0, 20.0)));
    ASSERT_TRUE(m_p2->SetGeoToCenter(1, XVertex2d(-30.0, 10.0)));
    Settle();
    EXPECT_FALSE(engine->InitFromXML((m_folder / "missing.xml").string()));
    EXPECT_EQ(engine->GetNativeSource(), pFirst) << "a failed load keeps the catalogue";
    ASSERT_TRUE(engine->InitFromXML(m_strCatalogue));
    EXPECT_NE(engine->GetNativeSource(), pFirst);
    for (NXTacchartView* p : {m_p1.get(), m_p2.get()}) {
        // The reset is waited for in the message loop, since the draw arguments need not have
        // changed when InitFromXML returns.
        ASSERT_TRUE(Pump([&] {
            const auto args = p->GetDrawArgs();
            return args->GetScaleIndex() == 0 && args->GetCenterPos().IsEqual(XVertex2d(0.0, 0.0));
        }));
    }
    EXPECT_FALSE(engine->AddView(*m_p1)) << "registered already";
    EXPECT_EQ(engine->GetMapViews().size(), 2u);
    {
        SCOPED_TRACE("disposing the first panel keeps the engine for the second");
        // The panel leaves the engine's list as part of its own disposal, so the explicit removal
        // below finds nothing and returns false.
        m_p1->Dispose();
        EXPECT_EQ(m_p1->GetNativeView(), nullptr);
        EXPECT_FALSE(m_p1->RefreshScreen());
        EXPECT_EQ(NXTacchartView::GetMapEngine(), engine);
        EXPECT_EQ(engine->GetMapViews(), (std::vector<NXTacchartView*>{m_p2.get()}));
        EXPECT_FALSE(engine->DestoryView(*m_p1)) << "not registered any more";
        EXPECT_TRUE(m_p2->RefreshScreen());
    }
    {
        SCOPED_TRACE("after the engine's disposal the filter lets keys through");
        // The second panel is still registered here, so disposing the engine has to take its
        // native view away too.
        engine->Dispose();
        EXPECT_EQ(m_p2->GetNativeView(), nullptr);
        EXPECT_EQ(m_p2->GetDrawArgs(), nullptr);
        NXTacchartMessageFilter filter;
        Message m = Message::Create(m_p2->GetHandle(), QOV::WM_KEYDOWN, 0x41, 0);
        EXPECT_FALSE(filter.PreFilterMessage(m));
        EXPECT_FALSE(engine->PreTranslateMessage(m));
        EXPECT_EQ(engine->GetNumofScale(), 0);
        // The disposed engine is still the one GetMapEngine returns, so a panel made now exists
        // without a native view instead of starting a fresh engine.
        NXTacchartView late(m_form.get());
        EXPECT_EQ(late.GetNativeView(), nullptr) << "later panels get no native view";
        EXPECT_EQ(NXTacchartView::GetMapEngine(), engine) << "and no new engine";
    }
}

}  // namespace
}  // namespace Veltrane::NQOV::NXTacchart
