/*
 * Builds repeatable test pictures, wraps them in pyramid stores of the raw or codec layouts, and
 * computes reference statistics by running numpy in a child process. A test makes pixels with
 * Picture, turns them into bytes with RawStoreBytes or CodecStoreBytes, and hands a NewCopy of
 * those bytes to the object it opens. ProbeScope swaps in FixedProbe, which reports two shared
 * atomics, so that code asking for the memory status sees the amounts the test chose. Failure
 * comes back as an empty vector, false or a null pointer, which the caller has to check.
 */
#pragma once
// Helpers of the raster tests: a settable memory probe, stores built in every
// layout, and numpy as the statistics reference.

#include "foundation/XFile.h"
#include "foundation/XfnSystem.h"
#include "pyramid/XEPOT2D.h"
#include "pyramid/XEPOTWriters.h"
#include "rastergrid/XDataType.h"
#include "rastergrid/XGrid.h"
#include "tests/support/TestTemp.h"
#include "tests/pyramid/EPOTStoreBytes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <locale>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace Veltrane::QOV::RasterTest {

// ---- memory probe ----

inline std::atomic<uint64_t> g_totalPhys{uint64_t(8) << 30};
inline std::atomic<uint64_t> g_availPhys{uint64_t(4) << 30};

// Derives the load as 100 minus the free share in whole per cent: 4 of 8 GiB free gives 50. The
// division cuts down, so 8 GiB / 5, itself cut to whole bytes, counts as 19 per cent free and a
// load of 81, while an exact fifth gives 80. The total must not be zero.
inline bool FixedProbe(Xfn::tagXMemoryStatus* p)
{
    p->ullTotalPhys = g_totalPhys.load();
    p->ullAvailPhys = g_availPhys.load();
    p->dwMemoryLoad = uint32_t(100 - p->ullAvailPhys * 100 / p->ullTotalPhys);
    p->ullTotalPageFile = p->ullTotalPhys;
    p->ullAvailPageFile = p->ullAvailPhys;
    p->ullTotalVirtual = p->ullAvailVirtual = uint64_t(1) << 46;
    return true;
}

/// Installs the fixed probe for a test's lifetime.
class ProbeScope {
public:
    ProbeScope(uint64_t total, uint64_t avail)
    {
        // The amounts are stored before the probe goes in, so that its first call already sees
        // them.
        Set(total, avail);
        m_old = Xfn::SetMemoryStatusProbe(&FixedProbe);
    }
    // Puts back the earlier probe; the two amounts keep their last values.
    ~ProbeScope() { Xfn::SetMemoryStatusProbe(m_old); }
    static void Set(uint64_t total, uint64_t avail)
    {
        g_totalPhys = total;
        g_availPhys = avail;
    }

private:
    Xfn::PFN_XMEMORYSTATUSPROBE m_old = nullptr;
};

// ---- files ----

inline std::string TempDir()
{
    return QovTest::ProcessFolder("raster").string();
}

// ---- pixels ----

/// A smooth picture with noise, as raw pixels of the type.
inline std::vector<uint8_t> Picture(int32_t w, int32_t h, int32_t type, uint32_t seed)
{
    // The generator's sequence is fixed by the seed, so a test can rebuild the same pixels at
    // will.
    std::mt19937 rng(seed);
    const int32_t bpp = Xfn::GetDataSize(type);
    std::vector<uint8_t> p(size_t(w) * h * bpp);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint8_t* at = &p[(size_t(y) * w + x) * bpp];
            const double v = (x + 2 * y) / 4.0 + double(rng() % 7);
            switch (type) {
            case UINT16: { const uint16_t u = uint16_t(v * 37 + rng() % 300); std::memcpy(at, &u, 2); break; }
            case REAL32: { const float f = float(v * 1.25 + double(rng() % 1000) / 64.0); std::memcpy(at, &f, 4); break; }
            default:
                // The cast keeps the low 8 bits, so large pictures wrap: a sum of 430 is stored as
                // 174.
                for (int32_t k = 0; k < bpp; ++k)
                    at[k] = uint8_t(int(v) + 40 * k);
            }
        }
    return p;
}

/// The bytes of a raw-mode (0 or 100) store holding the pixels.
inline std::vector<uint8_t> RawStoreBytes(int32_t mode, const std::vector<uint8_t>& px, int32_t w, int32_t h,
                                          int32_t type, int32_t tile, int32_t levels)
{
    EPOT::XEPOT2D builder;
    if (!builder.Create(mode, w, h, type, tile, tile, levels) ||
        !builder.WriteWindow(px.data(), 0, w - 1, 0, h - 1, true))
        return {};
    return QovTest::StoreBytes(builder);
}

/// The bytes of a codec-mode (2, 3 or 4) store of 8-bit pixels (UINT08, or
/// GRAY for mode 4); levels as written. Empty on failure.
inline std::vector<uint8_t> CodecStoreBytes(int32_t mode, const std::vector<uint8_t>& px, int32_t w, int32_t h,
                                            int32_t tile, int32_t& levels)
{
    EPOT::XEPOT2D src;
    const int32_t type = mode == 4 ? int32_t(GRAY) : int32_t(UINT08);
    // The source holds level 0 alone; the codec writer makes the reduced levels from it.
    if (!src.Create(EPOT::XEPOT_CM_NONE, w, h, type, 64, 64, 0) ||
        !src.WriteWindow(px.data(), 0, w - 1, 0, h - 1, false))
        return {};
    const std::string path = TempDir() + "/codec-" + std::to_string(mode) + ".bin";
    XFile f;
    if (!f.Open(path.c_str(), XFile::modeCreate | XFile::modeReadWrite))
        return {};
    int64_t n = -1;
    if (mode == 2)
        n = EPOT::WritePyramidWaveletFromStore(&src, &f, 0, tile, levels, 1.0, nullptr);
    else if (mode == 3)
        n = EPOT::WritePyramidProgressiveFromStore(&src, &f, 0, tile, levels, 1.0, nullptr);
    else
        n = EPOT::WritePyramidDXTFromStore(&src, &f, 0, tile, levels, nullptr);
    if (n <= 0)
        return {};
    std::vector<uint8_t> bytes{};
    bytes.resize(size_t(n));
    f.Seek(0, XFile::begin);
    f.Read(bytes.data(), unsigned(n));
    f.Close();
    std::filesystem::remove(path);
    // Describes the written pyramid again to learn how many levels its layout can have, and limits
    // the caller's count to that. The bytes must be opened with the changed count, not with the
    // one asked for.
    EPOT::tagXEPOTHeader hd;
    hd.m_nWidth = w;
    hd.m_nHeight = h;
    hd.m_nDataType = type;
    hd.m_nTileWidth = hd.m_nTileHeight = tile;
    hd.m_nCompression = mode;
    levels = std::clamp(levels, 0, EPOT::CalcLevelCountCodec(hd));
    return bytes;
}

/// A new[] copy of the bytes (what OpenBuffer takes over).
inline uint8_t* NewCopy(const std::vector<uint8_t>& b)
{
    auto* p = new uint8_t[b.size()];
    std::memcpy(p, b.data(), b.size());
    return p;
}

// ---- numpy ----

inline const char* NumpyPython()
{
    // The static makes the search run once per process, since each try starts a shell. The result
    // is null when no candidate can import numpy.
    static const char* python = [] {
        for (const char* p : {"/usr/bin/python3", "python3"}) {
            const std::string cmd = std::string(p) + " -c \"import numpy\" >/dev/null 2>&1";
            if (std::system(cmd.c_str()) == 0)
                return p;
        }
        return static_cast<const char*>(nullptr);
    }();
    return python;
}

struct NumpyStats {
    uint64_t n = 0;
    // The deviation divides by n - 1 and is 0 when a single value is counted.
    double mn = 0, mx = 0, mean = 0, sd = 0;
    std::vector<int64_t> bins;  ///< np.bincount for UINT08, else empty
};

/// Statistics of raw values of the type, skipping the no-data value.
inline bool RunNumpy(const void* data, size_t bytes, int32_t type, double noData, NumpyStats& out)
{
    if (!NumpyPython())
        return false;
    // The keys of kinds must match the numeric type codes passed on the command line; another code
    // ends the script with an error, and the caller gets false. The repr of a Python float reads
    // back as the same double, so minimum and maximum can be compared exactly.
    static const char* script = R"PY(
import sys
import numpy as np
path, code, ignore = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
kinds = {1: np.uint8, 3: np.uint16, 9: np.float32, 21: np.uint8}
v = np.fromfile(path, dtype=kinds[code]).astype(np.float64)
v = v[v != ignore]
sd = float(v.std(ddof=1)) if len(v) > 1 else 0.0
if len(v) == 0:
    print(0, 0, 0, 0, 0)
else:
    print(len(v), repr(float(v.min())), repr(float(v.max())), repr(float(v.mean())), repr(sd))
if code in (1, 21):
    print(" ".join(str(int(b)) for b in np.bincount(v.astype(np.int64), minlength=256)))
)PY";
    const std::string stem = QovTest::UniquePath("np_").string();
    const std::string dpath = stem + ".bin", spath = stem + ".py", rpath = stem + ".txt";
    {
        // The inner block closes both streams, which flushes them before Python opens the files.
        std::ofstream f(dpath, std::ios::binary);
        f.write(static_cast<const char*>(data), std::streamsize(bytes));
        std::ofstream s(spath);
        s << script;
    }
    std::ostringstream nd;
    // The classic locale keeps a decimal point that Python's float() accepts, and 17 digits carry
    // a double over unchanged.
    nd.imbue(std::locale::classic());
    nd.precision(17);
    nd << noData;
    const std::string cmd = std::string(NumpyPython()) + " " + spath + " " + dpath + " " + std::to_string(type) +
                            " " + nd.str() + " >" + rpath;
    const int rc = std::system(cmd.c_str());
    std::ostringstream text;
    text << std::ifstream(rpath).rdbuf();
    std::filesystem::remove(dpath);
    std::filesystem::remove(spath);
    std::filesystem::remove(rpath);
    if (rc != 0)
        return false;
    std::istringstream in(text.str());
    in.imbue(std::locale::classic());
    in >> out.n >> out.mn >> out.mx >> out.mean >> out.sd;
    if (type == UINT08 || type == GRAY) {
        out.bins.resize(256);
        for (auto& b : out.bins)
            in >> b;
    }
    // False if any number was missing. With nothing counted the script still prints zeros, so the
    // result is true with n at 0, and callers have to look at n.
    return bool(in);
}

inline void ExpectRel(double got, double want, double rel, const char* what)
{
    // The tolerance is relative for values above 1 and absolute below: at 1e-9, a wanted 200
    // allows 2e-7, and a wanted 0 still allows 1e-9.
    EXPECT_NEAR(got, want, rel * std::max(1.0, std::fabs(want))) << what;
}

}  // namespace Veltrane::QOV::RasterTest
