#pragma once
// XResourceManager<K, T>: reference-counted sharing of named resources. The
// first user files a resource under a name; later users take it by name and
// every taker gives one reference back, by name or by pointer alone; the last
// reference destroys it with the instance's destroy operation.
//
// The destroy operation is the trait XResourceDestroy<T>, which each resource
// type defines beside itself (a text printer deletes itself through its
// virtual destructor).

#include "foundation/XLock.h"
#include "foundation/XMap.h"

#include <cstdint>

namespace Veltrane::QOV {

/// How a resource of type T is destroyed when its last reference comes back.
/// Each resource type defines its specialisation.
template <class T>
struct XResourceDestroy;

template <class K, class T>
class XResourceManager {
public:
    /// One filed entry: references handed out and not given back, and the resource.
    struct __DATA__ {
        int32_t nRefCount = 0;
        T* pResource = nullptr;
    };

    XResourceManager() = default;
    XResourceManager(const XResourceManager&) = delete;
    XResourceManager& operator=(const XResourceManager&) = delete;
    virtual ~XResourceManager() { RemoveAll(); }

    /// Gives back one reference of a resource filed under the name, then files
    /// this one under it with count 1. Always true. A resource displaced while
    /// others still hold it keeps its remaining references: it is reached only
    /// by its own pointer from then on and destroyed at its last release.
    virtual bool Add(K name, T* pResource)
    {
        XLock lock(&m_cs);
        __DATA__ old;
        if (m_mapNames.Lookup(name, old) && old.nRefCount > 1)
            Retire(name, old.pResource);
        else
            Release(name);
        m_mapNames.SetAt(name, __DATA__{1, pResource});
        m_mapPointers.SetAt(pResource, name);
        return true;
    }

    /// Files the resource under the name only while the name is free and
    /// returns it; when another resource is filed there already, destroys
    /// this one and returns the filed one with one more reference. Both under
    /// the lock, so two makers of one new name end up holding one resource.
    T* AddIfFree(K name, T* pResource)
    {
        XLock lock(&m_cs);
        __DATA__ data;
        if (m_mapNames.Lookup(name, data)) {
            ++data.nRefCount;
            m_mapNames.SetAt(name, data);
            if (pResource != nullptr && pResource != data.pResource)
                XResourceDestroy<T>::Destroy(pResource);
            return data.pResource;
        }
        Add(name, pResource);
        return pResource;
    }

    /// Gives back one reference of the resource filed under the name, when it
    /// is that resource, and takes the name off it: the remaining holders keep
    /// it (reached by pointer, destroyed at its last release) and the name is
    /// free for a new resource. False when the name does not hold it.
    bool Retire(K name, T* pResource)
    {
        XLock lock(&m_cs);
        __DATA__ data;
        if (!m_mapNames.Lookup(name, data) || data.pResource != pResource)
            return false;
        if (data.nRefCount <= 1)
            return Release(name);
        m_mapNames.RemoveKey(name);
        m_mapPointers.RemoveKey(pResource);
        m_mapRetired.SetAt(pResource, data.nRefCount - 1);
        return true;
    }

    /// The filed resource with one more reference, or null (nothing filed).
    virtual T* Get(K name)
    {
        XLock lock(&m_cs);
        __DATA__ data;
        if (!m_mapNames.Lookup(name, data))
            return nullptr;
        ++data.nRefCount;
        m_mapNames.SetAt(name, data);
        return data.pResource;
    }

    /// Gives back one reference; the last destroys the resource. False when
    /// the name is not filed.
    virtual bool Release(K name)
    {
        XLock lock(&m_cs);
        __DATA__ data;
        if (!m_mapNames.Lookup(name, data))
            return false;
        if (--data.nRefCount > 0) {
            m_mapNames.SetAt(name, data);
            return true;
        }
        m_mapNames.RemoveKey(name);
        // Only when the address still names this entry: an address re-filed
        // under the name keeps its own mapping.
        K filed;
        if (m_mapPointers.Lookup(data.pResource, filed) && filed == name)
            m_mapPointers.RemoveKey(data.pResource);
        if (data.pResource != nullptr)
            XResourceDestroy<T>::Destroy(data.pResource);
        return true;
    }

    /// Release by the name the address is filed under (or of a resource
    /// displaced from its name); false when the address is neither.
    virtual bool Release(T* pResource)
    {
        XLock lock(&m_cs);
        K name;
        if (m_mapPointers.Lookup(pResource, name))
            return Release(name);
        int32_t nCount = 0;
        if (!m_mapRetired.Lookup(pResource, nCount))
            return false;
        if (--nCount > 0) {
            m_mapRetired.SetAt(pResource, nCount);
            return true;
        }
        m_mapRetired.RemoveKey(pResource);
        if (pResource != nullptr)
            XResourceDestroy<T>::Destroy(pResource);
        return true;
    }

    /// Destroys every filed resource whatever its count and empties both maps.
    virtual bool RemoveAll()
    {
        XLock lock(&m_cs);
        POSITION pos = m_mapNames.GetStartPosition();
        while (pos != nullptr) {
            K name;
            __DATA__ data;
            m_mapNames.GetNextAssoc(pos, name, data);
            if (data.pResource != nullptr)
                XResourceDestroy<T>::Destroy(data.pResource);
        }
        pos = m_mapRetired.GetStartPosition();
        while (pos != nullptr) {
            T* p = nullptr;
            int32_t nCount = 0;
            m_mapRetired.GetNextAssoc(pos, p, nCount);
            if (p != nullptr)
                XResourceDestroy<T>::Destroy(p);
        }
        m_mapNames.RemoveAll();
        m_mapPointers.RemoveAll();
        m_mapRetired.RemoveAll();
        return true;
    }

    /// Entries filed now (for tests and statistics).
    int GetCount() const
    {
        XLock lock(&m_cs);
        return m_mapNames.GetCount();
    }

    /// References of the resource filed under the name; 0 when none is.
    int32_t GetRefCount(K name) const
    {
        XLock lock(&m_cs);
        __DATA__ data;
        return m_mapNames.Lookup(name, data) ? data.nRefCount : 0;
    }

    /// References still held on resources displaced from their names.
    int32_t GetRetiredRefCount(T* pResource) const
    {
        XLock lock(&m_cs);
        int32_t nCount = 0;
        return m_mapRetired.Lookup(pResource, nCount) ? nCount : 0;
    }

private:
    XMap<K, __DATA__> m_mapNames;
    XMap<T*, K> m_mapPointers;
    mutable XCriticalSection m_cs;
    /// Resources displaced from their names while held: address -> references left.
    XMap<T*, int32_t> m_mapRetired;
};

}  // namespace Veltrane::QOV
