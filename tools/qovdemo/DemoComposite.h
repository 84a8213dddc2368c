#pragma once
// The demo's raster layer content: the dataset made at build time opened as
// pyramid-backed bands over its data file, and a one-band composite that
// draws its first band through a colour table at a linear stretch.

#include "rastergrid/XPalette.h"

#include <atomic>
#include <memory>
#include <string>

namespace Veltrane::QOV::RS {
class XDMComposite;
class XRSFile;
}  // namespace Veltrane::QOV::RS

namespace Veltrane::QOV::Tools {

/// How the composite shows its band: the cut (the band values mapped to
/// entries 0 and 255 of the colour table, linear between) and the table.
struct tagDemoCompositeStyle {
    double dCutLow = 0.0;
    double dCutHigh = 180.0;
    _XCOLORTABLE nTable = XCT_HUE;  ///< every entry a different colour and none black
};

/// The dataset whose data file is dataPath (RS::OpenPyramidDataset: header
/// the same path with the extension "xhm", every band a pyramid-backed band
/// of the data file). Null with the opener's message when a file is missing
/// or a band's store does not open.
std::unique_ptr<RS::XRSFile, void (*)(RS::XRSFile*)> OpenDemoDataset(const std::string& dataPath, std::string& error);

/// Counts the renders a composite has finished for a back buffer's view (as
/// the image-process layer renders), so that the viewer knows when its
/// picture has been made.
struct tagCompositeRenders {
    std::atomic<int> nFinished{0};
};

/// A one-band composite of the dataset's first band: cut fixed to the style's
/// (no automatic range), linear stretch to 0..255, the colour table as its
/// palette (bytes B, G, R of each pixel). Each finished render for a back
/// buffer's view is counted in pRenders when one is given. The caller owns the composite
/// (one Release); null without a band.
RS::XDMComposite* MakeDemoComposite(RS::XRSFile& dataset, const tagDemoCompositeStyle& style,
                                    tagCompositeRenders* pRenders);

}  // namespace Veltrane::QOV::Tools
