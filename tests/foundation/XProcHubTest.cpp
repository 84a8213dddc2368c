#include "foundation/XProcHub.h"

#include "foundation/XGlobal.h"
#include "platform/PlatformLibrary.h"
#include "tests/support/TestProcess.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

using namespace Veltrane::QOV;

namespace {

using QovTest::MappedCount;

}  // namespace

#ifndef QOV_HUB_EXPECT
#define QOV_HUB_EXPECT 1
#endif

#if QOV_HUB_EXPECT == 1

TEST(XProcHub, BindsAndPublishesPerModule)
{
    ASSERT_TRUE(LoadProcHubLibrary()) << "libXProcHub.so must sit beside the test program";
    EXPECT_TRUE(LoadProcHubLibrary());  // already bound
    int a = 0, b = 0;
    SetGlobalGR(&a);
    SetGlobalDFS(&b);
    EXPECT_EQ(GetGlobalGR(), &a);
    EXPECT_EQ(GetGlobalDFS(), &b);
    EXPECT_EQ(GetGlobalMAP(), nullptr);
    SetGlobalGR(nullptr);
    EXPECT_EQ(GetGlobalGR(), nullptr);
    SetGlobalDFS(nullptr);
}

TEST(XProcHub, ForwarderBindsAgainAfterFree)
{
    // The registry is unloaded below: tear down a record that earlier tests
    // of this program published, so it is not lost with the registry.
    Xfn::Uninitialize();
    // Keep the registry loaded on our own so its slots survive the unbind.
    Platform::LibraryHandle own = Platform::LoadLibraryByName("libXProcHub.so");
    ASSERT_NE(own, nullptr);
    int a = 0;
    SetGlobalGR(&a);
    EXPECT_TRUE(FreeProcHubLibrary());
    EXPECT_FALSE(IsProcHubLibraryBound());
    EXPECT_EQ(GetGlobalGR(), &a);  // binds again
    EXPECT_TRUE(IsProcHubLibraryBound());
    SetGlobalGR(nullptr);
    FreeProcHubLibrary();
    Platform::FreeLibraryHandle(own);
    EXPECT_EQ(MappedCount("/libXProcHub.so"), 0);
}

#else

// Run from a folder whose libXProcHub.so lacks an export, or that has none.
TEST(XProcHubUnavailable, NothingBindsAndNothingStaysLoaded)
{
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(LoadProcHubLibrary());
        EXPECT_EQ(GetGlobalQOV(), nullptr);
        int a = 0;
        SetGlobalMAP(&a);  // does nothing
        EXPECT_EQ(GetGlobalMAP(), nullptr);
        EXPECT_FALSE(IsProcHubLibraryBound());
        EXPECT_EQ(MappedCount("/libXProcHub.so"), 0);
    }
}

#endif
