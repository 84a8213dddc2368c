#pragma once
// XViewArea: the abstract base of a drawable region of a window. It keeps the
// render layers drawn in it, its viewport inside the window (a fraction of the
// window size or fixed pixels), a frustum, the draw arguments its layers see,
// an optional frame-capture buffer, and the coordinate conversions concrete
// views implement. Views of the process find each other through the view-area
// registry of the graphics record (QOVgrGlobal).

#include "Source/QOVgr/XDoubleBuffer.h"
#include "Source/QOVgr/XDrawArgs.h"
#include "Source/QOVgr/XViewBase.h"
#include "Source/QOVgr/XViewLockOrder.h"
#include "foundation/QOVDefs.h"
#include "foundation/XArray.h"
#include "foundation/XLock.h"
#include "geodesy/XGeoPoint.h"
#include "geodesy/XVertex.h"
#include "platform/WinMessages.h"

#include <atomic>
#include <cstdint>
#include <thread>

namespace Veltrane::QOV::GR {

class XCamera;
class XFrameCaptureBuffer;
class XRenderLayer;
class XViewArea;

/// Drawable region of a window; concrete views derive from it.
///
/// The view area owns neither its layers, nor its draw arguments, nor its
/// capture buffer. Locks: the layer lock guards the layer list, the viewport
/// lock the draw arguments' viewport and projection when other threads ask,
/// the flag lock the redraw flag and the frame tags. A concrete view that is
/// in the registry removes itself (QOVgrGlobal::UnregisterViewArea) first
/// thing in its destructor, before its own parts go.
///
/// Lock order (see XViewLockOrder.h): the registry lock of the graphics
/// record is taken before any view's own locks, because every registry
/// operation works on the view it found while it holds the registry lock.
/// So a view, and every concrete view derived from it, never calls a
/// registry operation (QOVgrGlobal::GetView*, SetView*, TestView*,
/// ScreenToMapPlane, MapPlaneToScreen, Register/UnregisterViewArea),
/// XDrawArgs::GetPixelSize or GetViewAreaPosition, or a draw-argument
/// coordinate conversion while it holds its viewport, flag or camera lock.
/// Hold those locks through XViewScopedLock: debug builds then report the
/// reverse order where it happens. The layer lock is not one of them: layers
/// draw under it and may use the registry.
class QOV_API XViewArea : public XViewBase {
public:
    /// The frame tag that means "none".
    static constexpr int kNoFrameTag = -1;
    /// Longitude and latitude of the initial bounds (their negatives below).
    static constexpr double kNoBound = 10000.0;

    explicit XViewArea(HWND hWnd = nullptr);
    /// Unbinds the capture buffer, drops any registry entry still naming this
    /// view, and frees the layer list (the layers themselves stay alive).
    virtual ~XViewArea();

    /// Records the window size and recomputes the viewport from the relative
    /// or the fixed viewport (SetViewport).
    void OnSize(UINT nType, int cx, int cy) override;

    /// Adds the layer in the first hole of the list, else at its end, and
    /// calls its OnViewAreaAttached with this view. False for null and for a
    /// layer already in the list. Any thread.
    virtual bool AddLayer(XRenderLayer* pLayer);
    /// Turns the layer's entry into a hole (the list keeps its length; the
    /// layer is not told). When it returns no frame and no message dispatch
    /// of this view uses the layer any more, unless it is called from one.
    /// True when the layer was in the list; false for null.
    virtual bool RemoveLayer(XRenderLayer* pLayer);
    /// The view's camera, or null.
    virtual XCamera* GetCamera() = 0;
    /// Reserved for concrete views; GetViewReservedObject of the registry
    /// answers with ReservedObject2.
    virtual void* ReservedObject1() = 0;
    virtual void* ReservedObject2() = 0;
    /// Stores the six values as the draw arguments' viewport (pixels, origin
    /// at the window's top left), under the viewport lock; nothing without
    /// draw arguments.
    virtual void SetViewport(int x, int y, int nWidth, int nHeight, int nWindowWidth, int nWindowHeight);
    /// Reserved for concrete views.
    virtual void Reserved3() = 0;
    virtual void Reserved4() = 0;
    virtual void Reserved5() = 0;
    /// With a capture buffer bound: resizes it, then sets the viewport to the
    /// new size keeping its origin and the window size. Nothing otherwise.
    virtual void ResizeCapture(int nWidth, int nHeight);
    /// False without a window; true with a capture buffer bound; else whether
    /// the window is shown, when the window size (or else the client size the
    /// concrete view keeps) is at least 1 x 1; false for an empty view.
    virtual bool IsVisible();

    /// The six conversions: what each converts from and to is the concrete
    /// view's choice (the render layers' conversions use the first). The form
    /// with an out vertex is the one to implement; the by-value form zeroes a
    /// vertex, calls it and returns the vertex whatever it answered.
    virtual XVertex3<double> ConvertCoordinate1(double a, double b);
    virtual bool ConvertCoordinate1(double a, double b, XVertex3<double>& out) = 0;
    virtual XVertex3<double> ConvertCoordinate2(double a, double b, double c);
    virtual bool ConvertCoordinate2(double a, double b, double c, XVertex3<double>& out) = 0;
    virtual XVertex3<double> ConvertCoordinate3(double a, double b);
    virtual bool ConvertCoordinate3(double a, double b, XVertex3<double>& out) = 0;
    virtual XVertex3<double> ConvertCoordinate4(double a, double b, double c);
    virtual bool ConvertCoordinate4(double a, double b, double c, XVertex3<double>& out) = 0;
    virtual XVertex3<double> ConvertCoordinate5(double a, double b, double c);
    virtual bool ConvertCoordinate5(double a, double b, double c, XVertex3<double>& out) = 0;
    virtual XVertex3<double> ConvertCoordinate6(double a, double b, double c);
    virtual bool ConvertCoordinate6(double a, double b, double c, XVertex3<double>& out) = 0;

    /// The viewport as fractions of the window (x, y of its corner, width,
    /// height); it is in force from now on, at the next OnSize. True.
    bool SetRelativeViewport(float x, float y, float w, float h);
    /// The viewport as fixed pixels: corners (a, b) and (c, d); in force from
    /// the next OnSize. True.
    bool SetFixedViewport(int a, int b, int c, int d);
    /// Reorders the layers as the identifiers say (GetLayerID). False, and
    /// nothing changed, when the view has no layers or `ids` does not hold
    /// one identifier per layer. An identifier without a layer is skipped and
    /// a layer named twice is placed once; layers left unnamed follow in
    /// their old order, so none is lost. The holes go.
    bool SetLayerOrder(const XArray<int64_t>& ids);
    /// Appends the identifier of every layer in list order; false when the
    /// view has no layer.
    bool GetLayerOrder(XArray<int64_t>& ids) const;
    /// A copy of the draw arguments' viewport; false (out zero) without draw arguments.
    bool GetViewport(XViewport& out) const;
    /// Whether (x, y) lies in the viewport, borders included.
    bool IsPointInViewport(int x, int y) const;
    /// World to window pixels and back through the draw arguments' camera
    /// state, projection and viewport, under the viewport lock; false without
    /// draw arguments or without a camera state.
    [[nodiscard]] bool WorldToWindow(double x, double y, double z, XVertex3<double>& out);
    [[nodiscard]] bool WindowToWorld(double x, double y, double z, XVertex3<double>& out);
    /// A copy of the draw arguments' projection, under the viewport lock;
    /// false (out unchanged) without draw arguments.
    [[nodiscard]] bool GetProjState(XProjState& out) const;
    /// The near and far distances of the frustum's projection.
    void GetNearFar(double& zNear, double& zFar) const;

    /// Notification flags: set, or return and clear (plain flags, any thread).
    void SetNotificationA() noexcept { m_bNotificationA = true; }
    bool TestAndClearNotificationA() noexcept { return m_bNotificationA.exchange(false); }
    void SetNotificationB() noexcept { m_bNotificationB = true; }
    bool TestAndClearNotificationB() noexcept { return m_bNotificationB.exchange(false); }
    /// The redraw flag, under the flag lock.
    void SetRedraw();
    bool TestAndClearRedraw();
    /// Posts a frame tag for the next frame and asks for a redraw.
    void PostFrameTag(int a, int b);
    /// The tag posted for this frame ((-1, -1) when none), consumed.
    XVertex2<int> TakeFrameTag();

    /// Binds the buffer (replacing and unbinding the one bound before) and
    /// sets its back-pointer to this view; null unbinds.
    void AttachCaptureBuffer(XFrameCaptureBuffer* pBuffer);
    /// Unbinds the capture buffer (clearing its back-pointer) and returns it.
    XFrameCaptureBuffer* DetachCaptureBuffer();
    XFrameCaptureBuffer* GetCaptureBuffer() const noexcept { return m_pCaptureBuffer; }
    /// Points the draw arguments' camera state at the current state of
    /// GetCamera, under the viewport lock; nothing without draw arguments or
    /// a camera.
    void UpdateCameraState();

    XDrawArgs* GetDrawArgs() const noexcept { return m_pDrawArgs; }
    /// The lock that guards the draw arguments' viewport and projection
    /// against readers on other threads.
    XCriticalSection& GetViewportLock() noexcept { return m_csViewport; }
    const XVertex3<double>& GetPosition() const noexcept { return m_vPosition; }
    int GetWindowWidth() const noexcept { return m_nWindowWidth; }
    int GetWindowHeight() const noexcept { return m_nWindowHeight; }
    bool IsRelativeViewport() const noexcept { return m_bRelative; }

    /// One pass of a frame on the render thread, with the view's draw
    /// arguments: every layer not yet initialised is initialised first (one
    /// whose Initialize fails leaves the list and is detached, not deleted:
    /// the view does not own it); then each visible layer draws, Render in
    /// the three-dimensional pass, RenderOrthoMode in the overlay pass. The
    /// three-dimensional pass then serves every layer's pending conversions.
    /// False for null arguments.
    bool RenderLayers(XDrawArgs* pArgs, bool bOverlay);
    /// Offers a message of the view's window to the visible layers in list
    /// order until one takes it (PreTranslateMessage true); whether one did.
    /// The window thread; no layer lock is held while a layer runs, so a
    /// layer may wait for a conversion here.
    bool PreTranslateLayerMessage(MSG* pMsg);

protected:
    /// Sets the viewport from the fixed or relative viewport for a window of cx x cy.
    void ApplyViewport(int cx, int cy);
    /// Index of the layer in the list, or -1 (layer lock held).
    int FindLayer(const XRenderLayer* pLayer) const;

    XFrustum m_frustum;
    bool m_bReserved1 = false;
    int m_nWindowWidth = 0;
    int m_nWindowHeight = 0;
    int m_nClientWidth = 0;   ///< kept by concrete views (see IsVisible)
    int m_nClientHeight = 0;
    XDrawArgs* m_pDrawArgs = nullptr;  ///< set by the concrete view; not owned
    XCriticalSection m_csReserved;
    XVertex3<double> m_vPosition;      ///< kept by the concrete view; read by XDrawArgs::GetViewAreaPosition
    float m_fRelativeViewport[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    int m_nFixedViewport[4] = {0, 0, 0, 0};
    bool m_bRelative = true;
    XArray<XRenderLayer*> m_arrLayers;  ///< null entries are holes
    mutable XCriticalSection m_csLayers;
    mutable XCriticalSection m_csViewport;
    bool m_bReserved2 = false;
    /// Bounds kept for concrete views; nothing here reads them. At first
    /// longitude and latitude -10000 and +10000 (as their angles hold them,
    /// radians), height 0: no bound.
    XGeoPoint m_geoLowerBound{XAngle(-kNoBound), XAngle(-kNoBound), 0.0};
    XGeoPoint m_geoUpperBound{XAngle(kNoBound), XAngle(kNoBound), 0.0};
    mutable XCriticalSection m_csFlags;
    XFrameCaptureBuffer* m_pCaptureBuffer = nullptr;  ///< not owned
    std::atomic<bool> m_bNotificationA{false};
    std::atomic<bool> m_bNotificationB{false};
    bool m_bRedraw = false;                           ///< guarded by m_csFlags
    XDoubleBuffer<XVertex2<int>> m_frameTags{XVertex2<int>(kNoFrameTag, kNoFrameTag)};

private:
    // Held while a message is offered to the layers; RemoveLayer passes
    // through it so that a removed layer is never offered a message later.
    XCriticalSection m_csDispatch;
    std::atomic<std::thread::id> m_renderPass{};  ///< the thread inside RenderLayers
};

}  // namespace Veltrane::QOV::GR
