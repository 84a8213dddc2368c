#pragma once
// A hidden window with a GL context current on the test thread, made with the
// platform layer directly (no render target), and matrix comparisons against
// what OpenGL reads back.

#include "geodesy/XMat.h"
#include "platform/PlatformDisplay.h"
#include "platform/PlatformGL.h"
#include "platform/PlatformWindow.h"
#include "tests/platform/DisplayTestSupport.h"
#include "tests/support/TestGLWindow.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace Veltrane::QOV::GR::Testing {

/// Owns a hidden window and a context current on the constructing thread
/// (GLEW is left to the code under test).
class XTestGLContext : public QovTest::XTestGLWindow {
public:
    static constexpr int kWidth = 160;
    static constexpr int kHeight = 120;

    XTestGLContext() : XTestGLWindow(Hidden()) {}

private:
    static tagOptions Hidden() {
        tagOptions options;
        options.width = kWidth;
        options.height = kHeight;
        options.visible = false;
        options.loadGlew = false;
        return options;
    }
};

/// Fails the test without a display, without GL, or when no context could be
/// made current.
#define QOV_REQUIRE_GL_CONTEXT(ctx)                                                               \
    do {                                                                                          \
        QOV_REQUIRE_DISPLAY();                                                                    \
        ASSERT_TRUE(::Veltrane::QOV::Platform::IsGLAvailable()) << "no GLX configuration";        \
        (ctx).reset(new ::Veltrane::QOV::GR::Testing::XTestGLContext);                            \
        ASSERT_TRUE((ctx)->IsCurrent()) << "could not make a GL context current";                 \
    } while (0)

/// A context that lives until the process ends, for tests that use GL's
/// feedback mode: Mesa (llvmpipe) does not free the feedback pipeline when a
/// context that used it is deleted, which the leak checker would report.
/// Null without a display. Made current by the caller (MakeCurrent).
inline XTestGLContext* KeptGLContext() {
    static XTestGLContext* s_pKept = new XTestGLContext;
    return s_pKept;
}

/// An OpenGL matrix (glGetDoublev of `pname`), transposed to row-major.
inline XMat<double> ReadGLMatrix(GLenum pname) {
    XMat<double> m(4, 4);
    glGetDoublev(pname, m.GetData());
    m.Transpose();
    return m;
}

/// A row-major matrix as the column-major array GL and GLU take.
inline void ToColumnMajor(const XMat<double>& m, double (&out)[16]) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            out[c * 4 + r] = m(r, c);
}

/// Largest element magnitude of a matrix.
inline double MaxAbs(const XMat<double>& m) {
    double v = 0.0;
    for (int r = 0; r < m.GetRSize(); ++r)
        for (int c = 0; c < m.GetCSize(); ++c)
            v = std::max(v, std::fabs(m(r, c)));
    return v;
}

/// Every element of a within tol x max(|a|, |b|) of b (so exact zeros must match).
inline ::testing::AssertionResult MatricesNear(const XMat<double>& a, const XMat<double>& b, double tol) {
    if (a.GetRSize() != b.GetRSize() || a.GetCSize() != b.GetCSize())
        return ::testing::AssertionFailure() << "shapes differ";
    for (int r = 0; r < a.GetRSize(); ++r)
        for (int c = 0; c < a.GetCSize(); ++c) {
            const double x = a(r, c), y = b(r, c);
            if (std::fabs(x - y) > tol * std::max(std::fabs(x), std::fabs(y)))
                return ::testing::AssertionFailure()
                       << "element (" << r << ", " << c << "): " << x << " vs " << y << " (diff " << x - y << ")";
        }
    return ::testing::AssertionSuccess();
}

}  // namespace Veltrane::QOV::GR::Testing
