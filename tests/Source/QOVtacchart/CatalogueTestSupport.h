#pragma once
// Shared by the catalogue and input tests: files written in the test (KLI
// globes, catalogue documents) and a catalogue whose label scales are test
// scales that record what the loader hands them.

#include "Source/QOVdfs/XKLIFile.h"
#include "Source/QOVgr/XTexture.h"
#include "Source/QOVtacchart/XTacchartScale.h"
#include "Source/QOVtacchart/XTacchartScaleSource.h"
#include "Source/QOVtacchart/XTacchartTile.h"
#include "tests/support/TestTemp.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace Veltrane::QOV::TACCHART::Testing {

inline std::filesystem::path CatalogueFolder(const std::string& name)
{
    return QovTest::FreshFolder("tacchart_catalogue_" + name);
}

inline std::string WriteText(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
}

/// A KLI file of the whole globe, levels 0..nMaxLevel of the 18-degree grid,
/// 4 x 4 pixel tiles of one colour (red from the level).
inline std::string MakeGlobeKli(const std::filesystem::path& folder, const std::string& name, int nMaxLevel = 0)
{
    const std::string path = (folder / name).string();
    IO::XKLIFile file(1.0, 18.0);
    for (int level = 0; level <= nMaxLevel; ++level)
        file.AddGlobalLevel(level, 4, 4, 1);
    file.Create(path.c_str());
    std::vector<uint8_t> px(4 * 4 * 4);
    for (int level = 0; level <= nMaxLevel; ++level)
        for (int r = 0; r < (10 << level); ++r)
            for (int c = 0; c < (20 << level); ++c) {
                for (int i = 0; i < 16; ++i) {
                    px[i * 4] = static_cast<uint8_t>(60 * level), px[i * 4 + 1] = 100;
                    px[i * 4 + 2] = 0, px[i * 4 + 3] = 255;
                }
                file.WriteTile(level, r, c, px.data(), GR::kTextureRGBA);
            }
    return path;
}

/// A label scale that keeps the arguments of every AddDataSource and takes
/// paths of files that exist and end in ".klp".
class XTestLabelScale : public XTacchartScale {
public:
    struct tagSource {
        std::string strPath;
        double color[3];
        int nFontSize, nMinLevel, nMaxLevel;
    };
    XTestLabelScale() : XTacchartScale(TYPE_KLP) {}
    XVertex2<double> GetPixelSize(XVertex2<double>) override { return {}; }
    bool GetTileKeys(XTacchartDrawArgs*, XMap<XString, XString>&) override { return false; }
    XString GetTileKey(XVertex2<double>) override { return ""; }
    XSmartPtr<XTacchartTile> LoadTile(const XString&) override { return {}; }
    bool IsTileExist(XString) override { return false; }
    bool AddDataSource(const std::string& path, const double (&c)[3], int nFont, int nMin, int nMax)
    {
        m_sources.push_back({path, {c[0], c[1], c[2]}, nFont, nMin, nMax});
        return path.size() > 4 && path.substr(path.size() - 4) == ".klp" && std::filesystem::exists(path);
    }
    std::vector<tagSource> m_sources;
};

/// The catalogue with test label scales (kept in m_labels, in creation order).
class XLabelCatalogue : public XTacchartScaleSource {
public:
    std::vector<XSmartPtr<XTestLabelScale>> m_labels;

protected:
    XTacchartScale* CreateScale(const tagXTacchartScaleSpec& spec) override
    {
        if (spec.nType != XTacchartScale::TYPE_KLP)
            return XTacchartScaleSource::CreateScale(spec);
        auto* p = new XTestLabelScale;
        m_labels.emplace_back(p);
        return p;
    }
    bool AddDataSource(XTacchartScale* pScale, const tagXTacchartScaleSpec& spec, XString strPath) override
    {
        if (spec.nType != XTacchartScale::TYPE_KLP)
            return XTacchartScaleSource::AddDataSource(pScale, spec, strPath);
        return static_cast<XTestLabelScale*>(pScale)->AddDataSource(std::string(strPath.c_str()), spec.color,
                                                                   spec.nFontSize, spec.nMinLevel, spec.nMaxLevel);
    }
};

}  // namespace Veltrane::QOV::TACCHART::Testing
