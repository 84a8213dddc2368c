#include "raster/XRSFile.h"

#include "foundation/XException.h"
#include "foundation/XFile.h"
#include "raster/XDMBand.h"

namespace Veltrane::QOV::RS {

XIMPLEMENT_DYNAMIC(XRSFile, XObject)

XRSFile::XRSFile() = default;

XRSFile::~XRSFile()
{
    RemoveAllBands();
    if (m_bOwnsFile && m_pDataFile) {
        m_pDataFile->Close();
        delete m_pDataFile;
        m_pDataFile = nullptr;
    }
}

bool XRSFile::Release()
{
    delete this;
    return true;
}

void XRSFile::AddBand(XDMBand* pBand)
{
    if (!pBand)
        return;
    pBand->m_pRSFile = this;
    m_bands.push_back(pBand);
}

XDMBand* XRSFile::GetBand(int32_t i) const noexcept
{
    return i >= 0 && i < GetBandCount() ? m_bands[size_t(i)] : nullptr;
}

int32_t XRSFile::GetBandIndex(const XDMBand* pBand) const noexcept
{
    for (size_t i = 0; i < m_bands.size(); ++i)
        if (m_bands[i] == pBand)
            return int32_t(i);
    return -1;
}

void XRSFile::RemoveAllBands()
{
    std::vector<XDMBand*> bands;
    bands.swap(m_bands);
    if (m_bOwnsContents)
        for (XDMBand* b : bands)
            delete b;
}

}  // namespace Veltrane::QOV::RS
