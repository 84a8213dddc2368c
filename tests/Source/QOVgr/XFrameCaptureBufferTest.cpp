/*
 * Drives a frame capture buffer through its whole cycle, first in plain tests without an OpenGL
 * context, then in a fixture that owns a window, its context and a pattern program. A frame goes
 * SetSize, BeginCapture, draw, ReadBack, EndCapture; after that the getters copy it out, or the
 * render target fits it into a viewport. The shader and the small C++ functions beside it state
 * the same formulas, so a captured pixel can be checked by its coordinates alone. Framebuffer rows
 * count from the bottom, while window points and position lookups count from the top, and several
 * checks convert between the two.
 */
#include "Source/QOVgr/XFrameCaptureBuffer.h"

#include "Source/QOVgr/XRenderTarget.h"
#include "tests/Source/QOVgr/GrTestSupport.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace Veltrane::QOV::GR {
namespace {

// A 4:3 window, unlike the 2:1 pictures presented into it, so a fitted picture leaves margins that
// can be checked.
constexpr int kWindowW = 160;
constexpr int kWindowH = 120;

/// A render target whose graphic mode the test can change.
class XTestTarget : public XRenderTarget {
public:
    // Writes the inherited field directly, so a test needs no context to take the target out of
    // the mode in which it captures.
    void SetGraphicMode(int n) { m_nGraphicMode = n; }
};

// What the pattern shader writes at framebuffer pixel (x, y) (bottom-up).
uint8_t ColorAt(int x, int y, int c) { return static_cast<uint8_t>(c == 0 ? x : (c == 1 ? y : x + 2 * y)); }
// The cast wraps like the shader's % 256: pixel (111, 63) gives 777 + 189 = 966, stored as 198. A
// change to either formula must be made in both places.
uint8_t MaskAt(int x, int y) { return static_cast<uint8_t>(7 * x + 3 * y); }
// The third component tells pixels apart while y stays below 1000: (111, 63) gives 111063. Whole
// numbers of this size are exact in a float, so the checks can compare without a tolerance.
float PositionAt(int x, int y, int c) { return c == 0 ? float(x) : (c == 1 ? float(y) : float(x * 1000 + y)); }

// Mode 0: the pattern above, colour red channel of pixel (0, 0) set to
// uFrame. Mode 1: quadrants of the uSize picture (top-down: red, green /
// blue, white) at depth 0.25.
const char* const kVertexShader = R"(#version 130
void main() { gl_Position = gl_Vertex; }
)";
// The three outputs are colour, mask and position. Colour and mask values are written as n / 255,
// which an 8-bit normalised channel turns back into n; positions go out unscaled and so need a
// float target. In mode 1 the halves come from integer division: for 100 x 50, x < 50 is left and
// y >= 25 is top.
const char* const kFragmentShader = R"(#version 130
uniform int uMode;
uniform int uFrame;
uniform ivec2 uSize;
void main() {
    int x = int(gl_FragCoord.x), y = int(gl_FragCoord.y);
    if (uMode == 0) {
        int r = (x == 0 && y == 0) ? uFrame : x;
        gl_FragData[0] = vec4(float(r % 256), float(y % 256), float((x + 2 * y) % 256), 255.0) / 255.0;
        gl_FragData[1] = vec4(float((7 * x + 3 * y) % 256) / 255.0, 0.0, 0.0, 1.0);
        gl_FragData[2] = vec4(float(x), float(y), float(x * 1000 + y), 1.0);
    } else {
        bool bTop = y >= uSize.y / 2, bLeft = x < uSize.x / 2;
        vec3 c = bTop ? (bLeft ? vec3(1, 0, 0) : vec3(0, 1, 0)) : (bLeft ? vec3(0, 0, 1) : vec3(1, 1, 1));
        gl_FragData[0] = vec4(c, 1.0);
        gl_FragData[1] = vec4(1.0);
        gl_FragData[2] = vec4(1.0);
    }
}
)";

// Records a compile error as a non-fatal failure and still returns the shader name, since the
// ASSERT macros cannot be used in a function that returns a value. The link check in SetUp then
// ends the test.
GLuint Compile(GLenum type, const char* pszSource)
{
    const GLuint s = glCreateShader(type);
    glShaderSource(s, 1, &pszSource, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[1024] = {};
        glGetShaderInfoLog(s, sizeof(log), nullptr, log);
        ADD_FAILURE() << log;
    }
    return s;
}

// Each GL test gets a fresh window, context and program, so state left in one context cannot reach
// the next test. The context is current on the test's own thread, the only one that may make GL
// calls here.
class XFrameCaptureBufferGL : public ::testing::Test {
protected:
    void SetUp() override
    {
        QOV_REQUIRE_GL();
        m_hWnd = Platform::Testing::CreateShownWindow(m_log, 30, 30, kWindowW, kWindowH);
        ASSERT_NE(m_hWnd, nullptr);
        m_target.RegisterWindow(m_hWnd);
        ASSERT_TRUE(m_target.MakeCurrent(m_hWnd, true));
        ASSERT_TRUE(XRenderTarget::HasOpenGL30()) << "the capture needs framebuffer objects";
        // Shaders can be created only now that a context is current and has shown that it offers
        // OpenGL 3.0.
        const GLuint vs = Compile(GL_VERTEX_SHADER, kVertexShader);
        const GLuint fs = Compile(GL_FRAGMENT_SHADER, kFragmentShader);
        m_nProgram = glCreateProgram();
        glAttachShader(m_nProgram, vs);
        glAttachShader(m_nProgram, fs);
        glLinkProgram(m_nProgram);
        // An attached shader is only marked for deletion here; it lives on until the program goes,
        // so TearDown has just the program to delete.
        glDeleteShader(vs);
        glDeleteShader(fs);
        GLint ok = 0;
        glGetProgramiv(m_nProgram, GL_LINK_STATUS, &ok);
        ASSERT_TRUE(ok);
        // glGetError reports one recorded error per call, hence the loop. Starting from a clear
        // state lets the check in TearDown blame the test body alone.
        while (glGetError() != GL_NO_ERROR) {
        }
    }
    void TearDown() override
    {
        // GoogleTest runs TearDown even when SetUp stopped early. A null window means no context
        // was made current, so the GL calls below must not be reached.
        if (m_hWnd == nullptr)
            return;
        // Checked before any clean-up call, so that an error raised by the test or by the buffer's
        // own GL calls fails the test.
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        if (m_nProgram != 0)
            glDeleteProgram(m_nProgram);
        // The reverse of SetUp: the program went while the context was current, now the context is
        // let go and destroyed, and last the window it belongs to.
        m_target.MakeCurrent(m_hWnd, false);
        m_target.DestroyWindowContext(m_hWnd);
        Platform::DestroyWindow(m_hWnd);
    }

    /// Draws the frame into the open capture: a full quad over w x h pixels.
    void DrawFrame(int nMode, int w, int h, int nFrame = 0)
    {
        // The quad spans -1 to 1 in clip space, so the viewport alone decides which pixels it
        // covers: exactly w x h from the lower left corner.
        glViewport(0, 0, w, h);
        glClearColor(0, 0, 0, 0);
        glClearDepth(1.0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        // OpenGL writes depth only while the depth test is on. Without this the depth buffer would
        // keep the cleared 1.0 and the presented depth could not be checked.
        glEnable(GL_DEPTH_TEST);
        // glUniform acts on the program in use, so the program is bound before the three values
        // are set.
        glUseProgram(m_nProgram);
        glUniform1i(glGetUniformLocation(m_nProgram, "uMode"), nMode);
        glUniform1i(glGetUniformLocation(m_nProgram, "uFrame"), nFrame);
        glUniform2i(glGetUniformLocation(m_nProgram, "uSize"), w, h);
        glBegin(GL_QUADS);
        // The vertex shader passes z through, and the default depth range maps -0.5 to (-0.5 + 1)
        // / 2 = 0.25, the value the presentation tests look for.
        glVertex3d(-1, -1, -0.5);
        glVertex3d(1, -1, -0.5);
        glVertex3d(1, 1, -0.5);
        glVertex3d(-1, 1, -0.5);
        glEnd();
        // Program and depth test are switched off again so that whatever draws next, such as a
        // present, does not inherit them.
        glUseProgram(0);
        glDisable(GL_DEPTH_TEST);
    }

    /// One whole frame: capture, draw over the allocated area, read back, close.
    uint8_t* CaptureFrame(XFrameCaptureBuffer& buffer, int nMode, int a, int b, int nFrame = 0)
    {
        // a and b become the frame's tag. A null result means that the capture did not open or
        // that nothing was read; otherwise the pointer leads into the buffer's own copy and must
        // not be freed.
        if (!buffer.BeginCapture(a, b))
            return nullptr;
        int w = 0, h = 0;
        // The allocated size, not the requested one: 100 x 50 in blocks of 16 is drawn as 112 x
        // 64, which gives the padding known contents too.
        buffer.GetAllocatedSize(w, h);
        DrawFrame(nMode, w, h, nFrame);
        // Must come before EndCapture: with no capture open, ReadBack returns null unless a forced
        // read is set.
        uint8_t* p = buffer.ReadBack();
        buffer.EndCapture();
        return p;
    }

    // Handed to CreateShownWindow and kept in the fixture, so it outlives the window that TearDown
    // destroys.
    Platform::Testing::XMessageLog m_log;
    HWND m_hWnd = nullptr;
    XTestTarget m_target;
    GLuint m_nProgram = 0;
};

// --- Without GL --------------------------------------------------------------------

TEST(XFrameCaptureBuffer, BlockSizesRoundUpToPowersOfTwo)
{
    // Values below 1 become 1, powers of two stay, and the rest go up to the next one, such as 5
    // to 8 and 17 to 32.
    const struct {
        int nBlock, nExpected;
    } cases[] = {{-3, 1}, {0, 1}, {1, 1}, {2, 2}, {3, 4}, {5, 8}, {16, 16}, {17, 32}};
    for (const auto& c : cases) {
        XFrameCaptureBuffer buffer(false, c.nBlock);
        EXPECT_EQ(buffer.GetBlockSize(), c.nExpected) << c.nBlock;
    }
}

TEST(XFrameCaptureBuffer, ConstructedEmpty)
{
    XFrameCaptureBuffer buffer(true, 16, 7, true);
    // Starting at -1 shows that the zeros expected below were really written by the getter.
    int w = -1, h = -1, rect[6] = {};
    buffer.GetRequestedSize(w, h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(buffer.GetCaptureMode(), 0);
    // The tag (-1, -1) stands for no capture: it is the value before the first frame, the open tag
    // once a capture is closed, and the tag of a frame read outside a capture.
    EXPECT_EQ(buffer.GetFrameTag(true), XVertex2<int>(-1, -1));
    EXPECT_EQ(buffer.GetOpenTag(), XVertex2<int>(-1, -1));
    buffer.GetPresentedRect(rect);
    // The order is x, y, width and height of the picture, then width and height of the window.
    const int expected[6] = {0, 0, 1, 1, 1, 1};
    EXPECT_EQ(std::memcmp(rect, expected, sizeof(rect)), 0);
    EXPECT_EQ(buffer.GetOwnerValue(), 7);
    EXPECT_TRUE(buffer.GetOwnerFlag());
    EXPECT_EQ(buffer.GetColor(nullptr, 0, nullptr, true), nullptr);
    // With no frame to read, the getters must leave their outputs alone, so each output starts at
    // a value that would show a write.
    float f[3] = {9, 9, 9};
    EXPECT_FALSE(buffer.GetPosition(0, 0, f));
    EXPECT_EQ(f[0], 9);
    double a = 5, b = 6;
    buffer.GetValuePair(a, b, nullptr, true);
    EXPECT_EQ(a, 5);
    EXPECT_EQ(b, 6);
    EXPECT_EQ(buffer.GetAttachedObject(nullptr, true), nullptr);
}

TEST(XFrameCaptureBuffer, ResizesByWholeBlocks)
{
    XFrameCaptureBuffer buffer(false, 16);
    // The steps share one buffer and build on each other. 100 x 50 takes 7 x 4 blocks of 16, hence
    // 112 x 64; 110 x 60 takes the same number, 1 x 1 takes one block, and an empty size allocates
    // nothing. With no preparation in between, the need stays set throughout.
    const struct {
        int w, h;
        int nAllocW, nAllocH;
        bool bNeedsPreparing;
    } steps[] = {
        {100, 50, 112, 64, true},
        // Still pending: a second resize before any preparation must not
        // lose the first one's need.
        {110, 60, 112, 64, true},
        {1, 1, 16, 16, true},
        {0, 0, 0, 0, true},
    };
    for (const auto& s : steps) {
        buffer.SetSize(s.w, s.h);
        int aw = 0, ah = 0;
        buffer.GetAllocatedSize(aw, ah);
        EXPECT_EQ(aw, s.nAllocW) << s.w;
        EXPECT_EQ(ah, s.nAllocH) << s.h;
        EXPECT_EQ(buffer.NeedsPreparing(), s.bNeedsPreparing) << s.w;
        EXPECT_TRUE(buffer.IsResized());
        EXPECT_FALSE(buffer.IsDataValid());
    }
}

TEST(XFrameCaptureBuffer, CentreOfThePresentedAreaMapsToTheCentre)
{
    XFrameCaptureBuffer buffer(false, 4);
    int bx = -1, by = -1;
    buffer.WindowToBuffer(33, 44, bx, by);
    EXPECT_EQ(bx, 33) << "no size: unchanged";
    EXPECT_EQ(by, 44);
    buffer.SetSize(200, 100);
    // The expected point is the offset into the rectangle scaled by buffer size over rectangle
    // size. In the fourth case x is 75 * 200 / 100 = 150 and y is (50 - 25) * 100 / 50 = 50. In
    // the last, 199.5 and 99.5 are cut to 199 and 99.
    const struct {
        int rect[6];
        int wx, wy, bx, by;
    } cases[] = {
        {{0, 0, 200, 100, 200, 100}, 100, 50, 100, 50},
        {{0, 25, 100, 50, 100, 100}, 50, 50, 100, 50},
        {{0, 25, 100, 50, 100, 100}, 0, 25, 0, 0},
        {{0, 25, 100, 50, 100, 100}, 75, 50, 150, 50},
        {{0, 0, 400, 200, 400, 200}, 399, 199, 199, 99},
    };
    XTestTarget target;  // never made current: Present does no GL without a framebuffer
    for (const auto& c : cases) {
        // Present records the rectangle that WindowToBuffer maps against, so it has to come first
        // in each round.
        buffer.Present(c.rect[0], c.rect[1], c.rect[2], c.rect[3], c.rect[4], c.rect[5]);
        buffer.WindowToBuffer(c.wx, c.wy, bx, by);
        EXPECT_EQ(bx, c.bx) << c.wx;
        EXPECT_EQ(by, c.by) << c.wy;
    }
}

TEST(XFrameCaptureBuffer, OtherModesLeaveOpenGLAlone)
{
    // No context is current here: any GL call would fail the test's
    // sanitizer run or crash.
    XFrameCaptureBuffer buffer(false, 4);
    // In capture mode 1 a capture still opens and stores its tag but creates no framebuffer, so
    // there is nothing to read back or close.
    buffer.SetCaptureMode(1);
    buffer.SetSize(10, 10);
    EXPECT_TRUE(buffer.BeginCapture(3, 4));
    EXPECT_EQ(buffer.GetOpenTag(), XVertex2<int>(3, 4));
    EXPECT_EQ(buffer.GetFramebuffer(), 0u);
    EXPECT_EQ(buffer.ReadBack(), nullptr);
    EXPECT_FALSE(buffer.EndCapture()) << "no framebuffer to close";
    buffer.ReleaseFramebuffer();
}

TEST(XFrameCaptureBuffer, RenderTargetOutsideOpenGLModeDoesNothing)
{
    XTestTarget target;
    XFrameCaptureBuffer buffer(false, 4);
    buffer.SetCaptureMode(1);
    EXPECT_FALSE(target.BeginCapture(nullptr, 1, 2));
    EXPECT_TRUE(target.BeginCapture(&buffer, 1, 2));
    target.SetGraphicMode(1);
    // With no framebuffer this leaves the tag at (1, 2). The tag then serves as a marker: a
    // BeginCapture that got through in graphic mode 1 would turn it into (5, 6).
    buffer.EndCapture();
    EXPECT_FALSE(target.BeginCapture(&buffer, 5, 6));
    EXPECT_EQ(buffer.GetOpenTag(), XVertex2<int>(1, 2)) << "untouched in mode 1";
    target.PresentCaptureBuffer(nullptr, &buffer, true, true);
    EXPECT_EQ(buffer.GetOpenTag(), XVertex2<int>(1, 2));
}

// --- With GL -----------------------------------------------------------------------

TEST_F(XFrameCaptureBufferGL, PreparesAndKeepsTheAllocationWithinABlock)
{
    XFrameCaptureBuffer buffer(false, 16);
    buffer.SetSize(100, 50);
    ASSERT_TRUE(buffer.PrepareFramebuffer());
    EXPECT_NE(buffer.GetFramebuffer(), 0u);
    EXPECT_FALSE(buffer.NeedsPreparing());
    // Per allocated pixel there are 3 colour bytes, 1 mask byte and 3 floats of 4 bytes: 7168
    // pixels give 21504, 7168 and 86016 bytes.
    EXPECT_EQ(buffer.GetColorBytes(), 112u * 64u * 3u);
    EXPECT_EQ(buffer.GetMaskBytes(), 112u * 64u);
    EXPECT_EQ(buffer.GetPositionBytes(), 112u * 64u * 12u);
    ASSERT_NE(CaptureFrame(buffer, 0, 1, 2), nullptr);
    EXPECT_TRUE(buffer.IsDataValid());

    // 110 x 60 still rounds to 112 x 64, so no new framebuffer is needed. Validity goes by the
    // requested size, which did change, so the old frame is withheld until another one is
    // captured.
    buffer.SetSize(110, 60);
    int aw = 0, ah = 0;
    buffer.GetAllocatedSize(aw, ah);
    EXPECT_EQ(aw, 112);
    EXPECT_EQ(ah, 64);
    EXPECT_FALSE(buffer.NeedsPreparing()) << "the framebuffer is kept";
    EXPECT_FALSE(buffer.IsDataValid()) << "but the frame is not the one the view wants";
    EXPECT_EQ(buffer.GetColor(nullptr, 0, nullptr, true), nullptr);
    buffer.ReleaseFramebuffer();
    EXPECT_EQ(buffer.GetFramebuffer(), 0u);
}

TEST_F(XFrameCaptureBufferGL, KnownFrameArrivesExactly)
{
    XFrameCaptureBuffer buffer(false, 16);
    buffer.SetSize(100, 50);
    XVertex2<int> tag;
    uint8_t* pFront = CaptureFrame(buffer, 0, 5, 6);
    ASSERT_NE(pFront, nullptr);
    EXPECT_EQ(buffer.GetOpenTag(), XVertex2<int>(-1, -1)) << "closed";
    EXPECT_EQ(buffer.GetFrameTag(true), XVertex2<int>(5, 6));

    const int aw = 112, ah = 64;
    std::vector<uint8_t> color(aw * ah * 3), mask(aw * ah);
    std::vector<float> pos(aw * ah * 3);
    // With a destination the getter copies the frame and returns that same pointer. The tag comes
    // from the same call, so it belongs to the pixels copied.
    ASSERT_EQ(buffer.GetColor(color.data(), color.size(), &tag, true), color.data());
    EXPECT_EQ(tag, XVertex2<int>(5, 6));
    ASSERT_EQ(buffer.GetMask(mask.data(), mask.size(), nullptr, true), mask.data());
    ASSERT_EQ(buffer.GetPositions(pos.data(), pos.size() * sizeof(float), nullptr, true), pos.data());
    EXPECT_EQ(buffer.GetColor(nullptr, 0, nullptr, true), pFront) << "no destination: the front copy";
    // Mismatches are counted instead of reported singly, as 7168 pixels with 7 values each make
    // 50176 comparisons. The loop includes the padding outside the 100 x 50 picture.
    int nBad = 0;
    for (int y = 0; y < ah; ++y)
        for (int x = 0; x < aw; ++x) {
            const size_t i = static_cast<size_t>(y) * aw + x;
            for (int c = 0; c < 3; ++c) {
                nBad += color[i * 3 + c] != ColorAt(x, y, c);
                nBad += pos[i * 3 + c] != PositionAt(x, y, c);
            }
            nBad += mask[i] != MaskAt(x, y);
        }
    EXPECT_EQ(nBad, 0);

    // Buffer pixel (x, y) counts from the top of the 100 x 50 picture.
    const struct {
        // The limits are those of the requested picture: x = 100 lies inside the 112 allocated
        // columns and is refused all the same.
        int x, y;
        bool bOk;
    } lookups[] = {{0, 0, true}, {99, 0, true}, {0, 49, true}, {42, 17, true}, {99, 49, true},
                   {100, 0, false}, {0, 50, false}, {-1, 0, false}, {0, -1, false}};
    for (const auto& l : lookups) {
        float f[3] = {-1, -1, -1};
        ASSERT_EQ(buffer.GetPosition(l.x, l.y, f), l.bOk) << l.x << ", " << l.y;
        if (!l.bOk)
            continue;
        // The picture sits in the lower left of the allocation, so its top row 0 is framebuffer
        // row 49, and row 17 is row 32.
        const int gy = 50 - 1 - l.y;
        EXPECT_EQ(f[0], PositionAt(l.x, gy, 0)) << l.x << ", " << l.y;
        EXPECT_EQ(f[1], PositionAt(l.x, gy, 1));
        EXPECT_EQ(f[2], PositionAt(l.x, gy, 2));
        XVertex3<double> d;
        buffer.GetPositionD(l.x, l.y, d);
        EXPECT_EQ(d, XVertex3<double>(f[0], f[1], f[2]));
    }
    XVertex3<double> untouched(1, 2, 3);
    buffer.GetPositionD(0, 50, untouched);
    EXPECT_EQ(untouched, XVertex3<double>(1, 2, 3));

    // A destination too small gets nothing.
    std::vector<uint8_t> small(color.size() - 1, 0xAB);
    // The size is given in bytes and checked before anything is written: 21503 against the 21504
    // needed yields null, and the first byte keeps its fill value.
    EXPECT_EQ(buffer.GetColor(small.data(), small.size(), nullptr, true), nullptr);
    EXPECT_EQ(small[0], 0xAB);
    EXPECT_EQ(buffer.GetMask(mask.data(), mask.size() - 1, nullptr, true), nullptr);
    EXPECT_EQ(buffer.GetPositions(pos.data(), pos.size() * sizeof(float) - 1, nullptr, true), nullptr);
    buffer.ReleaseFramebuffer();
}

TEST_F(XFrameCaptureBufferGL, ReadBackWithoutCaptureKeepsTheFront)
{
    XFrameCaptureBuffer buffer(false, 4);
    buffer.SetSize(8, 8);
    uint8_t* pFront = CaptureFrame(buffer, 0, 1, 1);
    ASSERT_NE(pFront, nullptr);
    EXPECT_EQ(buffer.ReadBack(), nullptr) << "no capture open";
    EXPECT_EQ(buffer.GetColor(nullptr, 0, nullptr, true), pFront);
    EXPECT_EQ(buffer.GetFrameTag(true), XVertex2<int>(1, 1));
    // A forced read works without an open capture. It fills the slot that was not in front and
    // brings it forward, so the front tag changes as well.
    buffer.SetForceRead(true);
    uint8_t* pNext = buffer.ReadBack();
    EXPECT_NE(pNext, nullptr) << "force read";
    EXPECT_NE(pNext, pFront) << "the other slot";
    EXPECT_EQ(buffer.GetFrameTag(true), XVertex2<int>(-1, -1)) << "read outside a capture";
    buffer.ReleaseFramebuffer();
}

TEST_F(XFrameCaptureBufferGL, ResizeDuringACaptureNeverOverrunsTheCopies)
{
    // Another thread may resize between the preparation and the read-back:
    // the frame is read at the size the copies have and not handed out.
    XFrameCaptureBuffer buffer(false, 4);
    buffer.SetSize(8, 8);
    ASSERT_TRUE(buffer.BeginCapture(1, 1));
    DrawFrame(0, 8, 8);
    // The copies hold 8 x 8 x 3 = 192 colour bytes at this point; a read at the new size would
    // write 12288 bytes into them.
    buffer.SetSize(64, 64);
    EXPECT_NE(buffer.ReadBack(), nullptr);
    buffer.EndCapture();
    EXPECT_FALSE(buffer.IsDataValid());
    EXPECT_EQ(buffer.GetColor(nullptr, 0, nullptr, true), nullptr);
    EXPECT_EQ(buffer.GetColorBytes(), 8u * 8u * 3u) << "the copies keep their size until prepared";
    // The BeginCapture inside prepares the pending size, so this frame is read into enlarged
    // copies and counts as valid.
    ASSERT_NE(CaptureFrame(buffer, 0, 2, 2), nullptr);
    EXPECT_TRUE(buffer.IsDataValid());
    EXPECT_EQ(buffer.GetColorBytes(), 64u * 64u * 3u);
    buffer.ReleaseFramebuffer();
}

TEST_F(XFrameCaptureBufferGL, FlipOnCopyTurnsTheRows)
{
    // The first argument makes the getters reverse the rows while copying to a destination. Both
    // sizes are multiples of the block, so there is no padding to account for.
    XFrameCaptureBuffer flipped(true, 4), plain(false, 4);
    for (XFrameCaptureBuffer* p : {&flipped, &plain}) {
        p->SetSize(12, 8);
        ASSERT_NE(CaptureFrame(*p, 0, 0, 0), nullptr);
    }
    const size_t nRow = 12 * 3;
    std::vector<uint8_t> a(12 * 8 * 3), b(a.size());
    ASSERT_NE(flipped.GetColor(a.data(), a.size(), nullptr, true), nullptr);
    ASSERT_NE(plain.GetColor(b.data(), b.size(), nullptr, true), nullptr);
    // Asked without a destination, the getter returns the stored copy itself, whose first row is
    // the bottom of the framebuffer.
    const uint8_t* pFront = plain.GetColor(nullptr, 0, nullptr, true);
    EXPECT_EQ(std::memcmp(a.data() + 7 * nRow, pFront, nRow), 0) << "last destination row = first copy row";
    for (int r = 0; r < 8; ++r)
        EXPECT_EQ(std::memcmp(a.data() + r * nRow, b.data() + (7 - r) * nRow, nRow), 0) << r;
    std::vector<uint8_t> m(12 * 8);
    ASSERT_NE(flipped.GetMask(m.data(), m.size(), nullptr, true), nullptr);
    // Row 7 of the flipped mask is framebuffer row 0, so pixel 5 holds 7 * 5 = 35.
    EXPECT_EQ(m[7 * 12 + 5], MaskAt(5, 0));
    std::vector<float> f(12 * 8 * 3);
    ASSERT_NE(flipped.GetPositions(f.data(), f.size() * sizeof(float), nullptr, true), nullptr);
    EXPECT_EQ(f[(0 * 12 + 3) * 3 + 1], 7.0f) << "first destination row = top framebuffer row";
    flipped.ReleaseFramebuffer();
    plain.ReleaseFramebuffer();
}

TEST_F(XFrameCaptureBufferGL, SmallBlocksWithOddWidthsStayInsideTheCopies)
{
    // Rows of 3 x odd bytes: packed tight, or the read would overrun.
    const struct {
        // With OpenGL's default pack alignment of 4, a row of 37 pixels takes 112 bytes instead of
        // 111, and 19 rows would run 18 bytes past the 2109 of the copy. Block size 3 acts as 4
        // and makes 40 x 20, where rows need no padding.
        int nBlock, w, h;
    } cases[] = {{1, 37, 19}, {2, 37, 19}, {3, 37, 19}, {1, 1, 1}, {1, 5, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.nBlock) + ": " + std::to_string(c.w) + " x " + std::to_string(c.h));
        XFrameCaptureBuffer buffer(false, c.nBlock);
        buffer.SetSize(c.w, c.h);
        ASSERT_NE(CaptureFrame(buffer, 0, 1, 1), nullptr);
        int aw = 0, ah = 0;
        buffer.GetAllocatedSize(aw, ah);
        std::vector<uint8_t> color(buffer.GetColorBytes());
        ASSERT_EQ(color.size(), static_cast<size_t>(aw) * ah * 3);
        ASSERT_NE(buffer.GetColor(color.data(), color.size(), nullptr, true), nullptr);
        // The last pixel's blue byte is the last byte of the copy, so skewed rows or a short read
        // would show up here.
        const int x = aw - 1, y = ah - 1;
        EXPECT_EQ(color[(static_cast<size_t>(y) * aw + x) * 3 + 2], ColorAt(x, y, 2));
        float f[3];
        ASSERT_TRUE(buffer.GetPosition(c.w - 1, 0, f));
        EXPECT_EQ(f[0], PositionAt(c.w - 1, c.h - 1, 0));
        // The pack alignment belongs to the context, not to the buffer, so a value left at 1 would
        // alter later reads by other code.
        GLint nAlign = 0;
        glGetIntegerv(GL_PACK_ALIGNMENT, &nAlign);
        EXPECT_EQ(nAlign, 4) << "pack alignment restored";
        buffer.ReleaseFramebuffer();
    }
}

TEST_F(XFrameCaptureBufferGL, RenderToTextureTargetAndAttachedObjects)
{
    // Counts the callbacks: one captured frame must bring exactly one bind and one unbind.
    struct tagTarget : XRenderToTextureTarget {
        int nBind = 0, nUnbind = 0;
        void OnBind() override { ++nBind; }
        void OnUnbind() override { ++nUnbind; }
    } rtt;
    XFrameCaptureBuffer buffer(false, 4);
    buffer.SetRenderToTextureTarget(&rtt);
    buffer.SetSize(8, 8);
    ASSERT_NE(CaptureFrame(buffer, 0, 1, 1), nullptr);
    EXPECT_EQ(rtt.nBind, 1);
    EXPECT_EQ(rtt.nUnbind, 1);
    GLint nBound = -1;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &nBound);
    EXPECT_EQ(nBound, 0) << "the window's framebuffer again";
    // Before the first frame the getter left such values alone; now that a frame has been read
    // they are overwritten with the slot's zeros.
    double a = 7, b = 8;
    buffer.GetValuePair(a, b, nullptr, true);
    EXPECT_EQ(a, 0.0) << "zeroed slots swapped in";
    EXPECT_EQ(b, 0.0);
    EXPECT_EQ(buffer.GetAttachedObject(nullptr, true), nullptr);
    buffer.ReleaseFramebuffer();
    // Releasing the framebuffer and freeing the copies are separate steps; once the copies are
    // freed the front pointer is null as well.
    buffer.FreeBuffers();
    EXPECT_EQ(buffer.GetColor(nullptr, 0, nullptr, true), nullptr);
}

TEST_F(XFrameCaptureBufferGL, PresentDrawsThePictureAndItsDepthIntoTheWindow)
{
    XFrameCaptureBuffer buffer(false, 16);
    buffer.SetSize(100, 50);
    ASSERT_TRUE(m_target.BeginCapture(&buffer, 3, 4));
    // Drawn at the requested size, so that the four colours meet at the picture's centre. At the
    // allocated 112 x 64 the presented edges would be displaced.
    DrawFrame(1, 100, 50);
    // The window: black, far depth; then the capture fitted into it.
    m_target.PresentCaptureBuffer(nullptr, &buffer, false, false);  // closes only
    EXPECT_EQ(buffer.GetOpenTag(), XVertex2<int>(-1, -1));
    ASSERT_TRUE(m_target.BeginCapture(&buffer, 3, 4));
    DrawFrame(1, 100, 50);
    ASSERT_NE(buffer.ReadBack(), nullptr);
    // The capture is still open, so the window's back buffer is bound by hand; otherwise the
    // clears below could wipe the captured frame.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDrawBuffer(GL_BACK);
    m_target.SetViewport(0, 0, kWindowW, kWindowH, kWindowW, kWindowH);
    glClearColor(0, 0, 0, 1);
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    const XViewport vp(0, 0, kWindowW, kWindowH, kWindowW, kWindowH);
    // The scale is the smaller of 160 / 100 = 1.6 and 120 / 50 = 2.4. That makes the picture 160 x
    // 80 and leaves (120 - 80) / 2 = 20 rows above and below.
    m_target.PresentCaptureBuffer(&vp, &buffer, false, true);
    int rect[6];
    buffer.GetPresentedRect(rect);
    // 100 x 50 into 160 x 120: the width fills, margins of 20 rows.
    const int expected[6] = {0, 20, 160, 80, 160, 120};
    EXPECT_EQ(std::memcmp(rect, expected, sizeof(rect)), 0);

    std::vector<uint8_t> rgb(kWindowW * kWindowH * 3);
    std::vector<float> depth(kWindowW * kWindowH);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // Nothing has been swapped, so the result is still in the back buffer; after a swap its
    // contents would be undefined.
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, kWindowW, kWindowH, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    glReadPixels(0, 0, kWindowW, kWindowH, GL_DEPTH_COMPONENT, GL_FLOAT, depth.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // Expected picture, window rows top-down: rows 20..99 hold it (top half
    // red | green, bottom half blue | white), the rest black. A pixel next to
    // an edge may go either way.
    int nBad = 0, nBadDepth = 0;
    for (int wy = 0; wy < kWindowH; ++wy)
        for (int wx = 0; wx < kWindowW; ++wx) {
            const bool bIn = wy >= 20 && wy < 100;
            // Rows 20 and 100 bound the picture, and row 60 and column 80 are where the colours
            // meet. Filtering may blend there, so one pixel on either side is left out.
            const bool bEdge = std::abs(wy - 20) <= 1 || std::abs(wy - 100) <= 1 || std::abs(wy - 60) <= 1 ||
                               std::abs(wx - 80) <= 1 || wx == 0 || wx == kWindowW - 1;
            if (bEdge)
                continue;
            int r = 0, g = 0, b = 0;
            if (bIn) {
                const bool bTop = wy < 60, bLeft = wx < 80;
                // White counts in all three channels: red covers top left and bottom right, green
                // the right half, blue the bottom half.
                r = (bTop && bLeft) || (!bTop && !bLeft) ? 255 : 0;
                g = !bLeft ? 255 : 0;
                b = !bTop ? 255 : 0;
            }
            // glReadPixels delivers the bottom row first, so window row 0 is found at index 119.
            const size_t i = static_cast<size_t>(kWindowH - 1 - wy) * kWindowW + wx;
            nBad += std::abs(rgb[i * 3] - r) > 1 || std::abs(rgb[i * 3 + 1] - g) > 1 || std::abs(rgb[i * 3 + 2] - b) > 1;
            nBadDepth += std::abs(depth[i] - (bIn ? 0.25f : 1.0f)) > 1e-5f;
        }
    EXPECT_EQ(nBad, 0);
    EXPECT_EQ(nBadDepth, 0);
    buffer.ReleaseFramebuffer();
}

// The depth was blitted to the rectangle's numbers in the window's bottom-up
// frame while the picture lies in the viewport's top-down overlay: with a
// viewport away from the window's top the depth landed beside the picture.
TEST_F(XFrameCaptureBufferGL, PresentedDepthLiesUnderThePictureInAnOffsetViewport)
{
    struct Case {
        const char* label;
        int vx, vy, vw, vh;
    };
    // The viewport's y counts from the window's top. In the second case the picture fits at scale
    // 1.2 as 120 x 60 in window rows 25 to 84, which are rows 35 to 94 from the bottom; mixing up
    // the two counts would separate depth and colour.
    const Case cases[] = {{"viewport 10 rows down", 0, 10, kWindowW, 100},
                          {"viewport 30 right, 5 down", 30, 5, 120, 100},
                          {"the whole window", 0, 0, kWindowW, kWindowH}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        XFrameCaptureBuffer buffer(false, 16);
        buffer.SetSize(100, 50);
        glDisable(GL_SCISSOR_TEST);  // the last case's viewport must not cut the frame
        ASSERT_TRUE(m_target.BeginCapture(&buffer, 3, 4));
        DrawFrame(1, 100, 50);
        ASSERT_NE(buffer.ReadBack(), nullptr);
        // Closing first means that the later present works from a finished frame, not from an open
        // capture.
        m_target.PresentCaptureBuffer(nullptr, &buffer, false, false);  // closes the capture
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDrawBuffer(GL_BACK);
        m_target.SetViewport(0, 0, kWindowW, kWindowH, kWindowW, kWindowH);
        glClearColor(0, 0, 0, 1);
        glClearDepth(1.0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        const XViewport vp(c.vx, c.vy, c.vw, c.vh, kWindowW, kWindowH);
        m_target.SetViewport(vp);
        m_target.PresentCaptureBuffer(&vp, &buffer, false, true);

        std::vector<uint8_t> rgb(kWindowW * kWindowH * 3);
        std::vector<float> depth(kWindowW * kWindowH);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, kWindowW, kWindowH, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
        glReadPixels(0, 0, kWindowW, kWindowH, GL_DEPTH_COMPONENT, GL_FLOAT, depth.data());
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        // Every pixel the picture covers (none of its colours is black)
        // has its depth, every other the window's; edges may go either way.
        int nPicture = 0, nBad = 0;
        // Here wy is a row as glReadPixels returns it, counted from the bottom, in both arrays, so
        // no flip is needed. The outermost pixels are skipped to keep the four neighbours in
        // range.
        for (int wy = 1; wy + 1 < kWindowH; ++wy)
            for (int wx = 1; wx + 1 < kWindowW; ++wx) {
                auto covered = [&](int x, int y) {
                    const size_t i = (static_cast<size_t>(y) * kWindowW + x) * 3;
                    return rgb[i] + rgb[i + 1] + rgb[i + 2] > 0;
                };
                const bool in = covered(wx, wy);
                // A pixel is judged only if its four neighbours agree with it, which drops the
                // picture's border without having to know where it lies.
                if (in != covered(wx - 1, wy) || in != covered(wx + 1, wy) || in != covered(wx, wy - 1) ||
                    in != covered(wx, wy + 1))
                    continue;
                nPicture += in;
                nBad += std::abs(depth[static_cast<size_t>(wy) * kWindowW + wx] - (in ? 0.25f : 1.0f)) > 1e-5f;
            }
        // Without a picture the whole window would be black at depth 1.0 and nBad would be 0, so
        // this count keeps the next check from passing on nothing.
        EXPECT_GT(nPicture, 1000);
        EXPECT_EQ(nBad, 0);
        buffer.ReleaseFramebuffer();
    }
}

TEST_F(XFrameCaptureBufferGL, WideBufferOnASquareViewportGetsVerticalMargins)
{
    XFrameCaptureBuffer buffer(false, 4);
    buffer.SetSize(200, 100);
    ASSERT_NE(CaptureFrame(buffer, 0, 1, 1), nullptr);
    const XViewport vp(0, 0, 100, 100, kWindowW, kWindowH);
    m_target.PresentCaptureBuffer(&vp, &buffer, false, true);
    int rect[6];
    buffer.GetPresentedRect(rect);
    // The scale is min(100 / 200, 100 / 100) = 0.5, so the picture is 100 x 50 with (100 - 50) / 2
    // = 25 rows on either side.
    const int expected[6] = {0, 25, 100, 50, kWindowW, kWindowH};
    EXPECT_EQ(std::memcmp(rect, expected, sizeof(rect)), 0);
    // With no viewport the rectangle becomes the requested size, for picture and window alike.
    m_target.PresentCaptureBuffer(nullptr, &buffer, false, true);
    buffer.GetPresentedRect(rect);
    const int whole[6] = {0, 0, 200, 100, 200, 100};
    EXPECT_EQ(std::memcmp(rect, whole, sizeof(rect)), 0);
    buffer.ReleaseFramebuffer();
}

TEST_F(XFrameCaptureBufferGL, ReadersOnOtherThreadsSeeWholeFrames)
{
    XFrameCaptureBuffer buffer(false, 16);
    buffer.SetSize(64, 32);
    std::atomic<bool> bStop{false};
    // nSeen shows that the readers really received frames; without it, zero torn frames would
    // prove nothing.
    std::atomic<int> nSeen{0}, nTorn{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 2; ++t)
        readers.emplace_back([&] {
            std::vector<uint8_t> color(64 * 32 * 3);
            while (!bStop) {
                XVertex2<int> tag;
                // Pixels and tag have to come from one call: a tag fetched separately could
                // already belong to the next frame.
                if (buffer.GetColor(color.data(), color.size(), &tag, true) != nullptr) {
                    // Pixel (0, 0) carries the frame number the tag names.
                    nTorn += color[0] != static_cast<uint8_t>(tag.x);
                    ++nSeen;
                }
                float f[3];
                (void)buffer.GetPosition(10, 10, f);  // only racing the writer matters here
                (void)buffer.GetFrameTag(true);
                int w = 0, h = 0;
                buffer.GetRequestedSize(w, h);
            }
        });
    // The number n goes into the tag and, through uFrame, into the red byte of pixel (0, 0). It
    // stays below 256, so each frame has its own value. All GL calls remain on this thread.
    for (int n = 1; n <= 60; ++n)
        ASSERT_NE(CaptureFrame(buffer, 0, n, 0, n), nullptr);
    // Let the readers see the last frame at least once.
    ASSERT_TRUE(Testing::WaitUntil([&] { return nSeen.load() > 0; }));
    // The readers hold references to the buffer and the counters, so they must be joined before
    // the totals are read and the buffer is released.
    bStop = true;
    for (std::thread& t : readers)
        t.join();
    EXPECT_EQ(nTorn.load(), 0);
    buffer.ReleaseFramebuffer();
}

}  // namespace
}  // namespace Veltrane::QOV::GR
