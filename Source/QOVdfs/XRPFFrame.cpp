/*
 * Reads one RPF raster frame into a square buffer of one byte per pixel, 1536 on a side. Opening
 * collects coverage, lookup tables and colours, then the image description, masks and display
 * parameters, which together decide how the pixels are stored. Pixels are decoded by subframe,
 * either all at once while opening or later on demand through DecodeSubframe and DecodeRegion.
 * Both ways go through DecodeOne, which relies on the row pointers from MakeImage and, for VQ
 * data, on the lookup tables being in place.
 */
#include "Source/QOVdfs/XRPFFrame.h"

#include "Source/QOVdfs/XRPFReaderImpl.h"
#include "foundation/XException.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

namespace Veltrane::QOV::IO::RPF {

namespace {

constexpr const char* kLogFile = "Source/QOVdfs/XRPFFrame.cpp";
constexpr const char* kFnOpen = "Veltrane::QOV::IO::RPF::XRPFFrame::OpenSections";
constexpr const char* kFnReadImage = "Veltrane::QOV::IO::RPF::XRPFFrame::ReadImage";
constexpr const char* kFnDecode = "Veltrane::QOV::IO::RPF::XRPFFrame::DecodeSubframe";

// A VQ code stands for a block of 4 x 4 pixels. Table t holds row t of each block, 4 bytes per
// code, so a table takes 4096 * 4 = 16,384 bytes.
constexpr int kLookupTables = 4;
constexpr int kLookupCodes = 4096;
constexpr int kLookupRowBytes = 4;
constexpr int kLookupTableBytes = kLookupCodes * kLookupRowBytes;
constexpr int kLookupOffsetRecordBytes = 14;
constexpr int kCodeBitsVQ = 12;
constexpr int kVQCodeRows = 64;
constexpr int kVQCodeRowBytes = 96;
// 64 rows of 64 codes at 12 bits each: 96 bytes per row, against 65,536 bytes for the same pixels
// stored plainly.
constexpr uint32_t kVQSubframeBytes = kVQCodeRows * kVQCodeRowBytes;                      // 6144
constexpr uint32_t kPlainSubframeBytes = kRPFSubframeSize * kRPFSubframeSize;             // 65,536
constexpr size_t kImageBytes = static_cast<size_t>(kRPFFrameSize) * kRPFFrameSize;        // 2,359,296
constexpr int kColorRecordBytes = 17;
constexpr uint32_t kMaxColorElement = 12;
// Histogram and mask records are read as a 4-byte value at the record's start; a shorter record
// would make that read run into the next one.
constexpr uint32_t kMinSequenceRecord = 4;

/// Bytes a colour record needs for its table id (1 RGB, 2 RGBM, 4 CMYK).
uint32_t ColorBytesNeeded(uint32_t nId) noexcept
{
    return nId == 1 ? 3u : 4u;
}

/// Truncation toward zero that stays defined for any double.
int TruncToInt(double d) noexcept
{
    // The test is written as a negation so that NaN, for which both comparisons are false, also
    // ends up here. The bounds are one beyond the int limits because truncation still brings a
    // value such as INT_MAX + 0.5 back into range.
    if (!(d > static_cast<double>(INT_MIN) - 1.0 && d < static_cast<double>(INT_MAX) + 1.0))
        return INT_MIN;  // no pixel: NaN or beyond the int range
    return static_cast<int>(d);
}

}  // namespace

XRPFFrame::XRPFFrame()
{
    m_bAggregateMustMatch = false;  // frames GDAL reads carry aggregates that do not add up
}

XRPFFrame::~XRPFFrame() = default;

// Returns the object to its state before any frame was opened. The row pointers point into
// m_pImage, so they must be cleared whenever that buffer is freed.
void XRPFFrame::Reset()
{
    XRPFbase::Reset();
    m_bVQ = false;
    m_coverage = tagRPFCoverage{};
    m_imageDesc = tagRPFImageDesc{};
    m_red.fill(0);
    m_green.fill(0);
    m_blue.fill(0);
    m_fourth.fill(0);
    m_histogram.fill(0);
    m_subframeMask.fill(0);
    m_transparencyMask.fill(0);
    m_decoded.fill(false);
    m_bHasSubframeMask = false;
    m_bHasTransparencyMask = false;
    m_bHasMaskSection = false;
    m_colorType = COLOR_GRAY;
    m_nColors = 0;
    m_pLookup.reset();
    m_bLookupShort = false;
    m_pImage.reset();
    m_rows.fill(nullptr);
    m_frameFile.Close();
    m_nTransparentCode = kNoTransparentCode;
}

bool XRPFFrame::Open(XString strPath, bool bDecode)
{
    return OpenSections(strPath, true, true, true, bDecode);
}

// Reads only the sections asked for; the others keep their values from Reset. Compression has to
// precede ReadImage, which needs to know whether the lookup tables were cut short and, when
// decoding, needs the tables themselves. The first failing step stops the chain. Members filled
// before a failure are not cleared, so the result must be checked before they are used.
bool XRPFFrame::OpenSections(XString strPath, bool bCoverage, bool bCompression, bool bColor, bool bDecode)
{
    Reset();
    if (!XRPFbase::Open(strPath))
        return false;
    try {
        XFile file;
        if (!file.Open(GetFileName(), XFile::modeRead | XFile::shareDenyNone)) {
            Impl::LogRefusal(__LINE__, kLogFile, kFnOpen, strPath, "cannot open the file");
            return false;
        }
        const uint64_t nSize = file.GetLength();
        const bool bOk = (!bCoverage || ReadCoverage(&file, nSize)) &&
                         (!bCompression || ReadCompression(&file, nSize)) && (!bColor || ReadColor(&file, nSize)) &&
                         ReadImage(&file, bDecode);
        file.Close();
        return bOk;
    } catch (const XException&) {
        Impl::LogRefusal(__LINE__, kLogFile, kFnOpen, strPath, "the file cannot be read");
    } catch (const std::bad_alloc&) {
        Impl::LogRefusal(__LINE__, kLogFile, kFnOpen, strPath, "out of memory");
    }
    return false;
}

bool XRPFFrame::ReadCoverage(XFile* pFile, uint64_t nSize)
{
    const tagRPFLocation* p = FindComponent(kRPFCoverage);
    uint8_t buf[12 * 8];
    if (p == nullptr || !Impl::ReadAt(pFile, nSize, p->m_nLocation, buf, sizeof buf)) {
        Impl::LogRefusal(__LINE__, kLogFile, kFnOpen, GetFileName(), "no coverage section");
        return false;
    }
    // The pointer list below is in file order: latitude before longitude for the NW, SW, NE and SE
    // corners, then the resolutions and the intervals. Reordering it would assign values to the
    // wrong members without any error.
    Impl::XRPFFields f(buf, sizeof buf, IsLittleEndian());
    double* pd[] = {&m_coverage.m_dNWLat,          &m_coverage.m_dNWLon,           &m_coverage.m_dSWLat,
                    &m_coverage.m_dSWLon,          &m_coverage.m_dNELat,           &m_coverage.m_dNELon,
                    &m_coverage.m_dSELat,          &m_coverage.m_dSELon,           &m_coverage.m_dVertResolution,
                    &m_coverage.m_dHorizResolution, &m_coverage.m_dLatInterval,     &m_coverage.m_dLonInterval};
    for (double* d : pd)
        *d = f.Double();
    return f.Ok();
}

// Finds the four lookup tables through their offset records and copies them into m_pLookup,
// ordered by table id. Offsets count from the start of the lookup subsection, not of the file, so
// its location is added before each read.
bool XRPFFrame::ReadCompression(XFile* pFile, uint64_t nSize)
{
    const tagRPFLocation* pSection = FindComponent(kRPFCompression);
    const tagRPFLocation* pLookup = FindComponent(kRPFCompressionLookup);
    uint8_t head[12];
    if (pSection == nullptr || pLookup == nullptr ||
        !Impl::ReadAt(pFile, nSize, pSection->m_nLocation, head, sizeof head)) {
        Impl::LogRefusal(__LINE__, kLogFile, kFnOpen, GetFileName(), "no compression section");
        return false;
    }
    Impl::XRPFFields f(head, sizeof head, IsLittleEndian());
    f.Skip(2);  // algorithm id
    const uint32_t nLookupRecords = f.UInt(2);
    const uint32_t nParameterRecords = f.UInt(2);
    // The lookup subsection's offset table follows the section's 6 bytes.
    const uint32_t nTableOffset = f.UInt(4);
    const uint32_t nRecordLength = f.UInt(2);
    // A record must hold at least the 2 + 4 + 2 + 2 + 4 = 14 bytes parsed below. Longer ones are
    // accepted, and nRecordLength is then the distance between records.
    if (nLookupRecords != kLookupTables || nParameterRecords != 0 || nRecordLength < kLookupOffsetRecordBytes ||
        !Impl::FitsIn(pLookup->m_nLength, nTableOffset, kLookupTables, nRecordLength)) {
        Impl::LogRefusal(__LINE__, kLogFile, kFnOpen, GetFileName(),
                         "compression section without 4 lookup tables or with offsets outside its subsection");
        return false;
    }
    std::vector<uint8_t> records(static_cast<size_t>(kLookupTables) * nRecordLength);
    if (!Impl::ReadAt(pFile, nSize, static_cast<uint64_t>(pLookup->m_nLocation) + nTableOffset, records.data(),
                      records.size())) {
        Impl::LogRefusal(__LINE__, kLogFile, kFnOpen, GetFileName(), "lookup offset records cut short");
        return false;
    }
    uint32_t tableOffset[kLookupTables] = {};
    bool bSeen[kLookupTables] = {};
    for (int i = 0; i < kLookupTables; ++i) {
        Impl::XRPFFields r(records.data() + static_cast<size_t>(i) * nRecordLength, nRecordLength, IsLittleEndian());
        const uint32_t nId = r.UInt(2);
        r.Skip(4 + 2 + 2);  // record count, values per record, value bit length
        const uint32_t nOffset = r.UInt(4);
        // Four records with ids in 1..4 and no repeat fill all four slots, so no table offset
        // keeps its initial zero. The records may come in any order: id 3 always goes to slot 2
        // and later supplies the third pixel row of each block.
        if (nId < 1 || nId > kLookupTables || bSeen[nId - 1] ||
            !Impl::FitsIn(pLookup->m_nLength, nOffset, kLookupCodes, kLookupRowBytes)) {
            Impl::LogRefusal(__LINE__, kLogFile, kFnOpen, GetFileName(),
                             "lookup table id outside 1..4, repeated, or table outside its subsection");
            return false;
        }
        bSeen[nId - 1] = true;
        tableOffset[nId - 1] = nOffset;
    }
    // The trailing parentheses zero the memory, which gives defined bytes to the part of a table
    // that a short read does not fill.
    m_pLookup.reset(new uint8_t[static_cast<size_t>(kLookupTables) * kLookupTableBytes]());
    for (int t = 0; t < kLookupTables; ++t) {
        const size_t nGot =
            Impl::ReadSomeAt(pFile, nSize, static_cast<uint64_t>(pLookup->m_nLocation) + tableOffset[t],
                             m_pLookup.get() + static_cast<size_t>(t) * kLookupTableBytes, kLookupTableBytes);
        if (nGot < static_cast<size_t>(kLookupTableBytes))
            m_bLookupShort = true;  // zero-filled; refused later unless no subframe is present
    }
    return true;
}

// Follows the colormap's offset record to the colour table and the optional histogram. Offsets
// count from the start of the colormap subsection, and each range is checked against its length
// before reading.
bool XRPFFrame::ReadColor(XFile* pFile, uint64_t nSize)
{
    const tagRPFLocation* pSection = FindComponent(kRPFColorGrayscale);
    const tagRPFLocation* pMap = FindComponent(kRPFColormap);
    uint8_t head[6];
    if (pSection == nullptr || pMap == nullptr || !Impl::ReadAt(pFile, nSize, pMap->m_nLocation, head, sizeof head)) {
        Impl::LogRefusal(__LINE__, kLogFile, kFnOpen, GetFileName(), "no colour/grayscale section or colormap");
        return false;
    }
    Impl::XRPFFields f(head, sizeof head, IsLittleEndian());
    const uint32_t nOffsetTable = f.UInt(4);
    uint8_t rec[kColorRecordBytes];
    if (!Impl::FitsIn(pMap->m_nLength, nOffsetTable, 1, kColorRecordBytes) ||
        !Impl::ReadAt(pFile, nSize, static_cast<uint64_t>(pMap->m_nLocation) + nOffsetTable, rec, sizeof rec)) {
        Impl::LogRefusal(__LINE__, kLogFile, kFnOpen, GetFileName(), "colour offset record outside the colormap");
        return false;
    }
    Impl::XRPFFields r(rec, sizeof rec, IsLittleEndian());
    const uint32_t nId = r.UInt(2);
    const uint32_t nColors = r.UInt(4);
    const uint32_t nElement = r.UInt(1);
    const uint32_t nHistRecord = r.UInt(2);
    const uint32_t nTableOffset = r.UInt(4);
    const uint32_t nHistOffset = r.UInt(4);
    const bool bGray = nId == 3;
    // The colour count is limited before it sizes a buffer or drives a loop. The element length is
    // checked only for tables that use it as their stride; a grayscale table is read at one byte
    // per entry whatever its record says.
    if (nId < 1 || nId > 4 || nColors > static_cast<uint32_t>(kRPFMaxColors) ||
        (!bGray && (nElement > kMaxColorElement || nElement < ColorBytesNeeded(nId)))) {
        Impl::LogRefusal(__LINE__, kLogFile, kFnOpen, GetFileName(),
                         "colour table id outside 1..4, more than 217 colours, or elements of a wrong length");
        return false;
    }
    const uint32_t nStride = bGray ? 1u : nElement;
    std::vector<uint8_t> table(static_cast<size_t>(nColors) * nStride);
    if (!Impl::FitsIn(pMap->m_nLength, nTableOffset, nColors, nStride) ||
        !Impl::ReadAt(pFile, nSize, static_cast<uint64_t>(pMap->m_nLocation) + nTableOffset, table.data(),
                      table.size())) {
        Impl::LogRefusal(__LINE__, kLogFile, kFnOpen, GetFileName(), "colour table outside the colormap");
        return false;
    }
    for (uint32_t i = 0; i < nColors; ++i) {
        const uint8_t* e = table.data() + static_cast<size_t>(i) * nStride;
        switch (nId) {
        case 1:
            m_red[i] = e[0], m_green[i] = e[1], m_blue[i] = e[2];
            break;
        case 2:
            m_red[i] = e[0], m_green[i] = e[1], m_blue[i] = e[2], m_fourth[i] = e[3];
            break;
        case 3:
            // Gray levels go into m_red alone; m_green and m_blue keep the zeros from Reset.
            m_red[i] = e[0];
            break;
        default:  // CMYK: the first record only
            if (i == 0)
                m_red[0] = e[0], m_green[0] = e[1], m_blue[0] = e[2], m_fourth[0] = e[3];
            break;
        }
    }
    // Ordered by table id minus one, so id 3 selects COLOR_GRAY. The order must stay in step with
    // the switch above.
    static constexpr COLOR_TYPE kTypes[] = {COLOR_RGB, COLOR_RGBM, COLOR_GRAY, COLOR_CMYK};
    m_colorType = kTypes[nId - 1];
    m_nColors = static_cast<int>(nColors);
    // The histogram is optional. Without one the colours are still complete and m_histogram stays
    // zero.
    if (nHistOffset == kRPFNoOffset)
        return true;
    std::vector<uint8_t> hist;
    if (nHistRecord < kMinSequenceRecord || !Impl::FitsIn(pMap->m_nLength, nHistOffset, nColors, nHistRecord)) {
        Impl::LogRefusal(__LINE__, kLogFile, kFnOpen, GetFileName(), "histogram outside the colormap");
        return false;
    }
    hist.resize(static_cast<size_t>(nColors) * nHistRecord);
    if (!Impl::ReadAt(pFile, nSize, static_cast<uint64_t>(pMap->m_nLocation) + nHistOffset, hist.data(),
                      hist.size())) {
        Impl::LogRefusal(__LINE__, kLogFile, kFnOpen, GetFileName(), "histogram cut short");
        return false;
    }
    for (uint32_t i = 0; i < nColors; ++i)
        m_histogram[i] = RPFReadUInt(4, hist.data() + static_cast<size_t>(i) * nHistRecord, IsLittleEndian());
    return true;
}

// Prepares the frame's image and, if asked, decodes it. Without bDecode the buffer stays zeroed
// and DecodeSubframe can fill it piece by piece. Exceptions are caught here, so they are logged
// under this function's name and do not reach the handlers in OpenSections.
bool XRPFFrame::ReadImage(XFile* pFile, bool bDecode)
{
    if (pFile == nullptr)
        return false;
    try {
        const uint64_t nSize = pFile->GetLength();
        if (!ReadImageSections(pFile, nSize) || !MakeImage())
            return false;
        return !bDecode || DecodeAll(pFile, nSize);
    } catch (const XException&) {
        Impl::LogRefusal(__LINE__, kLogFile, kFnReadImage, GetFileName(), "the file cannot be read");
    } catch (const std::bad_alloc&) {
        Impl::LogRefusal(__LINE__, kLogFile, kFnReadImage, GetFileName(), "out of memory");
    }
    return false;
}

bool XRPFFrame::ReadImageSections(XFile* pFile, uint64_t nSize)
{
    const tagRPFLocation* pDesc = FindComponent(kRPFImageDescription);
    uint8_t desc[28];
    if (pDesc == nullptr || !Impl::ReadAt(pFile, nSize, pDesc->m_nLocation, desc, sizeof desc)) {
        Impl::LogRefusal(__LINE__, kLogFile, kFnReadImage, GetFileName(), "no image description subheader");
        return false;
    }
    Impl::XRPFFields f(desc, sizeof desc, IsLittleEndian());
    m_imageDesc.m_nSpectralGroups = static_cast<int32_t>(f.UInt(2));
    m_imageDesc.m_nSubframeTables = static_cast<int32_t>(f.UInt(2));
    m_imageDesc.m_nSpectralBandTables = static_cast<int32_t>(f.UInt(2));
    m_imageDesc.m_nSpectralBandLines = static_cast<int32_t>(f.UInt(2));
    m_imageDesc.m_nSubframesEW = static_cast<int32_t>(f.UInt(2));
    m_imageDesc.m_nSubframesNS = static_cast<int32_t>(f.UInt(2));
    m_imageDesc.m_nOutputColumns = f.UInt(4);
    m_imageDesc.m_nOutputRows = f.UInt(4);
    m_imageDesc.m_nSubframeMaskOffset = f.UInt(4);
    m_imageDesc.m_nTransparencyMaskOffset = f.UInt(4);
    // ReadMasks takes both mask offsets from m_imageDesc, so it can only run after the description
    // has been parsed.
    if (!ReadMasks(pFile, nSize))
        return false;
    const tagRPFLocation* pDisplay = FindComponent(kRPFImageDisplay);
    uint8_t disp[9];
    if (pDisplay == nullptr || !Impl::ReadAt(pFile, nSize, pDisplay->m_nLocation, disp, sizeof disp)) {
        Impl::LogRefusal(__LINE__, kLogFile, kFnReadImage, GetFileName(), "no image display parameters subheader");
        return false;
    }
    Impl::XRPFFields g(disp, sizeof disp, IsLittleEndian());
    m_imageDesc.m_nImageRows = g.UInt(4);
    m_imageDesc.m_nImageCodesPerRow = g.UInt(4);
    m_imageDesc.m_nCodeBitLength = static_cast<int32_t>(g.UInt(1));
    // The code length selects the storage form for all subframes: 12 bits means VQ codes, and any
    // other value is read as one byte per pixel.
    m_bVQ = m_imageDesc.m_nCodeBitLength == kCodeBitsVQ;
    // ReadCompression cannot decide this, because the subframe mask is not known until now. Short
    // tables are harmless when every subframe is absent, since no code is then looked up.
    if (m_bLookupShort && AnySubframePresent()) {
        Impl::LogRefusal(__LINE__, kLogFile, kFnReadImage, GetFileName(), "lookup tables cut short");
        return false;
    }
    return true;
}

// Loads the subframe and transparency tables, whichever are present, and the transparent code.
// Table offsets count from the start of the mask subsection. With neither table the function
// succeeds at once, which leaves the transparent code unset and all subframes treated as present.
bool XRPFFrame::ReadMasks(XFile* pFile, uint64_t nSize)
{
    const uint32_t nSubOffset = m_imageDesc.m_nSubframeMaskOffset;
    const uint32_t nTransOffset = m_imageDesc.m_nTransparencyMaskOffset;
    if (nSubOffset == kRPFNoOffset && nTransOffset == kRPFNoOffset)
        return true;
    const tagRPFLocation* pMask = FindComponent(kRPFMask);
    uint8_t head[6];
    if (pMask == nullptr || !Impl::ReadAt(pFile, nSize, pMask->m_nLocation, head, sizeof head)) {
        Impl::LogRefusal(__LINE__, kLogFile, kFnReadImage, GetFileName(), "mask offsets without a mask subsection");
        return false;
    }
    Impl::XRPFFields f(head, sizeof head, IsLittleEndian());
    const uint32_t nSubRecord = f.UInt(2);
    const uint32_t nTransRecord = f.UInt(2);
    // A code length of 0 bits: the frame has no transparent code, and the
    // byte after the length already belongs to the mask tables (GDAL's
    // sample puts its subframe table there).
    const uint32_t nCodeBits = f.UInt(2);
    if (nCodeBits != 0) {
        uint8_t code = 0;
        if (!Impl::ReadAt(pFile, nSize, static_cast<uint64_t>(pMask->m_nLocation) + sizeof head, &code, 1)) {
            Impl::LogRefusal(__LINE__, kLogFile, kFnReadImage, GetFileName(), "mask subsection cut short");
            return false;
        }
        m_nTransparentCode = code;
    }
    m_bHasMaskSection = true;
    struct Mask {
        uint32_t nOffset;
        uint32_t nRecord;
        std::array<uint32_t, kRPFSubframes>* pTable;
        bool* pHas;
    };
    const Mask masks[] = {{nSubOffset, nSubRecord, &m_subframeMask, &m_bHasSubframeMask},
                          {nTransOffset, nTransRecord, &m_transparencyMask, &m_bHasTransparencyMask}};
    // Both tables have the same form, one record per subframe, so one loop serves both. The
    // presence flag is set only after the whole table has been read; DecodeOne uses it to choose
    // between mask entries and computed offsets.
    for (const Mask& m : masks) {
        if (m.nOffset == kRPFNoOffset)
            continue;
        std::vector<uint8_t> bytes;
        if (m.nRecord < kMinSequenceRecord || !Impl::FitsIn(pMask->m_nLength, m.nOffset, kRPFSubframes, m.nRecord)) {
            Impl::LogRefusal(__LINE__, kLogFile, kFnReadImage, GetFileName(), "mask table outside its subsection");
            return false;
        }
        bytes.resize(static_cast<size_t>(kRPFSubframes) * m.nRecord);
        if (!Impl::ReadAt(pFile, nSize, static_cast<uint64_t>(pMask->m_nLocation) + m.nOffset, bytes.data(),
                          bytes.size())) {
            Impl::LogRefusal(__LINE__, kLogFile, kFnReadImage, GetFileName(), "mask table cut short");
            return false;
        }
        for (int s = 0; s < kRPFSubframes; ++s)
            (*m.pTable)[static_cast<size_t>(s)] =
                RPFReadUInt(4, bytes.data() + static_cast<size_t>(s) * m.nRecord, IsLittleEndian());
        *m.pHas = true;
    }
    return true;
}

// Without a subframe mask nothing can be marked absent, so the answer is true.
bool XRPFFrame::AnySubframePresent() const noexcept
{
    if (!m_bHasSubframeMask)
        return true;
    for (uint32_t v : m_subframeMask)
        if (v != kRPFNoOffset)
            return true;
    return false;
}

// Allocates the zeroed pixel buffer and points m_rows at its rows. An existing buffer is kept with
// its contents. Decoding writes through m_rows without checking, so this must have run first.
bool XRPFFrame::MakeImage()
{
    if (m_pImage)
        return true;
    m_pImage.reset(new uint8_t[kImageBytes]());
    for (int r = 0; r < kRPFFrameSize; ++r)
        m_rows[static_cast<size_t>(r)] = m_pImage.get() + static_cast<size_t>(r) * kRPFFrameSize;
    return true;
}

// Rows crossing subframes that are not decoded yet show the zeros from MakeImage there; a null
// result means no image or a row out of range.
const uint8_t* XRPFFrame::GetRow(int r) const noexcept
{
    if (!m_pImage || r < 0 || r >= kRPFFrameSize)
        return nullptr;
    return m_rows[static_cast<size_t>(r)];
}

uint8_t XRPFFrame::GetLookup(int t, int c, int k) const noexcept
{
    if (!m_pLookup || t < 0 || t >= kLookupTables || c < 0 || c >= kLookupCodes || k < 0 || k >= kLookupRowBytes)
        return 0;
    // Table first, then code, then pixel within the block row: t = 1, c = 2, k = 3 gives 16384 + 8
    // + 3 = 16395.
    return m_pLookup[static_cast<size_t>(t) * kLookupTableBytes + static_cast<size_t>(c) * kLookupRowBytes +
                     static_cast<size_t>(k)];
}

// Decodes all subframes in order and stops at the first failure, leaving the ones before it in the
// image. The lookup tables are checked here once because DecodeVQSubframe uses them without a
// test.
bool XRPFFrame::DecodeAll(XFile* pFile, uint64_t nSize)
{
    if (FindComponent(kRPFSpatialData) == nullptr) {
        Impl::LogRefusal(__LINE__, kLogFile, kFnReadImage, GetFileName(), "no spatial data subsection");
        return false;
    }
    if (m_bVQ && !m_pLookup) {
        Impl::LogRefusal(__LINE__, kLogFile, kFnReadImage, GetFileName(), "VQ frame read without its lookup tables");
        return false;
    }
    // One buffer, sized for the storage form in use, is reused for each subframe.
    std::vector<uint8_t> scratch(m_bVQ ? kVQSubframeBytes : kPlainSubframeBytes);
    for (int s = 0; s < kRPFSubframes; ++s)
        if (!DecodeOne(pFile, nSize, s, scratch.data()))
            return false;
    return true;
}

// Reads one subframe into pScratch, expands it into the image and then applies transparency.
// pScratch must hold 6144 bytes for VQ data or 65,536 for plain data. The caller ensures that s is
// in range.
bool XRPFFrame::DecodeOne(XFile* pFile, uint64_t nSize, int s, uint8_t* pScratch)
{
    const auto i = static_cast<size_t>(s);
    if (m_bHasSubframeMask && m_subframeMask[i] == kRPFNoOffset) {
        // Absent: transparent, as no-data readers show it, not colour 0.
        FillSubframe(s, kRPFTransparent);
        return true;
    }
    const tagRPFLocation* pData = FindComponent(kRPFSpatialData);
    const uint32_t nBytes = m_bVQ ? kVQSubframeBytes : kPlainSubframeBytes;
    // A mask entry is the subframe's offset within the spatial data. Without a mask the subframes
    // lie back to back, so VQ subframe 3 starts at 3 * 6144 = 18,432.
    const uint64_t nOffset = m_bHasSubframeMask ? m_subframeMask[i] : static_cast<uint64_t>(s) * nBytes;
    if (pData == nullptr || !Impl::FitsIn(pData->m_nLength, nOffset, 1, nBytes) ||
        !Impl::ReadAt(pFile, nSize, pData->m_nLocation + nOffset, pScratch, nBytes)) {
        Impl::LogRefusal(__LINE__, kLogFile, kFnReadImage, GetFileName(), "subframe outside the spatial data");
        return false;
    }
    if (m_bVQ)
        DecodeVQSubframe(s, pScratch);
    else
        CopyUncompressedSubframe(s, pScratch);
    // Has to follow the pixel writes, because it compares finished pixel values and not VQ codes.
    ApplyTransparency(s);
    return true;
}

// Expands 64 rows of 64 codes into 256 x 256 pixels, with each code giving 4 pixels in each of 4
// rows.
void XRPFFrame::DecodeVQSubframe(int s, const uint8_t* pCodes) noexcept
{
    // Subframes are numbered row by row from the top left. With 6 per side, subframe 8 is in row
    // 1, column 2, so its first pixel is at row 256, column 512.
    const int nTop = kRPFSubframeSize * (s / kRPFSubframesPerSide);
    const int nLeft = kRPFSubframeSize * (s % kRPFSubframesPerSide);
    const uint8_t* lut = m_pLookup.get();
    for (int r = 0; r < kVQCodeRows; ++r) {
        const uint8_t* codes = pCodes + static_cast<size_t>(r) * kVQCodeRowBytes;
        uint8_t* out[kLookupTables];
        // One output pointer per pixel row of the block: code row 10 writes pixel rows 40 to 43 of
        // the subframe, and table t feeds the one at 40 + t.
        for (int t = 0; t < kLookupTables; ++t)
            out[t] = m_rows[static_cast<size_t>(nTop + 4 * r + t)] + nLeft;
        // Each 3-byte group holds two codes and so covers 8 pixels. Group 5 writes columns 40 to
        // 43 from c1 and 44 to 47 from c2; 32 groups make up the 256 columns.
        for (int g = 0; g < kVQCodeRowBytes / 3; ++g) {
            int c1, c2;
            SplitCodes(codes + 3 * g, c1, c2);
            for (int t = 0; t < kLookupTables; ++t) {
                const uint8_t* table = lut + static_cast<size_t>(t) * kLookupTableBytes;
                std::memcpy(out[t] + 8 * g, table + static_cast<size_t>(c1) * kLookupRowBytes, kLookupRowBytes);
                std::memcpy(out[t] + 8 * g + 4, table + static_cast<size_t>(c2) * kLookupRowBytes, kLookupRowBytes);
            }
        }
    }
    m_decoded[static_cast<size_t>(s)] = true;
}

// The stored bytes already are pixel values, 256 per row without padding, so each row is copied as
// it stands.
void XRPFFrame::CopyUncompressedSubframe(int s, const uint8_t* pIndices) noexcept
{
    const int nTop = kRPFSubframeSize * (s / kRPFSubframesPerSide);
    const int nLeft = kRPFSubframeSize * (s % kRPFSubframesPerSide);
    for (int r = 0; r < kRPFSubframeSize; ++r)
        std::memcpy(m_rows[static_cast<size_t>(nTop + r)] + nLeft, pIndices + static_cast<size_t>(r) * kRPFSubframeSize,
                    kRPFSubframeSize);
}

void XRPFFrame::FillSubframe(int s, uint8_t v) noexcept
{
    const int nTop = kRPFSubframeSize * (s / kRPFSubframesPerSide);
    const int nLeft = kRPFSubframeSize * (s % kRPFSubframesPerSide);
    for (int r = 0; r < kRPFSubframeSize; ++r)
        std::memset(m_rows[static_cast<size_t>(nTop + r)] + nLeft, v, kRPFSubframeSize);
}

// Replaces the frame's own transparent code with kRPFTransparent, so that users of the image have
// a single value to test for.
void XRPFFrame::ApplyTransparency(int s) noexcept
{
    // Without a code there is nothing to replace, and the cast below would turn kNoTransparentCode
    // into an ordinary pixel value. If the code already equals kRPFTransparent, the pass would
    // change nothing.
    if (!m_bHasMaskSection || m_nTransparentCode == kNoTransparentCode || m_nTransparentCode == kRPFTransparent)
        return;
    const auto code = static_cast<uint8_t>(m_nTransparentCode);
    const int nTop = kRPFSubframeSize * (s / kRPFSubframesPerSide);
    const int nLeft = kRPFSubframeSize * (s % kRPFSubframesPerSide);
    for (int r = 0; r < kRPFSubframeSize; ++r) {
        uint8_t* p = m_rows[static_cast<size_t>(nTop + r)] + nLeft;
        for (int x = 0; x < kRPFSubframeSize; ++x)
            if (p[x] == code)
                p[x] = kRPFTransparent;
    }
}

// Decodes a single subframe on demand, for a frame opened without decoding. The file is opened for
// this call only and closed again on each way out. A subframe marked as decoded returns true
// without touching the file; a failed one stays unmarked, so a later call tries again.
bool XRPFFrame::DecodeSubframe(int s)
{
    if (s < 0 || s >= kRPFSubframes)
        return false;
    const auto i = static_cast<size_t>(s);
    if (m_decoded[i])
        return true;
    // DecodeOne and DecodeVQSubframe use the image rows and lookup tables unchecked, so both must
    // exist before going on.
    if (!m_pImage || FindComponent(kRPFSpatialData) == nullptr || (m_bVQ && !m_pLookup))
        return false;
    try {
        if (!m_frameFile.Open(GetFileName(), XFile::modeRead | XFile::shareDenyNone)) {
            Impl::LogRefusal(__LINE__, kLogFile, kFnDecode, GetFileName(), "cannot open the file");
            return false;
        }
        std::vector<uint8_t> scratch(m_bVQ ? kVQSubframeBytes : kPlainSubframeBytes);
        const bool bOk = DecodeOne(&m_frameFile, m_frameFile.GetLength(), s, scratch.data());
        m_frameFile.Close();
        // Also marks absent subframes, which were filled with kRPFTransparent, and plain ones,
        // neither of which DecodeOne marks itself.
        if (bOk)
            m_decoded[i] = true;
        return bOk;
    } catch (const XException&) {
        Impl::LogRefusal(__LINE__, kLogFile, kFnDecode, GetFileName(), "the file cannot be read");
    } catch (const std::bad_alloc&) {
        Impl::LogRefusal(__LINE__, kLogFile, kFnDecode, GetFileName(), "out of memory");
    }
    // Reached after an exception, when the close inside the try block may have been skipped.
    m_frameFile.Close();
    return false;
}

// Decodes the subframes touched by a pixel rectangle whose corners are inclusive, x being the
// column and y the row. With 6 subframes per side, x 200..600 and y 300..500 give columns 0 to 2
// of row 1, which are subframes 6, 7 and 8. Parts outside the frame are skipped. The result is
// true even if a subframe fails, so callers learn of failures only from DecodeSubframe or the log.
bool XRPFFrame::DecodeRegion(int x0, int y0, int x1, int y1)
{
    for (int row = y0 / kRPFSubframeSize; row <= y1 / kRPFSubframeSize; ++row) {
        if (row < 0 || row >= kRPFSubframesPerSide)
            continue;
        for (int col = x0 / kRPFSubframeSize; col <= x1 / kRPFSubframeSize; ++col)
            if (col >= 0 && col < kRPFSubframesPerSide)
                (void)DecodeSubframe(row * kRPFSubframesPerSide + col);
    }
    return true;
}

// Gives the centre of the pixel, hence the added half. Rows run south from the north-west corner,
// so latitude falls as nRow grows: with a corner at 40 and an interval of 0.001, row 0 lies at
// 39.9995.
void XRPFFrame::PixelToGeo(int nRow, int nCol, double& dLat, double& dLon) const noexcept
{
    dLat = m_coverage.m_dNWLat - (nRow + 0.5) * m_coverage.m_dLatInterval;
    dLon = m_coverage.m_dNWLon + (nCol + 0.5) * m_coverage.m_dLonInterval;
}

// Inverse of PixelToGeo: the centre 39.9995 from a corner at 40 gives about 0.5 and truncates to
// row 0. The result is not limited to the frame, so callers must check its range. If the intervals
// are zero, as when coverage was not read, the division gives infinity or NaN and TruncToInt
// returns INT_MIN.
void XRPFFrame::GeoToPixel(double dLat, double dLon, int& nRow, int& nCol) const noexcept
{
    nRow = TruncToInt((m_coverage.m_dNWLat - dLat) / m_coverage.m_dLatInterval);
    nCol = TruncToInt((dLon - m_coverage.m_dNWLon) / m_coverage.m_dLonInterval);
}

// Unpacks two 12-bit codes from 3 bytes, high bits first: 0x12 0x34 0x56 becomes 0x123 and 0x456.
// Neither can exceed 4095, so DecodeVQSubframe can index the 4096-row tables without a check.
void XRPFFrame::SplitCodes(const uint8_t* p, int& c1, int& c2) noexcept
{
    c1 = p[0] * 16 + p[1] / 16;
    c2 = (p[1] % 16) * 256 + p[2];
}

}  // namespace Veltrane::QOV::IO::RPF
