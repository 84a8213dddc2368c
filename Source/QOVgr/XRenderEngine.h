#pragma once
// XRenderEngine: what the render thread drives. An engine renders every view
// it owns once per render cycle.

#include "foundation/QOVDefs.h"

namespace Veltrane::QOV::GR {

/// A renderer registered with the render target (XRenderTarget::AddRenderEngine).
/// From registration on the render target owns the engine: it calls Clear and
/// then deletes it on the render thread once the engine has been removed
/// (RemoveRenderEngine) or the render thread ends.
class QOV_API XRenderEngine {
public:
    virtual ~XRenderEngine() = default;

    /// Renders one frame of every view of the engine. Called on the render
    /// thread once per cycle, with the render target's engine lock held.
    virtual bool RenderFrame() = 0;
    /// Asks the render target to remove this engine (XRenderTarget::RemoveRenderEngine).
    virtual bool Detach() = 0;
    /// Releases the engine's resources; called on the render thread just
    /// before the render target deletes the engine.
    virtual bool Clear() = 0;
};

}  // namespace Veltrane::QOV::GR
