// Labels a frame: 500 distinct texts through one printer (every label's
// bitmaps change; they come from the shared cache of rasterised texts after
// the first frame) and through 500 printers (each keeps its bitmap), beside
// bare FreeType mono rendering of the same strings. The labels of a frame go
// out in one batch from the label atlas, as the map's layers draw them; the
// one-by-one figure draws each label on its own. One iteration is one frame,
// so the time column reads in milliseconds a frame.
#include "Source/QOVgr/XTextAtlas.h"
#include "Source/QOVgr/XTextPrinter.h"
#include "Source/QOVgr/XTextRasterCache.h"
#include "platform/PlatformDisplay.h"
#include "platform/PlatformGL.h"
#include "platform/PlatformWindow.h"
#include "platform/gdi/PlatformGdiText.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Veltrane::QOV;
using namespace Veltrane::QOV::GR;

constexpr int kLabels = 500;

std::vector<std::string> Labels()
{
    std::vector<std::string> out;
    for (int i = 0; i < kLabels; ++i)
        out.push_back("Grid " + std::to_string(i * 7 % 360) + "E " + std::to_string(i % 90) + "N");
    return out;
}

struct tagFrame {
    HWND hWnd = nullptr;
    HGLRC hRC = nullptr;
    bool Open()
    {
        if (!Platform::InitWindowSystem() || !Platform::IsGLAvailable())
            return false;
        Platform::tagXWindowCreate c;
        c.nWidth = 640;
        c.nHeight = 480;
        c.bVisible = false;
        hWnd = Platform::CreateWindow(c, nullptr);
        hRC = hWnd ? Platform::CreateGLContext(hWnd, nullptr) : nullptr;
        if (!hRC || !Platform::MakeGLCurrent(hWnd, hRC))
            return false;
        // The entry points the label atlas draws with, as the render target loads them.
        glewExperimental = GL_TRUE;
        if (glewInit() != GLEW_OK)
            return false;
        glViewport(0, 0, 640, 480);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(0, 640, 0, 480, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        return true;
    }
    ~tagFrame()
    {
        Platform::ReleaseGLCurrent();
        if (hRC)
            Platform::DeleteGLContext(hRC);
        if (hWnd)
            Platform::DestroyWindow(hWnd);
    }
};

void DrawAll(const std::vector<std::string>& labels, XTextPrinter* const* printers, bool bShared, bool bBatch = true)
{
    std::unique_ptr<XTextBatch> pBatch(bBatch ? new XTextBatch : nullptr);
    for (int i = 0; i < kLabels; ++i)
        printers[bShared ? 0 : i]->DrawText(labels[static_cast<size_t>(i)].c_str(), true, nullptr, (i * 37) % 600,
                                            (i * 53) % 460, 0, 0, 0, 0.5, 0.5, XColor(1.0f, 1.0f, 0.0f),
                                            XColor(0.0f, 0.0f, 0.0f));
}

void BM_LabelsOnePrinter(benchmark::State& state)
{
    tagFrame frame;
    if (!frame.Open()) {
        state.SkipWithError("needs an X display with GLX (run under Xvfb)");
        return;
    }
    const auto labels = Labels();
    XTextPrinter printer(nullptr, "Liberation Sans", 14, 700, false, false, false);
    XTextPrinter* p = &printer;
    const uint64_t nMisses = XTextRasterCache::Shared().GetMisses();
    for (auto _ : state) {
        DrawAll(labels, &p, true);
        glFinish();
    }
    state.SetLabel(std::to_string(printer.GetRasterizeCount()) + " bitmap changes, " +
                   std::to_string(XTextRasterCache::Shared().GetMisses() - nMisses) + " rasterised anew");
}
BENCHMARK(BM_LabelsOnePrinter)->Unit(benchmark::kMillisecond);

void BM_LabelsOnePrinterOneByOne(benchmark::State& state)
{
    tagFrame frame;
    if (!frame.Open()) {
        state.SkipWithError("needs an X display with GLX (run under Xvfb)");
        return;
    }
    const auto labels = Labels();
    XTextPrinter printer(nullptr, "Liberation Sans", 14, 700, false, false, false);
    XTextPrinter* p = &printer;
    for (auto _ : state) {
        DrawAll(labels, &p, true, false);
        glFinish();
    }
}
BENCHMARK(BM_LabelsOnePrinterOneByOne)->Unit(benchmark::kMillisecond);

void BM_LabelsCachedPrinters(benchmark::State& state)
{
    tagFrame frame;
    if (!frame.Open()) {
        state.SkipWithError("needs an X display with GLX (run under Xvfb)");
        return;
    }
    const auto labels = Labels();
    std::vector<std::unique_ptr<XTextPrinter>> owned;
    std::vector<XTextPrinter*> printers;
    for (int i = 0; i < kLabels; ++i) {
        owned.push_back(std::make_unique<XTextPrinter>(nullptr, "Liberation Sans", 14, 700, false, false, false));
        printers.push_back(owned.back().get());
    }
    DrawAll(labels, printers.data(), false);  // each printer rasterises its label once
    for (auto _ : state) {
        DrawAll(labels, printers.data(), false);
        glFinish();
    }
}
BENCHMARK(BM_LabelsCachedPrinters)->Unit(benchmark::kMillisecond);

// The peer: FreeType's mono rendering of the same 500 strings, no GL.
void BM_FreeTypeMonoLabels(benchmark::State& state)
{
    Platform::tagXFontMetrics m;
    {
        Platform::HDC dc = Platform::CreateCompatibleDC(nullptr);
        Platform::LOGFONTA lf{};
        lf.lfHeight = 14;
        lf.lfWeight = 700;
        std::strcpy(lf.lfFaceName, "Liberation Sans");
        Platform::HFONT f = Platform::CreateFontIndirectA(&lf);
        Platform::SelectObject(dc, f);
        Platform::GetFontMetricsOf(dc, &m);
        Platform::DeleteDC(dc);
        Platform::DeleteObject(f);
    }
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    if (FT_Init_FreeType(&lib) != 0 || FT_New_Face(lib, m.strFile.c_str(), 0, &face) != 0) {
        state.SkipWithError("no face");
        return;
    }
    FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(m.dEmPixels * 64), 72, 72);
    const auto labels = Labels();
    for (auto _ : state) {
        long ink = 0;
        for (const std::string& s : labels)
            for (const char ch : s) {
                if (FT_Load_Char(face, static_cast<unsigned char>(ch), FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) == 0)
                    ink += face->glyph->bitmap.rows;
            }
        benchmark::DoNotOptimize(ink);
    }
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
}
BENCHMARK(BM_FreeTypeMonoLabels)->Unit(benchmark::kMillisecond);

}  // namespace
