/*
 * Draws single tiles into a real GL window and reads pixels back to check their placement,
 * orientation and texture lifetime. The fixture keeps a context current on the test thread;
 * BeginFrame sets a projection with one unit per pixel and the origin in the centre, a tile's Draw
 * uploads its texture on first use, and Pixel samples the back buffer. Textures of destroyed tiles
 * wait in a shared, locked release list until the thread that owns the context processes it, so a
 * tile may lose its last reference on another thread.
 */
#include "Source/QOVtacchart/XTacchartTile.h"

#include "Source/QOVgr/XgrGlobal.h"
#include "platform/PlatformDisplay.h"
#include "platform/PlatformGL.h"
#include "platform/PlatformWindow.h"
#include "tests/Source/QOVtacchart/TacchartTestSupport.h"
#include "tests/platform/DisplayTestSupport.h"
#include "tests/support/TestGLWindow.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <mutex>
#include <thread>

namespace Veltrane::QOV::TACCHART {
namespace {

using Testing::tagRGBA;
using Testing::XTestScale;

constexpr int kW = 200, kH = 100;

/// A visible window with a GL context current on the test thread and GLEW
/// loaded; the map pass's projection (-w/2..w/2, -h/2..h/2).
class XTileGLTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QOV_REQUIRE_DISPLAY();
        ASSERT_TRUE(Platform::IsGLAvailable()) << "no GLX configuration";
        m_pGL = std::make_unique<QovTest::XTestGLWindow>(QovTest::XTestGLWindow::Sized(kW, kH, "qov tile test"));
        ASSERT_EQ(m_pGL->Error(), "");
        ASSERT_NE(GR::XgrGetGlobal(), nullptr) << "the registry library must sit beside the program";
    }
    void TearDown() override
    {
        // Must run before the window goes: deleting the queued textures takes GL calls, and those
        // need the context that m_pGL keeps current.
        XTacchartProcessTextureReleaseList();
        m_pGL.reset();
    }

    void BeginFrame()
    {
        glViewport(0, 0, kW, kH);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        // Without the depth test the tiles show in drawing order, whatever depth they are drawn
        // at.
        glDisable(GL_DEPTH_TEST);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(-kW / 2.0, kW / 2.0, -kH / 2.0, kH / 2.0, -100, 100);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
    }

    /// The pixel at screen (x, y), y down.
    tagRGBA Pixel(int x, int y)
    {
        glFinish();
        std::array<uint8_t, 4> px{};
        glReadBuffer(GL_BACK);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        // glReadPixels counts rows from the bottom, so screen row 0 is read as row 99 of the 100.
        glReadPixels(x, kH - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        return {px[0], px[1], px[2], px[3]};
    }

    static bool Near(tagRGBA a, tagRGBA b, int tol = 3)
    {
        // Compares the three colour channels and ignores alpha; the tolerance leaves room for
        // rounding in the texture format and in blending.
        return std::abs(a.r - b.r) <= tol && std::abs(a.g - b.g) <= tol && std::abs(a.b - b.b) <= tol;
    }

    std::unique_ptr<QovTest::XTestGLWindow> m_pGL;
};

TEST_F(XTileGLTest, CopiesAcrossTheAntimeridian)
{
    XSmartPtr<XTestScale> scale(new XTestScale(10.0, 0.05));  // 200 px: 10 degrees
    XSmartPtr<XTacchartTile> east = scale->MakeTile(9, 35);  // (170, 0)-(180, 10)
    XSmartPtr<XTacchartTile> west = scale->MakeTile(9, 0);   // (-180, 0)-(-170, 10)
    const tagRGBA cEast = XTestScale::ColorOf(9, 35), cWest = XTestScale::ColorOf(9, 0);
    struct Case {
        const char* label;
        double centre;
        tagRGBA left, right;
    };
    // Both centres lie on the same meridian, and each view needs one tile drawn a full turn away.
    // Around 180 the west tile must appear at 180..190; around -180 the east tile must appear at
    // -190..-180. The seam falls on x = 100 in both.
    const Case kCases[] = {{"view over 175..185", 180.0, cEast, cWest}, {"view over -185..-175", -180.0, cEast, cWest}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        XTacchartDrawArgs args;
        Testing::SetUpArgs(args, scale, kW, kH, c.centre, 5.0);
        BeginFrame();
        EXPECT_TRUE(east->Draw(&args));
        EXPECT_TRUE(west->Draw(&args));
        for (int x : {5, 50, 95})
            EXPECT_TRUE(Near(Pixel(x, 50), c.left)) << "x " << x;
        for (int x : {105, 150, 195})
            EXPECT_TRUE(Near(Pixel(x, 50), c.right)) << "x " << x;
    }
}

TEST_F(XTileGLTest, RgbaAndDxtDrawNorthUp)
{
    for (bool bDXT1 : {false, true}) {
        SCOPED_TRACE(bDXT1 ? "DXT1" : "RGBA");
        XSmartPtr<XTestScale> scale(new XTestScale(10.0, 0.1));  // the 10-degree tile fills 100 x 100
        scale->m_eContent = XTestScale::eContent::NorthMarked;
        scale->m_bDXT1 = bDXT1;
        XSmartPtr<XTacchartTile> t = scale->MakeTile(9, 18);  // (0, 0)-(10, 10)
        ASSERT_NE(t->m_pTexture, nullptr);
        XTacchartDrawArgs args;
        Testing::SetUpArgs(args, scale, kW, kH, 5.0, 5.0);
        BeginFrame();
        ASSERT_TRUE(t->Draw(&args));
        // The tile fills the window's height at 0.1 degrees per pixel, so row 20 lies near
        // latitude 8 and row 80 near latitude 2, well away from the change of colour.
        EXPECT_TRUE(Near(Pixel(100, 20), {255, 255, 255, 255})) << "north is white";
        EXPECT_TRUE(Near(Pixel(100, 80), {0, 0, 0, 255})) << "south is black";
    }
}

TEST_F(XTileGLTest, OnlyTheFirstDrawUploads)
{
    XSmartPtr<XTestScale> scale(new XTestScale(10.0, 0.1));
    XSmartPtr<XTacchartTile> t = scale->MakeTile(9, 18);
    XTacchartDrawArgs args;
    Testing::SetUpArgs(args, scale, kW, kH, 5.0, 5.0);
    ASSERT_FALSE(t->m_pTexture->m_bUploaded);
    BeginFrame();
    ASSERT_TRUE(t->Draw(&args));
    ASSERT_TRUE(t->m_pTexture->m_bUploaded);
    EXPECT_EQ(t->m_pTexture->m_pPixels, nullptr) << "the pixels went with the upload";
    // The second draw must keep this texture name. The pixels are already gone, so a new upload
    // would have nothing to read.
    const uint32_t name = t->m_pTexture->m_dwTexture;
    ASSERT_TRUE(t->Draw(&args));
    EXPECT_EQ(t->m_pTexture->m_dwTexture, name);

    XTacchartTile empty;
    EXPECT_FALSE(empty.Draw(&args)) << "no texture";
    EXPECT_FALSE(t->Draw(nullptr));

    // A record that cannot be uploaded draws nothing and is tried again.
    XSmartPtr<XTacchartTile> bad = scale->MakeTile(9, 18);
    bad->m_pTexture->m_nByteSize = 3;
    EXPECT_FALSE(bad->Draw(&args));
    EXPECT_FALSE(bad->m_pTexture->m_bUploaded);
    // Restores the 256 bytes that 8 x 8 RGBA pixels take. The draw can succeed now just because
    // the failed attempt kept the pixels and did not mark the record as uploaded.
    bad->m_pTexture->m_nByteSize = 8 * 8 * 4;
    EXPECT_TRUE(bad->Draw(&args)) << "the next draw retries";
}

TEST_F(XTileGLTest, TileDroppedOnAnotherThreadLeavesItsTextureToTheRenderThread)
{
    // Empties the list first, so that the single entry counted later belongs to this tile.
    XTacchartProcessTextureReleaseList();
    XSmartPtr<XTestScale> scale(new XTestScale(10.0, 0.1));
    XSmartPtr<XTacchartTile> t = scale->MakeTile(9, 18);
    XTacchartDrawArgs args;
    Testing::SetUpArgs(args, scale, kW, kH, 5.0, 5.0);
    BeginFrame();
    ASSERT_TRUE(t->Draw(&args));
    const GLuint name = t->m_pTexture->m_dwTexture;
    ASSERT_TRUE(glIsTexture(name));
    XTacchartTile* pLast = t.Get();  // the last reference, handed to the other thread
    // The extra reference keeps the tile alive through t.Reset(), so the Release on the other
    // thread is the one that destroys it.
    pLast->Ref();
    t.Reset();
    std::thread([pLast] { pLast->Release(); }).join();
    {
        // The inner scope gives the lock back before the list is processed below.
        std::scoped_lock lock(GR::XgrGetReleaseLock());
        EXPECT_EQ(GR::XgrGetReleaseList().GetSize(), 1);
    }
    EXPECT_TRUE(glIsTexture(name)) << "no GL call on the other thread";
    EXPECT_EQ(XTacchartProcessTextureReleaseList(), 1);
    EXPECT_FALSE(glIsTexture(name));
    std::scoped_lock lock(GR::XgrGetReleaseLock());
    EXPECT_EQ(GR::XgrGetReleaseList().GetSize(), 0);
}

}  // namespace
}  // namespace Veltrane::QOV::TACCHART
