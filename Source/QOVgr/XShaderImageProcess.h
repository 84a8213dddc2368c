#pragma once
// The image-processing shader: a replaceable fragment program that any
// thread may hand in and the render thread rebuilds before it draws.

#include "foundation/QOVDefs.h"
#include "foundation/XLock.h"
#include "foundation/XString.h"
#include "Source/QOVgr/XShader.h"

namespace Veltrane::QOV::GR {

/// Holds one fragment program text and the program built from it.
///
/// Threads: SetShaderAlgorithm may be called from any thread; the owner calls
/// Update, Begin and End on its render thread with the context current, in
/// that order for each draw. The text and the two state flags are guarded by
/// the shader's lock; the image size and the kernel size are not.
class QOV_API XShaderImageProcess : public XShaderElement {
public:
    /// Text: the pass-through program; nothing is built (no OpenGL call).
    XShaderImageProcess();
    /// Releases the program (needs the owning context current on this thread).
    ~XShaderImageProcess() override;

    /// Replaces the program text and marks it changed; the next Update
    /// builds it. Any thread; true.
    bool SetShaderAlgorithm(XString strProgram);
    /// Render thread: when the text changed since the last successful build,
    /// releases the old program and builds the text as the fragment stage.
    /// True when nothing had changed or the build succeeded; false when it
    /// failed (no program is kept, and the next Update tries the text again).
    bool Update();
    /// Stores the image size in pixels, uploaded at the next Begin.
    void SetImageSize(float fWidth, float fHeight) noexcept {
        fImageWidth = fWidth;
        fImageHeight = fHeight;
    }

    /// Looks up "fImageWidth" and "fImageHeight" (-1 when the program lacks
    /// them); true.
    bool InitUniforms() override;
    /// Uploads the image size to the locations found; true.
    bool UpdateUniforms() override;

    /// The current text (a copy taken under the lock).
    XString GetShaderAlgorithm() const;
    /// A program was built from a text and is held.
    bool IsBuilt() const;
    /// The text changed since the last successful build.
    bool IsChanged() const;
    int GetWidthLocation() const noexcept { return m_nWidthLocation; }
    int GetHeightLocation() const noexcept { return m_nHeightLocation; }

    // The built-in texts (see XShaderPrograms.h); the kernel ones are written
    // with nKernelSize, rounded up to the next odd number.
    XString GenShaderCodeNew() const;
    XString GenShaderCodeCBS() const;
    XString GenShaderCodeGamma() const;
    XString GenShaderCodeEdge() const;
    XString GenShaderCodeBasso() const;
    XString GenShaderCodeHDR() const;
    XString GenShaderCodeMean() const;
    XString GenShaderCodeMedian() const;
    XString GenShaderCodeUnsharp() const;

    // The members keep this order (text, flags, lock, image size, uniform
    // locations, kernel size): the record may be shared by layout with other
    // modules of the process. The constructor checks it.
private:
    XString m_strProgram;
    bool m_bBuilt = false;
    bool m_bChanged = true;
    mutable XCriticalSection m_csLock;

public:
    float fImageWidth = 0.0f;   ///< image width in pixels
    float fImageHeight = 0.0f;  ///< image height in pixels

private:
    int m_nWidthLocation = -1;
    int m_nHeightLocation = -1;

public:
    int nKernelSize = 3;        ///< window size of the kernel programs
};

}  // namespace Veltrane::QOV::GR
