// libFuzzer target over display-list records.
//
// Input: one byte of options (bit 0: render mode 1, else bit 3: render
// mode 3, else 2; bit 1: a geographic surface; bit 2: text heights in
// pixels; bit 4: a view turned by 30 degrees, by -115 with bit 5), then
// records back to back as the display list lays them out. The records are
// checked and loaded, then replayed onto a small surface by both renderers.

#include "drawing/XBackBuffer.h"
#include "drawing/XVertBuffer.h"
#include "foundation/XfnSystem.h"
#include "geodesy/XMat.h"

#include <cstddef>
#include <cstdint>

using namespace Veltrane::QOV;
using namespace Veltrane::QOV::Platform;

// The back buffer keeps warp records but never fits one; the solver's own
// source is left out of this program, so its one entry the record code
// names is given here.
template <>
bool Veltrane::QOV::XMat<double>::Solve(const XVec<double>&, XVec<double>&) const noexcept
{
    return false;
}

namespace {
void Quiet(const char*, ...) {}
}  // namespace

// fontconfig loses a few blocks while it parses its configuration, once
// per process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so.1\n"; }

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    XSetTraceFunction(&Quiet);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    if (nSize < 1)
        return 0;
    const uint8_t options = pData[0];
    XVertBuffer vb((options & 1) ? 1 : (options & 8) ? 3 : 2);
    vb.SetTextHeightInPixels((options & 4) != 0);
    vb.LoadRecords(pData + 1, nSize - 1);
    HDC screen = CreateCompatibleDC(nullptr);
    {
        XBackBuffer bb(kBackBufferDIB);
        if (bb.Create(screen, kBackBufferDIB) && bb.Resize(screen, 32, 24)) {
            bb.SetGeographic((options & 2) != 0);
            bb.SetResolution(0.5, 0.5);
            bb.SetCenter(4, 4);
            if (options & 16)
                bb.SetRotation((options & 32) ? -115 : 30);
            vb.RenderGDI(&bb);
            vb.RenderGDI(&bb);  // a replay can be repeated
            vb.RenderGDIPlus(&bb);
            vb.RenderGDIPlus(&bb);
        }
    }
    if (screen)
        DeleteDC(screen);
    return 0;
}
