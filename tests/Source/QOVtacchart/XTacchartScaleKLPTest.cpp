// The label scale: data sources, the level choice, the names of the visible
// quarters, and names drawn under the test display through the text printer.
#include "Source/QOVtacchart/XTacchartScaleKLP.h"

#include "Source/QOVgr/XgrGlobal.h"
#include "Source/QOVtacchart/XTacchartDrawArgs.h"
#include "tests/Source/QOVgr/GLContextSupport.h"
#include "tests/Source/QOVtacchart/TacchartTestSupport.h"
#include "tests/platform/DisplayTestSupport.h"
#include "tools/pname/XPNameWriter.h"
#include "tests/support/TestTemp.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

using namespace Veltrane::QOV;
using namespace Veltrane::QOV::TACCHART;

namespace {

std::string NamesFile(const std::string& name, const std::vector<PName::tagEntry>& entries)
{
    const std::string dir = QovTest::ProcessFolder("klpscale").string();
    const std::string path = dir + "/" + name;
    std::string error;
    // A failed write is reported but the path is still returned, so the caller carries on and its
    // own checks on the data source may fail too.
    EXPECT_TRUE(PName::WriteFile(path, entries, error)) << error;
    return path;
}

// Degrees a pixel of level L of the global grid.
double LevelPixel(int L)
{
    // A level 0 cell is 18 degrees over 256 pixels and each level halves it: about 0.0088 at level
    // 3, 0.0044 at level 4 and 0.0022 at level 5.
    return 18.0 * std::pow(0.5, L) / 256.0;
}

TEST(XTacchartScaleKLPTest, DataSourcesAndTheLevelChoice)
{
    const std::string klp = NamesFile("UPPER.KLP", {{10.0, 10.0, "ten"}});
    XSmartPtr<XTacchartScaleKLP> scale(new XTacchartScaleKLP);
    EXPECT_STREQ(scale->GetName().c_str(), "Unknown KLP scale");
    EXPECT_EQ(scale->GetType(), XTacchartScale::TYPE_KLP);
    // The last two arguments are the level range, which GetLevelRange returns below as 3 and 5.
    // The capital extension must be accepted.
    EXPECT_TRUE(scale->AddDataSource(klp.c_str(), 1, 1, 0, 12, 3, 5));
    EXPECT_FALSE(scale->AddDataSource((klp + ".txt").c_str(), 1, 1, 0, 12, 3, 5));
    EXPECT_FALSE(scale->AddDataSource("noextension", 1, 1, 0, 12, 3, 5));
    int lo = 0, hi = 0;
    scale->GetLevelRange(lo, hi);
    EXPECT_EQ(lo, 3);
    EXPECT_EQ(hi, 5);
    XString key;
    // Labels are not tiled: the key is empty and no tile exists or loads, even with a data source
    // added.
    EXPECT_TRUE(scale->GetTileKey({0, 0}).IsEmpty());
    EXPECT_FALSE(scale->IsTileExist("0_0"));
    EXPECT_FALSE(scale->LoadTile("0_0"));

    // A pixel size coarser than level 3's: nothing fits, the level becomes 5 the first time.
    XSmartPtr<Testing::XTestScale> coarse(new Testing::XTestScale(10.0, LevelPixel(2)));
    XTacchartDrawArgs args;
    Testing::SetUpArgs(args, coarse.Get(), 400, 300, 10.0, 10.0);
    EXPECT_TRUE(scale->PrepareNames(&args));
    // The view's pixel is about 0.0176 degrees, twice that of level 3. With no earlier level to
    // keep, the deepest one of the range is taken, and no quarter is collected for drawing.
    EXPECT_EQ(scale->GetCurrentLevel(0), 5);
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(static_cast<int>(scale->GetDrawArgs(k, 0).size()), 0);
    // A pixel size between levels 4 and 5 picks 4 and collects its quarters.
    XSmartPtr<Testing::XTestScale> fine(new Testing::XTestScale(10.0, (LevelPixel(4) + LevelPixel(5)) / 2));
    XTacchartDrawArgs args4;
    Testing::SetUpArgs(args4, fine.Get(), 400, 300, 10.0, 10.0);
    EXPECT_TRUE(scale->PrepareNames(&args4));
    EXPECT_EQ(scale->GetCurrentLevel(0), 4);
    // The results are spread over four lists, so they are summed. The single name must turn up
    // once in total, whichever list holds it, while there are more draw entries than lists.
    int names = 0, entries = 0;
    for (int k = 0; k < 4; ++k) {
        names += static_cast<int>(scale->GetNames(k, 0).size());
        entries += static_cast<int>(scale->GetDrawArgs(k, 0).size());
    }
    EXPECT_EQ(names, 1);
    EXPECT_GT(entries, 4);
    // The scale reports the pixel size of the view prepared last, not that of the level chosen for
    // it.
    EXPECT_EQ(scale->GetPixelSize({0, 0}).x, args4.GetCurrent().pixelSize.x);
    // The coarse view again keeps level 4.
    EXPECT_TRUE(scale->PrepareNames(&args));
    EXPECT_EQ(scale->GetCurrentLevel(0), 4);
    EXPECT_FALSE(scale->PrepareNames(nullptr));
    EXPECT_FALSE(scale->DrawNames(nullptr));
}

// The names, level and pixel size used to belong to the scale, which every
// view of a catalogue shares: the view that collected last overwrote the
// other's names, and two views' frames on two threads raced on the lists.
TEST(XTacchartScaleKLPThreads, TwoViewsCollectTheirOwnNames)
{
    // Any value between the two level sizes selects level 4. At about 0.0033 degrees a pixel a
    // 400-pixel view is some 1.3 degrees wide, so views at -60 and 60 cannot see each other's
    // name.
    const double p = (LevelPixel(4) + LevelPixel(5)) / 2;
    const std::string klp = NamesFile("twoviews.klp", {{-60.0, 10.0, "WEST"}, {60.0, 10.0, "EAST"}});
    XSmartPtr<XTacchartScaleKLP> scale(new XTacchartScaleKLP);
    ASSERT_TRUE(scale->AddDataSource(klp.c_str(), 1, 1, 0, 12, 3, 6));
    XSmartPtr<Testing::XTestScale> map(new Testing::XTestScale(10.0, p));
    struct View {
        int id;
        double lon;
        const char* name;
        XTacchartDrawArgs args;
        // Written by the view's own thread and read after the join, so it needs no lock.
        int wrong = 0;
    } views[2] = {{1, -60.0, "WEST", {}}, {2, 60.0, "EAST", {}}};
    // The arguments are complete before a thread starts; from then on the threads share only the
    // scale.
    for (View& v : views)
        Testing::SetUpArgs(v.args, map.Get(), 400, 300, v.lon, 10.0, v.id);
    std::vector<std::thread> threads;
    for (View& v : views)
        threads.emplace_back([&scale, &v] {
            // Preparing and reading back many times gives the two threads the chance to overlap
            // inside the scale.
            for (int i = 0; i < 200; ++i) {
                scale->PrepareNames(&v.args);
                int n = 0;
                for (int k = 0; k < 4; ++k)
                    for (const IO::tagPName& name : scale->GetNames(k, v.id))
                        n += std::string(name.szName) == v.name ? 1 : 1000;
                v.wrong += n != 1;
                (void)scale->GetPixelSize({0, 0});
            }
        });
    // The threads hold references to scale and views, so they are joined before the results are
    // read and before those go out of scope.
    for (std::thread& t : threads)
        t.join();
    for (const View& v : views) {
        SCOPED_TRACE(v.name);
        EXPECT_EQ(v.wrong, 0) << "each view holds exactly its own name";
        EXPECT_EQ(scale->GetCurrentLevel(v.id), 4);
    }
    EXPECT_EQ(scale->GetViewCount(), 2);
    // The argument is a view id. Afterwards view 1 is unknown to the scale: its name list is empty
    // and its level is -1.
    scale->DropCache(1);
    EXPECT_EQ(scale->GetViewCount(), 1) << "a destroyed view's names go with it";
    EXPECT_TRUE(scale->GetNames(0, 1).empty());
    EXPECT_EQ(scale->GetCurrentLevel(1), -1);
}

// Window rows (from the top) with ink of the text colour near (x, y) pixels
// from the window centre.
struct Ink {
    // The sums are divided by count to get the mean position, so count must be checked for zero
    // first.
    int count = 0;
    double sx = 0, sy = 0;
};

Ink InkAround(const std::vector<uint8_t>& rgba, int w, int h, int cx, int cy, int radius)
{
    Ink ink;
    // The square is clipped to the window and its upper bounds are left out, so radius 14 covers
    // at most 28 by 28 pixels.
    for (int y = std::max(0, cy - radius); y < std::min(h, cy + radius); ++y)
        for (int x = std::max(0, cx - radius); x < std::min(w, cx + radius); ++x) {
            // y counts from the top but the pixels from glReadPixels start at the bottom row,
            // hence h - 1 - y.
            const uint8_t* p = &rgba[(size_t(h - 1 - y) * w + x) * 4];
            if (p[0] > 200 && p[1] > 200 && p[2] < 80) {  // yellow text
                ++ink.count;
                ink.sx += x;
                ink.sy += y;
            }
        }
    return ink;
}

TEST(XTacchartScaleKLPGL, NamesAreDrawnAtTheirPositionsAndTurnWithTheView)
{
    QOV_REQUIRE_DISPLAY();
    ASSERT_TRUE(Platform::IsGLAvailable());
    GR::Testing::XTestGLContext gl;
    ASSERT_TRUE(gl.IsCurrent());
    glewExperimental = GL_TRUE;
    ASSERT_EQ(glewInit(), static_cast<GLenum>(GLEW_OK));
    // glewInit can leave a GL error behind, so the error flags are emptied before the test goes
    // on.
    while (glGetError() != GL_NO_ERROR) {
    }
    ASSERT_NE(GR::XgrGetGlobal(), nullptr) << "the registry library must sit beside the program";
    const int W = GR::Testing::XTestGLContext::kWidth, H = GR::Testing::XTestGLContext::kHeight;

    const double p = (LevelPixel(4) + LevelPixel(5)) / 2;
    // One name 40 pixels east of the centre (10, 10).
    const std::string klp = NamesFile("east.klp", {{10.0 + 40 * p, 10.0, "EE"}});
    XSmartPtr<XTacchartScaleKLP> scale(new XTacchartScaleKLP);
    // 1.0, 1.0, 0.0 is the text colour, the yellow that InkAround looks for; change both together.
    ASSERT_TRUE(scale->AddDataSource(klp.c_str(), 1.0, 1.0, 0.0, 12, 3, 6));
    XSmartPtr<Testing::XTestScale> map(new Testing::XTestScale(10.0, p));

    struct Case {
        const char* label;
        double azimuthDeg;
        int expectX, expectY;  // window pixel (y from the top) of the label's anchor
    };
    // Turning the view by 90 degrees brings east to the top: the anchor moves from 40 pixels right
    // of the centre to 40 pixels above it.
    const Case cases[] = {{"north up", 0.0, W / 2 + 40, H / 2}, {"turned 90 degrees", 90.0, W / 2, H / 2 - 40}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        XTacchartDrawArgs args;
        args.SetScale(map.Get(), 0);
        args.SetViewport(GR::XViewport(W, H));
        args.SetGeoToCenter({10.0, 10.0});
        args.SetAzimuth(XAngle::FromDegree(c.azimuthDeg));
        // Update follows the setters and comes before PrepareNames, so the names are collected for
        // the finished view.
        args.Update();
        ASSERT_TRUE(scale->PrepareNames(&args));
        glViewport(0, 0, W, H);
        glClearColor(0, 0, 0, 1);
        glClearDepth(1.0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(-W / 2.0, W / 2.0, -H / 2.0, H / 2.0, -1000, 1000);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        // Switched off on purpose: the check after DrawNames then shows that the call itself turns
        // the depth test on.
        glDisable(GL_DEPTH_TEST);
        ASSERT_TRUE(scale->DrawNames(&args));
        EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
        glFinish();
        std::vector<uint8_t> rgba(size_t(W) * H * 4);
        glReadBuffer(GL_BACK);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        // The square is centred 6 pixels above the anchor, so ink counts from 20 pixels above it
        // to 7 below.
        const Ink near = InkAround(rgba, W, H, c.expectX, c.expectY - 6, 14);
        // This radius reaches past the window on each side, so after clipping the whole picture is
        // counted. Equal counts mean that no ink lies outside the small square.
        const Ink all = InkAround(rgba, W, H, W / 2, H / 2, std::max(W, H));
        // Must stop the test when there is no ink, as the mean below divides by the count.
        ASSERT_GT(near.count, 5) << "label ink around its anchor";
        EXPECT_EQ(near.count, all.count) << "nothing drawn elsewhere";
        EXPECT_NEAR(near.sx / near.count, c.expectX, 4.0) << "centred on the anchor";
    }
    // Two views at two places on the one scale: each draws its own name at
    // its centre after both collected.
    {
        const std::string two = NamesFile("twoplaces.klp", {{-60.0, 10.0, "WW"}, {60.0, 10.0, "EE"}});
        XSmartPtr<XTacchartScaleKLP> shared(new XTacchartScaleKLP);
        ASSERT_TRUE(shared->AddDataSource(two.c_str(), 1.0, 1.0, 0.0, 12, 3, 6));
        XTacchartDrawArgs west, east;
        // Both views are prepared before either is drawn. If the scale kept one set of names, the
        // east view would replace the west one's and the first picture would lack its label.
        for (auto [pArgs, lon, id] : {std::tuple{&west, -60.0, 1}, std::tuple{&east, 60.0, 2}}) {
            pArgs->m_nViewId = id;
            pArgs->SetScale(map.Get(), 0);
            pArgs->SetViewport(GR::XViewport(W, H));
            pArgs->SetGeoToCenter({lon, 10.0});
            pArgs->Update();
            ASSERT_TRUE(shared->PrepareNames(pArgs));
        }
        for (XTacchartDrawArgs* pArgs : {&west, &east}) {
            SCOPED_TRACE(pArgs->m_nViewId);
            // The viewport, matrices, clear colour and pack alignment are not set again; this
            // block relies on what the cases above left in place.
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            glDisable(GL_DEPTH_TEST);
            ASSERT_TRUE(shared->DrawNames(pArgs));
            glFinish();
            std::vector<uint8_t> rgba(size_t(W) * H * 4);
            glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
            EXPECT_GT(InkAround(rgba, W, H, W / 2, H / 2 - 6, 14).count, 5) << "the view's own name at its centre";
        }
    }
    // An empty scale draws nothing and leaves the depth test on.
    XSmartPtr<XTacchartScaleKLP> empty(new XTacchartScaleKLP);
    glDisable(GL_DEPTH_TEST);
    XTacchartDrawArgs args;
    args.SetScale(map.Get(), 0);
    args.SetViewport(GR::XViewport(W, H));
    args.SetGeoToCenter({10.0, 10.0});
    args.Update();
    // With no data source and no PrepareNames call this still succeeds, unlike null arguments,
    // which return false.
    EXPECT_TRUE(empty->DrawNames(&args));
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
}

}  // namespace
