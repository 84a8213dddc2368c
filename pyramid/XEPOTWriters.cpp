/*
 * Builds a tiled raster pyramid in an open output file, level by level from the finest to the
 * coarsest. Each tile is filled from the sources or the previous level, coded, and reduced to half
 * size into a temporary store that feeds the next level; two such stores take turns. The wavelet
 * kinds put a size table before their records, and for a ratio above 1 the records go to a rate
 * file first and are cut in a second pass. The DXT kinds write equal-sized tiles directly. Callers
 * get the byte count, or -1 on failure or stop.
 */
#include "pyramid/XEPOTWriters.h"

#include "drawing/XDXT1.h"
#include "foundation/XException.h"
#include "foundation/XFile.h"
#include "foundation/XThread.h"
#include "pyramid/XEPOT2D.h"
#include "pyramid/XEPOTLayout.h"
#include "pyramid/XImageCodec.h"
#include "rastergrid/XDataType.h"
#include "rastergrid/XGrid.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace Veltrane::QOV::EPOT {

namespace {

// Bytes before a record's bits: the bit count as an int32, then one byte for top.
constexpr int64_t RECORD_HEAD = 5;
// Fewest bits a cut record keeps.
constexpr int32_t MIN_CUT_BITS = 8;
// Tries at an exclusive temporary name.
constexpr int TEMP_NAME_TRIES = 16;

// All kinds share the walk over levels and tiles; they differ in the accepted types, the coding,
// the sample type of the level stores and whether a size table is written.
enum class Kind { Wavelet, Progressive, DXT, Channels };

// A temporary file beside the output, created exclusively and deleted with the object.
class TempFile {
public:
    ~TempFile() { Drop(); }
    // Opening with modeCreateNew fails on an existing name, so another writer's file is not taken
    // over; a new random suffix is then tried. m_path is set only after a successful open, so Drop
    // cannot delete a file this object did not create.
    bool Make(const std::string& base, int k)
    {
        std::random_device rd;
        for (int attempt = 0; attempt < TEMP_NAME_TRIES; ++attempt) {
            char suffix[32];
            std::snprintf(suffix, sizeof suffix, ".$TMP%d$.%08x", k, unsigned(rd()));
            const std::string path = base + suffix;
            if (m_file.Open(path.c_str(), XFile::modeCreate | XFile::modeCreateNew | XFile::modeReadWrite)) {
                m_path = path;
                return true;
            }
        }
        return false;
    }
    // Runs from the destructor, so file errors are swallowed here. An empty m_path means there is
    // nothing to delete, which makes a second call harmless. The file is closed before removal
    // because Windows can refuse to delete an open one.
    void Drop() noexcept
    {
        if (m_path.empty())
            return;
        try {
            m_file.Close();
            XFile::Remove(m_path.c_str());
        } catch (const XException&) {
        }
        m_path.clear();
    }
    XFile& File() noexcept { return m_file; }

private:
    XFile m_file;
    std::string m_path;
};

// GRAY samples are single bytes like UINT08 and go to the codec under that code; other types pass
// unchanged.
int32_t CodecType(int32_t type) noexcept
{
    return type == GRAY ? int32_t(UINT08) : type;
}

// Relies on the numeric order of the type codes: a new code placed between UINT08 and SINT32 would
// be accepted here and read as four bytes by Widen.
bool IsWaveletType(int32_t type) noexcept
{
    return (type >= UINT08 && type <= SINT32) || type == GRAY;
}

// Widens one sample of a wavelet type to int32.
int32_t Widen(const uint8_t* p, int32_t type) noexcept
{
    // Wider samples are copied with memcpy because p may be unaligned. The default case takes four
    // bytes, so callers must have passed IsWaveletType first.
    switch (CodecType(type)) {
    case UINT08: return *p;
    case SINT08: return int8_t(*p);
    case UINT16: { uint16_t v; std::memcpy(&v, p, 2); return v; }
    case SINT16: { int16_t v; std::memcpy(&v, p, 2); return v; }
    default: { int32_t v; std::memcpy(&v, p, 4); return v; }
    }
}

// RatePass later overwrites the first four bytes with a smaller bit count and leaves top as it is,
// so this layout must stay in step with it.
void WriteRecordHead(uint8_t* p, int32_t bits, int8_t top) noexcept
{
    std::memcpy(p, &bits, 4);
    p[4] = uint8_t(top);
}

// A store read at level 0; a null store is never ready.
class StoreSource final : public XEPOTWriterSource {
public:
    explicit StoreSource(XEPOT2D* pStore) noexcept : m_pStore(pStore) {}
    // The other methods use the pointer without a test, so they may be called only after this
    // returns true; Setup keeps to that order.
    bool IsReady() const override { return m_pStore && m_pStore->IsValid(); }
    int32_t GetWidth() const override { return m_pStore->GetWidth(); }
    int32_t GetHeight() const override { return m_pStore->GetHeight(); }
    int32_t GetDataType() const override { return m_pStore->GetDataType(); }
    int32_t GetDataSize() const override { return m_pStore->GetDataSize(); }
    bool ReadLevel0Window(XGrid* pGrid, int32_t x0, int32_t x1, int32_t y0, int32_t y1) override
    {
        return m_pStore->ReadLevelWindow(pGrid, 0, x0, x1, y0, y1);
    }

private:
    XEPOT2D* m_pStore;
};

// One object serves one Run. Sources, output file and progress thread are borrowed and must
// outlive it. The steps share m_tile: FillTile loads it, then CodeTile encodes it and may
// overwrite it while reducing.
class PyramidWriter {
public:
    PyramidWriter(Kind kind, std::vector<XEPOTWriterSource*> sources, XFile* pOut, int64_t offset, int32_t tileWidth,
                  int32_t levels, double ratio, XThread* pProgress)
        : m_kind(kind), m_sources(std::move(sources)), m_pOut(pOut), m_nOffset(offset), m_tw(tileWidth),
          m_nLevels(levels), m_dRatio(ratio), m_pProgress(pProgress)
    {
    }

    // Turns file and memory exceptions into -1. The temporary files are already removed by
    // unwinding at that point, but the output may hold a partly written pyramid.
    int64_t Run()
    {
        try {
            return Write();
        } catch (const XException&) {
            return -1;  // a file error of the output or a temporary file
        } catch (const std::bad_alloc&) {
            return -1;
        }
    }

private:
    // These kinds have records of varying length and so need the size table; DXT tiles are all
    // equally long.
    bool IsWaveletKind() const noexcept { return m_kind == Kind::Wavelet || m_kind == Kind::Progressive; }

    // Checks the arguments and derives the layout before anything is written, so a false result
    // leaves the output file untouched.
    bool Setup()
    {
        if (!m_pOut || m_nOffset < 0 || m_tw < 2 || m_sources.empty() || !m_sources[0] || !m_sources[0]->IsReady())
            return false;
        XEPOTWriterSource* s = m_sources[0];
        m_nWidth = s->GetWidth();
        m_nHeight = s->GetHeight();
        m_nType = s->GetDataType();
        m_nBpp = s->GetDataSize();
        if (m_nWidth <= 0 || m_nHeight <= 0 || m_nBpp <= 0)
            return false;
        switch (m_kind) {
        case Kind::Wavelet:
        case Kind::Progressive:
            // The bit test accepts powers of two only: 256 & 255 is 0, while 96 & 95 is 64.
            if (!IsWaveletType(m_nType) || (m_tw & (m_tw - 1)) != 0 || !m_codec.Init(m_tw, XCODEC_WAVELET))
                return false;
            break;
        case Kind::DXT:
            // DXT codes blocks of 4 x 4 pixels, hence a tile width that is a multiple of 4.
            if ((m_nType != UINT08 && m_nType != GRAY && m_nType != BGR && m_nType != BGRA) || m_tw % 4 != 0 ||
                !m_codec.Init(m_tw, XCODEC_OTHER))
                return false;
            break;
        case Kind::Channels:
            if (m_sources.size() < 3 || m_tw % 4 != 0 || !m_codec.Init(m_tw, XCODEC_OTHER))
                return false;
            // Sources must agree in size and hold one-byte cells, because FillTile takes exactly
            // one byte from each for every pixel.
            for (XEPOTWriterSource* c : m_sources)
                if (!c || !c->IsReady() || c->GetWidth() != m_nWidth || c->GetHeight() != m_nHeight ||
                    c->GetDataType() != m_nType || (m_nType != UINT08 && m_nType != GRAY))
                    return false;
            // From here on a pixel is the interleaved set of channels, not one source cell.
            m_nBpp = int32_t(m_sources.size());
            break;
        }
        m_header = tagXEPOTHeader{};
        m_header.m_nWidth = m_nWidth;
        m_header.m_nHeight = m_nHeight;
        m_header.m_nDataType = m_nType;
        m_header.m_nTileWidth = m_header.m_nTileHeight = m_tw;
        m_header.m_nCompression = m_kind == Kind::Wavelet ? XEPOT_CM_2 : m_kind == Kind::Progressive ? XEPOT_CM_3 : XEPOT_CM_4;
        // The request is limited to what CalcLevelCountCodec finds for this size, and the limited
        // value goes into the header before the tiles are counted, so m_nTiles matches the levels
        // really written.
        m_header.m_nLevels = 0;
        m_nLevels = std::clamp(m_nLevels, 0, CalcLevelCountCodec(m_header));
        m_header.m_nLevels = m_nLevels;
        m_nTiles = GetTileCountCodec(m_header);
        if (m_nTiles <= 0)
            return false;
        // Level stores: the source type, 32-bit samples for the progressive
        // writer, the interleaved pixels for the channel writer.
        m_nLevelType = m_kind == Kind::Progressive ? int32_t(SINT32)
                       : m_kind == Kind::Channels  ? (m_sources.size() == 3 ? int32_t(BGR) : int32_t(BGRA))
                                                   : m_nType;
        m_nTileType = m_kind == Kind::Channels ? m_nLevelType : m_nType;
        const size_t samples = size_t(m_tw) * size_t(m_tw);
        // At least four bytes per sample, since the progressive kind widens to int32 in this
        // buffer: a tile of 256 x 256 one-byte cells still gets 262144 bytes.
        m_tile.assign(samples * size_t(std::max(m_nBpp, 4)), 0);
        m_sizes.assign(size_t(m_nTiles), 0);
        return true;
    }

    // Reads a level-0 window of the sources (or of the level store) and fills
    // the tile, repeating the last column and row where the window is short.
    bool FillTile(int32_t level, XEPOT2D* pLevelStore, const tagXEPOTWindow& w)
    {
        // Window bounds are inclusive: x0 = 256 and x1 = 299 give gw = 44.
        const int32_t gw = w.x1 - w.x0 + 1, gh = w.y1 - w.y0 + 1;
        const size_t samples = size_t(m_tw) * size_t(m_tw);
        // Above level 0 all kinds read alike, because the level store already holds widened
        // samples or interleaved pixels. Only level 0 needs the conversions.
        if (level > 0 || m_kind != Kind::Channels) {
            // The 0 is the level store's own finest level; each store holds a single level of the
            // pyramid.
            const bool ok = level > 0 ? pLevelStore->ReadLevelWindow(&m_grid, 0, w.x0, w.x1, w.y0, w.y1)
                                      : m_sources[0]->ReadLevel0Window(&m_grid, w.x0, w.x1, w.y0, w.y1);
            // The loops below use raw pointers with gw and gh as strides, so a grid of another
            // shape must be refused first.
            if (!ok || m_grid.GetRSize() != gh || m_grid.GetCSize() != gw ||
                (level == 0 && m_grid.GetDataSize() != m_nBpp))
                return false;
            const int32_t px = level > 0 ? pLevelStore->GetDataSize() : m_nBpp;
            const uint8_t* g = m_grid.GetData();
            for (int32_t r = 0; r < m_tw; ++r)
                for (int32_t c = 0; c < m_tw; ++c) {
                    // With gw = 44, columns 44 and up all read column 43. The codec takes whole
                    // tiles, so the part outside the raster has to hold something.
                    const uint8_t* from = g + (size_t(std::min(r, gh - 1)) * size_t(gw) + size_t(std::min(c, gw - 1))) * px;
                    const size_t at = size_t(r) * size_t(m_tw) + size_t(c);
                    if (m_kind == Kind::Progressive && level == 0) {
                        const int32_t v = Widen(from, m_nType);
                        std::memcpy(&m_tile[at * 4], &v, 4);
                    } else {
                        std::memcpy(&m_tile[at * size_t(px)], from, size_t(px));
                    }
                }
            (void)samples;
            return true;
        }
        // Channel writer, level 0: byte k of each pixel from source k.
        for (size_t k = 0; k < m_sources.size(); ++k) {
            // The sources are read one after another into the same grid, each filling its own byte
            // lane: with three sources, source 1 puts its byte of pixel 5 at 5 * 3 + 1 = 16.
            if (!m_sources[k]->ReadLevel0Window(&m_grid, w.x0, w.x1, w.y0, w.y1) || m_grid.GetRSize() != gh ||
                m_grid.GetCSize() != gw || m_grid.GetDataSize() != 1)
                return false;
            const uint8_t* g = m_grid.GetData();
            for (int32_t r = 0; r < m_tw; ++r)
                for (int32_t c = 0; c < m_tw; ++c)
                    m_tile[(size_t(r) * size_t(m_tw) + size_t(c)) * m_sources.size() + k] =
                        g[size_t(std::min(r, gh - 1)) * size_t(gw) + size_t(std::min(c, gw - 1))];
        }
        return true;
    }

    // Stores one record and notes its full length, head included, for the table and the rate pass.
    // For count = 13 there are 2 bytes of bits and 7 in all; the mask 0xF8 keeps the 5 used high
    // bits of the last byte, so equal input gives equal files.
    void WriteRecord(XFile& f, const uint8_t* bits, int32_t count, int8_t top, int32_t tile)
    {
        const int64_t bytes = (int64_t(count) + 7) / 8;
        m_record.resize(size_t(RECORD_HEAD + bytes));
        WriteRecordHead(m_record.data(), count, top);
        if (bytes > 0) {
            std::memcpy(m_record.data() + RECORD_HEAD, bits, size_t(bytes));
            // The codec leaves the bits after the last coded one as its buffer held them.
            if (count % 8 != 0)
                m_record[size_t(RECORD_HEAD + bytes - 1)] &= uint8_t(0xFFu << (8 - count % 8));
        }
        f.Write(m_record.data(), unsigned(m_record.size()));
        m_sizes[size_t(tile)] = int32_t(m_record.size());
    }

    // Called after each tile, the last one included, so a late stop still makes the whole run
    // fail. Without a progress thread the run cannot be stopped.
    bool Stopped(int64_t done)
    {
        if (!m_pProgress)
            return false;
        if (m_pProgress->IsStopRequested())
            return true;
        // Dividing by the count less one lets the last tile report 100: five tiles give 0, 25, 50,
        // 75 and 100. A single tile would divide by zero and reports 100 directly.
        const double percent = m_nTiles > 1 ? double(done) * 100.0 / double(m_nTiles - 1) : 100.0;
        m_pProgress->OnMessagePercent(int(percent));
        return false;
    }

    // Runs in a fixed order: set up, reserve the table, code all levels, cut if asked, and write
    // the table last, when the final record sizes are known.
    int64_t Write()
    {
        if (!Setup())
            return -1;
        const std::string base = m_pOut->GetFilePath().c_str();
        TempFile levelFiles[2], rateFile;
        if (!levelFiles[0].Make(base, 0) || !levelFiles[1].Make(base, 1))
            return -1;
        // A ratio of 1 or less keeps every coded bit and needs no second pass.
        const bool cut = IsWaveletKind() && m_dRatio > 1.0;
        if (cut && !rateFile.Make(base, 2))
            return -1;
        // When cutting, final sizes depend on the sizes of all tiles, so records cannot go to
        // their place in the output yet.
        XFile& recordFile = cut ? rateFile.File() : *m_pOut;

        m_pOut->Seek(m_nOffset, XFile::begin);
        // Four bytes of tag and four per tile: 21 tiles take 88 bytes.
        const int64_t table = 4 + 4 * int64_t(m_nTiles);
        if (IsWaveletKind()) {
            // Reserves the table's space so that records can follow it; WriteTable fills it in at
            // the end.
            std::vector<uint8_t> blank(size_t(table), 0);
            std::memcpy(blank.data(), "EBHU", 4);
            m_pOut->Write(blank.data(), unsigned(blank.size()));
        }

        // Declared after the temporary files, so on an early return the stores are destroyed
        // first, while the files they use still exist.
        XEPOT2D stores[2];
        int64_t done = 0;
        for (int32_t l = 0; l <= m_nLevels; ++l) {
            // Level 1 is read from stores[1] while level 2 is written to stores[0], and so on in
            // turn. Level 0 comes from the sources, so cur is null there.
            XEPOT2D* cur = l > 0 ? &stores[l % 2] : nullptr;
            XEPOT2D* next = nullptr;
            int32_t nw = 0, nh = 0;
            if (l < m_nLevels) {
                next = &stores[(l + 1) % 2];
                // This store last held level l - 1, which has been read in full, so its file can
                // be emptied and used again.
                next->Close();
                XFile& f = levelFiles[(l + 1) % 2].File();
                f.SetLength(0);
                if (m_kind == Kind::Progressive)
                    GetPaddedLevelSizeCodec(m_header, l + 1, nw, nh);
                else
                    GetLevelSizeCodec(m_header, l + 1, nw, nh);
                if (!next->OpenFile(&f, 0, nw, nh, m_nLevelType, m_tw, m_tw, 0, XEPOT_CM_NONE))
                    return -1;
            }
            int32_t lw, lh, cols, rows;
            if (m_kind == Kind::Progressive && l > 0)
                GetPaddedLevelSizeCodec(m_header, l, lw, lh);  // the children's whole low bands
            else
                GetLevelSizeCodec(m_header, l, lw, lh);
            GetLevelTileCountCodec(m_header, l, cols, rows);
            for (int32_t r = 0; r < rows; ++r)
                for (int32_t c = 0; c < cols; ++c) {
                    // RatePass reads the records back by rising index from 0, so this walk by
                    // level, row and column must follow the numbering of GetTileIndexCodec.
                    const int32_t n = GetTileIndexCodec(m_header, l, c, r);
                    tagXEPOTWindow w;
                    w.x0 = c * m_tw;
                    // The last tile of a row ends at the raster edge: with lw = 300 and 256-wide
                    // tiles, tile 1 covers columns 256 to 299.
                    w.x1 = std::min(w.x0 + m_tw - 1, lw - 1);
                    w.y0 = r * m_tw;
                    w.y1 = std::min(w.y0 + m_tw - 1, lh - 1);
                    if (n < 0 || !FillTile(l, cur, w))
                        return -1;
                    if (!CodeTile(l, n, c, r, w, next, nw, nh, recordFile))
                        return -1;
                    if (Stopped(done++))
                        return -1;
                }
            if (cur)
                cur->Close();
        }
        stores[0].Close();
        stores[1].Close();

        if (!IsWaveletKind())
            return int64_t(m_nTiles) * XDXT1GetStorageSize(m_tw, m_tw);
        if (cut) {
            if (!RatePass(rateFile.File()))
                return -1;
        }
        // Must follow RatePass, which replaces the entries of m_sizes by the cut lengths; the
        // total below also counts those.
        WriteTable();
        int64_t total = table;
        for (int32_t s : m_sizes)
            total += s;
        return total;
    }

    // Writes the tile's code before reducing it, because the box reduction overwrites m_tile in
    // place. A null next marks the top level, where nothing is passed on.
    bool CodeTile(int32_t l, int32_t n, int32_t c, int32_t r, const tagXEPOTWindow& w, XEPOT2D* next, int32_t nw,
                  int32_t nh, XFile& recordFile)
    {
        uint8_t* out = nullptr;
        int32_t bits = 0;
        int8_t top = -1;
        // The reduced window of the next level: columns x0 / 2 .. min(x1 / 2, width - 1).
        const int32_t rx0 = w.x0 / 2, ry0 = w.y0 / 2;
        // For x0 = 256, x1 = 298 and nw = 150 the reduced window starts at 128 and is 22 columns
        // wide. At the top level nw and nh are 0 and these values go unused.
        const int32_t rw = std::min(w.x1 / 2, nw - 1) - rx0 + 1, rh = std::min(w.y1 / 2, nh - 1) - ry0 + 1;
        switch (m_kind) {
        case Kind::Wavelet: {
            if (!m_codec.EncodeTile(m_tile.data(), CodecType(m_nType), &out, bits, top))
                return false;
            WriteRecord(recordFile, out, bits, top, n);
            if (next) {
                void* reduced = m_codec.ReduceTile(m_tile.data(), CodecType(m_nType), rw, rh);
                if (!reduced || !next->WriteWindow(reduced, rx0, rx0 + rw - 1, ry0, ry0 + rh - 1, true))
                    return false;
            }
            return true;
        }
        case Kind::Progressive: {
            // The tile holds int32 samples at every level here: widened by FillTile at level 0,
            // read from a SINT32 store above it.
            auto* samples = reinterpret_cast<int32_t*>(m_tile.data());
            if (!next) {
                // The top level: the whole tile, low bands doubled as DecodeTile expects.
                if (!m_codec.EncodeTile(samples, SINT32, &out, bits, top))
                    return false;
                WriteRecord(recordFile, out, bits, top, n);
                return true;
            }
            if (!m_codec.EncodeDetail(samples, &out, bits, top))
                return false;
            WriteRecord(recordFile, out, bits, top, n);
            // After EncodeDetail the low band is taken from the top left quarter of samples. Its
            // rows lie m_tw apart there, so they are packed to h apart for WriteWindow.
            const int32_t h = m_tw / 2;
            m_quarter.resize(size_t(h) * size_t(h));
            for (int32_t y = 0; y < h; ++y)
                std::memcpy(&m_quarter[size_t(y) * size_t(h)], samples + size_t(y) * size_t(m_tw), size_t(h) * 4);
            // The whole half tile is stored, padding included: with h = 128, column 3 fills 384 to
            // 511. That is why this kind opens its level stores with the padded size.
            return next->WriteWindow(m_quarter.data(), c * h, c * h + h - 1, r * h, r * h + h - 1, true);
        }
        case Kind::DXT:
        case Kind::Channels: {
            if (!m_codec.EncodeTileDXT(m_tile.data(), m_nTileType, &out))
                return false;
            // Goes straight to the output, which is also the record file here, since cutting
            // applies to the wavelet kinds alone.
            m_pOut->Write(out, m_codec.GetDXTTileSize());
            if (next) {
                if (!m_codec.ReduceTileBox(m_tile.data(), rw, rh, m_nTileType) ||
                    !next->WriteWindow(m_tile.data(), rx0, rx0 + rw - 1, ry0, ry0 + rh - 1, true))
                    return false;
            }
            return true;
        }
        }
        return false;
    }

    // Cuts the embedded streams read back from the rate file to meet the ratio.
    bool RatePass(XFile& rate)
    {
        // The byte budget for the records of all levels, taken from the raw size of level 0: 1000
        // x 1000 two-byte cells at ratio 10 give 200000.
        const double target = double(m_nWidth) * double(m_nHeight) * double(m_sources[0]->GetDataSize()) / m_dRatio;
        std::vector<double> factor(size_t(m_nTiles), 1.0);
        std::vector<int32_t> keep(size_t(m_nTiles), -1);  // -1: the coded bits
        if (m_kind == Kind::Wavelet) {
            int64_t total = 0;
            for (int32_t s : m_sizes)
                total += s;
            // One factor for all tiles: 400000 coded bytes against a target of 200000 give 0.5. A
            // factor above 1 is undone by the clamp further down.
            std::fill(factor.begin(), factor.end(), total > 0 ? target / double(total) : 1.0);
        } else {
            // From the top level down: the level at which the sizes reach the target is cut.
            const int64_t goal = int64_t(target);
            int64_t sum = 0;
            int32_t cutLevel = -1;
            std::vector<int32_t> levelOf(static_cast<size_t>(m_nTiles), 0);
            for (int32_t n = 0; n < m_nTiles; ++n) {
                int32_t l, c, r;
                GetTileFromIndexCodec(m_header, n, l, c, r);
                levelOf[size_t(n)] = l;
            }
            // Coarser levels have the higher indices, so counting down spends the budget on them
            // first. If the sum stays below the goal, cutLevel remains -1 and nothing is cut.
            for (int32_t n = m_nTiles - 1; n >= 0; --n) {
                sum += m_sizes[size_t(n)];
                if (sum >= goal) {
                    cutLevel = levelOf[size_t(n)];
                    break;
                }
            }
            if (cutLevel >= 0) {
                int64_t kept = 0, part = 0;
                for (int32_t n = 0; n < m_nTiles; ++n) {
                    if (levelOf[size_t(n)] > cutLevel)
                        kept += m_sizes[size_t(n)];
                    else if (levelOf[size_t(n)] == cutLevel)
                        part += m_sizes[size_t(n)];
                }
                // Say the levels hold 100, 400 and 1600 bytes from the top down and the goal is
                // 300: the middle level is cut, kept is 100, part is 400 and f is 0.5. Coarser
                // levels stay whole, and finer ones drop to MIN_CUT_BITS but keep a record for
                // each tile.
                const double f = part > 0 ? double(goal - kept) / double(part) : 1.0;
                for (int32_t n = 0; n < m_nTiles; ++n) {
                    if (levelOf[size_t(n)] == cutLevel)
                        factor[size_t(n)] = f;
                    else if (levelOf[size_t(n)] < cutLevel)
                        keep[size_t(n)] = MIN_CUT_BITS;
                }
            }
        }
        rate.Seek(0, XFile::begin);
        m_pOut->Seek(m_nOffset + 4 + 4 * int64_t(m_nTiles), XFile::begin);
        for (int32_t n = 0; n < m_nTiles; ++n) {
            const int32_t size = m_sizes[size_t(n)];
            // Each size includes the head, so there are at least 5 bytes and the bit count can be
            // read from the front.
            m_record.resize(size_t(size));
            if (rate.Read(m_record.data(), unsigned(size)) != unsigned(size))
                return false;
            int32_t bits;
            std::memcpy(&bits, m_record.data(), 4);
            int64_t cutBits = bits;
            // With factor 0.5, 1000 bits become 500, and 10 bits become 5 and are raised to 8. A
            // tile coded in just 3 bits returns to 3 through the clamp.
            if (m_kind == Kind::Wavelet)
                cutBits = std::max<int64_t>(int64_t(double(bits) * factor[size_t(n)]), MIN_CUT_BITS);
            else if (keep[size_t(n)] >= 0)
                cutBits = keep[size_t(n)];
            else
                cutBits = int64_t(double(bits) * factor[size_t(n)]);
            // Never more than was coded: the record read back holds no more.
            cutBits = std::clamp<int64_t>(cutBits, 0, bits);
            const int32_t newBits = int32_t(cutBits);
            std::memcpy(m_record.data(), &newBits, 4);
            // Rounded up to whole bytes: 500 bits need 63, which makes a record of 68.
            const int32_t newSize = int32_t(RECORD_HEAD + (int64_t(newBits) + 7) / 8);
            m_pOut->Write(m_record.data(), unsigned(newSize));
            m_sizes[size_t(n)] = newSize;
        }
        return true;
    }

    // Fills exactly the space reserved in Write, whichever form is chosen, so the records behind
    // it do not move. The tag tells a reader which form follows.
    void WriteTable()
    {
        const int64_t block = 4 + 4 * int64_t(m_nTiles);
        std::vector<uint8_t> coded(size_t(block), 0);
        int32_t bits = 0;
        int8_t top = -1;
        std::vector<uint8_t> table(size_t(block), 0);
        // Packing is used only when it is smaller than the plain sizes. For 21 tiles (84 bytes),
        // 600 packed bits take 5 + 75 = 80 and win, while 640 bits take 85 and the plain form is
        // written. Unused space stays zero.
        if (m_codec.PackInts(m_sizes.data(), m_nTiles, coded.data(), block - 9, bits, top) &&
            RECORD_HEAD + (int64_t(bits) + 7) / 8 < 4 * int64_t(m_nTiles)) {
            std::memcpy(table.data(), "EBHC", 4);
            WriteRecordHead(table.data() + 4, bits, top);
            std::memcpy(table.data() + 9, coded.data(), size_t((int64_t(bits) + 7) / 8));
        } else {
            std::memcpy(table.data(), "EBHU", 4);
            for (int32_t n = 0; n < m_nTiles; ++n)
                std::memcpy(&table[4 + 4 * size_t(n)], &m_sizes[size_t(n)], 4);
        }
        // Afterwards the file position is just behind the table, not at the end of the records.
        m_pOut->Seek(m_nOffset, XFile::begin);
        m_pOut->Write(table.data(), unsigned(table.size()));
    }

    Kind m_kind;
    std::vector<XEPOTWriterSource*> m_sources;
    XFile* m_pOut;
    int64_t m_nOffset;
    // Both the width and the height of a tile.
    int32_t m_tw;
    // Levels above level 0, so one more than this is written; Setup limits the requested value.
    int32_t m_nLevels;
    double m_dRatio;
    XThread* m_pProgress;
    XImageCodec m_codec;
    tagXEPOTHeader m_header;
    int32_t m_nWidth = 0, m_nHeight = 0, m_nType = 0, m_nBpp = 0, m_nTiles = 0;
    int32_t m_nLevelType = 0, m_nTileType = 0;
    std::vector<uint8_t> m_tile, m_record;
    // m_sizes holds record lengths in bytes by tile index, heads included; the DXT kinds leave it
    // at zero.
    std::vector<int32_t> m_sizes, m_quarter;
    XGrid m_grid;
};

}  // namespace

int64_t WritePyramidWavelet(XEPOTWriterSource* pSource, XFile* pOut, int64_t nOffset, int32_t tileWidth,
                            int32_t levels, double ratio, XThread* pProgress)
{
    return PyramidWriter(Kind::Wavelet, {pSource}, pOut, nOffset, tileWidth, levels, ratio, pProgress).Run();
}

int64_t WritePyramidProgressive(XEPOTWriterSource* pSource, XFile* pOut, int64_t nOffset, int32_t tileWidth,
                                int32_t levels, double ratio, XThread* pProgress)
{
    return PyramidWriter(Kind::Progressive, {pSource}, pOut, nOffset, tileWidth, levels, ratio, pProgress).Run();
}

// Passes ratio 1.0, as tiles of fixed length leave nothing to cut.
int64_t WritePyramidDXT(XEPOTWriterSource* pSource, XFile* pOut, int64_t nOffset, int32_t tileWidth, int32_t levels,
                        XThread* pProgress)
{
    return PyramidWriter(Kind::DXT, {pSource}, pOut, nOffset, tileWidth, levels, 1.0, pProgress).Run();
}

int64_t WritePyramidDXTChannels(XEPOTWriterSource* pFirst, XEPOTWriterSource* pSecond, XEPOTWriterSource* pThird,
                                XEPOTWriterSource* pFourth, XFile* pOut, int64_t nOffset, int32_t tileWidth,
                                int32_t levels, XThread* pProgress)
{
    // The order of the sources is the byte order within a pixel. A null among the first three
    // makes Setup fail, while a null fourth selects three-channel pixels.
    std::vector<XEPOTWriterSource*> sources{pFirst, pSecond, pThird};
    if (pFourth)
        sources.push_back(pFourth);
    return PyramidWriter(Kind::Channels, sources, pOut, nOffset, tileWidth, levels, 1.0, pProgress).Run();
}

int64_t WritePyramidWaveletFromStore(XEPOT2D* pSource, XFile* pOut, int64_t nOffset, int32_t tileWidth,
                                     int32_t levels, double ratio, XThread* pProgress)
{
    // The adapter can live on the stack because the writer finishes before this function returns.
    StoreSource s(pSource);
    return WritePyramidWavelet(&s, pOut, nOffset, tileWidth, levels, ratio, pProgress);
}

int64_t WritePyramidProgressiveFromStore(XEPOT2D* pSource, XFile* pOut, int64_t nOffset, int32_t tileWidth,
                                         int32_t levels, double ratio, XThread* pProgress)
{
    StoreSource s(pSource);
    return WritePyramidProgressive(&s, pOut, nOffset, tileWidth, levels, ratio, pProgress);
}

int64_t WritePyramidDXTFromStore(XEPOT2D* pSource, XFile* pOut, int64_t nOffset, int32_t tileWidth, int32_t levels,
                                 XThread* pProgress)
{
    StoreSource s(pSource);
    return WritePyramidDXT(&s, pOut, nOffset, tileWidth, levels, pProgress);
}

int64_t WritePyramidDXTChannelsFromStore(XEPOT2D* pFirst, XEPOT2D* pSecond, XEPOT2D* pThird, XEPOT2D* pFourth,
                                         XFile* pOut, int64_t nOffset, int32_t tileWidth, int32_t levels,
                                         XThread* pProgress)
{
    StoreSource a(pFirst), b(pSecond), c(pThird), d(pFourth);
    // d exists even for a null pFourth, but passing its address would add a source that is never
    // ready and fail the run, so null is handed on instead.
    return WritePyramidDXTChannels(&a, &b, &c, pFourth ? &d : nullptr, pOut, nOffset, tileWidth, levels, pProgress);
}

}  // namespace Veltrane::QOV::EPOT
