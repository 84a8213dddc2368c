#include "Source/QOVtacchart/XTacchartToolboxFont.h"

// LABEL SEAM: the text printer is not in this tree yet. Until it is, no font
// is made, so the toolbox computes and records its labels but draws none.

namespace Veltrane::QOV::TACCHART::ToolboxFont {

GR::XTextPrinter* Create(void*, int) { return nullptr; }

void Delete(GR::XTextPrinter*) {}

void Draw(GR::XTextPrinter*, const XString&, const XVertex3<double>&, const XVertex2<double>&, const XColor&) {}

}  // namespace Veltrane::QOV::TACCHART::ToolboxFont
