/*
 * Gives three host-side graphics types run-once disposal: a flag guards the public Dispose, which
 * then calls the virtual Dispose(bool) for the release work.
 */
#include "managed/tacchart/NGRBase.h"

#include "Source/QOVgr/XRenderLayer.h"

namespace Veltrane::NQOV::NGR {

// Derived parts are already gone here, so a derived Dispose(bool) runs only if disposal came
// earlier.
NXRenderLayer::~NXRenderLayer() { NXRenderLayer::Dispose(); }

bool NXRenderLayer::Initialize() { return m_pLayer != nullptr; }

int64_t NXRenderLayer::GetLayerID() { return m_pLayer != nullptr ? m_pLayer->GetLayerID() : -1; }

bool NXRenderLayer::GetLayerVisible() { return false; }

void NXRenderLayer::SetLayerVisible(bool) {}

void NXRenderLayer::Dispose()
{
    if (m_bDisposed)
        return;
    // Set first, so a nested Dispose() from the release work returns at once.
    m_bDisposed = true;
    Dispose(true);
}

void NXRenderLayer::Dispose(bool) { m_pLayer = nullptr; }

XGraphics::~XGraphics() { XGraphics::Dispose(); }

void XGraphics::Dispose()
{
    if (m_bDisposed)
        return;
    m_bDisposed = true;
    Dispose(true);
}

NXDrawArgs::~NXDrawArgs() { NXDrawArgs::Dispose(); }

void NXDrawArgs::Dispose()
{
    if (m_bDisposed)
        return;
    m_bDisposed = true;
    Dispose(true);
}

void NXDrawArgs::Dispose(bool)
{
    m_pNative = nullptr;
    // Gives up one reference only; another holder keeps the graphics object alive.
    Graphics.reset();
}

}  // namespace Veltrane::NQOV::NGR
