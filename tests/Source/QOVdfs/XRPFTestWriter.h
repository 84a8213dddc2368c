#pragma once
// Writes small RPF tables of contents and frames for the tests: bare or
// inside a NITF 2.0 / 2.1 file header, in either byte order, with knobs for
// the faults the readers must refuse. Decoded frame pixels follow fixed
// formulas (ExpectedPixel) so a test can check every pixel.

#include <cstdint>
#include <string>
#include <vector>

namespace QovRpfTest {

using Bytes = std::vector<uint8_t>;

/// Where the RPF header sits: at 0, or in a NITF header whose length field
/// is at 394 (NITF 2.0 with a downgrade event) or at 354 (NITF 2.1).
enum class Wrap { Bare, Nitf20, Nitf21 };

/// Field encoder in one byte order.
struct Enc {
    bool le = false;
    Bytes b;
    Enc& U(int n, uint64_t v);
    Enc& D(double v);
    Enc& T(const std::string& s, int n);  ///< padded with NUL
    Enc& Raw(const Bytes& x);
};

struct Component {
    int id;
    Bytes bytes;
    int64_t location = -1;  ///< -1: laid out after the previous one
    int64_t length = -1;    ///< -1: the size of bytes
};

/// Common options of both kinds of file.
struct FileOptions {
    bool le = false;
    Wrap wrap = Wrap::Bare;
    std::string tag = "RPFHDR";       ///< first tagged extension of the NITF header
    int64_t aggregateDelta = 0;       ///< added to the true aggregate length
    int locationRecordLength = 10;
    int locationRecords = -1;         ///< -1: the number of components
};

/// The file: header, location section, components.
Bytes BuildFile(const FileOptions& o, const std::vector<Component>& comps);

struct TocRect {
    std::string type = "CADRG";
    std::string zone = "2";  ///< one character
    double nwLat = 36.0, nwLon = 2.0, swLat = 34.0, swLon = 2.0, neLat = 36.0, neLon = 4.7, seLat = 34.0, seLon = 4.7;
    double latInterval = 0.0013469827586206897, lonInterval = 0.0017845812182741116;
    uint32_t framesNS = 1, framesEW = 1;
};

/// A rectangle over one frame (1536 pixels a side) of the given north-west
/// corner and intervals.
inline TocRect RectOver(double nwLat, double nwLon, double latInt, double lonInt, const char* type = "CADRG")
{
    TocRect r;
    r.type = type;
    r.nwLat = r.neLat = nwLat;
    r.swLat = r.seLat = nwLat - 1536 * latInt;
    r.nwLon = r.swLon = nwLon;
    r.neLon = r.seLon = nwLon + 1536 * lonInt;
    r.latInterval = latInt;
    r.lonInterval = lonInt;
    return r;
}

struct TocFrame {
    int rect = 0, row = 0, col = 0;
    int path = 0;          ///< index into TocSpec::paths
    std::string name = "FRAME001.ON2";
    int64_t pathOffset = -1;  ///< -1: the path's own offset
};

struct TocSpec {
    FileOptions file;
    std::vector<TocRect> rects{TocRect{}};
    std::vector<TocFrame> frames{TocFrame{}};
    std::vector<std::string> paths{"./"};
    int rectRecordLength = 132;
    int64_t rectCount = -1;          ///< -1: rects.size()
    int64_t rect149Length = -1;      ///< -1: true length
    int frameRecordLength = 33;
    int64_t frameCount = -1;         ///< -1: frames.size()
    int64_t pathCount = -1;          ///< -1: paths.size()
    bool colorIndex = false;         ///< writes component 152 with two records
    bool omit148 = false;
};

Bytes BuildToc(const TocSpec& s);

/// Kernel byte k of row t for code c, and the code of (subframe, code row,
/// group, half) that the writer stores.
uint8_t LutValue(int t, int c, int k);
int CodeOf(int s, int r, int g, int half);

struct FrameSpec {
    FileOptions file;
    bool vq = true;                   ///< 12-bit VQ, else 8-bit indices
    int lookupRecords = 4;
    int parameterRecords = 0;
    std::vector<int> lookupIds{1, 2, 3, 4};
    int colorId = 2;
    int colors = 216;
    int elementLength = 4;
    bool histogram = true;
    bool mask = true;                 ///< write the mask subsection with a subframe mask
    std::vector<int> absent;          ///< subframes the mask marks absent
    int transparentCode = 255;
    int transparentCodeBits = 8;      ///< 0: no code byte, the subframe table follows the length
    int lookupRecordLength = 14;      ///< compression lookup offset record length
    int maskRecordLength = 4;         ///< subframe sequence record length
    int histogramRecordLength = 4;
    bool omitSpatialData = false;
    double nwLat = 31.0, nwLon = -99.25, latInterval = 0.0013469827586206897, lonInterval = 0.0014602803738317759;
};

Bytes BuildFrame(const FrameSpec& s);
/// Colour index of image pixel (row y, column x) of a frame BuildFrame wrote.
int ExpectedPixel(const FrameSpec& s, int y, int x);
/// Colour record i of a frame BuildFrame wrote: byte k of its element.
uint8_t ColorByte(int i, int k);

/// Where component `id` lies in the RPF file `file` (bare, or inside a NITF
/// header's RPFHDR extension), and the file's byte order; false when the
/// file has no such component.
bool FindComponent(const Bytes& file, int id, uint64_t& location, uint64_t& length, bool& le);

/// Copies the frame file `source` to `path` with its coverage section moved
/// in longitude: west edge nwLon, lonInterval degrees a column (east edge
/// nwLon + 1536 lonInterval), latitudes as they are. `coverage` receives the
/// twelve doubles written, in the section's order. False when the source
/// cannot be read or has no coverage section.
bool CopyFrameMovedInLongitude(const std::string& source, const std::string& path, double nwLon, double lonInterval,
                               double coverage[12]);

/// Writes bytes to a file; true on success.
bool WriteBytes(const std::string& path, const Bytes& b);
/// A fresh folder under the test temporary folder (QOV_TEST_TMP or /tmp).
std::string MakeTempFolder(const std::string& name);

}  // namespace QovRpfTest
