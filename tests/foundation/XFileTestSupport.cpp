// Test-only code: sets up the operating-system conditions the tests need
// (children with resource limits), which the library never does itself.
#include "XFileTestSupport.h"

#include "tests/support/XRemoteStore.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;
using namespace Veltrane::QOV;

namespace QovTest {

XTempFolder::XTempFolder(const char* pszTag)
    : m_folder(UniqueFolder(std::string("xfile_") + pszTag + "_")), m_path(m_folder.Path().string())
{
}

XTempFolder::~XTempFolder() = default;

// Takes over the current global record for the lifetime of this object. The old temp path is saved
// before it is overwritten, and with no global record only the store is reset.
XTestRecord::XTestRecord(const std::string& tempFolder)
{
    XRemoteStore::Instance().Reset();
    m_pRecord = Xfn::GetGlobal();
    if (m_pRecord != nullptr) {
        m_strOldTempPath = m_pRecord->m_strTempPath;
        m_pRecord->m_strTempPath = tempFolder.c_str();
        XRemoteStore::Instance().Install(*m_pRecord);
    }
}

XTestRecord::~XTestRecord()
{
    // The record may have been replaced meanwhile; only ours is restored.
    if (m_pRecord != nullptr && m_pRecord == Xfn::GetGlobal()) {
        XRemoteStore::Uninstall(*m_pRecord);
        m_pRecord->m_strTempPath = m_strOldTempPath;
    }
    // Runs even when no record was taken over or it has since been replaced, so the shared store
    // is reset either way.
    XRemoteStore::Instance().Reset();
}

// Runs body in a forked child, so the lowered limit never applies to the test process. The result
// is the child's exit status, which keeps only the low 8 bits: a body returning 256 reads as 0. A
// body that throws gives 252, a failed setrlimit 254, and -1 means that fork or waitpid failed or
// a signal ended the child.
int RunWithFileSizeLimit(uint64_t limitBytes, const std::function<int()>& body)
{
    // Output still buffered at the fork would be copied into the child and could be written twice.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        return -1;
    }
    // With SIGXFSZ ignored, a write past the limit fails with EFBIG, which body can observe,
    // instead of killing the child.
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit;
        limit.rlim_cur = limitBytes;
        limit.rlim_max = limitBytes;
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            ::_exit(254);
        }
        int status = 253;
        try {
            status = body();
        } catch (...) {
            status = 252;
        }
        ::_exit(status);
    }
    int status = 0;
    // A signal handled in the parent can interrupt the wait, so EINTR retries; otherwise the child
    // would be left unreaped.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Same child and status scheme as RunWithFileSizeLimit, but body decides when the limit applies:
// fill imposes it and lift removes it. A child that cannot read its own size exits with 251.
int RunWithAddressSpaceLimit(
    const std::function<int(const std::function<void()>& fill, const std::function<void()>& lift)>& body)
{
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        return -1;
    }
    if (pid == 0) {
        // Existing mappings survive a limit below current use; only growth fails. At 1000 pages of
        // 4096 bytes the limit becomes 999 * 4096 = 4091904 bytes.
        const auto fill = [] {
            // The first field of statm is the address space in pages.
            std::FILE* f = std::fopen("/proc/self/statm", "r");
            unsigned long pages = 0;
            if (f == nullptr || std::fscanf(f, "%lu", &pages) != 1) {
                ::_exit(251);
            }
            std::fclose(f);
            struct rlimit limit;
            // One page less than now: a view unmapped to make room for the
            // next still leaves no room for it.
            limit.rlim_cur = (pages - 1) * static_cast<unsigned long>(::sysconf(_SC_PAGESIZE));
            // The hard limit stays unlimited because an unprivileged process could not raise it
            // again, and lift has to raise the soft one.
            limit.rlim_max = RLIM_INFINITY;
            if (::setrlimit(RLIMIT_AS, &limit) != 0) {
                ::_exit(254);
            }
        };
        const auto lift = [] {
            struct rlimit limit;
            limit.rlim_cur = RLIM_INFINITY;
            limit.rlim_max = RLIM_INFINITY;
            (void)::setrlimit(RLIMIT_AS, &limit);
        };
        int status = 253;
        try {
            status = body(fill, lift);
        } catch (...) {
            status = 252;
        }
        ::_exit(status);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace QovTest
