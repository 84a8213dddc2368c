/*
 * Draws random images through the brightness, saturation and contrast shader into an offscreen
 * target and compares the pixels read back with the same formula computed on the CPU. ReferenceCBS
 * builds the expected picture as four floats per pixel, row by row, the layout of the image's own
 * `px`. The remaining tests look at state: the uniform locations and factors right after
 * construction, and what Begin and End do when no program could be created.
 */
#include "Source/QOVgr/XShaderCBS.h"

#include "Source/QOVgr/XShaderPrograms.h"
#include "tests/Source/QOVgr/ShaderTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace Veltrane::QOV::GR {
namespace {

using Testing::kOneStep;
using Testing::MaxDifference;
using Testing::tagImage;
using Testing::XGLTest;
using Testing::XOffscreen;

double Lerp(double a, double b, double f) { return a * (1.0 - f) + b * f; }

// ContrastSaturationBrightness on the CPU, then the colour buffer's clamp.
std::vector<float> ReferenceCBS(const tagImage& img, double brt, double sat, double con) {
    std::vector<float> out;
    for (int y = 0; y < img.h; ++y)
        for (int x = 0; x < img.w; ++x) {
            const float* c = img.At(x, y);
            const double p[3] = {c[0] * brt, c[1] * brt, c[2] * brt};
            // The luminance is taken after brightness, so saturation 0 gives the grey of the
            // brightened colour. The weights add up to 1, so a grey pixel keeps its value.
            const double i = p[0] * 0.2125 + p[1] * 0.7154 + p[2] * 0.0721;
            // Factors above 1 extrapolate: contrast 1.5 on 0.9 gives 0.5 x -0.5 + 0.9 x 1.5 = 1.1,
            // which the clamp brings to 1. Clamping any earlier would change the results of the
            // later mix.
            for (int k = 0; k < 3; ++k)
                out.push_back(static_cast<float>(std::clamp(Lerp(0.5, Lerp(i, p[k], sat), con), 0.0, 1.0)));
            out.push_back(1.0f);
        }
    return out;
}

class XShaderCBSTest : public XGLTest {};

TEST_F(XShaderCBSTest, BuildsWithTheThreeLocations) {
    XShaderCBS cbs;
    EXPECT_NE(cbs.GetProgram(), 0u);
    EXPECT_TRUE(cbs.IsStagePresent(XSHADER_FRAGMENT));
    EXPECT_FALSE(cbs.IsStagePresent(XSHADER_VERTEX));
    EXPECT_GE(cbs.GetBrightnessLocation(), 0);
    EXPECT_GE(cbs.GetSaturationLocation(), 0);
    EXPECT_GE(cbs.GetContrastLocation(), 0);
    EXPECT_TRUE(cbs.InitUniforms());
    EXPECT_EQ(cbs.Brightness, 1.0f);
    EXPECT_EQ(cbs.Saturation, 1.0f);
    EXPECT_EQ(cbs.Contrast, 1.0f);
    const Testing::tagValidation v = Testing::ValidateFragment(XShaderPrograms::ColourAdjustment().c_str(), "cbs");
    EXPECT_EQ(v.nExit, 0) << v.output;
}

TEST_F(XShaderCBSTest, FactorsOfOneLeaveColoursAndSetAlphaOne) {
    const tagImage img = Testing::RandomImage(7, 5, 11);
    XOffscreen target(img);
    ASSERT_TRUE(target.IsComplete());
    XShaderCBS cbs;
    const std::vector<float> got = target.DrawWith(cbs);
    std::vector<float> expected = img.px;
    for (size_t i = 3; i < expected.size(); i += 4)
        expected[i] = 1.0f;
    std::string where;
    EXPECT_LE(MaxDifference(got, expected, img.w, &where), kOneStep) << where;
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(XShaderCBSTest, MatchesTheReferenceForEachSetting) {
    struct Case {
        const char* label;
        float brt, sat, con;
    };
    const Case kCases[] = {
        {"grey: saturation 0", 1.0f, 0.0f, 1.0f},
        {"flat grey: contrast 0", 1.0f, 1.0f, 0.0f},
        {"darker, more saturated, less contrast", 0.6f, 1.7f, 0.8f},
        {"brighter, desaturated, more contrast", 1.3f, 0.4f, 1.5f},
        {"black: brightness 0", 0.0f, 1.0f, 1.0f},
    };
    const tagImage img = Testing::RandomImage(9, 6, 3);
    XOffscreen target(img);
    ASSERT_TRUE(target.IsComplete());
    // One shader object serves all cases, so new factors must reach the program at each draw. Each
    // case sets all three, or it would inherit values from the one before.
    XShaderCBS cbs;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        cbs.SetBrightness(c.brt);
        cbs.SetSaturation(c.sat);
        cbs.SetContrast(c.con);
        const std::vector<float> got = target.DrawWith(cbs);
        std::string where;
        EXPECT_LE(MaxDifference(got, ReferenceCBS(img, c.brt, c.sat, c.con), img.w, &where), kOneStep) << where;
    }
}

TEST_F(XShaderCBSTest, WithoutAProgramBeginBindsNoneAndUploadsNothing) {
    // GLEW calls through global function pointers. The pointer is put back right after
    // construction, because later tests in the process share it.
    const auto savedCreate = __glewCreateShader;
    __glewCreateShader = nullptr;
    XShaderCBS cbs;
    __glewCreateShader = savedCreate;
    EXPECT_EQ(cbs.GetProgram(), 0u);
    EXPECT_EQ(cbs.GetBrightnessLocation(), -1);
    EXPECT_EQ(cbs.GetSaturationLocation(), -1);
    EXPECT_EQ(cbs.GetContrastLocation(), -1);
    EXPECT_TRUE(cbs.Begin());
    // Starts at -1 so that a query which writes nothing cannot pass for program 0.
    GLint nCurrent = -1;
    glGetIntegerv(GL_CURRENT_PROGRAM, &nCurrent);
    EXPECT_EQ(nCurrent, 0);
    EXPECT_TRUE(cbs.End());
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
}  // namespace Veltrane::QOV::GR
