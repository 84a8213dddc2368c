/*
 * Checks the view from two sides. The plain tests create it mostly without a window and examine
 * catalogue lookups, centring, zooming and cache clean-up through its return values and draw
 * state. The fixture tests give it a real window and the process's render target, run
 * RenderProcess or ServeCapture on the test thread, then look at the draw state, layer counters or
 * pixels. A view keeps tile caches inside the scales, so a catalogue or scale source owned by a
 * test normally outlives the view, except where the test is about deleting it first.
 */
#include "Source/QOVtacchart/XTacchartView.h"

#include "Source/QOVgr/XRenderTarget.h"
#include "Source/QOVgr/XTexture.h"
#include "Source/QOVgr/XgrGlobal.h"
#include "Source/QOVtacchart/XImageProcessLayer.h"
#include "Source/QOVtacchart/XTacchartScaleSource.h"
#include "platform/PlatformDisplay.h"
#include "platform/PlatformGL.h"
#include "platform/PlatformWindow.h"
#include "tests/Source/QOVtacchart/TacchartTestSupport.h"
#include "tests/platform/DisplayTestSupport.h"
#include "tests/support/TestWait.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

namespace Veltrane::QOV::TACCHART {
namespace {

using Testing::XCountingLayer;
using Testing::XTestScale;

// A catalogue of n test scales, data everywhere, pixel sizes 0.1 / 10^i.
struct tagCatalogue {
    XTacchartScaleSource source;
    // Plain pointers to the scales that the source holds, kept so that tests can change data boxes
    // and read counters. They are good only as long as something still holds the scales.
    std::vector<XTestScale*> scales;
    // Neighbours differ by a factor of ten, 0.1, 0.01 and 0.001 degrees a pixel, so the scale
    // choices in the zoom test are easy to tell apart. The names "scale 0", "scale 1" and so on
    // are what the name searches look for.
    explicit tagCatalogue(int n)
    {
        for (int i = 0; i < n; ++i) {
            auto* p = new XTestScale(10.0, 0.1 / std::pow(10.0, i));
            XString name;
            name.Format("scale %d", i);
            p->SetName(name);
            scales.push_back(p);
            source.AppendScale(p);
        }
    }
};

TEST(XTacchartView, Defaults)
{
    XTacchartView view(nullptr);
    EXPECT_EQ(view.GetZoomType(), XTacchartView::ZOOM_VIEW_CENTER);
    EXPECT_EQ(view.GetWheelZoomAction(), XTacchartView::WHEELZOOM_BY_SCALE_INDEX);
    EXPECT_TRUE(view.GetEnableControlRatio());
    EXPECT_TRUE(view.IsShowCross());
    EXPECT_TRUE(view.GetShowPlaceName());
    EXPECT_FALSE(view.GetRenderCycleOn());
    EXPECT_FALSE(view.GetInverseMouseWheel());
    EXPECT_FALSE(view.GetInverseMouseButton());
    int w = 0, h = 0;
    // The size is 100 by 100 until a resize arrives; it is not taken from a window, as there is
    // none here.
    view.GetWindowSize(w, h);
    EXPECT_EQ(w, 100);
    EXPECT_EQ(h, 100);
    EXPECT_FALSE(view.IsInitialized());
    EXPECT_EQ(view.GetScaleSource(), nullptr);
    EXPECT_NE(view.GetToolbox(), nullptr) << "every view owns a toolbox";
    EXPECT_EQ(view.GetDrawArgs()->m_nKind, 4);
    EXPECT_FALSE(view.IsLoaderRunning());
    EXPECT_FALSE(view.SetGeoToCenter(0, {0, 0})) << "no catalogue";
    EXPECT_EQ(view.SearchScale("scale 0"), -1);
    EXPECT_STREQ(view.SearchName(0), "");
    EXPECT_FALSE(view.IsExistScale(0));
    EXPECT_FALSE(view.UpdateLabelScale());
    EXPECT_FALSE(view.AddLayer(nullptr));
}

// If the asked scale has no data at the point, the search goes on in the direction of the change:
// upward when the asked index is above the shown one, downward when below, and not at all when
// they are equal. A search that runs off the end fails and leaves the shown index alone.
TEST(XTacchartView, SetGeoToCenterRetryTable)
{
    const XVertex2<double> p(50, 50);  // only where a scale's box says so
    struct Case {
        const char* label;
        int present;               // shown first at (0, 0)
        int index;                 // asked at p
        std::vector<int> withData; // scales with data at p
        bool ok;
        int shown;                 // index afterwards
        std::vector<int> asked;    // scales asked at p without data there
    };
    // Third row traced: 3 is shown and 2 is asked, so the direction is down; 2 and 1 have no data
    // at the point, 0 has, and 0 is shown. Scale 0 is missing from the asked list because the
    // counter only counts refusals.
    const Case kCases[] = {
        {"from 1, index 2 tries 3, 4, 5 and fails", 1, 2, {}, false, 1, {2, 3, 4, 5}},
        {"from 3, index 2 tries 1, 0 and fails", 3, 2, {}, false, 3, {2, 1, 0}},
        {"from 3, index 2 moves down to 0", 3, 2, {0}, true, 0, {2, 1}},
        {"from 1, index 2 moves up to 4", 1, 2, {4}, true, 4, {2, 3}},
        {"same index without data fails at once", 2, 2, {}, false, 2, {2}},
        {"outside the catalogue", 2, 6, {}, false, 2, {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        tagCatalogue cat(6);
        // The box of -10 to 10 contains (0, 0), where the first scale is shown, but not (50, 50).
        // Raising the maximum to 60 below gives a chosen scale data at the second point.
        for (XTestScale* s : cat.scales)
            s->m_dataMin = {-10, -10}, s->m_dataMax = {10, 10};
        for (int i : c.withData)
            cat.scales[i]->m_dataMax = {60, 60};
        XTacchartView view(nullptr);
        ASSERT_TRUE(view.SetScaleSource(&cat.source));
        ASSERT_TRUE(view.SetGeoToCenter(c.present, {0, 0}));
        // Clears whatever the preparation counted, so the numbers checked below belong to the one
        // call under test.
        for (XTestScale* s : cat.scales)
            s->m_nNoData = 0;
        EXPECT_EQ(view.SetGeoToCenter(c.index, p), c.ok);
        EXPECT_EQ(view.GetDrawArgs()->GetScaleIndex(), c.shown);
        for (int i = 0; i < 6; ++i) {
            const bool bAsked = std::find(c.asked.begin(), c.asked.end(), i) != c.asked.end();
            // Requiring exactly 1 or 0 also catches a scale that is asked twice or one tried on
            // the wrong side of the shown index.
            EXPECT_EQ(cat.scales[i]->m_nNoData.load(), bAsked ? 1 : 0) << "scale " << i;
        }
    }
}

TEST(XTacchartView, CatalogueQueries)
{
    tagCatalogue cat(5);
    cat.scales[2]->SetName("twin");
    cat.scales[4]->SetName("twin");
    XTacchartView view(nullptr);
    EXPECT_TRUE(view.SetScaleSource(&cat.source));
    EXPECT_TRUE(view.IsLoaderRunning()) << "SetScaleSource starts the loader";
    EXPECT_EQ(view.GetDrawArgs()->GetScaleIndex(), 0);
    // Scales 2 and 4 share the name, and the lowest index wins.
    EXPECT_EQ(view.SearchScale("twin"), 2);
    EXPECT_EQ(view.SearchScale("none"), -1);
    EXPECT_STREQ(view.SearchName(1), "scale 1");
    EXPECT_STREQ(view.SearchName(5), "");
    EXPECT_FALSE(view.IsExistScale(-1));
    EXPECT_TRUE(view.IsExistScale(4));
    EXPECT_FALSE(view.CheckTacchartData({5, 5}, -1));
    EXPECT_TRUE(view.CheckTacchartData({5, 5}, 0));
    // The test scales have data everywhere, yet latitude 95 lies beyond the pole and is refused.
    EXPECT_FALSE(view.CheckTacchartData({5, 95}, 0));
}

// The view read the catalogue when it was destroyed and whenever a frame
// picked a label scale: a host that deleted the catalogue first had the
// render thread read freed memory. The view now holds what it reads.
TEST(XTacchartView, CatalogueMayBeDeletedBeforeTheView)
{
    auto cat = std::make_unique<tagCatalogue>(3);
    // Keeps the scales alive after both the catalogue and the view are gone, so the cache count
    // can still be read at the end.
    const std::vector<XSmartPtr<XTacchartScale>> held(cat->scales.begin(), cat->scales.end());
    auto view = std::make_unique<XTacchartView>(nullptr);
    view->GetDrawArgs()->m_nViewId = 7;
    ASSERT_TRUE(view->SetScaleSource(&cat->source));
    // Scale 0 is the one shown, so this cache can only be dropped if the view goes through all
    // scales it holds and not just the current one.
    ASSERT_TRUE(held[2]->RequestTiles(view->GetDrawArgs()));  // a cache in a scale not shown
    ASSERT_EQ(held[2]->GetCacheCount(), 1);
    cat.reset();
    EXPECT_EQ(view->SearchScale("scale 2"), 2);
    EXPECT_TRUE(view->SetGeoToCenter(1, {5, 5}));
    EXPECT_EQ(view->GetDrawArgs()->GetScaleIndex(), 1);
    EXPECT_TRUE(view->UpdateLabelScale());
    view.reset();
    EXPECT_EQ(held[2]->GetCacheCount(), 0) << "the view dropped its cache from a scale of the deleted catalogue";
}

// A new catalogue drops the caches this view kept in scales it no longer lists.
TEST(XTacchartView, AnotherCatalogueDropsTheCachesOfTheOld)
{
    tagCatalogue first(2), second(2);
    XTacchartView view(nullptr);
    view.GetDrawArgs()->m_nViewId = 3;
    ASSERT_TRUE(view.SetScaleSource(&first.source));
    // Again a scale that is not shown: changing the catalogue has to clean up the whole old list.
    ASSERT_TRUE(first.scales[1]->RequestTiles(view.GetDrawArgs()));
    ASSERT_TRUE(view.SetScaleSource(&second.source));
    EXPECT_EQ(first.scales[1]->GetCacheCount(), 0);
    EXPECT_EQ(view.GetScaleSource(), &second.source);
    EXPECT_EQ(view.GetDrawArgs()->GetScale().Get(), second.scales[0]);
}

// Turns the current pixel size into a map scale number at the screen's resolution: 0.0001 * 108000
// * 100 = 1080, times 96 / 2.54 gives 40818.9, rounded up to 40819. The literal check pins the
// result and the second check shows the formula.
TEST(XTacchartView, CalculateScale)
{
    QOV_REQUIRE_DISPLAY();
    ASSERT_EQ(Platform::GetLogicalDpiX(nullptr), 96) << "the test display runs at -dpi 96";
    XSmartPtr<XTestScale> scale(new XTestScale(10.0, 0.0001));
    XTacchartScaleSource source;
    source.AppendScale(scale);
    XTacchartView view(nullptr);
    EXPECT_EQ(view.CalculateScale(), -1) << "before the first frame";
    ASSERT_TRUE(view.SetScaleSource(&source));
    view.GetDrawArgs()->SetViewport(GR::XViewport(100, 100));
    view.GetDrawArgs()->Update();
    EXPECT_EQ(view.CalculateScale(), 40819);
    EXPECT_EQ(view.CalculateScale(), static_cast<int>(std::ceil(0.0001 * 108000 * 100 * 96 / 2.54)));
}

// One view is used throughout, so each row starts from what the row before left behind. That is
// why the refused rows expect index 2 and ratio 0.1, the result of the second row.
TEST(XTacchartView, ZoomTable)
{
    tagCatalogue cat(3);
    XTacchartView view(nullptr);
    ASSERT_TRUE(view.SetScaleSource(&cat.source));
    XTacchartDrawArgs& args = *view.GetDrawArgs();
    args.SetViewport(GR::XViewport(200, 100));
    args.Update();
    ASSERT_TRUE(view.SetRatio(2.0));
    EXPECT_FALSE(view.Zoom(1, -0.5));
    EXPECT_EQ(view.GetRatio(), 2.0) << "unchanged";
    EXPECT_EQ(args.GetScaleIndex(), 0);
    // A ratio of 0 is accepted and stored as it is, unlike a negative one; the next Update
    // replaces it with 1.
    EXPECT_TRUE(view.Zoom(1, 0.0));
    EXPECT_EQ(args.GetScaleIndex(), 1);
    EXPECT_EQ(view.GetRatio(), 0.0);
    args.Update();
    EXPECT_EQ(view.GetRatio(), 1.0) << "the next frame turns 0 into 1";

    struct Case {
        const char* label;
        int index;
        double lon0, lat0, lon1, lat1;
        bool bAuto;
        bool ok;
        int shown;
        double ratio;
    };
    // The rectangle of 2 by 1 degrees in 200 by 100 pixels needs 0.01 degrees a pixel both ways.
    // Scale 1 has just that size and is not coarser, so the automatic choice is scale 0 with ratio
    // 0.1 / 0.01 = 10. With index 2 kept, the ratio is 0.001 / 0.01 = 0.1.
    const Case kCases[] = {
        // Needed 0.01 degrees a pixel: scale 0 (0.1) is the finest still coarser.
        {"auto picks the finest coarser scale", 2, 0, 0, 2, 1, true, true, 0, 10.0},
        {"the given index", 2, 0, 0, 2, 1, false, true, 2, 0.1},
        {"an empty rectangle changes nothing", 1, 3, 3, 3, 3, true, false, 2, 0.1},
        {"a reversed rectangle changes nothing", 1, 2, 1, 0, 0, false, false, 2, 0.1},
        {"NaN changes nothing", 1, 0, 0, NAN, 1, false, false, 2, 0.1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        // NaN compares false with everything, so a check that only looks for a reversed rectangle
        // would let the last row through and put NaN into the centre and the ratio.
        EXPECT_EQ(view.ZoomFitRect(c.index, c.lon0, c.lat0, c.lon1, c.lat1, c.bAuto), c.ok);
        EXPECT_EQ(args.GetScaleIndex(), c.shown);
        EXPECT_NEAR(view.GetRatio(), c.ratio, 1e-12);
        if (c.ok) {
            EXPECT_DOUBLE_EQ(args.GetQueuedCenter().x, (c.lon0 + c.lon1) / 2);
            EXPECT_DOUBLE_EQ(args.GetQueuedCenter().y, (c.lat0 + c.lat1) / 2);
        }
    }
    XTacchartView empty(nullptr);
    ASSERT_TRUE(empty.SetScaleSource(&cat.source));
    EXPECT_FALSE(empty.ZoomFitRect(0, 0, 0, 2, 1, false)) << "an empty viewport";
}

TEST(XTacchartView, LayersAndMessages)
{
    XTacchartView view(reinterpret_cast<HWND>(0x1234));
    auto* a = new XCountingLayer;
    auto* b = new XCountingLayer;
    // Reading the flag also clears it. Without this call the next check could pass on a flag
    // raised before the layer was added.
    view.GetDrawArgs()->TakeDirty();
    ASSERT_TRUE(view.AddLayer(a));
    EXPECT_TRUE(view.GetDrawArgs()->TakeDirty());
    ASSERT_TRUE(view.AddLayer(b));
    MSG msg{};
    msg.hwnd = reinterpret_cast<HWND>(0x1234);
    msg.message = WM_SIZE;
    // WM_SIZE packs the client width into the low word and the height into the high word.
    msg.lParam = 300 | (200 << 16);
    view.PreTranslateMessage(&msg);
    EXPECT_EQ(a->m_nMessages.load(), 1) << "every layer sees it, answers ignored";
    EXPECT_EQ(b->m_nMessages.load(), 1);
    int w = 0, h = 0;
    view.GetWindowSize(w, h);
    EXPECT_EQ(w, 300) << "then the base dispatcher's OnSize";
    EXPECT_EQ(h, 200);
}

// ---------------------------------------------------------------------------
// Frames drawn on the test thread through the process's render target.

class XViewFrameTest : public ::testing::Test {
protected:
    static constexpr int kW = 800, kH = 200;
    void SetUp() override
    {
        QOV_REQUIRE_DISPLAY();
        ASSERT_TRUE(Platform::IsGLAvailable());
        GR::QOVgrGlobal* g = GR::XgrGetGlobal();
        ASSERT_NE(g, nullptr);
        m_pTarget = g->m_pRenderTarget;
        ASSERT_NE(m_pTarget, nullptr);
        m_hWnd = Platform::Testing::CreateShownWindow(m_log, 20, 20, kW, kH);
        ASSERT_NE(m_hWnd, nullptr);
    }
    // The window goes last. The handle is null when set-up stopped early or when a test has
    // destroyed the window itself.
    void TearDown() override
    {
        m_pView.reset();
        m_pCat.reset();  // after the view, which drops its caches from the scales
        if (m_hWnd != nullptr)
            Platform::DestroyWindow(m_hWnd);
    }
    // Prepares a view for drawing on the test thread. The size is given by hand through OnSize,
    // and the source is set before InitView; a null source gives a view without a map scale. The
    // caller owns the source and must keep it until the view is reset.
    XTacchartView& MakeView(XTacchartScaleSource* pSource)
    {
        m_pView = std::make_unique<XTacchartView>(m_hWnd);
        m_pView->OnSize(0, kW, kH);
        if (pSource != nullptr)
            m_pView->SetScaleSource(pSource);
        m_pView->InitView(m_pTarget);
        return *m_pView;
    }
    tagCatalogue& Catalogue(int n)
    {
        m_pCat = std::make_unique<tagCatalogue>(n);
        return *m_pCat;
    }
    Platform::Testing::XMessageLog m_log;
    std::unique_ptr<tagCatalogue> m_pCat;
    GR::XRenderTarget* m_pTarget = nullptr;
    HWND m_hWnd = nullptr;
    std::unique_ptr<XTacchartView> m_pView;
};

TEST_F(XViewFrameTest, WithoutMapScaleNoGLCall)
{
    XTacchartView& view = MakeView(nullptr);
    view.RenderProcess();
    // OnSize has already stored 800 by 200, so a width of 0 shows that the viewport is only worked
    // out within a frame, and this frame ended before that.
    EXPECT_EQ(view.GetDrawArgs()->GetViewport().m_nWidth, 0) << "not even the viewport";
    EXPECT_EQ(m_pTarget->GetCurrentContext(), nullptr) << "no context was made current";
}

TEST_F(XViewFrameTest, ResizeRecomputesViewportAndCorners)
{
    tagCatalogue& cat = Catalogue(1);
    XTacchartView& view = MakeView(&cat.source);
    view.RenderProcess();
    XTacchartDrawArgs& args = *view.GetDrawArgs();
    EXPECT_EQ(args.GetViewport(), GR::XViewport(0, 0, kW, kH, kW, kH));
    // The view is centred on longitude 0, so its left edge is at -400 * 0.1 = -40 degrees. After
    // the resize to 400 pixels it is at -20.
    EXPECT_NEAR(args.m_vUpperLeft.x, -kW / 2 * 0.1, 1e-9);
    view.OnSize(0, 400, 100);
    args.TakeViewChanged();
    view.RenderProcess();
    EXPECT_EQ(args.GetViewport(), GR::XViewport(0, 0, 400, 100, 400, 100));
    EXPECT_NEAR(args.m_vUpperLeft.x, -200 * 0.1, 1e-9) << "corners follow the new size, same centre";
    ASSERT_NE(cat.scales[0]->GetCache(&args), nullptr);
    EXPECT_GT(cat.scales[0]->GetCache(&args)->m_mapKeys.GetCount(), 0) << "the map pass listed the extent's tiles";
}

TEST_F(XViewFrameTest, WrapCopiesTable)
{
    struct Case {
        const char* label;
        double pixel;   // degrees a screen pixel
        double lon;     // centre
        int copies;
    };
    // With the window 800 pixels wide: at 1 degree a pixel the view spans -400 to 400, and one
    // copy each side reaches 540. At 2 degrees it spans -800 to 800 and needs two each side. At
    // 0.1 around 170 it spans 130 to 210 and needs one to the east. At 1e9 a naive count would be
    // about 2e9 copies, so none are drawn.
    const Case kCases[] = {
        {"globe narrower than the window: both sides", 1.0, 0.0, 2},
        {"globe of 180 pixels: covered on both sides", 2.0, 0.0, 4},
        {"view inside -180..180: none", 0.01, 0.0, 0},
        {"view over the antimeridian: the east side", 0.1, 170.0, 1},
        {"a turn under a pixel: none", 1e9, 0.0, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        XSmartPtr<XTestScale> scale(new XTestScale(10.0, c.pixel));
        XTacchartScaleSource source;
        source.AppendScale(scale);
        XTacchartView& view = MakeView(&source);
        auto* layer = new XCountingLayer;
        view.AddLayer(layer);
        view.SetRenderCycleOn(true);
        view.SetGeoToCenter(0, {c.lon, 0.0});
        view.RenderProcess();
        EXPECT_EQ(view.GetLastWrapCopies(), c.copies);
        // The layers run once for each shifted copy and once for the live state.
        EXPECT_EQ(layer->m_nRender.load(), c.copies + 1);
        // The source and the scale are locals of this round, so the view has to go before they do.
        m_pView.reset();
    }
}

/// Records the view id and centre of every map-pass call.
class XViewIdLayer : public GR::XRenderLayer {
public:
    bool Initialize() override
    {
        SetInitialized(true);
        return true;
    }
    bool Render(GR::XDrawArgs* pBase) override
    {
        auto* pArgs = static_cast<XTacchartDrawArgs*>(pBase);
        m_ids.push_back(pArgs->m_nViewId);
        m_centres.push_back(pArgs->GetCenter().x);
        return true;
    }
    std::vector<int> m_ids;
    std::vector<double> m_centres;
};

TEST_F(XViewFrameTest, WrapCopiesCarryTheViewId)
{
    // A layer that finds its view by id must find it in every wrap pass too;
    // the copies used to carry the id of a draw state never listed (-1).
    XSmartPtr<XTestScale> scale(new XTestScale(10.0, 1.0));
    XTacchartScaleSource source;
    source.AppendScale(scale);
    XTacchartView& view = MakeView(&source);
    view.GetDrawArgs()->m_nViewId = 7;
    auto* layer = new XViewIdLayer;
    view.AddLayer(layer);
    view.SetRenderCycleOn(true);
    view.SetGeoToCenter(0, {0.0, 0.0});
    view.RenderProcess();
    ASSERT_EQ(view.GetLastWrapCopies(), 2);
    ASSERT_EQ(layer->m_ids.size(), 3u);
    for (int id : layer->m_ids)
        EXPECT_EQ(id, 7);
    // At 1 degree a pixel there is one copy on each side. The live state comes last, with its own
    // centre unchanged by the copies.
    EXPECT_EQ(layer->m_centres, (std::vector<double>{360.0, -360.0, 0.0})) << "shifted copies, then the live state";
    m_pView.reset();
}

TEST_F(XViewFrameTest, CaptureDrawsOffScreenWithTheTileBrightnessAsked)
{
    // No render thread here: the test thread serves the request, as the
    // engine's caller does when none runs.
    XSmartPtr<XTestScale> scale(new XTestScale(10.0, 0.05));
    XTacchartScaleSource source;
    source.AppendScale(scale);
    XTacchartView& view = MakeView(&source);
    view.SetGeoToCenter(0, {5.0, 5.0});
    // Posts a request and serves it on the same thread, so it is finished on return. A null
    // brightness leaves the request's brightness switch alone, and a given value applies to that
    // capture only.
    auto wait = [&](float* pBrightness) {
        auto p = std::make_shared<XTacchartCaptureRequest>();
        if (pBrightness != nullptr)
            p->m_capture.bBrightness = true, p->m_capture.fBrightness = *pBrightness;
        view.PostCapture(p);
        EXPECT_TRUE(view.HasCapture());
        EXPECT_TRUE(view.ServeCapture());
        EXPECT_TRUE(p->IsDone());
        EXPECT_FALSE(view.HasCapture());
        return p;
    };
    // Frames until the tiles are in.
    ASSERT_TRUE(QovTest::PumpUntil([&] {
        view.RenderProcess();
        return scale->GetTileCount(view.GetDrawArgs()) > 0 && scale->GetRequestCount(view.GetDrawArgs()) == 0;
    }));
    view.RenderProcess();
    const auto bright = wait(nullptr);
    ASSERT_TRUE(bright->m_capture.bDrawn);
    ASSERT_EQ(bright->m_capture.nWidth, kW);
    ASSERT_EQ(bright->m_capture.nHeight, kH);
    ASSERT_EQ(bright->m_capture.bgra.size(), static_cast<size_t>(kW) * kH * 4);
    // The pixel at a quarter of the window: tile (row 9, column 18) at 5 + x, 5 + y.
    const int sx = kW / 4, sy = kH / 4;
    // For pixel (200, 50) this gives longitude 5 - 200 * 0.05 = -5 and latitude 5 + 49 * 0.05 =
    // 7.45, which is row floor(97.45 / 10) = 9 and column floor(175 / 10) = 17.
    const double lon = 5.0 + (sx - kW / 2.0) * 0.05, lat = 5.0 + ((kH - sy - 1.0) - kH / 2.0) * 0.05;
    const Testing::tagRGBA want = XTestScale::ColorOf(static_cast<int>(std::floor((lat + 90.0) / 10.0)),
                                                      static_cast<int>(std::floor((lon + 180.0) / 10.0)));
    // The captured rows run from the top down, so sy is used without flipping, unlike in the
    // latitude above. The bytes are in the order blue, green, red, alpha, so red is compared with
    // px[2].
    const uint8_t* px = &bright->m_capture.bgra[(static_cast<size_t>(sy) * kW + sx) * 4];
    EXPECT_NEAR(px[2], want.r, 3);
    EXPECT_NEAR(px[1], want.g, 3);
    EXPECT_NEAR(px[0], want.b, 3);
    EXPECT_EQ(px[3], 255);
    EXPECT_TRUE(view.GetDrawArgs()->TakeDirty()) << "the window's frame comes next";

    float zero = 0.0f;
    const auto dark = wait(&zero);
    ASSERT_TRUE(dark->m_capture.bDrawn);
    px = &dark->m_capture.bgra[(static_cast<size_t>(sy) * kW + sx) * 4];
    EXPECT_LE(px[0] + px[1] + px[2], 3) << "tiles at brightness 0";
    EXPECT_EQ(view.GetDrawArgs()->GetBrightness(), 1.0f) << "the draw state keeps its factor";
    const auto again = wait(nullptr);
    px = &again->m_capture.bgra[(static_cast<size_t>(sy) * kW + sx) * 4];
    EXPECT_NEAR(px[2], want.r, 3) << "bright again";

    // A request replaced before it was served ends undrawn.
    auto first = std::make_shared<XTacchartCaptureRequest>(), second = std::make_shared<XTacchartCaptureRequest>();
    view.PostCapture(first);
    view.PostCapture(second);
    EXPECT_TRUE(first->IsDone());
    EXPECT_FALSE(first->m_capture.bDrawn);
    view.WithdrawCapture(second);
    EXPECT_FALSE(view.HasCapture());
    EXPECT_FALSE(view.ServeCapture()) << "nothing in force";
    // One pending when the view goes ends undrawn too.
    auto last = std::make_shared<XTacchartCaptureRequest>();
    view.PostCapture(last);
    m_pView.reset();
    EXPECT_TRUE(last->IsDone());
    EXPECT_FALSE(last->m_capture.bDrawn);
}

// A view whose scale lists no tile binds no tile program; its frame is the
// frame of a view that binds it and has no tile to draw.
TEST_F(XViewFrameTest, FrameWithoutTilesIsTheSameWithOrWithoutTheTileProgram)
{
    class XNoTileScale : public XTestScale {
    public:
        using XTestScale::XTestScale;
        // Keys are still listed and asked for, but loading gives an empty pointer, so a frame has
        // entries to go through and nothing to draw.
        XSmartPtr<XTacchartTile> LoadTile(const XString&) override { return {}; }
    };
    std::vector<uint8_t> frames[2];
    for (const bool bDecline : {false, true}) {
        SCOPED_TRACE(bDecline ? "no key listed" : "keys listed, no tile");
        XSmartPtr<XNoTileScale> scale(new XNoTileScale(10.0, 0.05));
        scale->m_bDeclineKeys = bDecline;
        XTacchartScaleSource source;
        source.AppendScale(scale);
        XTacchartView& view = MakeView(&source);
        view.SetGeoToCenter(0, {5.0, 5.0});
        view.GetDrawArgs()->SetBackground(0.2f, 0.4f, 0.6f, 1.0f);
        // The map pass fills the key list, which is checked before the capture to make sure that
        // the two rounds really take different paths.
        view.RenderProcess();
        const XTacchartScaleCache* c = scale->GetCache(view.GetDrawArgs());
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->m_mapKeys.IsEmpty(), bDecline);
        auto p = std::make_shared<XTacchartCaptureRequest>();
        view.PostCapture(p);
        ASSERT_TRUE(view.ServeCapture());
        ASSERT_TRUE(p->m_capture.bDrawn);
        frames[bDecline ? 1 : 0] = p->m_capture.bgra;
        m_pView.reset();
    }
    ASSERT_EQ(frames[0].size(), static_cast<size_t>(kW) * kH * 4);
    // The background 0.2, 0.4, 0.6 becomes 51, 102, 153 in bytes, and the first byte is blue.
    EXPECT_NEAR(frames[0][0], 153, 1) << "the background (blue)";
    EXPECT_NEAR(frames[0][2], 51, 1) << "the background (red)";
    EXPECT_TRUE(frames[0] == frames[1]) << "the two frames differ";
}

TEST_F(XViewFrameTest, CaptureWithoutMapScaleDrawsNothing)
{
    XTacchartView& view = MakeView(nullptr);
    auto p = std::make_shared<XTacchartCaptureRequest>();
    view.PostCapture(p);
    // True means only that a request was there and has been dealt with; whether a picture came out
    // is told by bDrawn.
    EXPECT_TRUE(view.ServeCapture());
    EXPECT_TRUE(p->IsDone());
    EXPECT_FALSE(p->m_capture.bDrawn);
    EXPECT_TRUE(p->m_capture.bgra.empty());
}

TEST_F(XViewFrameTest, RatioOfOneBillionthStaysBounded)
{
    tagCatalogue& cat = Catalogue(1);
    XTacchartView& view = MakeView(&cat.source);
    view.AddLayer(new XCountingLayer);
    view.SetRenderCycleOn(true);
    // The pixel size becomes 0.1 / 1e-9 = 1e8 degrees, so a whole turn is far less than a pixel.
    // Filling the window with copies would take over 200 million passes.
    ASSERT_TRUE(view.SetRatio(1e-9));
    view.RenderProcess();
    EXPECT_EQ(view.GetLastWrapCopies(), 0);
}

TEST_F(XViewFrameTest, FailingLayerIsDeletedBeforeItsScreenPass)
{
    tagCatalogue& cat = Catalogue(1);
    XTacchartView& view = MakeView(&cat.source);
    std::atomic<int> nDeleted{0};
    auto* bad = new XCountingLayer(false, &nDeleted);
    auto* good = new XCountingLayer(true);
    view.AddLayer(bad);
    view.AddLayer(good);
    view.RenderProcess();
    EXPECT_EQ(nDeleted.load(), 1);
    // The failed layer's slot is set to null and not removed, so the layer behind it keeps its
    // index 2. Code that walks the layers by index must expect null entries.
    EXPECT_EQ(view.GetLayerCount(), 3) << "the view's image layer, then the entry that stays";
    EXPECT_EQ(view.GetLayer(0), static_cast<GR::XRenderLayer*>(view.GetImageLayer()));
    EXPECT_EQ(view.GetLayer(1), nullptr);
    EXPECT_EQ(good->m_nInit.load(), 1);
    EXPECT_EQ(good->m_nRender.load(), 1);
    EXPECT_EQ(good->m_nOrtho.load(), 1);
    view.RenderProcess();
    EXPECT_EQ(good->m_nInit.load(), 1) << "initialised once";
    EXPECT_EQ(good->m_nRender.load(), 2);
}

TEST_F(XViewFrameTest, ContextThatCannotBeMadeCurrentLeavesTheViewDirty)
{
    tagCatalogue& cat = Catalogue(1);
    XTacchartView& view = MakeView(&cat.source);
    view.RenderProcess();
    ASSERT_EQ(view.GetDrawArgs()->GetViewport().m_nWidth, kW);
    Platform::DestroyWindow(m_hWnd);  // its context can no longer be made current
    // Keeps TearDown from destroying the same window twice.
    m_hWnd = nullptr;
    view.GetDrawArgs()->TakeDirty();
    view.OnSize(0, 300, 100);
    // Cleared again after the resize, so that only the frame that fails to get its context can
    // have raised the flag checked below.
    view.GetDrawArgs()->TakeDirty();
    view.RenderProcess();
    EXPECT_TRUE(view.GetDrawArgs()->TakeDirty()) << "the frame is asked for again";
    EXPECT_EQ(view.GetDrawArgs()->GetViewport().m_nWidth, kW) << "nothing of the frame ran";
    m_pView.reset();
    // Its tiles' textures wait on the release list for a render thread; this
    // test has none, so their records are freed here.
    std::scoped_lock lock(GR::XgrGetReleaseLock());
    XArray<GR::tagXTexture*>& list = GR::XgrGetReleaseList();
    // Without a context the view cannot delete its textures and hands them to this shared list
    // instead. The lock is held while the list is walked, and it is emptied afterwards so that no
    // freed record stays in it.
    EXPECT_GT(list.GetSize(), 0) << "no GL call without a context";
    for (int i = 0; i < list.GetSize(); ++i)
        GR::XgrFreeTexture(list[i]);
    list.RemoveAll();
}

TEST_F(XViewFrameTest, CrossIsFourLinesAtTheCentre)
{
    tagCatalogue& cat = Catalogue(1);
    XTacchartView& view = MakeView(&cat.source);
    view.RenderProcess();  // viewport and state
    ASSERT_TRUE(m_pTarget->MakeCurrent(m_hWnd, true));
    // Blue is used by neither the lines nor their outline, so untouched pixels can be told from
    // drawn ones.
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    ASSERT_TRUE(view.RenderScreen(view.GetDrawArgs()));
    glFinish();
    std::vector<uint8_t> px(static_cast<size_t>(kW) * kH * 3);
    // Nothing has been swapped to the window, so the drawing is still in the back buffer.
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kW, kH, GL_RGB, GL_UNSIGNED_BYTE, px.data());
    m_pTarget->MakeCurrent(m_hWnd, false);
    // glReadPixels returns the bottom row first, so y is flipped here to count from the top like
    // window coordinates.
    auto at = [&](int x, int y) { return &px[(static_cast<size_t>(kH - 1 - y) * kW + x) * 3]; };  // y down
    auto isRed = [](const uint8_t* p) { return p[0] > 200 && p[1] < 50 && p[2] < 50; };
    auto isBlack = [](const uint8_t* p) { return p[0] < 50 && p[1] < 50 && p[2] < 50; };
    auto isBlue = [](const uint8_t* p) { return p[0] < 50 && p[1] < 50 && p[2] > 200; };
    const int cx = kW / 2, cy = kH / 2;
    // Each arm: red in its middle row or column, black beside it, nothing beyond 15 pixels.
    struct Arm {
        const char* label;
        int dx, dy;  // direction along the arm
    } kArms[] = {{"east", 1, 0}, {"west", -1, 0}, {"south", 0, 1}, {"north", 0, -1}};
    for (const Arm& a : kArms) {
        SCOPED_TRACE(a.label);
        const int x = cx + 10 * a.dx, y = cy + 10 * a.dy;
        bool bRed = false, bBlack = false;
        // Looks at five pixels across the arm, 10 pixels out from the centre. The squares drop the
        // sign of the direction: east and west scan y = 98 to 102, north and south scan x = 398 to
        // 402. Red and black may turn up anywhere in the five, so the test does not depend on the
        // exact row a line falls on.
        for (int k = -2; k <= 2; ++k) {
            const uint8_t* p = at(x + k * a.dy * a.dy, y + k * a.dx * a.dx);
            bRed = bRed || isRed(p);
            bBlack = bBlack || isBlack(p);
        }
        EXPECT_TRUE(bRed);
        EXPECT_TRUE(bBlack) << "the outline of width 3";
        // Twenty pixels out the arm must have ended. The sample is one pixel beside the axis, for
        // example (420, 101) for east.
        EXPECT_TRUE(isBlue(at(cx + 20 * a.dx + (a.dy != 0), cy + 20 * a.dy + (a.dx != 0))));
    }
    EXPECT_TRUE(isBlue(at(cx + 10, cy + 10))) << "between the arms";
}

}  // namespace
}  // namespace Veltrane::QOV::TACCHART
