/*
 * Lets window procedures written against Win32 numbers run on another window system by fixing the
 * vocabulary both sides share. A tagMSG carries a message number and two 64-bit parameters. The
 * packing functions join two 16-bit halves into a parameter and the extracting ones take them
 * apart, so sender and receiver must agree on which half holds what. The constants below give
 * meaning to the message field, to those halves and to virtual-key codes. There is no state: the
 * functions are pure, and the constants are inline, so including this from many translation units
 * yields one definition of each.
 */
#pragma once
// Window-message numbers, key and button codes with their documented Win32
// values, and the message record our event pump hands to window procedures.
// Only numbers are defined here: no Windows header is involved.

#include <cstdint>

namespace Veltrane::QOV {

/// Opaque window handle. Its value is the native window id (an X window id
/// here); null is "no window". Convert with Platform::NativeWindowId and
/// Platform::WindowFromNativeId (platform/PlatformWindow.h).
struct XHWND__;
using HWND = XHWND__*;

using UINT = uint32_t;
using WPARAM = uint64_t;  ///< pointer-sized unsigned, as on 64-bit Windows
using LPARAM = int64_t;   ///< pointer-sized signed
using LRESULT = int64_t;

/// A screen position in pixels, origin at the top left of the screen.
struct tagXScreenPoint {
    // Signed, so a point left of or above the origin can be held in full 32-bit range.
    int32_t x = 0;
    int32_t y = 0;
};

/// One window message, as a window procedure receives it.
struct tagMSG {
    // A null handle here means the message belongs to no window, so check it before converting it
    // to a native id.
    HWND hwnd = nullptr;   ///< the window the message is for
    // Decides how the two parameters are read: the same lParam bits are a point in a mouse message
    // but a repeat count, scan code and flags in a key message.
    UINT message = 0;      ///< WM_ number
    // Unsigned, so a 32-bit value packed by MAKEWPARAM leaves bits 32 to 63 zero.
    WPARAM wParam = 0;
    // Wide enough for a pointer as well as for two packed words; the extracting functions go
    // through uint64_t before masking.
    LPARAM lParam = 0;
    // Thirty-two bits of milliseconds wrap after about 49.7 days, so take intervals by unsigned
    // subtraction: 5 - 0xFFFFFFFB gives 10 ms across the wrap.
    uint32_t time = 0;     ///< milliseconds, the window system's clock (0 when not from an input event)
    // Holds full 32-bit coordinates, unlike the 16-bit halves that a mouse message packs into
    // lParam.
    tagXScreenPoint pt;    ///< pointer position in screen coordinates at the time of the event
};
using MSG = tagMSG;

// --- Packing helpers (the Win32 macros as functions) -----------------------

/// Bits 0..15 of a parameter.
constexpr uint16_t LOWORD(uint64_t v) noexcept { return static_cast<uint16_t>(v & 0xFFFFu); }
/// Bits 16..31 of a parameter.
constexpr uint16_t HIWORD(uint64_t v) noexcept { return static_cast<uint16_t>((v >> 16) & 0xFFFFu); }
/// Bits 0..7 and 8..15 of a word.
constexpr uint8_t LOBYTE(uint64_t v) noexcept { return static_cast<uint8_t>(v & 0xFFu); }
// Bits above 15 are masked away, so a whole parameter may be passed: HIBYTE(0x12345678) is 0x56.
constexpr uint8_t HIBYTE(uint64_t v) noexcept { return static_cast<uint8_t>((v >> 8) & 0xFFu); }
/// A 32-bit value from a low and a high word.
constexpr uint32_t MAKELONG(uint16_t lo, uint16_t hi) noexcept {
    // The high word is widened to uint32_t before the shift; left as a uint16_t it would promote
    // to signed int, and 0x8000 or more would be shifted into the sign bit. MAKELONG(0x0005,
    // 0xFFFE) gives 0xFFFE0005.
    return static_cast<uint32_t>(lo) | (static_cast<uint32_t>(hi) << 16);
}
/// Parameters built from two words are zero-extended 32-bit values, as on 64-bit Windows.
constexpr WPARAM MAKEWPARAM(uint16_t lo, uint16_t hi) noexcept { return MAKELONG(lo, hi); }
// The 32-bit unsigned value is widened without sign extension: two words of 0xFFFF give
// 4294967295, not -1. Split a packed lParam into words before testing for negative values.
constexpr LPARAM MAKELPARAM(uint16_t lo, uint16_t hi) noexcept { return static_cast<LPARAM>(MAKELONG(lo, hi)); }
// Zero-extended in the same way, so a result packed from two words cannot be negative.
constexpr LRESULT MAKELRESULT(uint16_t lo, uint16_t hi) noexcept { return static_cast<LRESULT>(MAKELONG(lo, hi)); }

/// x and y of a mouse message: the two words of lParam read as signed 16-bit values.
constexpr int GET_X_LPARAM(LPARAM l) noexcept { return static_cast<int16_t>(LOWORD(static_cast<uint64_t>(l))); }
// The int16_t cast brings back the sign that packing dropped, which matters for points above the
// origin: a high word of 0xFFF6 reads as -10, while plain HIWORD would give 65526.
constexpr int GET_Y_LPARAM(LPARAM l) noexcept { return static_cast<int16_t>(HIWORD(static_cast<uint64_t>(l))); }
/// lParam of a mouse message for the point (x, y); each coordinate keeps its low 16 bits.
constexpr LPARAM MAKEPOINTLPARAM(int32_t x, int32_t y) noexcept {
    // The casts reduce each coordinate modulo 65536, so -5 travels as 0xFFFB and GET_X_LPARAM
    // returns -5. Values outside -32768..32767 do not survive the trip: 40000 comes back as
    // -25536.
    return MAKELPARAM(static_cast<uint16_t>(x), static_cast<uint16_t>(y));
}
/// The wheel delta (multiples of WHEEL_DELTA, positive away from the user) of WM_MOUSEWHEEL.
constexpr int16_t GET_WHEEL_DELTA_WPARAM(WPARAM w) noexcept { return static_cast<int16_t>(HIWORD(w)); }
/// The MK_ flags in the low word of a wheel or X-button message.
constexpr uint16_t GET_KEYSTATE_WPARAM(WPARAM w) noexcept { return LOWORD(w); }
/// XBUTTON1 or XBUTTON2 in the high word of a WM_XBUTTON message.
constexpr uint16_t GET_XBUTTON_WPARAM(WPARAM w) noexcept { return HIWORD(w); }

// --- Window messages --------------------------------------------------------

inline constexpr UINT WM_NULL = 0x0000;
// These values are a contract with code that switches on Win32 numbers, so an entry may be added
// but an existing one must keep its number.
inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_MOVE = 0x0003;
// 0x0004 has no name here, and there are more gaps further down, so message numbers cannot index a
// dense table.
inline constexpr UINT WM_SIZE = 0x0005;
inline constexpr UINT WM_ACTIVATE = 0x0006;
inline constexpr UINT WM_SETFOCUS = 0x0007;
inline constexpr UINT WM_KILLFOCUS = 0x0008;
inline constexpr UINT WM_ENABLE = 0x000A;
inline constexpr UINT WM_SETREDRAW = 0x000B;
inline constexpr UINT WM_SETTEXT = 0x000C;
inline constexpr UINT WM_GETTEXT = 0x000D;
inline constexpr UINT WM_GETTEXTLENGTH = 0x000E;
inline constexpr UINT WM_PAINT = 0x000F;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_QUERYENDSESSION = 0x0011;
// By Win32 convention this ends the message loop instead of being dispatched to a window
// procedure.
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_QUERYOPEN = 0x0013;
inline constexpr UINT WM_ERASEBKGND = 0x0014;
inline constexpr UINT WM_SYSCOLORCHANGE = 0x0015;
inline constexpr UINT WM_ENDSESSION = 0x0016;
inline constexpr UINT WM_SHOWWINDOW = 0x0018;
inline constexpr UINT WM_WININICHANGE = 0x001A;
// Same number as WM_WININICHANGE, so a switch can hold a case for one of the two names; using both
// is a duplicate label and does not compile.
inline constexpr UINT WM_SETTINGCHANGE = 0x001A;
inline constexpr UINT WM_DEVMODECHANGE = 0x001B;
inline constexpr UINT WM_ACTIVATEAPP = 0x001C;
inline constexpr UINT WM_FONTCHANGE = 0x001D;
inline constexpr UINT WM_TIMECHANGE = 0x001E;
inline constexpr UINT WM_CANCELMODE = 0x001F;
inline constexpr UINT WM_SETCURSOR = 0x0020;
inline constexpr UINT WM_MOUSEACTIVATE = 0x0021;
inline constexpr UINT WM_CHILDACTIVATE = 0x0022;
inline constexpr UINT WM_QUEUESYNC = 0x0023;
inline constexpr UINT WM_GETMINMAXINFO = 0x0024;
inline constexpr UINT WM_PAINTICON = 0x0026;
inline constexpr UINT WM_ICONERASEBKGND = 0x0027;
inline constexpr UINT WM_NEXTDLGCTL = 0x0028;
inline constexpr UINT WM_SPOOLERSTATUS = 0x002A;
inline constexpr UINT WM_DRAWITEM = 0x002B;
inline constexpr UINT WM_MEASUREITEM = 0x002C;
inline constexpr UINT WM_DELETEITEM = 0x002D;
inline constexpr UINT WM_VKEYTOITEM = 0x002E;
inline constexpr UINT WM_CHARTOITEM = 0x002F;
inline constexpr UINT WM_SETFONT = 0x0030;
inline constexpr UINT WM_GETFONT = 0x0031;
inline constexpr UINT WM_SETHOTKEY = 0x0032;
inline constexpr UINT WM_GETHOTKEY = 0x0033;
inline constexpr UINT WM_QUERYDRAGICON = 0x0037;
inline constexpr UINT WM_COMPAREITEM = 0x0039;
inline constexpr UINT WM_GETOBJECT = 0x003D;
inline constexpr UINT WM_COMPACTING = 0x0041;
inline constexpr UINT WM_COMMNOTIFY = 0x0044;
inline constexpr UINT WM_WINDOWPOSCHANGING = 0x0046;
inline constexpr UINT WM_WINDOWPOSCHANGED = 0x0047;
inline constexpr UINT WM_POWER = 0x0048;
inline constexpr UINT WM_COPYDATA = 0x004A;
inline constexpr UINT WM_CANCELJOURNAL = 0x004B;
inline constexpr UINT WM_NOTIFY = 0x004E;
inline constexpr UINT WM_INPUTLANGCHANGEREQUEST = 0x0050;
inline constexpr UINT WM_INPUTLANGCHANGE = 0x0051;
inline constexpr UINT WM_TCARD = 0x0052;
inline constexpr UINT WM_HELP = 0x0053;
inline constexpr UINT WM_USERCHANGED = 0x0054;
inline constexpr UINT WM_NOTIFYFORMAT = 0x0055;
inline constexpr UINT WM_CONTEXTMENU = 0x007B;
inline constexpr UINT WM_STYLECHANGING = 0x007C;
inline constexpr UINT WM_STYLECHANGED = 0x007D;
inline constexpr UINT WM_DISPLAYCHANGE = 0x007E;
inline constexpr UINT WM_GETICON = 0x007F;
inline constexpr UINT WM_SETICON = 0x0080;
inline constexpr UINT WM_NCCREATE = 0x0081;
// In Win32 this follows WM_DESTROY as the window's last message, which makes it the place to
// release per-window data that earlier handlers still need.
inline constexpr UINT WM_NCDESTROY = 0x0082;
inline constexpr UINT WM_NCCALCSIZE = 0x0083;
inline constexpr UINT WM_NCHITTEST = 0x0084;
inline constexpr UINT WM_NCPAINT = 0x0085;
inline constexpr UINT WM_NCACTIVATE = 0x0086;
inline constexpr UINT WM_GETDLGCODE = 0x0087;
inline constexpr UINT WM_SYNCPAINT = 0x0088;
// Each non-client mouse number from here to WM_NCXBUTTONDBLCLK is its client counterpart minus
// 0x160: WM_MOUSEMOVE 0x0200 - 0x160 = 0x00A0.
inline constexpr UINT WM_NCMOUSEMOVE = 0x00A0;
inline constexpr UINT WM_NCLBUTTONDOWN = 0x00A1;
inline constexpr UINT WM_NCLBUTTONUP = 0x00A2;
inline constexpr UINT WM_NCLBUTTONDBLCLK = 0x00A3;
inline constexpr UINT WM_NCRBUTTONDOWN = 0x00A4;
inline constexpr UINT WM_NCRBUTTONUP = 0x00A5;
inline constexpr UINT WM_NCRBUTTONDBLCLK = 0x00A6;
inline constexpr UINT WM_NCMBUTTONDOWN = 0x00A7;
inline constexpr UINT WM_NCMBUTTONUP = 0x00A8;
inline constexpr UINT WM_NCMBUTTONDBLCLK = 0x00A9;
// 0x00AA, which would pair with WM_MOUSEWHEEL at 0x020A, is left out, so the X-button numbers keep
// the 0x160 distance.
inline constexpr UINT WM_NCXBUTTONDOWN = 0x00AB;
inline constexpr UINT WM_NCXBUTTONUP = 0x00AC;
inline constexpr UINT WM_NCXBUTTONDBLCLK = 0x00AD;
inline constexpr UINT WM_INPUT = 0x00FF;
// Lower bound of the keyboard range for filters, not a message of its own; a received 0x0100 is
// WM_KEYDOWN.
inline constexpr UINT WM_KEYFIRST = 0x0100;
inline constexpr UINT WM_KEYDOWN = 0x0100;
inline constexpr UINT WM_KEYUP = 0x0101;
inline constexpr UINT WM_CHAR = 0x0102;
inline constexpr UINT WM_DEADCHAR = 0x0103;
// The four system key messages sit 4 above their plain counterparts: WM_KEYDOWN 0x0100 + 4 =
// 0x0104, and WM_DEADCHAR 0x0103 + 4 = 0x0107.
inline constexpr UINT WM_SYSKEYDOWN = 0x0104;
inline constexpr UINT WM_SYSKEYUP = 0x0105;
inline constexpr UINT WM_SYSCHAR = 0x0106;
inline constexpr UINT WM_SYSDEADCHAR = 0x0107;
inline constexpr UINT WM_UNICHAR = 0x0109;
// Inclusive upper bound, equal to WM_UNICHAR. The IME composition messages start at 0x010D and so
// fall outside a WM_KEYFIRST..WM_KEYLAST filter.
inline constexpr UINT WM_KEYLAST = 0x0109;
inline constexpr UINT WM_IME_STARTCOMPOSITION = 0x010D;
inline constexpr UINT WM_IME_ENDCOMPOSITION = 0x010E;
inline constexpr UINT WM_IME_COMPOSITION = 0x010F;
// Another range bound that shares its value with a real message, here WM_IME_COMPOSITION.
inline constexpr UINT WM_IME_KEYLAST = 0x010F;
inline constexpr UINT WM_INITDIALOG = 0x0110;
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr UINT WM_SYSCOMMAND = 0x0112;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_HSCROLL = 0x0114;
inline constexpr UINT WM_VSCROLL = 0x0115;
inline constexpr UINT WM_INITMENU = 0x0116;
inline constexpr UINT WM_INITMENUPOPUP = 0x0117;
inline constexpr UINT WM_MENUSELECT = 0x011F;
inline constexpr UINT WM_MENUCHAR = 0x0120;
inline constexpr UINT WM_ENTERIDLE = 0x0121;
inline constexpr UINT WM_MENURBUTTONUP = 0x0122;
inline constexpr UINT WM_MENUDRAG = 0x0123;
inline constexpr UINT WM_MENUGETOBJECT = 0x0124;
inline constexpr UINT WM_UNINITMENUPOPUP = 0x0125;
inline constexpr UINT WM_MENUCOMMAND = 0x0126;
inline constexpr UINT WM_CHANGEUISTATE = 0x0127;
inline constexpr UINT WM_UPDATEUISTATE = 0x0128;
inline constexpr UINT WM_QUERYUISTATE = 0x0129;
// The numbers from here to WM_CTLCOLORSTATIC are consecutive, so one range test covers all the
// control colour messages.
inline constexpr UINT WM_CTLCOLORMSGBOX = 0x0132;
inline constexpr UINT WM_CTLCOLOREDIT = 0x0133;
inline constexpr UINT WM_CTLCOLORLISTBOX = 0x0134;
inline constexpr UINT WM_CTLCOLORBTN = 0x0135;
inline constexpr UINT WM_CTLCOLORDLG = 0x0136;
inline constexpr UINT WM_CTLCOLORSCROLLBAR = 0x0137;
inline constexpr UINT WM_CTLCOLORSTATIC = 0x0138;
// Lower bound of the mouse range; a received 0x0200 is WM_MOUSEMOVE.
inline constexpr UINT WM_MOUSEFIRST = 0x0200;
inline constexpr UINT WM_MOUSEMOVE = 0x0200;
// Left, right and middle buttons take three numbers each, in the order down, up, double click.
// With left = 0, right = 1 and middle = 2, the middle button's release is 0x0201 + 3 * 2 + 1 =
// 0x0208.
inline constexpr UINT WM_LBUTTONDOWN = 0x0201;
inline constexpr UINT WM_LBUTTONUP = 0x0202;
inline constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
inline constexpr UINT WM_RBUTTONDOWN = 0x0204;
inline constexpr UINT WM_RBUTTONUP = 0x0205;
inline constexpr UINT WM_RBUTTONDBLCLK = 0x0206;
inline constexpr UINT WM_MBUTTONDOWN = 0x0207;
inline constexpr UINT WM_MBUTTONUP = 0x0208;
inline constexpr UINT WM_MBUTTONDBLCLK = 0x0209;
// Breaks the button runs of three, and its wParam is split: signed delta in the high word, MK_
// flags in the low one. Two notches towards the user are -240, stored as 0xFF10, so read them with
// GET_WHEEL_DELTA_WPARAM rather than HIWORD.
inline constexpr UINT WM_MOUSEWHEEL = 0x020A;
// One number serves both extra buttons; GET_XBUTTON_WPARAM tells which of them it was.
inline constexpr UINT WM_XBUTTONDOWN = 0x020B;
inline constexpr UINT WM_XBUTTONUP = 0x020C;
inline constexpr UINT WM_XBUTTONDBLCLK = 0x020D;
// Stops one short of WM_MOUSEHWHEEL (0x020E), so a WM_MOUSEFIRST..WM_MOUSELAST filter misses the
// horizontal wheel, which needs a test of its own.
inline constexpr UINT WM_MOUSELAST = 0x020D;
inline constexpr UINT WM_MOUSEHWHEEL = 0x020E;
inline constexpr UINT WM_PARENTNOTIFY = 0x0210;
inline constexpr UINT WM_ENTERMENULOOP = 0x0211;
inline constexpr UINT WM_EXITMENULOOP = 0x0212;
inline constexpr UINT WM_NEXTMENU = 0x0213;
inline constexpr UINT WM_SIZING = 0x0214;
inline constexpr UINT WM_CAPTURECHANGED = 0x0215;
inline constexpr UINT WM_MOVING = 0x0216;
inline constexpr UINT WM_POWERBROADCAST = 0x0218;
inline constexpr UINT WM_DEVICECHANGE = 0x0219;
inline constexpr UINT WM_MDICREATE = 0x0220;
inline constexpr UINT WM_MDIDESTROY = 0x0221;
inline constexpr UINT WM_MDIACTIVATE = 0x0222;
inline constexpr UINT WM_MDIRESTORE = 0x0223;
inline constexpr UINT WM_MDINEXT = 0x0224;
inline constexpr UINT WM_MDIMAXIMIZE = 0x0225;
inline constexpr UINT WM_MDITILE = 0x0226;
inline constexpr UINT WM_MDICASCADE = 0x0227;
inline constexpr UINT WM_MDIICONARRANGE = 0x0228;
inline constexpr UINT WM_MDIGETACTIVE = 0x0229;
inline constexpr UINT WM_MDISETMENU = 0x0230;
inline constexpr UINT WM_ENTERSIZEMOVE = 0x0231;
inline constexpr UINT WM_EXITSIZEMOVE = 0x0232;
inline constexpr UINT WM_DROPFILES = 0x0233;
inline constexpr UINT WM_MDIREFRESHMENU = 0x0234;
inline constexpr UINT WM_IME_SETCONTEXT = 0x0281;
inline constexpr UINT WM_IME_NOTIFY = 0x0282;
inline constexpr UINT WM_IME_CONTROL = 0x0283;
inline constexpr UINT WM_IME_COMPOSITIONFULL = 0x0284;
inline constexpr UINT WM_IME_SELECT = 0x0285;
inline constexpr UINT WM_IME_CHAR = 0x0286;
inline constexpr UINT WM_IME_REQUEST = 0x0288;
inline constexpr UINT WM_IME_KEYDOWN = 0x0290;
inline constexpr UINT WM_IME_KEYUP = 0x0291;
inline constexpr UINT WM_NCMOUSEHOVER = 0x02A0;
inline constexpr UINT WM_MOUSEHOVER = 0x02A1;
inline constexpr UINT WM_NCMOUSELEAVE = 0x02A2;
inline constexpr UINT WM_MOUSELEAVE = 0x02A3;
inline constexpr UINT WM_WTSSESSION_CHANGE = 0x02B1;
// With WM_TABLET_LAST this brackets a reserved block, both ends included: 0x02C0..0x02DF is 32
// numbers.
inline constexpr UINT WM_TABLET_FIRST = 0x02C0;
inline constexpr UINT WM_TABLET_LAST = 0x02DF;
inline constexpr UINT WM_CUT = 0x0300;
inline constexpr UINT WM_COPY = 0x0301;
inline constexpr UINT WM_PASTE = 0x0302;
inline constexpr UINT WM_CLEAR = 0x0303;
inline constexpr UINT WM_UNDO = 0x0304;
inline constexpr UINT WM_RENDERFORMAT = 0x0305;
inline constexpr UINT WM_RENDERALLFORMATS = 0x0306;
inline constexpr UINT WM_DESTROYCLIPBOARD = 0x0307;
inline constexpr UINT WM_DRAWCLIPBOARD = 0x0308;
inline constexpr UINT WM_PAINTCLIPBOARD = 0x0309;
inline constexpr UINT WM_VSCROLLCLIPBOARD = 0x030A;
inline constexpr UINT WM_SIZECLIPBOARD = 0x030B;
inline constexpr UINT WM_ASKCBFORMATNAME = 0x030C;
inline constexpr UINT WM_CHANGECBCHAIN = 0x030D;
inline constexpr UINT WM_HSCROLLCLIPBOARD = 0x030E;
inline constexpr UINT WM_QUERYNEWPALETTE = 0x030F;
inline constexpr UINT WM_PALETTEISCHANGING = 0x0310;
inline constexpr UINT WM_PALETTECHANGED = 0x0311;
inline constexpr UINT WM_HOTKEY = 0x0312;
inline constexpr UINT WM_PRINT = 0x0317;
inline constexpr UINT WM_PRINTCLIENT = 0x0318;
inline constexpr UINT WM_APPCOMMAND = 0x0319;
inline constexpr UINT WM_THEMECHANGED = 0x031A;
// The three blocks from here to WM_PENWINLAST adjoin without gaps and include both ends:
// 0x0358..0x035F, 0x0360..0x037F and 0x0380..0x038F.
inline constexpr UINT WM_HANDHELDFIRST = 0x0358;
inline constexpr UINT WM_HANDHELDLAST = 0x035F;
inline constexpr UINT WM_AFXFIRST = 0x0360;
inline constexpr UINT WM_AFXLAST = 0x037F;
inline constexpr UINT WM_PENWINFIRST = 0x0380;
inline constexpr UINT WM_PENWINLAST = 0x038F;
// Base for messages private to a window class, numbered WM_USER + n; n up to 0x7BFF stays below
// WM_APP.
inline constexpr UINT WM_USER = 0x0400;
// Base for messages private to the application; by Win32 convention they end at 0xBFFF, since
// registered message numbers start at 0xC000.
inline constexpr UINT WM_APP = 0x8000;

// --- Message parameters -----------------------------------------------------

/// Key-state flags of mouse messages (wParam, or its low word for the wheel).
inline constexpr uint32_t MK_LBUTTON = 0x0001;
// Each flag is a separate bit, so test with & and not ==: the left button held together with Shift
// arrives as 0x0005.
inline constexpr uint32_t MK_RBUTTON = 0x0002;
inline constexpr uint32_t MK_SHIFT = 0x0004;
inline constexpr uint32_t MK_CONTROL = 0x0008;
inline constexpr uint32_t MK_MBUTTON = 0x0010;
// A held-state bit for the low word, not to be confused with XBUTTON1 (0x0001) for the high word;
// put in the low word, XBUTTON1 would read as MK_LBUTTON.
inline constexpr uint32_t MK_XBUTTON1 = 0x0020;
inline constexpr uint32_t MK_XBUTTON2 = 0x0040;

/// One notch of the wheel.
inline constexpr int WHEEL_DELTA = 120;

/// High word of WM_XBUTTON* wParam.
inline constexpr uint16_t XBUTTON1 = 0x0001;
// A press of the second extra button with just that button held is MAKEWPARAM(MK_XBUTTON2,
// XBUTTON2), which is 0x00020040.
inline constexpr uint16_t XBUTTON2 = 0x0002;

/// wParam of WM_SIZE.
inline constexpr uint32_t SIZE_RESTORED = 0;
// These are exclusive values rather than bits: SIZE_MAXSHOW (3) is not minimized plus maximized,
// so compare with ==.
inline constexpr uint32_t SIZE_MINIMIZED = 1;
inline constexpr uint32_t SIZE_MAXIMIZED = 2;
inline constexpr uint32_t SIZE_MAXSHOW = 3;
inline constexpr uint32_t SIZE_MAXHIDE = 4;

/// Results of WM_MOUSEACTIVATE.
inline constexpr int MA_ACTIVATE = 1;
// The even results discard the mouse click that caused the activation and the odd ones let it
// through. Zero is none of the four, so returning 0 gives no valid answer.
inline constexpr int MA_ACTIVATEANDEAT = 2;
inline constexpr int MA_NOACTIVATE = 3;
inline constexpr int MA_NOACTIVATEANDEAT = 4;

/// Low word of WM_ACTIVATE wParam.
inline constexpr uint32_t WA_INACTIVE = 0;
// Both nonzero values mean the window became active; take LOWORD first, because Win32 keeps the
// minimized state in the high word.
inline constexpr uint32_t WA_ACTIVE = 1;
inline constexpr uint32_t WA_CLICKACTIVE = 2;

/// Flags in the high word of a key message's lParam (bits 24, 29, 30, 31 of lParam);
/// bits 16..23 hold the scan code and bits 0..15 the repeat count.
inline constexpr uint16_t KF_EXTENDED = 0x0100;
// A flag's bit in the high word plus 16 is its bit in lParam, so this one is bit 27 and
// KF_MENUMODE is bit 28.
inline constexpr uint16_t KF_DLGMODE = 0x0800;
inline constexpr uint16_t KF_MENUMODE = 0x1000;
inline constexpr uint16_t KF_ALTDOWN = 0x2000;
// Tells that the key was already down before the message, which separates an auto-repeated
// WM_KEYDOWN from the first press.
inline constexpr uint16_t KF_REPEAT = 0x4000;
// A Win32 key release sets this and KF_REPEAT: with scan code 0x1E and count 1, MAKELPARAM(1,
// 0xC01E) gives 0xC01E0001. That is positive as a 64-bit number, so test the flag through HIWORD
// and not by the sign of lParam.
inline constexpr uint16_t KF_UP = 0x8000;

// --- Virtual-key codes ------------------------------------------------------
// Digits and letters are their ASCII codes: '0'..'9' (0x30..0x39), 'A'..'Z' (0x41..0x5A).

inline constexpr uint32_t VK_LBUTTON = 0x01;
inline constexpr uint32_t VK_RBUTTON = 0x02;
// Sits between the right and middle buttons, so 0x01..0x06 is not purely a range of mouse buttons.
inline constexpr uint32_t VK_CANCEL = 0x03;
inline constexpr uint32_t VK_MBUTTON = 0x04;
inline constexpr uint32_t VK_XBUTTON1 = 0x05;
inline constexpr uint32_t VK_XBUTTON2 = 0x06;
inline constexpr uint32_t VK_BACK = 0x08;
inline constexpr uint32_t VK_TAB = 0x09;
inline constexpr uint32_t VK_CLEAR = 0x0C;
inline constexpr uint32_t VK_RETURN = 0x0D;
// This, VK_CONTROL and VK_MENU name the modifier without its side; the codes from VK_LSHIFT on
// tell left from right.
inline constexpr uint32_t VK_SHIFT = 0x10;
inline constexpr uint32_t VK_CONTROL = 0x11;
// The Alt key.
inline constexpr uint32_t VK_MENU = 0x12;
inline constexpr uint32_t VK_PAUSE = 0x13;
inline constexpr uint32_t VK_CAPITAL = 0x14;
inline constexpr uint32_t VK_KANA = 0x15;
// Shares 0x15 with VK_KANA, as VK_KANJI shares 0x19 with VK_HANJA; the keyboard language decides
// which is meant, and a switch can list one name of each pair.
inline constexpr uint32_t VK_HANGUL = 0x15;
inline constexpr uint32_t VK_JUNJA = 0x17;
inline constexpr uint32_t VK_FINAL = 0x18;
inline constexpr uint32_t VK_HANJA = 0x19;
inline constexpr uint32_t VK_KANJI = 0x19;
inline constexpr uint32_t VK_ESCAPE = 0x1B;
inline constexpr uint32_t VK_CONVERT = 0x1C;
inline constexpr uint32_t VK_NONCONVERT = 0x1D;
inline constexpr uint32_t VK_ACCEPT = 0x1E;
inline constexpr uint32_t VK_MODECHANGE = 0x1F;
inline constexpr uint32_t VK_SPACE = 0x20;
inline constexpr uint32_t VK_PRIOR = 0x21;
inline constexpr uint32_t VK_NEXT = 0x22;
inline constexpr uint32_t VK_END = 0x23;
inline constexpr uint32_t VK_HOME = 0x24;
// The arrows run clockwise from left to down in consecutive codes.
inline constexpr uint32_t VK_LEFT = 0x25;
inline constexpr uint32_t VK_UP = 0x26;
inline constexpr uint32_t VK_RIGHT = 0x27;
inline constexpr uint32_t VK_DOWN = 0x28;
inline constexpr uint32_t VK_SELECT = 0x29;
inline constexpr uint32_t VK_PRINT = 0x2A;
inline constexpr uint32_t VK_EXECUTE = 0x2B;
inline constexpr uint32_t VK_SNAPSHOT = 0x2C;
inline constexpr uint32_t VK_INSERT = 0x2D;
inline constexpr uint32_t VK_DELETE = 0x2E;
inline constexpr uint32_t VK_HELP = 0x2F;
inline constexpr uint32_t VK_LWIN = 0x5B;
inline constexpr uint32_t VK_RWIN = 0x5C;
inline constexpr uint32_t VK_APPS = 0x5D;
inline constexpr uint32_t VK_SLEEP = 0x5F;
// Keypad digits are their ASCII digits plus 0x30: VK_NUMPAD7 0x67 - 0x30 = 0x37, which is '7'.
inline constexpr uint32_t VK_NUMPAD0 = 0x60;
inline constexpr uint32_t VK_NUMPAD1 = 0x61;
inline constexpr uint32_t VK_NUMPAD2 = 0x62;
inline constexpr uint32_t VK_NUMPAD3 = 0x63;
inline constexpr uint32_t VK_NUMPAD4 = 0x64;
inline constexpr uint32_t VK_NUMPAD5 = 0x65;
inline constexpr uint32_t VK_NUMPAD6 = 0x66;
inline constexpr uint32_t VK_NUMPAD7 = 0x67;
inline constexpr uint32_t VK_NUMPAD8 = 0x68;
inline constexpr uint32_t VK_NUMPAD9 = 0x69;
inline constexpr uint32_t VK_MULTIPLY = 0x6A;
inline constexpr uint32_t VK_ADD = 0x6B;
inline constexpr uint32_t VK_SEPARATOR = 0x6C;
inline constexpr uint32_t VK_SUBTRACT = 0x6D;
inline constexpr uint32_t VK_DECIMAL = 0x6E;
inline constexpr uint32_t VK_DIVIDE = 0x6F;
// Function keys are consecutive up to VK_F24, so key n is VK_F1 + n - 1: 0x70 + 23 = 0x87 for F24.
inline constexpr uint32_t VK_F1 = 0x70;
inline constexpr uint32_t VK_F2 = 0x71;
inline constexpr uint32_t VK_F3 = 0x72;
inline constexpr uint32_t VK_F4 = 0x73;
inline constexpr uint32_t VK_F5 = 0x74;
inline constexpr uint32_t VK_F6 = 0x75;
inline constexpr uint32_t VK_F7 = 0x76;
inline constexpr uint32_t VK_F8 = 0x77;
inline constexpr uint32_t VK_F9 = 0x78;
inline constexpr uint32_t VK_F10 = 0x79;
inline constexpr uint32_t VK_F11 = 0x7A;
inline constexpr uint32_t VK_F12 = 0x7B;
inline constexpr uint32_t VK_F13 = 0x7C;
inline constexpr uint32_t VK_F14 = 0x7D;
inline constexpr uint32_t VK_F15 = 0x7E;
inline constexpr uint32_t VK_F16 = 0x7F;
inline constexpr uint32_t VK_F17 = 0x80;
inline constexpr uint32_t VK_F18 = 0x81;
inline constexpr uint32_t VK_F19 = 0x82;
inline constexpr uint32_t VK_F20 = 0x83;
inline constexpr uint32_t VK_F21 = 0x84;
inline constexpr uint32_t VK_F22 = 0x85;
inline constexpr uint32_t VK_F23 = 0x86;
inline constexpr uint32_t VK_F24 = 0x87;
inline constexpr uint32_t VK_NUMLOCK = 0x90;
inline constexpr uint32_t VK_SCROLL = 0x91;
// Left codes are even and right codes odd. The sideless code is VK_SHIFT + (code - VK_LSHIFT) / 2:
// VK_RCONTROL gives 0x10 + 3 / 2 = 0x11, which is VK_CONTROL.
inline constexpr uint32_t VK_LSHIFT = 0xA0;
inline constexpr uint32_t VK_RSHIFT = 0xA1;
inline constexpr uint32_t VK_LCONTROL = 0xA2;
inline constexpr uint32_t VK_RCONTROL = 0xA3;
inline constexpr uint32_t VK_LMENU = 0xA4;
inline constexpr uint32_t VK_RMENU = 0xA5;
inline constexpr uint32_t VK_BROWSER_BACK = 0xA6;
inline constexpr uint32_t VK_BROWSER_FORWARD = 0xA7;
inline constexpr uint32_t VK_BROWSER_REFRESH = 0xA8;
inline constexpr uint32_t VK_BROWSER_STOP = 0xA9;
inline constexpr uint32_t VK_BROWSER_SEARCH = 0xAA;
inline constexpr uint32_t VK_BROWSER_FAVORITES = 0xAB;
inline constexpr uint32_t VK_BROWSER_HOME = 0xAC;
inline constexpr uint32_t VK_VOLUME_MUTE = 0xAD;
inline constexpr uint32_t VK_VOLUME_DOWN = 0xAE;
inline constexpr uint32_t VK_VOLUME_UP = 0xAF;
inline constexpr uint32_t VK_MEDIA_NEXT_TRACK = 0xB0;
inline constexpr uint32_t VK_MEDIA_PREV_TRACK = 0xB1;
inline constexpr uint32_t VK_MEDIA_STOP = 0xB2;
inline constexpr uint32_t VK_MEDIA_PLAY_PAUSE = 0xB3;
inline constexpr uint32_t VK_LAUNCH_MAIL = 0xB4;
inline constexpr uint32_t VK_LAUNCH_MEDIA_SELECT = 0xB5;
inline constexpr uint32_t VK_LAUNCH_APP1 = 0xB6;
inline constexpr uint32_t VK_LAUNCH_APP2 = 0xB7;
inline constexpr uint32_t VK_OEM_1 = 0xBA;       ///< ";:" on a US keyboard
// This and the comma, minus and period codes follow their character on every layout, while the
// characters of the numbered OEM codes depend on the layout.
inline constexpr uint32_t VK_OEM_PLUS = 0xBB;    ///< "=+"
inline constexpr uint32_t VK_OEM_COMMA = 0xBC;
inline constexpr uint32_t VK_OEM_MINUS = 0xBD;
inline constexpr uint32_t VK_OEM_PERIOD = 0xBE;
inline constexpr uint32_t VK_OEM_2 = 0xBF;       ///< "/?"
inline constexpr uint32_t VK_OEM_3 = 0xC0;       ///< "`~"
inline constexpr uint32_t VK_OEM_4 = 0xDB;       ///< "[{"
inline constexpr uint32_t VK_OEM_5 = 0xDC;       ///< "\|"
inline constexpr uint32_t VK_OEM_6 = 0xDD;       ///< "]}"
inline constexpr uint32_t VK_OEM_7 = 0xDE;       ///< "'\""
inline constexpr uint32_t VK_OEM_8 = 0xDF;
inline constexpr uint32_t VK_OEM_102 = 0xE2;     ///< the extra "<>" key of 102-key keyboards
// Stands in for the real key when an input method has taken the keystroke, so it names no physical
// key.
inline constexpr uint32_t VK_PROCESSKEY = 0xE5;
inline constexpr uint32_t VK_PACKET = 0xE7;
inline constexpr uint32_t VK_ATTN = 0xF6;
inline constexpr uint32_t VK_CRSEL = 0xF7;
inline constexpr uint32_t VK_EXSEL = 0xF8;
inline constexpr uint32_t VK_EREOF = 0xF9;
inline constexpr uint32_t VK_PLAY = 0xFA;
inline constexpr uint32_t VK_ZOOM = 0xFB;
inline constexpr uint32_t VK_NONAME = 0xFC;
inline constexpr uint32_t VK_PA1 = 0xFD;
// The highest code in the list, so a table of 256 entries can be indexed by any of them.
inline constexpr uint32_t VK_OEM_CLEAR = 0xFE;

}  // namespace Veltrane::QOV
