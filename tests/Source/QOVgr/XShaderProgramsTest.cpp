/*
 * Checks the GLSL texts that XShaderPrograms generates. A table pairs the generators with the
 * uniform lines their text must declare; one test sends these texts through a validator, another
 * looks for stray format characters. The remaining two tests call the kernel functions directly,
 * to pin how a requested size is normalised and how the result shows up in the text.
 */
#include "Source/QOVgr/XShaderPrograms.h"

#include "tests/Source/QOVgr/ShaderTestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>

namespace Veltrane::QOV::GR {
namespace {

namespace P = XShaderPrograms;

struct tagProgram {
    const char* label;
    std::function<XString()> make;
    std::vector<std::string> uniforms;  // declared exactly so
};

std::vector<tagProgram> AllPrograms() {
    std::vector<tagProgram> all = {
        {"pass-through", P::PassThrough, {"uniform sampler2D Tex;"}},
        {"pass-through with image size", P::PassThroughWithImageSize,
         {"uniform float fImageWidth;", "uniform float fImageHeight;", "uniform sampler2D Tex;"}},
        {"colour adjustment", P::ColourAdjustment,
         {"uniform sampler2D Tex;", "uniform float Brightness;", "uniform float Contrast;", "uniform float Saturation;"}},
        {"colour adjustment constants", P::ColourAdjustmentConstants, {"uniform sampler2D Tex;"}},
        {"gamma", P::Gamma, {"uniform sampler2D Tex;"}},
        {"edge", P::Edge,
         {"uniform sampler2D ImageTexture;", "uniform float fImageWidth;", "uniform float fImageHeight;",
          "uniform float fCartoonEffect;"}},
        {"emboss", P::Emboss, {"uniform float fImageWidth;", "uniform float fImageHeight;", "uniform sampler2D Tex;"}},
        {"exposure", P::Exposure,
         {"uniform float fImageWidth;", "uniform float fImageHeight;", "uniform sampler2D Tex;"}},
    };
    // The even sizes exercise the rounding: for n = 2 the expected line ends in "= 3;", because
    // the text carries the normalised size and not the requested one. The two spaces after "int"
    // are part of the match.
    for (int n : {1, 2, 3, 4, 5, 7}) {
        const std::vector<std::string> kernel = {"uniform int  nKernelSize = " + std::to_string(P::KernelSize(n)) + ";",
                                                 "uniform float fImageWidth;", "uniform float fImageHeight;",
                                                 "uniform sampler2D Tex;"};
        // The lambdas capture n by value because they run long after this loop has ended.
        all.push_back({"mean", [n] { return P::Mean(n); }, kernel});
        all.push_back({"median", [n] { return P::Median(n); }, kernel});
        all.push_back({"unsharp", [n] { return P::Unsharp(n); }, kernel});
    }
    return all;
}

TEST(XShaderPrograms, EveryTextPassesGlslangValidator) {
    for (const tagProgram& p : AllPrograms()) {
        // Copied into a std::string because the XString temporary, and the pointer into it, end
        // with this statement.
        const std::string text = p.make().c_str();
        SCOPED_TRACE(std::string(p.label) + ":\n" + text);
        const Testing::tagValidation v = Testing::ValidateFragment(text, p.label);
        EXPECT_EQ(v.nExit, 0) << v.output;
        // The appended newline makes the match fail if anything follows the semicolon on that
        // line.
        for (const std::string& u : p.uniforms)
            EXPECT_NE(text.find(u + "\n"), std::string::npos) << u;
    }
}

TEST(XShaderPrograms, KernelSizeIsRoundedUpToOdd) {
    struct Case {
        const char* label;
        int n, expected;
    };
    // INT_MAX is already odd, so that row tests the upper clamp and not the rounding.
    const Case kCases[] = {
        {"3 stays", 3, 3},
        {"5 stays", 5, 5},
        {"even 2 becomes 3", 2, 3},
        {"even 4 becomes 5", 4, 5},
        {"1 is the single sample", 1, 1},
        {"0 becomes 1", 0, 1},
        {"negative becomes 1", -6, 1},
        {"largest", P::kMaxKernelSize, P::kMaxKernelSize},
        {"beyond the largest", INT_MAX, P::kMaxKernelSize},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(P::KernelSize(c.n), c.expected);
    }
}

TEST(XShaderPrograms, KernelTextsStartWithTheKernelSizeLine) {
    struct Case {
        const char* label;
        std::function<XString(int)> make;
    };
    const Case kCases[] = {{"mean", P::Mean}, {"median", P::Median}, {"unsharp", P::Unsharp}};
    for (const Case& c : kCases) {
        for (int n : {3, 4, 5}) {
            SCOPED_TRACE(std::string(c.label) + " " + std::to_string(n));
            const std::string text = c.make(n).c_str();
            const int k = P::KernelSize(n);
            const std::string head = "#version 120\nuniform int  nKernelSize = " + std::to_string(k) + ";\n";
            EXPECT_EQ(text.compare(0, head.size(), head), 0) << text.substr(0, 80);
            const bool bMedian = std::string(c.label) == "median";
            // For n = 4, k is 5 and the array sought is "vec4 K[25];". Comparing with bMedian also
            // requires that the mean and unsharp texts do not contain it.
            EXPECT_EQ(text.find("vec4 K[" + std::to_string(k * k) + "];") != std::string::npos, bMedian)
                << "the median's array holds the whole window";
        }
    }
    EXPECT_EQ(P::Median(4), P::Median(5)) << "an even size is written as the next odd one";
    EXPECT_EQ(P::Mean(2), P::Mean(3));
    EXPECT_EQ(P::Unsharp(6), P::Unsharp(7));
}

TEST(XShaderPrograms, FixedTextsCarryNoFormatLeftovers) {
    for (const tagProgram& p : AllPrograms()) {
        SCOPED_TRACE(p.label);
        const std::string text = p.make().c_str();
        // GLSL 1.20 reserves the percent sign, so one found here can be no working operator, but
        // may be a placeholder such as %d that was never filled in.
        EXPECT_EQ(text.find('%'), std::string::npos);
        // 13 is the length of the version line: 12 characters and the newline.
        EXPECT_EQ(text.compare(0, 13, "#version 120\n"), 0);
    }
}

}  // namespace
}  // namespace Veltrane::QOV::GR
