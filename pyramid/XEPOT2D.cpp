#include "pyramid/XEPOT2D.h"

#include "pyramid/XEPOTReduce.h"

#include "foundation/XException.h"
#include "foundation/XFile.h"
#include "foundation/XGlobal.h"
#include "foundation/XfnSystem.h"
#include "drawing/XDXT1.h"
#include "geodesy/XHas160.h"
#include "rastergrid/XCellCodec.h"
#include "rastergrid/XDataStatistics.h"
#include "rastergrid/XDataType.h"
#include "rastergrid/XGrid.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

namespace Veltrane::QOV::EPOT {

namespace {

constexpr int64_t RECORD_HEAD = 5;
// Rows a statistics stripe reads at once.
constexpr int32_t STATISTICS_STRIPE = 1024;
// Largest window (grid bytes) copied from cached tiles on the caller's thread:
// below it waking the workers costs more than the copy they would share.
constexpr int64_t CALLER_THREAD_BYTES = int64_t(1) << 20;
// Tries at an exclusive temporary name before Create gives up.
constexpr int TEMP_NAME_TRIES = 16;
// What makes a worker's wake-up pay in a region read. A raw tile's load is a
// read from the medium (at an offset, beside the other workers' reads) at
// about the speed of the copy that follows it: 4 MiB of them (64 tiles of
// 256 x 256 bytes) loaded 3.5-4 times as fast on 4 workers as on one; on 16
// a worker held up by another program's load held up the whole read. A
// codec tile's load is a decode of milliseconds: one is enough.
constexpr int64_t LIST_RAW_BYTES_PER_WORKER = int64_t(1) << 20;
constexpr int32_t LIST_CODEC_TILES_PER_WORKER = 1;
// Grid bytes a worker copies from cached tiles in a window read wholly from
// the cache. A window of 2048 x 2048 bytes (out of one core's cache) copied on
// one thread ran at 8-10 GB/s and on 4 workers at 19 GB/s (8 reached 30 GB/s
// on a quiet machine, and fell behind one thread under other programs'
// load), while windows of 256 KiB stayed faster on the caller's thread than
// with even 2 or 4 workers woken for them.
constexpr int64_t LIST_COPY_BYTES_PER_WORKER = int64_t(1) << 20;
// Bytes a row copy moves in one fixed-size step.
constexpr size_t ROW_COPY_STEP = 64;

// Copies one row of a tile into the grid. Tile rows are a few hundred bytes:
// fixed 64-byte steps compile to inline vector moves, where a call to the
// general copy for each row (its size dispatch and its unaligned head and
// tail) cost 1.3-1.7 times as much for 256-byte rows held in the cache.
inline void CopyRow(uint8_t* dst, const uint8_t* src, size_t n) noexcept
{
    size_t i = 0;
    for (; i + ROW_COPY_STEP <= n; i += ROW_COPY_STEP)
        std::memcpy(dst + i, src + i, ROW_COPY_STEP);
    if (i < n)
        std::memcpy(dst + i, src + i, n - i);
}

bool IsRawMode(int32_t mode) noexcept
{
    return mode == XEPOT_CM_NONE || mode == XEPOT_CM_TIP;
}

bool IsWaveletMode(int32_t mode) noexcept
{
    return mode == XEPOT_CM_2 || mode == XEPOT_CM_3;
}

// The codec codes GRAY as the 8-bit samples it is.
int32_t CodecType(int32_t type) noexcept
{
    return type == GRAY ? int32_t(UINT08) : type;
}

int64_t MaxRecordBytes(int32_t tileWidth) noexcept
{
    return RECORD_HEAD + 4 * int64_t(tileWidth) * tileWidth;
}

// Clamps a 32-bit sample into an element of the type (mode-3 tiles).
void StoreNarrowed(uint8_t* dst, int32_t v, int32_t type) noexcept
{
    switch (CodecType(type)) {
    case UINT08: *dst = uint8_t(std::clamp(v, 0, 255)); break;
    case SINT08: *dst = uint8_t(int8_t(std::clamp(v, -128, 127))); break;
    case UINT16: {
        const uint16_t s = uint16_t(std::clamp(v, 0, 65535));
        std::memcpy(dst, &s, 2);
        break;
    }
    case SINT16: {
        const int16_t s = int16_t(std::clamp(v, -32768, 32767));
        std::memcpy(dst, &s, 2);
        break;
    }
    case UINT32: {
        const int32_t s = v < 0 ? 0 : v;
        std::memcpy(dst, &s, 4);
        break;
    }
    case SINT32: std::memcpy(dst, &v, 4); break;
    default: break;
    }
}

bool Overlaps(const tagXEPOTWindow& a, const tagXEPOTWindow& b) noexcept
{
    return a.x0 <= b.x1 && b.x0 <= a.x1 && a.y0 <= b.y1 && b.y0 <= a.y1;
}

// Holds one tile of the factory and releases it on every way out.
class TileHold {
public:
    TileHold(XTileFactory* f, XEPOTtile* t) noexcept : m_f(f), m_t(t) {}
    ~TileHold()
    {
        if (m_t)
            m_f->ReleaseTile(m_t);
    }
    TileHold(const TileHold&) = delete;
    TileHold& operator=(const TileHold&) = delete;
    XEPOTtile* get() const noexcept { return m_t; }

private:
    XTileFactory* m_f;
    XEPOTtile* m_t;
};

// The 2 x 2 means of a child tile (cw x ch samples) into its quarter of the
// parent (dw x dh, the quarter at rowOffset, colOffset), a row pair at a time.
// Cells whose place lies outside the parent are left out, as the writer's
// bounds test does.
bool ReduceQuarterTyped(int32_t type, const uint8_t* pChild, int32_t cw, int32_t ch, uint8_t* pDst, int32_t dw,
                        int32_t dh, int32_t rowOffset, int32_t colOffset, double noData) noexcept
{
    if (!Reduce::HasRowPair(type))
        return false;
    const auto px = size_t(Xfn::GetDataSize(type));
    const auto colEnd = int32_t(std::clamp<int64_t>(2 * (int64_t(dw) - colOffset), 0, cw));
    for (int32_t r = 0; r < ch; r += 2) {
        const int32_t dr = r / 2 + rowOffset;
        if (dr < 0 || dr >= dh)
            continue;
        const uint8_t* a = pChild + size_t(r) * size_t(cw) * px;
        const uint8_t* b = r + 1 < ch ? a + size_t(cw) * px : nullptr;
        Reduce::RowPairTyped(type, a, b, cw, colEnd, pDst + (size_t(dr) * size_t(dw) + size_t(colOffset)) * px,
                             noData);
    }
    return true;
}

}  // namespace

namespace {

// The factory of stores without the process's (no registry, or released):
// never destroyed, so that stores of static lifetime may still close.
XTileFactory* LocalFactory()
{
    static XTileFactory* const s_local = new XTileFactory;
    return s_local;
}

}  // namespace

XEPOT2D::XEPOT2D() : m_pFactory(GetTileFactory())
{
    if (!m_pFactory)
        m_pFactory = LocalFactory();
    else
        m_pFactory->Attach(this);
    m_nTileSerial = m_pFactory->IssueStoreSerial();
}

XEPOT2D::~XEPOT2D()
{
    StopAll();
    Close();
    m_pFactory->Detach(this);
}

void XEPOT2D::OnFactoryReleased(XTileFactory* pFactory) noexcept
{
    if (pFactory != m_pFactory)
        return;
    // The old factory freed this store's tiles; the new one issues its keys.
    m_pFactory = LocalFactory();
    m_nTileSerial = m_pFactory->IssueStoreSerial();
}

bool XEPOT2D::IsValid() const noexcept
{
    return m_nWidth > 0 && m_nHeight > 0 && m_nDataType > 0 && m_nTileWidth >= 1 && m_nTileHeight >= 1 &&
           m_nLevels >= 0;
}

int32_t XEPOT2D::GetDataSize() const noexcept
{
    return Xfn::GetDataSize(m_nDataType);
}

tagXEPOTHeader XEPOT2D::GetLayoutHeader() const
{
    tagXEPOTHeader h;
    h.m_nWidth = m_nWidth;
    h.m_nHeight = m_nHeight;
    h.m_nDataType = m_nDataType;
    h.m_nLevels = std::max(m_nLevels, 0);
    h.m_nTileWidth = m_nTileWidth;
    // Codec modes use the tile width both ways.
    h.m_nTileHeight = IsRawMode(m_nCompression) ? m_nTileHeight : m_nTileWidth;
    h.m_nCompression = m_nCompression;
    return h;
}

int32_t XEPOT2D::GetTileCount() const noexcept
{
    return IsValid() ? EPOT::GetTileCount(GetLayoutHeader()) : 0;
}

bool XEPOT2D::GetTileOffset(int32_t n, int64_t& offset, int64_t& size) const noexcept
{
    offset = size = 0;
    if (!IsValid() || n < 0 || n >= GetTileCount())
        return false;
    const tagXEPOTHeader h = GetLayoutHeader();
    const int64_t px = GetDataSize();
    switch (m_nCompression) {
    case XEPOT_CM_NONE:
    case XEPOT_CM_TIP: {
        int64_t samples = 0;
        const bool ok = m_nCompression == XEPOT_CM_NONE ? GetTileOffsetSubband(h, n, offset, samples)
                                                        : GetTileOffsetTIP(h, n, offset, samples);
        offset *= px;
        size = samples * px;
        return ok;
    }
    case XEPOT_CM_4: {
        const int64_t tile = XDXT1GetStorageSize(m_nTileWidth, m_nTileWidth);
        offset = int64_t(n) * tile;
        size = tile;
        return true;
    }
    default:
        if (!m_pTileOffsets || n >= m_nTableCount)
            return false;
        offset = m_pTileOffsets[size_t(n)];
        size = m_pTileOffsets[size_t(n) + 1] - offset;
        return true;
    }
}

int64_t XEPOT2D::GetTotalSize() const noexcept
{
    const int32_t n = GetTileCount();
    int64_t offset, size;
    if (n <= 0 || !GetTileOffset(n - 1, offset, size))
        return 0;
    return offset + size;
}

bool XEPOT2D::CheckHeader(int32_t width, int32_t height, int32_t type, int32_t tileWidth, int32_t tileHeight,
                          int32_t levels, int32_t mode) const noexcept
{
    if (width <= 0 || height <= 0 || type <= 0 || type > XDATATYPE_LAST || tileWidth <= 0 || tileHeight <= 0 ||
        levels < 0 || levels > CalcMaxLevel(width, height) || levels > EPOT_MAX_LEVELS || mode > XEPOT_CM_TIP)
        return false;
    switch (mode) {
    case XEPOT_CM_NONE:
    case XEPOT_CM_TIP: break;
    case XEPOT_CM_2:
    case XEPOT_CM_3:
        if (!((type >= UINT08 && type <= SINT32) || type == GRAY) || (tileWidth & (tileWidth - 1)) != 0 ||
            tileWidth < 2)
            return false;
        break;
    case XEPOT_CM_4:
        if ((type != GRAY && type != BGR && type != BGRA) || tileWidth % 4 != 0)
            return false;
        break;
    default: return false;
    }
    // Counts and sizes must stay inside their types.
    tagXEPOTHeader h;
    h.m_nWidth = width;
    h.m_nHeight = height;
    h.m_nDataType = type;
    h.m_nLevels = levels;
    h.m_nTileWidth = tileWidth;
    h.m_nTileHeight = IsRawMode(mode) ? tileHeight : tileWidth;
    h.m_nCompression = mode;
    const int32_t count = EPOT::GetTileCount(h);
    if (count <= 0 || count >= INT32_MAX - 1)
        return false;
    if (XEPOTtile::RequiredBufferSize(h) > INT32_MAX)
        return false;
    return true;
}

void XEPOT2D::SetHeader(int32_t width, int32_t height, int32_t type, int32_t tileWidth, int32_t tileHeight,
                        int32_t levels, int32_t mode) noexcept
{
    m_nWidth = width;
    m_nHeight = height;
    m_nDataType = type;
    m_nTileWidth = tileWidth;
    m_nTileHeight = tileHeight;
    m_nLevels = levels;
    m_nCompression = mode;
}

bool XEPOT2D::SetupCodecs()
{
    m_pCodecs.reset();
    m_records.clear();
    m_nCodecCount = 0;
    if (IsRawMode(m_nCompression))
        return true;
    return GrowCodecs(std::max(1, GetThreadCount()));
}

bool XEPOT2D::GrowCodecs(int32_t count)
{
    if (count <= m_nCodecCount)
        return true;
    std::unique_ptr<XImageCodec[]> codecs(new (std::nothrow) XImageCodec[size_t(count)]);
    if (!codecs)
        return false;
    const int32_t kind = IsWaveletMode(m_nCompression) ? XCODEC_WAVELET : XCODEC_OTHER;
    const int64_t recordBytes =
        IsWaveletMode(m_nCompression) ? MaxRecordBytes(m_nTileWidth) : XDXT1GetStorageSize(m_nTileWidth, m_nTileWidth);
    std::vector<std::unique_ptr<uint8_t[]>> records;
    try {
        for (int32_t k = 0; k < count; ++k) {
            if (!codecs[size_t(k)].Init(m_nTileWidth, kind))
                return false;
            records.emplace_back(new (std::nothrow) uint8_t[size_t(recordBytes)]);
            if (!records.back())
                return false;
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    m_pCodecs = std::move(codecs);
    m_records = std::move(records);
    m_nCodecCount = count;
    return true;
}

bool XEPOT2D::AllocTileIndex()
{
    if (!IsValid())
        return false;
    m_pTileOffsets.reset();
    m_nTableCount = 0;
    if (!IsWaveletMode(m_nCompression))
        return true;
    const int32_t n = GetTileCount();
    // The table is sized by header values: the medium must first be seen to
    // hold the tile size block (4 + 4n bytes) before n entries are zeroed.
    const int64_t length = MediumLength();
    if (n < 0 || length < 0 || m_nBaseOffset + 4 + 4 * int64_t(n) > length)
        return false;
    m_pTileOffsets.reset(new (std::nothrow) int64_t[size_t(n) + 1]());
    if (!m_pTileOffsets)
        return false;
    m_nTableCount = n;
    return true;
}

int64_t XEPOT2D::MediumLength() const
{
    if (m_nKind == KIND_MEMORY)
        return m_nBufferBytes;
    if (m_nKind == KIND_FILE && m_pFile) {
        try {
            return int64_t(m_pFile->GetLength());
        } catch (...) {
            return -1;
        }
    }
    return -1;
}

bool XEPOT2D::ReadMedium(int64_t offset, void* pDst, int64_t size)
{
    if (offset < 0 || size < 0)
        return false;
    if (size == 0)
        return true;
    if (m_nKind == KIND_MEMORY) {
        if (!m_pBuffer || offset > m_nBufferBytes || size > m_nBufferBytes - offset)
            return false;
        std::memcpy(pDst, m_pBuffer + offset, size_t(size));
        return true;
    }
    if (m_nKind != KIND_FILE || !m_pFile || size > INT32_MAX)
        return false;
    try {
        // A local file reads at the offset with no lock, so that the workers'
        // loads overlap; a short read is the end of the file.
        unsigned done = 0;
        if (m_pFile->ReadAt(uint64_t(offset), pDst, unsigned(size), done))
            return done == unsigned(size);
        XLock lock(&m_csRead);
        if (int64_t(m_pFile->GetLength()) < offset + size)
            return false;
        m_pFile->Seek(offset, XFile::begin);
        return m_pFile->Read(pDst, unsigned(size)) == unsigned(size);
    } catch (const XException&) {
        return false;
    }
}

bool XEPOT2D::WriteMedium(int64_t offset, const void* pSrc, int64_t size)
{
    if (offset < 0 || size < 0)
        return false;
    if (m_nKind == KIND_MEMORY) {
        if (!m_pBuffer || offset > m_nBufferBytes || size > m_nBufferBytes - offset)
            return false;
        std::memcpy(m_pBuffer + offset, pSrc, size_t(size));
        return true;
    }
    if (m_nKind != KIND_FILE || !m_pFile || size > INT32_MAX)
        return false;
    XLock lock(&m_csRead);
    try {
        if (int64_t(m_pFile->GetLength()) < offset + size)
            m_pFile->SetLength(uint64_t(offset + size));
        m_pFile->Seek(offset, XFile::begin);
        m_pFile->Write(pSrc, unsigned(size));
        return true;
    } catch (const XException&) {
        return false;
    }
}

bool XEPOT2D::ReadTileSizeTable()
{
    if (!m_pTileOffsets)
        return false;
    const int32_t n = m_nTableCount;
    const int64_t block = 4 + 4 * int64_t(n);
    uint8_t magic[4];
    if (!ReadMedium(m_nBaseOffset, magic, 4) || std::memcmp(magic, "EBH", 3) != 0)
        return false;
    std::vector<int32_t> sizes;
    try {
        sizes.resize(size_t(n));
    } catch (...) {
        return false;
    }
    if (magic[3] == 'U') {
        std::vector<uint8_t> raw;
        try {
            raw.resize(size_t(4) * size_t(n));
        } catch (...) {
            return false;
        }
        if (!ReadMedium(m_nBaseOffset + 4, raw.data(), int64_t(raw.size())))
            return false;
        for (int32_t k = 0; k < n; ++k)
            std::memcpy(&sizes[size_t(k)], &raw[size_t(k) * 4], 4);
    } else if (magic[3] == 'C') {
        uint8_t head[5];
        if (!ReadMedium(m_nBaseOffset + 4, head, 5))
            return false;
        int32_t bits;
        std::memcpy(&bits, head, 4);
        const int8_t top = int8_t(head[4]);
        const int64_t bytes = (int64_t(bits) + 7) / 8;
        if (bits < 0 || top < 0 || top > 30 || 9 + bytes > block)
            return false;
        std::vector<uint8_t> coded(size_t(bytes) + 1);
        if (!ReadMedium(m_nBaseOffset + 9, coded.data(), bytes))
            return false;
        if (m_nCodecCount < 1 || !m_pCodecs[0].UnpackInts(coded.data(), bits, top, sizes.data(), n))
            return false;
    } else {
        return false;
    }
    const int64_t maxRecord = MaxRecordBytes(m_nTileWidth);
    m_pTileOffsets[0] = block;
    for (int32_t k = 0; k < n; ++k) {
        if (sizes[size_t(k)] < RECORD_HEAD || sizes[size_t(k)] > maxRecord)
            return false;
        m_pTileOffsets[size_t(k) + 1] = m_pTileOffsets[size_t(k)] + sizes[size_t(k)];
    }
    const int64_t length = MediumLength();
    return length >= 0 && m_nBaseOffset + m_pTileOffsets[size_t(n)] <= length;
}

bool XEPOT2D::OpenBuffer(uint8_t* pBuffer, int64_t nBufferBytes, int64_t nBaseOffset, int32_t width, int32_t height,
                         int32_t type, int32_t tileWidth, int32_t tileHeight, int32_t levels, int32_t mode)
{
    if (!pBuffer || nBufferBytes < 0 || nBaseOffset < 0 || nBaseOffset > nBufferBytes ||
        !CheckHeader(width, height, type, tileWidth, tileHeight, levels, mode))
        return false;
    Close();
    SetHeader(width, height, type, tileWidth, tileHeight, levels, mode);
    m_nKind = KIND_MEMORY;
    m_pBuffer = pBuffer;
    m_nBufferBytes = nBufferBytes;
    m_nBaseOffset = nBaseOffset;
    m_bBorrowed = false;
    bool ok = SetupCodecs() && AllocTileIndex();
    if (ok)
        ok = IsWaveletMode(mode) ? ReadTileSizeTable() : nBaseOffset + GetTotalSize() <= nBufferBytes;
    if (!ok) {
        // A refused buffer stays the caller's.
        m_pBuffer = nullptr;
        Close();
    }
    return ok;
}

bool XEPOT2D::OpenFile(XFile* pFile, int64_t nBaseOffset, int32_t width, int32_t height, int32_t type,
                       int32_t tileWidth, int32_t tileHeight, int32_t levels, int32_t mode)
{
    if (!pFile || nBaseOffset < 0 || !CheckHeader(width, height, type, tileWidth, tileHeight, levels, mode))
        return false;
    Close();
    SetHeader(width, height, type, tileWidth, tileHeight, levels, mode);
    m_nKind = KIND_FILE;
    m_pFile = pFile;
    m_nBaseOffset = nBaseOffset;
    m_bBorrowed = true;
    if (!SetupCodecs() || !AllocTileIndex())
        return false;
    return IsWaveletMode(mode) ? ReadTileSizeTable() : true;
}

bool XEPOT2D::Create(int32_t mode, int32_t width, int32_t height, int32_t type, int32_t tileWidth,
                     int32_t tileHeight, int32_t levels)
{
    if (!IsRawMode(mode) || !CheckHeader(width, height, type, tileWidth, tileHeight, levels, mode))
        return false;
    Close();
    SetHeader(width, height, type, tileWidth, tileHeight, levels, mode);
    m_nBaseOffset = 0;
    m_bBorrowed = false;
    const int64_t total = GetTotalSize();
    // Memory only while it fits what the system has available; a store beyond
    // that goes to a file (an allocation the address space cannot hold fails too).
    if (total > 0 && uint64_t(total) <= Xfn::GetAvailPhysMemory() && uint64_t(total) <= SIZE_MAX / 2) {
        m_pBuffer = new (std::nothrow) uint8_t[size_t(total)]();
        if (m_pBuffer) {
            m_nKind = KIND_MEMORY;
            m_nBufferBytes = total;
            return true;
        }
    }
    auto file = std::make_unique<XFile>();
    for (int attempt = 0; attempt < TEMP_NAME_TRIES; ++attempt) {
        const XString path = Xfn::GetTemporaryFileName("$EPOT");
        if (file->Open(path.c_str(), XFile::modeCreate | XFile::modeCreateNew | XFile::modeReadWrite)) {
            try {
                file->SetLength(uint64_t(total));  // a hole: nothing is reserved yet
            } catch (const XException&) {
                file->Close();
                XFile::Remove(path.c_str());
                break;
            }
            m_pFile = file.release();
            m_nKind = KIND_FILE;
            m_strTempPath = path;
            return true;
        }
    }
    m_nLevels = -1;
    return false;
}

void XEPOT2D::Close()
{
    if (m_nKind == KIND_MEMORY && m_pBuffer && !m_bBorrowed)
        delete[] m_pBuffer;
    m_pBuffer = nullptr;
    m_nBufferBytes = 0;
    if (m_nKind == KIND_FILE && m_pFile && !m_bBorrowed) {
        try {
            m_pFile->Close();
        } catch (const XException&) {
        }
        delete m_pFile;
        if (!m_strTempPath.IsEmpty()) {
            try {
                XFile::Remove(m_strTempPath.c_str());
            } catch (const XException&) {
            }
        }
    }
    m_pFile = nullptr;
    m_strTempPath.Empty();
    m_nKind = KIND_NONE;
    m_bBorrowed = false;
    m_pFactory->RemoveTiles(this);
    m_pTileOffsets.reset();
    m_nTableCount = 0;
    SetHeader(0, 0, 0, 0, 0, -1, 0);
    m_pCodecs.reset();
    m_records.clear();
    m_nCodecCount = 0;
}

void XEPOT2D::SetCryptKey(const XString& strKey)
{
    m_bKeySet = false;
    std::memset(m_byKey, 0, sizeof m_byKey);
    XHas160 ctx;
    XHas160::Init(&ctx);
    XHas160::Update(&ctx, reinterpret_cast<const uint8_t*>(strKey.c_str()), uint32_t(strKey.GetLength()));
    XHas160::Final(m_byKey, &ctx);
    m_bKeySet = true;
    // Tiles cached under the old key hold other bytes.
    m_pFactory->RemoveTiles(this);
}

void XEPOT2D::ClearCryptKey()
{
    m_bKeySet = false;
    m_pFactory->RemoveTiles(this);
}

void XEPOT2D::CopyCryptKey(const XEPOT2D& other)
{
    if (m_bKeySet == other.m_bKeySet && std::memcmp(m_byKey, other.m_byKey, sizeof m_byKey) == 0)
        return;
    m_bKeySet = other.m_bKeySet;
    std::memcpy(m_byKey, other.m_byKey, sizeof m_byKey);
    m_pFactory->RemoveTiles(this);
}

void XEPOT2D::Scramble(uint8_t* p, int64_t size) const noexcept
{
    for (int64_t i = 0; i < size; ++i)
        p[i] ^= m_byKey[i % 20];
}

int32_t XEPOT2D::CodecIndex(const XImageCodec* pCodec) const noexcept
{
    if (!pCodec || !m_pCodecs || pCodec < m_pCodecs.get() || pCodec >= m_pCodecs.get() + m_nCodecCount)
        return -1;
    return int32_t(pCodec - m_pCodecs.get());
}

void XEPOT2D::MergeParentQuadrant(int32_t q, int32_t* pTile, const int32_t* pParent) const noexcept
{
    const int32_t n = m_nTileWidth, h = n / 2;
    const int32_t r0 = h * (q / 2), c0 = h * (q % 2);
    for (int32_t r = 0; r < h; ++r)
        std::memcpy(pTile + size_t(r) * size_t(n), pParent + size_t(r + r0) * size_t(n) + size_t(c0),
                    sizeof(int32_t) * size_t(h));
}

bool XEPOT2D::LoadTile(int32_t n, XEPOTtile* pTile, XImageCodec* pCodec)
{
    if (!pTile || n < 0 || n >= GetTileCount() || !pTile->Setup(this, n))
        return false;
    // Only the part of the buffer the load leaves unwritten is zeroed; a
    // failed load leaves the whole buffer zeroed.
    const bool ok = FillTile(n, pTile, pCodec);
    if (!ok)
        pTile->ClearBuffer();
    return ok;
}

bool XEPOT2D::FillTile(int32_t n, XEPOTtile* pTile, XImageCodec* pCodec)
{
    int64_t offset, size;
    if (!GetTileOffset(n, offset, size))
        return false;
    offset += m_nBaseOffset;
    const auto capacity = int64_t(pTile->m_nCapacity);
    const int64_t square = int64_t(m_nTileWidth) * m_nTileWidth;
    int64_t written = 0;
    if (IsRawMode(m_nCompression))
        written = size;
    else
        written = square * (m_nCompression == XEPOT_CM_3 ? 4 : GetDataSize());
    if (written > capacity)
        return false;
    std::memset(pTile->m_pBuffer + written, 0, size_t(capacity - written));

    if (IsRawMode(m_nCompression)) {
        if (!ReadMedium(offset, pTile->m_pBuffer, size))
            return false;
        if (m_bKeySet && m_nCompression == XEPOT_CM_NONE)
            Scramble(pTile->m_pBuffer, size);
        return true;
    }

    const int32_t k = CodecIndex(pCodec);
    if (k < 0)
        return false;
    uint8_t* record = m_records[size_t(k)].get();
    const int64_t limit =
        IsWaveletMode(m_nCompression) ? MaxRecordBytes(m_nTileWidth) : XDXT1GetStorageSize(m_nTileWidth, m_nTileWidth);
    if (size > limit || !ReadMedium(offset, record, size))
        return false;

    const size_t samples = size_t(m_nTileWidth) * size_t(m_nTileWidth);
    switch (m_nCompression) {
    case XEPOT_CM_2: {
        int32_t* plane = nullptr;
        if (!pCodec->DecodeTileRecord(record, size, &plane, CodecType(m_nDataType)))
            return false;
        std::memcpy(pTile->m_pBuffer, plane, samples * size_t(GetDataSize()));
        return true;
    }
    case XEPOT_CM_3: {
        int32_t* plane = nullptr;
        if (pTile->m_nLevel >= m_nLevels) {
            if (!pCodec->DecodeTileRecord(record, size, &plane, SINT32))
                return false;
            std::memcpy(pTile->m_pBuffer, plane, samples * 4);
            pTile->m_bIncomplete = false;
            return true;
        }
        if (!pCodec->DecodeDetailRecord(record, size, &plane))
            return false;
        std::memcpy(pTile->m_pBuffer, plane, samples * 4);
        pTile->m_bIncomplete = true;
        int32_t parent, quadrant;
        if (!GetParentTileCodec(GetLayoutHeader(), n, parent, quadrant))
            return false;
        // The parent comes through the factory, loaded (up to the top) when it
        // is not cached; no lock of this store is held meanwhile.
        TileHold hold(m_pFactory, m_pFactory->GetTile(this, parent, pCodec, false));
        if (!hold.get() || hold.get()->m_bIncomplete)
            return false;
        auto* tile = reinterpret_cast<int32_t*>(pTile->m_pBuffer);
        MergeParentQuadrant(quadrant, tile, reinterpret_cast<const int32_t*>(hold.get()->m_pBuffer));
        if (!pCodec->InverseOneLevel(tile))
            return false;
        pTile->m_bIncomplete = false;
        return true;
    }
    case XEPOT_CM_4: {
        uint8_t* pixels = nullptr;
        if (!pCodec->DecodeTileDXT(record, m_nDataType, &pixels))
            return false;
        std::memcpy(pTile->m_pBuffer, pixels, samples * size_t(GetDataSize()));
        return true;
    }
    default: return false;
    }
}

bool XEPOT2D::WriteTile(XEPOTtile* pTile)
{
    if (!pTile || pTile->m_nTile < 0 || pTile->m_nTile >= GetTileCount() || !IsRawMode(m_nCompression))
        return false;
    int64_t offset, size;
    if (!GetTileOffset(pTile->m_nTile, offset, size) || size > pTile->m_nCapacity)
        return false;
    const bool scramble = m_bKeySet && m_nCompression == XEPOT_CM_NONE;
    if (scramble)
        Scramble(pTile->m_pBuffer, size);
    const bool ok = WriteMedium(m_nBaseOffset + offset, pTile->m_pBuffer, size);
    if (scramble)
        Scramble(pTile->m_pBuffer, size);  // the cached tile stays plain
    return ok;
}

// ---- level rules ----

int32_t XEPOT2D::FindLevelForOutputSize(const tagXEPOTWindow& w, int32_t outW, int32_t outH) const noexcept
{
    return FindLevelForOutputSizeOf(GetLayoutHeader(), w, outW, outH);
}

int32_t XEPOT2D::GetLevelWindow(int32_t l, const tagXEPOTWindow& w, int32_t& x, int32_t& y, int32_t& sw,
                                int32_t& sh) const noexcept
{
    return GetLevelWindowOf(GetLayoutHeader(), l, w, x, y, sw, sh);
}

int32_t XEPOT2D::AlignLevelWindow(int32_t l, const tagXEPOTWindow& w, tagXEPOTWindow& aligned) const noexcept
{
    return AlignLevelWindowOf(GetLayoutHeader(), l, w, aligned);
}

int32_t XEPOT2D::CalcReadWindow(int32_t l, const tagXEPOTWindow& w, tagXEPOTWindow& aligned, int32_t& sw,
                                int32_t& sh) const noexcept
{
    return EPOT::CalcReadWindow(GetLayoutHeader(), l, w, aligned, sw, sh);
}

// ---- region reads ----

bool XEPOT2D::ReadLevelWindow(XGrid* pGrid, int32_t level, int32_t x0, int32_t x1, int32_t y0, int32_t y1)
{
    if (!pGrid || !IsValid())
        return false;
    XLock lock(&m_csRegion);
    level = std::clamp(level, 0, m_nLevels);
    if (x0 < 0 || x0 > x1 || x1 >= m_nWidth || y0 < 0 || y0 > y1 || y1 >= m_nHeight)
        return false;
    const tagXEPOTWindow w{x0, x1, y0, y1};
    tagXEPOTWindow aligned;
    int32_t sw = 0, sh = 0;
    const int32_t read = CalcReadWindow(level, w, aligned, sw, sh);
    if (sw <= 0 || sh <= 0 || !pGrid->Alloc(sh, sw, m_nDataType))
        return false;
    m_job = MTP{};
    m_job.m_nPassLevel = level;
    m_job.m_window = w;
    m_job.m_pGrid = pGrid;
    m_job.m_nLevelRead = read;
    m_job.m_aligned = aligned;
    m_job.m_bLastPass = true;
    // The plain pyramid and the single-pass codec modes cover the grid with
    // whole tiles of one level: each cell is written once (a missing tile's
    // area is cleared instead), so the grid is not zeroed first, and a window
    // wholly in cached tiles is copied on this thread by the tile list itself.
    const bool listed =
        m_nCompression == XEPOT_CM_TIP || m_nCompression == XEPOT_CM_2 || m_nCompression == XEPOT_CM_4;
    if (!listed) {
        std::memset(pGrid->GetData(), 0, size_t(sw) * size_t(sh) * size_t(GetDataSize()));
        if (int64_t(sw) * sh * GetDataSize() <= CALLER_THREAD_BYTES && ReadCachedWindow())
            return true;
    }
    // Codecs follow the worker pool (SetThreadCount may have raised it since
    // the open); when more cannot be had, tiles are dealt over those there are.
    if (!IsRawMode(m_nCompression))
        GrowCodecs(std::max(1, GetThreadCount()));
    if (listed)
        return ReadTileList(m_nCompression != XEPOT_CM_TIP);
    if (m_nCompression == XEPOT_CM_3) {
        // Coarse to fine, so every tile finds its decoded parent in the cache.
        for (int32_t pass = m_nLevels; pass >= level; --pass) {
            m_job.m_nPassLevel = pass;
            m_job.m_bLastPass = pass == level;
            // A coarse pass has few tiles: only as many workers as tiles are woken.
            const int32_t tw = m_nTileWidth;
            const int64_t tiles = int64_t((w.y1 >> pass) / tw - (w.y0 >> pass) / tw + 1) *
                                  ((w.x1 >> pass) / tw - (w.x0 >> pass) / tw + 1);
            if (!Run(int(std::clamp<int64_t>(tiles, 1, std::max(1, m_nCodecCount)))))
                return false;
        }
        return true;
    }
    return Run();
}

// The job's tiles (the subband and progressive modes; the last pass's in
// mode 3), as the workers would visit them, copied from the cache on this
// thread into the zeroed grid. False at the first tile that is
// not cached: the workers then make the whole read, writing the same samples.
bool XEPOT2D::ReadCachedWindow()
{
    const tagXEPOTHeader h = GetLayoutHeader();
    const tagXEPOTWindow& w = m_job.m_window;
    const int32_t l = m_job.m_nPassLevel;
    const auto copy = [&](int32_t n, auto&& use) {
        TileHold hold(m_pFactory, m_pFactory->FindTile(this, n));
        if (!hold.get())
            return false;
        use(hold.get());
        return true;
    };
    if (m_nCompression == XEPOT_CM_NONE) {
        int32_t first = 0, last = 3 * m_nLevels;
        if (l > 0) {
            int32_t chosen;
            tagXEPOTWindow s;
            FindSubbandForLevelWindow(h, l, w, chosen, s);
            if (chosen < 0)
                return true;
            first = last = chosen;
        }
        for (int32_t i = first; i <= last; ++i) {
            tagXEPOTWindow bounds, s;
            if (!GetSubbandBounds(h, i, bounds) || !Overlaps(bounds, w) || !GetSubbandWindow(h, w, i, s))
                continue;
            for (int32_t row = s.y0 / m_nTileHeight; row <= s.y1 / m_nTileHeight; ++row)
                for (int32_t col = s.x0 / m_nTileWidth; col <= s.x1 / m_nTileWidth; ++col)
                    if (!copy(GetTileIndexSubband(h, i, col, row), [&](const XEPOTtile* t) {
                            CopySampledWindow(h, m_job.m_pGrid->GetData(), m_job.m_aligned, m_job.m_nLevelRead,
                                              t->m_pBuffer, tagXEPOTWindow{t->m_x0, t->m_x1, t->m_y0, t->m_y1},
                                              t->m_nLevel);
                        }))
                        return false;
        }
    } else {
        // The progressive mode: square codec tiles of the tile width.
        const int32_t tw = m_nTileWidth;
        for (int32_t row = (w.y0 >> l) / tw; row <= (w.y1 >> l) / tw; ++row)
            for (int32_t col = (w.x0 >> l) / tw; col <= (w.x1 >> l) / tw; ++col) {
                const int32_t n = GetTileIndexCodec(h, l, col, row);
                if (n < 0)
                    continue;
                if (!copy(n, [&](const XEPOTtile* t) {
                        if (t->m_nLevel == m_job.m_nLevelRead)
                            CopyTileToWindow(t, true);
                    }))
                    return false;
            }
    }
    for (int i = 0; i < GetThreadCount(); ++i)
        OnMessagePercent(i, 100);
    return true;
}

bool XEPOT2D::ReadPixel(XGrid* pGrid, int32_t x, int32_t y)
{
    // The widest cell of any type (complex 64-bit, four-channel colours).
    alignas(8) uint8_t cell[16];
    const int32_t px = GetDataSize();
    if (pGrid && px > 0 && px <= int32_t(sizeof cell) && ReadCachedCell(x, y, cell) &&
        pGrid->Alloc(1, 1, m_nDataType)) {
        std::memcpy(pGrid->GetData(), cell, size_t(px));
        return true;
    }
    return ReadLevelWindow(pGrid, 0, x, x, y, y);
}

bool XEPOT2D::ReadCachedCell(int32_t x, int32_t y, void* pCell)
{
    if (!pCell || !IsValid() || x < 0 || x >= m_nWidth || y < 0 || y >= m_nHeight ||
        m_nCompression == XEPOT_CM_NONE)
        return false;
    const tagXEPOTHeader h = GetLayoutHeader();
    const bool codec = m_nCompression != XEPOT_CM_TIP;
    const int32_t n = codec ? GetTileIndexCodec(h, 0, x / m_nTileWidth, y / m_nTileWidth)
                            : GetTileIndexTIP(h, 0, x / m_nTileWidth, y / m_nTileHeight);
    const size_t px = size_t(GetDataSize());
    bool ok = false;
    m_pFactory->WithCachedTile(this, n, [&](const XEPOTtile& t) {
        if (t.m_nLevel != 0 || x < t.m_x0 || x > t.m_x1 || y < t.m_y0 || y > t.m_y1)
            return;
        // Codec tiles are whole squares of the tile width; plain tiles their actual width.
        const size_t stride = codec ? size_t(m_nTileWidth) : size_t(t.m_x1 - t.m_x0 + 1);
        const size_t at = size_t(y - t.m_y0) * stride + size_t(x - t.m_x0);
        if (m_nCompression == XEPOT_CM_3)
            StoreNarrowed(static_cast<uint8_t*>(pCell), reinterpret_cast<const int32_t*>(t.m_pBuffer)[at],
                          m_nDataType);
        else
            std::memcpy(pCell, t.m_pBuffer + at * px, px);
        ok = true;
    });
    return ok;
}

void XEPOT2D::Process(int nIndex)
{
    if (m_bListJob) {
        ProcessTileList(nIndex);
        OnMessagePercent(nIndex, 100);
        return;
    }
    switch (m_nCompression) {
    case XEPOT_CM_NONE: ProcessSubband(nIndex); break;
    case XEPOT_CM_TIP: ProcessTIP(nIndex); break;
    default: ProcessCodec(nIndex); break;
    }
    OnMessagePercent(nIndex, 100);
}

void XEPOT2D::ProcessSubband(int k)
{
    const int32_t workers = std::max(1, GetRunThreadCount());
    const tagXEPOTHeader h = GetLayoutHeader();
    int32_t first = 0, last = 3 * m_nLevels;
    if (m_job.m_nPassLevel > 0) {
        int32_t chosen;
        tagXEPOTWindow s;
        FindSubbandForLevelWindow(h, m_job.m_nPassLevel, m_job.m_window, chosen, s);
        if (chosen < 0)
            return;
        first = last = chosen;
    }
    int64_t j = 0;
    for (int32_t i = first; i <= last; ++i) {
        tagXEPOTWindow bounds, s;
        if (!GetSubbandBounds(h, i, bounds) || !Overlaps(bounds, m_job.m_window) ||
            !GetSubbandWindow(h, m_job.m_window, i, s))
            continue;
        for (int32_t row = s.y0 / m_nTileHeight; row <= s.y1 / m_nTileHeight; ++row)
            for (int32_t col = s.x0 / m_nTileWidth; col <= s.x1 / m_nTileWidth; ++col, ++j) {
                if (j % workers != k)
                    continue;
                const int32_t n = GetTileIndexSubband(h, i, col, row);
                TileHold hold(m_pFactory, m_pFactory->GetTile(this, n, nullptr, false));
                const XEPOTtile* t = hold.get();
                if (!t)
                    continue;
                CopySampledWindow(h, m_job.m_pGrid->GetData(), m_job.m_aligned, m_job.m_nLevelRead, t->m_pBuffer,
                                  tagXEPOTWindow{t->m_x0, t->m_x1, t->m_y0, t->m_y1}, t->m_nLevel);
            }
    }
}

void XEPOT2D::ProcessTIP(int k)
{
    const int32_t workers = std::max(1, GetRunThreadCount());
    const tagXEPOTHeader h = GetLayoutHeader();
    const int32_t l = m_job.m_nPassLevel;
    const tagXEPOTWindow& w = m_job.m_window;
    int64_t j = 0;
    for (int32_t row = (w.y0 >> l) / m_nTileHeight; row <= (w.y1 >> l) / m_nTileHeight; ++row)
        for (int32_t col = (w.x0 >> l) / m_nTileWidth; col <= (w.x1 >> l) / m_nTileWidth; ++col, ++j) {
            if (j % workers != k)
                continue;
            TileHold hold(m_pFactory, m_pFactory->GetTile(this, GetTileIndexTIP(h, l, col, row), nullptr, false));
            if (hold.get() && hold.get()->m_nLevel == m_job.m_nLevelRead)
                CopyTileToWindow(hold.get(), false);
        }
}

void XEPOT2D::ProcessCodec(int k)
{
    // Each dealt worker decodes with its own codec.
    const int32_t workers = std::min(std::max(1, GetRunThreadCount()), m_nCodecCount);
    if (k >= workers)
        return;
    const tagXEPOTHeader h = GetLayoutHeader();
    const int32_t l = m_job.m_nPassLevel;
    const tagXEPOTWindow& w = m_job.m_window;
    XImageCodec* codec = &m_pCodecs[size_t(k)];
    int64_t j = 0;
    for (int32_t row = (w.y0 >> l) / m_nTileWidth; row <= (w.y1 >> l) / m_nTileWidth; ++row)
        for (int32_t col = (w.x0 >> l) / m_nTileWidth; col <= (w.x1 >> l) / m_nTileWidth; ++col, ++j) {
            if (j % workers != k)
                continue;
            const int32_t n = GetTileIndexCodec(h, l, col, row);
            if (n < 0)
                continue;
            TileHold hold(m_pFactory, m_pFactory->GetTile(this, n, codec, false));
            if (hold.get() && m_job.m_bLastPass && hold.get()->m_nLevel == m_job.m_nLevelRead)
                CopyTileToWindow(hold.get(), true);
        }
}

bool XEPOT2D::ReadTileList(bool bCodec)
{
    const tagXEPOTHeader h = GetLayoutHeader();
    const int32_t l = m_job.m_nPassLevel;
    const tagXEPOTWindow& w = m_job.m_window;
    const int32_t tw = m_nTileWidth, th = bCodec ? m_nTileWidth : m_nTileHeight;
    try {
        m_listed.clear();
        m_listedNumbers.clear();
        for (int32_t row = (w.y0 >> l) / th; row <= (w.y1 >> l) / th; ++row)
            for (int32_t col = (w.x0 >> l) / tw; col <= (w.x1 >> l) / tw; ++col) {
                const int32_t n = bCodec ? GetTileIndexCodec(h, l, col, row) : GetTileIndexTIP(h, l, col, row);
                m_listed.push_back(tagListedTile{n, col, row});
                m_listedNumbers.push_back(n);
            }
        m_listedCached.assign(m_listed.size(), nullptr);
    } catch (const std::bad_alloc&) {
        return false;
    }
    const auto count = int32_t(m_listed.size());
    // The cached tiles are pinned under one hold of the factory's lock, unless
    // so many pins could leave the loads of the others no tile to reuse.
    const int32_t missing = count <= m_pFactory->GetTileLimit() / 2
                                ? count - m_pFactory->FindTiles(this, m_listedNumbers.data(), count,
                                                                m_listedCached.data())
                                : count;
    // The worker count follows the tiles to load (the others return at once).
    int32_t workers = std::max(1, GetThreadCount());
    if (bCodec)
        workers = std::min(workers, m_nCodecCount);
    // Loads share out by what they read or decode; a window wholly in cached
    // tiles by the bytes it copies, on the caller's thread below one share.
    const int64_t tileBytes = int64_t(m_nTileWidth) * (bCodec ? m_nTileWidth : m_nTileHeight) * GetDataSize();
    const int64_t perWorker =
        bCodec ? LIST_CODEC_TILES_PER_WORKER : std::max<int64_t>(1, LIST_RAW_BYTES_PER_WORKER / tileBytes);
    m_nListWorkers = int32_t(std::clamp<int64_t>(missing / perWorker, 1, std::max(1, workers)));
    if (missing == 0) {
        // All cached: only the copy into the grid is shared, and only a large one.
        const int64_t gridBytes = int64_t(m_job.m_pGrid->GetRSize()) * m_job.m_pGrid->GetCSize() * GetDataSize();
        m_nListWorkers = int32_t(std::clamp<int64_t>(gridBytes / LIST_COPY_BYTES_PER_WORKER, 1, std::max(1, workers)));
    }
    m_bListCodec = bCodec;
    m_nListNext.store(0, std::memory_order_relaxed);
    bool ok = true;
    if (m_nListWorkers <= 1 || GetThreadCount() == 0) {
        // On the caller's thread (no worker runs: codec 0 is free).
        m_nListWorkers = 1;
        ProcessTileList(0);
    } else {
        m_bListJob = true;
        ok = Run(m_nListWorkers);
        m_bListJob = false;
    }
    m_pFactory->ReleaseTiles(m_listedCached.data(), count);
    return ok;
}

void XEPOT2D::ProcessTileList(int k)
{
    if (k < 0 || k >= m_nListWorkers || (m_bListCodec && k >= m_nCodecCount))
        return;
    XImageCodec* codec = m_bListCodec ? &m_pCodecs[size_t(k)] : nullptr;
    const size_t count = m_listed.size();
    // Entries are taken one at a time, so a worker that starts late finds the
    // list served rather than holding up the read with a fixed share.
    for (;;) {
        const auto i = size_t(m_nListNext.fetch_add(1, std::memory_order_relaxed));
        if (i >= count)
            return;
        ServeListedTile(i, codec);
    }
}

void XEPOT2D::ServeListedTile(size_t i, XImageCodec* pCodec)
{
    const tagListedTile& e = m_listed[i];
    if (const XEPOTtile* t = m_listedCached[i]; t && t->m_nLevel == m_job.m_nLevelRead) {
        CopyTileToWindow(t, m_bListCodec);
        return;
    }
    if (!m_listedCached[i] && e.n >= 0) {
        TileHold hold(m_pFactory, m_pFactory->GetTile(this, e.n, pCodec, false));
        if (hold.get() && hold.get()->m_nLevel == m_job.m_nLevelRead) {
            CopyTileToWindow(hold.get(), m_bListCodec);
            return;
        }
    }
    ClearTileArea(e.col, e.row);
}

// Zeroes the grid cells tile (col, row) of the read level would have given.
void XEPOT2D::ClearTileArea(int32_t col, int32_t row) const noexcept
{
    const tagXEPOTWindow& a = m_job.m_aligned;
    const int32_t s = m_job.m_nLevelRead;
    const int64_t tw = m_nTileWidth, th = m_bListCodec ? m_nTileWidth : m_nTileHeight;
    const int64_t gx0 = a.x0 >> s, gx1 = a.x1 >> s, gy0 = a.y0 >> s, gy1 = a.y1 >> s;
    const int64_t c0 = std::max(col * tw, gx0), c1 = std::min(col * tw + tw - 1, gx1);
    const int64_t r0 = std::max(row * th, gy0), r1 = std::min(row * th + th - 1, gy1);
    if (c0 > c1 || r0 > r1)
        return;
    const size_t px = size_t(GetDataSize());
    const auto gridCols = size_t(m_job.m_pGrid->GetCSize());
    uint8_t* grid = m_job.m_pGrid->GetData();
    for (int64_t r = r0; r <= r1; ++r)
        std::memset(grid + (size_t(r - gy0) * gridCols + size_t(c0 - gx0)) * px, 0, size_t(c1 - c0 + 1) * px);
}

// Copies the part of a tile inside the aligned window into the job's grid.
// Positions map to samples by (v >> level) on both sides, which holds for the
// plain pyramid's aligned windows and for the codec layout's unaligned ones.
void XEPOT2D::CopyTileToWindow(const XEPOTtile* t, bool bCodec) const noexcept
{
    const tagXEPOTWindow& a = m_job.m_aligned;
    const int32_t s = t->m_nLevel;
    const int32_t cx0 = std::max(a.x0, t->m_x0), cx1 = std::min(a.x1, t->m_x1);
    const int32_t cy0 = std::max(a.y0, t->m_y0), cy1 = std::min(a.y1, t->m_y1);
    if (cx0 > cx1 || cy0 > cy1)
        return;
    const size_t px = size_t(GetDataSize());
    const int32_t gridCols = m_job.m_pGrid->GetCSize();
    // Codec tiles are whole squares of the tile width; plain tiles their actual width.
    const int32_t tileStride = bCodec ? m_nTileWidth : ((t->m_x1 - t->m_x0) >> s) + 1;
    const int32_t c0 = (cx0 >> s) - (t->m_x0 >> s), count = (cx1 >> s) - (cx0 >> s) + 1;
    const int32_t g0 = (cx0 >> s) - (a.x0 >> s);
    uint8_t* grid = m_job.m_pGrid->GetData();
    const bool wide = bCodec && m_nCompression == XEPOT_CM_3;
    for (int32_t r = cy0 >> s; r <= cy1 >> s; ++r) {
        const size_t tileRow = size_t(r - (t->m_y0 >> s)) * size_t(tileStride);
        const size_t gridRow = size_t(r - (a.y0 >> s)) * size_t(gridCols);
        uint8_t* dst = grid + (gridRow + size_t(g0)) * px;
        if (!wide) {
            CopyRow(dst, t->m_pBuffer + (tileRow + size_t(c0)) * px, size_t(count) * px);
            continue;
        }
        const auto* src = reinterpret_cast<const int32_t*>(t->m_pBuffer) + tileRow + size_t(c0);
        for (int32_t c = 0; c < count; ++c)
            StoreNarrowed(dst + size_t(c) * px, src[c], m_nDataType);
    }
}

// ---- writing ----

bool XEPOT2D::WriteWindow(const void* pPixels, int32_t x0, int32_t x1, int32_t y0, int32_t y1, bool bUpdate)
{
    if (!pPixels || !IsValid() || !IsRawMode(m_nCompression) || x0 < 0 || x0 > x1 || x1 >= m_nWidth || y0 < 0 ||
        y0 > y1 || y1 >= m_nHeight)
        return false;
    const tagXEPOTHeader h = GetLayoutHeader();
    const tagXEPOTWindow w{x0, x1, y0, y1};
    const size_t px = size_t(GetDataSize());
    const auto* src = static_cast<const uint8_t*>(pPixels);
    bool ok = true;
    if (m_nCompression == XEPOT_CM_TIP) {
        for (int32_t row = y0 / m_nTileHeight; row <= y1 / m_nTileHeight; ++row)
            for (int32_t col = x0 / m_nTileWidth; col <= x1 / m_nTileWidth; ++col) {
                TileHold hold(m_pFactory, m_pFactory->GetTile(this, GetTileIndexTIP(h, 0, col, row), nullptr, true));
                XEPOTtile* t = hold.get();
                if (!t) {
                    ok = false;
                    continue;
                }
                // Only a level-0 tile: rows of the caller's buffer are x1 - x0 + 1 pixels.
                const int32_t cx0 = std::max(x0, t->m_x0), cx1 = std::min(x1, t->m_x1);
                const int32_t cy0 = std::max(y0, t->m_y0), cy1 = std::min(y1, t->m_y1);
                const int32_t tileCols = t->m_x1 - t->m_x0 + 1;
                for (int32_t y = cy0; y <= cy1; ++y)
                    std::memcpy(t->m_pBuffer + (size_t(y - t->m_y0) * size_t(tileCols) + size_t(cx0 - t->m_x0)) * px,
                                src + (size_t(y - y0) * size_t(x1 - x0 + 1) + size_t(cx0 - x0)) * px,
                                size_t(cx1 - cx0 + 1) * px);
                ok = WriteTile(t) && ok;
            }
        if (bUpdate)
            ok = UpdatePyramid(x0, x1, y0, y1, false, NAN_REAL64) && ok;
        return ok;
    }
    for (int32_t i = 0; i <= 3 * m_nLevels; ++i) {
        tagXEPOTWindow bounds, s;
        if (!GetSubbandBounds(h, i, bounds) || !Overlaps(bounds, w) || !GetSubbandWindow(h, w, i, s))
            continue;
        for (int32_t row = s.y0 / m_nTileHeight; row <= s.y1 / m_nTileHeight; ++row)
            for (int32_t col = s.x0 / m_nTileWidth; col <= s.x1 / m_nTileWidth; ++col) {
                const int32_t n = GetTileIndexSubband(h, i, col, row);
                TileHold hold(m_pFactory, m_pFactory->GetTile(this, n, nullptr, true));
                XEPOTtile* t = hold.get();
                if (!t) {
                    ok = false;
                    continue;
                }
                CopySampledWindow(h, t->m_pBuffer, tagXEPOTWindow{t->m_x0, t->m_x1, t->m_y0, t->m_y1}, t->m_nLevel,
                                  src, w, 0);
                ok = WriteTile(t) && ok;
            }
    }
    return ok;
}

bool XEPOT2D::ReduceTileTIP(XEPOTtile* pDst, XEPOTtile* const pChildren[4], bool bNearest, double noData) const
{
    const tagXEPOTHeader h = GetLayoutHeader();
    int32_t dl, dc, dr;
    if (!GetTileFromIndexTIP(h, pDst->m_nTile, dl, dc, dr))
        return false;
    int32_t dw, dh;
    pDst->GetSize(dw, dh);
    XGrid dst(pDst->m_pBuffer, dh, dw, m_nDataType, false);
    for (int q = 0; q < 4; ++q) {
        XEPOTtile* c = pChildren[q];
        if (!c)
            continue;
        const int32_t qx = q / 2, qy = q % 2;
        if (c->m_nLevel != pDst->m_nLevel - 1 || c->m_nTile != GetTileIndexTIP(h, dl - 1, 2 * dc + qx, 2 * dr + qy))
            return false;
    }
    for (int q = 0; q < 4; ++q) {
        XEPOTtile* c = pChildren[q];
        if (!c)
            continue;
        const int32_t qx = q / 2, qy = q % 2;
        int32_t cw, ch;
        c->GetSize(cw, ch);
        const int32_t rowOffset = qy * (m_nTileHeight / 2), colOffset = qx * (m_nTileWidth / 2);
        if (!bNearest && ReduceQuarterTyped(m_nDataType, c->m_pBuffer, cw, ch, pDst->m_pBuffer, dw, dh, rowOffset,
                                            colOffset, noData))
            continue;
        const XGrid child(c->m_pBuffer, ch, cw, m_nDataType, false);
        for (int32_t r = 0; r < ch; r += 2)
            for (int32_t col = 0; col < cw; col += 2) {
                double a, b, cc, d;
                if (bNearest)
                    child.GetValueNearestMean(r, r + 1, col, col + 1, noData, a, b, cc, d);
                else
                    child.GetMeanValue(r, r + 1, col, col + 1, noData, a, b, cc, d);
                dst.SetValue(r / 2 + rowOffset, col / 2 + colOffset, a, b, cc, d);
            }
    }
    return true;
}

bool XEPOT2D::UpdatePyramid(int32_t x0, int32_t x1, int32_t y0, int32_t y1, bool bNearest, double noData)
{
    // Odd tile sides would put the children's halves in the wrong places.
    if (!IsValid() || m_nCompression != XEPOT_CM_TIP || m_nTileWidth % 2 != 0 || m_nTileHeight % 2 != 0)
        return false;
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, m_nWidth - 1);
    y1 = std::min(y1, m_nHeight - 1);
    if (x0 > x1 || y0 > y1)
        return false;
    const tagXEPOTHeader h = GetLayoutHeader();
    bool ok = true;
    for (int32_t l = 1; l <= m_nLevels; ++l) {
        int32_t belowCols, belowRows;
        GetLevelTileCountTIP(h, l - 1, belowCols, belowRows);
        for (int32_t row = (y0 >> l) / m_nTileHeight; row <= (y1 >> l) / m_nTileHeight; ++row)
            for (int32_t col = (x0 >> l) / m_nTileWidth; col <= (x1 >> l) / m_nTileWidth; ++col) {
                const int32_t n = GetTileIndexTIP(h, l, col, row);
                if (n < 0)
                    continue;
                TileHold dst(m_pFactory, m_pFactory->GetTile(this, n, nullptr, true));
                if (!dst.get()) {
                    ok = false;
                    continue;
                }
                std::unique_ptr<TileHold> holds[4];
                XEPOTtile* children[4] = {};
                for (int q = 0; q < 4; ++q) {
                    const int32_t cc = 2 * col + q / 2, cr = 2 * row + q % 2;
                    if (cc >= belowCols || cr >= belowRows)
                        continue;
                    holds[q] = std::make_unique<TileHold>(
                        m_pFactory, m_pFactory->GetTile(this, GetTileIndexTIP(h, l - 1, cc, cr), nullptr, true));
                    children[q] = holds[q]->get();
                }
                ok = ReduceTileTIP(dst.get(), children, bNearest, noData) && WriteTile(dst.get()) && ok;
            }
    }
    return ok;
}

bool CalcStatistics(XEPOT2D* pStore, int32_t type, double& dMin, double& dMax, double& dMean, double& dStdDev,
                    int64_t* pHistogram, double noData)
{
    dMin = dMax = dMean = dStdDev = NAN_REAL64;
    if (!pStore || !pStore->IsValid() || Xfn::GetDataSize(pStore->GetDataType()) != Xfn::GetDataSize(type))
        return false;
    XDataStatistics stats;
    XDataHistogram hist;
    XGrid stripe;
    const int32_t w = pStore->GetWidth(), h = pStore->GetHeight();
    const int32_t rows = std::min(STATISTICS_STRIPE, h);
    for (int32_t y = 0; y < h; y += rows) {
        const int32_t y1 = std::min(y + rows, h) - 1;
        if (!pStore->ReadLevelWindow(&stripe, 0, 0, w - 1, y, y1))
            return false;
        Xfn::AccumulateStatistics(stats, stripe.GetData(), type, w, y1 - y + 1, noData);
        if (pHistogram)
            Xfn::AccumulateHistogram(hist, stripe.GetData(), type, w, y1 - y + 1, noData);
    }
    if (stats.m_nCount == 0)
        return false;
    stats.GetMeanStdDev(dMin, dMax, dMean, dStdDev);
    if (pHistogram)
        for (int k = 0; k < 256; ++k)
            pHistogram[k] = int64_t(hist.m_nBins[k]);
    return true;
}

}  // namespace Veltrane::QOV::EPOT
