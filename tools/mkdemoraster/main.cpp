// mkdemoraster [--channel 0|1|2] [--window X0 Y0 WIDTH HEIGHT] [--levels N] INPUT OUTPUT.dat:
// writes a window of one channel of an equirectangular JPEG or PNG of the
// globe as a UINT08 raster dataset in lon/lat WGS 84 (OUTPUT.dat and the
// header OUTPUT.xhm beside it).
#include "foundation/XGlobal.h"
#include "tools/mkdemoraster/DemoRaster.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

int Usage()
{
    std::fprintf(stderr, "usage: mkdemoraster [--channel 0|1|2] [--window X0 Y0 WIDTH HEIGHT] [--levels N] INPUT "
                         "OUTPUT.dat\n");
    return 2;
}

bool ParseInt(const char* text, int& out)
{
    const char* end = text + std::strlen(text);
    const auto [p, ec] = std::from_chars(text, end, out);
    return ec == std::errc() && p == end && p != text;
}

}  // namespace

int main(int argc, char** argv)
{
    using namespace Veltrane::QOV;
    Tools::tagDemoRasterWindow window;
    int i = 1;
    for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
        const std::string flag = argv[i];
        if (flag == "--channel" && i + 1 < argc) {
            if (!ParseInt(argv[++i], window.nChannel))
                return Usage();
        } else if (flag == "--levels" && i + 1 < argc) {
            if (!ParseInt(argv[++i], window.nLevels))
                return Usage();
        } else if (flag == "--window" && i + 4 < argc) {
            if (!ParseInt(argv[i + 1], window.nX0) || !ParseInt(argv[i + 2], window.nY0) ||
                !ParseInt(argv[i + 3], window.nWidth) || !ParseInt(argv[i + 4], window.nHeight))
                return Usage();
            i += 4;
        } else {
            return Usage();
        }
    }
    if (argc - i != 2)
        return Usage();
    Tools::tagKliPicture picture;
    std::string error;
    const bool ok = Tools::ReadKliPicture(argv[i], picture, error) &&
                    Tools::WriteDemoRaster(picture, argv[i + 1], window, error);
    if (!ok)
        std::fprintf(stderr, "mkdemoraster: %s\n", error.c_str());
    Xfn::Uninitialize();
    return ok ? 0 : 1;
}
