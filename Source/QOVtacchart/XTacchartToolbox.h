#pragma once
// XTacchartToolbox: the measuring toolbox of one map view. While a measuring
// mode is set and its measurement is open it takes the view's window
// messages (clicks place points, moves drive a rubber band, a double click
// ends an open-ended measurement); every map pass draws the measurement:
// geodesic leg and path lengths, a polygon's area, a geodesic circle with its
// radius and area, or an azimuth, labelled in the chosen units.

#include "foundation/QOVDefs.h"
#include "foundation/XArray.h"
#include "foundation/XLock.h"
#include "foundation/XString.h"
#include "geodesy/XColor.h"
#include "geodesy/XGeoPoint.h"
#include "geodesy/XVertex.h"
#include "platform/WinMessages.h"

#include "drawing/cg/XDelaunay.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace Veltrane::QOV::GR {
struct QOVgrGlobal;
class XTextPrinter;
}  // namespace Veltrane::QOV::GR

namespace Veltrane::QOV::TACCHART {

class XTacchartView;
class XTacchartDrawArgs;

/// Threads: the window thread calls the setters, the getters and OnMessage
/// (from the view's message entry, under the view's layer lock); the render
/// thread calls Draw with a GL context current.
///
/// Locks: the toolbox lock guards the clicks, the points, the area state,
/// the label font and the colours and width; Draw holds it for the whole
/// frame. The mouse position has a small lock of its own, taken last. Mode,
/// units and the finished flag are atomics. Order: the view's layer lock,
/// then the toolbox lock, then the view's dirty lock (Clear and
/// OnLButtonDown mark the view dirty while they hold the toolbox lock).
class QOV_API XTacchartToolbox {
public:
    enum eMode : int32_t {
        None = 0,
        DistanceMeasurer = 1,
        PathMeasurer = 2,
        AreaMeasurer = 3,
        CircleMeasurer = 4,
        AngleMeasurer = 5,
    };
    /// Distance units; the factor is the value in the unit for one metre.
    enum eDistUnit : int32_t { Meter = 0, KiloMeter = 1, Yard = 2, NauticalMile = 3, Feet = 4, Mile = 5 };
    /// Area units; the factor is the value in the unit for one square metre.
    enum eAreaUnit : int32_t { SquareMeter = 0, SquareKiloMeter = 1, SquareYard = 2, SquareFeet = 3 };

    /// One label of the last frame: its text (empty for a unit outside the
    /// tables), the world anchor (pixels from the view centre, y up), the
    /// pixel offset and the text colour (alpha 1). Kept for inspection.
    struct tagLabel {
        XString text;
        XVertex3<double> anchor;
        XVertex2<double> offset;
        XColor colour;
    };

    /// Keeps the view (not owned) and its live draw arguments. The label font
    /// ("Arial", height 12) is made by the first frame that draws a label,
    /// owned by the view's render target; without memory the toolbox has no
    /// font and draws no labels.
    explicit XTacchartToolbox(XTacchartView* pView);
    /// Deletes the label font (render thread with the view's context current,
    /// or any thread when the font holds no GL object).
    ~XTacchartToolbox();
    XTacchartToolbox(const XTacchartToolbox&) = delete;
    XTacchartToolbox& operator=(const XTacchartToolbox&) = delete;

    /// Keeps the global (not owned); makes the label font when there is none,
    /// owned by the global's render target. True.
    bool Initialize(GR::QOVgrGlobal* pGlobal);

    /// Clear, then the mode (stored unchecked); AreaMeasurer also zeroes the
    /// area. The only way to start a measurement; None ends measuring. True.
    bool SetMode(eMode mode);
    eMode GetMode() const noexcept { return static_cast<eMode>(m_eMode.load()); }
    /// Under the toolbox lock: mode None, not finished, clicks and points
    /// emptied with their storage, view marked dirty. The area state stays. True.
    bool Clear();

    void SetDistUnit(eDistUnit unit) noexcept { m_eDistUnit = unit; }
    eDistUnit GetDistUnit() const noexcept { return static_cast<eDistUnit>(m_eDistUnit.load()); }
    void SetAreaUnit(eAreaUnit unit) noexcept { m_eAreaUnit = unit; }
    eAreaUnit GetAreaUnit() const noexcept { return static_cast<eAreaUnit>(m_eAreaUnit.load()); }

    /// Colours: r, g, b in 0..1 stored as floats, alpha stored as 0 (the
    /// drawing never reads it). Line colour; main labels (legs, areas,
    /// azimuth); secondary labels (path total, radius).
    void SetColor(double r, double g, double b);
    XColor GetColor() const;
    void SetMainFontColor(double r, double g, double b);
    XColor GetMainFontColor() const;
    void SetSubFontColor(double r, double g, double b);
    XColor GetSubFontColor() const;
    /// Line width in pixels; points are drawn twice as large.
    void SetLineThick(double dWidth);
    double GetLineThick() const;
    /// Stores the size and replaces the label font by one of that height
    /// (owned by the view's current render target) under the toolbox lock,
    /// so no frame draws with a released font.
    void SetFontSize(int nSize);
    /// The stored size, truncated.
    int GetFontSize() const;

    /// Whether the view's message entry hands its messages here: a mode is
    /// set and the measurement is open.
    bool IsMeasuring() const noexcept { return GetMode() != None && !m_bFinished.load(); }
    bool IsFinished() const noexcept { return m_bFinished.load(); }

    /// One window message: false at mode None; WM_MOUSEMOVE, WM_LBUTTONDOWN
    /// (positions are the signed 16-bit words of lParam, window pixels) and
    /// WM_LBUTTONDBLCLK are handled; every message is consumed (true).
    bool OnMessage(const MSG* pMsg);
    /// Stores the mouse position (window pixels) and marks the view dirty.
    void OnMouseMove(int x, int y);
    /// Appends a click and applies the mode's finishing rule.
    void OnLButtonDown(int x, int y);
    /// Finishes the measurement; no point is added.
    void OnLButtonDblClk();

    /// The frame's drawing in world coordinates (render thread, GL context
    /// current). False at mode None or without clicks; else the mode's result
    /// (true for a mode outside 1..5, which draws nothing).
    bool Draw(XTacchartDrawArgs* pArgs);

    // Inspection (any thread; copies under the toolbox lock).

    int GetClickCount() const;
    int GetPointCount() const;
    /// Point i (longitude, latitude in degrees); (0, 0) outside the list.
    XVertex2<double> GetPointDegrees(int i) const;
    /// The last computed polygon or circle area, square metres.
    double GetArea() const;
    /// The labels of the last Draw, in drawing order.
    std::vector<tagLabel> GetLastLabels() const;
    XVertex2<double> GetMousePosition() const;

    /// Label texts of one quantity in a unit (empty text for a unit outside
    /// the tables): leg and path lengths ("%.0f"), radii ("%.1f"), polygon
    /// areas ("%.0f"), circle areas ("%.1f"), the azimuth in degrees.
    static XString FormatLength(double dMetres, int nUnit);
    static XString FormatRadius(double dMetres, int nUnit);
    static XString FormatPolygonArea(double dSquareMetres, int nUnit);
    static XString FormatCircleArea(double dSquareMetres, int nUnit);
    static XString FormatAzimuth(double dDegrees);

    /// Flat area (square metres) of the triangles spanned by the ECEF points
    /// of the fan around `centre` (degrees) through the 360 points of the
    /// geodesic circle of radius dRadius metres, one a degree, clockwise; the
    /// points go to pRing (361 entries, the first repeated) when given.
    static double CircleFanArea(const XGeoPoint& centre, double dRadius, XVertex2<double>* pRing);
    /// Geodesic distance (metres) and forward azimuth (radians, [0, 2 pi))
    /// from a to b on the WGS 84 Earth; both 0 when the solution fails.
    static void Inverse(const XGeoPoint& a, const XGeoPoint& b, double& dDist, double& dAzimuth) noexcept;

private:
    void MarkDirty();
    bool DrawDistance(XTacchartDrawArgs* pArgs);
    bool DrawArea();
    bool DrawCircle();
    bool DrawAngle();
    void ComputeArea();
    /// World point of a geographic point; false (nothing to draw) when the
    /// draw arguments cannot convert it.
    bool ToWorld(const XGeoPoint& p, XVertex3<double>& world) const;
    /// The vertex of a geographic point, skipped when it cannot be converted.
    void Vertex(const XGeoPoint& p) const;
    void DrawPointsAndOutline();
    void Label(const XString& text, const XVertex3<double>& anchor, const XVertex2<double>& offset,
               const XColor& colour);
    void SmoothLines() const;
    void EndLines() const;
    /// The closing-label anchor: the last point when finished, else the cursor.
    const XGeoPoint& Anchor() const;

    GR::QOVgrGlobal* m_pGlobal = nullptr;  ///< not owned
    XTacchartView* m_pView;                ///< the owning view; not owned
    GR::XTextPrinter* m_pFont = nullptr;   ///< owned; under m_csLock
    bool m_bFontMade = false;              ///< a font was made (or tried); under m_csLock
    XTacchartDrawArgs* m_pArgs;            ///< the view's live draw arguments; not owned
    std::atomic<int32_t> m_eMode{None};
    std::atomic<int32_t> m_eDistUnit{Meter};
    std::atomic<int32_t> m_eAreaUnit{SquareMeter};
    mutable XCriticalSection m_csLock;     ///< the toolbox lock
    XArray<XVertex2<double>> m_arrClicks;  ///< window pixels, click order
    XArray<XGeoPoint> m_arrPoints;         ///< clicks made geographic, height 0
    mutable XCriticalSection m_csMouse;    ///< the mouse position alone
    XVertex2<double> m_vMouse;             ///< window pixels; under m_csMouse
    XVertex2<double> m_vMouseLonLat;       ///< degrees; render thread
    XGeoPoint m_cursor;                    ///< the mouse's point, height 0; render thread
    std::atomic<bool> m_bFinished{false};
    bool m_bAreaValid = false;
    double m_dArea = 0.0;                        ///< square metres
    XArray<XVertex3<double>> m_arrAreaVertices;  ///< (lon, lat, 0) degrees
    XArray<CG::tagXTriangle> m_arrAreaTriangles;
    XColor m_lineColor{1.0f, 1.0f, 1.0f, 0.0f};
    double m_dLineWidth = 1.0;
    XColor m_mainColor{1.0f, 1.0f, 1.0f, 1.0f};
    XColor m_subColor{1.0f, 1.0f, 1.0f, 1.0f};
    double m_dFontSize = 12.0;
    std::vector<tagLabel> m_labels;  ///< the last frame's; under m_csLock
};

}  // namespace Veltrane::QOV::TACCHART
