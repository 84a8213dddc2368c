// libFuzzer target over the KLI tiled-file reader: header, level index and
// tile reads.
//
// Input: one control byte, then the file.
//   bit 0 clear: the rest is the whole file, as it stands (cut headers and
//                short files included).
//   bit 0 set:   the next two bytes (little-endian) give a length L; the next
//                L bytes start the header area, which is zero-filled to its
//                51200 bytes, and the remaining bytes follow it as the tile
//                area. This keeps inputs small while reaching the tiles.
//   bit 1:       open read/write instead of read-only.
// Each record's corner tiles (and the tiles just outside) are read raw, as
// DXT blocks, as BGRA and decoded.

#include "Source/QOVdfs/XKLIFile.h"

#include "Source/QOVdfs/XKLIReadBuffer.h"
#include "Source/QOVgr/XTexture.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Veltrane::QOV;

namespace {

constexpr size_t kHeaderSize = 51200;
constexpr int kMaxRecordsVisited = 64;

std::string FilePath()
{
    const char* pszShm = "/dev/shm";
    const std::string folder = access(pszShm, W_OK) == 0 ? pszShm : "/tmp";
    return folder + "/kli_fuzz_" + std::to_string(getpid()) + ".kli";
}

void ReadAll(IO::XKLIFile& file, int nLevel, int nRow, int nCol, IO::XKLIReadBuffer& buffer)
{
    file.ReadTileRaw(nLevel, nRow, nCol, &buffer);
    file.ReadTileDecodedInto(nLevel, nRow, nCol, &buffer);
    int nSize = 0;
    delete[] file.ReadTileRawAlloc(nLevel, nRow, nCol, &nSize);
    int nWidth = 0;
    int nHeight = 0;
    delete[] file.ReadTileDecoded(nLevel, nRow, nCol, &nWidth, &nHeight);
    for (int nKind = 0; nKind < 2; ++nKind) {
        GR::tagXTexture* pTile = new GR::tagXTexture;
        if (nKind == 0)
            file.ReadTile(nLevel, nRow, nCol, pTile);
        else
            file.ReadTileBGRA(nLevel, nRow, nCol, pTile);
        GR::XgrFreeTexture(pTile);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t control = data[0];
    std::vector<uint8_t> file;
    if ((control & 1) == 0) {
        file.assign(data + 1, data + size);
    } else {
        if (size < 3)
            return 0;
        size_t nHeader = data[1] | (static_cast<size_t>(data[2]) << 8);
        const uint8_t* p = data + 3;
        const size_t nLeft = size - 3;
        if (nHeader > nLeft)
            nHeader = nLeft;
        if (nHeader > kHeaderSize)
            nHeader = kHeaderSize;
        file.assign(kHeaderSize, 0);
        std::copy(p, p + nHeader, file.begin());
        file.insert(file.end(), p + nHeader, p + nLeft);
    }

    static const std::string s_path = FilePath();
    FILE* fp = std::fopen(s_path.c_str(), "wb");
    if (fp == nullptr)
        return 0;
    if (!file.empty())
        std::fwrite(file.data(), 1, file.size(), fp);
    std::fclose(fp);

    IO::XKLIFile kli;
    if (kli.Open(s_path.c_str(), (control & 2) != 0 ? IO::kRSFileReadWrite : IO::kRSFileRead) && kli.IsOpen()) {
        IO::XKLILevelSet* pSet = kli.GetLevelSet();
        IO::XKLIReadBuffer buffer;
        const int nCount = pSet->GetCount();
        for (int i = 0; i < nCount && i < kMaxRecordsVisited; ++i) {
            const IO::XKLILevelInfo r = *pSet->GetAt(i);
            int c0 = 0, c1 = 0, r0 = 0, r1 = 0;
            kli.GetLevelRange(i, &c0, &c1, &r0, &r1);
            kli.GetTileCount(i, 0, 0);
            const int rows[] = {r.m_nRowLL, r.m_nRowUR, r.m_nRowLL - 1, r.m_nRowUR + 1};
            const int cols[] = {r.m_nColLL, r.m_nColUR, r.m_nColLL - 1, r.m_nColUR + 1};
            for (int nRow : rows)
                for (int nCol : cols) {
                    pSet->IsTileExist(r.m_nLevel, nRow, nCol);
                    pSet->GetTilePosition(r.m_nLevel, nRow, nCol);
                    ReadAll(kli, r.m_nLevel, nRow, nCol, buffer);
                }
        }
        pSet->GetStorageSize(0);
        kli.IsTileInFile(-1, 0, 0);
    }
    kli.Close();
    return 0;
}
