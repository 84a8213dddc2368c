// Render elements and texture units: filling, both drawing modes, the way a
// replaced texture takes through the release and free lists, and a producer
// thread giving textures while the drawing thread commits them.

#include "Source/QOVgr/XRenderElement.h"
#include "Source/QOVgr/XTexture.h"
#include "Source/QOVgr/XgrGlobal.h"
#include "tests/Source/QOVgr/GLContextSupport.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace Veltrane::QOV::GR {
namespace {

using Testing::XTestGLContext;

// Four bytes per pixel without row padding, 64 bytes at the default size. With one opaque colour
// throughout, a test may read any covered pixel.
tagXTexture* SolidTexture(BYTE r, BYTE g, BYTE b, int w = 4, int h = 4)
{
    std::vector<BYTE> px(static_cast<size_t>(w) * h * 4);
    for (size_t i = 0; i < px.size(); i += 4) {
        px[i] = r;
        px[i + 1] = g;
        px[i + 2] = b;
        px[i + 3] = 255;
    }
    return XgrCreateTexture(w, h, kTextureRGBA, px.data(), static_cast<int>(px.size()), false,
                            kTextureFilterNearest);
}

// Empties both lists (memory only where no context is current).
void DrainLists()
{
    // Releasing moves textures to the free list, so it must come first; the other way round they
    // would still be waiting there.
    XgrProcessReleaseList();
    XgrProcessFreeList();
}

TEST(RenderElement, FillingFollowsTheVertexFormat)
{
    XRenderElement e;
    // Before Reset there is no room and no format, so every call is refused and the counts stay at
    // 0.
    EXPECT_FALSE(e.AddVertex(1.0f, 2.0f, 3.0f));
    EXPECT_FALSE(e.SetColor(1.0f, 0.0f, 0.0f));
    EXPECT_FALSE(e.SetTexCoord(0.5f, 0.5f));
    EXPECT_FALSE(e.SetNormal(0.0f, 0.0f, 1.0f));
    EXPECT_EQ(e.GetVertexCount(), 0);
    ASSERT_TRUE(e.Reset(4, 0x51));
    // This format has texture coordinates but no normals, so the call is refused and GetNormals
    // stays null.
    EXPECT_FALSE(e.SetNormal(0.0, 0.0, 1.0));
    for (int i = 0; i < 4; ++i) {
        // The coordinate is set before its vertex, because AddVertex stores whatever is current at
        // that moment.
        EXPECT_TRUE(e.SetTexCoord(i * 0.25, 0.5));
        EXPECT_TRUE(e.AddVertex(static_cast<double>(i), 0.0, 0.0));
    }
    EXPECT_EQ(e.GetVertexCount(), 4);
    // No colour was set, yet each vertex has one: AddVertex stored the current colour, opaque
    // black after Reset.
    EXPECT_EQ(e.GetColorCount(), 4);
    EXPECT_EQ(e.GetTexCoordCount(), 4);
    EXPECT_EQ(e.GetNormalCount(), 0);
    EXPECT_EQ(e.GetNormals(), nullptr);
    // Adding vertices also numbers them, 0 to 3, so drawing in plain order needs no SetIndices.
    ASSERT_EQ(e.GetIndexCount(), 4);
    for (unsigned i = 0; i < 4; ++i)
        EXPECT_EQ(e.GetIndices()[i], i);
    EXPECT_EQ(e.GetTexCoords()[3].x, 0.75f);
    EXPECT_EQ(e.GetColors()[0], XColor(0.0f, 0.0f, 0.0f, 1.0f));

    ASSERT_TRUE(e.SetColor(static_cast<BYTE>(255), static_cast<BYTE>(128), static_cast<BYTE>(0)));
    EXPECT_EQ(e.GetCurrentColor(), XColor(1.0f, static_cast<float>(128 / 255.0), 0.0f, 1.0f));
    // Two RGBA colours; bytes are divided by 255, so 51 becomes 0.2 and 102 becomes 0.4.
    const BYTE quads[8] = {255, 0, 0, 255, 0, 51, 0, 102};
    EXPECT_FALSE(e.SetColorsFromBytes(nullptr, 2));
    EXPECT_TRUE(e.SetColorsFromBytes(quads, 2));
    // The two colours replace the four stored earlier; they are not appended.
    EXPECT_EQ(e.GetColorCount(), 2);
    EXPECT_EQ(e.GetColors()[1], XColor(0.0f, 0.2f, 0.0f, 0.4f));
    EXPECT_FALSE(e.SetIndices(nullptr, 3));
    const unsigned idx[3] = {2, 1, 0};
    EXPECT_TRUE(e.SetIndices(idx, 3));
    EXPECT_EQ(e.GetIndexCount(), 3);
    ASSERT_TRUE(e.Reset(3, 0x01));
    EXPECT_EQ(e.GetVertexCount(), 0);
    EXPECT_EQ(e.GetIndexCount(), 0);
    EXPECT_EQ(e.GetCurrentColor(), XColor(0.0f, 0.0f, 0.0f, 1.0f));
}

TEST(TextureUnits, PendingCommitAndReleaseList)
{
    // Both lists are global and the checks below count their entries, so leftovers from another
    // test must go first.
    DrainLists();
    XTextureUnitSet set(2);
    EXPECT_EQ(set.GetUnitCount(), 2);
    EXPECT_EQ(set.GetFormat(0), kTextureUnitNoFormat);
    // A unit number past the end answers like an empty unit.
    EXPECT_EQ(set.GetFormat(7), kTextureUnitNoFormat);
    EXPECT_EQ(set.GetState(0), -1);
    EXPECT_EQ(set.GetState(9), -1);
    tagXTexture* a = SolidTexture(255, 0, 0);
    tagXTexture* b = SolidTexture(0, 255, 0);
    ASSERT_TRUE(set.SetTexture(a));
    ASSERT_TRUE(set.SetTexture(a));  // the same texture twice: pending once
    // State and mask already count a texture that is only pending; nothing has been committed yet.
    EXPECT_EQ(set.GetState(0), 0);
    EXPECT_EQ(set.GetEnabledMask(), 1u);
    EXPECT_EQ(XgrGetReleaseList().GetSize(), 0);
    set.Commit();
    EXPECT_EQ(set.GetUnit(0)->GetCurrent(), a);
    set.SetTexture(b);
    EXPECT_EQ(XgrGetReleaseList().GetSize(), 0);  // a is current, not pending alone
    // Making b current pushes a out, and only then does a reach the release list.
    set.Commit();
    ASSERT_EQ(XgrGetReleaseList().GetSize(), 1);
    EXPECT_EQ(XgrGetReleaseList()[0], a);
    XgrProcessReleaseList();
    EXPECT_EQ(XgrGetReleaseList().GetSize(), 0);
    // The list gives back its memory as well as its entries.
    EXPECT_EQ(XgrGetReleaseList().GetAllocSize(), 0);
    ASSERT_EQ(XgrGetFreeList().GetSize(), 1);
    XgrProcessFreeList();
    EXPECT_EQ(XgrGetFreeList().GetSize(), 0);
    // A pending texture replaced before it was drawn goes to the list too.
    tagXTexture* c = SolidTexture(0, 0, 255);
    tagXTexture* d = SolidTexture(9, 9, 9);
    // Commit is not called between the two, so c never becomes current and d pushes it straight
    // onto the release list.
    set.SetTexture(c);
    set.SetTexture(d);
    ASSERT_EQ(XgrGetReleaseList().GetSize(), 1);
    EXPECT_EQ(XgrGetReleaseList()[0], c);
    EXPECT_EQ(set.GetFormat(0), kTextureRGBA);
    DrainLists();
    // null clears the mask bit.
    set.SetTexture(nullptr);
    EXPECT_EQ(set.GetEnabledMask(), 0u);
    DrainLists();  // d went to the list
    EXPECT_TRUE(set.ApplyToShader(nullptr) == false);
}

// Uses no GL context: the unit set must exist and take a pending texture before the number of
// hardware units can be asked for.
TEST(RenderElement, SetTextureBeforeAnyContextHasUnitZero)
{
    XRenderElement e;
    tagXTexture* t = SolidTexture(1, 2, 3);
    ASSERT_TRUE(e.SetTexture(t));
    ASSERT_NE(e.GetTextureSet(), nullptr);
    EXPECT_GE(e.GetTextureSet()->GetUnitCount(), 1);
    EXPECT_EQ(e.GetTextureSet()->GetUnit(0)->GetPending(), t);
}

class RenderElementGL : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The context comes first, because glewInit needs a current one to look up its functions.
        QOV_REQUIRE_GL_CONTEXT(m_ctx);
        glewExperimental = GL_TRUE;
        ASSERT_EQ(glewInit(), static_cast<GLenum>(GLEW_OK));
        // Discards errors left by the start-up, so the later glGetError checks see only what the
        // tests cause.
        while (glGetError() != GL_NO_ERROR) {
        }
        glViewport(0, 0, XTestGLContext::kWidth, XTestGLContext::kHeight);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        // One unit is one pixel, so coordinates in FillQuad can be read as pixel positions from
        // the bottom left.
        glOrtho(0, XTestGLContext::kWidth, 0, XTestGLContext::kHeight, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
    }
    // Runs while m_ctx still exists, so texture names on the lists can be deleted in their own
    // context.
    void TearDown() override { DrainLists(); }

    // Clears to black, draws and returns the whole picture as RGBA. Row 0 is the bottom one, so
    // pixel (x, y) starts at (y * width + x) * 4.
    std::vector<BYTE> Draw(XRenderElement& e)
    {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glEnable(GL_TEXTURE_2D);
        e.Render();
        glDisable(GL_TEXTURE_2D);
        glFinish();
        std::vector<BYTE> px(static_cast<size_t>(XTestGLContext::kWidth) * XTestGLContext::kHeight * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, XTestGLContext::kWidth, XTestGLContext::kHeight, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        return px;
    }

    static void FillQuad(XRenderElement& e, bool bTextured)
    {
        e.Reset(4, bTextured ? 0x51 : 0x11);
        // The corners go in zigzag order, bottom row first and left before right. They span 80 by
        // 60 pixels.
        const float pts[4][2] = {{10, 10}, {90, 10}, {10, 70}, {90, 70}};
        const float tcs[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
        for (int i = 0; i < 4; ++i) {
            e.SetColor(1.0f, 1.0f, 1.0f, 1.0f);
            // Replaces the white set above. Red rises from 0 to 1 over the four corners while blue
            // falls, and green stays at 0.5, so no pixel of the quad is black.
            if (!bTextured)
                e.SetColor(static_cast<float>(i) / 3.0f, 0.5f, 1.0f - static_cast<float>(i) / 3.0f, 1.0f);
            e.SetTexCoord(tcs[i][0], tcs[i][1]);
            e.AddVertex(pts[i][0], pts[i][1], 0.0f);
        }
    }

    // Alpha is left out, because the cleared background has it set as well.
    static int Lit(const std::vector<BYTE>& px)
    {
        int n = 0;
        for (size_t i = 0; i < px.size(); i += 4)
            n += px[i] != 0 || px[i + 1] != 0 || px[i + 2] != 0;
        return n;
    }

    std::unique_ptr<XTestGLContext> m_ctx;
};

TEST_F(RenderElementGL, ClientMemoryAndBufferObjectsGiveTheSamePixels)
{
    ASSERT_NE(glGenBuffersARB, nullptr);
    for (const bool bTextured : {false, true}) {
        XRenderElement a, b;
        FillQuad(a, bTextured);
        FillQuad(b, bTextured);
        if (bTextured) {
            // Each element gets a texture of its own, since each one releases what it holds
            // further down.
            a.SetTexture(SolidTexture(200, 100, 50));
            b.SetTexture(SolidTexture(200, 100, 50));
        }
        b.SetUseBufferObjects(true);
        const std::vector<BYTE> pa = Draw(a);
        const std::vector<BYTE> pb = Draw(b);
        // The quad covers exactly 80 x 60 pixels, so a missing or doubled edge row changes the
        // count.
        EXPECT_EQ(Lit(pa), 80 * 60);
        EXPECT_TRUE(pa == pb) << "textured " << bTextured;
        EXPECT_EQ(b.GetVertices(), nullptr);  // handed to its buffer
        EXPECT_TRUE(Draw(b) == pa);          // drawn again from the buffers
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        a.ReleaseResources();
        b.ReleaseResources();
        // After the release nothing is drawn (the names are gone).
        EXPECT_EQ(Lit(Draw(b)), 0);
        EXPECT_EQ(Lit(Draw(a)), 0);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
}

TEST_F(RenderElementGL, WithoutIndicesNothingIsDrawn)
{
    XRenderElement e;
    FillQuad(e, false);
    e.SetIndices(nullptr, 0);
    const unsigned none = 0;
    // FillQuad left four indices behind. A valid pointer with a count of 0 replaces them with an
    // empty list, whereas a null pointer is refused.
    e.SetIndices(&none, 0);
    EXPECT_EQ(Lit(Draw(e)), 0);
    // Starts as true, so the check passes only if GL really reports the array as disabled.
    GLboolean on = GL_TRUE;
    glGetBooleanv(GL_VERTEX_ARRAY, &on);
    EXPECT_FALSE(on);
    glGetBooleanv(GL_COLOR_ARRAY, &on);
    EXPECT_FALSE(on);
}

TEST_F(RenderElementGL, TextureAThenBPutsAOnTheReleaseList)
{
    DrainLists();
    XRenderElement e;
    FillQuad(e, true);
    tagXTexture* a = SolidTexture(255, 0, 0);
    tagXTexture* b = SolidTexture(0, 255, 0);
    e.SetTexture(a);
    std::vector<BYTE> px = Draw(e);
    // Pixel (30, 30) lies well inside the quad; this is its red byte, and the + 1 further down
    // reads green.
    EXPECT_EQ(px[(30 * XTestGLContext::kWidth + 30) * 4], 255);
    EXPECT_TRUE(a->m_bUploaded);
    const GLuint nameA = a->m_dwTexture;
    // Only makes b pending. The next draw commits it, and that is when a is listed.
    e.SetTexture(b);
    EXPECT_EQ(XgrGetReleaseList().GetSize(), 0);
    px = Draw(e);
    EXPECT_EQ(px[(30 * XTestGLContext::kWidth + 30) * 4 + 1], 255);
    ASSERT_EQ(XgrGetReleaseList().GetSize(), 1);
    EXPECT_EQ(XgrGetReleaseList()[0], a);
    // Being listed does not delete the GL name; that waits for XgrProcessReleaseList, called where
    // the context is current.
    EXPECT_TRUE(glIsTexture(nameA));
    XgrProcessReleaseList();
    EXPECT_FALSE(glIsTexture(nameA));
    EXPECT_EQ(XgrGetFreeList().GetSize(), 1);
    XgrProcessFreeList();
    EXPECT_EQ(XgrGetFreeList().GetSize(), 0);
    e.ReleaseResources();
}

// A producer gives textures while the drawing thread commits, binds and
// draws; the unit lock and the release lock keep them apart.
TEST_F(RenderElementGL, ProducerThreadGivesTexturesWhileDrawing)
{
    DrainLists();
    XRenderElement e;
    FillQuad(e, true);
    // A first texture is set before the thread starts, so the unit set is there when the producer
    // asks for it.
    e.SetTexture(SolidTexture(1, 1, 1));
    std::atomic<bool> stop{false};
    std::atomic<int> given{0};
    std::thread producer([&] {
        for (int i = 0; i < 200 && !stop; ++i) {
            e.GetTextureSet()->GetUnit(0)->SetPending(SolidTexture(static_cast<BYTE>(i), 0, 0));
            ++given;
            std::this_thread::yield();
        }
    });
    for (int frame = 0; frame < 100; ++frame) {
        Draw(e);
        // Runs in every frame on the thread that owns the context, so replaced textures are
        // deleted there and do not pile up.
        XgrProcessReleaseList();
        XgrProcessFreeList();
    }
    stop = true;
    // The producer must have ended before the resources are released, or it could still be using
    // the unit set. The last draw then commits whatever it left pending.
    producer.join();
    Draw(e);
    e.ReleaseResources();
    DrainLists();
    EXPECT_GT(given.load(), 0);
}

}  // namespace
}  // namespace Veltrane::QOV::GR
