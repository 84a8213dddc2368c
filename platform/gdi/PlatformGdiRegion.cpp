/*
 * Stores a pixel set as sorted bands of rows, with sorted half-open column spans inside each band,
 * and builds, combines and reads back such sets. Polygons go through an edge list and a row-by-row
 * scan, while rectangle lists and combinations are cut into horizontal strips at the rows where
 * something starts or ends. These paths all hand their rows from top to bottom to AppendBand,
 * which keeps the canonical form that the type, equality and bounds logic relies on. Finished
 * bands move into a handle object registered in the shared handle table, and its mutex must be
 * held while a live region's bands are read or replaced.
 */
#include "platform/gdi/PlatformGdiRegion.h"

#include "platform/gdi/PlatformGdiImpl.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace Veltrane::QOV::Platform {

namespace {

using Span = std::pair<int32_t, int32_t>;  // [left, right)

// Rows [top, bottom) sharing one span list. In a finished list the spans are non-empty, sorted and
// separated by gaps, and a band without spans is never stored, so front() and back() on them are
// valid.
struct Band {
    int32_t top;
    int32_t bottom;
    std::vector<Span> spans;
};

using Bands = std::vector<Band>;

struct tagRgnObject final : tagGdiRgn {
    tagGdiHeader hdr{OBJ_REGION};
    Bands bands;
};

// The downcast is unchecked: call it after FindLocked has accepted the handle as OBJ_REGION, with
// the table lock still held.
tagRgnObject* RgnOf(tagGdiObject* p) noexcept { return static_cast<tagRgnObject*>(static_cast<tagGdiRgn*>(p)); }

HRGN NewRegion(Bands&& bands)
{
    auto* r = new (std::nothrow) tagRgnObject;
    if (!r)
        return nullptr;
    // The bands go in before Add, so the object is complete by the time a lookup can find it.
    r->bands = std::move(bands);
    XGdiTable::Get().Add(r, &r->hdr);
    return r;
}

// A copy of a live region's bands; false for a bad handle.
bool CopyBands(HRGN h, Bands& out)
{
    // The copy is made under the lock, so callers can do long computations on it afterwards
    // without blocking other users of the table.
    XGdiTable& table = XGdiTable::Get();
    std::scoped_lock lock(table.Mutex());
    if (!table.FindLocked(h, OBJ_REGION))
        return false;
    out = RgnOf(h)->bands;
    return true;
}

// Merges touching or overlapping spans of a sorted list in place.
void MergeSpans(std::vector<Span>& s)
{
    // w counts the spans kept so far and never passes i, so writing in place cannot overwrite an
    // unread span. For example {0,3},{3,5},{7,9} becomes {0,5},{7,9}: 3 <= 5 extends the first, 7
    // > 5 starts a new one.
    size_t w = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i].first >= s[i].second)
            continue;
        if (w > 0 && s[i].first <= s[w - 1].second)
            s[w - 1].second = std::max(s[w - 1].second, s[i].second);
        else
            s[w++] = s[i];
    }
    s.resize(w);
}

// Appends the rows [top, bottom) with these spans, coalescing with the last
// band when it ends at top with the same spans.
void AppendBand(Bands& bands, int32_t top, int32_t bottom, std::vector<Span>&& spans)
{
    if (spans.empty() || top >= bottom)
        return;
    // Comparing the vectors is enough because both lists are already merged, so equal pixels mean
    // equal spans. This is what turns a scan's one-row bands into tall rectangles.
    if (!bands.empty() && bands.back().bottom == top && bands.back().spans == spans) {
        bands.back().bottom = bottom;
        return;
    }
    bands.push_back({top, bottom, std::move(spans)});
}

int RegionType(const Bands& b) noexcept
{
    if (b.empty())
        return NULLREGION;
    // Relies on the canonical form: a plain rectangle can't appear as several bands or spans, so
    // the counts decide the type.
    return (b.size() == 1 && b[0].spans.size() == 1) ? SIMPLEREGION : COMPLEXREGION;
}

struct Edge {
    int64_t x1, y1, x2, y2;
    int32_t ylo, yhi;  ///< rows y with ylo <= y < yhi cross the edge
    int dir;           ///< +1 downwards, -1 upwards (for the nonzero rule)
};

// ceil(num / den) for den > 0, saturated to 64 bits.
int64_t CeilDiv(__int128 num, __int128 den) noexcept
{
    // Integer division truncates towards zero, which is already the ceiling for negative
    // quotients. Just a positive one with a remainder needs the increment: 7/2 gives 3, then 4,
    // while -7/2 stays -3.
    __int128 q = num / den;
    if (num % den != 0 && num > 0)
        ++q;
    return static_cast<int64_t>(std::clamp<__int128>(q, INT64_MIN, INT64_MAX));
}

// The rows and columns a scan covers: all of them, or a window.
struct ScanWindow {
    int64_t left = INT64_MIN, top = INT32_MIN, right = INT64_MAX, bottom = INT32_MAX;
};

// Pixel scan of pooled polygon edges by the area rule, over the rows of the
// window only and with the spans cut to its columns. Crossings are computed
// in 128 bits: any 32-bit vertex is exact.
Bands ScanPolygons(const std::vector<Edge>& edgesIn, int nFillMode, const ScanWindow& win = {})
{
    Bands bands;
    std::vector<Edge> edges;
    edges.reserve(edgesIn.size());
    // Edges wholly above or below the window can't cross a scanned row. Edges to its left or right
    // must stay, since they still count for parity and winding; their effect is cut from the spans
    // later.
    for (const Edge& e : edgesIn)
        if (e.yhi > win.top && e.ylo < win.bottom)
            edges.push_back(e);
    if (edges.empty())
        return bands;
    // Sorted by first row, so `next` can admit edges in one forward pass and edges[0] gives the
    // topmost row.
    std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.ylo < b.ylo; });
    int32_t yEnd = edges[0].yhi;
    for (const Edge& e : edges)
        yEnd = std::max(yEnd, e.yhi);
    yEnd = static_cast<int32_t>(std::min<int64_t>(yEnd, win.bottom));
    const int32_t yBegin = static_cast<int32_t>(std::max<int64_t>(edges[0].ylo, win.top));
    // Clamps a column to the window and to 32 bits. A span wholly outside collapses to zero width:
    // with columns [0, 100), the span [-20, -5) becomes [0, 0) and is dropped below.
    auto cut = [&](int64_t x) { return static_cast<int32_t>(std::clamp(x, std::max<int64_t>(win.left, INT32_MIN),
                                                                       std::min<int64_t>(win.right, INT32_MAX))); };
    std::vector<const Edge*> active;
    std::vector<std::pair<int64_t, int>> keys;
    size_t next = 0;
    for (int32_t y = yBegin; y < yEnd;) {
        if (active.empty() && next < edges.size() && edges[next].ylo > y)
            y = edges[next].ylo;  // skip empty rows at once
        // With a window, the first pass also admits edges that began above it. The erase that
        // follows removes those that ended at or before y, leaving exactly the edges that cross
        // this row.
        while (next < edges.size() && edges[next].ylo <= y)
            active.push_back(&edges[next++]);
        active.erase(std::remove_if(active.begin(), active.end(), [y](const Edge* e) { return e->yhi <= y; }),
                     active.end());
        keys.clear();
        for (const Edge* e : active) {
            // The first pixel x whose centre x + 1/2 is at or right of the
            // crossing c: x = ceil(c - 1/2), c on the line y + 1/2.
            const __int128 d = e->y2 - e->y1;
            // This is c - 1/2 multiplied by 2d, which avoids fractions. For the edge (0,0)-(4,2)
            // on row 0, d = 2 gives num = 0 - 2 + 1 * 4 = 2 and den = 4, so the ceiling is 1: the
            // crossing is at 1, and pixel 1 is the first with its centre beyond it.
            __int128 num = 2 * d * e->x1 - d + (2 * static_cast<__int128>(y) + 1 - 2 * e->y1) * (e->x2 - e->x1);
            __int128 den = 2 * d;
            // An upward edge has a negative d, and CeilDiv needs a positive divisor. d is never 0
            // because horizontal edges are not collected.
            if (den < 0) {
                num = -num;
                den = -den;
            }
            keys.push_back({CeilDiv(num, den), e->dir});
        }
        std::sort(keys.begin(), keys.end());
        std::vector<Span> spans;
        if (nFillMode == ALTERNATE) {
            // Closed polygons cross a row line an even number of times, so the sorted crossings
            // pair up as enter and leave.
            for (size_t i = 0; i + 1 < keys.size(); i += 2)
                spans.push_back({cut(keys[i].first), cut(keys[i + 1].first)});
        } else {
            // A span runs from where the winding leaves 0 to where it returns. Crossings 2(+1),
            // 5(+1), 7(-1), 9(-1) give the single span [2, 9), where ALTERNATE would give [2, 5)
            // and [7, 9).
            int wind = 0;
            int64_t start = 0;
            for (size_t i = 0; i < keys.size();) {
                const int64_t k = keys[i].first;
                const int before = wind;
                // Crossings at the same column are summed before the test, so edges that cancel
                // there neither open nor close a span.
                for (; i < keys.size() && keys[i].first == k; ++i)
                    wind += keys[i].second;
                if (before == 0 && wind != 0)
                    start = k;
                else if (before != 0 && wind == 0)
                    spans.push_back({cut(start), cut(k)});
            }
        }
        spans.erase(std::remove_if(spans.begin(), spans.end(), [](const Span& v) { return v.first >= v.second; }),
                    spans.end());
        // Neighbouring pairs may touch, such as [2, 5) and [5, 9), and must be joined before
        // AppendBand compares rows.
        MergeSpans(spans);
        AppendBand(bands, y, y + 1, std::move(spans));
        ++y;
    }
    return bands;
}

bool AddPolygonEdges(const POINT* pts, int n, std::vector<Edge>& edges, bool bLimit = true)
{
    // The limit is checked for the whole polygon before any of its edges is added.
    for (int i = 0; bLimit && i < n; ++i) {
        if (pts[i].x < -kRegionCoordLimit || pts[i].x > kRegionCoordLimit || pts[i].y < -kRegionCoordLimit ||
            pts[i].y > kRegionCoordLimit)
            return false;
    }
    for (int i = 0; i < n; ++i) {
        const POINT& a = pts[i];
        // The modulo closes the polygon by joining the last vertex to the first.
        const POINT& b = pts[(i + 1) % n];
        if (a.y == b.y)
            continue;  // never crosses a line y + 1/2
        edges.push_back({a.x, a.y, b.x, b.y, std::min(a.y, b.y), std::max(a.y, b.y), b.y > a.y ? 1 : -1});
    }
    return true;
}

// The spans of a band list over the rows [top, bottom) that lie inside one
// band (or none); `cursor` walks forward.
const std::vector<Span>* SpansAt(const Bands& b, size_t& cursor, int32_t top)
{
    // The cursor never goes back, so successive calls with one cursor must pass non-decreasing
    // tops. This makes a whole walk linear in the number of bands.
    while (cursor < b.size() && b[cursor].bottom <= top)
        ++cursor;
    // The band found may start below `top`; the row then lies in a gap and has no spans.
    if (cursor < b.size() && b[cursor].top <= top)
        return &b[cursor].spans;
    return nullptr;
}

std::vector<Span> CombineSpans(const std::vector<Span>* a, const std::vector<Span>* b, int nMode)
{
    static const std::vector<Span> kNone;
    const std::vector<Span>& sa = a ? *a : kNone;
    const std::vector<Span>& sb = b ? *b : kNone;
    // A left-to-right sweep over both lists' span ends. For XOR of [0, 10) and [5, 15), the state
    // turns on at 0, off at 5, on at 10 and off at 15, giving [0, 5) and [10, 15).
    std::vector<std::pair<int32_t, int>> events;  // x, +-1 for A (1) or B (2)
    for (const Span& s : sa) {
        events.push_back({s.first, 1});
        events.push_back({s.second, -1});
    }
    for (const Span& s : sb) {
        events.push_back({s.first, 2});
        events.push_back({s.second, -2});
    }
    std::sort(events.begin(), events.end());
    auto inside = [nMode](bool inA, bool inB) {
        switch (nMode) {
        case RGN_AND: return inA && inB;
        case RGN_OR: return inA || inB;
        case RGN_XOR: return inA != inB;
        case RGN_DIFF: return inA && !inB;
        default: return inA;
        }
    };
    std::vector<Span> out;
    bool inA = false, inB = false, in = false;
    int32_t start = 0;
    for (size_t i = 0; i < events.size();) {
        const int32_t x = events[i].first;
        // Every event at x is applied before the mode is evaluated; otherwise A ending where B
        // starts would split an OR in two.
        for (; i < events.size() && events[i].first == x; ++i) {
            const int e = events[i].second;
            if (e == 1 || e == -1)
                inA = e > 0;
            else
                inB = e > 0;
        }
        const bool now = inside(inA, inB);
        if (now && !in)
            start = x;
        else if (!now && in)
            out.push_back({start, x});
        in = now;
    }
    MergeSpans(out);
    return out;
}

Bands CombineBands(const Bands& a, const Bands& b, int nMode)
{
    // Every row where a band of either source starts or ends. Between two neighbouring values
    // neither source changes, so one span combination serves the whole strip: rows [0, 10) and [5,
    // 15) give strips [0, 5), [5, 10) and [10, 15). AppendBand rejoins strips that turn out equal
    // and drops empty ones.
    std::vector<int32_t> ys;
    for (const Bands* r : {&a, &b})
        for (const Band& band : *r) {
            ys.push_back(band.top);
            ys.push_back(band.bottom);
        }
    std::sort(ys.begin(), ys.end());
    ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
    Bands out;
    size_t ca = 0, cb = 0;
    for (size_t i = 0; i + 1 < ys.size(); ++i) {
        const auto* sa = SpansAt(a, ca, ys[i]);
        const auto* sb = SpansAt(b, cb, ys[i]);
        AppendBand(out, ys[i], ys[i + 1], CombineSpans(sa, sb, nMode));
    }
    return out;
}

RECT Bound(const Bands& b) noexcept
{
    if (b.empty())
        return {0, 0, 0, 0};
    // Top and bottom come straight from the first and last band because bands are sorted. Left and
    // right can be reached in any band, hence the loop.
    RECT r{b.front().spans.front().first, b.front().top, b.front().spans.back().second, b.back().bottom};
    for (const Band& band : b) {
        r.left = std::min(r.left, band.spans.front().first);
        r.right = std::max(r.right, band.spans.back().second);
    }
    return r;
}

}  // namespace

HRGN CreateRectRgn(int left, int top, int right, int bottom)
{
    if (left > right)
        std::swap(left, right);
    if (top > bottom)
        std::swap(top, bottom);
    Bands bands;
    // A zero width or height leaves the bands empty, and the caller still gets a valid handle to
    // an empty region.
    AppendBand(bands, top, bottom, left < right ? std::vector<Span>{{left, right}} : std::vector<Span>{});
    return NewRegion(std::move(bands));
}

HRGN CreatePolygonRgn(const POINT* pts, int n, int nFillMode)
{
    return CreatePolyPolygonRgn(pts, &n, 1, nFillMode);
}

// The edges of every polygon, false for bad arguments (and, with bLimit, for
// a vertex beyond the region coordinate limit).
static bool CollectPolygonEdges(const POINT* pts, const int* counts, int nPolygons, int nFillMode, bool bLimit,
                                std::vector<Edge>& edges)
{
    if (!pts || !counts || nPolygons < 1 || (nFillMode != ALTERNATE && nFillMode != WINDING))
        return false;
    int64_t offset = 0;
    for (int i = 0; i < nPolygons; ++i) {
        // Two points are accepted: they give the same line down and up, whose crossings coincide,
        // so the polygon covers no pixels. On failure `edges` may already hold earlier polygons,
        // and callers discard it.
        if (counts[i] < 2 || !AddPolygonEdges(pts + offset, counts[i], edges, bLimit))
            return false;
        offset += counts[i];
    }
    return true;
}

HRGN CreatePolyPolygonRgn(const POINT* pts, const int* counts, int nPolygons, int nFillMode)
{
    std::vector<Edge> edges;
    if (!CollectPolygonEdges(pts, counts, nPolygons, nFillMode, true, edges))
        return nullptr;
    // All polygons are scanned from one pooled edge list, so a square inside a larger one becomes
    // a hole under ALTERNATE.
    return NewRegion(ScanPolygons(edges, nFillMode));
}

HRGN CreatePolyPolygonRgnInRect(const POINT* pts, const int* counts, int nPolygons, int nFillMode, const RECT& rc)
{
    std::vector<Edge> edges;
    if (!CollectPolygonEdges(pts, counts, nPolygons, nFillMode, false, edges))
        return nullptr;
    // The corners are ordered first because the clamp in the scan needs left <= right. A rectangle
    // with no width or height yields an empty region, not null.
    ScanWindow win;
    win.left = std::min(rc.left, rc.right);
    win.right = std::max(rc.left, rc.right);
    win.top = std::min(rc.top, rc.bottom);
    win.bottom = std::max(rc.top, rc.bottom);
    return NewRegion(ScanPolygons(edges, nFillMode, win));
}

HRGN ExtCreateRegion(const void* pXform, uint32_t nCount, const RGNDATA* pData)
{
    // The size is tested before the header is read, which also keeps the subtraction below from
    // wrapping.
    if (pXform || !pData || nCount < sizeof(RGNDATAHEADER))
        return nullptr;
    const uint32_t n = pData->rdh.nCount;
    // Dividing the available bytes avoids overflow in n * sizeof(RECT). With nCount = 64, (64 -
    // 32) / 16 allows at most 2 rectangles.
    if (pData->rdh.iType != RDH_RECTANGLES || (nCount - sizeof(RGNDATAHEADER)) / sizeof(RECT) < n)
        return nullptr;
    std::vector<RECT> rects;
    rects.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
        RECT r;
        std::memcpy(&r, pData->Buffer + i * sizeof(RECT), sizeof(RECT));
        if (r.left > r.right)
            std::swap(r.left, r.right);
        if (r.top > r.bottom)
            std::swap(r.top, r.bottom);
        if (r.left < r.right && r.top < r.bottom)
            rects.push_back(r);
    }
    std::sort(rects.begin(), rects.end(), [](const RECT& a, const RECT& b) { return a.top < b.top; });
    std::vector<int32_t> ys;
    for (const RECT& r : rects) {
        ys.push_back(r.top);
        ys.push_back(r.bottom);
    }
    std::sort(ys.begin(), ys.end());
    ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
    Bands bands;
    // Rectangles covering the current strip. The pointers stay valid because `rects` is not
    // changed after sorting.
    std::vector<const RECT*> active;
    size_t next = 0;
    for (size_t i = 0; i + 1 < ys.size(); ++i) {
        const int32_t y = ys[i];
        while (next < rects.size() && rects[next].top <= y)
            active.push_back(&rects[next++]);
        active.erase(std::remove_if(active.begin(), active.end(), [y](const RECT* r) { return r->bottom <= y; }),
                     active.end());
        std::vector<Span> spans;
        for (const RECT* r : active)
            spans.push_back({r->left, r->right});
        // `active` is ordered by top, not by column, and MergeSpans needs its input sorted by left
        // edge.
        std::sort(spans.begin(), spans.end());
        MergeSpans(spans);
        AppendBand(bands, y, ys[i + 1], std::move(spans));
    }
    return NewRegion(std::move(bands));
}

int CombineRgn(HRGN hDst, HRGN hSrc1, HRGN hSrc2, int nMode)
{
    if (nMode < RGN_AND || nMode > RGN_COPY)
        return RGN_ERROR;
    Bands a, b;
    // For RGN_COPY the short circuit leaves hSrc2 unexamined, so it may be any value.
    if (!CopyBands(hSrc1, a) || (nMode != RGN_COPY && !CopyBands(hSrc2, b)))
        return RGN_ERROR;
    // The work is done on copies outside the lock, which is why hDst may also be a source.
    Bands result = nMode == RGN_COPY ? std::move(a) : CombineBands(a, b, nMode);
    // Must be taken before `result` is moved into the destination.
    const int type = RegionType(result);
    XGdiTable& table = XGdiTable::Get();
    std::scoped_lock lock(table.Mutex());
    // hDst is looked up under the same lock as the write, so it can't be removed from the table in
    // between. A bad hDst is noticed here, after the combination has been computed.
    if (!table.FindLocked(hDst, OBJ_REGION))
        return RGN_ERROR;
    RgnOf(hDst)->bands = std::move(result);
    return type;
}

uint32_t GetRegionData(HRGN hRgn, uint32_t nCount, RGNDATA* pData)
{
    Bands b;
    if (!CopyBands(hRgn, b))
        return 0;
    uint64_t rects = 0;
    for (const Band& band : b)
        rects += band.spans.size();
    // Computed in 64 bits so a huge region is refused instead of wrapping to a small size. Two
    // rectangles need 32 + 2 * 16 = 64 bytes.
    const uint64_t need = sizeof(RGNDATAHEADER) + rects * sizeof(RECT);
    if (need > UINT32_MAX)
        return 0;
    if (!pData)
        return static_cast<uint32_t>(need);
    if (nCount < need)
        return 0;
    pData->rdh = {sizeof(RGNDATAHEADER), RDH_RECTANGLES, static_cast<uint32_t>(rects),
                  static_cast<uint32_t>(rects * sizeof(RECT)), Bound(b)};
    char* out = pData->Buffer;
    // Rectangles are written band by band and left to right, so equal regions produce identical
    // lists.
    for (const Band& band : b)
        for (const Span& s : band.spans) {
            const RECT r{s.first, band.top, s.second, band.bottom};
            std::memcpy(out, &r, sizeof r);
            out += sizeof r;
        }
    return nCount;
}

bool PtInRegion(HRGN hRgn, int x, int y)
{
    XGdiTable& table = XGdiTable::Get();
    std::scoped_lock lock(table.Mutex());
    if (!table.FindLocked(hRgn, OBJ_REGION))
        return false;
    // Searches the live bands under the lock instead of copying them. Right and bottom edges are
    // outside: a region covering columns [0, 10) contains x = 9 but not x = 10.
    for (const Band& band : RgnOf(hRgn)->bands) {
        if (y < band.top || y >= band.bottom)
            continue;
        for (const Span& s : band.spans)
            if (s.first <= x && x < s.second)
                return true;
    }
    return false;
}

int GetRgnBox(HRGN hRgn, RECT* pRect)
{
    Bands b;
    // A null pRect is reported as RGN_ERROR too, even when the handle is good. An empty region
    // succeeds with an all-zero rectangle and NULLREGION.
    if (!CopyBands(hRgn, b) || !pRect)
        return RGN_ERROR;
    *pRect = Bound(b);
    return RegionType(b);
}

}  // namespace Veltrane::QOV::Platform
