/*
 * Serves tiles from a list of providers in which a lower index has priority. Entry i is spread
 * over three parallel arrays for provider, ownership and enabled flag, so a change to the list
 * must treat all three alike while m_lock is held. ReadTile takes the first enabled provider that
 * delivers as the base and fills its fully transparent pixels from providers further down, falling
 * back to their ancestor tiles. ReadTileOrAncestor does the same level by level upwards and cuts
 * out the part wanted. Both report the revision of the list that produced the tile.
 */
#include "Source/QOVdfs/XKLIProviderGroup.h"

#include "Source/QOVdfs/XKLIProvider.h"
#include "Source/QOVgr/XTexture.h"
#include "Source/QOVgr/XTileGrid.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <new>

namespace Veltrane::QOV::DFS {

namespace {

constexpr int kPixelBytes = 4;
// Reported with a failed read. It cannot be mistaken for a real revision, since the counter starts
// at 0 and is incremented or reset to 0.
constexpr int kNoRevision = -1;


// Null when memory runs out, which each caller tests for.
GR::XTexturePtr NewTexture() { return GR::XTexturePtr(new (std::nothrow) GR::tagXTexture); }

bool IsCompressed(int nFormat) noexcept
{
    return nFormat == GR::kTextureDXT1 || nFormat == GR::kTextureDXT3 || nFormat == GR::kTextureDXT5;
}

// Where a layout keeps R, G, B and A (4-byte layouts only); -1: not one.
struct tagOrder {
    int r, g, b, a;
};
// A format not listed here makes Compose return its base tile without filling holes.
bool OrderOf(int nFormat, tagOrder& o) noexcept
{
    switch (nFormat) {
    case GR::kTextureRGBA: o = {0, 1, 2, 3}; return true;
    case GR::kTextureBGRA: o = {2, 1, 0, 3}; return true;
    case GR::kTextureABGR: o = {3, 2, 1, 0}; return true;
    default: return false;
    }
}

// The part of (l, r, c) that covers (level, row, col) cut out as RGBA, or
// the whole tile converted to RGBA when l == level; null on failure.
GR::XTexturePtr CoveringPart(const GR::tagXTexture& source, int l, int nLevel, int nRow, int nCol)
{
    // The full rectangle goes through the same call as a cut-out, so the result is RGBA at the
    // source's own size.
    if (l == nLevel)
        return GR::XTexturePtr(GR::XgrCreateSubTexture(&source, 0, 0, source.m_nWidth, source.m_nHeight));
    int nAncRow = 0, nAncCol = 0;
    double u0 = 0, v0 = 0, u1 = 0, v1 = 0;
    if (!GR::XgrGetAncestorTileRect(l, nRow, nLevel, nCol, nAncRow, nAncCol, u0, v0, u1, v1))
        return nullptr;
    const int w = source.m_nWidth;
    const int h = source.m_nHeight;
    // The fractions are scaled to pixels: for a 256-pixel-wide ancestor, u from 0.5 to 1 selects
    // 128 to 256. For a distant ancestor both edges can truncate to one pixel, as 0.001 and 0.003
    // both give 0, which is why Compose tests the size of the result.
    return GR::XTexturePtr(GR::XgrCreateSubTexture(&source, static_cast<int>(u0 * w), static_cast<int>(v0 * h),
                                              static_cast<int>(u1 * w), static_cast<int>(v1 * h)));
}

}  // namespace

XKLIProviderGroup::XKLIProviderGroup(XString strName) : m_strName(strName), m_nRevision(0) {}

XKLIProviderGroup::~XKLIProviderGroup() { RemoveAll(); }

bool XKLIProviderGroup::IsEnabledAt(int i) const noexcept
{
    // atomic_ref needs a non-const object, hence the cast; the byte is merely read. The index is
    // not tested here, so callers must have checked it and hold the lock.
    return std::atomic_ref<BYTE>(const_cast<BYTE&>(m_enabled[i])).load() != 0;
}

void XKLIProviderGroup::SetEnabledAt(int i, bool bEnabled) noexcept
{
    std::atomic_ref<BYTE>(m_enabled[i]).store(bEnabled ? 1 : 0);
}

// --- adding -----------------------------------------------------------------

bool XKLIProviderGroup::Append(XString strName, XKLIProviderBase* pProvider, bool bOwned, bool bEnabled)
{
    // IndexOfName compares the name stored in the provider, so it must be set for the entry to be
    // found. The caller holds the lock and has made sure that the name is free.
    pProvider->SetRegisteredName(strName);
    m_providers.Add(pProvider);
    m_owned.Add(bOwned ? 1 : 0);
    m_enabled.Add(bEnabled ? 1 : 0);
    return true;
}

bool XKLIProviderGroup::AddFile(XString strName, XString strPath)
{
    // The name test and the append under one lock: two threads adding one
    // name must not both pass the test.
    XLock lock(&m_lock);
    // IndexOfName takes m_lock again below this call, so the lock must be one that a thread can
    // enter repeatedly. Many methods here nest in this way.
    if (ExistsByName(strName))
        return false;
    XKLIProvider* pProvider = new (std::nothrow) XKLIProvider;
    if (pProvider == nullptr)
        return false;
    pProvider->SetRegisteredName(strName);
    // Nothing has been appended yet, so a failed open just has to destroy the new provider.
    if (!pProvider->Open(strPath)) {
        pProvider->Release();
        return false;
    }
    return Append(strName, pProvider, true, true);
}

// On false the group keeps no reference and the provider stays with the caller. On success bOwned
// decides whether the group releases it when the entry is removed.
bool XKLIProviderGroup::AddProvider(XString strName, XKLIProviderBase* pProvider, bool bOwned, bool bEnabled)
{
    XLock lock(&m_lock);
    if (pProvider == nullptr || ExistsByName(strName))
        return false;
    Append(strName, pProvider, bOwned, bEnabled);
    ++m_nRevision;
    return true;
}

bool XKLIProviderGroup::AddProviderStub(XString strName, XString, XString, XString)
{
    XLock lock(&m_lock);
    return !ExistsByName(strName);
}

// --- lookup -----------------------------------------------------------------

int XKLIProviderGroup::GetCount()
{
    XLock lock(&m_lock);
    return m_providers.GetSize();
}

// The lock covers the lookup, not the use of the result. An owned provider is released when its
// entry is removed, so the caller must not keep the pointer beyond that.
XKLIProviderBase* XKLIProviderGroup::GetAt(int nIndex)
{
    XLock lock(&m_lock);
    return nIndex >= 0 && nIndex < m_providers.GetSize() ? m_providers[nIndex] : nullptr;
}

XKLIProviderBase* XKLIProviderGroup::GetByName(XString strName)
{
    XLock lock(&m_lock);
    const int i = IndexOfName(strName);
    return i >= 0 ? m_providers[i] : nullptr;
}

bool XKLIProviderGroup::ExistsByName(XString strName) { return IndexOfName(strName) >= 0; }

// Returns -1 for an unknown name. The overloads that take a name pass this straight to their index
// versions, whose range tests turn it into false or no action.
int XKLIProviderGroup::IndexOfName(XString strName)
{
    XLock lock(&m_lock);
    for (int i = 0; i < m_providers.GetSize(); ++i)
        if (m_providers[i]->GetRegisteredName() == strName)
            return i;
    return -1;
}

int XKLIProviderGroup::GetRevision()
{
    XLock lock(&m_lock);
    return m_nRevision;
}

// --- removal ----------------------------------------------------------------

void XKLIProviderGroup::RemoveEntry(int i)
{
    // An owned provider must be released before its pointer leaves the array; one that is not
    // owned is simply forgotten. The caller holds the lock and has checked the index.
    if (m_owned[i] != 0)
        m_providers[i]->Release();
    m_providers.RemoveAt(i);
    m_owned.RemoveAt(i);
    m_enabled.RemoveAt(i);
}

bool XKLIProviderGroup::RemoveAt(int nIndex)
{
    XLock lock(&m_lock);
    if (nIndex < 0 || nIndex >= m_providers.GetSize())
        return false;
    RemoveEntry(nIndex);
    ++m_nRevision;
    return true;
}

// The lock spans both the lookup and the removal. If it were taken for each step alone, another
// thread could shift the list in between and the index would name a different provider.
bool XKLIProviderGroup::RemoveByName(XString strName)
{
    XLock lock(&m_lock);
    return RemoveAt(IndexOfName(strName));
}

void XKLIProviderGroup::RemoveAll()
{
    XLock lock(&m_lock);
    // Releases just the owned providers, while the ownership array still lines up with them, and
    // then empties all three arrays.
    for (int i = 0; i < m_providers.GetSize(); ++i)
        if (m_owned[i] != 0)
            m_providers[i]->Release();
    m_providers.RemoveAll();
    m_owned.RemoveAll();
    m_enabled.RemoveAll();
    m_nRevision = 0;
}

// --- enabling ---------------------------------------------------------------
// The flags are atomic bytes; the lock is taken as well, since an add or a
// removal on another thread may move the flag array under the writer.

void XKLIProviderGroup::SetAllEnabled(bool bEnabled)
{
    XLock lock(&m_lock);
    for (int i = 0; i < m_enabled.GetSize(); ++i)
        SetEnabledAt(i, bEnabled);
}

// An index outside the list is ignored, including the -1 of an unknown name.
void XKLIProviderGroup::SetEnabled(int nIndex, bool bEnabled)
{
    XLock lock(&m_lock);
    if (nIndex >= 0 && nIndex < m_enabled.GetSize())
        SetEnabledAt(nIndex, bEnabled);
}

void XKLIProviderGroup::SetEnabled(XString strName, bool bEnabled)
{
    XLock lock(&m_lock);
    SetEnabled(IndexOfName(strName), bEnabled);
}

// True for an empty list, since no entry is found disabled.
bool XKLIProviderGroup::IsAllEnabled()
{
    XLock lock(&m_lock);
    for (int i = 0; i < m_enabled.GetSize(); ++i)
        if (!IsEnabledAt(i))
            return false;
    return true;
}

bool XKLIProviderGroup::IsEnabled(int nIndex)
{
    XLock lock(&m_lock);
    return nIndex >= 0 && nIndex < m_enabled.GetSize() && IsEnabledAt(nIndex);
}

bool XKLIProviderGroup::IsProviderType5(int nIndex)
{
    XLock lock(&m_lock);
    return nIndex >= 0 && nIndex < m_providers.GetSize() && m_providers[nIndex]->GetProviderType() == eProviderType5;
}

bool XKLIProviderGroup::IsProviderType5(XString strName)
{
    XLock lock(&m_lock);
    return IsProviderType5(IndexOfName(strName));
}

// --- ordering ---------------------------------------------------------------

void XKLIProviderGroup::Exchange(int i, int j)
{
    // Provider, ownership and flag trade places together. If one were left behind, the group could
    // release a provider it does not own or enable the wrong one. With i equal to j nothing
    // changes.
    XKLIProviderBase* p = m_providers[i];
    m_providers[i] = m_providers[j];
    m_providers[j] = p;
    const BYTE o = m_owned[i];
    m_owned[i] = m_owned[j];
    m_owned[j] = o;
    const bool e = IsEnabledAt(i);
    SetEnabledAt(i, IsEnabledAt(j));
    SetEnabledAt(j, e);
}

// nTo counts positions after the entry has been taken out, and a value at or past the new end
// appends. From A B C D, moving 2 to 0 gives C A B D, and moving 1 to 4 gives A C D B. The
// provider is not released on the way, unlike in RemoveEntry.
void XKLIProviderGroup::MoveEntry(int nFrom, int nTo)
{
    XKLIProviderBase* p = m_providers[nFrom];
    const BYTE o = m_owned[nFrom];
    const BYTE e = IsEnabledAt(nFrom) ? 1 : 0;
    m_providers.RemoveAt(nFrom);
    m_owned.RemoveAt(nFrom);
    m_enabled.RemoveAt(nFrom);
    if (nTo >= m_providers.GetSize()) {
        m_providers.Add(p);
        m_owned.Add(o);
        m_enabled.Add(e);
    } else {
        m_providers.InsertAt(nTo, p);
        m_owned.InsertAt(nTo, o);
        m_enabled.InsertAt(nTo, e);
    }
}

bool XKLIProviderGroup::Swap(int i, int j)
{
    XLock lock(&m_lock);
    const int n = m_providers.GetSize();
    if (i < 1 || i >= n || j < 1 || j >= n)
        return false;
    Exchange(i, j);
    ++m_nRevision;
    return true;
}

bool XKLIProviderGroup::MoveUp(int i)
{
    XLock lock(&m_lock);
    // Up means towards index 0 and thus higher priority, so the first entry has nowhere to go.
    if (i < 1 || i >= m_providers.GetSize())
        return false;
    Exchange(i - 1, i);
    ++m_nRevision;
    return true;
}

bool XKLIProviderGroup::MoveDown(int i)
{
    XLock lock(&m_lock);
    // The last entry that can move down is at size - 2. For an empty list the limit is -2, so
    // every index is refused.
    if (i < 0 || i > m_providers.GetSize() - 2)
        return false;
    Exchange(i, i + 1);
    ++m_nRevision;
    return true;
}

bool XKLIProviderGroup::MoveToTop(int i)
{
    XLock lock(&m_lock);
    if (i < 1 || i >= m_providers.GetSize())
        return false;
    MoveEntry(i, 0);
    ++m_nRevision;
    return true;
}

bool XKLIProviderGroup::MoveToBottom(int i)
{
    XLock lock(&m_lock);
    if (i < 0 || i > m_providers.GetSize() - 2)
        return false;
    // The size before removal lies past the end once the entry is out, so MoveEntry appends it.
    MoveEntry(i, m_providers.GetSize());
    ++m_nRevision;
    return true;
}

// As with RemoveByName, lookup and move share one lock so that the index still fits when it is
// used.
bool XKLIProviderGroup::MoveUp(XString strName)
{
    XLock lock(&m_lock);
    return MoveUp(IndexOfName(strName));
}

bool XKLIProviderGroup::MoveDown(XString strName)
{
    XLock lock(&m_lock);
    return MoveDown(IndexOfName(strName));
}

bool XKLIProviderGroup::MoveToTop(XString strName)
{
    XLock lock(&m_lock);
    return MoveToTop(IndexOfName(strName));
}

bool XKLIProviderGroup::MoveToBottom(XString strName)
{
    XLock lock(&m_lock);
    return MoveToBottom(IndexOfName(strName));
}

// --- tiles ------------------------------------------------------------------

bool XKLIProviderGroup::IsTileExist(int nLevel, int nRow, int nCol)
{
    if (nLevel < 0)
        return false;
    XLock lock(&m_lock);
    // Disabled providers are skipped, and the lock stays held during the provider calls so that no
    // entry can be removed while it is being asked.
    for (int i = 0; i < m_providers.GetSize(); ++i)
        if (IsEnabledAt(i) && m_providers[i]->IsTileExist(nLevel, nRow, nCol))
            return true;
    return false;
}

bool XKLIProviderGroup::IsTileOrAncestorExist(int nLevel, int nRow, int nCol)
{
    if (nLevel < 0)
        return false;
    XLock lock(&m_lock);
    for (int i = 0; i < m_providers.GetSize(); ++i) {
        if (!IsEnabledAt(i))
            continue;
        // The full chain of ancestors is tried for one provider before the next is asked; halving
        // row and column gives the parent tile.
        for (int l = nLevel, r = nRow, c = nCol; l >= 0; --l, r /= 2, c /= 2)
            if (m_providers[i]->IsTileExist(l, r, c))
                return true;
    }
    return false;
}

bool XKLIProviderGroup::FillHoles(GR::tagXTexture* pBase, int nAlphaByte, const GR::tagXTexture* pSource)
{
    // The result needs no test, because Compose calls this after OrderOf has accepted the same
    // format. The source must be RGBA and at least one pixel in size.
    tagOrder o{};
    OrderOf(pBase->m_nFormat, o);
    const int W = pBase->m_nWidth;
    const int H = pBase->m_nHeight;
    const int sw = pSource->m_nWidth;
    const int sh = pSource->m_nHeight;
    bool bComplete = true;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            BYTE* d = pBase->m_pPixels + (static_cast<size_t>(y) * W + x) * kPixelBytes;
            // Only pixels with alpha exactly 0 are holes. Partly transparent ones stay as they are
            // and are not blended.
            if (d[nAlphaByte] != 0)
                continue;
            // Takes the nearest source pixel without interpolation, so the two sizes may differ.
            // With a 256-wide base and a 128-wide source, x = 255 gives 255 x 128 / 256 = 127, the
            // last column; the result stays below sw because x is below W.
            const int sx = static_cast<int>(int64_t{x} * sw / W);
            const int sy = static_cast<int>(int64_t{y} * sh / H);
            const BYTE* s = pSource->m_pPixels + (static_cast<size_t>(sy) * sw + sx) * kPixelBytes;
            // The source is RGBA; the base keeps its own layout.
            d[o.r] = s[0];
            d[o.g] = s[1];
            d[o.b] = s[2];
            d[o.a] = s[3];
            // The copied pixel may itself be transparent, and then the tile still needs a further
            // source.
            if (d[nAlphaByte] == 0)
                bComplete = false;
        }
    return bComplete;
}

// Fails only when no enabled provider delivers the tile. Once a base has been read the answer is
// true, even if holes remain. The caller must hold the lock and pass a fresh texture.
bool XKLIProviderGroup::Compose(int nLevel, int nRow, int nCol, GR::tagXTexture* pTile)
{
    const int n = m_providers.GetSize();
    int b = 0;
    for (; b < n; ++b)
        if (IsEnabledAt(b) && m_providers[b]->ReadTile(nLevel, nRow, nCol, pTile))
            break;
    if (b == n)
        return false;
    // Compressed blocks hold no separate alpha byte per pixel, so such a tile is returned
    // unfilled.
    if (IsCompressed(pTile->m_nFormat))
        return true;
    tagOrder order{};
    if (!OrderOf(pTile->m_nFormat, order))
        return true;
    const int64_t nBytes = int64_t{pTile->m_nWidth} * pTile->m_nHeight * kPixelBytes;
    // A tile with fewer bytes than its pixels need is handed on as it is.
    if (pTile->m_pPixels == nullptr || pTile->m_nWidth < 1 || pTile->m_nHeight < 1 || pTile->m_nByteSize < nBytes)
        return true;
    bool bHole = false;
    // Visits just the alpha bytes, 3, 7, 11 and so on for RGBA, and stops at the first zero. An
    // opaque tile thus costs one scan and no further reads.
    for (int64_t i = order.a; i < nBytes && !bHole; i += kPixelBytes)
        bHole = pTile->m_pPixels[i] == 0;
    if (!bHole)
        return true;

    // Starts behind the base: the entries before it were disabled or could not deliver this tile.
    for (int p = b + 1; p < n; ++p) {
        XKLIProviderBase* pProvider = m_providers[p];
        // Asking the index first spares a provider that has neither the tile nor an ancestor a
        // series of failing reads.
        if (!IsEnabledAt(p) || !pProvider->IsTileOrAncestorExist(nLevel, nRow, nCol))
            continue;
        // Runs from the finest level upwards, so a hole gets the most detailed pixel this provider
        // has. Coarser ancestors fill only what is still transparent.
        for (int l = nLevel, r = nRow, c = nCol; l >= 0; --l, r /= 2, c /= 2) {
            GR::XTexturePtr pRead = NewTexture();
            // A new texture is used for each attempt, so a failed read leaves nothing behind for
            // the next one.
            if (!pRead || !pProvider->ReadTile(l, r, c, pRead.get()))
                continue;
            // Every source becomes RGBA first: DXT blocks and 1- to 3-byte
            // pixels must not be read as 4-byte pixels.
            const GR::XTexturePtr pSource = CoveringPart(*pRead, l, nLevel, nRow, nCol);
            if (!pSource || pSource->m_nWidth < 1 || pSource->m_nHeight < 1)
                continue;
            // Ends the whole search as soon as no pixel with alpha 0 is left.
            if (FillHoles(pTile, order.a, pSource.get()))
                return true;
        }
    }
    return true;
}

GR::tagXTexture* XKLIProviderGroup::ReadTile(int nLevel, int nRow, int nCol, int* pnRevision)
{
    // Set before anything can fail, so that each early return leaves the caller with -1.
    if (pnRevision != nullptr)
        *pnRevision = kNoRevision;
    XLock lock(&m_lock);
    if (!IsTileExist(nLevel, nRow, nCol))
        return nullptr;
    GR::XTexturePtr pTile = NewTexture();
    if (!pTile || !Compose(nLevel, nRow, nCol, pTile.get()))
        return nullptr;
    pTile->m_nFilterType = GR::kTextureFilterLinear;
    pTile->m_nWrapMode = GR::kTextureWrapClampToEdge;
    // Read under the same lock as the composition, so the number belongs to the list that made
    // this tile.
    if (pnRevision != nullptr)
        *pnRevision = m_nRevision;
    // Ownership passes to the caller.
    return pTile.release();
}

GR::tagXTexture* XKLIProviderGroup::ReadTileOrAncestor(int nLevel, int nRow, int nCol, int* pnRevision)
{
    if (pnRevision != nullptr)
        *pnRevision = kNoRevision;
    XLock lock(&m_lock);
    if (!IsTileOrAncestorExist(nLevel, nRow, nCol))
        return nullptr;
    // Declared outside the loop because it must still tell, after the loop, at which level a tile
    // was found. A request for (5, 12, 20) may end at (3, 3, 5).
    int l = nLevel;
    GR::XTexturePtr pWork;
    for (int r = nRow, c = nCol; l >= 0; --l, r /= 2, c /= 2) {
        pWork = NewTexture();
        if (pWork && Compose(l, r, c, pWork.get()))
            break;
        // Dropped after a failed attempt, so a null pWork after the loop means that no level
        // delivered.
        pWork.reset();
    }
    if (!pWork)
        return nullptr;
    // Also applied when the tile was found at the requested level, so this method returns RGBA,
    // whereas ReadTile keeps the format of its base provider.
    GR::XTexturePtr pOut = CoveringPart(*pWork, l, nLevel, nRow, nCol);
    if (!pOut)
        return nullptr;
    pOut->m_nFilterType = GR::kTextureFilterLinear;
    pOut->m_nWrapMode = GR::kTextureWrapClampToEdge;
    if (pnRevision != nullptr)
        *pnRevision = m_nRevision;
    return pOut.release();
}

unsigned char* XKLIProviderGroup::ReadTileDecoded(int nLevel, int nRow, int nCol, int* pnWidth, int* pnHeight)
{
    XLock lock(&m_lock);
    // The first enabled provider whose index has the tile gives the answer, even if its read then
    // returns null. No holes are filled here, unlike in ReadTile.
    for (int i = 0; i < m_providers.GetSize(); ++i)
        if (IsEnabledAt(i) && m_providers[i]->IsTileExist(nLevel, nRow, nCol))
            return m_providers[i]->ReadTileDecoded(nLevel, nRow, nCol, pnWidth, pnHeight);
    return nullptr;
}

bool XKLIProviderGroup::ReadTileRGBA(int nLevel, int nRow, int nCol, IO::XKLIReadBuffer* pBuffer)
{
    XLock lock(&m_lock);
    // Chooses the provider as ReadTileDecoded does, so the buffer holds one provider's pixels
    // without composition.
    for (int i = 0; i < m_providers.GetSize(); ++i)
        if (IsEnabledAt(i) && m_providers[i]->IsTileExist(nLevel, nRow, nCol))
            return m_providers[i]->ReadTileRGBA(nLevel, nRow, nCol, pBuffer);
    return false;
}

}  // namespace Veltrane::QOV::DFS
