#pragma once
// GR::X3DModelResourceManager: 3-D models loaded by the model-driver
// plug-ins and shared by file. The first request for a key loads the model,
// later ones get the same model with one more reference; the last release
// deletes it. A model without its materials is another model, filed under
// the path followed by "_w/o_mat". The reference count is the model's own.

#include "Source/QOVgr/X3DModel.h"
#include "foundation/QOVDefs.h"
#include "foundation/XLock.h"
#include "foundation/XMap.h"
#include "foundation/XString.h"

#include <mutex>

namespace Veltrane::QOV::GR {

class X3DModelDriverManager;

/// Thread-safe: the maps change under the manager's re-entrant lock; the
/// driver manager is made and started once, by the first load, under its
/// own lock. Loads themselves run unlocked on the calling thread.
class QOV_API X3DModelResourceManager {
public:
    X3DModelResourceManager();
    /// Destroy on every filed model whatever its count, then the driver
    /// manager and with it the plug-ins.
    virtual ~X3DModelResourceManager();
    X3DModelResourceManager(const X3DModelResourceManager&) = delete;
    X3DModelResourceManager& operator=(const X3DModelResourceManager&) = delete;

    /// The filed model, or one the plug-ins load now; one reference for the
    /// caller, who gives it back with ReleaseModel. Null, with a level-0 log
    /// record holding the reason, when nothing loads. Two callers loading
    /// one new key at once get one model (the second load is released).
    X3DModel* LoadModel(XString strPath, bool bWithoutMaterial);
    /// The filed model with one more reference, or null; loads nothing.
    X3DModel* FindModel(XString strPath, bool bWithoutMaterial);
    /// Files the model under the key, taking one reference, after releasing
    /// the reference this manager holds on a model filed there. A replaced
    /// model that others still hold stays known as retired: their
    /// ReleaseModel by pointer gives its references back, and the manager's
    /// end disposes of it before the plug-ins go. False for null.
    bool AddModel(XString strPath, X3DModel* pModel, bool bWithoutMaterial);
    /// Gives back one reference of the key's model; the key leaves the maps
    /// with the last one. False for a key not filed.
    bool ReleaseModel(XString strKey);
    bool ReleaseModel(X3DModel* pModel);

    static XString MakeKey(XString strPath, bool bWithoutMaterial);

private:
    // The filed model of the key with one more reference; else files the
    // given new model (one reference) and returns it. Under the lock.
    X3DModel* FindOrAdd(const XString& strKey, X3DModel* pModel);

    XMap<XString, X3DModel*> m_mapNameToModel;
    XMap<X3DModel*, XString> m_mapModelToName;
    XMap<X3DModel*, XString> m_mapRetired;  ///< replaced models others still hold, with their old key
    XCriticalSection m_cs;
    X3DModelDriverManager* m_pDriverManager = nullptr;  ///< owned, made by the first load
    std::mutex m_csStart;                               ///< the first load's start-up
};

}  // namespace Veltrane::QOV::GR
