#pragma once
// XViewBase: the root of everything bound to a window. It turns a window
// message addressed to its window into one call of a virtual handler.

#include "foundation/QOVDefs.h"
#include "platform/WinMessages.h"

#include <memory>

namespace Veltrane::QOV::GR {

/// Something a view owns and deletes with itself (through the virtual destructor).
class QOV_API XViewAttachment {
public:
    virtual ~XViewAttachment() = default;
};

/// Window-bound view base. Every handler has a default body; derived views
/// override what they need. PreTranslateMessage runs on the thread that pumps
/// the window's messages; handlers that touch rendering state take the locks
/// of the classes that own that state.
///
/// The destructor is not virtual: owners delete views through their own types
/// (it is protected so that a view cannot be deleted through this base).
class QOV_API XViewBase {
public:
    /// Option-flag bits and their value after construction.
    static constexpr int kOption1 = 1;
    static constexpr int kOption2 = 2;
    static constexpr int kOption4 = 4;
    static constexpr int kDefaultOptions = kOption1 | kOption2 | kOption4;

    explicit XViewBase(HWND hWnd = nullptr) noexcept : m_hWnd(hWnd) {}
    XViewBase(const XViewBase&) = delete;
    XViewBase& operator=(const XViewBase&) = delete;

    /// Routes a message for this view's window to its handler; false (and no
    /// call) for a null message or one for another window. The result is the
    /// message's fixed answer (true for mouse messages, WM_KILLFOCUS and
    /// WM_ERASEBKGND), not the handler's.
    virtual bool PreTranslateMessage(MSG* pMsg);
    virtual int OnCreate() { return 0; }
    /// Type (SIZE_ codes) and the new client size in pixels.
    virtual void OnSize(UINT nType, int cx, int cy) {}
    /// wParam: what stands for the device context (the window id here).
    virtual bool OnEraseBkgnd(WPARAM wParam) { return false; }
    virtual void OnPaint() {}
    /// No message is routed here.
    virtual bool OnReservedMessage(UINT nValue, int a, int b) { return false; }
    /// nMessage is WM_KEYDOWN / WM_KEYUP itself; wParam the virtual-key code,
    /// lParam the key data, both unchanged.
    virtual void OnKeyDown(UINT nMessage, WPARAM wParam, LPARAM lParam) {}
    virtual void OnKeyUp(UINT nMessage, WPARAM wParam, LPARAM lParam) {}
    /// Mouse handlers: nFlags is the whole wParam (MK_ flags); x, y the client
    /// position in pixels (signed 16-bit words of lParam).
    virtual void OnLButtonDblClk(UINT nFlags, int x, int y) {}
    virtual void OnLButtonDown(UINT nFlags, int x, int y) {}
    virtual void OnLButtonUp(UINT nFlags, int x, int y) {}
    virtual void OnMButtonDown(UINT nFlags, int x, int y) {}
    virtual void OnMButtonUp(UINT nFlags, int x, int y) {}
    virtual void OnMouseMove(UINT nFlags, int x, int y) {}
    /// nFlags: the whole wParam; nDelta: its high word as a signed value
    /// (multiples of WHEEL_DELTA, positive away from the user); x, y as the
    /// message carries them (screen coordinates).
    virtual bool OnMouseWheel(UINT nFlags, short nDelta, int x, int y) { return true; }
    virtual void OnRButtonDblClk(UINT nFlags, int x, int y) {}
    virtual void OnRButtonDown(UINT nFlags, int x, int y) {}
    virtual void OnRButtonUp(UINT nFlags, int x, int y) {}
    /// wParam: the window gaining the focus (Platform::WindowFromWParam).
    virtual void OnKillFocus(WPARAM wParam) {}
    /// wParam: the window losing the focus, or 0.
    virtual void OnSetFocus(WPARAM wParam) {}
    virtual int OnMouseActivate(WPARAM wParam, LPARAM lParam) { return 0; }
    virtual void OnDestroy() {}
    virtual void OnNcDestroy() {}

    HWND GetWindowHandle() const noexcept { return m_hWnd; }
    /// Binds the view to its window; until then every message is refused.
    void SetWindowHandle(HWND hWnd) noexcept { m_hWnd = hWnd; }

    int GetOptions() const noexcept { return m_nOptions; }
    void SetOptions(int nOptions) noexcept { m_nOptions = nOptions; }
    bool IsOption1() const noexcept { return (m_nOptions & kOption1) != 0; }
    bool IsOption2() const noexcept { return (m_nOptions & kOption2) != 0; }
    bool IsOption4() const noexcept { return (m_nOptions & kOption4) != 0; }

    XViewAttachment* GetAttachment() const noexcept { return m_pAttachment.get(); }
    /// Takes ownership of `pAttachment`, deleting the previous one (nothing
    /// when it is the current one).
    void SetAttachment(XViewAttachment* pAttachment) noexcept;
    /// The same for an attachment handed over by its owner.
    void SetAttachment(std::unique_ptr<XViewAttachment> pAttachment) noexcept;

protected:
    /// Deletes the attachment.
    ~XViewBase();

    HWND m_hWnd;                                ///< null until the owner sets it
    int m_nOptions = kDefaultOptions;
    int m_nReserved = 0;
    double m_dReserved[3] = {0.0, 0.0, 0.0};
    std::unique_ptr<XViewAttachment> m_pAttachment;  ///< null until set
};

}  // namespace Veltrane::QOV::GR
