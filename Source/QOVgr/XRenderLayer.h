#pragma once
// XRenderLayer: the base of everything a view draws. A layer is made on any
// thread, handed to a view, initialised on the render thread before its
// first frame, drawn every frame, offered its view's window messages and
// cleared before deletion. It also converts points for other threads: they
// post points for one view and the render thread, while it draws that view,
// runs them through the view's first coordinate conversion.

#include "foundation/QOVDefs.h"
#include "foundation/XArray.h"
#include "foundation/XLock.h"
#include "geodesy/XVertex.h"
#include "platform/WinMessages.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace Veltrane::QOV::GR {

class XDrawArgs;
class XViewArea;

/// Receives the results of an asynchronous conversion on the render thread:
/// the view identifier, the points as posted and their conversions (same
/// order). Both arrays are emptied when the callback returns.
using PFN_XGR_CONVERT_CALLBACK = void (*)(int nView, XArray<XVertex2<double>>* pPoints,
                                          XArray<XVertex3<double>>* pResults);

/// Drawable layer of a view. Every hook has a default body; derived layers
/// override what they need.
///
/// Threads: the drawing hooks (Initialize, Clear, Render, ...) run on the
/// render thread; PreTranslateMessage and the input hooks on the thread that
/// pumps the view's window. The state lock guards the dirty flag only; the
/// conversion lock guards the conversion request.
class QOV_API XRenderLayer {
public:
    /// How long a waiting conversion waits for a frame of its view, milliseconds.
    static constexpr int kConvertTimeoutMs = 1000;

    /// Visible, not initialised, not dirty; its identifier is its address.
    XRenderLayer();
    /// Clears the identifier and frees the conversion arrays. Callers run
    /// Clear on the render thread first, and wait for no conversion of it.
    virtual ~XRenderLayer();
    XRenderLayer(const XRenderLayer&) = delete;
    XRenderLayer& operator=(const XRenderLayer&) = delete;

    /// Writes what the layer holds to the trace; nothing by default.
    virtual void TraceContents() {}
    /// Builds the layer's GL objects; render thread, before its first frame.
    /// False: the view drops the layer.
    virtual bool Initialize() { return true; }
    /// Releases the layer's GL objects; render thread, before deletion.
    virtual bool Clear() { return true; }
    /// The view the layer was added to (XViewArea::AddLayer); remembers it.
    virtual bool OnViewAreaAttached(XViewArea* pViewArea);
    /// Forgets the view.
    virtual bool OnViewAreaDetached(XViewArea* pViewArea);
    virtual bool PrepareRenderState(XDrawArgs* pArgs) { return true; }
    /// The three-dimensional pass of a frame; render thread.
    virtual bool Render(XDrawArgs* pArgs) { return true; }
    virtual bool RenderPicking(XDrawArgs* pArgs) { return true; }
    /// The two-dimensional overlay pass of a frame; render thread.
    virtual bool RenderOrthoMode(XDrawArgs* pArgs) { return true; }
    virtual bool IdleProcess() { return true; }
    /// The depth range the layer needs; false (nothing written) by default.
    virtual bool GetZRange(double& zNear, double& zFar) { return false; }
    /// Reserved hooks; their meaning is left to derived layers.
    virtual bool Hook12(int32_t nValue) { return true; }
    virtual bool Hook13() { return false; }
    /// A message of the view's window before the view handles it; true when
    /// the layer took it. False by default.
    virtual bool PreTranslateMessage(MSG* pMsg) { return false; }
    /// Input hooks in the shapes of the view base's handlers (XViewBase).
    virtual void OnKeyDown(UINT nMessage, WPARAM wParam, LPARAM lParam) {}
    virtual void OnKeyUp(UINT nMessage, WPARAM wParam, LPARAM lParam) {}
    virtual bool OnMouseWheel(UINT nFlags, short nDelta, int x, int y) { return true; }
    virtual void OnLButtonDblClk(UINT nFlags, int x, int y) {}
    virtual void OnLButtonDown(UINT nFlags, int x, int y) {}
    virtual void OnLButtonUp(UINT nFlags, int x, int y) {}
    virtual void OnMButtonDown(UINT nFlags, int x, int y) {}
    virtual void OnMButtonUp(UINT nFlags, int x, int y) {}
    virtual void OnMouseMove(UINT nFlags, int x, int y) {}
    virtual void OnRButtonDblClk(UINT nFlags, int x, int y) {}
    virtual void OnRButtonDown(UINT nFlags, int x, int y) {}
    virtual void OnRButtonUp(UINT nFlags, int x, int y) {}
    /// More reserved hooks.
    virtual bool Hook27(double a, double b, double c) { return true; }
    virtual bool Hook28(double a, double b, double c, double d) { return true; }
    virtual bool Hook29(double a, double b, double c) { return true; }
    virtual bool Hook30(double a, double b, int32_t c) { return true; }
    virtual bool Hook31(double a, double b) { return true; }

    /// The visible flag: any thread (the host sets it while frames read it).
    bool IsVisible() const noexcept { return m_bVisible.load(); }
    void SetVisible(bool bVisible) noexcept { m_bVisible.store(bVisible); }
    /// Set by the owning view once Initialize returned true.
    bool IsInitialized() const noexcept { return m_bInitialized; }
    void SetInitialized(bool bInitialized) noexcept { m_bInitialized = bInitialized; }
    /// The layer's address as a 64-bit identifier; 0 after destruction.
    int64_t GetLayerID() const noexcept { return m_nLayerID; }
    /// The view this layer was last attached to, or null.
    XViewArea* GetViewArea() const noexcept { return m_pViewArea; }

    /// Marks the layer as needing work; any thread.
    void SetDirty();
    /// The dirty flag, cleared; any thread.
    bool TestAndClearDirty();

    /// Serves the posted request when `pArgs` describes its view (and nKind
    /// is -1 or the request's kind): converts every posted point through
    /// ConvertCoordinate1 of the arguments' view area (a zero vertex without
    /// one) and hands the results to the waiting caller or the callback.
    /// False for null arguments and for another view or kind (the request
    /// stays). Render thread, while the view draws.
    bool ProcessConversions(XDrawArgs* pArgs, int nKind);

    /// Converts (x, y) through view nView's next frame and waits for it, at
    /// most kConvertTimeoutMs. The result, or false (out zero) when no frame
    /// of the view served it in time, when the call is made on the render
    /// thread, or when another request replaced this one meanwhile.
    /// Never on the render thread (it cannot draw while it waits).
    [[nodiscard]] bool ConvertPoint(int nView, double x, double y, XVertex3<double>& out, int nKind);
    /// The same; a zero vertex on failure.
    XVertex3<double> ConvertPoint(int nView, double x, double y, int nKind);
    /// Converts every point of `in` the same way; out receives the results in
    /// order (emptied on failure). False on failure as above.
    bool ConvertPoints(int nView, const XArray<XVertex2<double>>& in, XArray<XVertex3<double>>& out,
                       int nKind);
    /// Posts the point(s), replacing any request in force, and returns at
    /// once: the next frame of view nView hands the results to `pfnCallback`
    /// on the render thread. The callback stays installed, but answers only
    /// asynchronous requests: a waiting conversion gets its own results.
    /// False (nothing posted) for a null callback.
    bool ConvertPointAsync(int nView, double x, double y, PFN_XGR_CONVERT_CALLBACK pfnCallback, int nKind);
    bool ConvertPointsAsync(int nView, const XArray<XVertex2<double>>& in,
                            PFN_XGR_CONVERT_CALLBACK pfnCallback, int nKind);

protected:
    /// Waits until the request numbered nRequest is served (true), replaced
    /// or past the deadline (false); the conversion lock is held by `lock`.
    bool WaitForConversion(std::unique_lock<XCriticalSection>& lock, int nView, uint64_t nRequest,
                           std::chrono::steady_clock::time_point deadline);
    /// Posts a request that the callback answers (conversion lock held).
    void PostAsync(int nView, int nKind, PFN_XGR_CONVERT_CALLBACK pfnCallback);

    bool m_bInitialized = false;
    std::atomic<bool> m_bVisible{true};
    bool m_bReserved1 = true;
    XCriticalSection m_csState;
    bool m_bDirty = false;                   ///< guarded by m_csState
    bool m_bReserved2 = false;
    XArray<XVertex2<double>> m_arrPending;   ///< points waiting for conversion
    XArray<XVertex3<double>> m_arrConverted; ///< results of the last conversion
    int m_nConvertKind = -1;
    int m_nConvertView = -1;
    XCriticalSection m_csConvert;            ///< guards the request, the arrays and the callback
    int64_t m_nLayerID;
    XViewArea* m_pViewArea = nullptr;
    PFN_XGR_CONVERT_CALLBACK m_pfnConvert = nullptr;

    // The request in force: its number, whether a caller waits for it, and
    // the number of the last request a frame served (all under m_csConvert).
    uint64_t m_nRequest = 0;
    uint64_t m_nServed = 0;
    bool m_bWaiting = false;
    bool m_bWaiterBusy = false;  ///< a waiting caller owns the request slot
    std::condition_variable_any m_cvConvert;
};

}  // namespace Veltrane::QOV::GR
