#pragma once
// XObject, the reference-counted root of the native classes, its run-time
// class records (XRuntimeClass) and the seam to the process class registry.

#include "foundation/QOVDefs.h"
#include "foundation/XLock.h"

#include <atomic>
#include <cstdint>
#include <new>

namespace Veltrane::QOV {

class XArchive;
class XObject;
class XRuntimeClass;

/// Creator of a class record: a new object, or null.
using PFN_XCREATEOBJECT = XObject* (*)();
/// Static record accessor of a class (its GetThisClass).
using PFN_XGETRUNTIMECLASS = XRuntimeClass* (*)();

// ---------------------------------------------------------------------------
// The class registry seam.
//
// Class records live in one registry per process, so that every module (each
// deliverable carries its own copy of this code) resolves a class name to the
// same record. The registry belongs to the process global record; this file
// reaches it only through the provider installed below, so the record's code
// plugs in without any change to the classes that declare records:
//
//   - The process global record implements XClassRegistry over its class
//     map and installs, once, a provider that returns it, or null while the
//     process has no record (XSetClassRegistryProvider).
//   - Until a provider is installed, and whenever it returns null, there is
//     "no process record": every record accessor returns null, registration
//     does nothing and IsKindOf is false.
//
// Records handed to Insert become the registry's: it deletes them (plain
// delete) when it is torn down.

/// The process's map from class name (byte-wise, case-sensitive) to record.
class QOV_API XClassRegistry {
public:
    /// The record registered under `pszClassName`, or null.
    virtual XRuntimeClass* Lookup(const char* pszClassName) = 0;
    /// Stores `pClass` under its name unless the name is already taken; the
    /// registry then owns it. True when stored.
    virtual bool Insert(XRuntimeClass* pClass) = 0;

protected:
    ~XClassRegistry() = default;
};

/// The registry of the process, or null when there is no process record.
using PFN_XGETCLASSREGISTRY = XClassRegistry* (*)();

/// Installs the registry provider (null: back to "no process record").
/// Returns the provider in force before. Not for use while other threads
/// look classes up.
QOV_API PFN_XGETCLASSREGISTRY XSetClassRegistryProvider(PFN_XGETCLASSREGISTRY pfnProvider) noexcept;
/// The registry that the provider returns now, or null.
QOV_API XClassRegistry* XGetClassRegistry();

// ---------------------------------------------------------------------------

/// Run-time record of a class: name, object size, schema, creator and base.
/// One per class and process, heap-allocated and owned by the class registry.
/// The record keeps its own copy of the name, because it outlives the module
/// that registered it (plug-ins are unloaded before the registry goes).
class QOV_API XRuntimeClass {
public:
    /// The default record: empty name, size 0, schema 1, no creator, no base.
    XRuntimeClass();
    /// Registering constructor: fills the fields (schema 1, a copy of the
    /// name) and, when a registry exists, hands the record to it, which keeps
    /// (and later deletes) it only if the name is not registered yet. Make
    /// registering records with new, or better through XRuntimeClass::Obtain.
    XRuntimeClass(const char* pszClassName, int nObjectSize, PFN_XCREATEOBJECT pfnCreateObject,
                  XRuntimeClass* pBaseClass);
    ~XRuntimeClass();
    XRuntimeClass(const XRuntimeClass&) = delete;
    XRuntimeClass& operator=(const XRuntimeClass&) = delete;

    /// A new object of the class. Without a creator: one trace message
    /// naming the class and null. A creator that raises an XException gives
    /// null (absorbed); other exceptions pass on.
    XObject* CreateObject() const;
    /// True when `pBaseClass` is this record or one of its base records;
    /// false for null.
    bool IsDerivedFrom(const XRuntimeClass* pBaseClass) const noexcept;

    /// Writes the class entry: schema (32 bits), name length (16 bits), the
    /// name's characters, in the archive's byte order.
    void Store(XArchive& ar) const;
    /// Reads a class entry; the schema goes to `*pwSchemaNum` (when given).
    /// The registered record of that name, or null: a name of 64 characters
    /// or more, a name cut short, no process record, or no class of that
    /// name registered. Loading never registers a class. Truncated schema or
    /// length fields raise the archive's endOfFile.
    static XRuntimeClass* Load(XArchive& ar, uint32_t* pwSchemaNum);

    /// The record registered under the name, or null (no registry, or not
    /// registered). The archive finds classes by name only through this.
    static XRuntimeClass* FromName(const char* pszClassName);
    /// The static record accessor of every registering class: the registered
    /// record of that name; when absent, a new record (with the base record
    /// from `pfnBaseClass`, when given) registered and returned. Null without
    /// a registry or when memory is exhausted. Safe against a concurrent
    /// first registration when the registry's own operations are.
    static XRuntimeClass* Obtain(const char* pszClassName, int nObjectSize, PFN_XCREATEOBJECT pfnCreateObject,
                                 PFN_XGETRUNTIMECLASS pfnBaseClass);

    const char* GetClassName() const noexcept { return m_lpszClassName; }

    const char* m_lpszClassName;          ///< owned copy, never null
    int32_t m_nObjectSize;                ///< sizeof the class in this build
    uint32_t m_wSchema;                   ///< 1 for every record
    PFN_XCREATEOBJECT m_pfnCreateObject;  ///< null: not creatable by name
    XRuntimeClass* m_pBaseClass;          ///< null for XObject
};

/// Root of the reference-counted classes: a count that starts at 0 and the
/// object's own re-entrant lock. Ref and Release are safe from any thread.
/// An object is deleted by the Release that takes its count to 0 or below,
/// so one Release of a never-referenced object deletes it; otherwise its
/// owner deletes it directly. Heap-allocate objects that are released.
class QOV_API XObject {
public:
    XObject() noexcept;
    /// A copy gets a lock of its own and a count of 0.
    XObject(const XObject& other) noexcept;
    /// Assignment keeps this object's own count and lock.
    XObject& operator=(const XObject& other) noexcept;
    virtual ~XObject();

    /// The class's record from the registry (null without a process record).
    /// Classes without a record of their own answer with XObject's.
    virtual XRuntimeClass* GetRuntimeClass() const;
    /// True when `pClass` is the object's record or one of its base records.
    virtual bool IsKindOf(const XRuntimeClass* pClass) const;
    /// The archive operation of serialisable classes. XObject's own writes
    /// the object's class record when storing and reads one (asking for the
    /// object's class) when loading; derived classes call it first and then
    /// store or load their own fields.
    virtual void Serialize(XArchive& ar);

    /// Adds one reference under the object's lock.
    void Ref();
    /// Drops one reference under the lock; at 0 or below, leaves the lock
    /// and deletes the object through its virtual destructor.
    void Release();
    /// The current count, read without the lock.
    int GetReferCount() const noexcept { return m_nReferCount.load(std::memory_order_relaxed); }
    /// The object's own lock, for state that derived classes guard with it.
    XCriticalSection* GetCriticalSection() noexcept { return &m_csLock; }

    /// XObject's record (the static form of GetRuntimeClass).
    static XRuntimeClass* GetThisClass();
    /// The creator of XObject's record: a new XObject, or null when memory
    /// is exhausted.
    static XObject* CreateObject();

protected:
    std::atomic<int32_t> m_nReferCount;  ///< first field after the virtual table
    XCriticalSection m_csLock;
};

static_assert(sizeof(std::atomic<int32_t>) == sizeof(int32_t), "the count keeps its 32-bit width");

}  // namespace Veltrane::QOV

// ---------------------------------------------------------------------------
// Declaring a class record. In the class body (public section follows):
//   XDECLARE_DYNAMIC(XFoo)     record without a creator
//   XDECLARE_DYNCREATE(XFoo)   record whose creator default-constructs XFoo
//   XDECLARE_SERIAL(XFoo)      the same, for classes the archive stores
// and at namespace scope of the class's source, unqualified names:
//   XIMPLEMENT_DYNAMIC(XFoo, XBase) / XIMPLEMENT_DYNCREATE(...) / XIMPLEMENT_SERIAL(...)
// XRUNTIME_CLASS(XFoo) is the class's record.

#define XRUNTIME_CLASS(class_name) (class_name::GetThisClass())

#define XDECLARE_DYNAMIC(class_name)                                           \
public:                                                                        \
    static ::Veltrane::QOV::XRuntimeClass* GetThisClass();                     \
    ::Veltrane::QOV::XRuntimeClass* GetRuntimeClass() const override;

#define XDECLARE_DYNCREATE(class_name)                                         \
    XDECLARE_DYNAMIC(class_name)                                               \
    static ::Veltrane::QOV::XObject* CreateObject();

#define XDECLARE_SERIAL(class_name) XDECLARE_DYNCREATE(class_name)

#define XIMPLEMENT_RUNTIMECLASS(class_name, base_class_name, pfn_create)       \
    ::Veltrane::QOV::XRuntimeClass* class_name::GetThisClass() {               \
        return ::Veltrane::QOV::XRuntimeClass::Obtain(                         \
            #class_name, static_cast<int>(sizeof(class_name)), pfn_create,     \
            &base_class_name::GetThisClass);                                   \
    }                                                                          \
    ::Veltrane::QOV::XRuntimeClass* class_name::GetRuntimeClass() const {      \
        return class_name::GetThisClass();                                     \
    }

#define XIMPLEMENT_DYNAMIC(class_name, base_class_name)                        \
    XIMPLEMENT_RUNTIMECLASS(class_name, base_class_name, nullptr)

#define XIMPLEMENT_DYNCREATE(class_name, base_class_name)                      \
    ::Veltrane::QOV::XObject* class_name::CreateObject() {                     \
        try {                                                                  \
            return new class_name;                                             \
        } catch (const std::bad_alloc&) {                                      \
            return nullptr;                                                    \
        }                                                                      \
    }                                                                          \
    XIMPLEMENT_RUNTIMECLASS(class_name, base_class_name, &class_name::CreateObject)

#define XIMPLEMENT_SERIAL(class_name, base_class_name)                         \
    XIMPLEMENT_DYNCREATE(class_name, base_class_name)
