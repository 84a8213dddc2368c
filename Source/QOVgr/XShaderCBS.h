#pragma once
// The colour-adjustment shader: brightness, saturation and contrast of
// textured drawing, bound by the map view around its tiles every frame.

#include "foundation/QOVDefs.h"
#include "Source/QOVgr/XShader.h"

namespace Veltrane::QOV::GR {

/// Output colour (ContrastSaturationBrightness(c0.rgb, Brightness, Saturation,
/// Contrast), 1.0) of the texture on unit 0. Render thread only.
class QOV_API XShaderCBS : public XShaderElement {
public:
    /// Builds the program (render thread, context current). A failed build
    /// is only reported by the build itself; Begin then binds no program.
    XShaderCBS();
    ~XShaderCBS() override = default;

    /// The factors, uploaded at the next Begin.
    void SetBrightness(float fValue) noexcept { Brightness = fValue; }
    void SetSaturation(float fValue) noexcept { Saturation = fValue; }
    void SetContrast(float fValue) noexcept { Contrast = fValue; }

    /// Looks up "Brightness", "Saturation" and "Contrast"; true when all three are found.
    bool InitUniforms() override;
    /// Uploads the three factors to the locations found; true.
    bool UpdateUniforms() override;

    int GetBrightnessLocation() const noexcept { return m_nBrightnessLocation; }
    int GetSaturationLocation() const noexcept { return m_nSaturationLocation; }
    int GetContrastLocation() const noexcept { return m_nContrastLocation; }

    float Brightness = 1.0f;  ///< factor applied to the colour
    float Saturation = 1.0f;  ///< 0 grey, 1 unchanged, above 1 more saturated
    float Contrast = 1.0f;    ///< 0 flat grey 0.5, 1 unchanged

private:
    int m_nBrightnessLocation = 0;
    int m_nSaturationLocation = 0;
    int m_nContrastLocation = 0;
};

}  // namespace Veltrane::QOV::GR
