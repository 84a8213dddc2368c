#include "tools/qovdemo/DemoComposite.h"

#include "foundation/XException.h"
#include "foundation/XFile.h"
#include "raster/XDMBandEPOT.h"
#include "raster/XDMComposite.h"
#include "raster/XRSFile.h"
#include "raster/XRSHeader.h"
#include "raster/XStretchLUT.h"

#include <tinyxml2.h>

#include <fstream>
#include <sstream>
#include <vector>

namespace Veltrane::QOV::Tools {

namespace {

void DeleteDataset(RS::XRSFile* p)
{
    if (p != nullptr)
        p->Release();
}

// The level count of each band record ("XRS_TAG_BAND_LEVEL", 0 when absent):
// the header reader checks it but leaves the band to derive its own.
std::vector<int32_t> BandRecordLevels(const std::string& text)
{
    std::vector<int32_t> levels;
    tinyxml2::XMLDocument doc;
    if (doc.Parse(text.c_str(), text.size()) != tinyxml2::XML_SUCCESS)
        return levels;
    const tinyxml2::XMLElement* root = doc.FirstChildElement("TMR_XDM");
    for (const tinyxml2::XMLElement* b = root ? root->FirstChildElement("XRS_TAG_BAND") : nullptr; b != nullptr;
         b = b->NextSiblingElement("XRS_TAG_BAND")) {
        const tinyxml2::XMLElement* l = b->FirstChildElement("XRS_TAG_BAND_LEVEL");
        levels.push_back(l ? RS::ReadInt(RS::ElementText(l)) : 0);
    }
    return levels;
}

/// Counts the back-buffer renders that finish.
class XCountedComposite : public RS::XDMComposite {
public:
    explicit XCountedComposite(tagCompositeRenders* pRenders) : m_pRenders(pRenders) {}
    bool Render(XBackBuffer* pBackBuffer, double minX, double minY, double maxX, double maxY) override
    {
        const bool ok = RS::XDMComposite::Render(pBackBuffer, minX, minY, maxX, maxY);
        if (m_pRenders != nullptr)
            ++m_pRenders->nFinished;
        return ok;
    }

private:
    tagCompositeRenders* m_pRenders;
};

}  // namespace

std::unique_ptr<RS::XRSFile, void (*)(RS::XRSFile*)> OpenDemoDataset(const std::string& dataPath, std::string& error)
{
    std::unique_ptr<RS::XRSFile, void (*)(RS::XRSFile*)> dataset(nullptr, DeleteDataset);
    const std::string headerPath = static_cast<const char*>(RS::XRSFile::GetHeaderPath(dataPath.c_str()));
    std::ifstream in(headerPath, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    if (!in) {
        error = "no raster header " + headerPath;
        return dataset;
    }
    const std::string header = text.str();
    const std::vector<int32_t> levels = BandRecordLevels(header);
    if (levels.empty()) {
        error = headerPath + " holds no band record";
        return dataset;
    }
    dataset.reset(new RS::XRSFile);
    for (size_t i = 0; i < levels.size(); ++i)
        dataset->AddBand(new RS::XDMBandEPOT);
    XString message;
    if (!dataset->LoadHeaderText(header.c_str(), &message)) {
        error = headerPath + ": " + static_cast<const char*>(message);
        dataset.reset();
        return dataset;
    }
    auto* file = new XFile;
    try {
        if (!file->Open(dataPath.c_str(), XFile::modeRead | XFile::shareDenyNone)) {
            delete file;
            error = "cannot open " + dataPath;
            dataset.reset();
            return dataset;
        }
    } catch (const XException& e) {
        delete file;
        error = "cannot open " + dataPath + ": " + static_cast<const char*>(e.GetErrorText());
        dataset.reset();
        return dataset;
    }
    dataset->SetDataFile(file, true);
    uint64_t nLength = 0;
    try {
        nLength = file->GetLength();
    } catch (const XException&) {
    }
    int64_t offset = 0;
    for (int32_t i = 0; i < dataset->GetBandCount(); ++i) {
        auto* band = static_cast<RS::XDMBandEPOT*>(dataset->GetBand(i));
        const int32_t columns = band->GetColumns(), rows = band->GetRows();
        if (!band->OpenFile(file, offset, columns, rows, band->GetDataType(), band->GetTileWidth(),
                            band->GetTileHeight(), levels[size_t(i)], band->GetCompression())) {
            error = dataPath + ": the store of band " + std::to_string(i) + " does not open";
            dataset.reset();
            return dataset;
        }
        band->SetDataOffset(offset);
        offset += band->GetLevelDataSize();
        // The store reads whatever lies there: a file cut short is refused here.
        if (offset > int64_t(nLength)) {
            error = dataPath + ": the store of band " + std::to_string(i) + " reaches past the end of the file";
            dataset.reset();
            return dataset;
        }
    }
    return dataset;
}

RS::XDMComposite* MakeDemoComposite(RS::XRSFile& dataset, const tagDemoCompositeStyle& style,
                                    tagCompositeRenders* pRenders)
{
    RS::XDMBand* band = dataset.GetBand(0);
    if (band == nullptr)
        return nullptr;
    auto* composite = new XCountedComposite(pRenders);
    composite->m_nMode = RS::XDMCOMP_MODE_ONE_BAND;
    composite->SetName(band->GetName());
    composite->SetBand(0, band);
    composite->SetRangeMethod(0, RS::XDMCOMP_RANGE_NONE);
    composite->SetCutRange(0, style.dCutLow, style.dCutHigh);
    composite->SetStretchType(0, RS::XSTRETCH_LINEAR);
    composite->SetOutputLow(0, 0);
    composite->SetOutputHigh(0, 255);
    BYTE r[256], g[256], b[256];
    Xfn::GetPalette(style.nTable, r, g, b);
    composite->SetPaletteLUT(0, b);  // byte 0 of a DIB pixel is blue
    composite->SetPaletteLUT(1, g);
    composite->SetPaletteLUT(2, r);
    return composite;
}

}  // namespace Veltrane::QOV::Tools
