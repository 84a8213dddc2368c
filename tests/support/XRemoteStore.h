#pragma once
// An in-memory "trnq://" file store that serves the remote-file hooks of a
// process record, so that remote paths are exercised for real in tests.

#include "foundation/XGlobal.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace QovTest {

/// The store behind the hooks. One per process (the hooks are plain
/// functions); not thread-safe, as the tests use it from one thread.
class XRemoteStore {
public:
    static XRemoteStore& Instance();

    /// Fills every hook this store serves (open, close, seek, length, spare
    /// 4, read, write, position, remove) into the record.
    void Install(Veltrane::QOV::tagQOVGlobal& global);
    /// Clears every remote hook of the record.
    static void Uninstall(Veltrane::QOV::tagQOVGlobal& global);
    /// No files, no open handles, no failures, counters at 0.
    void Reset();

    void Put(const std::string& path, const std::string& data) { m_files[path] = data; }
    bool Exists(const std::string& path) const { return m_files.count(path) != 0; }
    /// The content, or "" for a missing file.
    std::string Content(const std::string& path) const;
    /// Handles opened and not yet closed.
    size_t OpenHandles() const { return m_handles.size(); }

    // What the hooks were last asked.
    std::string m_strLastOpenPath;
    std::string m_strLastOpenMode;
    std::vector<std::string> m_removed;
    int m_nCloseCalls = 0;
    int m_nReadCalls = 0;
    int m_nWriteCalls = 0;
    bool m_bWriteErrorTextGiven = false;

    // Failures on demand.
    bool m_bRefuseOpen = false;
    bool m_bRefuseClose = false;
    bool m_bRefuseSeek = false;
    bool m_bRefuseWrite = false;
    /// A read that reaches past the end still reports success (copying what
    /// there is), as some providers do.
    bool m_bLenientRead = false;

    struct tagHandle {
        std::string path;
        uint64_t position = 0;
        bool writable = false;
    };

    // Hook bodies, public for the trampolines.
    void* Open(const std::string& path, const std::string& mode);
    bool Close(void* handle);
    bool Seek(void* handle, int64_t offset, int origin);
    uint64_t GetLength(void* handle);
    bool Read(void* buffer, int elementSize, uint32_t count, void* handle);
    bool Write(const void* buffer, int elementSize, uint32_t count, void* handle);
    uint64_t GetPosition(void* handle);
    bool Remove(const std::string& path);

private:
    tagHandle* Find(void* handle);

    std::map<std::string, std::string> m_files;
    std::set<tagHandle*> m_handles;
};

}  // namespace QovTest
