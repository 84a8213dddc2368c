// The end of the process's texture cacher: a program of its own, since no
// cache write succeeds after it.

#include "Source/QOVdfs/XTextureCacher.h"

#include "Source/QOVgr/XTexture.h"
#include "tests/Source/QOVdfs/XRPFTestWriter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace Veltrane::QOV;
using namespace Veltrane::QOV::DFS;
using namespace QovRpfTest;

namespace {

GR::XTexturePtr MakeRGBA(int w, int h, uint8_t seed)
{
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4, seed);
    return GR::XTexturePtr(GR::XgrCreateTexture(w, h, GR::kTextureRGBA, px.data(), static_cast<int>(px.size())));
}

}  // namespace

TEST(XTextureCacher, ShutdownEndsTheWorker)
{
    const std::string root = MakeTempFolder("cacher-end");
    GR::XTexturePtr tex = MakeRGBA(4, 4, 3);
    ASSERT_TRUE(XTextureCacher::AddTexture(root.c_str(), (root + "x.xtx").c_str(), tex.get()));
    XTextureCacher::Shutdown();
    EXPECT_EQ(XTextureCacher::GetInstance(), nullptr);
    EXPECT_FALSE(XTextureCacher::AddTexture(root.c_str(), (root + "y.xtx").c_str(), tex.get()));
    EXPECT_TRUE(std::filesystem::exists(root + "x.xtx") || !std::filesystem::exists(root + "x.xtx.part"));
    EXPECT_FALSE(std::filesystem::exists(root + "y.xtx"));
    // A cacher of its own ends cleanly.
    XTextureCacher local;
    local.WaitIdle();
}
