/*
 * Manages the one heap block of a read buffer, either growing it on request or swapping in a block
 * that the caller allocated.
 */
#include "Source/QOVdfs/XKLIReadBuffer.h"

#include <new>

namespace Veltrane::QOV::IO {

bool XKLIReadBuffer::Reserve(int32_t nBytes)
{
    // The null test matters for a fresh buffer: its capacity 0 would otherwise satisfy a request
    // for 0 bytes with no block behind it.
    if (nBytes >= 0 && nBytes <= m_nCapacity && m_pData != nullptr)
        return true;
    delete[] m_pData;
    m_pData = nullptr;
    m_nCapacity = 0;
    m_nSize = 0;
    if (nBytes < 0)
        return false;
    m_pData = new (std::nothrow) BYTE[nBytes > 0 ? nBytes : 1];
    if (m_pData == nullptr)
        return false;
    m_nCapacity = nBytes;
    return true;
}

void XKLIReadBuffer::Adopt(BYTE* pBlock, int32_t nBytes) noexcept
{
    // Handing back the block already held must not free it.
    if (pBlock != m_pData)
        delete[] m_pData;
    m_pData = pBlock;
    m_nCapacity = pBlock != nullptr ? nBytes : 0;
}

}  // namespace Veltrane::QOV::IO
