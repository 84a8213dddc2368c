/*
 * Resolves class records by name through a replaceable registry provider and implements the
 * counted root object that those records describe. A class's static accessor calls Obtain, which
 * looks the name up and, on a miss, builds a record whose constructor inserts itself into the
 * registry. The records link to their bases, and IsKindOf walks that chain from the object's own
 * record. The provider pointer is the state shared by all lookups, so a provider must be installed
 * before records can be found or registered.
 */
#include "foundation/XObject.h"

#include "foundation/XException.h"
#include "foundation/XfnSystem.h"

#include <cstring>

namespace Veltrane::QOV {

namespace {

XClassRegistry* NoProcessRecord()
{
    return nullptr;
}

// Starts at a real function and is never set to null, so XGetClassRegistry can call through it
// without a test.
std::atomic<PFN_XGETCLASSREGISTRY> g_pfnClassRegistry{&NoProcessRecord};

/// A heap copy of the name that the record owns; "" for null.
char* CopyClassName(const char* pszClassName)
{
    const char* source = pszClassName != nullptr ? pszClassName : "";
    const size_t n = std::strlen(source);
    // The extra byte holds the terminator, which the copy below takes along: "XObject" has n = 7
    // and needs 8 bytes.
    char* copy = new char[n + 1];
    std::memcpy(copy, source, n + 1);
    return copy;
}

}  // namespace

// ---------------------------------------------------------------------------
// Registry seam.

PFN_XGETCLASSREGISTRY XSetClassRegistryProvider(PFN_XGETCLASSREGISTRY pfnProvider) noexcept
{
    // The release half of the exchange pairs with the acquire load in XGetClassRegistry, so a
    // thread that sees the new provider also sees what was set up before it was installed.
    return g_pfnClassRegistry.exchange(pfnProvider != nullptr ? pfnProvider : &NoProcessRecord,
                                       std::memory_order_acq_rel);
}

XClassRegistry* XGetClassRegistry()
{
    return g_pfnClassRegistry.load(std::memory_order_acquire)();
}

// ---------------------------------------------------------------------------
// XRuntimeClass.

XRuntimeClass::XRuntimeClass()
    : m_lpszClassName(CopyClassName("")),
      m_nObjectSize(0),
      m_wSchema(1),
      m_pfnCreateObject(nullptr),
      m_pBaseClass(nullptr)
{
}

XRuntimeClass::XRuntimeClass(const char* pszClassName, int nObjectSize, PFN_XCREATEOBJECT pfnCreateObject,
                             XRuntimeClass* pBaseClass)
    : m_lpszClassName(CopyClassName(pszClassName)),
      m_nObjectSize(nObjectSize),
      m_wSchema(1),
      m_pfnCreateObject(pfnCreateObject),
      m_pBaseClass(pBaseClass)
{
    if (XClassRegistry* pRegistry = XGetClassRegistry()) {
        // If the name is taken, this record stays out of the registry and its creator still owns
        // it; Obtain detects that case by looking the name up again.
        if (pRegistry->Lookup(m_lpszClassName) == nullptr) {
            (void)pRegistry->Insert(this);
        }
    }
}

XRuntimeClass::~XRuntimeClass()
{
    delete[] m_lpszClassName;
}

XObject* XRuntimeClass::CreateObject() const
{
    if (m_pfnCreateObject == nullptr) {
        XTrace("Error: Trying to create object which is not XDECLARE_DYNCREATE \nor XDECLARE_SERIAL: %hs.\n",
               m_lpszClassName);
        return nullptr;
    }
    // Creators made by XIMPLEMENT_DYNCREATE already turn std::bad_alloc into null, so this handler
    // serves constructors that raise an XException.
    try {
        return m_pfnCreateObject();
    } catch (const XException&) {
        return nullptr;
    }
}

bool XRuntimeClass::IsDerivedFrom(const XRuntimeClass* pBaseClass) const noexcept
{
    if (pBaseClass == nullptr) {
        return false;
    }
    // Compares record addresses, not names, and starts at this record, so a class counts as
    // derived from itself.
    for (const XRuntimeClass* p = this; p != nullptr; p = p->m_pBaseClass) {
        if (p == pBaseClass) {
            return true;
        }
    }
    return false;
}

XRuntimeClass* XRuntimeClass::FromName(const char* pszClassName)
{
    XClassRegistry* pRegistry = XGetClassRegistry();
    if (pRegistry == nullptr || pszClassName == nullptr) {
        return nullptr;
    }
    return pRegistry->Lookup(pszClassName);
}

XRuntimeClass* XRuntimeClass::Obtain(const char* pszClassName, int nObjectSize, PFN_XCREATEOBJECT pfnCreateObject,
                                     PFN_XGETRUNTIMECLASS pfnBaseClass)
{
    XClassRegistry* pRegistry = XGetClassRegistry();
    if (pRegistry == nullptr) {
        return nullptr;
    }
    if (XRuntimeClass* pFound = pRegistry->Lookup(pszClassName)) {
        return pFound;
    }
    // Runs the base's own Obtain first, so a missing chain is registered from the root down.
    XRuntimeClass* pBase = pfnBaseClass != nullptr ? pfnBaseClass() : nullptr;
    XRuntimeClass* pNew = nullptr;
    try {
        pNew = new XRuntimeClass(pszClassName, nObjectSize, pfnCreateObject, pBase);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    // Another thread may have registered the name first, or the registry
    // could not store the record: the registered one is the answer, and a
    // record the registry does not own must not outlive this call.
    XRuntimeClass* pRegistered = pRegistry->Lookup(pszClassName);
    // If the registry refused the record and holds none of that name, pRegistered is null: the new
    // record is deleted and the caller gets null.
    if (pRegistered != pNew) {
        delete pNew;
    }
    return pRegistered;
}

// ---------------------------------------------------------------------------
// XObject.

XObject::XObject() noexcept : m_nReferCount(0) {}

XObject::XObject(const XObject& /*other*/) noexcept : m_nReferCount(0) {}

XObject& XObject::operator=(const XObject& /*other*/) noexcept {
    return *this;
}

XObject::~XObject() = default;

XRuntimeClass* XObject::GetRuntimeClass() const
{
    return XObject::GetThisClass();
}

bool XObject::IsKindOf(const XRuntimeClass* pClass) const
{
    // The virtual call yields the most derived class's record.
    const XRuntimeClass* pOwn = GetRuntimeClass();
    return pOwn != nullptr && pOwn->IsDerivedFrom(pClass);
}

void XObject::Ref()
{
    XLock lock(&m_csLock);
    m_nReferCount.fetch_add(1, std::memory_order_relaxed);
}

void XObject::Release()
{
    bool bDelete = false;
    {
        XLock lock(&m_csLock);
        // fetch_sub returns the count before the drop, hence the extra - 1: a count of 2 gives 1
        // and the object stays, while 1 gives 0 and 0 gives -1, and both delete.
        bDelete = m_nReferCount.fetch_sub(1, std::memory_order_acq_rel) - 1 <= 0;
    }
    // Deleted after the lock is left: the lock dies with the object.
    if (bDelete) {
        delete this;
    }
}

XRuntimeClass* XObject::GetThisClass()
{
    // The null base accessor ends the chain that IsDerivedFrom walks.
    return XRuntimeClass::Obtain("XObject", static_cast<int>(sizeof(XObject)), &XObject::CreateObject, nullptr);
}

XObject* XObject::CreateObject()
{
    try {
        return new XObject;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace Veltrane::QOV
