// The image-process layer: its rules without a display, the texture hand-over
// in frames drawn on the test thread, and whole views of the engine whose
// read-back frames are compared with a numpy reference of the composites.

#include "Source/QOVtacchart/XImageProcessLayer.h"

#include "Source/QOVgr/XRenderTarget.h"
#include "Source/QOVgr/XShaderImageProcess.h"
#include "Source/QOVgr/XShaderPrograms.h"
#include "Source/QOVgr/XTexture.h"
#include "Source/QOVgr/XgrGlobal.h"
#include "Source/QOVtacchart/XTacchartEngine.h"
#include "Source/QOVtacchart/XTacchartScaleSource.h"
#include "Source/QOVtacchart/XTacchartView.h"
#include "coordref/XQOVccGlobal.h"
#include "foundation/XGlobal.h"
#include "platform/PlatformDisplay.h"
#include "platform/PlatformGL.h"
#include "platform/PlatformGLModules.h"
#include "platform/PlatformWindow.h"
#include "raster/XDMCompManager.h"
#include "raster/XDMComposite.h"
#include "tests/Source/QOVtacchart/TacchartTestSupport.h"
#include "tests/platform/DisplayTestSupport.h"
#include "tests/raster/CompositeTestSupport.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>


// Mesa's driver and the GLX and Xext records it makes live for the process's
// lifetime; with the conversion driver loaded as well they are unloaded
// before the leak check, which then cannot name them. They are kept loaded
// (KeepGLDriverModulesLoaded) and their own blocks are not reported.
extern "C" const char* __lsan_default_suppressions()
{
    // LeakSanitizer finds this function by its exact C name and reads the returned text as its
    // suppression list.
    return Veltrane::QOV::Platform::kGLDriverLeakSuppressions;
}

namespace Veltrane::QOV::TACCHART {
namespace {

using Testing::XCountingLayer;
using Testing::XTestScale;

// At the test scale's 0.1 degrees a pixel, one cell covers 50 screen pixels at ratio 1, 25 at
// ratio 0.5 and 100 at ratio 2, which leaves wide flat areas between cell edges to compare.
constexpr double kCell = 5.0;  // degrees a band cell

/// A UINT08 band in lon/lat (EPSG 4326): random values 1..255 with about
/// one cell in six 0 (keyed transparent).
struct tagGeoBand {
    CompositeTest::BandSpec spec;
    std::vector<uint8_t> px;
    // Owned here. MakeComposite hands composites the raw pointer, so this struct has to outlive
    // every composite built from it.
    std::unique_ptr<RS::XDMBandEPOT> band;
    std::string file;  // the values, for the reference
};

/// With pZerosOf, the zeros fall where that band's are (three keyed channels at once).
std::unique_ptr<tagGeoBand> MakeGeoBand(int cols, int rows, double ulx, double uly, uint32_t seed,
                                        const tagGeoBand* pZerosOf = nullptr)
{
    auto b = std::make_unique<tagGeoBand>();
    b->spec.type = UINT08;
    b->spec.cols = cols, b->spec.rows = rows;
    b->spec.ulx = ulx, b->spec.uly = uly, b->spec.psx = b->spec.psy = kCell;
    std::mt19937 rng(seed);
    b->px.resize(size_t(cols) * rows);
    for (size_t i = 0; i < b->px.size(); ++i) {
        // With independent zeros, three channels would all be 0 in about one cell of 216, and
        // hardly any cell would be black. Taking the zeros from one band keeps black at about one
        // cell in six. The other band must have at least as many cells as this one.
        const bool zero = pZerosOf != nullptr ? pZerosOf->px[i] == 0 : rng() % 6 == 0;
        b->px[i] = zero ? 0 : uint8_t(1 + rng() % 255);
    }
    b->band = CompositeTest::MakeBand(b->spec, b->px);
    // The reference system is set only on a band that was made. A failed one is returned as null
    // inside the struct, which the tests check before use.
    if (b->band)
        b->band->GetSpatialReference().importFromEPSG(4326);
    // The name depends on the seed alone, so bands used together need different seeds, or the
    // later one would overwrite the values the reference reads for the earlier one.
    b->file = RasterTest::TempDir() + "/image-layer-band-" + std::to_string(seed) + ".bin";
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before any other process reads it.
    std::ofstream(b->file, std::ios::binary).write(reinterpret_cast<const char*>(b->px.data()),
                                                   std::streamsize(b->px.size()));
    return b;
}

/// A composite of one band (grey) or three (channel k to byte k), cut 0..255.
RS::XDMComposite* MakeComposite(const std::vector<tagGeoBand*>& bands)
{
    // Returned as a bare pointer: a layer's manager owns its composites, so a successful add
    // passes the ownership on.
    auto* c = new RS::XDMComposite;
    // Anything but a single band selects the three-channel mode, so callers pass either one band
    // or three.
    c->m_nMode = bands.size() == 1 ? RS::XDMCOMP_MODE_ONE_BAND : RS::XDMCOMP_MODE_THREE;
    for (int k = 0; k < static_cast<int>(bands.size()); ++k) {
        c->SetBand(k, bands[k]->band.get());
        c->SetRangeMethod(k, RS::XDMCOMP_RANGE_NONE);
        c->SetCutRange(k, 0.0, 255.0);
    }
    return c;
}

// Pumps the display until the condition holds or the time is up.
template <class F>
bool WaitUntil(F f, int nMs = 20000)
{
    // The steady clock keeps the limit right even if the system time is changed during a test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nMs);
    // The condition is tested before the clock, so one that already holds succeeds without pumping
    // any message. It is evaluated on the calling thread and may itself do work, such as drawing a
    // frame.
    while (!f()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        Platform::PumpMessages(2);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Without a display

TEST(XImageProcessLayer, ConstructionAndTheRulesBeforeTheFirstRender)
{
    // No view has bound this layer and nothing has been rendered, so every request that needs a
    // draw state has to be refused rather than queued.
    XImageProcessLayer layer;
    EXPECT_TRUE(layer.IsVisible());
    EXPECT_FALSE(layer.IsInitialized());
    ASSERT_NE(layer.GetXDMCompManager(), nullptr);
    EXPECT_TRUE(layer.GetXDMCompManager()->IsOwningComposites());
    EXPECT_FALSE(layer.IsReady());
    EXPECT_FALSE(layer.RequestUpdate()) << "not ready";
    EXPECT_FALSE(layer.EnableShaderAlgorithm(true)) << "no draw state yet";
    EXPECT_FALSE(layer.SetShaderAlgorithm(XImageProcessLayer::GenShaderCodeEdge()));
    EXPECT_FALSE(layer.AddComposite(nullptr));
    double r[4];
    layer.GetImageRect(r[0], r[1], r[2], r[3]);
    // Before any picture exists the image rectangle is the whole globe, ordered west, south, east,
    // north.
    EXPECT_EQ(r[0], -180.0);
    EXPECT_EQ(r[1], -90.0);
    EXPECT_EQ(r[2], 180.0);
    EXPECT_EQ(r[3], 90.0);
    EXPECT_TRUE(layer.Clear()) << "nothing to free";
    // The second call shows that clearing an already cleared layer still succeeds.
    EXPECT_TRUE(layer.Clear());
}

TEST(XImageProcessLayer, MessagesThatRequestAnUpdate)
{
    struct Case {
        const char* label;
        UINT message;
        WPARAM wParam;
        bool visible;
        bool requests;
    };
    // For mouse messages wParam is a set of button bits: 1 is the left button, and 3 is left and
    // right together. A drag asks for an update only when the left bit stands alone.
    const Case kCases[] = {
        {"size", WM_SIZE, 0, true, true},
        {"drag with the left button alone", WM_MOUSEMOVE, 1, true, true},
        {"move with both buttons", WM_MOUSEMOVE, 3, true, false},
        {"move without buttons", WM_MOUSEMOVE, 0, true, false},
        {"wheel", WM_MOUSEWHEEL, 0, true, true},
        {"left button down", WM_LBUTTONDOWN, 1, true, false},
        {"size while hidden", WM_SIZE, 0, false, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        // A new layer for each case, because a request left over from the case before would make a
        // later "no request" case fail.
        XImageProcessLayer layer;
        layer.SetVisible(c.visible);
        MSG msg{};
        msg.message = c.message;
        msg.wParam = c.wParam;
        // The result stays false even when the message raises a request, so the layers and the
        // view behind this one still receive it.
        EXPECT_FALSE(layer.PreTranslateMessage(&msg)) << "never consumed";
        EXPECT_EQ(layer.IsUpdateRequested(), c.requests);
    }
}

// The host's add keeps the composite as its owner styled it and returns the
// manager's result; the engine's own add keys black and reports listing.
TEST(XImageProcessLayer, TheHostsAddKeysNothingAndReturnsTheManagersResult)
{
    ASSERT_NE(CC::GetQOVccGlobal(), nullptr) << "the conversion driver beside the program";
    auto band = MakeGeoBand(12, 8, -20.0, 20.0, 5);
    ASSERT_NE(band->band, nullptr);
    XImageProcessLayer layer;
    // Preset to the opposite of the expected answer, so the check below proves that the call wrote
    // to it.
    bool bListed = true;
    EXPECT_FALSE(layer.AddXDMComposite(nullptr, &bListed));
    EXPECT_FALSE(bListed);
    // Refusing a null composite must not wake the worker: only an accepted one asks for a new
    // picture.
    EXPECT_FALSE(layer.IsUpdateRequested());

    RS::XDMComposite* pPlain = MakeComposite({band.get()});
    ASSERT_TRUE(layer.AddXDMComposite(pPlain, &bListed));
    EXPECT_TRUE(bListed);
    EXPECT_FALSE(pPlain->m_bColorKey) << "black stays black";
    EXPECT_TRUE(layer.IsUpdateRequested());
    EXPECT_EQ(layer.GetXDMCompManager()->GetAt(0), pPlain);

    // Keyed by its owner: the key stays the owner's.
    RS::XDMComposite* pKeyed = MakeComposite({band.get()});
    pKeyed->m_bColorKey = true;
    // Values unlike those the engine's add would set (0 and 0), so an overwritten key would show.
    pKeyed->m_nColorKey = 0x00FFFFFF;
    pKeyed->m_byColorKeyAlpha = 7;
    ASSERT_TRUE(layer.AddXDMComposite(pKeyed));
    EXPECT_EQ(pKeyed->m_nColorKey, 0x00FFFFFFu);
    EXPECT_EQ(pKeyed->m_byColorKeyAlpha, 7);
    // New composites go in at index 0, which moves the plain one to index 1.
    EXPECT_EQ(layer.GetXDMCompManager()->GetAt(0), pKeyed) << "at the head";

    // Listed already: refused, and still the manager's.
    bListed = false;
    EXPECT_FALSE(layer.AddXDMComposite(pPlain, &bListed));
    EXPECT_TRUE(bListed);
    EXPECT_FALSE(layer.AddComposite(pPlain)) << "the engine's add refuses it too";
    EXPECT_FALSE(pPlain->m_bColorKey) << "a refused composite is not keyed";
    EXPECT_EQ(layer.GetXDMCompManager()->GetCount(), 2);

    RS::XDMComposite* pEngine = MakeComposite({band.get()});
    // The engine's add sets colour 0 with alpha 0, so black cells become fully transparent and the
    // map shows through them.
    EXPECT_TRUE(layer.AddComposite(pEngine));
    EXPECT_TRUE(pEngine->m_bColorKey) << "the engine's add keys black";
    EXPECT_EQ(pEngine->m_nColorKey, 0u);
    EXPECT_EQ(pEngine->m_byColorKeyAlpha, 0);
}

TEST(XImageProcessLayer, TheFiveTextsAreTheEngines)
{
    // The layer's functions have to return the shared program texts character for character, so a
    // change made to only one side fails here.
    EXPECT_EQ(XImageProcessLayer::GenShaderCodeNew(), GR::XShaderPrograms::PassThroughWithImageSize());
    EXPECT_EQ(XImageProcessLayer::GenShaderCodeCBS(), GR::XShaderPrograms::ColourAdjustmentConstants());
    EXPECT_EQ(XImageProcessLayer::GenShaderCodeEdge(), GR::XShaderPrograms::Edge());
    EXPECT_EQ(XImageProcessLayer::GenShaderCodeBasso(), GR::XShaderPrograms::Emboss());
    EXPECT_EQ(XImageProcessLayer::GenShaderCodeHDR(), GR::XShaderPrograms::Exposure());
}

TEST(XImageProcessLayer, TheFiveTextsPassTheReferenceCompiler)
{
    const std::string dir = RasterTest::TempDir();
    // Checked first, so a machine without the tool fails with a clear message instead of five
    // apparent compile errors.
    ASSERT_EQ(std::system("command -v glslangValidator >/dev/null 2>&1"), 0) << "glslang-tools is required";
    const std::pair<const char*, XString> kTexts[] = {
        {"new", XImageProcessLayer::GenShaderCodeNew()},   {"cbs", XImageProcessLayer::GenShaderCodeCBS()},
        {"edge", XImageProcessLayer::GenShaderCodeEdge()}, {"basso", XImageProcessLayer::GenShaderCodeBasso()},
        {"hdr", XImageProcessLayer::GenShaderCodeHDR()},
    };
    for (const auto& [name, text] : kTexts) {
        SCOPED_TRACE(name);
        const std::string s(text);
        // Each text has to mention both image dimensions, including those whose result does not
        // depend on them.
        EXPECT_NE(s.find("fImageWidth"), std::string::npos);
        EXPECT_NE(s.find("fImageHeight"), std::string::npos);
        // The .frag ending matters: glslangValidator picks the shader stage from the file
        // extension.
        const std::string path = dir + "/image-layer-" + name + ".frag";
        std::ofstream(path) << s;
        const std::string cmd = "glslangValidator " + path + " >" + path + ".log 2>&1";
        // The validator's output goes to a log file, which is read back for the failure message.
        EXPECT_EQ(std::system(cmd.c_str()), 0) << std::string(std::istreambuf_iterator<char>(
                                                                 std::ifstream(path + ".log").rdbuf()),
                                                             {});
    }
}

// ---------------------------------------------------------------------------
// Frames drawn on the test thread (no render thread): the hand-over.

class XImageLayerFrameTest : public ::testing::Test {
protected:
    // At 0.1 degrees a pixel this view spans 50 by 30 degrees. Around (5, 5) that is longitude -20
    // to 30 and latitude -10 to 20, inside the test band, which reaches from -20 to 40 and from
    // -20 to 20.
    static constexpr int kW = 500, kH = 300;
    void SetUp() override
    {
        QOV_REQUIRE_DISPLAY();
        ASSERT_TRUE(Platform::IsGLAvailable());
        ASSERT_NE(CC::GetQOVccGlobal(), nullptr) << "the conversion driver beside the program";
        GR::QOVgrGlobal* g = GR::XgrGetGlobal();
        ASSERT_NE(g, nullptr);
        m_pTarget = g->m_pRenderTarget;
        m_hWnd = Platform::Testing::CreateShownWindow(m_log, 30, 30, kW, kH);
        ASSERT_NE(m_hWnd, nullptr);
        m_pScale = new XTestScale(10.0, 0.1);
        m_source.AppendScale(m_pScale);
        m_pView = std::make_unique<XTacchartView>(m_hWnd);
        // Size, scale and centre are in place before InitView, so the first frame already has a
        // complete draw state.
        m_pView->OnSize(0, kW, kH);
        m_pView->SetScaleSource(&m_source);
        m_pView->ShowCross(false);
        ASSERT_TRUE(m_pView->SetGeoToCenter(0, {5.0, 5.0}));
        EXPECT_EQ(m_pView->GetImageLayer(), nullptr) << "none before InitView";
        m_pView->InitView(m_pTarget);
        // InitView creates the image layer. The pointer kept here is borrowed from the view and is
        // invalid once TearDown drops the view.
        m_pLayer = m_pView->GetImageLayer();
        ASSERT_NE(m_pLayer, nullptr);
        EXPECT_EQ(m_pView->GetLayer(0), m_pLayer) << "in the layer list, which owns it";
        m_pBand = MakeGeoBand(12, 8, -20.0, 20.0, 7);
        ASSERT_NE(m_pBand->band, nullptr);
    }
    void TearDown() override
    {
        Platform::KeepGLDriverModulesLoaded();
        // The view goes first, since it was made for this window and its layer's worker may still
        // be using the band and the draw state.
        m_pView.reset();
        if (m_hWnd != nullptr)
            Platform::DestroyWindow(m_hWnd);
    }
    // Draws one frame on the calling thread. Uploads and texture releases happen only inside this
    // call, which lets a test place them exactly between two steps of the worker.
    void Frame() { m_pView->RenderProcess(); }
    // The count runs from the layer's creation and is not a number of further frames: after two
    // frames, waiting for 2 returns at once.
    bool WaitFrames(uint64_t n) { return WaitUntil([&] { return m_pLayer->GetFrameCount() >= n; }, 10000); }

    Platform::Testing::XMessageLog m_log;
    GR::XRenderTarget* m_pTarget = nullptr;
    HWND m_hWnd = nullptr;
    XSmartPtr<XTestScale> m_pScale;
    XTacchartScaleSource m_source;
    std::unique_ptr<XTacchartView> m_pView;
    XImageProcessLayer* m_pLayer = nullptr;
    // Used by the composites that the layer owns. It stays alive until TearDown has destroyed the
    // view and the layer with it.
    std::unique_ptr<tagGeoBand> m_pBand;
};

TEST_F(XImageLayerFrameTest, EmptyManagerDrawsNothingAndItsWorkerStaysIdle)
{
    // The first frame initializes the layer and gives it the view's draw state. Before that it is
    // not ready and refuses requests.
    Frame();
    ASSERT_TRUE(m_pLayer->IsInitialized());
    ASSERT_TRUE(m_pLayer->IsReady());
    EXPECT_FALSE(m_pLayer->Render(m_pView->GetDrawArgs())) << "no composite";
    EXPECT_TRUE(m_pLayer->RequestUpdate());
    // A check that nothing happens needs a pause: this gives the worker time to take the request
    // and, if it were wrong, to count a frame.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(m_pLayer->GetFrameCount(), 0u);
    // Starting from -1 shows that the zero below was written by the call.
    int w = -1, h = -1;
    m_pLayer->GetBufferSize(w, h);
    EXPECT_EQ(w, 0) << "no buffer was prepared";
    EXPECT_FALSE(m_pLayer->IsUpdateRequested()) << "the request was served, by nothing";
}

TEST_F(XImageLayerFrameTest, KeepsOnlyTheViewsOwnDrawState)
{
    Frame();
    ASSERT_EQ(m_pLayer->GetDrawArgs(), m_pView->GetDrawArgs());
    // A wrap copy is drawn with but never kept (the worker would draw for it).
    XTacchartDrawArgs copy;
    // A copy moved by one full turn, as used to draw the map again beside itself. It lives on this
    // test's stack, so a worker that held on to it would be left with a dangling pointer.
    copy.CopyShifted(*m_pView->GetDrawArgs(), 360.0);
    EXPECT_FALSE(m_pLayer->Render(&copy)) << "no composite yet";
    EXPECT_EQ(m_pLayer->GetDrawArgs(), m_pView->GetDrawArgs());
    XImageProcessLayer unbound;
    // Without a draw state the call reports success and leaves the layer unbound, which is why the
    // next call can still bind it to the copy.
    EXPECT_TRUE(unbound.Render(nullptr)) << "not a map draw state: nothing drawn";
    unbound.Render(&copy);
    EXPECT_EQ(unbound.GetDrawArgs(), &copy) << "a layer no view bound keeps what it is given";
}

TEST_F(XImageLayerFrameTest, AViewWiderThanTheBoundSkipsTheFrame)
{
    // The buffer is 10 pixels wider than the view (a 500 pixel view gets 510), so a view exactly
    // at the bound already exceeds it.
    m_pView->OnSize(0, XImageProcessLayer::kMaxBufferSide, kH);  // plus the margin: over the bound
    Frame();
    ASSERT_TRUE(m_pLayer->AddComposite(MakeComposite({m_pBand.get()})));
    // The request counts as served even though the frame is skipped. Were it kept, the worker
    // would try the same unusable size over and over.
    ASSERT_TRUE(WaitUntil([&] { return !m_pLayer->IsUpdateRequested(); }, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(m_pLayer->GetFrameCount(), 0u) << "skipped, nothing handed over";
    EXPECT_FALSE(m_pLayer->GetTextureState().bFrontPixels);
    m_pView->OnSize(0, kW, kH);
    Frame();
    // The skipped request is gone, so the test asks again once the size is usable.
    ASSERT_TRUE(m_pLayer->RequestUpdate());
    ASSERT_TRUE(WaitFrames(1)) << "the next usable size is served";
}

TEST_F(XImageLayerFrameTest, HandOverOfTheTwoTextures)
{
    // Follows both textures through the exchange. The worker draws into the back one and swaps it
    // to the front, and a frame on this thread uploads the front and frees its pixels. A texture
    // that has been uploaded holds a GL name, and the worker may not draw into it until a later
    // frame has released that name.
    Frame();
    EXPECT_TRUE(m_pLayer->EnableShaderAlgorithm(false)) << "ready after the first Render";
    ASSERT_TRUE(m_pLayer->AddComposite(MakeComposite({m_pBand.get()})));
    ASSERT_TRUE(WaitFrames(1));
    int w = 0, h = 0;
    m_pLayer->GetBufferSize(w, h);
    // The buffer adds 10 pixels to each dimension of the view: 500 becomes 510 and 300 becomes
    // 310.
    EXPECT_EQ(w, 510) << "a 500 x 300 view";
    EXPECT_EQ(h, 310);
    XImageProcessLayer::tagTextureState s = m_pLayer->GetTextureState();
    EXPECT_EQ(s.nFrontWidth, 510);
    EXPECT_EQ(s.nFrontHeight, 310);
    EXPECT_TRUE(s.bFrontPixels);
    // The worker makes pixels only. Turning them into a GL texture is left to the thread that has
    // the context.
    EXPECT_FALSE(s.bFrontUploaded);

    Frame();  // uploads the front texture
    s = m_pLayer->GetTextureState();
    EXPECT_TRUE(s.bFrontUploaded);
    EXPECT_FALSE(s.bFrontPixels) << "the upload frees the pixels";
    EXPECT_FALSE(s.bBackUploaded);

    // The back texture has no name yet, so the worker can draw at once without a frame in between.
    // Its swap then moves the uploaded first picture to the back.
    ASSERT_TRUE(m_pLayer->RequestUpdate());
    ASSERT_TRUE(WaitFrames(2)) << "the back texture held no name";
    s = m_pLayer->GetTextureState();
    EXPECT_TRUE(s.bBackUploaded) << "the previous front, still named";
    EXPECT_TRUE(s.bFrontPixels);

    // The back texture is named: the worker waits, marking the view dirty.
    ASSERT_TRUE(m_pLayer->RequestUpdate());
    XTacchartDrawArgs* pArgs = m_pView->GetDrawArgs();
    for (int i = 0; i < 5; ++i) {
        // Taking the flag also resets it, so finding it set 20 ms later means the waiting worker
        // set it again. That is what brings about the frame it is waiting for.
        pArgs->TakeDirty();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_TRUE(pArgs->TakeDirty()) << "re-dirtied while it waits";
    }
    EXPECT_EQ(m_pLayer->GetFrameCount(), 2u);
    EXPECT_TRUE(m_pLayer->IsUpdateRequested()) << "the request stays set";
    Frame();  // releases the old name, uploads the new front
    ASSERT_TRUE(WaitFrames(3)) << "renders as soon as the name is gone";

    // Hidden, the layer still releases the old texture, so the worker goes on.
    ASSERT_TRUE(m_pLayer->RequestUpdate());
    // Picture 3 went to the front and pushed the uploaded picture 2 to the back, so the worker is
    // blocked once more and the count stays at 3.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(m_pLayer->GetFrameCount(), 3u);
    m_pLayer->SetVisible(false);
    // A hidden layer is not drawn, but this frame still has to release the name at the back, or
    // the worker would wait for as long as the layer stays hidden.
    Frame();
    ASSERT_TRUE(WaitFrames(4));
    // Hidden frames swap in pictures that are never uploaded: their pixels are reused.
    for (uint64_t n = 5; n <= 8; ++n) {
        // No frame is drawn in this loop and none is needed: with nothing uploaded, neither
        // texture gets a name, and the worker can swap them freely.
        ASSERT_TRUE(m_pLayer->RequestUpdate());
        ASSERT_TRUE(WaitFrames(n));
    }
    s = m_pLayer->GetTextureState();
    // Both hold pixels because no upload freed them, in contrast to the visible case above.
    EXPECT_TRUE(s.bFrontPixels && s.bBackPixels);
    EXPECT_FALSE(s.bFrontUploaded || s.bBackUploaded);
    m_pLayer->SetVisible(true);
    // The first visible frame uploads the newest picture without a new request.
    Frame();
    EXPECT_TRUE(m_pLayer->GetTextureState().bFrontUploaded);
}

// A view moved by a call (no size, drag or wheel message) gets a new picture
// for its new place; a view that stays asks for none.
TEST_F(XImageLayerFrameTest, AViewMovedByACallGetsANewPicture)
{
    Frame();
    ASSERT_TRUE(m_pLayer->AddComposite(MakeComposite({m_pBand.get()})));
    ASSERT_TRUE(WaitFrames(1));
    // Several frames at one place must not raise a request each. Otherwise a resting view would be
    // redrawn without end.
    for (int i = 0; i < 3; ++i)
        Frame();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(m_pLayer->IsUpdateRequested()) << "the view stayed where the picture was made";
    EXPECT_EQ(m_pLayer->GetFrameCount(), 1u);
    double before[4];
    m_pLayer->GetImageRect(before[0], before[1], before[2], before[3]);

    ASSERT_TRUE(m_pView->SetGeoToCenter(0, {-4.0, 9.0}));
    Frame();  // the view takes its new centre; the layer sees it has moved
    // Frames go on during the wait, because the layer notices a move and releases an old texture
    // only while a frame is drawn.
    ASSERT_TRUE(WaitUntil([&] {
        Frame();
        return m_pLayer->GetFrameCount() >= 2;
    }, 10000)) << "no picture for the new place";
    double after[4];
    m_pLayer->GetImageRect(after[0], after[1], after[2], after[3]);
    // The middle of the rectangle has to follow the view: from 5 to -4 is -9 in longitude and from
    // 5 to 9 is +4 in latitude. The tolerance of 0.2 degrees is two pixels.
    EXPECT_NEAR((after[0] + after[2]) / 2 - (before[0] + before[2]) / 2, -9.0, 0.2);
    EXPECT_NEAR((after[1] + after[3]) / 2 - (before[1] + before[3]) / 2, 4.0, 0.2);
}

TEST_F(XImageLayerFrameTest, ClearWhileTheWorkerWaitsEndsTheWait)
{
    Frame();
    ASSERT_TRUE(m_pLayer->AddComposite(MakeComposite({m_pBand.get()})));
    ASSERT_TRUE(WaitFrames(1));
    // This upload gives picture 1 a name. After picture 2 it sits at the back, which sets up the
    // wait this test needs.
    Frame();
    ASSERT_TRUE(m_pLayer->RequestUpdate());
    ASSERT_TRUE(WaitFrames(2));
    ASSERT_TRUE(m_pLayer->RequestUpdate());  // the back texture is named: the worker waits
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(m_pLayer->IsUpdateRequested());
    // The render thread clears the layer while the worker waits for it: the
    // stop request ends the wait before Clear takes the render-side lock.
    ASSERT_TRUE(m_pTarget->MakeCurrent(m_hWnd, true));
    // The time limit catches a Clear that ends only after a long wait. It uses no sleep of its
    // own, so a prompt stop passes quickly.
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(m_pLayer->Clear());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    m_pTarget->MakeCurrent(m_hWnd, false);
    // The request that was pending is dropped: stopping must not let the worker finish a third
    // picture.
    EXPECT_EQ(m_pLayer->GetFrameCount(), 2u);
    EXPECT_FALSE(m_pLayer->IsReady());
}

TEST_F(XImageLayerFrameTest, ClearedWithoutAContextMakesNoGLCall)
{
    Frame();
    ASSERT_TRUE(m_pLayer->AddComposite(MakeComposite({m_pBand.get()})));
    ASSERT_TRUE(WaitFrames(1));
    Frame();
    ASSERT_TRUE(m_pLayer->RequestUpdate());
    // Picture 2 is at the front as pixels, and picture 1, still uploaded, is at the back.
    ASSERT_TRUE(WaitFrames(2));
    ASSERT_TRUE(m_pLayer->SetShaderAlgorithm(XImageProcessLayer::GenShaderCodeHDR()));
    Frame();  // builds the shader, releases the old texture, uploads the new one
    // From here exactly one of the two textures has a GL name, the front one, which is what the
    // count at the end relies on.
    ASSERT_TRUE(m_pLayer->GetTextureState().bFrontUploaded);
    ASSERT_NE(m_pLayer->GetShader(), nullptr);
    EXPECT_TRUE(m_pLayer->GetShader()->IsBuilt());
    ASSERT_EQ(Platform::GetCurrentGLContext(), nullptr) << "frames give the context up";
    int nBefore = 0;
    {
        // The list is shared by the program, so its size is read under its lock. The block lets go
        // of the lock before Clear, which adds to the same list.
        std::scoped_lock lock(GR::XgrGetReleaseLock());
        nBefore = GR::XgrGetReleaseList().GetSize();
    }
    EXPECT_TRUE(m_pLayer->Clear());
    EXPECT_FALSE(m_pLayer->IsReady());
    EXPECT_FALSE(m_pLayer->RequestUpdate());
    EXPECT_FALSE(m_pLayer->EnableShaderAlgorithm(true)) << "no shader after Clear";
    std::scoped_lock lock(GR::XgrGetReleaseLock());
    XArray<GR::tagXTexture*>& list = GR::XgrGetReleaseList();
    // Deleting a texture needs a current context, and there is none here. The record is therefore
    // queued, and it is one record because the frame above released the other name.
    EXPECT_EQ(list.GetSize(), nBefore + 1) << "the uploaded record waits for the render thread";
    // The next frame of the view's context deletes the names (the view's destructor does it here).
}

// ---------------------------------------------------------------------------
// Whole views of the engine: read-back frames against the numpy reference.

/// Reads the frame back in the screen pass once the image layer's newest
/// frame is drawn and every tile of the view is in its cache.
class XLayerCapture : public GR::XRenderLayer {
public:
    // Both are held by reference, so the scale and the view have to outlive this layer.
    XLayerCapture(XTestScale& scale, XTacchartView& view) : m_scale(scale), m_view(view) {}
    bool Initialize() override
    {
        SetInitialized(true);
        return true;
    }
    bool RenderOrthoMode(GR::XDrawArgs* pBase) override
    {
        auto* pArgs = static_cast<XTacchartDrawArgs*>(pBase);
        XImageProcessLayer* pLayer = m_view.GetImageLayer();
        const XTacchartScaleCache* c = m_scale.GetCache(pArgs);
        // The tiles count as complete when no request is open and the cache holds at least as many
        // tiles as the view has keys. The last condition keeps a view whose keys are not listed
        // yet from passing as complete with 0 of 0.
        const bool bTiles = c != nullptr && m_scale.GetRequestCount(pArgs) == 0 &&
                            m_scale.GetTileCount(pArgs) >= c->m_mapKeys.GetCount() && c->m_mapKeys.GetCount() > 0;
        // The frame count rises when the worker hands a picture over, which is before it can be
        // seen. The upload flag adds that this picture has reached the screen's side.
        const bool bImage = pLayer != nullptr && pLayer->GetFrameCount() >= m_nWantFrames.load() &&
                            pLayer->GetTextureState().bFrontUploaded;
        if (!bTiles || !bImage || !m_bArmed.load()) {
            // Marks the view dirty, so that another frame follows and the conditions are tested
            // again. Without it a view at rest might stop drawing before its tiles arrive.
            pArgs->Invalidate();
            return true;
        }
        const GR::XViewport vp = pArgs->GetViewport();
        std::vector<uint8_t> px(static_cast<size_t>(vp.m_nWidth) * vp.m_nHeight * 3);
        // Read from the back buffer, where the frame is being drawn, before it is shown.
        glReadBuffer(GL_BACK);
        // With OpenGL's default alignment of 4, rows whose length is not a multiple of 4 would be
        // padded and run past the end of this tightly packed buffer.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, vp.m_nWidth, vp.m_nHeight, GL_RGB, GL_UNSIGNED_BYTE, px.data());
        std::scoped_lock lock(m_mutex);
        m_px = std::move(px);
        // The draw state is stored with the pixels it produced. The reference is computed from
        // this copy, so a later change to the view cannot make the two disagree.
        m_current = pArgs->GetCurrent();
        m_vp = vp;
        pLayer->GetImageRect(m_window[0], m_window[1], m_window[2], m_window[3]);
        // Cleared after the pixels are stored and while the mutex is held: a thread that sees it
        // false and then takes the mutex finds this capture complete.
        m_bArmed = false;
        ++m_nCaptures;
        return true;
    }
    XTestScale& m_scale;
    XTacchartView& m_view;
    std::atomic<uint64_t> m_nWantFrames{1};
    std::atomic<bool> m_bArmed{true};
    // Guards the picture, its draw state, viewport and window, and the capture count, all written
    // on the drawing thread and read by the test.
    std::mutex m_mutex;
    std::vector<uint8_t> m_px;
    XTacchartDrawArgs::tagCurrent m_current;
    GR::XViewport m_vp;
    double m_window[4] = {};  ///< the layer's image rectangle drawn
    int m_nCaptures = 0;
};

class XImageLayerViewTest : public ::testing::Test {
protected:
    // At ratio 1 the view spans 32 by 24 degrees. Around (5, 5) that lies wholly inside the local
    // band, so map pixels appear there only through zero cells.
    static constexpr int kW = 320, kH = 240;
    void SetUp() override
    {
        QOV_REQUIRE_DISPLAY();
        ASSERT_TRUE(Platform::IsGLAvailable());
        ASSERT_NE(CC::GetQOVccGlobal(), nullptr) << "the conversion driver beside the program";
        ASSERT_NE(RasterTest::NumpyPython(), nullptr) << "numpy is the reference";
        XString strError;
        m_pEngine = XTacchartEngine::Create(strError);
        ASSERT_NE(m_pEngine, nullptr) << static_cast<const char*>(strError);
        ASSERT_TRUE(m_pEngine->Initialize());
        m_hWnd = Platform::Testing::CreateShownWindow(m_log, 40, 40, kW, kH);
        ASSERT_NE(m_hWnd, nullptr);
    }
    void TearDown() override
    {
        Platform::KeepGLDriverModulesLoaded();
        // The engine and its views go before the window they draw into. Both pointers may be null
        // when SetUp stopped early.
        if (m_pEngine != nullptr)
            m_pEngine->Detach();
        if (m_hWnd != nullptr)
            Platform::DestroyWindow(m_hWnd);
    }
    XTacchartView* MakeView(XTacchartScaleSource& source, XVertex2<double> centre, double ratio, double azimuthDeg,
                            bool bCycle)
    {
        // Every step that can fail ends in a null result, which the callers assert. The engine
        // owns the view, and the tests give it back through DestoryView.
        XTacchartView* v = m_pEngine->AddView(m_hWnd);
        if (v == nullptr)
            return nullptr;
        v->OnSize(0, kW, kH);
        v->ShowCross(false);
        v->SetRenderCycleOn(bCycle);
        if (!v->SetScaleSource(&source))
            return nullptr;
        v->SetRatio(ratio);
        v->GetDrawArgs()->SetAzimuth(XAngle::FromDegree(azimuthDeg));
        if (!v->SetGeoToCenter(0, centre))
            return nullptr;
        // Asked for last, so the first frame to follow sees the size, ratio, azimuth and centre
        // together.
        v->Invalidate();
        return v;
    }
    /// The reference picture: R, G, B, class per pixel, top row first.
    std::vector<uint8_t> Reference(const XLayerCapture& cap, const std::vector<tagGeoBand*>& bands, double margin)
    {
        using CompositeTest::Num;
        const XTacchartDrawArgs::tagCurrent& c = cap.m_current;
        // The parameters come from the captured draw state and image rectangle, not from the
        // values the test asked for, so the reference describes the very frame that was read back.
        std::string json = "{\"width\": " + std::to_string(cap.m_vp.m_nWidth) +
                           ", \"height\": " + std::to_string(cap.m_vp.m_nHeight) + ", \"center\": [" +
                           Num(c.center.x) + ", " + Num(c.center.y) + "], \"pixel\": [" + Num(c.pixelSize.x) +
                           ", " + Num(c.pixelSize.y) + "], \"azimuth\": " + Num(c.azimuth.rad) +
                           ", \"margin\": " + Num(margin) + ", \"window\": [" + Num(cap.m_window[0]) + ", " +
                           Num(cap.m_window[1]) + ", " + Num(cap.m_window[2]) + ", " + Num(cap.m_window[3]) +
                           "], \"bands\": [";
        // The order of the bands has to match the order given to MakeComposite, since the index
        // decides the colour channel.
        for (size_t i = 0; i < bands.size(); ++i) {
            const CompositeTest::BandSpec& s = bands[i]->spec;
            json += std::string(i ? ", " : "") + "{\"file\": \"" + bands[i]->file + "\", \"cols\": " +
                    std::to_string(s.cols) + ", \"rows\": " + std::to_string(s.rows) + ", \"ulx\": " + Num(s.ulx) +
                    ", \"uly\": " + Num(s.uly) + ", \"psx\": " + Num(s.psx) + ", \"psy\": " + Num(s.psy) + "}";
        }
        json += "]}";
        const std::string dir = CompositeTest::NewDir("image-layer");
        const std::string params = dir + "/params.json", out = dir + "/out.bin";
        std::ofstream(params) << json;
        const std::string script = std::string(QOV_SOURCE_DIR) + "/tests/Source/QOVtacchart/image_layer_reference.py";
        const std::string cmd = std::string(RasterTest::NumpyPython()) + " " + script + " " + params + " " + out;
        // A failed script gives an empty picture. Callers have to check the size before they index
        // into it, as the comparison does not.
        if (std::system(cmd.c_str()) != 0)
            return {};
        std::ifstream f(out, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    struct tagCompare {
        // Counts pixels, not channels. The text describes the first mismatch alone, which keeps a
        // failure message short even when a whole frame is wrong.
        int nComposite = 0, nMap = 0, nWrong = 0;
        std::string first;
    };
    static tagCompare Compare(const XLayerCapture& cap, const std::vector<uint8_t>& ref)
    {
        tagCompare r;
        // The reference must hold 4 bytes for each of these pixels.
        const int W = cap.m_vp.m_nWidth, H = cap.m_vp.m_nHeight;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const uint8_t* want = &ref[(size_t(y) * W + x) * 4];
                // Class 0 is left out of the comparison. Class 1 is a composite pixel, and class 2
                // is one where the map shows.
                if (want[3] == 0)
                    continue;
                // OpenGL returns the bottom row first, while the reference begins at the top: in a
                // frame 240 rows high, row 0 is compared with row 239 of the capture.
                const uint8_t* got = &cap.m_px[(size_t(H - 1 - y) * W + x) * 3];
                const int tol = want[3] == 1 ? 1 : 3;  // the map's tiles pass the colour shader
                (want[3] == 1 ? r.nComposite : r.nMap)++;
                bool bad = false;
                for (int k = 0; k < 3; ++k)
                    bad = bad || std::abs(int(got[k]) - int(want[k])) > tol;
                // Where black is keyed the view's own picture shows: a tile, or the
                // clear colour (0.3 grey) where the scale has not drawn one.
                bool clearColour = want[3] == 2;
                for (int k = 0; k < 3; ++k)
                    clearColour = clearColour && std::abs(int(got[k]) - 77) <= 1;
                bad = bad && !clearColour;
                if (bad && r.nWrong++ == 0)
                    r.first = "at (" + std::to_string(x) + ", " + std::to_string(y) + ") got " +
                              std::to_string(got[0]) + "," + std::to_string(got[1]) + "," + std::to_string(got[2]) +
                              " want " + std::to_string(want[0]) + "," + std::to_string(want[1]) + "," +
                              std::to_string(want[2]) + " class " + std::to_string(want[3]);
            }
        return r;
    }

    Platform::Testing::XMessageLog m_log;
    XTacchartEngine* m_pEngine = nullptr;
    HWND m_hWnd = nullptr;
};

TEST_F(XImageLayerViewTest, FramesEqualTheReferenceOfTheComposites)
{
    auto local = MakeGeoBand(12, 8, -20.0, 20.0, 11);
    auto localG = MakeGeoBand(12, 8, -20.0, 20.0, 12, local.get());
    auto localR = MakeGeoBand(12, 8, -20.0, 20.0, 13, local.get());
    // 72 by 36 cells of 5 degrees cover the whole globe, so these bands have data on both sides of
    // the antimeridian.
    auto world = MakeGeoBand(72, 36, -180.0, 90.0, 21);
    auto worldG = MakeGeoBand(72, 36, -180.0, 90.0, 22, world.get());
    auto worldR = MakeGeoBand(72, 36, -180.0, 90.0, 23, world.get());
    for (auto* b : {local.get(), localG.get(), localR.get(), world.get(), worldG.get(), worldR.get()})
        ASSERT_NE(b->band, nullptr);
    struct Case {
        const char* label;
        std::vector<tagGeoBand*> bands;
        XVertex2<double> centre;
        double ratio, azimuth;
        bool cycle;
        bool outline = false;  // drawn through the back buffer's pixels
    };
    // The cases cross ratio, turning and channel count. At centre 178 and ratio 1 the view runs
    // from 162 to 194, past 180; at -177 and ratio 0.5 it runs from -209 to -145 before it is
    // turned.
    const Case kCases[] = {
        {"one band, ratio 1", {local.get()}, {5.0, 5.0}, 1.0, 0.0, false},
        {"one band, ratio 0.5", {local.get()}, {5.0, 5.0}, 0.5, 0.0, false},
        {"one band, ratio 2", {local.get()}, {2.0, 3.0}, 2.0, 0.0, false},
        {"three bands, ratio 1, turned 120", {local.get(), localG.get(), localR.get()}, {5.0, 5.0}, 1.0, 120.0, false},
        {"three bands, ratio 0.5, turned 120", {local.get(), localG.get(), localR.get()}, {5.0, 0.0}, 0.5, 120.0,
         false},
        {"one band, ratio 2, turned 120", {local.get()}, {8.0, 2.0}, 2.0, 120.0, false},
        {"world band across the antimeridian", {world.get()}, {178.0, 10.0}, 1.0, 0.0, true},
        {"world bands across the antimeridian, turned", {world.get(), worldG.get(), worldR.get()}, {-177.0, -10.0},
         0.5, 120.0, true},
        {"three bands with their outline, ratio 1", {local.get(), localG.get(), localR.get()}, {5.0, 5.0}, 1.0, 0.0,
         false, true},
        {"world bands with their outline, turned", {world.get(), worldG.get(), worldR.get()}, {-177.0, -10.0}, 0.5,
         120.0, true, true},
    };
    XSmartPtr<XTestScale> scale(new XTestScale(10.0, 0.1));
    XTacchartScaleSource source;
    source.AppendScale(scale);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        XTacchartView* v = MakeView(source, c.centre, c.ratio, c.azimuth, c.cycle);
        ASSERT_NE(v, nullptr);
        // The view takes the capture layer over, and the bare pointer is used only until the view
        // is destroyed at the end of the case.
        auto* cap = new XLayerCapture(*scale, *v);
        v->AddLayer(cap);
        // The engine draws on its own here, so the test waits for the first render to make the
        // layer ready instead of calling for a frame.
        ASSERT_TRUE(WaitUntil([&] { return v->GetImageLayer() != nullptr && v->GetImageLayer()->IsReady(); }));
        RS::XDMComposite* pComposite = MakeComposite(c.bands);
        // The outline runs along cell edges, which the comparison leaves out.
        pComposite->SetShowOutline(c.outline);
        ASSERT_TRUE(v->GetImageLayer()->AddComposite(pComposite));
        ASSERT_TRUE(WaitUntil([&] {
            std::scoped_lock lock(cap->m_mutex);
            return cap->m_nCaptures > 0;
        })) << "no frame of the layer was drawn";
        std::vector<uint8_t> ref;
        {
            std::scoped_lock lock(cap->m_mutex);
            EXPECT_NEAR(cap->m_current.center.x, c.centre.x, 1e-9);
            // Ratio divides the scale's pixel size: 0.5 gives 0.2 degrees a pixel and 2 gives
            // 0.05.
            EXPECT_NEAR(cap->m_current.pixelSize.x, 0.1 / c.ratio, 1e-12);
            // The capture disarmed itself after one picture, so these values stay as they are
            // while the script runs.
            ref = Reference(*cap, c.bands, 2.0);
            ASSERT_EQ(ref.size(), size_t(kW) * kH * 4) << "the numpy reference failed";
            const tagCompare r = Compare(*cap, ref);
            // The lower limits guard against an empty success: with no pixels compared, the count
            // of wrong ones would be 0 as well.
            EXPECT_GT(r.nComposite, 2000);
            EXPECT_GT(r.nMap, 100) << "the map shows where black is keyed";
            EXPECT_EQ(r.nWrong, 0) << "of " << r.nComposite + r.nMap << "; first " << r.first;
        }
        // The view and its layer go before the next case, so each starts with an empty manager.
        // The scale and its source are shared by all of them.
        EXPECT_TRUE(m_pEngine->DestoryView(v));
    }
}

// Through the host's add a composite keeps its black: where the engine's add
// lets the map show through, the frame shows the composite's black.
TEST_F(XImageLayerViewTest, TheHostsAddDrawsBlackWhereTheEnginesAddKeysIt)
{
    auto band = MakeGeoBand(12, 8, -20.0, 20.0, 11);
    ASSERT_NE(band->band, nullptr);
    XSmartPtr<XTestScale> scale(new XTestScale(10.0, 0.1));
    XTacchartScaleSource source;
    source.AppendScale(scale);
    XTacchartView* v = MakeView(source, {5.0, 5.0}, 1.0, 0.0, false);
    ASSERT_NE(v, nullptr);
    auto* cap = new XLayerCapture(*scale, *v);
    v->AddLayer(cap);
    ASSERT_TRUE(WaitUntil([&] { return v->GetImageLayer() != nullptr && v->GetImageLayer()->IsReady(); }));
    // The one difference from the case above that uses the same band and view: this add leaves the
    // black unkeyed.
    ASSERT_TRUE(v->GetImageLayer()->AddXDMComposite(MakeComposite({band.get()})));
    ASSERT_TRUE(WaitUntil([&] {
        std::scoped_lock lock(cap->m_mutex);
        return cap->m_nCaptures > 0;
    })) << "no frame of the layer was drawn";
    {
        std::scoped_lock lock(cap->m_mutex);
        const std::vector<uint8_t> ref = Reference(*cap, {band.get()}, 2.0);
        ASSERT_EQ(ref.size(), size_t(kW) * kH * 4) << "the numpy reference failed";
        const int W = cap->m_vp.m_nWidth, H = cap->m_vp.m_nHeight;
        int nComposite = 0, nBlack = 0, nWrong = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const uint8_t* want = &ref[(size_t(y) * W + x) * 4];
                const uint8_t* got = &cap->m_px[(size_t(H - 1 - y) * W + x) * 3];
                if (want[3] == 1) {
                    ++nComposite;
                    // Counted for each channel here, so one wrong pixel can add up to 3.
                    for (int k = 0; k < 3; ++k)
                        nWrong += std::abs(int(got[k]) - int(want[k])) > 1;
                } else if (want[3] == 2) {
                    // The map, or (a zero cell) black: the map's tiles never are.
                    const bool black = got[0] <= 1 && got[1] <= 1 && got[2] <= 1;
                    // A class 2 pixel passes as black or as map. The lower limit on the black
                    // count below is what proves that the zero cells were painted and not keyed.
                    nBlack += black;
                    bool map = true;
                    for (int k = 0; k < 3; ++k)
                        map = map && std::abs(int(got[k]) - int(want[k])) <= 3;
                    nWrong += !black && !map;
                }
            }
        EXPECT_GT(nComposite, 2000);
        EXPECT_GT(nBlack, 100) << "the zero cells are drawn black";
        EXPECT_EQ(nWrong, 0) << "of " << nComposite << " composite pixels and the rest";
    }
    EXPECT_TRUE(m_pEngine->DestoryView(v));
}

TEST_F(XImageLayerViewTest, ShadersOverTheCompositeMatchTheirCpuReference)
{
    auto a = MakeGeoBand(12, 8, -20.0, 20.0, 31);
    // All three share the zeros of the first band, so the shader sees cells that are either
    // coloured in each channel or keyed in full.
    auto b = MakeGeoBand(12, 8, -20.0, 20.0, 32, a.get());
    auto c3 = MakeGeoBand(12, 8, -20.0, 20.0, 33, a.get());
    const std::vector<tagGeoBand*> bands = {a.get(), b.get(), c3.get()};
    XSmartPtr<XTestScale> scale(new XTestScale(10.0, 0.1));
    XTacchartScaleSource source;
    source.AppendScale(scale);
    XTacchartView* v = MakeView(source, {5.0, 5.0}, 1.0, 0.0, false);
    ASSERT_NE(v, nullptr);
    auto* cap = new XLayerCapture(*scale, *v);
    v->AddLayer(cap);
    ASSERT_TRUE(WaitUntil([&] { return v->GetImageLayer() != nullptr && v->GetImageLayer()->IsReady(); }));
    XImageProcessLayer* layer = v->GetImageLayer();
    ASSERT_TRUE(layer->AddComposite(MakeComposite(bands)));
    // Twice: a frame already past the map pass when a setter returns may still be captured first.
    auto capture = [&] {
        // Arming, invalidating and waiting form one capture. The second one overwrites the first,
        // so the picture left in the layer was drawn wholly after the setter returned.
        for (int i = 0; i < 2; ++i) {
            cap->m_bArmed = true;
            v->Invalidate();
            if (!WaitUntil([&] { return !cap->m_bArmed.load(); }))
                return false;
        }
        return true;
    };
    ASSERT_TRUE(capture());
    std::vector<uint8_t> plain, ref;
    {
        std::scoped_lock lock(cap->m_mutex);
        // Kept as the yardstick for the last step, where switching the shader off has to bring
        // back the same bytes.
        plain = cap->m_px;
        // The wider margin matters because edge and emboss mix neighbouring texels: their constant
        // results hold only where the whole window lies inside one cell.
        ref = Reference(*cap, bands, 3.0);  // 3 pixels clear of edges: the edge program's window
        ASSERT_EQ(ref.size(), size_t(kW) * kH * 4);
    }
    using Cpu = std::function<void(const double texel[3], const double map[3], double out[3])>;
    // A weighted sum of the three channels, used for the brightness in the exposure formula.
    auto lum = [](const double t[3], double r, double g, double bl) { return r * t[0] + g * t[1] + bl * t[2]; };
    struct Case {
        const char* label;
        XString text;
        Cpu cpu;
    };
    const Case kCases[] = {
        {"new: the texel", XImageProcessLayer::GenShaderCodeNew(),
         [](const double t[3], const double*, double o[3]) { std::copy(t, t + 3, o); }},
        {"colour adjustment at 1: the texel", XImageProcessLayer::GenShaderCodeCBS(),
         [](const double t[3], const double*, double o[3]) { std::copy(t, t + 3, o); }},
        {"edge: 1 - 0 inside a cell", XImageProcessLayer::GenShaderCodeEdge(),
         [](const double*, const double*, double o[3]) { o[0] = o[1] = o[2] = 1.0; }},
        {"emboss: grey 0.5 inside a cell", XImageProcessLayer::GenShaderCodeBasso(),
         [](const double*, const double*, double o[3]) { o[0] = o[1] = o[2] = 0.5; }},
        {"exposure: texel and alpha times f, blended", XImageProcessLayer::GenShaderCodeHDR(),
         [&](const double t[3], const double m[3], double o[3]) {
             // With k at 1.1, bb is 3.4 and aa is -2.4. A brightness of 0.2 gives f = 0.2 * (3.4 -
             // 0.48) = 0.584, so the map keeps a share of 0.416; a brightness of 0.5 gives 1.1,
             // which is clamped to an alpha of 1 and hides the map.
             const double k = 1.1, g = lum(t, 0.3, 0.59, 0.11), bb = 4 * k - 1, aa = 1 - bb;
             const double f = g * (aa * g + bb);
             const double alpha = std::clamp(f, 0.0, 1.0);
             for (int i = 0; i < 3; ++i)
                 o[i] = std::clamp(t[i] * f, 0.0, 1.0) * alpha + m[i] * (1.0 - alpha);
         }},
    };
    for (const Case& cs : kCases) {
        SCOPED_TRACE(cs.label);
        // Setting a text also switches the shader on, as the next line checks. The program itself
        // is built later, while a frame is drawn, so IsBuilt is asked after the capture.
        ASSERT_TRUE(layer->SetShaderAlgorithm(cs.text));
        EXPECT_TRUE(layer->IsShaderEnabled());
        ASSERT_TRUE(capture());
        EXPECT_TRUE(layer->GetShader()->IsBuilt()) << "compiled and linked on Mesa";
        // Held to the end of this case only. Keeping it into the next capture would block the
        // drawing thread at the point where it stores the picture.
        std::scoped_lock lock(cap->m_mutex);
        int nCompared = 0, nWrong = 0;
        std::string first;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const uint8_t* want = &ref[(size_t(y) * kW + x) * 4];
                if (want[3] != 1)
                    continue;
                const uint8_t* got = &cap->m_px[(size_t(kH - 1 - y) * kW + x) * 3];
                // The map under the pixel (unturned view at ratio 1), for the blend.
                const double t[3] = {want[0] / 255.0, want[1] / 255.0, want[2] / 255.0};
                // Finds the tile column under the pixel: at centre 5, x = 160 gives 185 / 10,
                // column 18, and x = 0 gives 169 / 10, column 16.
                const int fc = int(std::floor((cap->m_current.center.x + (x - kW / 2.0) * 0.1 + 180.0) / 10.0));
                // Screen rows count downwards and latitude upwards, so y is turned round first:
                // the bottom row, y = 239, gives 83 / 10, tile row 8.
                const int fr = int(std::floor((cap->m_current.center.y + ((kH - y - 1.0) - kH / 2.0) * 0.1 + 90.0) /
                                              10.0));
                const Testing::tagRGBA mc = XTestScale::ColorOf(fr, fc);
                const double m[3] = {mc.r / 255.0, mc.g / 255.0, mc.b / 255.0};
                double o[3];
                cs.cpu(t, m, o);
                ++nCompared;
                // One and a half steps of 255 allow for the rounding of texel and result. The
                // break counts a pixel once, however many of its channels are off.
                for (int k = 0; k < 3; ++k)
                    if (std::abs(got[k] / 255.0 - o[k]) > 1.5 / 255.0) {
                        if (nWrong++ == 0)
                            first = "at (" + std::to_string(x) + ", " + std::to_string(y) + ") channel " +
                                    std::to_string(k) + " got " + std::to_string(got[k]) + " want " +
                                    std::to_string(o[k] * 255.0);
                        break;
                    }
            }
        EXPECT_GT(nCompared, 2000);
        EXPECT_EQ(nWrong, 0) << "of " << nCompared << "; first " << first;
    }
    ASSERT_TRUE(layer->EnableShaderAlgorithm(false));
    ASSERT_TRUE(capture());
    {
        std::scoped_lock lock(cap->m_mutex);
        // Compared byte for byte, without a tolerance: the same composite drawn by the same path
        // has to repeat exactly.
        EXPECT_EQ(cap->m_px, plain) << "switched off: the plain picture again";
    }
    EXPECT_TRUE(m_pEngine->DestoryView(v));
}

TEST_F(XImageLayerViewTest, AdditionsSettersAndNavigationFromOtherThreads)
{
    std::vector<std::unique_ptr<tagGeoBand>> bands;
    for (uint32_t i = 0; i < 6; ++i)
        bands.push_back(MakeGeoBand(12, 8, -20.0 + 4.0 * i, 20.0, 40 + i));
    XSmartPtr<XTestScale> scale(new XTestScale(10.0, 0.1));
    XTacchartScaleSource source;
    source.AppendScale(scale);
    // The second round shows that a new view on the same window and scale works after the first
    // was destroyed under load.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        XTacchartView* v = MakeView(source, {5.0, 5.0}, 1.0, 0.0, true);
        ASSERT_NE(v, nullptr);
        ASSERT_TRUE(WaitUntil([&] { return v->GetImageLayer() != nullptr && v->GetImageLayer()->IsReady(); }));
        XImageProcessLayer* layer = v->GetImageLayer();
        std::atomic<bool> stop{false};
        std::thread adder([&] {
            for (auto& b : bands) {
                // The manager takes each composite over from this thread while the worker may be
                // drawing the ones listed before. The count at the end proves that none of the six
                // was lost.
                layer->AddComposite(MakeComposite({b.get()}));
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
            }
        });
        std::thread setter([&] {
            const XString texts[] = {XImageProcessLayer::GenShaderCodeEdge(), XImageProcessLayer::GenShaderCodeHDR(),
                                     XImageProcessLayer::GenShaderCodeNew()};
            for (int i = 0; !stop.load(); ++i) {
                // Three texts against an on-off switch of two steps give six combinations before
                // they repeat, including a new text that is switched off at once.
                layer->SetShaderAlgorithm(texts[i % 3]);
                layer->EnableShaderAlgorithm(i % 2 == 0);
                layer->RequestUpdate();
                std::this_thread::sleep_for(std::chrono::milliseconds(3));
            }
        });
        // A fixed seed for each round repeats the same moves, although the timing between the
        // threads still varies.
        std::mt19937 rng(7 + round);
        std::uniform_real_distribution<double> d(-170.0, 170.0);
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(800);
        while (std::chrono::steady_clock::now() < end) {
            // Latitude is a third of the drawn value, which keeps it within about 57 degrees of
            // the equator, while longitude may come close to the antimeridian.
            v->SetGeoToCenter(0, {d(rng), d(rng) / 3.0});
            v->GetDrawArgs()->SetAzimuth(XAngle::FromDegree(d(rng)));
            MSG msg{};
            msg.hwnd = m_hWnd;
            msg.message = WM_SIZE;
            // WM_SIZE carries the width in the low word and the height in the high word. Widths
            // from 281 to 320 make the worker's buffer change size between pictures.
            msg.lParam = (kW - int(rng() % 40)) | (kH << 16);
            m_pEngine->PreTranslateMessage(&msg);
            Platform::PumpMessages(2);
        }
        // The adder ends by itself, and the setter runs until it is told to stop, so it overlaps
        // all the additions. Both must be joined before the view goes, because they use the layer
        // through a bare pointer.
        adder.join();
        stop = true;
        setter.join();
        EXPECT_EQ(layer->GetXDMCompManager()->GetCount(), 6);
        EXPECT_GT(layer->GetFrameCount(), 0u);
        // Destroyed while its worker renders the request just made.
        layer->RequestUpdate();
        // Destroying the view has to stop a worker that may be drawing or waiting for a texture. A
        // deadlock would show up as a hang at this line.
        EXPECT_TRUE(m_pEngine->DestoryView(v)) << "no deadlock";
    }
}

}  // namespace
}  // namespace Veltrane::QOV::TACCHART
