#pragma once
// XTacchartScaleSource: the scale catalogue, the ordered map scales and label
// scales a map view can show, read from the catalogue document (root
// "XTacchart", Version 1.2, a "Scales" element of "Scale" elements) or
// appended directly.

#include "foundation/QOVDefs.h"
#include "foundation/XArray.h"
#include "foundation/XSmartPtr.h"
#include "foundation/XString.h"

#include <memory>

namespace Veltrane::QOV::TACCHART {

class XTacchartScale;

/// What a "Scale" element of the catalogue document asks for.
struct tagXTacchartScaleSpec {
    int nType = -1;          ///< XTacchartScale::TYPE
    int nLevel = -1;         ///< KLI
    int nMinLevel = -1;      ///< KLP
    int nMaxLevel = -1;      ///< KLP
    int nFontSize = 12;      ///< KLP
    double color[3] = {0.8, 0.8, 0.8};  ///< KLP text colour, 0..1
};

/// Filled before it is handed to a view; afterwards views only read it (no
/// lock of its own). Holds one reference on every scale it lists.
class QOV_API XTacchartScaleSource {
public:
    XTacchartScaleSource() = default;
    XTacchartScaleSource(const XTacchartScaleSource&) = delete;
    XTacchartScaleSource& operator=(const XTacchartScaleSource&) = delete;
    /// Releases every scale of both lists.
    virtual ~XTacchartScaleSource();

    /// Reads the catalogue document at the path (local or "trnq://") and
    /// appends its scales; a scale none of whose data sources opens is
    /// dropped. Numbers are read as in the "C" locale whatever the process
    /// locale. A failure part-way keeps the scales appended before it.
    /// @return whether the catalogue now holds at least one map scale; false
    ///         for an unreadable or malformed document.
    bool InitFromXML(XString strPath);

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
    /// The first label scale of that name; null when none.
    XSmartPtr<XTacchartScale> GetLabelScaleByName(XString strName) const;
    /// The first label scale with MinLevel <= level <= MaxLevel; null when none.
    XSmartPtr<XTacchartScale> GetLabelScaleByLevel(int nLevel) const;
    /// The first label scale whose level range holds the pixel size (degrees
    /// a pixel of a 256-pixel tile: T0 x 0.5^level / 256, both ends
    /// included); null when none (also for NaN).
    XSmartPtr<XTacchartScale> GetLabelScale(double dPixelSize) const;
    /// The number of label scales; the label scale at a position (null out of range).
    int GetNumofLabelScale() const noexcept { return m_arrLabelScales.GetSize(); }
    XSmartPtr<XTacchartScale> GetLabelScaleAt(int nIndex) const;
    /// Sum of the map scales' cached-tile memory, MiB.
    double GetTileMemorySize() const;
    /// A plain catalogue of its own over the same scales (one more reference
    /// on each) and label level ranges: what a view keeps, so that its host
    /// may delete this catalogue while views still show its scales. Scale
    /// owners and indices stay as they are.
    std::unique_ptr<XTacchartScaleSource> CopyLists() const;

protected:
    /// A new, empty scale of the element's type (RPF, KLI with its level set,
    /// KLP with its level range), or null when this module makes no scale of
    /// that type (the element is then dropped like one without data).
    virtual XTacchartScale* CreateScale(const tagXTacchartScaleSpec& spec);
    /// Adds one data source to a scale made by CreateScale.
    virtual bool AddDataSource(XTacchartScale* pScale, const tagXTacchartScaleSpec& spec, XString strPath);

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
