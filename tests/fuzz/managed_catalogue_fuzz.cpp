// libFuzzer target over the host API's scale catalogue: the input is the
// document, written to a file and loaded; what loaded is saved and loaded
// again, and must come back entry for entry (sources that were blank and
// entries without a source are not written), whatever names it holds.

#include "managed/tacchart/NXTacchartConfig.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Veltrane::NQOV::NXTacchart;

namespace {

std::string Folder()
{
    const char* pszShm = "/dev/shm";
    return access(pszShm, W_OK) == 0 ? pszShm : "/tmp";
}

bool Blank(const std::string& s) { return s.find_first_not_of(" \t\n") == std::string::npos; }

// What a saved entry holds once read back.
std::vector<std::string> Written(const RPFScale& s)
{
    std::vector<std::string> v;
    for (const std::string& p : s.arrDataSrc)
        if (!Blank(p))
            v.push_back(p);
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string s_in = Folder() + "/managed_catalogue_fuzz_" + std::to_string(getpid()) + ".xml";
    static const std::string s_out = Folder() + "/managed_catalogue_fuzz_" + std::to_string(getpid()) + "-saved.xml";
    FILE* fp = std::fopen(s_in.c_str(), "wb");
    if (fp == nullptr)
        return 0;
    if (size > 0)
        std::fwrite(data, 1, size, fp);
    std::fclose(fp);

    NXTacchartConfig config;
    config.Load(s_in);
    for (int i = -1; i <= config.GetCount(); ++i)
        if (std::shared_ptr<RPFScale> s = config.Get(i))
            (void)s->GetXMLString();
    if (!config.Save(s_out))
        return 0;  // a name or path XML cannot carry
    std::vector<std::shared_ptr<RPFScale>> want;
    for (int i = 0; i < config.GetCount(); ++i)
        if (!config.Get(i)->arrDataSrc.empty())
            want.push_back(config.Get(i));
    NXTacchartConfig back;
    const bool bLoaded = back.Load(s_out);
    if (bLoaded != !want.empty() || back.GetCount() != static_cast<int>(want.size()))
        __builtin_trap();
    for (int i = 0; i < back.GetCount(); ++i) {
        const RPFScale& a = *want[size_t(i)];
        const RPFScale& b = *back.Get(i);
        const auto* ka = dynamic_cast<const KLIScale*>(&a);
        const auto* kb = dynamic_cast<const KLIScale*>(&b);
        if (a.strName != b.strName || Written(a) != b.arrDataSrc || (ka == nullptr) != (kb == nullptr) ||
            (ka != nullptr && ka->nLevel != kb->nLevel))
            __builtin_trap();
    }
    return 0;
}
