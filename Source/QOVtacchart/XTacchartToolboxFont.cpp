/*
 * Wraps the text printer for the toolbox's labels, fixing face, weight, centring and outline so
 * that callers choose just height, text, place and colour.
 */
#include "Source/QOVtacchart/XTacchartToolboxFont.h"

#include "Source/QOVgr/XTextPrinter.h"

#include <new>

namespace Veltrane::QOV::TACCHART::ToolboxFont {

namespace {

constexpr const char* kFace = "Arial";
constexpr int kWeight = 0;  // the font's default weight
const XColor kOutline(0.0f, 0.0f, 0.0f, 1.0f);
const XVertex2<double> kCentred(0.5, 0.5);

}  // namespace

GR::XTextPrinter* Create(void* pOwner, int nHeight)
{
    // A failed allocation gives null instead of an exception, and Draw skips a null printer.
    return new (std::nothrow) GR::XTextPrinter(pOwner, XString(kFace), nHeight, kWeight, false, false, false);
}

void Delete(GR::XTextPrinter* pFont) { GR::XTextPrinter::Release(pFont); }

void Draw(GR::XTextPrinter* pFont, const XString& text, const XVertex3<double>& anchor,
          const XVertex2<double>& offset, const XColor& colour)
{
    if (pFont != nullptr)
        pFont->DrawText(text, true, nullptr, anchor, offset, kCentred, colour, kOutline);
}

}  // namespace Veltrane::QOV::TACCHART::ToolboxFont
