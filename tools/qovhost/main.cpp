// qovhost: what a host of the map host API writes. A form with two map
// panels over one scale catalogue, written here with NXTacchartConfig from
// the data the command line names: the left panel shows the GARS grid, a
// host layer's cross at its centre and a distance measured with the toolbox,
// and has the keyboard focus ('+' and '-' step through its scales); the right
// one shows a raster composite through an image-process layer.
//
//   qovhost --kli EARTH.kli --raster RASTER.xhm [--toc A.TOC]... [--catalogue FILE.xml]
//           [--out FILE.png]
//
// With --out the program saves each panel's capture (FILE-1.png, FILE-2.png)
// and exits; without it, it runs until the form is closed.

#include "managed/foundation/XWndMsg.h"
#include "managed/foundation/Xfn.h"
#include "managed/tacchart/Forms.h"
#include "managed/tacchart/NRSXDMComposite.h"
#include "managed/tacchart/NXTacchartConfig.h"
#include "managed/tacchart/NXTacchartDrawArgs.h"
#include "managed/tacchart/NXTacchartEngine.h"
#include "managed/tacchart/NXTacchartLayer.h"
#include "managed/tacchart/NXTacchartLayerImageProcess.h"
#include "managed/tacchart/NXTacchartToolBox.h"
#include "managed/tacchart/NXTacchartView.h"

#include <GL/gl.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Veltrane::NQOV;
using namespace Veltrane::NQOV::NXTacchart;

namespace {

constexpr int kPanelWidth = 400, kPanelHeight = 300, kGap = 10;
constexpr double kCrossArm = 20.0;  // pixels from the centre
constexpr float kCrossWidth = 3.0f;
constexpr int kMeasureRow = 3 * kPanelHeight / 4;  // the measured segment, a quarter to three quarters across
constexpr int kSettleMs = 1500;  // what the frames of a change take, and more
constexpr intptr_t kLeftButton = 1;  // MK_LBUTTON in a mouse message's wParam

struct tagOptions {
    std::string strKli, strRaster, strCatalogue = "qovhost-catalogue.xml", strOut;
    std::vector<std::string> tocs;
};

bool ParseOptions(int argc, char** argv, tagOptions& o)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i], value = argv[i + 1];
        if (flag == "--kli")
            o.strKli = value;
        else if (flag == "--raster")
            o.strRaster = value;
        else if (flag == "--toc")
            o.tocs.push_back(value);
        else if (flag == "--catalogue")
            o.strCatalogue = value;
        else if (flag == "--out")
            o.strOut = value;
        else
            return false;
    }
    return argc % 2 == 1 && !o.strKli.empty() && !o.strRaster.empty();
}

// The catalogue: the base imagery at levels 0 and 1, then the charts.
bool WriteCatalogue(const tagOptions& o)
{
    NXTacchartConfig config;
    for (const int level : {0, 1}) {
        auto kli = std::make_shared<KLIScale>();
        kli->strName = "Earth (level " + std::to_string(level) + ")";
        kli->nLevel = level;
        kli->arrDataSrc.push_back(o.strKli);
        config.Add(kli);
    }
    auto charts = std::make_shared<RPFScale>();
    charts->strName = "Charts";
    charts->arrDataSrc = o.tocs;  // without charts the entry is not written
    config.Add(charts);
    return config.Save(o.strCatalogue);
}

// Pumps the form's messages until the condition holds or the time is up.
template <class F>
bool PumpUntil(F f, int nMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nMs);
    while (!f()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        Application::DoEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Where the panel stands: what a test needs to find the grid's lines.
void PrintPanel(int n, NXTacchartView& panel)
{
    const std::shared_ptr<NXTacchartDrawArgs> args = panel.GetDrawArgs();
    if (args == nullptr)
        return;
    const XVertex2d c = args->GetCenterPos(), px = args->GetPixelSizeCur();
    std::printf("qovhost: panel %d size %d %d scale %d center %.9f %.9f pixel %.12f %.12f\n", n, panel.Width(),
                panel.Height(), args->GetScaleIndex(), c.x, c.y, px.x, px.y);
}

}  // namespace

int main(int argc, char** argv)
{
    tagOptions o;
    if (!ParseOptions(argc, argv, o)) {
        std::fprintf(stderr, "usage: qovhost --kli EARTH.kli --raster RASTER.xhm [--toc A.TOC]... "
                             "[--catalogue FILE.xml] [--out FILE.png]\n");
        return 2;
    }
    if (!WriteCatalogue(o)) {
        std::fprintf(stderr, "qovhost: cannot write the catalogue %s\n", o.strCatalogue.c_str());
        return 1;
    }

    // A form with two panels; the first panel made creates the engine.
    XForm form;
    form.SetText("qovhost");
    form.SetSize({2 * kPanelWidth + 3 * kGap, kPanelHeight + 2 * kGap});
    auto left = std::make_unique<NXTacchartView>(&form);
    auto right = std::make_unique<NXTacchartView>(&form);
    left->SetLocation({kGap, kGap});
    right->SetLocation({2 * kGap + kPanelWidth, kGap});
    for (NXTacchartView* p : {left.get(), right.get()})
        p->SetSize({kPanelWidth, kPanelHeight});
    form.Show();

    std::shared_ptr<NXTacchartEngine> engine = NXTacchartView::GetMapEngine();
    if (engine == nullptr || !engine->InitFromXML(o.strCatalogue)) {
        std::fprintf(stderr, "qovhost: the engine did not load %s\n", o.strCatalogue.c_str());
        return 1;
    }
    std::printf("qovhost: catalogue %s with %d map scales\n", o.strCatalogue.c_str(), engine->GetNumofScale());

    // Left: base imagery at level 1 over central Asia, the GARS grid, a cross.
    left->ShowCross(false);
    left->SetGeoToCenter(1, XVertex2d(100.0, 40.0));
    left->SetGridType(NXTacchartView::eGridType::GridGARS);
    left->SetShowGrid(true);
    auto cross = std::make_shared<NXTacchartLayer>();
    cross->OnOrthoRender.Add([](NXTacchartLayer&, NXTacchartDrawArgs& e) {
        auto* g = dynamic_cast<XTacchartGraphics*>(e.Graphics.get());
        GLint vp[4];
        glGetIntegerv(GL_VIEWPORT, vp);
        if (g == nullptr)
            return false;
        // The screen pass draws in pixels, y down from the top left.
        const double cx = vp[2] / 2.0, cy = vp[3] / 2.0;
        glPushAttrib(GL_ENABLE_BIT | GL_CURRENT_BIT | GL_LINE_BIT);
        glDisable(GL_TEXTURE_2D);
        glDisable(GL_DEPTH_TEST);
        glLineWidth(kCrossWidth);
        glColor3ub(255, 0, 255);
        glBegin(GL_LINES);
        g->xglVertex3d(cx - kCrossArm, cy, 0.0);
        g->xglVertex3d(cx + kCrossArm, cy, 0.0);
        g->xglVertex3d(cx, cy - kCrossArm, 0.0);
        g->xglVertex3d(cx, cy + kCrossArm, 0.0);
        glEnd();
        glPopAttrib();
        return true;
    });
    left->AddRenderLayer(cross);
    // Keys go to the panel with the focus: '+' and '-' step through the scales.
    left->OnKeyDown.Add([](NXTacchartView& panel, KeyEventArgs& e) {
        const std::shared_ptr<NXTacchartDrawArgs> args = panel.GetDrawArgs();
        if (args == nullptr)
            return false;
        const Keys key = e.KeyCode();
        const int step = key == Keys::Oemplus || key == Keys::Add ? 1 : key == Keys::OemMinus || key == Keys::Subtract ? -1 : 0;
        if (step == 0)
            return false;
        const int next = args->GetScaleIndex() + step;
        if (panel.IsExistScale(next))
            panel.SetGeoToCenter(next, args->GetCenterPos());
        return true;  // the key is the host's
    });
    left->Focus();

    // Right: the raster composite over the imagery at level 0.
    right->ShowCross(false);
    right->SetGeoToCenter(0, XVertex2d(105.0, 25.0));
    auto imageLayer = std::make_shared<NXTacchartLayerImageProcess>();
    right->AddRenderLayer(imageLayer);
    std::unique_ptr<NRS::XDMComposite> composite = NRS::XDMComposite::FromHeader(o.strRaster, 0);
    if (composite == nullptr || !imageLayer->AddXDMComposite(*composite)) {
        std::fprintf(stderr, "qovhost: no raster composite from %s\n", o.strRaster.c_str());
        return 1;
    }

    // A distance measured in the left panel (the toolbox draws beneath the
    // layers, so not under the composite): once the panels show their maps,
    // two clicks as the user would make them, then a move to the end point,
    // window messages handed to the engine, which routes them to the panel.
    left->SetToolboxMode(NXTacchartView::eToolboxMode::DistanceMeasurer);
    if (std::shared_ptr<NXTacchartToolBox> toolbox = left->GetToolboxSet()) {
        toolbox->SetLineColor(Color::FromArgb(0, 255, 255));
        toolbox->SetLineThick(3.0);
    }
    PumpUntil([] { return false; }, kSettleMs);
    const HWND hLeft = left->GetHandle();
    auto at = [](int x, int y) { return static_cast<intptr_t>((y << 16) | (x & 0xFFFF)); };
    auto send = [&](int32_t msg, intptr_t wParam, intptr_t lParam) {
        Message m = Message::Create(hLeft, msg, wParam, lParam);
        engine->PreTranslateMessage(m);
    };
    const int y = kMeasureRow;
    for (const int x : {kPanelWidth / 4, 3 * kPanelWidth / 4}) {
        send(XWndMsg::XWM_LBUTTONDOWN, kLeftButton, at(x, y));
        send(XWndMsg::XWM_LBUTTONUP, 0, at(x, y));
    }
    send(XWndMsg::XWM_MOUSEMOVE, 0, at(3 * kPanelWidth / 4, y));

    if (o.strOut.empty()) {
        Application::Run(form);
        Xfn::Close(true);
        return 0;
    }
    // Let the frames come: the tiles load, the composite renders.
    PumpUntil([] { return false; }, kSettleMs);
    PrintPanel(1, *left);
    PrintPanel(2, *right);
    int nResult = 0;
    const std::string stem = o.strOut.size() > 4 && o.strOut.ends_with(".png") ? o.strOut.substr(0, o.strOut.size() - 4)
                                                                            : o.strOut;
    int n = 1;
    for (NXTacchartView* p : {left.get(), right.get()}) {
        const std::string path = stem + "-" + std::to_string(n++) + ".png";
        const std::shared_ptr<Bitmap> capture = p->CaptureScreen();
        if (capture == nullptr || !capture->SavePng(path)) {
            std::fprintf(stderr, "qovhost: no capture %s\n", path.c_str());
            nResult = 1;
            continue;
        }
        std::printf("qovhost: wrote %s\n", path.c_str());
    }
    Xfn::Close(true);
    return nResult;
}
