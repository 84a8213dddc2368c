/*
 * Draws a map tile as a textured quad and manages the lifetime of its texture record. Draw uploads
 * the record on first use, then passes each shifted footprint that meets the view to DrawQuad,
 * which converts the corners and emits the vertices. When the count runs out the destructor either
 * deletes the record at once or queues it on a shared, locked release list.
 * XTacchartProcessTextureReleaseList has to run with a GL context current to free what was queued.
 */
#include "Source/QOVtacchart/XTacchartTile.h"

#include "Source/QOVgr/XRenderTarget.h"
#include "Source/QOVgr/XTexture.h"
#include "Source/QOVgr/XgrGlobal.h"
#include "Source/QOVtacchart/XTacchartDrawArgs.h"
#include "Source/QOVtacchart/XTacchartGeometry.h"
#include "platform/PlatformGL.h"

#include <GL/glew.h>

#include <mutex>

namespace Veltrane::QOV::TACCHART {

namespace {

constexpr double kTurn = 360.0;          // degrees
// With eight copies the shifts run from -1440 to 1080 degrees: k = 4 is the unshifted tile, with
// four copies west of it and three east.
constexpr double kFirstShift = -1440.0;  // four turns west
constexpr int kShiftCopies = 8;

}  // namespace

void XTacchartTile::Ref()
{
    std::scoped_lock lock(m_csRef);
    ++m_nRef;
}

void XTacchartTile::Release()
{
    // The decision is carried out of the locked scope because m_csRef is a member: deleting inside
    // would destroy the lock while it is still held.
    bool bDelete = false;
    {
        std::scoped_lock lock(m_csRef);
        bDelete = --m_nRef <= 0;
    }
    if (bDelete)
        delete this;
}

int XTacchartTile::GetRefCount()
{
    std::scoped_lock lock(m_csRef);
    return m_nRef;
}

XTacchartTile::~XTacchartTile()
{
    GR::tagXTexture* pTexture = m_pTexture;
    m_pTexture = nullptr;
    if (pTexture == nullptr)
        return;
    // GL textures can only be deleted with a context current, so an uploaded record is queued
    // instead; one never uploaded goes straight to XgrDeleteTexture on any thread.
    if (pTexture->m_bUploaded && Platform::GetCurrentGLContext() == nullptr) {
        std::scoped_lock lock(GR::XgrGetReleaseLock());
        GR::XgrGetReleaseList().Add(pTexture);
        return;
    }
    GR::XgrDeleteTexture(pTexture);
}

bool XTacchartTile::Draw(XTacchartDrawArgs* pArgs)
{
    if (pArgs == nullptr || m_pTexture == nullptr)
        return false;
    if (!m_pTexture->m_bUploaded) {
        GR::XRenderTarget* pTarget = pArgs->GetRenderTarget();
        if (pTarget == nullptr || !pTarget->CreateTexture(m_pTexture))
            return false;
    }
    // Tested after the upload, so under another projection the texture is still uploaded although
    // nothing is drawn.
    if (pArgs->m_eProjection != XTacchartDrawArgs::PROJECTION_GEOGRAPHIC)
        return false;
    XVertex2<double> eMin, eMax;
    pArgs->GetExtent(eMin, eMax);
    for (int k = 0; k < kShiftCopies; ++k) {
        const double s = kFirstShift + kTurn * k;
        const XVertex2<double> sw(m_dWest + s, m_dSouth), ne(m_dEast + s, m_dNorth);
        // A tile over 170 to 180 in a view from -190 to -170 is drawn at k = 3 (shift -360), as
        // -190 to -180.
        if (IsRectOverlapped(eMin, eMax, sw, ne))
            DrawQuad(pArgs, sw, ne);
    }
    return true;
}

bool XTacchartTile::DrawQuad(XTacchartDrawArgs* pArgs, XVertex2<double> southWest, XVertex2<double> northEast)
{
    if (pArgs == nullptr || m_pTexture == nullptr ||
        pArgs->m_eProjection != XTacchartDrawArgs::PROJECTION_GEOGRAPHIC)
        return false;
    XVertex3<double> p0, p1, p2, p3;
    // All corners are converted before any GL call, so a failure leaves no half-open glBegin. p0
    // is south-west, p1 north-east, p2 north-west and p3 south-east.
    if (!pArgs->GeographicToWorld(southWest, p0) || !pArgs->GeographicToWorld(northEast, p1) ||
        !pArgs->GeographicToWorld({southWest.x, northEast.y}, p2) ||
        !pArgs->GeographicToWorld({northEast.x, southWest.y}, p3))
        return false;
    const GR::tagXTextureRowEdges rows = GR::XgrGetTextureRowEdges(m_pTexture->m_nFormat, m_dT0, m_dT1);
    const double tSouth = rows.dBottom, tNorth = rows.dTop;
    glColor3d(1.0, 1.0, 1.0);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, m_pTexture->m_dwTexture);
    glBegin(GL_QUADS);
    glTexCoord2d(m_dS0, tSouth), glVertex3d(p0.x, p0.y, 0.0);
    glTexCoord2d(m_dS0, tNorth), glVertex3d(p2.x, p2.y, 0.0);
    glTexCoord2d(m_dS1, tNorth), glVertex3d(p1.x, p1.y, 0.0);
    glTexCoord2d(m_dS1, tSouth), glVertex3d(p3.x, p3.y, 0.0);
    glEnd();
    glBindTexture(GL_TEXTURE_2D, 0);
    return true;
}

int64_t XTacchartTextureBytes(const GR::tagXTexture* pTexture) noexcept
{
    if (pTexture == nullptr)
        return 0;
    if (pTexture->m_nFormat == GR::kTextureDXT1)
        return GR::XgrGetTextureStorageSize(pTexture->m_nFormat, pTexture->m_nWidth, pTexture->m_nHeight);
    return pTexture->m_nByteSize;
}

int XTacchartProcessTextureReleaseList()
{
    if (Platform::GetCurrentGLContext() == nullptr)
        return 0;
    int n = 0;
    // Held until the list is emptied, so a tile destroyed meanwhile on another thread waits and
    // its record cannot be dropped by RemoveAll without being deleted.
    std::scoped_lock lock(GR::XgrGetReleaseLock());
    XArray<GR::tagXTexture*>& list = GR::XgrGetReleaseList();
    for (int i = 0; i < list.GetSize(); ++i) {
        if (list[i] != nullptr) {
            GR::XgrDeleteTexture(list[i]);
            ++n;
        }
    }
    list.RemoveAll();
    return n;
}

}  // namespace Veltrane::QOV::TACCHART
