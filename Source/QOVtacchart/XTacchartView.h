#pragma once
// XTacchartView: one map window. It binds a panel window to a draw state, a
// scale catalogue, a list of render layers and a loader thread that reads
// the tiles its frames ask for. The engine creates it, initialises it and
// draws it on the render thread; the host navigates it from its window thread.

#include "Source/QOVgr/XViewBase.h"
#include "Source/QOVtacchart/XTacchartDrawArgs.h"
#include "foundation/QOVDefs.h"
#include "foundation/XArray.h"
#include "foundation/XLock.h"
#include "foundation/XString.h"
#include "foundation/XThread.h"
#include "geodesy/XAngle.h"
#include "geodesy/XVertex.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace Veltrane::QOV::GR {
class XFrameCaptureBuffer;
class XRenderLayer;
class XRenderTarget;
class XShaderCBS;
}  // namespace Veltrane::QOV::GR

namespace Veltrane::QOV::TACCHART {

class XTacchartScaleSource;
class XTacchartToolbox;
class XImageProcessLayer;

/// A frame drawn for a caller instead of the window: the whole frame (tiles,
/// names, toolbox, layers, centre cross) read back from an off-screen
/// buffer; the window keeps its picture. Made by the caller, filled by the
/// thread that draws the view.
struct QOV_API tagXTacchartCapture {
    bool bBrightness = false;   ///< in: tiles at fBrightness instead of the draw state's factor
    float fBrightness = 1.0f;
    bool bDrawn = false;        ///< out: a frame was drawn and read back
    int nWidth = 0;             ///< out: its size, the window's client size
    int nHeight = 0;
    std::vector<uint8_t> bgra;  ///< out: rows top-down, blue, green, red, alpha (255) a pixel
};

/// A capture request waiting for its frame: done once the drawing thread
/// has served it (drawn or not) or the view went before it could.
class QOV_API XTacchartCaptureRequest {
public:
    tagXTacchartCapture m_capture;

    /// Marks done and wakes the waiter; the first call counts.
    void Finish();
    bool IsDone() const;
    /// Waits until done or the deadline; whether it is done.
    bool WaitUntil(std::chrono::steady_clock::time_point deadline);

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_bDone = false;
};

/// Threads: the window thread navigates and sets options; the render thread
/// initialises, draws and destroys the view; the loader thread (the XThread
/// base) loads one tile a step. Locks: the render lock (catalogue, scale
/// swap, map pass), the layer lock (layer list), the size lock (window size),
/// the frame lock (one frame at a time), the loader lock (the loader
/// thread's start and stop), each before the draw state's locks.
///
/// What a host may delete, and when: the engine owns its views (end one with
/// XTacchartEngine::DestoryView, or all with the engine's Detach; never
/// delete a view); a view owns the layers given to AddLayer and its toolbox.
/// The scale catalogue stays the host's and may be deleted in any order
/// with the view, the engine and the render thread, as soon as
/// SetScaleSource has returned: the view holds counted references to the
/// catalogue's scales, which live on until the view is destroyed or given
/// another catalogue.
class QOV_API XTacchartView : public GR::XViewBase, public XThread {
public:
    enum TACCHART_ZOOM_TYPE : int32_t { ZOOM_MOUSE_POSITION = 0, ZOOM_VIEW_CENTER = 1 };
    enum TACCHART_WHEELZOOM_ACTION : int32_t { WHEELZOOM_BY_SCALE_INDEX = 0, WHEELZOOM_BY_ZOOM_FACTOR = 1 };

    /// Defaults of a new view; nothing runs until InitView or SetScaleSource.
    explicit XTacchartView(HWND hWnd);
    /// Stops the loader, clears and deletes the layers, drops the view's
    /// caches from the catalogue's scales and the shown scales, deletes the
    /// tile shader and the window's GL context. Render thread (or any thread
    /// when no render thread runs).
    ~XTacchartView() override;

    /// First frame, render thread: registers the window, makes the view's
    /// image-process layer, marks dirty, starts the loader. True when already initialised; false when no loader
    /// thread could be made (the view is still initialised and drawn).
    bool InitView(GR::XRenderTarget* pTarget);
    /// Appends a layer (the view owns it from now on) and marks dirty. False for null.
    bool AddLayer(GR::XRenderLayer* pLayer);
    /// Installs the catalogue (not owned), restarts the loader and shows map
    /// scale 0 (or the next with data) centred on (0, 0). That centring's result.
    /// The view takes its own references to the catalogue's scales and level
    /// ranges here and never reads the catalogue again: scales appended later
    /// reach it only through another SetScaleSource. Caches this view kept in
    /// scales the new catalogue does not list are dropped.
    bool SetScaleSource(XTacchartScaleSource* pSource);
    XTacchartDrawArgs* GetDrawArgs() noexcept { return &m_args; }
    XTacchartToolbox* GetToolbox() noexcept { return m_pToolbox.get(); }
    void Invalidate() { m_args.Invalidate(); }
    bool IsInitialized() const noexcept { return m_bInitialized.load(); }
    GR::XRenderTarget* GetRenderTarget() const noexcept { return m_pTarget; }
    bool IsWindow(HWND hWnd) const noexcept { return hWnd != nullptr && hWnd == m_hWnd; }
    /// The catalogue last installed, as given (it may since have been deleted).
    XTacchartScaleSource* GetScaleSource() const noexcept { return m_pSource; }
    double GetRatio() const { return m_args.GetRatio(); }
    /// Layers in the list, null entries included.
    int GetLayerCount();
    GR::XRenderLayer* GetLayer(int i);
    /// The view's own image-process layer (owned by the layer list); null
    /// before InitView and after destruction began.
    XImageProcessLayer* GetImageLayer() const noexcept { return m_pImageLayer.load(); }
    /// Whether the loader thread exists.
    bool IsLoaderRunning();

    // Navigation (any thread, normally the window thread).

    /// Shows map scale nIndex centred on lonLat (degrees). Without data there
    /// moves away from the present index one scale at a time. False without
    /// a catalogue, for an index outside it, or when no scale has data.
    bool SetGeoToCenter(int nIndex, XVertex2<double> lonLat);
    /// SetGeoToCenter(nIndex, current centre), SetRatio(dFactor),
    /// UpdateLabelScale; false for a negative factor.
    bool Zoom(int nIndex, double dFactor);
    /// Centres on the rectangle (degrees) and sets the ratio that fits it;
    /// with bAuto the finest scale whose native pixel is still larger than
    /// needed. False (nothing changed) without a catalogue, for an empty
    /// viewport or a needed pixel size that is not positive and finite.
    bool ZoomFitRect(int nIndex, double dLon0, double dLat0, double dLon1, double dLat1, bool bAuto);
    /// The draw state's ratio (trace line first); false for a negative, NaN or infinite ratio.
    bool SetRatio(double dRatio);
    /// The catalogue's label scale for the current pixel size; false without a catalogue.
    bool UpdateLabelScale();
    /// Map-scale denominator at the window's pixels per inch; -1 while the
    /// pixel size is not positive.
    int CalculateScale();
    XString SearchName(int nIndex);
    int SearchScale(const char* pszName);
    bool IsExistScale(int nIndex);
    bool CheckTacchartData(XVertex2<double> lonLat, int nIndex);

    void ShowCross(bool bShow);
    bool IsShowCross() const noexcept { return m_bShowCross; }
    void SetRenderCycleOn(bool bOn) noexcept { m_bRenderCycleOn = bOn; }
    bool GetRenderCycleOn() const noexcept { return m_bRenderCycleOn; }
    /// Place names on or off; marks dirty.
    void ShowPlaceName(bool bShow)
    {
        m_bShowPlaceName = bShow;
        Invalidate();
    }
    bool GetShowPlaceName() const noexcept { return m_bShowPlaceName; }
    void SetZoomType(TACCHART_ZOOM_TYPE e) noexcept { m_eZoomType = e; }
    TACCHART_ZOOM_TYPE GetZoomType() const noexcept { return m_eZoomType; }
    void SetWheelZoomAction(TACCHART_WHEELZOOM_ACTION e) noexcept { m_eWheelZoomAction = e; }
    TACCHART_WHEELZOOM_ACTION GetWheelZoomAction() const noexcept { return m_eWheelZoomAction; }
    void SetInverseMouseWheel(bool b) noexcept { m_bInverseMouseWheel = b; }
    bool GetInverseMouseWheel() const noexcept { return m_bInverseMouseWheel; }
    void SetInverseMouseButton(bool b) noexcept { m_bInverseMouseButton = b; }
    bool GetInverseMouseButton() const noexcept { return m_bInverseMouseButton; }
    void SetEnableControlRatio(bool b) noexcept { m_bEnableControlRatio = b; }
    bool GetEnableControlRatio() const noexcept { return m_bEnableControlRatio; }
    void GetWindowSize(int& w, int& h);

    // Messages (window thread, under the engine lock).

    /// Under the layer lock: while the toolbox measures, the toolbox alone
    /// takes the message (WM_SIZE and WM_DESTROY excepted: the toolbox sees
    /// them, then they go on); else every layer sees it (answers ignored),
    /// then the base dispatcher calls the handlers below.
    bool PreTranslateMessage(MSG* pMsg) override;
    /// Stores the window size and marks dirty; the next frame applies it.
    void OnSize(UINT nType, int cx, int cy) override;
    /// Records the position and starts a pan (a rotation with the inverse
    /// mouse button option).
    void OnLButtonDown(UINT nFlags, int x, int y) override;
    /// Records the position and starts a rotation (a pan with the inverse option).
    void OnRButtonDown(UINT nFlags, int x, int y) override;
    /// Left button alone: pans from the press centre, wrapped into -180..180.
    /// Right button alone: one degree of rotation a pixel when rotatable.
    /// Anything else records the position.
    void OnMouseMove(UINT nFlags, int x, int y) override;
    /// Positive delta forward (zoom out), negative backward, 0 nothing.
    /// Ctrl with the control-ratio option steps the ratio by 0.1 in
    /// [0.1, 5.0]; else zooms about the mouse or the centre, by scale index
    /// or by factor. Always true.
    bool OnMouseWheel(UINT nFlags, short nDelta, int x, int y) override;

    // The frame (render thread; the host's screen capture may call RenderProcess too).

    /// One frame: context current, viewport, Update, map pass, screen pass,
    /// swap, context released. Nothing without a render target or map scale;
    /// a context that cannot be made current skips the frame and leaves the
    /// view dirty. Frames of one view never overlap.
    void RenderProcess();
    /// Orthographic projection -w/2..w/2 x -h/2..h/2 (planes -100, 100 when
    /// either is negative) into the draw state's frustum and GL.
    bool SetupProjection(double dNear, double dFar);
    /// The map pass: tiles through the shader, names, wrap copies of the layers, the layers.
    bool RenderMap(XTacchartDrawArgs* pArgs);
    /// The screen pass: every layer's overlay and the centre cross, in window pixels.
    bool RenderScreen(XTacchartDrawArgs* pArgs);
    /// Fills the wrap copy from the live state moved by dShift degrees of longitude.
    void MakeShiftedDrawArgs(XTacchartDrawArgs* pCopy, double dShift);
    /// The layer step with the copy; false for null or another projection.
    bool RenderLayersShifted(XTacchartDrawArgs* pCopy);
    /// The number of wrap copies the last map pass drew.
    int GetLastWrapCopies() const noexcept { return m_nLastWrapCopies.load(); }

    // Captures (any thread posts; the thread that draws the view serves).

    /// Puts the request in force; one it replaces is finished undrawn. Null does nothing.
    void PostCapture(std::shared_ptr<XTacchartCaptureRequest> pRequest);
    /// Whether a request waits.
    bool HasCapture() const;
    /// Drops the request when it is still the one in force (its caller gave up).
    void WithdrawCapture(const std::shared_ptr<XTacchartCaptureRequest>& pRequest);
    /// Draws the frame of the request in force into the capture buffer, reads
    /// it back, skips the swap, finishes the request and marks the view dirty
    /// (the window gets its own frame next). Nothing drawn without a render
    /// target or map scale, when the context cannot be made current or
    /// without framebuffer objects (the request is finished undrawn). False
    /// when no request waited. The drawing thread (render thread, or the
    /// caller when none runs).
    bool ServeCapture();

    /// Loader loop: one tile a step, 1 ms apart, until stopped.
    void Process() override;

protected:
    /// (Re)creates and runs the loader thread; loader lock held.
    bool StartLoader();
    void StopLoader();
    /// Initialise-or-render of every layer with the arguments (layer lock held inside).
    void RenderLayers(XTacchartDrawArgs* pArgs);
    void DrawWrapCopies();
    void DrawCross(const GR::XViewport& vp);
    /// One frame into the window, or into the capture buffer for pCapture.
    /// Whether a frame was drawn (frame lock taken inside).
    bool DrawFrame(tagXTacchartCapture* pCapture);
    /// Opens the capture buffer at the viewport's size (context current).
    bool BeginFrameCapture(const GR::XViewport& vp);
    /// Reads the capture buffer into pCapture and closes it.
    void EndFrameCapture(tagXTacchartCapture* pCapture);
    /// Drops this view's caches from every scale it may have shown.
    void DropCaches();
    /// Drops this view's caches from the held scales that neither the draw
    /// state shows nor pNext (may be null) lists; render lock held.
    void DropListedCaches(const XTacchartScaleSource* pNext);
    /// Whether a toolbox with an open measurement takes the message (its
    /// answer in bAnswer). False while the view has no toolbox, and for
    /// WM_SIZE and WM_DESTROY, which the toolbox sees and passes on.
    bool ToolboxTakesMessage(MSG* pMsg, bool& bAnswer);
    void StartPan();
    void StartRotate();
    /// The wheel's zoom actions about anchor screen point a, geographic g.
    void ZoomByFactor(bool bForward, XVertex2<double> a, XVertex2<double> g);
    void ZoomByScaleIndex(bool bForward, XVertex2<double> a, XVertex2<double> g);
    /// The world vector of screen point a turned back by the azimuth; (0, 0, 0)
    /// without a valid transform.
    XVertex3<double> AnchorVector(XVertex2<double> a) const;

    std::atomic<bool> m_bInitialized{false};  ///< written on the render thread, read anywhere
    GR::XRenderTarget* m_pTarget = nullptr;  ///< not owned
    XTacchartDrawArgs m_args;                ///< the live draw state
    XTacchartDrawArgs m_wrapArgs;            ///< scratch copy of the wrap copies
    std::atomic<bool> m_bRenderCycleOn{false};  ///< set on the window thread, read by frames
    std::unique_ptr<XTacchartToolbox> m_pToolbox;  ///< made with the view
    int m_nWindowWidth = 100;
    int m_nWindowHeight = 100;
    XCriticalSection m_csSize;
    XTacchartScaleSource* m_pSource = nullptr;  ///< the host's, for identity only: never read; under m_csRender
    std::unique_ptr<XTacchartScaleSource> m_pLists;  ///< the catalogue's scales as this view holds them; under m_csRender
    XCriticalSection m_csRender;
    XArray<GR::XRenderLayer*> m_arrLayers;   ///< owned; null entries for failed layers
    XCriticalSection m_csLayer;
    std::atomic<XImageProcessLayer*> m_pImageLayer{nullptr};  ///< made by InitView; owned by the layer list
    std::atomic<bool> m_bShowCross{true};
    GR::XShaderCBS* m_pTileShader = nullptr;  ///< owned; made by the first map pass with tiles listed
    TACCHART_ZOOM_TYPE m_eZoomType = ZOOM_VIEW_CENTER;
    TACCHART_WHEELZOOM_ACTION m_eWheelZoomAction = WHEELZOOM_BY_SCALE_INDEX;

public:
    std::atomic<bool> m_bShowPlaceName{true};  ///< read and written directly by the map API

protected:
    bool m_bInverseMouseWheel = false;
    bool m_bInverseMouseButton = false;
    bool m_bEnableControlRatio = true;
    int m_nLastMouseX = 0, m_nLastMouseY = 0;
    XVertex2<double> m_vPressCenter;
    XAngle m_pressAzimuth;
    XCriticalSection m_csFrame;
    XCriticalSection m_csLoader;
    std::atomic<int> m_nLastWrapCopies{0};  ///< written by frames, read anywhere
    // The tile brightness of the frame being drawn for a capture (under the frame lock).
    bool m_bFrameBrightness = false;
    float m_fFrameBrightness = 1.0f;
    std::unique_ptr<GR::XFrameCaptureBuffer> m_pCaptureBuffer;  ///< made by the first capture; frame lock
    mutable XCriticalSection m_csCapture;                       ///< the request slot; a leaf
    std::shared_ptr<XTacchartCaptureRequest> m_pCapture;
};

}  // namespace Veltrane::QOV::TACCHART
