// libFuzzer target over the KLI capabilities document loader: the input is
// the document. Every loaded record's corners (and the tiles just outside)
// are tested, and the entries are written into a new document and saved.

#include "Source/QOVdfs/XKLICapabilities.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

using namespace Veltrane::QOV;

namespace {

constexpr int kMaxEntriesVisited = 64;

std::string FilePath(const char* pszExt)
{
    const char* pszShm = "/dev/shm";
    const std::string folder = access(pszShm, W_OK) == 0 ? pszShm : "/tmp";
    return folder + "/kli_capabilities_fuzz_" + std::to_string(getpid()) + pszExt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string s_in = FilePath(".xml");
    static const std::string s_out = FilePath(".out.xml");
    FILE* fp = std::fopen(s_in.c_str(), "wb");
    if (fp == nullptr)
        return 0;
    if (size > 0)
        std::fwrite(data, 1, size, fp);
    std::fclose(fp);

    DFS::XKLICapabilities caps;
    caps.Load(s_in.c_str());
    DFS::XKLICapabilities copy;
    for (int i = 0; i < caps.GetEntryCount() && i < kMaxEntriesVisited; ++i) {
        const DFS::_SKLIInfoXML* pEntry = caps.GetEntry(i);
        XArray<IO::XKLILevelInfo*> levels;
        for (POSITION pos = pEntry->m_levels.GetHeadPosition(); pos != nullptr;) {
            IO::XKLILevelInfo* r = const_cast<XList<IO::XKLILevelInfo*>&>(pEntry->m_levels).GetNext(pos);
            levels.Add(r);
            caps.IsTileExist(r->m_nLevel, r->m_nRowLL, r->m_nColLL);
            caps.IsTileExist(r->m_nLevel, r->m_nRowUR, r->m_nColUR);
            caps.IsTileExist(r->m_nLevel, r->m_nRowUR + 1, r->m_nColLL - 1);
        }
        copy.AddEntry(pEntry->m_strSource.c_str(), &levels);
    }
    copy.Save(s_out.c_str());
    return 0;
}
