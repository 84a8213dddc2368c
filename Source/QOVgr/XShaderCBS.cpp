#include "Source/QOVgr/XShaderCBS.h"

#include "Source/QOVgr/XShaderPrograms.h"

#include <GL/glew.h>

namespace Veltrane::QOV::GR {

namespace {

// The location of a uniform, -1 without a program: asking program 0 would
// only leave an error behind for the next lookup to find.
int UniformLocation(unsigned int nProgram, const char* pszName) {
    if (nProgram == 0 || glGetUniformLocation == nullptr)
        return -1;
    return glGetUniformLocation(nProgram, pszName);
}

void Upload(int nLocation, float fValue) {
    // OpenGL ignores location -1 but raises an error when no program is current.
    if (nLocation >= 0 && glUniform1f != nullptr)
        glUniform1f(nLocation, fValue);
}

}  // namespace

XShaderCBS::XShaderCBS() {
    const XString strText = XShaderPrograms::ColourAdjustment();
    LoadFromString(nullptr, strText.c_str(), nullptr);
    InitUniforms();
}

bool XShaderCBS::InitUniforms() {
    m_nBrightnessLocation = UniformLocation(m_nProgram, "Brightness");
    m_nSaturationLocation = UniformLocation(m_nProgram, "Saturation");
    m_nContrastLocation = UniformLocation(m_nProgram, "Contrast");
    return m_nBrightnessLocation >= 0 && m_nSaturationLocation >= 0 && m_nContrastLocation >= 0;
}

bool XShaderCBS::UpdateUniforms() {
    Upload(m_nBrightnessLocation, Brightness);
    Upload(m_nSaturationLocation, Saturation);
    Upload(m_nContrastLocation, Contrast);
    return true;
}

}  // namespace Veltrane::QOV::GR
