#include "Source/QOVgr/XShaderCBS.h"

#include "Source/QOVgr/XShaderPrograms.h"

#include <GL/glew.h>

namespace Veltrane::QOV::GR {

XShaderCBS::XShaderCBS() {
    const XString strText = XShaderPrograms::ColourAdjustment();
    // A constructor cannot report: a failed build is logged, and without a
    // program Begin binds none and the locations stay -1.
    (void)LoadFromString(nullptr, strText.c_str(), nullptr);
    InitUniforms();
}

bool XShaderCBS::InitUniforms() {
    m_nBrightnessLocation = UniformLocation("Brightness");
    m_nSaturationLocation = UniformLocation("Saturation");
    m_nContrastLocation = UniformLocation("Contrast");
    return m_nBrightnessLocation >= 0 && m_nSaturationLocation >= 0 && m_nContrastLocation >= 0;
}

bool XShaderCBS::UpdateUniforms() {
    UploadFloat(m_nBrightnessLocation, Brightness);
    UploadFloat(m_nSaturationLocation, Saturation);
    UploadFloat(m_nContrastLocation, Contrast);
    return true;
}

}  // namespace Veltrane::QOV::GR
