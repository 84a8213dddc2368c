#include "warp/XResamplePixels.h"

#include "rastergrid/XDataType.h"

#include <algorithm>

namespace Veltrane::QOV::MT {

namespace {

constexpr int kReal64 = 10;

/// A borrowed REAL64 grid over a matrix's elements.
bool WrapMatrix(XMat<double>& m, XGrid& g) noexcept
{
    if (m.GetData() == nullptr || m.GetRSize() < 1 || m.GetCSize() < 1) return false;
    g.Attach(m.GetData(), m.GetRSize(), m.GetCSize(), kReal64);
    return true;
}

}  // namespace

XResamplePixels::XResamplePixels() = default;

XResamplePixels::~XResamplePixels()
{
    StopAll();
}

bool XResamplePixels::Start(const XGrid* src, XGrid* dst, int method, double noData)
{
    m_pSource = src;
    m_pTarget = dst;
    m_nMethod = method;
    dst->Fill(noData, NAN_REAL64, NAN_REAL64, NAN_REAL64);
    const bool ok = Run();
    m_pSource = nullptr;
    m_pTarget = nullptr;
    m_pCoordMap = nullptr;
    m_pHomography = nullptr;
    m_pWarp = nullptr;
    return ok;
}

bool XResamplePixels::ResampleByCoordMap(const XGrid* src, XGrid* dst, const XMat<XVertex2<double>>* map, int method,
                                         double noData)
{
    if (src == nullptr || dst == nullptr || map == nullptr || !src->IsValid() || !dst->IsValid()) return false;
    // A map of another shape would be read past its end or leave rows unset.
    if (map->GetRSize() != dst->GetRSize() || map->GetCSize() != dst->GetCSize() || map->GetData() == nullptr)
        return false;
    m_pCoordMap = map;
    m_pHomography = nullptr;
    m_pWarp = nullptr;
    return Start(src, dst, method, noData);
}

bool XResamplePixels::ResampleByHomography(const XGrid* src, XGrid* dst, const XHomography* h, int method,
                                           double noData)
{
    if (src == nullptr || dst == nullptr || h == nullptr || !src->IsValid() || !dst->IsValid()) return false;
    m_pCoordMap = nullptr;
    m_pHomography = h;
    m_pWarp = nullptr;
    return Start(src, dst, method, noData);
}

bool XResamplePixels::ResampleByWarp(const XGrid* src, XGrid* dst, const XWarpCoeff* warp, int method,
                                     double noData)
{
    if (src == nullptr || dst == nullptr || warp == nullptr || !src->IsValid() || !dst->IsValid()) return false;
    m_pCoordMap = nullptr;
    m_pHomography = nullptr;
    m_pWarp = warp;
    return Start(src, dst, method, noData);
}

bool XResamplePixels::ResampleByCoordMapOnce(const XGrid* src, XGrid* dst, const XMat<XVertex2<double>>* map,
                                             int method, double noData)
{
    if (src == nullptr || dst == nullptr || map == nullptr) return false;
    XResamplePixels r;
    return r.ResampleByCoordMap(src, dst, map, method, noData);
}

bool XResamplePixels::ResampleByHomographyOnce(const XGrid* src, XGrid* dst, const XHomography* h, int method,
                                               double noData)
{
    if (src == nullptr || dst == nullptr || h == nullptr) return false;
    XResamplePixels r;
    return r.ResampleByHomography(src, dst, h, method, noData);
}

bool XResamplePixels::ResampleByWarpOnce(const XGrid* src, XGrid* dst, const XWarpCoeff* warp, int method,
                                         double noData)
{
    if (src == nullptr || dst == nullptr || warp == nullptr) return false;
    XResamplePixels r;
    return r.ResampleByWarp(src, dst, warp, method, noData);
}

bool XResamplePixels::ResampleByCoordMap(const XGrid* src, XMat<double>& dst, const XMat<XVertex2<double>>* map,
                                         int method, double noData)
{
    XGrid g;
    if (src == nullptr || map == nullptr || !WrapMatrix(dst, g)) return false;
    return ResampleByCoordMapOnce(src, &g, map, method, noData);
}

bool XResamplePixels::ResampleByHomography(const XGrid* src, XMat<double>& dst, const XHomography* h, int method,
                                           double noData)
{
    XGrid g;
    if (src == nullptr || h == nullptr || !WrapMatrix(dst, g)) return false;
    return ResampleByHomographyOnce(src, &g, h, method, noData);
}

bool XResamplePixels::ResampleByWarp(const XGrid* src, XMat<double>& dst, const XWarpCoeff* warp, int method,
                                     double noData)
{
    XGrid g;
    if (src == nullptr || warp == nullptr || !WrapMatrix(dst, g)) return false;
    return ResampleByWarpOnce(src, &g, warp, method, noData);
}

void XResamplePixels::Process(int nIndex)
{
    const XGrid* src = m_pSource;
    XGrid* dst = m_pTarget;
    if (src == nullptr || dst == nullptr) return;
    const int n = std::max(1, GetThreadCount());
    const int rows = dst->GetRSize(), cols = dst->GetCSize();
    for (int r = nIndex; r < rows; r += n) {
        for (int c = 0; c < cols; ++c) {
            double x = c, y = r;
            if (m_pCoordMap != nullptr) {
                const XVertex2<double>& p = (*m_pCoordMap)(r, c);
                x = p.x;
                y = p.y;
            } else if (m_pHomography != nullptr) {
                // A pixel sent to infinity has no source position.
                if (!m_pHomography->Transform(x, y)) continue;
            } else if (m_pWarp != nullptr) {
                (void)m_pWarp->WarpPoint(x, y);  // Null and NoChange keep the position
            }
            if (x == NAN_REAL64 || y == NAN_REAL64) continue;
            double a, b, cc, d;
            if (src->GetInterpolatedValue(m_nMethod, y, x, a, b, cc, d)) dst->SetValue(r, c, a, b, cc, d);
        }
    }
}

}  // namespace Veltrane::QOV::MT
