/*
 * Opens a raster dataset and wraps its first band in a composite that colours it through a
 * palette. The dataset comes back in an owner that releases it, and the composite is then built
 * from that open dataset. The composite is a subclass that passes each render to its base and then
 * raises a counter shared with the caller.
 */
#include "tools/qovdemo/DemoComposite.h"

#include "raster/XDMBand.h"
#include "raster/XDMComposite.h"
#include "raster/XRSDatasetOpen.h"
#include "raster/XRSFile.h"
#include "raster/XStretchLUT.h"

namespace Veltrane::QOV::Tools {

namespace {

// The dataset is given up through Release, not delete, so the smart pointer needs this function as
// its deleter.
void DeleteDataset(RS::XRSFile* p)
{
    if (p != nullptr)
        p->Release();
}

/// Counts the renders for a back buffer's view that finish (into the
/// buffer's pixels or, as the image-process layer draws, into a texture's).
class XCountedComposite : public RS::XDMComposite {
public:
    explicit XCountedComposite(tagCompositeRenders* pRenders) : m_pRenders(pRenders) {}
    bool Render(XBackBuffer* pBackBuffer, double minX, double minY, double maxX, double maxY) override
    {
        const bool ok = RS::XDMComposite::Render(pBackBuffer, minX, minY, maxX, maxY);
        // Counting follows the base call, so a raised counter means that a render has returned. A
        // render that returned false is counted too.
        Count();
        return ok;
    }
    bool RenderPixels(XBackBuffer* pView, BYTE* pPixels, int order, const uint32_t* pFill, double minX, double minY,
                      double maxX, double maxY) override
    {
        const bool ok = RS::XDMComposite::RenderPixels(pView, pPixels, order, pFill, minX, minY, maxX, maxY);
        Count();
        return ok;
    }

private:
    void Count() noexcept
    {
        // Without a counter the composite just draws. The counter is atomic, so another thread may
        // read it while renders run.
        if (m_pRenders != nullptr)
            ++m_pRenders->nFinished;
    }
    // Not owned: the counter must outlive the composite's last render.
    tagCompositeRenders* m_pRenders;
};

}  // namespace

std::unique_ptr<RS::XRSFile, void (*)(RS::XRSFile*)> OpenDemoDataset(const std::string& dataPath, std::string& error)
{
    XString message;
    std::unique_ptr<RS::XRSFile, void (*)(RS::XRSFile*)> dataset(RS::OpenPyramidDataset(dataPath.c_str(), &message),
                                                                 DeleteDataset);
    // The error text is set only on failure; after a successful open it keeps what it held.
    if (!dataset)
        error = static_cast<const char*>(message);
    return dataset;
}

RS::XDMComposite* MakeDemoComposite(RS::XRSFile& dataset, const tagDemoCompositeStyle& style,
                                    tagCompositeRenders* pRenders)
{
    // The band is checked before the composite is allocated, so the null return has nothing to
    // free.
    RS::XDMBand* band = dataset.GetBand(0);
    if (band == nullptr)
        return nullptr;
    auto* composite = new XCountedComposite(pRenders);
    composite->m_nMode = RS::XDMCOMP_MODE_ONE_BAND;
    composite->SetName(band->GetName());
    composite->SetBand(0, band);
    composite->SetRangeMethod(0, RS::XDMCOMP_RANGE_NONE);
    // With the default cut of 0 to 180, a band value of 90 lies halfway and lands near the middle
    // of the colour table.
    composite->SetCutRange(0, style.dCutLow, style.dCutHigh);
    composite->SetStretchType(0, RS::XSTRETCH_LINEAR);
    composite->SetOutputLow(0, 0);
    composite->SetOutputHigh(0, 255);
    // The three arrays hold one byte for each of the 256 output values the stretch can give.
    BYTE r[256], g[256], b[256];
    Xfn::GetPalette(style.nTable, r, g, b);
    composite->SetPaletteLUT(0, b);  // byte 0 of a DIB pixel is blue
    composite->SetPaletteLUT(1, g);
    composite->SetPaletteLUT(2, r);
    return composite;
}

}  // namespace Veltrane::QOV::Tools
