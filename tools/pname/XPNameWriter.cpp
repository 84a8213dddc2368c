/*
 * Lays out a whole point-name file in memory, then writes it in one call. The buffer is sized once
 * and zero-filled, and header, records and both index tables go to computed offsets in it. Records
 * keep the caller's order; only the index tables are sorted.
 */
#include "tools/pname/XPNameWriter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <numeric>

namespace Veltrane::QOV::PName {

namespace {

constexpr size_t RECORD_BYTES = 80;
constexpr size_t NAME_BYTES = 64;

void PutInt32(std::vector<uint8_t>& out, size_t at, int32_t v)
{
    // Shifting the unsigned value stores the low byte first on any host; -2 becomes FE FF FF FF.
    for (int k = 0; k < 4; ++k)
        out[at + size_t(k)] = uint8_t(uint32_t(v) >> (8 * k));
}

void PutDouble(std::vector<uint8_t>& out, size_t at, double v)
{
    uint64_t bits;
    // The bit pattern is copied, not converted, so 1.0 ends in the bytes F0 3F.
    std::memcpy(&bits, &v, 8);
    for (int k = 0; k < 8; ++k)
        out[at + size_t(k)] = uint8_t(bits >> (8 * k));
}

}  // namespace

std::vector<uint8_t> BuildFile(const std::vector<tagEntry>& entries, uint8_t headerA, uint8_t headerB)
{
    const size_t n = entries.size();
    // Each entry takes 80 record bytes and two 4-byte index slots, so two entries give 188 bytes.
    // The zero fill also supplies the unused header bytes and the name padding.
    std::vector<uint8_t> out(12 + 88 * n, 0);
    out[0] = 'K', out[1] = 'L', out[2] = 'P';
    out[3] = headerA;
    out[4] = headerB;
    PutInt32(out, 8, int32_t(n));
    for (size_t i = 0; i < n; ++i) {
        const size_t at = 12 + RECORD_BYTES * i;
        PutDouble(out, at, entries[i].x);
        PutDouble(out, at + 8, entries[i].y);
        // One byte stays free for the terminating NUL: a 70-byte name keeps its first 63 bytes.
        const size_t len = std::min(entries[i].name.size(), NAME_BYTES - 1);
        std::memcpy(&out[at + 16], entries[i].name.data(), len);
    }
    std::vector<int32_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    auto writeIndex = [&](size_t base, auto key) {
        std::vector<int32_t> idx = order;
        // Stability keeps equal keys in record order: x values 30, 10, 10 give the index 1, 2, 0.
        std::stable_sort(idx.begin(), idx.end(), [&](int32_t a, int32_t b) { return key(a) < key(b); });
        for (size_t k = 0; k < n; ++k)
            PutInt32(out, base + 4 * k, idx[k]);
    };
    writeIndex(12 + RECORD_BYTES * n, [&](int32_t i) { return entries[size_t(i)].x; });
    writeIndex(12 + 84 * n, [&](int32_t i) { return entries[size_t(i)].y; });
    return out;
}

bool WriteFile(const std::string& path, const std::vector<tagEntry>& entries, std::string& error, uint8_t headerA,
               uint8_t headerB)
{
    // BuildFile itself accepts an empty list and returns just the 12-byte header; the refusal is
    // made here.
    if (entries.empty()) {
        error = "no names to write";
        return false;
    }
    const std::vector<uint8_t> bytes = BuildFile(entries, headerA, headerB);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        error = "cannot create " + path;
        return false;
    }
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose stands first in the test so that the file is closed even after a short write; it can
    // also report buffered bytes that did not reach the disk.
    if (std::fclose(f) != 0 || !ok) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

}  // namespace Veltrane::QOV::PName
