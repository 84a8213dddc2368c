// The data-service global in hosts without plug-ins: an empty DFSDrivers/
// folder, none at all, or no registry library (so no process record).

#include "Source/QOVdfs/XdfsGlobal.h"

#include "Source/QOVdfs/XKLIProviderGroup.h"
#include "foundation/XGlobal.h"
#include "foundation/XProcHub.h"
#include "platform/PlatformLibrary.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace Veltrane::QOV;
using namespace Veltrane::QOV::DFS;

#if defined(QOV_DFS_CASE_empty)
#define QOV_DFS_SUITE XdfsEmptyFolder
#elif defined(QOV_DFS_CASE_missing)
#define QOV_DFS_SUITE XdfsMissingFolder
#else
// The nohub case takes this name too, and the branch below then swaps the whole test body, not
// just the suite name.
#define QOV_DFS_SUITE XdfsWithoutRegistry
#endif

#ifndef QOV_DFS_CASE_nohub

TEST(QOV_DFS_SUITE, ManagerWithoutDrivers)
{
    const std::string folder = Platform::ExecutableFolder() + "DFSDrivers";
#ifdef QOV_DFS_CASE_empty
    // The state of the host folder is a precondition: with a plug-in present, the zero counts
    // below would say nothing about the case being tested.
    ASSERT_TRUE(std::filesystem::is_directory(folder));
    ASSERT_TRUE(std::filesystem::is_empty(folder));
#else
    ASSERT_FALSE(std::filesystem::exists(folder));
#endif
    XdfsDriverManager manager;
    XString error;
    EXPECT_TRUE(manager.LoadDrivers(error));
    EXPECT_TRUE(error.IsEmpty());
    EXPECT_EQ(manager.GetDriverCount(), 0);

    // The process-wide object must exist and own a manager even though nothing was loaded, so that
    // questions about a path get a plain refusal.
    XdfsGlobal* pGlobal = XdfsGetGlobal();
    ASSERT_NE(pGlobal, nullptr);
    ASSERT_NE(pGlobal->GetDriverManager(), nullptr);
    EXPECT_EQ(pGlobal->GetDriverManager()->GetDriverCount(), 0);
    EXPECT_FALSE(pGlobal->GetDriverManager()->IsImportSupported("/data/a.xct"));
    EXPECT_EQ(pGlobal->GetDriverManager()->OpenKLIProvider("/data/a.xct", error), nullptr);
    EXPECT_STREQ(error.c_str(), "Error: Can't support this import file by this driver");
    // Cleared so that the next check proves the KLE open wrote the text itself; both opens report
    // the same words.
    error = "";
    EXPECT_EQ(pGlobal->GetDriverManager()->OpenKLEProvider("/data/a.xct", error), nullptr);
    EXPECT_STREQ(error.c_str(), "Error: Can't support this import file by this driver");

    // A refused provider must leave the group untouched: neither the count nor the revision moves
    // from 0.
    XKLIProviderGroup group("g");
    EXPECT_FALSE(group.AddDriverProvider("a", "/data/a.xct", false, ""));
    EXPECT_EQ(group.GetCount(), 0);
    EXPECT_EQ(group.GetRevision(), 0);
}

#else

TEST(QOV_DFS_SUITE, NoGlobalWithoutTheProcessRecord)
{
    ASSERT_EQ(Xfn::GetGlobal(), nullptr) << "this host has no registry library beside it";
    // The stale text shows that a failing Initialize replaces the message rather than appending to
    // it or leaving it.
    XString error = "old";
    EXPECT_FALSE(Xdfs::Initialize(error));
    EXPECT_STREQ(error.c_str(), "Failed to get QOVGlobal");
    EXPECT_EQ(XdfsGetGlobal(), nullptr);

    XdfsDriverManager manager;
    error = "old";
    EXPECT_FALSE(manager.LoadDrivers(error));
    EXPECT_STREQ(error.c_str(), "Error : Can't get QOVGlobal");

    XdfsGlobal global;
    error = "";
    // The return value does not tell success here: it is true while the error carries the
    // manager's message, so the null manager is the sign of failure.
    EXPECT_TRUE(global.LoadDrivers(error)) << "always true";
    EXPECT_EQ(global.GetDriverManager(), nullptr) << "a manager whose scan failed is not kept";
    EXPECT_STREQ(error.c_str(), "Error : Can't get QOVGlobal");

    XdfsReleaseGlobal();  // nothing to release, nothing made
    EXPECT_EQ(GetGlobalDFS(), nullptr);

    XKLIProviderGroup group("g");
    EXPECT_FALSE(group.AddDriverProvider("a", "/data/a.xct", false, ""));
}

#endif
