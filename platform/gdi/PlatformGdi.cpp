/*
 * Implements GDI-style pens, brushes, fonts, bitmaps and memory contexts in plain memory. A
 * creating function fills an object, Register enters its address in XGdiTable, and that address is
 * the handle; lookups go through the table, so a pointer it does not hold is refused. SelectObject
 * and CreateCompatibleDC raise an object's selection count and DeleteDC or a later selection
 * lowers it. DeleteObject refuses an object while its count is above zero, so deselect first.
 * Stock objects are built on first use and stay registered. One table mutex guards the map, the
 * counts and the selections.
 */
#include "platform/gdi/PlatformGdi.h"

#include "platform/gdi/PlatformGdiImpl.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace Veltrane::QOV::Platform {

namespace {

/// Dash lengths of the cosmetic dash kinds, in pixels (on, off, ...).
constexpr double kDash[] = {18, 6};
constexpr double kDot[] = {3, 3};
// Entries alternate drawn and skipped lengths and start with a drawn one; their number is even, so
// each repeat begins drawn again, here after 9 + 6 + 3 + 6 = 24 pixels.
constexpr double kDashDot[] = {9, 6, 3, 6};
constexpr double kDashDotDot[] = {9, 3, 3, 3, 3, 3};
constexpr double kAlternate[] = {1, 1};

// Most dash entries ExtCreatePen accepts for a PS_USERSTYLE pen; a longer list makes it fail.
constexpr uint32_t kMaxUserStyles = 16;
/// Largest side of a DIB pattern brush; larger ones are refused.
constexpr int32_t kMaxPatternSide = 4096;
/// Largest pixel block of a DIB section, in bytes.
constexpr uint64_t kMaxSectionBytes = 0x80000000ull;

/// The hatch pictures, top row first, bit 7 leftmost. Each is drawn with the
/// phase of the fill styles' 32 x 32 stipple masks, so a mask and its hatch
/// brush show the same pixels.
constexpr uint8_t kHatches[6][8] = {
    {0x00, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},  // horizontal
    {0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01},  // vertical
    {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01},  // falling to the right
    {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80},  // rising to the right
    {0x01, 0xFF, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01},  // cross
    {0x81, 0x42, 0x24, 0x18, 0x18, 0x24, 0x42, 0x81},  // diagonal cross
};

// Turns a finished object into a handle. Fill the object first, since other threads can find it
// once it is in the table. The call takes the table lock, so the caller must not hold it.
template <class T>
T* Register(std::unique_ptr<T> p)
{
    T* raw = p.get();
    XGdiTable::Get().Add(raw, &raw->hdr);
    // Ownership is given up after Add has succeeded: if the insertion throws, the unique_ptr still
    // frees the object and the creating function's catch returns null.
    p.release();
    return raw;
}

// Copies the constant lengths before scaling, so the shared tables stay unchanged for the next
// pen.
void SetDashes(tagPenObject& pen, const double* p, size_t n, double scale)
{
    pen.dashes.assign(p, p + n);
    for (double& d : pen.dashes)
        d *= scale;
}

/// Fills in what drawing needs from the pen's description; false when the
/// description cannot be drawn.
bool PrepareDrawing(tagPenObject& pen)
{
    const uint32_t style = pen.info.dwStyle;
    pen.nDash = style & PS_STYLE_MASK;
    pen.nEndCap = style & PS_ENDCAP_MASK;
    pen.crColor = pen.info.brush.lbColor;
    pen.nWidth = pen.info.dwWidth;
    // A pen from CreatePen carries no type bits, so its width decides: 0 and 1 are cosmetic, 2 and
    // more geometric. A pen from ExtCreatePen states its type.
    pen.bGeometric = pen.info.bExtended ? (style & PS_TYPE_MASK) == PS_GEOMETRIC : pen.nWidth > 1;
    // Predefined dashes grow with the width of a geometric pen.
    const double scale = pen.bGeometric ? std::max<double>(1, pen.nWidth) : 1;
    // A geometric PS_DASH pen 5 wide gets 18 * 5 = 90 on and 6 * 5 = 30 off; a cosmetic one keeps
    // 18 and 6.
    switch (pen.nDash) {
    case PS_SOLID:
    case PS_INSIDEFRAME:
    case PS_NULL:
        // No dash entries means an unbroken line; PS_NULL is told apart by nDash, not by the list.
        pen.dashes.clear();
        return true;
    case PS_DASH:
        SetDashes(pen, kDash, std::size(kDash), scale);
        return true;
    case PS_DOT:
        SetDashes(pen, kDot, std::size(kDot), scale);
        return true;
    case PS_DASHDOT:
        SetDashes(pen, kDashDot, std::size(kDashDot), scale);
        return true;
    case PS_DASHDOTDOT:
        SetDashes(pen, kDashDotDot, std::size(kDashDotDot), scale);
        return true;
    case PS_ALTERNATE:
        // The scale is fixed at 1 because both creating functions keep this kind away from
        // geometric pens.
        SetDashes(pen, kAlternate, std::size(kAlternate), 1);
        return true;
    case PS_USERSTYLE:
        // The caller's lengths are taken as they are, without the width scale of the predefined
        // kinds.
        pen.dashes.assign(pen.info.styleEntries.begin(), pen.info.styleEntries.end());
        return true;
    default:
        return false;
    }
}

int32_t DibRowBytes(int32_t nWidth, int nBitCount) noexcept
{
    // Multiplied in 64 bits so a large width cannot overflow. Rows are padded to 4 bytes: 5 pixels
    // of 24 bits are 120 bits, (120 + 31) / 32 = 4 words, so 16 bytes with 1 of padding.
    const int64_t bits = static_cast<int64_t>(nWidth) * nBitCount;
    return static_cast<int32_t>(((bits + 31) / 32) * 4);
}

/// Copies a packed DIB pattern into the brush; false for formats not served.
bool LoadDibPattern(tagBrushObject& brush, const BITMAPINFO* pbmi)
{
    if (pbmi == nullptr)
        return false;
    const BITMAPINFOHEADER& h = pbmi->bmiHeader;
    // The limits bound the sizes computed below: at most 4096 * 4 bytes * 4096 rows, or 64 MiB, of
    // pixels. The height is range-checked before it is negated, so INT32_MIN does not get that
    // far.
    if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biSize > 1024 || h.biCompression != BI_RGB ||
        (h.biBitCount != 24 && h.biBitCount != 32) || h.biWidth <= 0 || h.biWidth > kMaxPatternSide ||
        h.biHeight == 0 || h.biHeight < -kMaxPatternSide || h.biHeight > kMaxPatternSide ||
        h.biClrUsed > 256)
        return false;
    const int32_t w = h.biWidth;
    const int32_t rows = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    const int32_t rowBytes = DibRowBytes(w, h.biBitCount);
    // A colour table may follow the header even at 24 or 32 bits and has to be skipped: a 40-byte
    // header with 2 colours puts the pixels at 40 + 2 * 4 = 48.
    const size_t pixelOffset = h.biSize + static_cast<size_t>(h.biClrUsed) * sizeof(RGBQUAD);
    const size_t total = pixelOffset + static_cast<size_t>(rowBytes) * static_cast<size_t>(rows);
    const auto* base = reinterpret_cast<const uint8_t*>(pbmi);
    // Sizes come from the header alone, so the caller must provide that many readable bytes. The
    // copy makes the brush independent of the caller's memory afterwards.
    brush.info.packedDib.assign(base, base + total);
    brush.info.nPatternWidth = w;
    brush.info.nPatternHeight = rows;
    brush.info.pattern.resize(static_cast<size_t>(w) * static_cast<size_t>(rows));
    const int bytesPerPixel = h.biBitCount / 8;
    for (int32_t y = 0; y < rows; ++y) {
        // A positive height means the bottom row is stored first, so the rows are flipped to give
        // a top-down pattern: of 3 rows, y = 0 reads stored row 2.
        const int32_t stored = h.biHeight > 0 ? rows - 1 - y : y;
        const uint8_t* row = base + pixelOffset + static_cast<size_t>(stored) * static_cast<size_t>(rowBytes);
        for (int32_t x = 0; x < w; ++x) {
            const uint8_t* px = row + static_cast<size_t>(x) * static_cast<size_t>(bytesPerPixel);
            // DIB pixels are stored blue, green, red, hence the reversed indices; the fourth byte
            // of a 32-bit pixel is ignored.
            brush.info.pattern[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] =
                RGB(px[2], px[1], px[0]);
        }
    }
    return true;
}

// Stock objects live for the whole process and are never deleted.
struct tagStock {
    // Indexed directly by the stock numbers WHITE_BRUSH to NULL_BRUSH, so the order of the colours
    // in the constructor matters.
    tagBrushObject brushes[6];
    // Indexed by the stock number minus WHITE_PEN: white, black, null.
    tagPenObject pens[3];
    tagFontObject systemFont;
    tagBitmapObject bitmap;  ///< the 1 x 1 surface of a new memory context; never drawn on

    // Marks each object as stock before adding it, so no other thread can find it in the table as
    // a deletable one.
    tagStock()
    {
        constexpr COLORREF kBrushColours[] = {RGB(255, 255, 255), RGB(192, 192, 192), RGB(128, 128, 128),
                                              RGB(64, 64, 64), RGB(0, 0, 0), RGB(0, 0, 0)};
        for (int i = 0; i < 6; ++i) {
            // The last entry becomes the null brush; the black given to it just fills the colour
            // slot.
            brushes[i].info.brush = LOGBRUSH{i == NULL_BRUSH ? BS_NULL : BS_SOLID, kBrushColours[i], 0};
            brushes[i].hdr.bStock = true;
            XGdiTable::Get().Add(&brushes[i], &brushes[i].hdr);
        }
        constexpr uint32_t kPenStyles[] = {PS_SOLID, PS_SOLID, PS_NULL};
        constexpr COLORREF kPenColours[] = {RGB(255, 255, 255), RGB(0, 0, 0), RGB(0, 0, 0)};
        for (int i = 0; i < 3; ++i) {
            pens[i].info.dwStyle = kPenStyles[i];
            pens[i].info.brush = LOGBRUSH{BS_SOLID, kPenColours[i], 0};
            (void)PrepareDrawing(pens[i]);
            pens[i].hdr.bStock = true;
            XGdiTable::Get().Add(&pens[i], &pens[i].hdr);
        }
        systemFont.lf.lfHeight = 16;
        systemFont.lf.lfWeight = 700;
        // Seven bytes are the six letters and the terminating zero.
        std::memcpy(systemFont.lf.lfFaceName, "System", 7);
        systemFont.hdr.bStock = true;
        XGdiTable::Get().Add(&systemFont, &systemFont.hdr);
        bitmap.nWidth = 1;
        bitmap.nHeight = 1;
        bitmap.pBits.reset(new uint32_t[1]());
        bitmap.hdr.bStock = true;
        XGdiTable::Get().Add(&bitmap, &bitmap.hdr);
    }
};

// The first call runs the constructor, which takes the table lock through Add, so call this before
// locking the table, as CreateCompatibleDC does.
tagStock& Stock()
{
    static tagStock* s_pStock = new tagStock;  // outlives every static destructor that may still draw
    return *s_pStock;
}

/// Takes one selection off an object (under the table lock).
void Unselect(tagGdiHeader* p) noexcept
{
    // The test for a positive count keeps a surplus call from taking it below zero.
    if (p != nullptr && p->nSelectCount > 0)
        --p->nSelectCount;
}

}  // namespace

// ---------------------------------------------------------------------------
// Handle table

XGdiTable& XGdiTable::Get()
{
    static XGdiTable* s_pTable = new XGdiTable;  // never destroyed: stock objects stay registered
    return *s_pTable;
}

// The header pointer is kept beside the object's address so that type, count and stock flag can be
// read without knowing the concrete type.
void XGdiTable::Add(tagGdiObject* pObject, tagGdiHeader* pHeader)
{
    std::scoped_lock lock(m_mutex);
    m_live.emplace(pObject, pHeader);
}

// Test and removal happen under one lock, so no selection can slip in between. After true the
// table has forgotten the object and the caller must delete it; false covers unknown, selected and
// stock objects.
bool XGdiTable::RemoveUnselected(tagGdiObject* pObject)
{
    std::scoped_lock lock(m_mutex);
    auto it = m_live.find(pObject);
    if (it == m_live.end() || it->second->nSelectCount > 0 || it->second->bStock)
        return false;
    m_live.erase(it);
    return true;
}

// The caller must hold Mutex() and keep it while using the result, because another thread could
// delete the object once it is released. A type of 0 accepts any kind.
tagGdiHeader* XGdiTable::FindLocked(tagGdiObject* p, uint32_t nType) const
{
    if (p == nullptr)
        return nullptr;
    // The handle serves purely as a search key here; the object is not read until its address has
    // been found.
    auto it = m_live.find(p);
    if (it == m_live.end())
        return nullptr;
    if (nType != 0 && it->second->nType != nType)
        return nullptr;
    return it->second;
}

// ---------------------------------------------------------------------------
// Pens, brushes, fonts

HPEN CreatePen(int nStyle, int nWidth, COLORREF crColor)
{
    try {
        auto pen = std::make_unique<tagPenObject>();
        pen->info.dwStyle = static_cast<uint32_t>(nStyle);
        // Negative widths count as 0, which PrepareDrawing treats as a cosmetic pen.
        pen->info.dwWidth = nWidth > 0 ? static_cast<uint32_t>(nWidth) : 0;
        pen->info.brush = LOGBRUSH{BS_SOLID, crColor, 0};
        // The upper bound shuts out PS_USERSTYLE and PS_ALTERNATE, which are left to ExtCreatePen.
        if ((pen->info.dwStyle & PS_STYLE_MASK) > PS_INSIDEFRAME || !PrepareDrawing(*pen))
            return nullptr;
        return Register(std::move(pen));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

HPEN ExtCreatePen(uint32_t dwStyle, uint32_t dwWidth, const LOGBRUSH* plb, uint32_t dwStyleCount,
                  const uint32_t* pStyle)
{
    if (plb == nullptr)
        return nullptr;
    const uint32_t type = dwStyle & PS_TYPE_MASK;
    const uint32_t dash = dwStyle & PS_STYLE_MASK;
    if (type != PS_COSMETIC && type != PS_GEOMETRIC)
        return nullptr;
    // A cosmetic pen must be exactly 1 wide and solid in colour; hatched or null brushes need a
    // geometric pen.
    if (type == PS_COSMETIC && (dwWidth != 1 || plb->lbStyle != BS_SOLID))
        return nullptr;
    if (type == PS_GEOMETRIC && dash == PS_ALTERNATE)
        return nullptr;
    if (dash == PS_USERSTYLE) {
        // Needs 1 to 16 entries with at least one nonzero; a pattern of zeros such as {0, 0} would
        // have no length to advance along the line.
        if (dwStyleCount == 0 || dwStyleCount > kMaxUserStyles || pStyle == nullptr ||
            std::all_of(pStyle, pStyle + dwStyleCount, [](uint32_t v) { return v == 0; }))
            return nullptr;
    } else if (dwStyleCount != 0 || pStyle != nullptr) {
        // Entries given with another dash kind fail the call instead of being ignored.
        return nullptr;
    }
    if (plb->lbStyle != BS_SOLID && plb->lbStyle != BS_NULL && plb->lbStyle != BS_HATCHED)
        return nullptr;
    try {
        auto pen = std::make_unique<tagPenObject>();
        pen->info.dwStyle = dwStyle;
        pen->info.dwWidth = dwWidth;
        pen->info.bExtended = true;
        pen->info.brush = *plb;
        if (dash == PS_USERSTYLE)
            pen->info.styleEntries.assign(pStyle, pStyle + dwStyleCount);
        if (!PrepareDrawing(*pen))
            return nullptr;
        // Done after PrepareDrawing, which sets nDash from the style bits. A null brush thus draws
        // like PS_NULL while info keeps the style the caller passed, so GetPenInfo reports that.
        if (plb->lbStyle == BS_NULL)
            pen->nDash = PS_NULL;
        return Register(std::move(pen));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

HBRUSH CreateBrushIndirect(const LOGBRUSH* plb)
{
    if (plb == nullptr)
        return nullptr;
    try {
        auto brush = std::make_unique<tagBrushObject>();
        brush->info.brush = *plb;
        switch (plb->lbStyle) {
        case BS_SOLID:
        case BS_NULL:
            // The field has no meaning for these kinds, so it is cleared instead of handing the
            // caller's leftover value to GetBrushInfo.
            brush->info.brush.lbHatch = 0;
            break;
        case BS_HATCHED:
            // The field is unsigned, so this one comparison is the full range check.
            if (plb->lbHatch > static_cast<uintptr_t>(HS_DIAGCROSS))
                return nullptr;
            break;
        case BS_DIBPATTERNPT:
            // For this kind the low word of lbColor is the colour usage and lbHatch is a pointer
            // to the packed DIB.
            if ((plb->lbColor & 0xFFFFu) != DIB_RGB_COLORS ||
                !LoadDibPattern(*brush, reinterpret_cast<const BITMAPINFO*>(plb->lbHatch)))
                return nullptr;
            // The pattern has been copied, so the caller's pointer is dropped before it can
            // dangle.
            brush->info.brush.lbHatch = 0;
            break;
        default:
            return nullptr;
        }
        return Register(std::move(brush));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

HBRUSH CreateSolidBrush(COLORREF crColor)
{
    const LOGBRUSH lb{BS_SOLID, crColor, 0};
    return CreateBrushIndirect(&lb);
}

HBRUSH CreateHatchBrush(int nHatch, COLORREF crColor)
{
    // Rejected before the conversion to unsigned; CreateBrushIndirect checks the upper limit.
    if (nHatch < 0)
        return nullptr;
    const LOGBRUSH lb{BS_HATCHED, crColor, static_cast<uintptr_t>(nHatch)};
    return CreateBrushIndirect(&lb);
}

HFONT CreateFontIndirectA(const LOGFONTA* plf)
{
    if (plf == nullptr)
        return nullptr;
    try {
        auto font = std::make_unique<tagFontObject>();
        font->lf = *plf;
        // Forces a terminator when the caller filled the whole array, cutting the name to
        // LF_FACESIZE - 1 characters.
        font->lf.lfFaceName[LF_FACESIZE - 1] = '\0';
        return Register(std::move(font));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

HGDIOBJ GetStockObject(int nIndex)
{
    tagStock& s = Stock();
    if (nIndex >= WHITE_BRUSH && nIndex <= NULL_BRUSH)
        return &s.brushes[nIndex];
    if (nIndex >= WHITE_PEN && nIndex <= NULL_PEN)
        return &s.pens[nIndex - WHITE_PEN];
    if (nIndex == SYSTEM_FONT)
        return &s.systemFont;
    return nullptr;
}

bool DeleteObject(HGDIOBJ hObject)
{
    XGdiTable& table = XGdiTable::Get();
    {
        std::scoped_lock lock(table.Mutex());
        const tagGdiHeader* h = table.FindLocked(hObject, 0);
        // Contexts must go through DeleteDC, which first takes their selections off the objects
        // they hold.
        if (h == nullptr || h->nType == OBJ_MEMDC)
            return false;
        // Deleting a stock object reports success and changes nothing.
        if (h->bStock)
            return true;
    }
    // The lock was released above, so the state is tested again here; when two threads delete the
    // same handle, just one removes the entry and goes on to the delete.
    if (!table.RemoveUnselected(hObject))
        return false;
    delete hObject;
    return true;
}

uint32_t GetObjectType(HGDIOBJ hObject)
{
    XGdiTable& table = XGdiTable::Get();
    std::scoped_lock lock(table.Mutex());
    const tagGdiHeader* h = table.FindLocked(hObject, 0);
    if (h == nullptr)
        return 0;
    // Both kinds of pen are registered as OBJ_PEN, so the extended flag decides which type is
    // reported; FindLocked with OBJ_PEN therefore finds either.
    if (h->nType == OBJ_PEN && PenOf(hObject)->info.bExtended)
        return OBJ_EXTPEN;
    return h->nType;
}

bool GetPenInfo(HPEN hPen, tagXPenInfo* pInfo)
{
    XGdiTable& table = XGdiTable::Get();
    std::scoped_lock lock(table.Mutex());
    // The lock is held through the copy below, so the pen cannot be deleted halfway; on failure
    // the output is left untouched.
    if (table.FindLocked(hPen, OBJ_PEN) == nullptr || pInfo == nullptr)
        return false;
    *pInfo = PenOf(hPen)->info;
    return true;
}

bool GetBrushInfo(HBRUSH hBrush, tagXBrushInfo* pInfo)
{
    XGdiTable& table = XGdiTable::Get();
    std::scoped_lock lock(table.Mutex());
    if (table.FindLocked(hBrush, OBJ_BRUSH) == nullptr || pInfo == nullptr)
        return false;
    *pInfo = BrushOf(hBrush)->info;
    return true;
}

bool GetFontInfo(HFONT hFont, LOGFONTA* pFont)
{
    XGdiTable& table = XGdiTable::Get();
    std::scoped_lock lock(table.Mutex());
    if (table.FindLocked(hFont, OBJ_FONT) == nullptr || pFont == nullptr)
        return false;
    *pFont = FontOf(hFont)->lf;
    return true;
}

bool GetHatchPattern(int nHatch, uint8_t rows[8])
{
    // The HS_ value indexes kHatches directly, so the order of that table must follow
    // HS_HORIZONTAL to HS_DIAGCROSS.
    if (nHatch < HS_HORIZONTAL || nHatch > HS_DIAGCROSS || rows == nullptr)
        return false;
    std::memcpy(rows, kHatches[nHatch], 8);
    return true;
}

// ---------------------------------------------------------------------------
// Bitmaps and device contexts

HBITMAP CreateDIBSection(HDC /*hdc*/, const BITMAPINFO* pbmi, uint32_t nUsage, void** ppvBits, void* hSection,
                         uint32_t /*dwOffset*/)
{
    // Cleared first, so every failure below leaves the caller with a null pointer.
    if (ppvBits != nullptr)
        *ppvBits = nullptr;
    if (pbmi == nullptr || nUsage != DIB_RGB_COLORS || hSection != nullptr)
        return nullptr;
    const BITMAPINFOHEADER& h = pbmi->bmiHeader;
    // INT32_MIN is refused because its negation below would overflow.
    if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biPlanes != 1 || h.biBitCount != 32 ||
        h.biCompression != BI_RGB || h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT32_MIN)
        return nullptr;
    const int32_t rows = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    // Computed in 64 bits, where even the largest sides times 4 fit. The limit is inclusive: 16384
    // x 32768 pixels take exactly 0x80000000 bytes and pass.
    const uint64_t words = static_cast<uint64_t>(h.biWidth) * static_cast<uint64_t>(rows);
    if (words * 4 > kMaxSectionBytes)
        return nullptr;
    try {
        auto bitmap = std::make_unique<tagBitmapObject>();
        bitmap->nWidth = h.biWidth;
        bitmap->nHeight = rows;
        bitmap->bBottomUp = h.biHeight > 0;
        // One 32-bit word per pixel needs no row padding; the trailing parentheses zero the block.
        bitmap->pBits.reset(new uint32_t[static_cast<size_t>(words)]());
        // The bitmap keeps ownership, so this pointer is valid until DeleteObject.
        if (ppvBits != nullptr)
            *ppvBits = bitmap->pBits.get();
        return Register(std::move(bitmap));
    } catch (const std::bad_alloc&) {
        // Register can throw after the pointer was handed out, and the bits are freed with the
        // bitmap, so it is cleared again.
        if (ppvBits != nullptr)
            *ppvBits = nullptr;
        return nullptr;
    }
}

HDC CreateCompatibleDC(HDC /*hdc*/)
{
    // Fetched before the lock below, since its first call locks the table itself.
    tagStock& s = Stock();
    try {
        auto dc = std::make_unique<tagDCObject>();
        XGdiTable& table = XGdiTable::Get();
        {
            std::scoped_lock lock(table.Mutex());
            dc->pPen = &s.pens[BLACK_PEN - WHITE_PEN];
            dc->pBrush = &s.brushes[WHITE_BRUSH];
            dc->pFont = &s.systemFont;
            dc->pBitmap = &s.bitmap;
            // Each default counts as a selection, which balances the Unselect calls in DeleteDC.
            ++dc->pPen->hdr.nSelectCount;
            ++dc->pBrush->hdr.nSelectCount;
            ++dc->pFont->hdr.nSelectCount;
            ++dc->pBitmap->hdr.nSelectCount;
        }
        // Outside the inner block because Add takes the same mutex.
        return Register(std::move(dc));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

bool DeleteDC(HDC hdc)
{
    XGdiTable& table = XGdiTable::Get();
    {
        std::scoped_lock lock(table.Mutex());
        if (table.FindLocked(hdc, OBJ_MEMDC) == nullptr)
            return false;
        tagDCObject* dc = DCOf(hdc);
        // Giving the selections back lets DeleteObject accept these objects later.
        Unselect(&dc->pPen->hdr);
        Unselect(&dc->pBrush->hdr);
        Unselect(&dc->pFont->hdr);
        // The stock bitmap is shared between contexts and records no owner, so there is none to
        // clear.
        if (!dc->pBitmap->hdr.bStock)
            dc->pBitmap->pSelectedInto = nullptr;
        Unselect(&dc->pBitmap->hdr);
        dc->pPen = nullptr;
        dc->pBrush = nullptr;
        dc->pFont = nullptr;
        dc->pBitmap = nullptr;
    }
    if (!table.RemoveUnselected(hdc))
        return false;
    delete hdc;
    return true;
}

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ hObject)
{
    XGdiTable& table = XGdiTable::Get();
    std::scoped_lock lock(table.Mutex());
    tagGdiHeader* h = table.FindLocked(hObject, 0);
    if (table.FindLocked(hdc, OBJ_MEMDC) == nullptr || h == nullptr)
        return nullptr;
    tagDCObject* dc = DCOf(hdc);
    HGDIOBJ old = nullptr;
    tagGdiHeader* oldHeader = nullptr;
    switch (h->nType) {
    case OBJ_PEN:
        // A different pen starts its dash pattern afresh; selecting the same one again keeps the
        // position.
        if (dc->pPen != PenOf(hObject))
            dc->dStylePos = 0;
        old = dc->pPen;
        oldHeader = &dc->pPen->hdr;
        dc->pPen = PenOf(hObject);
        break;
    case OBJ_BRUSH:
        old = dc->pBrush;
        oldHeader = &dc->pBrush->hdr;
        dc->pBrush = BrushOf(hObject);
        break;
    case OBJ_FONT:
        old = dc->pFont;
        oldHeader = &dc->pFont->hdr;
        dc->pFont = FontOf(hObject);
        break;
    case OBJ_BITMAP: {
        // A bitmap serves one context at a time; the stock surface serves all.
        tagBitmapObject* bitmap = BitmapOf(hObject);
        // Refused before anything is changed, so the context keeps its current bitmap.
        if (!bitmap->hdr.bStock && bitmap->pSelectedInto != nullptr && bitmap->pSelectedInto != dc)
            return nullptr;
        old = dc->pBitmap;
        oldHeader = &dc->pBitmap->hdr;
        // The old owner mark is cleared before the new one is set, so reselecting the same bitmap
        // still ends with this context as owner.
        if (!dc->pBitmap->hdr.bStock)
            dc->pBitmap->pSelectedInto = nullptr;
        dc->pBitmap = bitmap;
        if (!bitmap->hdr.bStock)
            bitmap->pSelectedInto = dc;
        break;
    }
    default:
        return nullptr;
    }
    // Reselecting the current object raises and lowers the same count, leaving it as it was.
    ++h->nSelectCount;
    Unselect(oldHeader);
    return old;
}

HGDIOBJ GetCurrentObject(HDC hdc, uint32_t nObjectType)
{
    XGdiTable& table = XGdiTable::Get();
    std::scoped_lock lock(table.Mutex());
    if (table.FindLocked(hdc, OBJ_MEMDC) == nullptr)
        return nullptr;
    tagDCObject* dc = DCOf(hdc);
    switch (nObjectType) {
    case OBJ_PEN:
    case OBJ_EXTPEN:
        // Both pen types share one slot. The returned handle adds no selection count.
        return dc->pPen;
    case OBJ_BRUSH:
        return dc->pBrush;
    case OBJ_FONT:
        return dc->pFont;
    case OBJ_BITMAP:
        return dc->pBitmap;
    default:
        return nullptr;
    }
}

int SetROP2(HDC hdc, int nDrawMode)
{
    tagDCObject* dc = FindDC(hdc);
    // 0 can signal failure because valid modes start at R2_BLACK, which is 1.
    if (dc == nullptr || nDrawMode < R2_BLACK || nDrawMode > R2_WHITE)
        return 0;
    const int old = dc->nRop2;
    dc->nRop2 = nDrawMode;
    return old;
}

int GetROP2(HDC hdc)
{
    tagDCObject* dc = FindDC(hdc);
    return dc != nullptr ? dc->nRop2 : 0;
}

int SetBkMode(HDC hdc, int nMode)
{
    tagDCObject* dc = FindDC(hdc);
    if (dc == nullptr || (nMode != TRANSPARENT && nMode != OPAQUE))
        return 0;
    const int old = dc->nBkMode;
    dc->nBkMode = nMode;
    return old;
}

int GetBkMode(HDC hdc)
{
    tagDCObject* dc = FindDC(hdc);
    return dc != nullptr ? dc->nBkMode : 0;
}

COLORREF SetBkColor(HDC hdc, COLORREF crColor)
{
    tagDCObject* dc = FindDC(hdc);
    // Failure is CLR_INVALID and not 0, because 0 is black, a valid colour.
    if (dc == nullptr)
        return CLR_INVALID;
    const COLORREF old = dc->crBk;
    dc->crBk = crColor;
    return old;
}

COLORREF GetBkColor(HDC hdc)
{
    tagDCObject* dc = FindDC(hdc);
    return dc != nullptr ? dc->crBk : CLR_INVALID;
}

bool MoveToEx(HDC hdc, int x, int y, POINT* pOld)
{
    tagDCObject* dc = FindDC(hdc);
    if (dc == nullptr)
        return false;
    if (pOld != nullptr)
        *pOld = dc->ptCurrent;
    dc->ptCurrent = POINT{x, y};
    // Moving the position starts a new line, so its dashes begin at the start of the pattern.
    dc->dStylePos = 0;
    return true;
}

// ---------------------------------------------------------------------------
// Rectangles

bool CopyRect(RECT* pDst, const RECT* pSrc)
{
    if (pDst == nullptr || pSrc == nullptr)
        return false;
    *pDst = *pSrc;
    return true;
}

bool OffsetRect(RECT* pRect, int dx, int dy)
{
    if (pRect == nullptr)
        return false;
    // Adds in unsigned arithmetic, where overflow wraps instead of being undefined: 2147483647
    // moved by 1 becomes -2147483648.
    auto wrap = [](int32_t a, int d) {
        return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(d));
    };
    pRect->left = wrap(pRect->left, dx);
    pRect->right = wrap(pRect->right, dx);
    pRect->top = wrap(pRect->top, dy);
    pRect->bottom = wrap(pRect->bottom, dy);
    return true;
}

}  // namespace Veltrane::QOV::Platform
