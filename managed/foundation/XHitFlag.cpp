/*
 * Manages the lifetime of a heap-allocated native hit record behind value-like copy and move.
 * Copies allocate a record of their own, while moves hand the pointer over and leave the source as
 * if disposed. The accessors test the pointer first, so an emptied object can still be called.
 */
#include "managed/foundation/XHitFlag.h"

#include "geodesy/XHitFlag.h"

#include <utility>

namespace Veltrane::NQOV {

XHitFlag::XHitFlag() : m_pHitFlag(new QOV::tagXHitFlag) {}

XHitFlag::XHitFlag(const QOV::tagXHitFlag* pFlag) : m_pHitFlag(new QOV::tagXHitFlag)
{
    if (pFlag != nullptr) *m_pHitFlag = *pFlag;
}

XHitFlag::XHitFlag(const XHitFlag& o) : IDisposable(o), m_pHitFlag(new QOV::tagXHitFlag)
{
    if (o.m_pHitFlag != nullptr) *m_pHitFlag = *o.m_pHitFlag;
}

XHitFlag& XHitFlag::operator=(const XHitFlag& o)
{
    if (this == &o) return *this;
    // A disposed or moved-from target gets a fresh record here, so assignment makes it usable
    // again.
    if (m_pHitFlag == nullptr) m_pHitFlag = new QOV::tagXHitFlag;
    *m_pHitFlag = o.m_pHitFlag != nullptr ? *o.m_pHitFlag : QOV::tagXHitFlag{};
    return *this;
}

XHitFlag::XHitFlag(XHitFlag&& o) noexcept : IDisposable(o), m_pHitFlag(std::exchange(o.m_pHitFlag, nullptr)) {}

XHitFlag& XHitFlag::operator=(XHitFlag&& o) noexcept
{
    // Without this test a self-move would delete the very record it is about to keep.
    if (this != &o) {
        Dispose();
        m_pHitFlag = std::exchange(o.m_pHitFlag, nullptr);
    }
    return *this;
}

XHitFlag::~XHitFlag() { Dispose(); }

void XHitFlag::Dispose()
{
    delete m_pHitFlag;
    m_pHitFlag = nullptr;
}

eHitFlag XHitFlag::GetFlag() const noexcept
{
    return m_pHitFlag != nullptr ? static_cast<eHitFlag>(m_pHitFlag->nFlag) : eHitFlag::Null;
}

void XHitFlag::SetFlag(eHitFlag flag) noexcept
{
    if (m_pHitFlag != nullptr) m_pHitFlag->nFlag = static_cast<int32_t>(flag);
}

int32_t XHitFlag::GetIndex() const noexcept { return m_pHitFlag != nullptr ? m_pHitFlag->nIndex : -1; }

void XHitFlag::SetIndex(int32_t index) noexcept
{
    if (m_pHitFlag != nullptr) m_pHitFlag->nIndex = index;
}

}  // namespace Veltrane::NQOV
