/*
 * Drives XShader through its life on a real GL context: building from strings or files, looking up
 * and uploading uniforms, binding, and releasing. The small shader texts at the top are chosen to
 * succeed, to fail at compiling or to fail at linking, and the tests then compare the object's own
 * records with what GL reports. Captured() supplies the traces and log records, whose order and
 * wording are checked as well. Several tests save a GL name before a release or rebuild, since the
 * object forgets it while GL can still be asked whether it exists.
 */
#include "Source/QOVgr/XShader.h"

#include "tests/Source/QOVgr/ShaderTestSupport.h"
#include "tests/support/TestTemp.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace Veltrane::QOV::GR {
namespace {

using Testing::Captured;
using Testing::XGLTest;

const char* kVertex = R"(#version 120
void main()
{
    gl_Position = gl_Vertex;
    gl_TexCoord[0] = gl_MultiTexCoord0;
}
)";

// All three uniforms feed the output. A linker may drop a uniform that does not affect the result,
// and its location would then be -1, which would upset the lookup tests.
const char* kFragment = R"(#version 120
uniform float fA;
uniform float fB;
uniform float fC;
void main()
{
    gl_FragColor = vec4(fA, fB, fC, 1.0);
}
)";

// The undeclared identifier doubles as a marker: the compile error test searches the trace for its
// name.
const char* kBrokenFragment = R"(#version 120
void main()
{
    gl_FragColor = vec4(undeclaredName, 1.0);
}
)";

// Compiles, but the linker finds no body for the function.
const char* kUnlinkableFragment = R"(#version 120
vec4 Missing();
void main()
{
    gl_FragColor = Missing();
}
)";

// Hands each triangle on unchanged. Version 150 is needed for the layout syntax and gl_in, and the
// compatibility profile lets it link with the version 120 stages.
const char* kGeometry = R"(#version 150 compatibility
layout(triangles) in;
layout(triangle_strip, max_vertices = 3) out;
void main()
{
    for (int i = 0; i < 3; ++i) {
        gl_Position = gl_in[i].gl_Position;
        EmitVertex();
    }
    EndPrimitive();
}
)";

const char* kAttributeVertex = R"(#version 120
attribute vec4 aPosition;
void main()
{
    gl_Position = aPosition;
}
)";

class XShaderTest : public XGLTest {
protected:
    // Reads the value from the program by name, so the program need not be bound. If the name has
    // no location, GL raises an error and leaves f alone, so the result is -1, a value that no
    // test here uploads.
    static float UniformValue(GLuint prog, const char* name) {
        GLfloat f = -1;
        glGetUniformfv(prog, glGetUniformLocation(prog, name), &f);
        return f;
    }
};

// Having no text at all gives false like a failed build does, but without a trace, so the return
// value alone does not tell the two apart.
TEST_F(XShaderTest, ThreeNullTextsCreateNoProgram) {
    XShader shader;
    EXPECT_FALSE(shader.LoadFromString(nullptr, nullptr, nullptr));
    EXPECT_EQ(shader.GetProgram(), 0u);
    for (auto t : {XSHADER_FRAGMENT, XSHADER_VERTEX, XSHADER_GEOMETRY}) {
        EXPECT_FALSE(shader.IsStagePresent(t));
        EXPECT_EQ(shader.GetShader(t), 0u);
    }
    EXPECT_TRUE(Captured().Traces().empty());
}

TEST_F(XShaderTest, CompiledStagesAreReportedAndLinked) {
    XShader shader;
    ASSERT_TRUE(shader.LoadFromString(kVertex, kFragment, kGeometry));
    EXPECT_NE(shader.GetProgram(), 0u);
    EXPECT_TRUE(glIsProgram(shader.GetProgram()));
    for (auto t : {XSHADER_FRAGMENT, XSHADER_VERTEX, XSHADER_GEOMETRY}) {
        SCOPED_TRACE(XShader::StageName(t));
        EXPECT_TRUE(shader.IsStagePresent(t));
        EXPECT_TRUE(glIsShader(shader.GetShader(t)));
    }
    // In build order: vertex, fragment, geometry.
    const auto traces = Captured().Traces();
    ASSERT_EQ(traces.size(), 3u);
    EXPECT_EQ(traces[0], "### Vertex Shader is compiled!\r\n");
    EXPECT_EQ(traces[1], "### Fragment Shader is compiled!\r\n");
    EXPECT_EQ(traces[2], "### Geometry Shader is compiled!\r\n");
    const auto logs = Captured().Logs();
    ASSERT_EQ(logs.size(), 3u);
    // Here the log record repeats the trace in full, line ending included. The compile error path
    // differs: its record leaves out the prefix and the final newline.
    for (size_t i = 0; i < logs.size(); ++i) {
        EXPECT_EQ(logs[i].nLevel, 1);
        EXPECT_EQ(logs[i].file, "XShader");
        EXPECT_EQ(logs[i].function, "Veltrane::QOV::GR::XShader::CreateShader");
        EXPECT_EQ(logs[i].message, traces[i]);
    }
}

TEST_F(XShaderTest, FailingFragmentTextTracesOnceAndLeavesTheVertexStageToTheNextRelease) {
    XShader shader;
    EXPECT_FALSE(shader.LoadFromString(kVertex, kBrokenFragment, nullptr));
    EXPECT_EQ(shader.GetProgram(), 0u);
    EXPECT_FALSE(shader.IsStagePresent(XSHADER_FRAGMENT));
    EXPECT_EQ(shader.GetShader(XSHADER_FRAGMENT), 0u);
    // The vertex stage is built before the fragment stage, so it already exists when the fragment
    // text fails. The failed load does not roll it back; the object still owns it.
    ASSERT_TRUE(shader.IsStagePresent(XSHADER_VERTEX));
    // Saved now because Release clears the record, and the name is needed afterwards to ask GL
    // whether the shader is really gone.
    const GLuint nVertex = shader.GetShader(XSHADER_VERTEX);
    EXPECT_TRUE(glIsShader(nVertex));

    EXPECT_EQ(Captured().CountTraces("@@@ Shader Compile Error : "), 1u);
    const auto traces = Captured().Traces();
    ASSERT_EQ(traces.size(), 2u) << "the vertex stage's success, then the one error";
    EXPECT_NE(traces[1].find("undeclaredName"), std::string::npos) << traces[1];
    EXPECT_EQ(traces[1].back(), '\n');
    const auto logs = Captured().Logs();
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_EQ(logs[1].nLevel, 0);
    EXPECT_EQ(logs[1].function, "Veltrane::QOV::GR::XShader::CreateShader");
    // Rebuilds the trace from the log record: prefix, then the bare compiler log, then one
    // newline.
    EXPECT_EQ("@@@ Shader Compile Error : " + logs[1].message + "\n", traces[1]) << "the log record is the bare log";

    shader.Release();
    EXPECT_FALSE(glIsShader(nVertex)) << "deleted at the release";
    EXPECT_FALSE(shader.IsStagePresent(XSHADER_VERTEX));
}

TEST_F(XShaderTest, StageLeftByAFailedBuildIsDeletedByTheNextBuild) {
    XShader shader;
    // Added before any build, to show that a failed build in between does not cost the variable
    // its place in the list.
    ASSERT_TRUE(shader.AddUniform("fA", 0.5f));
    EXPECT_FALSE(shader.LoadFromString(kVertex, kBrokenFragment, nullptr));
    const GLuint nVertex = shader.GetShader(XSHADER_VERTEX);
    ASSERT_TRUE(glIsShader(nVertex));
    // This load passes no vertex text, so nothing replaces the old vertex stage. It must be
    // deleted explicitly by the new build, or its name would be lost.
    ASSERT_TRUE(shader.LoadFromString(nullptr, kFragment, nullptr));
    EXPECT_FALSE(glIsShader(nVertex)) << "not leaked";
    EXPECT_FALSE(shader.IsStagePresent(XSHADER_VERTEX));
    ASSERT_EQ(shader.GetUniformCount(), 1) << "no program was built yet: the variables stay";
    // A location of 0 or more shows that the successful load also looked up the variable that had
    // been waiting since before the failed one.
    EXPECT_GE(shader.GetUniform(0)->GetLocation(), 0);
}

TEST_F(XShaderTest, LinkFailureReportsBothLogsAndKeepsNoProgram) {
    XShader shader;
    EXPECT_FALSE(shader.LoadFromString(nullptr, kUnlinkableFragment, nullptr));
    EXPECT_EQ(shader.GetProgram(), 0u);
    EXPECT_EQ(Captured().CountTraces("@@@ ProgramInfoLog Error : "), 1u);
    EXPECT_EQ(Captured().CountTraces("@@@ ShaderInfoLog Error : "), 1u);
    const auto traces = Captured().Traces();
    // The first trace is the fragment stage's compile success; the program log and the shader log
    // follow. That is why the loop over the records below starts at 1.
    ASSERT_EQ(traces.size(), 3u);
    EXPECT_NE(traces[1].find("Missing"), std::string::npos) << traces[1];
    const auto logs = Captured().Logs();
    ASSERT_EQ(logs.size(), 3u);
    for (size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(logs[i].nLevel, 0);
        EXPECT_EQ(logs[i].file, "XShader");
        EXPECT_EQ(logs[i].function, "Veltrane::QOV::GR::XShader::LoadFromString");
        EXPECT_FALSE(logs[i].message.empty());
        // The info log is expected to stay under 1000 characters, however much the driver has to
        // say.
        EXPECT_LT(logs[i].message.size(), 1000u);
    }
    // The fragment stage compiled: it stays recorded until the release.
    EXPECT_TRUE(shader.IsStagePresent(XSHADER_FRAGMENT));
    const GLuint nFragment = shader.GetShader(XSHADER_FRAGMENT);
    shader.Release();
    EXPECT_FALSE(glIsShader(nFragment));
}

TEST_F(XShaderTest, ReloadingEmptiesTheUniformListButVariablesAddedBeforeTheFirstBuildAreLookedUp) {
    XShader shader;
    // Values such as 0.25 and 0.5 are exact in binary floating point, so they can be compared with
    // EXPECT_EQ after the trip through GL.
    ASSERT_TRUE(shader.AddUniform("fA", 0.25f));
    ASSERT_TRUE(shader.AddUniform("fB", 0.5f));
    ASSERT_TRUE(shader.LoadFromString(nullptr, kFragment, nullptr));
    ASSERT_EQ(shader.GetUniformCount(), 2);
    EXPECT_GE(shader.GetUniform(0)->GetLocation(), 0);
    EXPECT_GE(shader.GetUniform(1)->GetLocation(), 0);
    // Begin binds the program and uploads the values; the load before it has only found the
    // locations.
    shader.Begin();
    EXPECT_EQ(UniformValue(shader.GetProgram(), "fA"), 0.25f);
    EXPECT_EQ(UniformValue(shader.GetProgram(), "fB"), 0.5f);
    shader.End();

    // The difference from the first load is that a program now exists. Replacing it empties the
    // list, while the first load kept what had been added earlier.
    ASSERT_TRUE(shader.LoadFromString(nullptr, kFragment, nullptr));
    EXPECT_EQ(shader.GetUniformCount(), 0) << "a rebuild discards the variables: add them again";
    EXPECT_EQ(shader.GetUniform(0), nullptr);
}

TEST_F(XShaderTest, InitUniformsStopsAtAVariableAlreadyFoundOrAbsent) {
    XShader shader;
    ASSERT_TRUE(shader.AddUniform("fA", 1.0f));
    // The absent name sits between two real ones. fC does exist in the shader, so its location of
    // -1 afterwards can only come from the pass stopping early.
    ASSERT_TRUE(shader.AddUniform("uAbsent", 1.0f));
    ASSERT_TRUE(shader.AddUniform("fC", 1.0f));
    EXPECT_FALSE(shader.LoadFromString(nullptr, kFragment, nullptr)) << "linked, but a variable is absent";
    EXPECT_NE(shader.GetProgram(), 0u) << "the program is kept";
    EXPECT_GE(shader.GetUniform(0)->GetLocation(), 0);
    EXPECT_EQ(shader.GetUniform(1)->GetLocation(), -1);
    EXPECT_EQ(shader.GetUniform(2)->GetLocation(), -1) << "the pass stopped before it";
    // InitUniform returns false for a variable that already has a location, and the pass takes
    // that as a reason to stop. Calling InitUniforms again therefore never gets as far as fC.
    EXPECT_FALSE(shader.InitUniforms()) << "the first variable already has a location";
    EXPECT_EQ(shader.GetUniform(2)->GetLocation(), -1);
}

TEST_F(XShaderTest, UpdateUniformsStopsAtLocationMinusOne) {
    XShader shader;
    ASSERT_TRUE(shader.LoadFromString(nullptr, kFragment, nullptr));
    const GLuint prog = shader.GetProgram();
    // Added after the load, so the load itself succeeds and the lookup can be run by hand below.
    ASSERT_TRUE(shader.AddUniform("fA", 0.25f));
    ASSERT_TRUE(shader.AddUniform("uAbsent", 0.5f));
    ASSERT_TRUE(shader.AddUniform("fC", 0.75f));
    EXPECT_FALSE(shader.InitUniforms());
    // Gives fC a valid location directly. Without this, its missing upload could be blamed on its
    // own -1 and not on the gap in front of it.
    ASSERT_TRUE(shader.GetUniform(2)->InitUniform(prog));

    glUseProgram(prog);
    // Plants a value that differs from fC's own 0.75. Reading 0.125 back proves that the upload
    // never reached it. glUniform1f acts on the bound program, hence the glUseProgram before it.
    glUniform1f(glGetUniformLocation(prog, "fC"), 0.125f);
    EXPECT_FALSE(shader.UpdateUniforms());
    EXPECT_EQ(UniformValue(prog, "fA"), 0.25f) << "before the gap: uploaded";
    EXPECT_EQ(UniformValue(prog, "fC"), 0.125f) << "after the gap: keeps its value";
    EXPECT_TRUE(shader.Begin()) << "Begin is true whatever the upload gives";
    glUseProgram(0);
}

TEST_F(XShaderTest, BeginBindsTheProgramAndEndUnbindsIt) {
    XShader shader;
    ASSERT_TRUE(shader.LoadFromString(nullptr, kFragment, nullptr));
    // Starts at -1 so that a query which writes nothing cannot pass for either a program name or
    // 0.
    GLint nCurrent = -1;
    EXPECT_TRUE(shader.Begin());
    glGetIntegerv(GL_CURRENT_PROGRAM, &nCurrent);
    EXPECT_EQ(static_cast<GLuint>(nCurrent), shader.GetProgram());
    EXPECT_TRUE(shader.End());
    glGetIntegerv(GL_CURRENT_PROGRAM, &nCurrent);
    EXPECT_EQ(nCurrent, 0);

    // A shader that was never built has program 0. Binding 0 is valid in GL and means no program,
    // so both calls succeed and leave no GL error.
    XShader none;
    EXPECT_TRUE(none.Begin()) << "no program: binds none";
    glGetIntegerv(GL_CURRENT_PROGRAM, &nCurrent);
    EXPECT_EQ(nCurrent, 0);
    EXPECT_TRUE(none.End());
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(XShaderTest, AddUniformRefusesANullValue) {
    XShader shader;
    EXPECT_FALSE(shader.AddUniform(XShaderVar::XSV_VEC3, "v", nullptr, 1, true));
    EXPECT_EQ(shader.GetUniformCount(), 0);
    // With the last argument false the variable keeps this address and makes no copy, so the array
    // has to stay alive for as long as the variable may be uploaded.
    const float v[3] = {1, 2, 3};
    EXPECT_TRUE(shader.AddUniform(XShaderVar::XSV_VEC3, "v", v, 1, false));
    EXPECT_TRUE(shader.AddUniform("n", 3));
    ASSERT_EQ(shader.GetUniformCount(), 2);
    EXPECT_EQ(shader.GetUniform(0)->GetValue(), static_cast<const void*>(v));
    EXPECT_EQ(shader.GetUniform(1)->GetDataType(), XShaderVar::XSV_INT);
    // The list holds two entries, so index 2 is the first one past the end; it and a negative
    // index both give null.
    EXPECT_EQ(shader.GetUniform(2), nullptr);
    EXPECT_EQ(shader.GetUniform(-1), nullptr);
}

TEST_F(XShaderTest, CreateShaderRefusesAKindOutsideTheTable) {
    XShader shader;
    // The casts make values just past either end of the three kinds. They are refused before any
    // trace is written, as is a null text.
    EXPECT_EQ(shader.CreateShader(static_cast<_XSHADERTYPE>(3), kFragment), 0u);
    EXPECT_EQ(shader.CreateShader(static_cast<_XSHADERTYPE>(-1), kFragment), 0u);
    EXPECT_EQ(shader.CreateShader(XSHADER_FRAGMENT, nullptr), 0u);
    EXPECT_TRUE(Captured().Traces().empty());
    const unsigned int n = shader.CreateShader(XSHADER_FRAGMENT, kFragment);
    EXPECT_NE(n, 0u);
    // This shader came from a direct CreateShader call and not from a load, so the test deletes it
    // itself.
    glDeleteShader(n);
    // The index order is fragment, vertex, geometry, which is not the build order of vertex,
    // fragment, geometry.
    EXPECT_STREQ(XShader::StageName(0), "Fragment Shader");
    EXPECT_STREQ(XShader::StageName(1), "Vertex Shader");
    EXPECT_STREQ(XShader::StageName(2), "Geometry Shader");
    EXPECT_STREQ(XShader::StageName(3), "");
}

TEST_F(XShaderTest, WithoutEntryPointsNothingIsCreatedOrDeleted) {
    // GLEW's pointers as they are before its first initialisation.
    const auto savedCreate = __glewCreateShader;
    // Until the pointer is put back, use EXPECT and not ASSERT: an ASSERT that fails returns from
    // the test and would leave the null pointer in place for the tests that follow.
    __glewCreateShader = nullptr;
    XShader shader;
    EXPECT_FALSE(shader.LoadFromString(nullptr, kFragment, nullptr));
    __glewCreateShader = savedCreate;
    const auto traces = Captured().Traces();
    ASSERT_EQ(traces.size(), 1u);
    EXPECT_EQ(traces[0], "Fragment Shader is not created!");
    const auto logs = Captured().Logs();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].nLevel, 1);
    EXPECT_EQ(logs[0].message, "Fragment Shader is not created!");
    EXPECT_EQ(logs[0].function, "Veltrane::QOV::GR::XShader::CreateShader");

    ASSERT_TRUE(shader.LoadFromString(nullptr, kFragment, nullptr));
    ASSERT_TRUE(shader.AddUniform("fA", 1.0f));
    const GLuint prog = shader.GetProgram();
    const GLuint frag = shader.GetShader(XSHADER_FRAGMENT);
    // The delete pointers are taken away only after a successful build, so that Release has real
    // objects to deal with and no means of deleting them.
    const auto savedDeleteShader = __glewDeleteShader;
    const auto savedDeleteProgram = __glewDeleteProgram;
    __glewDeleteShader = nullptr;
    __glewDeleteProgram = nullptr;
    shader.Release();
    __glewDeleteShader = savedDeleteShader;
    __glewDeleteProgram = savedDeleteProgram;
    EXPECT_EQ(shader.GetProgram(), 0u);
    EXPECT_FALSE(shader.IsStagePresent(XSHADER_FRAGMENT));
    EXPECT_EQ(shader.GetUniformCount(), 0) << "the variables go all the same";
    EXPECT_TRUE(glIsProgram(prog)) << "nothing deleted";
    EXPECT_TRUE(glIsShader(frag));
    // Release has already forgotten both names without deleting the objects, so the test must free
    // them through the names it saved.
    glDeleteProgram(prog);
    glDeleteShader(frag);
}

TEST_F(XShaderTest, AttributeLookupStoresTheLocation) {
    XShaderElement element;
    // The stored location starts at 0, which is also a valid location, so it says nothing until a
    // lookup has run. A failed lookup overwrites it with -1.
    EXPECT_EQ(element.GetAttribute0(), 0);
    EXPECT_FALSE(element.LookupAttribute0("aPosition")) << "no program";
    EXPECT_EQ(element.GetAttribute0(), -1);

    ASSERT_TRUE(element.LoadFromString(kAttributeVertex, kFragment, nullptr));
    EXPECT_TRUE(element.LookupAttribute0("aPosition")) << "the one attribute is at location 0";
    EXPECT_EQ(element.GetAttribute0(), 0);
    EXPECT_FALSE(element.LookupAttribute1("aMissing"));
    EXPECT_EQ(element.GetAttribute1(), -1);
    // Looking up the same attribute through another slot gives the same location, so the slots are
    // independent of each other.
    EXPECT_TRUE(element.LookupAttribute2("aPosition"));
    EXPECT_EQ(element.GetAttribute2(), 0);
    EXPECT_TRUE(element.SetTextureUnitEnabled(0, true));
    EXPECT_TRUE(element.SetTextureUnitFormat(0, 4));
}

TEST_F(XShaderTest, LoadFromFileReadsEachStageWhole) {
    // Unique per run: the same test may run in several processes at once.
    const std::filesystem::path dir = QovTest::UniqueFolder("xshader_files_");
    const std::string vertexPath = (dir / "stage.vert").string();
    const std::string fragmentPath = (dir / "stage.frag").string();
    // The stream is a temporary: it is flushed and closed at the end of the statement, so the file
    // is complete before a shader reads it.
    std::ofstream(vertexPath) << kVertex;
    std::ofstream(fragmentPath) << kFragment;

    struct Case {
        const char* label;
        std::string vertex, fragment;
        bool ok;
        bool vertexPresent;
    };
    // A path that cannot be read counts as an absent stage and not as an error. The third case
    // therefore still builds from the fragment file alone, and loading fails when no stage is
    // left.
    const Case kCases[] = {
        {"both stages", vertexPath, fragmentPath, true, true},
        {"fragment only", "", fragmentPath, true, false},
        {"missing vertex file is no stage", (dir / "none.vert").string(), fragmentPath, true, false},
        {"nothing readable", (dir / "none.vert").string(), (dir / "none.frag").string(), false, false},
        {"no paths", "", "", false, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        // A fresh object for each case, so that no stage or program carries over from the one
        // before.
        XShader shader;
        EXPECT_EQ(shader.LoadFromFile(c.vertex.c_str(), c.fragment.c_str(), ""), c.ok);
        EXPECT_EQ(shader.IsStagePresent(XSHADER_VERTEX), c.vertexPresent);
        EXPECT_EQ(shader.GetProgram() != 0, c.ok);
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace Veltrane::QOV::GR
