#include "managed/tacchart/NRSXDMComposite.h"

#include "foundation/XString.h"
#include "managed/foundation/XManagedLogImpl.h"
#include "managed/tacchart/NRSXDMCompositeImpl.h"
#include "raster/XDMBand.h"
#include "raster/XDMCompManager.h"
#include "raster/XDMComposite.h"
#include "raster/XRSDatasetOpen.h"
#include "raster/XRSFile.h"

#include <initializer_list>
#include <utility>

namespace Veltrane::NQOV::NRS {

namespace {

namespace RS = QOV::RS;

constexpr char kLogSource[] = "managed/tacchart/NRSXDMComposite.cpp";
constexpr char kLogFunction[] = "Veltrane::NQOV::NRS::XDMComposite::FromHeader";

/// A composite that keeps the dataset its bands belong to: the dataset goes
/// with the composite, after its workers have stopped reading the bands.
class XDatasetComposite final : public RS::XDMComposite {
public:
    explicit XDatasetComposite(RS::XRSFile* pDataset) noexcept : m_pDataset(pDataset) {}
    ~XDatasetComposite() override
    {
        StopAll();
        for (int c = 0; c < kChannels; ++c)
            SetBand(c, nullptr);
        m_pDataset->Release();
    }
    XDatasetComposite(const XDatasetComposite&) = delete;
    XDatasetComposite& operator=(const XDatasetComposite&) = delete;

private:
    RS::XRSFile* m_pDataset;  ///< owned
};

// The dataset at a header or data path and a composite of the bands (channel
// k of the composite from bands[k]); null with a log line.
std::unique_ptr<XDMComposite> MakeComposite(const std::string& strPath, std::initializer_list<int> bands)
{
    QOV::XString strError;
    RS::XRSFile* pDataset = RS::OpenPyramidDataset(RS::GetDataPathOfHeader(strPath.c_str()), &strError);
    if (pDataset == nullptr) {
        Detail::LogFailure(kLogSource, __LINE__, kLogFunction, strError.c_str());
        return nullptr;
    }
    for (const int n : bands) {
        if (pDataset->GetBand(n) == nullptr) {
            Detail::LogFailure(kLogSource, __LINE__, kLogFunction, "no band " + std::to_string(n) + " in " + strPath);
            pDataset->Release();
            return nullptr;
        }
    }
    auto* pComposite = new XDatasetComposite(pDataset);
    pComposite->m_nMode = bands.size() == 1 ? RS::XDMCOMP_MODE_ONE_BAND : RS::XDMCOMP_MODE_THREE;
    int c = 0;
    for (const int n : bands)
        pComposite->SetBand(c++, pDataset->GetBand(n));
    pComposite->SetName(pDataset->GetBand(*bands.begin())->GetName());
    return std::make_unique<XDMComposite>(pComposite);
}

/// A manager a host handed in: adds go straight to it.
struct tagDirectRoute final : XDMCompManager::tagRoute {
    explicit tagDirectRoute(RS::XDMCompManager* p) noexcept : pManager(p) {}
    RS::XDMCompManager* Native() const override { return pManager; }
    bool Add(RS::XDMComposite* pComposite, bool& bListed) override
    {
        bListed = false;
        if (pManager == nullptr)
            return false;
        const bool bResult = pManager->AddXDMComposite(pComposite);
        // A manager that does not own its composites leaves this one to the wrapper.
        bListed = pManager->IsOwningComposites() && pManager->Find(pComposite) != nullptr;
        return bResult;
    }
    RS::XDMCompManager* pManager;
};

}  // namespace

// ---- the composite ----

XDMComposite::XDMComposite(QOV::RS::XDMComposite* pNative) noexcept : m_pNative(pNative) {}

XDMComposite::~XDMComposite() { Dispose(); }

std::unique_ptr<XDMComposite> XDMComposite::FromHeader(const std::string& strPath, int nBand)
{
    return MakeComposite(strPath, {nBand});
}

std::unique_ptr<XDMComposite> XDMComposite::FromHeader(const std::string& strPath, int nRed, int nGreen, int nBlue)
{
    // Channel k of a composite is byte k of each picture pixel: blue, green, red.
    return MakeComposite(strPath, {nBlue, nGreen, nRed});
}

void XDMComposite::Dispose() noexcept
{
    if (m_pNative != nullptr)
        m_pNative->Release();
    m_pNative = nullptr;
}

void XDMComposite::HandOver() noexcept
{
    m_pNative = nullptr;
    m_bTaken = true;
}

// ---- the manager ----

XDMCompManager::XDMCompManager(QOV::RS::XDMCompManager* pNative)
    : m_route(std::make_shared<tagDirectRoute>(pNative))
{
}

XDMCompManager::XDMCompManager(std::shared_ptr<tagRoute> route) noexcept : m_route(std::move(route)) {}

XDMCompManager::~XDMCompManager() = default;

bool XDMCompManager::AddXDMComposite(XDMComposite& composite)
{
    QOV::RS::XDMComposite* pNative = composite.GetNative();
    if (pNative == nullptr || m_route == nullptr)
        return false;
    bool bListed = false;
    const bool bResult = m_route->Add(pNative, bListed);
    if (bListed)
        composite.HandOver();
    return bResult;
}

QOV::RS::XDMCompManager* XDMCompManager::GetNative() const
{
    return m_route != nullptr ? m_route->Native() : nullptr;
}

}  // namespace Veltrane::NQOV::NRS
