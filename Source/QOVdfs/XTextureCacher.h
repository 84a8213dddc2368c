#pragma once
// XTextureCacher: the one worker thread of the process that writes tile
// textures to their .xtx tile cache files, DXT1-compressing uncompressed
// ones first; and the .xtx file layout (path, reader, writer).
//
// .xtx file, all integers 32-bit little-endian: width, height, byte size N
// of the data, pixel format code; then N bytes of data; then the mipmap
// flag byte. The file is 17 + N bytes.

#include "foundation/QOVDefs.h"
#include "foundation/XLock.h"
#include "foundation/XString.h"
#include "foundation/XThread.h"

#include <condition_variable>
#include <cstdint>
#include <deque>

namespace Veltrane::QOV::GR {
struct tagXTexture;
}

namespace Veltrane::QOV::DFS {

/// Largest side of a cached tile, pixels.
inline constexpr int kXtxMaxSide = 4096;
/// Most bytes of texture copies the cacher holds (queued and being written):
/// 64 MiB, some 250 RGBA tiles of 256 x 256. A request past it is dropped
/// with a log line, so a cacher whose worker is slow, stopped or never
/// started cannot take the process's memory.
inline constexpr int64_t kXtxQueueLimitBytes = int64_t{64} << 20;

/// Cache folder of a tile: root + "/" + level + "/" + row in at least four
/// digits + "/" (the root as given; its own trailing separator is kept).
QOV_API XString XtxCacheFolder(const XString& strRoot, int nLevel, int nRow);
/// Cache file of a tile in its folder: folder + "RRRR_KKKK.xtx".
QOV_API XString XtxCacheFile(const XString& strFolder, int nRow, int nCol);
/// Reads an .xtx file into the texture (pixels, sides, byte size, format,
/// mipmap flag; key colour 0, 0, 0, 1, not uploaded, wrap 0x812F, filter 1,
/// no colour key). False, the texture unchanged, when the file is missing or
/// unreadable, its length is not 17 + N, its format unknown, N not the size
/// of width x height in that format, or a side outside 1..4096. Never raises.
QOV_API bool XtxReadFile(const XString& strPath, GR::tagXTexture* pTexture);
/// Writes a texture as an .xtx file: formats 14..16 as they are, 1..7 as
/// DXT1. The folders are made first; the file is written under a temporary
/// name and renamed over the old one. False when the texture has no pixels,
/// an unknown format, too few bytes, or a write fails. Never raises.
QOV_API bool XtxWriteFile(const XString& strFolder, const XString& strFile, const GR::tagXTexture& texture);

/// The process's cache writer. Producers queue copies of their textures with
/// AddTexture and go on; the worker writes them in order. The instance is
/// made at the first AddTexture and ended by Shutdown (also at unload).
class QOV_API XTextureCacher : public XThread {
public:
    /// One write request; the texture is the cacher's own copy.
    struct _CachePro {
        XString m_strFolder;
        XString m_strFile;
        GR::tagXTexture* m_pTexture;
    };

    /// Starts the worker thread.
    XTextureCacher();
    /// Stops and joins the worker; requests still queued are dropped unwritten.
    ~XTextureCacher() override;

    /// Queues a copy of the texture (pixels and fields) for the file; the
    /// caller keeps its texture. False for a null texture, one without
    /// pixels, when memory runs out, after Shutdown, or (with a log line)
    /// when the copy would take the held bytes past kXtxQueueLimitBytes.
    /// Thread-safe.
    static bool AddTexture(XString strFolder, XString strFile, GR::tagXTexture* pTexture);
    /// The instance, null before the first AddTexture and after Shutdown.
    static XTextureCacher* GetInstance() noexcept;
    /// Ends the instance (joins its thread). Later AddTexture calls fail.
    static void Shutdown();

    /// The work loop: waits for requests and writes them until stopped.
    void Process() override;
    /// Takes the first request and writes it; false when there is none or
    /// its write failed.
    bool WriteCache();
    /// Waits until every queued request is written (tests, shutdown).
    void WaitIdle();
    /// Requests queued and not yet taken.
    int GetQueueLength();
    /// Pixel bytes of the requests queued and of the one being written.
    int64_t GetHeldBytes();

private:
    XCriticalSection m_csQueue;
    std::deque<_CachePro> m_queue;
    std::condition_variable_any m_cvQueue;
    bool m_bQuit = false;
    bool m_bWriting = false;
    int64_t m_nHeldBytes = 0;  ///< under m_csQueue
};

}  // namespace Veltrane::QOV::DFS
