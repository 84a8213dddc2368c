#pragma once
// XGCP: a ground control point of the host API.

#include "managed/foundation/IDisposable.h"
#include "managed/foundation/XVertex.h"
#include "platform/PlatformDefs.h"

#include <cstdint>

namespace Veltrane::QOV {
struct tagXGCP;
}

namespace Veltrane::NQOV {

/// An image position and the reference position it corresponds to. A plain
/// value: a copy has vectors of its own (a copy never shares them with its
/// source), getters return copies and setters copy in. Disposal does nothing.
class QOV_API XGCP : public IDisposable {
public:
    /// Used, ID 0, image (0, 0), reference (0, 0, 0).
    XGCP() noexcept = default;
    /// The fields of the native record.
    explicit XGCP(const ::Veltrane::QOV::tagXGCP* pNative) noexcept;
    XGCP(const XGCP&) noexcept = default;
    XGCP& operator=(const XGCP&) noexcept = default;
    ~XGCP() override { Dispose(); }
    void Dispose() override {}

    int32_t GetID() const noexcept { return m_nID; }
    void SetID(int32_t id) noexcept { m_nID = id; }
    bool GetUsed() const noexcept { return m_bUsed; }
    void SetUsed(bool used) noexcept { m_bUsed = used; }
    XVertex2d GetImgCoord() const noexcept { return m_imgCoord; }
    void SetImgCoord(const XVertex2d& v) noexcept { m_imgCoord = v; }
    XVertex3d GetRefCoord() const noexcept { return m_refCoord; }
    void SetRefCoord(const XVertex3d& v) noexcept { m_refCoord = v; }

    /// Writes every field into *pNative and returns it (null: nothing, null).
    ::Veltrane::QOV::tagXGCP* GetUnmanObj(::Veltrane::QOV::tagXGCP* pNative) const noexcept;

private:
    int32_t m_nID = 0;
    bool m_bUsed = true;
    XVertex2d m_imgCoord;
    XVertex3d m_refCoord;
};

}  // namespace Veltrane::NQOV
