// Random bytes through the code-page conversion of the text drawing and the
// Hangul composition (no GL): the first byte picks the code page, the rest is
// the text. Every unit must compose into pieces inside the atlas.

#include "Source/QOVgr/XHangulFont.h"
#include "platform/gdi/PlatformGdiText.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace Veltrane::QOV;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    static const char* kPages[] = {"CP949", "CP1252", "UTF-8", "EUC-KR"};
    Platform::SetAnsiCodePage(kPages[data[0] % 4]);
    const char* text = reinterpret_cast<const char*>(data + 1);
    const int n = static_cast<int>(size - 1);
    std::vector<uint16_t> units(static_cast<size_t>(n) * 2 + 1);
    const int count = GR::XgrHangulTextUnits(text, n, units.data(), static_cast<int>(units.size()));
    if (count < 0 || count > static_cast<int>(units.size()))
        std::abort();
    for (int i = 0; i < count; ++i) {
        const GR::tagXHangulGlyphs g = GR::XgrComposeHangulGlyphs(units[static_cast<size_t>(i)]);
        for (const int index : {g.nInitial, g.nVowel, g.nFinal}) {
            if (index == GR::kNoHangulGlyph)
                continue;
            if (index < 0 || index >= 625)
                std::abort();
            double cu = 0, cv = 0;
            GR::XgrHangulCellOrigin(index, cu, cv);
            if (cu < 0 || cv < 0 || cu + 20.0 / 512 > 1.0 || cv + 20.0 / 512 > 1.0)
                std::abort();
        }
    }
    // The same bytes through the plain decoder.
    (void)Platform::DecodeAnsiText(text, n);
    return 0;
}
