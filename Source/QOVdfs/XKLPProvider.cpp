/*
 * Collects the place names of a tile quarter from point-name files and records which slice of the
 * shared name list is drawn with which font and colour. A provider yields names only between Open
 * and Close, and makes its font on the first request that passes its checks. The group hands the
 * same two arrays to its providers in turn, so their slices follow one another in list order.
 */
#include "Source/QOVdfs/XKLPProvider.h"

#include "Source/QOVgr/XTextPrinter.h"
#include "Source/QOVgr/XgrGlobal.h"

namespace Veltrane::QOV::DFS {

namespace {

// The label font: bold "Arial" (fontconfig substitutes a metric-compatible face).
constexpr char LABEL_FACE[] = "Arial";
constexpr int LABEL_WEIGHT = 700;

}  // namespace

XKLPProvider::~XKLPProvider()
{
    Close();
}

bool XKLPProvider::Open(XString strPath, int nFontSize, int nLowestLevel, int nHighestLevel, double r, double g,
                        double b)
{
    // A provider serves one file at a time; Close must come before another Open.
    if (m_pFile)
        return false;
    // Held in a local until it proves valid, so a failed opening leaves the fields as they were.
    auto* pFile = new IO::XPNameFile(strPath, 0);
    if (!pFile->IsValid()) {
        delete pFile;
        return false;
    }
    m_pFile = pFile;
    m_nFontSize = nFontSize;
    m_nLowestLevel = nLowestLevel;
    m_nHighestLevel = nHighestLevel;
    m_r = r;
    m_g = g;
    m_b = b;
    return true;
}

void XKLPProvider::Close()
{
    if (m_pFile) {
        m_pFile->Close();
        delete m_pFile;
        m_pFile = nullptr;
    }
    // Draw records handed out earlier carry this font pointer, so they must not be used after
    // Close. Resetting it to null lets the destructor call Close again without harm.
    delete m_pFont;
    m_pFont = nullptr;
}

XString XKLPProvider::GetPathName() const
{
    return m_pFile ? XString(m_pFile->GetPathName()) : XString();
}

bool XKLPProvider::GetNames(int nLevel, int nRow, int nCol, int nQuadrant, XArray<IO::tagPName>* pNames,
                            XArray<IO::tagPNameDrawArgs>* pDrawArgs, double* r, double* g, double* b,
                            int* pFontSize, GR::XTextPrinter** ppFont)
{
    if (!m_pFile || !pNames || !pDrawArgs)
        return false;
    // A single bound of -1 switches the whole range test off: with 3..6 level 7 is refused, with
    // -1..6 it passes.
    if (m_nLowestLevel != -1 && m_nHighestLevel != -1 && (nLevel < m_nLowestLevel || nLevel > m_nHighestLevel))
        return false;
    if (!m_pFont) {
        // Without the graphics record the font stays null, names are still collected, and the next
        // call tries again.
        if (GR::QOVgrGlobal* pGlobal = GR::XgrGetGlobal())
            m_pFont = new GR::XTextPrinter(pGlobal->m_pRenderTarget, LABEL_FACE, m_nFontSize, LABEL_WEIGHT, false,
                                           false, false);
    }
    if (r)
        *r = m_r;
    if (g)
        *g = m_g;
    if (b)
        *b = m_b;
    if (pFontSize)
        *pFontSize = m_nFontSize;
    if (ppFont)
        *ppFont = m_pFont;
    IO::tagPNameDrawArgs args;
    args.pFont = m_pFont;
    args.r = m_r;
    args.g = m_g;
    args.b = m_b;
    // Taken before the file appends its names, as nEnd is taken after: with 5 names in the list
    // and 3 added, the record holds 5 and 8 and covers entries 5 to 7.
    args.nFirst = pNames->GetSize();
    const bool bResult = m_pFile->GetTileNames(nLevel, nRow, nCol, nQuadrant, *pNames);
    args.nEnd = pNames->GetSize();
    // Added whatever the lookup returned; when no name was appended, nFirst equals nEnd and the
    // batch is empty.
    pDrawArgs->Add(args);
    return bResult;
}

XKLPProviderGroup::~XKLPProviderGroup()
{
    RemoveAll();
}

void XKLPProviderGroup::RemoveAll()
{
    for (int i = 0; i < m_providers.GetSize(); ++i) {
        if (m_providers[i])
            m_providers[i]->Release();
        m_providers[i] = nullptr;
    }
    m_providers.RemoveAll();
}

bool XKLPProviderGroup::AddFile(const char* pszPath, double r, double g, double b, int nFontSize, int nLowestLevel,
                                int nHighestLevel)
{
    auto* p = new XKLPProvider;
    // A null path is opened as an empty one. A provider that fails to open is released here,
    // before it ever enters the list.
    if (!p->Open(pszPath ? pszPath : "", nFontSize, nLowestLevel, nHighestLevel, r, g, b)) {
        p->Release();
        return false;
    }
    m_providers.Add(p);
    return true;
}

bool XKLPProviderGroup::AddProvider(XKLPProviderBase* pProvider)
{
    if (!pProvider)
        return false;
    m_providers.Add(pProvider);
    return true;
}

XKLPProviderBase* XKLPProviderGroup::GetProvider(int nIndex) const noexcept
{
    return nIndex >= 0 && nIndex < m_providers.GetSize() ? m_providers[nIndex] : nullptr;
}

bool XKLPProviderGroup::GetNames(int nLevel, int nRow, int nCol, int nQuadrant, XArray<IO::tagPName>* pNames,
                                 XArray<IO::tagPNameDrawArgs>* pDrawArgs, double* r, double* g, double* b,
                                 int* pFontSize, GR::XTextPrinter** ppFont)
{
    // Results are ignored, so one provider declining the level doesn't stop the rest. An
    // XKLPProvider that declines writes nothing, which leaves the colour and font outputs of an
    // earlier one in place.
    for (int i = 0; i < m_providers.GetSize(); ++i)
        if (m_providers[i])
            m_providers[i]->GetNames(nLevel, nRow, nCol, nQuadrant, pNames, pDrawArgs, r, g, b, pFontSize, ppFont);
    return true;
}

}  // namespace Veltrane::QOV::DFS
