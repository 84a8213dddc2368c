#pragma once
// XHitFlag: the result of a hit test, over a native record it owns.

#include "managed/foundation/IDisposable.h"
#include "managed/foundation/XEnums.h"
#include "platform/PlatformDefs.h"

#include <cstdint>

namespace Veltrane::QOV {
struct tagXHitFlag;
}

namespace Veltrane::NQOV {

/// What was hit (Flag) and which part (Index), in an owned native record. A
/// copy owns a record of its own with the same fields. After Dispose the
/// record is gone: Flag reads Null, Index -1, and the setters do nothing.
class QOV_API XHitFlag : public IDisposable {
public:
    /// A new record: Flag Null, Index -1.
    XHitFlag();
    /// A new record with the fields of *pFlag (null: as the default).
    explicit XHitFlag(const ::Veltrane::QOV::tagXHitFlag* pFlag);
    XHitFlag(const XHitFlag& o);
    XHitFlag& operator=(const XHitFlag& o);
    XHitFlag(XHitFlag&& o) noexcept;
    XHitFlag& operator=(XHitFlag&& o) noexcept;
    ~XHitFlag() override;
    /// Deletes the native record; the pointer becomes null.
    void Dispose() override;

    eHitFlag GetFlag() const noexcept;
    void SetFlag(eHitFlag flag) noexcept;
    int32_t GetIndex() const noexcept;
    void SetIndex(int32_t index) noexcept;

    /// The owned native record (null after Dispose).
    ::Veltrane::QOV::tagXHitFlag* m_pHitFlag = nullptr;
};

}  // namespace Veltrane::NQOV
