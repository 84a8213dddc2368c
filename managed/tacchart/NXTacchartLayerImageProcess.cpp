#include "managed/tacchart/NXTacchartLayerImageProcess.h"

#include "Source/QOVtacchart/XImageProcessLayer.h"
#include "Source/QOVtacchart/XTacchartView.h"
#include "foundation/XString.h"
#include "managed/foundation/Xfn.h"
#include "managed/tacchart/NRSXDMCompositeImpl.h"
#include "managed/tacchart/XTacchartViewLink.h"

#include <mutex>
#include <utility>

namespace Veltrane::NQOV::NXTacchart {

using QOV::TACCHART::XImageProcessLayer;

/// One native layer as the facade and its manager wrapper reach it. While
/// no view holds the layer it is the facade's: calls run under the mutex,
/// which the facade's deletion takes too. Once a view holds it, calls run
/// inside the view link (the view, and so the layer, lives while they run).
struct NXTacchartLayerImageProcess::tagState {
    explicit tagState(XImageProcessLayer* p) noexcept : pLayer(p) {}

    template <class F>
    bool With(F&& f)
    {
        std::unique_lock lock(mutex);
        XImageProcessLayer* const p = pLayer;
        if (p == nullptr)
            return false;
        if (link == nullptr) {
            f(*p);
            return true;
        }
        const std::shared_ptr<XTacchartViewLink> l = link;
        lock.unlock();
        return l->With([&](QOV::TACCHART::XTacchartView&) { f(*p); });
    }
    /// Marks the view that holds the layer dirty (nothing while none does).
    void InvalidateView()
    {
        std::shared_ptr<XTacchartViewLink> l;
        {
            std::scoped_lock lock(mutex);
            l = link;
        }
        if (l != nullptr)
            l->With([](QOV::TACCHART::XTacchartView& v) { v.Invalidate(); });
    }
    /// Deletes the layer when no view took it; forgets it either way for the
    /// facade (a taken layer stays reachable through the link).
    void DeleteUntaken()
    {
        std::scoped_lock lock(mutex);
        if (link == nullptr) {
            delete pLayer;
            pLayer = nullptr;
        }
    }

    std::mutex mutex;
    XImageProcessLayer* pLayer;                 ///< owned until a view takes it
    std::shared_ptr<XTacchartViewLink> link;    ///< the view that holds the layer
};

namespace {

/// The manager of an image-process layer: adds take the layer's locked road.
struct tagLayerRoute final : NRS::XDMCompManager::tagRoute {
    explicit tagLayerRoute(std::shared_ptr<NXTacchartLayerImageProcess::tagState> s) noexcept : state(std::move(s)) {}
    QOV::RS::XDMCompManager* Native() const override
    {
        QOV::RS::XDMCompManager* p = nullptr;
        state->With([&](XImageProcessLayer& l) { p = l.GetXDMCompManager(); });
        return p;
    }
    bool Add(QOV::RS::XDMComposite* pComposite, bool& bListed) override
    {
        bool bResult = false;
        bListed = false;
        state->With([&](XImageProcessLayer& l) { bResult = l.AddXDMComposite(pComposite, &bListed); });
        return bResult;
    }
    std::shared_ptr<NXTacchartLayerImageProcess::tagState> state;
};

std::string ToString(const QOV::XString& s) { return std::string(s.c_str(), static_cast<size_t>(s.GetLength())); }

}  // namespace

NXTacchartLayerImageProcess::NXTacchartLayerImageProcess() = default;

NXTacchartLayerImageProcess::~NXTacchartLayerImageProcess() { Dispose(); }

template <class F>
bool NXTacchartLayerImageProcess::With(F&& f) const
{
    return m_state != nullptr && m_state->With(std::forward<F>(f));
}

bool NXTacchartLayerImageProcess::Initialize()
{
    if (Xfn::GetDesignMode() || IsDisposed())
        return false;
    if (m_state != nullptr)
        m_state->DeleteUntaken();
    auto* pLayer = new XImageProcessLayer;
    m_state = std::make_shared<tagState>(pLayer);
    m_pLayer = pLayer;
    m_XDMCompManager = std::make_shared<NRS::XDMCompManager>(std::make_shared<tagLayerRoute>(m_state));
    return true;
}

void NXTacchartLayerImageProcess::OnAddedToView(const std::shared_ptr<XTacchartViewLink>& link)
{
    if (m_state == nullptr || link == nullptr)
        return;
    std::scoped_lock lock(m_state->mutex);
    if (m_state->pLayer != nullptr && m_state->link == nullptr)
        m_state->link = link;
}

int64_t NXTacchartLayerImageProcess::GetLayerID()
{
    int64_t n = -1;
    With([&](XImageProcessLayer& l) { n = l.GetLayerID(); });
    return n;
}

bool NXTacchartLayerImageProcess::AddXDMComposite(NRS::XDMComposite& pComposite)
{
    const std::shared_ptr<NRS::XDMCompManager> manager = GetXDMCompManager();
    return manager != nullptr && manager->AddXDMComposite(pComposite);
}

std::shared_ptr<NRS::XDMCompManager> NXTacchartLayerImageProcess::GetXDMCompManager() const
{
    return With([](XImageProcessLayer&) {}) ? m_XDMCompManager : nullptr;
}

bool NXTacchartLayerImageProcess::EnableShaderAlgorithm(bool bEnable)
{
    bool b = false;
    With([&](XImageProcessLayer& l) { b = l.EnableShaderAlgorithm(bEnable); });
    return b;
}

bool NXTacchartLayerImageProcess::SetShaderAlgorithm(const std::string& strCode)
{
    bool b = false;
    With([&](XImageProcessLayer& l) {
        b = l.SetShaderAlgorithm(QOV::XString(strCode.data(), static_cast<int>(strCode.size())));
    });
    return b;
}

std::optional<std::string> NXTacchartLayerImageProcess::GenShaderCodeNew() const
{
    std::optional<std::string> s;
    With([&](XImageProcessLayer&) { s = ToString(XImageProcessLayer::GenShaderCodeNew()); });
    return s;
}

std::optional<std::string> NXTacchartLayerImageProcess::GenShaderCodeCBS() const
{
    std::optional<std::string> s;
    With([&](XImageProcessLayer&) { s = ToString(XImageProcessLayer::GenShaderCodeCBS()); });
    return s;
}

std::optional<std::string> NXTacchartLayerImageProcess::GenShaderCodeHDR() const
{
    std::optional<std::string> s;
    With([&](XImageProcessLayer&) { s = ToString(XImageProcessLayer::GenShaderCodeHDR()); });
    return s;
}

std::optional<std::string> NXTacchartLayerImageProcess::GenShaderCodeEdge() const
{
    std::optional<std::string> s;
    With([&](XImageProcessLayer&) { s = ToString(XImageProcessLayer::GenShaderCodeEdge()); });
    return s;
}

std::optional<std::string> NXTacchartLayerImageProcess::GenShaderCodeBasso() const
{
    std::optional<std::string> s;
    With([&](XImageProcessLayer&) { s = ToString(XImageProcessLayer::GenShaderCodeBasso()); });
    return s;
}

bool NXTacchartLayerImageProcess::GetLayerVisible()
{
    bool b = false;
    With([&](XImageProcessLayer& l) { b = l.IsVisible(); });
    return b;
}

void NXTacchartLayerImageProcess::SetLayerVisible(bool bVisible)
{
    if (With([&](XImageProcessLayer& l) { l.SetVisible(bVisible); }))
        m_state->InvalidateView();  // drawn (or left out) at the view's next frame
}

QOV::TACCHART::XImageProcessLayer* NXTacchartLayerImageProcess::GetNativeLayer() const
{
    XImageProcessLayer* p = nullptr;
    With([&](XImageProcessLayer& l) { p = &l; });
    return p;
}

void NXTacchartLayerImageProcess::Dispose(bool bDisposing)
{
    m_XDMCompManager.reset();
    if (m_state != nullptr) {
        m_state->DeleteUntaken();
        m_state.reset();
    }
    NGR::NXRenderLayer::Dispose(bDisposing);
}

}  // namespace Veltrane::NQOV::NXTacchart
