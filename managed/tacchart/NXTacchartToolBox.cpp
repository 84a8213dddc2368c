/*
 * Reads and sets the drawing style of a panel's native toolbox, keeping just the panel's view link
 * between calls. Each property hands a lambda to With, which enters the link, asks the view for
 * its toolbox and runs the lambda on it. A getter loads its default first, so the default is what
 * remains when the lambda does not run; a setter in that case changes nothing.
 */
#include "managed/tacchart/NXTacchartToolBox.h"

#include "Source/QOVtacchart/XTacchartToolbox.h"
#include "Source/QOVtacchart/XTacchartView.h"
#include "managed/tacchart/NXTacchartColorImpl.h"
#include "managed/tacchart/NXTacchartView.h"
#include "managed/tacchart/XTacchartViewLink.h"

namespace Veltrane::NQOV::NXTacchart {

namespace {

using QOV::TACCHART::XTacchartToolbox;

constexpr double kDefaultLineThick = 1.0;
constexpr int kDefaultFontSize = 12;

Color FromNative(const QOV::XColor& c)
{
    // Truncation loses the fraction: a native 0.5 x 255 is 127.5 and comes back as 127, which
    // ToNative would turn into about 0.498.
    return Color::FromArgb(Detail::ComponentByte(c.r), Detail::ComponentByte(c.g), Detail::ComponentByte(c.b));
}

// A byte component as the native setters take it: / 255, rounded to a float.
double ToNative(uint8_t v) { return static_cast<float>(v / Detail::kByteScale); }

}  // namespace

NXTacchartToolBox::NXTacchartToolBox(NXTacchartView& va) : m_link(va.GetViewLink()) {}

XTacchartToolbox* NXTacchartToolBox::GetNativeToolbox() const
{
    XTacchartToolbox* p = nullptr;
    // The pointer leaves the link's guarded call and keeps nothing alive; work that needs the view
    // to last belongs inside With.
    With([&](XTacchartToolbox& t) { p = &t; });
    return p;
}

template <class F>
bool NXTacchartToolBox::With(F&& f) const
{
    if (m_link == nullptr)
        return false;
    bool bRan = false;
    // The link's own result is not enough, since the view may live and have no toolbox; bRan turns
    // true after f has run.
    m_link->With([&](QOV::TACCHART::XTacchartView& view) {
        if (XTacchartToolbox* t = view.GetToolbox()) {
            f(*t);
            bRan = true;
        }
    });
    return bRan;
}

Color NXTacchartToolBox::GetLineColor() const
{
    Color c = Color::Black;
    With([&](XTacchartToolbox& t) { c = FromNative(t.GetColor()); });
    return c;
}

void NXTacchartToolBox::SetLineColor(const Color& value)
{
    With([&](XTacchartToolbox& t) { t.SetColor(ToNative(value.R()), ToNative(value.G()), ToNative(value.B())); });
}

double NXTacchartToolBox::GetLineThick() const
{
    double d = kDefaultLineThick;
    With([&](XTacchartToolbox& t) { d = t.GetLineThick(); });
    return d;
}

void NXTacchartToolBox::SetLineThick(double value)
{
    With([&](XTacchartToolbox& t) { t.SetLineThick(value); });
}

int NXTacchartToolBox::GetFontSize() const
{
    int n = kDefaultFontSize;
    With([&](XTacchartToolbox& t) { n = t.GetFontSize(); });
    return n;
}

void NXTacchartToolBox::SetFontSize(int value)
{
    With([&](XTacchartToolbox& t) { t.SetFontSize(value); });
}

Color NXTacchartToolBox::GetMainFontColor() const
{
    Color c = Color::Black;
    With([&](XTacchartToolbox& t) { c = FromNative(t.GetMainFontColor()); });
    return c;
}

void NXTacchartToolBox::SetMainFontColor(const Color& value)
{
    With([&](XTacchartToolbox& t) {
        t.SetMainFontColor(ToNative(value.R()), ToNative(value.G()), ToNative(value.B()));
    });
}

Color NXTacchartToolBox::GetSubFontColor() const
{
    Color c = Color::Black;
    With([&](XTacchartToolbox& t) { c = FromNative(t.GetSubFontColor()); });
    return c;
}

void NXTacchartToolBox::SetSubFontColor(const Color& value)
{
    With([&](XTacchartToolbox& t) { t.SetSubFontColor(ToNative(value.R()), ToNative(value.G()), ToNative(value.B())); });
}

}  // namespace Veltrane::NQOV::NXTacchart
