#pragma once
// TACCHART::XTacchartScaleKLP: a label scale. It produces no tiles; it draws
// place names from point-name files ("klp") over a range of levels of the
// global tile grid. The view collects the names of its visible area when its
// draw state changes (PrepareNames) and draws them every frame (DrawNames),
// both on the render thread; the scale takes no lock.

#include "Source/QOVdfs/XKLPProvider.h"
#include "Source/QOVtacchart/XTacchartScale.h"
#include "Source/QOVtacchart/XTacchartTile.h"

namespace Veltrane::QOV::TACCHART {

class QOV_API XTacchartScaleKLP : public XTacchartScale {
public:
    XTacchartScaleKLP();
    ~XTacchartScaleKLP() override;

    /// The level range and the pixel sizes at its ends (level-0 tile size x
    /// 0.5^level / 256 degrees a pixel).
    void SetLevelRange(int nMinLevel, int nMaxLevel);
    void GetLevelRange(int& nMinLevel, int& nMaxLevel) const;
    /// Adds a "klp" file (the extension compared in lower case) with its
    /// colour, font size and level range; false for another extension or a
    /// file the provider group cannot open.
    bool AddDataSource(XString strPath, double r, double g, double b, int nFontSize, int nMinLevel, int nMaxLevel);

    /// Collects the names of the visible tiles' quarters at the level that
    /// fits the view's pixel size; nothing when no level of the range fits (the
    /// current level is still kept, or set to the maximum the first time).
    /// False only for null arguments.
    bool PrepareNames(XTacchartDrawArgs* pArgs) override;
    /// Draws the collected names at z 100, centred, with a black outline; the
    /// depth test is left on. Nothing is drawn while the pixel size is not
    /// positive or the projection is another. False only for null arguments.
    bool DrawNames(XTacchartDrawArgs* pArgs) override;

    XVertex2<double> GetPixelSize(XVertex2<double>) override { return m_vCurrentPixelSize; }
    bool GetTileKeys(XTacchartDrawArgs*, XMap<XString, XString>&) override { return true; }
    XString GetTileKey(XVertex2<double>) override { return XString(); }
    XSmartPtr<XTacchartTile> LoadTile(const XString&) override { return XSmartPtr<XTacchartTile>(); }
    bool IsTileExist(XString) override { return false; }

    int GetCurrentLevel() const noexcept { return m_nCurrentLevel; }
    const DFS::XKLPProviderGroup& GetProviders() const noexcept { return m_providers; }
    /// The names and draw entries collected for quarter k (0..3) by the last PrepareNames.
    const XArray<IO::tagPName>& GetNames(int k) const { return m_names[k & 3]; }
    const XArray<IO::tagPNameDrawArgs>& GetDrawArgs(int k) const { return m_drawArgs[k & 3]; }

private:
    /// Degrees a pixel at a level of the global grid.
    static double LevelPixelSize(int nLevel);
    void ClearLists();

    int m_nCurrentLevel = -1;
    int m_nMinLevel = -1, m_nMaxLevel = -1;
    XVertex2<double> m_vMinLevelPixelSize{-NAN_REAL64, -NAN_REAL64};
    XVertex2<double> m_vMaxLevelPixelSize{-NAN_REAL64, -NAN_REAL64};
    XVertex2<double> m_vCurrentPixelSize{0.0, 0.0};
    DFS::XKLPProviderGroup m_providers;
    XArray<IO::tagPName> m_names[4];
    XArray<IO::tagPNameDrawArgs> m_drawArgs[4];
    double m_r = 0, m_g = 0, m_b = 0;
    int m_nFontSize = 12;
    GR::XTextPrinter* m_pPrinter = nullptr;  ///< reported by the providers; not owned
};

}  // namespace Veltrane::QOV::TACCHART
