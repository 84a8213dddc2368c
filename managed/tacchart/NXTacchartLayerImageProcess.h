#pragma once
// NXTacchartLayerImageProcess: a host layer that owns a native image-process
// layer. That layer renders raster composites into the map on its own
// compositing thread and draws them through a fragment shader. The facade
// hands out the layer's composite manager (NRS::XDMCompManager) and its
// shader controls; a panel takes it with NXTacchartView::AddRenderLayer.

#include "managed/tacchart/NGRBase.h"
#include "managed/tacchart/NRSXDMComposite.h"
#include "platform/PlatformDefs.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace Veltrane::QOV::TACCHART {
class XImageProcessLayer;
}

namespace Veltrane::NQOV::NXTacchart {

/// Lifetime of the native layer: Initialize makes a new one (with its own
/// composite manager); until a panel's native view takes it, the facade owns
/// it and deletes it at its next Initialize or its Dispose. Once a view holds
/// it, only the view deletes it (with itself), and the facade reaches it only
/// through that view's link: after the view is deleted every member answers
/// its value "without a native layer", and the manager it handed out refuses
/// every add.
///
/// Threads: the host's window thread. Composites added through the manager
/// are drawn by the native layer's compositing thread and the render thread.
class QOV_API NXTacchartLayerImageProcess : public NGR::NXRenderLayer {
public:
    /// No native layer, no manager.
    NXTacchartLayerImageProcess();
    /// Dispose.
    ~NXTacchartLayerImageProcess() override;

    /// In design mode false. Otherwise a new native layer (WGS 84 output, its
    /// own composite manager and compositing thread; an earlier one that no
    /// view took is deleted) and a new manager wrapper over its manager; true.
    /// False after Dispose.
    bool Initialize() override;
    /// The native layer's 64-bit id; -1 without a native layer.
    int64_t GetLayerID() override;
    /// Adds the composite to the layer's manager under the layer's lock (as
    /// its owner styled it: no colour key is set here) and requests a new
    /// picture; the manager's result (NRS::XDMCompManager::AddXDMComposite).
    /// False without a native layer.
    bool AddXDMComposite(NRS::XDMComposite& pComposite);
    /// The wrapper of the layer's composite manager, whose adds take the same
    /// locked road; null without a native layer.
    [[nodiscard]] std::shared_ptr<NRS::XDMCompManager> GetXDMCompManager() const;
    /// Switches the layer's fragment shader on or off; the native result
    /// (false until the layer has drawn once). False without a native layer.
    bool EnableShaderAlgorithm(bool bEnable);
    /// Hands the text to the layer as its fragment shader (built at its next
    /// draw) and enables it; the native result. False without a native layer.
    bool SetShaderAlgorithm(const std::string& strCode);
    /// The engine's shader texts: plain texture lookup; contrast, saturation
    /// and brightness; exposure curve on luminance; Sobel edge magnitude;
    /// emboss. No value without a native layer.
    [[nodiscard]] std::optional<std::string> GenShaderCodeNew() const;
    [[nodiscard]] std::optional<std::string> GenShaderCodeCBS() const;
    [[nodiscard]] std::optional<std::string> GenShaderCodeHDR() const;
    [[nodiscard]] std::optional<std::string> GenShaderCodeEdge() const;
    [[nodiscard]] std::optional<std::string> GenShaderCodeBasso() const;
    /// The native layer's visible flag; false and nothing without a native layer.
    bool GetLayerVisible() override;
    void SetLayerVisible(bool bVisible) override;

    /// The native layer while this facade reaches it: null before Initialize,
    /// after Dispose and once the view that took it is deleted. Window
    /// thread; good until then.
    [[nodiscard]] QOV::TACCHART::XImageProcessLayer* GetNativeLayer() const;

    /// The panel's native view took the native layer: from now on it is the
    /// view's, reached through the link while the view lives.
    void OnAddedToView(const std::shared_ptr<XTacchartViewLink>& link) override;

    using NGR::NXRenderLayer::Dispose;

    /// How the facade and its manager reach the native layer (libNXTacchart's own).
    struct tagState;

protected:
    /// Drops the manager wrapper and deletes a native layer no view took;
    /// then the base's disposal.
    void Dispose(bool bDisposing) override;

private:
    /// Runs f(layer) while the native layer lives; whether it ran.
    template <class F>
    bool With(F&& f) const;

    std::shared_ptr<tagState> m_state;  ///< null before Initialize
    std::shared_ptr<NRS::XDMCompManager> m_XDMCompManager;
};

}  // namespace Veltrane::NQOV::NXTacchart
