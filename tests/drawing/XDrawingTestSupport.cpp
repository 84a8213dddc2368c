// Test-only: operating-system conditions the library never sets up itself.
#include "XDrawingTestSupport.h"

#include "foundation/XGlobal.h"
#include "tests/support/TestTemp.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace QovDrawingTest {

namespace {
std::string g_made;  // the folder TempFolder made, removed at the end of the program

class RemoveFolder : public ::testing::Environment {
public:
    void TearDown() override
    {
        // The error code overload keeps a failed removal from throwing out of TearDown.
        std::error_code ec;
        if (!g_made.empty())
            fs::remove_all(g_made, ec);
    }
};
// GoogleTest takes ownership of the object, so it is not deleted here. Registration has to happen
// before the tests run, hence at static initialisation.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new RemoveFolder);
}  // namespace

const std::string& TempFolder()
{
    static const std::string folder = [] {
        const fs::path f = QovTest::ProcessFolder("drawing");
        g_made = f.string();
        Veltrane::QOV::Xfn::SetTemporaryPath(f.string().c_str());
        std::string s = Veltrane::QOV::Xfn::GetTemporaryPath().c_str();
        if (s.empty()) {
            // Without a process record temporary files go to the current folder.
            fs::current_path(f);
            // The slash is added because callers append file names directly.
            return f.string() + "/";
        }
        return s;
    }();
    return folder;
}

int RunWithFileSizeLimit(uint64_t limitBytes, const std::function<int()>& body)
{
    // Buffered output would otherwise be copied into the child and could be written twice.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    // Ignoring SIGXFSZ makes a write past the limit fail with EFBIG instead of killing the child.
    // _exit skips exit handlers and static destructors, so the child leaves the parent's test
    // state alone; only the low 8 bits of body's result reach the parent.
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit{limitBytes, limitBytes};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            ::_exit(100);
        ::_exit(body());
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

int CountFiles(const std::string& folder, const std::string& prefix)
{
    int n = 0;
    std::error_code ec;
    // A folder that cannot be opened gives an end iterator and so a count of 0.
    for (const auto& e : fs::directory_iterator(folder, ec))
        n += e.path().filename().string().rfind(prefix, 0) == 0;
    return n;
}

}  // namespace QovDrawingTest
