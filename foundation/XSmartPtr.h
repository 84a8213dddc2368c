#pragma once
// XSmartPtr: holder of one counted reference to an object that counts itself.

#include <type_traits>
#include <utility>

namespace Veltrane::QOV {

/// Holds one reference: taking a pointer adds one, dropping it gives it back.
/// The target counts itself, either as an XObject (Ref/Release) or through an
/// AddRef/Release pair of its own (map scales, tiles, RPF readers). Relocatable
/// bytewise, so arrays may hold it.
template <class T>
class XSmartPtr {
public:
    XSmartPtr() noexcept = default;
    XSmartPtr(T* p) noexcept : m_p(p) { AddRef(m_p); }  // NOLINT: implicit by design
    XSmartPtr(const XSmartPtr& other) noexcept : m_p(other.m_p) { AddRef(m_p); }
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    XSmartPtr(const XSmartPtr<U>& other) noexcept : m_p(other.Get()) { AddRef(m_p); }
    ~XSmartPtr() { Drop(m_p); }

    XSmartPtr& operator=(const XSmartPtr& other) noexcept { return Reset(other.m_p); }
    XSmartPtr& operator=(T* p) noexcept { return Reset(p); }

    /// Takes p (adding a reference) and gives up the old target.
    XSmartPtr& Reset(T* p = nullptr) noexcept
    {
        AddRef(p);  // first, so resetting to the same object keeps it alive
        T* old = m_p;
        m_p = p;
        Drop(old);
        return *this;
    }

    T* Get() const noexcept { return m_p; }
    T* operator->() const noexcept { return m_p; }
    T& operator*() const noexcept { return *m_p; }
    operator T*() const noexcept { return m_p; }
    bool operator!() const noexcept { return m_p == nullptr; }
    explicit operator bool() const noexcept { return m_p != nullptr; }

private:
    static void AddRef(T* p) noexcept
    {
        if (!p)
            return;
        if constexpr (requires { p->AddRef(); })
            p->AddRef();
        else
            p->Ref();
    }
    static void Drop(T* p) noexcept
    {
        if (p)
            p->Release();
    }

    T* m_p = nullptr;
};

}  // namespace Veltrane::QOV
