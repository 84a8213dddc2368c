#pragma once
// DFS::XKLIProvider: the tile provider over one KLI tiled file (mode 1), or
// over the tile sets a capabilities document describes (modes 2 and 3, which
// answer existence questions only).

#include "Source/QOVdfs/XKLIProviderBase.h"
#include "foundation/QOVDefs.h"
#include "foundation/XString.h"

#include <memory>

namespace Veltrane::QOV::IO {
class XKLIFile;
}

namespace Veltrane::QOV::DFS {

class XKLICapabilities;

/// Provider modes.
inline constexpr int kKLIProviderClosed = 0;
inline constexpr int kKLIProviderFile = 1;
inline constexpr int kKLIProviderCapabilities = 2;
inline constexpr int kKLIProviderCapabilitiesAlt = 3;

/// Takes no lock of its own: the file serialises its reads, the group its
/// list changes. Open and Close must not overlap reads.
class QOV_API XKLIProvider : public XKLIProviderBase {
public:
    XKLIProvider();
    ~XKLIProvider() override;

    /// Opens the KLI file read-only. False when a file or document is
    /// already held, the file cannot be opened or its header is not valid;
    /// the provider then stays closed and reusable.
    bool Open(XString strPath);
    /// Loads a capabilities document and answers existence from it (mode 2
    /// or 3; every read fails there). False when something is already held,
    /// the mode is not 2 or 3, or the document yields no entry.
    bool OpenCapabilities(XString strPath, int nMode = kKLIProviderCapabilities);
    /// Closes and destroys the file and the document; mode 0.
    void Close();
    int GetMode() const noexcept { return m_nMode; }

    void Release() override;
    eProviderType GetProviderType() override;
    IO::XKLILevelSet* GetLevelSet() override;
    /// The open file's path; "" when no file is open.
    XString GetName() override;
    /// Mode 1: the file indexes the tile and holds it wholly; modes 2 and 3:
    /// the document describes it; otherwise false.
    bool IsTileExist(int nLevel, int nRow, int nCol) override;
    /// Mode 1: the file's DXT blocks (formats 14 to 16); false otherwise.
    bool ReadTile(int nLevel, int nRow, int nCol, GR::tagXTexture* pTile) override;
    /// Mode 1: the file's decoded RGBA pixels; null otherwise.
    unsigned char* ReadTileDecoded(int nLevel, int nRow, int nCol, int* pnWidth, int* pnHeight) override;
    /// Mode 1: the file's stored bytes; false otherwise.
    bool ReadTileRaw(int nLevel, int nRow, int nCol, IO::XKLIReadBuffer* pBuffer) override;

private:
    std::unique_ptr<IO::XKLIFile> m_pFile;
    IO::XKLILevelSet* m_pLevelSet;  ///< the file's; not owned
    std::unique_ptr<XKLICapabilities> m_pCapabilities;
    int m_nMode;
};

}  // namespace Veltrane::QOV::DFS
