#pragma once
// A window with a GL context current on the test thread, made with the
// platform layer directly (no render target), for tests that draw with GL
// under the test display and read the pixels back.

#include "platform/PlatformGL.h"
#include "platform/PlatformWindow.h"
#include "tests/platform/DisplayTestSupport.h"

#include <GL/glew.h>

#include <string>

namespace QovTest {

using Veltrane::QOV::HGLRC;
using Veltrane::QOV::HWND;

class XTestGLWindow {
public:
    struct tagOptions {
        int x = 0, y = 0;
        int width = 160, height = 120;
        const char* title = nullptr;
        bool visible = true;
        bool loadGlew = true;  ///< load GLEW's entry points and clear GL's error flags
    };
    /// A visible window of the size at the screen's corner, GLEW loaded.
    static tagOptions Sized(int width, int height, const char* title)
    {
        tagOptions options;
        options.width = width;
        options.height = height;
        options.title = title;
        return options;
    }

    explicit XTestGLWindow(const tagOptions& options)
    {
        namespace Platform = Veltrane::QOV::Platform;
        Platform::tagXWindowCreate create;
        create.x = options.x;
        create.y = options.y;
        create.nWidth = options.width;
        create.nHeight = options.height;
        create.pszTitle = options.title;
        create.bVisible = options.visible;
        m_hWnd = Platform::CreateWindow(create, m_log.Proc());
        if (m_hWnd == nullptr) {
            m_error = "no window";
            return;
        }
        m_hRC = Platform::CreateGLContext(m_hWnd, nullptr);
        if (m_hRC == nullptr) {
            m_error = "no GL context";
            return;
        }
        if (!MakeCurrent()) {
            m_error = "the GL context could not be made current";
            return;
        }
        if (options.loadGlew) {
            glewExperimental = GL_TRUE;
            const GLenum nInit = glewInit();
            if (nInit != GLEW_OK) {
                m_error = std::string("GLEW: ") + reinterpret_cast<const char*>(glewGetErrorString(nInit));
                return;
            }
            while (glGetError() != GL_NO_ERROR) {
            }
        }
    }
    ~XTestGLWindow()
    {
        namespace Platform = Veltrane::QOV::Platform;
        if (m_hRC != nullptr) {
            Platform::ReleaseGLCurrent();
            Platform::DeleteGLContext(m_hRC);
        }
        if (m_hWnd != nullptr)
            Platform::DestroyWindow(m_hWnd);
    }
    XTestGLWindow(const XTestGLWindow&) = delete;
    XTestGLWindow& operator=(const XTestGLWindow&) = delete;

    /// Empty when the window and its current context are there; else what failed.
    const std::string& Error() const { return m_error; }
    bool IsCurrent() const { return m_bCurrent; }
    /// Makes the context current on the calling thread again.
    bool MakeCurrent()
    {
        m_bCurrent = m_hRC != nullptr && Veltrane::QOV::Platform::MakeGLCurrent(m_hWnd, m_hRC);
        return m_bCurrent;
    }
    HWND Window() const { return m_hWnd; }
    HGLRC Context() const { return m_hRC; }
    Veltrane::QOV::Platform::Testing::XMessageLog& Log() { return m_log; }

private:
    Veltrane::QOV::Platform::Testing::XMessageLog m_log;
    HWND m_hWnd = nullptr;
    HGLRC m_hRC = nullptr;
    bool m_bCurrent = false;
    std::string m_error;
};

}  // namespace QovTest
