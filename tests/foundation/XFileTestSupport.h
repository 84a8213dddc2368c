#pragma once
// Helpers of the file tests: temporary folders, a published process record
// with the in-memory remote store, and children with a file-size limit.

#include "foundation/XGlobal.h"

#include <cstdint>
#include <functional>
#include <string>

namespace QovTest {

/// A fresh folder below QOV_TEST_TMP (or /tmp), removed with its contents.
class XTempFolder {
public:
    explicit XTempFolder(const char* pszTag);
    ~XTempFolder();
    XTempFolder(const XTempFolder&) = delete;
    XTempFolder& operator=(const XTempFolder&) = delete;

    const std::string& Path() const { return m_path; }
    /// Path() + "/" + name.
    std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

/// A process record of the test's own, published through the registry
/// library for as long as the object lives, with the remote store's hooks
/// installed and the temporary folder set. The record published before is
/// restored afterwards.
class XTestRecord {
public:
    explicit XTestRecord(const std::string& tempFolder);
    ~XTestRecord();
    XTestRecord(const XTestRecord&) = delete;
    XTestRecord& operator=(const XTestRecord&) = delete;

    Veltrane::QOV::tagQOVGlobal& Get() { return m_record; }

private:
    Veltrane::QOV::tagQOVGlobal m_record;  // value-initialised: every hook null
    void* m_pPrevious = nullptr;
};

/// Publishes no record while it lives (the one before is restored after).
class XNoRecord {
public:
    XNoRecord();
    ~XNoRecord();
    XNoRecord(const XNoRecord&) = delete;
    XNoRecord& operator=(const XNoRecord&) = delete;

private:
    void* m_pPrevious = nullptr;
};

/// Runs `body` in a child process whose files may not grow beyond
/// `limitBytes` (SIGXFSZ ignored, so a write past it fails with EFBIG) and
/// returns the child's exit status, or -1 when it did not exit normally.
int RunWithFileSizeLimit(uint64_t limitBytes, const std::function<int()>& body);

/// Runs `body` in a child process whose address space may not grow beyond
/// what it uses when `body` calls `fill()`, less one page (so a new mapping
/// fails with ENOMEM); `lift()` removes that limit again. Returns the child's exit
/// status, or -1 when it did not exit normally.
int RunWithAddressSpaceLimit(const std::function<int(const std::function<void()>& fill,
                                                     const std::function<void()>& lift)>& body);

/// The number of descriptors the process has open.
int CountOpenDescriptors();

}  // namespace QovTest
