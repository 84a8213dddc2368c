#pragma once
// XTacchartLayerGrid: the coordinate grid every map view carries. It overlays
// either a degree graticule (parallels and meridians at an interval that
// follows the zoom, four named parallels, a red frame round the world and
// value labels along the view edges) or the GARS grid (30-, 15- or 5-minute
// cells with their names) in the view's map pass.

#include "Source/QOVgr/XRenderLayer.h"
#include "foundation/QOVDefs.h"
#include "foundation/XString.h"
#include "geodesy/XColor.h"
#include "geodesy/XVertex.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace Veltrane::QOV::GR {
class QOVgrGlobal;
class XTextPrinter;
}  // namespace Veltrane::QOV::GR

namespace Veltrane::QOV::TACCHART {

class XTacchartDrawArgs;

/// Threads: SetType, GetType, Show and IsShow from any thread (atomics);
/// Initialize, Clear, Render and the drawing routines on the render thread
/// with the view's GL context current.
class QOV_API XTacchartLayerGrid : public GR::XRenderLayer {
public:
    /// Which grid is drawn. The public control's grid type uses the same values.
    enum Type : int32_t { TYPE_NONE = -1, TYPE_DEGREES = 0, TYPE_GARS = 1 };

    /// One straight line of the grid: world points (view pixels from the
    /// centre, y up; z as drawn), RGB colour 0..1, width in pixels.
    struct tagLine {
        XVertex3<double> a, b;
        float rgb[3];
        float fWidth;
    };
    /// One label: its text, world anchor (z 20), pixel offset, alignment
    /// fractions of the text box that lie on the anchor, RGBA text colour.
    struct tagLabel {
        XString text;
        XVertex3<double> anchor;
        XVertex2<double> offset;
        XVertex2<double> align;
        XColor colour;
    };
    /// What one frame of the grid draws, in drawing order: the lines, the
    /// world frame (a red loop through its four world corners, when bFrame),
    /// then the labels.
    struct tagPlan {
        std::vector<tagLine> lines;
        bool bFrame = false;
        XVertex3<double> frame[4];
        std::vector<tagLabel> labels;
        /// Line widths set after the lines and after the labels; 0 leaves the width.
        float fWidthAfterLines = 0.0f;
        float fWidthAfterLabels = 0.0f;
        /// Grid spacing in degrees (the interval or the GARS cell size); 0
        /// when nothing is drawn.
        double dStep = 0.0;
    };

    /// The label face and its height in pixels.
    static constexpr const char* kFontFace = "Tempus Sans ITC";
    static constexpr int kFontHeight = 18;

    /// No graphics global, no printer, type TYPE_NONE, shown.
    XTacchartLayerGrid();
    /// Deletes the printer if Clear did not.
    ~XTacchartLayerGrid() override;

    /// Stores the type unchecked (any thread); true. Takes effect next frame.
    bool SetType(Type eType) noexcept;
    Type GetType() const noexcept;
    /// Shows or hides the grid (any thread). Takes effect next frame.
    void Show(bool bShow) noexcept;
    bool IsShow() const noexcept;

    /// Render thread, once before the first frame: fetches the graphics
    /// global and makes the label printer. Sets the initialised flag; true.
    bool Initialize() override;
    /// Deletes the printer; true.
    bool Clear() override;
    bool PrepareRenderState(GR::XDrawArgs* pArgs) override;
    /// The map pass. Hidden: true, nothing drawn. Arguments that are not a
    /// map draw state (kind 4), or a type other than 0 and 1: false, nothing
    /// drawn. Else what DrawDegrees or DrawGARS returns.
    bool Render(GR::XDrawArgs* pArgs) override;

    /// Draws the degree graticule; false only for null arguments. A pixel
    /// size or extent that is not finite and positive, or an interval under
    /// one pixel, draws nothing (true).
    bool DrawDegrees(XTacchartDrawArgs* pArgs);
    /// Draws the GARS grid; false only for null arguments. Draws nothing
    /// (true) as DrawDegrees, and when a cell would span under one pixel.
    bool DrawGARS(XTacchartDrawArgs* pArgs);

    /// What DrawDegrees and DrawGARS would draw for these arguments; an empty
    /// plan (dStep 0) when they draw nothing. No GL; any thread.
    static void PlanDegrees(const XTacchartDrawArgs& args, tagPlan& plan);
    static void PlanGARS(const XTacchartDrawArgs& args, tagPlan& plan);

    /// The graticule interval (degrees) for an x pixel size (degrees a
    /// pixel): the largest 10 * 2^-k spanning at most 256 pixels, 10 at and
    /// above 10 / 256. 0 for a pixel size that is not finite and positive.
    static double GetInterval(double dPixelSize) noexcept;
    /// The GARS cell size (degrees: 1/12, 0.25 or 0.5) for an x pixel size;
    /// bNames tells whether cell names are drawn (below 1/256). 0, no names,
    /// for a pixel size that is not finite and positive.
    static double GetGARSCellSize(double dPixelSize, bool& bNames) noexcept;
    /// Label of a parallel: "Equator" for 0, else "N v" or "S v" with v the
    /// absolute value to ten decimals, trailing zeros and point dropped.
    /// Independent of the process locale.
    static XString FormatLatitude(double dLat);
    /// Label of a meridian: brought into range once (above 180 less 360,
    /// below -180 plus 360), then "Meridian" for 0, else "E v" or "W v".
    static XString FormatLongitude(double dLon);
    /// The GARS name (5 to 7 characters) of the cell of size dCellSize
    /// (degrees: 0.5, 0.25 or the double nearest 1/12) containing the point
    /// (degrees). Latitude 90 counts as the last row, longitudes are brought
    /// into -180..180. The empty string for a latitude outside -90..90 or a
    /// coordinate that is not finite.
    static XString GetGARSName(double dLon, double dLat, double dCellSize);

    /// The label printer (null before Initialize and after Clear).
    GR::XTextPrinter* GetTextPrinter() const noexcept { return m_pTextPrinter.get(); }

protected:
    /// Emits the plan's lines and frame (texturing and depth test off, back
    /// on afterwards, colour white, line width 2) and its labels through the
    /// printer (line width 1 afterwards). Nothing for an empty plan.
    void DrawPlan(const tagPlan& plan);
    /// Draws one label through the printer: outline on, black outline.
    void DrawLabel(const tagLabel& label);

    struct XTextPrinterDeleter {
        void operator()(GR::XTextPrinter* p) const noexcept;
    };

    GR::QOVgrGlobal* m_pGlobal = nullptr;                             ///< not owned
    std::unique_ptr<GR::XTextPrinter, XTextPrinterDeleter> m_pTextPrinter;  ///< owned; render thread
    std::atomic<int32_t> m_eType{TYPE_NONE};
    std::atomic<bool> m_bShown{true};
};

}  // namespace Veltrane::QOV::TACCHART
