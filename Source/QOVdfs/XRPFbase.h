#pragma once
// XRPFbase: what every Raster Product Format (MIL-STD-2411) file shares: a
// reference count, the file's byte order, the RPF header section and the
// location section's component table; and the field readers of both RPF
// readers (table of contents and frame).

#include "foundation/QOVDefs.h"
#include "foundation/XLock.h"
#include "foundation/XString.h"

#include <cstdint>
#include <vector>

namespace Veltrane::QOV {
class XFile;
}

namespace Veltrane::QOV::IO::RPF {

/// Component ids of the location section that the readers look up.
inline constexpr int kRPFCoverage = 130;
inline constexpr int kRPFCompression = 131;
inline constexpr int kRPFCompressionLookup = 132;
inline constexpr int kRPFColorGrayscale = 134;
inline constexpr int kRPFColormap = 135;
inline constexpr int kRPFImageDescription = 136;
inline constexpr int kRPFImageDisplay = 137;
inline constexpr int kRPFMask = 138;
inline constexpr int kRPFSpatialData = 140;
inline constexpr int kRPFBoundaryRectSection = 148;
inline constexpr int kRPFBoundaryRectTable = 149;
inline constexpr int kRPFFrameIndexSection = 150;
inline constexpr int kRPFFrameIndexSubsection = 151;
inline constexpr int kRPFColorTableIndex = 152;

/// An absent location or offset of an RPF table.
inline constexpr uint32_t kRPFNoOffset = 0xFFFFFFFFu;

/// The RPF header section as read; text fields NUL-terminated.
struct tagRPFHeader {
    bool m_bLittleEndian;          ///< the byte-order indicator was 0xFF
    int32_t m_nHeaderLength;       ///< header section length
    char m_szFileName[13];
    int32_t m_nNewRepUpdIndicator; ///< new/replacement/update indicator byte
    char m_szGovStdNumber[16];     ///< governing standard number
    char m_szGovStdDate[9];        ///< governing standard date
    char m_szSecurityClass[2];
    char m_szSecurityCountry[3];
    char m_szSecurityRelease[3];
    uint32_t m_nLocationSection;   ///< file position of the location section
};

/// One component of the location section.
struct tagRPFLocation {
    int32_t m_nId;         ///< component id
    uint32_t m_nLength;    ///< bytes
    uint32_t m_nLocation;  ///< position from the start of the file
};

/// The unsigned value of `n` (1..4) bytes, in the given byte order.
QOV_API uint32_t RPFReadUInt(int n, const uint8_t* pBytes, bool bLittleEndian) noexcept;
/// RPFReadUInt, sign-extended to 32 bits when n < 4 and the most significant
/// byte has its top bit set.
QOV_API int32_t RPFReadInt(int n, const uint8_t* pBytes, bool bLittleEndian) noexcept;
/// The IEEE double of 8 bytes in the given byte order (the file's byte-order
/// indicator, as for every other field).
QOV_API double RPFReadDouble(const uint8_t* pBytes, bool bLittleEndian) noexcept;

/// Base of the RPF readers: counts its references (shared through
/// XSmartPtr) and reads the header and location sections. Only the count is
/// locked; opening is done by one thread before the reader is shared.
class QOV_API XRPFbase {
public:
    XRPFbase();
    XRPFbase(const XRPFbase&) = delete;
    XRPFbase& operator=(const XRPFbase&) = delete;

    /// One more reference, under the object's lock.
    virtual void AddRef();
    /// One reference less; at 0 or below the object deletes itself.
    virtual void Release();
    virtual ~XRPFbase();

    /// Resets, remembers the path, opens the file and reads the header and
    /// location sections. False when the file cannot be opened or read, when
    /// no location section is found or it has no component, or its record
    /// length or aggregate length do not fit. Never raises.
    bool Open(XString strPath);
    /// The same on a file the caller has opened (and keeps open); the file
    /// name becomes the file's path. False for a null file.
    bool Open(XFile* pFile);
    /// Positions -1, big-endian, header zeroed, no components.
    void Reset();

    const tagRPFHeader& GetHeader() const noexcept { return m_header; }
    const XString& GetFileName() const noexcept { return m_strFileName; }
    bool IsLittleEndian() const noexcept { return m_bLittleEndian; }
    /// File position of the RPF header section; -1 until found.
    int GetHeaderPosition() const noexcept { return m_nHeaderPos; }
    /// File position of the location section; -1 until known.
    int GetLocationPosition() const noexcept { return m_nLocationPos; }
    int GetComponentCount() const noexcept { return static_cast<int>(m_components.size()); }
    const tagRPFLocation& GetComponent(int i) const noexcept { return m_components[static_cast<size_t>(i)]; }
    /// The first component with the id, or null when it is absent, its
    /// location is 0xFFFFFFFF or it starts past the end of the file.
    const tagRPFLocation* FindComponent(int nId) const noexcept;

protected:
    /// Whether a location section whose aggregate length differs from the sum
    /// of its component lengths is refused (true unless a reader says not).
    bool m_bAggregateMustMatch = true;

private:
    bool ReadSections(XFile* pFile);
    bool LocateHeader(XFile* pFile, uint64_t nSize);
    bool ReadHeaderSection(XFile* pFile, uint64_t nSize);
    bool ReadLocationSection(XFile* pFile, uint64_t nSize);

    XCriticalSection m_csRef;
    int m_nRefCount = 0;
    XString m_strFileName;
    bool m_bLittleEndian = false;
    int m_nHeaderPos = -1;
    int m_nLocationPos = -1;
    tagRPFHeader m_header{};
    std::vector<tagRPFLocation> m_components;
    uint64_t m_nFileSize = 0;
};

}  // namespace Veltrane::QOV::IO::RPF
