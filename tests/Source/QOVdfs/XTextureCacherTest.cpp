// Tile cache files and the texture cacher: paths, the file layout, refused
// files, queued writes from several threads, and the end of the cacher.

#include "Source/QOVdfs/XTextureCacher.h"

#include "Source/QOVgr/XTexture.h"
#include "drawing/XDXT1.h"
#include "tests/Source/QOVdfs/XRPFTestWriter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Veltrane::QOV;
using namespace Veltrane::QOV::DFS;
using namespace QovRpfTest;

namespace {

// Each fourth byte, the alpha, is 255 and the others follow (i * 7 + seed) & 0xFF, so pixels vary
// within a texture and between seeds: seed 1 starts 1, 8, 15, 255, then 29, 36, 43, 255.
GR::XTexturePtr MakeRGBA(int w, int h, uint8_t seed)
{
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = static_cast<uint8_t>(i % 4 == 3 ? 255 : (i * 7 + seed) & 0xFF);
    return GR::XTexturePtr(GR::XgrCreateTexture(w, h, GR::kTextureRGBA, px.data(), static_cast<int>(px.size())));
}

// The layout is four 4-byte fields, the pixel bytes and one closing byte, 17 + dataBytes in all.
// Nothing is checked here, so the header can hold values that a reader has to refuse.
Bytes XtxBytes(int w, int h, uint32_t n, int format, size_t dataBytes)
{
    Enc e{true, {}};
    e.U(4, static_cast<uint64_t>(w)).U(4, static_cast<uint64_t>(h)).U(4, n).U(4, static_cast<uint64_t>(format));
    e.b.resize(e.b.size() + dataBytes, 0x5A);
    e.b.push_back(1);
    return e.b;
}

}  // namespace

TEST(XtxFile, PathsOfATile)
{
    // The second number is padded with zeros to at least four digits, so 300 gives 0300 while
    // 12345 below keeps all five. The folder text ends in a slash and the file name follows it
    // directly.
    const XString folder = XtxCacheFolder("D:/cache", 9, 300);
    EXPECT_EQ(folder, XString("D:/cache/9/0300/"));
    EXPECT_EQ(XtxCacheFile(folder, 300, 1234), XString("D:/cache/9/0300/0300_1234.xtx"));
    EXPECT_EQ(XtxCacheFile(XtxCacheFolder("c", 12, 12345), 12345, 7), XString("c/12/12345/12345_0007.xtx"));
}

TEST(XtxFile, WrittenAndReadBack)
{
    const std::string root = MakeTempFolder("xtx-rw");
    struct Case {
        const char* label;
        int w, h, format;
        uint32_t n;
    };
    // n counts 4 x 4 blocks, 8 bytes each for DXT1 and 16 for DXT3, with partial blocks taken
    // whole: 5 x 3 needs 2 x 1 blocks, so 16 bytes, and 2 x 2 still needs one.
    const Case cases[] = {{"256 RGBA as DXT1", 256, 256, GR::kTextureRGBA, 32768},
                          {"2 x 2 RGBA as DXT1", 2, 2, GR::kTextureRGBA, 8},
                          {"5 x 3 RGB as DXT1", 5, 3, GR::kTextureRGB, 16},
                          {"DXT3 kept", 8, 8, GR::kTextureDXT3, 64},
                          {"DXT1 kept", 16, 4, GR::kTextureDXT1, 32}};
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const int bytes = GR::XgrGetTextureStorageSize(c.format, c.w, c.h);
        std::vector<uint8_t> px(static_cast<size_t>(bytes));
        for (size_t i = 0; i < px.size(); ++i)
            px[i] = static_cast<uint8_t>(i * 13);
        GR::XTexturePtr t(GR::XgrCreateTexture(c.w, c.h, c.format, px.data(), bytes, true));
        ASSERT_TRUE(t);
        const XString folder = XtxCacheFolder(root.c_str(), 3, k);
        const XString file = XtxCacheFile(folder, k, 1);
        ++k;
        ASSERT_TRUE(XtxWriteFile(folder, file, *t));
        EXPECT_EQ(std::filesystem::file_size(file.c_str()), 17u + c.n);
        GR::XTexturePtr back(new GR::tagXTexture);
        ASSERT_TRUE(XtxReadFile(file, back.get()));
        EXPECT_EQ(back->m_nWidth, c.w);
        EXPECT_EQ(back->m_nHeight, c.h);
        EXPECT_EQ(back->m_nByteSize, static_cast<int>(c.n));
        EXPECT_TRUE(back->m_bMipmap);
        // This relies on the compressed formats being numbered from kTextureDXT1 upward: those are
        // stored as they are, and the lower ones, RGB and RGBA, come back as DXT1.
        const int expectedFormat = c.format >= GR::kTextureDXT1 ? c.format : GR::kTextureDXT1;
        EXPECT_EQ(back->m_nFormat, expectedFormat);
        if (c.format >= GR::kTextureDXT1) {
            EXPECT_EQ(std::memcmp(back->m_pPixels, px.data(), c.n), 0);
        } else {
            // DXT1 loses detail, so the pixels read back can't be compared with the source;
            // compressing the same source again gives the bytes to expect.
            std::vector<uint8_t> dxt(c.n);
            ASSERT_EQ(XDXT1CompressImage(c.format, px.data(), c.w, c.h, dxt.data()), c.n);
            EXPECT_EQ(std::memcmp(back->m_pPixels, dxt.data(), c.n), 0);
        }
    }
}

TEST(XtxFile, RefusedFilesLeaveTheTextureAlone)
{
    const std::string folder = MakeTempFolder("xtx-bad");
    Bytes good = XtxBytes(256, 256, 32768, 14, 32768);
    Bytes shortFile(good.begin(), good.end() - 1);
    Bytes longFile = good;
    longFile.push_back(0);
    struct Case {
        const char* label;
        Bytes bytes;
        bool reads;
    };
    // Some entries break just one rule: 5000 x 4 makes 1250 blocks of 8 bytes, so its 10000 is
    // right and only the side is out of range. The good entry must stay first, because its file
    // 0.xtx is used again after the loop.
    const Case cases[] = {
        {"good", good, true},
        {"one byte short", shortFile, false},
        {"one byte long", longFile, false},
        {"header only", Bytes(good.begin(), good.begin() + 10), false},
        {"unknown format", XtxBytes(256, 256, 32768, 9, 32768), false},
        {"size not of the sides", XtxBytes(256, 256, 4096, 14, 4096), false},
        {"side 0", XtxBytes(0, 256, 0, 14, 0), false},
        {"side 5000", XtxBytes(5000, 4, 10000, 14, 10000), false},
        {"negative side", XtxBytes(-4, 4, 8, 14, 8), false},
        {"RGBA of its size", XtxBytes(4, 4, 64, 4, 64), true},
    };
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = folder + std::to_string(k++) + ".xtx";
        ASSERT_TRUE(WriteBytes(path, c.bytes));
        GR::XTexturePtr t(new GR::tagXTexture);
        // No file here has width 77, so a read that filled in the header before refusing the file
        // would show.
        t->m_nWidth = 77;
        EXPECT_EQ(XtxReadFile(path.c_str(), t.get()), c.reads);
        if (!c.reads) {
            EXPECT_EQ(t->m_nWidth, 77);
            EXPECT_EQ(t->m_pPixels, nullptr);
        }
    }
    GR::XTexturePtr t(new GR::tagXTexture);
    EXPECT_FALSE(XtxReadFile((folder + "missing.xtx").c_str(), t.get()));
    EXPECT_FALSE(XtxReadFile((folder + "0.xtx").c_str(), nullptr));
    // An unwritable folder fails cleanly.
    GR::XTexturePtr rgba = MakeRGBA(4, 4, 1);
    // A regular file named plain stands where a folder is needed, so creating plain/sub fails
    // whatever rights the user running the test has.
    ASSERT_TRUE(WriteBytes(folder + "plain", Bytes{1}));
    EXPECT_FALSE(XtxWriteFile((folder + "plain/sub/").c_str(), (folder + "plain/sub/x.xtx").c_str(), *rgba));
    GR::tagXTexture empty;
    EXPECT_FALSE(XtxWriteFile(folder.c_str(), (folder + "e.xtx").c_str(), empty));
}

TEST(XTextureCacher, QueuedCopiesAreWrittenInOrder)
{
    const std::string root = MakeTempFolder("cacher-order");
    EXPECT_FALSE(XTextureCacher::AddTexture("a/", "a/b.xtx", nullptr));
    GR::tagXTexture empty;
    EXPECT_FALSE(XTextureCacher::AddTexture("a/", "a/b.xtx", &empty));
    const XString folder = XtxCacheFolder(root.c_str(), 5, 1);
    const XString file = XtxCacheFile(folder, 1, 2);
    {
        GR::XTexturePtr first = MakeRGBA(8, 8, 1);
        ASSERT_TRUE(XTextureCacher::AddTexture(folder, file, first.get()));
    }  // the caller's texture is gone: the cacher wrote its own copy
    // Both textures come to four DXT1 blocks, 32 bytes, so the file's size could not tell which
    // was written last; the width, 8 or 16, does.
    GR::XTexturePtr second = MakeRGBA(16, 4, 2);
    ASSERT_TRUE(XTextureCacher::AddTexture(folder, file, second.get()));
    ASSERT_NE(XTextureCacher::GetInstance(), nullptr);
    // AddTexture only queues the copy, so the file may be read only once the worker has drained
    // the queue.
    XTextureCacher::GetInstance()->WaitIdle();
    EXPECT_EQ(XTextureCacher::GetInstance()->GetQueueLength(), 0);
    GR::XTexturePtr back(new GR::tagXTexture);
    ASSERT_TRUE(XtxReadFile(file, back.get()));
    EXPECT_EQ(back->m_nWidth, 16);  // the later request was written last
    EXPECT_EQ(back->m_nFormat, GR::kTextureDXT1);
    EXPECT_FALSE(std::filesystem::exists((file + ".part").c_str()));
}

TEST(XTextureCacher, ProducersOnFourThreads)
{
    const std::string root = MakeTempFolder("cacher-threads");
    std::vector<std::thread> threads;
    // t is captured by value because the loop changes it; root may be a reference since the
    // threads are joined before it goes out of scope. Thread t and step k give 100 different seeds
    // and paths, so no request overwrites another.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&root, t] {
            for (int k = 0; k < 25; ++k) {
                GR::XTexturePtr tex = MakeRGBA(32, 32, static_cast<uint8_t>(t * 25 + k));
                const XString folder = XtxCacheFolder(root.c_str(), t, k);
                EXPECT_TRUE(XTextureCacher::AddTexture(folder, XtxCacheFile(folder, k, t), tex.get()));
            }
        });
    // Joining comes first: with producers still running, the cacher could be idle between two
    // requests and WaitIdle would return too early.
    for (std::thread& th : threads)
        th.join();
    XTextureCacher::GetInstance()->WaitIdle();
    int n = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
        n += e.is_regular_file() && e.path().extension() == ".xtx";
    EXPECT_EQ(n, 100);
}

// The queue had no bound: with its worker stopped (or never started) every
// tile copy queued stayed in memory for good.
TEST(XTextureCacher, HeldBytesStopAtTheLimit)
{
    const std::string root = MakeTempFolder("cacher-bound");
    const GR::XTexturePtr tile = MakeRGBA(512, 512, 3);  // 1 MiB a copy
    const int64_t nTile = tile->m_nByteSize;
    ASSERT_TRUE(XTextureCacher::AddTexture("", (root + "first.xtx").c_str(), tile.get()));
    XTextureCacher* c = XTextureCacher::GetInstance();
    ASSERT_NE(c, nullptr);
    c->WaitIdle();
    EXPECT_EQ(c->GetHeldBytes(), 0);
    c->Stop();  // the worker leaves its loop at the next request and writes nothing more
    int nAccepted = 0;
    // Offers tiles worth twice the limit. The stopped worker gives nothing back, so the first
    // kXtxQueueLimitBytes / nTile are accepted and the rest refused; a refused copy must not add
    // to the held bytes.
    for (int k = 0; k < 2 * kXtxQueueLimitBytes / nTile; ++k) {
        const XString folder = XtxCacheFolder(root.c_str(), 2, k);
        nAccepted += XTextureCacher::AddTexture(folder, XtxCacheFile(folder, k, 0), tile.get());
        ASSERT_LE(c->GetHeldBytes(), kXtxQueueLimitBytes);
    }
    EXPECT_EQ(nAccepted, kXtxQueueLimitBytes / nTile);
    EXPECT_EQ(c->GetQueueLength(), nAccepted);
    // Started again, the worker writes what was accepted and gives the bytes back.
    for (int i = 0; i < 5000 && !c->IsStopped(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Run follows only after the old worker has ended, which the loop above polls for, up to 5000
    // sleeps of a millisecond.
    ASSERT_TRUE(c->Run());
    c->WaitIdle();
    EXPECT_EQ(c->GetHeldBytes(), 0);
    int n = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
        n += e.is_regular_file() && e.path().extension() == ".xtx";
    // The extra one is first.xtx, written before the stop.
    EXPECT_EQ(n, nAccepted + 1);
}
