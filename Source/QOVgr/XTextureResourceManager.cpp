#include "Source/QOVgr/XTextureResourceManager.h"

#include "Source/QOVgr/XRenderTarget.h"
#include "Source/QOVgr/XgrGlobal.h"
#include "platform/PlatformGL.h"

namespace Veltrane::QOV {

void XResourceDestroy<GR::tagXTexture>::Destroy(GR::tagXTexture* p)
{
    if (p == nullptr)
        return;
    if (p->m_bUploaded && Platform::GetCurrentGLContext() == nullptr) {
        // Its GL name can only be deleted where a context is current.
        XLock lock(&GR::XgrGetReleaseLock());
        GR::XgrGetReleaseList().Add(p);
        return;
    }
    GR::XgrDeleteTexture(p);
}

}  // namespace Veltrane::QOV

namespace Veltrane::QOV::GR {
namespace {

// True while the record's texture lives in the GL context its window has now.
// Both sides are copies taken under their locks: an upload may publish the
// record's context, and a window's entry may be rebuilt, meanwhile.
bool IsCurrentContext(const tagXTexture& tex)
{
    XRenderContext owner;
    if (!XgrGetTextureContext(&tex, owner))
        return true;  // not uploaded through the render target
    QOVgrGlobal* pGlobal = XgrGetGlobal();
    XRenderTarget* pTarget = pGlobal != nullptr ? pGlobal->m_pRenderTarget : nullptr;
    XRenderContext now;
    if (pTarget == nullptr || !pTarget->CopyContext(owner.m_hWnd, now))
        return false;
    // The share group guards against a new context at a freed one's address.
    return now.m_hRC == owner.m_hRC && now.m_nShareGroup == owner.m_nShareGroup;
}

}  // namespace

tagXTexture* XTextureResourceManager::LoadTexture(const XString& strPath, bool bMipmap, int nFilterType,
                                                  int nWrapMode, bool bColorKey, float fKeyRed, float fKeyGreen,
                                                  float fKeyBlue, float fKeyAlpha)
{
    if (tagXTexture* p = m_manager.Get(strPath)) {
        if (IsCurrentContext(*p))
            return p;
        // Stale: only the reference just taken goes back; the other holders
        // keep the old record, the path gets a new one.
        m_manager.Retire(strPath, p);
    }
    tagXTexture* pNew =
        XgrLoadTexture(strPath, bMipmap, nFilterType, nWrapMode, bColorKey, fKeyRed, fKeyGreen, fKeyBlue, fKeyAlpha);
    if (pNew == nullptr)
        return nullptr;
    return m_manager.AddIfFree(strPath, pNew);
}

tagXTexture* XTextureResourceManager::CreateTextureFromDIB(const XString& strName,
                                                           const Platform::BITMAPINFO* pHeader, const void* pBits,
                                                           bool bMipmap, int nFilterType, int nWrapMode,
                                                           bool bColorKey, float fKeyRed, float fKeyGreen,
                                                           float fKeyBlue, float fKeyAlpha)
{
    if (tagXTexture* p = m_manager.Get(strName))
        return p;
    tagXTexture* pNew = XgrCreateTextureFromDIB(pHeader, pBits, bMipmap, nFilterType, nWrapMode, bColorKey, fKeyRed,
                                                fKeyGreen, fKeyBlue, fKeyAlpha);
    if (pNew == nullptr)
        return nullptr;
    return m_manager.AddIfFree(strName, pNew);
}

tagXTexture* XTextureResourceManager::CreateTextureFromImagePixels(const XString& strName, int nWidth, int nHeight,
                                                                   const BYTE* pBGRA, int nStride, bool bMipmap,
                                                                   int nFilterType, int nWrapMode, bool bColorKey,
                                                                   float fKeyRed, float fKeyGreen, float fKeyBlue,
                                                                   float fKeyAlpha)
{
    if (tagXTexture* p = m_manager.Get(strName))
        return p;
    tagXTexture* pNew = XgrCreateTextureFromImagePixels(nWidth, nHeight, pBGRA, nStride, bMipmap, nFilterType,
                                                        nWrapMode, bColorKey, fKeyRed, fKeyGreen, fKeyBlue,
                                                        fKeyAlpha);
    if (pNew == nullptr)
        return nullptr;
    return m_manager.AddIfFree(strName, pNew);
}

tagXTexture* XTextureResourceManager::CreateTextureFromImage(const XString& strName, const XImageRecord* pImage,
                                                             bool bMipmap, int nFilterType, int nWrapMode,
                                                             bool bColorKey, float fKeyRed, float fKeyGreen,
                                                             float fKeyBlue, float fKeyAlpha)
{
    if (tagXTexture* p = m_manager.Get(strName))
        return p;
    tagXTexture* pNew = XgrCreateTextureFromImage(pImage, bMipmap, nFilterType, nWrapMode, bColorKey, fKeyRed,
                                                  fKeyGreen, fKeyBlue, fKeyAlpha);
    if (pNew == nullptr)
        return nullptr;
    return m_manager.AddIfFree(strName, pNew);
}

bool XTextureResourceManager::ReleaseTexture(tagXTexture* pTexture)
{
    if (pTexture == nullptr)
        return false;
    return m_manager.Release(pTexture);
}

}  // namespace Veltrane::QOV::GR
