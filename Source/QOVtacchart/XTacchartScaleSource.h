#pragma once
// XTacchartScaleSource: the scale catalogue, the ordered map scales and label
// scales a map view can show. Loading it from its document comes with the
// catalogue reader; until then scales are appended directly.

#include "foundation/QOVDefs.h"
#include "foundation/XArray.h"
#include "foundation/XSmartPtr.h"
#include "foundation/XString.h"

namespace Veltrane::QOV::TACCHART {

class XTacchartScale;

/// Filled before it is handed to a view; afterwards views only read it (no
/// lock of its own). Holds one reference on every scale it lists.
class QOV_API XTacchartScaleSource {
public:
    XTacchartScaleSource() = default;
    XTacchartScaleSource(const XTacchartScaleSource&) = delete;
    XTacchartScaleSource& operator=(const XTacchartScaleSource&) = delete;
    /// Releases every scale of both lists.
    virtual ~XTacchartScaleSource();

    /// Appends a map scale: its owner becomes this catalogue and its index the
    /// number of map scales held before it. False for null.
    bool AppendScale(XTacchartScale* pScale);
    /// Appends a label scale shown for pixel sizes of levels nMinLevel to
    /// nMaxLevel of the global tile grid; its index is the number of map
    /// scales held. False for null or a negative level.
    bool AppendLabelScale(XTacchartScale* pScale, int nMinLevel, int nMaxLevel);

    /// The number of map scales (label scales not counted).
    int GetNumofScale() const noexcept { return m_arrScales.GetSize(); }
    /// 0 <= index < GetNumofScale().
    bool IsScaleUsable(int nIndex) const noexcept;
    /// Some map scale's name equals the name byte for byte.
    bool IsScaleUsable(XString strName) const;
    /// The map scale's name; "" out of range.
    XString GetScaleName(int nIndex) const;
    /// The map scale; null out of range.
    XSmartPtr<XTacchartScale> GetScale(int nIndex) const;
    /// The first map scale of that name; null when none.
    XSmartPtr<XTacchartScale> GetScaleByName(XString strName) const;
    /// The first label scale whose level range holds the pixel size (degrees
    /// a pixel of a 256-pixel tile: T0 x 0.5^level / 256, both ends
    /// included); null when none (also for NaN).
    XSmartPtr<XTacchartScale> GetLabelScale(double dPixelSize) const;
    /// The number of label scales; the label scale at a position (null out of range).
    int GetNumofLabelScale() const noexcept { return m_arrLabelScales.GetSize(); }
    XSmartPtr<XTacchartScale> GetLabelScaleAt(int nIndex) const;
    /// Sum of the map scales' cached-tile memory, MiB.
    double GetTileMemorySize() const;

private:
    struct tagLevels {
        int nMin = 0;
        int nMax = 0;
    };
    XArray<XSmartPtr<XTacchartScale>> m_arrScales;
    XArray<XSmartPtr<XTacchartScale>> m_arrLabelScales;
    XArray<tagLevels> m_arrLabelLevels;
};

}  // namespace Veltrane::QOV::TACCHART
