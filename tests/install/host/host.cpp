// A host of the installed libraries: it links both, as a program outside
// the repository would, and checks that they share one process record.
#include "foundation/XGlobal.h"
#include "managed/tacchart/Forms.h"

#include <cstdio>

extern "C" const char* NQOV_Version();
extern "C" const char* NXTacchart_Version();
extern "C" void* NXTacchart_DebugGlobal(void** ppObjectClass, const char* pszMessage, bool* pbLogged);

int main()
{
    using namespace Veltrane::QOV;
    void* const pThroughNQOV = Xfn::GetGlobal();
    void* const pThroughTacchart = NXTacchart_DebugGlobal(nullptr, nullptr, nullptr);
    std::printf("NQOV %s, NXTacchart %s, record %p through NQOV, %p through NXTacchart\n", NQOV_Version(),
                NXTacchart_Version(), pThroughNQOV, pThroughTacchart);
    const bool bShared = pThroughNQOV != nullptr && pThroughNQOV == pThroughTacchart;
    // The map's host API is exported: a colour of its forms types.
    const int32_t argb = Veltrane::NQOV::NXTacchart::Color::FromArgb(1, 2, 3, 4).ToArgb();
    std::printf("host API colour %08x\n", static_cast<unsigned>(argb));
    if (argb != 0x01020304)
        return 1;
    Xfn::Uninitialize();
    std::puts(bShared ? "one process record" : "NOT one process record");
    return bShared ? 0 : 1;
}
