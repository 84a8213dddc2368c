/*
 * Keeps decoded tiles in small files on disk and writes them from a background thread. AddTexture
 * makes its own texture object, creates the single cacher on first use and queues the tile; the
 * worker loops in Process, and WriteCache takes one tile at a time through XtxWriteFile.
 * XtxReadFile loads such a file back without touching the queue. The instance globals are guarded
 * by g_mxInstance, the queue and its byte count by m_csQueue; where both are needed, g_mxInstance
 * is taken first. After Shutdown no new instance is made.
 */
#include "Source/QOVdfs/XTextureCacher.h"

#include "Source/QOVdfs/XRPFReaderImpl.h"
#include "Source/QOVgr/XTexture.h"
#include "drawing/XDXT1.h"
#include "foundation/XException.h"
#include "foundation/XFile.h"
#include "foundation/XfnSystem.h"

#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <vector>

namespace Veltrane::QOV::DFS {

namespace {

constexpr const char* kLogFile = "Source/QOVdfs/XTextureCacher.cpp";
constexpr const char* kFnWrite = "Veltrane::QOV::DFS::XtxWriteFile";
constexpr const char* kFnRead = "Veltrane::QOV::DFS::XtxReadFile";
constexpr const char* kFnAdd = "Veltrane::QOV::DFS::XTextureCacher::AddTexture";
// Four 32-bit fields: width, height, data length and format. The pixel data follows, then one
// mipmap byte.
constexpr int kXtxHeaderBytes = 16;

// Lowest byte first whatever the host's byte order, so 256 is stored as 00 01 00 00; GetLE32 is
// the inverse.
void PutLE32(std::vector<uint8_t>& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t GetLE32(const uint8_t* p) noexcept
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// Two separate ranges: a format number lying between the uncompressed and the DXT group is
// refused.
bool IsKnownFormat(int nFormat) noexcept
{
    return (nFormat >= GR::kTextureGrey && nFormat <= GR::kTextureABGR) ||
           (nFormat >= GR::kTextureDXT1 && nFormat <= GR::kTextureDXT5);
}

bool IsCompressed(int nFormat) noexcept
{
    return nFormat >= GR::kTextureDXT1 && nFormat <= GR::kTextureDXT5;
}

/// The instance and its one-time making; Shutdown closes it for good.
std::mutex g_mxInstance;
std::unique_ptr<XTextureCacher> g_pInstance;
std::atomic<XTextureCacher*> g_pPublished{nullptr};
bool g_bShutDown = false;

/// Joins the worker when the library unloads, if nobody did before.
struct XCacherUnload {
    // Declared after the globals it uses, so it is destroyed before them and Shutdown still finds
    // them alive.
    ~XCacherUnload() { XTextureCacher::Shutdown(); }
} g_unload;

}  // namespace

// Level 3, row 12 gives "root/3/0012/". The trailing slash matters, because XtxCacheFile appends
// the file name without adding a separator.
XString XtxCacheFolder(const XString& strRoot, int nLevel, int nRow)
{
    XString s;
    s.Format("%s/%d/%04d/", strRoot.c_str(), nLevel, nRow);
    return s;
}

// Row 12, column 345 gives "0012_0345.xtx" after the folder. Four digits are a minimum width, so
// larger numbers are written in full.
XString XtxCacheFile(const XString& strFolder, int nRow, int nCol)
{
    XString s;
    s.Format("%s%04d_%04d.xtx", strFolder.c_str(), nRow, nCol);
    return s;
}

// Fills the caller's texture only after every check and read has succeeded; on failure it keeps
// its old pixels and fields.
bool XtxReadFile(const XString& strPath, GR::tagXTexture* pTexture)
{
    if (pTexture == nullptr)
        return false;
    try {
        XFile file;
        if (!file.Open(strPath, XFile::modeRead | XFile::shareDenyNone))
            return false;
        const uint64_t nSize = file.GetLength();
        uint8_t head[kXtxHeaderBytes];
        if (!IO::RPF::Impl::ReadAt(&file, nSize, 0, head, sizeof head)) {
            IO::RPF::Impl::LogRefusal(__LINE__, kLogFile, kFnRead, strPath, "tile cache file without a header");
            return false;
        }
        const auto w = static_cast<int32_t>(GetLE32(head)), h = static_cast<int32_t>(GetLE32(head + 4));
        const uint32_t n = GetLE32(head + 8);
        const auto format = static_cast<int32_t>(GetLE32(head + 12));
        // Checked before allocating, so a damaged header cannot ask for an arbitrary amount of
        // memory. Sides and format come first because the storage size is computed from them. A
        // 256 x 256 DXT1 tile has 64 x 64 blocks of 8 bytes, so n must be 32768 and the file 16 +
        // 32768 + 1 = 32785 bytes.
        if (w < 1 || h < 1 || w > kXtxMaxSide || h > kXtxMaxSide || !IsKnownFormat(format) ||
            static_cast<uint64_t>(GR::XgrGetTextureStorageSize(format, w, h)) != n ||
            nSize != static_cast<uint64_t>(kXtxHeaderBytes) + n + 1) {
            IO::RPF::Impl::LogRefusal(__LINE__, kLogFile, kFnRead, strPath, "tile cache file does not fit its header");
            return false;
        }
        std::unique_ptr<BYTE[]> pixels(new BYTE[n]);
        uint8_t mipmap = 0;
        if (!IO::RPF::Impl::ReadAt(&file, nSize, kXtxHeaderBytes, pixels.get(), n) ||
            !IO::RPF::Impl::ReadAt(&file, nSize, kXtxHeaderBytes + static_cast<uint64_t>(n), &mipmap, 1))
            return false;
        // The texture owns its pixels as a new[] array: the old array is freed here and the new
        // one handed over by release().
        delete[] pTexture->m_pPixels;
        pTexture->m_pPixels = pixels.release();
        pTexture->m_nWidth = w;
        pTexture->m_nHeight = h;
        pTexture->m_nByteSize = static_cast<int>(n);
        pTexture->m_nFormat = format;
        pTexture->m_bMipmap = mipmap != 0;
        // The file holds no key colour, wrap mode or filter, so these get fixed values whatever
        // the texture had when it was written.
        pTexture->m_fKeyColor[0] = pTexture->m_fKeyColor[1] = pTexture->m_fKeyColor[2] = 0.0f;
        pTexture->m_fKeyColor[3] = 1.0f;
        pTexture->m_bUploaded = false;
        pTexture->m_nWrapMode = GR::kTextureWrapClampToEdge;
        pTexture->m_nFilterType = GR::kTextureFilterLinear;
        pTexture->m_bColorKey = false;
        return true;
    } catch (const XException&) {
        IO::RPF::Impl::LogRefusal(__LINE__, kLogFile, kFnRead, strPath, "tile cache file cannot be read");
    } catch (const std::bad_alloc&) {
        IO::RPF::Impl::LogRefusal(__LINE__, kLogFile, kFnRead, strPath, "out of memory");
    }
    return false;
}

// Builds the whole file in memory, then writes it under a temporary name and renames it. False on
// any failure, with the reason logged once the input checks and compression have passed.
bool XtxWriteFile(const XString& strFolder, const XString& strFile, const GR::tagXTexture& t)
{
    if (t.m_pPixels == nullptr || !IsKnownFormat(t.m_nFormat) || t.m_nWidth < 1 || t.m_nHeight < 1)
        return false;
    const int nNeed = GR::XgrGetTextureStorageSize(t.m_nFormat, t.m_nWidth, t.m_nHeight);
    // The buffer may be larger than the format needs, but not smaller, since nNeed bytes are read
    // from it.
    if (nNeed <= 0 || t.m_nByteSize < nNeed)
        return false;
    try {
        std::vector<uint8_t> out;
        // DXT data is stored as it is; every other known format is compressed to DXT1, so such a
        // tile reads back as DXT1 and not in its original format.
        const uint32_t nData =
            IsCompressed(t.m_nFormat) ? static_cast<uint32_t>(nNeed) : XDXT1GetStorageSize(t.m_nWidth, t.m_nHeight);
        out.reserve(kXtxHeaderBytes + nData + 1);
        PutLE32(out, static_cast<uint32_t>(t.m_nWidth));
        PutLE32(out, static_cast<uint32_t>(t.m_nHeight));
        PutLE32(out, nData);
        PutLE32(out, static_cast<uint32_t>(IsCompressed(t.m_nFormat) ? t.m_nFormat : GR::kTextureDXT1));
        out.resize(kXtxHeaderBytes + nData);
        if (IsCompressed(t.m_nFormat))
            std::memcpy(out.data() + kXtxHeaderBytes, t.m_pPixels, nData);
        else if (XDXT1CompressImage(t.m_nFormat, t.m_pPixels, t.m_nWidth, t.m_nHeight, out.data() + kXtxHeaderBytes) !=
                 nData)
            return false;
        out.push_back(t.m_bMipmap ? 1 : 0);
        if (!Xfn::CreateDirectory(strFolder)) {
            IO::RPF::Impl::LogRefusal(__LINE__, kLogFile, kFnWrite, strFolder, "cannot make the cache folder");
            return false;
        }
        // A reader never sees half a file: write aside, then rename over.
        const XString strTemp = strFile + ".part";
        {
            // The inner block ends the file object's life before the rename.
            XFile file;
            if (!file.Open(strTemp, XFile::modeCreate | XFile::modeWrite)) {
                IO::RPF::Impl::LogRefusal(__LINE__, kLogFile, kFnWrite, strTemp, "cannot create the cache file");
                return false;
            }
            file.Write(out.data(), static_cast<unsigned int>(out.size()));
            file.Close();
        }
        std::error_code ec;
        std::filesystem::rename(strTemp.c_str(), strFile.c_str(), ec);
        if (ec) {
            std::filesystem::remove(strTemp.c_str(), ec);
            IO::RPF::Impl::LogRefusal(__LINE__, kLogFile, kFnWrite, strFile, "cannot rename the cache file");
            return false;
        }
        return true;
    } catch (const XException&) {
        // The temporary name is rebuilt because strTemp is out of scope here. A failed removal is
        // ignored.
        std::error_code ec;
        std::filesystem::remove((strFile + ".part").c_str(), ec);
        IO::RPF::Impl::LogRefusal(__LINE__, kLogFile, kFnWrite, strFile, "cannot write the cache file");
    } catch (const std::bad_alloc&) {
        IO::RPF::Impl::LogRefusal(__LINE__, kLogFile, kFnWrite, strFile, "out of memory");
    }
    return false;
}

// ---------------------------------------------------------------------------

XTextureCacher::XTextureCacher()
{
    if (Create(true, 0))
        (void)Run();
}

// The flag is set under the queue lock so the worker cannot miss it between testing its condition
// and going to sleep. Tiles still queued are freed, not written.
XTextureCacher::~XTextureCacher()
{
    {
        std::scoped_lock lock(m_csQueue);
        m_bQuit = true;
    }
    m_cvQueue.notify_all();
    Destroy();  // the worker has left Process before the queue dies
    for (_CachePro& r : m_queue)
        GR::XgrFreeTexture(r.m_pTexture);
}

// Takes no lock: the acquire load pairs with the release store in AddTexture, so a non-null
// pointer leads to a fully built object. Null before the first accepted AddTexture call and after
// Shutdown.
XTextureCacher* XTextureCacher::GetInstance() noexcept
{
    return g_pPublished.load(std::memory_order_acquire);
}

// Can be called again: the second call finds no instance to destroy. Destroying p at the end of
// the function stops and joins the worker.
void XTextureCacher::Shutdown()
{
    std::unique_ptr<XTextureCacher> p;
    {
        std::scoped_lock lock(g_mxInstance);
        g_bShutDown = true;
        g_pPublished.store(nullptr, std::memory_order_release);
        p = std::move(g_pInstance);
    }
    // Joined outside the lock: producers that race here see no instance.
}

bool XTextureCacher::AddTexture(XString strFolder, XString strFile, GR::tagXTexture* pTexture)
{
    if (pTexture == nullptr || pTexture->m_pPixels == nullptr)
        return false;
    try {
        // Made before any lock is taken, so other producers do not wait for it.
        GR::XTexturePtr copy(GR::XgrCreateTexture(
            pTexture->m_nWidth, pTexture->m_nHeight, pTexture->m_nFormat, pTexture->m_pPixels, pTexture->m_nByteSize,
            pTexture->m_bMipmap, pTexture->m_nFilterType, pTexture->m_nWrapMode));
        if (!copy)
            return false;
        // Held to the end of the call, so Shutdown cannot take the instance away while the tile is
        // being queued.
        std::scoped_lock lock(g_mxInstance);
        if (g_bShutDown)
            return false;
        if (!g_pInstance) {
            g_pInstance = std::make_unique<XTextureCacher>();
            g_pPublished.store(g_pInstance.get(), std::memory_order_release);
        }
        XTextureCacher* p = g_pInstance.get();
        const int64_t nBytes = copy->m_nByteSize > 0 ? copy->m_nByteSize : 0;
        {
            std::scoped_lock q(p->m_csQueue);
            // A tile that brings the total exactly to the limit is still accepted; one byte more
            // is refused.
            if (p->m_nHeldBytes + nBytes > kXtxQueueLimitBytes) {
                IO::RPF::Impl::LogRefusal(__LINE__, kLogFile, kFnAdd, strFile,
                                          "the cache writer holds its limit of bytes; the tile is not cached");
                return false;
            }
            p->m_queue.push_back(_CachePro{strFolder, strFile, copy.get()});
            p->m_nHeldBytes += nBytes;
            // Ownership passes to the queue only after push_back has succeeded; if that throws,
            // the smart pointer still frees the texture.
            copy.release();
        }
        p->m_cvQueue.notify_all();  // the worker and any WaitIdle share the condition
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// Worker loop. A quit request wins over waiting tiles, and the lock is released before WriteCache,
// which takes it again. A tile that fails to be written is dropped, not retried.
void XTextureCacher::Process()
{
    while (!IsStopRequested()) {
        {
            std::unique_lock lock(m_csQueue);
            m_cvQueue.wait(lock, [this] { return m_bQuit || !m_queue.empty() || IsStopRequested(); });
            if (m_bQuit || IsStopRequested())
                return;
        }
        (void)WriteCache();
    }
}

bool XTextureCacher::WriteCache()
{
    _CachePro r;
    {
        std::scoped_lock lock(m_csQueue);
        if (m_queue.empty())
            return false;
        r = m_queue.front();
        m_queue.pop_front();
        // Set under the same lock as the pop, so WaitIdle never sees an empty queue while this
        // tile is still unwritten.
        m_bWriting = true;
    }
    GR::XTexturePtr texture(r.m_pTexture);
    // Same rule as in AddTexture, so exactly the amount added there is subtracted. It is read
    // before the texture is freed.
    const int64_t nBytes = texture && texture->m_nByteSize > 0 ? texture->m_nByteSize : 0;
    bool bOk = false;
    try {
        bOk = texture && XtxWriteFile(r.m_strFolder, r.m_strFile, *texture);
    } catch (...) {
        // Nothing may leave the worker thread.
    }
    texture.reset();
    {
        std::scoped_lock lock(m_csQueue);
        m_bWriting = false;
        m_nHeldBytes -= nBytes;
    }
    m_cvQueue.notify_all();
    return bOk;
}

// Waits for the tile being written as well as the queued ones. Also returns when the cacher is
// quitting, even if tiles remain.
void XTextureCacher::WaitIdle()
{
    std::unique_lock lock(m_csQueue);
    m_cvQueue.wait(lock, [this] { return m_bQuit || (m_queue.empty() && !m_bWriting); });
}

// Includes the tile being written, whose bytes are subtracted only after its write ends.
int64_t XTextureCacher::GetHeldBytes()
{
    std::scoped_lock lock(m_csQueue);
    return m_nHeldBytes;
}

// Leaves out the tile being written, so 0 does not mean that the worker is idle.
int XTextureCacher::GetQueueLength()
{
    std::scoped_lock lock(m_csQueue);
    return static_cast<int>(m_queue.size());
}

}  // namespace Veltrane::QOV::DFS
