/*
 * Maps source kinds to and from their document names, and gives data groups copy and comparison by
 * value. Comparing two groups goes down through their source lists to the field-by-field
 * comparison of each record, so a new field takes part only once it is added to that chain.
 */
#include "Source/QOVgr/XKLTDataGroupProtocol.h"

#include "platform/PlatformLocale.h"

namespace Veltrane::QOV::GR {

namespace {

// The index is the eKLTSourceType value, so the order must follow the enum: "HTTP" at index 2 is
// KLT_SOURCE_HTTP.
constexpr const char* kSourceTypeNames[] = {"Local", "Socket", "HTTP", "SqlServer", "XNS", "RPF"};
constexpr int kSourceTypeCount = static_cast<int>(sizeof(kSourceTypeNames) / sizeof(kSourceTypeNames[0]));

}  // namespace

const char* XgrGetKLTSourceTypeName(int nType) noexcept
{
    return (nType >= 0 && nType < kSourceTypeCount) ? kSourceTypeNames[nType] : nullptr;
}

int XgrParseKLTSourceType(const char* pszName) noexcept
{
    if (!pszName)
        return KLT_SOURCE_LOCAL;
    for (int i = 0; i < kSourceTypeCount; ++i)
        if (Platform::CompareNoCaseUser(pszName, kSourceTypeNames[i]) == 0)
            return i;
    return KLT_SOURCE_LOCAL;
}

bool operator==(const XKLTDataSourceProtocol& a, const XKLTDataSourceProtocol& b) noexcept
{
    return a.Type == b.Type && a.Location == b.Location && a.CapType == b.CapType && a.CapAddress == b.CapAddress &&
           a.EnableCaching == b.EnableCaching && a.CachingFolder == b.CachingFolder && a.Database == b.Database &&
           a.UserID == b.UserID && a.Password == b.Password && a.m_nReserved == b.m_nReserved;
}

XKLTSourceList::XKLTSourceList() : m_pArray(std::make_unique<XArray<XKLTDataSourceProtocol>>()) {}

// Delegating to the default constructor creates m_pArray first; the assignment dereferences it.
XKLTSourceList::XKLTSourceList(const XKLTSourceList& other) : XKLTSourceList()
{
    *this = other;
}

XKLTSourceList& XKLTSourceList::operator=(const XKLTSourceList& other)
{
    // The contents are copied into the existing array, so a reference obtained from GetArray still
    // names this list's array afterwards.
    if (this != &other)
        m_pArray->Copy(*other.m_pArray);
    return *this;
}

XKLTSourceList::~XKLTSourceList() = default;

bool operator==(const XKLTDataGroupProtocol& a, const XKLTDataGroupProtocol& b) noexcept
{
    // Equal source counts are established here, which lets the last loop index both lists with one
    // counter.
    if (a.ID != b.ID || a.Name != b.Name || a.Show != b.Show || a.FontSize != b.FontSize ||
        a.MinLevel != b.MinLevel || a.MaxLevel != b.MaxLevel || a.Sources.GetSize() != b.Sources.GetSize())
        return false;
    for (int i = 0; i < 3; ++i)
        if (a.Color[i] != b.Color[i])
            return false;
    for (int i = 0; i < a.Sources.GetSize(); ++i)
        if (a.Sources[i] != b.Sources[i])
            return false;
    return true;
}

}  // namespace Veltrane::QOV::GR
