#pragma once
// The Cairo back-end of the metafile player (PlatformGdiMetafile.h): the same
// record interpreter drawing anti-aliased on a caller's cairo_t.

#include "platform/PlatformDefs.h"
#include "platform/gdi/PlatformGdiMetafile.h"

#include <cairo.h>

namespace Veltrane::QOV::Platform {

/// Plays the metafile on `cr`, its frame mapped onto the rectangle (x, y, w, h)
/// of the context's user space (its current matrix applies). Fills and lines
/// are anti-aliased, text in the drawing layer's faces (through cairo-ft), pictures filtered with CAIRO_FILTER_GOOD; everything
/// painted is opaque. The context's state is as before afterwards. False for
/// a bad handle, a null or failed context, or a rectangle that is empty or
/// not finite.
QOV_API bool PlayEnhMetaFileCairo(cairo_t* cr, HENHMETAFILE h, double x, double y, double w, double hgt);
/// EnumEnhMetaFile onto Cairo: the callback gets a null context and plays
/// records with PlayEnhMetaFileRecord as they come; they are drawn on `cr`
/// as PlayEnhMetaFileCairo draws them. Same failures as both.
QOV_API bool EnumEnhMetaFileCairo(cairo_t* cr, HENHMETAFILE h, ENHMFENUMPROC pProc, void* pData, double x, double y,
                                  double w, double hgt);

}  // namespace Veltrane::QOV::Platform
