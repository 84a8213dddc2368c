#pragma once
// NXTacchartToolBox: the drawing style of a map panel's measuring toolbox:
// line colour and width, label font size and label colours. A host gets one
// from NXTacchartView::GetToolboxSet; the toolbox's mode and units are
// properties of the panel itself.

#include "managed/tacchart/Forms.h"
#include "platform/PlatformDefs.h"

#include <memory>

namespace Veltrane::QOV::TACCHART {
class XTacchartToolbox;
}

namespace Veltrane::NQOV::NXTacchart {

class NXTacchartView;
class XTacchartViewLink;

/// Holds no native state: every property reaches the panel's native toolbox
/// through the panel's view link at each access. Without a native view (or
/// toolbox), and once the panel's native view is deleted, get returns the
/// default and set does nothing.
///
/// Colours: get turns the native components (0..1) into bytes, each x 255
/// truncated and kept in 0..255 (NaN gives 0), opaque; set passes R, G and
/// B / 255 rounded to float (alpha ignored).
///
/// Threads: the panel's window thread; the render thread draws with the
/// values on its next pass.
class QOV_API NXTacchartToolBox {
public:
    /// The toolbox of that panel (its view link is kept, not the panel).
    explicit NXTacchartToolBox(NXTacchartView& va);
    NXTacchartToolBox(const NXTacchartToolBox&) = delete;
    NXTacchartToolBox& operator=(const NXTacchartToolBox&) = delete;

    /// Line colour; default Color::Black.
    [[nodiscard]] Color GetLineColor() const;
    void SetLineColor(const Color& value);
    /// Line width, pixels; default 1.0.
    [[nodiscard]] double GetLineThick() const;
    void SetLineThick(double value);
    /// Label font size, points; default 12 (the native toolbox makes its label
    /// font again at a new size).
    [[nodiscard]] int GetFontSize() const;
    void SetFontSize(int value);
    /// Label colours; default Color::Black.
    [[nodiscard]] Color GetMainFontColor() const;
    void SetMainFontColor(const Color& value);
    [[nodiscard]] Color GetSubFontColor() const;
    void SetSubFontColor(const Color& value);

    /// The panel's native toolbox; null without one and once the panel's
    /// native view is deleted. The pointer is good while that view lives.
    [[nodiscard]] QOV::TACCHART::XTacchartToolbox* GetNativeToolbox() const;

private:
    /// Runs f(toolbox) while the native view and its toolbox live; whether it ran.
    template <class F>
    bool With(F&& f) const;

    std::shared_ptr<XTacchartViewLink> m_link;  ///< null without a native view
};

}  // namespace Veltrane::NQOV::NXTacchart
