#pragma once
// Label providers: the place names a label scale draws over the map.
// DFS::XKLPProvider serves one point-name file with its colour, font size and
// level range; DFS::XKLPProviderGroup is the ordered list a label scale owns.
// No lock: names are collected on the thread that prepares the labels (the
// render thread), and adding or clearing must not overlap a collection.

#include "Source/QOVdfs/XPNameFile.h"
#include "foundation/QOVDefs.h"
#include "foundation/XArray.h"
#include "foundation/XString.h"

#include <memory>

namespace Veltrane::QOV::GR {
class XTextPrinter;
}

namespace Veltrane::QOV::IO {

/// One batch of names to draw: entries first .. end - 1 of the name list with
/// one font (the provider's, not owned here) and colour.
struct tagPNameDrawArgs {
    GR::XTextPrinter* pFont = nullptr;
    double r = 1.0, g = 1.0, b = 1.0;
    int nFirst = 0;
    int nEnd = 0;
};

}  // namespace Veltrane::QOV::IO

namespace Veltrane::QOV::DFS {

class QOV_API XKLPProviderBase {
public:
    virtual ~XKLPProviderBase() = default;
    /// Destroys the provider.
    virtual void Release() { delete this; }
    virtual void Close() = 0;
    virtual int GetProviderType() = 0;
    virtual bool IsTileExist(int nLevel, int nRow, int nCol) = 0;
    /// Appends the names of quarter nQuadrant of tile (level, row, col) and one
    /// draw record; the colour, font size and font outputs get this provider's.
    virtual bool GetNames(int nLevel, int nRow, int nCol, int nQuadrant, XArray<IO::tagPName>* pNames,
                          XArray<IO::tagPNameDrawArgs>* pDrawArgs, double* r, double* g, double* b, int* pFontSize,
                          GR::XTextPrinter** ppFont) = 0;
};

class QOV_API XKLPProvider : public XKLPProviderBase {
public:
    XKLPProvider() = default;
    ~XKLPProvider() override;

    /// Opens a point-name file read only; false (nothing changed) when a file
    /// is already open or the file does not open.
    bool Open(XString strPath, int nFontSize, int nLowestLevel, int nHighestLevel, double r, double g, double b);
    void Close() override;
    int GetProviderType() override { return 1; }
    bool IsTileExist(int, int, int) override { return true; }
    /// False, nothing written, when closed or outside the level range (both
    /// bounds set); the font is made on the first call that passes, bold
    /// "Arial" of the font size, owned by the graphics record's render target.
    bool GetNames(int nLevel, int nRow, int nCol, int nQuadrant, XArray<IO::tagPName>* pNames,
                  XArray<IO::tagPNameDrawArgs>* pDrawArgs, double* r, double* g, double* b, int* pFontSize,
                  GR::XTextPrinter** ppFont) override;
    XString GetPathName() const;

    int GetFontSize() const noexcept { return m_nFontSize; }
    int GetLowestLevel() const noexcept { return m_nLowestLevel; }
    int GetHighestLevel() const noexcept { return m_nHighestLevel; }

private:
    IO::XPNameFile* m_pFile = nullptr;  ///< owned
    double m_r = 1.0, m_g = 1.0, m_b = 1.0;
    int m_nFontSize = 12;
    int m_nLowestLevel = -1;
    int m_nHighestLevel = -1;
    GR::XTextPrinter* m_pFont = nullptr;  ///< owned
};

class QOV_API XKLPProviderGroup {
public:
    XKLPProviderGroup() = default;
    virtual ~XKLPProviderGroup();
    XKLPProviderGroup(const XKLPProviderGroup&) = delete;
    XKLPProviderGroup& operator=(const XKLPProviderGroup&) = delete;

    /// Releases every provider and empties the list.
    void RemoveAll();
    /// Opens a provider on the file and appends it; false when it does not open.
    bool AddFile(const char* pszPath, double r, double g, double b, int nFontSize, int nLowestLevel, int nHighestLevel);
    /// Appends a provider (the group owns it); false for null.
    bool AddProvider(XKLPProviderBase* pProvider);
    bool IsValidProvider(XKLPProviderBase* pProvider) const noexcept { return pProvider != nullptr; }
    int GetCount() const noexcept { return m_providers.GetSize(); }
    XKLPProviderBase* GetProvider(int nIndex) const noexcept;
    /// Every provider's GetNames in list order; the shared outputs end with the
    /// last provider's values. Always true.
    bool GetNames(int nLevel, int nRow, int nCol, int nQuadrant, XArray<IO::tagPName>* pNames,
                  XArray<IO::tagPNameDrawArgs>* pDrawArgs, double* r, double* g, double* b, int* pFontSize,
                  GR::XTextPrinter** ppFont);

private:
    XArray<XKLPProviderBase*> m_providers;
};

}  // namespace Veltrane::QOV::DFS
