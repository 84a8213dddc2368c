/*
 * Gives a host access to a native map view's drawing state: coordinate conversion, ratio, centre,
 * azimuth, colours and picture adjustments. SetLink or SetPtr chooses how that state is reached,
 * and each makes a new Graphics object bound to this one. The accessors pass a lambda to Native,
 * which runs it on the native draw args, fetched anew from the view for a link or taken from the
 * stored pointer otherwise. Getters prepare a default first and return it unchanged when the
 * lambda did not run, so an unreachable view shows up as a default or an empty optional, not as an
 * error.
 */
#include "managed/tacchart/NXTacchartDrawArgs.h"

#include "Source/QOVtacchart/XTacchartDrawArgs.h"
#include "Source/QOVtacchart/XTacchartScale.h"
#include "Source/QOVtacchart/XTacchartView.h"
#include "managed/tacchart/NXTacchartColorImpl.h"
#include "managed/tacchart/NXTacchartEngine.h"
#include "managed/tacchart/NXTacchartView.h"
#include "managed/tacchart/XTacchartViewLink.h"
#include "platform/PlatformGL.h"

#include <GL/glew.h>

#include <cmath>

namespace Veltrane::NQOV::NXTacchart {

namespace {

using NativeArgs = QOV::TACCHART::XTacchartDrawArgs;

using Detail::ComponentByte;
using Detail::kByteScale;

}  // namespace

XTacchartGraphics::~XTacchartGraphics() { Dispose(); }

void XTacchartGraphics::xglVertex3d(double x, double y, double z)
{
    // A thread without a current context has no GL to call into.
    if (QOV::Platform::GetCurrentGLContext() == nullptr)
        return;
    glVertex3d(x, y, z);
}

void XTacchartGraphics::Dispose(bool bDisposing)
{
    // Cleared before the base class's Dispose, so the draw args can no longer be reached from here
    // while that runs.
    m_DrawArgs = nullptr;
    NGR::XGraphics::Dispose(bDisposing);
}

NXTacchartDrawArgs::NXTacchartDrawArgs() = default;

NXTacchartDrawArgs::NXTacchartDrawArgs(int ViewAreaID)
{
    // The local shared pointer keeps the engine alive during the lookup. Without an engine or a
    // link for this ID, SetLink is not called and no Graphics object is made here.
    if (const std::shared_ptr<NXTacchartEngine> engine = NXTacchartView::GetMapEngine())
        if (std::shared_ptr<XTacchartViewLink> link = engine->FindViewLink(ViewAreaID))
            SetLink(std::move(link));
}

NXTacchartDrawArgs::~NXTacchartDrawArgs() { Dispose(); }

void NXTacchartDrawArgs::SetPtr(QOV::TACCHART::XTacchartDrawArgs* ntv)
{
    // The link has to go first: Native prefers a link, so one left in place would hide the new
    // pointer.
    m_link.reset();
    m_pNative = ntv;
    Graphics = std::make_shared<XTacchartGraphics>(this);
}

void NXTacchartDrawArgs::SetLink(std::shared_ptr<XTacchartViewLink> link)
{
    // Cleared up front so that a pointer from an earlier SetPtr does not survive when the link is
    // null or its view cannot be reached.
    m_pNative = nullptr;
    m_link = std::move(link);
    if (m_link != nullptr)
        m_link->With([this](QOV::TACCHART::XTacchartView& v) { m_pNative = v.GetDrawArgs(); });
    Graphics = std::make_shared<XTacchartGraphics>(this);
}

// Runs f on the native draw args and tells whether they could be reached. A link decides alone: if
// its view is gone, m_pNative is not tried instead. The callers' lambdas capture locals by
// reference, so f must have finished when this returns. It is const for the wrapper only; setters
// use it to change the native state.
template <class F>
bool NXTacchartDrawArgs::Native(F&& f) const
{
    if (m_link != nullptr)
        return m_link->With([&](QOV::TACCHART::XTacchartView& v) { f(*v.GetDrawArgs()); });
    if (m_pNative == nullptr)
        return false;
    f(*static_cast<NativeArgs*>(m_pNative));
    return true;
}

std::optional<XVertex3d> NXTacchartDrawArgs::ScreenToWorld(const XVertex2d& v) const
{
    // Stays empty both when the view is unreachable and when the native conversion fails; the
    // conversions below follow the same pattern.
    std::optional<XVertex3d> out;
    Native([&](const NativeArgs& a) {
        QOV::XVertex3<double> w;
        if (a.ScreenToWorld({v.x, v.y}, w))
            out = XVertex3d(w.x, w.y, w.z);
    });
    return out;
}

std::optional<XVertex2d> NXTacchartDrawArgs::WorldToScreen(const XVertex3d& v) const
{
    std::optional<XVertex2d> out;
    Native([&](const NativeArgs& a) {
        QOV::XVertex2<double> s;
        // The caller's z is ignored: (10, 20, 500) converts exactly like (10, 20, 0).
        if (a.WorldToScreen({v.x, v.y, 0.0}, s))
            out = XVertex2d(s.x, s.y);
    });
    return out;
}

std::optional<XVertex3d> NXTacchartDrawArgs::GeographicToWorld(const XVertex2d& v) const
{
    std::optional<XVertex3d> out;
    Native([&](const NativeArgs& a) {
        QOV::XVertex3<double> w;
        if (a.GeographicToWorld({v.x, v.y}, w))
            out = XVertex3d(w.x, w.y, w.z);
    });
    return out;
}

std::optional<XVertex2d> NXTacchartDrawArgs::WorldToGeographic(const XVertex3d& v) const
{
    std::optional<XVertex2d> out;
    Native([&](const NativeArgs& a) {
        QOV::XVertex2<double> g;
        // The height is replaced by 0 here as well, so only x and y affect the result.
        if (a.WorldToGeographic({v.x, v.y, 0.0}, g))
            out = XVertex2d(g.x, g.y);
    });
    return out;
}

std::optional<XVertex2d> NXTacchartDrawArgs::ScreenToGeographic(const XVertex2d& v) const
{
    std::optional<XVertex2d> out;
    Native([&](const NativeArgs& a) {
        QOV::XVertex2<double> g;
        if (a.ScreenToGeographic({v.x, v.y}, g))
            out = XVertex2d(g.x, g.y);
    });
    return out;
}

std::optional<XVertex2d> NXTacchartDrawArgs::GeographicToScreen(const XVertex2d& v) const
{
    std::optional<XVertex2d> out;
    Native([&](const NativeArgs& a) {
        QOV::XVertex2<double> s;
        if (a.GeographicToScreen({v.x, v.y}, s))
            out = XVertex2d(s.x, s.y);
    });
    return out;
}

void NXTacchartDrawArgs::Invalidate()
{
    Native([](NativeArgs& a) { a.Invalidate(); });
}

double NXTacchartDrawArgs::GetDrawingRatio() const
{
    double r = 1.0;
    Native([&](const NativeArgs& a) { r = a.GetRatio(); });
    return r;
}

void NXTacchartDrawArgs::SetDrawingRatio(double value)
{
    // 0 would pass the native setter and become 1.0 at the next frame.
    if (!(value > 0.0) || !std::isfinite(value))
        return;
    // The native result is dropped, so a caller who needs to know whether the ratio was accepted
    // has to read it back.
    Native([&](NativeArgs& a) { (void)a.SetRatio(value); });
}

XVertex2d NXTacchartDrawArgs::GetPixelSizeOrg() const
{
    // Zero stands for an unreachable view, so check it before dividing by a pixel size.
    XVertex2d out(0.0, 0.0);
    Native([&](const NativeArgs& a) { out = XVertex2d(a.GetNativePixelSize()); });
    return out;
}

XVertex2d NXTacchartDrawArgs::GetPixelSizeCur() const
{
    XVertex2d out(0.0, 0.0);
    Native([&](const NativeArgs& a) { out = XVertex2d(a.GetPixelSize()); });
    return out;
}

XVertex2d NXTacchartDrawArgs::GetCenterPos() const
{
    // A view centred on (0, 0) gives the same answer as an unreachable one; the result alone
    // cannot tell them apart.
    XVertex2d out(0.0, 0.0);
    Native([&](const NativeArgs& a) { out = XVertex2d(a.GetCenter()); });
    return out;
}

void NXTacchartDrawArgs::SetCenterPos(const XVertex2d& value)
{
    Native([&](NativeArgs& a) { (void)a.SetGeoToCenter({value.x, value.y}); });
}

std::optional<XAngle> NXTacchartDrawArgs::GetAzimuthAng() const
{
    std::optional<XAngle> out;
    Native([&](const NativeArgs& a) { out = XAngle(a.GetAzimuth().rad); });
    return out;
}

void NXTacchartDrawArgs::SetAzimuthAng(const XAngle& value)
{
    // The angle crosses between the two XAngle types as radians, as it does in the getter.
    Native([&](NativeArgs& a) { (void)a.SetAzimuth(QOV::XAngle(value.rad)); });
}

bool NXTacchartDrawArgs::GetRotatable() const
{
    bool b = false;
    Native([&](const NativeArgs& a) { b = a.GetRotatable(); });
    return b;
}

void NXTacchartDrawArgs::SetRotatable(bool value)
{
    Native([&](NativeArgs& a) { a.SetRotatable(value); });
}

std::optional<XVertex2d> NXTacchartDrawArgs::Corner(int nCorner) const
{
    std::optional<XVertex2d> out;
    Native([&](const NativeArgs& a) { out = XVertex2d(a.GetCorner(nCorner)); });
    return out;
}

// The numbers are those GetCorner expects: LL 0, UR 1, LR 2, UL 3. They run in diagonal pairs, not
// round the edge, so do not renumber them in drawing order.
std::optional<XVertex2d> NXTacchartDrawArgs::GetLLGeo() const { return Corner(0); }
std::optional<XVertex2d> NXTacchartDrawArgs::GetURGeo() const { return Corner(1); }
std::optional<XVertex2d> NXTacchartDrawArgs::GetLRGeo() const { return Corner(2); }
std::optional<XVertex2d> NXTacchartDrawArgs::GetULGeo() const { return Corner(3); }

int NXTacchartDrawArgs::GetScaleIndex() const
{
    // No valid index is negative, so -1 marks an unreachable view.
    int n = -1;
    Native([&](const NativeArgs& a) { n = a.GetScaleIndex(); });
    return n;
}

std::optional<std::string> NXTacchartDrawArgs::GetScaleName() const
{
    std::optional<std::string> out;
    Native([&](const NativeArgs& a) {
        // The smart pointer holds the scale while its name is copied into a string of our own. The
        // result is empty without a current scale as well as without a view.
        if (const QOV::XSmartPtr<QOV::TACCHART::XTacchartScale> s = a.GetScale())
            out = std::string(static_cast<const char*>(s->GetName()));
    });
    return out;
}

Color NXTacchartDrawArgs::GetBackColor() const
{
    Color c = Color::Black;
    Native([&](const NativeArgs& a) {
        float f[4];
        a.GetBackground(f);
        // The native array is red, green, blue, alpha, while FromArgb takes alpha first, hence
        // index 3 at the front. A component of 0.5 gives 127.5 and is cut to 127.
        c = Color::FromArgb(ComponentByte(f[3]), ComponentByte(f[0]), ComponentByte(f[1]), ComponentByte(f[2]));
    });
    return c;
}

void NXTacchartDrawArgs::SetBackColor(const Color& value)
{
    Native([&](NativeArgs& a) {
        // Divided as double and then narrowed to float: 255 becomes 1.0 and 51 becomes 0.2. The
        // order is again red, green, blue, alpha.
        a.SetBackground(static_cast<float>(value.R() / kByteScale), static_cast<float>(value.G() / kByteScale),
                        static_cast<float>(value.B() / kByteScale), static_cast<float>(value.A() / kByteScale));
    });
}

float NXTacchartDrawArgs::GetContrast() const
{
    float f = 1.0f;
    Native([&](const NativeArgs& a) { f = a.GetContrast(); });
    return f;
}

void NXTacchartDrawArgs::SetContrast(float value)
{
    // Passed on as given; unlike the drawing ratio, the value is not tested here, and the same
    // goes for brightness and saturation.
    Native([&](NativeArgs& a) { a.SetContrast(value); });
}

float NXTacchartDrawArgs::GetBrightness() const
{
    float f = 1.0f;
    Native([&](const NativeArgs& a) { f = a.GetBrightness(); });
    return f;
}

void NXTacchartDrawArgs::SetBrightness(float value)
{
    Native([&](NativeArgs& a) { a.SetBrightness(value); });
}

float NXTacchartDrawArgs::GetSaturation() const
{
    float f = 1.0f;
    Native([&](const NativeArgs& a) { f = a.GetSaturation(); });
    return f;
}

void NXTacchartDrawArgs::SetSaturation(float value)
{
    Native([&](NativeArgs& a) { a.SetSaturation(value); });
}

void NXTacchartDrawArgs::Dispose(bool bDisposing)
{
    // Gives up this object's share of the link before the base class is disposed.
    m_link.reset();
    NGR::NXDrawArgs::Dispose(bDisposing);
}

}  // namespace Veltrane::NQOV::NXTacchart
