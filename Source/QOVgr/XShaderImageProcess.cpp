/*
 * Keeps a replaceable fragment program text together with the program built from it.
 * SetShaderAlgorithm only stores the text and raises a flag; Update later sees the flag on the
 * render thread, drops the old program, builds the text and looks up its uniform locations. The
 * lock guards text and flags, while the image and kernel sizes are read without it. The
 * GenShaderCode methods only return a text: it takes effect once it is handed to
 * SetShaderAlgorithm and Update has run.
 */
#include "Source/QOVgr/XShaderImageProcess.h"

#include "Source/QOVgr/XShaderPrograms.h"

#include <GL/glew.h>

#include <cstddef>

namespace Veltrane::QOV::GR {

XShaderImageProcess::XShaderImageProcess() : m_strProgram(XShaderPrograms::PassThrough()) {
    // Declaration order across access sections is layout order; a reordering
    // edit fails here. (offsetof on a class with virtual functions and no
    // virtual base is a constant with GCC and Clang.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
    using S = XShaderImageProcess;
    static_assert(offsetof(S, m_strProgram) < offsetof(S, m_bBuilt));
    static_assert(offsetof(S, m_bBuilt) < offsetof(S, m_bChanged));
    static_assert(offsetof(S, m_bChanged) < offsetof(S, m_csLock));
    static_assert(offsetof(S, m_csLock) < offsetof(S, fImageWidth));
    static_assert(offsetof(S, fImageWidth) < offsetof(S, fImageHeight));
    static_assert(offsetof(S, fImageHeight) < offsetof(S, m_nWidthLocation));
    static_assert(offsetof(S, m_nWidthLocation) < offsetof(S, m_nHeightLocation));
    static_assert(offsetof(S, m_nHeightLocation) < offsetof(S, nKernelSize));
    static_assert(offsetof(S, m_strProgram) >= sizeof(XShaderElement));
#pragma GCC diagnostic pop
}

XShaderImageProcess::~XShaderImageProcess() {
    m_bBuilt = false;
    m_nWidthLocation = m_nHeightLocation = -1;
    m_strProgram.Empty();
    // ~XShader releases the program.
}

bool XShaderImageProcess::SetShaderAlgorithm(XString strProgram) {
    XLock lock(&m_csLock);
    // Text and flag change under one lock, so Update cannot see the flag with the previous text.
    m_strProgram = strProgram;
    m_bChanged = true;
    return true;
}

bool XShaderImageProcess::Update() {
    // Held through the whole build: a text handed in meanwhile waits, so its changed flag is not
    // cleared by the end of this build.
    XLock lock(&m_csLock);
    if (!m_bChanged)
        return true;
    if (m_bBuilt) {
        Release();
        // The old locations belong to the released program and mean nothing in the next one.
        m_nWidthLocation = m_nHeightLocation = -1;
        m_bBuilt = false;  // nothing is held until the new text builds
    }
    // On failure m_bChanged stays true and m_bBuilt false, which is what makes the next call try
    // again.
    if (!LoadFromString(nullptr, m_strProgram.c_str(), nullptr))
        return false;
    InitUniforms();
    m_bBuilt = true;
    m_bChanged = false;
    return true;
}

bool XShaderImageProcess::InitUniforms() {
    // Locations are assigned at link time, so they are looked up again after each successful
    // build.
    m_nWidthLocation = UniformLocation("fImageWidth");
    m_nHeightLocation = UniformLocation("fImageHeight");
    return true;
}

bool XShaderImageProcess::UpdateUniforms() {
    UploadFloat(m_nWidthLocation, fImageWidth);
    UploadFloat(m_nHeightLocation, fImageHeight);
    return true;
}

XString XShaderImageProcess::GetShaderAlgorithm() const {
    XLock lock(&m_csLock);
    return m_strProgram;
}

bool XShaderImageProcess::IsBuilt() const {
    XLock lock(&m_csLock);
    return m_bBuilt;
}

bool XShaderImageProcess::IsChanged() const {
    XLock lock(&m_csLock);
    return m_bChanged;
}

XString XShaderImageProcess::GenShaderCodeNew() const { return XShaderPrograms::PassThroughWithImageSize(); }
XString XShaderImageProcess::GenShaderCodeCBS() const { return XShaderPrograms::ColourAdjustmentConstants(); }
XString XShaderImageProcess::GenShaderCodeGamma() const { return XShaderPrograms::Gamma(); }
XString XShaderImageProcess::GenShaderCodeEdge() const { return XShaderPrograms::Edge(); }
XString XShaderImageProcess::GenShaderCodeBasso() const { return XShaderPrograms::Emboss(); }
XString XShaderImageProcess::GenShaderCodeHDR() const { return XShaderPrograms::Exposure(); }
// The kernel size is written into the text as a number; changing nKernelSize later has no effect
// until a text is generated and set again.
XString XShaderImageProcess::GenShaderCodeMean() const { return XShaderPrograms::Mean(nKernelSize); }
XString XShaderImageProcess::GenShaderCodeMedian() const { return XShaderPrograms::Median(nKernelSize); }
XString XShaderImageProcess::GenShaderCodeUnsharp() const { return XShaderPrograms::Unsharp(nKernelSize); }

}  // namespace Veltrane::QOV::GR
