/*
 * Re-exports the platform layer's message constants as signed 32-bit compile-time values and adds
 * two pure helpers for unpacking a parameter. The class holds no data, so there is no state to
 * share and no order of calls to keep. A window procedure would compare its message number with
 * one of the constants, then pass the word or long parameter to the helpers where that message
 * packs two values. The helpers know nothing of the message, so the caller must know which
 * parameter is packed and whether a half is signed. No number is written here: a change in the
 * platform header flows through to these names on the next build.
 */
#pragma once
// XWndMsg: the window-message numbers of the host API, and the helpers that
// split a message parameter into its two 16-bit halves.

#include "platform/PlatformDefs.h"
#include "platform/WinMessages.h"

#include <cstdint>

namespace Veltrane::NQOV {

/// Window-message numbers as the host API names them: XWM_ and the Win32
/// name, with the Win32 number (aliases share one). Our event pump hands
/// window procedures the same numbers.
class QOV_API XWndMsg {
public:
    // An instance carries nothing, since all the members below are static; constants and helpers
    // are reached through the class name without creating one.
    XWndMsg() = default;

    // The cast gives each constant in this list the same signed type, whatever type the platform
    // header uses. Being constexpr, they can serve as case labels and need no definition in a
    // source file. The qualified right-hand names must be real members of the namespace: a macro
    // called WM_NULL would expand to a bare number after the colons and fail to compile.
    static constexpr int32_t XWM_NULL = static_cast<int32_t>(::Veltrane::QOV::WM_NULL);
    static constexpr int32_t XWM_CREATE = static_cast<int32_t>(::Veltrane::QOV::WM_CREATE);
    static constexpr int32_t XWM_DESTROY = static_cast<int32_t>(::Veltrane::QOV::WM_DESTROY);
    // The long parameter packs x low and y high, and both are signed. A window at x = -8, left of
    // the primary monitor, reads 65528 from GetLowValue; cast the result to int16_t to get -8
    // back.
    static constexpr int32_t XWM_MOVE = static_cast<int32_t>(::Veltrane::QOV::WM_MOVE);
    // Width is in the low half and height in the high half of the long parameter, both unsigned:
    // 0x02580320 splits into 800 and 600 with no further cast.
    static constexpr int32_t XWM_SIZE = static_cast<int32_t>(::Veltrane::QOV::WM_SIZE);
    // The word parameter carries the activation state low and a minimized flag high, so compare
    // GetLowValue of it rather than the whole value, which differs when the window is minimized.
    static constexpr int32_t XWM_ACTIVATE = static_cast<int32_t>(::Veltrane::QOV::WM_ACTIVATE);
    static constexpr int32_t XWM_SETFOCUS = static_cast<int32_t>(::Veltrane::QOV::WM_SETFOCUS);
    static constexpr int32_t XWM_KILLFOCUS = static_cast<int32_t>(::Veltrane::QOV::WM_KILLFOCUS);
    static constexpr int32_t XWM_ENABLE = static_cast<int32_t>(::Veltrane::QOV::WM_ENABLE);
    static constexpr int32_t XWM_SETREDRAW = static_cast<int32_t>(::Veltrane::QOV::WM_SETREDRAW);
    static constexpr int32_t XWM_SETTEXT = static_cast<int32_t>(::Veltrane::QOV::WM_SETTEXT);
    static constexpr int32_t XWM_GETTEXT = static_cast<int32_t>(::Veltrane::QOV::WM_GETTEXT);
    static constexpr int32_t XWM_GETTEXTLENGTH = static_cast<int32_t>(::Veltrane::QOV::WM_GETTEXTLENGTH);
    // Win32 keeps producing this message while the window has an invalid region, so a handler that
    // neither validates the region nor passes the message on is called again and again.
    static constexpr int32_t XWM_PAINT = static_cast<int32_t>(::Veltrane::QOV::WM_PAINT);
    // A request, not a fact: the window still exists, and a handler may decline by not destroying
    // it. Cleanup belongs with XWM_DESTROY or XWM_NCDESTROY, which come once destruction is under
    // way.
    static constexpr int32_t XWM_CLOSE = static_cast<int32_t>(::Veltrane::QOV::WM_CLOSE);
    static constexpr int32_t XWM_QUERYENDSESSION = static_cast<int32_t>(::Veltrane::QOV::WM_QUERYENDSESSION);
    // In Win32 this ends the message loop, because GetMessage returns 0 for it; it is not
    // dispatched to a window, so a case for it in a window procedure is not the place for shutdown
    // work.
    static constexpr int32_t XWM_QUIT = static_cast<int32_t>(::Veltrane::QOV::WM_QUIT);
    static constexpr int32_t XWM_QUERYOPEN = static_cast<int32_t>(::Veltrane::QOV::WM_QUERYOPEN);
    static constexpr int32_t XWM_ERASEBKGND = static_cast<int32_t>(::Veltrane::QOV::WM_ERASEBKGND);
    static constexpr int32_t XWM_SYSCOLORCHANGE = static_cast<int32_t>(::Veltrane::QOV::WM_SYSCOLORCHANGE);
    static constexpr int32_t XWM_ENDSESSION = static_cast<int32_t>(::Veltrane::QOV::WM_ENDSESSION);
    static constexpr int32_t XWM_SHOWWINDOW = static_cast<int32_t>(::Veltrane::QOV::WM_SHOWWINDOW);
    static constexpr int32_t XWM_WININICHANGE = static_cast<int32_t>(::Veltrane::QOV::WM_WININICHANGE);
    // Equal to XWM_WININICHANGE, both 0x001A. A switch that lists both names does not compile
    // because of the duplicate case label; handle one of them.
    static constexpr int32_t XWM_SETTINGCHANGE = static_cast<int32_t>(::Veltrane::QOV::WM_SETTINGCHANGE);
    static constexpr int32_t XWM_DEVMODECHANGE = static_cast<int32_t>(::Veltrane::QOV::WM_DEVMODECHANGE);
    static constexpr int32_t XWM_ACTIVATEAPP = static_cast<int32_t>(::Veltrane::QOV::WM_ACTIVATEAPP);
    static constexpr int32_t XWM_FONTCHANGE = static_cast<int32_t>(::Veltrane::QOV::WM_FONTCHANGE);
    static constexpr int32_t XWM_TIMECHANGE = static_cast<int32_t>(::Veltrane::QOV::WM_TIMECHANGE);
    static constexpr int32_t XWM_CANCELMODE = static_cast<int32_t>(::Veltrane::QOV::WM_CANCELMODE);
    static constexpr int32_t XWM_SETCURSOR = static_cast<int32_t>(::Veltrane::QOV::WM_SETCURSOR);
    static constexpr int32_t XWM_MOUSEACTIVATE = static_cast<int32_t>(::Veltrane::QOV::WM_MOUSEACTIVATE);
    static constexpr int32_t XWM_CHILDACTIVATE = static_cast<int32_t>(::Veltrane::QOV::WM_CHILDACTIVATE);
    static constexpr int32_t XWM_QUEUESYNC = static_cast<int32_t>(::Veltrane::QOV::WM_QUEUESYNC);
    static constexpr int32_t XWM_GETMINMAXINFO = static_cast<int32_t>(::Veltrane::QOV::WM_GETMINMAXINFO);
    static constexpr int32_t XWM_PAINTICON = static_cast<int32_t>(::Veltrane::QOV::WM_PAINTICON);
    static constexpr int32_t XWM_ICONERASEBKGND = static_cast<int32_t>(::Veltrane::QOV::WM_ICONERASEBKGND);
    static constexpr int32_t XWM_NEXTDLGCTL = static_cast<int32_t>(::Veltrane::QOV::WM_NEXTDLGCTL);
    static constexpr int32_t XWM_SPOOLERSTATUS = static_cast<int32_t>(::Veltrane::QOV::WM_SPOOLERSTATUS);
    static constexpr int32_t XWM_DRAWITEM = static_cast<int32_t>(::Veltrane::QOV::WM_DRAWITEM);
    static constexpr int32_t XWM_MEASUREITEM = static_cast<int32_t>(::Veltrane::QOV::WM_MEASUREITEM);
    static constexpr int32_t XWM_DELETEITEM = static_cast<int32_t>(::Veltrane::QOV::WM_DELETEITEM);
    static constexpr int32_t XWM_VKEYTOITEM = static_cast<int32_t>(::Veltrane::QOV::WM_VKEYTOITEM);
    static constexpr int32_t XWM_CHARTOITEM = static_cast<int32_t>(::Veltrane::QOV::WM_CHARTOITEM);
    static constexpr int32_t XWM_SETFONT = static_cast<int32_t>(::Veltrane::QOV::WM_SETFONT);
    static constexpr int32_t XWM_GETFONT = static_cast<int32_t>(::Veltrane::QOV::WM_GETFONT);
    static constexpr int32_t XWM_SETHOTKEY = static_cast<int32_t>(::Veltrane::QOV::WM_SETHOTKEY);
    static constexpr int32_t XWM_GETHOTKEY = static_cast<int32_t>(::Veltrane::QOV::WM_GETHOTKEY);
    static constexpr int32_t XWM_QUERYDRAGICON = static_cast<int32_t>(::Veltrane::QOV::WM_QUERYDRAGICON);
    static constexpr int32_t XWM_COMPAREITEM = static_cast<int32_t>(::Veltrane::QOV::WM_COMPAREITEM);
    static constexpr int32_t XWM_GETOBJECT = static_cast<int32_t>(::Veltrane::QOV::WM_GETOBJECT);
    static constexpr int32_t XWM_COMPACTING = static_cast<int32_t>(::Veltrane::QOV::WM_COMPACTING);
    static constexpr int32_t XWM_COMMNOTIFY = static_cast<int32_t>(::Veltrane::QOV::WM_COMMNOTIFY);
    static constexpr int32_t XWM_WINDOWPOSCHANGING = static_cast<int32_t>(::Veltrane::QOV::WM_WINDOWPOSCHANGING);
    // Default processing of this message is what sends XWM_SIZE and XWM_MOVE. A handler that
    // consumes it without calling the default procedure must do its layout work here, as those two
    // no longer arrive.
    static constexpr int32_t XWM_WINDOWPOSCHANGED = static_cast<int32_t>(::Veltrane::QOV::WM_WINDOWPOSCHANGED);
    static constexpr int32_t XWM_POWER = static_cast<int32_t>(::Veltrane::QOV::WM_POWER);
    static constexpr int32_t XWM_COPYDATA = static_cast<int32_t>(::Veltrane::QOV::WM_COPYDATA);
    static constexpr int32_t XWM_CANCELJOURNAL = static_cast<int32_t>(::Veltrane::QOV::WM_CANCELJOURNAL);
    // The long parameter is a pointer to a notification header, not a packed pair. Splitting it
    // with the helpers would yield meaningless pieces of an address.
    static constexpr int32_t XWM_NOTIFY = static_cast<int32_t>(::Veltrane::QOV::WM_NOTIFY);
    static constexpr int32_t XWM_INPUTLANGCHANGEREQUEST = static_cast<int32_t>(::Veltrane::QOV::WM_INPUTLANGCHANGEREQUEST);
    static constexpr int32_t XWM_INPUTLANGCHANGE = static_cast<int32_t>(::Veltrane::QOV::WM_INPUTLANGCHANGE);
    static constexpr int32_t XWM_TCARD = static_cast<int32_t>(::Veltrane::QOV::WM_TCARD);
    static constexpr int32_t XWM_HELP = static_cast<int32_t>(::Veltrane::QOV::WM_HELP);
    static constexpr int32_t XWM_USERCHANGED = static_cast<int32_t>(::Veltrane::QOV::WM_USERCHANGED);
    static constexpr int32_t XWM_NOTIFYFORMAT = static_cast<int32_t>(::Veltrane::QOV::WM_NOTIFYFORMAT);
    // When the menu is asked for from the keyboard, the long parameter is -1 and both helpers
    // return 65535. Test the whole parameter for -1 before splitting it into screen coordinates,
    // which are signed.
    static constexpr int32_t XWM_CONTEXTMENU = static_cast<int32_t>(::Veltrane::QOV::WM_CONTEXTMENU);
    static constexpr int32_t XWM_STYLECHANGING = static_cast<int32_t>(::Veltrane::QOV::WM_STYLECHANGING);
    static constexpr int32_t XWM_STYLECHANGED = static_cast<int32_t>(::Veltrane::QOV::WM_STYLECHANGED);
    static constexpr int32_t XWM_DISPLAYCHANGE = static_cast<int32_t>(::Veltrane::QOV::WM_DISPLAYCHANGE);
    static constexpr int32_t XWM_GETICON = static_cast<int32_t>(::Veltrane::QOV::WM_GETICON);
    static constexpr int32_t XWM_SETICON = static_cast<int32_t>(::Veltrane::QOV::WM_SETICON);
    // Arrives before XWM_CREATE during window creation, so state that later handlers rely on can
    // be attached here. Returning zero makes the creation fail.
    static constexpr int32_t XWM_NCCREATE = static_cast<int32_t>(::Veltrane::QOV::WM_NCCREATE);
    // Arrives after XWM_DESTROY and after the child windows are gone, which makes it the place to
    // release per-window state: freeing that state earlier leaves later messages with a dangling
    // pointer.
    static constexpr int32_t XWM_NCDESTROY = static_cast<int32_t>(::Veltrane::QOV::WM_NCDESTROY);
    static constexpr int32_t XWM_NCCALCSIZE = static_cast<int32_t>(::Veltrane::QOV::WM_NCCALCSIZE);
    // The packed position is in screen coordinates and signed, so on a monitor left of or above
    // the primary one each half needs a cast to int16_t before it is used.
    static constexpr int32_t XWM_NCHITTEST = static_cast<int32_t>(::Veltrane::QOV::WM_NCHITTEST);
    static constexpr int32_t XWM_NCPAINT = static_cast<int32_t>(::Veltrane::QOV::WM_NCPAINT);
    static constexpr int32_t XWM_NCACTIVATE = static_cast<int32_t>(::Veltrane::QOV::WM_NCACTIVATE);
    static constexpr int32_t XWM_GETDLGCODE = static_cast<int32_t>(::Veltrane::QOV::WM_GETDLGCODE);
    static constexpr int32_t XWM_SYNCPAINT = static_cast<int32_t>(::Veltrane::QOV::WM_SYNCPAINT);
    // This and the other non-client mouse messages report screen coordinates and put a hit-test
    // code in the word parameter, whereas XWM_MOUSEMOVE reports client coordinates and key flags.
    // One handler for both families must convert first.
    static constexpr int32_t XWM_NCMOUSEMOVE = static_cast<int32_t>(::Veltrane::QOV::WM_NCMOUSEMOVE);
    static constexpr int32_t XWM_NCLBUTTONDOWN = static_cast<int32_t>(::Veltrane::QOV::WM_NCLBUTTONDOWN);
    static constexpr int32_t XWM_NCLBUTTONUP = static_cast<int32_t>(::Veltrane::QOV::WM_NCLBUTTONUP);
    static constexpr int32_t XWM_NCLBUTTONDBLCLK = static_cast<int32_t>(::Veltrane::QOV::WM_NCLBUTTONDBLCLK);
    static constexpr int32_t XWM_NCRBUTTONDOWN = static_cast<int32_t>(::Veltrane::QOV::WM_NCRBUTTONDOWN);
    static constexpr int32_t XWM_NCRBUTTONUP = static_cast<int32_t>(::Veltrane::QOV::WM_NCRBUTTONUP);
    static constexpr int32_t XWM_NCRBUTTONDBLCLK = static_cast<int32_t>(::Veltrane::QOV::WM_NCRBUTTONDBLCLK);
    static constexpr int32_t XWM_NCMBUTTONDOWN = static_cast<int32_t>(::Veltrane::QOV::WM_NCMBUTTONDOWN);
    static constexpr int32_t XWM_NCMBUTTONUP = static_cast<int32_t>(::Veltrane::QOV::WM_NCMBUTTONUP);
    static constexpr int32_t XWM_NCMBUTTONDBLCLK = static_cast<int32_t>(::Veltrane::QOV::WM_NCMBUTTONDBLCLK);
    // The word parameter is split here: the hit-test code is low and the number of the X button is
    // high, unlike the left, right and middle non-client messages.
    static constexpr int32_t XWM_NCXBUTTONDOWN = static_cast<int32_t>(::Veltrane::QOV::WM_NCXBUTTONDOWN);
    static constexpr int32_t XWM_NCXBUTTONUP = static_cast<int32_t>(::Veltrane::QOV::WM_NCXBUTTONUP);
    static constexpr int32_t XWM_NCXBUTTONDBLCLK = static_cast<int32_t>(::Veltrane::QOV::WM_NCXBUTTONDBLCLK);
    static constexpr int32_t XWM_INPUT = static_cast<int32_t>(::Veltrane::QOV::WM_INPUT);
    // A lower bound for range filters, not a message of its own: it equals XWM_KEYDOWN, 0x0100, so
    // the two cannot both be case labels in one switch.
    static constexpr int32_t XWM_KEYFIRST = static_cast<int32_t>(::Veltrane::QOV::WM_KEYFIRST);
    static constexpr int32_t XWM_KEYDOWN = static_cast<int32_t>(::Veltrane::QOV::WM_KEYDOWN);
    static constexpr int32_t XWM_KEYUP = static_cast<int32_t>(::Veltrane::QOV::WM_KEYUP);
    // Carries one UTF-16 unit in a Unicode window. A character beyond U+FFFF arrives as two of
    // these messages, a high and then a low surrogate, which the receiver has to join.
    static constexpr int32_t XWM_CHAR = static_cast<int32_t>(::Veltrane::QOV::WM_CHAR);
    static constexpr int32_t XWM_DEADCHAR = static_cast<int32_t>(::Veltrane::QOV::WM_DEADCHAR);
    // Sent for keys pressed with Alt, among others. Consuming it without the default procedure
    // also disables system shortcuts such as Alt+F4.
    static constexpr int32_t XWM_SYSKEYDOWN = static_cast<int32_t>(::Veltrane::QOV::WM_SYSKEYDOWN);
    static constexpr int32_t XWM_SYSKEYUP = static_cast<int32_t>(::Veltrane::QOV::WM_SYSKEYUP);
    static constexpr int32_t XWM_SYSCHAR = static_cast<int32_t>(::Veltrane::QOV::WM_SYSCHAR);
    static constexpr int32_t XWM_SYSDEADCHAR = static_cast<int32_t>(::Veltrane::QOV::WM_SYSDEADCHAR);
    // The word parameter is a full UTF-32 code point, so do not take its low half: for U+1F600
    // GetLowValue returns 0xF600 and the leading 1 is lost.
    static constexpr int32_t XWM_UNICHAR = static_cast<int32_t>(::Veltrane::QOV::WM_UNICHAR);
    // Upper bound of the keyboard range. Win32 headers define it as 0x0108 or 0x0109 depending on
    // the target version, and only the latter includes XWM_UNICHAR; the value here follows the
    // platform header.
    static constexpr int32_t XWM_KEYLAST = static_cast<int32_t>(::Veltrane::QOV::WM_KEYLAST);
    static constexpr int32_t XWM_IME_STARTCOMPOSITION = static_cast<int32_t>(::Veltrane::QOV::WM_IME_STARTCOMPOSITION);
    static constexpr int32_t XWM_IME_ENDCOMPOSITION = static_cast<int32_t>(::Veltrane::QOV::WM_IME_ENDCOMPOSITION);
    static constexpr int32_t XWM_IME_COMPOSITION = static_cast<int32_t>(::Veltrane::QOV::WM_IME_COMPOSITION);
    // Shares 0x010F with XWM_IME_COMPOSITION and closes the range that starts at
    // XWM_IME_STARTCOMPOSITION, so use it in comparisons rather than as a second case label.
    static constexpr int32_t XWM_IME_KEYLAST = static_cast<int32_t>(::Veltrane::QOV::WM_IME_KEYLAST);
    static constexpr int32_t XWM_INITDIALOG = static_cast<int32_t>(::Veltrane::QOV::WM_INITDIALOG);
    // The word parameter holds the command identifier low and the notification code high:
    // 0x030003E9 gives identifier 1001 and code 768. Identifiers therefore have to fit in 16 bits.
    static constexpr int32_t XWM_COMMAND = static_cast<int32_t>(::Veltrane::QOV::WM_COMMAND);
    // The system uses the lowest four bits of the word parameter internally. Mask with 0xFFF0
    // before comparing: 0xF012 becomes 0xF010, the move command, which a direct comparison would
    // miss.
    static constexpr int32_t XWM_SYSCOMMAND = static_cast<int32_t>(::Veltrane::QOV::WM_SYSCOMMAND);
    static constexpr int32_t XWM_TIMER = static_cast<int32_t>(::Veltrane::QOV::WM_TIMER);
    // The high half of the word parameter holds only 16 bits of thumb position, so a position of
    // 70000 reads 4464. Longer ranges need the position from the scroll bar itself; the same holds
    // for XWM_VSCROLL.
    static constexpr int32_t XWM_HSCROLL = static_cast<int32_t>(::Veltrane::QOV::WM_HSCROLL);
    static constexpr int32_t XWM_VSCROLL = static_cast<int32_t>(::Veltrane::QOV::WM_VSCROLL);
    static constexpr int32_t XWM_INITMENU = static_cast<int32_t>(::Veltrane::QOV::WM_INITMENU);
    static constexpr int32_t XWM_INITMENUPOPUP = static_cast<int32_t>(::Veltrane::QOV::WM_INITMENUPOPUP);
    static constexpr int32_t XWM_MENUSELECT = static_cast<int32_t>(::Veltrane::QOV::WM_MENUSELECT);
    static constexpr int32_t XWM_MENUCHAR = static_cast<int32_t>(::Veltrane::QOV::WM_MENUCHAR);
    static constexpr int32_t XWM_ENTERIDLE = static_cast<int32_t>(::Veltrane::QOV::WM_ENTERIDLE);
    static constexpr int32_t XWM_MENURBUTTONUP = static_cast<int32_t>(::Veltrane::QOV::WM_MENURBUTTONUP);
    static constexpr int32_t XWM_MENUDRAG = static_cast<int32_t>(::Veltrane::QOV::WM_MENUDRAG);
    static constexpr int32_t XWM_MENUGETOBJECT = static_cast<int32_t>(::Veltrane::QOV::WM_MENUGETOBJECT);
    static constexpr int32_t XWM_UNINITMENUPOPUP = static_cast<int32_t>(::Veltrane::QOV::WM_UNINITMENUPOPUP);
    static constexpr int32_t XWM_MENUCOMMAND = static_cast<int32_t>(::Veltrane::QOV::WM_MENUCOMMAND);
    static constexpr int32_t XWM_CHANGEUISTATE = static_cast<int32_t>(::Veltrane::QOV::WM_CHANGEUISTATE);
    static constexpr int32_t XWM_UPDATEUISTATE = static_cast<int32_t>(::Veltrane::QOV::WM_UPDATEUISTATE);
    static constexpr int32_t XWM_QUERYUISTATE = static_cast<int32_t>(::Veltrane::QOV::WM_QUERYUISTATE);
    // Handlers of the colour messages from here to XWM_CTLCOLORSTATIC return a brush that is used
    // after they return, so it must outlive the call, and its owner still has to delete it.
    static constexpr int32_t XWM_CTLCOLORMSGBOX = static_cast<int32_t>(::Veltrane::QOV::WM_CTLCOLORMSGBOX);
    static constexpr int32_t XWM_CTLCOLOREDIT = static_cast<int32_t>(::Veltrane::QOV::WM_CTLCOLOREDIT);
    static constexpr int32_t XWM_CTLCOLORLISTBOX = static_cast<int32_t>(::Veltrane::QOV::WM_CTLCOLORLISTBOX);
    static constexpr int32_t XWM_CTLCOLORBTN = static_cast<int32_t>(::Veltrane::QOV::WM_CTLCOLORBTN);
    static constexpr int32_t XWM_CTLCOLORDLG = static_cast<int32_t>(::Veltrane::QOV::WM_CTLCOLORDLG);
    static constexpr int32_t XWM_CTLCOLORSCROLLBAR = static_cast<int32_t>(::Veltrane::QOV::WM_CTLCOLORSCROLLBAR);
    static constexpr int32_t XWM_CTLCOLORSTATIC = static_cast<int32_t>(::Veltrane::QOV::WM_CTLCOLORSTATIC);
    // Equal to XWM_MOUSEMOVE, 0x0200; it marks the start of the client mouse range for filters.
    static constexpr int32_t XWM_MOUSEFIRST = static_cast<int32_t>(::Veltrane::QOV::WM_MOUSEFIRST);
    static constexpr int32_t XWM_MOUSEMOVE = static_cast<int32_t>(::Veltrane::QOV::WM_MOUSEMOVE);
    static constexpr int32_t XWM_LBUTTONDOWN = static_cast<int32_t>(::Veltrane::QOV::WM_LBUTTONDOWN);
    static constexpr int32_t XWM_LBUTTONUP = static_cast<int32_t>(::Veltrane::QOV::WM_LBUTTONUP);
    // Replaces the second press of a double click, giving down, up, double click, up. Only windows
    // whose class asks for double clicks get it; code that counts presses must count this one too.
    static constexpr int32_t XWM_LBUTTONDBLCLK = static_cast<int32_t>(::Veltrane::QOV::WM_LBUTTONDBLCLK);
    static constexpr int32_t XWM_RBUTTONDOWN = static_cast<int32_t>(::Veltrane::QOV::WM_RBUTTONDOWN);
    static constexpr int32_t XWM_RBUTTONUP = static_cast<int32_t>(::Veltrane::QOV::WM_RBUTTONUP);
    static constexpr int32_t XWM_RBUTTONDBLCLK = static_cast<int32_t>(::Veltrane::QOV::WM_RBUTTONDBLCLK);
    static constexpr int32_t XWM_MBUTTONDOWN = static_cast<int32_t>(::Veltrane::QOV::WM_MBUTTONDOWN);
    static constexpr int32_t XWM_MBUTTONUP = static_cast<int32_t>(::Veltrane::QOV::WM_MBUTTONUP);
    static constexpr int32_t XWM_MBUTTONDBLCLK = static_cast<int32_t>(::Veltrane::QOV::WM_MBUTTONDBLCLK);
    // The position is in screen coordinates, unlike the button messages around it. The delta is
    // the high half of the word parameter and needs a cast to int16_t, which turns 65416 into
    // -120.
    static constexpr int32_t XWM_MOUSEWHEEL = static_cast<int32_t>(::Veltrane::QOV::WM_MOUSEWHEEL);
    // The high half of the word parameter tells which X button changed, 1 or 2, and the low half
    // keeps the usual key flags.
    static constexpr int32_t XWM_XBUTTONDOWN = static_cast<int32_t>(::Veltrane::QOV::WM_XBUTTONDOWN);
    static constexpr int32_t XWM_XBUTTONUP = static_cast<int32_t>(::Veltrane::QOV::WM_XBUTTONUP);
    static constexpr int32_t XWM_XBUTTONDBLCLK = static_cast<int32_t>(::Veltrane::QOV::WM_XBUTTONDBLCLK);
    // Upper bound of the client mouse range. Its value differs between Win32 target versions as
    // wheel and X button messages were added, so a filter built on it covers just what the
    // platform header's value covers.
    static constexpr int32_t XWM_MOUSELAST = static_cast<int32_t>(::Veltrane::QOV::WM_MOUSELAST);
    static constexpr int32_t XWM_PARENTNOTIFY = static_cast<int32_t>(::Veltrane::QOV::WM_PARENTNOTIFY);
    static constexpr int32_t XWM_ENTERMENULOOP = static_cast<int32_t>(::Veltrane::QOV::WM_ENTERMENULOOP);
    static constexpr int32_t XWM_EXITMENULOOP = static_cast<int32_t>(::Veltrane::QOV::WM_EXITMENULOOP);
    static constexpr int32_t XWM_NEXTMENU = static_cast<int32_t>(::Veltrane::QOV::WM_NEXTMENU);
    static constexpr int32_t XWM_SIZING = static_cast<int32_t>(::Veltrane::QOV::WM_SIZING);
    // Capture can be lost without a button release, for example when another window takes it. A
    // drag that ends only on XWM_LBUTTONUP would then stay active, so reset drag state here as
    // well.
    static constexpr int32_t XWM_CAPTURECHANGED = static_cast<int32_t>(::Veltrane::QOV::WM_CAPTURECHANGED);
    static constexpr int32_t XWM_MOVING = static_cast<int32_t>(::Veltrane::QOV::WM_MOVING);
    static constexpr int32_t XWM_POWERBROADCAST = static_cast<int32_t>(::Veltrane::QOV::WM_POWERBROADCAST);
    static constexpr int32_t XWM_DEVICECHANGE = static_cast<int32_t>(::Veltrane::QOV::WM_DEVICECHANGE);
    static constexpr int32_t XWM_MDICREATE = static_cast<int32_t>(::Veltrane::QOV::WM_MDICREATE);
    static constexpr int32_t XWM_MDIDESTROY = static_cast<int32_t>(::Veltrane::QOV::WM_MDIDESTROY);
    static constexpr int32_t XWM_MDIACTIVATE = static_cast<int32_t>(::Veltrane::QOV::WM_MDIACTIVATE);
    static constexpr int32_t XWM_MDIRESTORE = static_cast<int32_t>(::Veltrane::QOV::WM_MDIRESTORE);
    static constexpr int32_t XWM_MDINEXT = static_cast<int32_t>(::Veltrane::QOV::WM_MDINEXT);
    static constexpr int32_t XWM_MDIMAXIMIZE = static_cast<int32_t>(::Veltrane::QOV::WM_MDIMAXIMIZE);
    static constexpr int32_t XWM_MDITILE = static_cast<int32_t>(::Veltrane::QOV::WM_MDITILE);
    static constexpr int32_t XWM_MDICASCADE = static_cast<int32_t>(::Veltrane::QOV::WM_MDICASCADE);
    static constexpr int32_t XWM_MDIICONARRANGE = static_cast<int32_t>(::Veltrane::QOV::WM_MDIICONARRANGE);
    static constexpr int32_t XWM_MDIGETACTIVE = static_cast<int32_t>(::Veltrane::QOV::WM_MDIGETACTIVE);
    static constexpr int32_t XWM_MDISETMENU = static_cast<int32_t>(::Veltrane::QOV::WM_MDISETMENU);
    static constexpr int32_t XWM_ENTERSIZEMOVE = static_cast<int32_t>(::Veltrane::QOV::WM_ENTERSIZEMOVE);
    static constexpr int32_t XWM_EXITSIZEMOVE = static_cast<int32_t>(::Veltrane::QOV::WM_EXITSIZEMOVE);
    static constexpr int32_t XWM_DROPFILES = static_cast<int32_t>(::Veltrane::QOV::WM_DROPFILES);
    static constexpr int32_t XWM_MDIREFRESHMENU = static_cast<int32_t>(::Veltrane::QOV::WM_MDIREFRESHMENU);
    static constexpr int32_t XWM_IME_SETCONTEXT = static_cast<int32_t>(::Veltrane::QOV::WM_IME_SETCONTEXT);
    static constexpr int32_t XWM_IME_NOTIFY = static_cast<int32_t>(::Veltrane::QOV::WM_IME_NOTIFY);
    static constexpr int32_t XWM_IME_CONTROL = static_cast<int32_t>(::Veltrane::QOV::WM_IME_CONTROL);
    static constexpr int32_t XWM_IME_COMPOSITIONFULL = static_cast<int32_t>(::Veltrane::QOV::WM_IME_COMPOSITIONFULL);
    static constexpr int32_t XWM_IME_SELECT = static_cast<int32_t>(::Veltrane::QOV::WM_IME_SELECT);
    static constexpr int32_t XWM_IME_CHAR = static_cast<int32_t>(::Veltrane::QOV::WM_IME_CHAR);
    static constexpr int32_t XWM_IME_REQUEST = static_cast<int32_t>(::Veltrane::QOV::WM_IME_REQUEST);
    static constexpr int32_t XWM_IME_KEYDOWN = static_cast<int32_t>(::Veltrane::QOV::WM_IME_KEYDOWN);
    static constexpr int32_t XWM_IME_KEYUP = static_cast<int32_t>(::Veltrane::QOV::WM_IME_KEYUP);
    static constexpr int32_t XWM_NCMOUSEHOVER = static_cast<int32_t>(::Veltrane::QOV::WM_NCMOUSEHOVER);
    static constexpr int32_t XWM_MOUSEHOVER = static_cast<int32_t>(::Veltrane::QOV::WM_MOUSEHOVER);
    static constexpr int32_t XWM_NCMOUSELEAVE = static_cast<int32_t>(::Veltrane::QOV::WM_NCMOUSELEAVE);
    // Win32 posts this only after tracking was requested, and each request is used up by one
    // leave. Ask again on the next mouse move, or later departures go unnoticed.
    static constexpr int32_t XWM_MOUSELEAVE = static_cast<int32_t>(::Veltrane::QOV::WM_MOUSELEAVE);
    static constexpr int32_t XWM_WTSSESSION_CHANGE = static_cast<int32_t>(::Veltrane::QOV::WM_WTSSESSION_CHANGE);
    // With XWM_TABLET_LAST this bounds a block of 32 numbers, 0x02C0 to 0x02DF, both ends
    // included; the pair is meant for range tests.
    static constexpr int32_t XWM_TABLET_FIRST = static_cast<int32_t>(::Veltrane::QOV::WM_TABLET_FIRST);
    static constexpr int32_t XWM_TABLET_LAST = static_cast<int32_t>(::Veltrane::QOV::WM_TABLET_LAST);
    static constexpr int32_t XWM_CUT = static_cast<int32_t>(::Veltrane::QOV::WM_CUT);
    static constexpr int32_t XWM_COPY = static_cast<int32_t>(::Veltrane::QOV::WM_COPY);
    static constexpr int32_t XWM_PASTE = static_cast<int32_t>(::Veltrane::QOV::WM_PASTE);
    static constexpr int32_t XWM_CLEAR = static_cast<int32_t>(::Veltrane::QOV::WM_CLEAR);
    static constexpr int32_t XWM_UNDO = static_cast<int32_t>(::Veltrane::QOV::WM_UNDO);
    // The handler places the requested format on the clipboard without opening it, since the
    // requesting program already has it open.
    static constexpr int32_t XWM_RENDERFORMAT = static_cast<int32_t>(::Veltrane::QOV::WM_RENDERFORMAT);
    // Sent when the owner window is about to go away with formats still unrendered. Here, unlike
    // for XWM_RENDERFORMAT, the handler must open the clipboard itself before setting data.
    static constexpr int32_t XWM_RENDERALLFORMATS = static_cast<int32_t>(::Veltrane::QOV::WM_RENDERALLFORMATS);
    static constexpr int32_t XWM_DESTROYCLIPBOARD = static_cast<int32_t>(::Veltrane::QOV::WM_DESTROYCLIPBOARD);
    static constexpr int32_t XWM_DRAWCLIPBOARD = static_cast<int32_t>(::Veltrane::QOV::WM_DRAWCLIPBOARD);
    static constexpr int32_t XWM_PAINTCLIPBOARD = static_cast<int32_t>(::Veltrane::QOV::WM_PAINTCLIPBOARD);
    static constexpr int32_t XWM_VSCROLLCLIPBOARD = static_cast<int32_t>(::Veltrane::QOV::WM_VSCROLLCLIPBOARD);
    static constexpr int32_t XWM_SIZECLIPBOARD = static_cast<int32_t>(::Veltrane::QOV::WM_SIZECLIPBOARD);
    static constexpr int32_t XWM_ASKCBFORMATNAME = static_cast<int32_t>(::Veltrane::QOV::WM_ASKCBFORMATNAME);
    static constexpr int32_t XWM_CHANGECBCHAIN = static_cast<int32_t>(::Veltrane::QOV::WM_CHANGECBCHAIN);
    static constexpr int32_t XWM_HSCROLLCLIPBOARD = static_cast<int32_t>(::Veltrane::QOV::WM_HSCROLLCLIPBOARD);
    static constexpr int32_t XWM_QUERYNEWPALETTE = static_cast<int32_t>(::Veltrane::QOV::WM_QUERYNEWPALETTE);
    static constexpr int32_t XWM_PALETTEISCHANGING = static_cast<int32_t>(::Veltrane::QOV::WM_PALETTEISCHANGING);
    static constexpr int32_t XWM_PALETTECHANGED = static_cast<int32_t>(::Veltrane::QOV::WM_PALETTECHANGED);
    // The long parameter holds the modifier flags low and the virtual key high: 0x00410002 splits
    // into 2, Control, and 65, the A key.
    static constexpr int32_t XWM_HOTKEY = static_cast<int32_t>(::Veltrane::QOV::WM_HOTKEY);
    static constexpr int32_t XWM_PRINT = static_cast<int32_t>(::Veltrane::QOV::WM_PRINT);
    static constexpr int32_t XWM_PRINTCLIENT = static_cast<int32_t>(::Veltrane::QOV::WM_PRINTCLIENT);
    // The command shares the high half of the long parameter with device bits at its top. After
    // GetHighValue, mask with 0x0FFF: 0x8001 becomes command 1.
    static constexpr int32_t XWM_APPCOMMAND = static_cast<int32_t>(::Veltrane::QOV::WM_APPCOMMAND);
    static constexpr int32_t XWM_THEMECHANGED = static_cast<int32_t>(::Veltrane::QOV::WM_THEMECHANGED);
    // The six bounds from here to XWM_PENWINLAST describe three adjoining reserved blocks, 0x0358
    // to 0x035F, 0x0360 to 0x037F and 0x0380 to 0x038F. Do not pick private message numbers from
    // them.
    static constexpr int32_t XWM_HANDHELDFIRST = static_cast<int32_t>(::Veltrane::QOV::WM_HANDHELDFIRST);
    static constexpr int32_t XWM_HANDHELDLAST = static_cast<int32_t>(::Veltrane::QOV::WM_HANDHELDLAST);
    static constexpr int32_t XWM_AFXFIRST = static_cast<int32_t>(::Veltrane::QOV::WM_AFXFIRST);
    static constexpr int32_t XWM_AFXLAST = static_cast<int32_t>(::Veltrane::QOV::WM_AFXLAST);
    static constexpr int32_t XWM_PENWINFIRST = static_cast<int32_t>(::Veltrane::QOV::WM_PENWINFIRST);
    static constexpr int32_t XWM_PENWINLAST = static_cast<int32_t>(::Veltrane::QOV::WM_PENWINLAST);
    // Base of the numbers 0x0400 to 0x7FFF, whose meaning belongs to each window class. Standard
    // controls use them for their own messages, so sending one to a window of another class can
    // trigger something unrelated.
    static constexpr int32_t XWM_USER = static_cast<int32_t>(::Veltrane::QOV::WM_USER);
    // Base of 0x8000 to 0xBFFF, for messages private to an application across its window classes.
    // 32768 stays positive in int32_t but would turn negative if stored in an int16_t.
    static constexpr int32_t XWM_APP = static_cast<int32_t>(::Veltrane::QOV::WM_APP);

    /// Bits 0..15 of the parameter's low 32 bits, unsigned (0..65535).
    static constexpr int32_t GetLowValue(intptr_t param) noexcept
    {
        // Narrowing to 32 bits first makes the result the same for 32-bit and 64-bit parameters,
        // and unsigned types keep a negative input well defined: -1 gives 65535. The masked value
        // fits int32_t. For 0x0000000100020003 the result is 3. Where the half is a signed
        // coordinate, the caller casts it to int16_t.
        return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(param)) & 0xFFFFu);
    }
    /// Bits 16..31 of the parameter's low 32 bits, unsigned (0..65535): a
    /// wheel delta of -120 reads 65416.
    static constexpr int32_t GetHighValue(intptr_t param) noexcept
    {
        // The narrowing has to come before the shift, so that bits 32 and up cannot slide into the
        // result: 0x0000000100020003 gives 2, not a value touched by the leading 1. Shifting an
        // unsigned value brings in zeros, where a negative signed one would bring in copies of its
        // sign bit. The mask then changes nothing and simply states the 16-bit range.
        return static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint64_t>(param)) >> 16) & 0xFFFFu);
    }
};

}  // namespace Veltrane::NQOV
