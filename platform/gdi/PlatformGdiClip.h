#pragma once
// Clipping of device geometry to a rectangle in double precision, before it
// reaches a rasteriser: far coordinates would otherwise cost a scan of their
// whole extent (the drawing layer) or wrap around (Cairo's 24.8 fixed point
// holds about +-8.4 million pixels).

#include <cmath>
#include <vector>

namespace Veltrane::QOV::Platform {

/// A rectangle of device coordinates, left <= right, top <= bottom.
struct tagClipBox {
    double left;
    double top;
    double right;
    double bottom;
};

/// A point of device coordinates.
struct tagPointD {
    double x;
    double y;
};

/// The box grown by `pad` on every side.
inline tagClipBox PadClipBox(const tagClipBox& box, double pad) noexcept
{
    return {box.left - pad, box.top - pad, box.right + pad, box.bottom + pad};
}

/// Cuts the segment to the box (Liang-Barsky); the ends move along it.
/// False, ends unchanged, when no part of it lies in the box or an end is not finite.
inline bool ClipSegmentToBox(const tagClipBox& box, double& x0, double& y0, double& x1, double& y1) noexcept
{
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1))
        return false;
    const double dx = x1 - x0, dy = y1 - y0;
    double t0 = 0, t1 = 1;
    // Each side: p t <= q keeps the point inside.
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {x0 - box.left, box.right - x0, y0 - box.top, box.bottom - y0};
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0) {
            if (q[i] < 0)
                return false;
            continue;
        }
        const double t = q[i] / p[i];
        if (p[i] < 0) {
            if (t > t1)
                return false;
            if (t > t0)
                t0 = t;
        } else {
            if (t < t0)
                return false;
            if (t < t1)
                t1 = t;
        }
    }
    const double ax = x0, ay = y0;
    if (t1 < 1) {
        x1 = ax + t1 * dx;
        y1 = ay + t1 * dy;
    }
    if (t0 > 0) {
        x0 = ax + t0 * dx;
        y0 = ay + t0 * dy;
    }
    return true;
}

/// The closed ring (last point joined to the first) cut to the box
/// (Sutherland-Hodgman). Inside the box every point keeps its winding number,
/// so fills there are unchanged by either rule; the cut runs along the box.
/// Empty when nothing is left. `Point` has double members x and y.
template <class Point>
std::vector<Point> ClipRingToBox(const std::vector<Point>& ring, const tagClipBox& box)
{
    std::vector<Point> cur = ring, next;
    for (int edge = 0; edge < 4 && !cur.empty(); ++edge) {
        auto inside = [&](const Point& p) {
            switch (edge) {
            case 0: return p.x >= box.left;
            case 1: return p.x <= box.right;
            case 2: return p.y >= box.top;
            default: return p.y <= box.bottom;
            }
        };
        auto cross = [&](const Point& a, const Point& b) {
            const double v = edge == 0 ? box.left : edge == 1 ? box.right : edge == 2 ? box.top : box.bottom;
            const double t = edge < 2 ? (v - a.x) / (b.x - a.x) : (v - a.y) / (b.y - a.y);
            Point c = a;
            c.x = edge < 2 ? v : a.x + t * (b.x - a.x);
            c.y = edge < 2 ? a.y + t * (b.y - a.y) : v;
            return c;
        };
        next.clear();
        for (size_t i = 0; i < cur.size(); ++i) {
            const Point& a = cur[i];
            const Point& b = cur[(i + 1) % cur.size()];
            const bool ia = inside(a), ib = inside(b);
            if (ia)
                next.push_back(a);
            if (ia != ib)
                next.push_back(cross(a, b));
        }
        cur.swap(next);
    }
    return cur;
}

}  // namespace Veltrane::QOV::Platform
