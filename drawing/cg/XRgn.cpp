/*
 * Builds pixel regions from rectangles, polygons, lines and points, and answers questions about
 * their pixels from a cached rectangle list. The creating methods make a new handle and pass it to
 * Adopt, which drops the old state and has Refresh read the rectangles, bounds and pixel count.
 * Combine changes the handle in place and then refreshes too. The queries read that cache alone,
 * so a change to the handle stays invisible to them until Refresh has run.
 */
#include "drawing/cg/XRgn.h"

#include "drawing/cg/XGeometry.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace Veltrane::QOV::CG {

using namespace Platform;

XRgn::~XRgn()
{
    Clear();
}

void XRgn::Clear() noexcept
{
    ::operator delete(m_pRgnData);
    m_pRgnData = nullptr;
    m_nRgnDataSize = 0;
    if (m_hRgn)
        DeleteObject(m_hRgn);
    m_hRgn = nullptr;
    // The minimum starts above the maximum, so the first rectangle read sets all four bounds, and
    // an empty region fails every bounds test.
    m_nMinX = m_nMinY = INT32_MAX;
    m_nMaxX = m_nMaxY = INT32_MIN;
    m_nPixels = 0;
    m_nCursorRect = 0;
    m_nCursorStart = 0;
}

bool XRgn::Reset() noexcept
{
    Clear();
    return true;
}

const RECT* XRgn::Rects() const noexcept
{
    return m_pRgnData ? reinterpret_cast<const RECT*>(m_pRgnData + sizeof(RGNDATAHEADER)) : nullptr;
}

int XRgn::RectCount() const noexcept
{
    if (!m_pRgnData)
        return 0;
    RGNDATAHEADER h;
    std::memcpy(&h, m_pRgnData, sizeof h);
    return static_cast<int>(h.nCount);
}

bool XRgn::Refresh()
{
    ::operator delete(m_pRgnData);
    m_pRgnData = nullptr;
    m_nRgnDataSize = 0;
    m_nMinX = m_nMinY = INT32_MAX;
    m_nMaxX = m_nMaxY = INT32_MIN;
    m_nPixels = 0;
    m_nCursorRect = 0;
    m_nCursorStart = 0;
    // Asked without a buffer, GetRegionData returns the number of bytes it needs. Without a handle
    // the size stays 0, which counts as success with an empty cache.
    const uint32_t size = m_hRgn ? GetRegionData(m_hRgn, 0, nullptr) : 0;
    if (size == 0 || size > INT32_MAX)
        return size == 0;
    m_pRgnData = static_cast<uint8_t*>(::operator new(size, std::nothrow));
    // The second call must deliver exactly the announced size; otherwise Clear drops the handle as
    // well as the block.
    if (!m_pRgnData || GetRegionData(m_hRgn, size, reinterpret_cast<RGNDATA*>(m_pRgnData)) != size) {
        Clear();
        return false;
    }
    m_nRgnDataSize = static_cast<int32_t>(size);
    const RECT* r = Rects();
    int64_t pixels = 0;
    for (int i = 0, n = RectCount(); i < n; ++i) {
        m_nMinX = std::min(m_nMinX, r[i].left);
        // Right and bottom are exclusive while the bounds are inclusive: a rectangle from 10 to 20
        // has its last pixel at 19.
        m_nMaxX = std::max(m_nMaxX, r[i].right - 1);
        m_nMinY = std::min(m_nMinY, r[i].top);
        m_nMaxY = std::max(m_nMaxY, r[i].bottom - 1);
        // The product is formed in 64 bits, since 50,000 x 50,000 pixels already pass INT32_MAX.
        pixels += static_cast<int64_t>(r[i].right - r[i].left) * (r[i].bottom - r[i].top);
    }
    if (pixels > INT32_MAX) {
        Clear();  // the count would not fit the 32-bit pixel index
        return false;
    }
    m_nPixels = static_cast<int32_t>(pixels);
    return true;
}

// Takes ownership of h, even when Refresh then fails and deletes it. h must not be the handle this
// object already holds, because Clear deletes that one first. A null h, from a failed creation,
// leaves the object empty.
bool XRgn::Adopt(HRGN h)
{
    Clear();
    if (!h)
        return false;
    m_hRgn = h;
    return Refresh();
}

bool XRgn::CreateRect(int left, int top, int right, int bottom)
{
    // Cached like every other region, so its pixels can be walked too.
    return Adopt(CreateRectRgn(left, top, right, bottom));
}

bool XRgn::CreateTriangle(int x0, int y0, int x1, int y1, int x2, int y2)
{
    const POINT pts[3] = {{x0, y0}, {x1, y1}, {x2, y2}};
    return Adopt(CreatePolygonRgn(pts, 3, ALTERNATE));
}

bool XRgn::CreateFromPolygon(const int* xs, const int* ys, int n)
{
    if (n < 3 || !xs || !ys)
        return false;
    // The old region survives until Adopt, so the failure path has to clear it explicitly.
    std::vector<POINT> pts;
    try {
        pts.resize(static_cast<size_t>(n));
    } catch (const std::bad_alloc&) {
        Clear();
        return false;
    }
    for (int i = 0; i < n; ++i)
        pts[i] = {xs[i], ys[i]};
    return Adopt(CreatePolygonRgn(pts.data(), n, ALTERNATE));
}

namespace {

// One region from a set of pixels: sorted, deduplicated, joined into row
// spans and handed over as a rectangle list (the layer makes it canonical).
HRGN RegionFromPixels(std::vector<std::pair<int, int>>& yx)
{
    // The pairs are (y, x), so sorting puts the pixels row by row and left to right, as the span
    // search below requires.
    std::sort(yx.begin(), yx.end());
    yx.erase(std::unique(yx.begin(), yx.end()), yx.end());
    std::vector<RECT> rects;
    for (size_t i = 0; i < yx.size();) {
        // Extends the span while the next pixel is in the same row and one column on. In row 5,
        // columns 2, 3 and 7 give the rectangles (2, 5, 4, 6) and (7, 5, 8, 6).
        size_t j = i + 1;
        while (j < yx.size() && yx[j].first == yx[i].first && yx[j].second == yx[j - 1].second + 1)
            ++j;
        rects.push_back({yx[i].second, yx[i].first, yx[j - 1].second + 1, yx[i].first + 1});
        i = j;
    }
    const size_t bytes = sizeof(RGNDATAHEADER) + rects.size() * sizeof(RECT);
    if (bytes > UINT32_MAX)
        return nullptr;
    std::vector<uint8_t> block(bytes);
    auto* data = reinterpret_cast<RGNDATA*>(block.data());
    data->rdh = {sizeof(RGNDATAHEADER), RDH_RECTANGLES, static_cast<uint32_t>(rects.size()),
                 static_cast<uint32_t>(rects.size() * sizeof(RECT)), {0, 0, 0, 0}};
    if (!rects.empty())
        std::memcpy(data->Buffer, rects.data(), rects.size() * sizeof(RECT));
    return ExtCreateRegion(nullptr, static_cast<uint32_t>(bytes), data);
}

}  // namespace

bool XRgn::CreateFromPolyline(const int* xs, const int* ys, int n)
{
    if (n < 2 || !xs || !ys)
        return false;
    // Cleared before collecting, so running out of memory in the loop leaves an empty object, not
    // the old region.
    Clear();
    std::vector<std::pair<int, int>> yx;
    std::vector<int> lx, ly;
    try {
        for (int i = 0; i + 1 < n; ++i) {
            const int count = XLinePointCount(xs[i], ys[i], xs[i + 1], ys[i + 1]);
            if (count == 0)
                continue;  // a segment too long to rasterise is skipped
            // The buffers are sized to the count first because XRasterizeLine writes through bare
            // pointers. A pixel shared by two segments may be collected twice; RegionFromPixels
            // keeps one.
            lx.resize(static_cast<size_t>(count));
            ly.resize(static_cast<size_t>(count));
            XRasterizeLine(xs[i], ys[i], xs[i + 1], ys[i + 1], lx.data(), ly.data());
            for (int k = 0; k < count; ++k)
                yx.push_back({ly[k], lx[k]});
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return Adopt(RegionFromPixels(yx));
}

bool XRgn::CreateFromPoints(const int* xs, const int* ys, int n)
{
    if (n < 1 || !xs || !ys)
        return false;
    Clear();
    std::vector<std::pair<int, int>> yx;
    try {
        yx.reserve(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            yx.push_back({ys[i], xs[i]});
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Repeated points merge, so the pixel count can be smaller than n.
    return Adopt(RegionFromPixels(yx));
}

int XRgn::Combine(const XRgn* pOther, int nMode)
{
    if (!pOther)
        return 0;
    // An object without a handle starts as the empty region, so a union with another region yields
    // that region.
    if (!m_hRgn && !(m_hRgn = CreateRectRgn(0, 0, 0, 0)))
        return 0;
    // An object without a handle takes part as the empty region.
    HRGN hEmpty = pOther->m_hRgn ? nullptr : CreateRectRgn(0, 0, 0, 0);
    HRGN hOther = pOther->m_hRgn ? pOther->m_hRgn : hEmpty;
    const int type = hOther ? CombineRgn(m_hRgn, m_hRgn, hOther, nMode) : RGN_ERROR;
    if (hEmpty)
        DeleteObject(hEmpty);
    // The cache is rebuilt even after a failed combination, so it follows whatever the handle now
    // holds.
    if (!Refresh())
        return 0;
    return type;
}

bool XRgn::PtInRegion(int x, int y) const noexcept
{
    if (!m_pRgnData || x < m_nMinX || x > m_nMaxX || y < m_nMinY || y > m_nMaxY)
        return false;
    const RECT* r = Rects();
    for (int i = 0, n = RectCount(); i < n; ++i) {
        if (r[i].left <= x && x < r[i].right && r[i].top <= y && y < r[i].bottom)
            return true;
    }
    return false;
}

bool XRgn::RowInRegion(int y) const noexcept
{
    if (!m_pRgnData || y < m_nMinY || y > m_nMaxY)
        return false;
    // The bounds alone cannot decide: rectangles over rows 0 to 2 and 8 to 10 leave row 5 inside
    // the bounds but empty.
    const RECT* r = Rects();
    for (int i = 0, n = RectCount(); i < n; ++i) {
        if (r[i].top <= y && y < r[i].bottom)
            return true;
    }
    return false;
}

bool XRgn::GetPixel(int k, int& x, int& y) const noexcept
{
    if (!m_pRgnData || k < 0 || k >= m_nPixels)
        return false;
    int i = 0;
    int64_t t = 0;
    // Resumes at the rectangle of the last hit; a k before it restarts at the first. Clear and
    // Refresh reset the cursor, as it is tied to one rectangle list.
    if (k >= m_nCursorStart) {
        i = m_nCursorRect;
        t = m_nCursorStart;
    }
    const RECT* r = Rects();
    for (const int n = RectCount(); i < n; ++i) {
        const int64_t w = r[i].right - r[i].left;
        const int64_t area = w * (r[i].bottom - r[i].top);
        // With a 4 x 2 rectangle followed by one 3 wide and 3 high, k = 12 skips 8 pixels; the
        // remaining 4 give column 4 % 3 = 1 and row 4 / 3 = 1 of the second.
        if (k - t < area) {
            x = static_cast<int>(r[i].left + (k - t) % w);
            y = static_cast<int>(r[i].top + (k - t) / w);
            m_nCursorRect = i;
            m_nCursorStart = t;
            return true;
        }
        t += area;
    }
    return false;
}

int XRgn::GetRects(const RECT*& pRects) const noexcept
{
    // The pointer leads into the cached block and is valid only until the region is next changed,
    // cleared or destroyed.
    pRects = Rects();
    return RectCount();
}

bool XRgn::BoundsOverlap(const RECT& rect) const noexcept
{
    // Bounds are inclusive, the rectangle's right and bottom exclusive.
    return rect.left <= m_nMaxX && m_nMinX < rect.right && rect.top <= m_nMaxY && m_nMinY < rect.bottom;
}

}  // namespace Veltrane::QOV::CG
