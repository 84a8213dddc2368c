// Charts in a map view of the test display, with every thread that serves
// them at work: the render thread draws, the view's loader thread composes
// RPF tiles (through the chart scale and through a provider in a KLI
// scale's group) and the texture cacher writes their cache files, while the
// window thread pans and steps through the scales. ThreadSanitizer runs it.
#include "Source/QOVdfs/XRPFProvider.h"
#include "Source/QOVdfs/XTextureCacher.h"
#include "Source/QOVtacchart/XTacchartEngine.h"
#include "Source/QOVtacchart/XTacchartScaleKLI.h"
#include "Source/QOVtacchart/XTacchartScaleRPF.h"
#include "Source/QOVtacchart/XTacchartScaleSource.h"
#include "Source/QOVtacchart/XTacchartView.h"
#include "platform/PlatformDisplay.h"
#include "platform/PlatformGL.h"
#include "platform/PlatformWindow.h"
#include "tests/platform/DisplayTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include "tests/support/TestTemp.h"
#include "tests/support/TestWait.h"

namespace Veltrane::QOV::TACCHART {
namespace {

const char* const kToc = QOV_SOURCE_DIR "/data/charts/cadrg-zc013/A.TOC";

bool PumpUntil(const std::function<bool()>& done) { return QovTest::PumpUntil(done, std::chrono::seconds(30)); }

TEST(XChartViewThreadsTest, LoaderRenderAndCacherServeTheCharts)
{
    QOV_REQUIRE_DISPLAY();
    ASSERT_TRUE(Platform::IsGLAvailable());
    const std::filesystem::path cache = QovTest::FreshFolder("chart-view-cache");

    // Scale 0: the chart at its own pixels; scale 1: the chart's level of the
    // global grid, served by a caching RPF provider in the scale's group.
    XTacchartScaleSource source;
    auto* chart = new XTacchartScaleRPF;
    ASSERT_TRUE(chart->AddDataSource(kToc));
    ASSERT_EQ(chart->GetZoneCount(), 1);
    const DFS::XRPFZone* zone = chart->GetZone(0);
    const XVertex2<double> centre((zone->GetWest() + zone->GetEast()) / 2, (zone->GetSouth() + zone->GetNorth()) / 2);
    const int nLevel = zone->GetLevel();
    ASSERT_TRUE(source.AppendScale(chart));
    auto* grid = new XTacchartScaleKLI;
    grid->SetLevel(nLevel);
    auto* provider = new DFS::XRPFProvider;
    provider->SetCaching(true, cache.c_str());
    ASSERT_TRUE(provider->AddToc(kToc));
    ASSERT_TRUE(grid->AddProvider(provider, true));
    ASSERT_TRUE(source.AppendScale(grid));

    XString strError;
    XTacchartEngine* pEngine = XTacchartEngine::Create(strError);
    ASSERT_NE(pEngine, nullptr) << static_cast<const char*>(strError);
    // The engine is detached on every way out: its render thread must not
    // outlive the test's objects.
    struct tagEnd {
        XTacchartEngine* pEngine;
        HWND hWnd = nullptr;
        XTacchartView* pView = nullptr;
        ~tagEnd()
        {
            if (pView != nullptr)
                pEngine->DestoryView(pView);
            if (hWnd != nullptr)
                Platform::DestroyWindow(hWnd);
            pEngine->Detach();
        }
    } end{pEngine};
    ASSERT_TRUE(pEngine->Initialize());
    Platform::tagXWindowCreate create;
    create.nWidth = 320, create.nHeight = 240;
    create.pszTitle = "qov chart view test";
    const HWND hWnd = Platform::CreateWindow(create, [pEngine](MSG& msg) -> LRESULT {
        pEngine->PreTranslateMessage(&msg);
        return 0;
    });
    ASSERT_NE(hWnd, nullptr);
    end.hWnd = hWnd;
    XTacchartView* pView = pEngine->AddView(hWnd);
    ASSERT_NE(pView, nullptr);
    end.pView = pView;
    pView->OnSize(0, 320, 240);
    pView->SetScaleSource(&source);  // false: (0, 0) is off the chart
    pView->SetRenderCycleOn(true);

    XTacchartDrawArgs& args = *pView->GetDrawArgs();
    int nLoaded[2] = {0, 0};
    for (int round = 0; round < 4; ++round) {
        const int nScale = round % 2;
        const XVertex2<double> at(centre.x + 0.3 * (round - 1.5), centre.y + 0.2 * (round - 1.5));
        ASSERT_TRUE(pView->SetGeoToCenter(nScale, at));
        const bool bDone = PumpUntil([&] {
            const XSmartPtr<XTacchartScale> s = args.GetScale();
            return args.GetScaleIndex() == nScale && s && s->GetTileCount(&args) > 0 && s->GetRequestCount(&args) == 0;
        });
        EXPECT_TRUE(bDone) << "round " << round;
        const XSmartPtr<XTacchartScale> s = args.GetScale();
        nLoaded[nScale] += s ? s->GetTileCount(&args) : 0;
    }
    EXPECT_GT(nLoaded[0], 0);
    EXPECT_GT(nLoaded[1], 0);
    EXPECT_TRUE(pEngine->DestoryView(pView));
    end.pView = nullptr;
    if (DFS::XTextureCacher* cacher = DFS::XTextureCacher::GetInstance())
        cacher->WaitIdle();
    // Complete tiles of the grid scale were written by the cacher's thread.
    int nFiles = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(cache))
        nFiles += e.path().extension() == ".xtx" ? 1 : 0;
    EXPECT_GT(nFiles, 0);
    std::filesystem::remove_all(cache);
}

}  // namespace
}  // namespace Veltrane::QOV::TACCHART
