// Objects, handles and device contexts of the drawing layer.

#include "platform/gdi/PlatformGdi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace Veltrane::QOV::Platform;

namespace {

// Describes an uncompressed 32-bit picture. A positive height means bottom-up rows and a negative
// one top-down rows. Fields not set here stay zero, and a caller may change the depth or
// compression afterwards to build a header that must be refused.
BITMAPINFO Info32(int32_t w, int32_t h)
{
    BITMAPINFO bmi{};
    bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bmi.bmiHeader.biWidth = w;
    bmi.bmiHeader.biHeight = h;
    bmi.bmiHeader.biPlanes = 1;
    bmi.bmiHeader.biBitCount = 32;
    bmi.bmiHeader.biCompression = BI_RGB;
    return bmi;
}

}  // namespace

// Creates a pen per row and reads it back with GetPenInfo. Rows with made set to false end at the
// null check, so the remaining columns matter only for pens that exist.
TEST(PlatformGdi, CreatePenKeepsWhatItWasGiven)
{
    // width_read is separate from width because the two can differ: a width of -3 is accepted but
    // reads back as 0.
    struct Case {
        const char* label;
        int style, width;
        bool made;
        uint32_t width_read;
    };
    const Case kCases[] = {
        {"solid cosmetic", PS_SOLID, 0, true, 0},
        {"dot with flat cap and bevel join", int(PS_DOT | PS_ENDCAP_FLAT | PS_JOIN_BEVEL), 0, true, 0},
        {"geometric flag kept", int(PS_GEOMETRIC | PS_JOIN_MITER), 0, true, 0},
        {"null pen of width 4", PS_NULL, 4, true, 4},
        {"negative width reads 0", PS_DASH, -3, true, 0},
        {"inside frame", PS_INSIDEFRAME, 2, true, 2},
        {"user style needs ExtCreatePen", PS_USERSTYLE, 1, false, 0},
        {"unknown dash kind", 9, 1, false, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        HPEN pen = CreatePen(c.style, c.width, RGB(1, 2, 3));
        // This has to stop the test on a mismatch, since the code below would otherwise query a
        // pen that was not made.
        ASSERT_EQ(pen != nullptr, c.made);
        if (!pen)
            continue;
        tagXPenInfo info;
        ASSERT_TRUE(GetPenInfo(pen, &info));
        // The whole style word must come back, join and cap bits included, not just the dash kind.
        EXPECT_EQ(info.dwStyle, static_cast<uint32_t>(c.style));
        EXPECT_EQ(info.dwWidth, c.width_read);
        EXPECT_FALSE(info.bExtended);
        EXPECT_EQ(info.brush.lbStyle, BS_SOLID);
        EXPECT_EQ(info.brush.lbColor, RGB(1, 2, 3));
        EXPECT_EQ(GetObjectType(pen), OBJ_PEN);
        EXPECT_TRUE(DeleteObject(pen));
    }
}

// Extended pens follow stricter rules than CreatePen: a cosmetic pen must be 1 wide with a solid
// brush, and dash lengths must be given exactly when the style is PS_USERSTYLE.
TEST(PlatformGdi, ExtCreatePenChecksItsArguments)
{
    const LOGBRUSH solid{BS_SOLID, RGB(9, 8, 7), 0};
    const LOGBRUSH hatched{BS_HATCHED, RGB(9, 8, 7), HS_CROSS};
    const uint32_t dashes[] = {6, 2, 1, 2};
    const uint32_t zeros[] = {0, 0};
    // Only the first entry is 1 and the other sixteen are 0. The array is therefore not all zeros,
    // which leaves the count of 17 as the reason for refusal.
    const uint32_t many[17] = {1};
    struct Case {
        const char* label;
        uint32_t style, width;
        const LOGBRUSH* brush;
        uint32_t count;
        const uint32_t* entries;
        bool made;
    };
    const Case kCases[] = {
        {"geometric solid", PS_GEOMETRIC | PS_ENDCAP_SQUARE, 5, &solid, 0, nullptr, true},
        {"geometric user dashes", PS_GEOMETRIC | PS_ENDCAP_FLAT | PS_USERSTYLE, 3, &solid, 4, dashes, true},
        {"geometric width 0", PS_GEOMETRIC | PS_USERSTYLE, 0, &solid, 4, dashes, true},
        {"cosmetic alternate", PS_COSMETIC | PS_ALTERNATE, 1, &solid, 0, nullptr, true},
        {"cosmetic of width 2", PS_COSMETIC | PS_SOLID, 2, &solid, 0, nullptr, false},
        {"cosmetic hatched", PS_COSMETIC | PS_SOLID, 1, &hatched, 0, nullptr, false},
        {"user style without lengths", PS_GEOMETRIC | PS_USERSTYLE, 3, &solid, 0, nullptr, false},
        {"user style of zeros", PS_GEOMETRIC | PS_USERSTYLE, 3, &solid, 2, zeros, false},
        {"more than 16 lengths", PS_GEOMETRIC | PS_USERSTYLE, 3, &solid, 17, many, false},
        {"lengths without user style", PS_GEOMETRIC | PS_DASH, 3, &solid, 4, dashes, false},
        {"no brush", PS_GEOMETRIC, 3, nullptr, 0, nullptr, false},
        {"unknown type", 0x20000, 3, &solid, 0, nullptr, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        HPEN pen = ExtCreatePen(c.style, c.width, c.brush, c.count, c.entries);
        ASSERT_EQ(pen != nullptr, c.made);
        if (!pen)
            continue;
        tagXPenInfo info;
        ASSERT_TRUE(GetPenInfo(pen, &info));
        EXPECT_TRUE(info.bExtended);
        EXPECT_EQ(info.dwStyle, c.style);
        // Unlike a negative CreatePen width, nothing is adjusted here: the geometric pen of width
        // 0 also reads back as 0.
        EXPECT_EQ(info.dwWidth, c.width);
        // The brush pointer can be followed here because the row without a brush expects no pen
        // and has already left the loop body.
        EXPECT_EQ(info.brush.lbColor, c.brush->lbColor);
        // For rows without lengths this builds an empty vector from a null pointer and a count of
        // 0, which is a valid empty range.
        EXPECT_EQ(info.styleEntries, std::vector<uint32_t>(c.entries, c.entries + c.count));
        EXPECT_EQ(GetObjectType(pen), OBJ_EXTPEN);
        EXPECT_TRUE(DeleteObject(pen));
    }
}

TEST(PlatformGdi, BrushesOfEveryKind)
{
    // The hatch constants run without gaps from 0 to 5, so a plain counter reaches each one. The
    // values 6 and -1 tested after the loop lie just outside that range.
    for (int hatch = HS_HORIZONTAL; hatch <= HS_DIAGCROSS; ++hatch) {
        SCOPED_TRACE(hatch);
        HBRUSH b = CreateHatchBrush(hatch, RGB(10, 20, 30));
        ASSERT_NE(b, nullptr);
        tagXBrushInfo info;
        ASSERT_TRUE(GetBrushInfo(b, &info));
        EXPECT_EQ(info.brush.lbStyle, BS_HATCHED);
        EXPECT_EQ(info.brush.lbHatch, static_cast<uintptr_t>(hatch));
        EXPECT_EQ(info.brush.lbColor, RGB(10, 20, 30));
        EXPECT_TRUE(DeleteObject(b));
    }
    EXPECT_EQ(CreateHatchBrush(6, 0), nullptr);
    EXPECT_EQ(CreateHatchBrush(-1, 0), nullptr);

    // The hatch value 77 would be out of range for a hatched brush, but a hollow brush has no use
    // for it and is still created. It reads back as BS_NULL, which is the same style value as
    // BS_HOLLOW.
    const LOGBRUSH hollow{BS_HOLLOW, 0, 77};
    HBRUSH h = CreateBrushIndirect(&hollow);
    ASSERT_NE(h, nullptr);
    tagXBrushInfo info;
    ASSERT_TRUE(GetBrushInfo(h, &info));
    EXPECT_EQ(info.brush.lbStyle, BS_NULL);
    EXPECT_TRUE(DeleteObject(h));

    // A pattern brush described by a bitmap handle is refused; the pattern style that works is the
    // packed DIB one, tested below.
    const LOGBRUSH unknown{BS_PATTERN, 0, 0};
    EXPECT_EQ(CreateBrushIndirect(&unknown), nullptr);
}

// Follows a packed DIB, a header with its pixels directly behind it, into a brush. The brush must
// offer it in two forms: decoded colours with the top row first, and the original bytes.
TEST(PlatformGdi, DibPatternBrushCopiesThePackedDib)
{
    // 2 x 2 pixels, 24 bits, bottom-up: rows of 6 bytes padded to 8.
    std::vector<uint8_t> dib(sizeof(BITMAPINFOHEADER) + 16, 0);
    BITMAPINFOHEADER h{};
    h.biSize = 40;
    h.biWidth = 2;
    h.biHeight = 2;
    h.biPlanes = 1;
    h.biBitCount = 24;
    std::memcpy(dib.data(), &h, sizeof h);
    const uint8_t bottom[] = {1, 2, 3, 4, 5, 6};    // (B, G, R) of the bottom row
    const uint8_t top[] = {7, 8, 9, 10, 11, 12};
    // Pixels start at byte 40 because a 24-bit DIB has no colour table here. The bottom row fills
    // bytes 40 to 45, two bytes pad it to 48, and the top row starts there.
    std::memcpy(dib.data() + 40, bottom, 6);
    std::memcpy(dib.data() + 48, top, 6);
    const LOGBRUSH lb{BS_DIBPATTERNPT, DIB_RGB_COLORS, reinterpret_cast<uintptr_t>(dib.data())};
    HBRUSH b = CreateBrushIndirect(&lb);
    ASSERT_NE(b, nullptr);
    // Overwriting the source makes a brush that merely kept the pointer show up: its bytes would
    // read 0xEE in the checks below.
    dib.assign(dib.size(), 0xEE);  // the brush holds its own copy
    tagXBrushInfo info;
    ASSERT_TRUE(GetBrushInfo(b, &info));
    EXPECT_EQ(info.brush.lbStyle, BS_DIBPATTERNPT);
    EXPECT_EQ(info.nPatternWidth, 2);
    EXPECT_EQ(info.nPatternHeight, 2);
    ASSERT_EQ(info.pattern.size(), 4u);
    // The top row comes first although it is stored last. Its first pixel is the bytes 7, 8, 9 in
    // blue, green, red order, hence RGB(9, 8, 7).
    EXPECT_EQ(info.pattern[0], RGB(9, 8, 7));  // top-left
    EXPECT_EQ(info.pattern[1], RGB(12, 11, 10));
    EXPECT_EQ(info.pattern[2], RGB(3, 2, 1));
    EXPECT_EQ(info.pattern[3], RGB(6, 5, 4));
    // 40 header bytes plus two rows of 8 give 56, so the padding is kept in the packed copy.
    ASSERT_EQ(info.packedDib.size(), 56u);
    EXPECT_EQ(info.packedDib[40], 1);
    EXPECT_TRUE(DeleteObject(b));

    // The header is otherwise the one accepted above, so the compression field alone causes the
    // refusal.
    h.biCompression = 1;  // compressed patterns are not served
    std::vector<uint8_t> bad(sizeof(BITMAPINFOHEADER) + 16, 0);
    std::memcpy(bad.data(), &h, sizeof h);
    const LOGBRUSH lbBad{BS_DIBPATTERNPT, DIB_RGB_COLORS, reinterpret_cast<uintptr_t>(bad.data())};
    EXPECT_EQ(CreateBrushIndirect(&lbBad), nullptr);
    const LOGBRUSH lbNull{BS_DIBPATTERNPT, DIB_RGB_COLORS, 0};
    EXPECT_EQ(CreateBrushIndirect(&lbNull), nullptr);
}

TEST(PlatformGdi, FontKeepsItsDescription)
{
    LOGFONTA lf{};
    lf.lfHeight = -12;
    lf.lfEscapement = 450;
    lf.lfWeight = 700;
    // Fills all 32 bytes of the face name. The stored copy must cut it to 31 characters and end it
    // with a zero, or the strlen below would run past the array.
    std::memset(lf.lfFaceName, 'A', sizeof lf.lfFaceName);  // no terminator
    HFONT f = CreateFontIndirectA(&lf);
    ASSERT_NE(f, nullptr);
    LOGFONTA out{};
    ASSERT_TRUE(GetFontInfo(f, &out));
    EXPECT_EQ(out.lfHeight, -12);
    EXPECT_EQ(out.lfEscapement, 450);
    EXPECT_EQ(out.lfWeight, 700);
    EXPECT_EQ(std::strlen(out.lfFaceName), 31u);
    EXPECT_EQ(GetObjectType(f), OBJ_FONT);
    EXPECT_TRUE(DeleteObject(f));
    EXPECT_EQ(CreateFontIndirectA(nullptr), nullptr);
}

// Handles that were deleted, or that no create call returned, must be refused with the failure
// value of the function called: false, null or 0.
TEST(PlatformGdi, StaleAndForeignHandlesFailCleanly)
{
    HPEN pen = CreatePen(PS_SOLID, 0, 0);
    ASSERT_NE(pen, nullptr);
    ASSERT_TRUE(DeleteObject(pen));
    tagXPenInfo info;
    EXPECT_FALSE(DeleteObject(pen));
    EXPECT_FALSE(GetPenInfo(pen, &info));
    EXPECT_EQ(GetObjectType(pen), 0u);

    HDC dc = CreateCompatibleDC(nullptr);
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(SelectObject(dc, pen), nullptr);
    EXPECT_FALSE(DeleteObject(dc));  // a context is deleted with DeleteDC
    // The address of a local variable is a readable pointer but not a handle, so the calls have to
    // recognise their own objects rather than just test for null.
    int local = 0;
    EXPECT_EQ(SelectObject(dc, reinterpret_cast<HGDIOBJ>(&local)), nullptr);
    EXPECT_FALSE(LineTo(reinterpret_cast<HDC>(&local), 1, 1));
    EXPECT_EQ(SetROP2(reinterpret_cast<HDC>(&local), R2_XORPEN), 0);
    EXPECT_TRUE(DeleteDC(dc));
    // The context is gone after the first delete, so both a second delete and a drawing call on it
    // have to fail.
    EXPECT_FALSE(DeleteDC(dc));
    EXPECT_FALSE(MoveToEx(dc, 0, 0, nullptr));
}

TEST(PlatformGdi, SelectedObjectsAreNotDeleted)
{
    HDC dc = CreateCompatibleDC(nullptr);
    HPEN pen = CreatePen(PS_SOLID, 0, RGB(255, 0, 0));
    HBRUSH brush = CreateSolidBrush(RGB(0, 255, 0));
    ASSERT_TRUE(dc && pen && brush);

    // SelectObject returns the object it replaces. A new context starts with stock objects, so the
    // first replaced pen is BLACK_PEN, and it is kept to be put back later.
    HGDIOBJ oldPen = SelectObject(dc, pen);
    EXPECT_EQ(oldPen, GetStockObject(BLACK_PEN));
    HGDIOBJ oldBrush = SelectObject(dc, brush);
    EXPECT_EQ(oldBrush, GetStockObject(WHITE_BRUSH));
    EXPECT_EQ(GetCurrentObject(dc, OBJ_PEN), pen);
    EXPECT_EQ(GetCurrentObject(dc, OBJ_BRUSH), brush);
    EXPECT_EQ(GetCurrentObject(dc, OBJ_FONT), GetStockObject(SYSTEM_FONT));

    // The pen is still selected, so deleting it must fail and leave it intact. Once the old pen is
    // back in its place, the same call succeeds.
    EXPECT_FALSE(DeleteObject(pen));
    EXPECT_EQ(SelectObject(dc, oldPen), pen);
    EXPECT_TRUE(DeleteObject(pen));

    // Deleting the context frees its selections.
    EXPECT_TRUE(DeleteDC(dc));
    EXPECT_TRUE(DeleteObject(brush));
    // Stock objects survive any delete.
    EXPECT_TRUE(DeleteObject(GetStockObject(BLACK_PEN)));
    EXPECT_EQ(GetObjectType(GetStockObject(BLACK_PEN)), OBJ_PEN);
    EXPECT_EQ(GetStockObject(9), nullptr);
}

// A bitmap can be selected into one context at a time, and it cannot be deleted during that time.
// Selecting another bitmap or deleting the context releases it.
TEST(PlatformGdi, BitmapServesOneContextAtATime)
{
    const BITMAPINFO bmi = Info32(4, 4);
    void* bits = nullptr;
    HBITMAP bm = CreateDIBSection(nullptr, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(bm, nullptr);
    HDC a = CreateCompatibleDC(nullptr);
    HDC b = CreateCompatibleDC(nullptr);
    HGDIOBJ stock = SelectObject(a, bm);
    ASSERT_NE(stock, nullptr);
    EXPECT_EQ(GetObjectType(stock), OBJ_BITMAP);
    // Context a still holds the bitmap, so b refuses it. The same selection works below, after a
    // has taken its stock bitmap back.
    EXPECT_EQ(SelectObject(b, bm), nullptr);
    EXPECT_FALSE(DeleteObject(bm));
    EXPECT_EQ(SelectObject(a, stock), bm);
    EXPECT_NE(SelectObject(b, bm), nullptr);
    // The bitmap is still selected in b here. Deleting b has to release it, or the DeleteObject
    // that follows would fail.
    EXPECT_TRUE(DeleteDC(b));
    EXPECT_TRUE(DeleteObject(bm));
    EXPECT_TRUE(DeleteDC(a));
}

// Checks the memory layout through the raw pointer as well as through GetPixel. With 3 pixels of 4
// bytes, a row takes 12 bytes and the two rows take 24.
TEST(PlatformGdi, DibSectionIsBottomUpWithFourBytePixels)
{
    const BITMAPINFO bmi = Info32(3, 2);
    void* bits = nullptr;
    HBITMAP bm = CreateDIBSection(nullptr, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(bm, nullptr);
    ASSERT_NE(bits, nullptr);
    HDC dc = CreateCompatibleDC(nullptr);
    EXPECT_EQ(GetPixel(dc, 0, 0), CLR_INVALID);  // the stock surface is not drawn on
    SelectObject(dc, bm);
    const auto* bytes = static_cast<const uint8_t*>(bits);
    // A new section must start out zeroed, so that the byte comparisons below see only what
    // SetPixel wrote.
    for (int i = 0; i < 24; ++i)
        ASSERT_EQ(bytes[i], 0) << i;
    EXPECT_EQ(SetPixel(dc, 0, 0, RGB(0x11, 0x22, 0x33)), RGB(0x11, 0x22, 0x33));
    EXPECT_EQ(SetPixel(dc, 2, 1, RGB(0x44, 0x55, 0x66)), RGB(0x44, 0x55, 0x66));
    // Top row (y = 0) is the second row in memory, 12 bytes in.
    const uint8_t top[] = {0x33, 0x22, 0x11, 0x00};
    EXPECT_EQ(std::memcmp(bytes + 12, top, 4), 0);
    const uint8_t bottomRight[] = {0x66, 0x55, 0x44, 0x00};
    // Row y = 1 is the bottom one and comes first in memory, so pixel x = 2 lies at 2 * 4 = 8. Its
    // bytes are blue, green, red and a zero.
    EXPECT_EQ(std::memcmp(bytes + 8, bottomRight, 4), 0);
    EXPECT_EQ(GetPixel(dc, 0, 0), RGB(0x11, 0x22, 0x33));
    // Valid x values are 0 to 2, so 3 is the first column outside. Reading outside gives
    // CLR_INVALID instead of touching memory.
    EXPECT_EQ(GetPixel(dc, 3, 0), CLR_INVALID);
    EXPECT_EQ(GetPixel(dc, 0, -1), CLR_INVALID);
    DeleteDC(dc);
    DeleteObject(bm);

    // A negative height stores the top row first.
    const BITMAPINFO down = Info32(3, -2);
    // This call overwrites bits with the new section's address. The older bytes pointer belongs to
    // the section deleted above, so the comparison below has to use bits.
    HBITMAP td = CreateDIBSection(nullptr, &down, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(td, nullptr);
    HDC dc2 = CreateCompatibleDC(nullptr);
    SelectObject(dc2, td);
    SetPixel(dc2, 0, 0, RGB(0x11, 0x22, 0x33));
    EXPECT_EQ(std::memcmp(bits, top, 4), 0);
    DeleteDC(dc2);
    DeleteObject(td);
}

TEST(PlatformGdi, DibSectionRefusesWhatItDoesNotServe)
{
    struct Case {
        const char* label;
        int32_t w, h;
        uint16_t bits;
        uint32_t compression;
    };
    // Each row spoils one property of an otherwise valid header. The largest one needs 65536 *
    // 65536 * 4 bytes, or 16 GiB, which becomes 0 in 32-bit arithmetic, so the size check needs
    // wider numbers.
    const Case kCases[] = {
        {"24 bits", 4, 4, 24, BI_RGB},
        {"compressed", 4, 4, 32, 3},
        {"no width", 0, 4, 32, BI_RGB},
        {"no height", 4, 0, 32, BI_RGB},
        {"larger than 2 GiB", 65536, 65536, 32, BI_RGB},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        BITMAPINFO bmi = Info32(c.w, c.h);
        bmi.bmiHeader.biBitCount = c.bits;
        bmi.bmiHeader.biCompression = c.compression;
        // Starts as a non-null value so that the null expected below proves the failing call
        // cleared it.
        void* bits = reinterpret_cast<void*>(1);
        EXPECT_EQ(CreateDIBSection(nullptr, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
        EXPECT_EQ(bits, nullptr);
    }
}

// Each setter returns the value it replaces, so a chain of calls shows both the default and what
// was stored.
TEST(PlatformGdi, ContextStateRoundTrips)
{
    HDC dc = CreateCompatibleDC(nullptr);
    EXPECT_EQ(GetROP2(dc), R2_COPYPEN);
    EXPECT_EQ(SetROP2(dc, R2_XORPEN), R2_COPYPEN);
    EXPECT_EQ(GetROP2(dc), R2_XORPEN);
    // Raster operations run from 1 to 16. The values 0 and 17 lie just outside, return 0 as
    // failure and leave R2_XORPEN in force.
    EXPECT_EQ(SetROP2(dc, 0), 0);
    EXPECT_EQ(SetROP2(dc, 17), 0);
    EXPECT_EQ(GetROP2(dc), R2_XORPEN);
    EXPECT_EQ(GetBkMode(dc), OPAQUE);
    EXPECT_EQ(SetBkMode(dc, TRANSPARENT), OPAQUE);
    EXPECT_EQ(GetBkColor(dc), RGB(255, 255, 255));
    EXPECT_EQ(SetBkColor(dc, RGB(1, 2, 3)), RGB(255, 255, 255));
    POINT old{};
    EXPECT_TRUE(MoveToEx(dc, 5, 6, &old));
    EXPECT_EQ(old.x, 0);
    // The position returned is the one set by the call before, (5, 6), not the new one.
    EXPECT_TRUE(MoveToEx(dc, 7, 8, &old));
    EXPECT_EQ(old.x, 5);
    EXPECT_EQ(old.y, 6);
    DeleteDC(dc);
}

TEST(PlatformGdi, RectangleHelpers)
{
    RECT r{1, 2, 3, 4};
    RECT c{};
    EXPECT_TRUE(CopyRect(&c, &r));
    EXPECT_EQ(c.left, 1);
    EXPECT_EQ(c.bottom, 4);
    // Left and right move by -2 and top and bottom by 3, so (1, 2, 3, 4) becomes (-1, 5, 1, 7).
    EXPECT_TRUE(OffsetRect(&c, -2, 3));
    EXPECT_EQ(c.left, -1);
    EXPECT_EQ(c.top, 5);
    EXPECT_EQ(c.right, 1);
    EXPECT_EQ(c.bottom, 7);
    RECT edge{INT32_MAX, 0, INT32_MAX, 0};
    EXPECT_TRUE(OffsetRect(&edge, 1, 0));  // wraps, no overflow trap
    EXPECT_EQ(edge.left, INT32_MIN);
    EXPECT_FALSE(OffsetRect(nullptr, 1, 1));
    EXPECT_FALSE(CopyRect(nullptr, &r));
}
