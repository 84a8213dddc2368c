/*
 * Routes each window message to one virtual handler and keeps the attachment a view owns. Messages
 * that pass the window check have wParam and lParam unpacked up front, then the switch picks both
 * the handler and the fixed return value. Adding a message therefore means choosing its answer
 * there as well, because what an override returns is dropped.
 */
#include "Source/QOVgr/XViewBase.h"

#include <utility>

namespace Veltrane::QOV::GR {

XViewBase::~XViewBase() = default;

void XViewBase::SetAttachment(XViewAttachment* pAttachment) noexcept
{
    // Setting the current one again must not delete it.
    if (pAttachment != m_pAttachment.get())
        m_pAttachment.reset(pAttachment);
}

void XViewBase::SetAttachment(std::unique_ptr<XViewAttachment> pAttachment) noexcept
{
    // Two null pointers also meet here, where release does nothing. For a shared object it
    // prevents the parameter's destructor from deleting what the member still owns.
    if (pAttachment.get() == m_pAttachment.get())
        (void)pAttachment.release();  // already ours
    else
        m_pAttachment = std::move(pAttachment);
}

bool XViewBase::PreTranslateMessage(MSG* pMsg)
{
    // A view without a window refuses everything, a null-window message included.
    if (pMsg == nullptr || m_hWnd == nullptr || pMsg->hwnd != m_hWnd)
        return false;
    const WPARAM w = pMsg->wParam;
    const LPARAM l = pMsg->lParam;
    // Keeps the low 32 bits only, so focus handlers get w itself, which carries a window.
    const UINT nFlags = static_cast<UINT>(w);
    const int x = GET_X_LPARAM(l);
    const int y = GET_Y_LPARAM(l);
    // Unsigned, since sizes are not signed like the mouse position: lParam 0x02580320 gives cx 800
    // and cy 600.
    const uint64_t lBits = static_cast<uint64_t>(l);

    switch (pMsg->message) {
    case WM_CREATE: OnCreate(); return false;
    case WM_DESTROY: OnDestroy(); return false;
    case WM_SIZE: OnSize(nFlags, LOWORD(lBits), HIWORD(lBits)); return false;
    case WM_SETFOCUS: OnSetFocus(w); return false;
    case WM_KILLFOCUS: OnKillFocus(w); return true;
    case WM_PAINT: OnPaint(); return false;
    case WM_ERASEBKGND: OnEraseBkgnd(w); return true;
    case WM_MOUSEACTIVATE: OnMouseActivate(w, l); return false;
    case WM_NCDESTROY: OnNcDestroy(); return false;
    case WM_KEYDOWN: OnKeyDown(WM_KEYDOWN, w, l); return false;
    case WM_KEYUP: OnKeyUp(WM_KEYUP, w, l); return false;
    case WM_MOUSEMOVE: OnMouseMove(nFlags, x, y); return true;
    case WM_LBUTTONDOWN: OnLButtonDown(nFlags, x, y); return true;
    case WM_LBUTTONUP: OnLButtonUp(nFlags, x, y); return true;
    case WM_LBUTTONDBLCLK: OnLButtonDblClk(nFlags, x, y); return true;
    case WM_RBUTTONDOWN: OnRButtonDown(nFlags, x, y); return true;
    case WM_RBUTTONUP: OnRButtonUp(nFlags, x, y); return true;
    case WM_RBUTTONDBLCLK: OnRButtonDblClk(nFlags, x, y); return true;
    case WM_MBUTTONDOWN: OnMButtonDown(nFlags, x, y); return true;
    case WM_MBUTTONUP: OnMButtonUp(nFlags, x, y); return true;
    // The wheel delta also remains in the high word of nFlags, so an override tests MK_ bits by
    // mask, not by equality.
    case WM_MOUSEWHEEL: OnMouseWheel(nFlags, GET_WHEEL_DELTA_WPARAM(w), x, y); return true;
    default: return false;  // WM_MBUTTONDBLCLK included
    }
}

}  // namespace Veltrane::QOV::GR
