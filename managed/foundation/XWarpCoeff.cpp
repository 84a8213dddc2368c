#include "managed/foundation/XWarpCoeff.h"

#include "warp/XWarpCoeff.h"

#include <utility>

namespace Veltrane::NQOV {

XWarpCoeff::XWarpCoeff() : m_pWC(new QOV::XWarpCoeff) {}

XWarpCoeff::XWarpCoeff(const QOV::XWarpCoeff* pObj) : m_pWC(new QOV::XWarpCoeff)
{
    if (pObj != nullptr) *m_pWC = *pObj;
}

XWarpCoeff::XWarpCoeff(const XWarpCoeff& a) : IDisposable(a), m_pWC(new QOV::XWarpCoeff)
{
    if (a.m_pWC != nullptr) *m_pWC = *a.m_pWC;
}

XWarpCoeff& XWarpCoeff::operator=(const XWarpCoeff& a)
{
    if (this == &a) return *this;
    // A new native warp for the copy, as the assignment of the interface makes.
    auto* fresh = new QOV::XWarpCoeff;
    if (a.m_pWC != nullptr) *fresh = *a.m_pWC;
    delete m_pWC;
    m_pWC = fresh;
    return *this;
}

XWarpCoeff::XWarpCoeff(XWarpCoeff&& a) noexcept : IDisposable(a), m_pWC(std::exchange(a.m_pWC, nullptr)) {}

XWarpCoeff& XWarpCoeff::operator=(XWarpCoeff&& a) noexcept
{
    if (this != &a) {
        Dispose();
        m_pWC = std::exchange(a.m_pWC, nullptr);
    }
    return *this;
}

XWarpCoeff::~XWarpCoeff() { Dispose(); }

void XWarpCoeff::Dispose()
{
    delete m_pWC;
    m_pWC = nullptr;
}

bool XWarpCoeff::IsUnchanged() const { return m_pWC == nullptr || m_pWC->IsUnchanged(); }

bool XWarpCoeff::WarpPoint(double xi, double yi, double& xo, double& yo) const
{
    xo = 0.0;
    yo = 0.0;
    if (m_pWC == nullptr) return false;
    // The native copying form writes the inputs into its outputs before it
    // maps them: keep them away from the caller's until the warp succeeded.
    double x = 0.0, y = 0.0;
    if (!m_pWC->WarpPoint(xi, yi, &x, &y)) return false;
    xo = x;
    yo = y;
    return true;
}

bool XWarpCoeff::WarpPoint(double& x, double& y) const
{
    double xo = 0.0, yo = 0.0;
    const bool ok = WarpPoint(x, y, xo, yo);
    x = xo;
    y = yo;
    return ok;
}

void XWarpCoeff::CreateRotation(double angle, double centerX, double centerY)
{
    if (m_pWC != nullptr) m_pWC->CreateRotation(angle, centerX, centerY);
}

}  // namespace Veltrane::NQOV
