/*
 * Decodes ANSI bytes into code points, finds font files through fontconfig, and measures the text
 * or draws it as monochrome FreeType glyphs straight into a bitmap's 32-bit pixels. Measuring and
 * drawing both start from Setup, which turns a LOGFONTA into opened faces, an em size and a
 * rounded cell, so both work from the same numbers. ExtTextOutA decodes and hands over to
 * DrawGlyphs; DrawTextA measures first, then draws through DrawGlyphs unless only the rectangle is
 * wanted. One TextState holds the library, the caches and the code page. The helpers that take a
 * TextState& expect its lock to be held already.
 */
#include "platform/gdi/PlatformGdiText.h"

#include "platform/gdi/PlatformGdiBlit.h"
#include "platform/gdi/PlatformGdiImpl.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace Veltrane::QOV::Platform {

namespace {

constexpr const char* kFallbackFamily = "NanumGothic";
constexpr int kDefaultCellHeight = 16;  // a height of 0 in the description

// The shared font machinery: FreeType library, opened faces by file, the
// code page. Everything below runs under its lock.
struct TextState {
    // Not recursive: a function that holds it must not call DrawGlyphs, GetAnsiCodePage or
    // DecodeAnsiText, which lock it themselves.
    std::mutex mutex;
    FT_Library library = nullptr;
    FcConfig* config = nullptr;  // our own, so that it is freed at exit
    // Set before the first attempt, so a failed start is not tried again on later calls.
    bool initTried = false;
    // Owns the faces. A file that would not open stays here as a null entry.
    std::map<std::string, FT_Face> faces;
    std::map<std::string, std::string> matches;  // pattern key -> file
    std::string codePage = "CP949";

    ~TextState()
    {
        for (auto& [file, face] : faces)
            FT_Done_Face(face);
        if (library)
            FT_Done_FreeType(library);
        if (config)
            FcConfigDestroy(config);
    }
};

TextState& State()
{
    // Built on first use, so text calls made during static initialisation find it ready.
    static TextState s;
    return s;
}

// The result speaks for FreeType alone. Without a fontconfig configuration MatchFile gives an
// empty name, and Setup fails there instead.
bool EnsureLibrary(TextState& s)
{
    if (!s.initTried) {
        s.initTried = true;
        if (FT_Init_FreeType(&s.library) != 0)
            s.library = nullptr;
        s.config = FcInitLoadConfigAndFonts();
    }
    return s.library != nullptr;
}

// The file fontconfig matches for a family, weight and slant.
std::string MatchFile(TextState& s, const char* family, int weight, bool italic)
{
    // For example "Arial|700|i". The raw weight is in the key, so 600 and 700 get separate entries
    // although both ask for bold.
    const std::string key = std::string(family) + "|" + std::to_string(weight) + "|" + (italic ? "i" : "r");
    auto it = s.matches.find(key);
    if (it != s.matches.end())
        return it->second;
    std::string file;
    FcPattern* pat = s.config ? FcPatternCreate() : nullptr;
    if (pat) {
        FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
        // Only two weights are asked for: 400, or an unset 0, gives regular; 600 and up gives
        // bold.
        FcPatternAddInteger(pat, FC_WEIGHT, weight >= 600 ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
        FcPatternAddInteger(pat, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
        FcPatternAddBool(pat, FC_SCALABLE, FcTrue);
        // fontconfig needs both substitutions before the match: the configuration's aliases first,
        // then defaults for whatever the pattern still leaves open.
        FcConfigSubstitute(s.config, pat, FcMatchPattern);
        FcDefaultSubstitute(pat);
        FcResult result = FcResultNoMatch;
        FcPattern* match = FcFontMatch(s.config, pat, &result);
        // Points into the match, so the name is copied into `file` before the match is destroyed.
        FcChar8* path = nullptr;
        if (match && FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path)
            file = reinterpret_cast<const char*>(path);
        if (match)
            FcPatternDestroy(match);
        FcPatternDestroy(pat);
    }
    // An empty result is cached too, which spares repeated searches for a pattern that matches
    // nothing.
    s.matches[key] = file;
    return file;
}

// Needs s.library to be set. The face stays owned by the map and is shared by every font using the
// file, so its size and transform are whatever the last SizeFace left; callers size it before
// loading glyphs.
FT_Face OpenFace(TextState& s, const std::string& file)
{
    if (file.empty())
        return nullptr;
    auto it = s.faces.find(file);
    if (it != s.faces.end())
        return it->second;
    FT_Face face = nullptr;
    if (FT_New_Face(s.library, file.c_str(), 0, &face) != 0)
        face = nullptr;
    s.faces[file] = face;
    return face;
}

// Cell height and ascent per em from the Windows metrics (OS/2), else from
// the face's ascender and descender.
void CellPerEm(FT_Face face, double& cell, double& ascent)
{
    const double upem = face->units_per_EM ? face->units_per_EM : 2048;
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    // With a Windows ascent of 1900, a descent of 500 and 2000 units per em, the cell is 1.2 em
    // and the ascent 0.95 em.
    if (os2 && os2->usWinAscent + os2->usWinDescent > 0) {
        cell = (os2->usWinAscent + os2->usWinDescent) / upem;
        ascent = os2->usWinAscent / upem;
    } else {
        // The descender is normally negative, so subtracting it adds the depth below the baseline.
        cell = (face->ascender - face->descender) / upem;
        ascent = face->ascender / upem;
    }
    if (cell <= 0) {
        cell = 1;
        ascent = 0.8;
    }
}

// A font resolved for one call. The faces are borrowed from TextState and the sizes are in pixels;
// `fallback` may be null, `face` may not once Setup has succeeded.
struct FontSetup {
    FT_Face face = nullptr;
    FT_Face fallback = nullptr;
    double em = 0;
    int cell = 0;
    int ascent = 0;
    std::string file;
};

bool Setup(TextState& s, const LOGFONTA& lf, FontSetup& out)
{
    if (!EnsureLibrary(s))
        return false;
    // One byte longer than the name field and zeroed, so a name that fills the whole field still
    // ends in a NUL.
    char family[LF_FACESIZE + 1] = {};
    std::memcpy(family, lf.lfFaceName, LF_FACESIZE);
    out.file = MatchFile(s, family[0] ? family : "sans-serif", lf.lfWeight, lf.lfItalic != 0);
    out.face = OpenFace(s, out.file);
    if (!out.face)
        return false;
    // Asked for upright even when the font is italic. A missing fallback is no failure: FaceFor
    // and SizeFace both accept null.
    out.fallback = OpenFace(s, MatchFile(s, kFallbackFamily, lf.lfWeight, false));
    double cellPerEm = 1, ascentPerEm = 0.8;
    CellPerEm(out.face, cellPerEm, ascentPerEm);
    const int height = lf.lfHeight == 0 ? kDefaultCellHeight : lf.lfHeight;
    // With a cell of 1.2 em and an ascent of 0.95 em, height 24 gives em 20, and so does height
    // -20; both end with cell 24 and ascent 19.
    out.em = height > 0 ? height / cellPerEm : -static_cast<double>(height);
    out.cell = static_cast<int>(std::lround(out.em * cellPerEm));
    out.ascent = static_cast<int>(std::lround(out.em * ascentPerEm));
    return out.em > 0;
}

bool SizeFace(FT_Face face, double em, double angleRad)
{
    if (!face)
        return false;
    // FreeType sizes are in 1/64 point, and at 72 dpi a point is a pixel: em 20 becomes 1280. An
    // em that rounds to 0 is raised to 64, one pixel.
    const FT_F26Dot6 size = static_cast<FT_F26Dot6>(std::lround(em * 64));
    if (FT_Set_Char_Size(face, 0, size > 0 ? size : 64, 72, 72) != 0)
        return false;
    if (angleRad != 0) {
        // A counter-clockwise turn in 16.16 fixed point, in FreeType's y-up space. It turns the
        // glyph's advance as well as its outline.
        FT_Matrix m;
        m.xx = static_cast<FT_Fixed>(std::cos(angleRad) * 0x10000);
        m.xy = static_cast<FT_Fixed>(-std::sin(angleRad) * 0x10000);
        m.yx = static_cast<FT_Fixed>(std::sin(angleRad) * 0x10000);
        m.yy = static_cast<FT_Fixed>(std::cos(angleRad) * 0x10000);
        FT_Set_Transform(face, &m, nullptr);
    } else {
        // The transform stays on the shared face, so upright text must clear what a rotated call
        // left behind.
        FT_Set_Transform(face, nullptr, nullptr);
    }
    return true;
}

// Hints for 1-bit output but does not render; DrawGlyphs renders as a separate step. Measuring and
// drawing load with the same flags, so hinting alters the advances alike.
constexpr FT_Int32 kLoadFlags = FT_LOAD_TARGET_MONO;

// The face that has the glyph (the matched one first), sized; null: none.
FT_Face FaceFor(const FontSetup& f, char32_t c, FT_UInt& index)
{
    index = FT_Get_Char_Index(f.face, c);
    if (index != 0)
        return f.face;
    if (f.fallback) {
        index = FT_Get_Char_Index(f.fallback, c);
        if (index != 0)
            return f.fallback;
    }
    index = 0;
    return f.face;  // the missing-glyph box of the matched face
}

// Pixel advances of the text at the setup's size, unrotated.
int AdvanceSum(const FontSetup& f, const std::u32string& text)
{
    SizeFace(f.face, f.em, 0);
    SizeFace(f.fallback, f.em, 0);
    int64_t sum = 0;
    for (const char32_t c : text) {
        FT_UInt index = 0;
        FT_Face face = FaceFor(f, c, index);
        // Rounds each advance from 1/64 pixel: 647 gives 10, 672 gives 11. A glyph that fails to
        // load adds nothing, and DrawGlyphs skips it too.
        if (FT_Load_Glyph(face, index, kLoadFlags) == 0)
            sum += (face->glyph->advance.x + 32) >> 6;
    }
    return static_cast<int>(sum);
}

// Null for a context with no bitmap, a stock one or one without pixels; drawing then succeeds
// without a mark.
tagBitmapObject* SurfaceOf(const tagDCObject& dc) noexcept
{
    tagBitmapObject* bm = dc.pBitmap;
    return (bm != nullptr && !bm->hdr.bStock && bm->pBits) ? bm : nullptr;
}

// x1 and y1 are exclusive. The rectangle is clipped to the bitmap, and an empty or inverted one
// writes nothing.
void FillCell(tagBitmapObject& bm, int x0, int y0, int x1, int y1, uint32_t v)
{
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, bm.nWidth);
    y1 = std::min(y1, bm.nHeight);
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            *bm.PixelAt(x, y) = v;
}

bool DrawGlyphs(tagDCObject& dc, int x, int y, const std::u32string& text)
{
    TextState& s = State();
    std::scoped_lock lock(s.mutex);
    FontSetup f;
    // With no font selected, the zeroed description gives upright "sans-serif" at the default cell
    // height.
    const LOGFONTA lf = dc.pFont ? dc.pFont->lf : LOGFONTA{};
    if (!Setup(s, lf, f))
        return false;
    tagBitmapObject* bm = SurfaceOf(dc);
    if (!bm)
        return true;
    // Tenths of a degree to radians: 900 is 90 degrees, about 1.571.
    const double angle = lf.lfEscapement / 10.0 * 3.14159265358979323846 / 180.0;
    const int width = AdvanceSum(f, text);
    // Offsets of the alignment along the unrotated baseline frame.
    double ox = 0, oy = f.ascent;  // from the reference point to the pen start on the baseline
    // The masks overlap (TA_RIGHT is 2 inside TA_CENTER's 6, TA_BOTTOM 8 inside TA_BASELINE's 24),
    // so the masked values are compared whole rather than tested bit by bit.
    const uint32_t h = dc.nTextAlign & TA_CENTER, v = dc.nTextAlign & TA_BASELINE;
    if (h == TA_CENTER)
        ox = -width / 2.0;
    else if (h == TA_RIGHT)
        ox = -width;
    // With ascent 19 and cell 24, TA_BOTTOM gives -5: the baseline lies 5 above y, and the cell
    // ends at y.
    if (v == TA_BASELINE)
        oy = 0;
    else if (v == TA_BOTTOM)
        oy = f.ascent - f.cell;
    if (dc.nBkMode == OPAQUE && angle == 0) {
        // Back from the baseline to the cell's top: y itself for TA_TOP, y - 19 for TA_BASELINE
        // with an ascent of 19.
        const int left = x + static_cast<int>(ox), top = y + static_cast<int>(oy) - f.ascent;
        FillCell(*bm, left, top, left + width, top + f.cell, PixelFromColor(dc.crBk));
    }
    // At 90 degrees with ox 0 and oy 19 the pen starts at (x + 19, y), and the text runs upward
    // from there.
    const double c = std::cos(angle), sn = std::sin(angle);
    // Pen start in device pixels (y down): the offset turned with the baseline.
    double penX = x + ox * c + oy * sn, penY = y - ox * sn + oy * c;
    // AdvanceSum left both faces upright, so they are sized again with the angle.
    SizeFace(f.face, f.em, angle);
    SizeFace(f.fallback, f.em, angle);
    const uint32_t colour = PixelFromColor(dc.crText);
    for (const char32_t ch : text) {
        FT_UInt index = 0;
        FT_Face face = FaceFor(f, ch, index);
        if (FT_Load_Glyph(face, index, kLoadFlags) != 0 || FT_Render_Glyph(face->glyph, FT_RENDER_MODE_MONO) != 0)
            continue;
        const FT_GlyphSlot g = face->glyph;
        // The pen keeps its fraction and only the glyph's position is rounded, so rounding errors
        // do not add up along the line.
        const int gx = static_cast<int>(std::lround(penX)) + g->bitmap_left;
        const int gy = static_cast<int>(std::lround(penY)) - g->bitmap_top;
        // Only the glyph's rows and columns that land on the surface: a large
        // glyph mostly off it costs no more than its visible part.
        const int64_t row0 = std::max<int64_t>(0, -int64_t(gy)), col0 = std::max<int64_t>(0, -int64_t(gx));
        // Exclusive ends: 20 rows starting at gy 590 on a surface 600 high stop at row 10. A glyph
        // wholly outside gives an empty range.
        const int64_t row1 = std::min<int64_t>(g->bitmap.rows, int64_t(bm->nHeight) - gy);
        const int64_t col1 = std::min<int64_t>(g->bitmap.width, int64_t(bm->nWidth) - gx);
        for (int64_t row = row0; row < row1; ++row) {
            // Rows are 1 bit a pixel, highest bit first: column 10 is byte 1, mask 0x20.
            const uint8_t* line = g->bitmap.buffer + static_cast<ptrdiff_t>(row) * g->bitmap.pitch;
            for (int64_t col = col0; col < col1; ++col)
                if (line[col >> 3] & (0x80u >> (col & 7)))
                    *bm->PixelAt(static_cast<int>(gx + col), static_cast<int>(gy + row)) = colour;
        }
        // The advance is already turned by the face's transform. Its y points up, hence the minus
        // for device rows.
        penX += g->advance.x / 64.0;
        penY -= g->advance.y / 64.0;
    }
    return true;
}

}  // namespace

bool SetAnsiCodePage(const char* pszCodePage)
{
    if (!pszCodePage)
        return false;
    // Opened only to test the name, before the lock is taken and the setting touched.
    iconv_t cd = iconv_open("UTF-32LE", pszCodePage);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    iconv_close(cd);
    TextState& s = State();
    std::scoped_lock lock(s.mutex);
    s.codePage = pszCodePage;
    return true;
}

// Returns a copy, so the name stays usable after the lock is released.
std::string GetAnsiCodePage()
{
    TextState& s = State();
    std::scoped_lock lock(s.mutex);
    return s.codePage;
}

std::u32string DecodeAnsiText(const char* pText, int n)
{
    std::u32string out;
    if (!pText || n <= 0)
        return out;
    // Naming the byte order keeps iconv from writing a byte order mark, which would otherwise come
    // out as a code point.
    iconv_t cd = iconv_open("UTF-32LE", GetAnsiCodePage().c_str());
    if (cd == reinterpret_cast<iconv_t>(-1))
        return out;
    std::vector<char> in(pText, pText + n);
    char* src = in.data();
    size_t left = in.size();
    while (left > 0) {
        char32_t buf[256];
        char* dst = reinterpret_cast<char*>(buf);
        size_t room = sizeof buf;
        const size_t r = iconv(cd, &src, &left, &dst, &room);
        // Appended before the error is looked at, so what was converted ahead of a bad byte is
        // kept. 300 ASCII bytes come out as 256 code points, then 44 after E2BIG.
        out.append(buf, (sizeof buf - room) / sizeof(char32_t));
        if (r == static_cast<size_t>(-1)) {
            if (errno == E2BIG)
                continue;
            // Some converters (CP949) report a bad sequence after taking the
            // whole rest of the text: nothing is left to step over then.
            if (left == 0)
                break;
            // A byte that does not convert: leave it out and go on.
            ++src;
            --left;
            // Returns the converter to its initial state, so the skipped byte does not affect the
            // reading of the next ones.
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    iconv_close(cd);
    return out;
}

bool GetFontMetricsOf(HDC hdc, tagXFontMetrics* pMetrics)
{
    tagDCObject* dc = FindDC(hdc);
    if (!dc || !pMetrics)
        return false;
    TextState& s = State();
    std::scoped_lock lock(s.mutex);
    FontSetup f;
    // On failure *pMetrics keeps its old contents.
    if (!Setup(s, dc->pFont ? dc->pFont->lf : LOGFONTA{}, f))
        return false;
    pMetrics->nHeight = f.cell;
    pMetrics->nAscent = f.ascent;
    pMetrics->strFile = f.file;
    pMetrics->dEmPixels = f.em;
    return true;
}

bool ExtTextOutA(HDC hdc, int x, int y, uint32_t nOptions, const RECT* pRect, const char* pText, uint32_t n,
                 const int* /*pDx*/)
{
    tagDCObject* dc = FindDC(hdc);
    if (!dc)
        return false;
    tagBitmapObject* bm = SurfaceOf(*dc);
    // Filled before the text is looked at, so a call with no text can serve as a plain rectangle
    // fill.
    if ((nOptions & ETO_OPAQUE) && pRect && bm)  // the colour's top byte never reaches a pixel
        FillCell(*bm, pRect->left, pRect->top, pRect->right, pRect->bottom, PixelFromColor(dc->crBk));
    if (!pText || n == 0)
        return true;
    // The count is capped because DecodeAnsiText takes an int. Text that decodes to nothing counts
    // as success, without a font being looked up.
    const std::u32string text = DecodeAnsiText(pText, static_cast<int>(std::min<uint32_t>(n, INT32_MAX)));
    if (text.empty())
        return true;
    return DrawGlyphs(*dc, x, y, text);
}

bool TextOutA(HDC hdc, int x, int y, const char* pText, int n)
{
    // A negative count draws nothing here, whereas DrawTextA reads it as "up to the NUL".
    return ExtTextOutA(hdc, x, y, 0, nullptr, pText, n < 0 ? 0 : static_cast<uint32_t>(n), nullptr);
}

bool GetTextExtentPoint32A(HDC hdc, const char* pText, int n, SIZE* pSize)
{
    if (!FindDC(hdc) || !pText || n < 0 || !pSize)
        return false;
    // Starting at the origin makes right and bottom the width and height themselves.
    RECT rc{0, 0, 0, 0};
    if (n > 0 && DrawTextA(hdc, pText, n, &rc, DT_CALCRECT) == 0)
        return false;
    if (n == 0) {
        tagXFontMetrics m;
        if (!GetFontMetricsOf(hdc, &m))
            return false;
        rc.bottom = m.nHeight;
    }
    pSize->cx = rc.right;
    pSize->cy = rc.bottom;
    return true;
}

int DrawTextA(HDC hdc, const char* pText, int n, RECT* pRect, uint32_t nFormat)
{
    tagDCObject* dc = FindDC(hdc);
    if (!dc || !pText || !pRect)
        return 0;
    if (n < 0)
        n = static_cast<int>(std::strlen(pText));
    const std::u32string text = DecodeAnsiText(pText, n);
    int width = 0, cell = 0;
    {
        // The lock ends with this block because DrawGlyphs below takes the same mutex.
        TextState& s = State();
        std::scoped_lock lock(s.mutex);
        FontSetup f;
        if (!Setup(s, dc->pFont ? dc->pFont->lf : LOGFONTA{}, f))
            return 0;
        width = AdvanceSum(f, text);
        cell = f.cell;
    }
    if (nFormat & DT_CALCRECT) {
        pRect->right = pRect->left + width;
        pRect->bottom = pRect->top + cell;
        return cell;
    }
    // DrawGlyphs places text by the context's alignment, so it is set to top-left for this call
    // and then restored. The rectangle's right and bottom do not clip.
    const uint32_t saved = dc->nTextAlign;
    dc->nTextAlign = TA_LEFT | TA_TOP;
    DrawGlyphs(*dc, pRect->left, pRect->top, text);
    dc->nTextAlign = saved;
    return cell;
}

}  // namespace Veltrane::QOV::Platform
