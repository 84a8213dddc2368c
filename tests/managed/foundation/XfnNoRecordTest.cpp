// The static helpers in a process where the foundation's record cannot be
// made (no registry library to be found).
#include "managed/foundation/Xfn.h"

#include "foundation/XGlobal.h"

#include <gtest/gtest.h>

using Veltrane::NQOV::Xfn;

TEST(HostXfnWithoutRecord, FoldersFail)
{
    ASSERT_EQ(Veltrane::QOV::Xfn::GetGlobal(), nullptr) << "this program must run without a registry";
    EXPECT_FALSE(Xfn::SetConfigPath("/tmp/anywhere"));
    EXPECT_EQ(Xfn::GetResourcePath(), "");
    EXPECT_EQ(Xfn::GetTempPathA(), "");
}
