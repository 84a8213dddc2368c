/*
 * Renders a view into an off-screen framebuffer with colour, mask and position textures and keeps
 * CPU copies of the last frame read. A capture runs BeginCapture, drawing, ReadBack, EndCapture,
 * with the GL context current; ReadBack fills the back slots and swaps them to the front, where
 * the getters read. One lock guards sizes, tags, slots and flags, while the slow GL reads run
 * outside it. A new allocated size or freed copies mark the buffer for preparation, done by the
 * next BeginCapture. Present draws the colour texture into the window and remembers where, so that
 * window positions can be mapped back.
 */
#include "Source/QOVgr/XFrameCaptureBuffer.h"

#include "Source/QOVgr/XRenderTarget.h"
#include "Source/QOVgr/XViewArea.h"
#include "foundation/XfnSystem.h"

#include <GL/glew.h>
#include <GL/glu.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace Veltrane::QOV::GR {
namespace {

// The smallest power of two not below n: 100 gives 128, and 1 or less gives 1. The bound at 2^30
// stops the shift before it would overflow an int.
int RoundBlockSize(int n)
{
    int b = 1;
    while (b < n && b < (1 << 30))
        b <<= 1;
    return b;
}

int RoundUp(int n, int nBlock)
{
    if (n <= 0)
        return 0;
    // Worked in 64 bits because n + nBlock - 1 can pass the int range. With n = 1000 and a block
    // of 64, 1063 / 64 is 16 and the result 1024.
    const int64_t r = (static_cast<int64_t>(n) + nBlock - 1) / nBlock * nBlock;
    return r > INT32_MAX ? INT32_MAX : static_cast<int>(r);
}

// The slots are nulled after freeing, so freeing twice is harmless and readers that test for null
// see that the copy is gone.
void FreeSlots(XDoubleBuffer<uint8_t*>& copies)
{
    std::free(copies.Front());
    std::free(copies.Back());
    copies.Front() = nullptr;
    copies.Back() = nullptr;
}

void FreeSlots(XDoubleBuffer<float*>& copies)
{
    std::free(copies.Front());
    std::free(copies.Back());
    copies.Front() = nullptr;
    copies.Back() = nullptr;
}

// Pixels of a w x h copy, 0 when the product does not fit a size.
size_t PixelCount(int w, int h)
{
    if (w <= 0 || h <= 0)
        return 0;
    return static_cast<size_t>(w) * static_cast<size_t>(h);
}

}  // namespace

XCaptureAttachedObject::~XCaptureAttachedObject() = default;
XRenderToTextureTarget::~XRenderToTextureTarget() = default;

// Makes no GL call: the framebuffer and its textures are first created by PrepareFramebuffer, so
// the object can exist before there is a context.
XFrameCaptureBuffer::XFrameCaptureBuffer(bool bFlipOnCopy, int nBlockSize, int nOwnerValue, bool bOwnerFlag)
    : m_bFlipOnCopy(bFlipOnCopy), m_nBlockSize(RoundBlockSize(nBlockSize)), m_nOwnerValue(nOwnerValue),
      m_bOwnerFlag(bOwnerFlag)
{
}

// Frees the copies and attached objects. The GL objects are deleted in ReleaseFramebuffer alone,
// which has to run earlier, while the context is current.
XFrameCaptureBuffer::~XFrameCaptureBuffer()
{
    FreeBuffers();
}

void XFrameCaptureBuffer::SetSize(int nWidth, int nHeight)
{
    std::scoped_lock lock(m_csLock);
    if (nWidth == m_nRequestedWidth && nHeight == m_nRequestedHeight)
        return;
    // The allocation grows in whole blocks, so small resizes keep the framebuffer. With a block of
    // 64, 1000 x 700 is allocated as 1024 x 704, and a later 1010 x 704 needs no preparation.
    const int nAllocW = RoundUp(nWidth, m_nBlockSize);
    const int nAllocH = RoundUp(nHeight, m_nBlockSize);
    // A change still waiting for its preparation stays pending.
    m_bNeedsPreparing = m_bNeedsPreparing || nAllocW != m_nAllocatedWidth || nAllocH != m_nAllocatedHeight;
    m_nRequestedWidth = nWidth;
    m_nRequestedHeight = nHeight;
    m_nAllocatedWidth = nAllocW;
    m_nAllocatedHeight = nAllocH;
    m_bResized = true;
    // Cleared even when the allocation stays the same: GetPosition counts rows from the requested
    // height, so an old frame would be read at the wrong row.
    m_bDataValid = false;
}

// Needs m_csLock held, as its callers here do. The copy size goes to 0 with the buffers, so the
// byte counts report 0 too.
void XFrameCaptureBuffer::FreeCopies()
{
    FreeSlots(m_colors);
    FreeSlots(m_masks);
    FreeSlots(m_positions);
    m_nCopyWidth = 0;
    m_nCopyHeight = 0;
}

// Makes both slots of the three copies at the allocated size. The slots must be empty on entry,
// since their pointers are overwritten; PrepareFramebuffer calls FreeCopies first. A failure in
// either round leaves nothing allocated.
bool XFrameCaptureBuffer::AllocateCopies()
{
    const size_t n = PixelCount(m_nAllocatedWidth, m_nAllocatedHeight);
    // The position copy is the largest at 12 bytes a pixel, so this one bound covers the products
    // below. 1024 x 704 is 720896 pixels: 2162688 bytes of colour and 8650752 of positions in each
    // slot.
    if (n == 0 || n > SIZE_MAX / (3 * sizeof(float)))
        return false;
    for (int i = 0; i < 2; ++i) {
        uint8_t* pColor = static_cast<uint8_t*>(std::malloc(n * 3));
        uint8_t* pMask = static_cast<uint8_t*>(std::malloc(n));
        float* pPos = static_cast<float*>(std::calloc(n * 3, sizeof(float)));
        // Stored before testing, so that a failure frees them with the rest.
        (i == 0 ? m_colors.Front() : m_colors.Back()) = pColor;
        (i == 0 ? m_masks.Front() : m_masks.Back()) = pMask;
        (i == 0 ? m_positions.Front() : m_positions.Back()) = pPos;
        if (pColor == nullptr || pMask == nullptr || pPos == nullptr) {
            FreeCopies();
            return false;
        }
    }
    m_nCopyWidth = m_nAllocatedWidth;
    m_nCopyHeight = m_nAllocatedHeight;
    return true;
}

// Brings the GL objects and CPU copies to the allocated size, and does nothing when no change is
// pending. Existing GL names are kept and just given new storage.
bool XFrameCaptureBuffer::PrepareFramebuffer()
{
    const int nMode = m_nCaptureMode.load();
    if (nMode == CAPTURE_FRAMEBUFFER && !XRenderTarget::HasOpenGL30())
        return false;
    std::scoped_lock lock(m_csLock);
    if (!m_bNeedsPreparing)
        return true;
    bool bOk = true;
    if (nMode == CAPTURE_FRAMEBUFFER) {
        const GLsizei w = m_nAllocatedWidth, h = m_nAllocatedHeight;
        if (m_nFramebuffer == 0)
            glGenFramebuffers(1, &m_nFramebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, m_nFramebuffer);
        struct tagAttachment {
            unsigned* pName;
            GLint nInternal;
            GLenum nFormat;
            GLenum nType;
        };
        // The index is the attachment number. BeginCapture's draw buffers and ReadBack's read
        // buffers rely on this order: 0 colour, 1 mask, 2 position.
        const tagAttachment attachments[3] = {
            {&m_nColorTexture, GL_RGB, GL_RGB, GL_UNSIGNED_BYTE},
            {&m_nMaskTexture, GL_R8, GL_RED, GL_UNSIGNED_BYTE},
            {&m_nPositionTexture, GL_RGB32F, GL_RGB, GL_FLOAT},
        };
        for (int i = 0; i < 3; ++i) {
            const tagAttachment& a = attachments[i];
            if (*a.pName == 0)
                glGenTextures(1, a.pName);
            glBindTexture(GL_TEXTURE_2D, *a.pName);
            glTexImage2D(GL_TEXTURE_2D, 0, a.nInternal, w, h, 0, a.nFormat, a.nType, nullptr);
            // The default minifying filter expects mipmaps, and a texture without them would be
            // incomplete and could not be sampled by Present.
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, GL_TEXTURE_2D, *a.pName, 0);
            glBindTexture(GL_TEXTURE_2D, 0);
        }
        if (m_nDepthStencil == 0)
            glGenRenderbuffers(1, &m_nDepthStencil);
        glBindRenderbuffer(GL_RENDERBUFFER, m_nDepthStencil);
        // Present blits this depth into the window, and GL copies depth between matching formats
        // only, so the format here is tied to the window's.
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, m_nDepthStencil);
        glBindRenderbuffer(GL_RENDERBUFFER, 0);

        // Freed before the completeness test, so that after a failure ReadBack finds null slots
        // and gives up instead of filling copies of the old size.
        FreeCopies();
        if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
            XTrace("Error! Frame buffer is not completed!\n");
            bOk = false;
        } else {
            bOk = AllocateCopies();
        }
        // The window's framebuffer again: a capture binds ours when it opens.
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    m_bNeedsPreparing = false;
    m_bDataValid = false;
    return bOk;
}

bool XFrameCaptureBuffer::BeginCapture(int nTagA, int nTagB)
{
    if (!PrepareFramebuffer())
        return false;
    // Other modes have no framebuffer to bind; for them just the tag is recorded.
    if (m_nCaptureMode.load() == CAPTURE_FRAMEBUFFER) {
        glBindFramebuffer(GL_FRAMEBUFFER, m_nFramebuffer);
        static const GLenum kDrawBuffers[3] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1, GL_COLOR_ATTACHMENT2};
        // Routes fragment outputs 0, 1 and 2 to colour, mask and position. Without it a
        // framebuffer object draws to attachment 0 alone.
        glDrawBuffers(3, kDrawBuffers);
        if (m_pRenderToTexture != nullptr)
            m_pRenderToTexture->OnBind();
    }
    std::scoped_lock lock(m_csLock);
    // The tag marks the capture as open and travels with the frame when ReadBack swaps. One of the
    // two values must differ from kNoFrameTag, or the capture does not count as open.
    m_nOpenTag[0] = nTagA;
    m_nOpenTag[1] = nTagB;
    return true;
}

void XFrameCaptureBuffer::ClearOpenTag()
{
    std::scoped_lock lock(m_csLock);
    m_nOpenTag[0] = kNoFrameTag;
    m_nOpenTag[1] = kNoFrameTag;
}

bool XFrameCaptureBuffer::EndCapture()
{
    const int nMode = m_nCaptureMode.load();
    if ((nMode != CAPTURE_FRAMEBUFFER || XRenderTarget::HasOpenGL30()) && m_nFramebuffer != 0) {
        if (nMode == CAPTURE_FRAMEBUFFER) {
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
            if (m_pRenderToTexture != nullptr)
                m_pRenderToTexture->OnUnbind();
        }
        // Closing the tag makes a later ReadBack return null unless m_bForceRead is set, so the
        // read has to come before EndCapture.
        ClearOpenTag();
        return true;
    }
    return false;
}

// Works in three steps: take the back pointers under the lock, fill them from GL without it, then
// lock again and swap. Readers can use the front slots throughout the transfer. Null means that no
// new frame was published.
uint8_t* XFrameCaptureBuffer::ReadBack()
{
    int w = 0, h = 0;
    XVertex2<int> tag;
    uint8_t* pColor = nullptr;
    uint8_t* pMask = nullptr;
    float* pPos = nullptr;
    {
        std::scoped_lock lock(m_csLock);
        const bool bOpen = m_nOpenTag[0] != kNoFrameTag || m_nOpenTag[1] != kNoFrameTag;
        if ((!bOpen && !m_bForceRead.load()) || m_nFramebuffer == 0 ||
            m_nCaptureMode.load() != CAPTURE_FRAMEBUFFER || !XRenderTarget::HasOpenGL30())
            return nullptr;
        w = m_nCopyWidth;
        h = m_nCopyHeight;
        pColor = m_colors.Back();
        pMask = m_masks.Back();
        pPos = m_positions.Back();
        tag = XVertex2<int>(m_nOpenTag[0], m_nOpenTag[1]);
    }
    if (pColor == nullptr || pMask == nullptr || pPos == nullptr || w <= 0 || h <= 0)
        return nullptr;  // the last preparation failed

    // Rows of 1 and 3 bytes a pixel are packed tight: the copies have no
    // filler bytes, whatever the width.
    GLint nReadFramebuffer = 0, nPackAlignment = 4;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &nReadFramebuffer);
    glGetIntegerv(GL_PACK_ALIGNMENT, &nPackAlignment);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, m_nFramebuffer);
    // At the default of 4, a row of 1001 RGB pixels would take 3004 bytes instead of 3003, and the
    // read would run past the end of the copy.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_COLOR_ATTACHMENT2);
    // The whole allocated area is read, not just the requested part, because the copy width is the
    // row stride the getters use.
    glReadPixels(0, 0, w, h, GL_RGB, GL_FLOAT, pPos);
    glReadBuffer(GL_COLOR_ATTACHMENT1);
    glReadPixels(0, 0, w, h, GL_RED, GL_UNSIGNED_BYTE, pMask);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, pColor);
    glPixelStorei(GL_PACK_ALIGNMENT, nPackAlignment);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(nReadFramebuffer));

    std::scoped_lock lock(m_csLock);
    if (m_colors.Back() != pColor)
        return nullptr;  // the copies were freed meanwhile
    // The tag and the slots change places under one lock, so a reader never gets the pixels of one
    // frame with the tag, attached object or values of another.
    m_frameTags.SetBack(tag);
    m_colors.Swap();
    m_masks.Swap();
    m_positions.Swap();
    m_attached.Swap();
    m_frameTags.Swap();
    m_valuePairs.Swap();
    // A frame of the old size after a resize that needs a new framebuffer
    // is not the frame the view now wants.
    m_bDataValid = !m_bNeedsPreparing;
    // The pointer is into the buffer itself. The second ReadBack after this one writes over it,
    // and a new preparation or a release frees it.
    return m_colors.Front();
}

void XFrameCaptureBuffer::Present(int x, int y, int nWidth, int nHeight, int nAreaWidth, int nAreaHeight)
{
    int nReqW = 0, nReqH = 0, nAllocW = 0, nAllocH = 0;
    {
        std::scoped_lock lock(m_csLock);
        // Stored before the early return, so WindowToBuffer has the placement even when nothing is
        // drawn.
        const int v[6] = {x, y, nWidth, nHeight, nAreaWidth, nAreaHeight};
        std::memcpy(m_nPresented, v, sizeof(v));
        nReqW = m_nRequestedWidth;
        nReqH = m_nRequestedHeight;
        nAllocW = m_nCopyWidth;
        nAllocH = m_nCopyHeight;
    }
    if (m_nCaptureMode.load() != CAPTURE_FRAMEBUFFER || !XRenderTarget::HasOpenGL30() || m_nFramebuffer == 0 ||
        nAllocW <= 0 || nAllocH <= 0)
        return;
    // The picture fills just the requested part of the texture: 1000 of 1024 columns gives u =
    // 0.9765625, which leaves the filler out.
    const double u = static_cast<double>(nReqW) / nAllocW;
    const double v = static_cast<double>(nReqH) / nAllocH;
    glPushAttrib(GL_ENABLE_BIT | GL_POLYGON_BIT);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glEnable(GL_TEXTURE_2D);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glBindTexture(GL_TEXTURE_2D, m_nColorTexture);
    glBegin(GL_QUADS);
    // Texture row 0 is the picture's bottom, so v = 0 goes with y + nHeight, the lower edge in an
    // overlay whose y grows downwards.
    glTexCoord2d(0.0, 0.0);
    glVertex2i(x, y + nHeight);
    glTexCoord2d(u, 0.0);
    glVertex2i(x + nWidth, y + nHeight);
    glTexCoord2d(u, v);
    glVertex2i(x + nWidth, y);
    glTexCoord2d(0.0, v);
    glVertex2i(x, y);
    glEnd();
    // The pushed attributes do not include the texture binding, so it is reset by hand.
    glBindTexture(GL_TEXTURE_2D, 0);
    glPopAttrib();

    // The depth goes to the window's own frame (rows bottom-up from the
    // window's foot) under the quad just drawn: its corners are taken through
    // the overlay's matrices and viewport, wherever the viewport lies.
    GLint viewport[4] = {};
    GLdouble modelView[16] = {}, projection[16] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    glGetDoublev(GL_MODELVIEW_MATRIX, modelView);
    glGetDoublev(GL_PROJECTION_MATRIX, projection);
    GLdouble ax = 0, ay = 0, az = 0, bx = 0, by = 0, bz = 0;
    // Opposite corners are enough for a rectangle. Which of them is lower depends on the overlay's
    // matrices, so the blit below sorts them with min and max.
    if (gluProject(x, y, 0, modelView, projection, viewport, &ax, &ay, &az) != GL_TRUE ||
        gluProject(static_cast<GLdouble>(x) + nWidth, static_cast<GLdouble>(y) + nHeight, 0, modelView, projection,
                   viewport, &bx, &by, &bz) != GL_TRUE ||
        !std::isfinite(ax) || !std::isfinite(ay) || !std::isfinite(bx) || !std::isfinite(by))
        return;
    // The clamp keeps the rounded value within GLint. It would let a NaN through, which is why the
    // finite test comes first.
    auto px = [](double v) { return static_cast<GLint>(std::lround(std::clamp(v, -1e9, 1e9))); };
    // The buffer's first row is the picture's bottom, drawn at the quad's
    // lower edge: the smaller window row.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, m_nFramebuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    // GL accepts only GL_NEAREST for a depth blit.
    glBlitFramebuffer(0, 0, nReqW, nReqH, px(std::min(ax, bx)), px(std::min(ay, by)), px(std::max(ax, bx)),
                      px(std::max(ay, by)), GL_DEPTH_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
}

void XFrameCaptureBuffer::WindowToBuffer(int nWindowX, int nWindowY, int& nBufferX, int& nBufferY) const
{
    std::scoped_lock lock(m_csLock);
    const int w = m_nRequestedWidth, h = m_nRequestedHeight;
    if (w == 0 || h == 0 || m_nPresented[2] == 0 || m_nPresented[3] == 0) {
        nBufferX = nWindowX;
        nBufferY = nWindowY;
        return;
    }
    const float fW = static_cast<float>(m_nPresented[2]), fH = static_cast<float>(m_nPresented[3]);
    const float fA = static_cast<float>(m_nPresented[4]), fB = static_cast<float>(m_nPresented[5]);
    // Measured from the centres, which takes the picture as centred in the area. With 1000
    // requested pixels shown 500 wide in an area of 800, window x = 400 gives 500 and x = 150
    // gives 0. The result is not clamped; GetPosition rejects what falls outside.
    nBufferX = static_cast<int>((static_cast<float>(nWindowX) - fA / 2.0f) / (fW / static_cast<float>(w)) +
                                static_cast<float>(w) / 2.0f);
    nBufferY = static_cast<int>((static_cast<float>(nWindowY) - fB / 2.0f) / (fH / static_cast<float>(h)) +
                                static_cast<float>(h) / 2.0f);
}

bool XFrameCaptureBuffer::GetPosition(int x, int y, float out[3]) const
{
    std::scoped_lock lock(m_csLock);
    if (!m_bDataValid || x < 0 || y < 0 || x >= m_nRequestedWidth || y >= m_nRequestedHeight)
        return false;
    // Row 0 of the copy is the framebuffer's bottom, where the picture's
    // last row lies.
    const int nRow = m_nRequestedHeight - 1 - y;
    const float* pPos = m_positions.Front();
    // The first test was against the requested size; this one is against the copy, which is what
    // the index must stay within.
    if (pPos == nullptr || x >= m_nCopyWidth || nRow >= m_nCopyHeight)
        return false;
    // The stride is the copy width: with 700 rows requested and a copy 1024 wide, y = 0 is row 699
    // and starts at float 1024 * 699 * 3.
    const float* p = pPos + (static_cast<size_t>(m_nCopyWidth) * nRow + x) * 3;
    out[0] = p[0];
    out[1] = p[1];
    out[2] = p[2];
    return true;
}

// Reports no failure: out keeps its value, so the caller sets it beforehand to recognise a miss.
void XFrameCaptureBuffer::GetPositionD(int x, int y, XVertex3<double>& out) const
{
    float f[3];
    if (GetPosition(x, y, f))
        out = XVertex3<double>(f[0], f[1], f[2]);
}

// The size to allocate for GetColor, counted from the copy with its filler. A resize may come
// between the two calls; CopyOut then refuses a buffer that is too small.
size_t XFrameCaptureBuffer::GetColorBytes() const
{
    std::scoped_lock lock(m_csLock);
    return PixelCount(m_nCopyWidth, m_nCopyHeight) * 3;
}

size_t XFrameCaptureBuffer::GetMaskBytes() const
{
    std::scoped_lock lock(m_csLock);
    return PixelCount(m_nCopyWidth, m_nCopyHeight);
}

size_t XFrameCaptureBuffer::GetPositionBytes() const
{
    std::scoped_lock lock(m_csLock);
    return PixelCount(m_nCopyWidth, m_nCopyHeight) * 3 * sizeof(float);
}

// Shared by the three pixel getters. With bLock false the caller must already hold m_csLock. With
// a null pDest the inner pointer is returned, rows bottom-up whatever m_bFlipOnCopy says, and the
// caller has to keep the lock while using it.
template <class T>
T* XFrameCaptureBuffer::CopyOut(XDoubleBuffer<T*>& copies, size_t nPixelBytes, T* pDest, size_t nDestBytes,
                                XVertex2<int>* pTag, bool bLock)
{
    std::unique_lock<XCriticalSection> lock(m_csLock, std::defer_lock);
    if (bLock)
        lock.lock();
    T* pFront = copies.Front();
    if (!m_bDataValid || pFront == nullptr)
        return nullptr;
    T* pResult = pFront;
    if (pDest != nullptr) {
        const size_t nRowBytes = static_cast<size_t>(m_nCopyWidth) * nPixelBytes;
        const size_t nBytes = nRowBytes * static_cast<size_t>(m_nCopyHeight);
        if (nDestBytes < nBytes)
            return nullptr;
        const uint8_t* pSrc = reinterpret_cast<const uint8_t*>(pFront);
        uint8_t* pDst = reinterpret_cast<uint8_t*>(pDest);
        // The flip runs over the copy's full height, filler included. With 700 rows requested and
        // 704 allocated, the picture's top row 699 lands in row 4 of the destination.
        if (m_bFlipOnCopy) {
            for (int r = 0; r < m_nCopyHeight; ++r)
                std::memcpy(pDst + nRowBytes * (m_nCopyHeight - 1 - r), pSrc + nRowBytes * r, nRowBytes);
        } else {
            std::memcpy(pDst, pSrc, nBytes);
        }
        pResult = pDest;
    }
    // Written on success only, and under the same lock as the pixels, so the two match.
    if (pTag != nullptr)
        *pTag = m_frameTags.Front();
    return pResult;
}

uint8_t* XFrameCaptureBuffer::GetColor(uint8_t* pDest, size_t nDestBytes, XVertex2<int>* pTag, bool bLock)
{
    return CopyOut(m_colors, 3, pDest, nDestBytes, pTag, bLock);
}

uint8_t* XFrameCaptureBuffer::GetMask(uint8_t* pDest, size_t nDestBytes, XVertex2<int>* pTag, bool bLock)
{
    return CopyOut(m_masks, 1, pDest, nDestBytes, pTag, bLock);
}

float* XFrameCaptureBuffer::GetPositions(float* pDest, size_t nDestBytes, XVertex2<int>* pTag, bool bLock)
{
    return CopyOut(m_positions, 3 * sizeof(float), pDest, nDestBytes, pTag, bLock);
}

// Unlike the other getters it does not test m_bDataValid, so it still gives the front tag after a
// resize.
XVertex2<int> XFrameCaptureBuffer::GetFrameTag(bool bLock) const
{
    std::unique_lock<XCriticalSection> lock(m_csLock, std::defer_lock);
    if (bLock)
        lock.lock();
    return m_frameTags.Front();
}

XCaptureAttachedObject* XFrameCaptureBuffer::GetAttachedObject(XVertex2<int>* pTag, bool bLock)
{
    std::unique_lock<XCriticalSection> lock(m_csLock, std::defer_lock);
    if (bLock)
        lock.lock();
    if (!m_bDataValid)
        return nullptr;
    if (pTag != nullptr)
        *pTag = m_frameTags.Front();
    // No reference is added for the caller: FreeBuffers may release the object once the lock is
    // gone.
    return m_attached.Front();
}

void XFrameCaptureBuffer::GetValuePair(double& a, double& b, XVertex2<int>* pTag, bool bLock) const
{
    std::unique_lock<XCriticalSection> lock(m_csLock, std::defer_lock);
    if (bLock)
        lock.lock();
    // Without a valid frame a, b and the tag keep the caller's values.
    if (!m_bDataValid)
        return;
    a = m_valuePairs.Front().x;
    b = m_valuePairs.Front().y;
    if (pTag != nullptr)
        *pTag = m_frameTags.Front();
}

void XFrameCaptureBuffer::FreeBuffers()
{
    // The exchange clears the link first, so a nested call finds no view and does not detach
    // twice. The view is detached only while it still points at this buffer, and before the lock
    // is taken.
    if (XViewArea* pView = m_pViewArea.exchange(nullptr))
        if (pView->GetCaptureBuffer() == this)
            pView->DetachCaptureBuffer();
    std::scoped_lock lock(m_csLock);
    FreeCopies();
    m_bDataValid = false;
    // The copies are gone: the next capture makes them again.
    m_bNeedsPreparing = m_nAllocatedWidth > 0 && m_nAllocatedHeight > 0;
    // Both slots are emptied before the first Release, so no released pointer can be found in
    // them. Each filled slot is released once.
    XCaptureAttachedObject* pObjects[2] = {m_attached.Front(), m_attached.Back()};
    m_attached.Front() = nullptr;
    m_attached.Back() = nullptr;
    for (XCaptureAttachedObject* p : pObjects)
        if (p != nullptr)
            p->Release(1);
}

// Needs the GL context current. The names are set to 0, which is how PrepareFramebuffer knows to
// generate new ones; the mask and position copies stay until that preparation replaces them.
void XFrameCaptureBuffer::ReleaseFramebuffer()
{
    if (m_nCaptureMode.load() == CAPTURE_FRAMEBUFFER && XRenderTarget::HasOpenGL30() && m_nFramebuffer != 0) {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        const GLuint textures[3] = {m_nColorTexture, m_nMaskTexture, m_nPositionTexture};
        glDeleteTextures(3, textures);
        glDeleteRenderbuffers(1, &m_nDepthStencil);
        glDeleteFramebuffers(1, &m_nFramebuffer);
    }
    std::scoped_lock lock(m_csLock);
    m_nFramebuffer = 0;
    m_nColorTexture = 0;
    m_nMaskTexture = 0;
    m_nDepthStencil = 0;
    m_nPositionTexture = 0;
    // The colour copies go; without them no frame is valid, and the next
    // capture prepares anew.
    FreeSlots(m_colors);
    m_bDataValid = false;
    // Needed only with a real size: preparing an empty one would fail in AllocateCopies.
    m_bNeedsPreparing = m_nAllocatedWidth > 0 && m_nAllocatedHeight > 0;
}

// Both values are read under one lock, so they come from the same SetSize.
void XFrameCaptureBuffer::GetRequestedSize(int& w, int& h) const
{
    std::scoped_lock lock(m_csLock);
    w = m_nRequestedWidth;
    h = m_nRequestedHeight;
}

void XFrameCaptureBuffer::GetAllocatedSize(int& w, int& h) const
{
    std::scoped_lock lock(m_csLock);
    w = m_nAllocatedWidth;
    h = m_nAllocatedHeight;
}

bool XFrameCaptureBuffer::NeedsPreparing() const
{
    std::scoped_lock lock(m_csLock);
    return m_bNeedsPreparing;
}

// The answer may be out of date once the lock is released; the pixel getters test the flag again
// under their own lock.
bool XFrameCaptureBuffer::IsDataValid() const
{
    std::scoped_lock lock(m_csLock);
    return m_bDataValid;
}

bool XFrameCaptureBuffer::IsResized() const
{
    std::scoped_lock lock(m_csLock);
    return m_bResized;
}

// The tag of the capture now open, whereas GetFrameTag gives that of the frame last swapped to the
// front.
XVertex2<int> XFrameCaptureBuffer::GetOpenTag() const
{
    std::scoped_lock lock(m_csLock);
    return XVertex2<int>(m_nOpenTag[0], m_nOpenTag[1]);
}

// The values come in the order of Present's parameters: x, y, width, height, area width, area
// height.
void XFrameCaptureBuffer::GetPresentedRect(int out[6]) const
{
    std::scoped_lock lock(m_csLock);
    std::memcpy(out, m_nPresented, sizeof(m_nPresented));
}

}  // namespace Veltrane::QOV::GR
