#include "Source/QOVtacchart/XXmlDocument.h"

#include "drawing/XMemStream.h"
#include "foundation/XGlobal.h"
#include "foundation/XString.h"

#include <cstring>

namespace Veltrane::QOV::XML {

namespace {

constexpr char kRemoteScheme[] = "trnq";
constexpr size_t kRemoteSchemeLength = sizeof(kRemoteScheme) - 1;
// What the remote component is asked to fetch per request.
constexpr int kRemoteChunkSize = 204800;

}  // namespace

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
