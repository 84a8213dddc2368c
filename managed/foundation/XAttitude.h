#pragma once
// XAttitude: yaw, pitch and roll of the host API.

#include "managed/foundation/IDisposable.h"
#include "managed/foundation/XAngle.h"
#include "platform/PlatformDefs.h"

namespace Veltrane::NQOV {

/// Three angles. A plain value: the setters copy the angle given, so it
/// never changes with the attitude. Disposal does nothing.
class QOV_API XAttitude : public IDisposable {
public:
    XAttitude() noexcept = default;
    XAttitude(const XAngle& yaw, const XAngle& pitch, const XAngle& roll) noexcept
        : m_yaw(yaw), m_pitch(pitch), m_roll(roll) {}
    XAttitude(const XAttitude&) noexcept = default;
    XAttitude& operator=(const XAttitude&) noexcept = default;
    ~XAttitude() override { Dispose(); }
    void Dispose() override {}

    XAngle GetYaw() const noexcept { return m_yaw; }
    XAngle GetPitch() const noexcept { return m_pitch; }
    XAngle GetRoll() const noexcept { return m_roll; }
    void SetYaw(const XAngle& a) noexcept { m_yaw = a; }
    void SetPitch(const XAngle& a) noexcept { m_pitch = a; }
    void SetRoll(const XAngle& a) noexcept { m_roll = a; }

private:
    XAngle m_yaw;
    XAngle m_pitch;
    XAngle m_roll;
};

}  // namespace Veltrane::NQOV
