#pragma once
// XImageProcessLayer: raster imagery over the map. The layer owns a composite
// manager and a worker thread of its own: the worker renders every composite
// into a back buffer covering the view's extent and hands the pixels over; the
// render thread uploads them as one texture and draws it as one quad in the
// map pass, optionally through a replaceable fragment program.

#include "Source/QOVgr/XRenderLayer.h"
#include "foundation/QOVDefs.h"
#include "foundation/XLock.h"
#include "foundation/XString.h"
#include "foundation/XThread.h"
#include "geodesy/XVertex.h"
#include "platform/gdi/PlatformGdi.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace Veltrane::QOV {
class XBackBuffer;
}
namespace Veltrane::QOV::CC {
class XSpatialReference;
}
namespace Veltrane::QOV::RS {
class XDMComposite;
class XDMCompManager;
}  // namespace Veltrane::QOV::RS
namespace Veltrane::QOV::GR {
class QOVgrGlobal;
class XShaderImageProcess;
struct tagXTexture;
}  // namespace Veltrane::QOV::GR

namespace Veltrane::QOV::TACCHART {

class XTacchartDrawArgs;

/// Threads: Initialize, Render and Clear on the render thread; Process on the
/// layer's worker; AddComposite, RequestUpdate, the shader setters and
/// PreTranslateMessage from any thread.
///
/// Locks, in nesting order: the thread-side lock (the worker holds it for a
/// whole frame; AddComposite takes it, and the manager's list is touched only
/// under it), then the render-side lock (the texture hand-over, the image
/// rectangle, the shader), then the draw state's dirty lock. The render
/// thread takes only the render-side lock; Clear stops the worker before it
/// takes that lock.
class QOV_API XImageProcessLayer : public GR::XRenderLayer, public XThread {
public:
    /// Largest side of the back buffer, pixels: a frame whose buffer would be
    /// larger (or whose size is not finite) is skipped.
    static constexpr int kMaxBufferSide = 8192;
    /// Pixels added to the view extent's spans on each axis.
    static constexpr int kBufferMargin = 10;
    /// Size of the back buffer made by Initialize, pixels a side.
    static constexpr int kInitialBufferSide = 100;
    /// Depth the quad is drawn at.
    static constexpr double kQuadZ = 11.0;

    /// Graphics global taken, visible. No GL, no thread, no manager yet.
    XImageProcessLayer();
    /// Clear, then the manager (with its composites) and the reference go.
    ~XImageProcessLayer() override;

    /// The composite manager (owned by the layer, with its WGS 84 output
    /// reference made on the first call). Touch its list only while no
    /// worker runs, or through AddComposite. Any thread.
    RS::XDMCompManager* GetXDMCompManager();

    /// Under the thread-side lock: black keyed transparent (key on, key 0,
    /// key alpha 0), the composite inserted at the head of the manager's list
    /// (the manager takes ownership and fits the channel warps both ways to
    /// the output reference), then an update requested. False for null or
    /// when the manager refuses it (a composite already listed: not owned
    /// twice).
    bool AddComposite(RS::XDMComposite* pComposite);
    /// The host's add: under the thread-side lock, the composite inserted at
    /// the head of the manager's list as its owner styled it (its colour key
    /// untouched), then an update requested. Returns the manager's result:
    /// false for null, for a composite already listed, or when the union
    /// extent fails. pbListed (when given) receives whether the manager lists,
    /// and so owns, the composite afterwards: true also when the union extent
    /// failed or it was listed before, false for null. Any thread.
    bool AddXDMComposite(RS::XDMComposite* pComposite, bool* pbListed = nullptr);
    /// Asks the worker for a new frame. False (nothing requested) until the
    /// layer is ready (Initialize run and a draw state seen).
    bool RequestUpdate();

    /// Switches the fragment program on or off and marks the view dirty;
    /// false until the layer is ready with a shader. Any thread.
    bool EnableShaderAlgorithm(bool bEnable);
    /// Hands the program text to the shader (built at the next Render),
    /// enables it and marks the view dirty; false until ready with a shader.
    bool SetShaderAlgorithm(XString strCode);

    /// The engine's built-in fragment programs: pass-through, colour
    /// adjustment at factors 1, Sobel edges, emboss, exposure curve.
    static XString GenShaderCodeNew();
    static XString GenShaderCodeCBS();
    static XString GenShaderCodeEdge();
    static XString GenShaderCodeBasso();
    static XString GenShaderCodeHDR();

    /// Render thread, once: back buffer on a screen-compatible memory
    /// context, the two texture records, the shader, the worker started.
    bool Initialize() override;
    /// Stops the worker, then frees the buffer, contexts, textures (GL names
    /// deleted with a current context, else handed to the release list) and
    /// the shader. True. Safe to call twice.
    bool Clear() override;
    /// The map pass: releases the old texture, uploads and draws the newest
    /// one through the shader when enabled; asks for a new picture when the
    /// view's own state has moved off the one the last frame was made for. Hidden or not a map draw state:
    /// true (a hidden layer still releases the old texture). False when not
    /// ready, without composites or without a frame yet.
    bool Render(GR::XDrawArgs* pArgs) override;
    /// A size message, a mouse move with only the left button, or a wheel
    /// message requests an update while visible. Always false.
    bool PreTranslateMessage(MSG* pMsg) override;
    /// The worker loop: serves update requests until a stop is requested.
    void Process() override;

    /// Binds the view's own draw state: Render keeps only that one (copies
    /// drawn for the world wrap are drawn, never kept). Unbound, Render keeps
    /// the last map draw state it was given.
    void SetViewDrawArgs(XTacchartDrawArgs* pArgs) noexcept { m_pViewArgs.store(pArgs); }

    // Queries for tests and tools.
    bool IsReady() const noexcept;
    bool IsUpdateRequested() const noexcept { return m_bUpdateRequested.load(); }
    bool IsShaderEnabled() const noexcept { return m_bShaderEnabled.load(); }
    /// Frames handed over so far.
    uint64_t GetFrameCount() const noexcept { return m_nFrames.load(); }
    /// Size of the last back buffer prepared (0 before).
    void GetBufferSize(int& nWidth, int& nHeight) const noexcept;
    /// The front texture's rectangle: min lon, min lat, max lon, max lat (degrees).
    void GetImageRect(double& dMinLon, double& dMinLat, double& dMaxLon, double& dMaxLat);
    /// Texture names and sizes of the front and back records (render-side lock).
    struct tagTextureState {
        uint32_t nFrontName, nBackName;
        bool bFrontUploaded, bBackUploaded;
        bool bFrontPixels, bBackPixels;
        int nFrontWidth, nFrontHeight, nBackWidth, nBackHeight;
    };
    tagTextureState GetTextureState();
    GR::XShaderImageProcess* GetShader() const noexcept { return m_pShader; }
    XTacchartDrawArgs* GetDrawArgs() const noexcept { return m_pArgs.load(); }

    /// The view a frame was prepared for: centre, pixel size (degrees) and extent.
    struct tagPreparedView {
        XVertex2<double> center, pixelSize, extentMin, extentMax;
    };

protected:
    /// Sizes the back buffer (cleared when bClear: the frame is drawn into
    /// its pixels) and the back texture for the draw state; false (frame
    /// skipped) when not ready or the size is unusable. Thread-side lock held.
    bool PrepareBackBuffer(bool bClear);
    /// Swaps the textures, stores the image rectangle and the shader's image
    /// size, marks the view dirty. Render-side lock taken inside.
    void FinishFrame();
    /// One request served; thread-side lock taken inside.
    void ServeRequest();
    /// Waits (1 ms steps, re-dirtying the view) until the back texture holds
    /// no texture name; false when a stop was requested first.
    bool WaitForBackTexture();
    /// The worker's pause: 1 ms, or until a request or a released texture
    /// wakes it. Worker only.
    void Pause();
    /// Ends the worker's current pause (or its next one). Any thread; takes
    /// only the wake lock, a leaf.
    void WakeWorker();
    /// The back buffer's window: world corners of pixels (0, h - 1) and (w - 1, 0).
    void BufferWindow(double& minX, double& minY, double& maxX, double& maxY) const;
    void MarkViewDirty();
    /// Both adds: under the thread-side lock, optionally keying black
    /// transparent first; the manager's result, whether this call listed the
    /// composite (bAdded) and whether the manager lists it afterwards.
    bool AddLocked(RS::XDMComposite* pComposite, bool bKeyBlack, bool& bAdded, bool& bListed);
    /// Frees a record: GL name deleted with a current context, else the
    /// record goes to the release list; no GL call then.
    static void DisposeTexture(GR::tagXTexture* pTexture);

    GR::QOVgrGlobal* m_pGlobal = nullptr;             ///< not owned
    std::atomic<XTacchartDrawArgs*> m_pArgs{nullptr}; ///< last kept draw state; not owned
    std::atomic<XTacchartDrawArgs*> m_pViewArgs{nullptr};  ///< the view's own state; not owned
    XBackBuffer* m_pBackBuffer = nullptr;             ///< owned; worker (thread-side lock)
    Platform::HDC m_hScreenDC = nullptr;              ///< from GetDC(null)
    Platform::HDC m_hCompatibleDC = nullptr;          ///< owned memory context
    CC::XSpatialReference* m_pOutputRef = nullptr;    ///< owned; WGS 84
    std::atomic<RS::XDMCompManager*> m_pManager{nullptr};  ///< owned; owns its composites; made on first use
    XCriticalSection m_csManager;                     ///< the manager's creation
    XCriticalSection m_csThread;                      ///< thread-side lock
    XCriticalSection m_csRender;                      ///< render-side lock
    GR::tagXTexture* m_pTextures[2] = {nullptr, nullptr};  ///< owned records
    GR::tagXTexture* m_pFront = nullptr;              ///< drawn; render-side lock
    GR::tagXTexture* m_pBack = nullptr;               ///< filled by the worker; render-side lock
    GR::XShaderImageProcess* m_pShader = nullptr;     ///< owned; render-side lock
    std::atomic<bool> m_bShaderEnabled{false};
    double m_dImageRect[4] = {-180.0, -90.0, 180.0, 90.0};  ///< render-side lock
    tagPreparedView m_prepared{};                     ///< the last frame's view; render-side lock
    bool m_bPrepared = false;                         ///< render-side lock
    std::atomic<bool> m_bUpdateRequested{false};
    std::atomic<int> m_nComposites{0};                ///< listed composites, for Render
    std::atomic<bool> m_bReady{false};                ///< the GL and GDI objects exist
    std::atomic<uint64_t> m_nFrames{0};
    std::mutex m_wakeMutex;                           ///< the wake flag; a leaf
    std::condition_variable m_wake;
    bool m_bWake = false;                             ///< m_wakeMutex
    std::atomic<int> m_nBufferWidth{0};
    std::atomic<int> m_nBufferHeight{0};
};

}  // namespace Veltrane::QOV::TACCHART
