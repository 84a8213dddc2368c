/*
 * Tests XShaderVar, which holds one uniform's type, name, value and location. The first half needs
 * no GL context and covers sizes, ownership of the value block, SetValue and Reset. The second
 * half builds a shader with a uniform of each known type, uploads through the variables and reads
 * the program back to compare. A variable must be looked up with InitUniform before UpdateUniform
 * can send its value, and it either copies the caller's block or refers to it, in which case the
 * caller must keep the block alive.
 */
#include "Source/QOVgr/XShaderVar.h"

#include "Source/QOVgr/XShader.h"
#include "tests/Source/QOVgr/ShaderTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace Veltrane::QOV::GR {
namespace {

using Testing::Captured;
using Testing::XGLTest;

TEST(XShaderVar, CountAndByteSizeFollowTheType) {
    struct Case {
        const char* label;
        int type, count;
        int expectedCount;
        size_t expectedBytes;
    };
    // Types 0 to 7 and 16 to 18 hold one element, so the count of 5 becomes 1; types 8 to 15 are
    // arrays and keep it. Components are 4 bytes wide: a vec3 array of 5 takes 5 * 3 * 4 = 60
    // bytes, a mat3 takes 9 * 4 = 36. A negative array count becomes 0, and an unknown type gets
    // one byte.
    const Case kCases[] = {
        {"float", 0, 5, 1, 4},          {"vec2", 1, 5, 1, 8},          {"vec3", 2, 5, 1, 12},
        {"vec4", 3, 5, 1, 16},          {"int", 4, 5, 1, 4},           {"ivec2", 5, 5, 1, 8},
        {"ivec3", 6, 5, 1, 12},         {"ivec4", 7, 5, 1, 16},        {"float array", 8, 5, 5, 20},
        {"vec2 array", 9, 5, 5, 40},    {"vec3 array", 10, 5, 5, 60},  {"vec4 array", 11, 5, 5, 80},
        {"int array", 12, 5, 5, 20},    {"ivec2 array", 13, 5, 5, 40}, {"ivec3 array", 14, 5, 5, 60},
        {"ivec4 array", 15, 5, 5, 80},  {"mat2", 16, 5, 1, 16},        {"mat3", 17, 5, 1, 36},
        {"mat4", 18, 5, 1, 64},         {"unknown 19", 19, 5, 1, 1},   {"unknown -1", -1, 5, 1, 1},
        {"float array -3", 8, -3, 0, 0}, {"ivec4 array -1", 15, -1, 0, 0}, {"vec3 array 0", 10, 0, 0, 0},
    };
    // Larger than the biggest case, 80 bytes, so a copy never reads past the end. The pattern runs
    // 1, 8, 15 and so on without a repeat within 256 bytes, so a copy taken from the wrong offset
    // would show.
    std::vector<uint8_t> value(1024);
    for (size_t i = 0; i < value.size(); ++i)
        value[i] = static_cast<uint8_t>(i * 7 + 1);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        const XShaderVar copied(c.type, "u", value.data(), c.count, true);
        EXPECT_EQ(copied.GetDataType(), c.type);
        EXPECT_EQ(copied.GetLocation(), -1);
        EXPECT_EQ(copied.GetName(), "u");
        EXPECT_EQ(copied.GetCount(), c.expectedCount);
        EXPECT_EQ(copied.GetByteSize(), c.expectedBytes);
        EXPECT_TRUE(copied.OwnsValue());
        ASSERT_NE(copied.GetValue(), nullptr) << "a 0-byte copy still has a block to upload from";
        EXPECT_NE(copied.GetValue(), static_cast<const void*>(value.data()));
        EXPECT_EQ(std::memcmp(copied.GetValue(), value.data(), c.expectedBytes), 0);

        // The same arguments without the copy: the count is normalised alike, but the variable
        // holds the caller's own address.
        const XShaderVar referring(c.type, "u", value.data(), c.count, false);
        EXPECT_FALSE(referring.OwnsValue());
        EXPECT_EQ(referring.GetValue(), static_cast<const void*>(value.data()));
        EXPECT_EQ(referring.GetCount(), c.expectedCount);
    }
}

TEST(XShaderVar, IntAndFloatConstructorsOwnTheirValue) {
    const XShaderVar i("n", 42);
    EXPECT_EQ(i.GetDataType(), XShaderVar::XSV_INT);
    ASSERT_TRUE(i.OwnsValue());
    EXPECT_EQ(*static_cast<const int32_t*>(i.GetValue()), 42);
    const XShaderVar f("x", 2.5f);
    EXPECT_EQ(f.GetDataType(), XShaderVar::XSV_FLOAT);
    ASSERT_TRUE(f.OwnsValue());
    EXPECT_EQ(*static_cast<const float*>(f.GetValue()), 2.5f);
    EXPECT_EQ(f.GetLocation(), -1);
}

TEST(XShaderVar, NullValueLeavesTheVariableWithoutOne) {
    // A copy is requested, but with no source there is nothing to own. The type and name are still
    // valid, so the missing value has to be noticed through GetValue.
    XShaderVar v(XShaderVar::XSV_VEC4, "v", nullptr, 1, true);
    EXPECT_EQ(v.GetValue(), nullptr);
    EXPECT_FALSE(v.OwnsValue());
    EXPECT_FALSE(v.UpdateUniform()) << "not looked up";
}

TEST(XShaderVar, SetValueOnlyForItsOwnType) {
    // The int and float overloads do not convert into each other: 1.5f offered to an int variable
    // is refused and not truncated to 1.
    XShaderVar i("n", 7);
    EXPECT_FALSE(i.SetValue(1.5f));
    EXPECT_EQ(*static_cast<const int32_t*>(i.GetValue()), 7) << "a type mismatch leaves the value";
    EXPECT_TRUE(i.SetValue(9));
    EXPECT_EQ(*static_cast<const int32_t*>(i.GetValue()), 9);

    XShaderVar f("x", 0.5f);
    EXPECT_FALSE(f.SetValue(3));
    EXPECT_EQ(*static_cast<const float*>(f.GetValue()), 0.5f);
    EXPECT_TRUE(f.SetValue(0.25f));
    EXPECT_EQ(*static_cast<const float*>(f.GetValue()), 0.25f);

    // An array of floats is a different type from a float, so even its first element cannot be set
    // this way.
    const float fArray[2] = {1, 2};
    XShaderVar a(XShaderVar::XSV_FLOAT_ARRAY, "a", fArray, 2, true);
    EXPECT_FALSE(a.SetValue(1.0f)) << "only type 0 takes a float";
    EXPECT_FALSE(a.SetValue(1));

    // A variable that refers to the caller's block gets its own: the caller's stays.
    int32_t nCaller = 5;
    // SetValue must not write through the borrowed address. It switches the variable to a block of
    // its own, which is why nCaller is still 5 afterwards.
    XShaderVar r(XShaderVar::XSV_INT, "r", &nCaller, 1, false);
    EXPECT_TRUE(r.SetValue(6));
    EXPECT_TRUE(r.OwnsValue());
    EXPECT_EQ(nCaller, 5);
    EXPECT_EQ(*static_cast<const int32_t*>(r.GetValue()), 6);

    // After Reset the variable owns nothing; SetValue gives it a block again.
    EXPECT_TRUE(r.Reset());
    EXPECT_TRUE(r.SetValue(8));
    EXPECT_EQ(*static_cast<const int32_t*>(r.GetValue()), 8);
}

TEST(XShaderVar, ResetForgetsLocationAndValue) {
    XShaderVar v("x", 1.0f);
    EXPECT_TRUE(v.Reset());
    EXPECT_EQ(v.GetLocation(), -1);
    EXPECT_EQ(v.GetValue(), nullptr);
    EXPECT_FALSE(v.OwnsValue());
    float fCaller = 3;
    // The block is a local variable, so trying to free it would be an error. Reset has to drop the
    // address and leave the memory alone.
    XShaderVar r(XShaderVar::XSV_FLOAT, "r", &fCaller, 1, false);
    EXPECT_TRUE(r.Reset());
    EXPECT_EQ(r.GetValue(), nullptr);
    EXPECT_EQ(fCaller, 3.0f) << "a block the variable does not own is not freed";
}

TEST(XShaderVar, InitUniformRefusesProgramZeroWithoutGL) {
    XShaderVar v("x", 1.0f);
    // This test runs without a GL context, so program 0 has to be refused before any GL function
    // is called.
    EXPECT_FALSE(v.InitUniform(0));
    EXPECT_EQ(v.GetLocation(), -1);
}

// ---------------------------------------------------------------------------
// With a context.

// A program with one uniform of every type 0..18 (arrays of 3), all read.
const char* kEveryType = R"(#version 120
uniform float u0; uniform vec2 u1; uniform vec3 u2; uniform vec4 u3;
uniform int u4; uniform ivec2 u5; uniform ivec3 u6; uniform ivec4 u7;
uniform float u8[3]; uniform vec2 u9[3]; uniform vec3 u10[3]; uniform vec4 u11[3];
uniform int u12[3]; uniform ivec2 u13[3]; uniform ivec3 u14[3]; uniform ivec4 u15[3];
uniform mat2 u16; uniform mat3 u17; uniform mat4 u18;
void main()
{
    vec4 s = vec4(u0) + vec4(u1, 0.0, 0.0) + vec4(u2, 0.0) + u3 + vec4(float(u4)) + vec4(vec2(u5), 0.0, 0.0)
           + vec4(vec3(u6), 0.0) + vec4(u7);
    for (int i = 0; i < 3; ++i)
        s += vec4(u8[i]) + vec4(u9[i], 0.0, 0.0) + vec4(u10[i], 0.0) + u11[i] + vec4(float(u12[i]))
           + vec4(vec2(u13[i]), 0.0, 0.0) + vec4(vec3(u14[i]), 0.0) + vec4(u15[i]);
    s += vec4(u16[0], u16[1]) + vec4(u17[0], 0.0) + vec4(u17[1], 0.0) + vec4(u17[2], 0.0)
       + u18[0] + u18[1] + u18[2] + u18[3];
    gl_FragColor = s;
}
)";

// Must equal the array length written in the shader text above, since the upload and the element
// names below are both built from it.
constexpr int kArrayCount = 3;

// The test's own account of each type's layout, kept apart from the class so that the two can
// disagree.
struct tagTypeShape {
    int type;
    int components;  // per element
    bool integer;
};
constexpr tagTypeShape kShapes[] = {
    {0, 1, false},  {1, 2, false},  {2, 3, false},  {3, 4, false},  {4, 1, true},   {5, 2, true},   {6, 3, true},
    {7, 4, true},   {8, 1, false},  {9, 2, false},  {10, 3, false}, {11, 4, false}, {12, 1, true},  {13, 2, true},
    {14, 3, true},  {15, 4, true},  {16, 4, false}, {17, 9, false}, {18, 16, false},
};

// The value of component k of element e of type t, distinct for every slot.
float SlotValue(int t, int e, int k) { return static_cast<float>(t * 100 + e * 20 + k) + (t % 2 ? 0.5f : 0.25f); }
// Steps of 20 per element and 100 per type leave room for the 16 components of a mat4, so no two
// slots share a value. Type 13, element 2, component 1 gives 1300 + 40 + 1 - 700 = 641.
// Subtracting 700 makes types 4 to 6 negative, so the sign is tested too: type 4 starts at -300.
int SlotInt(int t, int e, int k) { return t * 100 + e * 20 + k - 700; }

// A fixture of its own, because GoogleTest does not allow TEST and TEST_F to share a suite name
// and the tests above use XShaderVar without a context.
class XShaderVarGL : public XGLTest {};

TEST_F(XShaderVarGL, EveryTypeIsUploadedAsTheTableSays) {
    XShader shader;
    ASSERT_TRUE(shader.LoadFromString(nullptr, kEveryType, nullptr));
    // Keeps the blocks alive until the upload in Begin, since the variables of odd type refer to
    // them.
    std::vector<std::vector<uint8_t>> blocks;
    for (const tagTypeShape& s : kShapes) {
        const bool bArray = XShaderVar::IsArrayType(s.type);
        const int nElements = bArray ? kArrayCount : 1;
        // Floats and 32-bit integers both take 4 bytes, so one byte buffer serves either kind.
        std::vector<uint8_t> block(static_cast<size_t>(nElements * s.components) * 4);
        for (int e = 0; e < nElements; ++e)
            for (int k = 0; k < s.components; ++k) {
                uint8_t* p = &block[static_cast<size_t>(e * s.components + k) * 4];
                if (s.integer) {
                    const int32_t v = SlotInt(s.type, e, k);
                    std::memcpy(p, &v, 4);
                } else {
                    const float v = SlotValue(s.type, e, k);
                    std::memcpy(p, &v, 4);
                }
            }
        const std::string name = "u" + std::to_string(s.type);
        // Odd types refer to the caller's block, even ones copy it.
        ASSERT_TRUE(shader.AddUniform(s.type, name.c_str(), block.data(), nElements, s.type % 2 == 0));
        // Moving a vector hands over its heap buffer without relocating it, so the address already
        // given to AddUniform stays valid. Copying the block here would leave the odd types
        // pointing at freed memory.
        blocks.push_back(std::move(block));
    }
    // The variables were added after the program was linked, so their locations have to be looked
    // up explicitly before Begin can upload anything.
    ASSERT_TRUE(shader.InitUniforms());
    ASSERT_TRUE(shader.Begin());
    ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    const GLuint prog = shader.GetProgram();
    for (const tagTypeShape& s : kShapes) {
        SCOPED_TRACE("type " + std::to_string(s.type));
        const bool bArray = XShaderVar::IsArrayType(s.type);
        const int nElements = bArray ? kArrayCount : 1;
        for (int e = 0; e < nElements; ++e) {
            // GL gives array elements their own names, so element 1 of type 9 is read back as
            // "u9[1]".
            const std::string name = "u" + std::to_string(s.type) + (bArray ? "[" + std::to_string(e) + "]" : "");
            const GLint loc = glGetUniformLocation(prog, name.c_str());
            ASSERT_GE(loc, 0) << name;
            // Sixteen components hold the largest type, a mat4; smaller types fill just the front.
            std::array<GLfloat, 16> f{};
            std::array<GLint, 16> n{};
            if (s.integer)
                glGetUniformiv(prog, loc, n.data());
            else
                glGetUniformfv(prog, loc, f.data());
            // GL returns matrices column by column, in the order they were uploaded. With a
            // transposed upload, components 1 and 2 of the mat2 would change places.
            for (int k = 0; k < s.components; ++k) {
                if (s.integer)
                    EXPECT_EQ(n[k], SlotInt(s.type, e, k)) << name << " component " << k;
                else
                    EXPECT_EQ(f[k], SlotValue(s.type, e, k)) << name << " component " << k << " (matrices untransposed)";
            }
        }
    }
    shader.End();
}

TEST_F(XShaderVarGL, UnknownTypeUploadsNothingAndCountMinusThreeUploadsNoElement) {
    XShader shader;
    ASSERT_TRUE(shader.LoadFromString(nullptr, kEveryType, nullptr));
    const GLuint prog = shader.GetProgram();
    glUseProgram(prog);
    const GLint loc0 = glGetUniformLocation(prog, "u0");
    const GLint loc8 = glGetUniformLocation(prog, "u8");
    // Known values are planted through GL directly, so that an unwanted upload would be seen as a
    // change when they are read back.
    glUniform1f(loc0, 4.0f);
    const GLfloat kBefore[3] = {1, 2, 3};
    glUniform1fv(loc8, 3, kBefore);

    const float fOther = 99.0f;
    // Type 19 lies just past the last known type. It is aimed at a uniform that really exists, so
    // 99 would appear there if the type were mistaken for a float.
    XShaderVar unknown(19, "u0", &fOther, 1, true);
    ASSERT_TRUE(unknown.InitUniform(prog));
    EXPECT_TRUE(unknown.UpdateUniform()) << "outside the table: nothing, but true";

    const float fNone[1] = {77.0f};
    // The count of -3 is stored as 0. Passed on as it stands, a negative count would make GL raise
    // GL_INVALID_VALUE, which the error check below would catch.
    XShaderVar empty(XShaderVar::XSV_FLOAT_ARRAY, "u8", fNone, -3, true);
    EXPECT_EQ(empty.GetCount(), 0);
    EXPECT_EQ(empty.GetByteSize(), 0u);
    ASSERT_TRUE(empty.InitUniform(prog));
    EXPECT_TRUE(empty.UpdateUniform());
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "an array of 0 elements is a valid upload";

    GLfloat f = 0;
    glGetUniformfv(prog, loc0, &f);
    EXPECT_EQ(f, 4.0f);
    for (int i = 0; i < 3; ++i) {
        const std::string name = "u8[" + std::to_string(i) + "]";
        glGetUniformfv(prog, glGetUniformLocation(prog, name.c_str()), &f);
        EXPECT_EQ(f, kBefore[i]) << name;
    }
    glUseProgram(0);
}

TEST_F(XShaderVarGL, InitUniformLooksUpOnceAndLogsOnlyGLErrors) {
    XShader shader;
    ASSERT_TRUE(shader.LoadFromString(nullptr, kEveryType, nullptr));
    const GLuint prog = shader.GetProgram();

    XShaderVar v("u0", 1.0f);
    EXPECT_TRUE(v.InitUniform(prog));
    EXPECT_GE(v.GetLocation(), 0);
    // False can mean either that the name is absent or that it was found earlier. GetLocation
    // tells them apart: -1 for absent, 0 or more for found.
    EXPECT_FALSE(v.InitUniform(prog)) << "a location already found is not looked up again";

    // Loading the shader has already written a log record, which would spoil the check for an
    // empty log.
    Captured().Clear();
    XShaderVar absent("uNotThere", 1.0f);
    EXPECT_FALSE(absent.InitUniform(prog));
    EXPECT_EQ(absent.GetLocation(), -1);
    EXPECT_TRUE(Captured().Logs().empty()) << "a plain absence is not reported";

    struct Case {
        const char* label;
        GLuint program;
        const char* message;
    };
    // Shaders and programs share one set of names in GL. A shader's name is therefore known but of
    // the wrong kind, and gives a different error from a name that was never created.
    const GLuint nShaderName = shader.GetShader(XSHADER_FRAGMENT);
    ASSERT_NE(nShaderName, 0u);
    const Case kCases[] = {
        {"no such object", 987654u, "GL_INVALID_VALUE"},
        {"a shader, not a program", nShaderName, "GL_INVALID_OPERATION"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        Captured().Clear();
        XShaderVar w("u0", 1.0f);
        EXPECT_FALSE(w.InitUniform(c.program));
        EXPECT_EQ(w.GetLocation(), -1);
        const auto logs = Captured().Logs();
        // A GL error is logged once at level 0, with the error's name as the whole message,
        // whereas a name missing from a valid program leaves no record.
        ASSERT_EQ(logs.size(), 1u);
        EXPECT_EQ(logs[0].nLevel, 0);
        EXPECT_EQ(logs[0].file, "XShaderVar");
        EXPECT_EQ(logs[0].function, "Veltrane::QOV::GR::XShaderVar::InitUniform");
        EXPECT_EQ(logs[0].message, c.message);
    }
}

}  // namespace
}  // namespace Veltrane::QOV::GR
