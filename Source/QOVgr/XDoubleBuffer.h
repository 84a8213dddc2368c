#pragma once
// XDoubleBuffer: two slots and a front index. A writer fills the back slot
// and swaps; readers take the front. It has no lock: its owner swaps and
// reads under its own.

namespace Veltrane::QOV {

template <class T>
class XDoubleBuffer {
public:
    /// Both slots value-initialised (zero for numbers and pointers), front 0.
    XDoubleBuffer() : m_slots{T{}, T{}} {}
    /// Both slots set to `value`, front 0.
    explicit XDoubleBuffer(const T& value) : m_slots{value, value} {}

    /// Front index back to 0; the slots keep their values.
    void Reset() noexcept { m_bFront = false; }
    /// The front and the back slot change places.
    void Swap() noexcept { m_bFront = !m_bFront; }
    T& Front() noexcept { return m_slots[m_bFront ? 1 : 0]; }
    const T& Front() const noexcept { return m_slots[m_bFront ? 1 : 0]; }
    T& Back() noexcept { return m_slots[m_bFront ? 0 : 1]; }
    const T& Back() const noexcept { return m_slots[m_bFront ? 0 : 1]; }
    /// A copy of the front slot.
    T GetFront() const { return Front(); }
    /// Copies `value` into the back slot.
    void SetBack(const T& value) { Back() = value; }
    /// 0 or 1: the slot that is the front.
    int GetFrontIndex() const noexcept { return m_bFront ? 1 : 0; }

private:
    T m_slots[2];
    bool m_bFront = false;
};

}  // namespace Veltrane::QOV
