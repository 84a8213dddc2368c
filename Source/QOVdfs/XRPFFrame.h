#pragma once
// XRPFFrame: one RPF frame file, decoded into 1536 x 1536 one-byte colour
// indices (row 0 at the north edge, column 0 at the west edge) with the
// frame's colour tables beside them. Handles the 12-bit vector-quantised
// frames of CADRG and CIB and, as a fallback, plain 8-bit frames.

#include "Source/QOVdfs/XRPFbase.h"
#include "foundation/XFile.h"

#include <array>
#include <cstdint>
#include <memory>

namespace Veltrane::QOV::IO::RPF {

/// Pixels of a frame side, of a subframe side, and subframes of a side.
inline constexpr int kRPFFrameSize = 1536;
inline constexpr int kRPFSubframeSize = 256;
inline constexpr int kRPFSubframesPerSide = 6;
inline constexpr int kRPFSubframes = 36;
/// Entries of each colour table.
inline constexpr int kRPFMaxColors = 217;
/// The colour index of transparent and absent pixels.
inline constexpr uint8_t kRPFTransparent = 255;
/// GetTransparentCode of a frame without a transparent output pixel code.
inline constexpr int kNoTransparentCode = -1;

/// The coverage section: degrees, metres, degrees a pixel.
struct tagRPFCoverage {
    double m_dNWLat, m_dNWLon;
    double m_dSWLat, m_dSWLon;
    double m_dNELat, m_dNELon;
    double m_dSELat, m_dSELon;
    double m_dVertResolution;
    double m_dHorizResolution;
    double m_dLatInterval;
    double m_dLonInterval;
};

/// The image description and image display parameters.
struct tagRPFImageDesc {
    int32_t m_nSpectralGroups;
    int32_t m_nSubframeTables;
    int32_t m_nSpectralBandTables;
    int32_t m_nSpectralBandLines;
    int32_t m_nSubframesEW;
    int32_t m_nSubframesNS;
    uint32_t m_nOutputColumns;
    uint32_t m_nOutputRows;
    uint32_t m_nSubframeMaskOffset;
    uint32_t m_nTransparencyMaskOffset;
    uint32_t m_nImageRows;
    uint32_t m_nImageCodesPerRow;
    int32_t m_nCodeBitLength;
};

/// Frame reader. Opened and decoded by one thread (the frame loader's),
/// then only read; DecodeSubframe writes the image without a lock.
class QOV_API XRPFFrame : public XRPFbase {
public:
    /// Layout of the colour tables, from the id of the table read.
    enum COLOR_TYPE { COLOR_RGB = 0, COLOR_RGBM = 1, COLOR_GRAY = 2, COLOR_CMYK = 3 };

    XRPFFrame();
    ~XRPFFrame() override;

    /// OpenSections with every section read.
    bool Open(XString strPath, bool bDecode);
    /// Resets, reads header and location section, then the coverage, the
    /// compression tables and the colour tables when asked, then always
    /// ReadImage. False on the first failure: a missing or malformed
    /// section, a count or offset that does not fit, a short read. Never
    /// raises.
    bool OpenSections(XString strPath, bool bCoverage, bool bCompression, bool bColor, bool bDecode);
    /// Reads the image description, the masks and the display parameters
    /// from an open file of this frame, makes the image block and, with
    /// bDecode, decodes the whole frame. Never raises.
    bool ReadImage(XFile* pFile, bool bDecode);
    /// Decodes subframe s (0..35) on demand from the frame's file; true at
    /// once when it is decoded; false for s outside 0..35 or a failure.
    bool DecodeSubframe(int s);
    /// Decodes the subframes that the pixel rectangle touches; always true.
    bool DecodeRegion(int x0, int y0, int x1, int y1);
    /// Frees the tables and the image, zeroes every record, colour type 2.
    void Reset();

    /// The row pointers (1536), null before an image exists.
    uint8_t* const* GetRows() const noexcept { return m_pImage ? m_rows.data() : nullptr; }
    /// Row r (0..1535); null outside or before an image exists.
    const uint8_t* GetRow(int r) const noexcept;
    const tagRPFCoverage& GetCoverage() const noexcept { return m_coverage; }
    const tagRPFImageDesc& GetImageDesc() const noexcept { return m_imageDesc; }
    COLOR_TYPE GetColorType() const noexcept { return m_colorType; }
    /// Colours the colour table declared (0..217); indices from here on have no colour.
    int GetColorCount() const noexcept { return m_nColors; }
    bool IsVQ() const noexcept { return m_bVQ; }
    bool HasSubframeMask() const noexcept { return m_bHasSubframeMask; }
    bool HasTransparencyMask() const noexcept { return m_bHasTransparencyMask; }
    /// The transparent output pixel code of the mask subsection (0..255), or
    /// kNoTransparentCode without a mask subsection or when its code length
    /// is 0 bits.
    int GetTransparentCode() const noexcept { return m_nTransparentCode; }
    /// Mask entry s: the subframe's position in the spatial data; 0xFFFFFFFF absent.
    uint32_t GetSubframeOffset(int s) const noexcept { return m_subframeMask[static_cast<size_t>(s)]; }
    uint32_t GetTransparencyOffset(int s) const noexcept { return m_transparencyMask[static_cast<size_t>(s)]; }
    bool IsDecoded(int s) const noexcept { return m_decoded[static_cast<size_t>(s)]; }
    /// Colour tables (217 entries): red (the grey table of a grey frame),
    /// green, blue, the fourth (RGBM and CMYK) and the histogram counts.
    const uint8_t* GetRed() const noexcept { return m_red.data(); }
    const uint8_t* GetGreen() const noexcept { return m_green.data(); }
    const uint8_t* GetBlue() const noexcept { return m_blue.data(); }
    const uint8_t* GetFourth() const noexcept { return m_fourth.data(); }
    const uint32_t* GetHistogram() const noexcept { return m_histogram.data(); }
    /// Byte k (0..3) of kernel row t (0..3) of code c (0..4095); 0 without tables.
    uint8_t GetLookup(int t, int c, int k) const noexcept;

    /// Centre of pixel (row, col), degrees.
    void PixelToGeo(int nRow, int nCol, double& dLat, double& dLon) const noexcept;
    /// The pixel holding (lat, lon) in degrees, truncated toward zero.
    void GeoToPixel(double dLat, double dLon, int& nRow, int& nCol) const noexcept;
    /// The two 12-bit codes of 3 bytes.
    static void SplitCodes(const uint8_t* p, int& c1, int& c2) noexcept;

private:
    bool ReadCoverage(XFile* pFile, uint64_t nSize);
    bool ReadCompression(XFile* pFile, uint64_t nSize);
    bool ReadColor(XFile* pFile, uint64_t nSize);
    bool ReadImageSections(XFile* pFile, uint64_t nSize);
    bool ReadMasks(XFile* pFile, uint64_t nSize);
    bool MakeImage();
    bool DecodeAll(XFile* pFile, uint64_t nSize);
    bool DecodeOne(XFile* pFile, uint64_t nSize, int s, uint8_t* pScratch);
    void DecodeVQSubframe(int s, const uint8_t* pCodes) noexcept;
    void CopyUncompressedSubframe(int s, const uint8_t* pIndices) noexcept;
    void FillSubframe(int s, uint8_t v) noexcept;
    void ApplyTransparency(int s) noexcept;
    bool AnySubframePresent() const noexcept;

    bool m_bVQ = false;
    tagRPFCoverage m_coverage{};
    tagRPFImageDesc m_imageDesc{};
    std::array<uint8_t, kRPFMaxColors> m_red{};
    std::array<uint8_t, kRPFMaxColors> m_green{};
    std::array<uint8_t, kRPFMaxColors> m_blue{};
    std::array<uint8_t, kRPFMaxColors> m_fourth{};
    std::array<uint32_t, kRPFMaxColors> m_histogram{};
    std::array<uint32_t, kRPFSubframes> m_subframeMask{};
    std::array<uint32_t, kRPFSubframes> m_transparencyMask{};
    std::array<bool, kRPFSubframes> m_decoded{};
    bool m_bHasSubframeMask = false;
    bool m_bHasTransparencyMask = false;
    bool m_bHasMaskSection = false;
    COLOR_TYPE m_colorType = COLOR_GRAY;
    int m_nColors = 0;
    std::unique_ptr<uint8_t[]> m_pLookup;   // 4 tables x 4096 codes x 4 bytes
    bool m_bLookupShort = false;            // the file ended inside the tables
    std::unique_ptr<uint8_t[]> m_pImage;    // 1536 x 1536 indices
    std::array<uint8_t*, kRPFFrameSize> m_rows{};
    XFile m_frameFile;
    int m_nTransparentCode = kNoTransparentCode;
};

}  // namespace Veltrane::QOV::IO::RPF
