#pragma once
// XWarpCoeff: the host API's polynomial warp, owning a native warp.

#include "managed/foundation/IDisposable.h"
#include "platform/PlatformDefs.h"

namespace Veltrane::QOV {
class XWarpCoeff;
}

namespace Veltrane::NQOV {

/// A plane polynomial warp in a native warp this object owns. Copying copies
/// method, coefficients and residuals into a native warp of its own.
class QOV_API XWarpCoeff : public IDisposable {
public:
    /// Method Null, coefficients 0.
    XWarpCoeff();
    /// A copy of the native warp (null: as the default).
    explicit XWarpCoeff(const ::Veltrane::QOV::XWarpCoeff* pObj);
    XWarpCoeff(const XWarpCoeff& a);
    XWarpCoeff& operator=(const XWarpCoeff& a);
    XWarpCoeff(XWarpCoeff&& a) noexcept;
    XWarpCoeff& operator=(XWarpCoeff&& a) noexcept;
    ~XWarpCoeff() override;
    /// Deletes the native warp; the pointer becomes null.
    void Dispose() override;

    /// True when the method is Null or NoChange (and after Dispose).
    bool IsUnchanged() const;
    /// (xo, yo) = the warp of (xi, yi). Both start at 0.0 and stay 0.0 when
    /// the warp fails (method Null, an unknown code, after Dispose): false then.
    bool WarpPoint(double xi, double yi, double& xo, double& yo) const;
    /// The same, written back into x and y (0.0 on failure).
    bool WarpPoint(double& x, double& y) const;
    /// An affine warp rotating by angle degrees (counter-clockwise) about the centre.
    void CreateRotation(double angle, double centerX, double centerY);

    /// The owned native warp (null after Dispose).
    ::Veltrane::QOV::XWarpCoeff* m_pWC = nullptr;
};

}  // namespace Veltrane::NQOV
