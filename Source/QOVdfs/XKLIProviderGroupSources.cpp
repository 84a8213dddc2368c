// The provider group's additions by source kind and its capabilities export.

#include "Source/QOVdfs/XKLIProviderGroup.h"

#include "Source/QOVdfs/XDMProvider.h"
#include "Source/QOVdfs/XKLICapabilities.h"
#include "Source/QOVdfs/XKLILevelSet.h"
#include "Source/QOVdfs/XRPFProvider.h"
#include "Source/QOVdfs/XdfsGlobal.h"

#include <memory>
#include <new>

namespace Veltrane::QOV::DFS {

namespace {

constexpr char kListSeparator = '|';

// unique_ptr skips the deleter when it holds null, so an empty ProviderPtr can be returned and
// dropped without a test here.
struct ProviderRelease {
    void operator()(XKLIProviderBase* p) const noexcept { p->Release(); }
};
using ProviderPtr = std::unique_ptr<XKLIProviderBase, ProviderRelease>;

}  // namespace

// Files the provider `make` opens (a ProviderPtr, empty on failure) under a
// name no provider holds yet; the group owns it from then on. The name test
// and the filing happen under one hold of the group's lock.
template <class Make>
bool XKLIProviderGroup::AddMadeProvider(XString strName, bool bEnabled, Make&& make)
{
    try {
        // The lock is re-entrant, so ExistsByName and AddProvider can take it again on this
        // thread. It stays held while `make` opens the source, so other threads wait for a slow
        // opening.
        XLock lock(&m_lock);
        // Testing the name before `make` runs means a duplicate costs no file or plug-in opening.
        if (ExistsByName(strName))
            return false;
        ProviderPtr pProvider = make();
        // On either failure pProvider still owns the new object and releases it on return; an
        // empty pointer stops the test before AddProvider is reached.
        if (!pProvider || !AddProvider(strName, pProvider.get(), true, bEnabled))
            return false;
        // Gives up ownership without destroying anything, unlike the provider's own Release. It
        // must follow the successful AddProvider, or the group would be left with a destroyed
        // provider.
        pProvider.release();
        return true;
    } catch (...) {
        return false;
    }
}

bool XKLIProviderGroup::AddDriverProvider(XString strName, XString strSource, bool bCacheEnabled,
                                          XString strCacheFolder)
{
    if (strSource.IsEmpty())
        return false;
    // Capturing by reference is fine because AddMadeProvider runs the lambda before it returns and
    // doesn't keep it.
    return AddMadeProvider(strName, true, [&]() -> ProviderPtr {
        XdfsGlobal* pGlobal = XdfsGetGlobal();
        XdfsDriverManager* pManager = pGlobal != nullptr ? pGlobal->GetDriverManager() : nullptr;
        if (pManager == nullptr)
            return nullptr;
        XString error;
        // The error text stays local: the caller learns of a failed opening only through the false
        // result.
        ProviderPtr pProvider(pManager->OpenKLIProvider(strSource, error));
        if (pProvider)
            pProvider->SetCaching(bCacheEnabled, strCacheFolder);
        return pProvider;
    });
}

bool XKLIProviderGroup::AddRPFProvider(XString strName, XString strList, bool bCacheEnabled, XString strCacheFolder)
{
    // Declared outside the try block because the lambda below reads it. A list such as "A||B"
    // leaves the two paths A and B, while "|" leaves none and ends in false.
    XArray<XString> paths;
    try {
        XArray<XString> pieces;
        strList.Split(kListSeparator, &pieces);
        for (int i = 0; i < pieces.GetSize(); ++i)
            if (!pieces[i].IsEmpty())
                paths.Add(pieces[i]);
    } catch (...) {
        return false;
    }
    if (paths.GetSize() == 0)
        return false;
    return AddMadeProvider(strName, true, [&]() -> ProviderPtr {
        XRPFProvider* pRpf = new (std::nothrow) XRPFProvider;
        // pRpf keeps the derived type for AddToc while pProvider owns the object, so each early
        // return or exception still releases it.
        ProviderPtr pProvider(pRpf);
        if (!pProvider)
            return nullptr;
        pRpf->SetCaching(bCacheEnabled, strCacheFolder);
        // No result is looked at, so the provider is registered even when none of its tables
        // opens.
        for (int i = 0; i < paths.GetSize(); ++i)
            pRpf->AddToc(paths[i]);  // a table that does not open is left out
        return pProvider;
    });
}

namespace {

/// A raster provider over the source, or null when it refuses it.
template <class Source>
ProviderPtr MakeXDMProvider(Source* pSource, bool (XDMProvider::*set)(Source*))
{
    // The setter comes in as a member pointer so that one body serves both source kinds. When it
    // refuses the source, pProvider destroys the raster provider on return.
    XDMProvider* pRaster = new (std::nothrow) XDMProvider;
    ProviderPtr pProvider(pRaster);
    if (!pProvider || !(pRaster->*set)(pSource))
        return nullptr;
    return pProvider;
}

}  // namespace

bool XKLIProviderGroup::AddXDMProvider(XString strName, RS::XDMComposite* pComposite, bool bEnabled)
{
    return pComposite != nullptr &&
           AddMadeProvider(strName, bEnabled, [&] { return MakeXDMProvider(pComposite, &XDMProvider::SetComposite); });
}

bool XKLIProviderGroup::AddXDMProvider(XString strName, RS::XDMCompManager* pManager, bool bEnabled)
{
    return pManager != nullptr &&
           AddMadeProvider(strName, bEnabled, [&] { return MakeXDMProvider(pManager, &XDMProvider::SetCompManager); });
}

bool XKLIProviderGroup::SaveCapabilities(XString strPath)
{
    if (strPath.IsEmpty())
        return false;
    try {
        XKLICapabilities capabilities;
        {
            // The inner scope ends the lock before Save, so writing the file doesn't hold up tile
            // reads on the group.
            XLock lock(&m_lock);
            for (int i = 0; i < m_providers.GetSize(); ++i) {
                XKLIProviderBase* pProvider = m_providers[i];
                // The enabled flag isn't consulted, so disabled providers are exported too; a null
                // level set just skips the entry.
                if (const IO::XKLILevelSet* pLevels = pProvider->GetLevelSet())
                    capabilities.AddEntry(pProvider->GetName().c_str(), *pLevels);
            }
        }
        return capabilities.GetAddedCount() == 0 || capabilities.Save(strPath.c_str());
    } catch (...) {
        return false;
    }
}

}  // namespace Veltrane::QOV::DFS
