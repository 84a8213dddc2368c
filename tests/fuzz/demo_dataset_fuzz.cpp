// The demo's raster dataset opener: a header and a data file made from the
// input (two bytes of header length, the header's bytes, the data file's
// bytes), opened as pyramid-backed bands; an opened dataset has each band's
// levels read and its one-band composite rendered over the band's extent.

#include "raster/XDMBand.h"
#include "raster/XDMComposite.h"
#include "raster/XRSFile.h"
#include "rastergrid/XGrid.h"
#include "tools/qovdemo/DemoComposite.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Veltrane::QOV;

namespace {

bool WriteFile(const std::string& path, const uint8_t* data, size_t size)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const size_t nHeader = std::min(size - 2, size_t(data[0]) | size_t(data[1]) << 8);
    static const std::string base = "/tmp/demo_dataset_fuzz-" + std::to_string(::getpid());
    if (!WriteFile(base + ".xhm", data + 2, nHeader) || !WriteFile(base + ".dat", data + 2 + nHeader, size - 2 - nHeader))
        return 0;
    std::string error;
    auto dataset = Tools::OpenDemoDataset(base + ".dat", error);
    if (!dataset)
        return 0;
    for (int32_t i = 0; i < dataset->GetBandCount(); ++i) {
        RS::XDMBand* band = dataset->GetBand(i);
        const int64_t cells = int64_t(band->GetColumns()) * band->GetRows();
        if (cells <= 0 || cells > (int64_t(1) << 22))
            continue;  // reads of huge bands only cost time
        XGrid grid;
        for (int32_t level = 0; level <= band->GetLevelCount(); ++level)
            (void)band->ReadSubset(&grid, level, 0, band->GetColumns() - 1, 0, band->GetRows() - 1);
    }
    RS::XDMBand* first = dataset->GetBand(0);
    const int64_t cells = int64_t(first->GetColumns()) * first->GetRows();
    if (cells > 0 && cells <= (int64_t(1) << 22)) {
        if (RS::XDMComposite* composite = Tools::MakeDemoComposite(*dataset, Tools::tagDemoCompositeStyle{}, nullptr)) {
            composite->SetParallel(false);
            double x0, x1, y0, y1;
            first->GetExtent(x0, x1, y0, y1);
            std::vector<BYTE> rgba(64 * 64 * 4);
            (void)composite->RenderRGBA(rgba.data(), 64, 64, x0, y0, x1, y1);
            composite->Release();
        }
    }
    return 0;
}
