// The two deliverables in one process. Each carries its own hidden copy of
// the foundation; through the registry beside this program they must find
// one process record, one class record per name and one log writer.
#include "foundation/XGlobal.h"
#include "platform/PlatformLibrary.h"
#include "tests/support/TestTemp.h"
#include "tests/support/TestProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace Veltrane::QOV;
namespace fs = std::filesystem;

namespace {

using PFN_DEBUGGLOBAL = void* (*)(void** ppObjectClass, const char* pszMessage, bool* pbLogged);
using PFN_DEBUGUNINITIALIZE = void (*)();

using QovTest::MappedCount;

std::vector<std::string> ReadLines(const fs::path& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

struct tagLibrary {
    const char* name;
    Platform::LibraryHandle handle;
    PFN_DEBUGGLOBAL pfnDebugGlobal;
};

}  // namespace

TEST(Deliverables, ShareOneRecordOneClassRecordPerNameAndOneLogWriter)
{
    const fs::path root = QovTest::FreshFolder("deliverables-shared");
    const fs::path log = root / "trace.log";
    ::setenv("XTRACESINK_LOG", log.c_str(), 1);
    ::unsetenv("VELTRANEQOV_1_1");
    ::unsetenv("QOV_HOME");

    tagLibrary nqov{"NQOV", Platform::LoadLibraryPath(QOV_BINARY_DIR "/lib/libNQOV.so"), nullptr};
    tagLibrary tacchart{"NXTacchart", Platform::LoadLibraryPath(QOV_BINARY_DIR "/lib/libNXTacchart.so"), nullptr};
    ASSERT_NE(nqov.handle, nullptr);
    ASSERT_NE(tacchart.handle, nullptr);
    nqov.pfnDebugGlobal = reinterpret_cast<PFN_DEBUGGLOBAL>(Platform::GetLibrarySymbol(nqov.handle, "NQOV_DebugGlobal"));
    tacchart.pfnDebugGlobal =
        reinterpret_cast<PFN_DEBUGGLOBAL>(Platform::GetLibrarySymbol(tacchart.handle, "NXTacchart_DebugGlobal"));
    auto pfnUninitialize =
        reinterpret_cast<PFN_DEBUGUNINITIALIZE>(Platform::GetLibrarySymbol(nqov.handle, "NQOV_DebugUninitialize"));
    ASSERT_NE(nqov.pfnDebugGlobal, nullptr);
    ASSERT_NE(tacchart.pfnDebugGlobal, nullptr);
    ASSERT_NE(pfnUninitialize, nullptr);
    // Each keeps its foundation to itself: none of it is exported by NXTacchart.
    // NXTacchart needs NQOV (the foundation's host API), so a look-up through
    // its handle may find NQOV's copy, and only that one.
    EXPECT_EQ(Platform::GetLibrarySymbol(tacchart.handle, "_ZN8Veltrane3QOV3Xfn9GetGlobalEv"),
              Platform::GetLibrarySymbol(nqov.handle, "_ZN8Veltrane3QOV3Xfn9GetGlobalEv"));
    EXPECT_NE(Platform::GetLibrarySymbol(nqov.handle, "_ZN8Veltrane3QOV3Xfn9GetGlobalEv"), nullptr);

    struct Case {
        const char* label;
        tagLibrary* first;   // builds the record and registers the class
        tagLibrary* second;
    };
    const Case kCases[] = {
        {"NQOV first", &nqov, &tacchart},
        {"NXTacchart first", &tacchart, &nqov},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        const std::string firstMessage = std::string("hello from ") + c.first->name;
        const std::string secondMessage = std::string("hello from ") + c.second->name;
        void* pFirstClass = nullptr;
        void* pSecondClass = nullptr;
        bool bFirstLogged = false;
        bool bSecondLogged = false;
        void* pFirst = c.first->pfnDebugGlobal(&pFirstClass, firstMessage.c_str(), &bFirstLogged);
        void* pSecond = c.second->pfnDebugGlobal(&pSecondClass, secondMessage.c_str(), &bSecondLogged);

        ASSERT_NE(pFirst, nullptr);
        EXPECT_EQ(pSecond, pFirst);  // one record
        ASSERT_NE(pFirstClass, nullptr);
        EXPECT_EQ(pSecondClass, pFirstClass);  // one class record per name
        const auto* pRecord = static_cast<const tagQOVGlobal*>(pFirst);
        EXPECT_EQ(pRecord->m_mapRuntimeClass.GetCount(), 1);
        EXPECT_TRUE(bFirstLogged);
        EXPECT_TRUE(bSecondLogged);
        EXPECT_NE(pRecord->m_hLogDriver, nullptr);

        pfnUninitialize();
        EXPECT_EQ(MappedCount("/libXTraceSink.so"), 0);  // the record's driver was the only one

        const std::vector<std::string> lines = ReadLines(log);
        ASSERT_EQ(lines.size(), 2u);  // one file, a line from each library, in call order
        EXPECT_NE(lines[0].find(std::string("deliverables/") + c.first->name + "/"), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find(firstMessage), std::string::npos) << lines[0];
        EXPECT_NE(lines[1].find(std::string("deliverables/") + c.second->name + "/"), std::string::npos) << lines[1];
        EXPECT_NE(lines[1].find(secondMessage), std::string::npos) << lines[1];
        fs::remove(log);
    }

    Platform::FreeLibraryHandle(tacchart.handle);
    Platform::FreeLibraryHandle(nqov.handle);
    ::unsetenv("XTRACESINK_LOG");
    std::error_code ec;
    fs::remove_all(root, ec);
}
