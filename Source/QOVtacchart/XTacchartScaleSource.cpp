/*
 * Builds the scale catalogue from its XML document and answers look-ups on it. InitFromXML turns a
 * "Scale" element into a spec, has CreateScale make the object and AddDataSource fill it, then
 * appends it to the map list or, for KLP, to the label list. Label scales and their level ranges
 * sit in two arrays that share positions, so both must change together. Look-ups by name, level or
 * pixel size walk a list from the front, so the order of appending decides between several
 * matches.
 */
#include "Source/QOVtacchart/XTacchartScaleSource.h"

#include "Source/QOVgr/XTileGrid.h"
#include "Source/QOVtacchart/XTacchartScale.h"
#include "Source/QOVtacchart/XTacchartScaleKLI.h"
#include "Source/QOVtacchart/XTacchartScaleKLP.h"
#include "Source/QOVtacchart/XTacchartScaleRPF.h"
#include "Source/QOVtacchart/XXmlDocument.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace Veltrane::QOV::TACCHART {

namespace {

constexpr double kTilePixels = 256.0;

// Degrees a pixel of a 256-pixel tile at the level.
double LevelPixelSize(int nLevel)
{
    // The size shrinks as the level grows, which is why GetLabelScale compares against the maximum
    // level first.
    return GR::XgrGetTileSize(nLevel) / kTilePixels;
}

using XML::ReadDouble;
using XML::ReadInt;

// atof in the "C" locale: text that is no number gives 0.
double ReadAtof(const char* psz)
{
    double d = 0.0;
    return ReadDouble(psz, d) ? d : 0.0;
}


// "r,g,b[,...]": pieces between commas, empty ones skipped, each read as
// atof; false with fewer than three. Any length.
bool ReadColor(const char* psz, double (&rgb)[3])
{
    // Values are gathered locally so that rgb stays untouched on failure. "0.5,,1,0.2" gives 0.5,
    // 1 and 0.2, since the empty piece takes no slot; "1,1" fails with two pieces, and a fourth
    // piece is not read.
    double values[3] = {0.0, 0.0, 0.0};
    int nPieces = 0;
    const char* p = psz;
    while (*p != '\0' && nPieces < 3) {
        const char* q = std::strchr(p, ',');
        const size_t n = q != nullptr ? static_cast<size_t>(q - p) : std::strlen(p);
        if (n > 0)
            values[nPieces++] = ReadAtof(std::string(p, n).c_str());
        p += n;
        if (*p == ',')
            ++p;
    }
    if (nPieces < 3)
        return false;
    rgb[0] = values[0], rgb[1] = values[1], rgb[2] = values[2];
    return true;
}

// The attribute as an int; false (default kept) when absent or no number.
void QueryInt(const XML::XMLElement* e, const char* pszName, int& nValue)
{
    ReadInt(e->Attribute(pszName), nValue);
}

constexpr double kVersion = 1.2;

}  // namespace

// Gives up this catalogue's references; a scale that a CopyLists catalogue also holds lives on.
XTacchartScaleSource::~XTacchartScaleSource()
{
    m_arrScales.RemoveAll();
    m_arrLabelScales.RemoveAll();
}

// Returns a bare new object, so the caller has to put it into a smart pointer at once, as
// InitFromXML does.
XTacchartScale* XTacchartScaleSource::CreateScale(const tagXTacchartScaleSpec& spec)
{
    switch (spec.nType) {
    case XTacchartScale::TYPE_RPF: return new XTacchartScaleRPF;
    case XTacchartScale::TYPE_KLI: {
        auto* p = new XTacchartScaleKLI;
        p->SetLevel(spec.nLevel);
        return p;
    }
    case XTacchartScale::TYPE_KLP: {
        auto* p = new XTacchartScaleKLP;
        p->SetLevelRange(spec.nMinLevel, spec.nMaxLevel);
        return p;
    }
    default:
        return nullptr;
    }
}

// The casts trust spec.nType to match the class of pScale, so pass the spec that CreateScale was
// given. An override of CreateScale that returns other classes for these types must override this
// too.
bool XTacchartScaleSource::AddDataSource(XTacchartScale* pScale, const tagXTacchartScaleSpec& spec, XString strPath)
{
    if (pScale == nullptr)
        return false;
    switch (spec.nType) {
    case XTacchartScale::TYPE_RPF: return static_cast<XTacchartScaleRPF*>(pScale)->AddDataSource(strPath);
    case XTacchartScale::TYPE_KLI: return static_cast<XTacchartScaleKLI*>(pScale)->AddDataSource(strPath);
    case XTacchartScale::TYPE_KLP:
        return static_cast<XTacchartScaleKLP*>(pScale)->AddDataSource(strPath, spec.color[0], spec.color[1],
                                                                      spec.color[2], spec.nFontSize, spec.nMinLevel,
                                                                      spec.nMaxLevel);
    default: return false;
    }
}

// Reads the elements in document order and appends as it goes, without rolling back. A bad
// attribute ends the whole read, while an element of unknown type or without an opened source is
// just passed over.
bool XTacchartScaleSource::InitFromXML(XString strPath)
{
    // The document lives only for this call, whatever way it ends.
    auto doc = std::make_unique<XML::XMLDocument>();
    if (doc->LoadFile(strPath) != 0)
        return false;
    const XML::XMLElement* root = doc->FirstChildElement();
    if (root == nullptr || std::strcmp(root->Name(), "XTacchart") != 0)
        return false;
    double dVersion = -1.0;
    ReadDouble(root->Attribute("Version"), dVersion);
    // An exact comparison: the text must read to the same double as the literal. A missing or
    // unreadable version leaves -1 and fails here as well.
    if (dVersion != kVersion)
        return false;
    const XML::XMLElement* scales = root->FirstChildElement("Scales");
    if (scales == nullptr)
        return false;

    for (const XML::XMLElement* e = scales->FirstChildElement("Scale"); e != nullptr;
         e = e->NextSiblingElement("Scale")) {
        const char* pszType = e->Attribute("Type");
        const char* pszName = e->Attribute("Name");
        if (pszType == nullptr || pszName == nullptr)
            return false;
        tagXTacchartScaleSpec spec;
        if (XML::EqualsNoCaseAscii(pszType, "RPF")) {
            spec.nType = XTacchartScale::TYPE_RPF;
        } else if (XML::EqualsNoCaseAscii(pszType, "KLI")) {
            spec.nType = XTacchartScale::TYPE_KLI;
            QueryInt(e, "Level", spec.nLevel);
            // Level has no usable default: when it is absent the spec keeps -1 and is refused
            // here.
            if (spec.nLevel < 0)
                return false;
        } else if (XML::EqualsNoCaseAscii(pszType, "KLP")) {
            spec.nType = XTacchartScale::TYPE_KLP;
            QueryInt(e, "MinLevel", spec.nMinLevel);
            QueryInt(e, "MaxLevel", spec.nMaxLevel);
            QueryInt(e, "FontSize", spec.nFontSize);
            // The two levels default to -1 and are therefore required; the font size defaults to
            // 12 and the colour to light grey, so those may be left out.
            if (spec.nMinLevel < 0 || spec.nMaxLevel < 0 || spec.nFontSize < 0)
                return false;
            if (const char* pszColor = e->Attribute("Color"))
                if (!ReadColor(pszColor, spec.color))
                    return false;
        } else {
            continue;
        }

        XSmartPtr<XTacchartScale> scale(CreateScale(spec));
        if (!scale)
            continue;
        bool bAnySource = false;
        for (const XML::XMLElement* d = e->FirstChildElement("DataSource"); d != nullptr;
             d = d->NextSiblingElement("DataSource")) {
            // Looks at the first child node alone, so a source whose path follows some other node
            // is skipped.
            const XML::XMLNode* first = d->FirstChild();
            const XML::XMLText* text = first != nullptr ? first->ToText() : nullptr;
            if (text == nullptr || text->Value() == nullptr)
                continue;
            // One opened source is enough to keep the scale: of three paths, two may fail.
            if (AddDataSource(scale.Get(), spec, XString(text->Value())))
                bAnySource = true;
        }
        if (!bAnySource)
            continue;  // dropped: released with the holder
        scale->SetName(XString(pszName));
        // Both levels were checked above and the scale is not null, so AppendLabelScale cannot
        // refuse it and its result is not needed.
        if (spec.nType == XTacchartScale::TYPE_KLP)
            AppendLabelScale(scale.Get(), spec.nMinLevel, spec.nMaxLevel);
        else
            AppendScale(scale.Get());
    }
    // Counts map scales alone: a document with two KLP scales and nothing else returns false,
    // although both were appended.
    return GetNumofScale() > 0;
}

// Takes its own reference next to the one the caller may hold. The index is set before Add, so it
// equals the position the scale gets: 0 for the first.
bool XTacchartScaleSource::AppendScale(XTacchartScale* pScale)
{
    if (pScale == nullptr)
        return false;
    pScale->m_pOwner = this;
    pScale->SetIndex(m_arrScales.GetSize());
    m_arrScales.Add(XSmartPtr<XTacchartScale>(pScale));
    return true;
}

// The index is not the position in the label list: with 3 map scales held, two label scales
// appended in a row both get 3. The scale and its levels are added together to keep the arrays in
// step.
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

XSmartPtr<XTacchartScale> XTacchartScaleSource::GetLabelScaleByName(XString strName) const
{
    for (int i = 0; i < m_arrLabelScales.GetSize(); ++i)
        if (m_arrLabelScales[i] && m_arrLabelScales[i]->GetName() == strName)
            return m_arrLabelScales[i];
    return {};
}

// Where ranges meet, the earlier one wins: with 3 to 5 and then 5 to 8, level 5 gives the first. A
// range whose minimum exceeds its maximum never matches.
XSmartPtr<XTacchartScale> XTacchartScaleSource::GetLabelScaleByLevel(int nLevel) const
{
    for (int i = 0; i < m_arrLabelScales.GetSize(); ++i)
        if (m_arrLabelLevels[i].nMin <= nLevel && nLevel <= m_arrLabelLevels[i].nMax)
            return m_arrLabelScales[i];
    return {};
}

// Sizes between two neighbouring ranges belong to neither. With ranges 0 to 3 and 4 to 6, a size
// between those of levels 3 and 4 gives null, though GetLabelScaleByLevel finds a scale for both
// levels.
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

// Adds to the arrays directly, because AppendScale and AppendLabelScale would rewrite the owner
// and index of scales that this catalogue still lists.
std::unique_ptr<XTacchartScaleSource> XTacchartScaleSource::CopyLists() const
{
    auto pCopy = std::make_unique<XTacchartScaleSource>();
    for (int i = 0; i < m_arrScales.GetSize(); ++i)
        pCopy->m_arrScales.Add(m_arrScales[i]);
    for (int i = 0; i < m_arrLabelScales.GetSize(); ++i) {
        pCopy->m_arrLabelScales.Add(m_arrLabelScales[i]);
        pCopy->m_arrLabelLevels.Add(m_arrLabelLevels[i]);
    }
    return pCopy;
}

// Label scales are left out of the sum.
double XTacchartScaleSource::GetTileMemorySize() const
{
    double d = 0.0;
    for (int i = 0; i < m_arrScales.GetSize(); ++i)
        if (m_arrScales[i])
            d += m_arrScales[i]->GetMemorySize();
    return d;
}

}  // namespace Veltrane::QOV::TACCHART
