/*
 * Replaces an exact coordinate transformation over a rectangle by a fitted warp. CalcWarpSamples
 * lays out a grid in which the sixteen points of one cell lie together; CalcWarpBetweenSRS keeps
 * that grid, transforms a copy of it, flags the points that came through and hands both sets and
 * the flags to Estimate. Apart from the NoChange case, an exit before the fit returns the warp as
 * it was constructed.
 */
#include "coordref/XSRSWarp.h"

#include "coordref/XCoordinateTransformation.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <new>

namespace Veltrane::QOV::CC {

void CalcWarpSamples(double x0, double y0, double x1, double y1, double* xs, double* ys) noexcept
{
    const double cw = (x1 - x0) * 0.25;
    const double ch = (y1 - y0) * 0.25;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            const double cx = x0 + j * cw;
            const double cy = y0 + i * ch;
            // Three steps join four points, so the last point falls on the far border: for x from
            // 0 to 12, cw is 3 and sx is 1, giving 0, 1, 2, 3 and then 3, 4, 5, 6.
            const double sx = ((cx + cw) - cx) / 3;
            const double sy = ((cy + ch) - cy) / 3;
            for (int k = 0; k < 4; ++k) {
                for (int l = 0; l < 4; ++l) {
                    // Cell row, cell column, point row, point column: i=1, j=2, k=3, l=0 gives
                    // 108.
                    const int n = ((i * 4 + j) * 4 + k) * 4 + l;
                    xs[n] = cx + l * sx;
                    ys[n] = cy + k * sy;
                }
            }
        }
    }
}

MT::XWarp2D CalcWarpBetweenSRS(const XSpatialReference* pSource, const XSpatialReference* pTarget, bool bInverse,
                               double x0, double y0, double x1, double y1)
{
    MT::XWarp2D w;
    if (pSource == nullptr || pTarget == nullptr)
        return w;
    // The cast is needed because IsSame is not const; it only compares the two driver handles.
    if (pSource->GetRoot() == nullptr || pTarget->GetRoot() == nullptr ||
        const_cast<XSpatialReference*>(pSource)->IsSame(pTarget) != 0) {
        w.m_eMethod = eWarpMethod::NoChange;
        return w;
    }
    std::unique_ptr<XCoordinateTransformation> ct(CreateCoordinateTransformation(pSource, pTarget));
    if (!ct)
        return w;
    std::unique_ptr<double[]> xs(new (std::nothrow) double[kSRSWarpSamples]);
    std::unique_ptr<double[]> ys(new (std::nothrow) double[kSRSWarpSamples]);
    std::unique_ptr<double[]> xt(new (std::nothrow) double[kSRSWarpSamples]);
    std::unique_ptr<double[]> yt(new (std::nothrow) double[kSRSWarpSamples]);
    if (!xs || !ys || !xt || !yt)
        return w;
    CalcWarpSamples(x0, y0, x1, y1, xs.get(), ys.get());
    // The transformation overwrites its input, and the fit needs both positions.
    for (int n = 0; n < kSRSWarpSamples; ++n) {
        xt[n] = xs[n];
        yt[n] = ys[n];
    }
    // The fit takes the samples that transformed (per-point flags): one
    // sample beyond a projection's domain must not lose the whole band.
    // Without per-point flags (a driver lacking them) every sample must pass.
    std::unique_ptr<int32_t[]> ok(new (std::nothrow) int32_t[kSRSWarpSamples]);
    std::unique_ptr<uint8_t[]> use(new (std::nothrow) uint8_t[kSRSWarpSamples]);
    if (!ok || !use)
        return w;
    for (int n = 0; n < kSRSWarpSamples; ++n)
        ok[n] = 0;
    int32_t rc = ct->TransformEx(kSRSWarpSamples, xt.get(), yt.get(), nullptr, ok.get());
    if (rc == 1) {
        for (int n = 0; n < kSRSWarpSamples; ++n)
            ok[n] = 1;  // every sample converted
    } else if (rc < 0) {
        // The first call may have altered the points, so the second starts again from the source
        // positions.
        for (int n = 0; n < kSRSWarpSamples; ++n) {
            xt[n] = xs[n];
            yt[n] = ys[n];
        }
        rc = ct->Transform(kSRSWarpSamples, xt.get(), yt.get(), nullptr);
        for (int n = 0; n < kSRSWarpSamples; ++n)
            ok[n] = rc == 1;
    }
    int used = 0;
    for (int n = 0; n < kSRSWarpSamples; ++n) {
        use[n] = ok[n] != 0 && std::isfinite(xt[n]) && std::isfinite(yt[n]) ? 1 : 0;
        used += use[n];
    }
    // A fit to points the transformation left as they were would be wrong.
    if (used < kSRSWarpMinSamples)
        return w;
    // Swapping the two point sets is all that reverses the warp's direction.
    if (bInverse)
        (void)w.Estimate(eWarpMethod::PseudoAffine, kSRSWarpSamples, xt.get(), yt.get(), xs.get(), ys.get(),
                         use.get(), 4, 4);
    else
        (void)w.Estimate(eWarpMethod::PseudoAffine, kSRSWarpSamples, xs.get(), ys.get(), xt.get(), yt.get(),
                         use.get(), 4, 4);
    return w;
}

}  // namespace Veltrane::QOV::CC
