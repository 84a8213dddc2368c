/*
 * Implements window controls, top-level forms, drawing helpers and message-loop functions over a
 * Win32-style platform layer. A message goes from the platform window through a shared target
 * pointer to XControlAccess::Procedure and on to the virtual WndProc, which updates the control's
 * stored state and raises its events. GetHandle makes windows on demand, parents before children;
 * disposal takes the children first, then the window, then the queued calls. A control belongs to
 * the thread that built it, and its property accessors do nothing or return a default elsewhere.
 * Other threads hand work over through BeginInvoke. The open forms, message filters and UI thread
 * id are shared by the whole process.
 */
#include "managed/tacchart/Forms.h"

#include "foundation/XGlobal.h"
#include "platform/PlatformWindow.h"
#include "platform/gdi/PlatformGdi.h"
#include "platform/gdi/PlatformGdiBlit.h"
#include "platform/gdi/PlatformGdiText.h"
#include "platform/gdi/PlatformGdiWindow.h"

#include <png.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace Veltrane::NQOV::NXTacchart {

namespace Platform = ::Veltrane::QOV::Platform;
namespace Xfn = ::Veltrane::QOV::Xfn;
using ::Veltrane::QOV::LRESULT;
using ::Veltrane::QOV::MSG;

namespace {

constexpr const char* kLogFile = "managed/tacchart/Forms.cpp";
// Limits bitmap sides as well as windows. The value fits the 16-bit halves in which WM_SIZE
// carries width and height.
constexpr int32_t kMaxWindowSide = 32767;
constexpr float kDefaultFontPoints = 8.25f;
constexpr const char* kDefaultFontFamily = "Liberation Sans";
constexpr double kPointsPerInch = 72.0;
constexpr Size kControlDefaultSize{200, 100};
constexpr Size kFormDefaultSize{300, 300};
// Our own message: run the calls queued by BeginInvoke (inside WM_APP's range,
// which Win32 leaves to applications).
constexpr ::Veltrane::QOV::UINT kInvokeMessage = ::Veltrane::QOV::WM_APP + 0x3FF0;

void LogFailure(int nLine, const char* pszFunction, const std::string& message) {
    Xfn::WriteLog(Xfn::kLogFailure, kLogFile, nLine, pszFunction, message.c_str());
}

// Both ends are allowed: 0 and 255 pass, -1 and 256 throw.
void CheckComponent(int32_t value, const char* pszName) {
    if (value < 0 || value > 255)
        throw std::invalid_argument(std::string("Value of '") + std::to_string(value) + "' is not valid for '" +
                                    pszName + "'. '" + pszName + "' should be greater than or equal to 0 and less "
                                    "than or equal to 255.");
}

// Alpha is dropped, so a colour with alpha 0 fills as solidly as one with alpha 255.
Platform::COLORREF ToColorRef(Color c) { return Platform::RGB(c.R(), c.G(), c.B()); }

// Clamps a size to what a window can have.
int32_t WindowSide(int32_t n) { return std::clamp(n, 1, kMaxWindowSide); }

// The application's UI thread: the thread of the first control made.
struct tagUiThread {
    // Guards both fields below.
    std::mutex mutex;
    bool bSet = false;
    std::thread::id id;
};
tagUiThread& UiThread() {
    static tagUiThread s_ui;
    return s_ui;
}

// The first call wins; later ones, from whatever thread, leave the stored id alone.
void ClaimUiThread() {
    tagUiThread& ui = UiThread();
    std::lock_guard lock(ui.mutex);
    if (!ui.bSet) {
        ui.bSet = true;
        ui.id = std::this_thread::get_id();
    }
}

// The open forms in the order their windows were made.
std::vector<XForm*>& OpenFormList() {
    // The pointers own nothing. A form enters the list in OnHandleCreated and leaves it in
    // OnHandleDestroyed or its destructor.
    static std::vector<XForm*> s_forms;
    return s_forms;
}

// The host's filters and the platform filters that run them.
struct tagFilterTable {
    std::mutex mutex;
    // A multimap, because one filter may be added several times and each registration has its own
    // platform id.
    std::multimap<IMessageFilter*, uint64_t> ids;
};
tagFilterTable& FilterTable() {
    static tagFilterTable s_table;
    return s_table;
}

// Device context of a window for one erase or paint.
class XWindowDC {
public:
    // The context may come back null, so callers test Get() before drawing.
    explicit XWindowDC(HWND hWnd) : m_hWnd(hWnd), m_hdc(Platform::GetDC(hWnd)) {}
    ~XWindowDC() {
        if (m_hdc != nullptr)
            Platform::ReleaseDC(m_hWnd, m_hdc);
    }
    // A copy would release the same context a second time.
    XWindowDC(const XWindowDC&) = delete;
    XWindowDC& operator=(const XWindowDC&) = delete;
    [[nodiscard]] Platform::HDC Get() const { return m_hdc; }

private:
    HWND m_hWnd;
    Platform::HDC m_hdc;
};

void Fill(Platform::HDC hdc, Color color, const Rectangle& r) {
    const Platform::RECT rc{r.X, r.Y, r.Right(), r.Bottom()};
    if (Platform::HBRUSH brush = Platform::CreateSolidBrush(ToColorRef(color))) {
        Platform::FillRect(hdc, &rc, brush);
        Platform::DeleteObject(brush);
    }
}

Platform::LOGFONTA LogFontOf(const Font& font) {
    Platform::LOGFONTA lf{};
    lf.lfHeight = -font.EmPixels();  // negative: the em size
    lf.lfWeight = 400;
    // snprintf cuts a long family name to the size of the field and still ends it with a zero.
    std::snprintf(lf.lfFaceName, sizeof lf.lfFaceName, "%s", font.Name().c_str());
    return lf;
}

}  // namespace

// --- Keys, colours, fonts ---------------------------------------------------

bool IsDefinedKeyCode(int32_t code) noexcept {
    // The key codes the .NET Keys enumeration leaves out.
    static constexpr int32_t kGaps[][2] = {{7, 7},     {11, 11},   {14, 15},   {22, 22},   {26, 26},
                                           {58, 64},   {94, 94},   {136, 143}, {146, 159}, {184, 185},
                                           {193, 218}, {224, 225}, {227, 228}, {230, 230}, {232, 245},
                                           {255, 255}};
    constexpr int32_t kLastKeyCode = 254;  // OemClear
    if (code < 0 || code > kLastKeyCode)
        return false;
    // Both ends belong to a gap: 60 lies in 58 to 64 and is refused, 65 passes.
    for (const auto& gap : kGaps)
        if (code >= gap[0] && code <= gap[1])
            return false;
    return true;
}

// Masks off whatever is packed beside the key code, then turns codes that IsDefinedKeyCode refuses
// into None.
Keys KeyEventArgs::KeyCode() const noexcept {
    const int32_t code = static_cast<int32_t>(m_keyData & Keys::KeyCode);
    return IsDefinedKeyCode(code) ? static_cast<Keys>(code) : Keys::None;
}

Color Color::FromArgb(int32_t alpha, int32_t red, int32_t green, int32_t blue) {
    CheckComponent(alpha, "alpha");
    CheckComponent(red, "red");
    CheckComponent(green, "green");
    CheckComponent(blue, "blue");
    // Alpha ends up in the top byte: (255, 1, 2, 3) packs to 0xFF010203. The casts come before the
    // shifts so that a large alpha does not run into a sign bit.
    return Color((static_cast<uint32_t>(alpha) << 24) | (static_cast<uint32_t>(red) << 16) |
                 (static_cast<uint32_t>(green) << 8) | static_cast<uint32_t>(blue));
}

Color Color::FromArgb(int32_t red, int32_t green, int32_t blue) { return FromArgb(255, red, green, blue); }

// Replaces the base colour's own alpha rather than combining the two.
Color Color::FromArgb(int32_t alpha, Color baseColor) {
    return FromArgb(alpha, baseColor.R(), baseColor.G(), baseColor.B());
}

// Zero, negative, infinite and NaN sizes all become the default size instead of throwing.
Font::Font(std::string familyName, float emSizePoints)
    : m_name(std::move(familyName)),
      m_points(std::isfinite(emSizePoints) && emSizePoints > 0 ? emSizePoints : kDefaultFontPoints) {}

Font Font::DefaultFont() { return Font(kDefaultFontFamily, kDefaultFontPoints); }

// Points become pixels through the logical DPI: 8.25 points at 96 DPI give 8.25 * 96 / 72 = 11.
// Tiny sizes are held at 1, since a font height of 0 would ask for a default height.
int32_t Font::EmPixels() const {
    const int32_t nDpi = Platform::GetLogicalDpiX(nullptr);
    return std::max(1, static_cast<int32_t>(std::lround(m_points * nDpi / kPointsPerInch)));
}

// Measures the real font by selecting it into a context that belongs to no particular window. If
// the context, the font or its metrics cannot be had, the em size stands in for the height.
int32_t Font::Height() const {
    Platform::HDC hdc = Platform::GetDC(nullptr);
    if (hdc == nullptr)
        return EmPixels();
    const Platform::LOGFONTA lf = LogFontOf(*this);
    Platform::HFONT hFont = Platform::CreateFontIndirectA(&lf);
    Platform::HGDIOBJ previous = hFont != nullptr ? Platform::SelectObject(hdc, hFont) : nullptr;
    Platform::tagXFontMetrics metrics;
    const bool bOk = hFont != nullptr && Platform::GetFontMetricsOf(hdc, &metrics) && metrics.nHeight > 0;
    // The old font goes back first, because a font must not be deleted while a context has it
    // selected.
    if (previous != nullptr)
        Platform::SelectObject(hdc, previous);
    if (hFont != nullptr)
        Platform::DeleteObject(hFont);
    Platform::ReleaseDC(nullptr, hdc);
    return bOk ? metrics.nHeight : EmPixels();
}

// --- Graphics ---------------------------------------------------------------

void Graphics::FillRectangle(Color color, const Rectangle& rect) {
    if (m_hdc != nullptr)
        Fill(m_hdc, color, rect);
}

// Draws one line from the rectangle's top left corner, leaving the background visible between the
// glyphs. Colour and background mode are set on every call, so the result does not depend on an
// earlier draw.
void Graphics::DrawString(const std::string& text, const Font& font, Color color, const Rectangle& rect) {
    if (m_hdc == nullptr || text.empty())
        return;
    const Platform::LOGFONTA lf = LogFontOf(font);
    Platform::HFONT hFont = Platform::CreateFontIndirectA(&lf);
    if (hFont == nullptr)
        return;
    Platform::HGDIOBJ previous = Platform::SelectObject(m_hdc, hFont);
    Platform::SetTextColor(m_hdc, ToColorRef(color));
    Platform::SetBkMode(m_hdc, Platform::TRANSPARENT);
    Platform::RECT rc{rect.X, rect.Y, rect.Right(), rect.Bottom()};
    Platform::DrawTextA(m_hdc, text.c_str(), static_cast<int>(text.size()), &rc,
                        Platform::DT_LEFT | Platform::DT_TOP | Platform::DT_SINGLELINE);
    // Put the previous font back before deleting ours, which is still selected until then.
    Platform::SelectObject(m_hdc, previous);
    Platform::DeleteObject(hFont);
}

// Covers the size given when the Graphics was made, for WM_PAINT the window's client area.
void Graphics::Clear(Color color) { FillRectangle(color, Rectangle{0, 0, m_size.Width, m_size.Height}); }

// --- Bitmap -----------------------------------------------------------------

Bitmap::Bitmap(int32_t width, int32_t height) : m_width(width), m_height(height) {
    // Sides from 1 to 32767 are accepted, and the test comes before the buffer is allocated.
    if (width < 1 || height < 1 || width > kMaxWindowSide || height > kMaxWindowSide)
        throw std::invalid_argument("Parameter is not valid.");
    // Four bytes a pixel, all zero, so a new bitmap is transparent black. The product is formed in
    // size_t because 32767 * 32767 * 4 is 4,294,705,156, beyond a 32-bit int.
    m_bgra.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 0);
}

Color Bitmap::GetPixel(int32_t x, int32_t y) const {
    if (x < 0 || y < 0 || x >= m_width || y >= m_height)
        throw std::out_of_range("Parameter must be positive and < Width and Height.");
    // Rows follow each other without padding: in a bitmap 10 wide, pixel (3, 2) starts at (2 * 10
    // + 3) * 4 = 92. Its bytes are blue, green, red, alpha.
    const uint8_t* p = &m_bgra[(static_cast<size_t>(y) * m_width + x) * 4];
    return Color::FromArgb(p[3], p[2], p[1], p[0]);
}

void Bitmap::SetPixel(int32_t x, int32_t y, Color color) {
    if (x < 0 || y < 0 || x >= m_width || y >= m_height)
        throw std::out_of_range("Parameter must be positive and < Width and Height.");
    uint8_t* p = &m_bgra[(static_cast<size_t>(y) * m_width + x) * 4];
    p[0] = color.B();
    p[1] = color.G();
    p[2] = color.R();
    p[3] = color.A();
}

// Returns true only when every row was written and the file closed without error. A failed write
// is logged and the partial file removed.
bool Bitmap::SavePng(const std::string& path) const {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        LogFailure(__LINE__, "Veltrane::NQOV::NXTacchart::Bitmap::SavePng", "cannot create " + path);
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    bool bOk = false;
    // libpng reports an error by jumping back here with a non-zero value, which skips the block.
    // bOk is changed only after the last libpng write, so after such a jump it is still false.
    if (info != nullptr && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, f);
        png_set_IHDR(png, info, static_cast<png_uint_32>(m_width), static_cast<png_uint_32>(m_height), 8,
                     PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        png_set_bgr(png);  // the rows are blue, green, red, alpha
        for (int32_t y = 0; y < m_height; ++y)
            png_write_row(png, const_cast<png_bytep>(&m_bgra[static_cast<size_t>(y) * Stride()]));
        png_write_end(png, info);
        bOk = true;
    }
    // The null tests let this one call clean up whichever of the two structs were made.
    png_destroy_write_struct(png != nullptr ? &png : nullptr, info != nullptr ? &info : nullptr);
    // Closing flushes buffered output, so a full disk may show up only at this point.
    if (std::fclose(f) != 0)
        bOk = false;
    if (!bOk) {
        LogFailure(__LINE__, "Veltrane::NQOV::NXTacchart::Bitmap::SavePng", "cannot write " + path);
        std::remove(path.c_str());
    }
    return bOk;
}

// --- Application ------------------------------------------------------------

void Application::AddMessageFilter(IMessageFilter* filter) {
    if (filter == nullptr)
        return;
    // The filter works on a Message copy, and all four fields are written back so that its changes
    // reach the platform's message, consumed or not. The lambda keeps the bare pointer, so the
    // filter has to outlive its registration.
    const uint64_t id = Platform::AddMessageFilter([filter](MSG& msg) {
        Message m = Message::Create(msg.hwnd, static_cast<int32_t>(msg.message), static_cast<intptr_t>(msg.wParam),
                                    static_cast<intptr_t>(msg.lParam));
        const bool bConsumed = filter->PreFilterMessage(m);
        msg.hwnd = m.HWnd;
        msg.message = static_cast<::Veltrane::QOV::UINT>(m.Msg);
        msg.wParam = static_cast<::Veltrane::QOV::WPARAM>(m.WParam);
        msg.lParam = static_cast<::Veltrane::QOV::LPARAM>(m.LParam);
        return bConsumed;
    });
    std::lock_guard lock(FilterTable().mutex);
    FilterTable().ids.emplace(filter, id);
}

// Undoes one registration per call: a filter added twice needs two removals. An unknown filter is
// ignored.
void Application::RemoveMessageFilter(IMessageFilter* filter) {
    uint64_t id = 0;
    {
        std::lock_guard lock(FilterTable().mutex);
        const auto it = FilterTable().ids.find(filter);
        if (it == FilterTable().ids.end())
            return;
        id = it->second;
        // Erased under the same lock as the lookup, so two threads removing at once cannot both
        // take this id.
        FilterTable().ids.erase(it);
    }
    Platform::RemoveMessageFilter(id);  // waits for a run on another thread, outside our lock
}

bool Application::IsFilteredDispatch() noexcept { return Platform::IsFilteredDispatch(); }

// Until the first control is built no thread is recorded, and any caller gets true.
bool Application::IsUiThread() noexcept {
    tagUiThread& ui = UiThread();
    std::lock_guard lock(ui.mutex);
    return !ui.bSet || ui.id == std::this_thread::get_id();
}

// Pumps with a zero wait until the pump reports nothing more handled. Off the UI thread it returns
// at once.
void Application::DoEvents() {
    if (!IsUiThread())
        return;
    while (Platform::PumpMessages(0) > 0) {
    }
}

// Shows the form and blocks until it is disposed; hiding it or cancelling its close keeps the loop
// going. Returns false, showing nothing, on the wrong thread or for a disposed form. The object
// itself must outlive the loop, which reads its disposed flag once more at the end.
bool Application::Run(XForm& form) {
    constexpr int32_t kSliceMs = 50;
    if (!IsUiThread() || form.IsDisposed() || form.InvokeRequired())
        return false;
    form.Show();
    while (!form.IsDisposed())
        Platform::PumpMessages(kSliceMs);
    return true;
}

std::vector<XForm*> Application::OpenForms() {
    if (!IsUiThread())
        return {};
    // Returns a copy, so a caller can go on iterating while forms close and drop out of the real
    // list.
    return OpenFormList();
}

// Closes forms from the oldest window on and stops at the first that refuses. With A, B and C open
// and B cancelling, A is closed, B and C stay, and the result is false.
bool Application::CloseOpenForms() {
    if (!IsUiThread())
        return false;
    while (!OpenFormList().empty()) {
        // Read afresh on each pass, since a closing form takes itself out of the list and its
        // handlers may close others.
        XForm* pForm = OpenFormList().front();
        pForm->Close();
        if (!OpenFormList().empty() && OpenFormList().front() == pForm)
            return false;  // it stayed open
    }
    return true;
}

Keys Application::ModifierKeys() noexcept { return static_cast<Keys>(Platform::GetModifierKeys()); }

// --- XControl ---------------------------------------------------------------

struct XControl::Impl {
    // Set when the control is constructed; the OnOwnerThread checks compare against it.
    std::thread::id owner = std::this_thread::get_id();
    // What the window procedure calls; null once the object is going, so that
    // messages still queued for its window reach nothing.
    std::shared_ptr<std::atomic<XControl*>> pTarget;
    // Atomic because BeginInvoke, Invalidate and IsHandleCreated read it without an owner-thread
    // check.
    std::atomic<HWND> hWnd{nullptr};
    std::atomic<bool> bDisposed{false};
    // Set while the base disposal runs, so that the window's destroy messages do not start it
    // again.
    bool bDisposing = false;
    std::string name;
    // The size last set or reported. A side may be 0 here although the window itself has at least
    // 1.
    NXTacchart::Size size = kControlDefaultSize;
    Point location;
    Color back = SystemColors::Control;
    Color fore = SystemColors::ControlText;
    NXTacchart::Font font = Font::DefaultFont();
    // The control's own setting; Visible() also takes the parents into account.
    bool bVisible = true;
    bool bOpenGL = false;
    bool bMouseInside = false;
    // Neither this pointer nor the child list owns anything. Detach and SetParent keep the two in
    // step.
    XControl* pParent = nullptr;
    std::vector<XControl*> children;
    // Guards the queue below, which other threads fill and the window procedure empties.
    std::mutex invokeMutex;
    std::deque<std::function<void()>> invokes;
};

// What the window procedure and the disposal reach inside a control.
struct XControlAccess {
    static LRESULT Procedure(XControl& c, MSG& msg) {
        XControl::Impl& p = *c.m_p;
        // WM_CREATE arrives before CreateWindow has returned, so the handle is stored here for
        // OnHandleCreated to use.
        if (msg.message == ::Veltrane::QOV::WM_CREATE) {
            p.hWnd = msg.hwnd;
            c.OnHandleCreated();
        }
        // Handled before WndProc, so overrides do not see this message.
        if (msg.message == kInvokeMessage) {
            RunInvokes(p);
            return 0;
        }
        Message m = Message::Create(msg.hwnd, static_cast<int32_t>(msg.message), static_cast<intptr_t>(msg.wParam),
                                    static_cast<intptr_t>(msg.lParam));
        try {
            c.WndProc(m);
        } catch (const std::exception& e) {
            // Nothing reaches the pump: the message counts as handled.
            LogFailure(__LINE__, "Veltrane::NQOV::NXTacchart::XControl::WndProc", e.what());
        } catch (...) {
            LogFailure(__LINE__, "Veltrane::NQOV::NXTacchart::XControl::WndProc", "unknown exception");
        }
        // After an exception this is whatever the handler had stored by then.
        return static_cast<LRESULT>(m.Result);
    }

    // One message drains the whole queue. If three calls were queued with three messages, the
    // first message runs all three and the other two find nothing to do.
    static void RunInvokes(XControl::Impl& p) {
        for (;;) {
            std::function<void()> fn;
            {
                // The lock covers just the removal. The call runs without it, since a call that
                // used BeginInvoke on this control would otherwise block on the mutex its own
                // thread holds.
                std::lock_guard lock(p.invokeMutex);
                if (p.invokes.empty())
                    return;
                fn = std::move(p.invokes.front());
                p.invokes.pop_front();
            }
            // A call that throws is logged, and the ones queued behind it still run.
            try {
                fn();
            } catch (const std::exception& e) {
                LogFailure(__LINE__, "Veltrane::NQOV::NXTacchart::XControl::BeginInvoke", e.what());
            } catch (...) {
                LogFailure(__LINE__, "Veltrane::NQOV::NXTacchart::XControl::BeginInvoke", "unknown exception");
            }
        }
    }

    // The window went (our Dispose, or another party): the control lets it go.
    static void HandleGone(XControl& c) {
        XControl::Impl& p = *c.m_p;
        // Cleared before anything else, so the disposal started below does not destroy a window
        // that is already going. When disposal itself destroyed the window, Begin sees bDisposing
        // and does nothing.
        p.hWnd = nullptr;
        p.bMouseInside = false;
        c.OnHandleDestroyed();
        Begin(c);
    }

    // The control's disposal, through its own override, once.
    static void Begin(XControl& c) {
        const XControl::Impl& p = *c.m_p;
        // Goes through the virtual Dispose(bool), so a derived class's override takes part.
        if (!p.bDisposed && !p.bDisposing)
            c.Dispose(true);
    }

    static void Detach(XControl& c) {
        XControl::Impl& p = *c.m_p;
        if (p.pParent != nullptr)
            std::erase(p.pParent->m_p->children, &c);
        p.pParent = nullptr;
    }

    // The base disposal, on any thread (also the destructor's path).
    static void Dispose(XControl& c) {
        XControl::Impl& p = *c.m_p;
        if (p.bDisposed || p.bDisposing)
            return;
        // Set before the children and the window are touched, because destroying the window leads
        // back through HandleGone.
        p.bDisposing = true;
        // Each child takes itself out of the list.
        for (XControl* child : std::vector<XControl*>(p.children))
            Begin(*child);
        p.children.clear();
        Detach(c);
        if (const HWND h = p.hWnd.load(); h != nullptr) {
            // WM_NCDESTROY comes back through Procedure during this call, and HandleGone tells the
            // control.
            Platform::DestroyWindow(h);  // its destroy messages still see the handle
            p.hWnd = nullptr;
        }
        {
            std::lock_guard lock(p.invokeMutex);
            // Calls still waiting are dropped without being run.
            p.invokes.clear();
        }
        p.bMouseInside = false;
        // Set before bDisposing is cleared, so there is no gap in which Begin would start a second
        // disposal.
        p.bDisposed = true;
        p.bDisposing = false;
    }

    // SetSize and WM_SIZE both end here. When SetSize(400, 300) makes the window report 400 x 300,
    // the first of the two raises Resize and the second finds the size unchanged. The size is
    // stored before the event, so handlers read the new one.
    static bool RaiseResizeIfChanged(XControl& c, NXTacchart::Size size) {
        XControl::Impl& p = *c.m_p;
        if (p.size == size)
            return false;
        p.size = size;
        c.Resize.Raise(c, EventArgs{});
        return true;
    }
};

// Makes no window yet; GetHandle does that. The first control built also fixes the application's
// UI thread.
XControl::XControl() : m_p(std::make_unique<Impl>()) {
    ClaimUiThread();
    m_p->pTarget = std::make_shared<std::atomic<XControl*>>(this);
}

XControl::~XControl() {
    // Calls the base disposal directly, as the derived parts are already destroyed and their
    // overrides can no longer run.
    XControlAccess::Dispose(*this);
    // Comes after the disposal so that the destroy messages still reach the control. Later
    // messages find null and are answered with 0.
    m_p->pTarget->store(nullptr);
}

bool XControl::OnOwnerThread() const noexcept { return std::this_thread::get_id() == m_p->owner; }

bool XControl::InvokeRequired() const noexcept { return !OnOwnerThread(); }

bool XControl::IsHandleCreated() const noexcept { return m_p->hWnd.load() != nullptr; }

bool XControl::IsDisposed() const noexcept { return m_p->bDisposed.load(); }

// Ignored on other threads, and without effect once the control is disposed or being disposed.
void XControl::Dispose() {
    if (OnOwnerThread())
        XControlAccess::Begin(*this);
}

// An override has to call this one, which destroys the window and marks the control disposed.
void XControl::Dispose(bool) { XControlAccess::Dispose(*this); }

// Returns the existing window or makes one, first making the parent's if needed. The result is
// null on another thread, during or after disposal, or when a window cannot be made.
HWND XControl::GetHandle() {
    Impl& p = *m_p;
    if (!OnOwnerThread() || p.bDisposed || p.bDisposing)
        return nullptr;
    if (const HWND h = p.hWnd.load(); h != nullptr)
        return h;
    HWND hParent = nullptr;
    if (!IsTopLevel()) {
        // A child without a parent gets its window inside the parking window, from which SetParent
        // can move it later.
        hParent = p.pParent != nullptr ? p.pParent->GetHandle() : Platform::GetParkingWindow();
        if (hParent == nullptr)
            return nullptr;
        if (const HWND h = p.hWnd.load(); h != nullptr)
            return h;  // the parent's window made its children's
    }
    Platform::tagXWindowCreate create;
    create.hParent = hParent;
    create.x = p.location.X;
    create.y = p.location.Y;
    create.nWidth = WindowSide(p.size.Width);
    create.nHeight = WindowSide(p.size.Height);
    const std::string title = WindowTitle();
    // Points into the local title, which therefore has to live until CreateWindow returns.
    create.pszTitle = title.empty() ? nullptr : title.c_str();
    create.bVisible = p.bVisible;
    // The window procedure holds a share of the target cell instead of the control's address, so a
    // late message can find out that the control has gone.
    std::shared_ptr<std::atomic<XControl*>> pTarget = p.pTarget;
    const HWND h = Platform::CreateWindow(create, [pTarget](MSG& msg) -> LRESULT {
        XControl* pSelf = pTarget->load();
        return pSelf != nullptr ? XControlAccess::Procedure(*pSelf, msg) : 0;
    });
    if (h == nullptr) {
        LogFailure(__LINE__, "Veltrane::NQOV::NXTacchart::XControl::GetHandle", "the window could not be made");
        return nullptr;
    }
    p.hWnd = h;
    // Children placed before the window existed get theirs now. The loop walks a copy because the
    // handlers run by window creation may change the list.
    for (XControl* child : std::vector<XControl*>(p.children))
        child->GetHandle();
    return h;
}

std::string XControl::Name() const { return OnOwnerThread() ? m_p->name : std::string(); }

void XControl::SetName(const std::string& name) {
    if (OnOwnerThread())
        m_p->name = name;
}

NXTacchart::Size XControl::Size() const { return OnOwnerThread() ? m_p->size : NXTacchart::Size{}; }

// Negative sides become 0. The stored size keeps a 0 while the window gets 1: SetSize(0, 50) ends
// with 0 x 50 stored and a window of 1 x 50.
void XControl::SetSize(NXTacchart::Size size) {
    if (!OnOwnerThread() || size == m_p->size)
        return;
    size.Width = std::max(size.Width, 0);
    size.Height = std::max(size.Height, 0);
    if (const HWND h = m_p->hWnd.load(); h != nullptr)
        Platform::SetClientSize(h, WindowSide(size.Width), WindowSide(size.Height));
    XControlAccess::RaiseResizeIfChanged(*this, size);
}

Point XControl::Location() const { return OnOwnerThread() ? m_p->location : Point{}; }

void XControl::SetLocation(Point location) {
    if (!OnOwnerThread())
        return;
    m_p->location = location;
    if (const HWND h = m_p->hWnd.load(); h != nullptr)
        Platform::MoveWindow(h, location.X, location.Y, WindowSide(m_p->size.Width), WindowSide(m_p->size.Height));
}

Color XControl::BackColor() const { return OnOwnerThread() ? m_p->back : Color{}; }

void XControl::SetBackColor(Color color) {
    if (!OnOwnerThread())
        return;
    m_p->back = color;
    Invalidate();
}

Color XControl::ForeColor() const { return OnOwnerThread() ? m_p->fore : Color{}; }

void XControl::SetForeColor(Color color) {
    if (!OnOwnerThread())
        return;
    m_p->fore = color;
    Invalidate();
}

NXTacchart::Font XControl::Font() const { return OnOwnerThread() ? m_p->font : Font::DefaultFont(); }

void XControl::SetFont(const NXTacchart::Font& font) {
    if (!OnOwnerThread())
        return;
    m_p->font = font;
    Invalidate();
}

// A child of a hidden parent reports false, though its own flag stays set and counts again once
// the parent is shown.
bool XControl::Visible() const {
    if (!OnOwnerThread())
        return false;
    return m_p->bVisible && (m_p->pParent == nullptr || m_p->pParent->Visible());
}

void XControl::SetVisible(bool visible) {
    if (!OnOwnerThread())
        return;
    // Without a window the flag is simply kept, and GetHandle passes it on at creation.
    m_p->bVisible = visible;
    if (const HWND h = m_p->hWnd.load(); h != nullptr)
        Platform::ShowWindow(h, visible);
}

// Does not make a window: a control without one, or with a hidden ancestor, returns false.
bool XControl::Focus() {
    const HWND h = OnOwnerThread() ? m_p->hWnd.load() : nullptr;
    return h != nullptr && Visible() && Platform::SetFocus(h);
}

bool XControl::Focused() const {
    const HWND h = OnOwnerThread() ? m_p->hWnd.load() : nullptr;
    return h != nullptr && Platform::GetFocus() == h;
}

// Without a window, or if the conversion fails, the point comes back unchanged; on another thread
// the result is (0, 0).
Point XControl::PointToScreen(Point pt) const {
    if (!OnOwnerThread())
        return Point{};
    int32_t x = pt.X;
    int32_t y = pt.Y;
    const HWND h = m_p->hWnd.load();
    if (h == nullptr || !Platform::ClientToScreen(h, x, y))
        return pt;
    return Point{x, y};
}

// Moves the control between parents, or out of one when given null. Top-level and disposed
// controls are refused, as is a disposed parent; naming the current parent again succeeds without
// any change.
bool XControl::SetParent(XControl* parent) {
    Impl& p = *m_p;
    if (!OnOwnerThread() || p.bDisposed || IsTopLevel() || (parent != nullptr && parent->IsDisposed()))
        return false;
    // Climbs from the new parent to the root; meeting this control would close a loop. If A holds
    // B, placing A in B finds A as B's parent and is refused.
    for (const XControl* a = parent; a != nullptr; a = a->m_p->pParent)
        if (a == this)
            return false;
    if (parent == p.pParent)
        return true;
    XControlAccess::Detach(*this);
    p.pParent = parent;
    if (parent != nullptr)
        parent->m_p->children.push_back(this);
    // An existing window is moved, not remade, and goes to the parking window when there is no new
    // parent.
    if (const HWND h = p.hWnd.load(); h != nullptr) {
        const HWND hNew = parent != nullptr ? parent->GetHandle() : Platform::GetParkingWindow();
        if (hNew != nullptr)
            Platform::SetParent(h, hNew);
    } else if (parent != nullptr && parent->IsHandleCreated()) {
        GetHandle();  // a control placed in a made window gets its own
    }
    return true;
}

XControl* XControl::Parent() const { return OnOwnerThread() ? m_p->pParent : nullptr; }

std::vector<XControl*> XControl::Controls() const { return OnOwnerThread() ? m_p->children : std::vector<XControl*>{}; }

void XControl::Invalidate() {
    if (const HWND h = m_p->hWnd.load(); h != nullptr)
        Platform::InvalidateWindow(h, true);
}

// Queues a call for the owner's message loop and can be used from other threads. It returns false
// for an empty function or a control without a window. True means queued, not yet run: disposal
// may still drop the call.
bool XControl::BeginInvoke(std::function<void()> fn) {
    Impl& p = *m_p;
    const HWND h = p.hWnd.load();
    if (!fn || h == nullptr || p.bDisposed)
        return false;
    {
        // Queued before the message is posted, so the message cannot arrive ahead of its call.
        std::lock_guard lock(p.invokeMutex);
        p.invokes.push_back(std::move(fn));
    }
    if (Platform::PostMessage(h, kInvokeMessage, 0, 0))
        return true;
    std::lock_guard lock(p.invokeMutex);
    if (!p.invokes.empty())
        p.invokes.pop_back();
    return false;
}

void XControl::SetDrawsWithOpenGL(bool bOpenGL) {
    if (OnOwnerThread())
        m_p->bOpenGL = bOpenGL;
}

bool XControl::DrawsWithOpenGL() const noexcept { return m_p->bOpenGL; }

// Turns window messages into stored state and events. An override should pass on what it does not
// handle, or size, location, mouse state and the disposal on WM_NCDESTROY are missed.
void XControl::WndProc(Message& m) {
    namespace W = ::Veltrane::QOV;
    Impl& p = *m_p;
    const HWND h = m.HWnd;
    switch (static_cast<W::UINT>(m.Msg)) {
    case W::WM_ERASEBKGND:
        if (!p.bOpenGL) {
            int32_t w = 0, hgt = 0;
            if (Platform::GetClientSize(h, w, hgt)) {
                XWindowDC dc(h);
                if (dc.Get() != nullptr)
                    Fill(dc.Get(), p.back, Rectangle{0, 0, w, hgt});
            }
        }
        // Reports the background as erased even when OpenGL draws the control and nothing was
        // filled.
        m.Result = 1;
        break;
    case W::WM_PAINT:
        // Without a Paint handler no context is fetched. Handlers always get the whole client area
        // as the rectangle, and the Graphics is valid just for the event, as its context is
        // released at the end of the block.
        if (!Paint.Empty()) {
            int32_t w = 0, hgt = 0;
            if (Platform::GetClientSize(h, w, hgt)) {
                XWindowDC dc(h);
                if (dc.Get() != nullptr) {
                    NXTacchart::Graphics g(dc.Get(), NXTacchart::Size{w, hgt});
                    PaintEventArgs e(g, Rectangle{0, 0, w, hgt});
                    Paint.Raise(*this, e);
                }
            }
        }
        break;
    case W::WM_SIZE: {
        // Width is in the low word and height in the high one: 0x012C0190 means 400 x 300.
        const auto l = static_cast<uint64_t>(m.LParam);
        NXTacchart::Size size{W::LOWORD(l), W::HIWORD(l)};
        // A window is never smaller than 1 x 1: an empty size set stays.
        if ((p.size.Width == 0 && size.Width == 1) || (p.size.Height == 0 && size.Height == 1))
            size = NXTacchart::Size{p.size.Width == 0 ? 0 : size.Width, p.size.Height == 0 ? 0 : size.Height};
        // With 0 x 50 stored and 1 x 50 reported, the size has been turned back into 0 x 50, so no
        // Resize is raised.
        XControlAccess::RaiseResizeIfChanged(*this, size);
        break;
    }
    case W::WM_MOVE:
        // These macros read signed halves, as a window left of or above the origin has negative
        // coordinates.
        p.location = Point{W::GET_X_LPARAM(m.LParam), W::GET_Y_LPARAM(m.LParam)};
        break;
    case W::WM_MOUSEMOVE:
        if (!p.bMouseInside) {
            // Set before the event, so a further move handled inside a handler does not raise
            // MouseEnter twice.
            p.bMouseInside = true;
            MouseEnter.Raise(*this, EventArgs{});
        }
        break;
    case W::WM_MOUSELEAVE:
        if (p.bMouseInside) {
            p.bMouseInside = false;
            MouseLeave.Raise(*this, EventArgs{});
        }
        break;
    // The last message a window receives, so the handle is given up here whoever destroyed it.
    case W::WM_NCDESTROY: XControlAccess::HandleGone(*this); break;
    default: break;
    }
}

// --- XForm ------------------------------------------------------------------

XForm::XForm() {
    // A form starts hidden, unlike other controls; Show turns it visible. No window exists yet, so
    // both calls just store their values.
    SetSize(kFormDefaultSize);
    SetVisible(false);
}

XForm::~XForm() {
    // On any thread: the window goes while this is still a form.
    XControlAccess::Dispose(*this);
    std::erase(OpenFormList(), this);
}

std::string XForm::Text() const { return OnOwnerThread() ? m_text : std::string(); }

void XForm::SetText(const std::string& text) {
    if (!OnOwnerThread())
        return;
    m_text = text;
    // Without a window the text is just stored, and GetHandle picks it up through WindowTitle.
    if (IsHandleCreated())
        Platform::SetWindowTitle(GetHandle(), m_text.c_str());
}

std::string XForm::WindowTitle() const { return m_text; }

void XForm::Show() {
    if (!OnOwnerThread() || IsDisposed())
        return;
    // Visibility comes first, so a window made by the next line is created already visible, while
    // an existing one is shown here.
    SetVisible(true);
    GetHandle();
}

// The window stays, so the form remains among the open forms and Run keeps looping.
void XForm::Hide() { SetVisible(false); }

// Sends WM_CLOSE and waits for it to be handled, so on return the form is either disposed or its
// close was cancelled. A form without a window is disposed directly, without FormClosing or
// FormClosed.
void XForm::Close() {
    if (!OnOwnerThread() || IsDisposed())
        return;
    if (const HWND h = IsHandleCreated() ? GetHandle() : nullptr; h != nullptr)
        Platform::SendMessage(h, ::Veltrane::QOV::WM_CLOSE, 0, 0);
    else
        Dispose();
}

void XForm::WndProc(Message& m) {
    if (m.Msg == static_cast<int32_t>(::Veltrane::QOV::WM_CLOSE)) {
        FormClosingEventArgs closing;
        FormClosing.Raise(*this, closing);
        // Cancelling returns with the window and the form untouched.
        if (closing.Cancel)
            return;
        // Raised before the disposal, while handlers can still use the form's window.
        FormClosed.Raise(*this, EventArgs{});
        Dispose();
        return;
    }
    XControl::WndProc(m);
}

void XForm::OnHandleCreated() {
    std::vector<XForm*>& forms = OpenFormList();
    // Keeps a form from being listed twice.
    if (std::find(forms.begin(), forms.end(), this) == forms.end())
        forms.push_back(this);
}

void XForm::OnHandleDestroyed() { std::erase(OpenFormList(), this); }

}  // namespace Veltrane::NQOV::NXTacchart
