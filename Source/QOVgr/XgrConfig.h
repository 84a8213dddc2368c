#pragma once
// XgrConfig: the graphics configuration record. This holds what the render
// target needs of it: the capability report of the first OpenGL context.

#include "foundation/QOVDefs.h"

#include <cstdint>

namespace Veltrane::QOV::GR {

/// The configuration record of the graphics engine; one lives in the graphics
/// global. No lock of its own: one thread at a time.
class QOV_API XgrConfig {
public:
    XgrConfig() = default;
    XgrConfig(const XgrConfig&) = delete;
    XgrConfig& operator=(const XgrConfig&) = delete;

    /// Reports the OpenGL version, the shading-language version and the
    /// texture-image-unit count of the context current on the calling thread
    /// (log records of level 1, then the trace function) and stores the unit
    /// count. A context must be current. Always true.
    bool LoadGraphicSettings();

    int32_t m_nGraphicMode = 0;               ///< 0 OpenGL, 1 DirectX; read by nothing here
    int32_t m_nMaxTextureImageUnits = -1;     ///< what the first context reported; -1 before
};

}  // namespace Veltrane::QOV::GR
