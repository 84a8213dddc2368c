// The label atlas: its shelf packing, and frames of many labels drawn from it
// against the same frames drawn with glBitmap, pixel for pixel and depth
// value for depth value, with places evicted and uploaded again.

#include "Source/QOVgr/XTextAtlas.h"

#include "Source/QOVgr/XTextPrinter.h"
#include "Source/QOVgr/XTextRasterCache.h"
#include "tests/platform/DisplayTestSupport.h"
#include "tests/support/TestGLWindow.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace Veltrane::QOV::GR {
namespace {

// ---------------------------------------------------------------------------
// Packing

TEST(XTextAtlasPacker, PlacesDoNotOverlapAndFreedRunsMerge)
{
    // The numbers fit exactly: 20 + 20 + 24 columns fill the 64, and the 12-row shelf leaves 32 -
    // 12 = 20 rows. The request for 30 rows therefore has neither a gap nor a new shelf to go to.
    XTextAtlasPacker packer(64, 32);
    XTextAtlasPacker::tagPlace a, b, c, d;
    ASSERT_TRUE(packer.Allocate(20, 10, a));
    ASSERT_TRUE(packer.Allocate(20, 9, b));  // the same 12-row shelf
    ASSERT_TRUE(packer.Allocate(24, 10, c));
    EXPECT_EQ(a.y, b.y);
    EXPECT_EQ(b.y, c.y);
    EXPECT_EQ(a.x, 0);
    EXPECT_EQ(b.x, 20);
    EXPECT_EQ(c.x, 40);
    EXPECT_FALSE(packer.Allocate(1, 30, d)) << "20 rows are left";
    // Freed neighbours make one run wide enough for 40 columns.
    packer.Free(a);
    // With only a freed, the first shelf has a gap of 20 columns, so 40 columns must not land
    // there. Success in the rows below the shelf is allowed, which is why the test rejects the row
    // and not the allocation itself.
    EXPECT_FALSE(packer.Allocate(40, 12, d) && d.y == a.y);
    packer.Free(d);
    // Columns 0 to 19 are free already, and freeing b adds 20 to 39. Only if the two runs join can
    // a place 40 wide start at x = 0 on this shelf.
    packer.Free(b);
    ASSERT_TRUE(packer.Allocate(40, 12, d));
    EXPECT_EQ(d.x, 0);
    EXPECT_EQ(d.y, a.y);
    // The used area counts the sizes asked for and not the shelf rows: 40 * 12 + 24 * 10 = 720,
    // although c stands on a shelf 12 rows high.
    EXPECT_EQ(packer.GetUsedArea(), 40 * 12 + 24 * 10);
    // Too wide or too tall for the area: never.
    XTextAtlasPacker::tagPlace e;
    EXPECT_FALSE(packer.Allocate(65, 1, e));
    EXPECT_FALSE(packer.Allocate(1, 33, e));
    EXPECT_FALSE(packer.Allocate(0, 1, e));
}

TEST(XTextAtlasPacker, EmptyShelvesServeOtherHeights)
{
    XTextAtlasPacker packer(32, 32);
    XTextAtlasPacker::tagPlace low, high, p;
    // Two shelves of 16 rows take up the 32 rows, so from here on a place can come only from
    // reusing a shelf.
    ASSERT_TRUE(packer.Allocate(32, 16, low));
    ASSERT_TRUE(packer.Allocate(32, 16, high));
    EXPECT_FALSE(packer.Allocate(8, 8, p)) << "both shelves full";
    // An empty shelf below others takes a lower height...
    packer.Free(low);
    ASSERT_TRUE(packer.Allocate(8, 8, p));
    EXPECT_EQ(p.y, low.y);
    // ...and an empty top shelf gives its rows back for a taller one.
    packer.Free(p);
    packer.Free(high);
    EXPECT_EQ(packer.GetUsedArea(), 0);
    // A place 32 rows high needs the whole height, so this succeeds only if both emptied shelves
    // have given their rows back. One left at 16 rows would block it.
    ASSERT_TRUE(packer.Allocate(4, 32, p));
    EXPECT_EQ(p.y, 0);
    // The 4 x 32 place is still held here. Reset has to forget it without a Free, or the full 32 x
    // 32 request would fail.
    packer.Reset();
    ASSERT_TRUE(packer.Allocate(32, 32, p));
}

// ---------------------------------------------------------------------------
// Frames

constexpr int kW = 320, kH = 240;

// Gives each test its own window of kW x kH with a current context. The atlas switch and size are
// set through static calls and outlive a test, so TearDown puts both back for the next one.
class TextAtlasGL : public ::testing::Test {
protected:
    void SetUp() override
    {
        QOV_REQUIRE_DISPLAY();
        ASSERT_TRUE(Platform::IsGLAvailable());
        m_window = std::make_unique<QovTest::XTestGLWindow>(QovTest::XTestGLWindow::Sized(kW, kH, "qov atlas test"));
        ASSERT_TRUE(m_window->IsCurrent());
        ASSERT_TRUE(GLEW_VERSION_3_0) << "the atlas needs OpenGL 3.0 programs";
    }
    void TearDown() override
    {
        XTextAtlas::SetEnabled(true);
        // TearDown also runs when SetUp stopped early, so the window may be null or not current.
        // The window itself is a member and goes after TearDown, which leaves its context alive
        // for SetSize.
        if (m_window != nullptr && m_window->IsCurrent())
            XTextAtlas::SetSize(XTextAtlas::kDefaultSize);
    }
    std::unique_ptr<QovTest::XTestGLWindow> m_window;
};

struct tagFrame {
    std::vector<BYTE> rgba;
    std::vector<GLuint> depth;
};

// Waits for the drawing to finish, then copies the window's colour and depth. Depth is read as
// 32-bit integers, so the frames can be compared for equality with no tolerance. For 320 x 240
// that is 76800 depth values and 307200 colour bytes.
tagFrame Read()
{
    tagFrame f;
    f.rgba.resize(static_cast<size_t>(kW) * kH * 4);
    f.depth.resize(static_cast<size_t>(kW) * kH);
    glFinish();
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, f.rgba.data());
    glReadPixels(0, 0, kW, kH, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, f.depth.data());
    return f;
}

// Counts pixels, not bytes: a pixel differing in three channels counts once. The loop ends with
// the shorter vector, so a difference in length alone is not reported.
int CountDifferences(const std::vector<BYTE>& a, const std::vector<BYTE>& b)
{
    int n = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); i += 4)
        n += std::memcmp(&a[i], &b[i], 4) != 0;
    return n;
}

int CountDifferences(const std::vector<GLuint>& a, const std::vector<GLuint>& b)
{
    int n = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        n += a[i] != b[i];
    return n;
}

// The tests fill this by position, so the order of the fields matters: {true, false, true} means
// depth test on, blending off, small viewport. Fields left out keep the defaults, GL_LESS with
// depth writes.
struct tagScene {
    bool bDepth = false;
    bool bBlend = false;
    bool bSmallViewport = false;
    GLenum eDepthFunc = GL_LESS;
    bool bDepthWrite = true;
};

/// The background the labels meet: a clear and two quads at other depths.
void Background(const tagScene& s)
{
    glViewport(0, 0, kW, kH);
    // glClear ignores the viewport but obeys the scissor box and the depth mask. Scissoring is
    // therefore turned off here, and Frame sets the mask back to GL_TRUE after its labels;
    // otherwise the next frame would keep old depth values.
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0.1f, 0.2f, 0.3f, 1.0f);
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (s.bSmallViewport)
        glViewport(40, 30, 200, 150);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // In the small viewport of 200 x 150 one unit is one pixel. In the full window it is 320 / 200
    // = 1.6 pixels, so whole label coordinates also give fractional raster positions there.
    glOrtho(0, 200, 0, 150, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // The quads are drawn with GL_LESS whatever the scene asks for, and the scene's own function
    // and mask follow after them. With this projection window depth is (1 - z) / 2: the first quad
    // lies at 0.4 and the second at 0.8. With the depth test on, the first stays visible where
    // they overlap, x 90 to 120 and y 60 to 90; with it off the second covers it.
    glDepthFunc(GL_LESS);
    if (s.bDepth)
        glEnable(GL_DEPTH_TEST);
    else
        glDisable(GL_DEPTH_TEST);
    glDisable(GL_TEXTURE_2D);
    glBegin(GL_QUADS);
    glColor3f(0.5f, 0.0f, 0.5f);
    glVertex3f(20, 20, 0.2f);
    glVertex3f(120, 20, 0.2f);
    glVertex3f(120, 90, 0.2f);
    glVertex3f(20, 90, 0.2f);
    glColor3f(0.0f, 0.6f, 0.0f);
    glVertex3f(90, 60, -0.6f);
    glVertex3f(190, 60, -0.6f);
    glVertex3f(190, 140, -0.6f);
    glVertex3f(90, 140, -0.6f);
    glEnd();
    glColor3f(1, 1, 1);
    glDepthFunc(s.eDepthFunc);
    glDepthMask(s.bDepthWrite ? GL_TRUE : GL_FALSE);
    if (s.bBlend) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    } else {
        glDisable(GL_BLEND);
    }
}

struct tagPrinters {
    XTextPrinter sans{nullptr, "Liberation Sans", 14, 700, false, false, false};
    XTextPrinter serif{nullptr, "Liberation Serif", 20, 400, true, false, false};
    XTextPrinter mono{nullptr, "Liberation Mono", 11, 400, false, true, false};
    // Goes round the three printers, so neighbouring labels differ in font. DrawLabels turns the
    // halo off for i % 3 == 2, which is the same step that picks mono here.
    XTextPrinter* at(int i) { return i % 3 == 0 ? &sans : (i % 3 == 1 ? &serif : &mono); }
};

// Raster positions at, just below and just above whole pixels, and halves.
constexpr double kFractions[] = {0.0, 0.5, 0.25, 1e-5, -1e-5, 1e-4, -1e-4, -2e-4, 0.99995, 0.4999999};

/// Labels of several printers, texts, halos, borders, colours and depths,
/// some overlapping, some off the viewport or off the window.
void DrawLabels(tagPrinters& p, int nLabels, bool bBatch)
{
    XTextBorderSetting white, dotted, dark;
    white.bShown = dotted.bShown = dark.bShown = true;
    white.color = XColor(1.0f, 1.0f, 1.0f);
    dotted.nPenStyle = 2;  // PS_DOT
    dotted.color = XColor(1.0f, 1.0f, 0.5f);
    dark.color = XColor(0.0f, 0.0f, 0.0f);
    const XTextBorderSetting* borders[] = {nullptr, nullptr, &white, nullptr, &dotted, &dark};
    const XColor colours[] = {XColor(1.0f, 1.0f, 0.0f, 1.0f), XColor(0.7f, 0.3f, 0.9f, 1.0f),
                              XColor(0.2f, 1.0f, 0.6f, 0.5f), XColor(1.0f, 0.5f, 0.25f, 0.75f)};
    const XColor halos[] = {XColor(0.0f, 0.0f, 0.0f, 1.0f), XColor(0.0f, 0.0f, 1.0f, 1.0f),
                            XColor(0.3f, 0.3f, 0.3f, 0.4f)};
    // Nothing flushes the batch by hand. It is destroyed on return, before the borders declared
    // above it and while the caller's printers still live, and the labels must be on the screen by
    // then because Frame reads the pixels next.
    std::unique_ptr<XTextBatch> batch(bBatch ? new XTextBatch : nullptr);
    for (int i = 0; i < nLabels; ++i) {
        // Examples: i = 1 gives "N37 Gg|_ 1" and i = 4 gives " 4". Texts of the N kind differ from
        // each other, since i * 37 % 1000 does not repeat within the counts used here.
        const std::string text = (i % 5 == 4 ? std::string("") : "N" + std::to_string(i * 37 % 1000)) +
                                 (i % 4 == 1 ? " Gg|_ " : " ") + std::to_string(i % 7);
        const double fx = kFractions[i % std::size(kFractions)];
        // The step of 3 shares no factor with the 10 fractions, so y also meets each of them
        // within ten labels, paired with another x fraction. Label 0 has 0.0 and 0.5, label 3 has
        // 1e-5 and 0.0.
        const double fy = kFractions[(i * 3 + 1) % std::size(kFractions)];
        // Apart from the fractions x runs from -15 to 214 and y from -10 to 159, against a view of
        // 200 x 150, so anchors can fall outside on each side.
        const double x = (i * 29) % 230 - 15 + fx, y = (i * 17) % 170 - 10 + fy;
        // The 19 steps run from -0.95 to 0.85, inside the projection's -1 to 1, so depth alone
        // clips no label. They fall on both sides of the quads at 0.2 and -0.6.
        const double z = ((i * 13) % 19) / 10.0 - 0.95;
        const XVertex2<double> align((i % 3) * 0.5, (i % 2) * 0.5);
        const XVertex2<double> offset((i % 4) * 0.75 - 1.0, (i % 3) - 1.0);
        p.at(i)->DrawText(text.c_str(), i % 3 != 2, borders[i % std::size(borders)], XVertex3<double>(x, y, z),
                          offset, align, colours[i % std::size(colours)], halos[i % std::size(halos)]);
    }
}

// Leaves the atlas switch alone, unlike the overload with four arguments. The thread test depends
// on that, because the switch is common to both threads. The printers are new for each frame, so
// no printer carries its last text over.
tagFrame Frame(const tagScene& s, int nLabels, bool bBatch)
{
    Background(s);
    tagPrinters printers;
    DrawLabels(printers, nLabels, bBatch);
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glDepthMask(GL_TRUE);
    return Read();
}

tagFrame Frame(const tagScene& s, int nLabels, bool bAtlas, bool bBatch)
{
    XTextAtlas::SetEnabled(bAtlas);
    return Frame(s, nLabels, bBatch);
}

TEST_F(TextAtlasGL, FramesOfManyLabelsEqualGlBitmap)
{
    // With GL_LESS and depth writes, a second fragment at an equal depth is rejected, so where ink
    // and halo meet at one depth the first one stays. GL_LEQUAL, GL_ALWAYS and a depth buffer
    // without writes let both through, and the last three cases cover these.
    const struct {
        const char* label;
        tagScene scene;
    } cases[] = {
        {"no depth test", {false, false, false}},
        {"depth test", {true, false, false}},
        {"depth test, blending", {true, true, false}},
        {"blending, viewport inside the window", {false, true, true}},
        {"depth test, viewport inside the window", {true, false, true}},
        // Ink and halo go out as separate quads where a second fragment counts.
        {"depth test less or equal", {true, false, false, GL_LEQUAL, true}},
        {"depth test without depth writes, blending", {true, true, false, GL_LESS, false}},
        {"depth test always", {true, false, false, GL_ALWAYS, true}},
    };
    constexpr int kLabels = 160;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const tagFrame old = Frame(c.scene, kLabels, false, false);
        // The counters are read right before and after the batched frame. The frame drawn label by
        // label comes later, so its draws do not disturb the check for exactly one.
        const tagTextAtlasStats before = XTextAtlas::GetStats();
        const tagFrame batched = Frame(c.scene, kLabels, true, true);
        const tagTextAtlasStats after = XTextAtlas::GetStats();
        const tagFrame single = Frame(c.scene, kLabels, true, false);
        EXPECT_EQ(CountDifferences(old.rgba, batched.rgba), 0) << "pixels, one batch";
        EXPECT_EQ(CountDifferences(old.depth, batched.depth), 0) << "depth values, one batch";
        EXPECT_EQ(CountDifferences(old.rgba, single.rgba), 0) << "pixels, label by label";
        EXPECT_EQ(CountDifferences(old.depth, single.depth), 0) << "depth values, label by label";
        EXPECT_EQ(after.nFallbacks, before.nFallbacks) << "every label from the atlas";
        EXPECT_EQ(after.nDraws, before.nDraws + 1) << "one draw for the batch";
        // Keeps the comparison from passing on an idle atlas: more than 80 quads must have gone
        // out for the 160 labels.
        EXPECT_GT(after.nQuads - before.nQuads, static_cast<uint64_t>(kLabels / 2));
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        // Enough ink that a misplaced pass would show.
        const tagFrame bare = [&] {
            Background(c.scene);
            glDisable(GL_BLEND);
            glDisable(GL_DEPTH_TEST);
            glDepthFunc(GL_LESS);
            glDepthMask(GL_TRUE);
            return Read();
        }();
        EXPECT_GT(CountDifferences(old.rgba, bare.rgba), 3000);
    }
}

// A batch leaves the GL state it found.
TEST_F(TextAtlasGL, BatchRestoresTheStateItChanges)
{
    // The state set up from here differs from GL's defaults: part viewport, culling, line mode,
    // texture unit 1, unpack alignment 2. A batch that merely reset things to the defaults would
    // be caught.
    Background(tagScene{true, false, true});
    glEnable(GL_CULL_FACE);
    glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
    glActiveTexture(GL_TEXTURE1);
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
    {
        tagPrinters printers;
        DrawLabels(printers, 30, true);
    }
    GLint v[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, v);
    EXPECT_EQ(v[0], 40);
    EXPECT_EQ(v[2], 200);
    GLint n = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &n);
    EXPECT_EQ(n, GL_TEXTURE1);
    // The binding is asked for the active unit, so this means unit 1 only because the check above
    // it has found that unit still active.
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &n);
    EXPECT_EQ(static_cast<GLuint>(n), tex);
    glGetIntegerv(GL_CURRENT_PROGRAM, &n);
    EXPECT_EQ(n, 0);
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &n);
    EXPECT_EQ(n, 2);
    GLint modes[2] = {0, 0};
    glGetIntegerv(GL_POLYGON_MODE, modes);
    EXPECT_EQ(modes[0], GL_LINE);
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    GLfloat colour[4] = {0, 0, 0, 0};
    // Background left white as the current colour. The last of the 30 labels, i = 29, is drawn in
    // (0.7, 0.3, 0.9), so a colour left behind would differ in both channels checked.
    glGetFloatv(GL_CURRENT_COLOR, colour);
    EXPECT_EQ(colour[0], 1.0f);
    EXPECT_EQ(colour[1], 1.0f);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glDisable(GL_CULL_FACE);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(1, &tex);
    glActiveTexture(GL_TEXTURE0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
}

// An atlas too small for one frame's labels: places are taken back while the
// batch is drawn in parts, texts come back to new places, and a text larger
// than the atlas or placed far beyond the window is drawn with glBitmap; the
// frames stay glBitmap's.
TEST_F(TextAtlasGL, EvictionAndUploadAgainKeepThePicture)
{
    const tagScene scene{true, false, false};
    constexpr int kLabels = 120;
    const tagFrame old = Frame(scene, kLabels, false, false);
    XTextAtlas::SetSize(128);
    const tagTextAtlasStats s0 = XTextAtlas::GetStats();
    // The same scene is drawn twice. The first frame has to evict within itself, since its batch
    // needs more than one draw; the second finds places already lost and must upload more than 10
    // texts again.
    const tagFrame first = Frame(scene, kLabels, true, true);
    const tagTextAtlasStats s1 = XTextAtlas::GetStats();
    const tagFrame second = Frame(scene, kLabels, true, true);
    const tagTextAtlasStats s2 = XTextAtlas::GetStats();
    EXPECT_EQ(CountDifferences(old.rgba, first.rgba), 0);
    EXPECT_EQ(CountDifferences(old.depth, first.depth), 0);
    EXPECT_EQ(CountDifferences(old.rgba, second.rgba), 0);
    EXPECT_EQ(CountDifferences(old.depth, second.depth), 0);
    EXPECT_GT(s1.nEvictions, s0.nEvictions);
    EXPECT_GT(s1.nDraws, s0.nDraws + 1) << "the batch went out in parts";
    EXPECT_GT(s2.nUploads - s1.nUploads, 10u) << "evicted texts are uploaded again";
    EXPECT_GT(s2.nEvictions, s1.nEvictions);
    EXPECT_EQ(s2.nFallbacks, s0.nFallbacks);

    // A label wider than the whole atlas.
    XTextAtlas::SetSize(64);
    // Five labels in one batch, of which the second and the fourth cannot come from the atlas.
    // They share z = 0 under GL_LESS, so where two overlap the earlier one keeps the pixel. Labels
    // queued before a glBitmap label must therefore be drawn before it, or the picture changes.
    auto wide = [&](bool bAtlas) {
        XTextAtlas::SetEnabled(bAtlas);
        Background(scene);
        XTextPrinter p(nullptr, "Liberation Sans", 14, 700, false, false, false);
        {
            XTextBatch batch;
            p.DrawText("short", true, nullptr, 10.5, 100, 0, 0, 0, 0, 0, XColor(1.0f, 1.0f, 0.0f, 1.0f),
                       XColor(0.0f, 0.0f, 0.0f, 1.0f));
            p.DrawText("A text much wider than sixty-four texels", true, nullptr, 12, 98, 0, 0, 0, 0, 0,
                       XColor(0.0f, 1.0f, 1.0f, 1.0f), XColor(1.0f, 0.0f, 0.0f, 1.0f));
            p.DrawText("after", true, nullptr, 30.25, 96, 0, 0, 0, 0, 0, XColor(1.0f, 0.0f, 1.0f, 1.0f),
                       XColor(0.0f, 0.0f, 0.0f, 1.0f));
            // An offset beyond any window: glBitmap's as well.
            p.DrawText("far", true, nullptr, 30, 30, 0, -1e8, 0, 0, 0, XColor(1.0f, 1.0f, 1.0f, 1.0f),
                       XColor(0.0f, 0.0f, 0.0f, 1.0f));
            p.DrawText("last", true, nullptr, 34, 94, 0, 0, 0, 0, 0, XColor(0.5f, 1.0f, 1.0f, 1.0f),
                       XColor(0.0f, 0.0f, 0.0f, 1.0f));
        }
        glDisable(GL_DEPTH_TEST);
        return Read();
    };
    const tagFrame wideOld = wide(false);
    // Read after the glBitmap run, so the two fallbacks expected below belong to the atlas run
    // alone.
    const uint64_t nFallbacks = XTextAtlas::GetStats().nFallbacks;
    const tagFrame wideNew = wide(true);
    EXPECT_EQ(XTextAtlas::GetStats().nFallbacks, nFallbacks + 2);
    EXPECT_EQ(CountDifferences(wideOld.rgba, wideNew.rgba), 0);
    EXPECT_EQ(CountDifferences(wideOld.depth, wideNew.depth), 0);
}

// What the printer hands out for one text is what it was before the atlas.
TEST_F(TextAtlasGL, PrinterBitmapsUnchangedByTheRoad)
{
    Background(tagScene{});
    auto bitmaps = [](bool bAtlas) {
        XTextAtlas::SetEnabled(bAtlas);
        // Without the clearing, the second run could take its bitmaps from the first through the
        // shared cache and the two would agree by themselves.
        XTextRasterCache::Shared().Clear();
        XTextPrinter p(nullptr, "Liberation Sans", 16, 400, false, false, false);
        p.DrawText("Busan 2", true, nullptr, 50.5, 40, 0, 1, 2, 0.5, 0.5, XColor(1.0f, 1.0f, 0.0f, 1.0f),
                   XColor(0.0f, 0.0f, 1.0f, 1.0f));
        int w = 0, h = 0;
        float ox = 0, oy = 0, mx = 0, my = 0;
        std::vector<BYTE> out;
        for (const bool bHalo : {false, true}) {
            BYTE* raw = bHalo ? p.GetOutlineBitmap(w, h, ox, oy, mx, my) : p.GetTextBitmap(w, h, ox, oy, mx, my);
            // The width is a multiple of 8 and a row has w / 8 bytes, so the copy takes whole rows
            // with their padding.
            const size_t n = static_cast<size_t>(w / 8) * static_cast<size_t>(h);
            out.insert(out.end(), raw, raw + n);
            std::free(raw);
            out.push_back(static_cast<BYTE>(w));
            out.push_back(static_cast<BYTE>(h));
            // Origins are stored in quarter pixels, so that a half survives the cast to a byte:
            // 20.5 becomes 82.
            out.push_back(static_cast<BYTE>(ox * 4));
            out.push_back(static_cast<BYTE>(oy * 4));
        }
        return out;
    };
    EXPECT_TRUE(bitmaps(false) == bitmaps(true));
}

// Two contexts of their own drawing labels on two threads at once: each
// thread's batches and its share group's atlas are its own, the rasterised
// texts and the list of atlases are shared.
TEST(TextAtlasThreads, TwoContextsOnTwoThreadsDrawGlBitmapsFrames)
{
    QOV_REQUIRE_DISPLAY();
    ASSERT_TRUE(Platform::IsGLAvailable());
    using QovTest::XTestGLWindow;
    auto a = std::make_unique<XTestGLWindow>(XTestGLWindow::Sized(kW, kH, "qov atlas thread a"));
    auto b = std::make_unique<XTestGLWindow>(XTestGLWindow::Sized(kW, kH, "qov atlas thread b"));
    ASSERT_TRUE(b->IsCurrent());
    const tagScene scene{true, false, false};
    constexpr int kLabels = 80;
    const tagFrame reference = Frame(scene, kLabels, false, false);
    // Set once before the threads start; inside them only the Frame overload that leaves the
    // switch alone is used.
    XTextAtlas::SetEnabled(true);
    // A context can be current on one thread at a time, so b's must be let go here before its
    // thread can take it.
    Platform::ReleaseGLCurrent();
    // -1 marks a thread that returned early because its context did not become current, so this
    // fails the checks below instead of looking like zero differences. Each thread writes only its
    // own slot.
    int differences[2] = {-1, -1};
    auto run = [&](XTestGLWindow* pWindow, int i) {
        if (!pWindow->MakeCurrent())
            return;
        int worst = 0;
        for (int f = 0; f < 4; ++f) {
            // Frames 0 and 2 go through a batch, 1 and 3 label by label. The reference is only
            // read by the threads, and the worst of the four frames is kept.
            const tagFrame frame = Frame(scene, kLabels, f % 2 == 0);
            worst = std::max(worst, CountDifferences(reference.rgba, frame.rgba) +
                                        CountDifferences(reference.depth, frame.depth));
        }
        differences[i] = worst;
        Platform::ReleaseGLCurrent();
    };
    std::thread ta(run, a.get(), 0), tb(run, b.get(), 1);
    ta.join();
    tb.join();
    EXPECT_EQ(differences[0], 0);
    EXPECT_EQ(differences[1], 0);
    ASSERT_TRUE(a->MakeCurrent());
}

}  // namespace
}  // namespace Veltrane::QOV::GR
