/*
 * Holds one shader uniform with its value and sends it to OpenGL by type. The value is either a
 * block the variable owns or a pointer to the caller's memory, and m_bOwnsValue decides whether it
 * is freed. InitUniform must find a location before UpdateUniform can upload, and the program has
 * to be the current one at the upload. Reset drops both location and value, after which the
 * variable can be looked up again.
 */
#include "Source/QOVgr/XShaderVar.h"

#include "foundation/XGlobal.h"

#include <GL/glew.h>

#include <cstdint>
#include <cstring>

namespace Veltrane::QOV::GR {

namespace {

constexpr const char* kLogSource = "XShaderVar";
constexpr const char* kFnInitUniform = "Veltrane::QOV::GR::XShaderVar::InitUniform";

// Bytes per element of types 0..18, in code order.
constexpr size_t kElementBytes[] = {4, 8, 12, 16, 4, 8, 12, 16, 4, 8, 12, 16, 4, 8, 12, 16, 16, 36, 64};
// Taken from the table, so the bound check in BytesPerElement follows when a type is added at its
// end.
constexpr int kTypeCount = static_cast<int>(sizeof(kElementBytes) / sizeof(kElementBytes[0]));

}  // namespace

size_t XShaderVar::BytesPerElement(int nDataType) noexcept {
    return nDataType >= 0 && nDataType < kTypeCount ? kElementBytes[nDataType] : 1;
}

bool XShaderVar::IsArrayType(int nDataType) noexcept {
    return nDataType >= XSV_FLOAT_ARRAY && nDataType <= XSV_IVEC4_ARRAY;
}

XShaderVar::XShaderVar(int nDataType, const char* pszName, const void* pValue, int nCount, bool bCopy)
    : m_nDataType(nDataType), m_strName(pszName) {
    // Every array type takes the caller's count; a negative one would make a
    // negative byte size, so it becomes 0 for all of them, not only floats.
    m_nCount = IsArrayType(nDataType) ? (nCount < 0 ? 0 : nCount) : 1;
    // The variable keeps its type and count but has no value pointer, which UpdateUniform tests
    // for.
    if (pValue == nullptr)
        return;
    if (bCopy) {
        // Needs m_nDataType and m_nCount already set. A vec3 array of 5 gives 12 * 5 = 60 bytes,
        // and that many are read from the caller.
        const size_t nBytes = GetByteSize();
        OwnValue(nBytes);
        if (nBytes > 0)
            std::memcpy(m_pValue, pValue, nBytes);
    } else {
        // The cast only lets one pointer member serve both cases; a block that is not owned is not
        // written to, since SetValue moves to an owned one first.
        m_pValue = const_cast<void*>(pValue);
    }
}

// The address is that of a parameter that ends with the constructor, so the value must be copied
// here.
XShaderVar::XShaderVar(const char* pszName, int nValue) : XShaderVar(XSV_INT, pszName, &nValue, 1, true) {}

XShaderVar::XShaderVar(const char* pszName, float fValue) : XShaderVar(XSV_FLOAT, pszName, &fValue, 1, true) {}

XShaderVar::~XShaderVar() { FreeValue(); }

size_t XShaderVar::GetByteSize() const noexcept {
    return BytesPerElement(m_nDataType) * static_cast<size_t>(m_nCount);
}

void XShaderVar::FreeValue() noexcept {
    // Only an owned block came from new[]; the caller's memory is merely let go.
    if (m_bOwnsValue)
        delete[] static_cast<uint8_t*>(m_pValue);
    m_pValue = nullptr;
    m_bOwnsValue = false;
}

void XShaderVar::OwnValue(size_t nBytes) {
    // An owned block is reused without a size check. That holds because SetValue gets here only
    // for the int and float types, whose owned block is 4 bytes.
    if (m_bOwnsValue)
        return;
    // new[] of 0 bytes still gives a distinct block, so a count-0 array has a
    // value pointer to upload from.
    m_pValue = new uint8_t[nBytes]();
    m_bOwnsValue = true;
}

bool XShaderVar::InitUniform(unsigned int nProgram) {
    // A location once found is kept; to look the name up in another program, call Reset first,
    // which drops the value too.
    if (m_nLocation >= 0 || nProgram == 0 || glGetUniformLocation == nullptr)
        return false;
    m_nLocation = glGetUniformLocation(nProgram, m_strName.c_str());
    if (m_nLocation >= 0)
        return true;
    // An absent uniform is normal (the compiler drops unused ones); only the
    // errors of the call itself are worth a record.
    const GLenum nError = glGetError();
    if (nError == GL_INVALID_VALUE)
        Xfn::WriteLog(Xfn::kLogFailure, kLogSource, __LINE__, kFnInitUniform, "GL_INVALID_VALUE");
    else if (nError == GL_INVALID_OPERATION)
        Xfn::WriteLog(Xfn::kLogFailure, kLogSource, __LINE__, kFnInitUniform, "GL_INVALID_OPERATION");
    return false;
}

bool XShaderVar::UpdateUniform() const {
    if (m_nLocation < 0)
        return false;
    // Having no value, or no loaded GL entry point, counts as success with nothing uploaded.
    if (m_pValue == nullptr || glUniform1f == nullptr)
        return true;
    const GLint loc = m_nLocation;
    const auto* f = static_cast<const GLfloat*>(m_pValue);
    const auto* i = static_cast<const GLint*>(m_pValue);
    // The array calls take a number of elements, not of floats or bytes: 5 vec3 values are passed
    // as 5.
    const GLsizei n = m_nCount;
    switch (m_nDataType) {
    case XSV_FLOAT: glUniform1f(loc, f[0]); break;
    case XSV_VEC2: glUniform2f(loc, f[0], f[1]); break;
    case XSV_VEC3: glUniform3f(loc, f[0], f[1], f[2]); break;
    case XSV_VEC4: glUniform4f(loc, f[0], f[1], f[2], f[3]); break;
    case XSV_INT: glUniform1i(loc, i[0]); break;
    case XSV_IVEC2: glUniform2i(loc, i[0], i[1]); break;
    case XSV_IVEC3: glUniform3i(loc, i[0], i[1], i[2]); break;
    case XSV_IVEC4: glUniform4i(loc, i[0], i[1], i[2], i[3]); break;
    case XSV_FLOAT_ARRAY: glUniform1fv(loc, n, f); break;
    case XSV_VEC2_ARRAY: glUniform2fv(loc, n, f); break;
    case XSV_VEC3_ARRAY: glUniform3fv(loc, n, f); break;
    case XSV_VEC4_ARRAY: glUniform4fv(loc, n, f); break;
    case XSV_INT_ARRAY: glUniform1iv(loc, n, i); break;
    case XSV_IVEC2_ARRAY: glUniform2iv(loc, n, i); break;
    case XSV_IVEC3_ARRAY: glUniform3iv(loc, n, i); break;
    case XSV_IVEC4_ARRAY: glUniform4iv(loc, n, i); break;
    // GL_FALSE means no transposing, so the matrix values must be in column-major order.
    case XSV_MAT2: glUniformMatrix2fv(loc, 1, GL_FALSE, f); break;
    case XSV_MAT3: glUniformMatrix3fv(loc, 1, GL_FALSE, f); break;
    case XSV_MAT4: glUniformMatrix4fv(loc, 1, GL_FALSE, f); break;
    default: break;
    }
    return true;
}

bool XShaderVar::SetValue(int nValue) {
    if (m_nDataType != XSV_INT)
        return false;
    // If the variable referred to the caller's block, it now gets its own, and the caller's memory
    // stays as it was.
    OwnValue(sizeof(int32_t));
    std::memcpy(m_pValue, &nValue, sizeof(int32_t));
    return true;
}

bool XShaderVar::SetValue(float fValue) {
    if (m_nDataType != XSV_FLOAT)
        return false;
    OwnValue(sizeof(float));
    std::memcpy(m_pValue, &fValue, sizeof(float));
    return true;
}

bool XShaderVar::Reset() {
    m_nLocation = -1;
    FreeValue();
    return true;
}

}  // namespace Veltrane::QOV::GR
