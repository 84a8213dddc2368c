// The KLI map scale drawn under the test display: a view centred on the
// antimeridian shows the easternmost tiles on its left and the westernmost
// (wrapped) ones on its right.
#include "Source/QOVtacchart/XTacchartScaleKLI.h"

#include "Source/QOVdfs/XKLIFile.h"
#include "Source/QOVgr/XTexture.h"
#include "Source/QOVgr/XgrGlobal.h"
#include "Source/QOVtacchart/XTacchartDrawArgs.h"
#include "Source/QOVtacchart/XTacchartTile.h"
#include "platform/PlatformDisplay.h"
#include "platform/PlatformGL.h"
#include "platform/PlatformWindow.h"
#include "tests/Source/QOVtacchart/TacchartTestSupport.h"
#include "tests/platform/DisplayTestSupport.h"
#include "tests/support/TestGLWindow.h"
#include "tests/support/TestTemp.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

using namespace Veltrane::QOV;
using namespace Veltrane::QOV::TACCHART;
namespace fs = std::filesystem;

namespace {

constexpr int kW = 200, kH = 100;

// Each level-0 tile one colour from its row and column, 8 x 8 DXT1.
std::string MakeGlobe(const fs::path& folder)
{
    const std::string path = (folder / "globe.kli").string();
    IO::XKLIFile file(1.0, 18.0);
    file.AddGlobalLevel(0, 8, 8, 1);
    file.Create(path.c_str());
    std::vector<uint8_t> px(8 * 8 * 4);
    for (int r = 0; r < 10; ++r)
        for (int c = 0; c < 20; ++c) {
            for (int i = 0; i < 64; ++i) {
                // Red follows the row while green and blue follow the column, so row 5 gives (140,
                // 10, 200) in column 0 and (140, 238, 48) in column 19. The largest values, 220
                // for red and 238 for green, still fit a byte.
                px[i * 4] = static_cast<uint8_t>(40 + r * 20);
                px[i * 4 + 1] = static_cast<uint8_t>(10 + c * 12);
                px[i * 4 + 2] = static_cast<uint8_t>(200 - c * 8);
                px[i * 4 + 3] = 255;
            }
            file.WriteTile(0, r, c, px.data(), GR::kTextureRGBA);
        }
    return path;
}

}  // namespace

TEST(XTacchartScaleKLIGL, ViewOverTheAntimeridianShowsBothSides)
{
    QOV_REQUIRE_DISPLAY();
    ASSERT_TRUE(Platform::IsGLAvailable()) << "no GLX configuration";
    const fs::path folder = QovTest::FreshFolder("tacchart_kli_gl");
    const std::string globe = MakeGlobe(folder);

    QovTest::XTestGLWindow gl(QovTest::XTestGLWindow::Sized(kW, kH, "qov KLI scale test"));
    ASSERT_EQ(gl.Error(), "");
    ASSERT_NE(GR::XgrGetGlobal(), nullptr) << "the registry library must sit beside the program";

    {
        // This inner scope closes before gl is destroyed, so the scale, the draw arguments and the
        // tiles go while the window object still exists.
        XSmartPtr<XTacchartScaleKLI> scale(new XTacchartScaleKLI);
        scale->SetLevel(0);
        ASSERT_TRUE(scale->AddDataSource(globe.c_str()));
        // 18 / 256 degrees a pixel: the 200-pixel view spans about 14 degrees.
        XTacchartDrawArgs args;
        // Centred on 180, 9 the view covers about 173 to 187 degrees of longitude and 5.5 to 12.5
        // of latitude. With 18-degree cells that is row 5 alone, as (9 + 90) / 18 = 5.5, and
        // columns 19 and 20, the latter wrapping to 0.
        Testing::SetUpArgs(args, scale.Get(), kW, kH, 180.0, 9.0);
        XMap<XString, XString> keys;
        ASSERT_TRUE(scale->GetTileKeys(&args, keys));
        XString unused;
        EXPECT_TRUE(keys.Lookup("5_19", unused));
        EXPECT_TRUE(keys.Lookup("5_0", unused)) << "the wrapped column";

        glViewport(0, 0, kW, kH);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glDisable(GL_DEPTH_TEST);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        // One unit is one pixel and the origin is the middle of the window, so the antimeridian
        // falls on window x = 100.
        glOrtho(-kW / 2.0, kW / 2.0, -kH / 2.0, kH / 2.0, -100, 100);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        std::vector<XSmartPtr<XTacchartTile>> tiles;
        POSITION pos = keys.GetStartPosition();
        while (pos != nullptr) {
            XString k, v;
            keys.GetNextAssoc(pos, k, v);
            tiles.push_back(scale->LoadTile(k));
            // A failed load ends the test here, before Draw is called through an empty pointer.
            ASSERT_TRUE(tiles.back()) << k.c_str();
            EXPECT_TRUE(tiles.back()->Draw(&args));
        }
        glFinish();

        IO::XKLIFile file;
        ASSERT_TRUE(file.Open(globe.c_str(), IO::kRSFileRead));
        // The expected colour is read back from the file rather than computed as in MakeGlobe, so
        // what DXT1 compression changed is already in it. A tile has one colour, so its first
        // pixel is enough.
        auto colourOf = [&](int row, int col) {
            int w = 0, h = 0;
            std::unique_ptr<uint8_t[]> px(file.ReadTileDecoded(0, row, col, &w, &h));
            return std::array<int, 3>{px[0], px[1], px[2]};
        };
        auto pixel = [&](int x, int y) {
            std::array<uint8_t, 4> px{};
            glReadBuffer(GL_BACK);
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            // y counts from the top here but glReadPixels counts from the bottom: y = 30 reads row
            // 69 of 100.
            glReadPixels(x, kH - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
            return std::array<int, 3>{px[0], px[1], px[2]};
        };
        const std::array<int, 3> east = colourOf(5, 19), west = colourOf(5, 0);
        struct Case {
            int x;
            std::array<int, 3> expected;
        };
        // The probes at 95 and 105 lie five pixels either side of the seam at x = 100, clear of
        // the edge where filtering could mix in a border colour.
        const Case cases[] = {{5, east}, {50, east}, {95, east}, {105, west}, {150, west}, {195, west}};
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "x " << c.x);
            const std::array<int, 3> got = pixel(c.x, 30);
            // GL expands DXT1's 5- and 6-bit colours with bit replication, our
            // decoder by shifts only: up to 7 apart. The two sides differ by far more.
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(got[k], c.expected[k], 8);
        }
        // The tile references are dropped before the release list is processed, and both steps run
        // while gl still exists.
        tiles.clear();
        XTacchartProcessTextureReleaseList();
    }
}
