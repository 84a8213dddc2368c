#pragma once
// Test support of the KLI tests: a writer and a reader of KLI files made here
// from the format table alone (not from the code under test), pictures with
// markers, and a temporary folder.

#include "tests/support/TestTemp.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace KLITest {

constexpr size_t kHeaderSize = 51200;
constexpr size_t kRecordSize = 52;
constexpr size_t kRecordsOffset = 35;

struct Record {
    int32_t level = 0, rowLL = 0, colLL = 0, rowUR = 0, colUR = 0;
    double tileSize = 0.0;
    int32_t width = 0, height = 0, storage = 0, dxtType = 0;
    int64_t start = 0;
};

struct Header {
    char magic[3] = {'K', 'L', 'I'};
    double firstValue = 1.0;
    std::optional<int32_t> count;  ///< unset: the number of records
    double level0 = 18.0;
    int64_t totalSize = 0;
    int32_t headerSize = static_cast<int32_t>(kHeaderSize);
    std::vector<Record> records;
};

template <class T>
void Put(std::vector<uint8_t>& b, size_t at, T v)
{
    uint8_t raw[sizeof(T)];
    std::memcpy(raw, &v, sizeof(T));  // the test machine is little-endian, as the format
    std::memcpy(b.data() + at, raw, sizeof(T));
}

template <class T>
T Get(const std::vector<uint8_t>& b, size_t at)
{
    T v{};
    std::memcpy(&v, b.data() + at, sizeof(T));
    return v;
}

/// The header area of the format table, 51200 bytes.
inline std::vector<uint8_t> MakeHeader(const Header& h)
{
    std::vector<uint8_t> b(kHeaderSize, 0);
    std::memcpy(b.data(), h.magic, 3);
    Put<double>(b, 3, h.firstValue);
    Put<int32_t>(b, 11, h.count ? *h.count : static_cast<int32_t>(h.records.size()));
    Put<double>(b, 15, h.level0);
    Put<int64_t>(b, 23, h.totalSize);
    Put<int32_t>(b, 31, h.headerSize);
    for (size_t i = 0; i < h.records.size() && kRecordsOffset + (i + 1) * kRecordSize <= kHeaderSize; ++i) {
        const Record& r = h.records[i];
        const size_t o = kRecordsOffset + i * kRecordSize;
        Put<int32_t>(b, o + 0, r.level);
        Put<int32_t>(b, o + 4, r.rowLL);
        Put<int32_t>(b, o + 8, r.colLL);
        Put<int32_t>(b, o + 12, r.rowUR);
        Put<int32_t>(b, o + 16, r.colUR);
        Put<double>(b, o + 20, r.tileSize);
        Put<int32_t>(b, o + 28, r.width);
        Put<int32_t>(b, o + 32, r.height);
        Put<int32_t>(b, o + 36, r.storage);
        Put<int32_t>(b, o + 40, r.dxtType);
        Put<int64_t>(b, o + 44, r.start);
    }
    return b;
}

/// Records read back from a header area by the format table.
inline std::vector<Record> ReadRecords(const std::vector<uint8_t>& file)
{
    std::vector<Record> out;
    const int32_t n = Get<int32_t>(file, 11);
    for (int32_t i = 0; i < n; ++i) {
        const size_t o = kRecordsOffset + static_cast<size_t>(i) * kRecordSize;
        Record r;
        r.level = Get<int32_t>(file, o + 0);
        r.rowLL = Get<int32_t>(file, o + 4);
        r.colLL = Get<int32_t>(file, o + 8);
        r.rowUR = Get<int32_t>(file, o + 12);
        r.colUR = Get<int32_t>(file, o + 16);
        r.tileSize = Get<double>(file, o + 20);
        r.width = Get<int32_t>(file, o + 28);
        r.height = Get<int32_t>(file, o + 32);
        r.storage = Get<int32_t>(file, o + 36);
        r.dxtType = Get<int32_t>(file, o + 40);
        r.start = Get<int64_t>(file, o + 44);
        out.push_back(r);
    }
    return out;
}

/// File offset of (row, col) in a record by the format table.
inline int64_t PositionOf(const Record& r, int row, int col)
{
    return r.start + ((int64_t{row} - r.rowLL) * (int64_t{r.colUR} - r.colLL + 1) + (col - r.colLL)) * r.storage;
}

inline std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

/// A fresh folder of its own below the test root.
inline std::string TempFolder(const std::string& name) { return QovTest::FreshFolder("dfs_kli_" + name).string(); }

/// A bottom-up RGBA picture: a soft gradient, a red marker near the bottom-left
/// corner (x 4..11, y 4..7 counted from the bottom) and a blue one near the
/// top-right (x w-12..w-5, y h-8..h-5), so flips and channel swaps show.
inline std::vector<uint8_t> MarkerPicture(int w, int h)
{
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
            p[0] = static_cast<uint8_t>(96 + (x * 32) / w);
            p[1] = static_cast<uint8_t>(96 + (y * 32) / h);
            p[2] = 112;
            p[3] = 255;
            const bool red = x >= 4 && x < 12 && y >= 4 && y < 8;
            const bool blue = x >= w - 12 && x < w - 4 && y >= h - 8 && y < h - 4;
            if (red) {
                p[0] = 255; p[1] = 0; p[2] = 0;
            } else if (blue) {
                p[0] = 0; p[1] = 0; p[2] = 255;
            }
        }
    return px;
}

}  // namespace KLITest
