/*
 * Answers tile requests from one source at a time, chosen by m_nMode: an open KLI file or a loaded
 * capabilities document. The mode and the pointers change together, so a method that has tested
 * the mode uses the matching pointer without a null test. Both open calls refuse while a source is
 * held, so Close must come before a switch to another one.
 */
#include "Source/QOVdfs/XKLIProvider.h"

#include "Source/QOVdfs/XKLICapabilities.h"
#include "Source/QOVdfs/XKLIFile.h"

namespace Veltrane::QOV::DFS {

XKLIProvider::XKLIProvider() : m_pLevelSet(nullptr), m_nMode(kKLIProviderClosed) {}

XKLIProvider::~XKLIProvider() { Close(); }

bool XKLIProvider::Open(XString strPath)
{
    if (m_pFile || m_pCapabilities)
        return false;
    // The file is built in a local pointer and moved into the member after every check has passed,
    // so a failed open changes no member.
    auto pFile = std::make_unique<IO::XKLIFile>();
    if (!pFile->Open(strPath, IO::kRSFileRead) || !pFile->IsOpen())
        return false;
    m_pFile = std::move(pFile);
    // Borrowed from the file and usable until Close destroys it.
    m_pLevelSet = m_pFile->GetLevelSet();
    m_nMode = kKLIProviderFile;
    return true;
}

bool XKLIProvider::OpenCapabilities(XString strPath, int nMode)
{
    if (m_pFile || m_pCapabilities || (nMode != kKLIProviderCapabilities && nMode != kKLIProviderCapabilitiesAlt))
        return false;
    auto pCaps = std::make_unique<XKLICapabilities>();
    if (!pCaps->Load(strPath.c_str()))
        return false;
    m_pCapabilities = std::move(pCaps);
    m_nMode = nMode;
    return true;
}

void XKLIProvider::Close()
{
    if (m_pFile) {
        m_pFile->Close();
        m_pFile.reset();
    }
    // Cleared along with the file, since it would otherwise point at a level set whose owner is
    // gone.
    m_pLevelSet = nullptr;
    m_nMode = kKLIProviderClosed;
    m_pCapabilities.reset();
}

void XKLIProvider::Release() { delete this; }

eProviderType XKLIProvider::GetProviderType() { return eProviderKLI; }

IO::XKLILevelSet* XKLIProvider::GetLevelSet() { return m_pLevelSet; }

XString XKLIProvider::GetName() { return m_pFile ? m_pFile->GetPath() : XString(""); }

bool XKLIProvider::IsTileExist(int nLevel, int nRow, int nCol)
{
    switch (m_nMode) {
    case kKLIProviderFile: return m_pFile->IsTileInFile(nLevel, nRow, nCol);
    case kKLIProviderCapabilities:
    case kKLIProviderCapabilitiesAlt: return m_pCapabilities->IsTileExist(nLevel, nRow, nCol);
    default: return false;
    }
}

bool XKLIProvider::ReadTile(int nLevel, int nRow, int nCol, GR::tagXTexture* pTile)
{
    // The level set is asked first, so a tile without a record is refused before the file's
    // ReadTile is called. The decoded and raw reads below leave that decision to the file.
    if (m_nMode != kKLIProviderFile || !m_pLevelSet->IsTileExist(nLevel, nRow, nCol))
        return false;
    return m_pFile->ReadTile(nLevel, nRow, nCol, pTile);
}

unsigned char* XKLIProvider::ReadTileDecoded(int nLevel, int nRow, int nCol, int* pnWidth, int* pnHeight)
{
    if (m_nMode != kKLIProviderFile)
        return nullptr;
    return m_pFile->ReadTileDecoded(nLevel, nRow, nCol, pnWidth, pnHeight);
}

bool XKLIProvider::ReadTileRaw(int nLevel, int nRow, int nCol, IO::XKLIReadBuffer* pBuffer)
{
    if (m_nMode != kKLIProviderFile)
        return false;
    return m_pFile->ReadTileRaw(nLevel, nRow, nCol, pBuffer);
}

}  // namespace Veltrane::QOV::DFS
