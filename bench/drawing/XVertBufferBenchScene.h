#pragma once
// The scene both display-list replay benchmarks draw: 100,000 short lines or
// triangles over a 256-pixel square (or moved off it), recorded into a
// display list, and the back buffer they are replayed on.
#include "drawing/XBackBuffer.h"
#include "drawing/XVertBuffer.h"
#include "platform/gdi/PlatformGdiBlit.h"

#include <vector>

namespace VertBench {

using namespace Veltrane::QOV;
using namespace Veltrane::QOV::Platform;

inline constexpr int kRecords = 100000;
inline constexpr int kSide = 256;

struct Scene {
    std::vector<double> x0, y0, x1, y1;
    explicit Scene(double offset)
    {
        for (int i = 0; i < kRecords; ++i) {
            const double a = (i * 2654435761u % 1000) / 1000.0 * kSide, b = (i * 40503u % 1000) / 1000.0 * kSide;
            x0.push_back(a + offset);
            y0.push_back(b);
            x1.push_back(a + offset + 6);
            y1.push_back(b + 4);
        }
    }
};

struct Surface {
    Surface()
    {
        screen = CreateCompatibleDC(nullptr);
        bb.Create(screen, kBackBufferDIB);
        bb.Resize(screen, kSide, kSide);
        bb.SetCenter(kSide / 2.0, kSide / 2.0);
        bb.SetResolution(1, 1);
    }
    ~Surface() { DeleteDC(screen); }
    HDC screen;
    XBackBuffer bb{kBackBufferDIB};
};

/// The colours and pen width the list is recorded with.
struct tagColours {
    COLORREF line, fill, back;
    double lineWidth;
};

/// Records the scene: kind 0 lines, 1 polygons (triangles).
inline void BuildList(XVertBuffer& vb, const Scene& s, int kind, const tagColours& colours)
{
    const XLineStyle solid;
    const XFillStyle fill;
    vb.Reset();
    vb.SetLineStyle(&solid, colours.line, colours.lineWidth);
    vb.SetFillStyle(&fill, colours.fill, colours.back, 1.0);
    for (int i = 0; i < kRecords; ++i) {
        if (kind == 0) {
            vb.AddLine(s.x0[i], s.y0[i], s.x1[i], s.y1[i]);
        } else {
            const double xs[3] = {s.x0[i], s.x1[i], s.x0[i]}, ys[3] = {s.y0[i], s.y0[i], s.y1[i]};
            const double box[4] = {s.x0[i], s.y0[i], s.x1[i], s.y1[i]};
            vb.AddPolygon(xs, ys, 3, box);
        }
    }
    vb.End();
}

}  // namespace VertBench
