/*
 * Builds GLSL programs from stage texts or files, binds and unbinds them, and frees them again.
 * LoadFromFile hands the texts it reads to LoadFromString, which compiles them through
 * CreateShader, links them and ends in InitUniforms to locate the variables. Begin then binds the
 * program and uploads those variables through UpdateUniforms, and End unbinds it. Variables added
 * before the first build are located by it, while a rebuild over an existing program destroys
 * them. Both passes over the variables are virtual, so a subclass can work with its own locations
 * instead.
 */
#include "Source/QOVgr/XShader.h"

#include "foundation/XGlobal.h"
#include "foundation/XfnSystem.h"

#include <GL/glew.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <string>

namespace Veltrane::QOV::GR {

namespace {

constexpr const char* kLogSource = "XShader";
constexpr const char* kFnCreateShader = "Veltrane::QOV::GR::XShader::CreateShader";
constexpr const char* kFnLoadFromString = "Veltrane::QOV::GR::XShader::LoadFromString";

// Room for a program's info log after a failed link, terminator included.
constexpr GLsizei kLinkLogChars = 1000;

// Indexed by _XSHADERTYPE, as is kStageNames, so both arrays must keep the enum's order: fragment
// 0, vertex 1, geometry 2.
constexpr GLenum kStageKinds[] = {GL_FRAGMENT_SHADER, GL_VERTEX_SHADER, GL_GEOMETRY_SHADER};
constexpr const char* kStageNames[] = {"Fragment Shader", "Vertex Shader", "Geometry Shader"};

// GLEW fills these at its first initialisation; before that every one is null
// and calling through it would crash.
bool BuildEntryPointsLoaded() {
    return glCreateShader && glShaderSource && glCompileShader && glGetShaderiv && glGetShaderInfoLog &&
           glDeleteShader && glCreateProgram && glAttachShader && glLinkProgram && glGetProgramiv &&
           glGetProgramInfoLog && glDeleteProgram;
}

// Cleanup asks for its own two entry points only, so it does not depend on those used for
// building.
bool DeleteEntryPointsLoaded() { return glDeleteShader && glDeleteProgram; }

// The info log of a shader, empty when it has none.
XString ShaderInfoLog(GLuint nShader) {
    GLint nLength = 0;
    glGetShaderiv(nShader, GL_INFO_LOG_LENGTH, &nLength);
    XString strLog;
    if (nLength <= 0)
        return strLog;
    // nLength counts the terminator and nWritten does not: for the log "abc" they are 4 and 3. The
    // length set afterwards is therefore nWritten, held within 0..nLength - 1.
    char* pBuffer = strLog.GetBuffer(nLength);
    GLsizei nWritten = 0;
    glGetShaderInfoLog(nShader, nLength, &nWritten, pBuffer);
    strLog.SetLength(nWritten < 0 ? 0 : (nWritten < nLength ? nWritten : nLength - 1));
    return strLog;
}

// bRead tells an empty file from one that could not be read, since both give an empty string.
// LoadFromFile relies on it to choose between an empty stage text and no stage.
XString ReadWholeTextFile(const XString& strPath, bool& bRead) {
    XString strText;
    bRead = false;
    if (strPath.IsEmpty())
        return strText;
    std::FILE* pFile = std::fopen(strPath.c_str(), "r");
    if (pFile == nullptr)
        return strText;
    std::string text;
    char chunk[4096];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof(chunk), pFile)) > 0)
        text.append(chunk, n);
    // fread returns 0 at the end of the file and on an error alike; ferror separates the two, so a
    // partly read text is not passed on as whole.
    bRead = std::ferror(pFile) == 0;
    std::fclose(pFile);
    if (!bRead || text.size() > static_cast<size_t>(INT32_MAX))
        return XString();
    return XString(text.data(), static_cast<int>(text.size()));
}

}  // namespace

const char* XShader::StageName(int eType) noexcept {
    return eType >= 0 && eType <= XSHADER_GEOMETRY ? kStageNames[eType] : "";
}

XShader::~XShader() { Release(); }

unsigned int XShader::CreateShader(_XSHADERTYPE eType, const char* pszText) {
    if (eType < XSHADER_FRAGMENT || eType > XSHADER_GEOMETRY || pszText == nullptr)
        return 0;
    const char* pszName = kStageNames[eType];
    // Missing entry points are treated like a failed creation: the name is 0 and the block below
    // logs it.
    const GLuint nShader = BuildEntryPointsLoaded() ? glCreateShader(kStageKinds[eType]) : 0;
    if (nShader == 0) {
        XString strMessage;
        strMessage.Format("%s is not created!", pszName);
        Xfn::WriteLog(Xfn::kLogProgress, kLogSource, __LINE__, kFnCreateShader, strMessage);
        XTrace("%s is not created!", pszName);
        return 0;
    }
    // The null length array makes GL read pszText up to its terminator.
    glShaderSource(nShader, 1, &pszText, nullptr);
    glCompileShader(nShader);
    GLint nCompiled = GL_FALSE;
    glGetShaderiv(nShader, GL_COMPILE_STATUS, &nCompiled);
    if (nCompiled != GL_TRUE) {
        GLint nLength = 0;
        glGetShaderiv(nShader, GL_INFO_LOG_LENGTH, &nLength);
        if (nLength > 0) {
            const XString strLog = ShaderInfoLog(nShader);
            XTrace("@@@ Shader Compile Error : %s\n", strLog.c_str());
            Xfn::WriteLog(Xfn::kLogFailure, kLogSource, __LINE__, kFnCreateShader, strLog);
        }
        // The failed shader's name is not stored anywhere, so it has to be deleted here, after its
        // log has been read.
        glDeleteShader(nShader);
        return 0;
    }
    XString strMessage;
    strMessage.Format("### %s is compiled!\r\n", pszName);
    Xfn::WriteLog(Xfn::kLogProgress, kLogSource, __LINE__, kFnCreateShader, strMessage);
    XTrace("### %s is compiled!\r\n", pszName);
    return nShader;
}

bool XShader::LoadFromString(const char* pszVertex, const char* pszFragment, const char* pszGeometry) {
    // Release also destroys the uniform variables, ReleaseStages does not. Variables added before
    // a first build, or kept through a failed one, thus survive to be located; after a successful
    // build they must be added again for the next.
    if (m_nProgram != 0)
        Release();
    else
        ReleaseStages();  // left by a build that failed before it had a program

    // Ties each text to the members that receive its shader name and flag, so compiling, attaching
    // and log collecting can share one table.
    struct tagStage {
        _XSHADERTYPE eType;
        const char* pszText;
        unsigned int* pName;
        bool* pPresent;
    };
    const tagStage stages[] = {
        {XSHADER_VERTEX, pszVertex, &m_nVertexShader, &m_bVertexPresent},
        {XSHADER_FRAGMENT, pszFragment, &m_nFragmentShader, &m_bFragmentPresent},
        {XSHADER_GEOMETRY, pszGeometry, &m_nGeometryShader, &m_bGeometryPresent},
    };
    bool bAny = false;
    for (const tagStage& stage : stages) {
        if (stage.pszText == nullptr)
            continue;
        const unsigned int nShader = CreateShader(stage.eType, stage.pszText);
        // Stages compiled earlier in this loop stay recorded in the members; the next build or
        // Release deletes them.
        if (nShader == 0)
            return false;
        *stage.pName = nShader;
        *stage.pPresent = true;
        bAny = true;
    }
    if (!bAny)
        return false;

    // Reached only after CreateShader has succeeded at least once, which proves that the build
    // entry points are loaded.
    m_nProgram = glCreateProgram();
    if (m_nProgram == 0) {
        Xfn::WriteLog(Xfn::kLogFailure, kLogSource, __LINE__, kFnLoadFromString, "Fail to create program for shader!");
        return false;
    }
    for (const tagStage& stage : stages)
        if (*stage.pPresent)
            glAttachShader(m_nProgram, *stage.pName);
    glLinkProgram(m_nProgram);
    GLint nLinked = GL_FALSE;
    glGetProgramiv(m_nProgram, GL_LINK_STATUS, &nLinked);
    // InitUniforms decides the result, but its false does not undo the build: the linked program
    // stays in m_nProgram and can still be bound.
    if (nLinked == GL_TRUE)
        return InitUniforms();

    XString strProgramLog;
    char* pBuffer = strProgramLog.GetBuffer(kLinkLogChars);
    GLsizei nWritten = 0;
    glGetProgramInfoLog(m_nProgram, kLinkLogChars, &nWritten, pBuffer);
    strProgramLog.SetLength(nWritten < 0 ? 0 : (nWritten < kLinkLogChars ? nWritten : kLinkLogChars - 1));
    XTrace("@@@ ProgramInfoLog Error : %s\n", strProgramLog.c_str());
    Xfn::WriteLog(Xfn::kLogFailure, kLogSource, __LINE__, kFnLoadFromString, strProgramLog);

    // The stages' own logs say which stage the linker could not use; when
    // they are silent the program's log is repeated.
    XString strStageLog;
    for (const tagStage& stage : stages)
        if (*stage.pPresent)
            strStageLog += ShaderInfoLog(*stage.pName);
    if (strStageLog.IsEmpty())
        strStageLog = strProgramLog;
    XTrace("@@@ ShaderInfoLog Error : %s\n", strStageLog.c_str());
    Xfn::WriteLog(Xfn::kLogFailure, kLogSource, __LINE__, kFnLoadFromString, strStageLog);

    // Only the program goes. The compiled stages keep their names and flags until the next build
    // or Release.
    glDeleteProgram(m_nProgram);
    m_nProgram = 0;
    return false;
}

bool XShader::LoadFromFile(XString strVertexPath, XString strFragmentPath, XString strGeometryPath) {
    bool bVertex = false, bFragment = false, bGeometry = false;
    const XString strVertex = ReadWholeTextFile(strVertexPath, bVertex);
    const XString strFragment = ReadWholeTextFile(strFragmentPath, bFragment);
    const XString strGeometry = ReadWholeTextFile(strGeometryPath, bGeometry);
    return LoadFromString(bVertex ? strVertex.c_str() : nullptr, bFragment ? strFragment.c_str() : nullptr,
                          bGeometry ? strGeometry.c_str() : nullptr);
}

bool XShader::Begin() {
    // glUseProgram is not among the entry points tested for building, so it is checked here on its
    // own.
    if (glUseProgram != nullptr)
        glUseProgram(m_nProgram);
    // Must follow the bind, because glUniform calls write to the program that is current.
    UpdateUniforms();
    return true;
}

bool XShader::End() {
    if (glUseProgram != nullptr)
        glUseProgram(0);
    return true;
}

bool XShader::InitUniforms() {
    for (const std::unique_ptr<XShaderVar>& pVar : m_arrUniforms) {
        // A variable that already has a location ends the pass, so a second pass over the same
        // located list returns false. An empty list gives true even without a program.
        if (pVar->GetLocation() >= 0 || m_nProgram == 0)
            return false;
        if (!pVar->InitUniform(m_nProgram))
            return false;
    }
    return true;
}

bool XShader::UpdateUniforms() {
    for (const std::unique_ptr<XShaderVar>& pVar : m_arrUniforms) {
        if (pVar->GetLocation() < 0)
            return false;
        pVar->UpdateUniform();
    }
    return true;
}

bool XShader::AddUniform(int nDataType, const char* pszName, const void* pValue, int nCount, bool bCopy) {
    if (pValue == nullptr)
        return false;
    try {
        // If memory runs out while the list grows, the unique_ptr frees the new variable and the
        // list stays as it was.
        m_arrUniforms.push_back(std::make_unique<XShaderVar>(nDataType, pszName, pValue, nCount, bCopy));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool XShader::AddUniform(const char* pszName, int nValue) {
    // The value must be copied: nValue is a parameter and its address is dead once this call
    // returns.
    return AddUniform(XShaderVar::XSV_INT, pszName, &nValue, 1, true);
}

bool XShader::AddUniform(const char* pszName, float fValue) {
    return AddUniform(XShaderVar::XSV_FLOAT, pszName, &fValue, 1, true);
}

void XShader::ReleaseStages() noexcept {
    if (DeleteEntryPointsLoaded()) {
        if (m_bVertexPresent)
            glDeleteShader(m_nVertexShader);
        if (m_bFragmentPresent)
            glDeleteShader(m_nFragmentShader);
        if (m_bGeometryPresent)
            glDeleteShader(m_nGeometryShader);
    }
    // Names and flags are cleared even when nothing could be deleted, so a repeated call finds no
    // stage to delete.
    m_nVertexShader = m_nFragmentShader = m_nGeometryShader = 0;
    m_bVertexPresent = m_bFragmentPresent = m_bGeometryPresent = false;
}

void XShader::Release() {
    // Stages are deleted even without a program: a build that failed after
    // its first stage leaves them behind.
    ReleaseStages();
    // Stages still attached were only marked by glDeleteShader; GL frees them when this program
    // goes.
    if (m_nProgram != 0 && DeleteEntryPointsLoaded())
        glDeleteProgram(m_nProgram);
    m_nProgram = 0;
    m_arrUniforms.clear();
}

unsigned int XShader::GetShader(_XSHADERTYPE eType) const noexcept {
    switch (eType) {
    case XSHADER_VERTEX: return m_nVertexShader;
    case XSHADER_FRAGMENT: return m_nFragmentShader;
    case XSHADER_GEOMETRY: return m_nGeometryShader;
    default: return 0;
    }
}

bool XShader::IsStagePresent(_XSHADERTYPE eType) const noexcept {
    switch (eType) {
    case XSHADER_VERTEX: return m_bVertexPresent;
    case XSHADER_FRAGMENT: return m_bFragmentPresent;
    case XSHADER_GEOMETRY: return m_bGeometryPresent;
    default: return false;
    }
}

XShaderVar* XShader::GetUniform(int i) const noexcept {
    return i >= 0 && i < GetUniformCount() ? m_arrUniforms[static_cast<size_t>(i)].get() : nullptr;
}

// Overwrites the slot on failure too, so a location from an earlier program does not linger there.
// Attribute locations belong to one linked program and must be looked up again after a rebuild.
bool XShaderElement::LookupAttribute(int& nSlot, const char* pszName) {
    nSlot = m_nProgram != 0 && pszName != nullptr && glGetAttribLocation != nullptr
                ? glGetAttribLocation(m_nProgram, pszName)
                : -1;
    return nSlot >= 0;
}

int XShader::UniformLocation(const char* pszName) const noexcept {
    if (m_nProgram == 0 || glGetUniformLocation == nullptr)
        return -1;
    return glGetUniformLocation(m_nProgram, pszName);
}

void XShader::UploadFloat(int nLocation, float fValue) noexcept {
    if (nLocation >= 0 && glUniform1f != nullptr)
        glUniform1f(nLocation, fValue);
}

}  // namespace Veltrane::QOV::GR
