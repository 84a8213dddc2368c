/*
 * Reads and writes tiled image files through a mapped file, with an in-memory set of level records
 * as the index. For reading, Open maps the file and ReadHeader turns its header into that set. For
 * writing, the two-argument constructor starts an empty set, the level-adding calls fill it,
 * Create lays down the file with its header, and the tile writers come last. Tile access rests on
 * Locate, which turns level, row and column into a checked byte position. Threads share one file
 * position, so a seek and the transfer after it run under m_lock.
 */
#include "Source/QOVdfs/XKLIFile.h"

#include "Source/QOVdfs/XKLICodec.h"
#include "Source/QOVgr/XTexture.h"
#include "drawing/XDXT1.h"
#include "foundation/XException.h"
#include "foundation/XGlobal.h"
#include "foundation/XMMFile.h"
#include "platform/PlatformSystem.h"

#include <cstring>
#include <limits>
#include <new>
#include <vector>

namespace Veltrane::QOV::IO {

namespace {

constexpr const char* kLogSource = "XKLIFile";
constexpr const char* kFnOpen = "Veltrane::QOV::IO::XKLIFile::Open";

// Header fields (byte offsets).
constexpr int kOffFirstValue = 3;
// The fields are packed, so most are unaligned: the 8-byte double at 3 puts the count at 11. They
// go through the byte-wise helpers below, since a cast pointer would make misaligned accesses.
constexpr int kOffCount = 11;
constexpr int kOffLevel0Size = 15;
constexpr int kOffTotalSize = 23;
constexpr int kOffHeaderSize = 31;
// Record fields (byte offsets inside a record).
constexpr int kRecLevel = 0;
constexpr int kRecRowLL = 4;
constexpr int kRecColLL = 8;
constexpr int kRecRowUR = 12;
constexpr int kRecColUR = 16;
constexpr int kRecTileSize = 20;
constexpr int kRecWidth = 28;
constexpr int kRecHeight = 32;
constexpr int kRecStorage = 36;
constexpr int kRecDxtType = 40;
// The last field of a record: 44 plus its 8 bytes gives the record size of 52.
constexpr int kRecStart = 44;

constexpr int kPixelBytes = 4;
constexpr uint32_t kWrapClamp = 0x2900;  // GL_CLAMP
// Degrees at the outer edges of column 0 and row 0; Open adds the tile offsets to them.
constexpr double kLonOrigin = -180.0;
constexpr double kLatOrigin = -90.0;

// Assembles the value from the highest byte down, so the result does not depend on the host's byte
// order: the bytes 00 C8 00 00 give 0xC800, which is 51200.
uint64_t GetLE(const BYTE* p, int nBytes) noexcept
{
    uint64_t v = 0;
    for (int i = nBytes - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

int32_t GetInt32(const BYTE* p) noexcept { return static_cast<int32_t>(static_cast<uint32_t>(GetLE(p, 4))); }
int64_t GetInt64(const BYTE* p) noexcept { return static_cast<int64_t>(GetLE(p, 8)); }
double GetDouble(const BYTE* p) noexcept
{
    const uint64_t bits = GetLE(p, 8);
    double d = 0.0;
    // Copying the bits reinterprets them as a double without breaking the aliasing rules.
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// Mirror of GetLE: emits the low byte and shifts, nBytes times. The signed wrappers cast to
// unsigned first, so negative values keep their two's complement bytes.
void PutLE(BYTE* p, uint64_t v, int nBytes) noexcept
{
    for (int i = 0; i < nBytes; ++i, v >>= 8)
        p[i] = static_cast<BYTE>(v & 0xFF);
}

void PutInt32(BYTE* p, int32_t v) noexcept { PutLE(p, static_cast<uint32_t>(v), 4); }
void PutInt64(BYTE* p, int64_t v) noexcept { PutLE(p, static_cast<uint64_t>(v), 8); }
void PutDouble(BYTE* p, double d) noexcept
{
    uint64_t bits = 0;
    std::memcpy(&bits, &d, sizeof bits);
    PutLE(p, bits, 8);
}

// Names Open as the function for every entry; its callers are Open itself and ReadHeader, which
// runs inside Open.
void LogFailure(int nLine, const XString& strMessage)
{
    Xfn::WriteLog(Xfn::kLogFailure, kLogSource, nLine, kFnOpen, strMessage);
}

// Why a record read from a header cannot be used; null when it can.
const char* RecordFault(const XKLILevelInfo& r) noexcept
{
    // Equal corners pass, since a rectangle of one tile has the same lower-left and upper-right.
    if (r.m_nRowLL > r.m_nRowUR || r.m_nColLL > r.m_nColUR)
        return "lower-left beyond upper-right";
    if (r.m_nTileWidth < 1 || r.m_nTileHeight < 1)
        return "tile sides not positive";
    if (!XKLIIsDxtType(r.m_nDxtType))
        return "DXT type not 1, 2 or 4";
    // The type and sides are already known to be good here, so a size of 0 means one too large for
    // 31 bits. Storage above the needed size is accepted, and the surplus is read and written
    // along with the tile.
    const int nNeed = XKLIGetStorageSize(r.m_nTileWidth, r.m_nTileHeight, r.m_nDxtType);
    if (nNeed <= 0 || r.m_nStorageSize < nNeed)
        return "storage size below the DXT size of the tile";
    return nullptr;
}

}  // namespace

XKLIFile::XKLIFile() = default;

// Starts with a level set but no mapped file: the open flag is true at once, yet Locate finds no
// tile until Create has succeeded.
XKLIFile::XKLIFile(double dFirstValue, double dLevel0TileSize)
    : m_pLevelSet(std::make_unique<XKLILevelSet>(dFirstValue, dLevel0TileSize, kHeaderSize)), m_bOpen(true)
{
    m_nMode = kRSFileReadWrite;
}

// During destruction a virtual call stops at this class, so an override of Close in a derived
// class does not run from here.
XKLIFile::~XKLIFile() { Close(); }

// Works with nothing open as well, which lets Open and the destructor call it unconditionally.
// Pointers obtained earlier from GetLevelSet dangle afterwards.
bool XKLIFile::Close()
{
    m_bOpen = false;
    if (m_pMMFile) {
        m_pMMFile->Close();
        m_pMMFile.reset();
    }
    m_pLevelSet.reset();
    return true;
}

bool XKLIFile::Open(XString strPath, int nMode)
{
    // The earlier file goes first, so a failed access test leaves the object closed, with the new
    // path and mode already recorded.
    Close();
    m_strPath = strPath;
    m_nMode = nMode;
    // A mode with the write bit needs a writable path, plain reading an existing one; other modes
    // go straight to the mapping.
    if ((nMode & kRSFileReadWrite) != 0) {
        if (!Platform::PathWritable(strPath.c_str()))
            return false;
    } else if (nMode == kRSFileRead) {
        if (!Platform::PathExists(strPath.c_str()))
            return false;
    }

    m_pMMFile = std::make_unique<XMMFile>();
    if (!m_pMMFile->Open(strPath.c_str(), static_cast<unsigned int>(nMode))) {
        XString strMessage;
        strMessage.Format("%s: cannot map the file: %s", strPath.c_str(), m_pMMFile->GetErrorText().c_str());
        LogFailure(__LINE__, strMessage);
        m_pMMFile.reset();
        // True reports only the passed access test. The open flag is still false from Close, and
        // that is what IsOpen hands to the caller.
        return true;
    }

    m_pLevelSet = ReadHeader();
    // Without a level set Locate finds no tile, even though the file is still mapped; the next
    // Close or Create drops the mapping.
    if (!m_pLevelSet)
        return true;
    m_bOpen = true;
    m_nHeaderSize = m_pLevelSet->m_nHeaderSize;
    // With no usable record the geographic information is not set here, and the file still counts
    // as open.
    if (const XKLILevelInfo* pFirst = m_pLevelSet->GetAt(0)) {
        const double dTile = pFirst->m_dTileSize;
        // The origin is the lower-left corner of the first record and the steps are degrees per
        // pixel. With 36-degree tiles, column 5 and row 2 give longitude 5 x 36 - 180 = 0 and
        // latitude 2 x 36 - 90 = -18; a width of 512 pixels gives about 0.0703 degrees a pixel.
        SetGeoInfo(pFirst->m_nColLL * dTile + kLonOrigin, pFirst->m_nRowLL * dTile + kLatOrigin,
                   dTile / pFirst->m_nTileWidth, dTile / pFirst->m_nTileHeight, 0, 0);
    }
    return true;
}

std::unique_ptr<XKLILevelSet> XKLIFile::ReadHeader()
{
    // The full fixed-size area is read whatever header size the file declares, so the field and
    // record offsets below stay inside the buffer.
    std::vector<BYTE> header(kHeaderSize);
    unsigned int nRead = 0;
    {
        // The inner braces release the lock before parsing and logging begin.
        XLock lock(&m_lock);
        if (m_pMMFile->Seek(0))
            nRead = m_pMMFile->Read(header.data(), kHeaderSize);
    }
    XString strMessage;
    // A failed seek leaves nRead at 0 and is reported here as well.
    if (nRead != static_cast<unsigned int>(kHeaderSize)) {
        strMessage.Format("%s: header cut short (%u of %d bytes)", m_strPath.c_str(), nRead, kHeaderSize);
        LogFailure(__LINE__, strMessage);
        return nullptr;
    }
    if (header[0] != 'K' || (header[1] != 'L' && header[1] != 'R') || header[2] != 'I') {
        strMessage.Format("%s: not a KLI file", m_strPath.c_str());
        LogFailure(__LINE__, strMessage);
        return nullptr;
    }
    const int32_t nCount = GetInt32(&header[kOffCount]);
    // This bound keeps the record loop inside the buffer: 983 records end at byte 35 + 983 x 52 =
    // 51151, while 984 would end at 51203, past the 51200 read.
    if (nCount > kMaxRecords) {
        strMessage.Format("%s: %d level records, more than the %d the header holds", m_strPath.c_str(), nCount,
                          kMaxRecords);
        LogFailure(__LINE__, strMessage);
        return nullptr;
    }
    // The total size stored in the header is not used here; Locate measures tiles against the real
    // length of the file.
    auto pSet = std::make_unique<XKLILevelSet>(GetDouble(&header[kOffFirstValue]),
                                               GetDouble(&header[kOffLevel0Size]),
                                               GetInt32(&header[kOffHeaderSize]));
    for (int i = 0; i < nCount; ++i) {
        // Record 2, for instance, starts at 35 + 2 x 52 = 139.
        const BYTE* p = &header[kRecordsOffset + static_cast<size_t>(i) * kRecordSize];
        XKLILevelInfo r;
        r.m_nLevel = GetInt32(p + kRecLevel);
        r.m_nRowLL = GetInt32(p + kRecRowLL);
        r.m_nColLL = GetInt32(p + kRecColLL);
        r.m_nRowUR = GetInt32(p + kRecRowUR);
        r.m_nColUR = GetInt32(p + kRecColUR);
        r.m_nTileWidth = GetInt32(p + kRecWidth);
        r.m_nTileHeight = GetInt32(p + kRecHeight);
        r.m_nStorageSize = GetInt32(p + kRecStorage);
        r.m_nDxtType = GetInt32(p + kRecDxtType);
        // The stored tile size at record offset 20 is passed over; AddLevelAt is not given one.
        r.m_nStartPos = GetInt64(p + kRecStart);
        // One faulty record costs only itself, not the file. A position in the level set therefore
        // need not match the record's number in the header.
        if (const char* pszFault = RecordFault(r)) {
            strMessage.Format("%s: level record %d dropped: %s", m_strPath.c_str(), i, pszFault);
            LogFailure(__LINE__, strMessage);
            continue;
        }
        // A refusal by the level set, unlike a faulty record, gives up the whole header, and the
        // file does not count as open.
        if (!pSet->AddLevelAt(r.m_nLevel, r.m_nRowLL, r.m_nColLL, r.m_nRowUR, r.m_nColUR, r.m_nTileWidth,
                              r.m_nTileHeight, r.m_nDxtType, r.m_nStorageSize, r.m_nStartPos))
            return nullptr;
    }
    return pSet;
}

bool XKLIFile::GetLevelRange(int nIndex, int* pColMin, int* pColMax, int* pRowMin, int* pRowMax)
{
    // nIndex counts records, not levels; the tile calls take a level number and go through
    // FindLevel instead.
    const XKLILevelInfo* p = m_pLevelSet ? m_pLevelSet->GetAt(nIndex) : nullptr;
    if (p == nullptr)
        return false;
    // Each output is optional, and none is touched when the record does not exist.
    if (pColMin != nullptr)
        *pColMin = p->m_nColLL;
    if (pColMax != nullptr)
        *pColMax = p->m_nColUR;
    if (pRowMin != nullptr)
        *pRowMin = p->m_nRowLL;
    if (pRowMax != nullptr)
        *pRowMax = p->m_nRowUR;
    return true;
}

int XKLIFile::GetTileCount(int nIndex, int, int)
{
    const XKLILevelInfo* p = m_pLevelSet ? m_pLevelSet->GetAt(nIndex) : nullptr;
    if (p == nullptr)
        return -1;
    const int64_t n = p->GetTileCount();
    // The 64-bit count is clamped, not truncated: 70000 x 70000 tiles would be 4,900,000,000 and
    // are reported as 2147483647.
    return n > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max() : static_cast<int>(n);
}

// Takes the position from the level set and checks it against the mapped length. The size tested
// is that of the level's first record, the same size ReadStored and WriteTileRaw transfer, so the
// check covers just the bytes they touch. On failure nPosition is 0. The record returned belongs
// to the level set.
const XKLILevelInfo* XKLIFile::Locate(int nLevel, int nRow, int nCol, int64_t& nPosition)
{
    nPosition = 0;
    if (!m_pLevelSet || !m_pMMFile)
        return nullptr;
    const XKLILevelInfo* pFirst = m_pLevelSet->FindLevel(nLevel);
    if (pFirst == nullptr || pFirst->m_nStorageSize <= 0)
        return nullptr;
    const int64_t nPos = m_pLevelSet->GetTilePosition(nLevel, nRow, nCol);
    // Position 0 never holds a tile (the header is there); a tile must lie
    // wholly inside the file.
    const uint64_t nLength = m_pMMFile->GetLength();
    // Subtracting instead of adding avoids overflow with huge positions, and the test before it
    // keeps the subtraction from wrapping. With a length of 1000 and 128-byte tiles, position 872
    // still fits and 873 does not.
    if (nPos <= 0 || static_cast<uint64_t>(nPos) > nLength ||
        nLength - static_cast<uint64_t>(nPos) < static_cast<uint64_t>(pFirst->m_nStorageSize))
        return nullptr;
    nPosition = nPos;
    return pFirst;
}

bool XKLIFile::IsTileInFile(int nLevel, int nRow, int nCol)
{
    int64_t nPos = 0;
    return Locate(nLevel, nRow, nCol, nPos) != nullptr;
}

// Runs Locate itself and hands back the record, so pFirst is null only when the tile was not
// located. The buffer must hold m_nStorageSize bytes; callers learn that size from a Locate of
// their own.
bool XKLIFile::ReadStored(int nLevel, int nRow, int nCol, unsigned char* pOut, const XKLILevelInfo*& pFirst)
{
    int64_t nPos = 0;
    pFirst = Locate(nLevel, nRow, nCol, nPos);
    if (pFirst == nullptr || pOut == nullptr)
        return false;
    const unsigned int nBytes = static_cast<unsigned int>(pFirst->m_nStorageSize);
    XLock lock(&m_lock);
    // A failed seek skips the read, and a short read counts as failure, in which case pOut may be
    // partly filled.
    return m_pMMFile->Seek(nPos) && m_pMMFile->Read(pOut, nBytes) == nBytes;
}

// Consults the level records but not the file, so its callers add IsTileInFile before they
// allocate pixels.
const XKLILevelInfo* XKLIFile::FindDecodable(int nLevel, int32_t& nBytes) const
{
    const XKLILevelInfo* pFirst = m_pLevelSet ? m_pLevelSet->FindLevel(nLevel) : nullptr;
    if (pFirst == nullptr)
        return nullptr;
    // Multiplied in 64 bits, since tile sides that fit an int can have a product that does not. A
    // 512 x 512 tile needs 1,048,576 bytes; the largest square that passes is 23170 on a side.
    const int64_t n = int64_t{pFirst->m_nTileWidth} * pFirst->m_nTileHeight * kPixelBytes;
    if (n <= 0 || n > std::numeric_limits<int32_t>::max())
        return nullptr;
    nBytes = static_cast<int32_t>(n);
    return pFirst;
}

bool XKLIFile::ReadDecoded(int nLevel, int nRow, int nCol, int nLayout, unsigned char* pOut)
{
    // Locate first: it bounds the storage size by the file's length before
    // anything is allocated.
    int64_t nPos = 0;
    const XKLILevelInfo* pFirst = Locate(nLevel, nRow, nCol, nPos);
    if (pFirst == nullptr)
        return false;
    // The nothrow form turns a lack of memory into a null pointer, and so into an ordinary false.
    std::unique_ptr<BYTE[]> blocks(new (std::nothrow) BYTE[static_cast<size_t>(pFirst->m_nStorageSize)]);
    if (!blocks || !ReadStored(nLevel, nRow, nCol, blocks.get(), pFirst))
        return false;
    // The decoder consumes the DXT size of the tile's sides, which may be less than the storage
    // read. ReadHeader drops records whose storage is below that size, and AddLevel stores exactly
    // that size.
    return XKLIDecodeBlocks(blocks.get(), pFirst->m_nTileWidth, pFirst->m_nTileHeight, pFirst->m_nDxtType, nLayout,
                            pOut);
}

bool XKLIFile::ReadTile(int nLevel, int nRow, int nCol, GR::tagXTexture* pTile)
{
    if (pTile == nullptr)
        return false;
    int64_t nPos = 0;
    const XKLILevelInfo* pFirst = Locate(nLevel, nRow, nCol, nPos);
    if (pFirst == nullptr)
        return false;
    std::unique_ptr<BYTE[]> blocks(new (std::nothrow) BYTE[static_cast<size_t>(pFirst->m_nStorageSize)]);
    if (!blocks || !ReadStored(nLevel, nRow, nCol, blocks.get(), pFirst))
        return false;
    // The descriptor is changed only after the read has succeeded, so a failure leaves its old
    // picture intact. Its m_pPixels must be null or come from new[], as it is freed here.
    delete[] pTile->m_pPixels;
    // The name is overwritten, not released, and the upload flag is cleared to match the new
    // pixels.
    pTile->m_dwTexture = GR::kNoTextureName;
    pTile->m_fKeyColor[0] = pTile->m_fKeyColor[1] = pTile->m_fKeyColor[2] = 0.0f;
    pTile->m_fKeyColor[3] = 1.0f;
    pTile->m_bUploaded = false;
    pTile->m_nWrapMode = kWrapClamp;
    pTile->m_nFilterType = 0;
    pTile->m_nWidth = pFirst->m_nTileWidth;
    pTile->m_nHeight = pFirst->m_nTileHeight;
    pTile->m_nFormat = XKLIFormatOfDxtType(pFirst->m_nDxtType);
    pTile->m_nByteSize = pFirst->m_nStorageSize;
    // Ownership passes to the descriptor, whose pixels the next read into it frees with delete[].
    pTile->m_pPixels = blocks.release();
    return true;
}

bool XKLIFile::ReadTileBGRA(int nLevel, int nRow, int nCol, GR::tagXTexture* pTile)
{
    int32_t nBytes = 0;
    const XKLILevelInfo* pFirst = FindDecodable(nLevel, nBytes);
    // Checked before allocating: FindDecodable bounds the pixel size, and IsTileInFile spares the
    // allocation for an absent tile.
    if (pTile == nullptr || pFirst == nullptr || !IsTileInFile(nLevel, nRow, nCol))
        return false;
    std::unique_ptr<BYTE[]> pixels(new (std::nothrow) BYTE[static_cast<size_t>(nBytes)]);
    if (!pixels || !ReadDecoded(nLevel, nRow, nCol, GR::kTextureBGRA, pixels.get()))
        return false;
    // As in ReadTile, the old pixels are given up only once the new ones are complete.
    delete[] pTile->m_pPixels;
    pTile->m_dwTexture = GR::kNoTextureName;
    pTile->m_fKeyColor[0] = pTile->m_fKeyColor[1] = pTile->m_fKeyColor[2] = 0.0f;
    pTile->m_fKeyColor[3] = 1.0f;
    pTile->m_bUploaded = false;
    pTile->m_nWrapMode = kWrapClamp;
    pTile->m_nFilterType = 0;
    pTile->m_nWidth = pFirst->m_nTileWidth;
    pTile->m_nHeight = pFirst->m_nTileHeight;
    pTile->m_nFormat = GR::kTextureBGRA;
    pTile->m_nByteSize = nBytes;
    pTile->m_pPixels = pixels.release();
    return true;
}

bool XKLIFile::ReadTileRaw(int nLevel, int nRow, int nCol, XKLIReadBuffer* pBuffer)
{
    int64_t nPos = 0;
    const XKLILevelInfo* pFirst = Locate(nLevel, nRow, nCol, nPos);
    if (pBuffer == nullptr || pFirst == nullptr)
        return false;
    // These fields change even if a later step fails, so callers must go by the return value.
    pBuffer->m_nWidth = pFirst->m_nTileWidth;
    pBuffer->m_nHeight = pFirst->m_nTileHeight;
    pBuffer->m_nType = pFirst->m_nDxtType;
    if (!pBuffer->Reserve(pFirst->m_nStorageSize))
        return false;
    // The size is 0 during the read and set only after it succeeds, so a failed read does not
    // present old or partial bytes as a tile.
    pBuffer->m_nSize = 0;
    if (!ReadStored(nLevel, nRow, nCol, pBuffer->m_pData, pFirst))
        return false;
    pBuffer->m_nSize = pFirst->m_nStorageSize;
    return true;
}

unsigned char* XKLIFile::ReadTileRawAlloc(int nLevel, int nRow, int nCol, int* pnSize)
{
    int64_t nPos = 0;
    const XKLILevelInfo* pFirst = Locate(nLevel, nRow, nCol, nPos);
    if (pFirst == nullptr)
        return nullptr;
    std::unique_ptr<BYTE[]> blocks(new (std::nothrow) BYTE[static_cast<size_t>(pFirst->m_nStorageSize)]);
    if (!blocks || !ReadStored(nLevel, nRow, nCol, blocks.get(), pFirst))
        return nullptr;
    // Written only on success; after a null return the caller's variable is unchanged.
    if (pnSize != nullptr)
        *pnSize = pFirst->m_nStorageSize;
    // The block comes from new[], so the caller must free it with delete[].
    return blocks.release();
}

bool XKLIFile::ReadTileDecodedInto(int nLevel, int nRow, int nCol, XKLIReadBuffer* pBuffer)
{
    int32_t nBytes = 0;
    const XKLILevelInfo* pFirst = FindDecodable(nLevel, nBytes);
    if (pBuffer == nullptr || pFirst == nullptr || !IsTileInFile(nLevel, nRow, nCol))
        return false;
    pBuffer->m_nWidth = pFirst->m_nTileWidth;
    pBuffer->m_nHeight = pFirst->m_nTileHeight;
    pBuffer->m_nType = GR::kTextureBGRA;
    if (!pBuffer->Reserve(nBytes))
        return false;
    // Same order as in ReadTileRaw: the size stays 0 until decoding has succeeded.
    pBuffer->m_nSize = 0;
    if (!ReadDecoded(nLevel, nRow, nCol, GR::kTextureRGBA, pBuffer->m_pData))
        return false;
    pBuffer->m_nSize = nBytes;
    return true;
}

unsigned char* XKLIFile::ReadTileDecoded(int nLevel, int nRow, int nCol, int* pnWidth, int* pnHeight)
{
    int32_t nBytes = 0;
    const XKLILevelInfo* pFirst = FindDecodable(nLevel, nBytes);
    if (pFirst == nullptr || !IsTileInFile(nLevel, nRow, nCol))
        return nullptr;
    std::unique_ptr<BYTE[]> pixels(new (std::nothrow) BYTE[static_cast<size_t>(nBytes)]);
    if (!pixels || !ReadDecoded(nLevel, nRow, nCol, GR::kTextureRGBA, pixels.get()))
        return nullptr;
    // Both sides are optional outputs, filled in only once the pixels are ready.
    if (pnWidth != nullptr)
        *pnWidth = pFirst->m_nTileWidth;
    if (pnHeight != nullptr)
        *pnHeight = pFirst->m_nTileHeight;
    return pixels.release();
}

bool XKLIFile::IsOpen() { return m_bOpen; }

bool XKLIFile::AddLevel(int nLevel, int nRowLL, int nColLL, int nRowUR, int nColUR, int nWidth, int nHeight,
                        int nDxtType)
{
    // A size of 0 stands for a bad type, a side below 1 or a size beyond 31 bits, so one test
    // covers all three. A 512 x 512 DXT3 tile has 128 x 128 blocks of 16 bytes, 262144 in all.
    const int nStorage = XKLIGetStorageSize(nWidth, nHeight, nDxtType);
    if (!m_pLevelSet || nStorage <= 0 || nRowLL > nRowUR || nColLL > nColUR)
        return false;
    // No start position is passed, unlike AddLevelAt in ReadHeader; the level set places the new
    // tiles. Levels belong before Create, which writes the records and fixes the file's size.
    return m_pLevelSet->AddLevelNext(nLevel, nRowLL, nColLL, nRowUR, nColUR, nWidth, nHeight, nDxtType, nStorage);
}

bool XKLIFile::AddGlobalLevel(int nLevel, int nWidth, int nHeight, int nDxtType)
{
    const int nStorage = XKLIGetStorageSize(nWidth, nHeight, nDxtType);
    if (!m_pLevelSet || nStorage <= 0)
        return false;
    // There are no corners to check here, as the level set derives the rectangle from the level.
    return m_pLevelSet->AddGlobalLevelNext(nLevel, nWidth, nHeight, nDxtType, nStorage);
}

bool XKLIFile::Create(XString strPath)
{
    // The earlier mapping is dropped before any check, so it is gone even when false is returned;
    // the level set stays.
    if (m_pMMFile) {
        m_pMMFile->Close();
        m_pMMFile.reset();
    }
    m_strPath = strPath;
    if (!m_pLevelSet)
        return false;
    const XKLILevelSet& set = *m_pLevelSet;
    const int nCount = set.GetCount();
    const int32_t nHeader = set.m_nHeaderSize;
    // The count is tested first, which keeps the product after it small. The header area must hold
    // every record, so 3 records need at least 35 + 3 x 52 = 191 bytes, and the total must at
    // least cover the header.
    if (nCount > kMaxRecords || nHeader < kRecordsOffset + nCount * kRecordSize || set.m_nTotalSize < nHeader ||
        set.m_nTotalSize == std::numeric_limits<int64_t>::max())
        return false;

    // Zero-filled, so the bytes behind the last record are written as zeros.
    std::vector<BYTE> header(static_cast<size_t>(nHeader), 0);
    header[0] = 'K';
    header[1] = 'L';
    header[2] = 'I';
    PutDouble(&header[kOffFirstValue], set.m_dFirstValue);
    PutInt32(&header[kOffCount], nCount);
    PutDouble(&header[kOffLevel0Size], set.m_dLevel0TileSize);
    PutInt64(&header[kOffTotalSize], set.m_nTotalSize);
    PutInt32(&header[kOffHeaderSize], nHeader);
    // Uses the same offsets as ReadHeader; a change of layout has to be made in both places.
    for (int i = 0; i < nCount; ++i) {
        const XKLILevelInfo& r = *set.GetAt(i);
        BYTE* p = &header[kRecordsOffset + static_cast<size_t>(i) * kRecordSize];
        PutInt32(p + kRecLevel, r.m_nLevel);
        PutInt32(p + kRecRowLL, r.m_nRowLL);
        PutInt32(p + kRecColLL, r.m_nColLL);
        PutInt32(p + kRecRowUR, r.m_nRowUR);
        PutInt32(p + kRecColUR, r.m_nColUR);
        PutDouble(p + kRecTileSize, r.m_dTileSize);
        PutInt32(p + kRecWidth, r.m_nTileWidth);
        PutInt32(p + kRecHeight, r.m_nTileHeight);
        PutInt32(p + kRecStorage, r.m_nStorageSize);
        PutInt32(p + kRecDxtType, r.m_nDxtType);
        PutInt64(p + kRecStart, r.m_nStartPos);
    }

    // Built in a local object, so m_pMMFile stays null unless both the creation and the header
    // write succeed. The file gets its full size at once, which lets tiles be written later in any
    // order.
    auto pFile = std::make_unique<XMMFile>();
    if (!pFile->Create(static_cast<uint64_t>(set.m_nTotalSize), strPath.c_str()))
        return false;
    // A write error arrives as an exception and leaves as false; the local file object is freed on
    // the way out.
    try {
        XLock lock(&m_lock);
        if (!pFile->Seek(0))
            return false;
        pFile->Write(header.data(), static_cast<unsigned int>(nHeader));
    } catch (const XFileException&) {
        return false;
    }
    // From here on Locate can accept tiles and the tile writers can work.
    m_pMMFile = std::move(pFile);
    m_nHeaderSize = nHeader;
    return true;
}

// Takes m_nStorageSize bytes from pBlocks, so the caller's buffer must be that long even where the
// storage exceeds the DXT size. Only a tile that Locate accepts is written, so the write stays
// within the file's length.
bool XKLIFile::WriteTileRaw(int nLevel, int nRow, int nCol, const unsigned char* pBlocks)
{
    int64_t nPos = 0;
    const XKLILevelInfo* pFirst = Locate(nLevel, nRow, nCol, nPos);
    if (pBlocks == nullptr || pFirst == nullptr)
        return false;
    try {
        XLock lock(&m_lock);
        if (!m_pMMFile->Seek(nPos))
            return false;
        m_pMMFile->Write(pBlocks, static_cast<unsigned int>(pFirst->m_nStorageSize));
    } catch (const XFileException&) {
        return false;
    }
    return true;
}

bool XKLIFile::WriteTile(int nLevel, int nRow, int nCol, const unsigned char* pPixels, int nFormat)
{
    const XKLILevelInfo* pFirst = m_pLevelSet ? m_pLevelSet->FindLevel(nLevel) : nullptr;
    if (pPixels == nullptr || pFirst == nullptr || pFirst->m_nStorageSize <= 0)
        return false;
    const int nWidth = pFirst->m_nTileWidth;
    const int nHeight = pFirst->m_nTileHeight;
    if (pFirst->m_nDxtType == kKLIDxt1) {
        // Data already in DXT1 form is stored as it comes, without compression.
        if (nFormat == GR::kTextureDXT1)
            return WriteTileRaw(nLevel, nRow, nCol, pPixels);
        if (nFormat < GR::kTextureGrey || nFormat > GR::kTextureABGR)
            return false;
    } else if (pFirst->m_nDxtType == kKLIDxt3 || pFirst->m_nDxtType == kKLIDxt5) {
        if (nFormat == GR::kTextureDXT3 || nFormat == GR::kTextureDXT5)
            return WriteTileRaw(nLevel, nRow, nCol, pPixels);
        // XKLIEncodeRGBA reads this one pixel layout, so others are turned away before any work is
        // done.
        if (nFormat != GR::kTextureRGBA)
            return false;
    } else {
        return false;
    }
    // WriteTileRaw locates the tile again, but testing here avoids compressing one that has no
    // place in the file.
    if (!IsTileInFile(nLevel, nRow, nCol))
        return false;
    // The trailing parentheses zero the buffer, so storage beyond what the encoder fills is
    // written as zeros.
    std::unique_ptr<BYTE[]> blocks(new (std::nothrow) BYTE[static_cast<size_t>(pFirst->m_nStorageSize)]());
    if (!blocks)
        return false;
    // The two encoders report differently: the DXT1 one returns a number that must be positive,
    // the other a bool.
    const bool bEncoded = pFirst->m_nDxtType == kKLIDxt1
                              ? XDXT1CompressImage(nFormat, pPixels, nWidth, nHeight, blocks.get()) > 0
                              : XKLIEncodeRGBA(pPixels, nWidth, nHeight, pFirst->m_nDxtType, blocks.get());
    // A failed compression skips the write and leaves the stored tile as it was.
    return bEncoded && WriteTileRaw(nLevel, nRow, nCol, blocks.get());
}

}  // namespace Veltrane::QOV::IO
