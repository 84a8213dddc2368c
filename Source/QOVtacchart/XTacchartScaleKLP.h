#pragma once
// TACCHART::XTacchartScaleKLP: a label scale. It produces no tiles; it draws
// place names from point-name files ("klp") over a range of levels of the
// global tile grid. Each view collects the names of its visible area when its
// draw state changes (PrepareNames) and draws them every frame (DrawNames);
// the names, level and pixel size chosen are kept per view id, since every
// view of a catalogue shares its label scales.

#include "Source/QOVdfs/XKLPProvider.h"
#include "Source/QOVtacchart/XTacchartScale.h"
#include "Source/QOVtacchart/XTacchartTile.h"
#include "foundation/XLock.h"

#include <map>
#include <memory>
#include <vector>

namespace Veltrane::QOV::TACCHART {

/// Threads: PrepareNames and DrawNames run in a view's frames (the render
/// thread, or a host's capture on its own thread); the name lock serialises
/// them across views, since the providers and their text printers are shared.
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

    /// Collects, for the view id of the arguments, the names of the visible
    /// tiles' quarters at the level that fits its pixel size; nothing when
    /// no level of the range fits (that view's current level is still kept,
    /// or set to the maximum the first time). False only for null arguments.
    bool PrepareNames(XTacchartDrawArgs* pArgs) override;
    /// Draws the names collected for the view id of the arguments at z 100,
    /// centred, with a black outline; the depth test is left on. Nothing is
    /// drawn while the pixel size is not positive or the projection is
    /// another. False only for null arguments.
    bool DrawNames(XTacchartDrawArgs* pArgs) override;
    /// Also forgets the names collected for the view.
    bool DropCache(int nViewId) override;

    /// The pixel size chosen by the last PrepareNames of any view.
    XVertex2<double> GetPixelSize(XVertex2<double>) override;
    bool GetTileKeys(XTacchartDrawArgs*, XMap<XString, XString>&) override { return true; }
    bool ListTileKeys(XTacchartDrawArgs*, XMap<XTacchartTileKey, XTacchartTileKey>&) override { return true; }
    XString GetTileKey(XVertex2<double>) override { return XString(); }
    XSmartPtr<XTacchartTile> LoadTile(const XString&) override { return XSmartPtr<XTacchartTile>(); }
    bool IsTileExist(XString) override { return false; }

    /// The level chosen for the view (-1 before its first PrepareNames).
    int GetCurrentLevel(int nViewId = -1) const;
    const DFS::XKLPProviderGroup& GetProviders() const noexcept { return m_providers; }
    /// Copies of the names and draw entries collected for quarter k (0..3)
    /// of the view by its last PrepareNames.
    std::vector<IO::tagPName> GetNames(int k, int nViewId = -1) const;
    std::vector<IO::tagPNameDrawArgs> GetDrawArgs(int k, int nViewId = -1) const;
    /// The number of views with names state.
    int GetViewCount() const;

private:
    /// What one view collected.
    struct tagViewNames {
        int nCurrentLevel = -1;
        XArray<IO::tagPName> names[4];
        XArray<IO::tagPNameDrawArgs> drawArgs[4];
    };
    /// Degrees a pixel at a level of the global grid.
    static double LevelPixelSize(int nLevel);
    /// The view's state, made on first use; name lock held.
    tagViewNames& ViewNames(int nViewId);

    int m_nMinLevel = -1, m_nMaxLevel = -1;
    XVertex2<double> m_vMinLevelPixelSize{-NAN_REAL64, -NAN_REAL64};
    XVertex2<double> m_vMaxLevelPixelSize{-NAN_REAL64, -NAN_REAL64};
    DFS::XKLPProviderGroup m_providers;
    mutable XCriticalSection m_csNames;  ///< guards everything below and the providers' reads
    XVertex2<double> m_vCurrentPixelSize{0.0, 0.0};
    std::map<int, std::unique_ptr<tagViewNames>> m_views;  ///< by view id
    double m_r = 0, m_g = 0, m_b = 0;
    int m_nFontSize = 12;
    GR::XTextPrinter* m_pPrinter = nullptr;  ///< reported by the providers; not owned
};

}  // namespace Veltrane::QOV::TACCHART
