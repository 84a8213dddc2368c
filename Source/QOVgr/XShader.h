#pragma once
// Shading-language programs of up to three stages, built from texts or files,
// with the uniform variables uploaded each time the program is bound; and the
// shader element, base of the engine's concrete shaders.
//
// Every operation that touches OpenGL runs on the render thread with the
// owning context current and GLEW loaded (the render target loads it at its
// first binding). Without the entry points nothing is built and nothing is
// deleted. No locking here: a subclass that takes input from other threads
// guards it itself.

#include "foundation/QOVDefs.h"
#include "foundation/XString.h"
#include "Source/QOVgr/XShaderVar.h"

#include <memory>
#include <vector>

namespace Veltrane::QOV::GR {

/// Stage kinds of a program.
enum _XSHADERTYPE {
    XSHADER_FRAGMENT = 0,  ///< GL_FRAGMENT_SHADER, "Fragment Shader"
    XSHADER_VERTEX = 1,    ///< GL_VERTEX_SHADER, "Vertex Shader"
    XSHADER_GEOMETRY = 2,  ///< GL_GEOMETRY_SHADER, "Geometry Shader"
};

/// One program and its uniform variables (owned, in insertion order).
class QOV_API XShader {
public:
    XShader() = default;
    /// Releases the program (needs the owning context current on this thread).
    virtual ~XShader();
    XShader(const XShader&) = delete;
    XShader& operator=(const XShader&) = delete;

    /// Makes the program current (none when there is no program) and uploads
    /// the uniforms (UpdateUniforms); true whatever the upload gives.
    virtual bool Begin();
    /// Makes no program current; true.
    virtual bool End();
    /// Looks up the location of every variable in order; false at the first
    /// variable that already has one, when there is no program, or when one
    /// is absent from the program (that stops the pass). True when all found.
    virtual bool InitUniforms();
    /// Uploads every variable in order; false at the first one without a
    /// location (those after it keep their previous values). True otherwise.
    virtual bool UpdateUniforms();

    /// Builds the program from the stage texts (each may be null). A program
    /// already built is released first, and with it every uniform variable.
    /// False when a stage does not compile, none is given, or the program
    /// does not link (then no program is kept); else the result of
    /// InitUniforms. Failures are logged and traced.
    [[nodiscard]] bool LoadFromString(const char* pszVertex, const char* pszFragment, const char* pszGeometry);
    /// Reads each named file whole (empty path: no stage; a file that cannot
    /// be opened counts as a missing stage), then LoadFromString.
    [[nodiscard]] bool LoadFromFile(XString strVertexPath, XString strFragmentPath, XString strGeometryPath);
    /// Compiles one stage; its shader name, or 0 for a kind outside 0..2, a
    /// null text, a failed creation or a failed compilation (logged and traced).
    unsigned int CreateShader(_XSHADERTYPE eType, const char* pszText);

    /// Appends a variable (see XShaderVar's constructor); false for a null
    /// value or when memory runs out.
    bool AddUniform(int nDataType, const char* pszName, const void* pValue, int nCount, bool bCopy);
    /// Appends an int (type 4) or a float (type 0) variable with an owned copy; true.
    bool AddUniform(const char* pszName, int nValue);
    bool AddUniform(const char* pszName, float fValue);

    /// Deletes the stages and the program (when the entry points are
    /// loaded), clears their names and flags, and destroys every variable.
    void Release();

    unsigned int GetProgram() const noexcept { return m_nProgram; }
    /// The shader name of a stage (0 when absent or for a kind outside 0..2).
    unsigned int GetShader(_XSHADERTYPE eType) const noexcept;
    /// True when the stage was created by the last build.
    bool IsStagePresent(_XSHADERTYPE eType) const noexcept;
    int GetUniformCount() const noexcept { return static_cast<int>(m_arrUniforms.size()); }
    /// The variable at `i`, null outside 0..count - 1.
    XShaderVar* GetUniform(int i) const noexcept;

    /// Report name of a stage kind ("Fragment Shader" ...); "" outside 0..2.
    static const char* StageName(int eType) noexcept;

protected:
    /// The location of a uniform of this shader's program, -1 without a
    /// program: asking program 0 would leave an error for the next lookup.
    int UniformLocation(const char* pszName) const noexcept;
    /// Sets a float uniform of the current program; location -1 (or no entry
    /// point) does nothing, since GL raises an error when no program is current.
    static void UploadFloat(int nLocation, float fValue) noexcept;

    /// Deletes the created stages (entry points permitting) and clears their
    /// names and flags; the program and the variables are left alone.
    void ReleaseStages() noexcept;

    unsigned int m_nProgram = 0;
    unsigned int m_nVertexShader = 0;
    unsigned int m_nFragmentShader = 0;
    unsigned int m_nGeometryShader = 0;
    bool m_bVertexPresent = false;
    bool m_bFragmentPresent = false;
    bool m_bGeometryPresent = false;
    std::vector<std::unique_ptr<XShaderVar>> m_arrUniforms;  ///< in insertion order
};

/// A shader with three vertex-attribute locations and two texture-unit hooks
/// that the render element calls right before Begin.
class QOV_API XShaderElement : public XShader {
public:
    XShaderElement() = default;
    ~XShaderElement() override = default;

    /// Hook: a texture unit was switched on or off; true.
    virtual bool SetTextureUnitEnabled(int nUnit, bool bEnabled) { return true; }
    /// Hook: the pixel format code of a texture unit's current texture; true.
    virtual bool SetTextureUnitFormat(int nUnit, int nFormat) { return true; }

    /// Stores the location of attribute `pszName` of the program in the
    /// first, second or third slot (-1 when absent or without a program);
    /// true when it is not negative.
    bool LookupAttribute0(const char* pszName) { return LookupAttribute(m_nAttribute0, pszName); }
    bool LookupAttribute1(const char* pszName) { return LookupAttribute(m_nAttribute1, pszName); }
    bool LookupAttribute2(const char* pszName) { return LookupAttribute(m_nAttribute2, pszName); }

    int GetAttribute0() const noexcept { return m_nAttribute0; }
    int GetAttribute1() const noexcept { return m_nAttribute1; }
    int GetAttribute2() const noexcept { return m_nAttribute2; }

protected:
    bool LookupAttribute(int& nSlot, const char* pszName);

    int m_nAttribute0 = 0;
    int m_nAttribute1 = 0;
    int m_nAttribute2 = 0;
};

}  // namespace Veltrane::QOV::GR
