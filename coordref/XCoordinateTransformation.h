#pragma once
// Point conversion from one spatial reference to another through one
// transformation object of the conversion driver. Made only by
// CreateCoordinateTransformation; used by one caller at a time.

#include <cstdint>

#include "coordref/XQOVccGlobal.h"
#include "coordref/XSpatialReference.h"
#include "foundation/QOVDefs.h"
#include "foundation/XObject.h"

namespace Veltrane::QOV::CC {

class QOV_API XCoordinateTransformation : public XObject {
public:
    /// Destroys the driver object, then the two embedded references.
    ~XCoordinateTransformation() override;
    XCoordinateTransformation(const XCoordinateTransformation&) = delete;
    XCoordinateTransformation& operator=(const XCoordinateTransformation&) = delete;

    /// Converts n points in place (z may be null). The driver's result: 1 when
    /// every point converted, else 0; -1 without the driver, arrays untouched.
    virtual int32_t Transform(int32_t nCount, double* x, double* y, double* z);
    /// As Transform, with one success flag per point in pabSuccess.
    virtual int32_t TransformEx(int32_t nCount, double* x, double* y, double* z, int32_t* pabSuccess);
    /// One point in place, through the array form.
    virtual int32_t Transform(double* x, double* y);
    /// One point copied to the outputs first, then converted there.
    virtual int32_t Transform(double x, double y, double* pOutX, double* pOutY);

    /// The embedded copies of the source and target references.
    XSpatialReference* GetSourceCS() noexcept { return &m_srcSRS; }
    XSpatialReference* GetTargetCS() noexcept { return &m_dstSRS; }

private:
    friend QOV_API XCoordinateTransformation* CreateCoordinateTransformation(const XSpatialReference*,
                                                                            const XSpatialReference*);
    XCoordinateTransformation();

    QOVccGlobal* m_pGlobal = nullptr;
    void* m_hHandle = nullptr;
    XSpatialReference m_srcSRS;
    XSpatialReference m_dstSRS;
};

/// A transformation from source to target (copies of both kept inside), or
/// null when either is null, the source has no driver, or the driver refuses
/// the pair. The caller owns the result and deletes it.
QOV_API XCoordinateTransformation* CreateCoordinateTransformation(const XSpatialReference* pSource,
                                                                  const XSpatialReference* pTarget);

}  // namespace Veltrane::QOV::CC
