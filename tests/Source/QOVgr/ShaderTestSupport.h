#pragma once
// Shared by the shader tests: a window with a current GL context and GLEW
// loaded, capture of log records and trace lines, test images, an offscreen
// target that draws a full-screen quad and reads it back, and the
// glslangValidator check of a program text.

#include "foundation/XGlobal.h"
#include "foundation/XString.h"
#include "foundation/XfnSystem.h"
#include "platform/PlatformDisplay.h"
#include "platform/PlatformGL.h"
#include "platform/PlatformWindow.h"
#include "tests/platform/DisplayTestSupport.h"
#include "tests/support/TestGLWindow.h"
#include "tests/support/TestTemp.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

namespace Veltrane::QOV::GR::Testing {

// ---------------------------------------------------------------------------
// Log records and trace lines.

struct tagLogRecord {
    int nLevel = -1;
    std::string file;
    int nLine = 0;
    std::string function;
    std::string message;
};

/// What the log driver and the trace function received (any thread).
struct XCapture {
    std::mutex mutex;
    std::vector<tagLogRecord> logs;
    std::vector<std::string> traces;

    void Clear() {
        std::lock_guard lock(mutex);
        logs.clear();
        traces.clear();
    }
    std::vector<std::string> Traces() {
        std::lock_guard lock(mutex);
        return traces;
    }
    std::vector<tagLogRecord> Logs() {
        std::lock_guard lock(mutex);
        return logs;
    }
    /// Trace lines starting with `prefix`.
    size_t CountTraces(const std::string& prefix) {
        std::lock_guard lock(mutex);
        return static_cast<size_t>(std::count_if(traces.begin(), traces.end(), [&](const std::string& t) {
            return t.compare(0, prefix.size(), prefix) == 0;
        }));
    }
};

inline XCapture& Captured() {
    static XCapture capture;
    return capture;
}

inline bool CaptureLog(int* pLevel, XString* pFile, int* pLine, XString* pFunction, XString* pMessage) {
    tagLogRecord r{*pLevel, pFile->c_str(), *pLine, pFunction->c_str(), pMessage->c_str()};
    std::lock_guard lock(Captured().mutex);
    Captured().logs.push_back(std::move(r));
    return true;
}

inline void CaptureTrace(const char* pszFormat, ...) {
    va_list args;
    va_start(args, pszFormat);
    XString text;
    text.FormatV(pszFormat, args);
    va_end(args);
    std::lock_guard lock(Captured().mutex);
    Captured().traces.emplace_back(text.c_str());
}

// ---------------------------------------------------------------------------
// Images: RGBA floats in 0..1 that are exact 8-bit values, rows bottom-up.

struct tagImage {
    int w = 0;
    int h = 0;
    std::vector<float> px;  // 4 per pixel

    float* At(int x, int y) { return &px[(static_cast<size_t>(y) * w + x) * 4]; }
    const float* At(int x, int y) const { return &px[(static_cast<size_t>(y) * w + x) * 4]; }
    /// The pixel at (x, y) with coordinates clamped to the image (clamp-to-edge sampling).
    const float* Clamped(int x, int y) const { return At(std::clamp(x, 0, w - 1), std::clamp(y, 0, h - 1)); }
};

inline float Byte(int v) { return static_cast<float>(v) / 255.0f; }

inline tagImage UniformImage(int w, int h, float r, float g, float b, float a) {
    tagImage img{w, h, {}};
    for (int i = 0; i < w * h; ++i)
        img.px.insert(img.px.end(), {r, g, b, a});
    return img;
}

/// Deterministic pseudo-random bytes (a small LCG), alpha included.
inline tagImage RandomImage(int w, int h, uint32_t seed, int lo = 0, int hi = 255) {
    tagImage img{w, h, {}};
    uint32_t s = seed;
    for (int i = 0; i < w * h * 4; ++i) {
        s = s * 1664525u + 1013904223u;
        img.px.push_back(Byte(lo + static_cast<int>((s >> 8) % static_cast<uint32_t>(hi - lo + 1))));
    }
    return img;
}

// ---------------------------------------------------------------------------
// The GL fixture: a window, a context current on the test's thread, GLEW.

class XGLTest : public ::testing::Test {
protected:
    void SetUp() override {
        QOV_REQUIRE_DISPLAY();
        ASSERT_TRUE(Platform::IsGLAvailable()) << "no GLX framebuffer configuration";
        QovTest::XTestGLWindow::tagOptions options;
        options.x = 10;
        options.y = 10;
        options.width = 32;
        options.height = 32;
        options.title = "qov shader test";
        m_pGL = std::make_unique<QovTest::XTestGLWindow>(options);
        ASSERT_EQ(m_pGL->Error(), "");
        ASSERT_TRUE(GLEW_VERSION_3_0) << "the tests draw into framebuffer objects";

        tagQOVGlobal* p = Xfn::GetGlobal();
        ASSERT_NE(p, nullptr) << "the process record needs the registry library beside the program";
        m_pfnSavedLog = p->m_pfnLog;
        p->m_pfnLog = &CaptureLog;
        XSetTraceFunction(&CaptureTrace);
        Captured().Clear();
        m_bReady = true;
    }

    void TearDown() override {
        XSetTraceFunction(nullptr);
        if (tagQOVGlobal* p = Xfn::GetGlobal(); p != nullptr && m_bReady)
            p->m_pfnLog = m_pfnSavedLog;
        m_pGL.reset();
    }

    /// Hands the context to another thread: it is released here.
    void ReleaseContext() { Platform::ReleaseGLCurrent(); }
    bool AcquireContext() { return m_pGL != nullptr && m_pGL->MakeCurrent(); }

    std::unique_ptr<QovTest::XTestGLWindow> m_pGL;
    PFN_LOG m_pfnSavedLog = nullptr;
    bool m_bReady = false;
};

// ---------------------------------------------------------------------------
// Drawing: the image as a texture (nearest, clamp to edge) drawn as one
// full-screen quad with texture coordinates 0..1 into a framebuffer object
// of the image's size, read back as floats.

class XOffscreen {
public:
    /// `nInternalFormat`: GL_RGBA8 (clamps like a window) or GL_RGBA32F.
    XOffscreen(const tagImage& image, GLenum nInternalFormat = GL_RGBA8) : m_w(image.w), m_h(image.h) {
        glGenTextures(1, &m_nSource);
        glBindTexture(GL_TEXTURE_2D, m_nSource);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        std::vector<uint8_t> bytes(image.px.size());
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<uint8_t>(std::lround(image.px[i] * 255.0f));
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, m_w, m_h, 0, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());

        glGenTextures(1, &m_nTarget);
        glBindTexture(GL_TEXTURE_2D, m_nTarget);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(nInternalFormat), m_w, m_h, 0, GL_RGBA, GL_FLOAT, nullptr);
        glGenFramebuffers(1, &m_nFramebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, m_nFramebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_nTarget, 0);
        m_bComplete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    ~XOffscreen() {
        glDeleteFramebuffers(1, &m_nFramebuffer);
        glDeleteTextures(1, &m_nTarget);
        glDeleteTextures(1, &m_nSource);
    }
    XOffscreen(const XOffscreen&) = delete;
    XOffscreen& operator=(const XOffscreen&) = delete;

    bool IsComplete() const { return m_bComplete; }

    /// Clears, runs `between` (the shader's Begin ... End brackets the quad)
    /// and returns the picture, 4 floats per pixel, rows bottom-up.
    std::vector<float> Draw(const std::function<void()>& begin, const std::function<void()>& end) {
        glBindFramebuffer(GL_FRAMEBUFFER, m_nFramebuffer);
        glViewport(0, 0, m_w, m_h);
        glDisable(GL_BLEND);
        glDisable(GL_DEPTH_TEST);
        glClearColor(0.25f, 0.5f, 0.75f, 0.125f);
        glClear(GL_COLOR_BUFFER_BIT);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glMatrixMode(GL_TEXTURE);
        glLoadIdentity();
        glActiveTexture(GL_TEXTURE0);
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, m_nSource);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
        glColor4f(1, 1, 1, 1);
        if (begin)
            begin();
        glBegin(GL_QUADS);
        glTexCoord2f(0, 0);
        glVertex2f(-1, -1);
        glTexCoord2f(1, 0);
        glVertex2f(1, -1);
        glTexCoord2f(1, 1);
        glVertex2f(1, 1);
        glTexCoord2f(0, 1);
        glVertex2f(-1, 1);
        glEnd();
        if (end)
            end();
        std::vector<float> out(static_cast<size_t>(m_w) * m_h * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, m_w, m_h, GL_RGBA, GL_FLOAT, out.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        glDisable(GL_TEXTURE_2D);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return out;
    }

    /// Draws with a shader's Begin and End around the quad.
    template <class TShader>
    std::vector<float> DrawWith(TShader& shader) {
        return Draw([&] { shader.Begin(); }, [&] { shader.End(); });
    }

private:
    int m_w;
    int m_h;
    GLuint m_nSource = 0;
    GLuint m_nTarget = 0;
    GLuint m_nFramebuffer = 0;
    bool m_bComplete = false;
};

/// Largest difference between a picture and a reference (same layout), with
/// the place it occurs in `where`.
inline float MaxDifference(const std::vector<float>& got, const std::vector<float>& expected, int w,
                           std::string* where = nullptr) {
    float worst = got.size() == expected.size() ? 0.0f : 1e9f;
    for (size_t i = 0; i < std::min(got.size(), expected.size()); ++i) {
        const float d = std::fabs(got[i] - expected[i]);
        if (d > worst) {
            worst = d;
            if (where != nullptr) {
                const size_t p = i / 4;
                std::ostringstream s;
                s << "pixel (" << p % w << ", " << p / w << ") channel " << i % 4 << ": got " << got[i]
                  << ", expected " << expected[i];
                *where = s.str();
            }
        }
    }
    return worst;
}

/// One 8-bit step, and a hair for the rounding of the colour buffer.
inline constexpr float kOneStep = 1.0f / 255.0f + 1e-4f;

// ---------------------------------------------------------------------------
// glslangValidator on a fragment program text: its exit code and output.

struct tagValidation {
    int nExit = -1;
    std::string output;
};

inline tagValidation ValidateFragment(const std::string& text, const std::string& label) {
    std::string safe = label;
    for (char& c : safe)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    const std::string base = QovTest::UniquePath("qov_shader_").string() + "_" + safe;
    const std::string frag = base + ".frag";
    const std::string log = base + ".log";
    {
        std::ofstream out(frag, std::ios::binary);
        out << text;
    }
    tagValidation v;
    const std::string command = "glslangValidator \"" + frag + "\" > \"" + log + "\" 2>&1";
    const int rc = std::system(command.c_str());
    v.nExit = rc;  // 0 only when the validator ran and accepted the text
    std::ifstream in(log);
    std::stringstream s;
    s << in.rdbuf();
    v.output = s.str();
    std::remove(frag.c_str());
    std::remove(log.c_str());
    return v;
}

}  // namespace Veltrane::QOV::GR::Testing
