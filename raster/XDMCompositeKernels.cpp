// The row kernels of the composite: one output row of one channel (or of the
// colour band) per call, from any worker; each writes only its own row.
// Direct rows take the grid position from the per-render maps (truncated);
// warped rows map every pixel through the back buffer (or the window) and
// the channel's warp (rounded). -ffp-contract=off keeps every product and sum
// separately rounded, so a reference of the same steps matches bit for bit.

#include "raster/XDMComposite.h"

#include "foundation/XfnSystem.h"
#include "raster/XDMBand.h"
#include "rastergrid/XDataType.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

namespace Veltrane::QOV::RS {

// Holds no state of its own: each row call gathers a Row, then the channel or colour state, then
// visits the pixels. DrawRow reaches the kernels through ChannelRow and ColourRow, which fix the
// sample type and the sampling method at compile time. Several kernels have a quick route (ready
// pixel words, or blocks of mapped points) beside the plain route through Pixel or ColourPixel.
// Both must give the same bytes, so a change to one route has to be made in the other too.
class XDMCompositeKernels {
public:
    using C = XDMComposite;

    /// What every pixel of a row needs, read once per row.
    struct Row {
        // First byte of the row; pixel i starts at out + i * bpp.
        BYTE* out = nullptr;
        int width = 0;
        int height = 0;
        int bpp = 0;  // bytes per output pixel, 3 or 4
        bool blend = false;
        bool key = false;  // test the colour key after this write
        uint32_t keyValue = 0;
        uint8_t keyAlpha = 0;
        // Indexed by the byte already in the picture first and by the new byte second.
        const uint8_t (*blendTable)[256] = nullptr;
    };

    // Fills r for row j. On false r may be half filled, and the caller must return without
    // drawing. The colour key compares all three colour bytes, so a three-band picture passes
    // keyThisChannel for channel 2 only and relies on channels 0 and 1 being in the row by then.
    static bool MakeRow(const C& c, int j, bool keyThisChannel, Row& r)
    {
        const BITMAPINFOHEADER* h = c.m_MTP.info;
        // Because j is never below zero here, a header with a zero or negative biHeight has no
        // drawable row at all.
        if (!h || !c.m_MTP.bits || j < 0 || j >= h->biHeight)
            return false;
        r.width = h->biWidth;
        r.height = h->biHeight;
        r.bpp = h->biBitCount / 8;
        if (r.bpp != 3 && r.bpp != 4)
            return false;
        // DIB rows are padded to a multiple of four bytes, other rows are packed. At 24 bits and
        // width 5 that is 16 bytes against 15, so the wrong choice would shear the picture. At 32
        // bits the two agree.
        const size_t stride = c.m_bDibRows ? size_t(Xfn::GetDIBWidthBytes(Xfn::XDIBBitCount(h->biBitCount),
                                                                           Xfn::XDIBWidth(r.width)))
                                           : size_t(r.bpp) * size_t(r.width);
        r.out = c.m_MTP.bits + stride * size_t(j);
        r.blend = c.m_MTP.blend;
        r.blendTable = c.m_BlendTable;
        // The result of the key test is stored in the alpha byte, so 24-bit output has no place
        // for it.
        r.key = r.bpp == 4 && c.m_bColorKey && keyThisChannel;
        r.keyValue = c.m_nColorKey;
        r.keyAlpha = c.m_byColorKeyAlpha;
        return true;
    }

    // Writes colour byte k of a pixel. With blending the old byte is an input, so drawing the same
    // sample twice can give a different result from drawing it once.
    static inline void PutByte(const Row& r, BYTE* px, int k, uint8_t v) noexcept
    {
        px[k] = r.blend ? r.blendTable[px[k]][v] : v;
    }

    // Completes a pixel after its colour bytes are written; it has to come last because the key is
    // compared with the bytes as they stand in the picture, after any blending.
    static inline void Finish(const Row& r, BYTE* px) noexcept
    {
        if (r.bpp != 4)
            return;
        // Opaque first, then the key may replace it. The key word has byte 0 lowest: bytes 1, 2, 3
        // make 1 + 512 + 196608 = 197121.
        px[3] = 255;
        if (r.key && (uint32_t(px[0]) | uint32_t(px[1]) << 8 | uint32_t(px[2]) << 16) == r.keyValue)
            px[3] = r.keyAlpha;
    }

    /// The no-data value in the sample type; false when no sample can equal it.
    template <class T>
    static bool TypedNoData(double nd, T& out) noexcept
    {
        // The value is narrowed to T, so a no-data value of 0.1 equals float samples that were
        // themselves rounded from 0.1. NaN returns false because Pixel leaves NaN samples out
        // before it looks at the no-data value.
        if constexpr (std::is_floating_point_v<T>) {
            out = static_cast<T>(nd);
            return !std::isnan(nd);
        } else {
            if (!std::isfinite(nd))
                return false;
            // The fraction is dropped and the value then wraps into the type: for uint8_t, 300.7
            // becomes 300 and then 44, and -1 becomes 255.
            const double t = std::trunc(nd);
            // Values from 2^63 up to 2^64 fit an unsigned 64-bit integer but not the signed one
            // used below, so they need a conversion of their own.
            if (std::is_same_v<T, uint64_t> && t >= 9.2233720368547758e18 && t < 1.8446744073709552e19) {
                out = static_cast<T>(static_cast<uint64_t>(t));
                return true;
            }
            // Converting a double beyond the signed 64-bit range is undefined, so such values are
            // turned away before the cast.
            if (!(std::fabs(t) < 9.2233720368547758e18))
                return false;
            // The low bits of the truncated value, as a cast to the type keeps them.
            out = static_cast<T>(static_cast<uint64_t>(static_cast<int64_t>(t)));
            return true;
        }
    }

    /// The channel's per-sample state.
    template <class T>
    struct Channel {
        // Samples row after row, cols to a row without padding; the grid of the composite owns
        // them.
        const T* data = nullptr;
        int rows = 0, cols = 0;
        bool noData = false;
        T nd{};
        // Cut table, read by Cut for the 8- and 16-bit types; the wider types use lo, hi, scale
        // and offset instead.
        const uint8_t* cut = nullptr;
        double lo = 0, hi = 0, scale = 0, offset = 0;
        const uint8_t* draw = nullptr;  // stretch, brightness and contrast
        const uint8_t* pal[3] = {};
        int mode = 0;
        int ch = 0;
    };

    // Copies what Pixel needs out of the composite so that the pixel loop does not go back to it.
    // The pointers are borrowed, so the grid and the tables must stay put while rows are drawn.
    template <class T>
    static void MakeChannel(const C& c, int ch, Channel<T>& s)
    {
        const XGrid& g = c.m_Grid[ch];
        // T has to be the grid's real sample type; the switch in DrawRow sees to that.
        s.data = reinterpret_cast<const T*>(g.GetData());
        s.rows = g.GetRSize();
        s.cols = g.GetCSize();
        s.noData = c.m_bHasNoData && TypedNoData<T>(c.m_dNoData[ch], s.nd);
        s.cut = c.m_CutTable[ch].data;
        s.lo = c.m_dCutMin[ch];
        s.hi = c.m_dCutMax[ch];
        s.scale = c.m_dCutScale[ch];
        s.offset = c.m_dCutOffset[ch];
        s.draw = c.m_DrawLUT[ch];
        for (int k = 0; k < 3; ++k)
            s.pal[k] = c.m_PaletteLUT[k];
        s.mode = c.m_nMode;
        s.ch = ch;
    }

    // Maps a sample to a level from 0 to 255. Signed small types are shifted so that their lowest
    // value reads entry 0 (-128 + 128, -32768 + 32768), so a table needs one entry for each value
    // of the type.
    template <class T>
    static inline int Cut(const Channel<T>& s, T v) noexcept
    {
        if constexpr (std::is_same_v<T, uint8_t> || std::is_same_v<T, uint16_t>)
            return s.cut[v];
        else if constexpr (std::is_same_v<T, int8_t>)
            return s.cut[int(v) + 128];
        else if constexpr (std::is_same_v<T, int16_t>)
            return s.cut[int(v) + 32768];
        else {
            const double d = static_cast<double>(v);
            // The test against lo comes first, so when both ends are equal a sample below them
            // still gives 0 and one at or above them gives 255.
            if (d < s.lo)
                return 0;
            if (d > s.hi || s.lo == s.hi)
                return 255;  // equal ends: 255 from the cut on
            // Truncated, not rounded: with scale 0.255 and offset 0, a sample of 500 gives 127.5
            // and so level 127. The clamp keeps the result a valid index into the 256 drawn levels
            // even when rounding oversteps an end.
            return static_cast<int>(std::clamp(d * s.scale + s.offset, 0.0, 255.0));
        }
    }

    /// Steps b to g for one sample.
    template <class T>
    static inline void Pixel(const Row& r, const Channel<T>& s, BYTE* px, T v) noexcept
    {
        // NaN must leave before Cut, where every comparison would fail and the conversion to int
        // would be undefined.
        if constexpr (std::is_floating_point_v<T>)
            if (std::isnan(v))
                return;
        // A no-data sample leaves the whole pixel as it was, alpha included, so the fill or an
        // earlier drawing shows through.
        if (s.noData && v == s.nd)
            return;
        const uint8_t g = s.draw[Cut(s, v)];
        // One band sends its level through the three palette tables and writes all colour bytes.
        // Three bands write only the byte of this channel and leave the other two to their own
        // passes. In another mode nothing is written, not even alpha.
        if (s.mode == XDMCOMP_MODE_ONE_BAND) {
            PutByte(r, px, 0, s.pal[0][g]);
            PutByte(r, px, 1, s.pal[1][g]);
            PutByte(r, px, 2, s.pal[2][g]);
        } else if (s.mode == XDMCOMP_MODE_THREE) {
            PutByte(r, px, s.ch, g);
        } else {
            return;
        }
        // In three-band mode this runs for each channel, so a pixel becomes opaque as soon as one
        // channel has data there.
        Finish(r, px);
    }

    /// The pass's word for an 8- or 16-bit sample when the pass has them
    /// (the pixel drawn or left as Pixel would); false otherwise.
    template <class T>
    static inline bool PutWord(const C& c, const Row& r, int i, T v) noexcept
    {
        // The sample itself is the index, which is why only unsigned types of 8 or 16 bits
        // qualify.
        if constexpr (std::is_same_v<T, uint8_t> || std::is_same_v<T, uint16_t>) {
            if (!c.m_bPassWords)
                return false;
            // A no-data sample still returns true below: it has been dealt with by leaving the
            // pixel alone, and a false would send it on to Pixel. The fixed step of four bytes
            // holds because PreparePassWords accepts only 32-bit output.
            if (!(c.m_bPassNoData && v == c.m_nPassNoData))
                std::memcpy(r.out + 4 * size_t(i), &c.m_PassWords[v], 4);
            return true;
        } else {
            return false;
        }
    }

    // a and b are the left and right samples of the first row, c and d those of the second. For
    // 10, 20, 30, 60 with fx 0.5 and fy 0.25 the sum is 10 + 5 + 5 + 20 * 0.125 = 22.5, stored as
    // 22 in an integer type.
    template <class T>
    static inline T Bilinear(T a, T b, T c, T d, double fx, double fy) noexcept
    {
        // Differences are taken in doubles because B - A would wrap in an unsigned sample type.
        const double A = double(a), B = double(b), Cc = double(c), D = double(d);
        const double v = A + (B - A) * fx + (Cc - A) * fy + (D - B - Cc + A) * fx * fy;
        if constexpr (std::is_floating_point_v<T>)
            return static_cast<T>(v);
        else
            return static_cast<T>(std::trunc(v));
    }

    /// Bilinear neighbours of a fractional position p (cells of n).
    static inline void Split(double p, int n, int& i0, int& i1, double& f) noexcept
    {
        // Sample centres lie at half positions. Position 2.75 gives q = 2.25, so cells 2 and 3
        // with weight 0.25 for the second; position 0.3 lies before the first centre and takes
        // cell 0 alone.
        const double q = p - 0.5;
        if (q < 0.0) {
            i0 = i1 = 0;
            f = 0.0;
            return;
        }
        i0 = static_cast<int>(q);
        // Past the last centre both neighbours are the last cell, so the fraction no longer
        // matters: with n = 4, position 3.9 gives cells 3 and 3.
        i1 = i0 + 1 < n ? i0 + 1 : i0;
        f = q - i0;
    }

    // Draws row j when the output axes run along the grid axes: one row position serves the whole
    // row and each column has its own. A position that is negative, NaN or past the grid leaves
    // its pixels untouched.
    template <class T, bool Bil>
    static void ChannelDirect(const C& c, int j)
    {
        const int ch = c.m_MTP.channel;
        Row r;
        if (!MakeRow(c, j, c.m_nMode == XDMCOMP_MODE_ONE_BAND || ch == 2, r))
            return;
        Channel<T> s;
        MakeChannel(c, ch, s);
        const double* colMap = c.m_pColMap[ch];
        const double y = c.m_pRowMap[ch][j];
        if constexpr (!Bil) {
            // Written as a negation so that NaN is refused as well.
            if (!(y >= 0.0))
                return;
            const int row = static_cast<int>(y);
            if (row >= s.rows)
                return;
            const T* line = s.data + size_t(row) * size_t(s.cols);
            if constexpr (std::is_same_v<T, uint8_t> || std::is_same_v<T, uint16_t>) {
                // With both the words and the columns prepared, a pixel costs two lookups and a
                // copy. PreparePassWords leaves the columns empty for passes that cannot use them,
                // hence the second test.
                if (c.m_bPassWords && !c.m_PassColumns.empty()) {
                    const int32_t* cols = c.m_PassColumns.data();
                    const uint32_t* words = c.m_PassWords.data();
                    for (int i = 0; i < r.width; ++i) {
                        const int32_t col = cols[i];
                        if (col < 0)
                            continue;
                        const T v = line[col];
                        if (c.m_bPassNoData && v == c.m_nPassNoData)
                            continue;
                        // memcpy writes the four bytes without asking for an aligned address or
                        // breaking the aliasing rules.
                        std::memcpy(r.out + 4 * size_t(i), &words[v], 4);
                    }
                    return;
                }
            }
            for (int i = 0; i < r.width; ++i) {
                const double x = colMap[i];
                if (!(x >= 0.0))
                    continue;
                const int col = static_cast<int>(x);
                if (col >= s.cols)
                    continue;
                Pixel(r, s, r.out + size_t(i) * r.bpp, line[col]);
            }
        } else {
            if (!(y >= 0.0) || y >= s.rows)
                return;
            int r0, r1;
            double fy;
            Split(y, s.rows, r0, r1, fy);
            const T* l0 = s.data + size_t(r0) * size_t(s.cols);
            const T* l1 = s.data + size_t(r1) * size_t(s.cols);
            // The column neighbours are the same for every row of the pass, so they come ready
            // from PreparePassSplits; only the row neighbours r0, r1 and fy belong to this row.
            if (c.m_bPassSplit) {
                const int32_t* a = c.m_PassSplit0.data();
                const int32_t* b = c.m_PassSplit1.data();
                const double* f = c.m_PassSplitF.data();
                for (int i = 0; i < r.width; ++i) {
                    const int32_t c0 = a[i];
                    if (c0 < 0)
                        continue;
                    const int32_t c1 = b[i];
                    // The blended value is a sample of type T again, so the word table and the
                    // no-data test apply to it as to a stored sample.
                    const T v = Bilinear(l0[c0], l0[c1], l1[c0], l1[c1], f[i], fy);
                    if (!PutWord(c, r, i, v))
                        Pixel(r, s, r.out + size_t(i) * r.bpp, v);
                }
                return;
            }
            for (int i = 0; i < r.width; ++i) {
                const double x = colMap[i];
                if (!(x >= 0.0) || x >= s.cols)
                    continue;
                int c0, c1;
                double fx;
                Split(x, s.cols, c0, c1, fx);
                const T v = Bilinear(l0[c0], l0[c1], l1[c0], l1[c1], fx, fy);
                if (!PutWord(c, r, i, v))
                    Pixel(r, s, r.out + size_t(i) * r.bpp, v);
            }
        }
    }

    /// World position of output pixel (i, j) mapped to band coordinates.
    struct Mapper {
        // True when the back buffer's device-to-world transform supplies the world position, false
        // when the view window does.
        bool bb = false;
        // The defaults are the identity, which remains in force when the buffer's transform is not
        // affine.
        double a = 1, b = 0, cc = 0, d = 0, e = 1, f = 0;  // device to world
        double minX = 0, minY = 0, dx = 0, dy = 0;          // without a buffer
        int height = 0;
        const MT::XWarp2D* warp = nullptr;
        // A global affine (or identity) warp without cells is applied inline,
        // with the same operations in the same order as its WarpPoint.
        int inlineKind = 0;  // 0 virtual call, 1 identity, 2 affine
        // Coefficients of the affine warp, used only when inlineKind is 2.
        double w0 = 1, w1 = 0, w2 = 0, w3 = 0, w4 = 1, w5 = 0;

        inline void Map(int i, int j, double& x, double& y) const noexcept
        {
            // The centre of the output pixel (device coordinates count
            // pixel corners): a reprojected picture is sampled where
            // gdalwarp samples it, not half an output pixel up and left.
            if (bb) {
                // Device rows are counted from the other end of the picture: with height 100, row
                // 0 has the device centre 99.5 and row 99 has 0.5.
                const double di = i + 0.5, dj = double(height - 1 - j) + 0.5;
                x = a * di + b * dj + cc;
                y = d * di + e * dj + f;
            } else {
                x = minX + (i + 0.5) * dx;
                y = minY + (j + 0.5) * dy;
            }
            if (inlineKind == 2) {
                // Both inputs are saved first, because the line for y needs x as it was before the
                // warp.
                const double px = x, py = y;
                x = w0 * px + w1 * py + w2;
                y = w3 * px + w4 * py + w5;
            } else if (inlineKind == 0) {
                warp->WarpPoint(x, y);
            }
        }
    };

    // Works out once per row how its pixels reach band coordinates. The mapper points at the
    // composite's own warp, so it must not outlive the composite.
    static Mapper MakeMapper(const C& c, int ch, const Row& r)
    {
        Mapper m;
        m.warp = &c.m_OutToBand[ch];
        m.height = r.height;
        // A warp with valid cells keeps inlineKind 0 and goes through WarpPoint for each pixel,
        // since one set of coefficients does not describe it. The block routes are then closed to
        // this row.
        if (!m.warp->GetCells().IsValid()) {
            const eWarpMethod method = m.warp->m_eMethod;
            if (method == eWarpMethod::Null || method == eWarpMethod::NoChange) {
                m.inlineKind = 1;
            } else if (method == eWarpMethod::Affine) {
                m.inlineKind = 2;
                m.w0 = m.warp->m_c[0], m.w1 = m.warp->m_c[1], m.w2 = m.warp->m_c[2];
                m.w3 = m.warp->m_d[0], m.w4 = m.warp->m_d[1], m.w5 = m.warp->m_d[2];
            }
        }
        if (const XBackBuffer* bb = c.m_MTP.backBuffer) {
            m.bb = true;
            const XWarpCoeff& t = bb->GetDeviceToWorld();
            if (t.m_eMethod == eWarpMethod::Affine) {
                m.a = t.m_c[0], m.b = t.m_c[1], m.cc = t.m_c[2];
                m.d = t.m_d[0], m.e = t.m_d[1], m.f = t.m_d[2];
            }
            // A geographic pass shifted by a turn draws the shifted world.
            m.cc += c.m_dPassShiftX;
        } else {
            m.minX = c.m_dViewMinX;
            m.minY = c.m_dViewMinY;
            // World size of one output pixel; Map adds half of it to reach the pixel's centre.
            m.dx = (c.m_dViewMaxX - c.m_dViewMinX) / r.width;
            m.dy = (c.m_dViewMaxY - c.m_dViewMinY) / r.height;
        }
        return m;
    }

    /// Grid cell (nearest) or neighbours (bilinear) of band point (bx, by);
    /// false when outside the read extent or the grid.
    template <bool Bil>
    struct Locate {
        int c0, c1, r0, r1;
        double fx, fy;
    };

    // Tests a band point against the extent that was read and turns it into grid cells.
    // NearestCells and BilinearCells repeat these tests and formulas for blocks, so the three have
    // to change together.
    template <bool Bil>
    static inline bool Find(const C& c, int ch, int rows, int cols, double bx, double by, Locate<Bil>& L) noexcept
    {
        const double x0 = c.m_dReadMinX[ch], x1 = c.m_dReadMaxX[ch];
        const double y0 = c.m_dReadMinY[ch], y1 = c.m_dReadMaxY[ch];
        // Half open on both axes: the left and top edges belong to the extent, the right and
        // bottom ones do not. Grid rows count down from y1, which is why the closed end of y is
        // the upper one. NaN fails the comparisons and counts as outside.
        if (!(x0 <= bx && bx < x1 && y0 < by && by <= y1))
            return false;
        if constexpr (!Bil) {
            // The cell that contains the point (rounding the fractional
            // position would take the cell whose centre is nearest a cell
            // edge, half a cell off).
            const double gx = x1 == x0 ? 0.0 : std::floor(cols * (bx - x0) / (x1 - x0));
            // With 100 rows over 0 to 50, by = 49.9 gives 100 - 99.8 = 0.2 and so row 0, while by
            // = 0.3 gives 99.4 and so row 99.
            const double gy = y1 == y0 ? 0.0 : std::floor(rows - rows * (by - y0) / (y1 - y0));
            // Rounding in the quotient can reach the grid size for a point just inside the edge,
            // so the cell is checked again, and before it is converted to int.
            if (!(gx >= 0 && gx < cols && gy >= 0 && gy < rows))
                return false;
            L.c0 = static_cast<int>(gx);
            L.r0 = static_cast<int>(gy);
            return true;
        } else {
            const double gx = x1 == x0 ? 0.0 : cols * (bx - x0) / (x1 - x0);
            const double gy = y1 == y0 ? double(rows) : rows - rows * (by - y0) / (y1 - y0);
            // gx and gy are fractional positions in cells, the same measure as the maps of the
            // direct rows, so Split serves both.
            Split(gx, cols, L.c0, L.c1, L.fx);
            Split(gy, rows, L.r0, L.r1, L.fy);
            // Rounding at the far edges must not step past the grid.
            return L.c0 < cols && L.r0 < rows && L.c1 < cols && L.r1 < rows;
        }
    }

    /// Pixels a block of a warped row maps at once.
    static constexpr int kBlock = 256;

    /// Band points of pixels i0 .. i0 + n - 1 of row j: Map for a warp
    /// applied inline (inlineKind 1 or 2), the same operations in loops
    /// without branches, which the compiler makes vectors of.
    static void MapBlock(const Mapper& m, int j, int i0, int n, double* bx, double* by) noexcept
    {
        // The caller must have ruled out inlineKind 0, because the virtual warp is not applied
        // here.
        if (m.bb) {
            const double dj = double(m.height - 1 - j) + 0.5;
            for (int k = 0; k < n; ++k) {
                const double di = (i0 + k) + 0.5;
                bx[k] = m.a * di + m.b * dj + m.cc;
                by[k] = m.d * di + m.e * dj + m.f;
            }
        } else {
            // Without a buffer the world y depends on the row alone, so it is computed once for
            // the block.
            const double y = m.minY + (j + 0.5) * m.dy;
            for (int k = 0; k < n; ++k) {
                bx[k] = m.minX + ((i0 + k) + 0.5) * m.dx;
                by[k] = y;
            }
        }
        if (m.inlineKind == 2)
            for (int k = 0; k < n; ++k) {
                const double px = bx[k], py = by[k];
                bx[k] = m.w0 * px + m.w1 * py + m.w2;
                by[k] = m.w3 * px + m.w4 * py + m.w5;
            }
    }

    /// Grid columns and rows of the nearest samples of pixels i0 .. i0 + n - 1
    /// of row j (column -1 outside): Find<false> without branches. A
    /// quotient floors into the grid exactly when it lies in [0, n), and
    /// there its floor is its truncation.
    static void NearestCells(const C& c, int ch, const Mapper& m, int j, int i0, int n, int rows, int cols,
                             int32_t* col, int32_t* row) noexcept
    {
        // The arrays hold kBlock points, so n must not be larger; callers cut the row into pieces
        // of that size.
        double bx[kBlock], by[kBlock];
        MapBlock(m, j, i0, n, bx, by);
        const double x0 = c.m_dReadMinX[ch], x1 = c.m_dReadMaxX[ch];
        const double y0 = c.m_dReadMinY[ch], y1 = c.m_dReadMaxY[ch];
        const double dx = x1 - x0, dy = y1 - y0;
        const bool flatX = x1 == x0, flatY = y1 == y0;
        const double fc = cols, fr = rows;
        for (int k = 0; k < n; ++k) {
            const double px = bx[k], py = by[k];
            const double vx = flatX ? 0.0 : fc * (px - x0) / dx;
            const double vy = flatY ? 0.0 : fr - fr * (py - y0) / dy;
            // Single & evaluates every comparison and joins the results without a jump, which &&
            // would not promise.
            const bool ok = (x0 <= px) & (px < x1) & (y0 < py) & (py <= y1) & (vx >= 0.0) & (vx < fc) &
                            (vy >= 0.0) & (vy < fr);
            // The choice is made in doubles before the conversion, so a quotient far outside the
            // int range is never converted. The row of an outside pixel is a filler; callers must
            // test the column first.
            col[k] = static_cast<int32_t>(ok ? vx : -1.0);
            row[k] = static_cast<int32_t>(ok ? vy : 0.0);
        }
    }

    /// The bilinear neighbours (Find<true>, then Split on each axis) of
    /// pixels i0 .. i0 + n - 1 of row j, without branches; column c0 -1
    /// outside.
    struct BilinearBlock {
        // Four int arrays and two double arrays of 256 entries come to 8192 bytes, kept on the
        // stack of the row call.
        int32_t c0[kBlock], c1[kBlock], r0[kBlock], r1[kBlock];
        double fx[kBlock], fy[kBlock];
    };

    // Gives the cells that Find<true> would give, in two passes over the block. Only c0 tells
    // whether a pixel is outside; the other entries of such a pixel must not be used.
    static void BilinearCells(const C& c, int ch, const Mapper& m, int j, int i0, int n, int rows, int cols,
                              BilinearBlock& b) noexcept
    {
        double bx[kBlock], by[kBlock];
        MapBlock(m, j, i0, n, bx, by);
        const double x0 = c.m_dReadMinX[ch], x1 = c.m_dReadMaxX[ch];
        const double y0 = c.m_dReadMinY[ch], y1 = c.m_dReadMaxY[ch];
        const double dx = x1 - x0, dy = y1 - y0;
        const bool flatX = x1 == x0, flatY = y1 == y0;
        const double fc = cols, fr = rows;
        // Quotients taken in every lane (a flat axis divides by one and
        // drops the result), so that no division waits on a test.
        const double ux = flatX ? 1.0 : dx, uy = flatY ? 1.0 : dy;
        // Two loops: the first in doubles only, the second in integers only
        // (tests of both widths in one loop keep the compiler from vectors).
        // The first loop in doubles, leaving the cells in c0 and r0 and the
        // flags in c1; the second in integers only.
        for (int k = 0; k < n; ++k) {
            const double px = bx[k], py = by[k];
            const double qgx = fc * (px - x0) / ux, qgy = fr - fr * (py - y0) / uy;
            const double gx = flatX ? 0.0 : qgx;
            const double gy = flatY ? fr : qgy;
            const bool inside = (x0 <= px) & (px < x1) & (y0 < py) & (py <= y1);
            // Split: below half a cell the first cell alone; a position of
            // the read extent lies within the grid, so it converts.
            const double qx = inside ? gx - 0.5 : 0.0, qy = inside ? gy - 0.5 : 0.0;
            // The low flags mark positions before the first sample centre, where Split uses the
            // first cell for both neighbours and a fraction of zero.
            const bool lowX = qx < 0.0, lowY = qy < 0.0;
            const double ex = lowX ? 0.0 : qx, ey = lowY ? 0.0 : qy;
            const int32_t ix = static_cast<int32_t>(ex), iy = static_cast<int32_t>(ey);
            b.c0[k] = ix;
            b.r0[k] = iy;
            b.fx[k] = ex - double(ix);
            b.fy[k] = ey - double(iy);
            // c1 carries flags to the second loop for now: 4 inside, 1 when x may step to the next
            // column, 2 when y may step to the next row. Inside with only y before the first
            // centre gives 4 + 1 = 5; an outside pixel gives 3.
            b.c1[k] = static_cast<int32_t>((inside ? 4.0 : 0.0) + (lowX ? 0.0 : 1.0) + (lowY ? 0.0 : 2.0));
        }
        for (int k = 0; k < n; ++k) {
            const int32_t ix = b.c0[k], iy = b.r0[k], f = b.c1[k];
            const int32_t nextX = ix + 1 < cols ? 1 : 0, nextY = iy + 1 < rows ? 1 : 0;
            // nextX is 0 or 1, so the & keeps just the x flag, and the shift below does the same
            // for y. With flags 5 in the middle of the grid the column steps on and the row stays.
            const int32_t jx = ix + (f & nextX);
            const int32_t jy = iy + ((f >> 1) & nextY);
            // Flags below 4 mean outside.
            const bool ok = (f >= 4) & (ix < cols) & (iy < rows) & (jx < cols) & (jy < rows);
            b.c0[k] = ok ? ix : -1;
            b.c1[k] = jx;
            b.r1[k] = jy;
        }
    }

    /// Bilinear of neighbour values already in doubles: Bilinear's steps.
    template <class T>
    static inline T BilinearOf(double A, double B, double Cc, double D, double fx, double fy) noexcept
    {
        // Must keep the order of operations of Bilinear: regrouping the sum could round
        // differently and the block route would no longer match the single pixels.
        const double v = A + (B - A) * fx + (Cc - A) * fy + (D - B - Cc + A) * fx * fy;
        if constexpr (std::is_floating_point_v<T>)
            return static_cast<T>(v);
        else if constexpr (sizeof(T) <= 2)
            // A conversion truncates; through 32 bits it makes vectors.
            return static_cast<T>(static_cast<int32_t>(v));
        else
            return static_cast<T>(std::trunc(v));
    }

    /// Words of the 256 drawn grey levels of a one-band pass drawn without
    /// blending into 32-bit pixels: Pixel's bytes, Finish's alpha.
    static bool MakeLevelWords(const C& c, const Row& r, const uint8_t* draw, const uint8_t* const pal[3],
                               uint32_t* words) noexcept
    {
        // Blending depends on the byte already in the picture and three bands write one byte at a
        // time, so neither can be expressed as a whole word per level.
        if (r.bpp != 4 || r.blend || c.m_nMode != XDMCOMP_MODE_ONE_BAND)
            return false;
        for (int v = 0; v < 256; ++v) {
            const uint8_t g = draw[v];
            // Byte 0 sits in the lowest bits, the order in which Finish builds the word it
            // compares with the key.
            const uint32_t rgb = uint32_t(pal[0][g]) | uint32_t(pal[1][g]) << 8 | uint32_t(pal[2][g]) << 16;
            const uint32_t alpha = r.key && rgb == r.keyValue ? r.keyAlpha : 255u;
            words[v] = rgb | alpha << 24;
        }
        return true;
    }

    /// Samples v[0 .. n - 1] of pixels i0 .. drawn (skipped where skip[k] < 0)
    /// as Pixel and PutWord would draw them.
    template <class T>
    static void PutBlock(const C& c, const Row& r, const Channel<T>& s, const uint32_t* levelWords, int i0, int n,
                         const T* v, const int32_t* skip) noexcept
    {
        // The word table is tried first, and its copy depends on the sample alone. Callers hand
        // over the column array of the block as skip, where -1 marks pixels outside.
        if constexpr (std::is_same_v<T, uint8_t> || std::is_same_v<T, uint16_t>) {
            if (c.m_bPassWords) {
                const uint32_t* words = c.m_PassWords.data();
                for (int k = 0; k < n; ++k) {
                    if (skip[k] < 0 || (c.m_bPassNoData && v[k] == c.m_nPassNoData))
                        continue;
                    std::memcpy(r.out + 4 * size_t(i0 + k), &words[v[k]], 4);
                }
                return;
            }
        }
        if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
            // levelWords is null when the row blends, is not 32-bit or is not one band; such rows
            // go through the plain loop at the end.
            if (levelWords) {
                // Cut without branches; a sample Pixel leaves is marked -1.
                int32_t level[kBlock];
                const double lo = s.lo, hi = s.hi, scale = s.scale, offset = s.offset;
                const bool flat = lo == hi, noData = s.noData;
                const T nd = s.nd;
                for (int k = 0; k < n; ++k) {
                    const T x = v[k];
                    const double d = static_cast<double>(x);
                    const double t = d * scale + offset;
                    const bool up = t >= 0.0, in = t <= 255.0;
                    // A NaN sample makes t NaN, fails the first test and becomes 0, so the
                    // conversion below is defined; the pixel is then left out by x != x.
                    const double tc = up ? (in ? t : 255.0) : 0.0;
                    const int32_t mid = static_cast<int32_t>(tc);
                    const bool below = d < lo, above = (d > hi) | flat;
                    // Below is decided before above, as in Cut: with equal ends a sample under
                    // them gives 0 and any other gives 255.
                    const int32_t cut = below ? 0 : (above ? 255 : mid);
                    const bool leave = (x != x) | (noData & (x == nd)) | (skip[k] < 0);
                    level[k] = leave ? -1 : cut;
                }
                // Writing is a loop of its own so that the level loop above stays free of branches
                // and stores into the picture.
                for (int k = 0; k < n; ++k)
                    if (level[k] >= 0)
                        std::memcpy(r.out + 4 * size_t(i0 + k), &levelWords[level[k]], 4);
                return;
            }
        }
        for (int k = 0; k < n; ++k) {
            if (skip[k] < 0)
                continue;
            const int i = i0 + k;
            if (!PutWord(c, r, i, v[k]))
                Pixel(r, s, r.out + size_t(i) * r.bpp, v[k]);
        }
    }

    // Draws row j through a warp. With an inline warp the row goes in blocks: find the cells,
    // gather the samples, then write. With a virtual warp it falls through to the last loop, which
    // uses Map and Find for one pixel at a time.
    template <class T, bool Bil>
    static void ChannelWarped(const C& c, int j)
    {
        const int ch = c.m_MTP.channel;
        Row r;
        if (!MakeRow(c, j, c.m_nMode == XDMCOMP_MODE_ONE_BAND || ch == 2, r))
            return;
        Channel<T> s;
        MakeChannel(c, ch, s);
        const Mapper m = MakeMapper(c, ch, r);
        uint32_t levelWords[256];
        const uint32_t* lw = nullptr;
        // Only floating samples use words per level; 8- and 16-bit samples can have words per
        // value from PreparePassWords.
        if constexpr (std::is_floating_point_v<T>)
            if (m.inlineKind != 0 && MakeLevelWords(c, r, s.draw, s.pal, levelWords))
                lw = levelWords;
        if constexpr (Bil) {
            if (m.inlineKind != 0) {
                BilinearBlock b;
                double A[kBlock], B[kBlock], Cc[kBlock], D[kBlock];
                T v[kBlock];
                for (int i0 = 0; i0 < r.width; i0 += kBlock) {
                    // The last block is what is left: a width of 600 is drawn as 256, 256 and 88
                    // pixels.
                    const int n = std::min(kBlock, r.width - i0);
                    BilinearCells(c, ch, m, j, i0, n, s.rows, s.cols, b);
                    for (int k = 0; k < n; ++k) {
                        // A column of -1 would read in front of the row. Zeros stand in so that
                        // the blend loop can run over the whole block; PutBlock skips these pixels
                        // afterwards.
                        if (b.c0[k] < 0) {
                            A[k] = B[k] = Cc[k] = D[k] = 0.0;
                            continue;
                        }
                        // Widened to size_t before the product, so a large grid does not overflow
                        // int.
                        const T* l0 = s.data + size_t(b.r0[k]) * s.cols;
                        const T* l1 = s.data + size_t(b.r1[k]) * s.cols;
                        A[k] = double(l0[b.c0[k]]);
                        B[k] = double(l0[b.c1[k]]);
                        Cc[k] = double(l1[b.c0[k]]);
                        D[k] = double(l1[b.c1[k]]);
                    }
                    for (int k = 0; k < n; ++k)
                        v[k] = BilinearOf<T>(A[k], B[k], Cc[k], D[k], b.fx[k], b.fy[k]);
                    PutBlock(c, r, s, lw, i0, n, v, b.c0);
                }
                return;
            }
        }
        if constexpr (!Bil) {
            if (m.inlineKind != 0) {
                int32_t col[kBlock], row[kBlock];
                T v[kBlock];
                for (int i0 = 0; i0 < r.width; i0 += kBlock) {
                    const int n = std::min(kBlock, r.width - i0);
                    NearestCells(c, ch, m, j, i0, n, s.rows, s.cols, col, row);
                    // PutBlock turns a block of floats into levels together, so the samples are
                    // collected first; other types are drawn straight from the grid below.
                    if (lw) {
                        for (int k = 0; k < n; ++k)
                            v[k] = col[k] < 0 ? T{} : s.data[size_t(row[k]) * s.cols + col[k]];
                        PutBlock(c, r, s, lw, i0, n, v, col);
                        continue;
                    }
                    for (int k = 0; k < n; ++k) {
                        if (col[k] < 0)
                            continue;
                        const int i = i0 + k;
                        const T x = s.data[size_t(row[k]) * s.cols + col[k]];
                        if (!PutWord(c, r, i, x))
                            Pixel(r, s, r.out + size_t(i) * r.bpp, x);
                    }
                }
                return;
            }
        }
        // Reached only when the warp has to be called for each pixel.
        for (int i = 0; i < r.width; ++i) {
            double bx, by;
            m.Map(i, j, bx, by);
            Locate<Bil> L;
            if (!Find<Bil>(c, ch, s.rows, s.cols, bx, by, L))
                continue;
            BYTE* px = r.out + size_t(i) * r.bpp;
            if constexpr (!Bil) {
                const T v = s.data[size_t(L.r0) * s.cols + L.c0];
                if (!PutWord(c, r, i, v))
                    Pixel(r, s, px, v);
            } else {
                const T* l0 = s.data + size_t(L.r0) * s.cols;
                const T* l1 = s.data + size_t(L.r1) * s.cols;
                const T v = Bilinear(l0[L.c0], l0[L.c1], l1[L.c0], l1[L.c1], L.fx, L.fy);
                if (!PutWord(c, r, i, v))
                    Pixel(r, s, px, v);
            }
        }
    }

    // ---- colour bands ----

    struct Colour {
        // Cells of 1, 3 or 4 bytes, row after row; the kernels scale their offsets by N.
        const uint8_t* data = nullptr;
        int rows = 0, cols = 0;
        bool noData = false;
        // Held in 64 bits because the no-data value of a colour cell is compared with its bytes
        // packed into one number.
        int64_t nd = 0;
        const uint8_t (*draw)[256] = nullptr;
    };

    static void MakeColour(const C& c, Colour& s)
    {
        const XGrid& g = c.m_Grid[0];
        s.data = g.GetData();
        s.rows = g.GetRSize();
        s.cols = g.GetCSize();
        // A NaN no-data value stays NaN here, fails the comparison below and so turns the test
        // off.
        const double t = std::trunc(c.m_dNoData[0]);
        s.noData = c.m_bHasNoData && std::fabs(t) < 9.2e18;
        s.nd = s.noData ? static_cast<int64_t>(t) : 0;
        s.draw = c.m_DrawLUT;
    }

    /// N bytes a cell: 1 GRAY, 3 BGR, 4 BGRA.
    template <int N>
    static inline void ColourPixel(const Row& r, const Colour& s, BYTE* px, const uint8_t* v) noexcept
    {
        // A grey cell has one byte, which stands in for all three; reading v[1] would take the
        // next cell.
        const uint8_t b0 = v[0], b1 = N == 1 ? v[0] : v[1], b2 = N == 1 ? v[0] : v[2];
        if constexpr (N == 4) {
            // Cells with alpha use that alone to mark empty pixels; the no-data value is not
            // consulted for them. A partly transparent cell is drawn in full.
            if (v[3] == 0)
                return;
        } else {
            // Here byte 0 is the highest: bytes 1, 2, 3 make 65536 + 512 + 3 = 66051. This is the
            // reverse of the colour key word, where the same bytes make 197121.
            if (s.noData && 65536 * int64_t(b0) + 256 * int64_t(b1) + int64_t(b2) == s.nd)
                return;
        }
        PutByte(r, px, 0, s.draw[0][b0]);
        PutByte(r, px, 1, s.draw[1][b1]);
        PutByte(r, px, 2, s.draw[2][b2]);
        Finish(r, px);
    }

    template <int N>
    static inline void ColourBilinear(const uint8_t* a, const uint8_t* b, const uint8_t* c, const uint8_t* d,
                                      double fx, double fy, uint8_t* out) noexcept
    {
        // Each byte is blended by itself, the alpha of a four-byte cell included, so such a cell
        // is left out only if its blended alpha truncates to 0.
        for (int k = 0; k < N; ++k)
            out[k] = Bilinear<uint8_t>(a[k], b[k], c[k], d[k], fx, fy);
    }

    template <int N, bool Bil>
    static void ColourDirect(const C& c, int j)
    {
        Row r;
        // The key can be tested in this pass because it writes all three colour bytes of a pixel
        // together.
        if (!MakeRow(c, j, true, r))
            return;
        Colour s;
        MakeColour(c, s);
        const double* colMap = c.m_pColMap[0];
        const double y = c.m_pRowMap[0][j];
        if (!(y >= 0.0) || y >= s.rows)
            return;
        int r0, r1;
        double fy = 0;
        // Nearest sampling needs one row only; r1 is given the same value so that both line
        // pointers are valid.
        if constexpr (Bil)
            Split(y, s.rows, r0, r1, fy);
        else
            r0 = r1 = static_cast<int>(y);
        const uint8_t* l0 = s.data + size_t(r0) * s.cols * N;
        const uint8_t* l1 = s.data + size_t(r1) * s.cols * N;
        for (int i = 0; i < r.width; ++i) {
            const double x = colMap[i];
            if (!(x >= 0.0) || x >= s.cols)
                continue;
            BYTE* px = r.out + size_t(i) * r.bpp;
            if constexpr (!Bil) {
                ColourPixel<N>(r, s, px, l0 + size_t(static_cast<int>(x)) * N);
            } else {
                int c0, c1;
                double fx;
                Split(x, s.cols, c0, c1, fx);
                uint8_t v[4];
                ColourBilinear<N>(l0 + size_t(c0) * N, l0 + size_t(c1) * N, l1 + size_t(c0) * N, l1 + size_t(c1) * N,
                                  fx, fy, v);
                ColourPixel<N>(r, s, px, v);
            }
        }
    }

    template <int N, bool Bil>
    static void ColourWarped(const C& c, int j)
    {
        Row r;
        if (!MakeRow(c, j, true, r))
            return;
        Colour s;
        MakeColour(c, s);
        const Mapper m = MakeMapper(c, 0, r);
        if constexpr (!Bil) {
            // Blocks are used for nearest sampling only. Bilinear colour rows take the loop at the
            // end even when the warp is affine.
            if (m.inlineKind != 0) {
                int32_t col[kBlock], row[kBlock];
                for (int i0 = 0; i0 < r.width; i0 += kBlock) {
                    const int n = std::min(kBlock, r.width - i0);
                    NearestCells(c, 0, m, j, i0, n, s.rows, s.cols, col, row);
                    for (int k = 0; k < n; ++k)
                        if (col[k] >= 0)
                            ColourPixel<N>(r, s, r.out + size_t(i0 + k) * r.bpp,
                                           s.data + (size_t(row[k]) * s.cols + col[k]) * N);
                }
                return;
            }
        }
        for (int i = 0; i < r.width; ++i) {
            double bx, by;
            m.Map(i, j, bx, by);
            Locate<Bil> L;
            if (!Find<Bil>(c, 0, s.rows, s.cols, bx, by, L))
                continue;
            BYTE* px = r.out + size_t(i) * r.bpp;
            const uint8_t* l0 = s.data + size_t(L.r0) * s.cols * N;
            if constexpr (!Bil) {
                ColourPixel<N>(r, s, px, l0 + size_t(L.c0) * N);
            } else {
                const uint8_t* l1 = s.data + size_t(L.r1) * s.cols * N;
                uint8_t v[4];
                ColourBilinear<N>(l0 + size_t(L.c0) * N, l0 + size_t(L.c1) * N, l1 + size_t(L.c0) * N,
                                  l1 + size_t(L.c1) * N, L.fx, L.fy, v);
                ColourPixel<N>(r, s, px, v);
            }
        }
    }

    // Turns the two run-time choices into one of four instantiations, so the pixel loops carry no
    // test for them.
    template <class T>
    static void ChannelRow(const C& c, int j, bool warped)
    {
        if (warped)
            c.m_bBilinear ? ChannelWarped<T, true>(c, j) : ChannelWarped<T, false>(c, j);
        else
            c.m_bBilinear ? ChannelDirect<T, true>(c, j) : ChannelDirect<T, false>(c, j);
    }

    template <int N>
    static void ColourRow(const C& c, int j, bool warped)
    {
        if (warped)
            c.m_bBilinear ? ColourWarped<N, true>(c, j) : ColourWarped<N, false>(c, j);
        else
            c.m_bBilinear ? ColourDirect<N, true>(c, j) : ColourDirect<N, false>(c, j);
    }
};

// Computes the finished 32-bit pixel for each possible sample of a one-band pass. It must run
// before the rows are drawn, after the cut, draw and palette tables and m_MTP.kind are set,
// because the words freeze what those hold.
void XDMComposite::PreparePassWords(int channel, const BITMAPINFOHEADER* header, bool blend)
{
    // Cleared first and set only at the very end, so each early return leaves the rows on the
    // per-pixel path instead of on stale words.
    m_bPassWords = false;
    const XGrid& g = m_Grid[channel];
    const int type = g.GetDataType();
    const int32_t values = type == UINT08 ? 256 : type == UINT16 ? 65536 : 0;
    // A word replaces all four bytes of a pixel, so it needs 32-bit output, no blending and a mode
    // that writes every colour byte. The cut table is read for each value below, so it must have
    // that many entries.
    if (values == 0 || blend || m_nMode != XDMCOMP_MODE_ONE_BAND || !header || header->biBitCount != 32 ||
        !g.IsValid() || m_CutTable[channel].size < values || !m_CutTable[channel].data)
        return;
    // Columns can be fixed in advance only for direct nearest rows. For other passes the list is
    // emptied, which ChannelDirect reads as not available.
    const bool columns = m_MTP.kind == 0 && !m_bBilinear;
    if (columns && !m_pColMap[channel])
        return;
    using K = XDMCompositeKernels;
    // Running out of memory is no failure of the drawing: the words stay off and Pixel does the
    // work.
    try {
        m_PassColumns.resize(columns ? size_t(header->biWidth) : 0);
        m_PassWords.resize(size_t(values));
    } catch (const std::bad_alloc&) {
        return;
    }
    // The same tests and steps as the per-pixel path (Pixel, PutByte, Finish).
    const int cols = g.GetCSize();
    for (int i = 0; columns && i < header->biWidth; ++i) {
        const double x = m_pColMap[channel][i];
        m_PassColumns[size_t(i)] = x >= 0.0 && static_cast<int>(x) < cols ? static_cast<int>(x) : -1;
    }
    bool noData = false;
    uint16_t nd = 0;
    // The value is converted in the grid's own type first, so that it wraps as its samples do, and
    // only then kept in 16 bits.
    if (type == UINT08) {
        uint8_t v = 0;
        noData = m_bHasNoData && K::TypedNoData<uint8_t>(m_dNoData[channel], v);
        nd = v;
    } else {
        noData = m_bHasNoData && K::TypedNoData<uint16_t>(m_dNoData[channel], nd);
    }
    const BYTE* cut = m_CutTable[channel].data;
    const uint8_t* draw = m_DrawLUT[channel];
    for (int32_t v = 0; v < values; ++v) {
        const uint8_t gv = draw[cut[v]];
        const uint32_t rgb =
            uint32_t(m_PaletteLUT[0][gv]) | uint32_t(m_PaletteLUT[1][gv]) << 8 | uint32_t(m_PaletteLUT[2][gv]) << 16;
        // No channel test is needed here, since in one-band mode the key applies whatever the
        // channel.
        const uint32_t alpha = m_bColorKey && rgb == m_nColorKey ? m_byColorKeyAlpha : 255u;
        m_PassWords[size_t(v)] = rgb | alpha << 24;
    }
    m_bPassNoData = noData;
    m_nPassNoData = nd;
    m_bPassWords = true;
}

// Works out the column neighbours and fractions of a direct bilinear pass once, for all its rows
// to read. If it returns early the rows call Split for each pixel and get the same values.
void XDMComposite::PreparePassSplits(int channel, const BITMAPINFOHEADER* header)
{
    m_bPassSplit = false;
    const XGrid& g = m_Grid[channel];
    // The map must cover the full output width, because the loop below reads one entry for each
    // output column.
    if (!header || !g.IsValid() || !m_pColMap[channel] || m_nColMapSize[channel] < header->biWidth)
        return;
    const size_t n = size_t(header->biWidth);
    try {
        m_PassSplit0.resize(n);
        m_PassSplit1.resize(n);
        m_PassSplitF.resize(n);
    } catch (const std::bad_alloc&) {
        return;
    }
    // The tests and steps of the direct bilinear row, for each column.
    const int cols = g.GetCSize();
    for (size_t i = 0; i < n; ++i) {
        const double x = m_pColMap[channel][i];
        // A first column of -1 remains for positions outside the grid, and the row loop skips
        // those pixels.
        int c0 = -1, c1 = 0;
        double f = 0.0;
        if (x >= 0.0 && x < cols)
            XDMCompositeKernels::Split(x, cols, c0, c1, f);
        m_PassSplit0[i] = c0;
        m_PassSplit1[i] = c1;
        m_PassSplitF[i] = f;
    }
    m_bPassSplit = true;
}

namespace {

/// B and R of a pixel word trade places.
inline uint32_t SwapRB(uint32_t v) noexcept
{
    // Green and alpha stay in place: 0xFF112233 becomes 0xFF332211. Applying it twice gives the
    // first word back, which DrawRow relies on.
    return (v & 0xFF00FF00u) | (v >> 16 & 0xFFu) | (v & 0xFFu) << 16;
}

/// B and R of every pixel of a row trade places; the compiler makes vectors of it.
void SwapRow(BYTE* out, int width) noexcept
{
    for (int i = 0; i < width; ++i) {
        uint32_t v;
        std::memcpy(&v, out + 4 * size_t(i), 4);
        v = SwapRB(v);
        std::memcpy(out + 4 * size_t(i), &v, 4);
    }
}

}  // namespace

// Gives a row its background the first time it is drawn. The row is addressed as packed 32-bit
// pixels, so it may be used only with such output.
void XDMComposite::FillRow(int row, bool bSwapped) const noexcept
{
    // The flag makes the fill happen once: a second fill would wipe out what earlier passes drew
    // into the row.
    if (!m_pPassFilled || m_pPassFilled[row] || !m_MTP.info || !m_MTP.bits)
        return;
    const int width = m_MTP.info->biWidth;
    BYTE* out = m_MTP.bits + 4 * size_t(width) * size_t(row);
    // When the kernels are about to draw, the fill is stored in their byte order, so that the swap
    // at the end of DrawRow puts it right along with the drawn pixels.
    const uint32_t v = bSwapped ? SwapRB(m_nPassFill) : m_nPassFill;
    for (int i = 0; i < width; ++i)
        std::memcpy(out + 4 * size_t(i), &v, 4);
    m_pPassFilled[row] = 1;
}

// Exchanges bytes 0 and 2 of each pixel and makes it opaque, whatever alpha it had: 0x00112233
// becomes 0xFF332211. Rows that are not 32-bit are left alone.
void XDMComposite::TurnRow(int row) const noexcept
{
    XDMCompositeKernels::Row r;
    if (!XDMCompositeKernels::MakeRow(*this, row, false, r) || r.bpp != 4)
        return;
    // Whole pixels as little-endian words: the compiler makes vectors of it.
    for (int i = 0; i < r.width; ++i) {
        uint32_t v;
        std::memcpy(&v, r.out + 4 * size_t(i), 4);
        v = (v & 0x0000FF00u) | ((v >> 16) & 0x000000FFu) | ((v & 0x000000FFu) << 16) | 0xFF000000u;
        std::memcpy(r.out + 4 * size_t(i), &v, 4);
    }
}

// Runs one row of the current pass. The order matters: fill or swap into the kernels' byte order,
// draw, turn if asked, then swap back. Different rows may run at once, since the call changes only
// the pixels and the fill flag of its own row.
void XDMComposite::DrawRow(int row) const
{
    using K = XDMCompositeKernels;
    const int kind = m_MTP.kind;
    if (kind == kRowsFill) {
        FillRow(row, false);
        return;
    }
    // The kernels draw B, G, R, A: R, G, B, A rows are turned to that order
    // for the pass and back after it, while they are in the cache. A row not
    // filled yet is filled in the kernels' order (the first drawing finds it
    // filled).
    const bool swapped = m_nPassOrder == XDMCOMP_PIXELS_RGBA && kind >= 0 && kind <= 3 && m_MTP.info && m_MTP.bits;
    BYTE* const out = swapped ? m_MTP.bits + 4 * size_t(m_MTP.info->biWidth) * size_t(row) : nullptr;
    if (m_pPassFilled && !m_pPassFilled[row])
        FillRow(row, swapped);
    else if (swapped)
        SwapRow(out, m_MTP.info->biWidth);
    if (kind == kRowsToRGBA) {
        TurnRow(row);
        return;
    }
    // Kinds 0 and 1 draw a channel, 2 and 3 a colour band; the odd ones are warped.
    const bool warped = kind == 1 || kind == 3;
    if (kind == 0 || kind == 1) {
        // Picks the kernel whose T matches the stored samples. A type not listed draws nothing,
        // yet the fill before and the swap after still take place.
        switch (m_Grid[m_MTP.channel].GetDataType()) {
        case UINT08: K::ChannelRow<uint8_t>(*this, row, warped); break;
        case SINT08: K::ChannelRow<int8_t>(*this, row, warped); break;
        case UINT16: K::ChannelRow<uint16_t>(*this, row, warped); break;
        case SINT16: K::ChannelRow<int16_t>(*this, row, warped); break;
        case UINT32: K::ChannelRow<uint32_t>(*this, row, warped); break;
        case SINT32: K::ChannelRow<int32_t>(*this, row, warped); break;
        case UINT64: K::ChannelRow<uint64_t>(*this, row, warped); break;
        case SINT64: K::ChannelRow<int64_t>(*this, row, warped); break;
        case REAL32: K::ChannelRow<float>(*this, row, warped); break;
        case REAL64: K::ChannelRow<double>(*this, row, warped); break;
        default: break;
        }
    } else if (kind == 2 || kind == 3) {
        switch (m_Grid[0].GetDataType()) {
        case GRAY: K::ColourRow<1>(*this, row, warped); break;
        case BGR: K::ColourRow<3>(*this, row, warped); break;
        case BGRA: K::ColourRow<4>(*this, row, warped); break;
        default: break;
        }
    }
    // Comes after the kernels, whose key test needs the bytes in their own order.
    if (m_bPassTurn && kind >= 0 && kind <= 3)
        TurnRow(row);
    // Must run even when the kernel drew nothing, because the row was put into the other order
    // beforehand and would otherwise keep its B and R exchanged.
    if (swapped)
        SwapRow(out, m_MTP.info->biWidth);
}

}  // namespace Veltrane::QOV::RS
