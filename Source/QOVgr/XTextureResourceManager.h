#pragma once
// XTextureResourceManager: texture records shared by name, so that a picture
// used by several drawables is decoded and uploaded once. A record made from
// an image file is filed under the file's path; one made from a bitmap or an
// image the caller holds under a name the caller chooses. The graphics record
// owns the one instance (XgrGetGlobal()->m_pTextureManager).
//
// Every non-null record returned carries one reference for the caller, given
// back with ReleaseTexture; the caller never deletes it. The manager never
// uploads a record: the code that draws it does (XRenderTarget::CreateTexture).
//
// Destroying a record (its last reference back, or the manager's end) deletes
// its OpenGL texture at once when a GL context is current on the calling
// thread; without one an uploaded record goes to the module's release list
// (XgrGetReleaseList), whose owner deletes the name on the render thread.
//
// Threads: any. Each step on the filed records takes the manager's lock (then,
// for a record handed to the release list, the release lock); pictures are
// decoded between the steps without it.

#include "Source/QOVgr/XResourceManager.h"
#include "Source/QOVgr/XTexture.h"
#include "Source/QOVgr/XgrImageLoad.h"
#include "foundation/QOVDefs.h"
#include "foundation/XString.h"
#include "platform/gdi/PlatformGdi.h"

namespace Veltrane::QOV {

template <>
struct QOV_API XResourceDestroy<GR::tagXTexture> {
    /// XgrDeleteTexture with a current GL context (or for a record never
    /// uploaded); else the record goes to the release list.
    static void Destroy(GR::tagXTexture* p);
};

}  // namespace Veltrane::QOV

namespace Veltrane::QOV::GR {

class QOV_API XTextureResourceManager {
public:
    XTextureResourceManager() = default;
    /// Destroys every record still filed, whatever its count.
    virtual ~XTextureResourceManager() = default;
    XTextureResourceManager(const XTextureResourceManager&) = delete;
    XTextureResourceManager& operator=(const XTextureResourceManager&) = delete;

    /// The record of an image file (XgrLoadTexture with the options), filed
    /// under the path. A filed record is returned as it is, unless it was
    /// uploaded in a GL context that its window no longer has (rebuilt, or the
    /// window gone): then the reference just taken is given back, the path is
    /// taken off the old record (its other holders keep it until their last
    /// release) and a new record is made and filed. Null, nothing filed, when
    /// the file cannot be made into a texture.
    tagXTexture* LoadTexture(const XString& strPath, bool bMipmap = false, int nFilterType = kTextureFilterLinear,
                             int nWrapMode = kTextureWrapClampToEdge, bool bColorKey = false, float fKeyRed = 0.0f,
                             float fKeyGreen = 0.0f, float fKeyBlue = 0.0f, float fKeyAlpha = 1.0f);
    /// The record filed under the name, or a new one copied from the bitmap
    /// (XgrCreateTextureFromDIB) and filed; the bitmap is not looked at when
    /// the name is filed. Null, nothing filed, on failure.
    tagXTexture* CreateTextureFromDIB(const XString& strName, const Platform::BITMAPINFO* pHeader,
                                      const void* pBits, bool bMipmap = false,
                                      int nFilterType = kTextureFilterLinear,
                                      int nWrapMode = kTextureWrapClampToEdge, bool bColorKey = false,
                                      float fKeyRed = 0.0f, float fKeyGreen = 0.0f, float fKeyBlue = 0.0f,
                                      float fKeyAlpha = 1.0f);
    /// The same for straight-alpha B, G, R, A pixels, top row first
    /// (XgrCreateTextureFromImagePixels).
    tagXTexture* CreateTextureFromImagePixels(const XString& strName, int nWidth, int nHeight, const BYTE* pBGRA,
                                              int nStride, bool bMipmap = false,
                                              int nFilterType = kTextureFilterLinear,
                                              int nWrapMode = kTextureWrapClampToEdge, bool bColorKey = false,
                                              float fKeyRed = 0.0f, float fKeyGreen = 0.0f,
                                              float fKeyBlue = 0.0f, float fKeyAlpha = 1.0f);
    /// The same for an image record of the anti-aliased replay (XgrCreateTextureFromImage).
    tagXTexture* CreateTextureFromImage(const XString& strName, const XImageRecord* pImage, bool bMipmap = false,
                                        int nFilterType = kTextureFilterLinear,
                                        int nWrapMode = kTextureWrapClampToEdge, bool bColorKey = false,
                                        float fKeyRed = 0.0f, float fKeyGreen = 0.0f, float fKeyBlue = 0.0f,
                                        float fKeyAlpha = 1.0f);
    /// Gives one reference back; the last destroys the record. False for null
    /// and for a record this manager did not hand out (left untouched).
    bool ReleaseTexture(tagXTexture* pTexture);

    /// The member, for tests and for releasing by name.
    XResourceManager<XString, tagXTexture>& GetManager() noexcept { return m_manager; }

private:
    XResourceManager<XString, tagXTexture> m_manager;
};

}  // namespace Veltrane::QOV::GR
