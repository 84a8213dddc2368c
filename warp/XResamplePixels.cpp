#include "warp/XResamplePixels.h"

#include "rastergrid/XCellCodec.h"
#include "rastergrid/XDataType.h"
#include "rastergrid/XInterpolate.h"

#include <algorithm>
#include <type_traits>
#include <typeinfo>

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

namespace {

// A coordinate-map resample between plain grids of one real code, nearest or
// bilinear, with the steps of the grid's sampling and cell writer (the block
// read with clamped indices, the bilinear blend, the store's limits) on typed
// cells instead of a virtual read and a dispatched write per pixel.
template <class T>
void ResampleMapRows(const XGrid& src, XGrid& dst, const XMat<XVertex2<double>>& map, int method, int first,
                     int step) noexcept
{
    const int rows = src.GetRSize(), cols = src.GetCSize();
    const auto* cells = reinterpret_cast<const T*>(src.GetData());
    uint8_t* out = dst.GetData();
    const int outRows = dst.GetRSize(), outCols = dst.GetCSize();
    const auto at = [&](int r, int c) { return static_cast<double>(cells[size_t(r) * size_t(cols) + size_t(c)]); };
    for (int r = first; r < outRows; r += step) {
        for (int c = 0; c < outCols; ++c) {
            const XVertex2<double>& p = map(r, c);
            const double x = p.x, y = p.y;
            if (x == NAN_REAL64 || y == NAN_REAL64) continue;
            if (!(y > -1.0 && y < rows && x > -1.0 && x < cols)) continue;
            const int ir = static_cast<int>(y), ic = static_cast<int>(x);
            double v;
            if (method == 0) {
                v = at(ir, ic);
            } else {
                const int c0 = std::clamp(ic, 0, cols - 1), c1 = std::clamp(ic + 1, 0, cols - 1);
                const int r0 = std::clamp(ir, 0, rows - 1), r1 = std::clamp(ir + 1, 0, rows - 1);
                const double s[4] = {at(r0, c0), at(r1, c0), at(r0, c1), at(r1, c1)};
                if constexpr (std::is_same_v<T, double>) {
                    if (s[0] == NAN_REAL64 || s[1] == NAN_REAL64 || s[2] == NAN_REAL64 || s[3] == NAN_REAL64) {
                        v = NAN_REAL64;
                        CellCodec::WritePart<T>(out + (size_t(r) * size_t(outCols) + size_t(c)) * sizeof(T), v);
                        continue;
                    }
                }
                v = Xfn::BilinearInterpolate(s, x - ic, y - ir);
            }
            CellCodec::WritePart<T>(out + (size_t(r) * size_t(outCols) + size_t(c)) * sizeof(T), v);
        }
    }
}

// The typed path for the real codes; false for the others.
bool ResampleMapRowsTyped(const XGrid& src, XGrid& dst, const XMat<XVertex2<double>>& map, int method, int first,
                          int step)
{
    if (typeid(src) != typeid(XGrid) || typeid(dst) != typeid(XGrid) || !src.GetData() || !dst.GetData() ||
        src.GetDataType() != dst.GetDataType() || (method != 0 && method != 1) || map.GetRSize() < dst.GetRSize() ||
        map.GetCSize() < dst.GetCSize())
        return false;
    switch (src.GetDataType()) {
    case UINT08: ResampleMapRows<uint8_t>(src, dst, map, method, first, step); return true;
    case SINT08: ResampleMapRows<int8_t>(src, dst, map, method, first, step); return true;
    case UINT16: ResampleMapRows<uint16_t>(src, dst, map, method, first, step); return true;
    case SINT16: ResampleMapRows<int16_t>(src, dst, map, method, first, step); return true;
    case UINT32: ResampleMapRows<uint32_t>(src, dst, map, method, first, step); return true;
    case SINT32: ResampleMapRows<int32_t>(src, dst, map, method, first, step); return true;
    case REAL32: ResampleMapRows<float>(src, dst, map, method, first, step); return true;
    case REAL64: ResampleMapRows<double>(src, dst, map, method, first, step); return true;
    default: return false;
    }
}

}  // namespace

void XResamplePixels::Process(int nIndex)
{
    const XGrid* src = m_pSource;
    XGrid* dst = m_pTarget;
    if (src == nullptr || dst == nullptr) return;
    const int n = std::max(1, GetThreadCount());
    if (m_pCoordMap != nullptr && ResampleMapRowsTyped(*src, *dst, *m_pCoordMap, m_nMethod, nIndex, n)) return;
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
