#include "warp/XWarpCoeff.h"

#include <cmath>

namespace Veltrane::QOV {

namespace {

constexpr double kDegToRad = 0.017453292519943295;

}  // namespace

XWarpCoeff::~XWarpCoeff()
{
    XWarpCoeff::Reset();
}

void XWarpCoeff::Reset() noexcept
{
    m_eMethod = eWarpMethod::Null;
    for (int i = 0; i < kCoeffCount; ++i) {
        m_c[i] = 0.0;
        m_d[i] = 0.0;
    }
}

bool XWarpCoeff::WarpPoints(XVertex2<double>* pts, int n) const noexcept
{
    if (n < 1) return true;
    if (pts == nullptr) return false;
    bool all = true;
    for (int i = 0; i < n; ++i) all = WarpPoint(&pts[i]) && all;
    return all;
}

bool XWarpCoeff::WarpPoint(double x, double y, XVertex2<double>* out) const noexcept
{
    if (out == nullptr) return false;
    out->x = x;
    out->y = y;
    return WarpPoint(out->x, out->y);
}

bool XWarpCoeff::WarpPoint(XVertex2<double>* pt) const noexcept
{
    if (pt == nullptr) return false;
    return WarpPoint(pt->x, pt->y);
}

bool XWarpCoeff::WarpPoints(double* xs, double* ys, int n) const noexcept
{
    if (n < 1) return true;
    if (xs == nullptr || ys == nullptr) return false;
    bool all = true;
    for (int i = 0; i < n; ++i) all = WarpPoint(xs[i], ys[i]) && all;
    return all;
}

bool XWarpCoeff::WarpPoint(double xi, double yi, double* xo, double* yo) const noexcept
{
    if (xo == nullptr || yo == nullptr) return false;
    *xo = xi;
    *yo = yi;
    return WarpPoint(*xo, *yo);
}

bool XWarpCoeff::WarpPoint(double& x, double& y) const noexcept
{
    const double* c = m_c;
    const double* d = m_d;
    const double px = x, py = y;
    double xo = 0.0, yo = 0.0;
    switch (m_eMethod) {
    case eWarpMethod::NoChange:
        return true;
    case eWarpMethod::Linear:
        xo = c[0] * px + c[1];
        yo = d[0] * py + d[1];
        break;
    case eWarpMethod::Affine:
        xo = c[0] * px + c[1] * py + c[2];
        yo = d[0] * px + d[1] * py + d[2];
        break;
    case eWarpMethod::PseudoAffine: {
        const double xy = px * py;
        xo = c[0] * px + c[1] * py + c[2] * xy + c[3];
        yo = d[0] * px + d[1] * py + d[2] * xy + d[3];
        break;
    }
    case eWarpMethod::SecondOrder: {
        const double xx = px * px, yy = py * py, xy = px * py;
        xo = c[0] * xx + c[1] * yy + c[2] * xy + c[3] * px + c[4] * py + c[5];
        yo = d[0] * xx + d[1] * yy + d[2] * xy + d[3] * px + d[4] * py + d[5];
        break;
    }
    case eWarpMethod::ThirdOrder: {
        const double xx = px * px, yy = py * py, xy = px * py;
        const double t[10] = {xx * px, yy * py, xx * py, px * yy, xx, yy, xy, px, py, 1.0};
        for (int k = 0; k < 10; ++k) {
            xo += c[k] * t[k];
            yo += d[k] * t[k];
        }
        break;
    }
    default:  // Null and unknown codes
        return false;
    }
    x = xo;
    y = yo;
    return true;
}

bool XWarpCoeff::IsUnchanged() const noexcept
{
    return static_cast<int32_t>(m_eMethod) < 1;
}

void XWarpCoeff::CreateRotation(double angleDeg, double centerX, double centerY) noexcept
{
    Reset();
    const double a = angleDeg * kDegToRad;
    const double s = std::sin(a), c = std::cos(a);
    m_eMethod = eWarpMethod::Affine;
    m_c[0] = c;
    m_c[1] = -s;
    m_c[2] = centerX - c * centerX + s * centerY;
    m_d[0] = s;
    m_d[1] = c;
    m_d[2] = centerY - s * centerX - c * centerY;
    m_dRMSx = 0.0;
    m_dRMSy = 0.0;
}

int XWarpCoeff::TermCount(eWarpMethod method) noexcept
{
    switch (method) {
    case eWarpMethod::Linear: return 2;
    case eWarpMethod::Affine: return 3;
    case eWarpMethod::PseudoAffine: return 4;
    case eWarpMethod::SecondOrder: return 6;
    case eWarpMethod::ThirdOrder: return 10;
    default: return 0;
    }
}

}  // namespace Veltrane::QOV
