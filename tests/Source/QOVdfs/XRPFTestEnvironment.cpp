// The environment of the RPF test programs.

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
        const char* tmp = std::getenv("QOV_TEST_TMP");
        const std::string log = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/dfs_rpf_tests.log";
        ::setenv("XTRACESINK_LOG", log.c_str(), 0);
    }
    void TearDown() override { GDALDestroy(); }
};

[[maybe_unused]] ::testing::Environment* const g_pEnvironment =
    ::testing::AddGlobalTestEnvironment(new XRpfTestEnvironment);

}  // namespace
