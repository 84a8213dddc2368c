#include "Source/QOVtacchart/XXmlDocument.h"

#include "drawing/XMemStream.h"
#include "foundation/XGlobal.h"
#include "foundation/XString.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <locale.h>

namespace Veltrane::QOV::XML {

namespace {

constexpr char kRemoteScheme[] = "trnq";
constexpr size_t kRemoteSchemeLength = sizeof(kRemoteScheme) - 1;
// What the remote component is asked to fetch per request.
constexpr int kRemoteChunkSize = 204800;

// The "C" locale, made once: documents' numbers never follow the process
// locale (a decimal comma would read "1.2" as 1).
locale_t CLocale()
{
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return loc;
}

bool IsSpace(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

char UpperAscii(char c) noexcept { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

bool ReadDouble(const char* psz, double& dValue) noexcept
{
    if (psz == nullptr)
        return false;
    char* end = nullptr;
    const double d = strtod_l(psz, &end, CLocale());
    if (end == psz)
        return false;
    dValue = d;
    return true;
}

bool ReadInt(const char* psz, int& nValue) noexcept
{
    if (psz == nullptr)
        return false;
    while (IsSpace(*psz))
        ++psz;
    const char* p = psz;
    if (*p == '+' || *p == '-')
        ++p;
    if (*p < '0' || *p > '9')
        return false;  // strtol would also take "0x" and locale forms
    errno = 0;
    char* end = nullptr;
    const long n = std::strtol(psz, &end, 10);
    if (errno == ERANGE || n < INT_MIN || n > INT_MAX)
        return false;
    nValue = static_cast<int>(n);
    return true;
}

bool EqualsNoCaseAscii(const char* a, const char* b) noexcept
{
    for (;; ++a, ++b) {
        const char x = UpperAscii(*a), y = UpperAscii(*b);
        if (x != y)
            return false;
        if (x == '\0')
            return true;
    }
}

XMLDocument::XMLDocument(bool bProcessEntities, Whitespace eWhitespace)
    : tinyxml2::XMLDocument(bProcessEntities, eWhitespace)
{
    std::memset(m_szFileName, 0, sizeof(m_szFileName));
}

int XMLDocument::LoadFile(const char* pszPath)
{
    const char* path = pszPath ? pszPath : "";
    const size_t nLength = std::strlen(path);
    std::memset(m_szFileName, 0, sizeof(m_szFileName));
    if (nLength < kFileNameSize)
        std::memcpy(m_szFileName, path, nLength);

    if (std::strncmp(path, kRemoteScheme, kRemoteSchemeLength) == 0)
        return LoadRemote(path);
    // TinyXML-2 clears the document, opens the file "rb" and records
    // XML_ERROR_FILE_NOT_FOUND with the path when that fails.
    return tinyxml2::XMLDocument::LoadFile(path);
}

int XMLDocument::LoadRemote(const char* pszPath)
{
    tagQOVGlobal* pGlobal = Xfn::GetGlobal();
    if (!pGlobal || !pGlobal->m_pfnRemoteReadAll)
        return tinyxml2::XML_ERROR_FILE_COULD_NOT_BE_OPENED;

    XMemStream stream;
    XString strError;
    bool bRead = false;
    try {
        bRead = pGlobal->m_pfnRemoteReadAll(XString(pszPath), &stream, &strError, kRemoteChunkSize, 0, 0);
    } catch (...) {
        bRead = false;  // the hook belongs to another component: nothing of it escapes a load
    }
    if (!bRead)
        return tinyxml2::XML_ERROR_FILE_COULD_NOT_BE_OPENED;

    const BYTE* pBuffer = stream.GetBuffer();
    if (!pBuffer)
        return tinyxml2::XML_ERROR_FILE_COULD_NOT_BE_OPENED;  // no memory for the copy: content kept
    return Parse(reinterpret_cast<const char*>(pBuffer), stream.GetSize());
}

}  // namespace Veltrane::QOV::XML
