// Level-data files: the input is written as "<dir>/img.xld" and attached to a
// dataset of two raw bands (200 x 200, 32-pixel tiles); level 1 of each band
// is then read, and one header update is written into the file.

#include "foundation/XString.h"
#include "raster/XDMBandDerived.h"
#include "raster/XRSFile.h"
#include "rastergrid/XGrid.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

using namespace Veltrane::QOV;

namespace {

class RawBand : public RS::XDMBandDRIO {
public:
    RawBand()
    {
        SetSize(200, 200);
        SetDataType(1);
        SetTileSize(32, 32);
        SetNoGeoreference(true);
    }
    bool ReadLevel0Subset(XGrid* pOut, int32_t x0, int32_t x1, int32_t y0, int32_t y1) override
    {
        if (!pOut || !pOut->Alloc(y1 - y0 + 1, x1 - x0 + 1, m_nDataType))
            return false;
        pOut->Fill(7, 0, 0, 0);
        return true;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string dir = [] {
        std::string d = "/tmp/xld_attach_fuzz." + std::to_string(getpid());
        mkdir(d.c_str(), 0700);
        return d;
    }();
    const std::string path = dir + "/img.xld";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size)
            std::fwrite(data, 1, size, f);
        std::fclose(f);
    } else {
        return 0;
    }
    RS::XRSFile ds;
    ds.AddBand(new RawBand());
    ds.AddBand(new RawBand());
    XString err;
    if (ds.AttachLevelData(XString(path.c_str()), 0, &err, nullptr)) {
        for (int32_t i = 0; i < ds.GetBandCount(); ++i) {
            XGrid g;
            ds.GetBand(i)->ReadSubset(&g, 1, 0, 199, 0, 199);
            ds.GetBand(i)->ReadSubset(&g, 2, 10, 150, 20, 120);
        }
        ds.SetDataPath(XString(path.c_str()));
        ds.SetHeaderElement("fuzz", "XRS_TAG_DESCRIPTION");
    }
    return 0;
}
