// The toolbox style facade of a map panel: its defaults without a native
// toolbox, the colour conversions both ways (native components outside 0..1
// or NaN included), and a toolbox that outlives its panel's native view.

#include "managed/tacchart/NXTacchartToolBox.h"

#include "Source/QOVtacchart/XTacchartToolbox.h"
#include "tests/managed/tacchart/HostTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace Veltrane::NQOV::NXTacchart::Testing {
namespace {

using QOV::TACCHART::XTacchartToolbox;

void ExpectDefaults(const NXTacchartToolBox& t)
{
    EXPECT_EQ(t.GetLineColor(), Color::Black);
    EXPECT_EQ(t.GetLineThick(), 1.0);
    EXPECT_EQ(t.GetFontSize(), 12);
    EXPECT_EQ(t.GetMainFontColor(), Color::Black);
    EXPECT_EQ(t.GetSubFontColor(), Color::Black);
    EXPECT_EQ(t.GetNativeToolbox(), nullptr);
}

void SetEverything(NXTacchartToolBox& t)
{
    t.SetLineColor(Color::Red);
    t.SetLineThick(4.0);
    t.SetFontSize(30);
    t.SetMainFontColor(Color::Blue);
    t.SetSubFontColor(Color::Yellow);
}

using NXTacchartToolBoxTest = XHostTest;

TEST_F(NXTacchartToolBoxTest, WithoutANativeViewEverythingIsItsDefault)
{
    Xfn::SetDesignMode(true);
    NXTacchartView designed(m_form.get());
    Xfn::SetDesignMode(false);
    EXPECT_EQ(designed.GetToolboxSet(), nullptr) << "design mode";
    NXTacchartToolBox t(designed);
    ExpectDefaults(t);
    SetEverything(t);
    ExpectDefaults(t);
}

TEST_F(NXTacchartToolBoxTest, ColoursAndSizesReachTheNativeToolbox)
{
    MakePanels();
    const std::shared_ptr<NXTacchartToolBox> t = m_p1->GetToolboxSet();
    ASSERT_NE(t, nullptr);
    EXPECT_NE(m_p1->GetToolboxSet(), t) << "a new object on every read";
    XTacchartToolbox* native = t->GetNativeToolbox();
    ASSERT_NE(native, nullptr);
    EXPECT_EQ(native, m_p1->GetNativeToolbox());
    EXPECT_EQ(t->GetLineColor(), Color::FromArgb(255, 255, 255)) << "the native white, opaque";

    // The alpha is not passed: a translucent red reads back opaque.
    t->SetLineColor(Color::FromArgb(128, 255, 0, 0));
    EXPECT_EQ(t->GetLineColor(), Color::FromArgb(255, 255, 0, 0));
    EXPECT_FLOAT_EQ(native->GetColor().r, 1.0f);
    // Every byte comes back as it went, in each of the three colours.
    struct Case {
        const char* label;
        void (NXTacchartToolBox::*set)(const Color&);
        Color (NXTacchartToolBox::*get)() const;
    };
    const Case kCases[] = {
        {"line", &NXTacchartToolBox::SetLineColor, &NXTacchartToolBox::GetLineColor},
        {"main labels", &NXTacchartToolBox::SetMainFontColor, &NXTacchartToolBox::GetMainFontColor},
        {"other labels", &NXTacchartToolBox::SetSubFontColor, &NXTacchartToolBox::GetSubFontColor},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        int nWrong = 0;
        for (int v = 0; v <= 255; ++v) {
            const Color want = Color::FromArgb(v, 255 - v, v / 2);
            ((*t).*c.set)(want);
            nWrong += !(((*t).*c.get)() == want);
        }
        EXPECT_EQ(nWrong, 0);
    }
    t->SetLineThick(2.5);
    EXPECT_EQ(t->GetLineThick(), 2.5);
    EXPECT_EQ(native->GetLineThick(), 2.5);
    t->SetFontSize(20);
    EXPECT_EQ(t->GetFontSize(), 20);
    EXPECT_EQ(m_p1->GetToolboxSet()->GetFontSize(), 20) << "the style is the panel's, not the object's";
    EXPECT_EQ(m_p2->GetToolboxSet()->GetFontSize(), 12) << "each panel has its own";
}

// Native components outside 0..1 (or NaN) become bytes in 0..255: Color
// refuses anything else.
TEST_F(NXTacchartToolBoxTest, NativeComponentsOutOfRangeAreClamped)
{
    MakePanels();
    const std::shared_ptr<NXTacchartToolBox> t = m_p1->GetToolboxSet();
    ASSERT_NE(t, nullptr);
    XTacchartToolbox* native = t->GetNativeToolbox();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* label;
        double r, g, b;
        Color want;
    };
    const Case kCases[] = {
        {"above one, below zero, NaN", 1.5, -0.25, nan, Color::FromArgb(255, 0, 0)},
        {"infinities", HUGE_VAL, -HUGE_VAL, 0.5, Color::FromArgb(255, 0, 127)},
        {"just below one truncates", 0.999, 0.0039, 1.0, Color::FromArgb(254, 0, 255)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        native->SetColor(c.r, c.g, c.b);
        native->SetMainFontColor(c.r, c.g, c.b);
        native->SetSubFontColor(c.r, c.g, c.b);
        EXPECT_EQ(t->GetLineColor(), c.want);
        EXPECT_EQ(t->GetMainFontColor(), c.want);
        EXPECT_EQ(t->GetSubFontColor(), c.want);
    }
}

// A toolbox kept past its panel's native view answers with its defaults.
TEST_F(NXTacchartToolBoxTest, AToolboxOutlivingItsViewAnswersItsDefaults)
{
    MakePanels();
    const std::shared_ptr<NXTacchartToolBox> t = m_p1->GetToolboxSet();
    ASSERT_NE(t, nullptr);
    t->SetLineThick(3.0);
    ASSERT_EQ(t->GetLineThick(), 3.0);
    m_p1->Dispose();  // deletes the native view and its toolbox
    ExpectDefaults(*t);
    SetEverything(*t);
    ExpectDefaults(*t);
    EXPECT_EQ(m_p1->GetToolboxSet(), nullptr);
    m_p1.reset();
    ExpectDefaults(*t);
}

}  // namespace
}  // namespace Veltrane::NQOV::NXTacchart::Testing
