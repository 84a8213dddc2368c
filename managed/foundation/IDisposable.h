#pragma once
// IDisposable: the release contract of the host API's owning classes.

#include "platform/PlatformDefs.h"

namespace Veltrane::NQOV {

/// An object that holds something to give back before it dies. Dispose is
/// idempotent, and every class deriving from this calls it from its
/// destructor, so a host may dispose early or simply let the object go.
/// There are no finalizers: what a finalizer would do happens here.
class QOV_API IDisposable {
public:
    virtual ~IDisposable() = default;
    /// Releases what the object holds; a second call does nothing.
    virtual void Dispose() = 0;

protected:
    IDisposable() = default;
    IDisposable(const IDisposable&) = default;
    IDisposable& operator=(const IDisposable&) = default;
};

}  // namespace Veltrane::NQOV
