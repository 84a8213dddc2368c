#pragma once
// One uniform variable of a shading-language program: its type, name, value
// and location in the program it was last looked up in.

#include "foundation/QOVDefs.h"
#include "foundation/XString.h"

#include <cstddef>

namespace Veltrane::QOV::GR {

/// A uniform variable of a GR::XShader. Render thread only: InitUniform and
/// UpdateUniform need the program's context current.
class QOV_API XShaderVar {
public:
    /// Shading-language type of the value; codes are fixed.
    enum eDataType {
        XSV_FLOAT = 0,
        XSV_VEC2 = 1,
        XSV_VEC3 = 2,
        XSV_VEC4 = 3,
        XSV_INT = 4,
        XSV_IVEC2 = 5,
        XSV_IVEC3 = 6,
        XSV_IVEC4 = 7,
        XSV_FLOAT_ARRAY = 8,
        XSV_VEC2_ARRAY = 9,
        XSV_VEC3_ARRAY = 10,
        XSV_VEC4_ARRAY = 11,
        XSV_INT_ARRAY = 12,
        XSV_IVEC2_ARRAY = 13,
        XSV_IVEC3_ARRAY = 14,
        XSV_IVEC4_ARRAY = 15,
        XSV_MAT2 = 16,
        XSV_MAT3 = 17,
        XSV_MAT4 = 18,
    };

    /// A variable of `nDataType` named `pszName`. Array types (8..15) keep
    /// `nCount` (a negative count becomes 0); every other type has count 1.
    /// With `bCopy` the value's bytes (bytes per element x count) are copied
    /// into a block the variable owns; else the variable refers to the
    /// caller's block, which must outlive it. A null `pValue` leaves the
    /// variable without a value (it then uploads nothing).
    XShaderVar(int nDataType, const char* pszName, const void* pValue, int nCount, bool bCopy);
    /// An int variable (type 4) with an owned copy of `nValue`.
    XShaderVar(const char* pszName, int nValue);
    /// A float variable (type 0) with an owned copy of `fValue`.
    XShaderVar(const char* pszName, float fValue);
    ~XShaderVar();
    XShaderVar(const XShaderVar&) = delete;
    XShaderVar& operator=(const XShaderVar&) = delete;

    /// Looks the location up in `nProgram`. False when the location is
    /// already 0 or more, when `nProgram` is 0, or when the program has no
    /// active uniform of this name (GL errors of the lookup are logged).
    bool InitUniform(unsigned int nProgram);
    /// Uploads the value to the current program. False when the location is
    /// negative; otherwise true (types outside the table upload nothing).
    bool UpdateUniform() const;

    /// Stores an int; false (value unchanged) unless the type is 4. A
    /// variable that owns no value gets an owned 4-byte block first.
    bool SetValue(int nValue);
    /// Stores a float; false (value unchanged) unless the type is 0.
    bool SetValue(float fValue);

    /// Forgets the location (-1) and the value (an owned one is freed); true.
    bool Reset();

    int GetDataType() const noexcept { return m_nDataType; }
    int GetLocation() const noexcept { return m_nLocation; }
    const XString& GetName() const noexcept { return m_strName; }
    int GetCount() const noexcept { return m_nCount; }
    const void* GetValue() const noexcept { return m_pValue; }
    bool OwnsValue() const noexcept { return m_bOwnsValue; }
    /// Bytes of the value: bytes per element times count.
    size_t GetByteSize() const noexcept;

    /// Bytes per element of a type code (1 for codes outside the table).
    static size_t BytesPerElement(int nDataType) noexcept;
    /// True for the array types 8..15, whose count is the caller's.
    static bool IsArrayType(int nDataType) noexcept;

private:
    void FreeValue() noexcept;
    /// Gives the variable an owned block of `nBytes` when it owns none.
    void OwnValue(size_t nBytes);

    int m_nDataType;
    int m_nLocation = -1;
    XString m_strName;
    int m_nCount = 1;
    void* m_pValue = nullptr;
    bool m_bOwnsValue = false;
};

}  // namespace Veltrane::QOV::GR
