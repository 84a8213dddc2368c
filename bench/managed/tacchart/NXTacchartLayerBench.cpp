// Frames of a 1024 x 768 map panel with 0, 5 and 50 host layers, each
// drawing 100 vertices in its OnRender, against the same frame with as many
// native layers drawing the same vertices: what the host API costs a frame.
// The frame is drawn on the benchmark thread (the render thread idles: the
// panel is not dirty). Needs DISPLAY.
#include "Source/QOVgr/XRenderLayer.h"
#include "Source/QOVtacchart/XTacchartView.h"
#include "managed/foundation/Xfn.h"
#include "managed/tacchart/Forms.h"
#include "managed/tacchart/NXTacchartDrawArgs.h"
#include "managed/tacchart/NXTacchartEngine.h"
#include "managed/tacchart/NXTacchartLayer.h"
#include "managed/tacchart/NXTacchartView.h"
#include "platform/PlatformDisplay.h"
#include "platform/PlatformWindow.h"
#include "tests/Source/QOVtacchart/CatalogueTestSupport.h"
#include "tests/support/TestTemp.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Veltrane::NQOV;
using namespace Veltrane::NQOV::NXTacchart;
namespace QOV = Veltrane::QOV;

namespace {

constexpr int kW = 1024, kH = 768;
constexpr int kVertices = 100;

// The same vertices for both kinds of layer: a ring of points around the centre.
template <class Emit>
void DrawRing(Emit&& emit)
{
    glBegin(GL_LINE_LOOP);
    for (int i = 0; i < kVertices; ++i) {
        const double a = i * (6.283185307179586 / kVertices);
        emit(300.0 * std::cos(a), 200.0 * std::sin(a), 0.0);
    }
    glEnd();
}

class XNativeRingLayer : public QOV::GR::XRenderLayer {
public:
    bool Initialize() override
    {
        SetInitialized(true);
        return true;
    }
    bool Render(QOV::GR::XDrawArgs*) override
    {
        DrawRing([](double x, double y, double z) { glVertex3d(x, y, z); });
        return true;
    }
};

/// A shown form with one panel over a catalogue of KLI globes.
struct tagPanel {
    std::unique_ptr<XForm> form;
    std::unique_ptr<NXTacchartView> view;
    bool bOk = false;

    tagPanel()
    {
        if (!QOV::Platform::InitWindowSystem())
            return;
        static const std::string s_catalogue = [] {
            const auto folder = QovTest::FreshFolder("bench_host_layers");
            const std::string kli = QOV::TACCHART::Testing::MakeGlobeKli(folder, "globe.kli", 2);
            return QOV::TACCHART::Testing::WriteText(
                folder / "catalogue.xml", "<?xml version=\"1.0\"?><XTacchart Version=\"1.2\"><Scales><Scale Type=\"KLI\" "
                                          "Name=\"g\" Level=\"2\"><DataSource>" + kli +
                                              "</DataSource></Scale></Scales></XTacchart>");
        }();
        form = std::make_unique<XForm>();
        form->SetSize({kW + 20, kH + 20});
        view = std::make_unique<NXTacchartView>(form.get());
        view->SetSize({kW, kH});
        form->Show();
        const std::shared_ptr<NXTacchartEngine> engine = NXTacchartView::GetMapEngine();
        if (engine == nullptr || view->GetNativeView() == nullptr || !engine->InitFromXML(s_catalogue))
            return;
        Settle();
        bOk = true;
    }
    ~tagPanel()
    {
        if (view != nullptr)
            view->Dispose();
        view.reset();
        form.reset();
    }
    // Lets the render thread draw what is pending (tiles, the first frames).
    static void Settle()
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        while (std::chrono::steady_clock::now() < end)
            QOV::Platform::PumpMessages(5);
    }
    void Frames(benchmark::State& state)
    {
        Settle();
        QOV::TACCHART::XTacchartView* p = view->GetNativeView();
        for (auto _ : state)
            p->RenderProcess();
    }
};

void BM_HostLayers(benchmark::State& state)
{
    tagPanel panel;
    if (!panel.bOk) {
        state.SkipWithError("no display, GL or engine");
        return;
    }
    for (int i = 0; i < state.range(0); ++i) {
        auto layer = std::make_shared<NXTacchartLayer>();
        layer->OnRender.Add([](NXTacchartLayer&, NXTacchartDrawArgs& e) {
            auto* g = static_cast<XTacchartGraphics*>(e.Graphics.get());
            if (g != nullptr)
                DrawRing([g](double x, double y, double z) { g->xglVertex3d(x, y, z); });
            return true;
        });
        panel.view->AddRenderLayer(layer);
    }
    panel.Frames(state);
    state.counters["layers"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_HostLayers)->Arg(0)->Arg(5)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NativeLayers(benchmark::State& state)
{
    tagPanel panel;
    if (!panel.bOk) {
        state.SkipWithError("no display, GL or engine");
        return;
    }
    for (int i = 0; i < state.range(0); ++i)
        panel.view->GetNativeView()->AddLayer(new XNativeRingLayer);
    panel.Frames(state);
    state.counters["layers"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_NativeLayers)->Arg(0)->Arg(5)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Xfn::Close();  // the engine and its render thread end before the process does
    return 0;
}
