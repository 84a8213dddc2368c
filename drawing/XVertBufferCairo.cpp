// The anti-aliased display-list replay: every record drawn with Cairo on the
// pixels of the target's bitmap, with the pens, brushes and fonts made here.
#include "drawing/XVertBufferCairo.h"

#include "drawing/XVertBuffer.h"
#include "drawing/XVertBufferRecordImpl.h"
#include "drawing/XVertBufferReplayState.h"
#include "foundation/XGlobal.h"
#include "platform/gdi/PlatformGdiBlit.h"
#include "platform/gdi/PlatformGdiClip.h"
#include "platform/gdi/PlatformGdiText.h"

#include "platform/gdi/PlatformGdiMetafile.h"
#include "platform/gdi/PlatformGdiMetafileCairo.h"

#include <cairo-ft.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace Veltrane::QOV {

using namespace Platform;

namespace {

using VertRecord::Get;
using VertRecord::GetFillStyle;
using VertRecord::GetLineStyle;
using VertRecord::GetTextStyle;
using VertRecord::TruncToInt;

// The hollow style is tested on the fill style itself, not on the brush. Polygons, polypolygons
// and ellipses leave the fill out when they see it.
constexpr int kFillHollow = 1;
constexpr int kFillStipple = 8;
constexpr int kFillPattern = 1024;
// The brush of a hollow style. With alpha 0 it leaves the pixels as they were, but the brush still
// counts as solid, so a later XVR_FILL_COLOR record replaces it with the real fill colour.
constexpr uint32_t kTransparentWhite = 0x00FFFFFF;
constexpr const char* kFallbackFace = "NanumGothic";
constexpr int kStippleSide = 32;
constexpr int kHatchSide = 8;
// Em sizes below this, above kMaxEmPixels or not a number leave the font without a face, and its
// text is left out.
constexpr double kMinEmPixels = 1.0 / 64;
// FreeType keeps a size's pixels per em in 16 bits and refuses more; Cairo
// loses the scaled font it was making for such a size (its glyph table and a
// reference to the face), so none is ever asked for.
constexpr double kMaxEmPixels = 65535;

// Cairo takes premultiplied words; the lists and pictures hold straight ones.
uint32_t Premultiply(uint32_t argb) noexcept
{
    // Opaque and fully clear words take the short ways out. Others scale each channel by the alpha
    // and round to nearest: 0x80FF0000 gives (255 * 128 + 127) / 255 = 128 for red, so the word
    // becomes 0x80800000.
    const uint32_t a = argb >> 24;
    if (a == 255)
        return argb;
    if (a == 0)
        return 0;
    auto mul = [a](uint32_t c) { return (c * a + 127) / 255; };
    return (a << 24) | (mul((argb >> 16) & 0xFF) << 16) | (mul((argb >> 8) & 0xFF) << 8) | mul(argb & 0xFF);
}

// The channels go in straight. Cairo multiplies a colour given this way by its alpha itself, so
// passing a word through Premultiply first would darken it twice.
void SetSourceArgb(cairo_t* cr, uint32_t argb)
{
    cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0,
                          (argb >> 24) / 255.0);
}

// The pattern cairo_set_source_rgba makes for the colour (owned by the caller).
cairo_pattern_t* SolidPattern(uint32_t argb)
{
    return cairo_pattern_create_rgba(((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0,
                                     (argb >> 24) / 255.0);
}

// A repeating picture of side x side premultiplied words, sampled nearest,
// its pixel (0, 0) on device pixel (0, 0).
cairo_pattern_t* RepeatPattern(const std::vector<uint32_t>& words, int side)
{
    // The caller owns the pattern returned. Null means that the picture could not be made, and a
    // brush given null paints nothing.
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, side, side);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return nullptr;
    }
    cairo_surface_flush(s);
    uint8_t* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    // Rows are copied one by one because Cairo chooses the stride of its own surface. The flush
    // before and the dirty mark after are needed whenever the pixels are written behind Cairo's
    // back.
    for (int y = 0; y < side; ++y)
        std::memcpy(data + static_cast<size_t>(y) * stride, words.data() + static_cast<size_t>(y) * side,
                    4 * static_cast<size_t>(side));
    cairo_surface_mark_dirty(s);
    cairo_pattern_t* p = cairo_pattern_create_for_surface(s);
    // The pattern holds its own reference to the surface, so this one can go at once.
    cairo_surface_destroy(s);
    cairo_pattern_set_extend(p, CAIRO_EXTEND_REPEAT);
    cairo_pattern_set_filter(p, CAIRO_FILTER_NEAREST);
    // User space has pixel centres on whole numbers; the picture's on halves.
    cairo_matrix_t m;
    // The matrix leads from user space to the picture: user (0, 0) lands on (0.5, 0.5), the middle
    // of the first pixel. Without the shift, nearest sampling would fall exactly on the edges
    // between pixels.
    cairo_matrix_init_translate(&m, 0.5, 0.5);
    cairo_pattern_set_matrix(p, &m);
    return p;
}

bool Finite(double a, double b) noexcept { return std::isfinite(a) && std::isfinite(b); }

// Whether an em of `em` user units stays within kMaxEmPixels on the device:
// the longer of the two transformed em vectors bounds both scales Cairo
// derives from the font matrix.
bool DeviceEmFits(cairo_t* cr, double em)
{
    // The limit holds for device pixels, so the em is tested after the context's matrix. Under a
    // matrix that doubles sizes, an em of 40000 becomes 80000 and is refused.
    double ax = em, ay = 0, bx = 0, by = em;
    cairo_user_to_device_distance(cr, &ax, &ay);
    cairo_user_to_device_distance(cr, &bx, &by);
    return std::max(std::hypot(ax, ay), std::hypot(bx, by)) <= kMaxEmPixels;
}

// The face file the drawing layer matches for a description.
std::string MatchedFile(const LOGFONTA& lf)
{
    // The font is selected into a memory context only to ask which file backs it. The result is
    // empty when the context, the font or its metrics cannot be had, and FaceForFile turns an
    // empty name into null.
    HDC dc = CreateCompatibleDC(nullptr);
    if (!dc)
        return {};
    std::string file;
    if (HFONT f = CreateFontIndirectA(&lf)) {
        HGDIOBJ old = SelectObject(dc, f);
        tagXFontMetrics m;
        if (GetFontMetricsOf(dc, &m))
            file = m.strFile;
        // The font has to leave the context before it is deleted, as GDI does not allow deleting a
        // selected object.
        if (old)
            SelectObject(dc, old);
        DeleteObject(f);
    }
    DeleteDC(dc);
    return file;
}

// Opens the first face of the file (index 0) through a Fontconfig pattern. The caller owns the
// face returned; null stands for an empty name or a failure.
cairo_font_face_t* FaceForFile(const std::string& file)
{
    if (file.empty())
        return nullptr;
    FcPattern* pat = FcPatternCreate();
    if (!pat)
        return nullptr;
    FcPatternAddString(pat, FC_FILE, reinterpret_cast<const FcChar8*>(file.c_str()));
    FcPatternAddInteger(pat, FC_INDEX, 0);
    cairo_font_face_t* face = cairo_ft_font_face_create_for_pattern(pat);
    FcPatternDestroy(pat);
    // Cairo reports failure through an error object rather than a null pointer, so the status is
    // what tells a usable face. The error object is released like any other.
    if (cairo_font_face_status(face) != CAIRO_STATUS_SUCCESS) {
        cairo_font_face_destroy(face);
        return nullptr;
    }
    return face;
}

}  // namespace

// ---------------------------------------------------------------------------
// Pens

void XCairoPen::Apply(cairo_t* cr) const
{
    // Source and stroke settings are separate so that the replay, which keeps its own record of
    // the context's source, can call ApplyStroke alone.
    SetSourceArgb(cr, argb);
    ApplyStroke(cr);
}

void XCairoPen::ApplyStroke(cairo_t* cr) const
{
    // A width that is zero, negative, infinite or not a number draws as one pixel, so Cairo is
    // given a usable width whatever the record held.
    const double w = width > 0 && std::isfinite(width) ? width : 1;
    cairo_set_line_width(cr, w);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    // The miter limit is left at Cairo's default of 10. PenBox counts on that when it works out
    // how far a stroke can reach, so the two must change together.
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
    if (dashes.empty()) {
        cairo_set_dash(cr, nullptr, 0, 0);
        return;
    }
    // Dashes count in pen widths; a pen thinner than a pixel counts as one.
    // Lengths Cairo refuses (it would stop drawing altogether) draw solid.
    const double unit = std::max(w, 1.0);
    // Sixteen entries are enough: a 16-bit pattern has at most 16 runs. With the pair 3, 1 a pen
    // of 4 pixels gives 12 on and 4 off, while a pen of 0.5 gives 3 and 1.
    double lengths[16];
    const int n = static_cast<int>(std::min<size_t>(dashes.size(), 16));
    for (int i = 0; i < n; ++i) {
        lengths[i] = dashes[static_cast<size_t>(i)] * unit;
        if (!(lengths[i] > 0) || !std::isfinite(lengths[i])) {
            cairo_set_dash(cr, nullptr, 0, 0);
            return;
        }
    }
    cairo_set_dash(cr, lengths, n, 0);
}

void XCreateCairoPen(const XLineStyle& style, uint32_t argb, double width, XCairoPen& pen)
{
    pen = XCairoPen{};
    pen.width = width;
    pen.SetColour(argb);
    // The named styles carry fixed lists of on and off lengths in pen widths and return here. Only
    // a style that none of these cases takes goes on to its bit pattern.
    switch (style.GetPenStyle()) {
    case ePenSolid:
        return;
    case ePenDash:
        pen.dashes = {3, 1};
        return;
    case ePenDot:
        pen.dashes = {1, 1};
        return;
    case ePenDashDot:
        pen.dashes = {3, 1, 1, 1};
        return;
    case ePenDashDotDot:
        pen.dashes = {3, 1, 1, 1, 1, 1};
        return;
    case ePenNull:
        pen.bInvisible = true;
        pen.argb = 0;
        return;
    default:
        break;
    }
    uint16_t bits = style.m_wPattern;
    if (bits == 0) {
        pen.bInvisible = true;
        pen.argb = 0;
        return;
    }
    // Leading clear bits are shifted out, because a Cairo dash list begins with an on length. The
    // loop ends because zero was dealt with above. 0x00FF becomes 0xFF00: eight on, eight off.
    while (!(bits & 0x8000))
        bits = static_cast<uint16_t>(bits << 1);
    const double f = width != 0 ? style.m_nScale * width : style.m_nScale;
    int run = 0;
    bool set = true;
    // Walks from the top bit down and stores a length each time the bit changes. 0xE400 (1110 0100
    // 0000 0000) gives runs of 3, 2, 1 and 10, each multiplied by f; the last run is still open
    // when the loop ends and is stored after it.
    for (int i = 15; i >= 0; --i) {
        const bool b = (bits >> i) & 1;
        if (b == set) {
            ++run;
            continue;
        }
        pen.dashes.push_back(run * f);
        set = b;
        run = 1;
    }
    pen.dashes.push_back(run * f);
    // A scale of 0 or less gives no usable dash: draw the pattern solid.
    for (double d : pen.dashes)
        if (!(d > 0) || !std::isfinite(d)) {
            pen.dashes.clear();
            break;
        }
    // Cairo reads a single length as both on and off, which would draw a full 0xFFFF pattern as
    // dashes. An empty list makes ApplyStroke draw it unbroken.
    if (pen.dashes.size() == 1)
        pen.dashes.clear();  // one run of set bits: solid
}

// ---------------------------------------------------------------------------
// Brushes

XCairoBrush::~XCairoBrush()
{
    if (m_pattern)
        cairo_pattern_destroy(m_pattern);
}

// Takes over the caller's reference to p and gives up the pattern held before. Null is allowed and
// leaves a brush that paints nothing. The context may still hold the old pattern as its source
// through a reference of its own.
void XCairoBrush::SetPattern(cairo_pattern_t* p, bool bSolid) noexcept
{
    if (m_pattern)
        cairo_pattern_destroy(m_pattern);
    m_pattern = p;
    m_bSolid = bSolid;
}

void XCairoBrush::SetSolid(uint32_t argb)
{
    SetPattern(SolidPattern(argb), true);
}

// On false the context keeps whatever source it had, so the caller must not fill, or the shape
// would come out in the previous colour.
bool XCairoBrush::Apply(cairo_t* cr) const
{
    if (!m_pattern)
        return false;
    cairo_set_source(cr, m_pattern);
    return true;
}

void XCreateCairoBrush(const XFillStyle& style, uint32_t fore, uint32_t back, XCairoBrush& brush)
{
    const int st = style.GetStyle();
    if (st == 0) {
        brush.SetSolid(fore);
        return;
    }
    if (st == kFillHollow) {
        brush.SetSolid(kTransparentWhite);
        return;
    }
    if (st == kFillStipple || st == kFillPattern) {
        // The two picture styles differ only in their clear bits: kFillStipple leaves them
        // transparent and kFillPattern paints them with the back colour. The words are
        // premultiplied here because they go into the surface as they are.
        const uint32_t on = Premultiply(fore), off = st == kFillPattern ? Premultiply(back) : 0;
        std::vector<uint32_t> words(kStippleSide * kStippleSide);
        // Each stipple word is one row with its top bit leftmost, so 0x80000000 sets only the
        // pixel at x = 0.
        for (int y = 0; y < kStippleSide; ++y)
            for (int x = 0; x < kStippleSide; ++x)
                words[static_cast<size_t>(y * kStippleSide + x)] = (style.m_dwStipple[y] >> (31 - x)) & 1 ? on : off;
        brush.SetPattern(RepeatPattern(words, kStippleSide), false);
        return;
    }
    static constexpr int kHatchOfStyle[] = {3, 4, 5, 2, 0, 1};  // styles 2 .. 7
    // Styles 2 to 7 are looked up by st - 2, so style 5 reads entry 3 and asks for hatch 2. Any
    // other number is passed on unchanged, and a refusal below leaves the brush without a pattern.
    const int hatch = st >= 2 && st <= 7 ? kHatchOfStyle[st - 2] : st;
    uint8_t rows[kHatchSide];
    if (!GetHatchPattern(hatch, rows)) {
        brush.SetPattern(nullptr, false);
        return;
    }
    // Clear hatch bits take the back colour, so a hatch is see-through only where that colour's
    // alpha lets it be.
    const uint32_t on = Premultiply(fore), off = Premultiply(back);
    std::vector<uint32_t> words(kHatchSide * kHatchSide);
    for (int y = 0; y < kHatchSide; ++y)
        for (int x = 0; x < kHatchSide; ++x)
            words[static_cast<size_t>(y * kHatchSide + x)] = (rows[y] >> (7 - x)) & 1 ? on : off;
    brush.SetPattern(RepeatPattern(words, kHatchSide), false);
}

// ---------------------------------------------------------------------------
// Fonts

XCairoFont::~XCairoFont() { Release(); }

// Leaves the object as if no font had been made, and may be called again in that state, since the
// pointers are cleared after the faces are given up.
void XCairoFont::Release() noexcept
{
    if (m_face)
        cairo_font_face_destroy(m_face);
    if (m_fallback)
        cairo_font_face_destroy(m_fallback);
    m_face = m_fallback = nullptr;
    m_dEm = 0;
    m_strFile.clear();
}

// Picks the face in up to two tries, the requested name and then sans-serif, and adds a second
// face for characters the first lacks. Any early return leaves the font without a face, with only
// the underline and strike-out flags set.
void XCairoFont::Create(const LOGFONTA& lfIn, double pixels)
{
    Release();
    m_bUnderline = lfIn.lfUnderline != 0;
    m_bStrikeOut = lfIn.lfStrikeOut != 0;
    // Sizes beyond these give font matrices Cairo cannot invert.
    if (!(pixels >= kMinEmPixels && pixels <= kMaxEmPixels))
        return;
    LOGFONTA lf = lfIn;
    // Matching knows two weights: exactly 700 is bold and every other value is regular.
    lf.lfWeight = lfIn.lfWeight == 700 ? 700 : 400;
    // The negative height asks for an em size rather than a cell height. The whole number serves
    // only to find the file; the drawn size keeps its fraction, so 12.7 pixels matches with -12
    // and draws at 12.7.
    lf.lfHeight = -std::max(1, TruncToInt(pixels));
    lf.lfEscapement = lf.lfOrientation = 0;
    m_strFile = MatchedFile(lf);
    m_face = FaceForFile(m_strFile);
    if (!m_face) {
        // Eleven bytes are the ten letters and the closing zero, so nothing of the old name can
        // follow.
        std::memcpy(lf.lfFaceName, "sans-serif", 11);
        m_strFile = MatchedFile(lf);
        m_face = FaceForFile(m_strFile);
    }
    if (!m_face) {
        m_strFile.clear();
        return;
    }
    LOGFONTA fb = lf;
    std::memset(fb.lfFaceName, 0, sizeof fb.lfFaceName);
    std::memcpy(fb.lfFaceName, kFallbackFace, std::strlen(kFallbackFace));
    const std::string fbFile = MatchedFile(fb);
    // When both descriptions lead to the same file, a second face would lack the same characters,
    // so none is opened.
    if (fbFile != m_strFile)
        m_fallback = FaceForFile(fbFile);
    m_dEm = pixels;
}

// LayOut and Draw both come through here, so the advances measured are those of the glyphs drawn.
// With hinting off for shapes and metrics, widths keep their fractions and are not rounded to
// whole pixels.
void XCairoFont::Select(cairo_t* cr, cairo_font_face_t* face) const
{
    cairo_set_font_face(cr, face);
    cairo_set_font_size(cr, m_dEm);
    cairo_font_options_t* o = cairo_font_options_create();
    cairo_font_options_set_antialias(o, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(o, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_OFF);
    cairo_set_font_options(cr, o);
    cairo_font_options_destroy(o);
}

// Lays the text out on a baseline that starts at (0, 0); Draw adds the real position. False means
// there is no usable font or the em is too large on the device, and the layout is then empty. It
// changes the context's font, so Draw selects its own again.
bool XCairoFont::LayOut(cairo_t* cr, const std::u32string& text, Layout& out) const
{
    out = Layout{};
    if (!IsValid() || !DeviceEmFits(cr, m_dEm))
        return false;
    // Own references: the context lets go of a font when another is selected.
    cairo_scaled_font_t* fallback = nullptr;
    if (m_fallback) {
        Select(cr, m_fallback);
        fallback = cairo_scaled_font_reference(cairo_get_scaled_font(cr));
    }
    Select(cr, m_face);
    cairo_scaled_font_t* primary = cairo_scaled_font_reference(cairo_get_scaled_font(cr));
    cairo_font_extents_t fe;
    cairo_scaled_font_extents(primary, &fe);
    out.ascent = fe.ascent;
    out.descent = fe.descent;
    // Glyph indices first (under the face locks), then the advances.
    std::vector<FT_UInt> idx(text.size(), 0), fbIdx(text.size(), 0);
    // Each face is unlocked before the next lock and before the extents are asked for: Cairo
    // requires that no other font be locked while one is held.
    if (FT_Face ft = cairo_ft_scaled_font_lock_face(primary)) {
        for (size_t i = 0; i < text.size(); ++i)
            idx[i] = FT_Get_Char_Index(ft, text[i]);
        cairo_ft_scaled_font_unlock_face(primary);
    }
    if (FT_Face ft = fallback ? cairo_ft_scaled_font_lock_face(fallback) : nullptr) {
        // The second face is asked only for characters the first has no glyph for (index 0). If
        // both lack a character, it stays with the first face and shows that face's missing-glyph
        // shape.
        for (size_t i = 0; i < text.size(); ++i)
            fbIdx[i] = idx[i] == 0 ? FT_Get_Char_Index(ft, text[i]) : 0;
        cairo_ft_scaled_font_unlock_face(fallback);
    }
    // Both glyph lists share one running x, so they can be drawn one after the other and still
    // interleave correctly: in a Latin letter followed by a Hangul one, the second starts where
    // the first one's advance ends.
    double x = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool fromFallback = fbIdx[i] != 0;
        cairo_glyph_t g{fromFallback ? fbIdx[i] : idx[i], x, 0};
        cairo_text_extents_t te;
        cairo_scaled_font_glyph_extents(fromFallback ? fallback : primary, &g, 1, &te);
        (fromFallback ? out.fallback : out.primary).push_back({g.index, x, 0});
        x += te.x_advance;
    }
    cairo_scaled_font_destroy(primary);
    if (fallback)
        cairo_scaled_font_destroy(fallback);
    out.advance = x;
    return true;
}

// Draws in the source colour already set on the context. x and y are the left end of the baseline,
// not the top of the text box.
void XCairoFont::Draw(cairo_t* cr, const Layout& layout, double x, double y) const
{
    if (!IsValid() || !Finite(x, y) || !DeviceEmFits(cr, m_dEm))
        return;
    auto show = [&](cairo_font_face_t* face, const std::vector<Glyph>& glyphs) {
        if (glyphs.empty() || !face)
            return;
        std::vector<cairo_glyph_t> placed;
        placed.reserve(glyphs.size());
        for (const Glyph& g : glyphs)
            placed.push_back({g.index, g.x + x, g.y + y});
        Select(cr, face);
        cairo_show_glyphs(cr, placed.data(), static_cast<int>(placed.size()));
    };
    show(m_face, layout.primary);
    show(m_fallback, layout.fallback);
    if (!m_bUnderline && !m_bStrikeOut)
        return;
    // Bar positions and thickness from the face, in ems.
    double ulPos = 0.1, ulThick = 1 / 14.0, soPos = 0.3, soThick = 1 / 14.0;
    Select(cr, m_face);
    cairo_scaled_font_t* sf = cairo_get_scaled_font(cr);
    if (FT_Face ft = cairo_ft_scaled_font_lock_face(sf)) {
        // Face tables count in font units, so dividing by the units per em gives ems. FreeType
        // gives the underline position as negative below the baseline, hence the sign change: -100
        // of 1000 units becomes 0.1 downwards. The values set above stay when the face gives no
        // thickness.
        const double upem = ft->units_per_EM ? ft->units_per_EM : 2048;
        if (ft->underline_thickness > 0) {
            ulPos = -ft->underline_position / upem;
            ulThick = ft->underline_thickness / upem;
        }
        if (const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(ft, FT_SFNT_OS2));
            os2 && os2->yStrikeoutSize > 0) {
            soPos = os2->yStrikeoutPosition / upem;
            soThick = os2->yStrikeoutSize / upem;
        }
        cairo_ft_scaled_font_unlock_face(sf);
    }
    const double em = m_dEm;
    if (m_bUnderline) {
        // The bar is centred on its position and is at least one pixel high, so it does not fade
        // at small sizes. At an em of 20 with the default values its top is 2 - 0.71 = 1.29 pixels
        // below the baseline and its height is 1.43.
        cairo_rectangle(cr, x, y + ulPos * em - ulThick * em / 2, layout.advance, std::max(1.0, ulThick * em));
        cairo_fill(cr);
    }
    if (m_bStrikeOut) {
        cairo_rectangle(cr, x, y - soPos * em - soThick * em / 2, layout.advance, std::max(1.0, soThick * em));
        cairo_fill(cr);
    }
}

// ---------------------------------------------------------------------------
// Target and pictures

XCairoTarget::~XCairoTarget() { Close(); }

// Sets Cairo up straight on the memory of the bitmap selected into hdc, without a copy. The bitmap
// must therefore outlive the target, up to Close. On false nothing is held; a second Open first
// closes the first.
bool XCairoTarget::Open(HDC hdc)
{
    Close();
    HGDIOBJ obj = hdc ? GetCurrentObject(hdc, OBJ_BITMAP) : nullptr;
    BITMAP bm{};
    if (!obj || GetObjectA(obj, sizeof bm, &bm) != static_cast<int>(sizeof bm) || !bm.bmBits || bm.bmWidth <= 0 ||
        bm.bmHeight <= 0 || bm.bmBitsPixel != 32)
        return false;
    // The drawing layer's words are 0x00RRGGBB: Cairo's ARGB32 byte order.
    if (cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, bm.bmWidth) != bm.bmWidthBytes)
        return false;
    m_surface = cairo_image_surface_create_for_data(static_cast<unsigned char*>(bm.bmBits), CAIRO_FORMAT_ARGB32,
                                                    bm.bmWidth, bm.bmHeight, bm.bmWidthBytes);
    if (cairo_surface_status(m_surface) != CAIRO_STATUS_SUCCESS) {
        Close();
        return false;
    }
    m_cr = cairo_create(m_surface);
    if (cairo_status(m_cr) != CAIRO_STATUS_SUCCESS) {
        Close();
        return false;
    }
    m_nWidth = bm.bmWidth;
    m_nHeight = bm.bmHeight;
    // Device pixel (i, j) is the square around (i, j); bottom-up rows put
    // device row j at memory row H - 1 - j.
    cairo_matrix_t m;
    // With a height of 100, device row 0 of a bottom-up bitmap lands at 99.5, the middle of the
    // last memory row, and row 99 at 0.5. The halves put whole device coordinates on pixel
    // centres, which the clip and the repeating patterns rely on.
    if (IsBottomUpBitmap(static_cast<HBITMAP>(obj)))
        cairo_matrix_init(&m, 1, 0, 0, -1, 0.5, m_nHeight - 0.5);
    else
        cairo_matrix_init(&m, 1, 0, 0, 1, 0.5, 0.5);
    cairo_set_matrix(m_cr, &m);
    // Set once for the whole replay. Polypolygons need it: a ring inside another becomes a hole
    // whichever way round its points run.
    cairo_set_fill_rule(m_cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_set_antialias(m_cr, CAIRO_ANTIALIAS_DEFAULT);
    return true;
}

// The context goes before the surface it draws on. Flushing brings pending drawing into the
// bitmap, and finishing cuts the surface off from that memory, so a reference left elsewhere
// cannot touch it later. It may be called more than once.
void XCairoTarget::Close() noexcept
{
    if (m_cr)
        cairo_destroy(m_cr);
    if (m_surface) {
        cairo_surface_flush(m_surface);
        cairo_surface_finish(m_surface);
        cairo_surface_destroy(m_surface);
    }
    m_cr = nullptr;
    m_surface = nullptr;
    m_nWidth = m_nHeight = 0;
}

void XDrawImagePixels(cairo_t* cr, const void* pPixels, int w, int h, size_t stride, double x, double y, double dw,
                      double dh)
{
    // A negative width or height is allowed and mirrors the picture. Zero is not, because the
    // scale below divides by it.
    if (!cr || !pPixels || w <= 0 || h <= 0 || stride < 4 * static_cast<size_t>(w) || !Finite(x, y) ||
        !Finite(dw, dh) || dw == 0 || dh == 0)
        return;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return;
    }
    cairo_surface_flush(s);
    uint8_t* data = cairo_image_surface_get_data(s);
    const int dstStride = cairo_image_surface_get_stride(s);
    const auto* src = static_cast<const uint8_t*>(pPixels);
    // The pixels are copied into a surface of their own because Cairo needs premultiplied words
    // and the record must stay as it is. They are read with memcpy, so the source may lie at any
    // address.
    for (int row = 0; row < h; ++row) {
        auto* out = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(row) * dstStride);
        const uint8_t* in = src + static_cast<size_t>(row) * stride;
        for (int i = 0; i < w; ++i) {
            uint32_t v;
            std::memcpy(&v, in + 4 * static_cast<size_t>(i), 4);
            out[i] = Premultiply(v);
        }
    }
    cairo_surface_mark_dirty(s);
    // The picture's pixel (i, j) spans i..i+1, j..j+1 of the rectangle. A
    // matrix Cairo cannot invert would put the context into an error state
    // for the rest of the replay: such pictures are left out instead.
    cairo_pattern_t* p = cairo_pattern_create_for_surface(s);
    cairo_surface_destroy(s);
    const double sx = w / dw, sy = h / dh;
    cairo_matrix_t m, inverse;
    // Maps the target rectangle back onto the picture. 100 pixels drawn 50 wide at x = 10 give sx
    // = 2 and an offset of -20, so 10 maps to 0 and 60 to 100. Drawn at x = 60 with a width of
    // -50, sx is -2 and the offset 120: 60 maps to 0 and 10 to 100, mirrored.
    cairo_matrix_init(&m, sx, 0, 0, sy, -x * sx, -y * sy);
    inverse = m;
    if (Finite(sx, sy) && Finite(m.x0, m.y0) && cairo_matrix_invert(&inverse) == CAIRO_STATUS_SUCCESS &&
        Finite(inverse.xx, inverse.yy) && Finite(inverse.x0, inverse.y0)) {
        cairo_pattern_set_matrix(p, &m);
        cairo_pattern_set_filter(p, CAIRO_FILTER_GOOD);
        // Smoothing reads beyond the picture at its border. Repeating the edge pixels there keeps
        // the border from fading into transparency.
        cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
        // This replaces the context's source, so a caller that remembers the source must forget it
        // afterwards, as the replay does with SourceChanged.
        cairo_set_source(cr, p);
        cairo_rectangle(cr, x, y, dw, dh);
        cairo_fill(cr);
    }
    cairo_pattern_destroy(p);
}

void XDrawImageRecord(cairo_t* cr, const XImageRecord& image, double x, double y, double dw, double dh)
{
    if (!image.IsValid())
        return;
    XDrawImagePixels(cr, image.pixels.data(), image.nWidth, image.nHeight, 4 * static_cast<size_t>(image.nWidth), x,
                     y, dw, dh);
}

// ---------------------------------------------------------------------------
// The replay

namespace {

// The drawing state of one replay and the objects made from it.
struct CairoReplay : VertRecord::tagReplayStyle {
    cairo_t* cr = nullptr;
    XCairoPen cpen;
    XCairoBrush brush;
    XCairoFont font;

    void NewPen() { XCreateCairoPen(line, pen, TruncToInt(devWidth), cpen); }
    void NewBrush() { XCreateCairoBrush(fill, fillColour, back, brush); }
    // Fonts are made when text first needs them: most lists have none.
    bool fontStale = true;
    void NewFont() { fontStale = true; }
    void EnsureFont()
    {
        // Style and height records only mark the font stale, so several of them in a row cost one
        // face search, made when text is next measured.
        if (fontStale)
            font.Create(text.m_lfFont, devTextHeight);
        fontStale = false;
    }
    void Device(double& x, double& y) const { bb->WorldToDevice(x, y); }
    // A world point on the device rounded to whole pixels as DevicePoint
    // rounds, kept in double: far points stay where they are.
    Platform::tagPointD DevicePointD(double x, double y) const
    {
        bb->WorldToDevice(x, y);
        // Halves go away from zero: 2.5 becomes 3 and -2.5 becomes -3. Infinite values and NaN
        // pass through unrounded.
        auto round = [](double v) { return std::isfinite(v) ? std::trunc(v >= 0 ? v + 0.5 : v - 0.5) : v; };
        return {round(x), round(y)};
    }
    // The replay's clip in device coordinates, and the same grown by what a
    // stroke can reach beyond its path: geometry is cut to it before Cairo
    // sees it, whose 24.8 fixed point wraps beyond about 8.4 million pixels.
    Platform::tagClipBox clip{0, 0, 0, 0};
    Platform::tagClipBox PenBox() const
    {
        // Miter joins (limit 10) reach five widths from the path, round caps half of one.
        constexpr double kJoinReach = 6, kMaxPad = 1 << 20;
        // A pen of 4 pixels grows the clip by 6 * 4 + 2 = 26 on each side, and one of a pixel or
        // less by 8. The cap of 1048576 keeps the box far inside the range Cairo's fixed point can
        // hold, even for a huge pen.
        const double w = std::isfinite(cpen.width) && cpen.width > 1 ? cpen.width : 1;
        return Platform::PadClipBox(clip, std::min(kJoinReach * w + 2, kMaxPad));
    }
    // A segment that starts where the last one ended continues its figure
    // in one stroke (joined, dashes running on), and a figure back at its
    // start is closed: outlines recorded as segments get solid corners and
    // half-transparent joints are not painted twice. Any other segment is a
    // stroke of its own.
    bool linesPending = false;
    // figX and figY are where the open figure began, endX and endY where its last segment ended.
    // They mean something only while figureOpen is set.
    bool figureOpen = false;
    double figX = 0, figY = 0, endX = 0, endY = 0;
    void AddSegment(double x0, double y0, double x1, double y1)
    {
        // The ends are compared exactly. Equal world points give equal device points, so joined
        // segments do match, while a segment cut by the clip ends elsewhere and breaks the figure
        // there.
        if (!figureOpen || x0 != endX || y0 != endY) {
            FlushLines();
            cairo_move_to(cr, x0, y0);
            figX = x0;
            figY = y0;
        }
        cairo_line_to(cr, x1, y1);
        figureOpen = true;
        // Four segments round a square reach this on the fourth, which gives the last corner a
        // join instead of two caps. The closed figure is not stroked yet; the next segment or
        // another kind of record does that.
        if (x1 == figX && y1 == figY) {
            cairo_close_path(cr);
            figureOpen = false;
        }
        endX = x1;
        endY = y1;
        linesPending = true;
    }
    void FlushLines()
    {
        // Has to run before anything changes the pen or starts another path. The segments have no
        // pen of their own and would otherwise be drawn in the next record's style or become part
        // of its shape.
        if (!linesPending)
            return;
        linesPending = figureOpen = false;
        Stroke();
    }
    // What the context holds, so that a run of records in one style sets its
    // source and stroke once. A pattern set as the source is referenced by
    // the context, so its address names no other pattern meanwhile.
    enum class eSource { Unknown, Colour, Pattern };
    eSource source = eSource::Unknown;
    uint32_t sourceArgb = 0;
    const cairo_pattern_t* sourcePattern = nullptr;
    bool strokeKnown = false;
    double strokeWidth = 0;
    std::vector<double> strokeDashes;
    // The solid pattern of the last colour set, kept: a fill that takes the
    // brush between two strokes gives the context back the same pattern
    // instead of a new one (what cairo_set_source_rgba makes each time).
    cairo_pattern_t* colourPattern = nullptr;
    uint32_t colourPatternArgb = 0;
    CairoReplay() = default;
    CairoReplay(const CairoReplay&) = delete;
    CairoReplay& operator=(const CairoReplay&) = delete;
    ~CairoReplay()
    {
        if (colourPattern)
            cairo_pattern_destroy(colourPattern);
    }
    void SourceColour(uint32_t argb)
    {
        if (source == eSource::Colour && sourceArgb == argb)
            return;
        // The kept pattern may still be right when the context holds another source, as after a
        // fill, and is then only set again.
        if (!colourPattern || colourPatternArgb != argb) {
            if (colourPattern)
                cairo_pattern_destroy(colourPattern);
            colourPattern = SolidPattern(argb);
            colourPatternArgb = argb;
        }
        cairo_set_source(cr, colourPattern);
        source = eSource::Colour;
        sourceArgb = argb;
    }
    // After drawing that sets the source itself (pictures).
    void SourceChanged() { source = eSource::Unknown; }
    void Stroke()
    {
        // Even a pen that draws nothing has to drop the path: Fill may have left it in place for
        // the outline, and it would become part of the next shape.
        if (!cpen.Paints()) {
            cairo_new_path(cr);
            return;
        }
        SourceColour(cpen.argb);
        if (!strokeKnown || strokeWidth != cpen.width || strokeDashes != cpen.dashes) {
            cpen.ApplyStroke(cr);
            strokeKnown = true;
            strokeWidth = cpen.width;
            strokeDashes = cpen.dashes;
        }
        cairo_stroke(cr);
    }
    bool BrushSource()
    {
        // False means the brush has no pattern. The context then still holds an older source, and
        // Fill must not paint with it.
        const cairo_pattern_t* p = brush.GetPattern();
        if (p == nullptr)
            return false;
        if (source == eSource::Pattern && sourcePattern == p)
            return true;
        brush.Apply(cr);
        source = eSource::Pattern;
        sourcePattern = p;
        return true;
    }
    // Fills the current path with the brush (and keeps it with `preserve`).
    void Fill(bool preserve)
    {
        if (BrushSource()) {
            if (preserve)
                cairo_fill_preserve(cr);
            else
                cairo_fill(cr);
        } else if (!preserve) {
            cairo_new_path(cr);
        }
    }
    // One closed figure of the ring (its first point not repeated), cut to
    // the pen's box first; nothing when no part of it is left.
    void PolygonPath(const Platform::tagPointD* pts, size_t n)
    {
        // A ring wholly inside the box is what the cut would give back, point
        // for point; only one that reaches out (or holds a NaN) is cut.
        const Platform::tagClipBox box = PenBox();
        const Platform::tagPointD* ring = pts;
        size_t nRing = n;
        for (size_t i = 0; i < n; ++i) {
            const Platform::tagPointD& p = pts[i];
            // Written as a negated test so that a NaN, which fails every comparison, counts as
            // outside.
            if (!(p.x >= box.left && p.x <= box.right && p.y >= box.top && p.y <= box.bottom)) {
                // The cut adds edges along the box, and the outline strokes them too. They stay
                // unseen because the box is larger than the clip by the pen's whole reach. The
                // result is kept in a member, so ring stays valid until the path is built.
                cut = Platform::ClipRingToBox(std::vector<Platform::tagPointD>(pts, pts + n), box);
                ring = cut.data();
                nRing = cut.size();
                break;
            }
        }
        if (nRing == 0)
            return;
        cairo_move_to(cr, ring[0].x, ring[0].y);
        for (size_t i = 1; i < nRing; ++i)
            cairo_line_to(cr, ring[i].x, ring[i].y);
        cairo_close_path(cr);
    }
    std::vector<Platform::tagPointD> cut;
    std::vector<int32_t> counts;  // the ring sizes of a polypolygon record
    // An open line through the points, each segment cut to the pen's box; a
    // line that leaves the box and comes back goes on as a new figure.
    void PolylinePath(const std::vector<Platform::tagPointD>& pts)
    {
        const Platform::tagClipBox box = PenBox();
        bool down = false;
        double lastX = 0, lastY = 0;
        // Written as i + 1 < size so that an empty list does not wrap below zero.
        for (size_t i = 0; i + 1 < pts.size(); ++i) {
            double x0 = pts[i].x, y0 = pts[i].y, x1 = pts[i + 1].x, y1 = pts[i + 1].y;
            if (!Platform::ClipSegmentToBox(box, x0, y0, x1, y1)) {
                down = false;
                continue;
            }
            // A new figure starts after a segment that missed the box and wherever a cut moved the
            // start. Otherwise the line goes on and keeps its join and the run of its dashes.
            if (!down || x0 != lastX || y0 != lastY)
                cairo_move_to(cr, x0, y0);
            cairo_line_to(cr, x1, y1);
            // The pen stays down only if the end was not cut. If it was, the line left the box
            // here, and the next visible part must not be joined to this point.
            down = x1 == pts[i + 1].x && y1 == pts[i + 1].y;
            lastX = x1;
            lastY = y1;
        }
    }

    // A string's box placed at p by the text style's alignment flags.
    struct TextBox {
        double x, y, w, h;
        XCairoFont::Layout layout;
    };
    bool Measure(const std::u32string& str, double px, double py, TextBox& box)
    {
        EnsureFont();
        if (!font.LayOut(cr, str, box.layout))
            return false;
        const int a = text.m_nAlignment;
        // Later tests win when several flags are set, so 1 and 4 together give far. No flag at all
        // gives near both ways. A text 40 wide at px = 100 starts at 100 for near, 80 for centre
        // and 60 for far.
        int hor = 0, ver = 0;  // 0 near, 1 centre, 2 far
        if (a & 1)
            hor = 0;
        if (a & 2)
            hor = 1;
        if (a & 4)
            hor = 2;
        if (a & 32)
            ver = 0;
        if (a & 16)
            ver = 1;
        if (a & 8)
            ver = 2;
        box.w = box.layout.advance;
        box.h = box.layout.ascent + box.layout.descent;
        box.x = px - box.w * hor / 2;
        box.y = py - box.h * ver / 2;
        return true;
    }
    void DrawText(const TextBox& box)
    {
        SourceColour(pen);
        // The box holds the top of the text, while Draw wants the baseline, which lies one ascent
        // lower.
        font.Draw(cr, box.layout, box.x, box.y + box.layout.ascent);
    }
};

// The text of a record in the code page setting; empty when none converts.
std::u32string DecodeText(const void* rec, size_t off, int32_t n)
{
    if (n <= 0)
        return {};
    return DecodeAnsiText(static_cast<const char*>(rec) + off, n);
}

}  // namespace

bool XVertBuffer::EnsureGdiPlusPoints(int64_t n) noexcept
{
    // The buffer only grows, and growing throws away what it held. False means the count would
    // pass what an int can hold in bytes, or that memory ran out.
    if (n <= m_nGdiPlusPoints)
        return true;
    if (n > INT32_MAX / static_cast<int64_t>(sizeof(POINT)))
        return false;
    std::free(m_pGdiPlusPoints);
    // The count is cleared before the new allocation, so a failure leaves a null buffer with size
    // 0 and not the old size.
    m_nGdiPlusPoints = 0;
    m_pGdiPlusPoints = std::calloc(static_cast<size_t>(n), sizeof(POINT));
    if (!m_pGdiPlusPoints)
        return false;
    m_nGdiPlusPoints = static_cast<int>(n);
    return true;
}

// Opens the target, makes pen, brush and font state from the defaults, sets the clip, then walks
// the records in order. State records change what later shapes use; shapes are tested against the
// visible extent in world units, turned into device points and painted at once. Only XVR_LINE
// records are held back, to be joined. Without a target, a context or a suitable bitmap nothing is
// drawn.
void XVertBuffer::RenderGDIPlus(XBackBuffer* pTarget)
{
    if (!pTarget || !pTarget->GetDC())
        return;
    XCairoTarget target;
    if (!target.Open(pTarget->GetDC()))
        return;
    CairoReplay s;
    s.bb = pTarget;
    s.dc = pTarget->GetDC();
    s.cr = target.Get();
    s.NewPen();
    s.NewBrush();
    s.NewFont();
    // Must come before the clip and the first IsVisible call, since both work from the extent set
    // here.
    UpdateVisibleExtent(pTarget);

    // The clip: the pixels of the extent's device box, corners included.
    {
        double ax = m_dVisMinX, ay = m_dVisMinY, bx = m_dVisMaxX, by = m_dVisMaxY;
        pTarget->WorldToDevice(ax, ay);
        pTarget->WorldToDevice(bx, by);
        if (!Finite(ax, ay) || !Finite(bx, by))
            return;
        const double left = TruncToInt(std::min(ax, bx) + 0.5), top = TruncToInt(std::min(ay, by) + 0.5);
        const double width = TruncToInt(std::abs(bx - ax) + 0.5), height = TruncToInt(std::abs(ay - by) + 0.5);
        cairo_reset_clip(s.cr);
        // The extent runs between pixel centres, so half a pixel is added on every side. Corners
        // at 0 and 639 give a rectangle from -0.5 to 639.5, which is all 640 pixels.
        cairo_rectangle(s.cr, left - 0.5, top - 0.5, width + 1, height + 1);
        cairo_clip(s.cr);
        // What is left of it on the surface.
        double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        cairo_clip_extents(s.cr, &x0, &y0, &x1, &y1);
        s.clip = {std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)};
    }
    if (!EnsureGdiPlusPoints(static_cast<int64_t>(m_nMaxPoints) + 1))
        return;
    std::vector<Platform::tagPointD> devPts;

    const int nRecords = m_records.GetSize();
    void* const* records = m_records.GetData();
    for (int r = 0; r < nRecords; ++r) {
        const void* rec = records[r];
        if (!rec)
            continue;
        const int32_t type = Get<int32_t>(rec, 0);
        // Reads the four doubles of a record's box, xmin, ymin, xmax, ymax, starting at off.
        auto boxVisible = [&](size_t off) {
            return IsVisible(Get<double>(rec, off), Get<double>(rec, off + 8), Get<double>(rec, off + 16),
                             Get<double>(rec, off + 24));
        };
        // Fills devPts with n rounded device points, replacing the last record's. Points lie 24
        // bytes apart and their z is not read. False leaves the record undrawn.
        auto devicePoints = [&](size_t off, int64_t n) {
            if (!EnsureGdiPlusPoints(n + 1))
                return false;
            devPts.resize(static_cast<size_t>(n));
            for (int64_t i = 0; i < n; ++i) {
                const size_t o = off + 24 * static_cast<size_t>(i);
                devPts[static_cast<size_t>(i)] = s.DevicePointD(Get<double>(rec, o), Get<double>(rec, o + 8));
            }
            return true;
        };
        // Any other record ends the run of segments, so they are stroked with the pen they were
        // recorded under and before later shapes cover them.
        if (type != XVR_LINE)
            s.FlushLines();
        switch (type) {
        case XVR_PEN_COLOR:
            s.pen = XArgbFromRecordColour(Get<uint32_t>(rec, 4));
            s.cpen.SetColour(s.pen);
            break;
        case XVR_FILL_COLOR:
            s.fillColour = XArgbFromRecordColour(Get<uint32_t>(rec, 4));
            // A solid brush only needs its colour swapped. A patterned one has the colour worked
            // into its pixels and must be built anew.
            if (s.brush.IsSolid())
                s.brush.SetSolid(s.fillColour);
            else
                s.NewBrush();
            break;
        case XVR_BACK_COLOR:
            s.back = XArgbFromRecordColour(Get<uint32_t>(rec, 4));
            // The back colour shows only in patterned brushes, so a solid one is left alone.
            if (s.brush.IsPatterned())
                s.NewBrush();
            break;
        case XVR_LINE_STYLE: {
            const XLineStyle ls = GetLineStyle(rec);
            if (!(ls == s.line))
                s.line = ls;
            s.NewPen();
            break;
        }
        case XVR_LINE_WIDTH: {
            const double v = Get<double>(rec, 4);
            // The size is worked out again only when the recorded value changes. Negative values
            // are pixels already: -3 gives a pen of 3 pixels at any scale.
            if (v != s.lastWidth) {
                s.lastWidth = v;
                s.devWidth = v >= 0 ? s.DeviceSize(v) : -v;
            }
            // Set even when the value is unchanged, because a line style record in between makes
            // the pen anew with the width cut to whole pixels.
            s.cpen.width = s.devWidth;
            break;
        }
        case XVR_FILL_STYLE: {
            const XFillStyle fs = GetFillStyle(rec);
            if (!(fs == s.fill))
                s.fill = fs;
            s.NewBrush();
            break;
        }
        case XVR_TEXT_STYLE: {
            const XTextStyle ts = GetTextStyle(rec);
            if (!(ts == s.text))
                s.text = ts;
            s.NewFont();
            break;
        }
        case XVR_TEXT_HEIGHT: {
            const double v = Get<double>(rec, 4);
            if (v != s.lastHeight) {
                s.lastHeight = v;
                s.devTextHeight = m_bTextHeightInPixels ? v : s.DeviceSize(v);
            }
            s.NewFont();
            break;
        }
        case XVR_POLY_FILL_MODE: {
            const int32_t rule = Get<int32_t>(rec, 4);
            // The rule goes to the GDI context only. The paths drawn here keep the even-odd rule
            // set when the target was opened.
            if (rule != 0)
                Platform::SetPolyFillMode(s.dc, rule);
            break;
        }
        case XVR_LINE: {
            // Each end is three doubles, so the z values at 20 and 44 are skipped.
            double x0 = Get<double>(rec, 4), y0 = Get<double>(rec, 12);
            double x1 = Get<double>(rec, 28), y1 = Get<double>(rec, 36);
            if (!IsVisible(std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)))
                break;
            s.Device(x0, y0);
            s.Device(x1, y1);
            // Segments keep their fractions, whereas polylines and polygons are rounded to whole
            // pixels. The ends are cut in place, so AddSegment receives the part inside the pen's
            // box.
            if (!Finite(x0, y0) || !Finite(x1, y1) || !Platform::ClipSegmentToBox(s.PenBox(), x0, y0, x1, y1))
                break;
            s.AddSegment(x0, y0, x1, y1);
            break;
        }
        case XVR_POLYLINE: {
            const int32_t n = Get<int32_t>(rec, 4);
            // The tests run from cheap to costly, so the points of a line out of view are never
            // converted.
            if (n < 2 || !boxVisible(8) || !devicePoints(40, n))
                break;
            s.PolylinePath(devPts);
            s.Stroke();
            break;
        }
        case XVR_POINTS: {
            const int32_t n = Get<int32_t>(rec, 4);
            for (int32_t i = 0; i < n; ++i) {
                const size_t o = 40 + 24 * static_cast<size_t>(i);
                const double x = Get<double>(rec, o), y = Get<double>(rec, o + 8);
                // Each point is tested on its own; the record's box is not used.
                if (!(m_dVisMinX <= x && x <= m_dVisMaxX && m_dVisMinY <= y && y <= m_dVisMaxY))
                    continue;
                const POINT p = s.DevicePoint(x, y);
                // A point is a one-pixel diagonal stroke in the current pen, so it follows the
                // pen's width and colour.
                cairo_move_to(s.cr, p.x, p.y);
                cairo_line_to(s.cr, p.x + 1.0, p.y + 1.0);
                s.Stroke();
            }
            break;
        }
        case XVR_POLYGON: {
            const int32_t n = Get<int32_t>(rec, 4);
            if (n < 1 || !boxVisible(8) || !devicePoints(40, n))
                break;
            // Both answers are needed before the path is built: a path that nothing paints would
            // stay in the context and join the next shape. Filling comes first, so the outline
            // lies on top.
            const bool filled = s.fill.GetStyle() != kFillHollow, outlined = (s.pen >> 24) != 0;
            if (!filled && !outlined)
                break;
            s.PolygonPath(devPts.data(), devPts.size());
            if (filled)
                s.Fill(outlined);
            if (outlined)
                s.Stroke();
            break;
        }
        case XVR_POLYPOLYGON: {
            const int32_t k = Get<int32_t>(rec, 4);
            if (k < 1 || !boxVisible(8))
                break;
            std::vector<int32_t>& counts = s.counts;  // kept from record to record
            counts.resize(static_cast<size_t>(k));
            std::memcpy(counts.data(), static_cast<const uint8_t*>(rec) + 40, 4 * static_cast<size_t>(k));
            // The sum is kept in 64 bits so that many large rings cannot overflow it. A negative
            // count adds nothing here and is skipped in the same way by the loop below.
            int64_t total = 0;
            for (int32_t c : counts)
                total += std::max(c, 0);
            if (!devicePoints(40 + 4 * static_cast<size_t>(k), total))
                break;
            // Every ring one figure of one even-odd path.
            auto rings = [&] {
                // With counts 4 and 3, the second ring starts at point 4. All rings go into one
                // path before any painting, which is what makes holes possible.
                int64_t at = 0;
                for (int32_t c : counts) {
                    if (c > 0)
                        s.PolygonPath(devPts.data() + at, static_cast<size_t>(c));
                    at += std::max(c, 0);
                }
            };
            const bool filled = s.fill.GetStyle() != kFillHollow, outlined = (s.pen >> 24) != 0;
            if (!filled && !outlined)
                break;
            rings();
            if (filled)
                s.Fill(outlined);
            if (outlined)
                s.Stroke();
            break;
        }
        case XVR_ELLIPSE: {
            const double cx = Get<double>(rec, 4), cy = Get<double>(rec, 12);
            const double rx = Get<double>(rec, 28), ry = Get<double>(rec, 36);
            if (!IsVisible(cx - rx, cy - ry, cx + rx, cy + ry))
                break;
            double ax = cx - rx, ay = cy - ry, bx = cx + rx, by = cy + ry, dx = rx, dy = ry;
            s.Device(ax, ay);
            s.Device(bx, by);
            pTarget->WorldToDeviceSize(dx, dy);
            // Corner and radii are cut to whole pixels separately: a radius of 10.7 gives a width
            // of 20, and one below a pixel gives 0 and draws nothing.
            const double left = TruncToInt(std::min(ax, bx)), top = TruncToInt(std::min(ay, by));
            const double w = 2.0 * TruncToInt(dx), h = 2.0 * TruncToInt(dy);
            if (!(w > 0) || !(h > 0) || !Finite(left, top))
                break;
            auto path = [&] {
                // The scale turns a unit circle into the ellipse and is undone before painting, so
                // the pen keeps an even width all round. The path itself survives the restore.
                cairo_save(s.cr);
                cairo_translate(s.cr, left + w / 2, top + h / 2);
                cairo_scale(s.cr, w / 2, h / 2);
                cairo_new_path(s.cr);
                cairo_arc(s.cr, 0, 0, 1, 0, 2 * M_PI);
                cairo_close_path(s.cr);
                cairo_restore(s.cr);
            };
            const bool filled = s.fill.GetStyle() != kFillHollow, outlined = (s.pen >> 24) != 0;
            if (!filled && !outlined)
                break;
            path();
            if (filled)
                s.Fill(outlined);
            if (outlined)
                s.Stroke();
            break;
        }
        case XVR_TEXT: {
            const int32_t n = Get<int32_t>(rec, 28);
            const std::u32string str = DecodeText(rec, 32, n);
            if (str.empty())
                break;
            double px = Get<double>(rec, 4), py = Get<double>(rec, 12);
            s.Device(px, py);
            CairoReplay::TextBox box;
            if (!Finite(px, py) || !s.Measure(str, px, py, box))
                break;
            // The measured box goes back to world units for the visibility test. The edge the
            // alignment holds stays, and the other is set from the resolution: left-aligned text
            // 50 pixels wide at 0.2 units per pixel reaches wx0 + 10.
            const double rx = pTarget->GetResolutionX(), ry = pTarget->GetResolutionY();
            double wx0 = box.x, wy0 = box.y + box.h, wx1 = box.x + box.w, wy1 = box.y;
            pTarget->DeviceToWorld(wx0, wy0);
            pTarget->DeviceToWorld(wx1, wy1);
            const int a = s.text.m_nAlignment;
            double x0 = wx0, x1 = wx1, y0 = wy0, y1 = wy1;
            if (a & 1) {
                x1 = wx0 + rx * box.w;
            } else if (a & 2) {
                x0 = (wx0 + wx1) / 2 - rx * box.w / 2;
                x1 = (wx0 + wx1) / 2 + rx * box.w / 2;
            } else if (a & 4) {
                x0 = wx1 - rx * box.w;
            }
            if (a & 32) {
                y0 = wy1 - ry * box.h;
            } else if (a & 16) {
                y0 = (wy0 + wy1) / 2 - ry * box.h / 2;
                y1 = (wy0 + wy1) / 2 + ry * box.h / 2;
            } else if (a & 8) {
                y1 = wy0 + ry * box.h;
            }
            if (!IsVisible(std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)))
                break;
            s.DrawText(box);
            break;
        }
        case XVR_IMAGE: {
            const int32_t w = Get<int32_t>(rec, 4), h = Get<int32_t>(rec, 8);
            // How the pixels are stored depends on the render mode, so they are read only when the
            // buffer is in the mode whose layout this replay expects.
            if (w <= 0 || h <= 0 || m_nRenderMode != kVertRenderGDIPlus)
                break;
            double l = Get<double>(rec, 12), t = Get<double>(rec, 20);
            double rt = Get<double>(rec, 28), b = Get<double>(rec, 36);
            if (!IsVisible(std::min(l, rt), std::min(t, b), std::max(l, rt), std::max(t, b)))
                break;
            s.Device(l, t);
            s.Device(rt, b);
            // The sides may run either way; a negative width or height mirrors the picture.
            XDrawImagePixels(s.cr, static_cast<const uint8_t*>(rec) + 60, w, h, 4 * static_cast<size_t>(w), l, t,
                             rt - l, b - t);
            s.SourceChanged();
            break;
        }
        // ---- Metafile boxes and symbols: played by the metafile player.
        case XVR_METAFILE_BOX: {
            // The film laid over a played box and the back colour of its brush.
            constexpr uint32_t kBoxFilmFore = 0x80FFFFFF;
            constexpr uint32_t kBoxFilmBack = 0x80000000;
            const double left = Get<double>(rec, 4), top = Get<double>(rec, 12);
            const double right = Get<double>(rec, 20), bottom = Get<double>(rec, 28);
            const double scale = Get<double>(rec, 36);
            const Platform::HENHMETAFILE h = Get<uint32_t>(rec, 44);
            if (!IsVisible(std::min(left, right), std::min(top, bottom), std::max(left, right),
                           std::max(top, bottom)))
                break;
            double L = left, Bm = bottom, R = right, T = top;
            s.Device(L, Bm);
            s.Device(R, T);
            if (!Finite(L, Bm) || !Finite(R, T))
                break;
            // The picture belongs to this replay alone: its bounds come from
            // the handle, and playing it shares nothing with other threads.
            Platform::ENHMETAHEADER hdr{};
            double fw = 0, fh = 0;
            const double res = pTarget->GetResolutionX();
            if (h != 0 && res != 0 && Platform::GetEnhMetaFileHeader(h, sizeof hdr, &hdr) != 0 &&
                Platform::GetEnhMetaFileFrameSize(h, &fw, &fh)) {
                // Frame origin in pixels at the picture's own resolution.
                const double mmX = hdr.szlMillimeters.cx, mmY = hdr.szlMillimeters.cy;
                // The frame is in hundredths of a millimetre. A left edge of 1000 is 10 mm, and on
                // a device of 1920 pixels over 480 mm that is 40 pixels.
                const double X = mmX > 0 ? hdr.rclFrame.left / 100.0 * hdr.szlDevice.cx / mmX : 0;
                const double Y = mmY > 0 ? hdr.rclFrame.top / 100.0 * hdr.szlDevice.cy / mmY : 0;
                const double k = scale / res;
                // Restoring brings back the source, line and font settings from before the
                // picture, so what the replay remembers of the context stays true.
                cairo_save(s.cr);
                Platform::PlayEnhMetaFileCairo(s.cr, h, L + X * k, T + Y * k, fw * k, fh * k);
                cairo_restore(s.cr);
            }
            // A half-transparent white film over the box stays the brush.
            s.fill = XFillStyle{};
            XCreateCairoBrush(s.fill, kBoxFilmFore, kBoxFilmBack, s.brush);
            // The film's rectangle cut to the clip (a fill, so that is exact).
            const Platform::tagClipBox box = s.PenBox();
            // Clamping keeps far corners within Cairo's range. A box wholly to one side ends with
            // both edges on the same border and paints nothing.
            const double fl = std::clamp(std::min(L, R), box.left, box.right);
            const double fr = std::clamp(std::max(L, R), box.left, box.right);
            const double ft = std::clamp(std::min(T, Bm), box.top, box.bottom);
            const double fb = std::clamp(std::max(T, Bm), box.top, box.bottom);
            cairo_rectangle(s.cr, fl, ft, fr - fl, fb - ft);
            s.Fill(false);
            break;
        }
        case XVR_SYMBOL: {
            const double x = Get<double>(rec, 4), y = Get<double>(rec, 12), scale = Get<double>(rec, 20);
            const int32_t w = Get<int32_t>(rec, 28), hgt = Get<int32_t>(rec, 32);
            const bool keepAspect = Get<uint8_t>(rec, 36) != 0;
            const int32_t a = Get<int32_t>(rec, 37);
            if (a <= 0)
                break;
            // The label follows the picture's bytes: with a = 100 its length is at 141 and its
            // characters start at 145.
            const int32_t nLabel = Get<int32_t>(rec, 41 + static_cast<size_t>(a));
            const std::u32string label = DecodeText(rec, 45 + static_cast<size_t>(a), nLabel);
            // This handle belongs to the replay. Every path after the null test has to reach
            // DeleteEnhMetaFile below, so a break placed in between would leak it.
            const Platform::HENHMETAFILE h =
                Platform::SetEnhMetaFileBits(static_cast<uint32_t>(a), static_cast<const uint8_t*>(rec) + 41);
            if (h == 0)
                break;
            double fw = 0, fh = 0;
            if (Platform::GetEnhMetaFileFrameSize(h, &fw, &fh)) {
                // A frame of 40 by 20 gives q = 0.5, so the height follows the picture's own shape
                // instead of the recorded one alone.
                const double q = keepAspect && fw > 0 ? fh / fw : 1;
                const double W = w * scale, H = hgt * scale * q;
                const double rx = pTarget->GetResolutionX(), ry = pTarget->GetResolutionY();
                // Width and height are in pixels, so the resolution turns their halves into world
                // units. The absolute values keep the box in the order IsVisible needs when the
                // scale is negative.
                const double hx = std::abs(W * rx / 2), hy = std::abs(H * ry / 2);
                double cx = x, cy = y;
                s.Device(cx, cy);
                if (IsVisible(x - hx, y - hy, x + hx, y + hy) && Finite(cx, cy) && Finite(W, H)) {
                    // The size is the distance between the rounded edges, not the rounded size.
                    // With cx = 10 and W = 4.6 the edges 7.7 and 12.3 become 8 and 12, so the
                    // picture is 4 pixels wide.
                    auto round = [](double v) { return static_cast<double>(TruncToInt(v + 0.5)); };
                    cairo_save(s.cr);
                    Platform::PlayEnhMetaFileCairo(s.cr, h, cx - W / 2, cy - H / 2,
                                                   round(cx + W / 2) - round(cx - W / 2),
                                                   round(cy + H / 2) - round(cy - H / 2));
                    cairo_restore(s.cr);
                    CairoReplay::TextBox box;
                    // The label hangs on the picture's top right corner, placed by the current
                    // text alignment and drawn in the pen colour. It needs at least two characters
                    // to be drawn.
                    if (label.size() > 1 && s.Measure(label, cx + W / 2, cy - H / 2, box))
                        s.DrawText(box);
                }
            }
            Platform::DeleteEnhMetaFile(h);
            break;
        }
        // ---- End of the metafile records.
        default:
            break;
        }
        // A segment in last place has no later record to flush it. Doing it here, before the
        // status test, lets a failure in that stroke be logged too.
        if (r + 1 == nRecords)
            s.FlushLines();
        // A Cairo context that has failed stays failed and ignores further drawing, so going on
        // would be wasted work. The log names the record at which it was noticed.
        if (cairo_status(s.cr) != CAIRO_STATUS_SUCCESS) {
            const XString why = XString("drawing stopped at record ") + XString(std::to_string(r).c_str()) + ": " +
                                cairo_status_to_string(cairo_status(s.cr));
            Xfn::WriteLog(Xfn::kLogFailure, "XVertBufferCairo", __LINE__, "Veltrane::QOV::XVertBuffer::RenderGDIPlus", why);
            break;
        }
    }
}

}  // namespace Veltrane::QOV
