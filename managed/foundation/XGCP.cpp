/*
 * Converts a ground control point between the host value and the native record, field by field; a
 * null pointer leaves the defaults when reading and gives null when writing.
 */
#include "managed/foundation/XGCP.h"

#include "geodesy/XGCP.h"

namespace Veltrane::NQOV {

XGCP::XGCP(const QOV::tagXGCP* pNative) noexcept
{
    if (pNative == nullptr) return;
    m_nID = pNative->nID;
    m_bUsed = pNative->bUsed;
    m_imgCoord = XVertex2d(pNative->imgCoord);
    m_refCoord = XVertex3d(pNative->refCoord);
}

QOV::tagXGCP* XGCP::GetUnmanObj(QOV::tagXGCP* pNative) const noexcept
{
    if (pNative == nullptr) return nullptr;
    pNative->nID = m_nID;
    pNative->bUsed = m_bUsed;
    m_imgCoord.GetUnmanObj(&pNative->imgCoord);
    m_refCoord.GetUnmanObj(&pNative->refCoord);
    return pNative;
}

}  // namespace Veltrane::NQOV
