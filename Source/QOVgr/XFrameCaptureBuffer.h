#pragma once
// XFrameCaptureBuffer: renders a view's frame off screen into a framebuffer
// object (an RGB picture, an 8-bit mask and a float RGB channel, usually
// per-pixel positions, plus depth-stencil) and hands the frame to the CPU as
// double-buffered copies, so readers on other threads always see the last
// complete frame while the next one is read back. The picture can then be
// drawn into the window with its depth, and window positions mapped back to
// buffer pixels.

#include "Source/QOVgr/XDoubleBuffer.h"
#include "foundation/QOVDefs.h"
#include "foundation/XLock.h"
#include "geodesy/XVertex.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace Veltrane::QOV::GR {

class XViewArea;

/// An object swapped along with the copies (the buffer never fills it).
/// Slots: 0 destructor, 1 reserved, 2 Release.
class QOV_API XCaptureAttachedObject {
public:
    virtual ~XCaptureAttachedObject();
    virtual void Reserved() {}
    /// Called at the buffer's clean-up with 1; the object decides its fate.
    virtual void Release(int nFlag) = 0;
};

/// Told when the capture framebuffer is bound and unbound (render thread).
/// Slots: 0 destructor, 1 OnBind, 2 OnUnbind.
class QOV_API XRenderToTextureTarget {
public:
    virtual ~XRenderToTextureTarget();
    virtual void OnBind() = 0;
    virtual void OnUnbind() = 0;
};

/// The off-screen frame of one view.
///
/// Threads: the render thread (with a GL context current) prepares,
/// captures, reads back, presents and releases; any thread may resize and
/// read the front copies. The lock guards the sizes, the swap of the copies
/// and every locked read; a reader that passes bLock = false must hold it
/// (GetLock). GL calls run outside the lock, except those of
/// PrepareFramebuffer.
///
/// Layout of the copies: rows bottom-up as OpenGL reads them (row 0 is the
/// framebuffer's bottom), each row the allocated width; the picture lies in
/// the bottom-left requested width x height. Flip on copy turns the copies
/// handed out top-down.
class QOV_API XFrameCaptureBuffer {
public:
    enum CaptureMode : int {
        /// Off-screen framebuffer object.
        CAPTURE_FRAMEBUFFER = 0,
        /// Any other value: no framebuffer; the capture calls leave GL alone.
    };
    static constexpr int kNoFrameTag = -1;

    /// Sizes 0, nothing allocated. The block size becomes the smallest
    /// power of two not below nBlockSize (1 for 1 or less).
    XFrameCaptureBuffer(bool bFlipOnCopy, int nBlockSize, int nOwnerValue = 0, bool bOwnerFlag = false);
    /// Frees the CPU copies and unbinds from the view (FreeBuffers). GL
    /// objects must have gone first (ReleaseFramebuffer on the render
    /// thread): without a context they cannot be deleted here.
    ~XFrameCaptureBuffer();
    XFrameCaptureBuffer(const XFrameCaptureBuffer&) = delete;
    XFrameCaptureBuffer& operator=(const XFrameCaptureBuffer&) = delete;

    /// Nothing when the size is unchanged; else the allocated size becomes
    /// the size rounded up to whole blocks, the framebuffer is remade at the
    /// next capture when that changed, and the front frame is invalid until
    /// the next read-back. Any thread.
    void SetSize(int nWidth, int nHeight);
    /// Makes the framebuffer and the copies when the allocated size changed.
    /// False without OpenGL 3.0 (mode 0), for an incomplete framebuffer
    /// (traced) or when the copies cannot be had; the buffer then has no
    /// copies until a later preparation succeeds. Render thread.
    bool PrepareFramebuffer();
    /// Prepares, binds the framebuffer with its three colour attachments as
    /// draw buffers (mode 0) and stores the frame tag. False when preparing fails.
    bool BeginCapture(int nTagA, int nTagB);
    /// Binds the window's framebuffer again (mode 0) and closes the capture.
    /// False when there is no framebuffer.
    bool EndCapture();
    /// Reads the three attachments into the back copies and swaps them to
    /// the front: the new front colour copy. Null without an open capture
    /// (unless force read is set), without a framebuffer, in a mode other
    /// than 0 or without OpenGL 3.0. A frame whose size changed since the
    /// framebuffer was made is read but not marked valid.
    uint8_t* ReadBack();
    /// Draws the picture as a textured rectangle (x, y, width, height) of an
    /// overlay with y downward (BeginOrtho2D), centred in an area of the
    /// given size, and copies the captured depth into the window's depth
    /// buffer over that rectangle. Remembers the rectangle for WindowToBuffer.
    void Present(int x, int y, int nWidth, int nHeight, int nAreaWidth, int nAreaHeight);
    /// A window position to buffer pixels through the last presented
    /// rectangle; unchanged while the requested size is 0.
    void WindowToBuffer(int nWindowX, int nWindowY, int& nBufferX, int& nBufferY) const;

    /// The front position of buffer pixel (x, y) (y counted from the top of
    /// the requested picture). False without a valid frame or outside the
    /// requested size.
    [[nodiscard]] bool GetPosition(int x, int y, float out[3]) const;
    /// The same widened to doubles; out untouched when there is none.
    void GetPositionD(int x, int y, XVertex3<double>& out) const;

    /// Bytes of one copy: the allocated size times 3, 1 and 12 bytes a pixel.
    size_t GetColorBytes() const;
    size_t GetMaskBytes() const;
    size_t GetPositionBytes() const;
    /// The front copies. With a destination of nDestBytes: the whole copy
    /// is copied (rows turned over with flip on copy) and the destination
    /// returned, or null, nothing written, when it cannot hold the copy.
    /// Without one: the front copy itself (valid under the lock until the
    /// next read-back). Null without a valid frame. pTag receives the
    /// frame's tag when given.
    uint8_t* GetColor(uint8_t* pDest, size_t nDestBytes, XVertex2<int>* pTag, bool bLock);
    uint8_t* GetMask(uint8_t* pDest, size_t nDestBytes, XVertex2<int>* pTag, bool bLock);
    float* GetPositions(float* pDest, size_t nDestBytes, XVertex2<int>* pTag, bool bLock);
    /// The front frame's tag ((-1, -1) before the first frame).
    XVertex2<int> GetFrameTag(bool bLock) const;
    /// The front attached object; null without a valid frame.
    XCaptureAttachedObject* GetAttachedObject(XVertex2<int>* pTag, bool bLock);
    /// The front value pair; nothing written without a valid frame.
    void GetValuePair(double& a, double& b, XVertex2<int>* pTag, bool bLock) const;

    /// Unbinds from the view area, frees both slots of the three copies and
    /// releases both attached objects (Release(1)).
    void FreeBuffers();
    /// Deletes the GL objects (mode 0 with OpenGL 3.0 and a framebuffer;
    /// render thread), then forgets their names and frees the colour copies.
    void ReleaseFramebuffer();

    /// The view area that binds this buffer; set by the view area itself.
    void SetViewArea(XViewArea* pViewArea) noexcept { m_pViewArea.store(pViewArea); }
    XViewArea* GetViewArea() const noexcept { return m_pViewArea.load(); }
    void SetCaptureMode(int nMode) noexcept { m_nCaptureMode.store(nMode); }
    int GetCaptureMode() const noexcept { return m_nCaptureMode.load(); }
    void SetForceRead(bool b) noexcept { m_bForceRead.store(b); }
    void SetRenderToTextureTarget(XRenderToTextureTarget* p) noexcept { m_pRenderToTexture = p; }

    /// Sizes and flags, under the lock.
    void GetRequestedSize(int& w, int& h) const;
    void GetAllocatedSize(int& w, int& h) const;
    bool NeedsPreparing() const;
    bool IsDataValid() const;
    bool IsResized() const;
    int GetBlockSize() const noexcept { return m_nBlockSize; }
    bool IsFlipOnCopy() const noexcept { return m_bFlipOnCopy; }
    int GetOwnerValue() const noexcept { return m_nOwnerValue; }
    bool GetOwnerFlag() const noexcept { return m_bOwnerFlag; }
    /// The tag of the open capture, (-1, -1) when none.
    XVertex2<int> GetOpenTag() const;
    /// The last presented rectangle: x, y, width, height, area width, height.
    void GetPresentedRect(int out[6]) const;
    unsigned GetFramebuffer() const noexcept { return m_nFramebuffer; }
    unsigned GetColorTexture() const noexcept { return m_nColorTexture; }
    XCriticalSection& GetLock() const noexcept { return m_csLock; }

private:
    template <class T>
    T* CopyOut(XDoubleBuffer<T*>& copies, size_t nPixelBytes, T* pDest, size_t nDestBytes, XVertex2<int>* pTag,
               bool bLock);
    void FreeCopies();
    bool AllocateCopies();
    void ClearOpenTag();

    std::atomic<int> m_nCaptureMode{CAPTURE_FRAMEBUFFER};
    int m_nOpenTag[2] = {kNoFrameTag, kNoFrameTag};  ///< render thread; GetOpenTag reads it under the lock
    unsigned m_nFramebuffer = 0;
    unsigned m_nColorTexture = 0;
    unsigned m_nMaskTexture = 0;
    unsigned m_nDepthStencil = 0;
    unsigned m_nPositionTexture = 0;
    int m_nRequestedWidth = 0;
    int m_nRequestedHeight = 0;
    int m_nAllocatedWidth = 0;
    int m_nAllocatedHeight = 0;
    const bool m_bFlipOnCopy;
    bool m_bResized = false;
    const int m_nBlockSize;
    XDoubleBuffer<uint8_t*> m_colors;
    XDoubleBuffer<uint8_t*> m_masks;
    XDoubleBuffer<float*> m_positions;
    XDoubleBuffer<XCaptureAttachedObject*> m_attached;
    XDoubleBuffer<XVertex2<int>> m_frameTags{XVertex2<int>(kNoFrameTag, kNoFrameTag)};
    XDoubleBuffer<XVertex2<double>> m_valuePairs;
    mutable XCriticalSection m_csLock;
    std::atomic<XViewArea*> m_pViewArea{nullptr};
    int m_nPresented[6] = {0, 0, 1, 1, 1, 1};  ///< guarded by the lock
    const int m_nOwnerValue;
    const bool m_bOwnerFlag;
    bool m_bNeedsPreparing = false;
    bool m_bDataValid = false;
    std::atomic<bool> m_bForceRead{false};
    XRenderToTextureTarget* m_pRenderToTexture = nullptr;  ///< not owned
    // Size the framebuffer and the copies were made with (guarded by the
    // lock): a resize between preparation and read-back never makes a read
    // overrun the copies.
    int m_nCopyWidth = 0;
    int m_nCopyHeight = 0;
};

}  // namespace Veltrane::QOV::GR
