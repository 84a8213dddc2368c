// Data-service test plug-ins, one source built as several libraries:
//   XDFS_TEST_COLOUR  ".xct" files (any case): a text file
//                     "XCT <level> <rowLL> <colLL> <rowUR> <colUR> <r> <g> <b>"
//                     served as 8 x 8 RGBA tiles of that colour;
//   XDFS_TEST_NOKEY   everything but XGetDriverKey, links nothing of ours;
//   XDFS_TEST_KLEONLY ".xct" files through the KLE entry only;
//   XDFS_TEST_TWIN    ".xtw" files; providers named XDFS_TEST_TWIN;
//   XDFS_TEST_LOWER   ".xlc" compared byte for byte (lower case only).
// Strings the host passes are destroyed by the host (the caller), so the
// entries taking one need nothing of the foundation's code.

#include "Source/QOVdfs/XdfsDriver.h"

#ifndef XDFS_TEST_NOKEY
#include "Source/QOVdfs/XKLILevelSet.h"
#include "Source/QOVgr/XTexture.h"

#include <cstdio>
#include <new>
#endif

#include <cstring>

using namespace Veltrane::QOV;

#define XDFS_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

#if defined(XDFS_TEST_COLOUR) || defined(XDFS_TEST_KLEONLY)
constexpr char kExtension[] = ".xct";
constexpr bool kAnyCase = true;
#elif defined(XDFS_TEST_TWIN)
constexpr char kExtension[] = ".xtw";
constexpr bool kAnyCase = true;
#elif defined(XDFS_TEST_LOWER)
constexpr char kExtension[] = ".xlc";
constexpr bool kAnyCase = false;
#else
constexpr char kExtension[] = ".xnk";
constexpr bool kAnyCase = true;
#endif

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool HasExtension(const char* path)
{
    const size_t n = std::strlen(path);
    const size_t e = std::strlen(kExtension);
    if (n < e)
        return false;
    for (size_t i = 0; i < e; ++i) {
        const char c = path[n - e + i];
        if ((kAnyCase ? Lower(c) : c) != kExtension[i])
            return false;
    }
    return true;
}

#ifndef XDFS_TEST_NOKEY
constexpr int kTileSide = 8;

/// Tiles of one colour over one level rectangle.
class XColourProvider : public DFS::XKLIProviderBase {
public:
    XColourProvider(const char* name, int level, int rowLL, int colLL, int rowUR, int colUR, const BYTE rgb[3])
        : m_strLabel(name), m_levels(1.0, 18.0)
    {
        m_levels.AddLevelAt(level, rowLL, colLL, rowUR, colUR, kTileSide, kTileSide, 0, kTileSide * kTileSide * 4, 0);
        std::memcpy(m_rgb, rgb, 3);
    }
    IO::XKLILevelSet* GetLevelSet() override { return &m_levels; }
    XString GetName() override { return m_strLabel; }
    bool IsTileExist(int nLevel, int nRow, int nCol) override { return m_levels.IsTileExist(nLevel, nRow, nCol); }
    bool ReadTile(int nLevel, int nRow, int nCol, GR::tagXTexture* pTile) override
    {
        if (pTile == nullptr || !IsTileExist(nLevel, nRow, nCol))
            return false;
        const int n = kTileSide * kTileSide * 4;
        pTile->m_pPixels = new (std::nothrow) BYTE[n];
        if (pTile->m_pPixels == nullptr)
            return false;
        for (int i = 0; i < n; i += 4) {
            std::memcpy(pTile->m_pPixels + i, m_rgb, 3);
            pTile->m_pPixels[i + 3] = 255;
        }
        pTile->m_nWidth = pTile->m_nHeight = kTileSide;
        pTile->m_nByteSize = n;
        pTile->m_nFormat = GR::kTextureRGBA;
        return true;
    }

private:
    XString m_strLabel;
    IO::XKLILevelSet m_levels;
    BYTE m_rgb[3];
};

#ifdef XDFS_TEST_COLOUR
/// The provider of a colour file, or null when it does not read.
DFS::XKLIProviderBase* OpenColourFile(const char* path)
{
    FILE* f = std::fopen(path, "r");
    if (f == nullptr)
        return nullptr;
    int level = 0, rowLL = 0, colLL = 0, rowUR = 0, colUR = 0, r = 0, g = 0, b = 0;
    const int got = std::fscanf(f, "XCT %d %d %d %d %d %d %d %d", &level, &rowLL, &colLL, &rowUR, &colUR, &r, &g, &b);
    std::fclose(f);
    if (got != 8)
        return nullptr;
    const BYTE rgb[3] = {static_cast<BYTE>(r), static_cast<BYTE>(g), static_cast<BYTE>(b)};
    XString name("Colour:");
    name += path;
    return new (std::nothrow) XColourProvider(name, level, rowLL, colLL, rowUR, colUR, rgb);
}
#endif

#ifdef XDFS_TEST_KLEONLY
class XTestKLEProvider : public DFS::XKLEProviderBase {};
#endif
#endif  // !XDFS_TEST_NOKEY

int g_dummy;

}  // namespace

XDFS_EXPORT void* XGetManufacturer() { return &g_dummy; }
XDFS_EXPORT void* XGetDepenpenceLibary() { return &g_dummy; }
XDFS_EXPORT void* XGetDescription() { return &g_dummy; }
XDFS_EXPORT void* XGetImportExtensionList() { return &g_dummy; }
XDFS_EXPORT void* XGetExportExtensionList() { return &g_dummy; }
XDFS_EXPORT bool XIsImportSupported(XString strPath) { return HasExtension(strPath.c_str()); }
XDFS_EXPORT void* XIsExportSupported() { return nullptr; }
#ifndef XDFS_TEST_NOKEY
XDFS_EXPORT void* XGetDriverKey() { return &g_dummy; }
#endif

#if defined(XDFS_TEST_COLOUR)
XDFS_EXPORT DFS::XKLIProviderBase* XOpenKLIProvider(XString strPath) { return OpenColourFile(strPath.c_str()); }
#elif defined(XDFS_TEST_TWIN) || defined(XDFS_TEST_LOWER)
XDFS_EXPORT DFS::XKLIProviderBase* XOpenKLIProvider(XString strPath)
{
    const BYTE grey[3] = {128, 128, 128};
#ifdef XDFS_TEST_TWIN
    return new (std::nothrow) XColourProvider(XDFS_TEST_TWIN, 0, 0, 0, 0, 0, grey);
#else
    return new (std::nothrow) XColourProvider("Lower", 0, 0, 0, 0, 0, grey);
#endif
}
#elif defined(XDFS_TEST_KLEONLY)
XDFS_EXPORT DFS::XKLEProviderBase* XOpenKLEProvider(XString strPath) { return new (std::nothrow) XTestKLEProvider; }
#else
// A complete set of Open entries: only the missing key refuses this library.
XDFS_EXPORT DFS::XKLIProviderBase* XOpenKLIProvider(XString strPath) { return nullptr; }
#endif
