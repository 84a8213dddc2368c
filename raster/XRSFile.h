#pragma once
// RS::XRSFile, the raster dataset: so far its bands (owned) and its data file.

#include "foundation/QOVDefs.h"
#include "foundation/XObject.h"
#include "foundation/XString.h"

#include <cstdint>
#include <vector>

namespace Veltrane::QOV {
class XFile;
}

namespace Veltrane::QOV::RS {

class XDMBand;

class QOV_API XRSFile : public XObject {
    XDECLARE_DYNAMIC(XRSFile)
public:
    XRSFile();
    ~XRSFile() override;
    XRSFile(const XRSFile&) = delete;
    XRSFile& operator=(const XRSFile&) = delete;

    /// Deletes the dataset; true.
    virtual bool Release();

    /// Sets the band's dataset to this one and appends it.
    void AddBand(XDMBand* pBand);
    int32_t GetBandCount() const noexcept { return int32_t(m_bands.size()); }
    XDMBand* GetBand(int32_t i) const noexcept;
    int32_t GetBandIndex(const XDMBand* pBand) const noexcept;
    /// Unlinks every band, deleting each while the dataset owns its contents.
    void RemoveAllBands();

    XFile* GetDataFile() const noexcept { return m_pDataFile; }
    /// Attaches the open data file; with bOwn the dataset closes and deletes it.
    void SetDataFile(XFile* pFile, bool bOwn) noexcept
    {
        m_pDataFile = pFile;
        m_bOwnsFile = bOwn;
    }
    const XString& GetDataPath() const noexcept { return m_strDataPath; }
    void SetDataPath(const XString& s) { m_strDataPath = s; }
    void SetOwnsContents(bool b) noexcept { m_bOwnsContents = b; }

private:
    XFile* m_pDataFile = nullptr;
    XString m_strDataPath;
    std::vector<XDMBand*> m_bands;
    bool m_bOwnsFile = true;
    bool m_bOwnsContents = true;
};

}  // namespace Veltrane::QOV::RS
