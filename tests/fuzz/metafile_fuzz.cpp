// libFuzzer target over enhanced metafiles: the bytes go to SetEnhMetaFileBits
// (and, when that refuses them, to the placeable-WMF reader), then the picture
// is queried, enumerated and played into 64 x 64 on both back-ends.

#include "platform/gdi/PlatformGdiBlit.h"
#include "platform/gdi/PlatformGdiMetafile.h"
#include "platform/gdi/PlatformGdiMetafileCairo.h"

#include <cstddef>
#include <cstdint>

using namespace Veltrane::QOV::Platform;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SetMetafileLog(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (4u << 20))
        return 0;
    const auto n = static_cast<uint32_t>(size);
    HENHMETAFILE h = SetEnhMetaFileBits(n, data);
    if (!h)
        h = SetWinMetaFileBitsPlaceable(n, data);
    if (!h)
        return 0;
    ENHMETAHEADER header{};
    GetEnhMetaFileHeader(h, sizeof header, &header);
    double w = 0, hh = 0;
    GetEnhMetaFileFrameSize(h, &w, &hh);
    EnumEnhMetaFile(nullptr, h, [](HDC, void*, const ENHMETARECORD*, int, void*) { return 1; }, nullptr, nullptr);

    HDC dc = CreateCompatibleDC(nullptr);
    BITMAPINFO bmi{};
    bmi.bmiHeader = {40, 64, -64, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP bm = CreateDIBSection(dc, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(dc, bm);
    const RECT r{0, 0, 64, 64};
    PlayEnhMetaFile(dc, h, &r);
    SelectObject(dc, old);
    DeleteObject(bm);
    DeleteDC(dc);

    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 64, 64);
    cairo_t* cr = cairo_create(s);
    PlayEnhMetaFileCairo(cr, h, 0, 0, 64, 64);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    DeleteEnhMetaFile(h);
    return 0;
}
