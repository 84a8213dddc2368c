// libFuzzer target over the graphics configuration document loader.
//
// Input: the bytes of a document. It is loaded twice into one record, the
// second time on top of whatever the first (perhaps failed) load applied;
// the record is then copied and its base-image groups edited, so partial
// loads have to leave a consistent record. The name of the attribute that
// names cache folders is changed in the input first: the loader creates the
// folders a document names, which a fuzzer must not do to the machine.

#include "Source/QOVgr/XgrConfig.h"

#include "Source/QOVgr/XgrPasswordProtect.h"
#include "drawing/XMemStream.h"
#include "foundation/XfnSystem.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

using namespace Veltrane::QOV;

namespace {

void Quiet(const char*, ...) {}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    XSetTraceFunction(&Quiet);
    // Protected passwords are read with a key of a folder of the build, never the user's.
    GR::XgrSetPasswordKeyFile(QOV_FUZZ_KEY_FILE);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    std::string text(reinterpret_cast<const char*>(pData), nSize);
    for (size_t at = text.find("CachingFolder"); at != std::string::npos; at = text.find("CachingFolder", at))
        text[at + 12] = 'X';

    GR::XgrConfig config;
    for (int pass = 0; pass < 2; ++pass) {
        XMemStream stream;
        if (!text.empty() && !stream.Write(reinterpret_cast<const BYTE*>(text.data()), static_cast<uint32_t>(text.size())))
            return 0;
        (void)config.LoadFromStream(stream);
    }
    GR::XgrConfig copy(config);
    if (copy.KLI.GetSize() > 0) {
        const GR::XKLTDataGroupProtocol first = copy.KLI[0];
        if (copy.AddKLIGroup(first))
            std::abort();  // an ID already present is refused
        (void)copy.RemoveKLIGroup(first.ID);
    }
    return 0;
}
