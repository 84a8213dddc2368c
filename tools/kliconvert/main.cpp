// kliconvert [-f FIRSTLEVEL] [-l MAXLEVEL] [-t dxt1|dxt5] [-s LEVEL0DEGREES]
// [-b WEST,SOUTH,EAST,NORTH] INPUT OUTPUT: turns an equirectangular JPEG or
// PNG of the globe into a KLI file of 256 x 256 tiles at levels
// FIRSTLEVEL..MAXLEVEL of the global tile grid, of the globe or of the tiles
// that touch the box (degrees).
#include "tools/kliconvert/KliConvert.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int Usage()
{
    std::fprintf(stderr, "usage: kliconvert [-f FIRSTLEVEL] [-l MAXLEVEL] [-t dxt1|dxt5] [-s LEVEL0DEGREES] "
                         "[-b WEST,SOUTH,EAST,NORTH] INPUT OUTPUT.kli\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    using namespace Veltrane::QOV::Tools;
    tagKliConvertOptions options;
    int i = 1;
    for (; i + 1 < argc && argv[i][0] == '-'; i += 2) {
        const std::string flag = argv[i];
        const char* value = argv[i + 1];
        char* end = nullptr;
        if (flag == "-l") {
            options.nMaxLevel = static_cast<int>(std::strtol(value, &end, 10));
        } else if (flag == "-f") {
            options.nMinLevel = static_cast<int>(std::strtol(value, &end, 10));
        } else if (flag == "-b") {
            // West, south, east and north, split by commas.
            options.bBox = true;
            const char* p = value;
            for (int k = 0; k < 4; ++k) {
                options.box[k] = std::strtod(p, &end);
                if (end == p || *end != (k < 3 ? ',' : '\0')) {
                    end = nullptr;
                    break;
                }
                p = end + 1;
            }
        } else if (flag == "-s") {
            options.dLevel0Size = std::strtod(value, &end);
        } else if (flag == "-t" && (std::strcmp(value, "dxt1") == 0 || std::strcmp(value, "dxt5") == 0)) {
            options.nDxtType = value[3] == '1' ? 1 : 4;
            end = const_cast<char*>(value) + std::strlen(value);
        } else {
            return Usage();
        }
        if (end == nullptr || *end != '\0')
            return Usage();
    }
    if (argc - i != 2)
        return Usage();
    tagKliPicture picture;
    std::string error;
    if (!ReadKliPicture(argv[i], picture, error) || !ConvertToKli(picture, argv[i + 1], options, error)) {
        std::fprintf(stderr, "kliconvert: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
