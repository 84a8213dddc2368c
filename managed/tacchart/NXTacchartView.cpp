/*
 * Makes a window control the host of one native map view that belongs to a shared engine.
 * Construction finds or creates that engine, has it add a view and then sets the control's
 * defaults; in design mode a placeholder is painted instead. Properties check the native pointers
 * and forward to the view, its grid or its toolbox, with a default as the answer when there is
 * none. WndProc shows messages to the map before the base control gets them. DisposeMap has the
 * engine destroy the view while the listed layers are still held, then clears the pointers.
 */
#include "managed/tacchart/NXTacchartView.h"

#include "Source/QOVtacchart/XTacchartEngine.h"
#include "Source/QOVtacchart/XTacchartLayerGrid.h"
#include "Source/QOVtacchart/XTacchartToolbox.h"
#include "Source/QOVtacchart/XTacchartView.h"
#include "managed/foundation/XManagedLogImpl.h"
#include "managed/foundation/Xfn.h"
#include "managed/tacchart/NXTacchartDrawArgs.h"
#include "managed/tacchart/NXTacchartEngine.h"
#include "managed/tacchart/NXTacchartLayer.h"
#include "managed/tacchart/NXTacchartToolBox.h"
#include "managed/tacchart/XTacchartViewLink.h"
#include "platform/gdi/PlatformGdiWindow.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <mutex>

namespace Veltrane::NQOV::NXTacchart {

namespace {

constexpr const char* kFile = "managed/tacchart/NXTacchartView.cpp";
constexpr const char* kName = "NXTacchartView";
constexpr Size kDefaultSize{476, 341};
constexpr const char* kPlaceholderText = "QOV Tacchart";
constexpr Rectangle kPlaceholderBar{0, 5, 0, 20};  // the panel's width
constexpr int kPlaceholderTextX = 10, kPlaceholderTextY = 10, kPlaceholderTextWidth = 200;
/// How long a capture waits for the frame drawn for it, milliseconds.
constexpr int kCaptureTimeoutMs = 5000;

// Names the messages a filter may already have delivered to the engine; WndProc looks for the
// filter's mark on these kinds alone.
bool IsRoutedMessage(int32_t nMsg) noexcept { return nMsg == QOV::WM_MOUSEWHEEL || nMsg == QOV::WM_KEYDOWN || nMsg == QOV::WM_KEYUP; }

// The shared engine: set once, never reset, never destroyed (no work at exit).
std::mutex& EngineMutex()
{
    // A function static is built once even when threads race to it, and the object it points to
    // stays usable during static destruction.
    static auto* p = new std::mutex;
    return *p;
}
std::shared_ptr<NXTacchartEngine>& EngineSlot()
{
    static auto* p = new std::shared_ptr<NXTacchartEngine>;
    return *p;
}

// A bitmap of width x height, opaque black, with the part of the frame
// (BGRA rows top-down, fw x fh) that starts at (left, top) copied to (0, 0).
std::shared_ptr<Bitmap> CutOut(const uint8_t* pFrame, int fw, int fh, int left, int top, int width, int height)
{
    auto bmp = std::make_shared<Bitmap>(width, height);
    uint8_t* d = bmp->Bits();
    for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i)
        d[i * 4 + 3] = 255;
    for (int y = 0; y < height; ++y) {
        const int sy = top + y;
        if (sy < 0 || sy >= fh)
            continue;
        // Clips the columns to the frame. With left -10, width 100 and a frame 50 wide, x0 is 10
        // and x1 is min(100, 60) = 60: ten columns stay black, 50 are copied and the last 40 stay
        // black.
        const int x0 = std::max(0, -left), x1 = std::min(width, fw - left);
        if (x1 <= x0)
            continue;
        // A negative left wraps in the unsigned sum, but adding x0 brings it back, because x0 is
        // at least -left: with -10 and 10 the source column is 0.
        std::memcpy(d + (static_cast<size_t>(y) * width + x0) * 4,
                    pFrame + (static_cast<size_t>(sy) * fw + left + x0) * 4, static_cast<size_t>(x1 - x0) * 4);
    }
    return bmp;
}

}  // namespace

std::shared_ptr<NXTacchartEngine> NXTacchartView::GetMapEngine()
{
    std::scoped_lock lock(EngineMutex());
    // The shared_ptr is copied under the lock, so a caller's engine stays alive after the lock is
    // released.
    return EngineSlot();
}

NXTacchartView::NXTacchartView() { Construct(); }

NXTacchartView::NXTacchartView(XControl* parent)
{
    if (parent != nullptr)
        (void)SetParent(parent);
    Construct();
}

NXTacchartView::~NXTacchartView() { Dispose(); }

void NXTacchartView::Construct()
{
    m_bDesignMode = Xfn::GetDesignMode();
    if (!m_bDesignMode) {
        std::shared_ptr<NXTacchartEngine> engine = GetMapEngine();
        if (engine == nullptr) {
            // The first panel outside design mode creates the engine; later panels find it in the
            // slot and get their views from the same one.
            engine = std::make_shared<NXTacchartEngine>();
            {
                std::scoped_lock lock(EngineMutex());
                EngineSlot() = engine;
            }
            Xfn::AddToGCArray(engine);
        }
        if (!engine->AddView(*this))
            return;  // the control's defaults, no enter and leave handlers
        SetDrawsWithOpenGL(true);
        // The window's first QOV::WM_SIZE came before the native view existed.
        const NXTacchart::Size s = Size();
        // The width goes in the low word and the height in the high word, each cut to 16 bits: 476
        // x 341 gives 341 * 65536 + 476 = 22348252.
        Message m = Message::Create(GetHandle(), QOV::WM_SIZE, 0,
                                    QOV::MAKELPARAM(static_cast<uint16_t>(s.Width), static_cast<uint16_t>(s.Height)));
        (void)engine->PreTranslateMessage(m);
    }
    InitializeComponent();
}

void NXTacchartView::InitializeComponent()
{
    SetBackColor(SystemColors::Control);
    SetForeColor(SystemColors::ControlText);
    SetName(kName);
    // Outside design mode this runs after AddView succeeded, so a size message caused here can
    // reach the engine through WndProc.
    SetSize(kDefaultSize);
    if (m_bDesignMode) {
        Paint.Add([this](XControl&, PaintEventArgs& e) { PaintPlaceholder(e); });
    } else {
        MouseEnter.Add([this](XControl&, const EventArgs&) { m_bUnderMouse = true; });
        MouseLeave.Add([this](XControl&, const EventArgs&) { m_bUnderMouse = false; });
    }
}

void NXTacchartView::PaintPlaceholder(PaintEventArgs& e)
{
    Rectangle bar = kPlaceholderBar;
    // The constant has width 0; the panel's width is put in at each paint, so the bar, 20 pixels
    // high from y 5, follows a resize.
    bar.Width = Width();
    e.Graphics().FillRectangle(Color::LightGray, bar);
    const NXTacchart::Font font = Font();
    e.Graphics().DrawString(kPlaceholderText, font, ForeColor(),
                            {kPlaceholderTextX, kPlaceholderTextY, kPlaceholderTextWidth, font.Height()});
}

void NXTacchartView::AttachNative(QOV::TACCHART::XTacchartView* pView, QOV::TACCHART::XTacchartLayerGrid* pGrid,
                                  std::shared_ptr<XTacchartViewLink> link)
{
    // The two raw pointers are borrowed from the native view, which the engine destroys in
    // DisposeMap. The link is shared with layers, draw arguments and toolbox objects, which may
    // outlive the view.
    m_pTacchartView = pView;
    m_pGridLayer = pGrid;
    m_link = std::move(link);
}

void NXTacchartView::DetachNative()
{
    // Null pointers make the members below answer as they do without a view. m_link is left in
    // place; its other holders share it and cannot rely on these pointers.
    m_pTacchartView = nullptr;
    m_pGridLayer = nullptr;
}

bool NXTacchartView::OnKeyDownBridge(KeyEventArgs& e) { return OnKeyDown.Raise(*this, e); }
bool NXTacchartView::OnKeyUpBridge(KeyEventArgs& e) { return OnKeyUp.Raise(*this, e); }
bool NXTacchartView::OnMouseWheelBridge(MouseEventArgs& e) { return OnMouseWheel.Raise(*this, e); }

bool NXTacchartView::CheckTacchartData(const XVertex2d& vGeo, int nScaleIndex)
{
    return m_pTacchartView != nullptr && m_pTacchartView->CheckTacchartData({vGeo.x, vGeo.y}, nScaleIndex);
}

bool NXTacchartView::SetGeoToCenter(int nScaleIndex, const XVertex2d& vGeo)
{
    if (m_pTacchartView == nullptr)
        return false;
    const bool b = m_pTacchartView->SetGeoToCenter(nScaleIndex, {vGeo.x, vGeo.y});
    // The redraw is requested whatever the native result was, while ZoomFitRect asks for one on
    // success alone.
    RefreshScreen();
    return b;
}

int NXTacchartView::SearchScale(const std::string& m)
{
    return m_pTacchartView != nullptr ? m_pTacchartView->SearchScale(m.c_str()) : -1;
}

bool NXTacchartView::Zoom(int scaleIndex, double factor)
{
    return m_pTacchartView != nullptr && m_pTacchartView->Zoom(scaleIndex, factor);
}

bool NXTacchartView::ZoomFitRect(int scaleIndex, double llx, double lly, double urx, double ury, bool bAuto)
{
    if (m_pTacchartView == nullptr || !m_pTacchartView->ZoomFitRect(scaleIndex, llx, lly, urx, ury, bAuto))
        return false;
    RefreshScreen();
    return true;
}

bool NXTacchartView::IsExistScale(int index) { return m_pTacchartView != nullptr && m_pTacchartView->IsExistScale(index); }

std::optional<std::string> NXTacchartView::SearchName(int index)
{
    if (m_pTacchartView == nullptr)
        return std::nullopt;
    // No value means there is no native view; a text from the view, even an empty one, is passed
    // on as a copy.
    return std::string(static_cast<const char*>(m_pTacchartView->SearchName(index)));
}

void NXTacchartView::ShowCross(bool bShow)
{
    if (m_pTacchartView != nullptr)
        m_pTacchartView->ShowCross(bShow);
}

bool NXTacchartView::RefreshScreen()
{
    if (m_pTacchartView == nullptr)
        return false;
    // This marks the view as needing a new frame and returns without drawing it, so true means
    // requested, not shown.
    m_pTacchartView->Invalidate();
    return true;
}

bool NXTacchartView::AddRenderLayer(const std::shared_ptr<NGR::NXRenderLayer>& layer)
{
    if (m_bDesignMode || m_pTacchartView == nullptr || layer == nullptr)
        return false;
    m_Layers.push_back(layer);
    if (!layer->Initialize())
        return false;
    if (!m_pTacchartView->AddLayer(layer->GetLayerPtr()))
        return false;
    // This must come after AddLayer succeeded. It tells the layer object that the view now holds
    // the native layer; an image-process layer told so too early would no longer delete a native
    // layer that the view had refused.
    layer->OnAddedToView(m_link);
    return true;
}

bool NXTacchartView::AddRenderLayer(const std::shared_ptr<NXTacchartLayer>& layer)
{
    // The cast selects the base overload; passing the layer unchanged would call this same
    // function again without end.
    return AddRenderLayer(std::static_pointer_cast<NGR::NXRenderLayer>(layer));
}

bool NXTacchartView::RemoveRenderLayer(const std::shared_ptr<NGR::NXRenderLayer>& layer)
{
    if (m_bDesignMode || m_pTacchartView == nullptr || layer == nullptr)
        return false;
    // Takes at most one entry off the panel's list and makes no call to the native view, which
    // keeps its native layer. A layer that is not listed is still told of the removal, and the
    // result is still true.
    auto it = std::find(m_Layers.begin(), m_Layers.end(), layer);
    if (it != m_Layers.end())
        m_Layers.erase(it);
    layer->OnRemovedFromView(m_link);
    return true;
}

bool NXTacchartView::RemoveRenderLayer(const std::shared_ptr<NXTacchartLayer>& layer)
{
    return RemoveRenderLayer(std::static_pointer_cast<NGR::NXRenderLayer>(layer));
}

std::shared_ptr<NXTacchartDrawArgs> NXTacchartView::GetDrawArgs()
{
    if (m_bDesignMode || m_pTacchartView == nullptr)
        return nullptr;
    auto args = std::make_shared<NXTacchartDrawArgs>();
    // The arguments get the shared link and not the raw pointer, because the caller may keep them
    // after the view is gone.
    args->SetLink(m_link);
    return args;
}

int NXTacchartView::CalculateScale() { return m_pTacchartView != nullptr ? m_pTacchartView->CalculateScale() : -1; }

std::shared_ptr<Bitmap> NXTacchartView::CaptureScreen()
{
    const NXTacchart::Size s = Size();
    return CaptureScreen(0, 0, s.Width, s.Height, false);
}

std::shared_ptr<Bitmap> NXTacchartView::CaptureScreen(int left, int top, int width, int height, bool bOnlyComposite)
{
    const NXTacchart::Size s = Size();
    // The sums are done in 64 bits so that large arguments cannot overflow. In a panel 476 wide,
    // left 400 with width 100 ends at 500 and gives null; left -10 with width 100 ends at 90 and
    // passes, and CutOut leaves the ten columns outside black.
    if (width <= 0 || height <= 0 || static_cast<int64_t>(left) + width > s.Width ||
        static_cast<int64_t>(top) + height > s.Height)
        return nullptr;
    const std::shared_ptr<NXTacchartEngine> engine = GetMapEngine();
    if (engine != nullptr && engine->IsRenderThread())
        return nullptr;  // the frame would wait for this very thread
    std::shared_ptr<const QOV::TACCHART::tagXTacchartCapture> frame;
    if (m_pTacchartView != nullptr && engine != nullptr && engine->GetNativeEngine() != nullptr) {
        const float fDark = 0.0f;  // the tiles only: the draw state keeps its brightness
        // This blocks the caller until the frame comes or the timeout ends. A null brightness
        // pointer means no override, which is different from an override of 0.
        frame = engine->GetNativeEngine()->CaptureView(m_pTacchartView, bOnlyComposite ? &fDark : nullptr,
                                                      kCaptureTimeoutMs);
    }
    if (frame != nullptr && frame->bDrawn)
        return CutOut(frame->bgra.data(), frame->nWidth, frame->nHeight, left, top, width, height);
    // The window's pixels include whatever is drawn over the tiles, so they cannot answer a
    // request for the tiles alone.
    if (bOnlyComposite)
        return nullptr;
    // No frame of the native view: what the window shows.
    QOV::Platform::tagXWindowPixels px;
    const QOV::Platform::RECT rect{left, top, left + width, top + height};
    if (!IsHandleCreated() || !QOV::Platform::ReadWindowPixels(GetHandle(), rect, px))
        return nullptr;
    // The area read can start elsewhere than the one asked for, so CutOut gets the difference of
    // the corners. For left -10 and pixels that start at column 0 it is -10, which leaves ten
    // black columns; for left 10 and pixels from column 10 it is 0.
    const int pw = px.rect.right - px.rect.left, ph = px.rect.bottom - px.rect.top;
    // The pixels read start at (px.rect.left, px.rect.top) of the panel.
    auto bmp = CutOut(px.bgra.data(), pw, ph, left - px.rect.left, top - px.rect.top, width, height);
    return bmp;
}

bool NXTacchartView::GetShowGrid() { return !m_bDesignMode && m_pGridLayer != nullptr && m_pGridLayer->IsShow(); }

void NXTacchartView::SetShowGrid(bool value)
{
    if (m_bDesignMode || m_pGridLayer == nullptr)
        return;
    m_pGridLayer->Show(value);
    RefreshScreen();
}

NXTacchartView::eGridType NXTacchartView::GetGridType()
{
    if (m_bDesignMode || m_pGridLayer == nullptr)
        return eGridType::GridNone;
    // This cast goes by number, as do those of the zoom, wheel and toolbox enums below. Both enums
    // must keep equal values: reordering one side still compiles but changes the meaning.
    return static_cast<eGridType>(m_pGridLayer->GetType());
}

void NXTacchartView::SetGridType(eGridType value)
{
    if (m_bDesignMode || m_pGridLayer == nullptr)
        return;
    (void)m_pGridLayer->SetType(static_cast<QOV::TACCHART::XTacchartLayerGrid::Type>(value));
    RefreshScreen();
}

NXTacchartView::eZoomType NXTacchartView::GetZoomType()
{
    if (m_bDesignMode || m_pTacchartView == nullptr)
        return eZoomType::ViewCenter;
    return static_cast<eZoomType>(m_pTacchartView->GetZoomType());
}

void NXTacchartView::SetZoomType(eZoomType value)
{
    // Nothing is stored on the panel, so a value set while there is no native view is lost, not
    // applied later.
    if (!m_bDesignMode && m_pTacchartView != nullptr)
        m_pTacchartView->SetZoomType(static_cast<QOV::TACCHART::XTacchartView::TACCHART_ZOOM_TYPE>(value));
}

NXTacchartView::eWheelZoomAction NXTacchartView::GetWheelZoomAction()
{
    if (m_bDesignMode || m_pTacchartView == nullptr)
        return eWheelZoomAction::ByScaleIndex;
    return static_cast<eWheelZoomAction>(m_pTacchartView->GetWheelZoomAction());
}

void NXTacchartView::SetWheelZoomAction(eWheelZoomAction value)
{
    if (!m_bDesignMode && m_pTacchartView != nullptr)
        m_pTacchartView->SetWheelZoomAction(
            static_cast<QOV::TACCHART::XTacchartView::TACCHART_WHEELZOOM_ACTION>(value));
}

bool NXTacchartView::GetShowPlaceName()
{
    return !m_bDesignMode && m_pTacchartView != nullptr && m_pTacchartView->GetShowPlaceName();
}

void NXTacchartView::SetShowPlaceName(bool value)
{
    if (!m_bDesignMode && m_pTacchartView != nullptr)
        m_pTacchartView->ShowPlaceName(value);
}

bool NXTacchartView::GetInverseMouseWheel()
{
    return !m_bDesignMode && m_pTacchartView != nullptr && m_pTacchartView->GetInverseMouseWheel();
}

void NXTacchartView::SetInverseMouseWheel(bool value)
{
    if (!m_bDesignMode && m_pTacchartView != nullptr)
        m_pTacchartView->SetInverseMouseWheel(value);
}

bool NXTacchartView::GetInverseMouseButton()
{
    return !m_bDesignMode && m_pTacchartView != nullptr && m_pTacchartView->GetInverseMouseButton();
}

void NXTacchartView::SetInverseMouseButton(bool value)
{
    if (!m_bDesignMode && m_pTacchartView != nullptr)
        m_pTacchartView->SetInverseMouseButton(value);
}

bool NXTacchartView::GetEnableControlRatio()
{
    return !m_bDesignMode && m_pTacchartView != nullptr && m_pTacchartView->GetEnableControlRatio();
}

void NXTacchartView::SetEnableControlRatio(bool value)
{
    if (!m_bDesignMode && m_pTacchartView != nullptr)
        m_pTacchartView->SetEnableControlRatio(value);
}

bool NXTacchartView::GetRenderCycleOn()
{
    return !m_bDesignMode && m_pTacchartView != nullptr && m_pTacchartView->GetRenderCycleOn();
}

void NXTacchartView::SetRenderCycleOn(bool value)
{
    if (m_bDesignMode || m_pTacchartView == nullptr)
        return;
    m_pTacchartView->SetRenderCycleOn(value);
    RefreshScreen();
}

QOV::TACCHART::XTacchartToolbox* NXTacchartView::GetNativeToolbox() const
{
    return m_pTacchartView != nullptr ? m_pTacchartView->GetToolbox() : nullptr;
}

std::shared_ptr<NXTacchartToolBox> NXTacchartView::GetToolboxSet()
{
    if (m_bDesignMode || GetNativeToolbox() == nullptr)
        return nullptr;
    // Each call makes a new object, but they share the link and so change the same native toolbox.
    return std::make_shared<NXTacchartToolBox>(*this);
}

NXTacchartView::eToolboxMode NXTacchartView::GetToolboxMode()
{
    // Design mode is folded into a null pointer, so one test covers it, a missing view and a
    // missing toolbox.
    QOV::TACCHART::XTacchartToolbox* p = m_bDesignMode ? nullptr : GetNativeToolbox();
    return p != nullptr ? static_cast<eToolboxMode>(p->GetMode()) : eToolboxMode::None;
}

void NXTacchartView::SetToolboxMode(eToolboxMode value)
{
    if (QOV::TACCHART::XTacchartToolbox* p = m_bDesignMode ? nullptr : GetNativeToolbox()) {
        (void)p->SetMode(static_cast<QOV::TACCHART::XTacchartToolbox::eMode>(value));
        RefreshScreen();
    }
}

NXTacchartView::eToolboxDistUnit NXTacchartView::GetToolboxDistUnit()
{
    QOV::TACCHART::XTacchartToolbox* p = m_bDesignMode ? nullptr : GetNativeToolbox();
    return p != nullptr ? static_cast<eToolboxDistUnit>(p->GetDistUnit()) : eToolboxDistUnit::Meter;
}

void NXTacchartView::SetToolboxDistUnit(eToolboxDistUnit value)
{
    if (QOV::TACCHART::XTacchartToolbox* p = m_bDesignMode ? nullptr : GetNativeToolbox())
        p->SetDistUnit(static_cast<QOV::TACCHART::XTacchartToolbox::eDistUnit>(value));
}

NXTacchartView::eToolboxAreaUnit NXTacchartView::GetToolboxAreaUnit()
{
    QOV::TACCHART::XTacchartToolbox* p = m_bDesignMode ? nullptr : GetNativeToolbox();
    return p != nullptr ? static_cast<eToolboxAreaUnit>(p->GetAreaUnit()) : eToolboxAreaUnit::SquareMeter;
}

void NXTacchartView::SetToolboxAreaUnit(eToolboxAreaUnit value)
{
    if (QOV::TACCHART::XTacchartToolbox* p = m_bDesignMode ? nullptr : GetNativeToolbox())
        p->SetAreaUnit(static_cast<QOV::TACCHART::XTacchartToolbox::eAreaUnit>(value));
}

void NXTacchartView::WndProc(Message& m)
{
    if (!m_bDesignMode && m.HWnd != nullptr) {
        // Handlers of the host run inside these calls. What they throw is caught and logged here,
        // so it does not travel through the window procedure and the message still reaches the
        // base control.
        try {
            if (m.Msg == QOV::WM_DESTROY) {
                DisposeMap();  // a window destroyed by other means: while it still exists
            } else if (m.Msg == QOV::WM_ERASEBKGND || m.Msg == QOV::WM_PAINT) {
                // Neither message is passed to the engine: the map is drawn by its own frames, so
                // a damaged window just needs a new one.
                RefreshScreen();
            } else if (const std::shared_ptr<NXTacchartEngine> engine = GetMapEngine()) {
                // A key or wheel message the filter routed goes to nobody twice.
                if (!IsRoutedMessage(m.Msg) || !NXTacchartMessageFilter::TakeRoutedMark(m))
                    (void)engine->PreTranslateMessage(m);
            }
        } catch (const std::exception& e) {
            Detail::LogFailure(kFile, __LINE__, "Veltrane::NQOV::NXTacchart::NXTacchartView::WndProc", e.what());
        } catch (...) {
            Detail::LogFailure(kFile, __LINE__, "Veltrane::NQOV::NXTacchart::NXTacchartView::WndProc",
                               "a handler threw");
        }
    }
    // The base gets the message even if the engine handled it, since PreTranslateMessage's result
    // is dropped above.
    XControl::WndProc(m);
}

void NXTacchartView::DisposeMap()
{
    if (m_bMapDisposed)
        return;
    // Set before the work starts, so a repeated call returns at once. WM_DESTROY and Dispose both
    // lead here, and a call may also arrive while DestoryView is still running.
    m_bMapDisposed = true;
    // Listed layers stay alive until DestoryView returns: each attached one
    // gets its OnClear from the native deletion.
    std::vector<std::shared_ptr<NGR::NXRenderLayer>> layers;
    // The swap empties the member list at once while the local one keeps the layers alive. An
    // OnClear handler that calls RemoveRenderLayer then finds no entry to erase and cannot drop
    // the panel's reference early.
    layers.swap(m_Layers);
    if (const std::shared_ptr<NXTacchartEngine> engine = GetMapEngine(); engine != nullptr && !m_bDesignMode)
        (void)engine->DestoryView(*this);
    // The native view and its grid are gone by now, so the raw pointers must not be used again.
    DetachNative();
    // A layer that nobody else holds is destroyed here, after its clear callback has had its turn.
    layers.clear();
}

void NXTacchartView::Dispose(bool disposing)
{
    try {
        // After WM_DESTROY this does nothing. A std::exception is logged below because the
        // destructor also disposes, and one that left a destructor would end the program.
        DisposeMap();
    } catch (const std::exception& e) {
        Detail::LogFailure(kFile, __LINE__, "Veltrane::NQOV::NXTacchart::NXTacchartView::Dispose", e.what());
    }
    XControl::Dispose(disposing);  // also when the steps above threw
}

}  // namespace Veltrane::NQOV::NXTacchart
