#include "Source/QOVtacchart/XTacchartScaleSource.h"

#include "Source/QOVgr/XTileGrid.h"
#include "Source/QOVtacchart/XTacchartScale.h"

#include <cmath>

namespace Veltrane::QOV::TACCHART {

namespace {

constexpr double kTilePixels = 256.0;

// Degrees a pixel of a 256-pixel tile at the level.
double LevelPixelSize(int nLevel)
{
    return GR::XgrGetTileSize(nLevel) / kTilePixels;
}

}  // namespace

XTacchartScaleSource::~XTacchartScaleSource()
{
    m_arrScales.RemoveAll();
    m_arrLabelScales.RemoveAll();
}

bool XTacchartScaleSource::AppendScale(XTacchartScale* pScale)
{
    if (pScale == nullptr)
        return false;
    pScale->m_pOwner = this;
    pScale->SetIndex(m_arrScales.GetSize());
    m_arrScales.Add(XSmartPtr<XTacchartScale>(pScale));
    return true;
}

bool XTacchartScaleSource::AppendLabelScale(XTacchartScale* pScale, int nMinLevel, int nMaxLevel)
{
    if (pScale == nullptr || nMinLevel < 0 || nMaxLevel < 0)
        return false;
    pScale->m_pOwner = this;
    pScale->SetIndex(m_arrScales.GetSize());
    m_arrLabelScales.Add(XSmartPtr<XTacchartScale>(pScale));
    m_arrLabelLevels.Add(tagLevels{nMinLevel, nMaxLevel});
    return true;
}

bool XTacchartScaleSource::IsScaleUsable(int nIndex) const noexcept
{
    return nIndex >= 0 && nIndex < m_arrScales.GetSize();
}

bool XTacchartScaleSource::IsScaleUsable(XString strName) const { return !!GetScaleByName(strName); }

XString XTacchartScaleSource::GetScaleName(int nIndex) const
{
    return IsScaleUsable(nIndex) && m_arrScales[nIndex] ? m_arrScales[nIndex]->GetName() : XString("");
}

XSmartPtr<XTacchartScale> XTacchartScaleSource::GetScale(int nIndex) const
{
    return IsScaleUsable(nIndex) ? m_arrScales[nIndex] : XSmartPtr<XTacchartScale>();
}

XSmartPtr<XTacchartScale> XTacchartScaleSource::GetScaleByName(XString strName) const
{
    for (int i = 0; i < m_arrScales.GetSize(); ++i)
        if (m_arrScales[i] && m_arrScales[i]->GetName() == strName)
            return m_arrScales[i];
    return {};
}

XSmartPtr<XTacchartScale> XTacchartScaleSource::GetLabelScale(double dPixelSize) const
{
    for (int i = 0; i < m_arrLabelScales.GetSize(); ++i) {
        const double pMin = LevelPixelSize(m_arrLabelLevels[i].nMin);
        const double pMax = LevelPixelSize(m_arrLabelLevels[i].nMax);
        if (pMax <= dPixelSize && dPixelSize <= pMin)
            return m_arrLabelScales[i];
    }
    return {};
}

XSmartPtr<XTacchartScale> XTacchartScaleSource::GetLabelScaleAt(int nIndex) const
{
    return nIndex >= 0 && nIndex < m_arrLabelScales.GetSize() ? m_arrLabelScales[nIndex]
                                                               : XSmartPtr<XTacchartScale>();
}

double XTacchartScaleSource::GetTileMemorySize() const
{
    double d = 0.0;
    for (int i = 0; i < m_arrScales.GetSize(); ++i)
        if (m_arrScales[i])
            d += m_arrScales[i]->GetMemorySize();
    return d;
}

}  // namespace Veltrane::QOV::TACCHART
