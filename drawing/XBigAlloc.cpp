// The large-block registry: heap blocks and file mappings by address, under
// one lock.
#include "drawing/XBigAlloc.h"

#include "foundation/XException.h"
#include "foundation/XGlobal.h"
#include "foundation/XfnSystem.h"
#include "platform/PlatformFile.h"
#include "platform/PlatformMap.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

namespace Veltrane::QOV {

namespace {

// Starts both the temporary names tried by CreateReservedFile and the final names built by
// XBigMappingFileName.
constexpr const char* kPrefix = "$XMEMORY_TEMP$";

// The defaults describe a heap block, so XBigAlloc registers one as tagBigBlock{}; a mapping fills
// every field, because XBigFree needs the length to unmap and the path to delete.
struct tagBigBlock {
    int32_t nId = 0;      // 0: heap block
    size_t nLength = 0;   // mapped length
    std::string path;     // the mapped block's file
};

// The lock guards the other members. ids repeats the non-zero nId values in blocks, so both maps
// must change under one hold of the lock.
struct Registry {
    std::mutex lock;
    std::unordered_map<const void*, tagBigBlock> blocks{17};
    std::unordered_map<int32_t, int> ids;  // ids of live mappings
    int32_t nNextId = 1;
};

Registry& TheRegistry()
{
    static Registry* r = new Registry;  // outlives static destructors that free blocks
    return *r;
}

void Log(int line, const char* function, const XString& message)
{
    Xfn::WriteLog(Xfn::kLogFailure, "XBigAlloc", line, function, message);
}

XString Errno(const char* what, const std::string& path, int error)
{
    XString s;
    s.Format("%s %s: %s", what, path.c_str(), std::strerror(error));
    return s;
}

// A new file of the length, opened exclusively so another process's file of
// the same name is never cut; -1 and nothing left behind on failure.
int CreateReservedFile(uint64_t nLength, std::string& path)
{
    // Only a name already taken is worth another try; any other error ends the loop at once. On
    // success path names the file just made.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        path = Xfn::GetTemporaryFileName(kPrefix).c_str();
        const int fd = Platform::CreateExclusiveSizedFile(path.c_str(), nLength);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0) {
            Log(__LINE__, "Veltrane::QOV::XBigAlloc", Errno("cannot create", path, errno));
            return -1;
        }
        return fd;
    }
    Log(__LINE__, "Veltrane::QOV::XBigAlloc", "no free temporary file name");
    return -1;
}

}  // namespace

XString XBigMappingFileName(int32_t nId)
{
    XString s;
    s.Format("%s.%d", kPrefix, nId);
    return s;
}

void* XBigAlloc(uint64_t nSize)
{
    Registry& reg = TheRegistry();
    // The heap is chosen by size and free memory alone: a 5 GiB request is mapped however much
    // memory is free, and a failed malloc returns null without trying a mapping.
    if (nSize <= UINT32_MAX && Xfn::GetAvailPhysMemory() >= nSize) {
        // malloc(0) may return null, which a caller would read as failure, so an empty request
        // takes one byte.
        void* p = std::malloc(nSize != 0 ? static_cast<size_t>(nSize) : 1);
        if (p != nullptr) {
            std::lock_guard<std::mutex> guard(reg.lock);
            reg.blocks[p] = tagBigBlock{};
        }
        return p;
    }
    if (nSize > static_cast<uint64_t>(INT64_MAX) || nSize > SIZE_MAX)
        return nullptr;
    const uint64_t nLength = nSize != 0 ? nSize : 1;
    std::string temp;
    const int fd = CreateReservedFile(nLength, temp);
    if (fd < 0)
        return nullptr;
    void* view = Platform::MapView(fd, 0, static_cast<size_t>(nLength), true);
    // Saved at once, since closing the file may change errno before the message is built.
    const int mapError = errno;
    Platform::CloseFile(fd);  // the mapping keeps the file
    if (view == nullptr) {
        Log(__LINE__, "Veltrane::QOV::XBigAlloc", Errno("cannot map", temp, mapError));
        if (!Platform::RemoveFile(temp.c_str()))
            XThrowFileException(errno, temp.c_str());
        return nullptr;
    }
    const std::string folder = Xfn::GetTemporaryPath().c_str();
    // Held from the choice of an id until it is registered, so two threads cannot settle on the
    // same one. The failure paths unlock before they clean up.
    std::unique_lock<std::mutex> guard(reg.lock);
    for (int attempt = 0; attempt < 100000; ++attempt) {
        int32_t id = reg.nNextId;
        // Ids stay positive, as 0 marks a heap block and -1 an unknown one: after 2147483647 comes
        // 1.
        reg.nNextId = id == INT32_MAX ? 1 : id + 1;
        if (id <= 0 || reg.ids.count(id) != 0)
            continue;
        const std::string path = folder + XBigMappingFileName(id).c_str();
        // The move refuses an existing name: another process holds that id.
        if (Platform::RenameNoReplace(temp.c_str(), path.c_str())) {
            reg.ids[id] = 1;
            reg.blocks[view] = tagBigBlock{id, static_cast<size_t>(nLength), path};
            return view;
        }
        if (errno == EEXIST)
            continue;
        // Kept for the exception, because the unmapping and removal below may overwrite errno.
        const int error = errno;
        guard.unlock();
        Platform::UnmapView(view, static_cast<size_t>(nLength));
        (void)Platform::RemoveFile(temp.c_str());
        XThrowFileException(error, path.c_str());
    }
    guard.unlock();
    Platform::UnmapView(view, static_cast<size_t>(nLength));
    (void)Platform::RemoveFile(temp.c_str());
    Log(__LINE__, "Veltrane::QOV::XBigAlloc", "no free mapping id");
    return nullptr;
}

// The entry is taken out under the lock, but a registered block is released after it, so slow
// unmapping and file deletion do not hold up other threads.
bool XBigFree(void* pBlock)
{
    Registry& reg = TheRegistry();
    tagBigBlock block;
    {
        std::lock_guard<std::mutex> guard(reg.lock);
        const auto it = reg.blocks.find(pBlock);
        if (it == reg.blocks.end()) {
            // An unregistered pointer goes straight to free, so it must come from malloc or be
            // null.
            std::free(pBlock);
            return false;
        }
        block = std::move(it->second);
        // Removed before the release: the address may come back from the heap
        // at once, and must not be taken for a mapping then.
        reg.blocks.erase(it);
        // The id is free again before its file is gone; an XBigAlloc that picks it meanwhile finds
        // the name taken and moves to the next.
        if (block.nId != 0)
            reg.ids.erase(block.nId);
    }
    if (block.nId == 0) {
        std::free(pBlock);
        return true;
    }
    Platform::UnmapView(pBlock, block.nLength);
    if (!Platform::RemoveFile(block.path.c_str()))
        XThrowFileException(errno, block.path.c_str());
    return true;
}

bool XBigFreeNoThrow(void* pBlock) noexcept
{
    try {
        return XBigFree(pBlock);
    } catch (const XFileException& e) {
        // Formatting or logging may throw too, and an exception leaving a noexcept function would
        // end the process.
        try {
            XString s;
            s.Format("cannot delete %s (cause %d)", e.m_strFileName.c_str(), e.GetCause());
            Log(__LINE__, "Veltrane::QOV::XBigFreeNoThrow", s);
        } catch (...) {
        }
    } catch (...) {
    }
    // A file error arises only for a registered mapping, already unmapped by then, so the answer
    // is still true.
    return true;
}

int32_t XBigGetMappingId(const void* pBlock)
{
    Registry& reg = TheRegistry();
    std::lock_guard<std::mutex> guard(reg.lock);
    const auto it = reg.blocks.find(pBlock);
    return it == reg.blocks.end() ? -1 : it->second.nId;
}

XString XBigGetMappingPath(const void* pBlock)
{
    Registry& reg = TheRegistry();
    std::lock_guard<std::mutex> guard(reg.lock);
    const auto it = reg.blocks.find(pBlock);
    // The result is built while the lock is held, since another thread could free the block and
    // its path.
    return it == reg.blocks.end() ? XString() : XString(it->second.path.c_str());
}

void XBigSetNextMappingId(int32_t nId)
{
    Registry& reg = TheRegistry();
    std::lock_guard<std::mutex> guard(reg.lock);
    // Zero or a negative number becomes 1, which keeps the ids XBigAlloc tries positive.
    reg.nNextId = nId > 0 ? nId : 1;
}

}  // namespace Veltrane::QOV
