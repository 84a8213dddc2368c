/*
 * Forwards point conversion to entries of the driver's function table, using one handle held for
 * the object's lifetime. The factory copies both references into the new object and asks the
 * driver for the handle, which the point methods then pass on. Both single-point forms reduce to
 * the array form with a count of 1 and no z.
 */
#include "coordref/XCoordinateTransformation.h"

namespace Veltrane::QOV::CC {

XCoordinateTransformation::XCoordinateTransformation() : m_pGlobal(GetQOVccGlobal()) {}

XCoordinateTransformation::~XCoordinateTransformation()
{
    if (m_pGlobal != nullptr) {
        if (m_pGlobal->eXSRCT_Destory != nullptr)
            m_pGlobal->eXSRCT_Destory(m_hHandle);
        m_hHandle = nullptr;
    }
}

int32_t XCoordinateTransformation::Transform(int32_t nCount, double* x, double* y, double* z)
{
    if (m_pGlobal == nullptr || m_pGlobal->eXSRCT_Transform == nullptr)
        return -1;
    return m_pGlobal->eXSRCT_Transform(m_hHandle, nCount, x, y, z);
}

int32_t XCoordinateTransformation::TransformEx(int32_t nCount, double* x, double* y, double* z,
                                               int32_t* pabSuccess)
{
    if (m_pGlobal == nullptr || m_pGlobal->eXSRCT_TransformEx == nullptr)
        return -1;
    return m_pGlobal->eXSRCT_TransformEx(m_hHandle, nCount, x, y, z, pabSuccess);
}

int32_t XCoordinateTransformation::Transform(double* x, double* y) { return Transform(1, x, y, nullptr); }

// Both output pointers must be valid, since they are written before the driver is checked. On a
// result of -1 they hold the input unconverted.
int32_t XCoordinateTransformation::Transform(double x, double y, double* pOutX, double* pOutY)
{
    *pOutX = x;
    *pOutY = y;
    return Transform(1, pOutX, pOutY, nullptr);
}

XCoordinateTransformation* CreateCoordinateTransformation(const XSpatialReference* pSource,
                                                          const XSpatialReference* pTarget)
{
    if (pSource == nullptr || pTarget == nullptr)
        return nullptr;
    QOVccGlobal* pGlobal = pSource->GetTable();
    if (pGlobal == nullptr || pGlobal->eQOVccCreateCoordTrans == nullptr)
        return nullptr;
    auto* pCT = new XCoordinateTransformation();
    pCT->m_srcSRS = *pSource;
    pCT->m_dstSRS = *pTarget;
    pCT->m_hHandle = pGlobal->eQOVccCreateCoordTrans(pSource->GetHandle(), pTarget->GetHandle());
    // A refused pair must not reach the caller as a half-built object, so an object is returned
    // only once it holds a handle.
    if (pCT->m_hHandle == nullptr) {
        delete pCT;
        return nullptr;
    }
    return pCT;
}

}  // namespace Veltrane::QOV::CC
