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
    /// this one under it with count 1. Always true.
    virtual bool Add(K name, T* pResource)
    {
        XLock lock(&m_cs);
        Release(name);
        m_mapNames.SetAt(name, __DATA__{1, pResource});
        m_mapPointers.SetAt(pResource, name);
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

    /// Release by the name the address is filed under; false when it is not filed.
    virtual bool Release(T* pResource)
    {
        XLock lock(&m_cs);
        K name;
        if (!m_mapPointers.Lookup(pResource, name))
            return false;
        return Release(name);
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
        m_mapNames.RemoveAll();
        m_mapPointers.RemoveAll();
        return true;
    }

    /// Entries filed now (for tests and statistics).
    int GetCount()
    {
        XLock lock(&m_cs);
        return m_mapNames.GetCount();
    }

private:
    XMap<K, __DATA__> m_mapNames;
    XMap<T*, K> m_mapPointers;
    XCriticalSection m_cs;
};

}  // namespace Veltrane::QOV
