// libFuzzer target over the RPF table of contents reader.
//
// Input: the bytes of a table of contents file. Every frame path the table
// yields is built, the colour table index is read, and the base reader is run
// once more on an open file.

#include "Source/QOVdfs/XRPFToc.h"

#include "foundation/XFile.h"
#include "foundation/XSmartPtr.h"
#include "tests/fuzz/rpf_fuzz_support.h"

#include <cstring>

using namespace Veltrane::QOV;
using namespace Veltrane::QOV::IO::RPF;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    QovRpfFuzz::Initialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = QovRpfFuzz::WriteInput("rpf_toc_fuzz", data, size);
    XSmartPtr<XRPFToc> toc(new XRPFToc);
    if (toc->Open(path.c_str())) {
        size_t n = 0;
        for (int i = 0; i < toc->GetFrameIndexCount(); ++i) {
            const tagRPFFrameIndex& rec = toc->GetFrameIndex(i);
            n += toc->GetFramePath(rec.m_nRow, rec.m_nCol, rec.m_nRect).GetLength();
            n += toc->GetFramePathByIndex(i).GetLength();
        }
        for (int i = 0; i < toc->GetBoundaryRectCount(); ++i)
            n += std::strlen(toc->GetBoundaryRect(i).m_szProductType);
        XFile file;
        if (file.Open(path.c_str(), XFile::modeRead))
            (void)toc->ReadColorTableIndex(&file);
        if (n == SIZE_MAX)
            return 1;
    }
    XFile file;
    if (file.Open(path.c_str(), XFile::modeRead)) {
        XSmartPtr<XRPFbase> base(new XRPFbase);
        (void)base->Open(&file);
    }
    return 0;
}
