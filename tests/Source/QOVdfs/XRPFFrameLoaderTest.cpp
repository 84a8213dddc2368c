// The frame loader: most recently used order, the limit, failed opens, and
// concurrent requests (run this program in build/tsan for the race check).

#include "Source/QOVdfs/XRPFFrameLoader.h"

#include "tests/Source/QOVdfs/XRPFTestWriter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace Veltrane::QOV;
using namespace Veltrane::QOV::DFS;
using namespace QovRpfTest;

namespace {

/// n small frames in a folder; frame i has its subframe i % 36 absent so
/// that each decodes differently.
std::vector<std::string> WriteFrames(const std::string& name, int n)
{
    const std::string folder = MakeTempFolder(name);
    std::vector<std::string> paths;
    for (int i = 0; i < n; ++i) {
        FrameSpec s;
        // Up to 36 frames each lack a different subframe; from i = 36 on the pattern would repeat.
        // No test here writes more than 30.
        s.absent = {i % 36};
        paths.push_back(folder + "F" + std::to_string(i) + ".ON1");
        // EXPECT rather than ASSERT, because a function that returns a value cannot use the ASSERT
        // macros.
        EXPECT_TRUE(WriteBytes(paths.back(), BuildFrame(s)));
    }
    return paths;
}

std::vector<std::string> Names(const XRPFFrameLoader& l)
{
    std::vector<std::string> out;
    for (const XString& s : l.GetPaths())
        out.emplace_back(s.c_str());
    return out;
}

}  // namespace

TEST(XRPFFrameLoader, MostRecentlyUsed)
{
    const std::vector<std::string> p = WriteFrames("loader-mru", 21);
    struct Case {
        const char* label;
        std::vector<int> requests;  // -1: a path that does not open
        std::vector<int> kept;      // the list afterwards, least recent first
    };
    std::vector<int> all21;
    for (int i = 0; i < 21; ++i)
        all21.push_back(i);
    // Frames 1 to 20: the 21st request exceeds the limit of 20 and drops frame 0.
    std::vector<int> last20(all21.begin() + 1, all21.end());
    // Asking for 0 again opens it anew and drops 1, which leaves 2 to 20 and then 0.
    std::vector<int> after21then0(all21.begin() + 2, all21.end());
    after21then0.push_back(0);
    std::vector<int> after21then20(all21.begin() + 1, all21.end() - 1);
    after21then20.push_back(20);
    after21then20.insert(after21then20.begin(), 0);
    after21then20.erase(after21then20.begin());
    std::vector<int> with20again(all21.begin() + 1, all21.end());
    std::vector<int> with0(all21);
    with0.push_back(0);
    // In "A, B, A" the hit on 0 moves it to the end, giving 1, 0. In the last case the failed path
    // holds one entry, which the retry moves behind 1.
    const Case cases[] = {
        {"A, B, A", {0, 1, 0}, {1, 0}},
        {"21 frames", all21, last20},
        {"21 frames, then the first again", with0, after21then0},
        {"an unopenable path retried", {0, -1, 1, -1}, {0, 1, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        XRPFFrameLoader loader;
        // The expected lists above are built on this limit.
        EXPECT_EQ(loader.GetLimit(), 20);
        const std::string missing = p[0] + ".missing";
        for (int r : c.requests) {
            XSmartPtr<IO::RPF::XRPFFrame> f = loader.GetFrame((r < 0 ? missing : p[static_cast<size_t>(r)]).c_str());
            EXPECT_EQ(f.Get() == nullptr, r < 0);
        }
        std::vector<std::string> expected;
        for (int k : c.kept)
            expected.push_back(k < 0 ? missing : p[static_cast<size_t>(k)]);
        EXPECT_EQ(Names(loader), expected);
    }
}

TEST(XRPFFrameLoader, HitsKeepTheFrameAndDroppedFramesOpenAnew)
{
    const std::vector<std::string> p = WriteFrames("loader-hits", 21);
    XRPFFrameLoader loader;
    // Held to the end of the test, so the address of this object cannot be reused and the pointer
    // comparison below stays meaningful.
    XSmartPtr<IO::RPF::XRPFFrame> first = loader.GetFrame(p[0].c_str());
    XSmartPtr<IO::RPF::XRPFFrame> last;
    // Twenty more frames push frame 0 out of the list; last ends up as frame 20.
    for (int i = 1; i < 21; ++i)
        last = loader.GetFrame(p[static_cast<size_t>(i)].c_str());
    ASSERT_TRUE(first);
    EXPECT_EQ(loader.GetCount(), 20);
    // The caller's reference outlives the loader's: still decoded.
    EXPECT_EQ(first->GetRow(0)[0], 255);
    EXPECT_EQ(loader.GetFrame(p[20].c_str()).Get(), last.Get());
    XSmartPtr<IO::RPF::XRPFFrame> again = loader.GetFrame(p[0].c_str());
    ASSERT_TRUE(again);
    // Frame 0 had been dropped, so the loader had to build a second object for it.
    EXPECT_NE(again.Get(), first.Get());
    EXPECT_EQ(loader.GetCount(), 20);
}

TEST(XRPFFrameLoader, CanOpenFrameLeavesTheListAlone)
{
    const std::vector<std::string> p = WriteFrames("loader-can", 2);
    XRPFFrameLoader loader;
    (void)loader.GetFrame(p[1].c_str());
    EXPECT_TRUE(loader.CanOpenFrame(p[0].c_str()));
    EXPECT_FALSE(loader.CanOpenFrame((p[0] + ".missing").c_str()));
    EXPECT_FALSE(loader.CanOpenFrame(""));
    // Neither the successful check of p[0] nor the two failed ones added an entry.
    EXPECT_EQ(Names(loader), std::vector<std::string>{p[1]});
}

TEST(XRPFFrameLoader, FourThreadsAskForThirtyFrames)
{
    const std::vector<std::string> p = WriteFrames("loader-threads", 30);
    XRPFFrameLoader loader;
    std::atomic<int> nBad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it while the threads run; the rest is
        // shared by reference.
        threads.emplace_back([&, t] {
            for (int k = 0; k < 60; ++k) {
                // The threads step by 1, 2, 3 and 4 from different starts. Thread 0 alone passes
                // through all 30 frames twice, so frames are dropped while other threads ask for
                // them.
                const int i = (k * (t + 1) + t * 7) % 30;
                XSmartPtr<IO::RPF::XRPFFrame> f = loader.GetFrame(p[static_cast<size_t>(i)].c_str());
                // Subframe i % 36 is the absent one: its corner pixel is 255.
                const int s = i % 36;
                // Six subframes of 256 pixels make a row: s = 8 has its corner at row 256, column
                // 512.
                if (!f || f->GetRow((s / 6) * 256)[(s % 6) * 256] != 255 || !loader.CanOpenFrame(p[static_cast<size_t>(i)].c_str()))
                    ++nBad;
            }
        });
    }
    // The threads use locals of this test, so they must end before the results are read and the
    // locals go away.
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(nBad.load(), 0);
    EXPECT_EQ(loader.GetCount(), 20);
}
