#pragma once
// Shared by the map host-API tests: a form with two map panels under the
// test display, a scale catalogue of KLI globes written in the test, and a
// host layer that counts what its events see.

#include "managed/foundation/Xfn.h"
#include "managed/tacchart/Forms.h"
#include "managed/tacchart/NXTacchartDrawArgs.h"
#include "managed/tacchart/NXTacchartEngine.h"
#include "managed/tacchart/NXTacchartLayer.h"
#include "managed/tacchart/NXTacchartView.h"
#include "platform/PlatformGL.h"
#include "platform/PlatformInput.h"
#include "platform/PlatformWindow.h"
#include "platform/gdi/PlatformGdiWindow.h"
#include "tests/Source/QOVtacchart/CatalogueTestSupport.h"
#include "tests/platform/DisplayTestSupport.h"
#include "tests/support/TestWait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Veltrane::NQOV::NXTacchart::Testing {

namespace Platform = ::Veltrane::QOV::Platform;

/// A catalogue document of three KLI map scales (levels 0, 1, 2 of one
/// globe of 18-degree tiles, 4 x 4 pixels, colour (60 x level, 100, 0)).
inline std::string WriteCatalogue(const std::filesystem::path& folder)
{
    const std::string kli = QOV::TACCHART::Testing::MakeGlobeKli(folder, "globe.kli", 2);
    std::string scales;
    for (int level = 0; level <= 2; ++level)
        scales += "<Scale Type=\"KLI\" Name=\"level " + std::to_string(level) + "\" Level=\"" + std::to_string(level) +
                  "\"><DataSource>" + kli + "</DataSource></Scale>";
    return QOV::TACCHART::Testing::WriteText(
        folder / "catalogue.xml",
        "<?xml version=\"1.0\"?><XTacchart Version=\"1.2\"><Scales>" + scales + "</Scales></XTacchart>");
}

/// What a host layer's events saw.
struct tagLayerCounts {
    std::atomic<int> nRender{0}, nOrtho{0}, nWndProc{0}, nClear{0};
    std::atomic<int> nKeyDown{0}, nWheel{0};                ///< A-key presses and wheel turns the native view handed on
    std::atomic<int> nWrongThread{0}, nNoContext{0};        ///< draw events off the render thread / without GL
    std::atomic<int> nNotDefault{0};                        ///< OnWndProc arguments that had a native state
    std::atomic<int> nLastScaleIndex{-2};
    std::atomic<int> nScaleIndexMismatch{0};                ///< OnRender scale index not the expected one
    std::atomic<int> nExpectedScaleIndex{-100};             ///< -100: not checked
    std::atomic<bool> bInRender{false};
    std::atomic<int> nRenderSleepMs{0};
};

/// A host layer counting into `c`; the UI thread's id tells the render thread apart.
inline std::shared_ptr<NXTacchartLayer> CountingLayer(tagLayerCounts& c)
{
    auto layer = std::make_shared<NXTacchartLayer>();
    const std::thread::id ui = std::this_thread::get_id();
    auto draw = [&c, ui](NXTacchartDrawArgs& e) {
        if (std::this_thread::get_id() == ui)
            ++c.nWrongThread;
        if (Platform::GetCurrentGLContext() == nullptr)
            ++c.nNoContext;
        const int n = e.GetScaleIndex();
        c.nLastScaleIndex = n;
        const int want = c.nExpectedScaleIndex.load();
        if (want != -100 && n != want)
            ++c.nScaleIndexMismatch;
    };
    layer->OnRender.Add([&c, draw](NXTacchartLayer&, NXTacchartDrawArgs& e) {
        c.bInRender = true;
        ++c.nRender;
        draw(e);
        if (const int ms = c.nRenderSleepMs.load(); ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        c.bInRender = false;
        return true;
    });
    layer->OnOrthoRender.Add([&c, draw](NXTacchartLayer&, NXTacchartDrawArgs& e) {
        ++c.nOrtho;
        draw(e);
        return true;
    });
    layer->OnWndProc.Add([&c](NXTacchartLayer&, NXTacchartDrawArgs& e, Message& m) {
        ++c.nWndProc;
        if (e.GetScaleIndex() != -1 || e.GetDrawingRatio() != 1.0 || !(e.GetBackColor() == Color::Black))
            ++c.nNotDefault;
        if (m.Msg == QOV::WM_KEYDOWN && m.WParam == 0x41)  // the A key only, not its modifiers
            ++c.nKeyDown;
        if (m.Msg == QOV::WM_MOUSEWHEEL)
            ++c.nWheel;
        return true;
    });
    layer->OnClear.Add([&c](NXTacchartLayer&) {
        ++c.nClear;
        return true;
    });
    return layer;
}

/// What the display shows at a client pixel of the window (BGRA), or all 0.
struct tagPixel {
    uint8_t b = 0, g = 0, r = 0, a = 0;
};
inline tagPixel WindowPixel(HWND hWnd, int x, int y)
{
    Platform::tagXWindowPixels px;
    tagPixel out;
    if (Platform::ReadWindowPixels(hWnd, Platform::RECT{x, y, x + 1, y + 1}, px) && px.bgra.size() >= 4)
        out = {px.bgra[0], px.bgra[1], px.bgra[2], px.bgra[3]};
    return out;
}

/// A shown form with two panels side by side; each test is its own process,
/// so each has its own engine, closed (Xfn::Close) at the end.
class XHostTest : public ::testing::Test {
protected:
    static constexpr int kFormX = 40, kFormY = 40, kFormW = 480, kFormH = 240;
    static constexpr int kPanelW = 200, kPanelH = 150;
    static constexpr Point kPanel1{10, 10}, kPanel2{230, 10};

    void SetUp() override
    {
        QOV_REQUIRE_DISPLAY();
        ASSERT_TRUE(Platform::IsGLAvailable());
        m_folder = QovTest::FreshFolder("host_api_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        m_strCatalogue = WriteCatalogue(m_folder);
        m_form = std::make_unique<XForm>();
        m_form->SetText("qov host api test");
        m_form->SetLocation({kFormX, kFormY});
        m_form->SetSize({kFormW, kFormH});
    }
    void TearDown() override
    {
        m_p2.reset();
        m_p1.reset();
        m_form.reset();
        Xfn::Close();
    }
    /// The two panels, shown, with every native view's first frame drawn.
    void MakePanels(bool bCatalogue = true)
    {
        m_p1 = std::make_unique<NXTacchartView>(m_form.get());
        m_p1->SetLocation(kPanel1);
        m_p1->SetSize({kPanelW, kPanelH});
        m_p2 = std::make_unique<NXTacchartView>(m_form.get());
        m_p2->SetLocation(kPanel2);
        m_p2->SetSize({kPanelW, kPanelH});
        m_form->Show();
        if (bCatalogue) {
            ASSERT_TRUE(NXTacchartView::GetMapEngine()->InitFromXML(m_strCatalogue));
        }
        ASSERT_TRUE(Pump([&] { return m_p1->Visible() && m_p2->Visible(); }));
        Settle();
    }
    static bool Pump(const std::function<bool()>& done, int nMs = Platform::Testing::kWaitMs)
    {
        return QovTest::PumpUntil(done, std::chrono::milliseconds(nMs));
    }
    /// Pumps for a while whatever happens.
    static void PumpFor(int nMs)
    {
        QovTest::PumpUntil([] { return false; }, std::chrono::milliseconds(nMs));
    }
    /// Lets the render thread draw what is pending.
    static void Settle() { PumpFor(150); }
    /// The screen position of a client point of the panel.
    static Point ScreenOf(NXTacchartView& v, Point p) { return v.PointToScreen(p); }
    /// Moves the pointer and waits until the panels know where it is.
    void PointerTo(Point screen)
    {
        ASSERT_TRUE(Platform::SendMouseMove(screen.X, screen.Y));
        PumpFor(30);
    }

    std::filesystem::path m_folder;
    std::string m_strCatalogue;
    std::unique_ptr<XForm> m_form;
    std::unique_ptr<NXTacchartView> m_p1, m_p2;
};

}  // namespace Veltrane::NQOV::NXTacchart::Testing
