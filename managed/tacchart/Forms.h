#pragma once
// The forms types of the map's host API: what a host and the map panel use of
// Windows Forms and System.Drawing (messages, keys, mouse arguments, colours,
// bitmaps, message filters, the application's loop, controls and forms),
// spelled as Windows Forms spells them, with the .NET values, over our own
// window layer (X11 windows with Win32-numbered messages).
//
// Threads. A control belongs to the thread that constructed it (its UI
// thread); the application's UI thread is the thread of the first control
// made. Every member runs on the owning thread; called from another thread it
// is refused: it does nothing and returns the type's default (null, false,
// zero, an empty value), except where a member says "any thread". What any
// thread may do: XControl::BeginInvoke (marshals a call onto the UI thread),
// InvokeRequired, IsHandleCreated, IsDisposed, Invalidate, adding and removing
// event handlers, Application::RemoveMessageFilter, Application::ModifierKeys.
// Events are raised on the UI thread, from the window's messages. A render
// thread touches no control: it draws into the window by its handle (a GL
// context of platform/PlatformGL.h), which stays valid while the control is
// moved between parents, until the control is disposed.
//
// Ownership. The host owns every control and form (by value or unique_ptr);
// a parent lists its children without owning them. Disposing a control
// destroys its window and disposes its children, leaving the objects alive
// (their getters keep answering, their window handle is null); destroying a
// control object disposes it and takes it out of its parent. A window that
// goes by other means (another X client destroys it, a window manager closes a
// form) disposes its control the same way, so no record of it is left.

#include "managed/foundation/XEventList.h"
#include "platform/PlatformDefs.h"
#include "platform/WinMessages.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Veltrane::QOV::Platform {
struct tagGdiDC;
}  // namespace Veltrane::QOV::Platform

namespace Veltrane::NQOV::NXTacchart {

using HWND = ::Veltrane::QOV::HWND;

/// A window message (System.Windows.Forms.Message). WParam, LParam and Result
/// are pointer-sized (IntPtr).
struct QOV_API Message {
    HWND HWnd = nullptr;
    int32_t Msg = 0;
    intptr_t WParam = 0;
    intptr_t LParam = 0;
    intptr_t Result = 0;  ///< what the window procedure returns

    static Message Create(HWND hWnd, int32_t msg, intptr_t wparam, intptr_t lparam) noexcept {
        return Message{hWnd, msg, wparam, lparam, 0};
    }
};

/// Key codes and modifiers (System.Windows.Forms.Keys), a flags type.
enum class Keys : int32_t {
    None = 0,
    LButton = 1, RButton = 2, Cancel = 3, MButton = 4, XButton1 = 5, XButton2 = 6,
    Back = 8, Tab = 9, LineFeed = 10, Clear = 12, Return = 13, Enter = 13,
    ShiftKey = 16, ControlKey = 17, Menu = 18, Pause = 19, Capital = 20, CapsLock = 20,
    KanaMode = 21, JunjaMode = 23, FinalMode = 24, HanjaMode = 25, KanjiMode = 25,
    Escape = 27, IMEConvert = 28, IMENonconvert = 29, IMEAccept = 30, IMEModeChange = 31,
    Space = 32, Prior = 33, PageUp = 33, Next = 34, PageDown = 34, End = 35, Home = 36,
    Left = 37, Up = 38, Right = 39, Down = 40, Select = 41, Print = 42, Execute = 43,
    Snapshot = 44, PrintScreen = 44, Insert = 45, Delete = 46, Help = 47,
    D0 = 48, D1, D2, D3, D4, D5, D6, D7, D8, D9,
    A = 65, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
    LWin = 91, RWin = 92, Apps = 93, Sleep = 95,
    NumPad0 = 96, NumPad1, NumPad2, NumPad3, NumPad4, NumPad5, NumPad6, NumPad7, NumPad8, NumPad9,
    Multiply = 106, Add = 107, Separator = 108, Subtract = 109, Decimal = 110, Divide = 111,
    F1 = 112, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
    F13, F14, F15, F16, F17, F18, F19, F20, F21, F22, F23, F24,
    NumLock = 144, Scroll = 145,
    LShiftKey = 160, RShiftKey = 161, LControlKey = 162, RControlKey = 163, LMenu = 164, RMenu = 165,
    OemSemicolon = 186, Oemplus = 187, Oemcomma = 188, OemMinus = 189, OemPeriod = 190,
    OemQuestion = 191, Oemtilde = 192, OemOpenBrackets = 219, OemPipe = 220, OemCloseBrackets = 221,
    OemQuotes = 222, Oem8 = 223, OemBackslash = 226, ProcessKey = 229,
    KeyCode = 0x0000FFFF,   ///< mask of the key code
    Shift = 0x00010000,
    Control = 0x00020000,
    Alt = 0x00040000,
    Modifiers = static_cast<int32_t>(0xFFFF0000u),  ///< mask of the modifiers
};

constexpr Keys operator|(Keys a, Keys b) noexcept {
    return static_cast<Keys>(static_cast<int32_t>(a) | static_cast<int32_t>(b));
}
constexpr Keys operator&(Keys a, Keys b) noexcept {
    return static_cast<Keys>(static_cast<int32_t>(a) & static_cast<int32_t>(b));
}
constexpr Keys operator~(Keys a) noexcept { return static_cast<Keys>(~static_cast<int32_t>(a)); }
constexpr Keys& operator|=(Keys& a, Keys b) noexcept { return a = a | b; }
constexpr Keys& operator&=(Keys& a, Keys b) noexcept { return a = a & b; }

/// True when `code` is one of the key codes (0..254) the .NET Keys names.
QOV_API bool IsDefinedKeyCode(int32_t code) noexcept;

/// Arguments of a key event (System.Windows.Forms.KeyEventArgs).
class QOV_API KeyEventArgs {
public:
    explicit KeyEventArgs(Keys keyData) noexcept : m_keyData(keyData) {}
    /// The key code and the modifiers, as given.
    [[nodiscard]] Keys KeyData() const noexcept { return m_keyData; }
    /// The key code; Keys::None when the code is not one .NET names.
    [[nodiscard]] Keys KeyCode() const noexcept;
    /// The key code as a number (KeyData's low 16 bits).
    [[nodiscard]] int32_t KeyValue() const noexcept { return static_cast<int32_t>(m_keyData) & 0xFFFF; }
    [[nodiscard]] Keys Modifiers() const noexcept { return m_keyData & Keys::Modifiers; }
    [[nodiscard]] bool Shift() const noexcept { return (m_keyData & Keys::Shift) == Keys::Shift; }
    [[nodiscard]] bool Control() const noexcept { return (m_keyData & Keys::Control) == Keys::Control; }
    [[nodiscard]] bool Alt() const noexcept { return (m_keyData & Keys::Alt) == Keys::Alt; }
    /// Set by a handler that dealt with the key.
    bool Handled = false;

private:
    Keys m_keyData;
};

/// Mouse buttons (System.Windows.Forms.MouseButtons), a flags type.
enum class MouseButtons : int32_t {
    None = 0,
    Left = 0x100000,
    Right = 0x200000,
    Middle = 0x400000,
    XButton1 = 0x800000,
    XButton2 = 0x1000000,
};

/// A point in pixels (System.Drawing.Point).
struct Point {
    int32_t X = 0;
    int32_t Y = 0;
    bool operator==(const Point&) const = default;
};

/// A size in pixels (System.Drawing.Size).
struct Size {
    int32_t Width = 0;
    int32_t Height = 0;
    bool operator==(const Size&) const = default;
};

/// A rectangle in pixels (System.Drawing.Rectangle); Right and Bottom lie outside it.
struct Rectangle {
    int32_t X = 0;
    int32_t Y = 0;
    int32_t Width = 0;
    int32_t Height = 0;
    [[nodiscard]] int32_t Right() const noexcept { return X + Width; }
    [[nodiscard]] int32_t Bottom() const noexcept { return Y + Height; }
    bool operator==(const Rectangle&) const = default;
};

/// Arguments of a mouse event (System.Windows.Forms.MouseEventArgs).
class QOV_API MouseEventArgs {
public:
    MouseEventArgs(MouseButtons button, int32_t clicks, int32_t x, int32_t y, int32_t delta) noexcept
        : m_button(button), m_clicks(clicks), m_x(x), m_y(y), m_delta(delta) {}
    [[nodiscard]] MouseButtons Button() const noexcept { return m_button; }
    [[nodiscard]] int32_t Clicks() const noexcept { return m_clicks; }
    [[nodiscard]] int32_t X() const noexcept { return m_x; }
    [[nodiscard]] int32_t Y() const noexcept { return m_y; }
    /// Signed wheel turn, 120 a notch (positive away from the user).
    [[nodiscard]] int32_t Delta() const noexcept { return m_delta; }
    [[nodiscard]] NXTacchart::Point Location() const noexcept { return {m_x, m_y}; }

private:
    MouseButtons m_button;
    int32_t m_clicks;
    int32_t m_x;
    int32_t m_y;
    int32_t m_delta;
};

/// An ARGB colour (System.Drawing.Color). Two colours are equal when their
/// components are, whatever their names (.NET also compares names).
class QOV_API Color {
public:
    /// Color.Empty: all components 0, IsEmpty true.
    constexpr Color() noexcept = default;

    /// From a 32-bit ARGB value (alpha in the top byte); any value.
    static constexpr Color FromArgb(int32_t argb) noexcept { return Color(static_cast<uint32_t>(argb)); }
    /// From components; each must lie in 0..255, else std::invalid_argument
    /// (.NET's ArgumentException), naming the component.
    static Color FromArgb(int32_t alpha, int32_t red, int32_t green, int32_t blue);
    /// Opaque, from red, green and blue in 0..255 (else std::invalid_argument).
    static Color FromArgb(int32_t red, int32_t green, int32_t blue);
    /// The colour with another alpha in 0..255 (else std::invalid_argument).
    static Color FromArgb(int32_t alpha, Color baseColor);

    [[nodiscard]] constexpr uint8_t A() const noexcept { return static_cast<uint8_t>(m_argb >> 24); }
    [[nodiscard]] constexpr uint8_t R() const noexcept { return static_cast<uint8_t>(m_argb >> 16); }
    [[nodiscard]] constexpr uint8_t G() const noexcept { return static_cast<uint8_t>(m_argb >> 8); }
    [[nodiscard]] constexpr uint8_t B() const noexcept { return static_cast<uint8_t>(m_argb); }
    [[nodiscard]] constexpr int32_t ToArgb() const noexcept { return static_cast<int32_t>(m_argb); }
    [[nodiscard]] constexpr bool IsEmpty() const noexcept { return m_bEmpty; }
    constexpr bool operator==(const Color& o) const noexcept { return m_argb == o.m_argb && m_bEmpty == o.m_bEmpty; }

    static const Color Empty;
    static const Color Transparent;  ///< 0x00FFFFFF
    static const Color Black;
    static const Color White;
    static const Color LightGray;    ///< 0xFFD3D3D3
    static const Color Gray;         ///< 0xFF808080
    static const Color DarkGray;     ///< 0xFFA9A9A9
    static const Color Red;
    static const Color Green;        ///< 0xFF008000
    static const Color Lime;         ///< 0xFF00FF00
    static const Color Blue;
    static const Color Yellow;

private:
    constexpr explicit Color(uint32_t argb) noexcept : m_argb(argb), m_bEmpty(false) {}
    uint32_t m_argb = 0;
    bool m_bEmpty = true;
};

inline constexpr Color Color::Empty{};
inline constexpr Color Color::Transparent = Color::FromArgb(0x00FFFFFF);
inline constexpr Color Color::Black = Color::FromArgb(static_cast<int32_t>(0xFF000000u));
inline constexpr Color Color::White = Color::FromArgb(static_cast<int32_t>(0xFFFFFFFFu));
inline constexpr Color Color::LightGray = Color::FromArgb(static_cast<int32_t>(0xFFD3D3D3u));
inline constexpr Color Color::Gray = Color::FromArgb(static_cast<int32_t>(0xFF808080u));
inline constexpr Color Color::DarkGray = Color::FromArgb(static_cast<int32_t>(0xFFA9A9A9u));
inline constexpr Color Color::Red = Color::FromArgb(static_cast<int32_t>(0xFFFF0000u));
inline constexpr Color Color::Green = Color::FromArgb(static_cast<int32_t>(0xFF008000u));
inline constexpr Color Color::Lime = Color::FromArgb(static_cast<int32_t>(0xFF00FF00u));
inline constexpr Color Color::Blue = Color::FromArgb(static_cast<int32_t>(0xFF0000FFu));
inline constexpr Color Color::Yellow = Color::FromArgb(static_cast<int32_t>(0xFFFFFF00u));

/// The system colours the controls use (the Windows defaults).
struct SystemColors {
    static constexpr Color Control = Color::FromArgb(static_cast<int32_t>(0xFFF0F0F0u));
    static constexpr Color ControlText = Color::FromArgb(static_cast<int32_t>(0xFF000000u));
};

/// A font: a family and a size in points (System.Drawing.Font). The family
/// is matched through fontconfig when text is drawn.
class QOV_API Font {
public:
    /// A size that is not positive or not finite becomes the default's.
    Font(std::string familyName, float emSizePoints);
    /// The controls' default font: "Liberation Sans" (standing for Microsoft
    /// Sans Serif, whose metrics it shares with Arial), 8.25 points.
    static Font DefaultFont();
    [[nodiscard]] const std::string& Name() const noexcept { return m_name; }
    /// Size in points.
    [[nodiscard]] float Size() const noexcept { return m_points; }
    /// Em size in pixels at the display's resolution (96 dpi without one), rounded.
    [[nodiscard]] int32_t EmPixels() const;
    /// Height of a line of its text in pixels (ascent plus descent of the matched face).
    [[nodiscard]] int32_t Height() const;
    bool operator==(const Font& o) const noexcept { return m_name == o.m_name && m_points == o.m_points; }

private:
    std::string m_name;
    float m_points;
};

/// Drawing on a window's pixels during a Paint event (a window device context).
class QOV_API Graphics {
public:
    Graphics(const Graphics&) = delete;
    Graphics& operator=(const Graphics&) = delete;
    /// Fills the rectangle (client pixels) with the colour's red, green and blue.
    void FillRectangle(Color color, const Rectangle& rect);
    /// Draws one line of text at the rectangle's top-left in the font and
    /// colour, clipped to the rectangle; the text is in the ANSI code page.
    void DrawString(const std::string& text, const Font& font, Color color, const Rectangle& rect);
    /// Fills the whole client area.
    void Clear(Color color);

private:
    friend class XControl;
    Graphics(::Veltrane::QOV::Platform::tagGdiDC* hdc, NXTacchart::Size size) noexcept : m_hdc(hdc), m_size(size) {}
    ::Veltrane::QOV::Platform::tagGdiDC* m_hdc;
    NXTacchart::Size m_size;
};

/// An event without arguments (System.EventArgs).
struct EventArgs {};

/// Arguments of a Paint event.
class QOV_API PaintEventArgs {
public:
    PaintEventArgs(NXTacchart::Graphics& graphics, Rectangle clip) noexcept : m_graphics(graphics), m_clip(clip) {}
    [[nodiscard]] NXTacchart::Graphics& Graphics() const noexcept { return m_graphics; }
    /// The area to paint: the whole client area.
    [[nodiscard]] Rectangle ClipRectangle() const noexcept { return m_clip; }

private:
    NXTacchart::Graphics& m_graphics;
    Rectangle m_clip;
};

/// A bitmap of 32-bit pixels (System.Drawing.Bitmap): BGRA bytes, rows
/// top-down, Width * 4 bytes a row. A new bitmap is transparent black.
class QOV_API Bitmap {
public:
    /// Width and height in pixels, 1..32767; else std::invalid_argument (as .NET throws).
    Bitmap(int32_t width, int32_t height);
    [[nodiscard]] int32_t Width() const noexcept { return m_width; }
    [[nodiscard]] int32_t Height() const noexcept { return m_height; }
    [[nodiscard]] int32_t Stride() const noexcept { return m_width * 4; }
    [[nodiscard]] uint8_t* Bits() noexcept { return m_bgra.data(); }
    [[nodiscard]] const uint8_t* Bits() const noexcept { return m_bgra.data(); }
    /// A pixel; std::out_of_range outside the bitmap (.NET's ArgumentOutOfRangeException).
    [[nodiscard]] Color GetPixel(int32_t x, int32_t y) const;
    void SetPixel(int32_t x, int32_t y, Color color);
    /// Writes the bitmap as an 8-bit RGBA PNG file (libpng); false, with a
    /// log line, when the file cannot be written.
    [[nodiscard]] bool SavePng(const std::string& path) const;

private:
    int32_t m_width;
    int32_t m_height;
    std::vector<uint8_t> m_bgra;
};

/// A filter of the application's message loop (System.Windows.Forms.IMessageFilter).
class IMessageFilter {
public:
    virtual ~IMessageFilter() = default;
    /// Sees a posted or input message (and WM_PAINT) before it is dispatched;
    /// true consumes it. Runs on the thread that added the filter.
    virtual bool PreFilterMessage(Message& m) = 0;
};

class XControl;
class XForm;

/// The application's message loop and its state (System.Windows.Forms.Application).
class QOV_API Application {
public:
    Application() = delete;

    /// Adds a filter to the calling thread's message loop (DoEvents, Run, and
    /// any loop of the platform's PumpMessages on that thread). A message sees
    /// the filters in the order added as they were when it was taken: one added
    /// meanwhile starts with the next message, one removed meanwhile is skipped.
    /// Filters never see what is sent to a window (SendMessage). Null is
    /// ignored; the same filter added twice runs twice. Any thread (for its own loop).
    static void AddMessageFilter(IMessageFilter* filter);
    /// Removes the filter (its first addition) from whichever thread's loop
    /// holds it. Once it returns, the filter is not running on another thread
    /// and never runs again, so it may be deleted; called inside the filter
    /// itself, that run goes on. Any thread.
    static void RemoveMessageFilter(IMessageFilter* filter);
    /// True while the calling thread dispatches a message that went through
    /// its loop's filters (a window procedure then knows a filter has seen it);
    /// false inside SendMessage. Any thread (about itself).
    [[nodiscard]] static bool IsFilteredDispatch() noexcept;

    /// Dispatches every message waiting now. UI thread.
    static void DoEvents();
    /// Shows the form and dispatches messages until it is closed (or disposed).
    /// False, doing nothing, on another thread or for a disposed form. UI thread.
    static bool Run(XForm& form);
    /// The forms whose window exists and which are neither closed nor disposed,
    /// in the order their windows were made. UI thread.
    [[nodiscard]] static std::vector<XForm*> OpenForms();
    /// Closes the open forms one at a time, always the first of OpenForms,
    /// until none is left; a form that stays open (its FormClosing cancelled)
    /// ends this. True when none is left. UI thread.
    static bool CloseOpenForms();
    /// Shift, Control and Alt as of the input message most recently taken from
    /// the queue, its own effect included (Control.ModifierKeys). Any thread.
    [[nodiscard]] static Keys ModifierKeys() noexcept;
    /// True on the application's UI thread (the thread of the first control made;
    /// before any, every thread). Any thread.
    [[nodiscard]] static bool IsUiThread() noexcept;
};

/// A control: an X11 child window (System.Windows.Forms.Control). Its window
/// is made on the first GetHandle (the window of its parent first; a control
/// without a parent is made in a hidden parking window); until then the
/// properties are only stored. Every message of the window passes through
/// the virtual WndProc, whose base performs the default handling.
class QOV_API XControl {
public:
    XControl();
    /// Disposes the control (see Dispose). A subclass that overrides WndProc
    /// or Dispose(bool) calls Dispose() in its own destructor, so that its
    /// disposal runs and the window's last messages still reach its WndProc.
    virtual ~XControl();
    XControl(const XControl&) = delete;
    XControl& operator=(const XControl&) = delete;

    /// The window handle, making the window (and its parent's) on the first
    /// read. Null after Dispose, when the window cannot be made, and on another thread.
    HWND GetHandle();
    /// True while the window exists. Any thread.
    [[nodiscard]] bool IsHandleCreated() const noexcept;
    /// Runs Dispose(true) once: the first call disposes, later ones do
    /// nothing. What a closed form does to its controls, and what a window
    /// destroyed by others does to its control.
    void Dispose();
    /// Any thread.
    [[nodiscard]] bool IsDisposed() const noexcept;

    [[nodiscard]] std::string Name() const;
    void SetName(const std::string& name);
    /// Client size in pixels (default 200 x 100); a window is at least 1 x 1.
    /// A change raises Resize at once (also when the window system reports one).
    [[nodiscard]] NXTacchart::Size Size() const;
    void SetSize(NXTacchart::Size size);
    [[nodiscard]] int32_t Width() const { return Size().Width; }
    [[nodiscard]] int32_t Height() const { return Size().Height; }
    /// Position in the parent's client area (a form: on the screen), pixels.
    [[nodiscard]] Point Location() const;
    void SetLocation(Point location);
    /// Colours (defaults SystemColors::Control and SystemColors::ControlText);
    /// a change repaints the window.
    [[nodiscard]] Color BackColor() const;
    void SetBackColor(Color color);
    [[nodiscard]] Color ForeColor() const;
    void SetForeColor(Color color);
    /// The control's font (default Font::DefaultFont()).
    [[nodiscard]] NXTacchart::Font Font() const;
    void SetFont(const NXTacchart::Font& font);
    /// True when the control and its ancestors are visible (default true; a
    /// form is hidden until shown).
    [[nodiscard]] bool Visible() const;
    void SetVisible(bool visible);

    /// Asks for the keyboard focus (Win32 SetFocus): WM_KILLFOCUS and
    /// WM_SETFOCUS, naming each other, follow from the pump. False without a
    /// visible window. A click does not move the focus.
    bool Focus();
    /// True while the window has the focus (as the pump last saw it).
    [[nodiscard]] bool Focused() const;
    /// A client point on the screen; the point itself without a window.
    [[nodiscard]] Point PointToScreen(Point p) const;

    /// Places the control in another (null: takes it out, parking its window);
    /// its window, when it exists, is reparented, keeping what draws into it.
    /// False for a disposed parent or control, the control itself, one of its
    /// descendants, or a form.
    bool SetParent(XControl* parent);
    [[nodiscard]] XControl* Parent() const;
    /// The children in the order they were placed.
    [[nodiscard]] std::vector<XControl*> Controls() const;

    /// Repaints the window (erase, then paint). Any thread.
    void Invalidate();
    /// Queues `fn` to run on the control's UI thread while it pumps; false
    /// (not queued) without a window or after Dispose. A call still queued at
    /// Dispose is dropped. Any thread.
    bool BeginInvoke(std::function<void()> fn);
    /// True on a thread other than the control's UI thread. Any thread.
    [[nodiscard]] bool InvokeRequired() const noexcept;
    /// Application::ModifierKeys. Any thread.
    [[nodiscard]] static Keys ModifierKeys() noexcept { return Application::ModifierKeys(); }

    /// Raised on the first WM_MOUSEMOVE after the window was made or the pointer left it.
    XEventList<void(XControl&, const EventArgs&)> MouseEnter;
    /// Raised on WM_MOUSELEAVE (after the release when the pointer left during a drag).
    XEventList<void(XControl&, const EventArgs&)> MouseLeave;
    /// Raised on WM_PAINT with a Graphics on the window's pixels.
    XEventList<void(XControl&, PaintEventArgs&)> Paint;
    /// Raised when the size changes.
    XEventList<void(XControl&, const EventArgs&)> Resize;

protected:
    /// The disposal. This base destroys the window (its children's first,
    /// each child through its own Dispose(bool)), takes the control out of
    /// its parent and drops queued BeginInvoke calls; events are no longer
    /// raised and the object stays usable as a value holder. An override does
    /// its own work and then calls XControl::Dispose(disposing); a subclass
    /// that overrides it adds `using XControl::Dispose;` to keep Dispose()
    /// visible. `disposing` is true on every path here (there is no finalizer).
    /// Runs on the UI thread.
    virtual void Dispose(bool disposing);
    /// Every message of the window passes here before the default handling,
    /// which this base performs: WM_ERASEBKGND fills the client area with
    /// BackColor, except for a control that draws with OpenGL (see
    /// SetDrawsWithOpenGL), whose pixels are its renderer's; WM_PAINT raises
    /// Paint when handlers are attached (on any control; without handlers
    /// the window's pixels are not touched); WM_SIZE and WM_MOVE update Size and Location;
    /// WM_MOUSEMOVE and WM_MOUSELEAVE raise MouseEnter and MouseLeave; a
    /// window destroyed by others disposes the control. An override calls
    /// XControl::WndProc(m) for the default. Runs on the UI thread.
    virtual void WndProc(Message& m);
    /// Declares that a renderer draws the window's pixels (an OpenGL view):
    /// the default erase and paint then leave them alone.
    void SetDrawsWithOpenGL(bool bOpenGL);
    [[nodiscard]] bool DrawsWithOpenGL() const noexcept;
    /// Top-level (a form) rather than a child window.
    [[nodiscard]] virtual bool IsTopLevel() const noexcept { return false; }
    /// Caption of a top-level window.
    [[nodiscard]] virtual std::string WindowTitle() const { return std::string(); }
    /// Called after the window was made (on WM_CREATE, before its size message).
    virtual void OnHandleCreated() {}
    /// Called when the window is gone, before the control is disposed.
    virtual void OnHandleDestroyed() {}
    /// True on the thread that owns the control.
    [[nodiscard]] bool OnOwnerThread() const noexcept;

private:
    struct Impl;
    friend struct XControlAccess;
    std::unique_ptr<Impl> m_p;
};

/// Arguments of FormClosing: a handler sets Cancel to keep the form open.
struct FormClosingEventArgs {
    bool Cancel = false;
};

/// A form: a top-level XControl (System.Windows.Forms.Form), hidden until
/// shown; default size 300 x 300. Closing it (Close, or a window manager's
/// close button) raises FormClosing, then, unless cancelled, FormClosed, and
/// disposes it with its controls. A form whose window another client destroys
/// is disposed with its controls, without the events.
class QOV_API XForm : public XControl {
public:
    XForm();
    ~XForm() override;

    /// The caption.
    [[nodiscard]] std::string Text() const;
    void SetText(const std::string& text);
    /// Makes the window when needed and shows it.
    void Show();
    void Hide();
    /// Closes the form as its close button would; without a window it is only disposed.
    void Close();

    XEventList<void(XForm&, FormClosingEventArgs&)> FormClosing;
    XEventList<void(XForm&, const EventArgs&)> FormClosed;

protected:
    /// Adds WM_CLOSE (the close sequence) to the control's handling.
    void WndProc(Message& m) override;
    [[nodiscard]] bool IsTopLevel() const noexcept override { return true; }
    [[nodiscard]] std::string WindowTitle() const override;
    void OnHandleCreated() override;
    void OnHandleDestroyed() override;

private:
    std::string m_text;
};

}  // namespace Veltrane::NQOV::NXTacchart
