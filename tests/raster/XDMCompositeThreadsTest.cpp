// Setters racing renders of the same composite (run under ThreadSanitizer by
// scripts/test): the composite lock serialises them.

#include "raster/XDMComposite.h"

#include "CompositeTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace Veltrane::QOV::RS {
namespace {

// Renders 60 RGBA images in one thread while the main thread keeps changing the same XDMComposite,
// once each for one worker, two workers and the processor count. The renderer ends the race: it
// sets the stop flag after its last render, and the setter loop runs until it sees the flag. The
// thread is joined before the composite leaves scope. Pixel values are not compared; each render
// only has to report success.
TEST(XDMCompositeThreadsTest, SettersRaceRendersOnEveryWorkerCount)
{
    CompositeTest::BandSpec s;
    s.cols = 96;
    s.rows = 64;
    s.uly = 64;
    s.noData = 0;
    s.noDataEvery = 11;
    CompositeTest::TestBand a = CompositeTest::MakeTestBand(s);
    s.type = UINT16;
    s.noData = 65535;
    CompositeTest::TestBand b = CompositeTest::MakeTestBand(s);
    ASSERT_TRUE(a.band && b.band);
    ASSERT_TRUE(a.band->ComputeStatistics(true));
    ASSERT_TRUE(b.band->ComputeStatistics(true));
    const int maxWorkers = XParallelProcess::GetNumberOfProcessors();
    for (int workers : {1, 2, maxWorkers}) {
        SCOPED_TRACE(workers);
        XDMComposite c;
        // Fatal checks belong before the renderer starts: returning past a joinable std::thread
        // would terminate the program.
        ASSERT_EQ(c.SetThreadCount(workers), workers);
        c.SetBand(0, a.band.get());
        c.SetWindowStatistics(0, 1);
        std::atomic<bool> stop{false};
        std::atomic<int> renders{0};
        std::thread renderer([&] {
            std::vector<uint8_t> buf(size_t(120) * 80 * 4);
            for (int i = 0; i < 60; ++i) {
                EXPECT_TRUE(c.RenderRGBA(buf.data(), 120, 80, -3.5 + i % 5, -2, 90.5, 60.25 + i % 3));
                ++renders;
            }
            stop = true;
        });
        uint8_t lut[256];
        for (int i = 0; i < 256; ++i)
            lut[i] = uint8_t(255 - i);
        for (int i = 0; !stop; ++i) {
            c.SetBand(0, i % 2 ? b.band.get() : a.band.get());
            c.SetRangeMethod(0, i % 4);
            c.SetStretchType(0, 1 + i % 8);
            // The low end stays in 10..16 and the high end in 1988..2000, so the range is never
            // inverted.
            c.SetCutRange(0, 10 + i % 7, 2000 - i % 13);
            c.SetOpacity(uint8_t(100 + i % 156));
            c.SetBrightness(i % 60 - 30);
            c.SetContrast(i % 80 - 40);
            c.SetBilinear(i % 3 == 0);
            c.SetGamma(0, 0.5 + i % 4);
            if (i % 5 == 0)
                c.ClearControlPoints(0);
            c.AddControlPoint(0, uint8_t(i * 7), uint8_t(i * 13));
            c.SetPaletteLUT(i % 3, lut);
            c.SetParallel(i % 7 != 0);
            c.SetMinLevel(i % 2 - 1);
            std::this_thread::yield();
        }
        renderer.join();
        EXPECT_EQ(renders.load(), 60);
    }
}

}  // namespace
}  // namespace Veltrane::QOV::RS
