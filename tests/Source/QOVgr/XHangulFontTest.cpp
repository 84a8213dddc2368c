// The bitmap Hangul font: the composition against Unicode's decomposition
// (python3 unicodedata), the quads it emits (GL feedback mode), an atlas
// written here drawn on the screen, and loading the atlas file.

#include "Source/QOVgr/XHangulFont.h"
#include "foundation/XGlobal.h"
#include "platform/gdi/PlatformGdiText.h"
#include "tests/Source/QOVgr/GLContextSupport.h"
#include "tests/support/TestTemp.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace Veltrane::QOV::GR {
namespace {

namespace fs = std::filesystem;

// The Part's tables, applied to L, V, T.
tagXHangulGlyphs FromTables(int L, int V, int T)
{
    // First cell of the initial's set for each vowel. Sets are 19 cells apart, one cell per
    // initial, and the eight sets from 67 to 218 repeat 152 cells higher for syllables with a
    // final.
    static const int kSet[21] = {67, 86, 67, 86, 67, 86, 67, 86, 105, 143, 162, 143, 105, 124, 181, 200, 181, 124, 105, 143, 67};
    tagXHangulGlyphs g;
    g.nInitial = L + kSet[V] + (T ? 152 : 0);
    // Initials 14 and 18 use a second vowel bank at 446, and a final moves either bank on by its
    // 21 vowels. For U+D7A3, L = 18, V = 20, T = 27 give the cells 237, 487 and 439.
    g.nVowel = ((L == 14 || L == 18) ? V + 446 : V + 371) + (T ? 21 : 0);
    g.nFinal = T ? T + 412 : kNoHangulGlyph;
    return g;
}

// Each line read from the script holds a code and its L, V, T. The tables turn these into the
// expected cells, so the composer's own arithmetic is not used to check itself.
TEST(HangulFont, EverySyllableComposesAsItsDecompositionSays)
{
    const std::string cmd = "/usr/bin/python3 '" QOV_SOURCE_DIR "/tests/Source/QOVgr/hangul_reference.py'";
    FILE* pipe = popen(cmd.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    int n = 0, bad = 0;
    unsigned code = 0;
    int L = 0, V = 0, T = 0;
    // Ends at the end of the output or at the first line that does not parse; the count below
    // shows whether the listing was complete.
    while (std::fscanf(pipe, "%u %d %d %d", &code, &L, &V, &T) == 4) {
        ++n;
        const tagXHangulGlyphs got = XgrComposeHangulGlyphs(static_cast<uint16_t>(code));
        const tagXHangulGlyphs want = FromTables(L, V, T);
        if (got.nInitial != want.nInitial || got.nVowel != want.nVowel || got.nFinal != want.nFinal) {
            // Only the first four mismatches are printed, while bad counts them all.
            if (++bad < 5)
                ADD_FAILURE() << "U+" << std::hex << code;
        }
        // The documented ranges.
        EXPECT_TRUE(got.nInitial >= 67 && got.nInitial <= 370);
        EXPECT_TRUE((got.nVowel >= 371 && got.nVowel <= 412) || (got.nVowel >= 446 && got.nVowel <= 487));
        EXPECT_TRUE(got.nFinal == kNoHangulGlyph || (got.nFinal >= 413 && got.nFinal <= 439));
    }
    // popen starts a shell and so succeeds even without the interpreter; that failure shows only
    // in the exit status here.
    ASSERT_EQ(pclose(pipe), 0) << "python3 missing?";
    // 19 initials * 21 vowels * 28 finals, counting no final as one, make 11172 syllables.
    EXPECT_EQ(n, 11172);
    EXPECT_EQ(bad, 0);
}

TEST(HangulFont, CompositionCases)
{
    // Here -1 means no glyph. An initial spans 21 * 28 = 588 syllables, so 0xAC00 + 14 * 588 is
    // initial 14 with the first vowel and no final: cells 14 + 67 = 81 and 446. Single conjoining
    // jamo use cells 0 to 66, and 0xABFF and 0xD7A4 lie just outside the syllable block.
    const struct {
        uint16_t code;
        int i, v, f;
    } cases[] = {
        {0xAC00, 67, 371, -1},   {0xD7A3, 237, 487, 439}, {0xAC00 + 14 * 588, 81, 446, -1},
        {'A', 547, -1, -1},      {0x21, 515, -1, -1},     {0x7F, 609, -1, -1},
        {' ', -1, -1, -1},       {0x1100, 0, -1, -1},     {0x1112, 18, -1, -1},
        {0x1161, -1, 19, -1},    {0x1175, -1, 39, -1},    {0x11A8, -1, -1, 40},
        {0x11C2, -1, -1, 66},    {0xABFF, -1, -1, -1},    {0xD7A4, -1, -1, -1},
        {0x3131, -1, -1, -1},
    };
    for (const auto& c : cases) {
        const tagXHangulGlyphs g = XgrComposeHangulGlyphs(c.code);
        EXPECT_EQ(g.nInitial, c.i) << std::hex << c.code;
        EXPECT_EQ(g.nVowel, c.v) << std::hex << c.code;
        EXPECT_EQ(g.nFinal, c.f) << std::hex << c.code;
    }
    double cu = 0, cv = 0;
    // Cells run 25 to a row, so 547 = 21 * 25 + 22 is row 21, column 22.
    XgrHangulCellOrigin(547, cu, cv);
    EXPECT_DOUBLE_EQ(cu, (20.0 * 22 + 3) / 512.0);
    EXPECT_DOUBLE_EQ(cv, (20.0 * 21 + 3) / 512.0);
}

TEST(HangulFont, TextUnitsThroughTheCodePage)
{
    // The bytes below are Hangul only in this code page, so the test stops if another is active.
    ASSERT_EQ(Platform::GetAnsiCodePage(), "CP949");
    uint16_t units[16];
    const char text[] = "A\xc7\xd1\xb1\xdb";  // "A한글"
    ASSERT_EQ(XgrHangulTextUnits(text, 5, units, 16), 3);
    EXPECT_EQ(units[0], 'A');
    EXPECT_EQ(units[1], 0xD55C);
    EXPECT_EQ(units[2], 0xAE00);
    // A lead byte without its trail byte gives no unit.
    EXPECT_EQ(XgrHangulTextUnits("\xc7", 1, units, 16), 0);
    EXPECT_EQ(XgrHangulTextUnits(nullptr, 3, units, 16), 0);
    // The output stops at the capacity given, 2 of the 3 units.
    EXPECT_EQ(XgrHangulTextUnits(text, 5, units, 2), 2);
}

// Cells (by the texture coordinates) and window x of the quads drawn while `draw` runs.
struct tagFeedback {
    // The three vectors run in parallel: one index is one quad, in drawing order.
    std::vector<int> cells;
    std::vector<double> minX, maxX;
};

// Runs draw in feedback mode, where GL records transformed vertices instead of rasterizing. The
// buffer must be set before entering the mode, and leaving it returns the number of values
// written. That number is negative if the buffer overflowed, and the loop then reads nothing.
template <class F>
tagFeedback Feedback(F draw)
{
    std::vector<GLfloat> buf(1 << 16);
    glFeedbackBuffer(static_cast<GLsizei>(buf.size()), GL_3D_COLOR_TEXTURE, buf.data());
    glRenderMode(GL_FEEDBACK);
    draw();
    const GLint n = glRenderMode(GL_RENDER);
    tagFeedback out;
    // x, y, z, then RGBA, then four texture coordinates, which puts s at index 7 and t at 8.
    constexpr int kVertex = 3 + 4 + 4;
    for (GLint i = 0; i < n;) {
        const GLint token = static_cast<GLint>(buf[static_cast<size_t>(i++)]);
        if (token != GL_POLYGON_TOKEN) {
            ADD_FAILURE() << "unexpected token " << token;
            // The length of another record is not known here, so parsing cannot go on past it.
            break;
        }
        const int count = static_cast<int>(buf[static_cast<size_t>(i++)]);
        double s0 = 1e9, t0 = 1e9, x0 = 1e9, x1 = -1e9;
        for (int k = 0; k < count; ++k, i += kVertex) {
            const GLfloat* v = &buf[static_cast<size_t>(i)];
            x0 = std::min<double>(x0, v[0]);
            x1 = std::max<double>(x1, v[0]);
            s0 = std::min<double>(s0, v[7]);
            t0 = std::min<double>(t0, v[8]);
        }
        // Inverts the cell origin: s0 * 512 = 443 gives column (443 - 3) / 20 = 22. Rounding
        // absorbs the float error.
        const int col = static_cast<int>(std::lround((s0 * 512 - 3) / 20)), row = static_cast<int>(std::lround((t0 * 512 - 3) / 20));
        const int cell = row * 25 + col;
        // A quad may come back as two triangles.
        if (!out.cells.empty() && out.cells.back() == cell && out.minX.back() == x0) {
            // Both halves of an upright quad cut along its diagonal touch its left edge, so they
            // share the same minimum x.
            out.maxX.back() = std::max(out.maxX.back(), x1);
            continue;
        }
        out.cells.push_back(cell);
        out.minX.push_back(x0);
        out.maxX.push_back(x1);
    }
    return out;
}

class HangulFontGL : public ::testing::Test {
protected:
    void SetUp() override
    {
        QOV_REQUIRE_DISPLAY();
        ASSERT_TRUE(Platform::IsGLAvailable());
        m_pCtx = Testing::KeptGLContext();
        ASSERT_TRUE(m_pCtx->MakeCurrent());
        glViewport(0, 0, 400, 100);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        // One unit is one pixel, so window x in the feedback equals the x passed to the drawing
        // call.
        glOrtho(0, 400, 0, 100, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
    }
    Testing::XTestGLContext* m_pCtx = nullptr;
};

TEST_F(HangulFontGL, FeedbackShowsTheGlyphQuads)
{
    const struct {
        uint16_t code;
        std::vector<int> cells;
    } cases[] = {
        {0xAC00, {67, 371}}, {0xD7A3, {237, 487, 439}}, {0xAC00 + 14 * 588, {81, 446}}, {'A', {547}}, {' ', {}},
    };
    for (const auto& c : cases) {
        const tagFeedback fb = Feedback([&] {
            // The glyph call only adds vertices, so the caller opens and closes the quads; no
            // texture is needed, as the coordinates alone identify the cells.
            glBegin(GL_QUADS);
            XgrDrawHangulGlyphs(c.code, 0, 50, 0, 0, 50, 0, 50, 50);
            glEnd();
        });
        EXPECT_EQ(fb.cells, c.cells) << std::hex << c.code;
    }
}

TEST_F(HangulFontGL, FourUnitsOver400GetCellsOf100)
{
    const tagFeedback fb = Feedback([] {
        XgrDrawHangulText(0, "AB D", 4, {0, 10, 0}, {0, 90, 0}, {400, 90, 0}, {400, 10, 0});
    });
    ASSERT_EQ(fb.cells.size(), 3u);  // the space takes its cell and draws nothing
    EXPECT_EQ(fb.cells[0], 547);
    EXPECT_EQ(fb.cells[1], 548);
    EXPECT_EQ(fb.cells[2], 550);
    // Each unit is 400 / 4 = 100 wide; the space holds 200 to 300, so D starts at 300.
    const double starts[3] = {0, 100, 300};
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(fb.minX[static_cast<size_t>(i)], starts[i], 1e-3);
        EXPECT_NEAR(fb.maxX[static_cast<size_t>(i)] - fb.minX[static_cast<size_t>(i)], 100.0, 1e-3);
    }
    glDisable(GL_BLEND);
}

class HangulAtlasFiles : public HangulFontGL {
protected:
    void SetUp() override
    {
        HangulFontGL::SetUp();
        ASSERT_NE(Xfn::GetGlobal(), nullptr);
        // Must be read before the path is redirected, since TearDown puts it back.
        m_strSaved = Xfn::GetResourcePath();
        m_dir = QovTest::UniqueFolder("hangul_");
        Xfn::SetResourcePath(m_dir.string().c_str());
        XgrResetHangulFont();
    }
    void TearDown() override
    {
        // A loaded texture is kept even after its file is gone, so without the reset a later test
        // would get this one's atlas.
        XgrResetHangulFont();
        Xfn::SetResourcePath(m_strSaved);
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    // nBytes cuts the file short for the failure case. Values run from 5 to 254 and so differ from
    // the empty texels; cell 547 gets 5 + 47 = 52.
    void WriteAtlas(size_t nBytes)
    {
        // Cell i: its top-left quarter has alpha 5 + i mod 250, the rest 0.
        std::vector<unsigned char> a(static_cast<size_t>(kHangulAtlasBytes), 0);
        for (int i = 0; i < 625; ++i)
            for (int y = 0; y < 10; ++y)
                for (int x = 0; x < 10; ++x)
                    a[static_cast<size_t>((20 * (i / 25) + 3 + y) * 512 + 20 * (i % 25) + 3 + x)] =
                        static_cast<unsigned char>(5 + i % 250);
        std::ofstream f(m_dir / "dotum.xhf", std::ios::binary);
        f.write(reinterpret_cast<const char*>(a.data()), static_cast<std::streamsize>(std::min(nBytes, a.size())));
    }
    XString m_strSaved;
    fs::path m_dir;
};

TEST_F(HangulAtlasFiles, LoadCases)
{
    // The failing files come first: once a load succeeds, the file is not read again.
    uint32_t name = 0;
    EXPECT_FALSE(XgrLoadHangulFont(name));  // no file
    WriteAtlas(1000);
    EXPECT_FALSE(XgrLoadHangulFont(name));  // short: no texture of unread texels
    WriteAtlas(kHangulAtlasBytes);
    ASSERT_TRUE(XgrLoadHangulFont(name));   // the failed opens did not stick
    EXPECT_NE(name, 0u);
    fs::remove(m_dir / "dotum.xhf");
    uint32_t again = 0;
    EXPECT_TRUE(XgrLoadHangulFont(again));  // not read again
    EXPECT_EQ(again, name);
}

TEST_F(HangulAtlasFiles, DrawsAAsCell547Upright)
{
    WriteAtlas(kHangulAtlasBytes);
    uint32_t name = 0;
    ASSERT_TRUE(XgrLoadHangulFont(name));
    glViewport(0, 0, 160, 120);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, 160, 0, 120, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    // White blended by alpha over black makes the red channel equal the atlas value.
    glColor4f(1, 1, 1, 1);
    XgrDrawHangulText(name, "A", 1, {20, 20, 0}, {20, 100, 0}, {100, 100, 0}, {100, 20, 0});
    glDisable(GL_BLEND);
    glFinish();
    auto red = [](int x, int y) {
        unsigned char px[4];
        // Window rows count up from the bottom, so y = 80 lies in the upper half. The four samples
        // inside the quad sit at the centres of its quarters, away from filtered edges, and a
        // flipped or mirrored glyph would light a different one.
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
        return static_cast<int>(px[0]);
    };
    // The cell's top-left quarter lands top left: x 20..60, y 60..100.
    EXPECT_NEAR(red(40, 80), 5 + 547 % 250, 1);
    EXPECT_EQ(red(40, 40), 0);
    EXPECT_EQ(red(80, 80), 0);
    EXPECT_EQ(red(80, 40), 0);
    EXPECT_EQ(red(130, 80), 0);
}

}  // namespace
}  // namespace Veltrane::QOV::GR
