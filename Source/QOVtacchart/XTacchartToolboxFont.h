#pragma once
// The toolbox's label font: making, dropping and drawing through the text
// printer. Private to the map module.

#include "foundation/XString.h"
#include "geodesy/XColor.h"
#include "geodesy/XVertex.h"

namespace Veltrane::QOV::GR {
class XTextPrinter;
}

namespace Veltrane::QOV::TACCHART::ToolboxFont {

/// A printer for "Arial", weight 0, no italic, underline or strike-out, of
/// nHeight pixels, owned by pOwner (opaque); null when it cannot be made.
GR::XTextPrinter* Create(void* pOwner, int nHeight);
/// Deletes a printer; null is allowed.
void Delete(GR::XTextPrinter* pFont);
/// Draws text centred on the world anchor moved by offset pixels, with a
/// black one-pixel outline. Render thread, GL context current.
void Draw(GR::XTextPrinter* pFont, const XString& text, const XVertex3<double>& anchor,
          const XVertex2<double>& offset, const XColor& colour);

}  // namespace Veltrane::QOV::TACCHART::ToolboxFont
