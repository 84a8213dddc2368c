// libFuzzer target over the scale catalogue loader: the input is the
// document, written to a file and loaded; label scales are stand-ins that
// take every source, map scales open what the document names. The queries
// then walk what was loaded.

#include "Source/QOVtacchart/XTacchartScale.h"
#include "Source/QOVtacchart/XTacchartScaleSource.h"
#include "Source/QOVtacchart/XTacchartTile.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

using namespace Veltrane::QOV;
using namespace Veltrane::QOV::TACCHART;

namespace {

// The process id in the name keeps fuzzer processes running side by side from overwriting each
// other's document; /dev/shm, where writable, spares the disk a write per input.
std::string FilePath()
{
    const char* pszShm = "/dev/shm";
    const std::string folder = access(pszShm, W_OK) == 0 ? pszShm : "/tmp";
    return folder + "/catalogue_fuzz_" + std::to_string(getpid()) + ".xml";
}

// Answers with empty results, so label scales can be listed and looked up with no tile data behind
// them.
class XStandInLabel : public XTacchartScale {
public:
    XStandInLabel() : XTacchartScale(TYPE_KLP) {}
    XVertex2<double> GetPixelSize(XVertex2<double>) override { return {}; }
    bool GetTileKeys(XTacchartDrawArgs*, XMap<XString, XString>&) override { return false; }
    XString GetTileKey(XVertex2<double>) override { return ""; }
    XSmartPtr<XTacchartTile> LoadTile(const XString&) override { return {}; }
    bool IsTileExist(XString) override { return false; }
};

class XFuzzCatalogue : public XTacchartScaleSource {
protected:
    // Has to agree with AddDataSource on the type test: a label scale made here must not reach the
    // base class's source opening.
    XTacchartScale* CreateScale(const tagXTacchartScaleSpec& spec) override
    {
        return spec.nType == XTacchartScale::TYPE_KLP ? new XStandInLabel : XTacchartScaleSource::CreateScale(spec);
    }
    bool AddDataSource(XTacchartScale* p, const tagXTacchartScaleSpec& spec, XString strPath) override
    {
        if (spec.nType != XTacchartScale::TYPE_KLP)
            return XTacchartScaleSource::AddDataSource(p, spec, strPath);
        return true;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string s_path = FilePath();
    FILE* fp = std::fopen(s_path.c_str(), "wb");
    if (fp == nullptr)
        return 0;
    // An empty input skips the write but still leaves a zero-length file for the loader.
    if (size > 0)
        std::fwrite(data, 1, size, fp);
    // Closing flushes the buffered bytes, which must happen before InitFromXML opens the file by
    // name.
    std::fclose(fp);

    XFuzzCatalogue source;
    source.InitFromXML(s_path.c_str());
    // Runs one index past either end: with 3 scales, i goes from -1 to 3, and the name returned
    // for a bad index is looked up too.
    for (int i = -1; i <= source.GetNumofScale(); ++i) {
        const XString name = source.GetScaleName(i);
        source.IsScaleUsable(name);
        source.GetScaleByName(name);
        if (XSmartPtr<XTacchartScale> s = source.GetScale(i))
            s->GetPixelSize(XVertex2<double>(10.0, 10.0));
    }
    for (int i = 0; i < source.GetNumofLabelScale(); ++i)
        if (XSmartPtr<XTacchartScale> s = source.GetLabelScaleAt(i))
            source.GetLabelScaleByName(s->GetName());
    // Levels -1, 2, 5 up to 38; the size halves per level, so -1 gives 36/256 = 0.140625 and 2
    // gives 4.5/256, about 0.0176.
    for (int level = -1; level < 40; level += 3) {
        source.GetLabelScaleByLevel(level);
        source.GetLabelScale(18.0 * std::pow(0.5, level) / 256.0);
    }
    // NaN compares false with every number, so a search by size cannot rely on some comparison
    // succeeding.
    source.GetLabelScale(NAN);
    source.GetTileMemorySize();
    return 0;
}
