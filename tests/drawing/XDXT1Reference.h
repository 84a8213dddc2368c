// The image coders' bytes rebuilt block by block with the one-block
// functions, from the documented block order: the reference of the image
// tests and of the DXT1 fuzz target.
#pragma once

#include "drawing/XDXT1.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace Veltrane::QOV::DXT1Reference {

using Bytes = std::vector<BYTE>;

// Byte positions of R, G, B, A in each layout (-1: none).
inline constexpr int kPos[8][4] = {{}, {0, 0, 0, -1}, {0, 1, 2, -1}, {2, 1, 0, -1}, {0, 1, 2, 3},
                                   {2, 1, 0, 3}, {1, 2, 3, 0}, {3, 2, 1, 0}};

inline Bytes ToLayout(const Bytes& rgba, int layout) {
    const int bpp = XDXT1GetBytesPerPixel(layout);
    const size_t n = rgba.size() / 4;
    Bytes out(n * bpp);
    for (size_t i = 0; i < n; ++i)
        for (int ch = 0; ch < 4; ++ch)
            if (kPos[layout][ch] >= 0 && !(layout == 1 && ch != 1))
                out[i * bpp + kPos[layout][ch]] = rgba[4 * i + ch];  // grey takes green
    return out;
}

// Block by block with XDXT1CompressBlock: entry 4k + (3 - j) is memory row
// max(y0 + k, 0), column min(x + j, w - 1), y0 = h - 4 - 4b.
inline Bytes ReferenceEncode(const Bytes& rgba, int w, int h, int layout) {
    const int cols = (w + 3) / 4, rows = (h + 3) / 4;
    Bytes out;
    for (int b = 0; b < rows; ++b)
        for (int bc = 0; bc < cols; ++bc) {
            BYTE r[16], g[16], bl[16], a[16];
            for (int k = 0; k < 4; ++k)
                for (int j = 0; j < 4; ++j) {
                    const int y = std::max(h - 4 - 4 * b + k, 0), x = std::min(4 * bc + j, w - 1);
                    const BYTE* p = &rgba[(static_cast<size_t>(y) * w + x) * 4];
                    const int e = 4 * k + 3 - j;
                    if (layout == 1) {
                        r[e] = g[e] = bl[e] = p[1];
                    } else {
                        r[e] = p[0], g[e] = p[1], bl[e] = p[2];
                    }
                    a[e] = layout >= 4 ? p[3] : 255;
                }
            WORD c0 = 0, c1 = 0;
            DWORD idx = 0;
            XDXT1CompressBlock(r, g, bl, a, c0, c1, idx);
            for (const unsigned v : {unsigned{c0}, unsigned{c1}})
                out.insert(out.end(), {static_cast<BYTE>(v), static_cast<BYTE>(v >> 8)});
            for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(idx >> (8 * i)));
        }
    if (out.size() < XDXT1GetStorageSize(w, h)) out.resize(XDXT1GetStorageSize(w, h), 0);
    return out;
}

// Block by block with XDXT1DecompressBlock into layout `layout`, pixels
// outside the picture left out; untouched bytes keep `fill`.
inline Bytes ReferenceDecode(const Bytes& blocks, int w, int h, int layout, BYTE fill) {
    const int bpp = XDXT1GetBytesPerPixel(layout);
    const int cols = (w + 3) / 4, rows = (h + 3) / 4;
    Bytes out(static_cast<size_t>(w) * h * bpp, fill);
    for (int b = 0; b < rows; ++b)
        for (int bc = 0; bc < cols; ++bc) {
            const BYTE* in = &blocks[(static_cast<size_t>(b) * cols + bc) * 8];
            BYTE px[4][16];
            XDXT1DecompressBlock(static_cast<WORD>(in[0] | in[1] << 8), static_cast<WORD>(in[2] | in[3] << 8),
                                 DWORD{in[4]} | DWORD{in[5]} << 8 | DWORD{in[6]} << 16 | DWORD{in[7]} << 24,
                                 px[0], px[1], px[2], px[3]);
            for (int k = 0; k < 4; ++k)
                for (int j = 0; j < 4; ++j) {
                    const int y = h - 4 - 4 * b + k, x = 4 * bc + j;
                    if (y < 0 || x >= w) continue;
                    BYTE* p = &out[(static_cast<size_t>(y) * w + x) * bpp];
                    const int e = 4 * k + 3 - j;
                    if (layout == 1) {
                        p[0] = px[2][e];
                        continue;
                    }
                    for (int ch = 0; ch < 4; ++ch)
                        if (kPos[layout][ch] >= 0) p[kPos[layout][ch]] = px[ch][e];
                }
        }
    return out;
}

}  // namespace Veltrane::QOV::DXT1Reference
