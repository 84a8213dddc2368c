#pragma once
// The data groups of the graphics configuration's tiled data sets (KLI base
// images, KLE, KLP place-name labels) and their data sources.

#include "foundation/QOVDefs.h"
#include "foundation/XArray.h"
#include "foundation/XString.h"

#include <memory>

namespace Veltrane::QOV::GR {

/// Kind of a data source; the document names are those of XgrGetKLTSourceTypeName.
enum eKLTSourceType : int {
    KLT_SOURCE_LOCAL = 0,
    KLT_SOURCE_SOCKET = 1,
    KLT_SOURCE_HTTP = 2,
    KLT_SOURCE_SQLSERVER = 3,
    KLT_SOURCE_XNS = 4,
    KLT_SOURCE_RPF = 5,
};

/// "Local", "Socket", "HTTP", "SqlServer", "XNS", "RPF" for 0..5; null otherwise.
QOV_API const char* XgrGetKLTSourceTypeName(int nType) noexcept;
/// The kind whose name matches without regard to case; Local for any
/// other text and for null.
QOV_API int XgrParseKLTSourceType(const char* pszName) noexcept;

/// Kind of a capabilities document.
inline constexpr int KLT_CAP_XNS = 0;
inline constexpr int KLT_CAP_LOCAL = 1;

/// One data source of a group. Copies are deep (strings are values).
struct QOV_API XKLTDataSourceProtocol {
    int Type = KLT_SOURCE_LOCAL;  ///< eKLTSourceType
    XString Location;             ///< file path, address or server of the source
    int CapType = KLT_CAP_XNS;    ///< capabilities document: 1 Local, 0 XNS
    XString CapAddress;           ///< where the capabilities document is
    bool EnableCaching = false;   ///< fetched data is cached on disk
    XString CachingFolder;        ///< folder of that cache
    XString Database;             ///< SqlServer sources
    XString UserID;               ///< SqlServer sources
    XString Password;             ///< SqlServer sources; never logged or traced
    int m_nReserved = 0;          ///< copied with the record, used by nothing here
};

QOV_API bool operator==(const XKLTDataSourceProtocol& a, const XKLTDataSourceProtocol& b) noexcept;
inline bool operator!=(const XKLTDataSourceProtocol& a, const XKLTDataSourceProtocol& b) noexcept
{
    return !(a == b);
}

}  // namespace Veltrane::QOV::GR

namespace Veltrane::QOV {
// Plain values and XStrings only: safe to move bytewise.
template <>
struct XIsRelocatable<GR::XKLTDataSourceProtocol> : std::true_type {};
}  // namespace Veltrane::QOV

namespace Veltrane::QOV::GR {

/// The sources of a group: an XArray of records by value, held through one
/// owned pointer so that groups stay movable bytewise inside arrays of their
/// own. Copies are deep: the destination is resized to the source's count and
/// each element assigned.
class QOV_API XKLTSourceList {
public:
    XKLTSourceList();
    XKLTSourceList(const XKLTSourceList& other);
    XKLTSourceList& operator=(const XKLTSourceList& other);
    ~XKLTSourceList();

    int GetSize() const noexcept { return m_pArray->GetSize(); }
    XKLTDataSourceProtocol& operator[](int i) noexcept { return (*m_pArray)[i]; }
    const XKLTDataSourceProtocol& operator[](int i) const noexcept { return (*m_pArray)[i]; }
    /// Appends a copy; its index, or -1 when the array cannot grow.
    int Add(const XKLTDataSourceProtocol& source) { return m_pArray->Add(source); }
    void RemoveAt(int i) { m_pArray->RemoveAt(i); }
    void RemoveAll() { m_pArray->RemoveAll(); }
    XArray<XKLTDataSourceProtocol>& GetArray() noexcept { return *m_pArray; }
    const XArray<XKLTDataSourceProtocol>& GetArray() const noexcept { return *m_pArray; }

private:
    std::unique_ptr<XArray<XKLTDataSourceProtocol>> m_pArray;  ///< never null
};

/// One data group of a data set. Copies are deep.
struct QOV_API XKLTDataGroupProtocol {
    int ID = -1;
    XString Name;
    double Color[3] = {0.0, 0.0, 0.0};  ///< red, green, blue of label text, 0..1
    bool Show = true;                   ///< copied with the record; not in the document
    XKLTSourceList Sources;             ///< in document order
    int FontSize = 12;
    int MinLevel = -1;
    int MaxLevel = -1;
};

QOV_API bool operator==(const XKLTDataGroupProtocol& a, const XKLTDataGroupProtocol& b) noexcept;
inline bool operator!=(const XKLTDataGroupProtocol& a, const XKLTDataGroupProtocol& b) noexcept
{
    return !(a == b);
}

}  // namespace Veltrane::QOV::GR

namespace Veltrane::QOV {
// Plain values, XStrings and one owned pointer: safe to move bytewise.
template <>
struct XIsRelocatable<GR::XKLTDataGroupProtocol> : std::true_type {};
}  // namespace Veltrane::QOV
