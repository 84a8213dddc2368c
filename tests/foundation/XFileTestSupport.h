#pragma once
// Helpers of the file tests: temporary folders, a published process record
// with the in-memory remote store, and children with a file-size limit.

#include "foundation/XGlobal.h"
#include "tests/support/TestProcess.h"
#include "tests/support/TestTemp.h"

#include <cstdint>
#include <functional>
#include <string>

namespace QovTest {

/// A fresh folder of its own, removed with its contents.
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
    XScopedFolder m_folder;
    std::string m_path;
};

/// The process record, with the remote store's hooks installed and the
/// temporary folder set for as long as the object lives (both restored
/// afterwards), as a remote-file component of the family would fill them.
/// Get() is null when the program has no registry library beside it.
class XTestRecord {
public:
    explicit XTestRecord(const std::string& tempFolder);
    ~XTestRecord();
    XTestRecord(const XTestRecord&) = delete;
    XTestRecord& operator=(const XTestRecord&) = delete;

    Veltrane::QOV::tagQOVGlobal* Get() { return m_pRecord; }

private:
    Veltrane::QOV::tagQOVGlobal* m_pRecord = nullptr;
    Veltrane::QOV::XString m_strOldTempPath;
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

}  // namespace QovTest
