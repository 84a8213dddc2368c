/*
 * Builds RPF tables of contents and frame files byte by byte, so that tests can vary header fields
 * and know the pixels in advance. BuildToc and BuildFrame encode their components with Enc and
 * hand them to BuildFile, which adds the headers and the location table. Pixels come from
 * arithmetic: BuildFrame and ExpectedPixel share the same formulas, so a change there alters file
 * and expectation together. The specs can also state counts or lengths that differ from the data
 * written. FindComponent reads the layout back, and CopyFrameMovedInLongitude uses it to patch an
 * existing frame.
 */
#include "tests/Source/QOVdfs/XRPFTestWriter.h"
#include "tests/support/TestTemp.h"


#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <unistd.h>

namespace QovRpfTest {


// Appends the low n bytes of v, lowest first if le is set: U(2, 48) gives 30 00 in hex, otherwise
// 00 30. Higher bits drop out; n must not exceed 8, or the shift reaches the width of v.
Enc& Enc::U(int n, uint64_t v)
{
    for (int i = 0; i < n; ++i) {
        const int shift = le ? 8 * i : 8 * (n - 1 - i);
        b.push_back(static_cast<uint8_t>(v >> shift));
    }
    return *this;
}

// Goes through the bit pattern so that doubles follow the same byte order as integers.
Enc& Enc::D(double v)
{
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    return U(8, bits);
}

// Fills a short string with zero bytes, not blanks, and cuts a long one at n. Blanks must be part
// of s: as a 5-byte type, "CIB" ends in two zero bytes, while "CIB  " keeps its blanks.
Enc& Enc::T(const std::string& s, int n)
{
    for (int i = 0; i < n; ++i)
        b.push_back(i < static_cast<int>(s.size()) ? static_cast<uint8_t>(s[static_cast<size_t>(i)]) : 0);
    return *this;
}

Enc& Enc::Raw(const Bytes& x)
{
    b.insert(b.end(), x.begin(), x.end());
    return *this;
}

namespace {

// n is only a minimum width: a value with more digits would widen the field and shift everything
// after it.
std::string Digits(int64_t v, int n)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*lld", n, static_cast<long long>(v));
    return buf;
}

void Text(Bytes& b, const std::string& s)
{
    b.insert(b.end(), s.begin(), s.end());
}

}  // namespace

// A negative locationRecords, location or length selects the real value; any other goes into the
// location table as given. One record per component is written, whatever record count is stated.
Bytes BuildFile(const FileOptions& o, const std::vector<Component>& comps)
{
    // Layout: [NITF header holding the RPF header | RPF header], location
    // section, components.
    const int nRecords = o.locationRecords >= 0 ? o.locationRecords : static_cast<int>(comps.size());
    Bytes out;
    int64_t nHeaderAt = 0;
    int64_t nBase = 0;
    if (o.wrap != Wrap::Bare) {
        nBase = o.wrap == Wrap::Nitf20 ? 394 : 354;
        Text(out, o.wrap == Wrap::Nitf20 ? "NITF02.00" : "NITF02.10");
        out.resize(static_cast<size_t>(nBase), ' ');
        const int64_t nGroups = 19 + 15;  // one image segment, five empty groups
        // The sum adds 112 bytes to nBase, so 354 gives 466 and 394 gives 506. Its 62 covers a
        // 3-digit field, the 6-character tag, a 5-digit length and the 48-byte RPF header.
        // Changing the size of a text below means changing this sum too.
        const int64_t nHL = nBase + 6 + nGroups + 5 + 62 + 5;
        Text(out, Digits(nHL, 6));
        Text(out, "001000439" + Digits(12345, 10));
        Text(out, "000000000000000");
        Text(out, "00062000");
        // Padding or cutting to six characters keeps the header length right for any tag.
        Text(out, (o.tag + "      ").substr(0, 6));
        Text(out, "00048");
        nHeaderAt = static_cast<int64_t>(out.size());
    }
    // 48 is the size of the RPF header encoded below and 5 that of the closing "00000", so in a
    // wrapped file this equals nHL.
    const int64_t nLocation = nHeaderAt + 48 + (o.wrap != Wrap::Bare ? 5 : 0);
    Enc h{o.le, {}};
    // File name right-justified and a binary "new" indicator, as in GDAL's
    // sample exchange, so that GDAL's RPFTOC driver recognises a written TOC.
    h.U(1, o.le ? 0xFF : 0x00).U(2, 48).T("       A.TOC", 12).U(1, 0).T("MIL-C-89038    ", 15).T("19941006", 8).T("U", 1);
    h.T("  ", 2).T("  ", 2).U(4, static_cast<uint64_t>(nLocation));
    Text(out, std::string(h.b.begin(), h.b.end()));
    if (o.wrap != Wrap::Bare)
        Text(out, "00000");  // no extended header data
    // Location section.
    const int64_t nTable = 14;
    // The first component follows the table: in a bare file with four components and 10-byte
    // records it starts at 48 + 14 + 40 = 102.
    int64_t nAt = nLocation + nTable + static_cast<int64_t>(comps.size()) * o.locationRecordLength;
    std::vector<int64_t> where, length;
    uint64_t nSum = 0;
    for (const Component& c : comps) {
        // A component with a given location is only pointed at: its bytes are not written, so nAt
        // must not advance or the later locations would be wrong.
        const int64_t w = c.location >= 0 ? c.location : nAt;
        if (c.location < 0)
            nAt += static_cast<int64_t>(c.bytes.size());
        where.push_back(w);
        length.push_back(c.length >= 0 ? c.length : static_cast<int64_t>(c.bytes.size()));
        // Sums the stated lengths, so an overridden length still agrees with the total; only
        // aggregateDelta makes the two differ.
        nSum += static_cast<uint64_t>(length.back());
    }
    Enc l{o.le, {}};
    l.U(2, 14 + comps.size() * 10).U(4, nTable).U(2, static_cast<uint64_t>(nRecords)).U(2, static_cast<uint64_t>(o.locationRecordLength));
    l.U(4, nSum + static_cast<uint64_t>(o.aggregateDelta));
    for (size_t i = 0; i < comps.size(); ++i) {
        l.U(2, static_cast<uint64_t>(comps[i].id)).U(4, static_cast<uint64_t>(length[i])).U(4, static_cast<uint64_t>(where[i]));
        // Id, length and location take 10 bytes. A shorter record length would not shrink them,
        // and the locations computed above would no longer match.
        for (int k = 10; k < o.locationRecordLength; ++k)
            l.b.push_back(0);
    }
    out.insert(out.end(), l.b.begin(), l.b.end());
    for (const Component& c : comps)
        if (c.location < 0)
            out.insert(out.end(), c.bytes.begin(), c.bytes.end());
    return out;
}

Bytes BuildToc(const TocSpec& s)
{
    const bool le = s.file.le;
    const int64_t nRects = s.rectCount >= 0 ? s.rectCount : static_cast<int64_t>(s.rects.size());
    Enc c148{le, {}};
    c148.U(4, 0).U(2, static_cast<uint64_t>(nRects)).U(2, static_cast<uint64_t>(s.rectRecordLength));
    Enc c149{le, {}};
    for (const TocRect& r : s.rects) {
        c149.T(r.type, 5).T("55:1 ", 5).T("1:1,000,000 ", 12).T(r.zone, 1).T("DMAAC", 5);
        // Corners run north-west, south-west, north-east, south-east, latitude first. The
        // provider's CIB test finds the resolution by searching for the bytes of 149.66, so no
        // earlier field may encode to the same bytes.
        for (double d : {r.nwLat, r.nwLon, r.swLat, r.swLon, r.neLat, r.neLon, r.seLat, r.seLon, 149.66, 149.8,
                         r.latInterval, r.lonInterval})
            c149.D(d);
        c149.U(4, r.framesNS).U(4, r.framesEW);
    }
    // Subsection 151: the records, then the path names in list order.
    const int64_t nFrames = s.frameCount >= 0 ? s.frameCount : static_cast<int64_t>(s.frames.size());
    std::vector<int64_t> pathAt;
    // Path offsets count from the start of component 151. With two 33-byte frame records the first
    // path lies at 66; if it has 2 characters, the next lies at 70, because a 2-byte length
    // precedes each name.
    int64_t nAt = static_cast<int64_t>(s.frames.size()) * s.frameRecordLength;
    for (const std::string& p : s.paths) {
        pathAt.push_back(nAt);
        nAt += 2 + static_cast<int64_t>(p.size());
    }
    Enc c151{le, {}};
    for (const TocFrame& f : s.frames) {
        // Without an explicit pathOffset, f.path must be a valid index into s.paths.
        const int64_t off = f.pathOffset >= 0 ? f.pathOffset : pathAt[static_cast<size_t>(f.path)];
        c151.U(2, static_cast<uint64_t>(f.rect)).U(2, static_cast<uint64_t>(f.row)).U(2, static_cast<uint64_t>(f.col));
        c151.U(4, static_cast<uint64_t>(off)).T(f.name, 12).T("NGAA00", 6).T("U", 1).T("  ", 2).T("  ", 2);
        // The fields above fill 33 bytes; a longer record is padded to keep the path offsets true.
        for (int k = 33; k < s.frameRecordLength; ++k)
            c151.b.push_back(0);
    }
    for (const std::string& p : s.paths)
        c151.U(2, p.size()).T(p, static_cast<int>(p.size()));
    const int64_t nPaths = s.pathCount >= 0 ? s.pathCount : static_cast<int64_t>(s.paths.size());
    Enc c150{le, {}};
    c150.T("U", 1).U(4, 0).U(4, static_cast<uint64_t>(nFrames)).U(2, static_cast<uint64_t>(nPaths)).U(2, static_cast<uint64_t>(s.frameRecordLength));
    std::vector<Component> comps;
    if (!s.omit148)
        comps.push_back({148, c148.b});
    // The -1 leaves the placing to BuildFile; only the stated length may differ from the data.
    comps.push_back({149, c149.b, -1, s.rect149Length});
    comps.push_back({150, c150.b});
    comps.push_back({151, c151.b});
    if (s.colorIndex) {
        Enc c152{le, {}};
        c152.U(4, 0).U(2, 2).U(2, 62).T("RPFTOC01.ON2", 12).T("first colour table", 50).T("RPFTOC02.ON2", 12).T("second", 50);
        comps.push_back({152, c152.b});
    }
    return BuildFile(s.file, comps);
}

// Row t of the 4x4 block for code c, column k. The modulus keeps values in 0 to 216, so a
// 217-colour table covers them and 255 remains free to mean transparent.
uint8_t LutValue(int t, int c, int k)
{
    return static_cast<uint8_t>((c * 7 + t * 61 + k * 13) % 217);
}

// The modulus keeps codes within 12 bits, the size packed into the spatial data. Subframe 14, row
// 0, group 0 gives 1834 for the left half and 3845 for the right.
int CodeOf(int s, int r, int g, int half)
{
    return (s * 131 + r * 67 + g * 2 + half * 2011) % 4096;
}

uint8_t ColorByte(int i, int k)
{
    return static_cast<uint8_t>((i * (k + 3) + k * 40) & 0xFF);
}

namespace {

bool IsAbsent(const FrameSpec& s, int sf)
{
    for (int a : s.absent)
        if (a == sf)
            return true;
    return false;
}

// Pixel (y 600, x 700) lies in subframe 2 * 6 + 2 = 14 at row 88, column 188. That is block row
// 22, group 23, right half, so the code is 5365 % 4096 = 1269 and the value 8883 % 217 = 203.
int RawPixel(const FrameSpec& s, int y, int x)
{
    const int sf = (y / 256) * 6 + x / 256;
    const int yy = y % 256, xx = x % 256;
    if (!s.vq)
        return (sf * 31 + yy * 3 + xx) % 256;
    return LutValue(yy % 4, CodeOf(sf, yy / 4, xx / 8, (xx % 8) / 4), xx % 4);
}

}  // namespace

// Absent subframes and the transparent code count only when the frame has a mask, matching what
// BuildFrame writes.
int ExpectedPixel(const FrameSpec& s, int y, int x)
{
    const int sf = (y / 256) * 6 + x / 256;
    if (s.mask && IsAbsent(s, sf))
        return 255;
    const int v = RawPixel(s, y, x);
    return s.mask && s.transparentCodeBits != 0 && v == s.transparentCode ? 255 : v;
}

Bytes BuildFrame(const FrameSpec& s)
{
    const bool le = s.file.le;
    Enc c130{le, {}};
    const double seLat = s.nwLat - 1536 * s.latInterval, seLon = s.nwLon + 1536 * s.lonInterval;
    for (double d : {s.nwLat, s.nwLon, seLat, s.nwLon, s.nwLat, seLon, seLat, seLon, 149.66, 149.8, s.latInterval,
                     s.lonInterval})
        c130.D(d);
    Enc c131{le, {}};
    c131.U(2, 1).U(2, static_cast<uint64_t>(s.lookupRecords)).U(2, static_cast<uint64_t>(s.parameterRecords));
    Enc c132{le, {}};
    const int nRecs = static_cast<int>(s.lookupIds.size());
    const int nRecLen = s.lookupRecordLength;
    c132.U(4, 6).U(2, static_cast<uint64_t>(nRecLen));
    // At least 14 bytes per record are written even if a smaller length is stated. Four 14-byte
    // records put the first table at 62 and the next 16384 bytes later.
    const int64_t nTables = 6 + static_cast<int64_t>(std::max(nRecLen, 14)) * nRecs;
    for (int i = 0; i < nRecs; ++i) {
        c132.U(2, static_cast<uint64_t>(s.lookupIds[static_cast<size_t>(i)])).U(4, 4096).U(2, 4).U(2, 8).U(4, static_cast<uint64_t>(nTables + i * 16384));
        for (int k = 14; k < std::max(nRecLen, 14); ++k)
            c132.b.push_back(0);
    }
    for (int i = 0; i < nRecs; ++i) {
        // The content follows the id, not the position, so reordered lookupIds still give each
        // table its own block row.
        const int t = s.lookupIds[static_cast<size_t>(i)] - 1;
        for (int c = 0; c < 4096; ++c)
            for (int k = 0; k < 4; ++k)
                c132.b.push_back(LutValue(t, c, k));
    }
    Enc c134{le, {}};
    c134.U(1, 1).U(1, 0).T("            ", 12);
    Enc c135{le, {}};
    // Colour id 3 stores one byte per colour whatever elementLength states.
    const int nStride = s.colorId == 3 ? 1 : s.elementLength;
    const int64_t nColorAt = 6 + 17;
    const int64_t nHistAt = nColorAt + static_cast<int64_t>(s.colors) * nStride;
    c135.U(4, 6).U(2, 17);
    c135.U(2, static_cast<uint64_t>(s.colorId)).U(4, static_cast<uint64_t>(s.colors)).U(1, static_cast<uint64_t>(s.elementLength)).U(2, static_cast<uint64_t>(s.histogramRecordLength));
    c135.U(4, static_cast<uint64_t>(nColorAt)).U(4, s.histogram ? static_cast<uint64_t>(nHistAt) : 0xFFFFFFFFu);
    for (int i = 0; i < s.colors; ++i)
        for (int k = 0; k < nStride; ++k)
            c135.b.push_back(ColorByte(i, k));
    if (s.histogram)
        for (int i = 0; i < s.colors; ++i) {
            c135.U(4, static_cast<uint64_t>(1000 + i));
            for (int k = 4; k < s.histogramRecordLength; ++k)
                c135.b.push_back(0);
        }
    Enc c136{le, {}};
    c136.U(2, 1).U(2, 36).U(2, 1).U(2, 1).U(2, 6).U(2, 6).U(4, 256).U(4, 256);
    // This is the size of the mask component's header, which grows by one byte when a transparent
    // code is stored.
    const uint64_t nMaskTable = s.transparentCodeBits != 0 ? 7 : 6;
    c136.U(4, s.mask ? nMaskTable : 0xFFFFFFFFu).U(4, 0xFFFFFFFFu);
    Enc c137{le, {}};
    c137.U(4, s.vq ? 64 : 256).U(4, s.vq ? 64 : 256).U(1, s.vq ? 12 : 8);
    // Spatial data: the present subframes in order; the mask gives their place.
    const int nBytes = s.vq ? 6144 : 65536;
    Enc c140{le, {}};
    // Subframes left out keep 0xFFFFFFFF. With 14, 15, 20 and 21 absent, subframe 16 directly
    // follows 13 at 14 * 6144 = 86016 in a VQ frame.
    std::vector<uint32_t> offsets(36, 0xFFFFFFFFu);
    for (int sf = 0; sf < 36; ++sf) {
        if (s.mask && IsAbsent(s, sf))
            continue;
        offsets[static_cast<size_t>(sf)] = static_cast<uint32_t>(c140.b.size());
        if (s.vq) {
            for (int r = 0; r < 64; ++r)
                for (int g = 0; g < 32; ++g) {
                    // Two 12-bit codes share three bytes, high bits first regardless of le: 72A
                    // and F05 in hex become 72 AF 05.
                    const int c1 = CodeOf(sf, r, g, 0), c2 = CodeOf(sf, r, g, 1);
                    c140.b.push_back(static_cast<uint8_t>(c1 >> 4));
                    c140.b.push_back(static_cast<uint8_t>(((c1 & 15) << 4) | (c2 >> 8)));
                    c140.b.push_back(static_cast<uint8_t>(c2 & 255));
                }
        } else {
            for (int y = 0; y < 256; ++y)
                for (int x = 0; x < 256; ++x)
                    c140.b.push_back(static_cast<uint8_t>(RawPixel(s, (sf / 6) * 256 + y, (sf % 6) * 256 + x)));
        }
    }
    (void)nBytes;
    // Encoded after the spatial data because the offsets are known only then, though it precedes
    // that data in the file.
    Enc c138{le, {}};
    c138.U(2, static_cast<uint64_t>(s.maskRecordLength)).U(2, 4).U(2, static_cast<uint64_t>(s.transparentCodeBits));
    if (s.transparentCodeBits != 0)
        c138.U(1, static_cast<uint64_t>(s.transparentCode));
    for (uint32_t o : offsets) {
        c138.U(4, o);
        for (int k = 4; k < s.maskRecordLength; ++k)
            c138.b.push_back(0);
    }
    std::vector<Component> comps{{130, c130.b}, {131, c131.b}, {132, c132.b}, {134, c134.b}, {135, c135.b},
                                 {136, c136.b}, {137, c137.b}};
    if (s.mask)
        comps.push_back({138, c138.b});
    if (!s.omitSpatialData)
        comps.push_back({140, c140.b});
    return BuildFile(s.file, comps);
}

bool FindComponent(const Bytes& file, int id, uint64_t& location, uint64_t& length, bool& le)
{
    static const std::string kTag = "RPFHDR";
    // Without the tag the file is read as a bare RPF file with its header at 0.
    const auto tag = std::search(file.begin(), file.end(), kTag.begin(), kTag.end());
    // The extension's tag, its 5-digit length, then the RPF header.
    const size_t h = tag == file.end() ? 0 : static_cast<size_t>(tag - file.begin()) + 11;
    // Reads n bytes at a checked position. It captures le by reference, so le must be set from the
    // header before the first call.
    const auto get = [&file, &le](uint64_t at, int n, uint64_t& v) {
        if (at + static_cast<uint64_t>(n) > file.size())
            return false;
        v = 0;
        for (int i = 0; i < n; ++i)
            v |= static_cast<uint64_t>(file[static_cast<size_t>(at) + static_cast<size_t>(i)]) << (le ? 8 * i : 8 * (n - 1 - i));
        return true;
    };
    if (h + 48 > file.size())
        return false;
    le = file[h] == 0xFF;
    uint64_t loc = 0, table = 0, n = 0, rec = 0;
    if (!get(h + 44, 4, loc) || !get(loc + 2, 4, table) || !get(loc + 6, 2, n) || !get(loc + 8, 2, rec))
        return false;
    for (uint64_t k = 0; k < n; ++k) {
        uint64_t cid = 0;
        const uint64_t at = loc + table + k * rec;
        if (get(at, 2, cid) && static_cast<int>(cid) == id)
            return get(at + 2, 4, length) && get(at + 6, 4, location);
    }
    return false;
}

// Returns false and leaves coverage untouched if the source is empty or lacks a full 96-byte
// component 130. Latitudes and resolutions are kept.
bool CopyFrameMovedInLongitude(const std::string& source, const std::string& path, double nwLon, double lonInterval,
                               double coverage[12])
{
    std::ifstream in(source, std::ios::binary);
    Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    uint64_t at = 0, length = 0;
    bool le = false;
    if (file.empty() || !FindComponent(file, 130, at, length, le) || length < 96 || at + 96 > file.size())
        return false;
    for (int i = 0; i < 12; ++i) {
        uint64_t bits = 0;
        for (int k = 0; k < 8; ++k)
            bits |= static_cast<uint64_t>(file[static_cast<size_t>(at) + 8 * i + k]) << (le ? 8 * k : 8 * (7 - k));
        std::memcpy(&coverage[i], &bits, 8);
    }
    // North-west, south-west, north-east, south-east longitude; the interval.
    coverage[1] = coverage[3] = nwLon;
    // The east edge follows from the frame's 1536 columns: 178.5 with an interval of 1/1024 ends
    // at exactly 180.
    coverage[5] = coverage[7] = nwLon + 1536 * lonInterval;
    coverage[11] = lonInterval;
    Enc e{le, {}};
    for (int i = 0; i < 12; ++i)
        e.D(coverage[i]);
    // Overwrites the same 96 bytes in the file's own byte order, so no other component moves.
    std::copy(e.b.begin(), e.b.end(), file.begin() + static_cast<ptrdiff_t>(at));
    return WriteBytes(path, file);
}

// The folder must already exist; a file that cannot be opened yields false.
bool WriteBytes(const std::string& path, const Bytes& b)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    return static_cast<bool>(f);
}

// Empties what an earlier call with this name left behind. The trailing slash lets callers append
// file names directly.
std::string MakeTempFolder(const std::string& name)
{
    const std::filesystem::path p = QovTest::ProcessFolder("rpf-" + name);
    std::filesystem::remove_all(p);
    std::filesystem::create_directories(p);
    return p.string() + "/";
}

}  // namespace QovRpfTest
