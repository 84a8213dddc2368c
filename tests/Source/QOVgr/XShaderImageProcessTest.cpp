/*
 * Draws small images through the image-processing shader and its generated programs and compares
 * the pixels with CPU references. A table of cases pairs a text generator with a kernel size, an
 * image, an expected picture and a buffer format; Run then sets size and text, builds with Update
 * and draws. Other tests follow the state shared by SetShaderAlgorithm and Update: the changed and
 * built flags, rebuilding, and a text that fails to compile. The last test posts texts from one
 * thread while another, which holds the GL context, updates and draws.
 */
#include "Source/QOVgr/XShaderImageProcess.h"

#include "Source/QOVgr/XShaderPrograms.h"
#include "tests/Source/QOVgr/ShaderTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace Veltrane::QOV::GR {
namespace {

using Testing::Byte;
using Testing::Captured;
using Testing::kOneStep;
using Testing::MaxDifference;
using Testing::tagImage;
using Testing::XGLTest;
using Testing::XOffscreen;

// ---------------------------------------------------------------------------
// CPU references, sampling with clamp to edge as the test texture does.

// A reference picture; where a channel sits on a threshold the GPU may fall
// either way, `alt` holds the other outcome (else it equals `px`).
struct tagReference {
    std::vector<float> px;
    std::vector<float> alt;
};

// With both outcomes equal, Difference comes down to a plain comparison.
tagReference Plain(std::vector<float> px) {
    tagReference r{px, px};
    return r;
}

// The weights add up to 1, so a grey maps to itself. Emboss passes channel differences, so the
// result may be negative.
double Luminance(const float* c) { return 0.3 * c[0] + 0.59 * c[1] + 0.11 * c[2]; }

// Needs an odd `n`: the loops visit (2m + 1) x (2m + 1) samples, but the sum is divided by n x n.
// With n = 4 that would be 25 samples divided by 16, so callers pass the size already rounded by
// KernelSize.
void WindowMean(const tagImage& img, int x, int y, int n, double out[4]) {
    const int m = n / 2;
    for (int k = 0; k < 4; ++k)
        out[k] = 0;
    for (int j = -m; j <= m; ++j)
        for (int i = -m; i <= m; ++i)
            for (int k = 0; k < 4; ++k)
                out[k] += img.Clamped(x + i, y + j)[k];
    for (int k = 0; k < 4; ++k)
        out[k] /= static_cast<double>(n) * n;
}

// Alpha is averaged along with the colours here, whereas Median and Unsharp keep the alpha of the
// centre pixel.
tagReference Mean(const tagImage& img, int n) {
    std::vector<float> out;
    for (int y = 0; y < img.h; ++y)
        for (int x = 0; x < img.w; ++x) {
            double mean[4];
            WindowMean(img, x, y, n, mean);
            for (double v : mean)
                out.push_back(static_cast<float>(v));
        }
    return Plain(out);
}

tagReference Median(const tagImage& img, int n) {
    const int m = n / 2;
    std::vector<float> out;
    for (int y = 0; y < img.h; ++y)
        for (int x = 0; x < img.w; ++x) {
            for (int k = 0; k < 3; ++k) {
                std::vector<float> window;
                for (int j = -m; j <= m; ++j)
                    for (int i = -m; i <= m; ++i)
                        window.push_back(img.Clamped(x + i, y + j)[k]);
                // An odd window has a true middle element: index 4 of 9 samples, index 12 of 25.
                // Each channel is ordered on its own, so the resulting colour need not occur in
                // the window.
                std::nth_element(window.begin(), window.begin() + window.size() / 2, window.end());
                out.push_back(window[window.size() / 2]);
            }
            out.push_back(img.At(x, y)[3]);
        }
    return Plain(out);
}

tagReference Unsharp(const tagImage& img, int n) {
    constexpr double kThreshold = 3.0 / 255.0;
    tagReference r;
    for (int y = 0; y < img.h; ++y)
        for (int x = 0; x < img.w; ++x) {
            double mean[4];
            WindowMean(img, x, y, n, mean);
            const float* o = img.At(x, y);
            for (int k = 0; k < 3; ++k) {
                const double d = o[k] - mean[k];
                // With a pixel of 0.5 and a mean of 0.4, `d` is 0.1 and the sharpened value 0.57.
                // With a mean of 0.49, `d` is 0.01, below 3/255 (about 0.0118), and the pixel
                // stays as it is.
                const float sharp = static_cast<float>(std::clamp(o[k] + 0.7 * d, 0.0, 1.0));
                const bool bSharp = std::fabs(d) >= kThreshold;
                // Near the threshold, rounding in the GPU's arithmetic can decide the comparison
                // the other way. Only there does `alt` take the branch not chosen; elsewhere it
                // repeats `px`, so a wrong branch still shows up as a difference.
                const bool bTie = std::fabs(std::fabs(d) - kThreshold) < 1e-5;
                r.px.push_back(bSharp ? sharp : o[k]);
                r.alt.push_back(bTie ? (bSharp ? o[k] : sharp) : r.px.back());
            }
            r.px.push_back(o[3]);
            r.alt.push_back(o[3]);
        }
    return r;
}

tagReference Emboss(const tagImage& img) {
    std::vector<float> out;
    for (int y = 0; y < img.h; ++y)
        for (int x = 0; x < img.w; ++x) {
            const float* c0 = img.At(x, y);
            // The neighbour one column and one row back. At pixel (0, 0) the clamp returns the
            // pixel itself, so the difference is 0 and the result 0.5.
            const float* back = img.Clamped(x - 1, y - 1);
            const float d[3] = {c0[0] - back[0], c0[1] - back[1], c0[2] - back[2]};
            const float v = static_cast<float>(std::clamp(0.5 + Luminance(d), 0.0, 1.0));
            out.insert(out.end(), {v, v, v, 1.0f});
        }
    return Plain(out);
}

// `clamp`: the colour buffer clamps (8-bit) or not (float).
tagReference Exposure(const tagImage& img, bool clamp) {
    std::vector<float> out;
    for (int y = 0; y < img.h; ++y)
        for (int x = 0; x < img.w; ++x) {
            const float* c0 = img.At(x, y);
            const double g = Luminance(c0);
            // The factor is 0 for black and 1 for white but exceeds 1 in between: g = 0.5 gives
            // 0.5 x 2.2 = 1.1, so grey 0.5 becomes 0.55. Alpha is scaled too, so an alpha of 1
            // becomes 1.1, which an unclamped buffer keeps and an 8-bit one cuts to 1.
            const double f = g * (-2.4 * g + 3.4);
            for (int k = 0; k < 4; ++k)
                out.push_back(static_cast<float>(clamp ? std::clamp(c0[k] * f, 0.0, 1.0) : c0[k] * f));
        }
    return Plain(out);
}

tagReference Identity(const tagImage& img, bool opaque) {
    std::vector<float> out = img.px;
    if (opaque)
        for (size_t i = 3; i < out.size(); i += 4)
            out[i] = 1.0f;
    return Plain(out);
}

// White with the image's alpha: the edge program on a uniform image.
tagReference White(const tagImage& img) {
    std::vector<float> out;
    for (int i = 0; i < img.w * img.h; ++i)
        out.insert(out.end(), {1.0f, 1.0f, 1.0f, img.px[static_cast<size_t>(i) * 4 + 3]});
    return Plain(out);
}

// Largest distance of a picture from the nearer of the two outcomes.
float Difference(const std::vector<float>& got, const tagReference& ref, int w, std::string* where) {
    std::vector<float> nearer = ref.px;
    // The nearer outcome is chosen for each channel value separately, since one channel can sit on
    // a threshold while its neighbours do not. `alt` must be as long as `px`; the bound on `got`
    // only keeps a short read-back from being overrun.
    for (size_t i = 0; i < std::min(got.size(), nearer.size()); ++i)
        if (std::fabs(got[i] - ref.alt[i]) < std::fabs(got[i] - nearer[i]))
            nearer[i] = ref.alt[i];
    return MaxDifference(got, nearer, w, where);
}

// Every pixel (grey, grey, grey, alpha).
tagReference Constant(const tagImage& img, float grey, float alpha) {
    std::vector<float> out;
    for (int i = 0; i < img.w * img.h; ++i)
        out.insert(out.end(), {grey, grey, grey, alpha});
    return Plain(out);
}

// The median of 0.1 ... 0.9 in red, shuffled over a 3 x 3 image.
tagImage NineReds() {
    // In order these are 26, 51, 77, 102, 128, 153, 179, 204, 230, so the median is 128. The
    // centre pixel holds 77, so a program that merely copied its centre sample would not pass.
    const int kRed[9] = {179, 26, 230, 102, 77, 204, 128, 153, 51};  // round(255 x 0.1 ... 0.9)
    tagImage img = Testing::RandomImage(3, 3, 5);
    for (int i = 0; i < 9; ++i)
        img.px[static_cast<size_t>(i) * 4] = Byte(kRed[i]);
    return img;
}

class XShaderImageProcessTest : public XGLTest {
protected:
    // Sets the text, builds it and draws the image through it.
    static std::vector<float> Run(XShaderImageProcess& sh, XOffscreen& target, const tagImage& img,
                                  const XString& text) {
        sh.SetImageSize(static_cast<float>(img.w), static_cast<float>(img.h));
        sh.SetShaderAlgorithm(text);
        // A fatal assertion needs a function returning void, so a failed build is only recorded
        // here and the draw still happens. Callers that depend on the program must check IsBuilt
        // themselves.
        EXPECT_TRUE(sh.Update());
        return target.DrawWith(sh);
    }
};

TEST(XShaderImageProcess, ConstructionBuildsNothing) {
    // No context is current here: the constructor and destructor make no GL call.
    XShaderImageProcess sh;
    EXPECT_FALSE(sh.IsBuilt());
    // A new object already holds the pass-through text marked as changed, which is why a first
    // Update builds without any SetShaderAlgorithm.
    EXPECT_TRUE(sh.IsChanged());
    EXPECT_EQ(sh.GetShaderAlgorithm(), XShaderPrograms::PassThrough());
    EXPECT_EQ(sh.GetProgram(), 0u);
    EXPECT_EQ(sh.fImageWidth, 0.0f);
    EXPECT_EQ(sh.fImageHeight, 0.0f);
    EXPECT_EQ(sh.nKernelSize, 3);
    EXPECT_EQ(sh.GetWidthLocation(), -1);
    EXPECT_EQ(sh.GetHeightLocation(), -1);
    EXPECT_TRUE(sh.SetShaderAlgorithm("anything"));
    EXPECT_EQ(sh.GetShaderAlgorithm(), "anything");
}

TEST(XShaderImageProcess, GeneratorsGiveTheBuiltInTexts) {
    XShaderImageProcess sh;
    EXPECT_EQ(sh.GenShaderCodeNew(), XShaderPrograms::PassThroughWithImageSize());
    EXPECT_EQ(sh.GenShaderCodeCBS(), XShaderPrograms::ColourAdjustmentConstants());
    EXPECT_EQ(sh.GenShaderCodeGamma(), XShaderPrograms::Gamma());
    EXPECT_EQ(sh.GenShaderCodeEdge(), XShaderPrograms::Edge());
    EXPECT_EQ(sh.GenShaderCodeBasso(), XShaderPrograms::Emboss());
    EXPECT_EQ(sh.GenShaderCodeHDR(), XShaderPrograms::Exposure());
    EXPECT_EQ(sh.GenShaderCodeMean(), XShaderPrograms::Mean(3));
    sh.nKernelSize = 5;
    EXPECT_EQ(sh.GenShaderCodeMean(), XShaderPrograms::Mean(5));
    EXPECT_EQ(sh.GenShaderCodeMedian(), XShaderPrograms::Median(5));
    EXPECT_EQ(sh.GenShaderCodeUnsharp(), XShaderPrograms::Unsharp(5));
    sh.nKernelSize = 4;
    EXPECT_EQ(sh.GenShaderCodeMedian(), XShaderPrograms::Median(5));
    EXPECT_EQ(sh.nKernelSize, 4) << "the member keeps what was set";
}

TEST_F(XShaderImageProcessTest, TwoUpdatesBuildOnce) {
    XShaderImageProcess sh;
    EXPECT_TRUE(sh.Update());
    EXPECT_TRUE(sh.IsBuilt());
    EXPECT_FALSE(sh.IsChanged());
    const unsigned int prog = sh.GetProgram();
    EXPECT_NE(prog, 0u);
    EXPECT_TRUE(sh.Update());
    EXPECT_EQ(sh.GetProgram(), prog);
    // The trace count is the firm evidence: an equal program name alone could also come from a
    // rebuild, as GL may hand out a freed name again.
    EXPECT_EQ(Captured().CountTraces("### Fragment Shader is compiled!"), 1u);
}

TEST_F(XShaderImageProcessTest, SettingTheBuiltTextAgainRebuildsIt) {
    XShaderImageProcess sh;
    ASSERT_TRUE(sh.Update());
    const unsigned int nOld = sh.GetProgram();
    // Setting a text marks it as changed even when it equals the current one. The program already
    // built stays in place until the next Update, so IsBuilt remains true in between.
    sh.SetShaderAlgorithm(sh.GetShaderAlgorithm());
    EXPECT_TRUE(sh.IsChanged());
    EXPECT_TRUE(sh.IsBuilt());
    EXPECT_TRUE(sh.Update());
    EXPECT_EQ(Captured().CountTraces("### Fragment Shader is compiled!"), 2u);
    EXPECT_NE(sh.GetProgram(), 0u);
    // The new program may be given the old one's name, so equal names are accepted. The check
    // fails only if the old name still denotes a program and differs from the current one.
    EXPECT_FALSE(glIsProgram(nOld) && nOld != sh.GetProgram()) << "the old program is deleted";
}

TEST_F(XShaderImageProcessTest, FailingTextBlocksUpdateUntilAGoodOneIsSet) {
    XShaderImageProcess sh;
    ASSERT_TRUE(sh.Update());
    const tagImage img = Testing::RandomImage(4, 4, 9);
    XOffscreen target(img);
    ASSERT_TRUE(target.IsComplete());

    sh.SetShaderAlgorithm("#version 120\nvoid main() { gl_FragColor = broken; }\n");
    // A failed Update drops the earlier program and leaves the text marked as changed, so each
    // further call compiles it again and logs one more error. A caller that updates every frame
    // therefore pays for a compile attempt every frame until the text is replaced.
    for (int i = 1; i <= 3; ++i) {
        SCOPED_TRACE("attempt " + std::to_string(i));
        EXPECT_FALSE(sh.Update());
        EXPECT_TRUE(sh.IsChanged());
        EXPECT_FALSE(sh.IsBuilt());
        EXPECT_EQ(sh.GetProgram(), 0u);
        EXPECT_EQ(Captured().CountTraces("@@@ Shader Compile Error : "), static_cast<size_t>(i)) << "tried again";
    }
    // Without a program the quad goes through the fixed pipeline (GL_REPLACE).
    GLint nCurrent = -1;
    // The current program is queried after Begin and before End, the only stretch in which a
    // program bound by the shader would show.
    const std::vector<float> fixed = target.Draw([&] {
        sh.Begin();
        glGetIntegerv(GL_CURRENT_PROGRAM, &nCurrent);
    }, [&] { sh.End(); });
    EXPECT_EQ(nCurrent, 0);
    EXPECT_LE(MaxDifference(fixed, img.px, img.w), kOneStep);

    sh.SetShaderAlgorithm(sh.GenShaderCodeNew());
    EXPECT_TRUE(sh.Update());
    EXPECT_TRUE(sh.IsBuilt());
    EXPECT_FALSE(sh.IsChanged());
    EXPECT_NE(sh.GetProgram(), 0u);
}

TEST_F(XShaderImageProcessTest, PassThroughWithoutImageSizeUploadsNothing) {
    XShaderImageProcess sh;
    ASSERT_TRUE(sh.Update());
    // Location -1 means the program has no active uniform of that name. InitUniforms must still
    // succeed and leave no GL error behind.
    EXPECT_EQ(sh.GetWidthLocation(), -1);
    EXPECT_EQ(sh.GetHeightLocation(), -1);
    EXPECT_TRUE(sh.InitUniforms());
    const tagImage img = Testing::RandomImage(5, 3, 21);
    XOffscreen target(img);
    ASSERT_TRUE(target.IsComplete());
    const std::vector<float> got = target.DrawWith(sh);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_LE(MaxDifference(got, img.px, img.w), kOneStep);
}

TEST_F(XShaderImageProcessTest, ImageSizeIsUploadedAsZeroUntilSet) {
    XShaderImageProcess sh;
    // Both uniforms feed the output colour, as a compiler may drop unused ones and their location
    // would then be -1. Dividing by 255 turns a width of 7 into red 7/255.
    sh.SetShaderAlgorithm(
        "#version 120\nuniform float fImageWidth;\nuniform float fImageHeight;\n"
        "void main() { gl_FragColor = vec4(fImageWidth, fImageHeight, 0.0, 255.0) / 255.0; }\n");
    ASSERT_TRUE(sh.Update());
    const GLuint prog = sh.GetProgram();
    ASSERT_GE(sh.GetWidthLocation(), 0);
    ASSERT_GE(sh.GetHeightLocation(), 0);
    // Uniforms are zero after linking, so reading zero later would prove nothing. Writing 5 and 6
    // first means that only an upload by Begin can bring them back to 0.
    glUseProgram(prog);
    glUniform1f(sh.GetWidthLocation(), 5.0f);
    glUniform1f(sh.GetHeightLocation(), 6.0f);
    auto read = [&](GLint loc) {
        GLfloat f = -1;
        glGetUniformfv(prog, loc, &f);
        return f;
    };
    sh.Begin();
    EXPECT_EQ(read(sh.GetWidthLocation()), 0.0f);
    EXPECT_EQ(read(sh.GetHeightLocation()), 0.0f);
    sh.End();

    // No Update follows: the size is not part of the text, so the next draw uploads it to the
    // program already built.
    sh.SetImageSize(7.0f, 9.0f);
    const tagImage img = Testing::UniformImage(2, 2, 0, 0, 0, 1);
    XOffscreen target(img);
    ASSERT_TRUE(target.IsComplete());
    const std::vector<float> got = target.DrawWith(sh);
    EXPECT_EQ(read(sh.GetWidthLocation()), 7.0f);
    EXPECT_EQ(read(sh.GetHeightLocation()), 9.0f);
    EXPECT_NEAR(got[0], 7.0f / 255.0f, 1e-4f);
    EXPECT_NEAR(got[1], 9.0f / 255.0f, 1e-4f);
}

TEST_F(XShaderImageProcessTest, BuiltInProgramsMatchTheirCpuReferences) {
    const tagImage random = Testing::RandomImage(9, 7, 1234);
    const tagImage uniform = Testing::UniformImage(6, 5, Byte(90), Byte(160), Byte(30), Byte(153));
    const tagImage white = Testing::UniformImage(4, 3, 1, 1, 1, 1);
    const tagImage grey = Testing::UniformImage(4, 3, Byte(128), Byte(128), Byte(128), 1);
    const tagImage flat = Testing::RandomImage(8, 6, 77, 100, 101);  // differences below 3/255
    const tagImage nine = NineReds();

    using Gen = std::function<XString(const XShaderImageProcess&)>;
    struct Case {
        std::string label;
        Gen gen;
        int kernel;
        // Points to one of the images declared above, which therefore have to outlive the table.
        const tagImage* image;
        tagReference expected;
        // An 8-bit buffer clamps to 0 ... 1; the float one keeps results above 1, such as the
        // scaled alpha of the exposure program.
        GLenum format;
    };
    const Gen kMean = [](const XShaderImageProcess& s) { return s.GenShaderCodeMean(); };
    const Gen kMedian = [](const XShaderImageProcess& s) { return s.GenShaderCodeMedian(); };
    const Gen kUnsharp = [](const XShaderImageProcess& s) { return s.GenShaderCodeUnsharp(); };
    const Gen kEdge = [](const XShaderImageProcess& s) { return s.GenShaderCodeEdge(); };
    const Gen kEmboss = [](const XShaderImageProcess& s) { return s.GenShaderCodeBasso(); };
    const Gen kExposure = [](const XShaderImageProcess& s) { return s.GenShaderCodeHDR(); };
    // Several expected pictures follow from the input alone. On a uniform image the emboss
    // difference is 0, leaving 0.5; for white the exposure factor is 1; and the flat image never
    // reaches the unsharp threshold. The edge program is compared on a uniform image only, as no
    // CPU reference here covers it on others.
    std::vector<Case> cases = {
        {"pass-through", [](const XShaderImageProcess&) { return XShaderPrograms::PassThrough(); }, 3, &random,
         Identity(random, false), GL_RGBA8},
        {"pass-through with image size", [](const XShaderImageProcess& s) { return s.GenShaderCodeNew(); }, 3,
         &random, Identity(random, false), GL_RGBA8},
        {"colour adjustment constants", [](const XShaderImageProcess& s) { return s.GenShaderCodeCBS(); }, 3,
         &random, Identity(random, false), GL_RGBA8},
        {"gamma 1", [](const XShaderImageProcess& s) { return s.GenShaderCodeGamma(); }, 3, &random,
         Identity(random, true), GL_RGBA8},
        {"edge on a uniform image", kEdge, 3, &uniform, White(uniform), GL_RGBA8},
        {"emboss on a uniform image", kEmboss, 3, &uniform, Constant(uniform, 0.5f, 1.0f), GL_RGBA8},
        {"emboss", kEmboss, 3, &random, Emboss(random), GL_RGBA8},
        {"exposure of white", kExposure, 3, &white, Identity(white, false), GL_RGBA8},
        {"exposure of grey 0.5", kExposure, 3, &grey, Exposure(grey, true), GL_RGBA8},
        {"exposure of grey 0.5, float buffer", kExposure, 3, &grey, Exposure(grey, false), GL_RGBA32F},
        {"exposure", kExposure, 3, &random, Exposure(random, true), GL_RGBA8},
        {"median of 0.1 ... 0.9", kMedian, 3, &nine, Median(nine, 3), GL_RGBA8},
        {"unsharp below the threshold", kUnsharp, 3, &flat, Identity(flat, false), GL_RGBA8},
        {"unsharp below the threshold, 5", kUnsharp, 5, &flat, Identity(flat, false), GL_RGBA8},
    };
    // Kernel sizes 3 and 5, and even sizes, which are written as the next odd one.
    for (int n : {3, 5, 4, 2}) {
        // The reference uses the rounded size while the case keeps `n` itself, so the generator's
        // own rounding is tested too: 4 must draw like 5, and 2 like 3.
        const int k = XShaderPrograms::KernelSize(n);
        const std::string s = " n=" + std::to_string(n);
        cases.push_back({"mean" + s, kMean, n, &random, Mean(random, k), GL_RGBA8});
        cases.push_back({"median" + s, kMedian, n, &random, Median(random, k), GL_RGBA8});
        cases.push_back({"unsharp" + s, kUnsharp, n, &random, Unsharp(random, k), GL_RGBA8});
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        XShaderImageProcess sh;
        // Has to come before the generator runs, which writes the kernel size into the text.
        // Changing the member afterwards would not alter a text already generated.
        sh.nKernelSize = c.kernel;
        const XString text = c.gen(sh);
        const Testing::tagValidation v = Testing::ValidateFragment(text.c_str(), c.label);
        EXPECT_EQ(v.nExit, 0) << v.output;
        XOffscreen target(*c.image, c.format);
        ASSERT_TRUE(target.IsComplete());
        const std::vector<float> got = Run(sh, target, *c.image, text);
        // Without a program the quad goes through the fixed pipeline and shows the image
        // unchanged, so a pass-through case could match although nothing was built.
        ASSERT_TRUE(sh.IsBuilt());
        std::string where;
        EXPECT_LE(Difference(got, c.expected, c.image->w, &where), kOneStep) << where;
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
}

TEST_F(XShaderImageProcessTest, MedianOfNineRedsIsTheMiddleOne) {
    const tagImage img = NineReds();
    XOffscreen target(img);
    ASSERT_TRUE(target.IsComplete());
    XShaderImageProcess sh;
    const std::vector<float> got = Run(sh, target, img, sh.GenShaderCodeMedian());
    // Row 1, column 1 of a 3 x 3 image, four floats per pixel: index 16. Here the window covers
    // each of the nine pixels exactly once; at any other pixel the clamp repeats edge samples and
    // the median may differ.
    const size_t centre = (1 * 3 + 1) * 4;
    EXPECT_NEAR(got[centre], Byte(128), kOneStep) << "red 0.5";
    EXPECT_NEAR(got[centre + 3], img.At(1, 1)[3], kOneStep) << "alpha of the centre sample";
}

TEST_F(XShaderImageProcessTest, AlgorithmSetFromAnotherThreadTakesEffectAtTheNextUpdate) {
    // Program i writes red i / 255, so a pixel tells which text was drawn.
    constexpr int kTexts = 24;
    // An 8-bit channel holds i / 255 exactly, so rounding red x 255 gives back the index. This
    // works for indices up to 255.
    auto text = [](int i) {
        XString s;
        s.Format("#version 120\nvoid main() { gl_FragColor = vec4(%d.0 / 255.0, 0.0, 0.0, 1.0); }\n", i);
        return s;
    };
    // A plain pointer, published by the store to `bReady` that follows it; the posting thread
    // reads it only after seeing that flag. The object lives on the render thread's stack, so it
    // must not be used once `bStop` is set.
    XShaderImageProcess* pShader = nullptr;
    std::atomic<bool> bReady{false};
    std::atomic<bool> bStop{false};
    std::atomic<int> nPosted{0};   // the last index whose SetShaderAlgorithm returned
    std::atomic<int> nDrawn{-1};   // what the render thread drew last
    std::atomic<int> nFrames{0};
    std::atomic<bool> bOk{true};
    // Not atomic: the render thread writes it, and the main thread reads it only after join.
    std::string failure;

    // A context can be current in only one thread at a time, so it is given up before the render
    // thread asks for it and taken back after that thread has joined.
    ReleaseContext();
    std::thread render([&] {
        if (!AcquireContext()) {
            // `bOk` is cleared before `bReady` is set, so the waiting thread sees the failure as
            // soon as it wakes. Without setting `bReady` here, its wait would never end.
            bOk = false;
            bReady = true;
            return;
        }
        {
            // The inner scope destroys the shader and the target while the context is still
            // current; ReleaseGLCurrent comes after it.
            const tagImage img = Testing::UniformImage(2, 2, 0, 0, 0, 1);
            XOffscreen target(img);
            XShaderImageProcess sh;
            sh.SetShaderAlgorithm(text(0));
            pShader = &sh;
            bReady = true;
            int nLast = 0;
            while (!bStop) {
                // Read before Update, not after, or a text posted in between would be counted as
                // missed. If 5 is read here, drawing 5 or a later text passes, while 4 fails.
                const int nBefore = nPosted.load();
                if (!sh.Update())
                    bOk = false;
                const std::vector<float> px = target.DrawWith(sh);
                const int nSeen = static_cast<int>(std::lround(px[0] * 255.0f));
                // The text in force is at least the one posted before Update,
                // and texts never go back.
                if (nSeen < nBefore || nSeen < nLast) {
                    bOk = false;
                    failure = "drew " + std::to_string(nSeen) + " after " + std::to_string(nBefore) +
                              " was posted and " + std::to_string(nLast) + " drawn";
                }
                nLast = nSeen;
                nDrawn = nSeen;
                ++nFrames;
            }
            pShader = nullptr;
        }
        Platform::ReleaseGLCurrent();
    });

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!bReady)
        std::this_thread::yield();
    if (!bOk) {
        render.join();
        ASSERT_TRUE(AcquireContext());
        FAIL() << "the render thread could not take the context";
    }
    for (int i = 1; i < kTexts && std::chrono::steady_clock::now() < deadline; ++i) {
        pShader->SetShaderAlgorithm(text(i));
        // Set only after SetShaderAlgorithm has returned, so the render thread never expects a
        // text that is not yet in place.
        nPosted = i;
        // Sometimes wait for a frame, sometimes post again at once.
        if (i % 3 == 0) {
            // Two frames, because one may be under way with its Update already done. The second
            // starts after the post and so must draw the new text.
            const int nFrame = nFrames.load();
            while (nFrames.load() < nFrame + 2 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
        }
    }
    // The last index, 23, is not a multiple of 3, so the loop above ends without waiting for it.
    // Earlier texts may be replaced before they are drawn, but the final one has to appear before
    // the thread is stopped.
    while (nDrawn.load() != kTexts - 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    bStop = true;
    render.join();
    ASSERT_TRUE(AcquireContext());
    EXPECT_TRUE(bOk) << failure;
    EXPECT_EQ(nDrawn.load(), kTexts - 1) << "the last text is drawn";
}

}  // namespace
}  // namespace Veltrane::QOV::GR
