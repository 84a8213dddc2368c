#pragma once
// The inside of NRS::XDMCompManager: how a wrapper reaches its native
// manager, straight (a manager a host hands in) or through an image-process
// layer's locked add while the view link says the layer lives.

#include "managed/tacchart/NRSXDMComposite.h"

namespace Veltrane::NQOV::NRS {

struct XDMCompManager::tagRoute {
    virtual ~tagRoute() = default;
    /// The native manager, or null once it is gone.
    virtual QOV::RS::XDMCompManager* Native() const = 0;
    /// Adds the composite; the manager's result. bListed: whether the manager
    /// lists the composite afterwards and owns it (the wrapper lets go).
    virtual bool Add(QOV::RS::XDMComposite* pComposite, bool& bListed) = 0;
};

}  // namespace Veltrane::NQOV::NRS
