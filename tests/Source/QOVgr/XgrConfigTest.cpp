#include "Source/QOVgr/XgrConfig.h"

#include "Source/QOVgr/XRenderTarget.h"
#include "foundation/XfnSystem.h"
#include "tests/Source/QOVgr/GrTestSupport.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <vector>

namespace Veltrane::QOV::GR {
namespace {

std::vector<std::string> g_traced;

void RecordTrace(const char* pszFormat, ...) {
    va_list args;
    va_start(args, pszFormat);
    char text[512];
    std::vsnprintf(text, sizeof text, pszFormat, args);
    va_end(args);
    g_traced.emplace_back(text);
}

TEST(XgrConfig, FreshRecordHasNoTextureUnitCount) {
    XgrConfig config;
    EXPECT_EQ(config.m_nGraphicMode, 0);
    EXPECT_EQ(config.m_nMaxTextureImageUnits, -1);
}

TEST(XgrConfig, GraphicSettingsAreLoggedThenTracedInOrder) {
    QOV_REQUIRE_GL();
    Testing::XLogCapture capture;
    ASSERT_TRUE(capture.IsInstalled());
    Platform::Testing::XMessageLog log;
    const HWND h = Testing::NewWindow(log, 20);
    ASSERT_NE(h, nullptr);
    {
        XRenderTarget target;
        target.RegisterWindow(h);
        ASSERT_TRUE(target.MakeCurrent(h, true));

        XgrConfig config;
        g_traced.clear();
        XSetTraceFunction(&RecordTrace);
        const size_t nBefore = capture.Snapshot().size();
        EXPECT_TRUE(config.LoadGraphicSettings());
        XSetTraceFunction(nullptr);

        GLint nUnits = 0;
        glGetIntegerv(GL_MAX_TEXTURE_IMAGE_UNITS, &nUnits);
        EXPECT_EQ(config.m_nMaxTextureImageUnits, nUnits);
        EXPECT_GT(nUnits, 0) << "fewer than 32 units are accepted, but a context has some";

        const auto lines = capture.Snapshot();
        ASSERT_EQ(lines.size(), nBefore + 3);
        ASSERT_EQ(g_traced.size(), 3u);
        const std::string kUnits = "### Maximum supported texture image units : " + std::to_string(nUnits) +
                                   " [It must be equal or greater than 32]\r\n";
        EXPECT_EQ(lines[nBefore + 2].strMessage, kUnits);
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(lines[nBefore + i].strFile, "XgrConfig");
            EXPECT_EQ(lines[nBefore + i].nLevel, 1);
            EXPECT_EQ(g_traced[i], lines[nBefore + i].strMessage) << "the same texts go to the trace function";
        }
        GLint nMajor = 0;
        GLint nMinor = 0;
        glGetIntegerv(GL_MAJOR_VERSION, &nMajor);
        glGetIntegerv(GL_MINOR_VERSION, &nMinor);
        EXPECT_EQ(lines[nBefore].strMessage,
                  "### This OpenGL version: " + std::to_string(nMajor) + "." + std::to_string(nMinor) + "\r\n");
        EXPECT_EQ(lines[nBefore + 1].strMessage.rfind("### This shading version: ", 0), 0u);
        EXPECT_TRUE(target.MakeCurrent(h, false));
    }
    Platform::DestroyWindow(h);
}

}  // namespace
}  // namespace Veltrane::QOV::GR
