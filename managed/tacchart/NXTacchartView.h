#pragma once
// NXTacchartView: the map panel a host places on a form. A child window that
// hosts one native map view, which the render thread draws into the window
// with OpenGL. All panels of a process share one engine (GetMapEngine). The
// panel offers the map operations (centre, zoom, scale lookup, capture), the
// view options (grid, zoom behaviour, mouse options, toolbox), the host
// layers added to it, and the key and wheel events the engine raises.
//
// In design mode (Xfn::GetDesignMode at construction) the panel makes no
// engine and no native view; it paints a placeholder: a grey bar and
// "QOV Tacchart" in its font.

#include "managed/foundation/XEventList.h"
#include "managed/foundation/XVertex.h"
#include "managed/tacchart/Forms.h"
#include "platform/PlatformDefs.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Veltrane::QOV::TACCHART {
class XTacchartLayerGrid;
class XTacchartToolbox;
class XTacchartView;
}  // namespace Veltrane::QOV::TACCHART

namespace Veltrane::NQOV::NGR {
class NXRenderLayer;
}

namespace Veltrane::NQOV::NXTacchart {

class NXTacchartDrawArgs;
class NXTacchartEngine;
class NXTacchartLayer;
class NXTacchartToolBox;
class NXTacchartView;
class XTacchartViewLink;

using NXTacChartView_Event_Keyboard = std::function<bool(NXTacchartView& sender, KeyEventArgs& e)>;
using NXTacChartView_Event_Mouse = std::function<bool(NXTacchartView& sender, MouseEventArgs& e)>;
/// Declared for hosts; nothing raises it.
using NXTacchartView_RenderEvent = std::function<void()>;

/// Threads: every member on the window thread that made the panel (the
/// forms layer refuses other threads). The engine raises the events there
/// too, from the message filter. What the render thread runs (host-layer
/// events) is said by NXTacchartLayer.
class QOV_API NXTacchartView : public XControl {
public:
    enum class eGridType : int32_t { GridNone = -1, GridDegrees = 0, GridGARS = 1 };
    enum class eToolboxMode : int32_t {
        None = 0,
        DistanceMeasurer = 1,
        PathMeasurer = 2,
        AreaMeasurer = 3,
        CircleMeasurer = 4,
        AngleMeasurer = 5
    };
    enum class eToolboxDistUnit : int32_t { Meter = 0, KiloMeter = 1, Yard = 2, NauticalMile = 3, Feet = 4, Mile = 5 };
    enum class eToolboxAreaUnit : int32_t { SquareMeter = 0, SquareKiloMeter = 1, SquareYard = 2, SquareFeet = 3 };
    enum class eZoomType : int32_t { MousePostion = 0, ViewCenter = 1 };
    enum class eWheelZoomAction : int32_t { ByScaleIndex = 0, ByZoomFactor = 1 };

    /// A panel parked until SetParent places it.
    NXTacchartView();
    /// A panel placed in `parent` (null: parked).
    explicit NXTacchartView(XControl* parent);
    /// Dispose.
    ~NXTacchartView() override;

    /// The engine every panel shares: made by the first panel constructed
    /// outside design mode (and put on the keep-alive list, so it lives until
    /// Xfn::Close), never replaced. Null before. Any thread.
    static std::shared_ptr<NXTacchartEngine> GetMapEngine();

    /// Raised by the engine for WM_MOUSEWHEEL (result ignored), WM_KEYDOWN and
    /// WM_KEYUP while the panel has the focus (true consumes the key).
    XEventList<bool(NXTacchartView&, MouseEventArgs&)> OnMouseWheel;
    XEventList<bool(NXTacchartView&, KeyEventArgs&)> OnKeyDown;
    XEventList<bool(NXTacchartView&, KeyEventArgs&)> OnKeyUp;
    /// Raise the events with the panel as sender; their result.
    bool OnKeyDownBridge(KeyEventArgs& e);
    bool OnKeyUpBridge(KeyEventArgs& e);
    bool OnMouseWheelBridge(MouseEventArgs& e);

    // Methods: the value after "No view:" is what they return without a native view.

    /// The window handle, making the window on the first read.
    HWND GetHandle() { return XControl::GetHandle(); }
    /// Whether that map scale has data at (longitude, latitude). No view: false.
    bool CheckTacchartData(const XVertex2d& vGeo, int nScaleIndex);
    /// Shows the map scale centred on the point, then a redraw whatever the
    /// result; the native result. No view: false.
    bool SetGeoToCenter(int nScaleIndex, const XVertex2d& vGeo);
    /// Index of the first map scale of that name; -1 when none. No view: -1.
    int SearchScale(const std::string& m);
    /// Map scale and drawing ratio (no redraw request). No view: false.
    bool Zoom(int scaleIndex, double factor);
    /// Fits the rectangle (degrees); a redraw when it succeeds. No view: false.
    bool ZoomFitRect(int scaleIndex, double llx, double lly, double urx, double ury, bool bAuto);
    /// No view: false.
    bool IsExistScale(int index);
    /// The map scale's name (empty out of range). No view: empty.
    std::optional<std::string> SearchName(int index);
    /// Centre cross on or off. No view: nothing.
    void ShowCross(bool bShow);
    /// Marks the native view dirty; true. No view: false.
    bool RefreshScreen();
    /// Appends the layer to the list, initialises it and hands its native
    /// layer to the native view (which owns it from then on). False in design
    /// mode, without a native view, for null, when Initialize fails (the layer
    /// stays listed) or the native view refuses it.
    bool AddRenderLayer(const std::shared_ptr<NGR::NXRenderLayer>& layer);
    bool AddRenderLayer(const std::shared_ptr<NXTacchartLayer>& layer);
    /// Takes the layer off the list; true (also when it was not listed). Its
    /// native layer stays in the native view until that is deleted; a host
    /// layer's draw and message events stop at once, its OnClear stays. False
    /// in design mode, without a native view, for null.
    bool RemoveRenderLayer(const std::shared_ptr<NGR::NXRenderLayer>& layer);
    bool RemoveRenderLayer(const std::shared_ptr<NXTacchartLayer>& layer);
    /// The layers added, in order.
    std::vector<std::shared_ptr<NGR::NXRenderLayer>> GetLayers() const { return m_Layers; }
    /// Draw arguments over the native view's live draw state. No view (or design): null.
    std::shared_ptr<NXTacchartDrawArgs> GetDrawArgs();
    /// The map scale denominator of the view. No view: -1.
    int CalculateScale();
    /// The whole panel: the frame the native view draws for it, read back
    /// (covering windows do not show); the window's pixels when the native
    /// view draws no frame (no map scale yet) or there is none. Null when
    /// even those cannot be read.
    std::shared_ptr<Bitmap> CaptureScreen();
    /// The part (left, top, width, height) of the panel's frame, as above;
    /// pixels outside the panel (negative left or top) are black. Null for a
    /// width or height <= 0 and a rectangle leaving the panel on the right or
    /// bottom. With bOnlyComposite the tiles are drawn at brightness 0 (the
    /// draw state keeps its brightness); null when no frame is drawn.
    std::shared_ptr<Bitmap> CaptureScreen(int left, int top, int width, int height, bool bOnlyComposite);
    void SetUnderMouse(bool bUnderMouse) noexcept { m_bUnderMouse = bUnderMouse; }
    bool IsUnderMouse() const noexcept { return m_bUnderMouse; }

    // Properties ("design / no view" value first: what get returns and set ignores).

    /// false; the grid layer's IsShow / Show.
    bool GetShowGrid();
    void SetShowGrid(bool value);
    /// GridNone without a grid layer.
    eGridType GetGridType();
    void SetGridType(eGridType value);
    /// ViewCenter.
    eZoomType GetZoomType();
    void SetZoomType(eZoomType value);
    /// ByScaleIndex.
    eWheelZoomAction GetWheelZoomAction();
    void SetWheelZoomAction(eWheelZoomAction value);
    /// false; the native flag (default true), the setter marks dirty.
    bool GetShowPlaceName();
    void SetShowPlaceName(bool value);
    /// false.
    bool GetInverseMouseWheel();
    void SetInverseMouseWheel(bool value);
    bool GetInverseMouseButton();
    void SetInverseMouseButton(bool value);
    bool GetEnableControlRatio();
    void SetEnableControlRatio(bool value);
    bool GetRenderCycleOn();
    void SetRenderCycleOn(bool value);
    /// None / Meter / SquareMeter, also without a native toolbox.
    eToolboxMode GetToolboxMode();
    void SetToolboxMode(eToolboxMode value);
    eToolboxDistUnit GetToolboxDistUnit();
    void SetToolboxDistUnit(eToolboxDistUnit value);
    eToolboxAreaUnit GetToolboxAreaUnit();
    void SetToolboxAreaUnit(eToolboxAreaUnit value);
    /// A new toolbox style object for this panel on every read (NXTacchartToolBox);
    /// null in design mode, without a native view and when it has no toolbox.
    std::shared_ptr<NXTacchartToolBox> GetToolboxSet();

    /// Dispose(true) once (XControl): the panel's disposal below.
    using XControl::Dispose;
    /// The component's design flag, from Xfn::GetDesignMode at construction.
    bool IsDesignMode() const noexcept { return m_bDesignMode; }

    /// The native objects: null in design mode, without a native view and
    /// after disposal. Window thread; good until the native view is deleted.
    QOV::TACCHART::XTacchartView* GetNativeView() const noexcept { return m_pTacchartView; }
    QOV::TACCHART::XTacchartLayerGrid* GetNativeGridLayer() const noexcept { return m_pGridLayer; }
    QOV::TACCHART::XTacchartToolbox* GetNativeToolbox() const;
    /// The link other threads and outliving objects reach the native view through; null without one.
    std::shared_ptr<XTacchartViewLink> GetViewLink() const { return m_link; }

protected:
    /// Design mode: the base only. Else paint and erase: RefreshScreen; every
    /// other message to the engine (a key or wheel message the filter routed
    /// already excepted); WM_DESTROY first deletes the native view. The base
    /// always runs afterwards, also after a throw (logged).
    void WndProc(Message& m) override;
    /// Deletes the native view (DestoryView, which waits for the render
    /// thread) with the listed layers kept alive until it returns, then the
    /// control's own disposal; also what a closing form or a window destroyed
    /// by another client runs. The managed layers are not disposed.
    void Dispose(bool disposing) override;

private:
    friend class NXTacchartEngine;
    /// Construction's steps after the parent is known.
    void Construct();
    void InitializeComponent();
    /// Set by the engine's AddView / cleared by DestoryView and engine Dispose.
    void AttachNative(QOV::TACCHART::XTacchartView* pView, QOV::TACCHART::XTacchartLayerGrid* pGrid,
                      std::shared_ptr<XTacchartViewLink> link);
    void DetachNative();
    /// DestoryView with the layers kept alive; idempotent.
    void DisposeMap();
    void PaintPlaceholder(PaintEventArgs& e);

    QOV::TACCHART::XTacchartView* m_pTacchartView = nullptr;  ///< owned by the native engine
    QOV::TACCHART::XTacchartLayerGrid* m_pGridLayer = nullptr;  ///< owned by the native view
    std::shared_ptr<XTacchartViewLink> m_link;
    std::vector<std::shared_ptr<NGR::NXRenderLayer>> m_Layers;
    bool m_bUnderMouse = false;
    bool m_bDesignMode = false;
    bool m_bMapDisposed = false;
};

}  // namespace Veltrane::NQOV::NXTacchart
