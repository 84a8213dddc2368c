/*
 * Backs the remote-file hooks of a process record with files held in memory. The hooks carry no
 * object pointer, so the trampolines that do any work go through the one shared instance, which
 * Install and Uninstall connect to a record or cut off from it. Open hands out a handle holding a
 * path and a position, and the calls that take a handle look it up among the live ones before
 * using it. Files, handles, switches and counters last from one test to the next until Reset.
 */
#include "tests/support/XRemoteStore.h"

#include <algorithm>
#include <cstring>

using namespace Veltrane::QOV;

namespace QovTest {

namespace {

XRemoteStore& Store() { return XRemoteStore::Instance(); }

void* HookOpen(XString path, XString mode, XString*) { return Store().Open(path.c_str(), mode.c_str()); }
bool HookClose(void* h, XString*) { return Store().Close(h); }
bool HookSeek(void* h, int64_t offset, int origin, XString*) { return Store().Seek(h, offset, origin); }
uint64_t HookGetLength(void* h, XString*) { return Store().GetLength(h); }
void* HookSpare() { return nullptr; }
bool HookRead(void* buffer, int size, uint32_t count, void* h, XString*) { return Store().Read(buffer, size, count, h); }
bool HookWrite(const void* buffer, int size, uint32_t count, void* h, XString* pError)
{
    // Set before the write, so it tells whether the latest caller passed a string for the error
    // text, whatever the outcome.
    Store().m_bWriteErrorTextGiven = pError != nullptr;
    const bool ok = Store().Write(buffer, size, count, h);
    if (!ok && pError != nullptr) {
        *pError = "remote store refused the write";
    }
    return ok;
}
uint64_t HookGetPosition(void* h, XString*) { return Store().GetPosition(h); }
bool HookRemove(XString path, XString*) { return Store().Remove(path.c_str()); }

}  // namespace

XRemoteStore& XRemoteStore::Instance()
{
    static XRemoteStore s_store;
    return s_store;
}

void XRemoteStore::Install(tagQOVGlobal& g)
{
    g.m_pfnRemoteOpen = &HookOpen;
    g.m_pfnRemoteClose = &HookClose;
    g.m_pfnRemoteSeek = &HookSeek;
    g.m_pfnRemoteGetLength = &HookGetLength;
    g.m_pfnRemoteSpare4 = &HookSpare;
    g.m_pfnRemoteRead = &HookRead;
    g.m_pfnRemoteWrite = &HookWrite;
    g.m_pfnRemoteGetPosition = &HookGetPosition;
    g.m_pfnRemoteRemove = &HookRemove;
}

// Clears four more slots than Install fills, the read-whole hook among them, so a hook put there
// by another provider goes too.
void XRemoteStore::Uninstall(tagQOVGlobal& g)
{
    g.m_pfnRemoteOpen = nullptr;
    g.m_pfnRemoteClose = nullptr;
    g.m_pfnRemoteSeek = nullptr;
    g.m_pfnRemoteGetLength = nullptr;
    g.m_pfnRemoteSpare4 = nullptr;
    g.m_pfnRemoteRead = nullptr;
    g.m_pfnRemoteWrite = nullptr;
    g.m_pfnRemoteGetPosition = nullptr;
    g.m_pfnRemoteRemove = nullptr;
    g.m_pfnRemoteSpare9 = nullptr;
    g.m_pfnRemoteReadAll = nullptr;
    g.m_pfnRemoteSpare11 = nullptr;
    g.m_pfnRemoteSpare12 = nullptr;
}

void XRemoteStore::Reset()
{
    // The set holds raw pointers that the store owns, so the handles must be deleted before the
    // set is emptied.
    for (tagHandle* h : m_handles) {
        delete h;
    }
    m_handles.clear();
    m_files.clear();
    *this = XRemoteStore();
}

std::string XRemoteStore::Content(const std::string& path) const
{
    const auto it = m_files.find(path);
    return it != m_files.end() ? it->second : std::string();
}

XRemoteStore::tagHandle* XRemoteStore::Find(void* handle)
{
    tagHandle* const h = static_cast<tagHandle*>(handle);
    // The pointer is compared by address and not dereferenced, so null or an unknown pointer gives
    // null here.
    return m_handles.count(h) != 0 ? h : nullptr;
}

void* XRemoteStore::Open(const std::string& path, const std::string& mode)
{
    // Recorded ahead of the checks, so a refused or failed open shows up too.
    m_strLastOpenPath = path;
    m_strLastOpenMode = mode;
    if (m_bRefuseOpen) {
        return nullptr;
    }
    const bool writable = mode.find('w') != std::string::npos;
    if (writable) {
        m_files[path].clear();  // "w" creates or truncates
    } else if (!Exists(path)) {
        return nullptr;
    }
    tagHandle* const h = new tagHandle{path, 0, writable};
    m_handles.insert(h);
    return h;
}

bool XRemoteStore::Close(void* handle)
{
    ++m_nCloseCalls;
    tagHandle* const h = Find(handle);
    // A refused close keeps the handle in the set, and OpenHandles goes on counting it.
    if (h == nullptr || m_bRefuseClose) {
        return false;
    }
    m_handles.erase(h);
    delete h;
    return true;
}

bool XRemoteStore::Seek(void* handle, int64_t offset, int origin)
{
    tagHandle* const h = Find(handle);
    if (h == nullptr || m_bRefuseSeek) {
        return false;
    }
    int64_t base = 0;
    switch (origin) {
        case 0: base = 0; break;
        case 1: base = static_cast<int64_t>(h->position); break;
        case 2: base = static_cast<int64_t>(m_files[h->path].size()); break;
        default: return false;
    }
    // The position is unsigned, so a negative target is refused here and the old position stays. A
    // target past the end is accepted.
    if (base + offset < 0) {
        return false;
    }
    h->position = static_cast<uint64_t>(base + offset);
    return true;
}

uint64_t XRemoteStore::GetLength(void* handle)
{
    tagHandle* const h = Find(handle);
    return h != nullptr ? m_files[h->path].size() : 0;
}

bool XRemoteStore::Read(void* buffer, int elementSize, uint32_t count, void* handle)
{
    ++m_nReadCalls;
    tagHandle* const h = Find(handle);
    if (h == nullptr || elementSize != 1) {
        return false;
    }
    const std::string& data = m_files[h->path];
    // With 10 bytes, position 8 and count 5, two bytes are copied, the position becomes 10 and the
    // result is false unless m_bLenientRead is set. A position past the end gives 0 instead of
    // wrapping the subtraction.
    const uint64_t available = h->position < data.size() ? data.size() - h->position : 0;
    const uint64_t n = std::min<uint64_t>(available, count);
    if (n > 0) {
        std::memcpy(buffer, data.data() + h->position, n);
    }
    h->position += n;
    return n == count || m_bLenientRead;
}

bool XRemoteStore::Write(const void* buffer, int elementSize, uint32_t count, void* handle)
{
    ++m_nWriteCalls;
    tagHandle* const h = Find(handle);
    if (h == nullptr || !h->writable || elementSize != 1 || m_bRefuseWrite) {
        return false;
    }
    std::string& data = m_files[h->path];
    // A write past the end fills the gap with zeros: 2 bytes at position 5 of a 3-byte file make
    // it 7 bytes long, with bytes 3 and 4 zero.
    if (data.size() < h->position + count) {
        data.resize(h->position + count, '\0');
    }
    std::memcpy(data.data() + h->position, buffer, count);
    h->position += count;
    return true;
}

uint64_t XRemoteStore::GetPosition(void* handle)
{
    tagHandle* const h = Find(handle);
    return h != nullptr ? h->position : 0;
}

bool XRemoteStore::Remove(const std::string& path)
{
    // Also recorded when the path does not exist and the result is false.
    m_removed.push_back(path);
    return m_files.erase(path) != 0;
}

}  // namespace QovTest
