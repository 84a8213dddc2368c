// The capability report fed from a real OpenGL context: GLX on the X display
// of the test run (Mesa's llvmpipe under Xvfb).
#include "Source/QOVgr/XgrConfig.h"
#include "platform/PlatformGLModules.h"

#include "tests/Source/QOVgr/XgrTestSupport.h"

#include <gtest/gtest.h>

#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstring>
#include <string>

// Mesa's driver keeps a little memory for the process's lifetime. It is kept
// loaded (below) so that the leak checker can name it, and its own blocks are
// not reported.
extern "C" const char* __lsan_default_suppressions()
{
    // LeakSanitizer finds this hook by its plain C name, so it has to stay extern "C" and outside
    // the namespaces.
    return Veltrane::QOV::Platform::kGLDriverLeakSuppressions;
}

#ifndef GL_MAJOR_VERSION
// Fallbacks for a GL/gl.h that stops at an older OpenGL version. The numbers are the fixed enum
// values of the OpenGL interface.
#define GL_MAJOR_VERSION 0x821B
#define GL_MINOR_VERSION 0x821C
#endif
#ifndef GL_SHADING_LANGUAGE_VERSION
#define GL_SHADING_LANGUAGE_VERSION 0x8B8C
#endif
#ifndef GL_MAX_TEXTURE_IMAGE_UNITS
#define GL_MAX_TEXTURE_IMAGE_UNITS 0x8872
#endif

namespace Veltrane::QOV::GR {
namespace {

using TestSupport::Logs;
using TestSupport::Traces;

// A hidden window with a current GLX context, torn down in reverse order.
class TestGLContext {
public:
    // Returns early at the first thing it cannot get. The members not yet set keep their null
    // defaults, and the destructor releases just what was made.
    TestGLContext()
    {
        m_pDisplay = XOpenDisplay(nullptr);
        if (!m_pDisplay)
            return;
        // The first two entries are flags without a value, the depth size asks for at least 16
        // bits, and None ends the list.
        int attributes[] = {GLX_RGBA, GLX_DOUBLEBUFFER, GLX_DEPTH_SIZE, 16, None};
        XVisualInfo* vi = glXChooseVisual(m_pDisplay, DefaultScreen(m_pDisplay), attributes);
        if (!vi)
            return;
        XSetWindowAttributes swa{};
        // A window whose visual differs from its parent's needs a colormap made for that visual,
        // or the X server refuses to create it.
        swa.colormap = m_colormap =
            XCreateColormap(m_pDisplay, RootWindow(m_pDisplay, vi->screen), vi->visual, AllocNone);
        // The window is not mapped, so nothing appears on the screen. It only gives the context
        // something to be bound to.
        m_window = XCreateWindow(m_pDisplay, RootWindow(m_pDisplay, vi->screen), 0, 0, 64, 64, 0, vi->depth,
                                 InputOutput, vi->visual, CWColormap, &swa);
        m_context = glXCreateContext(m_pDisplay, vi, nullptr, True);
        XFree(vi);
        m_bCurrent = m_context && glXMakeCurrent(m_pDisplay, m_window, m_context);
        Platform::KeepGLDriverModulesLoaded();
    }
    ~TestGLContext()
    {
        if (!m_pDisplay)
            return;
        // The context is released before it is destroyed, because GLX puts off destroying a
        // context that is still current.
        if (m_bCurrent)
            glXMakeCurrent(m_pDisplay, None, nullptr);
        if (m_context)
            glXDestroyContext(m_pDisplay, m_context);
        if (m_window)
            XDestroyWindow(m_pDisplay, m_window);
        if (m_colormap)
            XFreeColormap(m_pDisplay, m_colormap);
        // Comes last, since the calls above still go through this connection.
        XCloseDisplay(m_pDisplay);
    }
    // A copy would release the same X and GLX handles a second time.
    TestGLContext(const TestGLContext&) = delete;
    TestGLContext& operator=(const TestGLContext&) = delete;

    bool HasDisplay() const { return m_pDisplay != nullptr; }
    bool IsCurrent() const { return m_bCurrent; }

private:

    Display* m_pDisplay = nullptr;
    Colormap m_colormap = 0;
    Window m_window = 0;
    GLXContext m_context = nullptr;
    bool m_bCurrent = false;
};

class XgrConfigGL : public TestSupport::XgrFixture {};

TEST_F(XgrConfigGL, ReportsTheCurrentContext)
{
    // Declared first, so the context is still alive for the rest of the test. The shading version
    // below is a pointer to a string that OpenGL owns.
    TestGLContext gl;
    // A missing display fails the test instead of skipping it, so a run without one cannot pass
    // unnoticed.
    if (!gl.HasDisplay())
        FAIL() << "no X display: the display tests run under Xvfb (scripts/test starts it)";
    ASSERT_TRUE(gl.IsCurrent()) << "no GLX context on this display";

    // What the render thread asks the context after its first binding.
    tagXgrGLCapabilities caps;
    glGetIntegerv(GL_MAJOR_VERSION, &caps.nMajorVersion);
    glGetIntegerv(GL_MINOR_VERSION, &caps.nMinorVersion);
    caps.pszShadingVersion = reinterpret_cast<const char*>(glGetString(GL_SHADING_LANGUAGE_VERSION));
    glGetIntegerv(GL_MAX_TEXTURE_IMAGE_UNITS, &caps.nMaxTextureImageUnits);
    const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    RecordProperty("renderer", renderer ? renderer : "");
    ASSERT_GT(caps.nMajorVersion, 0);
    ASSERT_NE(caps.pszShadingVersion, nullptr);

    XgrConfig config;
    EXPECT_TRUE(config.LoadGraphicSettings(caps));
    EXPECT_EQ(config.m_nMaxTextureImageUnits, caps.nMaxTextureImageUnits);

    char version[64], units[128];
    // The expected lines are built from what this context answered, because the numbers depend on
    // the driver of the machine.
    std::snprintf(version, sizeof(version), "### This OpenGL version: %d.%d\r\n", caps.nMajorVersion,
                  caps.nMinorVersion);
    std::snprintf(units, sizeof(units),
                  "### Maximum supported texture image units : %d [It must be equal or greater than 32]\r\n",
                  caps.nMaxTextureImageUnits);
    const std::string texts[3] = {version, std::string("### This shading version: ") + caps.pszShadingVersion + "\r\n",
                                  units};
    // Exactly three entries, checked with ASSERT because the loop below indexes into both lists.
    ASSERT_EQ(Logs().size(), 3u);
    ASSERT_EQ(Traces().size(), 3u);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Logs()[i].nLevel, 1);
        EXPECT_EQ(Logs()[i].file, "XgrConfig");
        EXPECT_EQ(Logs()[i].function, "Veltrane::QOV::GR::XgrConfig::LoadGraphicSettings");
        EXPECT_EQ(Logs()[i].message, texts[i]);
        EXPECT_EQ(Traces()[i], texts[i]);
    }
    std::printf("renderer %s: %s%s%s", renderer ? renderer : "?", texts[0].c_str(), texts[1].c_str(), texts[2].c_str());
}

}  // namespace
}  // namespace Veltrane::QOV::GR
