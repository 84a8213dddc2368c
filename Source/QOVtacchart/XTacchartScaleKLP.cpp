/*
 * Collects the label names over a view at the level that suits its pixel size, and draws them as
 * text placed in pixels from the view's centre. PrepareNames fills one set of lists per view id
 * and DrawNames later reads that set, so a view draws nothing until it has been prepared. The
 * names lock guards the sets, and both methods hold it while they work because views share the
 * providers' fonts. A view's set lives until DropCache or the destructor removes it.
 */
#include "Source/QOVtacchart/XTacchartScaleKLP.h"

#include "Source/QOVgr/XTextAtlas.h"
#include "Source/QOVgr/XTextPrinter.h"
#include "Source/QOVgr/XTileGrid.h"
#include "Source/QOVtacchart/XTacchartDrawArgs.h"
#include "geodesy/XColor.h"

#include <GL/gl.h>

#include <cmath>
#include <mutex>

namespace Veltrane::QOV::TACCHART {

namespace {

// Pixels a tile edge of the global grid.
constexpr double TILE_PIXELS = 256.0;
// Names are drawn in front of tiles and grids.
constexpr double NAME_Z = 100.0;
// Tiles one collection visits at most: a view fits a few dozen at the level
// that matches its pixel size.
constexpr int64_t MAX_TILES = 1 << 16;

}  // namespace

XTacchartScaleKLP::XTacchartScaleKLP() : XTacchartScale(TYPE_KLP)
{
    SetName("Unknown KLP scale");
}

XTacchartScaleKLP::~XTacchartScaleKLP()
{
    // The views' draw arguments carry font pointers filled in through the providers, so the views
    // are emptied before the providers go.
    m_views.clear();
    m_providers.RemoveAll();
}

double XTacchartScaleKLP::LevelPixelSize(int nLevel)
{
    return GR::XgrGetTileSize(nLevel) / TILE_PIXELS;
}

void XTacchartScaleKLP::SetLevelRange(int nMinLevel, int nMaxLevel)
{
    m_nMinLevel = nMinLevel;
    m_nMaxLevel = nMaxLevel;
    const double a = LevelPixelSize(nMinLevel), b = LevelPixelSize(nMaxLevel);
    m_vMinLevelPixelSize = XVertex2<double>(a, a);
    m_vMaxLevelPixelSize = XVertex2<double>(b, b);
}

void XTacchartScaleKLP::GetLevelRange(int& nMinLevel, int& nMaxLevel) const
{
    nMinLevel = m_nMinLevel;
    nMaxLevel = m_nMaxLevel;
}

bool XTacchartScaleKLP::AddDataSource(XString strPath, double r, double g, double b, int nFontSize, int nMinLevel,
                                      int nMaxLevel)
{
    const int nDot = strPath.ReverseFind('.');
    if (nDot <= 0)
        return false;
    XString strExt = strPath.Mid(nDot + 1);
    strExt.MakeLower();
    if (strExt != "klp")
        return false;
    // The range belongs to the scale and not to the file: each accepted extension replaces the
    // previous range, whatever AddFile then returns.
    SetLevelRange(nMinLevel, nMaxLevel);
    return m_providers.AddFile(strPath, r, g, b, nFontSize, nMinLevel, nMaxLevel);
}

XTacchartScaleKLP::tagViewNames& XTacchartScaleKLP::ViewNames(int nViewId)
{
    // Indexing adds an empty pointer for a new id, which is filled right after, so no entry stays
    // null and readers may dereference what they find. The caller holds the names lock.
    std::unique_ptr<tagViewNames>& p = m_views[nViewId];
    if (p == nullptr)
        p = std::make_unique<tagViewNames>();
    return *p;
}

bool XTacchartScaleKLP::DropCache(int nViewId)
{
    {
        // The inner scope releases the names lock before the base takes its own, so the two are
        // not nested. The result speaks for the tile cache alone: a view with names but no cache
        // still loses its names and yields false.
        std::scoped_lock lock(m_csNames);
        m_views.erase(nViewId);
    }
    return XTacchartScale::DropCache(nViewId);
}

XVertex2<double> XTacchartScaleKLP::GetPixelSize(XVertex2<double>)
{
    // The point plays no part: the answer is the pixel size of whichever view last fitted a level,
    // shared by all views.
    std::scoped_lock lock(m_csNames);
    return m_vCurrentPixelSize;
}

int XTacchartScaleKLP::GetCurrentLevel(int nViewId) const
{
    std::scoped_lock lock(m_csNames);
    const auto it = m_views.find(nViewId);
    return it != m_views.end() ? it->second->nCurrentLevel : -1;
}

std::vector<IO::tagPName> XTacchartScaleKLP::GetNames(int k, int nViewId) const
{
    std::scoped_lock lock(m_csNames);
    std::vector<IO::tagPName> v;
    // The mask keeps the index within the four lists, so 5 reads list 1. Entries are copied, which
    // lets the caller use them after the lock is released, while PrepareNames may already be
    // refilling the originals.
    if (const auto it = m_views.find(nViewId); it != m_views.end())
        for (int i = 0; i < it->second->names[k & 3].GetSize(); ++i)
            v.push_back(it->second->names[k & 3][i]);
    return v;
}

std::vector<IO::tagPNameDrawArgs> XTacchartScaleKLP::GetDrawArgs(int k, int nViewId) const
{
    std::scoped_lock lock(m_csNames);
    std::vector<IO::tagPNameDrawArgs> v;
    if (const auto it = m_views.find(nViewId); it != m_views.end())
        for (int i = 0; i < it->second->drawArgs[k & 3].GetSize(); ++i)
            v.push_back(it->second->drawArgs[k & 3][i]);
    return v;
}

int XTacchartScaleKLP::GetViewCount() const
{
    std::scoped_lock lock(m_csNames);
    return static_cast<int>(m_views.size());
}

bool XTacchartScaleKLP::PrepareNames(XTacchartDrawArgs* pArgs)
{
    if (!pArgs)
        return false;
    const XTacchartDrawArgs::tagCurrent cur = pArgs->GetCurrent();
    std::scoped_lock lock(m_csNames);
    tagViewNames& v = ViewNames(pArgs->m_nViewId);
    // Cleared before any early return, so a view that fits no level shows no names left from its
    // previous position. Names and draw arguments are emptied together because the latter hold
    // index ranges into the former.
    for (int k = 0; k < 4; ++k) {
        v.names[k].RemoveAll();
        v.drawArgs[k].RemoveAll();
    }
    const double p = cur.pixelSize.x;
    bool bFits = false;
    for (int L = m_nMinLevel; L <= m_nMaxLevel && L >= 0; ++L) {
        // Level L serves pixel sizes from that of level L + 1 up to its own, ends included. If
        // level 3 had 0.02 and level 4 had 0.01 degrees a pixel, 0.015 would pick 3; 0.01 would
        // fit both, and the upward walk stops at 3. Only the x size is compared.
        if (LevelPixelSize(L + 1) <= p && p <= LevelPixelSize(L)) {
            v.nCurrentLevel = L;
            m_vCurrentPixelSize = cur.pixelSize;
            bFits = true;
            break;
        }
    }
    if (!bFits) {
        // A view that never fitted a level reports the maximum one; a view that did keeps its last
        // level. The lists stay empty either way.
        if (v.nCurrentLevel == -1)
            v.nCurrentLevel = m_nMaxLevel;
        // A pixel size that fits no level would query far too many tiles.
        return true;
    }
    // The extent holds the whole view, also a turned one.
    int rowLow = 0, colLow = 0, rowHigh = 0, colHigh = 0;
    if (!GR::XgrLonLatToTile(v.nCurrentLevel, cur.extentMin.x, cur.extentMin.y, rowLow, colLow) ||
        !GR::XgrLonLatToTile(v.nCurrentLevel, cur.extentMax.x, cur.extentMax.y, rowHigh, colHigh))
        return true;
    // Widened to 64 bits before subtracting, so that distant corners cannot overflow int and slip
    // under the limit.
    if ((int64_t(colHigh) - colLow + 1) * (int64_t(rowHigh) - rowLow + 1) > MAX_TILES)
        return true;
    // List k of the names and list k of the draw arguments are filled by the same call, which
    // keeps their indices matched for DrawNames.
    for (int col = colLow; col <= colHigh; ++col)
        for (int row = rowLow; row <= rowHigh; ++row)
            for (int k = 0; k < 4; ++k)
                m_providers.GetNames(v.nCurrentLevel, row, col, k, &v.names[k], &v.drawArgs[k], &m_r, &m_g, &m_b,
                                     &m_nFontSize, &m_pPrinter);
    return true;
}

bool XTacchartScaleKLP::DrawNames(XTacchartDrawArgs* pArgs)
{
    if (!pArgs)
        return false;
    glEnable(GL_DEPTH_TEST);
    const XTacchartDrawArgs::tagCurrent cur = pArgs->GetCurrent();
    // Positions need a pixel size and the geographic projection.
    if (!(cur.pixelSize.x > 0) || !(cur.pixelSize.y > 0) || pArgs->m_eProjection != XTacchartDrawArgs::PROJECTION_GEOGRAPHIC)
        return true;
    const double a = cur.azimuth.rad;
    const double ca = std::cos(a), sa = std::sin(a);
    std::scoped_lock lock(m_csNames);  // the text printers are shared by every view
    // Looks the view up without ViewNames, so drawing an unprepared view adds no entry.
    const auto it = m_views.find(pArgs->m_nViewId);
    if (it == m_views.end())
        return true;
    const tagViewNames& v = *it->second;
    // Declared after the lock and therefore destroyed before it is released.
    const GR::XTextBatch batch;  // one draw for all the names
    for (int k = 0; k < 4; ++k) {
        for (int e = 0; e < v.drawArgs[k].GetSize(); ++e) {
            const IO::tagPNameDrawArgs& d = v.drawArgs[k][e];
            if (!d.pFont)
                continue;
            const XColor text(float(d.r), float(d.g), float(d.b), 1.0f), outline(0.0f, 0.0f, 0.0f, 1.0f);
            // Each draw argument covers the names from nFirst up to but not including nEnd; the
            // second test keeps a range that runs past the list from reading beyond it.
            for (int i = d.nFirst; i < d.nEnd && i < v.names[k].GetSize(); ++i) {
                const IO::tagPName& n = v.names[k][i];
                // Degrees from the centre divided by degrees a pixel: with the centre at 10, a
                // pixel size of 0.01 and a name at 10.5, x is 50 pixels.
                const double x = (n.x - cur.center.x) / cur.pixelSize.x, y = (n.y - cur.center.y) / cur.pixelSize.y;
                // Turns the offset about the view's centre by the azimuth: at 90 degrees (50, 0)
                // becomes (0, 50). Only the position is turned here, and an azimuth of 0 uses the
                // offset as it is.
                const double xr = a != 0 ? x * ca - y * sa : x, yr = a != 0 ? x * sa + y * ca : y;
                d.pFont->DrawText(XString(n.szName), true, nullptr, XVertex3<double>(xr, yr, NAME_Z),
                                  XVertex2<double>(0.0, 0.0), XVertex2<double>(0.5, 0.0), text, outline);
            }
        }
    }
    glEnable(GL_DEPTH_TEST);
    return true;
}

}  // namespace Veltrane::QOV::TACCHART
