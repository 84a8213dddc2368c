// wmmconvert INPUT OUTPUT: writes the published WMM coefficient file INPUT
// (e.g. WMM.COF of NOAA's release) in the 80-column layout the library reads.
#include "tools/wmmconvert/WmmConvert.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: wmmconvert INPUT-WMM.COF OUTPUT-WMM.cof\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "wmmconvert: cannot open %s\n", argv[1]);
        return 1;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        std::fprintf(stderr, "wmmconvert: cannot read %s\n", argv[1]);
        return 1;
    }
    std::string cof, error;
    if (!Veltrane::QOV::Tools::ConvertWmmToCof(text, cof, error)) {
        std::fprintf(stderr, "wmmconvert: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    // Written beside the target and renamed, so a build never sees half a file.
    const std::string temp = std::string(argv[2]) + ".part";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << cof;
        out.close();
        if (!out) {
            std::fprintf(stderr, "wmmconvert: cannot write %s\n", temp.c_str());
            std::remove(temp.c_str());
            return 1;
        }
    }
    if (std::rename(temp.c_str(), argv[2]) != 0) {
        std::fprintf(stderr, "wmmconvert: cannot write %s\n", argv[2]);
        std::remove(temp.c_str());
        return 1;
    }
    return 0;
}
