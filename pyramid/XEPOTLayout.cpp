/*
 * Maps between level-0 pixels, levels, tile numbers and storage positions for three tile layouts,
 * chosen by m_nCompression. XEPOT_CM_NONE spreads the pixels over 3L + 1 interleaved subbands,
 * numbered from the coarsest level down; the plain pyramid and the codec layout number their tiles
 * from level 0 up and share PyramidLevel, differing in tile height. The functions keep no state:
 * each works its sizes out again from the header, and the tile queries chain from number to grid
 * cell to bounds or offset. Windows and bounds are inclusive and in level-0 pixels, with samples
 * of level l spaced 2^l apart. CopySampledWindow uses that spacing to move samples between buffers
 * of different levels.
 */
#include "pyramid/XEPOTLayout.h"

#include "rastergrid/XDataType.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

namespace Veltrane::QOV::EPOT {

namespace {

// ceil(a / b) for a >= 0, b > 0.
int32_t CeilDiv(int32_t a, int32_t b) noexcept
{
    // Adding the remainder test instead of b - 1 to a keeps a near INT32_MAX from overflowing.
    return a / b + (a % b > 0 ? 1 : 0);
}

// Halving that rounds up (v - (v >> 1)), the level rule of the pyramid layouts.
int32_t HalfUp(int32_t v) noexcept
{
    // 5 gives 3 and 1 stays 1, so a level of a non-empty image never shrinks to zero cells.
    return v - (v >> 1);
}

int32_t ClampTo(int32_t v, int32_t lo, int32_t hi) noexcept
{
    return v < lo ? lo : (v > hi ? hi : v);
}

// (a - b) >> s for a positive difference, minus ((b - a) >> s) otherwise: the
// sample position of a level-0 coordinate relative to an origin.
int32_t SampleOf(int32_t a, int32_t b, int32_t s) noexcept
{
    // The 64-bit difference cannot overflow. Shifting the magnitude rounds toward the origin on
    // both sides: a = 0, b = 3, s = 1 gives -(3 >> 1) = -1, where a plain shift of -3 would give
    // -2.
    const int64_t d = int64_t(a) - b;
    return d > 0 ? int32_t(d >> s) : -int32_t((-d) >> s);
}

bool IsSinglePixel(const tagXEPOTWindow& w) noexcept
{
    return w.x0 == w.x1 && w.y0 == w.y1;
}

// Saturates instead of wrapping, so a position or count beyond 32 bits stays at the limit and does
// not turn negative, which callers would read as a refusal or a place before the image.
int32_t Sat32(int64_t v) noexcept
{
    return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : int32_t(v));
}

// The level sizes and tile grids of the two pyramid layouts: the plain pyramid
// cuts tile width x tile height, the codec layout square tiles of the width.
struct LevelGrid {
    // Size of the level in cells and of its tile grid; all four stay zero for a refused level.
    int32_t w = 0, h = 0, cols = 0, rows = 0;
};

// Gives the size and tile grid of level l by repeated halving from level 0. It returns false past
// the top level, which is what ends the loops that count l up without a limit of their own.
bool PyramidLevel(const tagXEPOTHeader& hd, int32_t l, bool bCodec, LevelGrid& g) noexcept
{
    // Cleared before the checks, because GetLevelTileCountTIP and GetLevelTileCountCodec read the
    // grid without testing the result.
    g = LevelGrid{};
    if (!IsValidHeader(hd) || l < 0 || l > hd.m_nLevels)
        return false;
    int32_t w = hd.m_nWidth, h = hd.m_nHeight;
    // The halving rounds up at each step, so a width of 5 runs 5, 3, 2, 1. One shift by l would
    // give 5, 2, 1, 0 and disagree with the stored tiles.
    for (int32_t k = 0; k < l; ++k) {
        w = HalfUp(w);
        h = HalfUp(h);
    }
    const int32_t tw = hd.m_nTileWidth;
    // Codec tiles are square with the tile width as side; m_nTileHeight plays no part in that
    // layout.
    const int32_t th = bCodec ? hd.m_nTileWidth : hd.m_nTileHeight;
    g.w = w;
    g.h = h;
    g.cols = CeilDiv(w, tw);
    g.rows = CeilDiv(h, th);
    return true;
}

int64_t LevelTiles(const LevelGrid& g) noexcept
{
    return int64_t(g.cols) * g.rows;
}

int32_t PyramidTileCount(const tagXEPOTHeader& hd, bool bCodec) noexcept
{
    int64_t n = 0;
    LevelGrid g;
    for (int32_t l = 0; PyramidLevel(hd, l, bCodec, g); ++l)
        n += LevelTiles(g);
    // The sum is kept in 64 bits and saturated, so a huge image reports INT32_MAX tiles and not a
    // wrapped count.
    return Sat32(n);
}

// Finds the level holding tile n by walking the levels from 0 up, then splits the rest into row
// and column. For 1000 x 600 with 256 x 256 tiles and one coarser level, level 0 has 4 x 3 = 12
// tiles; n = 14 leaves 2 in the 2-column grid of level 1, so col 0, row 1.
bool PyramidFromIndex(const tagXEPOTHeader& hd, int32_t n, bool bCodec, int32_t& l, int32_t& col,
                      int32_t& row) noexcept
{
    l = col = row = -1;
    if (n < 0)
        return false;
    int64_t running = 0;
    LevelGrid g;
    for (int32_t k = 0; PyramidLevel(hd, k, bCodec, g); ++k) {
        const int64_t count = LevelTiles(g);
        // running never exceeds n here, so a level without tiles cannot pass this test and g.cols
        // is not zero in the divisions below.
        if (running + count > n) {
            const int64_t local = n - running;
            l = k;
            col = int32_t(local % g.cols);
            row = int32_t(local / g.cols);
            return true;
        }
        running += count;
    }
    return false;
}

// Inverse of PyramidFromIndex: the tiles of all finer levels come first, then the rows above in
// this level. Gives -1 for a cell outside the grid.
int32_t PyramidIndex(const tagXEPOTHeader& hd, int32_t l, int32_t col, int32_t row, bool bCodec) noexcept
{
    LevelGrid g;
    if (!PyramidLevel(hd, l, bCodec, g) || col < 0 || row < 0 || col >= g.cols || row >= g.rows)
        return -1;
    int64_t running = 0;
    LevelGrid below;
    for (int32_t k = 0; k < l; ++k) {
        PyramidLevel(hd, k, bCodec, below);
        running += LevelTiles(below);
    }
    const int64_t n = running + int64_t(row) * g.cols + col;
    // A number that does not fit is refused rather than saturated, since a saturated one would
    // name a different tile.
    return n > INT32_MAX ? -1 : int32_t(n);
}

// One axis of a sampled-window copy: for each common position, the source
// and destination sample indices (kept as two parallel runs).
struct AxisMap {
    // Equal in length; entry k of src is copied to entry k of dst.
    std::vector<int32_t> src, dst;
    bool contiguous = false;  // both runs step by one
};

// Collects the sample positions that two windows share on one axis. Destination 10..13 at level 0
// and source 8..14 at level 1 meet at pixels 10 and 12, giving source indices 1, 2 and destination
// indices 0, 2; destination samples 1 and 3 have no partner.
void MapAxis(int32_t d0, int32_t d1, int32_t ld, int32_t s0, int32_t s1, int32_t ls, AxisMap& m)
{
    m = AxisMap{};
    const int64_t lo = std::max(d0, s0), hi = std::min(d1, s1);
    if (lo > hi)
        return;
    // Walk the coarser lattice and keep the positions on the finer one.
    const bool walkDst = ld >= ls;
    // Each lattice starts at its own window's first coordinate, not at pixel 0, so d0 and s0 must
    // be real sample positions of their windows.
    const int64_t origin = walkDst ? d0 : s0, step = int64_t(1) << (walkDst ? ld : ls);
    const int64_t other = walkDst ? s0 : d0, otherStep = int64_t(1) << (walkDst ? ls : ld);
    int64_t p = origin;
    // Jumps to the first lattice point at or after lo, rounding the number of steps up: from 8 to
    // reach 10 with step 2 takes (2 + 1) / 2 = 1 step.
    if (p < lo)
        p += ((lo - p + step - 1) / step) * step;
    for (; p <= hi; p += step) {
        // otherStep divides step, so this remainder is the same for every p: either all walked
        // positions lie on the finer lattice or none does, and the runs stay empty.
        if ((p - other) % otherStep != 0)
            continue;
        m.src.push_back(int32_t((p - s0) >> ls));
        m.dst.push_back(int32_t((p - d0) >> ld));
    }
    // With more than one entry this survives only when both levels are equal, since otherwise one
    // side advances by more than one sample. A single entry also counts as contiguous.
    m.contiguous = true;
    for (size_t k = 1; k < m.src.size(); ++k)
        if (m.src[k] != m.src[k - 1] + 1 || m.dst[k] != m.dst[k - 1] + 1) {
            m.contiguous = false;
            break;
        }
}

}  // namespace

// The precondition behind the divisions and shifts in the layout functions: tile sides are
// positive and the level is bounded. A zero width or height passes and simply yields levels or
// subbands without tiles.
bool IsValidHeader(const tagXEPOTHeader& h) noexcept
{
    return h.m_nWidth >= 0 && h.m_nHeight >= 0 && h.m_nTileWidth > 0 && h.m_nTileHeight > 0 &&
           h.m_nLevels >= 0 && h.m_nLevels <= EPOT_MAX_LEVELS;
}

// ---- common helpers ----

int32_t FloorLog2(int32_t v) noexcept
{
    // 1000 gives 9; zero and negative values never enter the loop and give 0.
    int32_t r = 0;
    while (v >= 2) {
        v >>= 1;
        ++r;
    }
    return r;
}

int32_t CalcMaxLevelOf(int32_t a, int32_t b) noexcept
{
    // The shorter side decides, so it still has at least one pixel after that many halvings.
    return std::min(FloorLog2(a), FloorLog2(b));
}

int32_t GetLowSize(int32_t k, int32_t v, int32_t* pRest) noexcept
{
    if (pRest)
        *pRest = 0;
    // Shifts of 32 and more are undefined for a 32-bit value, so from 31 on the result is written
    // out as what remains: the sign.
    return k <= 0 ? v : (k >= 31 ? (v < 0 ? -1 : 0) : v >> k);
}

// The share of v taken by the samples at the later origin of level k, equal to v >> k. With
// CeilHalf it adds up to v >> (k - 1), the length being split: 5 at k = 1 gives 2 here and 3
// there.
int32_t FloorHalf(int32_t v, int32_t k) noexcept
{
    if (k <= 0)
        return v;
    // Shifting in two steps keeps each shift count below 32 whatever k is.
    const int32_t p = k - 1 >= 31 ? (v < 0 ? -1 : 0) : v >> (k - 1);
    return p >> 1;
}

// The larger share of the split. At k <= 0 nothing is split, so it is 0 while FloorHalf returns
// the whole of v.
int32_t CeilHalf(int32_t v, int32_t k) noexcept
{
    if (k <= 0)
        return 0;
    const int32_t p = k - 1 >= 31 ? (v < 0 ? -1 : 0) : v >> (k - 1);
    return p - (p >> 1);
}

void GetLevelSplit(int32_t k, int32_t w, int32_t h, int32_t& fw, int32_t& cw, int32_t& fh, int32_t& ch) noexcept
{
    fw = FloorHalf(w, k);
    cw = CeilHalf(w, k);
    fh = FloorHalf(h, k);
    ch = CeilHalf(h, k);
}

// Running totals of the samples before each of the four parts, in the order the subbands are
// numbered within the top level. For 5 x 3 at k = 1 the parts hold 2, 3, 4 and 6 samples, so the
// totals are 0, 2, 5 and 9. The fourth part's own size is not included.
void GetLevelSplitCounts(int32_t k, int32_t w, int32_t h, int64_t counts[4]) noexcept
{
    int32_t fw, cw, fh, ch;
    GetLevelSplit(k, w, h, fw, cw, fh, ch);
    counts[0] = 0;
    counts[1] = int64_t(fw) * fh;
    counts[2] = counts[1] + int64_t(cw) * fh;
    counts[3] = counts[2] + int64_t(fw) * ch;
}

// Inclusive range of full-resolution tiles touched by the window. Nothing is clamped to the image,
// and division truncates toward zero, so a coordinate of -1 lands in tile 0; clip the window
// before the call.
void GetTileRange(const tagXEPOTHeader& h, const tagXEPOTWindow& w, int32_t& tx0, int32_t& tx1, int32_t& ty0,
                  int32_t& ty1) noexcept
{
    if (!IsValidHeader(h)) {
        tx0 = tx1 = ty0 = ty1 = -1;
        return;
    }
    tx0 = w.x0 / h.m_nTileWidth;
    tx1 = w.x1 / h.m_nTileWidth;
    ty0 = w.y0 / h.m_nTileHeight;
    ty1 = w.y1 / h.m_nTileHeight;
}

void GetTileOfPixel(const tagXEPOTHeader& h, int32_t x, int32_t y, int32_t& tx, int32_t& ty) noexcept
{
    if (!IsValidHeader(h)) {
        tx = ty = -1;
        return;
    }
    tx = x / h.m_nTileWidth;
    ty = y / h.m_nTileHeight;
}

int32_t CalcLevelCountOf(const tagXEPOTHeader& h) noexcept
{
    return CalcLevelCount(h.m_nWidth, h.m_nHeight, h.m_nTileWidth, h.m_nTileHeight);
}

// Interleaves the bits of x and y, x in the lower bit of each pair, using as many bits as the
// longer side needs. In a 4 x 4 grid x = 3, y = 1 gives the pairs 01 and 11, so 7. Sides that are
// unequal or not powers of two leave gaps in the numbering.
int64_t MortonIndex(int32_t a, int32_t b, int32_t x, int32_t y) noexcept
{
    const int32_t side = std::max(a, b);
    int32_t bits = 0;
    while (bits < 31 && (int64_t(1) << bits) < side)
        ++bits;
    int64_t index = 0;
    for (int32_t k = bits - 1; k >= 0; --k)
        index = (index << 2) | ((x >> k) & 1) | (((y >> k) & 1) << 1);
    return index;
}

// Undoes MortonIndex and must be given the same a and b, as they set how many bit pairs are read:
// index 7 in a 4 x 4 grid gives back x = 3, y = 1.
void MortonCell(int32_t a, int32_t b, int64_t index, int32_t& x, int32_t& y) noexcept
{
    const int32_t side = std::max(a, b);
    int32_t bits = 0;
    while (bits < 31 && (int64_t(1) << bits) < side)
        ++bits;
    x = y = 0;
    for (int32_t k = bits - 1; k >= 0; --k) {
        const int64_t pair = (index >> (2 * k)) & 3;
        x = (x << 1) | int32_t(pair & 1);
        y = (y << 1) | int32_t(pair >> 1);
    }
}

// ---- subband layout ----

int32_t GetSubbandLevel(const tagXEPOTHeader& h, int32_t i) noexcept
{
    if (!IsValidHeader(h) || i < 0 || i > 3 * h.m_nLevels)
        return -1;
    // Subbands 0 to 3 belong to the top level and each later group of three to the next finer one.
    // With two levels, 0..3 are level 2 and 4..6 level 1.
    return i == 0 ? h.m_nLevels : h.m_nLevels - (i - 1) / 3;
}

int32_t GetSubbandOrientation(int32_t i) noexcept
{
    // Subband 0 shares orientation 3 with no other: the rest cycle through 1, 2, 0. Only the top
    // level has an orientation-3 subband, because at finer levels those pixels are split again one
    // level up.
    return i == 0 ? 3 : i % 3;
}

// First pixel of the subband, whose samples then repeat every 2^level pixels on both axes. At
// level 1 the two possible starts are 0 and 1, at level 2 they are 1 and 3: level 2 splits the odd
// pixels that level 1 left over.
bool GetSubbandOrigin(const tagXEPOTHeader& h, int32_t i, int32_t& ox, int32_t& oy) noexcept
{
    ox = oy = -1;
    const int32_t lv = GetSubbandLevel(h, i);
    if (lv < 0)
        return false;
    // Level 0 occurs only in a store without coarser levels; its single subband starts at 0, and
    // the test avoids a shift by -1.
    const int32_t a = lv >= 1 ? (1 << (lv - 1)) - 1 : 0;
    const int32_t b = (1 << lv) - 1;
    switch (GetSubbandOrientation(i)) {
    case 3: ox = b; oy = b; break;
    case 1: ox = a; oy = b; break;
    case 2: ox = b; oy = a; break;
    default: ox = a; oy = a; break;
    }
    return true;
}

// Pairs the start position with the matching share: an axis starting at b has FloorHalf samples,
// one starting at a has CeilHalf. A width of 5 at level 1 gives pixels 1, 3 and pixels 0, 2, 4.
// Change this only together with GetSubbandOrigin.
bool GetSubbandSize(const tagXEPOTHeader& h, int32_t i, int32_t& W, int32_t& H) noexcept
{
    W = H = 0;
    const int32_t lv = GetSubbandLevel(h, i);
    if (lv < 0)
        return false;
    const int32_t w = h.m_nWidth, ht = h.m_nHeight;
    switch (GetSubbandOrientation(i)) {
    case 3: W = FloorHalf(w, lv); H = FloorHalf(ht, lv); break;
    case 1: W = CeilHalf(w, lv); H = FloorHalf(ht, lv); break;
    case 2: W = FloorHalf(w, lv); H = CeilHalf(ht, lv); break;
    default: W = CeilHalf(w, lv); H = CeilHalf(ht, lv); break;
    }
    return true;
}

bool GetSubbandBounds(const tagXEPOTHeader& h, int32_t i, tagXEPOTWindow& bounds) noexcept
{
    bounds = tagXEPOTWindow{-1, -1, -1, -1};
    int32_t ox, oy, W, H;
    if (!GetSubbandOrigin(h, i, ox, oy) || !GetSubbandSize(h, i, W, H))
        return false;
    const int32_t lv = GetSubbandLevel(h, i);
    bounds.x0 = ox;
    // Position of the last sample, not the last pixel of the image; W - 1 steps separate it from
    // the first.
    bounds.x1 = Sat32(ox + (int64_t(W - 1) << lv));
    bounds.y0 = oy;
    bounds.y1 = Sat32(oy + (int64_t(H - 1) << lv));
    return true;
}

bool GetSubbandWindow(const tagXEPOTHeader& h, const tagXEPOTWindow& w, int32_t i, tagXEPOTWindow& s) noexcept
{
    s = tagXEPOTWindow{-1, -1, -1, -1};
    int32_t ox, oy, W, H;
    if (!GetSubbandOrigin(h, i, ox, oy) || !GetSubbandSize(h, i, W, H))
        return false;
    const int32_t lv = GetSubbandLevel(h, i);
    // Both corners round toward the subband's origin and are then clamped, so the first sample may
    // lie just before the window: 4..9 in a subband starting at 1 with step 2 gives samples 1..4,
    // which are pixels 3..9.
    s.x0 = ClampTo(SampleOf(w.x0, ox, lv), 0, W - 1);
    s.x1 = ClampTo(SampleOf(w.x1, ox, lv), 0, W - 1);
    s.y0 = ClampTo(SampleOf(w.y0, oy, lv), 0, H - 1);
    s.y1 = ClampTo(SampleOf(w.y1, oy, lv), 0, H - 1);
    return true;
}

// Finds the one subband whose lattice contains the pixel; the subbands split the image without
// overlap. With two levels, pixel (5, 3) misses all of level 1 (both odd) and falls in subband 1,
// starting at (1, 3) with step 4, as sample (1, 0).
bool PixelToSubband(const tagXEPOTHeader& h, int32_t x, int32_t y, int32_t& i, int32_t& sx, int32_t& sy) noexcept
{
    i = sx = sy = -1;
    if (!IsValidHeader(h) || x < 0 || x >= h.m_nWidth || y < 0 || y >= h.m_nHeight)
        return false;
    if (h.m_nLevels == 0) {
        i = 0;
        sx = x;
        sy = y;
        return true;
    }
    for (int32_t k = 3 * h.m_nLevels; k >= 0; --k) {
        int32_t ox, oy;
        GetSubbandOrigin(h, k, ox, oy);
        const int32_t lv = GetSubbandLevel(h, k);
        const int32_t step = 1 << lv;
        // A pixel before the origin is less than one step away from it, so its negative remainder
        // is not zero and it cannot match; sx and sy are therefore never negative.
        if ((x - ox) % step == 0 && (y - oy) % step == 0) {
            i = k;
            sx = (x - ox) >> lv;
            sy = (y - oy) >> lv;
            return true;
        }
    }
    return false;
}

// Inverse of PixelToSubband. The sample indices are not checked against the subband's size, so an
// index outside gives a pixel outside.
bool SubbandToPixel(const tagXEPOTHeader& h, int32_t i, int32_t sx, int32_t sy, int32_t& x, int32_t& y) noexcept
{
    x = y = -1;
    int32_t ox, oy;
    if (!GetSubbandOrigin(h, i, ox, oy))
        return false;
    const int32_t lv = GetSubbandLevel(h, i);
    x = Sat32((int64_t(sx) << lv) + ox);
    y = Sat32((int64_t(sy) << lv) + oy);
    return true;
}

// Chooses the subband that stands in for a level when a window is read there. Returns the level
// actually used, which can differ from l, and i = -1 when there is no subband to use.
int32_t FindSubbandForLevelWindow(const tagXEPOTHeader& h, int32_t l, const tagXEPOTWindow& w, int32_t& i,
                                  tagXEPOTWindow& sample) noexcept
{
    i = -1;
    sample = tagXEPOTWindow{-1, -1, -1, -1};
    if (!IsValidHeader(h))
        return 0;
    // A single pixel exists in exactly one subband, so the requested level is ignored. Here sample
    // receives the pixel itself, not sample indices as for larger windows.
    if (IsSinglePixel(w)) {
        int32_t sx, sy;
        if (!PixelToSubband(h, w.x0, w.y0, i, sx, sy))
            return 0;
        sample = w;
        return GetSubbandLevel(h, i);
    }
    if (l <= 0)
        return 0;
    l = std::min(l, h.m_nLevels);  // no subband lies above the top level
    // The top level also offers subband 0, hence four candidates there and three elsewhere: with
    // three levels, l = 2 tries 4 to 6.
    const int32_t first = l == h.m_nLevels ? 0 : (h.m_nLevels - l) * 3 + 1;
    const int32_t last = l == h.m_nLevels ? 3 : (h.m_nLevels - l) * 3 + 3;
    const int32_t step = 1 << l;
    int32_t best = INT32_MAX;
    for (int32_t k = first; k <= last; ++k) {
        int32_t ox, oy;
        GetSubbandOrigin(h, k, ox, oy);
        // Truncating remainders: a corner before the subband's first sample
        // costs less than one on it, which is how the level-1 read at (0, 0)
        // picks the orientation-1 subband.
        const int32_t cost = int32_t((int64_t(w.x0) - ox) % step + (int64_t(w.y0) - oy) % step);
        // On a tie the lower subband number wins. With two levels, a level-1 read at (0, 0) costs
        // -1, -1 and 0 for subbands 4, 5 and 6, so 4 is kept.
        if (cost < best) {
            best = cost;
            i = k;
        }
    }
    GetSubbandWindow(h, w, i, sample);
    return l;
}

// Adds to the chosen subband the size of the level window and the pixel positions of its first and
// last samples, which are what CopySampledWindow needs as lattice starts.
int32_t GetLevelWindowSubband(const tagXEPOTHeader& h, int32_t l, const tagXEPOTWindow& w, int32_t& i, int32_t& sw,
                              int32_t& sh, tagXEPOTWindow& aligned) noexcept
{
    tagXEPOTWindow s;
    const int32_t level = FindSubbandForLevelWindow(h, l, w, i, s);
    if (IsSinglePixel(w)) {
        sw = sh = 1;
        aligned = w;
        return level;
    }
    // Reached for level 0 and for a refused header: the size is 0 x 0. Callers that want level 0
    // itself handle it before coming here.
    if (i < 0) {
        sw = sh = 0;
        aligned = w;
        return level;
    }
    int32_t ox, oy;
    GetSubbandOrigin(h, i, ox, oy);
    sw = s.x1 - s.x0 + 1;
    sh = s.y1 - s.y0 + 1;
    aligned.x0 = Sat32((int64_t(s.x0) << level) + ox);
    aligned.x1 = Sat32((int64_t(s.x1) << level) + ox);
    aligned.y0 = Sat32((int64_t(s.y0) << level) + oy);
    aligned.y1 = Sat32((int64_t(s.y1) << level) + oy);
    return level;
}

// Zero for an invalid header or subband, which lets the index functions reject such a subband by
// their ordinary range test.
int32_t GetSubbandTileCols(const tagXEPOTHeader& h, int32_t i) noexcept
{
    int32_t W, H;
    return GetSubbandSize(h, i, W, H) ? CeilDiv(W, h.m_nTileWidth) : 0;
}

int32_t GetSubbandTileRows(const tagXEPOTHeader& h, int32_t i) noexcept
{
    int32_t W, H;
    return GetSubbandSize(h, i, W, H) ? CeilDiv(H, h.m_nTileHeight) : 0;
}

int32_t GetSubbandTileCount(const tagXEPOTHeader& h, int32_t i) noexcept
{
    return Sat32(int64_t(GetSubbandTileCols(h, i)) * GetSubbandTileRows(h, i));
}

int32_t GetTileCountSubband(const tagXEPOTHeader& h) noexcept
{
    if (!IsValidHeader(h))
        return 0;
    int64_t n = 0;
    for (int32_t i = 0; i <= 3 * h.m_nLevels; ++i)
        n += GetSubbandTileCount(h, i);
    return Sat32(n);
}

// Numbers the tiles subband after subband from 0, so the coarsest come first, and row by row
// inside each; the pyramids start with the finest level instead.
int32_t GetTileIndexSubband(const tagXEPOTHeader& h, int32_t i, int32_t col, int32_t row) noexcept
{
    const int32_t cols = GetSubbandTileCols(h, i), rows = GetSubbandTileRows(h, i);
    if (GetSubbandLevel(h, i) < 0 || col < 0 || row < 0 || col >= cols || row >= rows)
        return -1;
    int64_t n = 0;
    for (int32_t k = 0; k < i; ++k)
        n += GetSubbandTileCount(h, k);
    n += int64_t(row) * cols + col;
    return n > INT32_MAX ? -1 : int32_t(n);
}

bool GetTileFromIndexSubband(const tagXEPOTHeader& h, int32_t n, int32_t& i, int32_t& col, int32_t& row) noexcept
{
    i = col = row = -1;
    if (!IsValidHeader(h) || n < 0)
        return false;
    int64_t running = 0;
    for (int32_t k = 0; k <= 3 * h.m_nLevels; ++k) {
        const int64_t count = GetSubbandTileCount(h, k);
        // Subbands without tiles are stepped over, since running is at most n; cols is thus not
        // zero below.
        if (running + count > n) {
            const int32_t cols = GetSubbandTileCols(h, k);
            i = k;
            col = int32_t((n - running) % cols);
            row = int32_t((n - running) / cols);
            return true;
        }
        running += count;
    }
    return false;
}

// Pixel position of the tile's first sample and the tile's size in samples, not pixels. The level
// is set only once the cell is accepted, so a refusal leaves it at -1.
bool GetTileInfoSubband(const tagXEPOTHeader& h, int32_t i, int32_t col, int32_t row, int32_t& x, int32_t& y,
                        int32_t& tw, int32_t& th, int32_t& level) noexcept
{
    x = y = tw = th = level = -1;
    int32_t W, H, ox, oy;
    if (!GetSubbandSize(h, i, W, H) || !GetSubbandOrigin(h, i, ox, oy))
        return false;
    const int32_t cols = CeilDiv(W, h.m_nTileWidth), rows = CeilDiv(H, h.m_nTileHeight);
    if (col < 0 || row < 0 || col >= cols || row >= rows)
        return false;
    level = GetSubbandLevel(h, i);
    // A remainder of zero means the last tile is full, not empty. A subband 500 samples wide with
    // tiles of 256 has a second column of 244.
    const int32_t restW = W % h.m_nTileWidth, restH = H % h.m_nTileHeight;
    tw = (col == cols - 1 && restW != 0) ? restW : h.m_nTileWidth;
    th = (row == rows - 1 && restH != 0) ? restH : h.m_nTileHeight;
    x = Sat32((int64_t(h.m_nTileWidth) * col << level) + ox);
    y = Sat32((int64_t(h.m_nTileHeight) * row << level) + oy);
    return true;
}

bool GetTileInfoByIndexSubband(const tagXEPOTHeader& h, int32_t n, int32_t& x, int32_t& y, int32_t& tw, int32_t& th,
                               int32_t& level) noexcept
{
    int32_t i, col, row;
    if (!GetTileFromIndexSubband(h, n, i, col, row)) {
        x = y = tw = th = level = -1;
        return false;
    }
    return GetTileInfoSubband(h, i, col, row, x, y, tw, th, level);
}

bool GetTileBoundsSubband(const tagXEPOTHeader& h, int32_t n, tagXEPOTWindow& b, int32_t& level) noexcept
{
    int32_t x, y, tw, th;
    if (!GetTileInfoByIndexSubband(h, n, x, y, tw, th, level)) {
        b = tagXEPOTWindow{-1, -1, -1, -1};
        level = -1;
        return false;
    }
    b.x0 = x;
    b.x1 = Sat32(x + (int64_t(tw - 1) << level));
    b.y0 = y;
    b.y1 = Sat32(y + (int64_t(th - 1) << level));
    return true;
}

// Offset and count are in samples; multiply by the cell size for bytes. Tiles are packed without
// padding, so the edge tiles are shorter in storage too.
bool GetTileOffsetSubband(const tagXEPOTHeader& h, int32_t n, int64_t& offset, int64_t& count) noexcept
{
    offset = count = -1;
    int32_t i, col, row, x, y, tw, th, level;
    if (!GetTileFromIndexSubband(h, n, i, col, row) || !GetTileInfoSubband(h, i, col, row, x, y, tw, th, level))
        return false;
    int64_t before = 0;
    for (int32_t k = 0; k < i; ++k) {
        int32_t W, H;
        GetSubbandSize(h, k, W, H);
        before += int64_t(W) * H;
    }
    int32_t W, H;
    GetSubbandSize(h, i, W, H);
    // Full tile rows above hold tile height x W samples, and tiles to the left share this row's
    // th. In a 500 x 300 subband with 256 x 256 tiles, tile (1, 1) starts at 256 * 500 + 256 * 44
    // = 139264 and has 244 * 44 = 10736 samples, ending exactly at 150000.
    offset = before + int64_t(h.m_nTileHeight) * W * row + int64_t(col) * h.m_nTileWidth * th;
    count = int64_t(tw) * th;
    return true;
}

// Goes from the coarsest level down and takes the first that still offers at least outW x outH
// samples, so the caller only ever shrinks what is read. Level 0 is the answer when no coarser
// level is large enough or the sizes already match.
int32_t FindLevelForOutputSize(const tagXEPOTHeader& h, const tagXEPOTWindow& w, int32_t outW, int32_t outH) noexcept
{
    if (w.x1 - w.x0 + 1 == outW && w.y1 - w.y0 + 1 == outH)
        return 0;
    if (!IsValidHeader(h))
        return 0;
    for (int32_t l = h.m_nLevels; l >= 1; --l) {
        int32_t sw = 1, sh = 1;
        if (!IsSinglePixel(w)) {
            int32_t i;
            tagXEPOTWindow s;
            FindSubbandForLevelWindow(h, l, w, i, s);
            if (i < 0)
                continue;
            sw = s.x1 - s.x0 + 1;
            sh = s.y1 - s.y0 + 1;
        }
        if (sw >= outW && sh >= outH)
            return l;
    }
    return 0;
}

int32_t GetLevelWindow(const tagXEPOTHeader& h, int32_t l, const tagXEPOTWindow& w, int32_t& x, int32_t& y,
                       int32_t& sw, int32_t& sh) noexcept
{
    // Level 0 combines all subbands, so it must not go to GetLevelWindowSubband, which would
    // answer with an empty window, or for a single pixel with that pixel's own subband level.
    if (l == 0) {
        x = w.x0;
        y = w.y0;
        sw = w.x1 - w.x0 + 1;
        sh = w.y1 - w.y0 + 1;
        return 0;
    }
    int32_t i;
    tagXEPOTWindow aligned;
    const int32_t level = GetLevelWindowSubband(h, l, w, i, sw, sh, aligned);
    x = aligned.x0;
    y = aligned.y0;
    return level;
}

int32_t AlignLevelWindow(const tagXEPOTHeader& h, int32_t l, const tagXEPOTWindow& w, tagXEPOTWindow& aligned) noexcept
{
    // Same reason as in GetLevelWindow: at level 0 each pixel is a sample and nothing needs
    // aligning.
    if (l == 0) {
        aligned = w;
        return 0;
    }
    int32_t i, sw, sh;
    return GetLevelWindowSubband(h, l, w, i, sw, sh, aligned);
}

// ---- plain pyramid ----

bool GetLevelSizeTIP(const tagXEPOTHeader& h, int32_t l, int32_t& w, int32_t& ht) noexcept
{
    LevelGrid g;
    const bool ok = PyramidLevel(h, l, false, g);
    w = ok ? g.w : 0;
    ht = ok ? g.h : 0;
    return ok;
}

// Samples stored ahead of level k. For 1000 x 600, k = 2 gives 600000 + 150000 = 750000. A k
// beyond the top stops at the last level and gives the whole pyramid.
int64_t GetLevelsPixelCountTIP(const tagXEPOTHeader& h, int32_t k) noexcept
{
    int64_t n = 0;
    LevelGrid g;
    for (int32_t l = 0; l < k && PyramidLevel(h, l, false, g); ++l)
        n += int64_t(g.w) * g.h;
    return n;
}

int32_t GetLevelTileCountTIP(const tagXEPOTHeader& h, int32_t l, int32_t& cols, int32_t& rows) noexcept
{
    LevelGrid g;
    PyramidLevel(h, l, false, g);
    cols = g.cols;
    rows = g.rows;
    return Sat32(LevelTiles(g));
}

int32_t GetTileCountTIP(const tagXEPOTHeader& h) noexcept
{
    return PyramidTileCount(h, false);
}

int32_t GetTileIndexTIP(const tagXEPOTHeader& h, int32_t l, int32_t col, int32_t row) noexcept
{
    return PyramidIndex(h, l, col, row, false);
}

bool GetTileFromIndexTIP(const tagXEPOTHeader& h, int32_t n, int32_t& l, int32_t& col, int32_t& row) noexcept
{
    return PyramidFromIndex(h, n, false, l, col, row);
}

bool GetTileInfoTIP(const tagXEPOTHeader& h, int32_t l, int32_t col, int32_t row, int32_t& x, int32_t& y,
                    int32_t& tw, int32_t& th) noexcept
{
    x = y = tw = th = -1;
    LevelGrid g;
    if (!PyramidLevel(h, l, false, g) || col < 0 || row < 0 || col >= g.cols || row >= g.rows)
        return false;
    const int32_t restW = g.w % h.m_nTileWidth, restH = g.h % h.m_nTileHeight;
    tw = (col == g.cols - 1 && restW != 0) ? restW : h.m_nTileWidth;
    th = (row == g.rows - 1 && restH != 0) ? restH : h.m_nTileHeight;
    // Each level starts at pixel 0, so unlike a subband tile there is no origin to add.
    x = Sat32(int64_t(h.m_nTileWidth) * col << l);
    y = Sat32(int64_t(h.m_nTileHeight) * row << l);
    return true;
}

bool GetTileInfoByIndexTIP(const tagXEPOTHeader& h, int32_t n, int32_t& x, int32_t& y, int32_t& tw,
                           int32_t& th) noexcept
{
    int32_t l, col, row;
    if (!GetTileFromIndexTIP(h, n, l, col, row)) {
        x = y = tw = th = -1;
        return false;
    }
    return GetTileInfoTIP(h, l, col, row, x, y, tw, th);
}

bool GetTileBoundsTIP(const tagXEPOTHeader& h, int32_t n, tagXEPOTWindow& b, int32_t& level) noexcept
{
    int32_t col, row, x, y, tw, th;
    if (!GetTileFromIndexTIP(h, n, level, col, row) || !GetTileInfoTIP(h, level, col, row, x, y, tw, th)) {
        b = tagXEPOTWindow{-1, -1, -1, -1};
        level = -1;
        return false;
    }
    b.x0 = x;
    // The pixel position of the last sample, not the end of the block it summarises: a level-1
    // tile 256 wide at x = 0 ends at 510.
    b.x1 = Sat32(x + (int64_t(tw - 1) << level));
    b.y0 = y;
    b.y1 = Sat32(y + (int64_t(th - 1) << level));
    return true;
}

bool GetTileOffsetTIP(const tagXEPOTHeader& h, int32_t n, int64_t& offset, int64_t& count) noexcept
{
    offset = count = -1;
    int32_t l, col, row, x, y, tw, th;
    if (!GetTileFromIndexTIP(h, n, l, col, row) || !GetTileInfoTIP(h, l, col, row, x, y, tw, th))
        return false;
    LevelGrid g;
    PyramidLevel(h, l, false, g);
    // In samples: all finer levels, the full tile rows above in this level, then the tiles to the
    // left at this row's height, which is smaller in the last row.
    offset = GetLevelsPixelCountTIP(h, l) + int64_t(h.m_nTileHeight) * g.w * row + int64_t(col) * h.m_nTileWidth * th;
    count = int64_t(tw) * th;
    return true;
}

int32_t FindLevelForOutputSizeTIP(const tagXEPOTHeader& h, const tagXEPOTWindow& w, int32_t outW,
                                  int32_t outH) noexcept
{
    if (w.x1 - w.x0 + 1 == outW && w.y1 - w.y0 + 1 == outH)
        return 0;
    if (!IsValidHeader(h))
        return 0;
    for (int32_t l = h.m_nLevels; l >= 1; --l)
        if ((w.x1 >> l) - (w.x0 >> l) + 1 >= outW && (w.y1 >> l) - (w.y0 >> l) + 1 >= outH)
            return l;
    return 0;
}

int32_t GetLevelWindowTIP(int32_t l, const tagXEPOTWindow& w, int32_t& x, int32_t& y, int32_t& sw,
                          int32_t& sh) noexcept
{
    // Only the shift is clamped; the level is returned as given, and no header is consulted to see
    // whether it exists.
    const int32_t s = ClampTo(l, 0, EPOT_MAX_LEVELS);
    x = w.x0;
    y = w.y0;
    sw = (w.x1 >> s) - (w.x0 >> s) + 1;
    sh = (w.y1 >> s) - (w.y0 >> s) + 1;
    return l;
}

int32_t AlignLevelWindowTIP(int32_t l, const tagXEPOTWindow& w, tagXEPOTWindow& aligned) noexcept
{
    // The window is passed through as it is; moving the corners onto the level's lattice is done
    // by CalcReadWindow.
    aligned = w;
    return l;
}

// ---- codec layout ----

bool GetLevelSizeCodec(const tagXEPOTHeader& h, int32_t l, int32_t& w, int32_t& ht) noexcept
{
    LevelGrid g;
    const bool ok = PyramidLevel(h, l, true, g);
    w = ok ? g.w : 0;
    ht = ok ? g.h : 0;
    return ok;
}

int32_t GetLevelTileCountCodec(const tagXEPOTHeader& h, int32_t l, int32_t& cols, int32_t& rows) noexcept
{
    LevelGrid g;
    PyramidLevel(h, l, true, g);
    cols = g.cols;
    rows = g.rows;
    return Sat32(LevelTiles(g));
}

int32_t GetTileCountCodec(const tagXEPOTHeader& h) noexcept
{
    return PyramidTileCount(h, true);
}

// Halves with rounding up to match the codec level sizes, so it can give one level more than
// CalcLevelCount: 1023 x 1023 with tile 256 runs 1023, 512, 256 and gives 2, while rounding down
// stops at 511 with 1.
int32_t CalcLevelCountCodec(const tagXEPOTHeader& h) noexcept
{
    if (!IsValidHeader(h))
        return 0;
    const int64_t twice = 2 * int64_t(h.m_nTileWidth);
    int32_t count = 0, w = h.m_nWidth, ht = h.m_nHeight;
    while (w >= twice && ht >= twice) {
        ++count;
        w = HalfUp(w);
        ht = HalfUp(ht);
    }
    return count;
}

int64_t GetTileSizeTableSize(const tagXEPOTHeader& h) noexcept
{
    if (h.m_nCompression < XEPOT_CM_1 || h.m_nCompression > XEPOT_CM_3)
        return 0;
    // Modes 1 to 3 take four bytes plus four for each tile, so 72 bytes for 17 tiles; the other
    // modes have no table and take none.
    return 4 + 4 * int64_t(GetTileCountCodec(h));
}

// Size of a level when made of whole tiles, each tile of the level below contributing a half-side
// square. For 1000 x 600 with tile 256, level 0 is padded to 1024 x 768 and level 1 to 512 x 384,
// although the tile grid of level 1 spans 512 x 512.
bool GetPaddedLevelSizeCodec(const tagXEPOTHeader& h, int32_t l, int32_t& w, int32_t& ht) noexcept
{
    w = ht = 0;
    LevelGrid g;
    if (!PyramidLevel(h, l, true, g))
        return false;
    if (l == 0) {
        w = Sat32(int64_t(h.m_nTileWidth) * g.cols);
        ht = Sat32(int64_t(h.m_nTileWidth) * g.rows);
        return true;
    }
    LevelGrid below;
    PyramidLevel(h, l - 1, true, below);
    w = Sat32(int64_t(h.m_nTileWidth / 2) * below.cols);
    ht = Sat32(int64_t(h.m_nTileWidth / 2) * below.rows);
    return true;
}

int32_t GetTileIndexCodec(const tagXEPOTHeader& h, int32_t l, int32_t col, int32_t row) noexcept
{
    return PyramidIndex(h, l, col, row, true);
}

bool GetTileFromIndexCodec(const tagXEPOTHeader& h, int32_t n, int32_t& l, int32_t& col, int32_t& row) noexcept
{
    return PyramidFromIndex(h, n, true, l, col, row);
}

bool GetTileBoundsCodec(const tagXEPOTHeader& h, int32_t n, tagXEPOTWindow& b, int32_t& level) noexcept
{
    int32_t col, row;
    if (!GetTileFromIndexCodec(h, n, level, col, row)) {
        b = tagXEPOTWindow{-1, -1, -1, -1};
        level = -1;
        return false;
    }
    const int64_t tw = h.m_nTileWidth;
    b.x0 = Sat32(tw * col << level);
    // Codec tiles are full squares even at the right and bottom edge, so these bounds can reach
    // past the image; clip before using them as image coordinates.
    b.x1 = Sat32(((col + 1) * tw - 1) << level);
    b.y0 = Sat32(tw * row << level);
    b.y1 = Sat32(((row + 1) * tw - 1) << level);
    return true;
}

// The tile one level coarser that covers this one, and which quarter of it: bit 0 for an odd
// column, bit 1 for an odd row. Tile (3, 2) has parent (1, 1) and quadrant 1. The top level has no
// parent and returns false.
bool GetParentTileCodec(const tagXEPOTHeader& h, int32_t n, int32_t& parent, int32_t& quadrant) noexcept
{
    parent = quadrant = -1;
    int32_t l, col, row;
    if (!GetTileFromIndexCodec(h, n, l, col, row) || l >= h.m_nLevels)
        return false;
    parent = GetTileIndexCodec(h, l + 1, col >> 1, row >> 1);
    quadrant = (col % 2) + 2 * (row % 2);
    return parent >= 0;
}

// ---- store rules ----

int32_t GetTileCount(const tagXEPOTHeader& h) noexcept
{
    switch (h.m_nCompression) {
    case XEPOT_CM_NONE: return GetTileCountSubband(h);
    case XEPOT_CM_TIP: return GetTileCountTIP(h);
    // Any mode other than the two raw ones is laid out as codec tiles, including values that are
    // not known modes.
    default: return GetTileCountCodec(h);
    }
}

bool GetTileBounds(const tagXEPOTHeader& h, int32_t n, tagXEPOTWindow& bounds, int32_t& level) noexcept
{
    switch (h.m_nCompression) {
    case XEPOT_CM_NONE: return GetTileBoundsSubband(h, n, bounds, level);
    case XEPOT_CM_TIP: return GetTileBoundsTIP(h, n, bounds, level);
    default: return GetTileBoundsCodec(h, n, bounds, level);
    }
}

int32_t CalcMaxLevel(int32_t width, int32_t height) noexcept
{
    return CalcMaxLevelOf(width, height);
}

int32_t FindLevelForOutputSizeOf(const tagXEPOTHeader& h, const tagXEPOTWindow& w, int32_t outW,
                                 int32_t outH) noexcept
{
    // Only the plain pyramid has its own rule here; the codec modes use the subband rule along
    // with mode 0. The two functions below divide the modes the same way.
    return h.m_nCompression == XEPOT_CM_TIP ? FindLevelForOutputSizeTIP(h, w, outW, outH)
                                            : FindLevelForOutputSize(h, w, outW, outH);
}

int32_t GetLevelWindowOf(const tagXEPOTHeader& h, int32_t l, const tagXEPOTWindow& w, int32_t& x, int32_t& y,
                         int32_t& sw, int32_t& sh) noexcept
{
    return h.m_nCompression == XEPOT_CM_TIP ? GetLevelWindowTIP(l, w, x, y, sw, sh)
                                            : GetLevelWindow(h, l, w, x, y, sw, sh);
}

int32_t AlignLevelWindowOf(const tagXEPOTHeader& h, int32_t l, const tagXEPOTWindow& w,
                           tagXEPOTWindow& aligned) noexcept
{
    return h.m_nCompression == XEPOT_CM_TIP ? AlignLevelWindowTIP(l, w, aligned) : AlignLevelWindow(h, l, w, aligned);
}

// Works out what a read at level l delivers: the size in samples and the pixel positions of the
// corners. In mode 0 the returned level may differ from l, so use the returned one; in the other
// modes l comes back unchanged.
int32_t CalcReadWindow(const tagXEPOTHeader& h, int32_t l, const tagXEPOTWindow& w, tagXEPOTWindow& aligned,
                       int32_t& sw, int32_t& sh) noexcept
{
    const int32_t s = ClampTo(l, 0, EPOT_MAX_LEVELS);
    if (h.m_nCompression == XEPOT_CM_NONE) {
        // Answered here because the subband search has no subband for level 0 and would give a 0 x
        // 0 window.
        if (l == 0) {
            aligned = w;
            sw = w.x1 - w.x0 + 1;
            sh = w.y1 - w.y0 + 1;
            return 0;
        }
        int32_t i;
        return GetLevelWindowSubband(h, l, w, i, sw, sh, aligned);
    }
    if (h.m_nCompression == XEPOT_CM_TIP) {
        // Both corners drop to a multiple of 2^s, where the level's samples sit. 5..10 at level 2
        // becomes 4..8, two samples; the codec modes keep 5..10 but count the same two cells.
        aligned.x0 = (w.x0 >> s) << s;
        aligned.x1 = (w.x1 >> s) << s;
        aligned.y0 = (w.y0 >> s) << s;
        aligned.y1 = (w.y1 >> s) << s;
    } else {
        aligned = w;
    }
    sw = (aligned.x1 >> s) - (aligned.x0 >> s) + 1;
    sh = (aligned.y1 >> s) - (aligned.y0 >> s) + 1;
    return l;
}

int32_t CalcLevelCount(int32_t width, int32_t height, int32_t tileWidth, int32_t tileHeight) noexcept
{
    if (tileWidth <= 0 || tileHeight <= 0)
        return 0;  // the halving would never stop
    int32_t count = 0;
    // The product is 64-bit, so a large tile side cannot overflow. Both sides must hold two tiles
    // before a halving, which leaves the coarsest level at least one tile in each direction: 1000
    // x 600 with 256 x 256 tiles gives one level.
    while (width >= 2 * int64_t(tileWidth) && height >= 2 * int64_t(tileHeight)) {
        width >>= 1;
        height >>= 1;
        ++count;
    }
    return count;
}

int32_t FindLevelForWindow(int32_t width, int32_t height, int32_t tileWidth, int32_t tileHeight, int32_t levels,
                           const tagXEPOTWindow& w, int32_t outW, int32_t outH) noexcept
{
    // A negative count asks for the default number of levels; zero is taken literally and always
    // leads to level 0.
    if (levels < 0)
        levels = CalcLevelCount(width, height, tileWidth, tileHeight);
    tagXEPOTHeader h;
    h.m_nWidth = width;
    h.m_nHeight = height;
    h.m_nLevels = levels;
    h.m_nTileWidth = tileWidth;
    h.m_nTileHeight = tileHeight;
    h.m_nCompression = XEPOT_CM_TIP;
    return FindLevelForOutputSizeTIP(h, w, outW, outH);
}

// Copies the samples two windows have in common, at any pair of levels. Destination cells without
// a source sample are left untouched, so several sources can fill one destination in turn, as when
// the interleaved subbands make up a level-0 window. Bad arguments or windows that do not meet
// copy nothing.
void CopySampledWindow(const tagXEPOTHeader& h, void* pDst, const tagXEPOTWindow& dst, int32_t dstLevel,
                       const void* pSrc, const tagXEPOTWindow& src, int32_t srcLevel) noexcept
{
    if (!pDst || !pSrc || h.m_nDataType <= 0 || h.m_nDataType >= int32_t(std::size(DATASIZE)) ||
        DATASIZE[h.m_nDataType] <= 0 || dstLevel < 0 || srcLevel < 0 || dstLevel > EPOT_MAX_LEVELS ||
        srcLevel > EPOT_MAX_LEVELS || dst.x1 < dst.x0 || dst.y1 < dst.y0 || src.x1 < src.x0 || src.y1 < src.y0)
        return;
    if (dst.x0 > src.x1 || dst.x1 < src.x0 || dst.y0 > src.y1 || dst.y1 < src.y0)
        return;
    const size_t px = size_t(DATASIZE[h.m_nDataType]);
    // Cells per row implied by the window and its level. Both buffers must be packed to exactly
    // this width, as no stride is passed in.
    const int64_t dstRow = ((int64_t(dst.x1) - dst.x0) >> dstLevel) + 1;
    const int64_t srcRow = ((int64_t(src.x1) - src.x0) >> srcLevel) + 1;
    try {
        AxisMap cols, rows;
        MapAxis(dst.x0, dst.x1, dstLevel, src.x0, src.x1, srcLevel, cols);
        MapAxis(dst.y0, dst.y1, dstLevel, src.y0, src.y1, srcLevel, rows);
        // Overlapping windows can still share no sample: two level-1 windows starting at 0 and 1
        // hold even and odd pixels.
        if (cols.src.empty() || rows.src.empty())
            return;
        auto* d = static_cast<uint8_t*>(pDst);
        const auto* s = static_cast<const uint8_t*>(pSrc);
        for (size_t r = 0; r < rows.src.size(); ++r) {
            uint8_t* dRow = d + size_t(rows.dst[r] * dstRow) * px;
            const uint8_t* sRow = s + size_t(rows.src[r] * srcRow) * px;
            // Equal levels make each row one unbroken run, copied in a single call; otherwise the
            // cells are placed one at a time.
            if (cols.contiguous) {
                std::memcpy(dRow + size_t(cols.dst[0]) * px, sRow + size_t(cols.src[0]) * px, cols.src.size() * px);
                continue;
            }
            for (size_t c = 0; c < cols.src.size(); ++c)
                std::memcpy(dRow + size_t(cols.dst[c]) * px, sRow + size_t(cols.src[c]) * px, px);
        }
    } catch (...) {
        // Out of memory for the index runs: nothing copied.
    }
}

}  // namespace Veltrane::QOV::EPOT
