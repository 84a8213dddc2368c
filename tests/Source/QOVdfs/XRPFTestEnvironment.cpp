// The environment of the RPF test programs.

#include "tests/support/TestTemp.h"

#include <gdal.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

/// Refusals are logged: the log goes to the test folder, and GDAL's
/// drivers are released at the end so the leak check sees only ours.
class XRpfTestEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        const std::string log = (QovTest::TempRoot() / "dfs_rpf_tests.log").string();
        ::setenv("XTRACESINK_LOG", log.c_str(), 0);
    }
    void TearDown() override { GDALDestroy(); }
};

[[maybe_unused]] ::testing::Environment* const g_pEnvironment =
    ::testing::AddGlobalTestEnvironment(new XRpfTestEnvironment);

}  // namespace
