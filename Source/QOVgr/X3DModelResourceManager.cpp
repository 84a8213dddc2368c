#include "Source/QOVgr/X3DModelResourceManager.h"

#include "Source/QOVgr/X3DModelDriver.h"
#include "foundation/XGlobal.h"

#include <new>
#include <set>

namespace Veltrane::QOV::GR {

namespace {

constexpr const char* kLogSource = "X3DModelResourceManager";
constexpr const char* kFnLoadModel = "Veltrane::QOV::GR::X3DModelResourceManager::LoadModel";
// The log records name the lines the model manager has always reported.
constexpr int kLineStartFailed = 38;
constexpr int kLineLoadFailed = 49;

}  // namespace

X3DModelResourceManager::X3DModelResourceManager() = default;

X3DModelResourceManager::~X3DModelResourceManager()
{
    {
        XLock lock(&m_cs);
        // Each model once: AddModel may have filed one model under two keys.
        std::set<X3DModel*> models;
        POSITION pos = m_mapNameToModel.GetStartPosition();
        while (pos != nullptr) {
            XString key;
            X3DModel* pModel = nullptr;
            m_mapNameToModel.GetNextAssoc(pos, key, pModel);
            if (pModel != nullptr)
                models.insert(pModel);
        }
        pos = m_mapRetired.GetStartPosition();
        while (pos != nullptr) {
            X3DModel* pModel = nullptr;
            XString key;
            m_mapRetired.GetNextAssoc(pos, pModel, key);
            if (pModel != nullptr)
                models.insert(pModel);
        }
        for (X3DModel* pModel : models)
            pModel->Destroy();
        m_mapNameToModel.RemoveAll();
        m_mapModelToName.RemoveAll();
        m_mapRetired.RemoveAll();
    }
    // The models are gone while their plug-ins' code is still loaded.
    delete m_pDriverManager;
    m_pDriverManager = nullptr;
}

XString X3DModelResourceManager::MakeKey(XString strPath, bool bWithoutMaterial)
{
    return bWithoutMaterial ? strPath + "_w/o_mat" : strPath;
}

X3DModel* X3DModelResourceManager::LoadModel(XString strPath, bool bWithoutMaterial)
{
    XString strError;
    X3DModelDriverManager* pDrivers = nullptr;
    {
        // Made and started once, however many first loads race.
        std::scoped_lock start(m_csStart);
        if (m_pDriverManager == nullptr) {
            m_pDriverManager = new (std::nothrow) X3DModelDriverManager;
            if (m_pDriverManager == nullptr)
                return nullptr;
            if (!m_pDriverManager->Initialize(strError)) {
                Xfn::WriteLog(Xfn::kLogFailure, kLogSource, kLineStartFailed, kFnLoadModel, strError);
                return nullptr;
            }
        }
        pDrivers = m_pDriverManager;
    }
    if (X3DModel* pFound = FindModel(strPath, bWithoutMaterial))
        return pFound;
    X3DModel* pModel = pDrivers->Load3DModel(strPath, strError, bWithoutMaterial);
    if (pModel == nullptr) {
        Xfn::WriteLog(Xfn::kLogFailure, kLogSource, kLineLoadFailed, kFnLoadModel, strError);
        return nullptr;
    }
    // Filed only while the key is still free: a model another caller filed
    // meanwhile wins, and this one goes back to its plug-in.
    X3DModel* pFiled = FindOrAdd(MakeKey(strPath, bWithoutMaterial), pModel);
    if (pFiled != pModel) {
        pModel->Ref();
        pModel->Release();
    }
    return pFiled;
}

X3DModel* X3DModelResourceManager::FindOrAdd(const XString& strKey, X3DModel* pModel)
{
    XLock lock(&m_cs);
    X3DModel* pFiled = nullptr;
    if (m_mapNameToModel.Lookup(strKey, pFiled) && pFiled != nullptr) {
        pFiled->Ref();
        return pFiled;
    }
    pModel->Ref();  // the caller's reference, held through this manager
    m_mapNameToModel.SetAt(strKey, pModel);
    m_mapModelToName.SetAt(pModel, strKey);
    return pModel;
}

X3DModel* X3DModelResourceManager::FindModel(XString strPath, bool bWithoutMaterial)
{
    const XString key = MakeKey(strPath, bWithoutMaterial);
    XLock lock(&m_cs);
    X3DModel* pModel = nullptr;
    if (!m_mapNameToModel.Lookup(key, pModel) || pModel == nullptr)
        return nullptr;
    pModel->Ref();
    return pModel;
}

bool X3DModelResourceManager::AddModel(XString strPath, X3DModel* pModel, bool bWithoutMaterial)
{
    if (pModel == nullptr)
        return false;
    const XString key = MakeKey(strPath, bWithoutMaterial);
    XLock lock(&m_cs);
    X3DModel* pOld = nullptr;
    if (m_mapNameToModel.Lookup(key, pOld) && pOld != nullptr) {
        // The old model leaves both maps here whatever its other holders:
        // they keep it by their own references, and the key names the new one.
        m_mapNameToModel.RemoveKey(key);
        m_mapModelToName.RemoveKey(pOld);
        // Others hold it yet: it stays reachable for their releases and
        // for disposal while its plug-in is loaded.
        if (pOld->GetReferCount() > 1)
            m_mapRetired.SetAt(pOld, key);
        pOld->Release();
    }
    pModel->Ref();
    m_mapNameToModel.SetAt(key, pModel);
    m_mapModelToName.SetAt(pModel, key);
    return true;
}

bool X3DModelResourceManager::ReleaseModel(XString strKey)
{
    XLock lock(&m_cs);
    X3DModel* pModel = nullptr;
    if (!m_mapNameToModel.Lookup(strKey, pModel) || pModel == nullptr)
        return false;
    if (pModel->GetReferCount() == 1) {
        m_mapNameToModel.RemoveKey(strKey);
        m_mapModelToName.RemoveKey(pModel);
    }
    pModel->Release();
    return true;
}

bool X3DModelResourceManager::ReleaseModel(X3DModel* pModel)
{
    if (pModel == nullptr)
        return false;
    XLock lock(&m_cs);
    XString key;
    if (m_mapModelToName.Lookup(pModel, key))
        return ReleaseModel(key);
    if (!m_mapRetired.Lookup(pModel, key))
        return false;
    if (pModel->GetReferCount() == 1)
        m_mapRetired.RemoveKey(pModel);
    pModel->Release();
    return true;
}

}  // namespace Veltrane::QOV::GR
