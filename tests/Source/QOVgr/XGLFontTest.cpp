// Outline fonts: metrics against fontTools (python3), the filled glyphs
// against FreeType's own rendering at 256 pixels an em, and the font map's
// cases.

#include "Source/QOVgr/XGLFont.h"
#include "platform/gdi/PlatformGdiText.h"
#include "tests/Source/QOVgr/GLContextSupport.h"

#include <GL/glew.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace Veltrane::QOV::GR {
namespace {

// The name is cleared first and at most LF_FACESIZE - 1 characters are copied, so the last byte
// stays zero and a longer name is cut but still terminated.
XTextStyle StyleOf(const char* face, int height = 20)
{
    XTextStyle s;
    std::memset(s.m_lfFont.lfFaceName, 0, sizeof s.m_lfFont.lfFaceName);
    std::strncpy(s.m_lfFont.lfFaceName, face, Platform::LF_FACESIZE - 1);
    s.m_lfFont.lfHeight = height;
    return s;
}

// Asks the platform's text layer which font file a style resolves to, so that the outside
// references read the file chosen for that style instead of a guessed path.
std::string FaceFile(const XTextStyle& style)
{
    Platform::HDC dc = Platform::CreateCompatibleDC(nullptr);
    Platform::HFONT f = Platform::CreateFontIndirectA(&style.m_lfFont);
    Platform::HGDIOBJ old = Platform::SelectObject(dc, f);
    Platform::tagXFontMetrics m;
    Platform::GetFontMetricsOf(dc, &m);
    // The previous font goes back first, because GDI does not allow a font to be deleted while it
    // is selected into a device context.
    Platform::SelectObject(dc, old);
    Platform::DeleteObject(f);
    Platform::DeleteDC(dc);
    return m.strFile;
}

class GLFontTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QOV_REQUIRE_DISPLAY();
        ASSERT_TRUE(Platform::IsGLAvailable());
        m_pCtx = Testing::KeptGLContext();
        ASSERT_TRUE(m_pCtx->MakeCurrent());
        // Has to be set before glewInit, which reads it when deciding which entry points to load.
        glewExperimental = GL_TRUE;
        ASSERT_EQ(glewInit(), static_cast<GLenum>(GLEW_OK));
        // glewInit can leave an error behind in GL, so the queue is emptied before the tests
        // start.
        while (glGetError() != GL_NO_ERROR) {
        }
        m_hdc = Platform::CreateCompatibleDC(nullptr);
    }
    void TearDown() override
    {
        // Still null when SetUp stopped at an earlier check, since TearDown runs in that case too.
        if (m_hdc != nullptr)
            Platform::DeleteDC(m_hdc);
    }
    Testing::XTestGLContext* m_pCtx = nullptr;
    Platform::HDC m_hdc = nullptr;
};

TEST_F(GLFontTest, MapCases)
{
    XTextStyle none = StyleOf("Liberation Mono");
    // A weight the other tests do not use, so the style has no entry in the map. The getters only
    // look up and do not create: they report the all-ones base, a null pointer or false, and leave
    // w at -1.
    none.m_lfFont.lfWeight = 123;
    EXPECT_EQ(XgrGetGLFontListBase(none), 0xFFFFFFFFu);
    EXPECT_EQ(XgrGetGLFontMetrics(none), nullptr);
    double w = -1, h = -1;
    EXPECT_FALSE(XgrGetGLTextExtent("A", none, w, h));
    EXPECT_EQ(w, -1);

    XTextStyle s = StyleOf("Liberation Sans");
    s.m_lfFont.lfEscapement = 900;
    s.m_lfFont.lfOrientation = 900;
    // The map is shared by the whole process, so counts are compared relative to this one. The
    // increase by one below needs this face and weight not to have been filed earlier, which holds
    // when the tests run in the order they are written.
    const int before = XMapStringToGLFont::Get().GetCount();
    XgrCreateGLFont(m_hdc, s);
    // The caller's rotation must survive the call, although the glyphs themselves are made
    // upright.
    EXPECT_EQ(s.m_lfFont.lfEscapement, 900);
    EXPECT_EQ(s.m_lfFont.lfOrientation, 900);
    EXPECT_EQ(s.m_lfFont.lfCharSet, 1);
    EXPECT_EQ(XMapStringToGLFont::MakeKey(s), "Liberation Sans-400-0-0-0");
    const uint32_t base = XgrGetGLFontListBase(s);
    ASSERT_NE(base, 0xFFFFFFFFu);
    EXPECT_EQ(XMapStringToGLFont::Get().GetCount(), before + 1);
    // Height and orientation are not part of the key.
    XTextStyle other = StyleOf("Liberation Sans", 72);
    XgrCreateGLFont(m_hdc, other);
    EXPECT_EQ(XgrGetGLFontListBase(other), base);
    EXPECT_EQ(XMapStringToGLFont::Get().GetCount(), before + 1);
    // Unrotated: the "I" stands upright in its metrics.
    const GLYPHMETRICSFLOAT* m = XgrGetGLFontMetrics(s);
    ASSERT_NE(m, nullptr);
    // Had the 90 degree turn reached the outlines, width and height would be swapped and the
    // narrow letter would be wider than tall.
    EXPECT_GT(m['I'].gmfBlackBoxY, 3 * m['I'].gmfBlackBoxX);
    // Only codes 0 to 254 have glyphs, so the last entry keeps a zero advance.
    EXPECT_EQ(m[255].gmfCellIncX, 0.0f);

    // Empty text has no width, but still gets a height: that of the tallest glyph in the font.
    ASSERT_TRUE(XgrGetGLTextExtent("", s, w, h));
    EXPECT_EQ(w, 0.0);
    double tallest = 0;
    for (int c = 0; c <= 254; ++c)
        tallest = std::max(tallest, static_cast<double>(m[c].gmfBlackBoxY));
    EXPECT_EQ(h, tallest);
    ASSERT_TRUE(XgrGetGLTextExtent("\xff\xff\xff", s, w, h));
    // Code 255 has no metrics of its own, so each one is measured as wide as an 'A'.
    EXPECT_DOUBLE_EQ(w, 3.0 * m['A'].gmfCellIncX);
    ASSERT_TRUE(XgrGetGLTextExtent("AV", s, w, h));
    // Widths are plain sums of advances. A and V are a typical kerning pair, so kerning would make
    // this sum come out different.
    EXPECT_DOUBLE_EQ(w, static_cast<double>(m['A'].gmfCellIncX) + m['V'].gmfCellIncX);

    // Without a device context the lists cannot be made: nothing is filed
    // and the 256 reserved names are given back.
    EXPECT_FALSE(XgrUseFontOutlines(nullptr, 0, 1, base, nullptr));
    XTextStyle failing = StyleOf("Liberation Sans");
    // Another weight gives another key; otherwise the lookup would find the entry filed above and
    // hide the failure.
    failing.m_lfFont.lfWeight = 701;
    // Reserving and at once freeing a block shows where free names begin. Reserved names count as
    // lists even while empty, so a block kept by the failed call would turn up in the scan below.
    const GLuint probe = glGenLists(256);
    glDeleteLists(probe, 256);
    XgrCreateGLFont(nullptr, failing);
    EXPECT_EQ(XgrGetGLFontListBase(failing), 0xFFFFFFFFu);
    int reserved = 0;
    for (GLuint name = probe; name < probe + 4096; ++name)
        reserved += glIsList(name) ? 1 : 0;
    EXPECT_EQ(reserved, 0);
}

// Advances and bounds over units per em equal fontTools' to 1e-6.
TEST_F(GLFontTest, MetricsEqualFontTools)
{
    for (const char* face : {"Liberation Sans", "Liberation Serif"}) {
        XTextStyle s = StyleOf(face);
        XgrCreateGLFont(m_hdc, s);
        const GLYPHMETRICSFLOAT* m = XgrGetGLFontMetrics(s);
        ASSERT_NE(m, nullptr) << face;
        const std::string file = FaceFile(s);
        // If the face is not installed, font matching may pick another one. Stopping here keeps
        // the comparison from being about a different font.
        ASSERT_NE(file.find("Liberation"), std::string::npos) << file;
        const std::string cmd =
            "/usr/bin/python3 '" QOV_SOURCE_DIR "/tests/Source/QOVgr/outline_reference.py' '" + file + "'";
        FILE* pipe = popen(cmd.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        int code = 0, n = 0;
        double adv = 0, x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        // Each row holds a code, its advance and its bounds in units per em. Reading ends at the
        // first row that does not give all six values.
        while (std::fscanf(pipe, "%d %lf %lf %lf %lf %lf", &code, &adv, &x0, &y0, &x1, &y1) == 6) {
            ++n;
            const GLYPHMETRICSFLOAT& g = m[code];
            EXPECT_NEAR(g.gmfCellIncX, adv, 1e-6) << face << " code " << code;
            EXPECT_NEAR(g.gmfBlackBoxX, x1 - x0, 1e-6) << face << " code " << code;
            EXPECT_NEAR(g.gmfBlackBoxY, y1 - y0, 1e-6) << face << " code " << code;
            EXPECT_NEAR(g.gmfptGlyphOrigin.x, x0, 1e-6) << face << " code " << code;
            // The glyph origin is the upper left corner of the black box with y pointing up, so it
            // pairs with y1 and not y0.
            EXPECT_NEAR(g.gmfptGlyphOrigin.y, y1, 1e-6) << face << " code " << code;
            EXPECT_EQ(g.gmfCellIncY, 0.0f);
        }
        // A script that fails may print nothing, and the loop would then pass without comparing
        // anything. The exit status and the row count below rule that out.
        ASSERT_EQ(pclose(pipe), 0) << "python3-fonttools missing? " << cmd;
        EXPECT_EQ(n, 223) << face;
    }
}

// Each glyph filled at 256 pixels an em overlaps FreeType's rendering with
// an intersection over union of at least 0.97; holes stay open.
TEST_F(GLFontTest, FilledGlyphsMatchFreeType)
{
    ASSERT_TRUE(GLEW_VERSION_3_0) << "drawn into a framebuffer object";
    // The origin leaves 128 pixels, half an em, to the left and below for overhangs and
    // descenders, and 384 pixels, one and a half em, to the right and above.
    constexpr int kSize = 512, kOrigin = 128, kEm = 256;
    GLuint fbo = 0, rb = 0;
    glGenFramebuffers(1, &fbo);
    glGenRenderbuffers(1, &rb);
    glBindRenderbuffer(GL_RENDERBUFFER, rb);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, kSize, kSize);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, rb);
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    glViewport(0, 0, kSize, kSize);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // One unit is one pixel, so the glyph lists, whose outlines are in em units, only need scaling
    // by kEm.
    glOrtho(0, kSize, 0, kSize, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_BLEND);
    // Culling is off so that coverage does not depend on which way the triangles of a glyph are
    // wound.
    glDisable(GL_CULL_FACE);

    FT_Library lib = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&lib), 0);
    std::vector<unsigned char> px(static_cast<size_t>(kSize) * kSize * 4);
    for (const char* faceName : {"Liberation Sans", "Liberation Serif"}) {
        XTextStyle s = StyleOf(faceName);
        XgrCreateGLFont(m_hdc, s);
        const uint32_t base = XgrGetGLFontListBase(s);
        ASSERT_NE(base, 0xFFFFFFFFu);
        FT_Face face = nullptr;
        ASSERT_EQ(FT_New_Face(lib, FaceFile(s).c_str(), 0, &face), 0);
        ASSERT_EQ(FT_Set_Pixel_Sizes(face, 0, kEm), 0);
        double worst = 1.0;
        int worstCode = 0, compared = 0;
        for (int code = 33; code <= 254; ++code) {
            glClearColor(0, 0, 0, 1);
            glClear(GL_COLOR_BUFFER_BIT);
            glColor3f(1, 1, 1);
            glPushMatrix();
            // A sixteenth of a pixel off the grid on both sides: edges (eighths of
            // a pixel here) on pixel centres would leave it to the tie rules.
            glTranslated(kOrigin + 0.0625, kOrigin + 0.0625, 0);
            glScaled(kEm, kEm, 1);
            glCallList(base + static_cast<GLuint>(code));
            glPopMatrix();
            glFinish();
            glReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
            // The same code's glyph by FreeType (Windows-1252 through iconv's table).
            char in = static_cast<char>(code);
            std::u32string u;
            {
                // The code page stays in force after this block, so it is set back to CP949 by
                // hand once the character is decoded.
                Platform::SetAnsiCodePage("CP1252");
                u = Platform::DecodeAnsiText(&in, 1);
                Platform::SetAnsiCodePage("CP949");
            }
            // Index 0 is the font's missing-glyph shape, used when the code decodes to nothing.
            const FT_UInt index = u.empty() ? 0 : FT_Get_Char_Index(face, u[0]);
            // Hinting would pull the edges to the pixel grid, while the GL outlines are only
            // scaled.
            ASSERT_EQ(FT_Load_Glyph(face, index, FT_LOAD_NO_HINTING), 0);
            // Outline units are 1/64 pixel, so 4 is 0.0625 pixel, the same shift as in the
            // glTranslated call above. The two must be changed together.
            FT_Outline_Translate(&face->glyph->outline, 4, 4);
            ASSERT_EQ(FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL), 0);
            const FT_Bitmap& bm = face->glyph->bitmap;
            std::vector<unsigned char> ref(static_cast<size_t>(kSize) * kSize, 0);
            for (unsigned r = 0; r < bm.rows; ++r)
                for (unsigned c = 0; c < bm.width; ++c) {
                    const int x = kOrigin + face->glyph->bitmap_left + static_cast<int>(c);
                    // Bitmap rows run downwards from bitmap_top, while glReadPixels starts at the
                    // bottom row, so y is flipped. With bitmap_top 200, row 0 lands on y = 128 +
                    // 200 - 1 = 327.
                    const int y = kOrigin + face->glyph->bitmap_top - 1 - static_cast<int>(r);
                    if (x >= 0 && y >= 0 && x < kSize && y < kSize)
                        ref[static_cast<size_t>(y) * kSize + x] = bm.buffer[r * bm.pitch + c] >= 128;
                }
            long inter = 0, uni = 0;
            for (int i = 0; i < kSize * kSize; ++i) {
                // Both images are cut at half intensity, which makes FreeType's smoothed edges
                // comparable with the GL fill. White text on black lets the red byte stand for the
                // pixel.
                const bool a = px[static_cast<size_t>(i) * 4] > 127, b = ref[static_cast<size_t>(i)] != 0;
                inter += a && b;
                uni += a || b;
            }
            if (uni == 0)
                continue;  // a blank glyph (no-break space)
            ++compared;
            const double iou = static_cast<double>(inter) / static_cast<double>(uni);
            EXPECT_GE(iou, 0.97) << faceName << " code " << code;
            if (iou < worst)
                worst = iou, worstCode = code;
            if (code == 'O' || code == 'B' || code == '8') {
                // The middle of the counter (of the upper one for B and 8) is open.
                const GLYPHMETRICSFLOAT& g = XgrGetGLFontMetrics(s)[code];
                const double cx = g.gmfptGlyphOrigin.x + g.gmfBlackBoxX / 2;
                // The glyph origin is at the top, so the offset is subtracted: half the height for
                // O, a quarter for B and 8, whose middle is filled by the bar between the two
                // counters.
                const double cy = g.gmfptGlyphOrigin.y - g.gmfBlackBoxY * (code == 'O' ? 0.5 : 0.25);
                const int x = kOrigin + static_cast<int>(cx * kEm), y = kOrigin + static_cast<int>(cy * kEm);
                EXPECT_EQ(px[(static_cast<size_t>(y) * kSize + x) * 4], 0) << faceName << " hole of " << char(code);
                // The reference must be empty at the same spot, which proves that the sampled
                // pixel really lies in the counter.
                EXPECT_EQ(ref[static_cast<size_t>(y) * kSize + x], 0);
            }
        }
        std::printf("%s: %d glyphs, worst IoU %.4f (code %d)\n", faceName, compared, worst, worstCode);
        FT_Done_Face(face);
    }
    FT_Done_FreeType(lib);
    // The context is kept for later tests, so the default framebuffer is bound again before the
    // offscreen one is deleted.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteRenderbuffers(1, &rb);
    glDeleteFramebuffers(1, &fbo);
}

}  // namespace
}  // namespace Veltrane::QOV::GR
