#pragma once
// The graphics base of the map host API: a host layer over a native render
// layer, draw arguments over a native draw state, and the graphics object of
// draw arguments. Only what the map classes build on.

#include "managed/foundation/IDisposable.h"
#include "platform/PlatformDefs.h"

#include <cstdint>
#include <memory>

namespace Veltrane::QOV::GR {
class XDrawArgs;
class XRenderLayer;
}  // namespace Veltrane::QOV::GR

namespace Veltrane::NQOV::NXTacchart {
class XTacchartViewLink;
}

namespace Veltrane::NQOV::NGR {

/// A host layer: the host side of one native render layer, which a map panel
/// hands to its native view. Threads: the host's window thread, unless a
/// derived class says otherwise.
class QOV_API NXRenderLayer : public IDisposable {
public:
    NXRenderLayer() = default;
    /// Dispose(true).
    ~NXRenderLayer() override;
    NXRenderLayer(const NXRenderLayer&) = delete;
    NXRenderLayer& operator=(const NXRenderLayer&) = delete;

    /// Makes the native layer (m_pLayer). Here: true when there is one.
    virtual bool Initialize();
    /// The native layer handed to the native view; null before Initialize.
    QOV::GR::XRenderLayer* GetLayerPtr() const noexcept { return m_pLayer; }
    /// The native layer's 64-bit id; -1 without one.
    virtual int64_t GetLayerID();
    /// The native layer's visible flag; false without one (here always).
    virtual bool GetLayerVisible();
    /// Sets it; nothing without a native layer (here always nothing).
    virtual void SetLayerVisible(bool bVisible);

    /// A panel added the native layer to its native view (the link says
    /// while that view lives), or took the layer off its list. Nothing here.
    virtual void OnAddedToView(const std::shared_ptr<NXTacchart::XTacchartViewLink>& link) {}
    virtual void OnRemovedFromView(const std::shared_ptr<NXTacchart::XTacchartViewLink>& link) {}

    /// Dispose(true); a second call does nothing.
    void Dispose() override;

protected:
    /// The release work; bDisposing is false only from a finalizer, which
    /// this API has not: both paths do the same. The base forgets m_pLayer
    /// (the native view owns it once added).
    virtual void Dispose(bool bDisposing);
    bool IsDisposed() const noexcept { return m_bDisposed; }

    QOV::GR::XRenderLayer* m_pLayer = nullptr;  ///< not owned once a native view holds it

private:
    bool m_bDisposed = false;
};

class NXDrawArgs;

/// The graphics object of draw arguments.
class QOV_API XGraphics : public IDisposable {
public:
    XGraphics() = default;
    ~XGraphics() override;
    XGraphics(const XGraphics&) = delete;
    XGraphics& operator=(const XGraphics&) = delete;
    void Dispose() override;

protected:
    virtual void Dispose(bool bDisposing) {}

private:
    bool m_bDisposed = false;
};

/// Draw arguments over a native draw state they do not own.
class QOV_API NXDrawArgs : public IDisposable {
public:
    NXDrawArgs() = default;
    ~NXDrawArgs() override;
    NXDrawArgs(const NXDrawArgs&) = delete;
    NXDrawArgs& operator=(const NXDrawArgs&) = delete;

    /// Null, or the graphics object for these arguments.
    std::shared_ptr<XGraphics> Graphics;

    void Dispose() override;

protected:
    /// Drops the native pointer and Graphics (the native state is not touched).
    virtual void Dispose(bool bDisposing);

    QOV::GR::XDrawArgs* m_pNative = nullptr;  ///< not owned

private:
    bool m_bDisposed = false;
};

}  // namespace Veltrane::NQOV::NGR
